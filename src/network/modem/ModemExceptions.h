// The exceptions of the modem drivers and the modem manager: the base of every modem failure, the
// SIM failures, the identification failures, a refused AT command, a modem that does not answer
// or must be restarted, an operation the current state refuses or that meets a running one, and a
// failed PPP connection.
//
// Codes: 101001 PIN refused or missing, 101002 PUK needed, 101003 no SIM, 101004 unknown SIM
// state, 101005 no modem answered, 101006 modem not known, 101008 modem not answering, 101009
// refused in the current state, 101010 another operation running, 101011 not recoverable without
// a restart; an AT command refusal carries the modem's error number, a PPP failure the PPP
// helper's code.
#pragma once

#include "foundation/utils/Exceptions.h"

#include <string>
#include <string_view>

namespace ModemManagerMod {

constexpr int CODE_PIN_CODE = 101001;
constexpr int CODE_PUK_NEEDED_CODE = 101002;
constexpr int SIM_NOT_INSERTED_CODE = 101003;
constexpr int INVALID_SIM_STATE_CODE = 101004;
constexpr int MODEM_NOT_FOUND_CODE = 101005;
constexpr int MODEM_UNKNOWN_CODE = 101006;
constexpr int MODEM_NOT_RESPONDING_CODE = 101008;
constexpr int ILLEGAL_OPERATION_CODE = 101009;
constexpr int CONCURRENT_OPERATION_CODE = 101010;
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

// The modem does not answer AT commands, or its port failed.
class ModemNotRespondingException : public ModemException {
public:
    explicit ModemNotRespondingException(std::string_view message)
        : ModemException(message, MODEM_NOT_RESPONDING_CODE, "[ModemNotRespondingException]") {}
};

// The current state refuses the operation.
class IllegalOperationException : public ModemException {
public:
    explicit IllegalOperationException(std::string_view message)
        : ModemException(message, ILLEGAL_OPERATION_CODE, "[IllegalOperationException]") {}
};

// The manager's operation lock was not taken in time. `location` names the operation.
class ConcurrentOperationRunningException : public ModemException {
public:
    explicit ConcurrentOperationRunningException(const std::string& location)
        : ModemException("Concurrent Modem operation already running. " + location, CONCURRENT_OPERATION_CODE,
                         "[ConcurrentOperationRunningException]") {
        SetWebMsg("Concurrent operation already running. Try again later %s", location.c_str());
    }
};

// A PPP connection or disconnection failed; the code is the PPP helper's.
class ConnectException : public ModemException {
public:
    ConnectException(std::string_view message, int code) : ModemException(message, code, "[ConnectException]") {
        SetWebMsg("Check modem config");
    }
};

// Base of the SIM failures.
class SimStateException : public ModemException {
protected:
    using ModemException::ModemException;
};

// "Invalid code PIN", "Code PIN needed but not configured" or "Invalid code PIN -> Code PUK
// needed !".
class CodePinException : public SimStateException {
public:
    explicit CodePinException(std::string_view message)
        : SimStateException(message, CODE_PIN_CODE, "[CodePinException]") {}
};

class CodePukNeededException : public SimStateException {
public:
    CodePukNeededException() : SimStateException("Code PUK needed", CODE_PUK_NEEDED_CODE, "[CodePukNeededException]") {}
};

class SimNotInsertedException : public SimStateException {
public:
    SimNotInsertedException()
        : SimStateException("SIM not inserted", SIM_NOT_INSERTED_CODE, "[SimNotInsertedException]") {}
};

// The message is the caller's; the web message "Unknown SIM state".
class InvalidSimStateException : public SimStateException {
public:
    explicit InvalidSimStateException(std::string_view message)
        : SimStateException(message, INVALID_SIM_STATE_CODE, "[InvalidSimStateException]") {
        SetWebMsg("Unknown SIM state");
    }
    // "Unknown SIM state (response to AT+CPIN? is '<answer>')".
    static InvalidSimStateException ForAnswer(const std::string& answer) {
        return InvalidSimStateException("Unknown SIM state (response to AT+CPIN? is '" + answer + "')");
    }
};

} // namespace ModemManagerMod
