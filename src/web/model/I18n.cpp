#include "web/model/I18n.h"

namespace i18n {

I18n::I18n() {
    for (const TextRow& row : TextRows()) {
        m_keys.emplace(row.id, row.key);
        m_french.emplace(row.id, row.french);
        m_english.emplace(row.id, row.english);
    }
}

const std::string& I18n::getTextForLog(langTags id) const {
    return m_english.at(id);
}

std::string I18n::fill(langTags id, const std::vector<std::string>& args) const {
    return Tolm2_RSI2Mod::FillPlaceholders(m_english.at(id), args);
}

std::string I18n::getTextForLog(langTags id, const std::string& a1) const {
    return fill(id, {a1});
}

std::string I18n::getTextForLog(langTags id, const std::string& a1, const std::string& a2) const {
    return fill(id, {a1, a2});
}

std::string I18n::getTextForLog(langTags id, const std::string& a1, const std::string& a2,
                                const std::string& a3) const {
    return fill(id, {a1, a2, a3});
}

std::string I18n::getTextForLog(langTags id, const std::vector<std::string>& args) {
    return fill(id, args);
}

std::string I18n::getLabelText(langTags id) {
    return "#" + m_keys.at(id) + "/" + m_english.at(id);
}

} // namespace i18n
