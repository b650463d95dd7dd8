// V1 lines as the definition-file readers receive them: a JSON array of the texts of the line
// split at ";", and back. Header only.
#pragma once

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Strings.h"

#include <memory>
#include <string>
#include <vector>

namespace tolmtest {

inline std::shared_ptr<UtilsCpp::JsonVal> Fields(const std::string& line) {
    auto fields = std::make_shared<UtilsCpp::JsonVal>();
    for (std::string& field : UtilsCpp::Tokenize(line, ';'))
        fields->addItemString(std::move(field));
    return fields;
}

inline std::vector<std::string> Texts(const std::shared_ptr<UtilsCpp::JsonVal>& fields) {
    std::vector<std::string> texts;
    for (const auto& item : fields->m_items)
        texts.push_back(item->m_text);
    return texts;
}

} // namespace tolmtest
