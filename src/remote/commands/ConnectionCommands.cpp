#include "remote/commands/ConnectionCommands.h"

#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/commands/CommandEnvironment.h"
#include "settings/ServerConfig.h"

#include <chrono>
#include <future>

namespace Tolm2CmdSMS {

namespace internal {

namespace {

// True when the outcome is there within the limit; a future that cannot be waited on counts as
// not ready.
bool waitQuietly(const RSI2Mod::ConnectionFuture& future, unsigned timeoutMs) {
    try {
        return future.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
    } catch (const std::exception& e) {
        U_LogErr(kCommandLogModule, "Command vorna.connect: waiting for the run failed: %s\n", e.what());
        return false;
    }
}

void throwForOutcome(const RSI2Mod::ConnectionResult& result) {
    switch (result.first) {
    case RSI2Mod::SUCCESS:
        return;
    case RSI2Mod::ABORTED:
        throw UtilsCpp::CanceledException(result.second);
    case RSI2Mod::FAILED:
    case RSI2Mod::SDCARD_MOUNT_FAILED:
    case RSI2Mod::SDCARD_WRITE_FAILED:
    case RSI2Mod::SDCARD_READ_FAILED:
        throw UtilsCpp::SystemException(result.second, -1);
    default:
        throw UtilsCpp::NotImplementedException(
            UtilsCpp::GetStdExceptionMsg("manageConnection", __FILE__, __LINE__, "unexpected run status"));
    }
}

void awaitRun(RSI2Mod::ConnectionFuture future) {
    if (!future.valid()) {
        U_LogErr(kCommandLogModule, "Assertion failed in doConnect(): no future of the run\n");
        throw UtilsCpp::InvalidStateException(
            UtilsCpp::GetStdExceptionMsg("doConnect", __FILE__, __LINE__, "no future of the run"));
    }
    if (!waitQuietly(future, commandEnvironment().connectionWaitMs))
        throw UtilsCpp::TimeoutException("timeout");
    throwForOutcome(future.get());
}

} // namespace

void manageConnection(CommandOrigin /*origin*/, unsigned connectionId) {
    awaitRun(requestConnection(connectionId));
}

void manageConnection(CommandOrigin /*origin*/, std::shared_ptr<rsi::ServerConfig> record) {
    awaitRun(requestConnection(std::move(record)));
}

} // namespace internal

int64_t ConnectCommand::connectionId() const {
    int64_t id = m_call.origin == CommandOrigin::MQTT ? 2 : 0;
    const auto& params = m_call.params;
    if (!params || params->m_type != UtilsCpp::JsonVal::TYPE_ARRAY || params->m_items.empty())
        return id;
    internal::throwIfWrongNumberOfArguments(params, 1);
    id = internal::getNumericParamFromArray(params, 0);
    if (id != 1 && id != 2)
        throw UtilsCpp::InvalidArgumentException("Invalid connection id : " + std::to_string(id));
    return id;
}

std::string ConnectCommand::operator()() const {
    int64_t id = connectionId();
    U_LogNotice(m_call.logChannel, "Command vorna.connect  %lld\n", static_cast<long long>(id));
    internal::manageConnection(m_call.origin, static_cast<unsigned>(id));
    return internal::getStdSuccessResponse(m_call.origin);
}

} // namespace Tolm2CmdSMS

namespace Tolm2CmdSMS {

std::string GetDataCommand::operator()() const {
    U_LogNotice(m_call.logChannel, "Command vorna.getData\n");
    std::shared_ptr<rsi::ServerConfig> server1 = internal::serverConfig(0);
    std::shared_ptr<rsi::ServerConfig> server2 = internal::serverConfig(1);
    if (!server1 || server1->isMqttBasedType())
        U_LogErr(m_call.logChannel, "Assertion failed in getData(): server 1 absent or MQTT-based\n");
    if (server2 && server2->isMqttBasedType()) {
        internal::requestVariable67Collect(kFreshValuesWaitMs);
        U_LogNotice(m_call.logChannel, "Connection request by command getData\n");
        internal::manageConnection(m_call.origin, 2);
        return internal::getStdSuccessResponse(m_call.origin);
    }
    if (!server2)
        U_LogErr(m_call.logChannel, "Assertion failed in getData(): server 2 absent\n");
    internal::requestVariable67Collect(0);
    return internal::getStdSuccessResponse(m_call.origin);
}

} // namespace Tolm2CmdSMS
