#include "devices/config/DeviceProtocolFields.h"

#include "foundation/base/Convert.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <arpa/inet.h>

#include <string>

namespace platform {

namespace {

using UtilsCpp::FIELD_BOOL;
using UtilsCpp::FIELD_INT64;
using UtilsCpp::FIELD_STRING;
using Field = UtilsCpp::JsonFields::JsonField;

// Status level of configuration problems reported to the server exchange.
constexpr int kNotice = 5;
// As the device's REST door says it (CheckDeviceInput).
constexpr const char* kTimeoutMessage = "Invalid response timeout";
constexpr const char* kSlaveMessage = "Invalid slave address";
constexpr const char* kPortMessage = "Invalid port";

void logOn(const std::shared_ptr<FtpConnection>& connection, const std::string& text) {
    if (connection && connection->m_statusManagement)
        connection->m_statusManagement->log(text, kNotice);
}

// Runs a throwing check; a refusal is logged on the connection with its web text. True when passed.
template <class Check> bool passesLogged(const std::shared_ptr<FtpConnection>& connection, Check&& check) {
    try {
        check();
    } catch (const std::exception& e) {
        logOn(connection, UtilsCpp::GetWebMsg(e));
        return false;
    }
    return true;
}

std::string serialIndexMessage(long long bus) {
    return "Invalid serial index value: " + std::to_string(bus + 1);
}

// The board's serial lines are 0 to 2.
bool isBoardLine(long long bus) {
    return static_cast<unsigned long long>(bus) <= 2;
}

// Whether the record's own bounds of the key (rangeOf, which every reader of the record applies
// too) hold the value: one source of the bounds for every door.
bool holds(const UtilsCpp::JsonFields& fields, std::string_view key, long long value) {
    const UtilsCpp::FieldRange* range = fields.rangeOf(key);
    return range != nullptr && range->holds(static_cast<double>(value));
}

void throwRefusal(const ProtocolRefusal& refusal) {
    if (refusal.key != nullptr)
        throw UtilsCpp::InvalidArgumentException(refusal.message);
}

} // namespace

ProtocolRefusal ReadRefusal(std::string_view problem) {
    if (problem.empty())
        return {};
    static constexpr struct {
        const char* key;
        const char* message;
    } kMessages[] = {{"port", kPortMessage}, {"respTimeout", kTimeoutMessage}, {"slave", kSlaveMessage}};
    const std::string_view key = UtilsCpp::ProblemKey(problem);
    for (const auto& row : kMessages)
        if (key == row.key)
            return {row.key, row.message};
    return {"", "Invalid value: " + std::string(problem)};
}

const UtilsCpp::FieldRange* DeviceModbusRTUFields::rangeOf(std::string_view key) const {
    static constexpr UtilsCpp::KeyedRange kRanges[] = {
        {"respTimeout", {-1, 65535}},
        /* Modbus over serial line: a slave address is 1 to 247; 0 is the broadcast address and
           248 to 255 are reserved. */
        {"slave", {1, 247}},
    };
    return UtilsCpp::RangeOfKey(kRanges, key);
}

DeviceModbusRTUFields::DeviceModbusRTUFields() {
    m_fields["bus"] = std::make_shared<Field>(FIELD_INT64, static_cast<void*>(&m_bus));
    m_fields["slave"] = std::make_shared<Field>(FIELD_INT64, static_cast<void*>(&m_slave));
    m_fields["respTimeout"] = std::make_shared<Field>(FIELD_INT64, static_cast<void*>(&m_respTimeout));
}

void DeviceModbusRTUFields::checkBus(long long bus) {
    if (!isBoardLine(bus))
        throw UtilsCpp::InvalidArgumentException(serialIndexMessage(bus));
}

ProtocolRefusal DeviceModbusRTUFields::protocolRefusal() const {
    if (!isBoardLine(m_bus))
        return {"bus", serialIndexMessage(m_bus)};
    if (!holds(*this, "slave", m_slave))
        return {"slave", kSlaveMessage};
    if (!holds(*this, "respTimeout", m_respTimeout))
        return {"respTimeout", kTimeoutMessage};
    return {};
}

void DeviceModbusRTUFields::checkProtocolParameters() const {
    throwRefusal(protocolRefusal());
}

bool DeviceModbusRTUFields::validateProtocolParameters(const std::shared_ptr<FtpConnection>& connection) const {
    return passesLogged(connection, [this] { checkProtocolParameters(); });
}

const UtilsCpp::FieldRange* DeviceModbusTCPFields::rangeOf(std::string_view key) const {
    static constexpr UtilsCpp::KeyedRange kRanges[] = {
        {"port", {1, 65535}}, // TCP port 0 is no port a connection reaches
        {"respTimeout", {-1, 65535}},
        /* Modbus over TCP: the unit identifier is one byte, 0 to 255. */
        {"slave", {0, 255}},
    };
    return UtilsCpp::RangeOfKey(kRanges, key);
}

DeviceModbusTCPFields::DeviceModbusTCPFields() {
    m_fields["ipAddress"] = std::make_shared<Field>(FIELD_STRING, static_cast<void*>(&m_ipAddress));
    m_fields["port"] = std::make_shared<Field>(FIELD_INT64, static_cast<void*>(&m_port));
    m_fields["slave"] = std::make_shared<Field>(FIELD_INT64, static_cast<void*>(&m_slave));
    m_fields["respTimeout"] = std::make_shared<Field>(FIELD_INT64, static_cast<void*>(&m_respTimeout));
    m_fields["keepOpen"] = std::make_shared<Field>(FIELD_BOOL, static_cast<void*>(&m_keepOpen));
}

ProtocolRefusal DeviceModbusTCPFields::protocolRefusal() const {
    in_addr addr{};
    if (inet_pton(AF_INET, m_ipAddress.c_str(), &addr) != 1)
        return {"ipAddress", "Invalid IP address " + m_ipAddress};
    if (!holds(*this, "port", m_port))
        return {"port", kPortMessage};
    if (!holds(*this, "slave", m_slave))
        return {"slave", kSlaveMessage};
    if (!holds(*this, "respTimeout", m_respTimeout))
        return {"respTimeout", kTimeoutMessage};
    return {};
}

void DeviceModbusTCPFields::checkProtocolParameters() const {
    throwRefusal(protocolRefusal());
}

bool DeviceModbusTCPFields::validateProtocolParameters(const std::shared_ptr<FtpConnection>& connection) {
    int err = 0;
    const uint16_t keepOpen = U_StrToUInt16Radix(m_v1Params.c_str(), 10, &err);
    // The parser answers 65535 on failure, so an unreadable text keeps the connection open.
    m_keepOpen = keepOpen != 0;
    if (err != 0)
        logOn(connection, "Failed to parse keep open parameter (" + m_v1Params + ") for device " + m_ipAddress + ":" +
                              std::to_string(m_port) + ", slave: " + std::to_string(m_slave) +
                              ", use default value true");
    return passesLogged(connection, [this] { checkProtocolParameters(); });
}

const UtilsCpp::FieldRange* DeviceInvFields::rangeOf(std::string_view key) const {
    static constexpr UtilsCpp::KeyedRange kRanges[] = {
        {"scanDelay", {0, 65535}},
        {"slave", {0, 4294967295.0}},
    };
    return UtilsCpp::RangeOfKey(kRanges, key);
}

DeviceInvFields::DeviceInvFields() {
    m_fields["serialNumber"] = std::make_shared<Field>(FIELD_STRING, static_cast<void*>(&m_serialNumber));
    m_fields["scanDelay"] = std::make_shared<Field>(FIELD_INT64, static_cast<void*>(&m_scanDelay));
    m_fields["bus"] = std::make_shared<Field>(FIELD_INT64, static_cast<void*>(&m_bus));
    m_fields["slave"] = std::make_shared<Field>(FIELD_INT64, static_cast<void*>(&m_slave));
}

bool DeviceInvFields::validateProtocolParameters(const std::shared_ptr<FtpConnection>& connection) const {
    if (static_cast<unsigned long long>(m_bus) < 3)
        return true;
    logOn(connection, serialIndexMessage(m_bus));
    return false;
}

} // namespace platform
