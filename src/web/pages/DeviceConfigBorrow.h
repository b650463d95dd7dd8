// The writable device configuration as the web lends it, to the REST endpoints and the page tables
// alike: borrowed without waiting, so a change that meets another writer is refused at once; the
// borrow is a scoped handle, given back on every path.
#pragma once

#include "devices/config/DeviceConfigFile.h"

#include <string>

namespace http {

// The writable device configuration lent to `owner`, without waiting. Held by another writer:
// UtilsCpp::TryAgainException, whose web message asks the user to try again.
platform::PreemptableConfigFile<platform::DeviceConfigFileWritable>::Handle borrowDeviceConfig(std::string owner);

} // namespace http
