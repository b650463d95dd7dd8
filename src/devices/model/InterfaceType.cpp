#include "devices/model/InterfaceType.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Convert.h"
#include "foundation/utils/Strings.h"

#include <array>
#include <vector>

namespace Common {

namespace {

constexpr int LAST_NAMED = static_cast<int>(InterfaceType::INTERFACE_TYPE_IO);

const std::array<std::string, 7> s_codes = {"unknown", "ethernet", "serial0", "serial1", "serial2", "tic", "io"};

const std::array<std::string, 7>& labels() {
    static const std::array<std::string, 7> s_labels = {"Unknown",  "Ethernet", "Serial 1", "Serial 2",
                                                        "Serial 3", "TIC",      "IO"};
    return s_labels;
}

const std::vector<std::string>& modbusFamily() {
    static const std::vector<std::string> family = {"modbusRTU", "modbusTCP"};
    return family;
}

const std::vector<std::string>& invFamily() {
    static const std::vector<std::string> family = {"SMANET",    "DANFOSS",  "DELTA",    "DIEHLAKO",
                                                    "FRONIUS",   "INGETEAM", "KACO",     "PW1",
                                                    "SCHNEIDER", "SIEMENS",  "SOLARMAX", "VAISALA"};
    return family;
}

bool isProtocolInFamilly(std::string_view protocol, bool caseInsensitiveCmp, const std::vector<std::string>& family) {
    U_ASSERT(UtilsCpp::IsNullTerminated(protocol));
    for (const auto& member : family) {
        if (caseInsensitiveCmp ? UtilsCpp::CompareNoCase(member, protocol) == 0 : member == protocol)
            return true;
    }
    return false;
}

struct ScanName {
    const char* name;
    ScanInterface pair;
};

ScanInterface findScan(std::string_view name, const ScanName* table, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (name == table[i].name)
            return table[i].pair;
    return {InterfaceType::EOL, -1};
}

} // namespace

const std::string& getInterfaceTypeString(InterfaceType type) {
    int v = static_cast<int>(type);
    if (v < 0 || v > LAST_NAMED)
        return UtilsCpp::EmptyString;
    return s_codes[v];
}

InterfaceType getInterfaceTypeFromString(std::string_view name) {
    for (int v = 0; v <= LAST_NAMED; ++v)
        if (s_codes[v] == name)
            return static_cast<InterfaceType>(v);
    return InterfaceType::EOL;
}

const std::string& getInterfaceTypeLabel(InterfaceType type) {
    int v = static_cast<int>(type);
    if (v < 0 || v > LAST_NAMED)
        return UtilsCpp::EmptyString;
    return labels()[v];
}

bool isInterfaceTypeSerial(InterfaceType type) {
    return type >= InterfaceType::INTERFACE_TYPE_SERIAL_1 && type <= InterfaceType::INTERFACE_TYPE_SERIAL_3;
}

unsigned getInterfaceTypeSerialIndex(InterfaceType type) {
    if (!isInterfaceTypeSerial(type))
        return NOT_A_SERIAL_INDEX;
    return static_cast<unsigned>(type) - 2u;
}

InterfaceType getInterfaceTypeFromSerialIndex(unsigned index) {
    if (index > 2)
        return InterfaceType::EOL;
    return static_cast<InterfaceType>(index + 2);
}

ScanInterface getInterfaceTypeFromTechnicalScanInterface(std::string_view name) {
    static const ScanName table[] = {
        {TECHNICAL_SCAN_INTERFACE_SERIAL_1, {InterfaceType::INTERFACE_TYPE_SERIAL_1, -1}},
        {TECHNICAL_SCAN_INTERFACE_SERIAL_2, {InterfaceType::INTERFACE_TYPE_SERIAL_2, -1}},
        {TECHNICAL_SCAN_INTERFACE_SERIAL_3, {InterfaceType::INTERFACE_TYPE_SERIAL_3, -1}},
        {TECHNICAL_SCAN_INTERFACE_ETHERNET_1, {InterfaceType::INTERFACE_TYPE_ETHERNET, 0}},
        {TECHNICAL_SCAN_INTERFACE_ETHERNET_2, {InterfaceType::INTERFACE_TYPE_ETHERNET, 1}},
        {TECHNICAL_SCAN_INTERFACE_TIC, {InterfaceType::INTERFACE_TYPE_TIC, 0}},
    };
    return findScan(name, table, std::size(table));
}

ScanInterface getInterfaceTypeFromUserScanInterface(std::string_view name) {
    static const ScanName table[] = {
        {USER_SCAN_INTERFACE_SERIAL_1, {InterfaceType::INTERFACE_TYPE_SERIAL_1, -1}},
        {USER_SCAN_INTERFACE_SERIAL_2, {InterfaceType::INTERFACE_TYPE_SERIAL_2, -1}},
        {USER_SCAN_INTERFACE_SERIAL_3, {InterfaceType::INTERFACE_TYPE_SERIAL_3, -1}},
        {USER_SCAN_INTERFACE_ETHERNET_1, {InterfaceType::INTERFACE_TYPE_ETHERNET, 0}},
        {USER_SCAN_INTERFACE_ETHERNET_2, {InterfaceType::INTERFACE_TYPE_ETHERNET, 1}},
    };
    return findScan(name, table, std::size(table));
}

const std::string& getModbusProtocolForInterface(InterfaceType type) {
    if (type == InterfaceType::INTERFACE_TYPE_ETHERNET)
        return modbusFamily()[1];
    if (isInterfaceTypeSerial(type))
        return modbusFamily()[0];
    U_ASSERT(false);
    return UtilsCpp::EmptyString;
}

std::string getDeviceRtuUniqueName(unsigned serialIndex, long long protocolAddr) {
    U_ASSERT(protocolAddr >= 0);
    return "serial" + std::to_string(static_cast<unsigned long long>(serialIndex) + 1) + "_" +
           std::to_string(protocolAddr);
}

std::string getDeviceRtuUniqueName(InterfaceType type, long long protocolAddr) {
    if (!isInterfaceTypeSerial(type)) {
        U_ASSERT(false);
        return std::string();
    }
    return getDeviceRtuUniqueName(getInterfaceTypeSerialIndex(type), protocolAddr);
}

std::string getDeviceTcpUniqueName(std::string_view ipAddr, long long port, long long protocolAddr) {
    U_ASSERT(UtilsCpp::IsNullTerminated(ipAddr));
    U_ASSERT(port >= 0);
    U_ASSERT(protocolAddr >= 0);
    std::string name = "ethernet_";
    name.append(ipAddr);
    name += "_" + std::to_string(port) + "_" + std::to_string(protocolAddr);
    return name;
}

std::string getDeviceUniqueName(InterfaceType type, long long protocolAddr, std::string_view ipAddr, long long port) {
    if (type == InterfaceType::INTERFACE_TYPE_ETHERNET)
        return getDeviceTcpUniqueName(ipAddr, port, protocolAddr);
    return getDeviceRtuUniqueName(type, protocolAddr);
}

std::string getStrAddr(std::string_view ipAddr, unsigned short port, unsigned char protocolAddr) {
    std::string text = std::to_string(static_cast<unsigned>(protocolAddr));
    if (ipAddr.empty())
        return text;
    text += ' ';
    text.append(ipAddr);
    text += ':' + std::to_string(port);
    return text;
}

bool isProtocolModbus(std::string_view protocol, bool caseInsensitiveCmp) {
    return isProtocolInFamilly(protocol, caseInsensitiveCmp, modbusFamily());
}

bool isProtocolInv(std::string_view protocol, bool caseInsensitiveCmp) {
    return isProtocolInFamilly(protocol, caseInsensitiveCmp, invFamily());
}

unsigned getDefaultTimeoutFromProtocol(std::string_view protocol, bool caseInsensitiveCmp) {
    if (isProtocolModbus(protocol, caseInsensitiveCmp))
        return 1000;
    static const std::string smanet = "SMANET";
    if (caseInsensitiveCmp ? UtilsCpp::CompareNoCase(smanet, protocol) == 0 : smanet == protocol)
        return 3000;
    U_ASSERT(isProtocolInv(protocol, caseInsensitiveCmp));
    return 1000;
}

} // namespace Common
