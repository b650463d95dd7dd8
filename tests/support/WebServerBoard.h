// The web server of a test: the process's access manager with an injected clock since boot and
// the account "admin"/"secret", a server of its own on a free loopback port, its working
// directory a temporary folder holding "./www" and "./data". Header only; link tolm_http.
#pragma once

#include "settings/AccessConfig.h"
#include "support/CurlPeer.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"
#include "web/http/AccessManager.h"
#include "web/http/Http.h"
#include "web/http/HttpRest.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tolmtest {

class WebServerBoard {
public:
    static constexpr const char* LOGIN = "admin";
    static constexpr const char* PASSWORD = "secret";

    WebServerBoard() : m_workingDirectory(m_dir.path()) {
        m_dir.write("www/index.html", "<html>index</html>");
        m_dir.write("data/.keep", "");
        AccessManagerMod::AccessManager::releaseInstance();
        access()->SetUpTimeSource([this] { return uptime.load(); });
        setPassword(PASSWORD);
        server = std::make_unique<http::http>();
        server->setPort(0);
    }
    ~WebServerBoard() {
        server.reset();
        rest.reset();
        AccessManagerMod::AccessManager::releaseInstance();
    }

    static AccessManagerMod::AccessManager* access() { return AccessManagerMod::AccessManager::getConcreteInstance(); }

    void setPassword(const std::string& password) {
        auto config = std::make_shared<platform::AccessConfig>();
        config->m_login = LOGIN;
        config->m_password = password;
        access()->apply(config);
    }

    // Init with the start-up's arguments, then the REST routes.
    void start(bool loopback = true, bool newWeb = false, bool withRest = true) {
        server->Init(17, loopback, newWeb);
        if (withRest) {
            rest = std::make_unique<http::http_rest>();
            rest->Init(17, *server);
        }
        port = server->getBoundPort();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    const TempDir& dir() const { return m_dir; }

    // A session key from a REST login.
    std::string restLogin() {
        CurlReply reply = Curl({"-X", "POST", "-d", R"({"user":"admin","password":"secret"})", url("/auth")});
        if (reply.status != 200 || reply.body.size() < 3)
            return {};
        return reply.body.substr(1, reply.body.size() - 2);
    }

    std::atomic<long> uptime{1000};
    std::unique_ptr<http::http> server;
    std::unique_ptr<http::http_rest> rest;
    uint16_t port = 0;

private:
    TempDir m_dir;
    WorkingDirectory m_workingDirectory;
};

} // namespace tolmtest
