// "status": the one-SMS summary of the logger (product and radio generation, site identifier,
// firmware, modem and Ethernet settings, server 1 and its last connection). From an SMS the
// reply is that text; from the other origins the text goes by SMS to a listed number: the
// command hands the central module the SMS "status" as if that number had sent it, and answers
// at once.
//
// No password reaches the text. Every value is read from its owner when the text is built.
#pragma once

#include "remote/commands/CommandCall.h"

#include <string>

namespace Tolm2CmdSMS {

namespace internal {

// The status text, one line feed after each of its fifteen lines (fourteen when server 1 is
// neither a file nor an MQTT server, or is the SD card); the owners' errors pass.
std::string buildStatusText();
// The text as the only item of a compact JSON array: the SMS reply.
std::string commandStatusForSms2();
// SMS: commandStatusForSms2. Others: {"number"} or one argument; an empty number is refused
// ("Invalid argument : number", 30003) and so is one that is not on the white list of SMS
// senders (30021), since the answer would go to a number the gateway does not obey.
std::string commandStatus(const CommandCall& call);

} // namespace internal

class StatusCommand {
public:
    explicit StatusCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const { return internal::commandStatus(m_call); }

private:
    CommandCall m_call;
};

} // namespace Tolm2CmdSMS
