#include "discovery/ScanReports.h"

#include "foundation/json/JsonVal.h"
#include "hal/InvDevices.h"

namespace Scan {

std::vector<std::shared_ptr<ScannedDevice>> devicesInKeyOrder(const ScannedDevices& devices) {
    std::vector<std::shared_ptr<ScannedDevice>> list;
    list.reserve(devices.m_sunSpecDevices.size());
    for (const auto& [key, device] : devices.m_sunSpecDevices)
        if (device)
            list.push_back(device);
    return list;
}

std::string readReportedDevices(const std::shared_ptr<UtilsCpp::JsonVal>& json, const std::string* invProtocol,
                                ScannedDevices& out) {
    out.m_sunSpecDevices.clear();
    if (!json)
        return {};
    if (invProtocol == nullptr)
        return out.fromJsonVal(json);
    inv::InvDevices inverters;
    std::string problems = inverters.fromJsonVal(json);
    out = inverters.toScannedDevices(*invProtocol);
    return problems;
}

} // namespace Scan
