// The web value "config.deffile", whose one action "##file##" imports a definition file of the
// previous generation's text format as a user template: the browser sends "fileName" (a plain
// name, ".ini" allowed) and "fileContents" (the file in strict Base64, at most kMaxFileBytes
// once decoded).
//
// Each import writes the file into a private directory of its own (mode 0700, removed on every
// path), has the template layer read it, refuses a file that would change the protocol, category,
// manufacturer or model of the definition file of that name, or whose web index another file
// holds, and checks the template before the stored template file is replaced; the template
// manager then installs it and announces it to the web tables. A failed read answers the lines the
// reader logged.
//
// Threads: imports run on the web server's pool threads, each in its own directory; the page
// keeps no state.
#pragma once

#include "foundation/json/JsonFields.h"
#include "gateway/WebService.h"
#include "web/model/WebSetting.h"

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

namespace WebContext {

class DefFileSettings : public UtilsCpp::JsonFields {};

// The log of one import: the plain lines the reader writes, one per line.
class ImportLogger : public Http::WebService {
public:
    void logWeb(i18n::langTags, std::shared_ptr<UtilsCpp::JsonVal>) override {}
    void setResult(bool, i18n::langTags, std::shared_ptr<UtilsCpp::JsonVal>) override {}
    void logWeb(const std::string& text) override;
    std::string text();

private:
    std::mutex m_mutex;
    std::ostringstream m_text;
};

class DefFileImportContext : public jsonCtrl::WebSettingRw<DefFileSettings> {
public:
    static constexpr const char* PATH = "config.deffile";
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

    explicit DefFileImportContext(int logModule);

    std::string getPath() override { return PATH; }
    // "notImplemented": the value carries no data.
    std::string set(DefFileSettings* merged) override;
    // "##file##": "" when imported; otherwise the refusal ("error: no file name",
    // "error: no file contents", "error:invalid file name", "error:invalid file contents",
    // "error:file too large", "Cannot change protocol" ... "Cannot change model",
    // "Not a valid def file", "error:definition file index already used by <name>") or the reader's
    // log. Any other action: "error:unknown action".
    std::string action(jsonCtrl::JsonPtr result, std::string name, jsonCtrl::JsonPtr data) override;

private:
    std::string import(const std::string& fileName, const std::string& fileContents);

    int m_logModule;
};

} // namespace WebContext
