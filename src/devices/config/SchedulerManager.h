// The process-wide owner of the connection schedules of the two remote servers: the current
// schedule list of each (server number 0 or 1) in "./data/config/schedules.json", saved and
// handed to the server's listeners whenever a new list is set, evaluated at every new minute of
// local time to start the due connections through the remote link, and a short series of retries
// (three, one a minute) after a failed connection that was not asked for on demand. It also
// exchanges the lists with a file server as the V1 file "<concentrator>_var.ini".
//
// Two numberings meet here: the server number (0 or 1) indexes the lists and the listeners, the
// connection number (1 or 2) is the remote link's and indexes the retry slots.
//
// Ownership: the manager holds the current lists by shared pointer; a list handed out is shared
// and read-only (an editor builds a list of its own and sets it whole).
//
// Locking: three kinds of plain mutex, never two held at once, and none held while the remote
// link is called:
//   - the configuration mutex (ConfigFile's own, getMutex()): the list slots, every save of the
//     file, a tick's evaluation of the lists and the V1 operations;
//   - the listener mutex of each server, held while its listeners are applied or one is
//     registered (a listener must not set a list or register for the same server);
//   - the retry mutex: the retry slots.
#pragma once

#include "devices/config/SchedulerConfig.h"
#include "gateway/Mutex.h"
#include "gateway/Singleton.h"
#include "settings/ConfigFile.h"
#include "settings/ConfigListener.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <string>

namespace platform {

class SchedulerManager : public ConfigFile, public Singleton<SchedulerManager, SchedulerManager> {
public:
    // Retries after a failed connection, and the minutes between two of them.
    static constexpr int kRetries = 3;
    static constexpr int kRetryEveryMinutes = 1;

    // Over "./data/config/schedules.json"; nothing is read, both lists are empty pointers.
    SchedulerManager();

    // The log module of every message of the manager, those of the entries it evaluates included.
    void setLogModule(int logModule) { m_logModule = logModule; }
    int getLogModule() const { return m_logModule; }

    // Reads the file (missing or unreadable: defaults) and makes the lists current: each server's
    // list is the default one (once a day at 00:00) unless the file holds its "schedules". A
    // stored value this release refuses costs itself alone (StoredFileReading): every stored
    // entry stays, and the value is said once, by name, under the manager's log module. Then
    // applies server 0's list to its listeners, then server 1's; a refusal reaches the caller.
    void loadConfig();

    // The current list of server 0 or 1 (shared, read-only); an empty pointer before loadConfig
    // and for another number (asserted).
    std::shared_ptr<SchedulerConfig> getSchedulerConfig(unsigned serverNumber);
    // Makes the list current, saves the file with "cptModified" raised by one (a local change,
    // sent at the next exchange), then applies the list to the server's listeners. There is no
    // rollback: a listener's refusal reaches the caller, the later listeners are not called and
    // the list stays current. A failed save keeps the previous list and throws
    // UtilsCpp::FileSystemException before any listener runs. Another server number (asserted)
    // or an empty list throws UtilsCpp::InvalidArgumentException.
    void setSchedulerConfig(unsigned serverNumber, std::shared_ptr<SchedulerConfig> list);
    // The same for a list received from a server: the counter is not raised.
    void setRemoteSchedulerConfig(unsigned serverNumber, std::shared_ptr<SchedulerConfig> list);
    // Appends the listener of server 0 or 1; it is not called now, only for later lists. Another
    // server number is asserted and ignored.
    void registerSchedulerConfigListener(unsigned serverNumber,
                                         std::shared_ptr<ConfigListener<SchedulerConfig>> listener);

    // At each new minute of local time `now`: starts connection 1, then 2, when one of its
    // server's entries is due ("on schedule"), or when its retry series says so ("schedule
    // retry").
    void minuteTick(tm& now);
    // After a failed connection not asked for on demand: arms a series of retries, or, while one
    // runs, only logs the failure. A connection number other than 1 or 2 is logged and refused.
    void RetryScheduler(unsigned connectionId);
    // After a successful connection (or a failed one asked for on demand): clears the retry
    // series. A connection number other than 1 or 2 is asserted and refused.
    void SuccessScheduler(unsigned connectionId);

    // ---- the V1 exchange (SchedulerManagerV1.cpp) -----------------------------------------------
    // The server's "dir_config" ("/CONFIG" when the connection carries no server settings).
    std::string getV1FtpPath(ConnectionPtr ftpConnection) override;
    // The concentrator identifier followed by "_var.ini".
    std::string getV1FtpFileName(ConnectionPtr ftpConnection) override;
    bool isValid() const override { return true; }
    bool isValidToSendLocal() const override { return true; }
    // The V1 form of both current lists in the connection's outbound directory, carrying
    // "cptModified". Throws UtilsCpp::FileSystemException when it cannot be written.
    std::shared_ptr<FtpOutFile> createV1FtpOutFile(ConnectionPtr ftpConnection) override;
    // Reads the fetched file into two new pending lists of the connection, each over a copy of the
    // list in force (SchedulerConfig::loadV1Config): a server whose section the file leaves out
    // keeps its list, a refused item costs itself alone, named in the status log. True once the
    // file is read; a fetched file that cannot be opened is an error (false), never a file
    // without schedules. The current lists are not touched.
    bool getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int remoteDate) override;
    // The connection's pending lists are the current ones (shared, not copied).
    void getFutureConfigFromLocal(ConnectionPtr ftpConnection) override;
    // Stores both lists into the header; run by every save, under the configuration mutex.
    void preSaveConfig() override;

private:
    struct RetrySlot {
        bool active = false;
        int retriesLeft = 0;
        int minutesLeft = 0;
    };

    unsigned logModule() const { return static_cast<unsigned>(m_logModule.load()); }
    void setAndApply(unsigned serverNumber, std::shared_ptr<SchedulerConfig> list, bool localChange);
    // Whether one entry of the server's list is due; under the configuration mutex.
    bool isDue(unsigned serverNumber, tm& now);
    // The retry series of a connection not due by schedule: true when a retry must start now.
    bool takeRetry(unsigned connectionId);

    ConfigListeners<SchedulerConfig> m_scheduleConfigListeners[2];
    std::shared_ptr<SchedulerConfig> m_scheduleConfig[2];
    std::atomic<int> m_logModule{0};
    Mutex m_retryMutex{Mutex::MUTEX_TYPE_PLAIN};
    RetrySlot m_retryConfig[2];
};

} // namespace platform
