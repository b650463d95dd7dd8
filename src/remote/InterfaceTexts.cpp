/*
 * Supplies the English fallback for the interface texts and gives access to the installed table
 * through InstalledService. While no table is installed, getInstance yields DefaultTexts, which
 * takes the English text of a row and passes it through FillPlaceholders. An identifier outside
 * the table gets a text or key made from its number, so callers need no range check.
 */
#include "remote/InterfaceTexts.h"

#include "gateway/InstalledService.h"

#include <utility>

namespace Tolm2_RSI2Mod {

namespace {

class DefaultTexts : public InterfaceTexts {
public:
    std::string getTextForLog(i18n::langTags id, const std::vector<std::string>& args) override {
        return FillPlaceholders(DefaultEnglishText(id), args);
    }
};

} // namespace

std::string DefaultEnglishText(i18n::langTags id) {
    if (id < 0 || id >= i18n::kTextCount)
        return "Text " + std::to_string(static_cast<int>(id));
    return i18n::TextRowOf(id).english;
}

std::string DefaultTextKey(i18n::langTags id) {
    if (id < 0 || id >= i18n::kTextCount)
        return "ZX_TEXT_" + std::to_string(static_cast<int>(id));
    return i18n::TextRowOf(id).key;
}

std::string FillPlaceholders(std::string text, const std::vector<std::string>& args) {
    // One pass over the text: what an argument puts in is never read again as a placeholder.
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find("{a", at);
        size_t close = open == std::string::npos ? std::string::npos : text.find('}', open);
        if (close == std::string::npos) {
            out.append(text, at, std::string::npos);
            break;
        }
        out.append(text, at, open - at);
        const std::string number = text.substr(open + 2, close - open - 2);
        size_t rank = 0;
        // Three digits at most keep rank below 1000. Another character makes rank meaningless, but
        // it also clears the flag, so that rank is not used.
        bool digits = !number.empty() && number.size() < 4;
        for (char c : number) {
            digits = digits && c >= '0' && c <= '9';
            rank = rank * 10 + static_cast<size_t>(c - '0');
        }
        if (digits && rank >= 1 && rank <= args.size()) {
            out += args[rank - 1];
            at = close + 1;
        } else {
            // Only the brace is copied and the search resumes right after it, so a placeholder
            // inside a broken one still counts: "{a{a1}" with the argument "X" gives "{aX".
            out += '{';
            at = open + 1;
        }
    }
    return out;
}

std::shared_ptr<InterfaceTexts> InterfaceTexts::getInstance() {
    return InstalledService<InterfaceTexts>::get<DefaultTexts>();
}

std::shared_ptr<InterfaceTexts> InterfaceTexts::install(std::shared_ptr<InterfaceTexts> texts) {
    return InstalledService<InterfaceTexts>::swap(std::move(texts));
}

} // namespace Tolm2_RSI2Mod
