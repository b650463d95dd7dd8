// The callable through which every discovery operation reports to whoever started it (the web
// scan page, a REST endpoint, a remote command), called on the scanning thread:
//   progress  1 while the operation runs, 0 in its one final report;
//   message   a line for the user, may be empty;
//   code      SCAN_CODE_IN_PROGRESS while running, the final code (0 for a finished scan) after;
//   replace   true: the receiver replaces the text it accumulated by this message;
//   json      the devices found so far as JSON, or empty;
//   devices   the same devices as records, handed over, or empty.
// What the callable throws is logged and ignored by the scanners. It is the type through which a
// protocol layer reports its own scans (hal/LayerScanCallback.h), so a layer's report passes on
// unchanged.
#pragma once

#include "hal/LayerScanCallback.h"

namespace Scan {

using ScanCallback = platform::LayerScanCallback;

// Codes of the reports and of the address walks (the base library's code space).
inline constexpr int SCAN_CODE_DONE = 0;
inline constexpr int SCAN_CODE_IN_PROGRESS = 30024;
inline constexpr int SCAN_CODE_ABORTED = 30025;
inline constexpr int SCAN_CODE_ALL_DEVICES_FOUND = 30072;
inline constexpr int SCAN_CODE_TCP_CONNECTION_FAILURE = 30100;

} // namespace Scan
