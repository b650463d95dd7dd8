// Commands that change settings remotely, typically by SMS when the logger cannot reach its
// server: "apn" rewrites the access point name, login and password of the modem settings;
// "ftp", "sftp" and "https" make remote server 1 an FTP, SFTP or WebDAV server. Both go through
// the settings' owners, which check, save and apply the new record; a refused record leaves the
// previous one in force. Passwords reach no log line.
#pragma once

#include "foundation/json/JsonFields.h"
#include "remote/commands/CommandCall.h"

#include <cstdint>
#include <string>

namespace Tolm2CmdSMS {

namespace internal {

// The new settings of server 1 for one server type: {"server", "address", "login", "password",
// "port", "interface"}; the port defaults to the type's (21, 22, 443), the interface to
// "ethernet"; "server" is the address when "address" is empty.
class ServerParams : public UtilsCpp::JsonFieldsNG {
public:
    explicit ServerParams(const std::string& serverType);

    std::string server;
    std::string address;
    std::string login;
    std::string password;
    int64_t port = 0;
    std::string interface = "ethernet";
};

// The access point name, login and password: JSON, any key of the modem record (the three are
// emptied first); text, 0 to 3 arguments in that order. Waits at most 60 s for the device
// configuration lent to another (UtilsCpp::TryAgainException, nothing changed).
std::string commandApn(const CommandCall& call);
// Server 1 as a server of the type ("ftp", "sftp" or "webdav"): JSON, the ServerParams keys;
// text, 1 to 5 arguments: address, login, password, port, interface (trimmed, lower-cased).
// "Invalid interface for server config" (30003) unless the interface is "ethernet" or "modem".
std::string commandFtp(const CommandCall& call, const std::string& serverType);

} // namespace internal

class ApnCommand {
public:
    explicit ApnCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const { return internal::commandApn(m_call); }

private:
    CommandCall m_call;
};

// "ftp", "sftp" and "https" (server type "webdav").
template <const char* kServerType> class ServerCommand {
public:
    explicit ServerCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const { return internal::commandFtp(m_call, kServerType); }

private:
    CommandCall m_call;
};

inline constexpr char kFtpServerType[] = "ftp";
inline constexpr char kSftpServerType[] = "sftp";
inline constexpr char kWebDavServerType[] = "webdav";

} // namespace Tolm2CmdSMS
