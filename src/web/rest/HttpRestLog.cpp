#include "web/rest/HttpRestLog.h"

#include "web/http/Request.h"
#include "web/http/RequestLogger.h"
#include "web/rest/RestFields.h"

#include <memory>

namespace http {

LogRequest::LogRequest() {
    bindInt64(m_fields, "logId", &m_logId);
    bindInt64(m_fields, "logFirstLine", &m_logFirstLine);
}

void iHttpRestLog::doPost(iRequest& request) {
    const std::string id = request.getStringId();
    auto asked = std::make_shared<LogRequest>();
    request.updateFromBody(asked);
    std::shared_ptr<Http::RequestLogger> log = Http::WebLogger::getConcreteInstance()->getRestLogger(id);
    if (!log) {
        auto none = std::make_shared<Http::RestLogReply>();
        none->m_logFirstLine = -1;
        request.setResult(std::static_pointer_cast<UtilsCpp::JsonFields>(none));
        return;
    }
    request.setResult(
        std::static_pointer_cast<UtilsCpp::JsonFields>(log->getRestLog(asked->m_logId, asked->m_logFirstLine)));
}

} // namespace http
