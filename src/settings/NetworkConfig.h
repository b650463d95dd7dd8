// The settings of one Ethernet interface ("network1" for eth0, "network2" for eth1): its static
// IPv4 address, netmask, gateway and two DNS servers. The device configuration holds one record
// per interface in "./data/config/devices.json", has each new record checked (by the Ethernet
// module, through NetworkConfigChecker) before it takes it, and writes and reads the records as
// the LAN1 and LAN2 lines of the V1 DAQ file.
//
// A placeholder record, of interface -1 ("network0"), stands in until a real one is copied into
// it. No text may hold ";", CR or LF (they would break the V1 line).
//
// No lock: see platform::JsonConfig; toString4Log may run on any thread. The checker is installed
// once by the application shell and may be read from any thread.
#pragma once

#include "settings/JsonConfig.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace platform {

class NetworkConfigChecker;

// Ethernet interfaces of the board, "eth0" and "eth1".
constexpr int NB_ETHERNET = 2;

class NetworkConfig : public UtilsCpp::CopiedRecord<NetworkConfig, JsonConfigNG> {
public:
    // The defaults of the interface: "ip" "192.168.1.12" for 0, "192.168.2.12" otherwise, netmask
    // "255.255.255.0", no gateway, no DNS. A number outside -1 to NB_ETHERNET - 1 is reported by
    // assertion and the record built all the same.
    explicit NetworkConfig(int networkInterface);

    // Every field, then the other's interface number (when `other` is a NetworkConfig); a number
    // that is not a real interface is reported by assertion and taken all the same.
    void copyFrom(const UtilsCpp::JsonFields& other) override;
    using JsonConfigNG::copyFrom;

    // Returns when valid. A text holding ";", CR or LF is refused here; the rest is handed to the
    // installed checker, whose exception leaves unchanged. With `rest` the refusals are
    // UtilsCpp::RestException (HTTP status 400) naming the JSON field. Without a checker every
    // record is refused (UtilsCpp::InvalidStateException): it cannot be checked.
    void checkConfigValid(bool rest) const;
    // Returns when this record and the other interface's can stand together; the checker's
    // exception otherwise (UtilsCpp::InvalidStateException without a checker).
    void checkConfigCompatibility(const NetworkConfig& other, bool rest) const;

    // Appends the LAN line of interface `index` (0 or 1), preceded by the column header when
    // `index` is 0, and flushes. Raises nothing of its own.
    void writeV1File(std::ostream& out, int index) const;
    // "eth<n> : ip <ip> / netmask <mask> / gateway <gw> / dns1 <d1> / dns2 <d2>", "none" for an
    // empty value, then " / UP RUNNING" (either or both) from the interface's live state. A
    // placeholder begins "Unknown interface : " and carries no state; when the state cannot be
    // read it is reported by assertion and left out.
    std::string toString4Log() const;

    // Reads the LAN line of the record's interface: `value` holds the texts of address, netmask,
    // gateway, first and second DNS. True when read or when `value` is an empty pointer (no such
    // line; nothing changes). False, with the record unchanged and nothing logged, for a line of
    // fewer than five texts or a text that is not an IPv4 address. An empty gateway or DNS stays
    // empty; an empty address gives "192.168.1.12" and an empty netmask "255.255.255.0".
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection, std::shared_ptr<UtilsCpp::JsonVal> value) override;
    // Nothing: the V1 form is written only through writeV1File.
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;

    // The Ethernet module's checks (shared; null removes them).
    static void setConfigChecker(std::shared_ptr<NetworkConfigChecker> checker);

    std::string m_ip;
    std::string m_netmask;
    std::string m_gateway;
    std::string m_dns1;
    std::string m_dns2;
    // 0 or 1, -1 for the placeholder; not a JSON field.
    int m_networkInterface;

private:
    void bindFields();
    void readV1Values(const std::shared_ptr<FtpConnection>& connection, const std::vector<std::string>& v);
    // Throws, as checkConfigValid says, for a text holding ";", CR or LF.
    void checkTexts(bool rest) const;
    static std::shared_ptr<NetworkConfigChecker> configChecker();
};

} // namespace platform
