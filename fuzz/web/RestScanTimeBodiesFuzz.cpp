// Bodies and action names of the scan actions (scan start, device creation, one-device check and
// detection) and of the date and time endpoints come from any logged-in browser. The process-wide
// stores work in a temporary folder of their own, which is also the board root, so that a clock
// set by hand is only recorded there; there is no device scanner and no remote link, so every
// request that reaches one fails as their refusal does. Whatever comes, a handler answers or
// throws an error of the system's tree; a refusal of a number names its member; a check or
// detection that does not fail answers the failure record.
#include "../FuzzQuiet.h"
#include "RestInput.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "web/rest/HttpConfigDateTime.h"
#include "web/rest/HttpScanDeviceActions.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Route = tolmfuzz::RestRoute;

const std::string& Folder() {
    return tolmfuzz::OwnFolder("scan-time");
}

std::vector<Route>& Routes() {
    static std::vector<Route>* routes = [] {
        // Before any board path is formed: the clock is then the sandbox's.
        setenv("TOLM_ROOT", Folder().c_str(), 1);
        U_BoardRootReload();
        if (!U_IsSandboxRoot())
            abort();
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
    // The target holds no definition-file repository, and a look-up of a device's file says so
    // through the assertion sink, as does the check that the web table and the repository agree
    // on the file: the set-up's, not the input's.
    tolmfuzz::Quieten(true,
                      {{"getDefFile", "TemplateManagerDefFiles.cpp"}, {"listedDefFile", "HttpScanDeviceActions.cpp"}});
    if (size == 0)
        return 0;
    const tolmfuzz::InFolder in(Folder());
    try {
        tolmfuzz::ServeRestInput(Routes(), data, size);
    } catch (const UtilsCpp::RestException& e) {
        CheckRefusal(e);
    } catch (const UtilsCpp::ExceptionRoot&) {
    }
    return 0;
}
