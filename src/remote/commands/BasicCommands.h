// The four smallest remote commands, one class each: "echo" (also "eko"), "exception", "sleep"
// and "getParameters". Each is built by the factory with its request and run once, on the
// command executor; each returns its reply as JSON text and fails with an exception.
#pragma once

#include "remote/commands/CommandCall.h"

#include <string>

namespace Tolm2CmdSMS {

// Waits 5 s, then replies the parameters as compact JSON.
class EchoCommand {
public:
    explicit EchoCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const;

private:
    CommandCall m_call;
};

// Always fails: UtilsCpp::InvalidStateException "Exception by vorna.exception" (30020).
class ExceptionCommand {
public:
    explicit ExceptionCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const;

private:
    CommandCall m_call;
};

// {"delay": seconds, 0 to 60}: sleeps on the executor, then the standard success.
class SleepCommand {
public:
    explicit SleepCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const;

private:
    CommandCall m_call;
};

// Asks every real device for its parameters at its next acquisition, without waiting.
class GetParametersCommand {
public:
    explicit GetParametersCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const;

private:
    CommandCall m_call;
};

} // namespace Tolm2CmdSMS
