// The age of a time stamp as the device pages and the value view of the REST endpoints show it.
// Pure functions, no state.
#pragma once

#include <string>

namespace http {

// The age of a time stamp in milliseconds since the epoch: "never" for 0 or a future one, "now",
// "<n> sec ago", "<n> min ago", "<n> hours ago", "<n> days ago", then from 10 days the local
// date "%F". Computed without overflow over the whole 64-bit range.
std::string convertTimeStamp(long long timeStampMs);
// The same against a given now (milliseconds since the epoch).
std::string convertTimeStamp(long long timeStampMs, long long nowMs);

} // namespace http
