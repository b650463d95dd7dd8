// The status file "./data/config/status.json": the little run-time state that must survive a
// restart, namely how many times the application has started and the outcome of the last run of
// each remote connection (index 0 and 1 the two servers, 2 the firmware download, 3 the script-key
// download). It is a configuration file of the framework with one record, "status", and no V1
// form: it is never exchanged with a server.
//
//     {"configs":{"status":{"connections":[{"code":9,"datetime":1700000000,"message":"success"},
//      ...],"startupNb":12}},"cptModified":13,"cptSentServer1":0,"cptSentServer2":0,
//      "remoteTimeStamp":0}
//
// Ownership: one StatusManager for the process (its singleton); it owns its record. A connection
// record, once stored, is never changed: a new one takes its place, so a pointer handed out stays
// a stable snapshot.
//
// A step a run passes through (the route opening, the route open, the exchange running) is held
// in memory only: it is what the connection shows until its next status, but it says where a run
// stands, not how one ended. Saving it made each exchange replace the file six times where two
// (the route closed, the result) say all that must survive, and a board restarted in the middle
// of a run then showed a step it would never leave instead of how the last run ended.
//
// Locking: the four accessors serialise on the manager's recursive timed mutex, taken within
// 5000 ms (UtilsCpp::LockException "TimedLockable::Lock failed" otherwise) and held across the
// save. loadConfig takes no lock: it runs once at start-up, before other threads use the manager.
#pragma once

#include "gateway/Singleton.h"
#include "settings/ConfigFile.h"
#include "settings/JsonConfig.h"

#include "foundation/json/JsonVector.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rsi {

// The outcome of one connection run.
class ConnectionStatus : public platform::JsonConfig {
public:
    ConnectionStatus();

    // End of the run, seconds since 1970-01-01 UTC.
    int64_t m_datetime = 0;
    // The remote link's result status (4 aborted, 5 failed, 9 success, ...).
    int64_t m_code = 0;
    // "aborted", "failed", "success", or "" for another code.
    std::string m_message;
};

} // namespace rsi

namespace platform {

// Connections whose outcome is kept: the remote link's connection number minus one.
constexpr unsigned NB_CONNECTIONS = 4;

class StatusConfig : public JsonConfig {
public:
    // Holds NB_CONNECTIONS default connection records.
    StatusConfig();

    int64_t m_startupNb = 0;
    UtilsCpp::JsonVector<rsi::ConnectionStatus> m_connections;
};

class StatusManager : public Singleton<StatusManager, StatusManager>, public ConfigFile {
public:
    static constexpr const char* LOCAL_STATUS_FILE = "./data/config/status.json";

    StatusManager();

    // Reads the file (a missing or malformed one gives the defaults: start counter 0, four empty
    // connection records) and makes its record current. Fewer than four connection records are
    // completed; more are kept, and reported by assertion.
    void loadConfig();

    // Each throws UtilsCpp::LockException when the mutex is not obtained in time and
    // UtilsCpp::InvalidStateException when called before loadConfig.
    unsigned long long getStartupNb() const;
    // Saves the file with "cptModified" raised by one; a failed save (UtilsCpp::FileSystemException)
    // leaves the previous value in place.
    void setStartupNb(unsigned long long startupNb);
    // The record of the connection index: the step its run is at, else the stored record.
    // UtilsCpp::InvalidArgumentException (30003) for an index not below the number of records held.
    std::shared_ptr<const rsi::ConnectionStatus> getConnectionStatus(unsigned int index) const;
    // Takes the record in place of the stored one and saves as setStartupNb; a step a run passes
    // through (the route opening, open, the exchange running) is only held, in front of the stored
    // record, until the next status. An index out of range or an empty record throws
    // UtilsCpp::InvalidArgumentException (30003); nothing is saved.
    void setConnectionStatus(unsigned int index, std::unique_ptr<rsi::ConnectionStatus> status);

    // ---- the configuration file's operations -------------------------------------------------
    bool isValid() const override { return true; }
    bool isValidToSendLocal() const override { return true; }
    // Stores the record into the header under "status".
    void preSaveConfig() override;
    // The status file has no V1 form: each of these reports an assertion and gives an empty
    // result.
    std::string getV1FtpPath(ConnectionPtr ftpConnection) override;
    std::string getV1FtpFileName(ConnectionPtr ftpConnection) override;
    std::shared_ptr<FtpOutFile> createV1FtpOutFile(ConnectionPtr ftpConnection) override;
    bool getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int remoteDate) override;
    void getFutureConfigFromLocal(ConnectionPtr ftpConnection) override;

private:
    // Checks that a record is loaded (throws) and that it holds NB_CONNECTIONS records (asserts).
    void checkLoaded() const;

    mutable std::recursive_timed_mutex m_statusMutex;
    std::unique_ptr<StatusConfig> m_localStatusConfig;
    // The step each connection's run is at, in front of its stored record; empty between runs.
    std::vector<std::shared_ptr<const rsi::ConnectionStatus>> m_passing;
};

} // namespace platform
