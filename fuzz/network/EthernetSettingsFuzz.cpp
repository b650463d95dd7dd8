// An Ethernet settings record comes from the web, the REST interface or a server's V1 file; the
// DHCP client's pid file and the factory MAC file are the board's. Any bytes: the plain and REST
// checks agree on what they accept, an accepted record writes an interfaces file of its fixed
// lines only (no text of the record can add a line), a pid read is positive, and a MAC address
// read is six upper-case hexadecimal pairs.
//
// The input is split at NUL into address, netmask, gateway, two DNS servers, the pid file's text
// and the MAC file's text.
#include "../FuzzFolder.h"
#include "../FuzzQuiet.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Network.h"
#include "gateway/Logger.h"
#include "gateway/System.h"
#include "network/ethernet/Ethernet2.h"
#include "network/ethernet/NetworkService.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string g_root;

void Prepare() {
    tolmfuzz::Quieten(true);
    trivial_logger::tri_logger().activate(false);
    // The board root is the target's own folder, removed at exit.
    g_root = tolmfuzz::OwnFolder("ethernet");
    std::filesystem::create_directories(g_root + "/etc");
    setenv("TOLM_ROOT", g_root.c_str(), 1);
    U_BoardRootReload();
}

bool Accepted(const platform::NetworkConfig& record, bool rest) {
    try {
        Ethernet2Mod::Ethernet2::checkConfigValid(record, rest);
        return true;
    } catch (const UtilsCpp::ExceptionRoot&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool prepared = false;
    if (!prepared) {
        Prepare();
        prepared = true;
    }
    std::vector<std::string> fields(7);
    size_t field = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && field + 1 < fields.size())
            ++field;
        else
            fields[field] += static_cast<char>(data[i]);
    }

    platform::NetworkConfig record(0);
    record.m_ip = fields[0];
    record.m_netmask = fields[1];
    record.m_gateway = fields[2];
    record.m_dns1 = fields[3];
    record.m_dns2 = fields[4];
    bool plain = Accepted(record, false);
    if (plain != Accepted(record, true))
        abort();
    try {
        platform::NetworkConfig other(1);
        other.m_ip = fields[0];
        Ethernet2Mod::Ethernet2::checkConfigCompatibility(record, other, size % 2 == 0);
        if (!fields[0].empty())
            abort();
    } catch (const UtilsCpp::ExceptionRoot&) {
    }

    { std::ofstream(g_root + "/etc/mac_addr_eth0", std::ios::binary | std::ios::trunc) << fields[6]; }
    std::string mac = GetMacAddrFromFile("eth0");
    if (!mac.empty()) {
        if (mac.size() != 17)
            abort();
        for (size_t i = 0; i < mac.size(); ++i)
            if (i % 3 == 2 ? mac[i] != ':'
                           : !(std::isdigit(static_cast<unsigned char>(mac[i])) || (mac[i] >= 'A' && mac[i] <= 'F')))
                abort();
    }

    if (plain) {
        auto params = Ethernet2Mod::FactoryParams();
        params["eth0"].config = Ethernet2Mod::makeInterfaceConfig(record);
        U_DnsConf dns{};
        std::vector<std::string> stopList;
        std::ostringstream out;
        Ethernet2Mod::WriteConfigs(dns, stopList, out, params);
        std::string text = out.str();
        size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        size_t most = 4 + 2 * 9; // loopback block, then at most nine lines per interface
        if (lines > most || text.find('\r') != std::string::npos || stopList.size() != 2)
            abort();
    }

    if (auto pid = Ethernet2Mod::ParsePidFileText(fields[5]); pid && *pid <= 0)
        abort();
    return 0;
}
