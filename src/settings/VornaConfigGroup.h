// The system settings of "./data/config/config.json": a fixed group of eight records (the
// concentrator identifier, the two remote servers, NTP and time zone, the firmware update, the
// web access, the debug tools and the log levels), stored under "configs" of the file's header,
// each under its own name. The group decides the order in which its records are read and written,
// in JSON and in the V1 ini form, and can take over the records of a group read from a server.
//
// Ownership: each record is held by a shared pointer, never empty, so that a record handed to a
// listener or a web page stays valid after the group has been given another one. A record is
// never changed once the group is shared: the owner swaps pointers.
//
// Locking: none here. The configuration manager holds its mutex around every use of its current
// group; a group read from a V1 file belongs to one connection run.
#pragma once

#include "settings/JsonConfig.h"
#include "settings/ServerConfig.h"

#include <memory>

namespace platform {

class AccessConfig;
class ConcentratorConfig;
class DebugToolsConfig;
class FirmwareUpdateConfig;
class LogConfig;
class NtpConfig;

class VornaConfigGroup : public JsonConfig {
public:
    // Every record with its defaults.
    VornaConfigGroup();
    ~VornaConfigGroup() override;

    // Reads every record from the header's "configs"; a record whose member is missing keeps its
    // defaults. Exceptions of a record pass unchanged.
    void loadConfig(std::shared_ptr<ConfigHeader> header) override;
    // Stores every record into the header's "configs".
    void saveConfig(std::shared_ptr<ConfigHeader> header) override;
    // Reads the seven records that have a V1 form (the debug tools have none) from the V1 tree,
    // each over its own values; every one is asked even after a refusal. True only when all
    // seven took every value given.
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    // Adds the sections of the same seven records to the V1 tree.
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    // Makes every record of this group, built to read a server's file, a copy of the one in
    // force: what the file leaves out, or gives a value refused, stays as it is in force.
    void copyInForce(const VornaConfigGroup& inForce);
    // The keys of every record's V1 form as the records are now.
    std::vector<V1Key> v1Keys() const override;
    // Shares the remote group's records in place of this group's, all but the debug tools, which
    // the V1 form does not carry. An empty pointer changes nothing.
    void setRemoteConfigs(std::shared_ptr<VornaConfigGroup> remoteGroup);

    // Declared in this order so that they are released in the reverse one.
    std::shared_ptr<ConcentratorConfig> m_concentratorConfig;
    std::shared_ptr<rsi::ServerConfig> m_serverConfigs[rsi::NB_SERVERS];
    std::shared_ptr<NtpConfig> m_ntpConfig;
    std::shared_ptr<FirmwareUpdateConfig> m_firmwareUpdateConfig;
    std::shared_ptr<AccessConfig> m_accessConfig;
    std::shared_ptr<LogConfig> m_logConfig;
    std::shared_ptr<DebugToolsConfig> m_debugToolsConfig;
};

} // namespace platform
