/*
 * Starts rclone as an SFTP server on a loopback port that the system picks, reads the port back
 * from the server's log, and waits on that port before the constructor returns.
 */
#include "support/SftpServer.h"

#include <filesystem>
#include <stdexcept>

namespace tolmtest {

namespace {
const char* const kListening = "SFTP server listening on 127.0.0.1:";
}

SftpServer::SftpServer() : m_root(m_dir.file("root")) {
    std::filesystem::create_directories(m_root);
    std::filesystem::create_directories(m_dir.file("cache"));
    // An empty key list instead of the host user's authorized keys.
    std::string keys = m_dir.write("authorized_keys", "");
    // Empty as well, which keeps the host user's rclone settings out.
    std::string config = m_dir.write("rclone.conf", "");
    m_process = std::make_unique<PeerProcess>(
        "/usr/bin/rclone",
        std::vector<std::string>{"serve", "sftp", "--user", kUser, "--pass", kPassword, "--addr", "127.0.0.1:0",
                                 "--authorized-keys", keys, "--config", config, "--cache-dir", m_dir.file("cache"),
                                 "--dir-cache-time", "0s", "-vv", m_root},
        m_dir.file("server.log"), "rclone", false);
    std::string from = m_process->waitLog(kListening, 30000);
    try {
        // stoi stops after the digits, so "40213" and a line end behind the marker give 40213. A
        // text shorter than the marker, or with no number after it, throws and ends in the same
        // error as a port outside 1 to 65535.
        int port = std::stoi(from.substr(std::char_traits<char>::length(kListening)));
        if (port <= 0 || port > 65535)
            throw std::out_of_range(from);
        m_port = static_cast<uint16_t>(port);
    } catch (const std::exception&) {
        throw std::runtime_error("SFTP server gave no port (Debian package rclone): " + from.substr(0, 200));
    }
    m_process->waitAccepting(m_port, 10000);
}

SftpServer::~SftpServer() = default;

std::string SftpServer::url() const {
    return "sftp://127.0.0.1:" + std::to_string(m_port);
}

} // namespace tolmtest
