/*
 * Runs rclone as a child process on a port the system picks, reads that port back from the
 * server's log, and waits on it before the constructor ends. The URL is built from the port found
 * this way.
 */
#include "support/WebDavServer.h"

#include "support/TestCa.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tolmtest {

namespace {
const char* const kStarted = "WebDav Server started on ";
const char* const kHost = "127.0.0.1:";
} // namespace

WebDavServer::WebDavServer(const TestCa* ca, const std::string& user, const std::string& password)
    : m_root(m_dir.file("root")), m_tls(ca != nullptr) {
    std::filesystem::create_directories(m_root);
    std::filesystem::create_directories(m_dir.file("cache"));
    std::string config = m_dir.write("rclone.conf", "");
    // Port 0 lets the kernel choose a free port, so parallel servers don't collide. With a
    // directory cache time of 0s, files a test puts straight into the folder aren't hidden by an
    // older listing.
    std::vector<std::string> args = {"serve",
                                     "webdav",
                                     "--addr",
                                     "127.0.0.1:0",
                                     "--config",
                                     config,
                                     "--cache-dir",
                                     m_dir.file("cache"),
                                     "--dir-cache-time",
                                     "0s",
                                     "-vv"};
    if (ca != nullptr)
        args.insert(args.end(), {"--cert", ca->certFile(), "--key", ca->keyFile()});
    if (!user.empty())
        args.insert(args.end(), {"--user", user, "--pass", password});
    args.push_back(m_root);
    m_process = std::make_unique<PeerProcess>("/usr/bin/rclone", args, m_dir.file("server.log"), "rclone", false);
    std::string from = m_process->waitLog(kStarted, 30000);
    size_t at = from.find(kHost);
    try {
        if (at == std::string::npos)
            throw std::out_of_range(from);
        int port = std::stoi(from.substr(at + std::char_traits<char>::length(kHost)));
        if (port <= 0 || port > 65535)
            throw std::out_of_range(from);
        m_port = static_cast<uint16_t>(port);
    } catch (const std::exception&) {
        throw std::runtime_error("WebDAV server gave no port (Debian package rclone): " + from.substr(0, 200));
    }
    m_process->waitAccepting(m_port, 10000);
}

// Members are destroyed in reverse order, so m_process goes before m_dir, whose folder the server
// uses.
WebDavServer::~WebDavServer() = default;

std::string WebDavServer::url() const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

} // namespace tolmtest
