// An FTP server on a free loopback port, serving a fresh temporary folder to the user "u" with
// the password "p" (python3-pyftpdlib, run by /usr/bin/python3). Its log holds every command it
// received ("<- STOR name") and every reply ("-> 226 ..."), so a test can check from the server
// side what a client did. Stopped and reaped by the destructor.
#pragma once

#include "support/PeerProcess.h"
#include "support/TempDir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolmtest {

class FtpServer {
public:
    static constexpr const char* kUser = "u";
    static constexpr const char* kPassword = "p";

    // The rights of the user in one folder of the served one and below it, in the letters of
    // pyftpdlib ("elradfmwMT" is every right: e change folder, l list, r download, a append,
    // d delete, f rename, m make folder, w upload, M change mode, T change time). The folder is
    // made when it does not exist. {"DATA", "elradfmMT"} refuses every upload into "DATA".
    struct FolderRights {
        std::string folder;
        std::string perm;
    };

    // throttleBytesPerSec > 0 limits each data connection, both ways, to that rate. refusedStore
    // > 0 answers that upload (STOR, counted from 1 over the server's life) with 550. `rights`
    // narrow what the user may do in the folders they name (550 for what is refused). `host` is the
    // loopback address it listens on: "127.0.0.1" or "::1" (anything else is refused). Unless
    // answersSize, every SIZE is answered 502: a server that never tells a file's size first.
    explicit FtpServer(unsigned throttleBytesPerSec = 0, unsigned refusedStore = 0,
                       std::vector<FolderRights> rights = {}, std::string host = "127.0.0.1", bool answersSize = true);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    uint16_t port() const { return m_port; }
    // "ftp://127.0.0.1:<port>", "ftp://[::1]:<port>" on IPv6
    std::string url() const;
    // The served folder, the user's "/".
    const std::string& root() const { return m_root; }
    // root() + "/" + relative
    std::string file(const std::string& relative) const { return m_root + "/" + relative; }
    // Stops and continues the server process (SIGSTOP, SIGCONT): a server that hangs.
    void pause() const;
    void resume() const;
    // Kills the server at once (SIGKILL, as a crash would), in the middle of whatever transfer it
    // serves, and reaps it. The served folder stays.
    void kill();
    // A new server, without throttle, refusal or narrowed rights, on the same served folder and
    // address and a new port.
    void restart();
    // The server's log: commands received and replies sent (of the current process; "" once
    // killed).
    std::string log() const { return m_process ? m_process->log() : std::string(); }
    // Waits until the log holds `marker` and returns the log from the marker's line on; throws
    // after `timeoutMs`.
    std::string waitLog(const std::string& marker, unsigned timeoutMs) const {
        return m_process->waitLog(marker, timeoutMs);
    }

private:
    void start(unsigned throttleBytesPerSec, unsigned refusedStore, const std::vector<FolderRights>& rights);

    TempDir m_dir;
    std::string m_root;
    std::string m_host;
    bool m_answersSize = true;
    std::unique_ptr<PeerProcess> m_process;
    uint16_t m_port = 0;
    unsigned m_starts = 0;
};

} // namespace tolmtest
