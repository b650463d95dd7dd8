#include "remote/commands/ScanCommands.h"

#include "foundation/base/Log.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/commands/CommandEnvironment.h"

#include <cctype>
#include <chrono>

namespace Tolm2CmdSMS {

namespace {

class DiscoverDevicesParams : public UtilsCpp::JsonFields {
public:
    DiscoverDevicesParams() {
        m_fields["protocol"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &protocol);
        m_fields["maxDevices"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &maxDevices);
        m_fields["interface"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &interface);
        m_fields["timeout"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &timeout);
        m_fields["port"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &port);
    }
    std::string protocol;
    int64_t maxDevices = 0;
    std::string interface;
    int64_t timeout = 0;
    int64_t port = 0;
};

std::string withCase(std::string text, int (*convert)(int)) {
    for (char& c : text)
        c = static_cast<char>(convert(static_cast<unsigned char>(c)));
    return text;
}

DiscoverDevicesParams readDiscoverParams(const CommandCall& call) {
    DiscoverDevicesParams params;
    if (expectsJsonParams(call.origin)) {
        internal::fromJsonValThrowing(params, call.params);
        return params;
    }
    internal::throwIfWrongNumberOfArguments(call.params, 1, 5);
    size_t count = call.params->m_items.size();
    params.protocol = internal::getStringParamFromArray(call.params, 0);
    if (count > 1)
        params.maxDevices = internal::getNumericParamFromArray(call.params, 1);
    if (count > 2)
        params.interface = internal::getStringParamFromArray(call.params, 2);
    if (count > 3)
        params.timeout = internal::getNumericParamFromArray(call.params, 3);
    if (count > 4)
        params.port = internal::getNumericParamFromArray(call.params, 4);
    return params;
}

} // namespace

namespace internal {

uint32_t doCommandDiscoverDevices(std::string protocol, int64_t maxDevices, std::string interface, int64_t timeoutMs,
                                  int64_t port) {
    interface = withCase(std::move(interface), ::tolower);
    protocol = withCase(std::move(protocol), ::toupper);
    ScanRequest request;
    request.family = Scan::getDeviceFamilyFromCommandParameter(protocol);
    if (request.family == Scan::DeviceFamily::EOL)
        throw UtilsCpp::InvalidArgumentException("Unknown protocol : " + protocol);
    if (request.family == Scan::DeviceFamily::TIC) {
        maxDevices = 1;
        timeoutMs = 1000;
        request.interface = Common::InterfaceType::INTERFACE_TYPE_TIC;
        request.ethernetIndex = 0;
    } else {
        Common::ScanInterface scanInterface = Common::getInterfaceTypeFromUserScanInterface(interface);
        request.interface = scanInterface.first;
        request.ethernetIndex = scanInterface.second;
        // Only a serial line or Ethernet can be scanned for a family other than TIC.
        if (request.interface != Common::InterfaceType::INTERFACE_TYPE_ETHERNET &&
            !Common::isInterfaceTypeSerial(request.interface))
            throw UtilsCpp::InvalidArgumentException("Invalid argument : interface");
    }
    if (maxDevices < 1 || maxDevices > 4294967295LL)
        throw UtilsCpp::InvalidArgumentException("Invalid argument : maxDevices");
    if (timeoutMs < 1 || timeoutMs > 60000)
        throw UtilsCpp::InvalidArgumentException("Invalid argument : timeout");
    if (request.interface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET) {
        if (port < 0 || port > 65535)
            throw UtilsCpp::InvalidArgumentException("Invalid argument : port");
        request.port = port == 0 ? 502 : static_cast<uint16_t>(port);
    }
    request.maxDevices = static_cast<unsigned>(maxDevices);
    request.timeoutMs = static_cast<unsigned>(timeoutMs);
    return runScanAndCreateAllDevices(request);
}

} // namespace internal

std::string DiscoverDevicesCommand::operator()() const {
    DiscoverDevicesParams params = readDiscoverParams(m_call);
    U_LogNotice(m_call.logChannel, "Command vorna.discoverDevices %s %lld %s %lld %lld\n", params.protocol.c_str(),
                static_cast<long long>(params.maxDevices), params.interface.c_str(),
                static_cast<long long>(params.timeout), static_cast<long long>(params.port));
    uint32_t created = internal::doCommandDiscoverDevices(params.protocol, params.maxDevices, params.interface,
                                                          params.timeout, params.port);
    if (expectsJsonParams(m_call.origin))
        return "{\"nbDevices\":" + std::to_string(created) + "}";
    return UtilsCpp::JsonVal::toJsonString("Detected devices : " + std::to_string(created));
}

std::string DetectCommand::operator()() const {
    internal::throwIfWrongNumberOfArguments(m_call.params, 1, 2);
    std::string interface = internal::getStringParamFromArray(m_call.params, 0);
    int64_t maxDevices = m_call.params->m_items.size() > 1 ? internal::getNumericParamFromArray(m_call.params, 1) : 254;
    U_LogNotice(m_call.logChannel, "Command vorna.detect %s %lld\n", interface.c_str(),
                static_cast<long long>(maxDevices));
    auto start = std::chrono::steady_clock::now();
    uint32_t created = internal::doCommandDiscoverDevices("SUNSPEC", maxDevices, interface, 2000, 502);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    std::string text = "SunSpec detection finished in " + std::to_string(seconds) + " seconds. " +
                       std::to_string(created) + " device" + (created > 1 ? "s" : "") + " detected and added.";
    return UtilsCpp::JsonVal::toJsonString(text);
}

} // namespace Tolm2CmdSMS
