// The SD card of the board as a file server: a remote server whose interface is the card gets an
// SDCardConnection instead of a client-based connection. While the connection lives the card is
// mounted at "/tmp/sdcard"; each remote path of the exchange ("/CONFIG/x.ini", "/DATA/...")
// becomes the path under the mount point, an upload a copy onto the card, a fetch a copy from it.
// The public operations of FtpConnection work over it unchanged.
//
// The card is foreign storage: a remote path with a ".." element is refused, and so is any path
// that meets a symbolic link on the card (links are never followed there). Copies in either
// direction go to "<name>.tmp" beside the destination and are renamed into place once complete,
// so a power cut or a pulled card never leaves a half-written file under the real name; a fetch
// replaces an existing local file that way, as the other transports do.
//
// The class also keeps the process-wide record of the card's state and space, shown by the web
// status page, and calls the registered state listeners each time the state is set.
//
// Ownership: as every connection, owned through a std::shared_ptr of this type for one connection
// run. Building it mounts the card (a failure throws and leaves nothing mounted); destroying it
// unmounts the card and leaves the state record as it was.
//
// Threads: one connection run uses the card at a time (the remote link serialises runs). The state
// record is read and written whole under a lock; listeners run on the thread that sets the state,
// without any lock, and must return quickly. The listener list has a lock of its own, held only
// while it is changed or copied for a call round, so a listener may come or go at any time (one
// removed during a round may still get that round's call).
#pragma once

#include "settings/FtpConnection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct statvfs;

namespace platform {

enum e_sdCardStatus : int {
    SDCARD_STATUS_UNKNOWN = 0,     // no connection to the card since start
    SDCARD_STATUS_OK = 1,          // mounted and its statistics read
    SDCARD_STATUS_MOUNT_ERROR = 2, // the mount command failed
    SDCARD_STATUS_READ_ERROR = 3,  // mounted, but its statistics could not be read
};

class SDCardConnection : public FtpConnection {
public:
    struct SDCardConnectionStatus {
        uint64_t freeSpace = 0;        // bytes: block size times free blocks
        uint64_t totalSpace = 0;       // bytes: block size times blocks
        uint32_t freeSpacePercent = 0; // free blocks times 100 over blocks, rounded down
        e_sdCardStatus status = SDCARD_STATUS_UNKNOWN;
    };
    using StateListener = std::function<void(const SDCardConnectionStatus&)>;
    // What addStateListener answers, to remove that listener again; never 0.
    using StateListenerId = uint64_t;
    // The statistics reader of a mounted file system: 0 and the numbers, or -1 (errno set).
    using StatvfsFunction = int (*)(const char* path, struct statvfs* out);

    // The card device and its mount point (board paths).
    static constexpr const char* SDCARD_DEVICE = "/dev/mmcblk0p1";
    static constexpr const char* SDCARD_MOUNT_POINT = "/tmp/sdcard";

    // Mounts the card and records its state (listeners called: state 1, then the new sizes with
    // state 1 or 3). When the card cannot be mounted: connection status 6 reported for server + 1,
    // card state 2, and UtilsCpp::InvalidStateException (30020) "SD card mount error. Failed to
    // open SD card. Please check that the SD card is correctly inserted and formatted.".
    SDCardConnection(int server, std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> statusManagement,
                     UtilsCpp::Event* cancelEvent, std::shared_ptr<rsi::ServerConfig> serverConfig);
    // Unmounts the card; the state record stays as it is.
    ~SDCardConnection() override;

    // ---- class-wide ------------------------------------------------------------------------

    // Creates the mount point when it is not a directory and mounts the card there with
    // "-o nosuid,nodev,noexec". True when the mount command exits with 0; false when it does not,
    // when it cannot run, or when the mount point is a link or cannot be made.
    static bool mountSDCard();
    // Runs the unmount command; true when it exits with 0.
    static bool unmountSDCard();
    // Reads the mounted file system's statistics: the sizes (the percentage only for a non-zero
    // block count) and state 1; when unreadable, sizes 0 and state 3. Listeners are called.
    static void refreshSDCardStats();
    // Stores the state into the record and calls the listeners.
    static void setSDCardStatus(e_sdCardStatus status);
    // Calls every listener in registration order with a copy of the whole record.
    static void callStateListeners();
    // Copies the whole record into `out`.
    static void getSDCardConnectionStatus(SDCardConnectionStatus& out);
    // True when the server settings select the SD-card interface (false for none).
    static bool isSDCardConfigured(std::shared_ptr<rsi::ServerConfig> serverConfig);
    // Replaces the statistics reader (null: statvfs itself) and returns the previous one. For
    // tests, which have no card; not while a connection run may read the statistics.
    static StatvfsFunction setStatvfsFunction(StatvfsFunction function);

    // Appends a listener (an empty one is ignored and answers 0) and answers its identifier.
    static StateListenerId addStateListener(StateListener listener);
    // Removes the listener of that identifier; nothing for an unknown one.
    static void removeStateListener(StateListenerId id);

    // The same test on this connection's own server settings.
    bool isSDCardConfigured() const;

    // The connection number plus 1: the id under which connection statuses are reported.
    const int32_t m_serverNumber;

protected:
    // A card file missing: UtilsCpp::RemoteFileNotFoundException (30121). A failed copy reports
    // status 8 and is rethrown. A refused path: UtilsCpp::InvalidArgumentException.
    void doGetFile(std::string_view remoteFilePath, std::string_view localFilePath) override;
    // The card file's modification time. Missing: UtilsCpp::RemoteFileNotFoundException (30121);
    // unreadable: UtilsCpp::InvalidStateException (30020).
    int32_t doGetLastChange(std::string_view remoteFilePath) override;
    // Creates the card folder when missing (its failure: logged, status 7, the file-system
    // exception) and removes an existing card file (true then).
    bool doPreparePutFile(std::string_view remoteFilePath) override;
    // Copies the local file onto the card; a failure is logged, reports status 7 and is rethrown.
    void doPutFile(std::string_view localFilePath, std::string_view remoteFilePath) override;
    // Removal is not offered on the card: always UtilsCpp::NotImplementedException (30002).
    void doRemoveFile(std::string_view remoteFilePath) override;
};

} // namespace platform
