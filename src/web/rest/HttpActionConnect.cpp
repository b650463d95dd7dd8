#include "web/rest/HttpActionConnect.h"

#include "devices/config/RemoteLinkService.h"
#include "foundation/utils/Exceptions.h"
#include "web/http/Request.h"

#include <exception>

namespace http {

namespace {

// The remote link's reason "on request (web)".
constexpr int kModeOnRequestWeb = 10;

// Ids 0 and 1 name the two servers; the remote link numbers their connections from 1.
unsigned connectionOf(const iRequest& request) {
    const int id = request.getLongId();
    if (static_cast<unsigned>(id) > 1u)
        throw UtilsCpp::RestException("Invalid server number", 404, {});
    return static_cast<unsigned>(id) + 1;
}

// Made here rather than through setResult: the reply carries neither content type nor cookie.
void answerOk(iRequest& request) {
    request.sendError(200, "OK");
}

} // namespace

void iHttpActionConnect::doGet(iRequest& request) {
    const unsigned connection = connectionOf(request);
    try {
        platform::RemoteLinkService::getInstance()->ApplyStrategy(connection, kModeOnRequestWeb);
    } catch (const std::exception& e) {
        throw UtilsCpp::RestException(UtilsCpp::GetUserMsg(e), 500, {});
    }
    answerOk(request);
}

void iHttpActionCancelConnect::doGet(iRequest& request) {
    const unsigned connection = connectionOf(request);
    std::string failure;
    try {
        failure = platform::RemoteLinkService::getInstance()->stopService(connection);
    } catch (const std::exception& e) {
        failure = UtilsCpp::GetWebMsg(e);
    }
    if (!failure.empty())
        throw UtilsCpp::RestException(failure, 500, {});
    answerOk(request);
}

} // namespace http
