// The base URL of a file server's record, as every route that reaches one forms it: the scheme of
// the record's type and its address, an IPv6 literal between brackets (a URL reads the colons of a
// bare one as the start of a port). Also the host key bookkeeping of SFTP servers that follows
// their settings: whenever a server's settings are saved, the key recorded for it is forgotten,
// so that a reinstalled server can be let in by saving them again.
//
// Functions of no state; the listener is called on the thread of the settings change.
#pragma once

#include "settings/ConfigListener.h"

#include <memory>
#include <string>

namespace rsi {
class ServerConfig;
} // namespace rsi

namespace Tolm2_RSI2Mod {

// "[<address>]" for an IPv6 literal that is not bracketed yet, the address as it is otherwise.
std::string UrlHost(const std::string& address);
// The host a client that takes a bare host is given (a broker's address): an IPv6 literal
// without the brackets of the URL form, any other address as it is.
std::string BareHost(const std::string& address);
// The record's scheme prefix followed by UrlHost of its file-server address.
std::string ServerBaseUrl(const rsi::ServerConfig& config);

// Forgets the recorded host key of an SFTP server whose settings are saved (any other type:
// nothing). A removal that fails is logged; the settings are never refused for it.
class SftpHostKeyForgetting : public platform::ConfigListener<rsi::ServerConfig> {
public:
    // `knownHostsDir` is the folder of the SFTP clients' known-hosts files.
    SftpHostKeyForgetting(int logId, std::string knownHostsDir);
    void apply(std::shared_ptr<rsi::ServerConfig> config) override;

private:
    int m_logId;
    std::string m_knownHostsDir;
};

} // namespace Tolm2_RSI2Mod
