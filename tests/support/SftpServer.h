// An SFTP server on a free loopback port, serving a fresh temporary folder to the user "u" with
// the password "p" (rclone serve sftp). It never touches the host's accounts: no authorized keys
// of the host are read, and its configuration and generated host keys stay in the temporary
// folder. Its debug log names every file operation. Stopped and reaped by the destructor.
#pragma once

#include "support/PeerProcess.h"
#include "support/TempDir.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tolmtest {

class SftpServer {
public:
    static constexpr const char* kUser = "u";
    static constexpr const char* kPassword = "p";

    SftpServer();
    ~SftpServer();
    SftpServer(const SftpServer&) = delete;
    SftpServer& operator=(const SftpServer&) = delete;

    uint16_t port() const { return m_port; }
    // "sftp://127.0.0.1:<port>"
    std::string url() const;
    // The served folder, the user's "/".
    const std::string& root() const { return m_root; }
    std::string file(const std::string& relative) const { return m_root + "/" + relative; }
    std::string log() const { return m_process->log(); }

private:
    TempDir m_dir;
    std::string m_root;
    std::unique_ptr<PeerProcess> m_process;
    uint16_t m_port = 0;
};

} // namespace tolmtest
