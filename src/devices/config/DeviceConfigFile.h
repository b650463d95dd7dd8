// The device configuration store "./data/config/devices.json": the read-only side, which the
// rest of the system names, and its writable form, the one object that exists.
#pragma once

#include "gateway/Singleton.h"

namespace platform {

class DeviceConfigFileWritable;

class DeviceConfigFile : public Singleton<DeviceConfigFile, DeviceConfigFileWritable> {};

class DeviceConfigFileWritable : public DeviceConfigFile {};

} // namespace platform
