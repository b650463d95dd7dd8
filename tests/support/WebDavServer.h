// A WebDAV server on a free loopback port serving a fresh temporary folder (rclone serve webdav):
// GET, HEAD, PUT and DELETE of files, with Last-Modified and Content-Length. Plain HTTP, or HTTPS
// with the server certificate of a TestCa; optionally behind basic authentication. Its
// configuration and cache stay in the temporary folder. Stopped and reaped by the destructor.
#pragma once

#include "support/PeerProcess.h"
#include "support/TempDir.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tolmtest {

class TestCa;

class WebDavServer {
public:
    // With a user, requests must authenticate with that user and password.
    explicit WebDavServer(const TestCa* ca = nullptr, const std::string& user = "", const std::string& password = "");
    ~WebDavServer();
    WebDavServer(const WebDavServer&) = delete;
    WebDavServer& operator=(const WebDavServer&) = delete;

    uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"
    std::string url() const;
    // The served folder, the server's "/".
    const std::string& root() const { return m_root; }
    std::string file(const std::string& relative) const { return m_root + "/" + relative; }
    std::string log() const { return m_process->log(); }

private:
    TempDir m_dir;
    std::string m_root;
    bool m_tls;
    std::unique_ptr<PeerProcess> m_process;
    uint16_t m_port = 0;
};

} // namespace tolmtest
