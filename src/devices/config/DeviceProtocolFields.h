// The bus settings of one configured device: the Modbus RTU set, the Modbus TCP set and the set
// used by every inverter brand. Each is a plain JSON-mapped value inside its device record; no
// locking of its own.
#pragma once

#include "foundation/json/JsonFields.h"

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class FtpConnection;

// The first bus setting a device's check refuses: the key of the member in its record ("bus",
// "slave", "ipAddress", "port", "respTimeout") and the message; no key when every setting passes.
struct ProtocolRefusal {
    const char* key = nullptr;
    std::string message;
};

// The refusal of a problem that a read of a bus settings record answered (a member of the wrong
// kind, or outside the record's bounds): for "port", "slave" and "respTimeout" the key and message
// protocolRefusal gives; any other under the key "" with the problem's text. None for "".
ProtocolRefusal ReadRefusal(std::string_view problem);

class DeviceModbusRTUFields : public UtilsCpp::CopiedRecord<DeviceModbusRTUFields, UtilsCpp::JsonFields> {
public:
    DeviceModbusRTUFields();
    // A slave of 1 to 247 (the Modbus serial line's addresses); a time-out of 0 to 65535 ms as every
    // door takes it, -1 for none given. These bounds are those protocolRefusal applies too. The
    // bus has no bounds here: a device on a line the board lacks is refused whole by
    // checkProtocolParameters, never moved to another line.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;

    // The first bad value: the bus, then the slave, then the time-out.
    ProtocolRefusal protocolRefusal() const;
    // Throws UtilsCpp::InvalidArgumentException with the message of protocolRefusal.
    void checkProtocolParameters() const;
    // Throws InvalidArgumentException "Invalid serial index value: <bus + 1>" unless bus is 0 to 2.
    static void checkBus(long long bus);
    // False (reason logged on the connection's status) when checkProtocolParameters would throw.
    bool validateProtocolParameters(const std::shared_ptr<FtpConnection>& connection) const;

    long long m_bus = 0;
    long long m_slave = 1;
    long long m_respTimeout = 0;
};

class DeviceModbusTCPFields : public UtilsCpp::CopiedRecord<DeviceModbusTCPFields, UtilsCpp::JsonFields> {
public:
    DeviceModbusTCPFields();
    // A port of 1 to 65535 and a slave of 8 bits; a time-out as the RTU one. These bounds are those
    // protocolRefusal applies too.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;

    // The first bad value: the address, then the port, then the slave, then the time-out.
    ProtocolRefusal protocolRefusal() const;
    // Throws UtilsCpp::InvalidArgumentException with the message of protocolRefusal.
    void checkProtocolParameters() const;
    // Sets keepOpen from the V1 parameter text, then answers as checkProtocolParameters, logging
    // the reason for false on the connection's status.
    bool validateProtocolParameters(const std::shared_ptr<FtpConnection>& connection);

    std::string m_ipAddress;
    long long m_port = 502;
    long long m_slave = 1;
    long long m_respTimeout = 0;
    bool m_keepOpen = true;
    std::string m_v1Params;
};

class DeviceInvFields : public UtilsCpp::CopiedRecord<DeviceInvFields, UtilsCpp::JsonFields> {
public:
    DeviceInvFields();
    // A scan delay of 0 to 65535 ms, a slave of 32 bits; the bus as the RTU one.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;

    // False (logged) when the bus is not a serial line index 0 to 2.
    bool validateProtocolParameters(const std::shared_ptr<FtpConnection>& connection) const;

    std::string m_serialNumber;
    long long m_bus = 0;
    long long m_slave = 0;
    long long m_scanDelay = 0;
};

} // namespace platform
