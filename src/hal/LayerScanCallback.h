// How a layer reports a discovery operation to whoever started it: (progress flag, message, code
// 30024 while running or the final code, replace flag, devices as JSON or null, devices as a record
// or none). The device discovery reports its own operations through the same type
// (Scan::ScanCallback). Exactly one report with a code other than 30024 ends the operation; the
// callable is called on the layer's own thread (an inverter abort also reports once from the
// aborting thread).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace UtilsCpp {
class JsonVal;
}
namespace Scan {
class ScannedDevices;
}

namespace platform {

using LayerScanCallback =
    std::function<void(int progress, const std::string& message, int code, bool replace,
                       std::shared_ptr<UtilsCpp::JsonVal> json, std::unique_ptr<Scan::ScannedDevices> devices)>;

} // namespace platform
