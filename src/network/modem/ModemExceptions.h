// The exceptions of the modem drivers: the base of every modem failure, the identification
// failures, a refused AT command and a modem that must be restarted.
//
// Codes: 101005 no modem answered, 101006 modem not known, 101011 not recoverable without a
// restart; an AT command refusal carries the modem's error number.
#pragma once

#include "foundation/utils/Exceptions.h"

#include <string>
#include <string_view>

namespace ModemManagerMod {

constexpr int MODEM_NOT_FOUND_CODE = 101005;
constexpr int MODEM_UNKNOWN_CODE = 101006;
constexpr int MODEM_NOT_RECOVERABLE_CODE = 101011;

class ModemException : public UtilsCpp::ExceptionRoot {
public:
    ModemException(std::string_view message, int code, const char* tag) : ExceptionRoot(message, code, tag) {}
};

class ModemIdentificationException : public ModemException {
protected:
    using ModemException::ModemException;
};

// "Modem not known : " + the identification text, or "type " and the number.
class ModemUnknownException : public ModemIdentificationException {
public:
    explicit ModemUnknownException(std::string_view detail)
        : ModemIdentificationException("Modem not known : " + std::string(detail), MODEM_UNKNOWN_CODE,
                                       "[ModemUnknownException]") {}
};

// "No modem found on " + the AT port.
class ModemNotFoundException : public ModemIdentificationException {
public:
    explicit ModemNotFoundException(std::string_view port)
        : ModemIdentificationException("No modem found on " + std::string(port), MODEM_NOT_FOUND_CODE,
                                       "[ModemNotFoundException]") {}
};

// A refused AT command; the code is the modem's error number.
class AtCommandException : public ModemException {
public:
    AtCommandException(std::string_view message, int code) : ModemException(message, code, "[AtCommandException]") {}
    // "Error on command " + command.
    static AtCommandException OnCommand(std::string_view command, int code) {
        return AtCommandException("Error on command " + std::string(command), code);
    }
};

// The modem cannot do what was asked without a restart.
class ModemNotRecoverableException : public ModemException {
public:
    explicit ModemNotRecoverableException(std::string_view message)
        : ModemException(message, MODEM_NOT_RECOVERABLE_CODE, "[ModemNotRecoverableException]") {}
};

} // namespace ModemManagerMod
