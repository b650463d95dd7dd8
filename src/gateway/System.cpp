#include "gateway/System.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Binary.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/NetworkControl.h"
#include "gateway/Logger.h"

#include <cctype>
#include <cstdint>
#include <exception>
#include <fstream>

namespace {

constexpr const char* kMacFilePrefix = "/etc/mac_addr_";

// Bytes of a MAC address, and the length of its text.
constexpr size_t kMacBytes = 6;
constexpr size_t kMacTextLen = 17;

std::string ToUpper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The first line of a file, without its line feed; "" for a missing or empty file.
std::string ReadMacLine(const std::string& boardPath) {
    std::ifstream in(U_BoardPath(boardPath));
    std::string line;
    if (in)
        std::getline(in, line);
    return line;
}

// The 12 digits of a factory line as pairs joined by ":"; "" unless the line is exactly 6 bytes
// of hexadecimal digits.
std::string MacTextFromDigits(const std::string& line) {
    uint8_t bytes[kMacBytes];
    size_t converted = 0;
    if (U_HexaStrToBinBuffer(line.c_str(), bytes, sizeof bytes, &converted) != 0 || converted != kMacBytes)
        return {};
    std::string text;
    for (size_t i = 0; i < line.size(); i += 2) {
        if (i != 0)
            text += ':';
        text += line.substr(i, 2);
    }
    return ToUpper(text);
}

// The kernel's hardware address of the interface (the first Ethernet interface for an empty
// name); "" when the query fails or the address is all zero.
std::string KernelMacAddr(const std::string& interface) {
    U_NetIfInfos infos{};
    int err = interface.empty() ? U_NetIfGetInfosByTypeEx(U_NETIF_TYPE_ETHERNET, 0, U_NETIF_INFOS_MAC, &infos)
                                : U_NetIfGetInfosEx(interface.c_str(), U_NETIF_INFOS_MAC, &infos);
    if (err != 0)
        return {};
    std::string addr = infos.mac;
    U_ASSERT(!addr.empty());
    return addr;
}

} // namespace

std::string GetMacAddrFromFile(const std::string& interface) {
    if (interface.empty())
        return {};
    std::string path = kMacFilePrefix + interface;
    try {
        std::string line = ReadMacLine(path);
        std::string mac = MacTextFromDigits(line);
        if (mac.empty())
            TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_WARNING, "Invalid hardware address : " << line);
        return mac;
    } catch (const std::exception&) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_WARNING, "Error opening " << path);
        return {};
    }
}

std::string GetMacAddr(const std::string& interface) {
    std::string mac = interface.empty() ? std::string() : GetMacAddrFromFile(interface);
    if (mac.empty())
        mac = KernelMacAddr(interface);
    return ToUpper(mac);
}

std::string GetUidFromMac(const std::string& interface) {
    std::string mac = GetMacAddr(interface);
    if (mac.size() != kMacTextLen)
        return {};
    // "AA:BB:CC:DD:EE:FF": the last three pairs start at 9, 12 and 15.
    return mac.substr(9, 2) + mac.substr(12, 2) + mac.substr(15, 2);
}
