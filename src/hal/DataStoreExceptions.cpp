#include "hal/DataStoreExceptions.h"

#include "foundation/base/Status.h"

namespace sidata {

NotFoundInDataManagerException::NotFoundInDataManagerException(std::string_view prefix, std::string_view detail,
                                                               const char* tag, const char* function, const char* file,
                                                               int line, std::string_view webMsg)
    : UtilsCpp::RuntimeException(std::string(prefix) + std::string(detail), EWNODATA, tag, function, file, line, {}) {
    if (!webMsg.empty())
        SetWebMsg("%.*s", static_cast<int>(webMsg.size()), webMsg.data());
}

NoDeviceException::NoDeviceException(std::string_view detail, const char* function, const char* file, int line)
    : NotFoundInDataManagerException("Device not found ", detail, "[NoDeviceException]", function, file, line,
                                     "Device not found " + std::string(detail)) {}

NoHalForDeviceException::NoHalForDeviceException(std::string_view deviceName, const char* function, const char* file,
                                                 int line)
    : UtilsCpp::InvalidStateException("No hal for device " + std::string(deviceName), EWSTATE,
                                      "[NoHalForDeviceException]", function, file, line, {}) {}

} // namespace sidata
