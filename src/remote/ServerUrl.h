// The base URL of a file server's record, as every route that reaches one forms it: the scheme of
// the record's type and its address, an IPv6 literal between brackets (a URL reads the colons of a
// bare one as the start of a port). Also the host key bookkeeping of SFTP servers that follows
// their settings: beside the recorded keys, a note per server says the type, address and port its
// key was taken for; the key is forgotten when the server's record no longer has them, or when the
// operator saves the server's address (REST, the page, the "sftp" command), the way to let a
// reinstalled server in. A record applied again unchanged (a restart, a file from the server that
// changes other settings) forgets nothing.
//
// Functions of no state but the notes; the listener is called on the thread of the settings change.
#pragma once

#include "foundation/transfer/FtpClient.h"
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

// Forgets the recorded host key of an SFTP server whose record no longer names the type, address
// and port the key was taken for (its note in the known-hosts folder, "server<n>.key_for"), unless
// the other server's record still does; then notes what the record names now. The first record
// seen without a note (the keys of an earlier release) is noted and forgets nothing. A removal or
// a note that fails is logged; the settings are never refused for it.
class SftpHostKeyForgetting : public platform::ConfigListener<rsi::ServerConfig> {
public:
    // `knownHostsDir` is the folder of the SFTP clients' known-hosts files.
    SftpHostKeyForgetting(int logId, std::string knownHostsDir);
    void apply(std::shared_ptr<rsi::ServerConfig> config) override;

private:
    int m_logId;
    std::string m_knownHostsDir;
};

// The operator saved the address of the server (by REST, the page or the "sftp" command): the key
// recorded for it is forgotten, so that the next connection records the key it is shown. Nothing
// for a record of another type or without an address; a removal that fails is logged.
void ForgetSftpHostKeyOfSavedAddress(const rsi::ServerConfig& config, int logId,
                                     const std::string& knownHostsDir = U_FTP_KNOWN_HOSTS_DIR_DEFAULT);

} // namespace Tolm2_RSI2Mod
