// One line of the V1 DAQ file as the device configuration hands it to a line-based settings
// record: the line split at ";", the type column left out, the other texts as a JSON array.
// Header only.
#pragma once

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Strings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzsupport {

// Null for an input without a ";" (no value at all).
inline std::shared_ptr<UtilsCpp::JsonVal> V1LineValues(std::string_view line) {
    std::vector<std::string> fields = UtilsCpp::Tokenize(line, ';');
    if (fields.size() < 2)
        return nullptr;
    auto values = std::make_shared<UtilsCpp::JsonVal>();
    for (size_t i = 1; i < fields.size(); ++i)
        values->addItemString(std::move(fields[i]));
    return values;
}

// The line a writer produced, without its type column and its line end; aborts when it is not
// exactly one line of `separators` separators beginning with `type`.
inline std::string WrittenValues(const std::string& line, std::string_view type, size_t separators) {
    size_t count = 0;
    for (char c : line)
        count += c == ';' ? 1 : 0;
    if (line.rfind(type, 0) != 0 || line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1 ||
        line.find('\r') != std::string::npos || count != separators)
        abort();
    return line.substr(0, line.size() - 1);
}

} // namespace fuzzsupport
