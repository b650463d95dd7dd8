// Where the log export finds the SunSpec scan log ("SunSpec.log"): the log belongs to the SunSpec
// service of the Modbus library built on this one, which the device scanner writes to. The
// application shell installs a source that reaches the service's log at start-up; until then
// there is none, and the export has no SunSpec log to send.
//
// Threads: any thread. The install point locks only to copy or swap the source; the source is
// called without the lock.
#pragma once

#include <functional>
#include <memory>

namespace UtilsCpp {
class LogFileTee;
}

namespace sidata {

// The log at the time of the call; empty when there is none.
using SunSpecLogSource = std::function<std::shared_ptr<UtilsCpp::LogFileTee>()>;

// Installs the source and returns the one it replaces (empty when none was installed).
SunSpecLogSource installSunSpecLogSource(SunSpecLogSource source);

// The installed source's log; empty without a source.
std::shared_ptr<UtilsCpp::LogFileTee> sunSpecLog();

} // namespace sidata
