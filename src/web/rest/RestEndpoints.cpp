#include "web/rest/RestEndpoints.h"

#include "web/rest/HttpActionConnect.h"
#include "web/rest/HttpActionFirmwareUpdate.h"
#include "web/rest/HttpConfigDateTime.h"
#include "web/rest/HttpConfigEthernet.h"
#include "web/rest/HttpConfigModem.h"
#include "web/rest/HttpConfigSchedules.h"
#include "web/rest/HttpConfigSerial.h"
#include "web/rest/HttpConfigServer.h"
#include "web/rest/HttpDeviceActions.h"
#include "web/rest/HttpModelDefFiles.h"
#include "web/rest/HttpModelDevices.h"
#include "web/rest/HttpModelScripts.h"
#include "web/rest/HttpRestLog.h"
#include "web/rest/HttpScanDeviceActions.h"
#include "web/rest/HttpScanInfo.h"
#include "web/rest/HttpViews.h"
#include "web/rest/HttpViewsInterfaces.h"
#include "web/rest/HttpViewsSystemInfo.h"

#include <cstring>
#include <memory>
#include <string>

namespace http {

namespace {

template <class Handler> void install(const char* className) {
    http_rest::setMaker(className, [](const RestRoute&) { return std::make_unique<Handler>(); });
}

} // namespace

void installRestEndpoints() {
    install<iHttpDevices>("iHttpDevices");
    install<iHttpDevicesForCategories>("iHttpDevicesForCategories");
    install<iHttpActionsDuplicate>("iHttpActionsDuplicate");
    http_rest::setMaker("iHttpActionsRefreshDataDevice", [](const RestRoute& route) {
        const bool filtered = std::strstr(route.path, "Filtered") != nullptr;
        return std::make_unique<iHttpActionsRefreshDataDevice>(filtered);
    });
    install<iHttpModelDiag>("iHttpModelDiag");
    install<iHttpCategories>("iHttpCategories");
    install<iHttpDeviceStatus>("iHttpDeviceStatus");
    install<iHttpDeviceErrors>("iHttpDeviceErrors");
    install<iHttpDeviceClearErrors>("iHttpDeviceClearErrors");
    install<iHttpDeviceAlarms>("iHttpDeviceAlarms");
    install<iHttpSitePower>("iHttpSitePower");
    install<iHttpSDCard>("iHttpSDCard");
    install<iHttpConfigEthernet>("iHttpConfigEthernet");
    install<iHttpActionEthernet>("iHttpActionEthernet");
    install<iHttpConfigModem>("iHttpConfigModem");
    install<iHttpStatusModem>("iHttpStatusModem");
    install<iHttpActionModemScan>("iHttpActionModemScan");
    install<iHttpConfigSerial>("iHttpConfigSerial");
    install<iHttpConfigServer>("iHttpConfigServer");
    http_rest::setMaker("iHttpConfigSchedules", [](const RestRoute& route) {
        const std::string path = route.path;
        const int server = !path.empty() && path.back() == '1' ? 1 : 0;
        return std::make_unique<iHttpConfigSchedules>(server, path);
    });
    install<iHttpViewsInterfaces>("iHttpViewsInterfaces");
    install<iHttpViewsDiagInterfaces>("iHttpViewsDiagInterfaces");
    install<iHttpDateTime>("iHttpDateTime");
    install<iHttpActionsDateTime>("iHttpActionsDateTime");
    install<iHttpActionConnect>("iHttpActionConnect");
    install<iHttpActionCancelConnect>("iHttpActionCancelConnect");
    install<iHttpScanDeviceActions>("iHttpScanDeviceActions");
    install<iHttpViewScanInfo>("iHttpViewScanInfo");
    install<iHttpDeviceBrandsList>("iHttpDeviceBrandsList");
    install<iHttpDeviceBrandsDefaultConfig>("iHttpDeviceBrandsDefaultConfig");
    install<iHttpRestLog>("iHttpRestLog");
    install<iHttpDefFilesForProtocol>("iHttpDefFilesForProtocol");
    install<iHttpContextDefFiles>("iHttpContextDefFiles");
    install<iHttpContextScripts>("iHttpContextScripts");
    install<iHttpContextScriptsActionsSetArgs>("iHttpContextScriptsActionsSetArgs");
    install<iHttpContextScriptsActionsSetEnable>("iHttpContextScriptsActionsSetEnable");
    install<iHttpContextScriptsActionsSetKeys>("iHttpContextScriptsActionsSetKeys");
    install<iHttpActionComputeSpeed>("iHttpActionComputeSpeed");
    install<iHttpSystemInfo>("iHttpSystemInfo");
    install<iHttpActionReboot>("iHttpActionReboot");
    install<iHttpActionSetPassword>("iHttpActionSetPassword");
    install<iHttpActionFirmwareUpdate>("iHttpActionFirmwareUpdate");
}

} // namespace http
