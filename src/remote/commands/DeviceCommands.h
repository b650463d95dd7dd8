// Commands that act on the acquisition side: "setRelay" switches the board's latching relay and
// "writeVariable" writes a value into a variable of one device or of every device. One class
// each, run once on the command executor.
#pragma once

#include "remote/commands/CommandCall.h"

#include <string>
#include <variant>

namespace Tolm2CmdSMS {

// {"action"} or one argument: "open", "close" or "pulse" (closed, 1 s, open), any case.
class SetRelayCommand {
public:
    explicit SetRelayCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const;

private:
    std::string action() const;
    CommandCall m_call;
};

// {"deviceName", "tagName", "value"} or three arguments. A number is written as its double, a
// text as text; device name "*" writes every device that has the tag.
class WriteVariableCommand {
public:
    // A number or a text.
    using Value = std::variant<double, std::string>;
    struct Request {
        std::string deviceName;
        std::string tagName;
        Value value;
    };
    explicit WriteVariableCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const;
    // The request read from the parameters; "Invalid argument : value" when a JSON request has
    // no value.
    Request request() const;

private:
    CommandCall m_call;
};

} // namespace Tolm2CmdSMS
