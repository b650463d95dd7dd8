// The web values of one remote server: "config.servers.server<n>", its settings, which the browser
// reads and changes, and "status.servers.server<n>", a status kept for the browser that only says
// "obsolete" (the last connection's result lives in the status file).
//
// The settings shown are a copy of the configuration manager's record, refreshed by `apply`, and
// published without the two passwords; a set request that carries no password keeps the stored
// one. A certificate or key field may carry a new file as "<name>/<Base64 content>": every such
// text is checked (plain name, strict Base64, at most kMaxCertificateBytes) before anything is
// written, and the field then names the file. The files an MQTT-over-TLS record uses are written
// before the record is applied and put back when it is refused (platform::Vorna::
// setServerConfigWithCertificates), so a refused set or a failed write leaves the settings and the
// certificates on disk as they were.
//
// Two actions: "##connect##" asks the remote link for a connection to this server on request of
// the web, "##abort##" stops the run in progress.
//
// Threads: requests on the web server's pool threads; `apply` on whichever thread stores the
// server's settings (the request's own during a set). The page mutex guards the shown copy.
#pragma once

#include "platform/CertificateText.h"
#include "settings/ConfigListener.h"
#include "settings/ServerConfig.h"
#include "web/model/WebSetting.h"
#include "web/pages/GuardedSetting.h"

#include <cstddef>
#include <memory>
#include <string>

namespace server {

// The shown copy: a record of no server until the stored one is applied.
class ShownServerConfig : public rsi::ServerConfig {
public:
    ShownServerConfig() : rsi::ServerConfig(-1) {}
};

class ServerStatus : public UtilsCpp::JsonFields {
public:
    ServerStatus();
    std::string m_lastConnection;
};

class ServerData : public Pages::GuardedSettingRw<ShownServerConfig>,
                   public platform::ConfigListener<rsi::ServerConfig> {
public:
    // The largest certificate or key file the page takes.
    static constexpr std::size_t kMaxCertificateBytes = platform::kMaxCertificateBytes;

    // Server 1 or 2 (any other number names server 2); publishes the status and the stored
    // settings.
    ServerData(int logModule, int serverNumber);

    void apply(std::shared_ptr<rsi::ServerConfig> config) override;
    // "" when stored. A certificate field that is neither a plain file name nor
    // "<plain name>/<strict Base64>" within the size limit answers "error:invalid certificate
    // <name>" and nothing is stored; the manager's refusals and the failure to write a
    // certificate pass as exceptions, the settings and the files left as they were.
    std::string set(ShownServerConfig* merged) override;
    // As the base's; a set that carries the file server's address forgets the SFTP host key
    // recorded for it once the settings are stored.
    std::string setRequest(std::shared_ptr<jsonCtrl::IfWebValueWritable> value, jsonCtrl::JsonPtr data) override;
    // "##connect##": the remote link's start, whose refusals pass as exceptions; "##abort##": ""
    // or "Error on abort"; any other name "" with no effect.
    std::string action(jsonCtrl::JsonPtr result, std::string name, jsonCtrl::JsonPtr data) override;

    // Writes and publishes the status.
    void UpdateStatus();

    // The JSON of a server record without its passwords.
    static std::string publicJson(rsi::ServerConfig& config);

private:
    int m_logModule;
    int m_serverNumber;
    jsonCtrl::WebObjectRo<ServerStatus> m_status;
};

} // namespace server
