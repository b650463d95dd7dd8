#include "web/http/LegacyEndpoints.h"

#include "foundation/json/JsonVal.h"
#include "web/http/Request.h"

namespace http {

namespace {

constexpr const char* kNotFound = "Object not found";

void NotImplemented(iRequest& request) {
    request.sendError(501, "Not Implemented");
}

// "script.method": the two names around the only "."; false when the path has no "." or several.
bool SplitScriptPath(const std::string& path, std::string* script, std::string* method) {
    const size_t dot = path.find('.');
    if (dot == std::string::npos || path.find('.', dot + 1) != std::string::npos)
        return false;
    *script = path.substr(0, dot);
    *method = path.substr(dot + 1);
    return true;
}

} // namespace

void iHttpLegacyContext::doGet(iRequest& request) {
    NotImplemented(request);
}

void iHttpLegacyContext::doPost(iRequest& request) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    std::string path;
    if (!request.checkRequest(value, &path))
        return;
    auto capability = repos::Objects::getInstance()->getCapability(path, capabilityId());
    if (!capability) {
        request.sendError(404, kNotFound);
        return;
    }
    auto result = std::make_shared<UtilsCpp::JsonVal>();
    const std::optional<std::string> error = call(*capability, value, result);
    if (!error) {
        request.sendError(404, kNotFound);
        return;
    }
    request.setResult(result, *error);
}

// A capability registered under its kind's number that is not of its kind's type is no object
// of that kind: answered as not found rather than called.
#define TOLM_LEGACY_CALL(Cls, Cap, operation)                                                                          \
    std::optional<std::string> Cls::call(repos::ZxCapability& capability, repos::JsonPtr request,                      \
                                         repos::JsonPtr result) {                                                      \
        auto* typed = dynamic_cast<Cap*>(&capability);                                                                 \
        if (typed == nullptr)                                                                                          \
            return std::nullopt;                                                                                       \
        return typed->operation(std::move(request), std::move(result));                                                \
    }

TOLM_LEGACY_CALL(iHttpCtrlGet, repos::ZxCapWebCtrl, getWebContext)
TOLM_LEGACY_CALL(iHttpCtrlCreate, repos::ZxCapWebCtrl, createWebContext)
TOLM_LEGACY_CALL(iHttpContextRun, repos::ZxCapWebContext, run)
TOLM_LEGACY_CALL(iHttpContextStart, repos::ZxCapWebServiceContext, start)
TOLM_LEGACY_CALL(iHttpContextStatus, repos::ZxCapWebServiceContext, status)
TOLM_LEGACY_CALL(iHttpContextStop, repos::ZxCapWebServiceContext, stop)

#undef TOLM_LEGACY_CALL

void iHttpContextLua::doGet(iRequest& request) {
    NotImplemented(request);
}

void iHttpContextLua::doPost(iRequest& request) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    std::string path;
    if (!request.checkRequest(value, &path))
        return;
    std::string script;
    std::string method;
    if (!SplitScriptPath(path, &script, &method)) {
        request.sendError(404, "/script?script.method expected");
        return;
    }
    auto capability = std::dynamic_pointer_cast<repos::ZxCapLuaInterpreter>(
        repos::Objects::getInstance()->getCapability("scripts", repos::ZxCapLuaInterpreter::ID));
    if (!capability) {
        request.sendError(404, kNotFound);
        return;
    }
    auto result = std::make_shared<UtilsCpp::JsonVal>();
    const std::string error = capability->interprete(script, method, value, result);
    request.setResult(result, error);
}

} // namespace http
