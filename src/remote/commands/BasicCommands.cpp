#include "remote/commands/BasicCommands.h"

#include "foundation/base/Log.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/commands/CommandEnvironment.h"

#include <chrono>
#include <thread>

namespace Tolm2CmdSMS {

namespace {

class SleepParams : public UtilsCpp::JsonFields {
public:
    SleepParams() { m_fields["delay"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &delay); }
    int64_t delay = 0;
};

void sleepMs(uint64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

std::string EchoCommand::operator()() const {
    U_LogNotice(m_call.logChannel, "Command vorna.echo\n");
    sleepMs(commandEnvironment().echoDelayMs);
    return m_call.params ? m_call.params->toJson(0) : "null";
}

std::string ExceptionCommand::operator()() const {
    U_LogNotice(m_call.logChannel, "Command vorna.exception\n");
    throw UtilsCpp::InvalidStateException("Exception by vorna.exception");
}

std::string SleepCommand::operator()() const {
    SleepParams params;
    internal::fromJsonValThrowing(params, m_call.params);
    if (params.delay < 0 || params.delay > 60)
        throw UtilsCpp::InvalidArgumentException("Invalid argument : delay");
    U_LogNotice(m_call.logChannel, "Command vorna.sleep %lld\n", static_cast<long long>(params.delay));
    sleepMs(static_cast<uint64_t>(params.delay) * commandEnvironment().sleepUnitMs);
    return internal::getStdSuccessResponse(m_call.origin);
}

std::string GetParametersCommand::operator()() const {
    U_LogNotice(m_call.logChannel, "Command vorna.getParameters\n");
    internal::requestParameterCollect();
    return internal::getStdSuccessResponse(m_call.origin);
}

} // namespace Tolm2CmdSMS
