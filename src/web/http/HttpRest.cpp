#include "web/http/HttpRest.h"

#include "foundation/utils/Exceptions.h"
#include "web/http/AccessManager.h"
#include "web/http/Login.h"
#include "web/http/Request.h"

namespace http {

bool iHttpRest::checkSession(iRequest& request) {
    bool hasCookie = false;
    const std::string key = checkSessionCookie(request, AccessManagerMod::AccessManager::REST_LIFETIME, &hasCookie);
    if (!hasCookie)
        return false;
    if (key.empty())
        throw UtilsCpp::RestException("session expired", 403, {});
    return true;
}

const std::vector<RestRoute>& http_rest::routeTable() {
    static const std::vector<RestRoute> table{
        {1, "/auth", "iHttpAuth", kLoginBody},
        {2, "/model/ethernet/", "iHttpConfigEthernet"},
        {3, "/actions/ethernet/", "iHttpActionEthernet"},
        {4, "/model/modem", "iHttpConfigModem"},
        {5, "/views/modem/status", "iHttpStatusModem"},
        {6, "/model/serialPorts/", "iHttpConfigSerial"},
        {7, "/views/interfaces", "iHttpViewsInterfaces"},
        {8, "/views/diagInterfaces", "iHttpViewsDiagInterfaces"},
        {9, "/model/serverSettings/", "iHttpConfigServer", kServerSettingsBody},
        {10, "/model/dateTime", "iHttpDateTime"},
        {11, "/actions/dateTime/", "iHttpActionsDateTime"},
        {12, "/model/schedulers/0", "iHttpConfigSchedules"},
        {13, "/model/schedulers/1", "iHttpConfigSchedules"},
        {14, "/actions/firmware/", "iHttpActionFirmwareUpdate", kFirmwareSliceBody},
        {15, "/actions/connect/", "iHttpActionConnect"},
        {16, "/actions/cancelConnect/", "iHttpActionCancelConnect"},
        {17, "/model/categories", "iHttpCategories"},
        {18, "/model/defFiles/forProtocol", "iHttpDefFilesForProtocol"},
        {19, "/model/defFiles", "iHttpContextDefFiles", kDefinitionFileBody},
        {20, "/model/scripts", "iHttpContextScripts", kScriptBody},
        {21, "/actions/setScriptArgs", "iHttpContextScriptsActionsSetArgs"},
        {22, "/actions/setEnable", "iHttpContextScriptsActionsSetEnable"},
        {23, "/actions/computeSpeed", "iHttpActionComputeSpeed"},
        {24, "/actions/setKeys", "iHttpContextScriptsActionsSetKeys"},
        {25, "/model/devices/forCategory/", "iHttpDevicesForCategories"},
        {26, "/model/devices", "iHttpDevices"},
        {27, "/actions/devices/duplicate/", "iHttpActionsDuplicate"},
        {28, "/actions/devices/refreshDataDeviceFiltered/", "iHttpActionsRefreshDataDevice"},
        {29, "/actions/devices/refreshDataDevice/", "iHttpActionsRefreshDataDevice"},
        {30, "/model/diag", "iHttpModelDiag"},
        {31, "/views/deviceBrands/defaultConfig", "iHttpDeviceBrandsDefaultConfig"},
        {32, "/views/deviceBrands/list", "iHttpDeviceBrandsList"},
        {33, "/views/sdcard", "iHttpSDCard"},
        {34, "/actions/modem/scan", "iHttpActionModemScan"},
        {35, "/log/", "iHttpRestLog"},
        {36, "/views/dashboard/errors", "iHttpDeviceErrors"},
        {37, "/actions/dashboard/clearErrors", "iHttpDeviceClearErrors"},
        {38, "/views/dashboard/alarms", "iHttpDeviceAlarms"},
        {39, "/views/dashboard/devicesStatus", "iHttpDeviceStatus"},
        {40, "/views/dashboard/sitePower", "iHttpSitePower"},
        {41, "/model/systemInfo", "iHttpSystemInfo"},
        {42, "/actions/reboot", "iHttpActionReboot"},
        {43, "/actions/setPassword", "iHttpActionSetPassword"},
        {44, "/actions/scan", "iHttpScanDeviceActions"},
        {45, "/views/scanInfo", "iHttpViewScanInfo"},
    };
    return table;
}

void http_rest::Init(int logModule) {
    Init(logModule, *http::getConcreteInstance());
}

std::map<std::string, http_rest::Maker>& http_rest::makers() {
    static std::map<std::string, Maker> table;
    return table;
}

void http_rest::setMaker(const std::string& className, Maker maker) {
    if (maker)
        makers()[className] = std::move(maker);
    else
        makers().erase(className);
}

void http_rest::Init(int logModule, http& server) {
    m_logModule = logModule;
    for (const RestRoute& route : routeTable()) {
        const auto maker = makers().find(route.className);
        if (route.row == 1)
            m_handlers.push_back(std::make_unique<iHttpAuth>());
        else if (maker != makers().end())
            m_handlers.push_back(maker->second(route));
        else
            m_handlers.push_back(std::make_unique<iHttpRestStub>(route.row, route.path, route.className));
        server.registerInterface(m_handlers.back().get(), route.bodyLimit);
    }
}

FileImportFields::FileImportFields() {
    m_fields["fileName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_fileName);
    m_fields["fileContents"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_fileContents);
}

} // namespace http
