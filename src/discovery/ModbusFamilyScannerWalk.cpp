// The walk of one scanner's family: an interval of slave addresses on a serial line or on one
// Modbus TCP device, or every host of the local Ethernet subnet with such an interval.
#include "discovery/EthernetInterfaces.h"
#include "discovery/ModbusFamilyScanner.h"
#include "discovery/ScanUtils.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Time.h"
#include "protocols/modbus/ModbusException.h"
#include "protocols/modbus/ModbusHal.h"

#include <arpa/inet.h>

#include <utility>

namespace Scan {

namespace {

bool parseIpv4(const std::string& text, in_addr& out) {
    return inet_pton(AF_INET, text.c_str(), &out) == 1;
}

std::string dotted(in_addr addr) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

// The local address and netmask of Ethernet interface `ethernetIndex`; what cannot be read throws.
std::pair<in_addr, in_addr> getLocalEthernetAddrAndNetmask(int ethernetIndex) {
    auto ethernet = EthernetInterfaces::getInstance();
    const std::vector<std::string> ethInterfaces = ethernet->GetInterfaces();
    U_ASSERT(ethInterfaces.size() >= 2);
    const EthernetInterfaceConfig config =
        ethernet->GetInterfaceConfig(ethInterfaces.at(static_cast<size_t>(ethernetIndex)));
    std::pair<in_addr, in_addr> result{};
    if (!parseIpv4(config.ipAddress, result.first) || !parseIpv4(config.netmask, result.second))
        throw UtilsCpp::NotAuthorizedException(UTILS_LOCATION);
    return result;
}

} // namespace

ScannedDevicesAndExcludedAddresses ModbusFamilyScanner::doScan(std::shared_ptr<hal::Hal> hal,
                                                               Common::InterfaceType interface, DeviceFamily family,
                                                               unsigned timeout, unsigned maxDevices, long protocolAddr,
                                                               int ethernetIndex, const std::string& ipAddr,
                                                               unsigned short port, const InAddrSet& excluded,
                                                               ScanCallback& callback) {
    const unsigned module = static_cast<unsigned>(m_logModule);
    const uint32_t start = m_tick();
    auto modbusHal = std::dynamic_pointer_cast<Modbus::ModbusHal>(hal);
    {
        // The assertion names what it checks; the layer itself is used through modbusHal.
        const Modbus::ModbusHal* hal = modbusHal.get();
        U_ASSERT(hal != nullptr);
    }
    const bool ethernet = interface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET;
    U_ASSERT(Common::isInterfaceTypeSerial(interface) || ethernet);
    U_ASSERT(isCompatibleFamily(family));
    U_ASSERT(maxDevices > 0);
    U_ASSERT(protocolAddr != 0 && protocolAddr < 255);
    if (!modbusHal)
        throw UtilsCpp::InvalidArgumentException("No Modbus master for this interface");
    U_ASSERT(modbusHal->hasProtocol(Common::getModbusProtocolForInterface(interface)));
    // A slave address that does not fit is refused before any frame rather than cut to 8 bits; a
    // serial line has no address above the standard ones.
    const long lastAddr = ethernet ? 254 : static_cast<long>(U_MODBUS_LAST_STANDARD_SLAVE_ADDR);
    if (protocolAddr == 0 || protocolAddr > lastAddr)
        throw UtilsCpp::InvalidArgumentException("Invalid slave address");

    const std::string ip = ethernet ? ipAddr : std::string();
    if (!ethernet)
        port = 0;
    const unsigned first = protocolAddr < 0 ? 1 : static_cast<unsigned>(protocolAddr);
    const unsigned last = protocolAddr < 0 ? U_MODBUS_LAST_STANDARD_SLAVE_ADDR : static_cast<unsigned>(protocolAddr);
    const unsigned nbAddresses = last - first + 1;
    if (ethernet) {
        in_addr parsed{};
        if (port == 0)
            throw UtilsCpp::InvalidArgumentException("Invalid port");
        if (!ip.empty() && !parseIpv4(ip, parsed))
            throw UtilsCpp::InvalidArgumentException("Invalid IP address");
        if (ip.empty() && ethernetIndex != 0 && ethernetIndex != 1)
            throw UtilsCpp::InvalidArgumentException("Invalid ethernet interface");
    }

    U_ASSERT(!m_expectedFamilyLabel.empty());
    const std::string title =
        "Search for " + m_expectedFamilyLabel + " devices on " + Common::getInterfaceTypeLabel(interface);
    if (ethernet)
        U_LogNotice(module, "%s (slaveAddr %u-%u, ipAddr %s, port %u, maxDevices %u, timeout %u)...\n", title.c_str(),
                    first, last, ip.c_str(), port, maxDevices, timeout);
    else
        U_LogNotice(module, "%s (slaveAddr %u-%u, maxDevices %u, timeout %u)...\n", title.c_str(), first, last,
                    maxDevices, timeout);
    logToUser(callback, "--- " + title + " ---", SCAN_CODE_IN_PROGRESS);
    prepareWalk(interface);

    m_scanResults.clear();
    m_lastScanInterface = interface;
    m_lastScanFamily = family;

    ScannedDevicesAndExcludedAddresses result;
    auto reportEstimate = [&](uint32_t estimate) {
        const std::string text = "Estimated time : " + UtilsCpp::GetDurationForHuman(estimate);
        U_LogNotice(module, "%s\n", text.c_str());
        logToUser(callback, text, SCAN_CODE_IN_PROGRESS);
    };
    if (ethernet && ip.empty()) {
        std::pair<in_addr, in_addr> local{};
        bool usable = true;
        try {
            local = getLocalEthernetAddrAndNetmask(ethernetIndex);
        } catch (const std::exception&) {
            usable = false;
        }
        if (!usable) {
            const char* text = "Ethernet config is invalid -> scan interrupted";
            U_LogWarning(module, "%s\n", text);
            logToUser(callback, text, SCAN_CODE_IN_PROGRESS);
        } else {
            const auto [localAddr, netmask] = local;
            in_addr network{};
            network.s_addr = localAddr.s_addr & netmask.s_addr;
            reportEstimate(getEstimatedTimeForTcpModbusScan(timeout, true, netmask.s_addr,
                                                            static_cast<uint32_t>(excluded.size()), 1));
            result.excludedAddrs = scanLocalNetwork(*modbusHal, interface, family, timeout, maxDevices,
                                                    static_cast<unsigned char>(first), static_cast<unsigned char>(last),
                                                    network, netmask, port, localAddr, excluded, callback);
        }
    } else {
        reportEstimate(getEstimatedTimeForSerialModbusScan(timeout, nbAddresses));
        (void)scanModbusAdrrInterval(*modbusHal, interface, family, timeout, maxDevices,
                                     static_cast<unsigned char>(first), static_cast<unsigned char>(last), ip, port,
                                     callback);
    }

    const std::string found = "Found " + std::to_string(m_scanResults.size()) + " devices in " +
                              std::to_string(U_TickElapsed(start, m_tick()) / 1000) + " s";
    U_LogNotice(module, "%s\n", found.c_str());
    logToUser(callback, found, SCAN_CODE_IN_PROGRESS);

    auto& devices = result.scannedDevices.m_sunSpecDevices;
    for (const auto& p : m_scanResults) {
        U_ASSERT(p.second.device);
        devices[p.first] = p.second.device;
    }
    U_ASSERT(devices.size() == m_scanResults.size());

    U_LogNotice(module, "Search terminated\n");
    logToUser(callback, "--- Search terminated ---", SCAN_CODE_IN_PROGRESS);
    return result;
}

int ModbusFamilyScanner::scanModbusAdrrInterval(Modbus::ModbusHal& hal, Common::InterfaceType interface,
                                                DeviceFamily family, unsigned timeout, unsigned maxDevices,
                                                unsigned char firstModbusAddr, unsigned char lastModbusAddr,
                                                const std::string& ipAddr, unsigned short port,
                                                ScanCallback& callback) {
    const unsigned module = static_cast<unsigned>(m_logModule);
    if (interface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET) {
        in_addr parsed{};
        U_ASSERT(port > 0);
        U_ASSERT(parseIpv4(ipAddr, parsed));
    }
    const int d = getDefaultProtocolAddrForDeviceFamily(interface, family);
    // The family's usual address first: the common case is found without walking the others.
    if (lastModbusAddr > firstModbusAddr && d >= 0 && firstModbusAddr < d && d <= lastModbusAddr) {
        const unsigned targetAddr = static_cast<unsigned>(d);
        U_LogDebug(module, "Reorganize scan step A -> %u\n", targetAddr);
        int code =
            walkAddresses(hal, interface, family, timeout, maxDevices, targetAddr, targetAddr, ipAddr, port, callback);
        if (code != 0)
            return code;
        U_ASSERT(targetAddr - 1 >= firstModbusAddr && targetAddr - 1 < lastModbusAddr);
        U_LogDebug(module, "Reorganize scan step B -> %u-%u\n", unsigned(firstModbusAddr), targetAddr - 1);
        code = walkAddresses(hal, interface, family, timeout, maxDevices, firstModbusAddr, targetAddr - 1, ipAddr, port,
                             callback);
        if (code != 0)
            return code;
        if (targetAddr < lastModbusAddr) {
            U_LogDebug(module, "Reorganize scan step C -> %u-%u\n", targetAddr + 1, unsigned(lastModbusAddr));
            return walkAddresses(hal, interface, family, timeout, maxDevices, targetAddr + 1, lastModbusAddr, ipAddr,
                                 port, callback);
        }
        return 0;
    }
    return walkAddresses(hal, interface, family, timeout, maxDevices, firstModbusAddr, lastModbusAddr, ipAddr, port,
                         callback);
}

int ModbusFamilyScanner::walkAddresses(Modbus::ModbusHal& hal, Common::InterfaceType interface, DeviceFamily family,
                                       unsigned timeout, unsigned maxDevices, unsigned firstModbusAddr,
                                       unsigned lastModbusAddr, const std::string& ipAddr, unsigned short port,
                                       ScanCallback& callback) {
    const unsigned module = static_cast<unsigned>(m_logModule);
    for (unsigned address = firstModbusAddr; address <= lastModbusAddr; ++address) {
        const unsigned char slave = static_cast<unsigned char>(address);
        const std::string strAddr = Common::getStrAddr(ipAddr, port, slave);
        if (m_scanResults.size() >= maxDevices) {
            U_LogNotice(module, "Scan terminated because %zu devices have been discovered\n", m_scanResults.size());
            return SCAN_CODE_ALL_DEVICES_FOUND;
        }
        if (isAborted()) {
            U_LogNotice(module, "%s\n", "Scan aborted");
            logToUser(callback, "Scan aborted", SCAN_CODE_IN_PROGRESS);
            return SCAN_CODE_ABORTED;
        }
        try {
            logToUserStillAlive(callback);
            logToUser(callback, "Scan device @" + strAddr, SCAN_CODE_IN_PROGRESS);
            const uint32_t t0 = m_tick();
            ScanResult result = scanOne(hal, interface, family, timeout, slave, ipAddr, port, callback);
            if (result.device) {
                if (!isScanResultLoggedInScanOne()) {
                    const std::string text = "Device found @" + strAddr;
                    U_LogNotice(module, "%s, full scan in %u ms\n", text.c_str(), U_TickElapsed(t0, m_tick()));
                    logToUser(callback, text, SCAN_CODE_IN_PROGRESS);
                }
                U_ASSERT(result.device);
                U_ASSERT(result.templateForDevice);
                m_scanResults[Common::getDeviceUniqueName(interface, slave, ipAddr, port)] = std::move(result);
            }
        } catch (const Modbus::TcpConnectionFailureException&) {
            U_ASSERT(!ipAddr.empty());
            U_LogNotice(module, "Scan aborted for %s because of TCP connection failure\n", ipAddr.c_str());
            return address == firstModbusAddr ? SCAN_CODE_TCP_CONNECTION_FAILURE : 0;
        } catch (const UtilsCpp::MalformedFileException& e) {
            const std::string text = std::string("Scan aborted because of ") + UtilsCpp::GetWebMsg(e);
            U_LogErr(module, "%s\n", text.c_str());
            logToUser(callback, text, SCAN_CODE_IN_PROGRESS);
            return 0;
        } catch (const std::exception& e) {
            const std::string text = "Failed to scan " + strAddr;
            U_LogErr(module, "%s : %s\n", text.c_str(), e.what());
            logToUser(callback, text + " : " + UtilsCpp::GetWebMsg(e), SCAN_CODE_IN_PROGRESS);
        }
    }
    return 0;
}

std::vector<ScannedDevicesAndExcludedAddresses::ScanAddress> ModbusFamilyScanner::scanLocalNetwork(
    Modbus::ModbusHal& hal, Common::InterfaceType interface, DeviceFamily family, unsigned timeout, unsigned maxDevices,
    unsigned char firstModbusAddr, unsigned char lastModbusAddr, in_addr network, in_addr netmask, unsigned short port,
    in_addr localAddr, const InAddrSet& excluded, ScanCallback& callback) {
    const unsigned module = static_cast<unsigned>(m_logModule);
    std::vector<ScannedDevicesAndExcludedAddresses::ScanAddress> result;
    const uint32_t net = ntohl(network.s_addr);
    const uint32_t mask = ntohl(netmask.s_addr);
    // Neither the network nor the broadcast address: a host is tried while the next one is still
    // inside the subnet (computed in 64 bits, so the last address of the space ends the walk too).
    for (uint64_t host = uint64_t(net) + 1; host + 1 <= 0xFFFFFFFFull && ((uint32_t(host + 1) & mask) == net); ++host) {
        in_addr candidate{};
        candidate.s_addr = htonl(static_cast<uint32_t>(host));
        const std::string text = dotted(candidate);
        if (excluded.count(candidate) != 0) {
            U_LogNotice(module, "Skip already failed address %s\n", text.c_str());
            continue;
        }
        if (candidate.s_addr == localAddr.s_addr) {
            U_LogNotice(module, "Skip local address %s\n", text.c_str());
            continue;
        }
        const int code = scanModbusAdrrInterval(hal, interface, family, timeout, maxDevices, firstModbusAddr,
                                                lastModbusAddr, text, port, callback);
        if (code == SCAN_CODE_TCP_CONNECTION_FAILURE) {
            result.push_back({-1, candidate, port});
            continue;
        }
        if (code != 0)
            break;
    }
    return result;
}

} // namespace Scan
