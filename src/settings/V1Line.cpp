/*
 * Extracts, checks and cleans the texts of semicolon-separated lines; the check and the cleaner
 * share one character test, so a text that IsV1LineText accepts comes out of V1LineValue
 * unchanged.
 */
#include "settings/V1Line.h"

#include "foundation/json/JsonVal.h"

namespace platform {

namespace {

bool IsV1LineBreaker(char c) {
    return c == ';' || c == '\r' || c == '\n';
}

} // namespace

bool V1LineTexts(const std::shared_ptr<UtilsCpp::JsonVal>& values, size_t count, std::vector<std::string>& texts) {
    if (!values || values->m_items.size() < count)
        return false;
    std::vector<std::string> read;
    read.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const std::shared_ptr<UtilsCpp::JsonVal>& item = values->m_items[i];
        read.push_back(item ? item->m_text : std::string());
    }
    texts = std::move(read);
    return true;
}

bool IsV1LineText(std::string_view text) {
    for (char c : text) {
        if (IsV1LineBreaker(c))
            return false;
    }
    return true;
}

// Breakers are dropped, not replaced: "a;b\r\n" gives "ab", and a text made of breakers alone
// gives an empty value.
std::string V1LineValue(std::string_view text) {
    std::string value;
    value.reserve(text.size());
    for (char c : text) {
        if (!IsV1LineBreaker(c))
            value.push_back(c);
    }
    return value;
}

} // namespace platform
