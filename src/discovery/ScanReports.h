// Reading the devices a scan report carries: as a record, in the order of their keys, or as JSON,
// either the scan result's own form ({"sunSpecDevices": {...}}, unified scans and creations) or
// the inverter layer's {"invDevices": [...]} converted with the layer's protocol. The blocking
// scan-and-create runs keep the latest devices of every report this way.
//
// No state, any thread. Outside input (a layer's JSON) is read defensively: a faulty member ends
// the read with the record's problem text and whatever was read so far.
#pragma once

#include "hal/ScannedDevices.h"

#include <memory>
#include <string>
#include <vector>

namespace UtilsCpp {
class JsonVal;
}

namespace Scan {

std::vector<std::shared_ptr<ScannedDevice>> devicesInKeyOrder(const ScannedDevices& devices);

// Reads `json` into `out` (emptied first): the inverter form when `invProtocol` is given, else
// the scan result's form. The reader's problem text; empty when all was read.
std::string readReportedDevices(const std::shared_ptr<UtilsCpp::JsonVal>& json, const std::string* invProtocol,
                                ScannedDevices& out);

} // namespace Scan
