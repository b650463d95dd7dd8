// Bodies and action names of the scan actions (scan start, device creation, one-device check and
// detection) and of the date and time endpoints come from any logged-in browser. The process-wide
// stores work in a temporary folder of their own, which is also the board root, so that a clock
// set by hand is only recorded there; there is no device scanner and no remote link, so every
// request that reaches one fails as their refusal does. Whatever comes, a handler answers or
// throws an error of the system's tree; a refusal of a number names its member; a check or
// detection that does not fail answers the failure record.
#include "../FuzzQuiet.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "web/http/Request.h"
#include "web/rest/HttpConfigDateTime.h"
#include "web/rest/HttpScanDeviceActions.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct Route {
    const char* path;
    std::unique_ptr<http::iHttp> handler;
};

char g_dir[] = "/tmp/tolm-fuzz-scan-time-XXXXXX";

void RemoveDir() {
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
}

std::vector<Route>& Routes() {
    static std::vector<Route>* routes = [] {
        if (mkdtemp(g_dir) == nullptr || chdir(g_dir) != 0)
            abort();
        // Before any board path is formed: the clock is then the sandbox's.
        setenv("TOLM_ROOT", g_dir, 1);
        U_BoardRootReload();
        if (!U_IsSandboxRoot())
            abort();
        std::atexit(RemoveDir);
        std::filesystem::create_directories("data/config");
        platform::ConfigManager::getConcreteInstance()->init(23, true);
        http::installDeviceScannerSource([] { return nullptr; });
        auto* made = new std::vector<Route>();
        made->push_back({"/actions/scan/", std::make_unique<http::iHttpScanDeviceActions>()});
        made->push_back({"/actions/dateTime/", std::make_unique<http::iHttpActionsDateTime>()});
        made->push_back({"/model/dateTime/", std::make_unique<http::iHttpDateTime>()});
        return made;
    }();
    return *routes;
}

void CheckRefusal(const UtilsCpp::RestException& e) {
    const int status = e.GetHttpStatus();
    if (status != 400 && status != 404 && status != 500)
        abort();
    const std::string message = e.what();
    const bool number = message.find("Invalid slave address") != std::string::npos ||
                        message.find("Invalid port") != std::string::npos ||
                        message.find("Invalid time-out") != std::string::npos;
    if (number && e.GetAttributes().size() != 1)
        abort();
}

} // namespace

// Byte 0: method (2 bits) and route; then the action up to the first newline; the rest is the
// body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    if (size == 0)
        return 0;
    std::vector<Route>& routes = Routes();
    static const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE"};
    const char* method = kMethods[data[0] & 3];
    Route& route = routes[(data[0] >> 2) % routes.size()];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t newline = rest.find('\n');
    std::string token = rest.substr(0, newline);
    if (token.find('\0') != std::string::npos)
        token.resize(token.find('\0'));
    std::string body = newline == std::string::npos ? std::string() : rest.substr(newline + 1);
    const std::string url = std::string(route.path) + token;
    http::iRequest request(nullptr, nullptr, nullptr, url.c_str(), method, "HTTP/1.1", nullptr, nullptr, nullptr,
                           &body);
    try {
        switch (data[0] & 3) {
        case 0:
            route.handler->doGet(request);
            break;
        case 1:
            route.handler->doPost(request);
            break;
        case 2:
            route.handler->doPut(request);
            break;
        default:
            route.handler->doDelete(request);
            break;
        }
    } catch (const UtilsCpp::RestException& e) {
        CheckRefusal(e);
    } catch (const UtilsCpp::ExceptionRoot&) {
    }
    return 0;
}
