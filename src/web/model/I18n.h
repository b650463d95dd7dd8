// The interface texts as the system uses them: the English text of an id with its placeholders
// filled, for the system log, and the label reference ("#", key, "/", English text) that web logs
// carry for the browser to translate. Built once from the rows of gateway/I18nTexts.h into three
// maps by id (keys, French, English); the remote link reaches it as its InterfaceTexts.
//
// An id outside the table throws std::out_of_range ("map::at").
//
// Threads: only read after construction; any thread, no lock. The process-wide instance is the
// singleton's, created on first use.
#pragma once

#include "gateway/I18nTexts.h"
#include "gateway/Singleton.h"
#include "remote/InterfaceTexts.h"

#include <map>
#include <string>
#include <vector>

namespace i18n {

class I18n : public Tolm2_RSI2Mod::InterfaceTexts, public Singleton<I18n, I18n> {
public:
    I18n();

    // The English text of the id, placeholders left in.
    const std::string& getTextForLog(langTags id) const;
    // The English text with every "{a1}" (then "{a2}", "{a3}") replaced by its argument, in one
    // pass: an argument is put in as it is, never read again as a placeholder.
    std::string getTextForLog(langTags id, const std::string& a1) const;
    std::string getTextForLog(langTags id, const std::string& a1, const std::string& a2) const;
    std::string getTextForLog(langTags id, const std::string& a1, const std::string& a2, const std::string& a3) const;
    std::string getTextForLog(langTags id, const std::vector<std::string>& args) override;
    // "#", the key, "/", the English text.
    std::string getLabelText(langTags id) override;

    const std::map<langTags, std::string>& keys() const { return m_keys; }
    const std::map<langTags, std::string>& french() const { return m_french; }
    const std::map<langTags, std::string>& english() const { return m_english; }

private:
    std::string fill(langTags id, const std::vector<std::string>& args) const;

    std::map<langTags, std::string> m_keys;
    std::map<langTags, std::string> m_french;
    std::map<langTags, std::string> m_english;
};

} // namespace i18n
