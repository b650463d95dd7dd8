// The data store's "not found" exceptions that a write through a protocol layer throws before
// anything is sent: no such device, variable or tag. Each message is its prefix followed by the
// thrower's detail, and the web user sees the same text. Header only.
#pragma once

#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"

#include <string>
#include <string_view>

namespace sidata {

// Base of the look-ups that found nothing; never thrown itself.
class NotFoundInDataManagerException : public UtilsCpp::RuntimeException {
public:
    NotFoundInDataManagerException(std::string_view prefix, std::string_view detail, const char* tag)
        : UtilsCpp::RuntimeException(std::string(prefix) + std::string(detail), EWNODATA, tag) {
        SetWebMsg("%s", GetMessage());
    }
};

class NoDeviceException : public NotFoundInDataManagerException {
public:
    explicit NoDeviceException(std::string_view detail)
        : NotFoundInDataManagerException("Device not found ", detail, "[NoDeviceException]") {}
};

class NoVariableException : public NotFoundInDataManagerException {
public:
    explicit NoVariableException(std::string_view detail)
        : NotFoundInDataManagerException("Variable not found ", detail, "[NoVariableException]") {}
};

class NoTagException : public NotFoundInDataManagerException {
public:
    explicit NoTagException(std::string_view detail)
        : NotFoundInDataManagerException("Tag not found ", detail, "[NoTagException]") {}
};

} // namespace sidata
