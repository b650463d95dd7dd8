// A LAN1 or LAN2 line of a V1 DAQ file from a server, read into an Ethernet interface's
// settings. Whatever the bytes, the read must not throw or trip the sanitizers; a refused line
// leaves the record as it was; an accepted one holds IPv4 addresses only (gateway and DNS may be
// empty), and its own V1 line reads back into the same record.
#include "OfflineConnection.h"
#include "V1LineValues.h"

#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "settings/NetworkConfig.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

namespace {

using platform::NetworkConfig;

bool Load(NetworkConfig& record, const std::shared_ptr<platform::FtpConnection>& connection,
          const std::shared_ptr<UtilsCpp::JsonVal>& values) {
    try {
        return record.loadV1Config(connection, values);
    } catch (const std::exception& e) {
        fprintf(stderr, "LAN line read threw: %s\n", e.what());
        abort();
    }
}

bool IsIPv4(const std::string& text, bool emptyAllowed) {
    in_addr addr{};
    return (emptyAllowed && text.empty()) || inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

bool SameFields(const NetworkConfig& a, const NetworkConfig& b) {
    return a.m_ip == b.m_ip && a.m_netmask == b.m_netmask && a.m_gateway == b.m_gateway && a.m_dns1 == b.m_dns1 &&
           a.m_dns2 == b.m_dns2 && a.m_networkInterface == b.m_networkInterface;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::shared_ptr<platform::FtpConnection> connection =
        std::make_shared<fuzzsupport::OfflineConnection>();

    const int networkInterface = static_cast<int>(size % 2);
    NetworkConfig record(networkInterface);
    record.m_gateway = "before";
    const NetworkConfig before(record);
    std::shared_ptr<UtilsCpp::JsonVal> values =
        fuzzsupport::V1LineValues(std::string(reinterpret_cast<const char*>(data), size));
    if (!values) {
        // No line at all: read, and nothing changes.
        if (!Load(record, connection, values) || !SameFields(record, before))
            abort();
        return 0;
    }
    if (!Load(record, connection, values)) {
        if (!SameFields(record, before))
            abort();
        return 0;
    }
    if (!IsIPv4(record.m_ip, false) || !IsIPv4(record.m_netmask, false) || !IsIPv4(record.m_gateway, true) ||
        !IsIPv4(record.m_dns1, true) || !IsIPv4(record.m_dns2, true))
        abort();
    std::ostringstream out;
    record.writeV1File(out, networkInterface);
    std::string lines = out.str();
    if (networkInterface == 0)
        lines = lines.substr(lines.find('\n') + 1);
    std::string written = fuzzsupport::WrittenValues(lines, networkInterface == 0 ? "LAN1;" : "LAN2;", 5);
    NetworkConfig again(networkInterface);
    if (!Load(again, connection, fuzzsupport::V1LineValues(written)) || !SameFields(again, record)) {
        fprintf(stderr, "written line did not read back: %s\n", written.c_str());
        abort();
    }
    return 0;
}
