#include "remote/commands/DiagnosticCommands.h"

#include "devices/links/DeviceCommunicationLog.h"
#include "foundation/base/Log.h"
#include "foundation/base/NetworkControl.h"
#include "foundation/base/Status.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/commands/CommandEnvironment.h"

#include <arpa/inet.h>
#include <cctype>

namespace Tolm2CmdSMS {

namespace {

class DeviceCommunicationLoggingParams : public UtilsCpp::JsonFields {
public:
    DeviceCommunicationLoggingParams() {
        m_fields["interface"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &interface);
        m_fields["duration"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &duration);
    }
    std::string interface;
    int64_t duration = 10;
};

DeviceCommunicationLoggingParams readLogParams(const CommandCall& call) {
    DeviceCommunicationLoggingParams params;
    if (expectsJsonParams(call.origin)) {
        internal::fromJsonValThrowing(params, call.params);
        return params;
    }
    internal::throwIfWrongNumberOfArguments(call.params, 1, 2);
    params.interface = internal::getStringParamFromArray(call.params, 0);
    if (call.params->m_items.size() > 1)
        params.duration = internal::getNumericParamFromArray(call.params, 1);
    return params;
}

// A strictly dotted IPv4 text ("a.b.c.d"); anything else, a host name included, is refused.
in_addr parseIpForPing(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        throw UtilsCpp::InvalidArgumentException("Invalid IP for ping");
    return address;
}

} // namespace

std::string DeviceCommunicationLogCommand::operator()() const {
    DeviceCommunicationLoggingParams params = readLogParams(m_call);
    U_LogNotice(m_call.logChannel, "Command vorna.log %s %lld\n", params.interface.c_str(),
                static_cast<long long>(params.duration));
    std::string interface = params.interface;
    for (char& c : interface)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!Device::DeviceCommunicationLog::IsValidInterface(interface))
        Device::DeviceCommunicationLog::throwInvalidInterface(interface);
    // A trace is meant to be short: the store would otherwise keep tracing for as long as asked.
    if (params.duration < 1 || params.duration > kMaxDurationMin)
        throw UtilsCpp::InvalidArgumentException("Invalid argument : duration");
    internal::startCommunicationTrace(interface, params.duration);
    return internal::getStdSuccessResponse(m_call.origin);
}

std::string PingCommand::operator()() const {
    internal::throwIfWrongNumberOfArguments(m_call.params, 1, 2);
    std::string target = internal::getStringParamFromArray(m_call.params, 0);
    std::string source = m_call.params->m_items.size() > 1 ? internal::getStringParamFromArray(m_call.params, 1) : "";
    U_LogNotice(m_call.logChannel, "Command vorna.ping %s %s\n", target.c_str(), source.c_str());
    in_addr dest = parseIpForPing(target);
    in_addr src{};
    if (!source.empty())
        src = parseIpForPing(source);
    int elapsedMs = 0;
    int status = U_Ping(&dest, source.empty() ? nullptr : &src, 0, kTimeoutSec, &elapsedMs);
    std::string text = status == 0 ? "Ping OK" : "Ping NOK";
    if (status != 0 && status != EWTIMEDOUT)
        text += " (" + std::to_string(status) + ")";
    text += " in " + std::to_string(elapsedMs) + " ms";
    return UtilsCpp::JsonVal::toJsonString(text);
}

} // namespace Tolm2CmdSMS
