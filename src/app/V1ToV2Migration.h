// The migration of a previous generation's configuration, on the first start after a board of
// that generation received this firmware: the two Ethernet interfaces, the modem's data
// connection and the first remote server (FTP or SFTP, with the previous generation's file
// exchange) are read from the legacy database and written to the settings store, then one
// connection to that server is asked for, so that the server can deliver the rest.
//
// Two steps, because of the module order of the start: PrepareV1xxToV2xx reads and checks the
// legacy records before the Ethernet module starts; ManageV1xxToV2xx writes the settings (through
// the settings writers, each file replaced atomically), waits for the modem when it is in use,
// asks for the connection and releases the legacy database. Neither throws: a failure is logged
// with "Manual reconfiguration could be necessary !".
//
// Each record is stored on its own, the server's first: a record its writer refuses is logged
// with the reason and costs only itself, and the connection is asked for whenever the server's
// record was stored. Legacy folders of the server are made what the new settings take: an empty
// one the default, a relative one absolute.
//
// The modem PIN and the passwords never reach a log line: "********" stands for a value that is
// set, nothing for an empty one.
//
// Threads: both steps run on the start step's thread, prepare first; no lock.
#pragma once

#include "app/V1ToV2Records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class DeviceConfigFileWritable;
}

namespace Tolm2Fw {

class V1ToV2Migration {
public:
    // What the migration reaches outside the settings store.
    struct Services {
        // The legacy database; empty when it is not built into this program (prepare then fails).
        std::shared_ptr<ZxbDatabase> database;
        // Waits up to the given milliseconds for the modem to be registered on a network; true
        // when it is. Empty when the modem module is not built in: the wait is skipped.
        std::function<bool(uint32_t)> waitModemRegistered;
        // Asks the remote link for a connection (connection id, reason); never throws. Empty: the
        // installed remote-link service.
        std::function<void(unsigned, int)> requestConnection;
        // The monotonic clock in milliseconds and a sleep; empty: U_GetTickCount and U_Sleep.
        std::function<uint32_t()> tickCount;
        std::function<void(uint32_t)> sleep;
    };

    // The legacy nodes and files read.
    static constexpr const char* kComNode = "/VM/config/com";
    static constexpr const char* kConfigNode = "/VM/config";
    // How long the modem gets to register before the connection is asked for all the same.
    static constexpr uint32_t kModemRegisteredTimeoutMs = 45000;

    explicit V1ToV2Migration(Services services);

    // Reads the legacy records into the prepared state; on failure the state stays not prepared.
    void PrepareV1xxToV2xx(int logId) noexcept;
    // Writes the settings and asks for the connection (when prepared), then in every case
    // destroys the legacy database.
    void ManageV1xxToV2xx(int logId) noexcept;

    bool IsPrepared() const { return m_prepareDone; }
    const std::vector<InterfaceConfigDto>& EthConfs() const { return m_ethConfs; }
    const ConnectionSettingsDto& ModemConf() const { return m_modemConf; }
    const ConnectionConfDto& ConnConf() const { return m_connConf; }
    const FtpServerConfDto& FtpConf() const { return m_ftpConf; }
    const Tolm1CompliantStrategyConfDto& StratConf() const { return m_stratConf; }

private:
    std::vector<InterfaceConfigDto> GetEthConfsToCopy(int logId);
    // The connection the server is reached by: the first usable one with the compliant strategy,
    // else with its backup form, else a record of defaults.
    ConnectionConfDto GetConnectionConfToCopy(ZxbMountPoint& rsi2);
    void DoPrepare(int logId);
    void DoManage(int logId);
    // Stores the server's, the Ethernet and the modem records, each on its own; true when the
    // server's record was stored. Sets m_refusedRecords for each record refused.
    bool PrepareConfigManagerToConnect(int logId);
    void SetNetworkConfigs(platform::DeviceConfigFileWritable& file, int logId);
    void SetModemConfig(platform::DeviceConfigFileWritable& file, int logId);
    void SetServerConfig(int logId);
    // Runs the storing of one record: a refusal is logged with its reason and counted; false then.
    bool StoreRecord(const char* what, int logId, const std::function<void()>& store);
    void WaitModemRegistered(int logId);

    uint32_t Now() const;
    void Sleep(uint32_t ms) const;

    Services m_services;
    std::vector<InterfaceConfigDto> m_ethConfs;
    ConnectionSettingsDto m_modemConf;
    ConnectionConfDto m_connConf;
    FtpServerConfDto m_ftpConf;
    Tolm1CompliantStrategyConfDto m_stratConf;
    bool m_prepareDone = false;
    unsigned m_refusedRecords = 0;
};

} // namespace Tolm2Fw
