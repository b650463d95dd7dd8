// Commands that arrive as SMS-like texts, by SMS or written to the built-in Modbus slave: each
// request runs on the command executor (built-in commands) or on its script's thread (script
// methods), and its answer goes back by SMS to the sender. The slave never gets an answer.
#include "platform/Vorna.h"

#include "platform/CommandServices.h"
#include "platform/RemoteRequests.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/SerializeExecutor.h"
#include "foundation/utils/Strings.h"

#include <cctype>
#include <exception>
#include <string_view>
#include <utility>

namespace platform {

namespace {

constexpr const char* kModbusSlaveSender = "Modbus Slave";
constexpr const char* kSmsCharset = "UTF-8";
constexpr int kSmsSendMode = 2;

// Commands a text written to the slave may not run: anyone who reaches the slave's register could
// otherwise restart the board, change its servers, keys or access, or start and stop scripts.
constexpr const char* kRefusedFromSlave[] = {"reboot", "factory", "updateFirmware", "ftp",         "sftp",      "https",
                                             "apn",    "setKey",  "deleteKey",      "startScript", "stopScript"};

bool RefusedFromSlave(const SiRpcRequest& request) {
    if (!request.isCommand())
        return false;
    for (auto* name : kRefusedFromSlave)
        if (UtilsCpp::EqualsNoCase(request.m_methodName, name))
            return true;
    return false;
}

// A sender as the log shows it: one line whatever the bytes.
std::string PrintableSender(std::string sender) {
    return UtilsCpp::ReplaceNonPrintable(std::move(sender), '?');
}

void sendSMS(int logModule, const std::string& message, const std::string& number) {
    // A JSON string reaches here unwrapped; a quoted text would be a fault of the caller.
    U_ASSERT(!message.empty());
    U_ASSERT(message.empty() || message.front() != '"');
    if (message.empty())
        return;
    try {
        auto send = commandServices().sendSms;
        if (!send)
            throw UtilsCpp::NotInitializedException("No modem to send SMS");
        send(message, number, kSmsCharset, kSmsSendMode);
    } catch (const std::exception& e) {
        if (number.empty())
            U_LogWarning(logModule, "SMS received without number is processed, but no response can be sent\n");
        U_LogWarning(logModule, "Exception sending SMS : %s\n", e.what());
    }
}

void sendSmsAsync(int logModule, UtilsCpp::SerializeExecutor2* executor, const std::string& message,
                  const std::string& number) {
    try {
        executor->DoExecute([logModule, message, number] { sendSMS(logModule, message, number); });
    } catch (const UtilsCpp::TryAgainException&) {
        U_LogWarning(logModule, "%s is full -> SMS lost\n", executor->GetName().c_str());
    } catch (const std::exception& e) {
        U_LogWarning(logModule, "Exception executing send SMS async : %s\n", e.what());
    }
}

// Sends the answer of a reply that went well: a JSON string as one SMS, an array of strings as
// one SMS per element, nothing for any other value. A reply that is not JSON at all is sent as
// the text it is.
void SendReplyBySms(int logModule, const std::string& sender, const std::string& payload) {
    auto value = parseWholeJson(payload);
    if (!value) {
        sendSMS(logModule, payload, sender);
        return;
    }
    if (value->m_type == UtilsCpp::JsonVal::TYPE_STRING) {
        sendSMS(logModule, value->m_text, sender);
        return;
    }
    if (value->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        return;
    U_ASSERT(!value->m_items.empty());
    for (const auto& item : value->m_items) {
        bool isString = item && item->m_type == UtilsCpp::JsonVal::TYPE_STRING;
        U_ASSERT(isString);
        if (isString)
            sendSMS(logModule, item->m_text, sender);
    }
}

struct ReplyContext {
    int logModule;
    std::string sender;
    std::string methodName;
    bool modbusSlave;
};

void manageRpcResultForSms(const ReplyContext& context, std::future<std::string> result) {
    auto [status, payload] = getStatusAndPayloadFromExecutionResult(result);
    U_LogNotice(context.logModule, "Response ready for %s -> command : %s / result : <%d> %s\n",
                PrintableSender(context.sender).c_str(), context.methodName.c_str(), status, payload.c_str());
    if (context.modbusSlave)
        return;
    if (status != 0) {
        sendSMS(context.logModule, context.methodName + " : " + payload, context.sender);
        return;
    }
    if (payload.empty()) {
        U_LogNotice(context.logModule, "No SMS needed for this response\n");
        return;
    }
    SendReplyBySms(context.logModule, context.sender, payload);
}

} // namespace

void Vorna::onSmsCommand(const std::string& sender, const std::string& unused, const std::string& command) {
    doOnCommand(sender, unused, command, false);
}

void Vorna::onModbusSlaveCommand(const std::string& command) {
    doOnCommand(kModbusSlaveSender, "", command, true);
}

void Vorna::doOnCommand(const std::string& sender, const std::string& /*unused*/, const std::string& command,
                        bool modbusSlave) {
    const std::string shownSender = PrintableSender(sender);
    U_LogNotice(m_logModule, "SMS-like command received from %s : %s\n", shownSender.c_str(),
                maskedCommandText(command).c_str());
    U_ASSERT(m_commandExecutor);
    if (!m_commandExecutor)
        return;
    CommandOrigin origin = modbusSlave ? CommandOrigin::MODBUS_SLAVE : CommandOrigin::SMS;

    std::vector<SiRpcRequest> requests;
    try {
        requests = parseSmsRpcRequests(command);
    } catch (const std::exception& e) {
        U_LogWarning(m_logModule, "SMS-like command parsing error : %s\n", e.what());
        std::string message = UtilsCpp::GetWebMsg(e);
        U_LogNotice(m_logModule, "Response ready for %s -> %s\n", shownSender.c_str(), message.c_str());
        if (!modbusSlave)
            sendSmsAsync(m_logModule, m_commandExecutor.get(), message, sender);
        return;
    }

    for (const auto& request : requests) {
        U_LogNotice(m_logModule, "Command %s.%s with params %s\n", request.m_scriptName.c_str(),
                    request.m_methodName.c_str(), maskedParametersText(request).c_str());
        if (modbusSlave && RefusedFromSlave(request)) {
            U_LogWarning(m_logModule, "Command %s refused from the Modbus slave\n", request.m_methodName.c_str());
            continue;
        }
        try {
            if (handleCmdReebootOrFactory(origin, request, m_cmdRebootIsOnlyRestart))
                continue;
            ReplyContext context{m_logModule, sender, request.m_methodName, modbusSlave};
            executeRpcRequestAsync(
                origin, request, m_commandExecutor.get(),
                [context](std::future<std::string> result) { manageRpcResultForSms(context, std::move(result)); });
        } catch (const std::exception& e) {
            U_LogWarning(m_logModule, "Command execution error : %s\n", e.what());
            int code = UtilsCpp::GetError(e, -1);
            std::string message = UtilsCpp::GetWebMsg(e);
            U_LogNotice(m_logModule, "Response ready for %s -> command : %s / result : <%d> %s\n", shownSender.c_str(),
                        request.m_methodName.c_str(), code, message.c_str());
            if (modbusSlave)
                continue;
            if (message.find(request.m_methodName) == std::string::npos)
                message = request.m_methodName + " : " + message;
            sendSmsAsync(m_logModule, m_commandExecutor.get(), message, sender);
        }
    }
}

} // namespace platform
