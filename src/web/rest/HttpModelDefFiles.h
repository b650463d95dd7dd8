// The definition file endpoints. GET "/model/defFiles/forProtocol/<protocol>" lists the names of
// the definition files of that protocol: the reference files first, then the user, I/O and TIC
// files, in the template manager's order. GET "/model/defFiles/<name>" sends a user or TIC
// definition file in its V1 text form (404 "Document was not found" as plain text when there is
// none). POST "/model/defFiles" imports a V1 definition file carried as {"fileName",
// "fileContents" (Base64)}: the file is converted in a private directory of its own, refused with
// 400 and the conversion's message when it is no convertible definition file, refused with 500
// when it would change the protocol, category, manufacturer or model of the installed template of
// that name, and otherwise saved and handed to the template manager.
//
// Threads: shared objects without state, run on the server's pool threads; the template manager
// and each template file guard themselves.
#pragma once

#include "gateway/WebService.h"
#include "web/http/HttpRest.h"

#include <memory>
#include <string>

namespace http {

class iHttpDefFilesForProtocol : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/model/defFiles/forProtocol"; }
};

class iHttpContextDefFiles : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    void doPost(iRequest& request) override;
    std::string getPath() override { return "/model/defFiles"; }
    // True when a file reply was prepared.
    bool sendDefFile(iRequest& request, std::string name);
};

// The log of one import: the conversion's plain lines are kept, the last one being the reason
// of a refusal. One object per request.
class ImportLogger : public Http::WebService {
public:
    using Http::WebService::logWeb;
    using Http::WebService::setResult;
    void logWeb(i18n::langTags, std::shared_ptr<UtilsCpp::JsonVal>) override {}
    void setResult(bool, i18n::langTags, std::shared_ptr<UtilsCpp::JsonVal>) override {}
    void logWeb(const std::string& text) override { m_last = text; }
    const std::string& lastLine() const { return m_last; }

private:
    std::string m_last;
};

} // namespace http
