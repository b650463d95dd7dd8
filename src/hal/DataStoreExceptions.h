// The data store's look-up failures. Every "not found" of the store (device, variable, tag)
// derives from NotFoundInDataManagerException and carries code 30075 (EWNODATA), so a caller may
// catch the family as one; a configured device that no protocol layer serves is an invalid state
// instead (NoHalForDeviceException, code 30020).
#pragma once

#include "foundation/utils/Exceptions.h"

#include <string>
#include <string_view>

namespace sidata {

class NotFoundInDataManagerException : public UtilsCpp::RuntimeException {
public:
    // The message is prefix + detail; the web message is set when not empty.
    NotFoundInDataManagerException(std::string_view prefix, std::string_view detail, const char* tag,
                                   const char* function, const char* file, int line, std::string_view webMsg = {});
};

// "Tag not found " + detail; the look-ups pass ": " + the tag.
class NoTagException : public NotFoundInDataManagerException {
public:
    NoTagException(std::string_view detail, const char* function, const char* file, int line,
                   std::string_view webMsg = {})
        : NotFoundInDataManagerException("Tag not found ", detail, "[NoTagException]", function, file, line, webMsg) {}
};

// "Variable not found " + detail; the look-ups pass ": " + the name.
class NoVariableException : public NotFoundInDataManagerException {
public:
    NoVariableException(std::string_view detail, const char* function, const char* file, int line,
                        std::string_view webMsg = {})
        : NotFoundInDataManagerException("Variable not found ", detail, "[NoVariableException]", function, file, line,
                                         webMsg) {}
};

// "Device not found " + detail, the same text as web message; the look-ups pass ": " + the name
// or " (virtual) : " + the name.
class NoDeviceException : public NotFoundInDataManagerException {
public:
    NoDeviceException(std::string_view detail, const char* function, const char* file, int line);
};

// "No hal for device " + the device name, code 30020.
class NoHalForDeviceException : public UtilsCpp::InvalidStateException {
public:
    NoHalForDeviceException(std::string_view deviceName, const char* function, const char* file, int line);
};

} // namespace sidata
