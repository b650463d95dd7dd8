// The exception tree of the gateway layer's thread class: runtime errors that carry only their
// message, in the global namespace. They are distinct from the typed tree of the utilities
// (UtilsCpp::SystemException and its kin), which carries a status code; name that tree with its
// namespace wherever both are in view.
#pragma once

#include <stdexcept>
#include <string>

class RootException : public std::runtime_error {
public:
    explicit RootException(const std::string& text) : std::runtime_error(text) {}
};

class SystemException : public RootException {
public:
    explicit SystemException(const std::string& text) : RootException(text) {}
};

class PosixException : public SystemException {
public:
    explicit PosixException(const std::string& text) : SystemException(text) {}
};
