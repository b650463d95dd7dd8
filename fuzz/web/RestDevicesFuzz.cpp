// Method, path token and body of the devices endpoint, its actions and value views, the
// views come from any logged-in browser. The process-wide stores work in a temporary folder of
// their own, with the data store that keeps nothing. Whatever comes,
// a handler answers or throws an error of the system's tree, and never keeps the writable device
// configuration: after every input it can be borrowed at once.
#include "../FuzzQuiet.h"
#include "RestInput.h"
#include "devices/config/DeviceConfigFile.h"
#include "foundation/utils/Exceptions.h"
#include "web/http/Request.h"
#include "web/rest/HttpDeviceActions.h"
#include "web/rest/HttpModelDevices.h"
#include "web/rest/HttpViews.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Route = tolmfuzz::RestRoute;

std::vector<Route>& Routes() {
    static std::vector<Route>* routes = [] {
        std::filesystem::create_directories("data/config");
        auto* made = new std::vector<Route>();
        made->push_back({"/model/devices/", std::make_unique<http::iHttpDevices>()});
        made->push_back({"/actions/devices/duplicate/", std::make_unique<http::iHttpActionsDuplicate>()});
        made->push_back({"/model/devices/forCategory/", std::make_unique<http::iHttpDevicesForCategories>()});
        made->push_back({"/actions/devices/refreshDataDeviceFiltered/",
                         std::make_unique<http::iHttpActionsRefreshDataDevice>(true)});
        made->push_back({"/model/categories/", std::make_unique<http::iHttpCategories>()});
        made->push_back({"/views/sdcard/", std::make_unique<http::iHttpSDCard>()});
        return made;
    }();
    return *routes;
}

} // namespace

// Byte 0: method (2 bits) and route; then the path token up to the first newline; the rest is
// the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The target holds no definition-file repository, and a look-up of a device's file says so
    // through the assertion sink: the set-up's, not the input's.
    tolmfuzz::Quieten(true, {{"getDefFile", "TemplateManagerDefFiles.cpp"}});
    if (size == 0)
        return 0;
    const tolmfuzz::InFolder in(tolmfuzz::OwnFolder("rest-devices"));
    try {
        tolmfuzz::ServeRestInput(Routes(), data, size);
    } catch (const UtilsCpp::ExceptionRoot&) {
    }
    // Given back on every path.
    (void)platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("fuzz", 0);
    return 0;
}
