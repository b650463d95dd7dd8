// Interface types of the acquisition devices, their technical names and labels, serial-line
// indexes, the two scan vocabularies, unique device names and the protocol families with their
// default response time-outs.
//
// Free functions, none throws. A broken precondition is reported by an assertion line and the
// function carries on with the result it states. Returned references live until the process
// ends. The lazily built tables use the language's one-time initialisation: any thread may call.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace Common {

enum class InterfaceType : int {
    INTERFACE_TYPE_UNKNOWN = 0,
    INTERFACE_TYPE_ETHERNET = 1,
    INTERFACE_TYPE_SERIAL_1 = 2,
    INTERFACE_TYPE_SERIAL_2 = 3,
    INTERFACE_TYPE_SERIAL_3 = 4,
    INTERFACE_TYPE_TIC = 5,
    INTERFACE_TYPE_IO = 6,
    EOL = 7,
};

// The serial index of a type that is no serial line: the largest signed 32-bit value.
constexpr unsigned NOT_A_SERIAL_INDEX = 2147483647u;

// Technical scan vocabulary (serial lines counted from 0, TIC included).
inline constexpr const char* TECHNICAL_SCAN_INTERFACE_SERIAL_1 = "serial0";
inline constexpr const char* TECHNICAL_SCAN_INTERFACE_SERIAL_2 = "serial1";
inline constexpr const char* TECHNICAL_SCAN_INTERFACE_SERIAL_3 = "serial2";
inline constexpr const char* TECHNICAL_SCAN_INTERFACE_ETHERNET_1 = "ethernet1";
inline constexpr const char* TECHNICAL_SCAN_INTERFACE_ETHERNET_2 = "ethernet2";
inline constexpr const char* TECHNICAL_SCAN_INTERFACE_TIC = "tic";
// User scan vocabulary (serial lines counted from 1, no TIC).
inline constexpr const char* USER_SCAN_INTERFACE_SERIAL_1 = "serial1";
inline constexpr const char* USER_SCAN_INTERFACE_SERIAL_2 = "serial2";
inline constexpr const char* USER_SCAN_INTERFACE_SERIAL_3 = "serial3";
inline constexpr const char* USER_SCAN_INTERFACE_ETHERNET_1 = "ethernet1";
inline constexpr const char* USER_SCAN_INTERFACE_ETHERNET_2 = "ethernet2";

// Interface type and Ethernet port index (0 or 1; 0 for TIC; -1 for a serial line or no match).
using ScanInterface = std::pair<InterfaceType, int>;

// Technical name ("serial0"...); UtilsCpp::EmptyString above INTERFACE_TYPE_IO.
const std::string& getInterfaceTypeString(InterfaceType type);
// The type whose technical name equals `name` exactly; EOL when none does.
InterfaceType getInterfaceTypeFromString(std::string_view name);
// Label ("Serial 1"...); UtilsCpp::EmptyString above INTERFACE_TYPE_IO.
const std::string& getInterfaceTypeLabel(InterfaceType type);
bool isInterfaceTypeSerial(InterfaceType type);
// 0 to 2 for a serial type; NOT_A_SERIAL_INDEX for any other.
unsigned getInterfaceTypeSerialIndex(InterfaceType type);
// The serial type of index 0 to 2; EOL for any other index.
InterfaceType getInterfaceTypeFromSerialIndex(unsigned index);
// (EOL, -1) for a name outside the vocabulary.
ScanInterface getInterfaceTypeFromTechnicalScanInterface(std::string_view name);
ScanInterface getInterfaceTypeFromUserScanInterface(std::string_view name);
// "modbusTCP" for Ethernet, "modbusRTU" for a serial line; asserts and gives "" for any other.
const std::string& getModbusProtocolForInterface(InterfaceType type);

// "serial<index+1>_<addr>".
std::string getDeviceRtuUniqueName(unsigned serialIndex, long long protocolAddr);
// As above from a serial type; asserts and gives "" for a type that is no serial line.
std::string getDeviceRtuUniqueName(InterfaceType type, long long protocolAddr);
// "ethernet_<ip>_<port>_<addr>"; `ipAddr` must be NUL-terminated.
std::string getDeviceTcpUniqueName(std::string_view ipAddr, long long port, long long protocolAddr);
// The TCP form for Ethernet, the serial form for any other type ("" after an assertion for
// TIC, I/O and unknown). The protocol address comes before the IP address and the port.
std::string getDeviceUniqueName(InterfaceType type, long long protocolAddr, std::string_view ipAddr, long long port);
// "<addr>" when `ipAddr` is empty, else "<addr> <ip>:<port>".
std::string getStrAddr(std::string_view ipAddr, unsigned short port, unsigned char protocolAddr);

// Family tests; `protocol` must be NUL-terminated.
bool isProtocolModbus(std::string_view protocol, bool caseInsensitiveCmp);
bool isProtocolInv(std::string_view protocol, bool caseInsensitiveCmp);
// 1000 for Modbus, 3000 for "SMANET", 1000 for the other inverter protocols; an unknown
// protocol is asserted and gets 1000.
unsigned getDefaultTimeoutFromProtocol(std::string_view protocol, bool caseInsensitiveCmp);

} // namespace Common
