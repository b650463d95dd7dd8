#include "web/pages/DeviceConfigBorrow.h"

#include <utility>

namespace http {

platform::PreemptableConfigFile<platform::DeviceConfigFileWritable>::Handle borrowDeviceConfig(std::string owner) {
    return platform::DeviceConfigFile::getInstance()->preemptToChangeConfig(std::move(owner), 0);
}

} // namespace http
