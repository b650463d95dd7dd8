#include "remote/ConnectionStatusManagementImpl.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/WebService.h"
#include "remote/InterfaceTexts.h"

#include <utility>

namespace Tolm2_RSI2Mod {

ConnectionStatusManagementImpl::ConnectionStatusManagementImpl(std::shared_ptr<Http::WebService> webService, int logId)
    : ConnectionStatusManagement(logId), m_webService(std::move(webService)) {}

void ConnectionStatusManagementImpl::log(const std::string& text, int level) {
    if (m_webService)
        m_webService->logWeb(text);
    U_Log(static_cast<unsigned>(m_logModule), level, "%s\n", text.c_str());
}

void ConnectionStatusManagementImpl::log(i18n::langTags id) {
    if (m_webService)
        m_webService->logWeb(id);
    U_LogNotice(static_cast<unsigned>(m_logModule), "%s\n", InterfaceTexts::getInstance()->getTextForLog(id).c_str());
}

void ConnectionStatusManagementImpl::logException(const std::exception& e, int level) {
    if (m_webService)
        m_webService->logWeb(std::string(UtilsCpp::GetWebMsg(e)));
    U_Log(static_cast<unsigned>(m_logModule), level, "%s\n", e.what());
}

void ConnectionStatusManagementImpl::logException(const std::string& text, const std::exception& e, int level) {
    if (m_webService)
        m_webService->logWeb(text + " -> " + UtilsCpp::GetWebMsg(e));
    U_Log(static_cast<unsigned>(m_logModule), level, "%s -> %s\n", text.c_str(), e.what());
}

void ConnectionStatusManagementImpl::logErrorCode(const std::string& text, const std::exception& e, int level) {
    if (m_webService)
        m_webService->logWeb(text + " (" + std::to_string(UtilsCpp::GetError(e, -1)) + ")");
    U_Log(static_cast<unsigned>(m_logModule), level, "%s -> %s\n", text.c_str(), e.what());
}

void ConnectionStatusManagementImpl::setStatus(unsigned id, RSI2Mod::RSI2_Status status) {
    switch (status) {
    case RSI2Mod::SUCCESS:
        if (m_webService)
            m_webService->setResult(true, ZX_RSI_MSG_CONNECTION_TERMINATED_SUCCESS);
        break;
    case RSI2Mod::ABORTED:
    case RSI2Mod::FAILED:
        // The result line of a run that did not succeed says so: the web page shows its outcome.
        if (m_webService)
            m_webService->setResult(false, ZX_RSI_MSG_CONNECTION_TERMINATED_FAILED);
        break;
    case RSI2Mod::IDLE:
    case RSI2Mod::ROUTE_OPENING:
    case RSI2Mod::ROUTE_OPEN:
    case RSI2Mod::CONNECTED:
        break;
    default:
        // The SD-card transport stores its own failures; nothing else has another value.
        U_ASSERT_FALSE();
        break;
    }
    RSI2Mod::ReportConnectionStatus(id, status);
}

} // namespace Tolm2_RSI2Mod
