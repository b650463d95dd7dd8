// The description of one remote file that a remote command asks the board to fetch: a firmware
// package for the firmware download (connection 3, server index 2) or a script key file for the
// script-key download (connection 4, server index 3). A server record, so that the connection
// engine and the file connections take it as they take the settings of a remote server, but it
// is never loaded or saved: it lives only as long as the connection that uses it.
//
// The record is built from the command's URL, login, password, checksum and interface by
// MakeGetRemoteFileConfig, which takes only a plain file name from the URL (a name that could
// reach outside the connection's folders or hide itself is refused). No lock: it is filled
// before the run starts and never changed afterwards. It holds a password: nothing here logs.
#pragma once

#include "settings/ServerConfig.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tolm2_RSI2Mod {

constexpr const char* REMOTE_FILE_TYPE_HTTP = "http";
constexpr const char* REMOTE_FILE_TYPE_HTTPS = "https";

class GetRemoteFileConfig : public rsi::ServerConfig {
public:
    // The server index: 2 for the firmware download, 3 for the script-key download.
    explicit GetRemoteFileConfig(int serverIndex);

    bool isHttpType() const { return m_serverType == REMOTE_FILE_TYPE_HTTP; }
    bool isHttpsType() const { return m_serverType == REMOTE_FILE_TYPE_HTTPS; }
    // True for "http" and "https" too.
    bool isFileBasedType() const override;
    // 80 for "http", 443 for "https"; 443 after an assertion for another type.
    int64_t getHttpxDefaultPort() const;
    // "http://" and "https://" for the two HTTP types, else the server record's prefix.
    std::string getSchemePrefix() const override;

    // The last element of the URL's path, a plain name.
    std::string m_fileName;
    // The MD5 digest of the file as hexadecimal text (firmware only; "" when not given).
    std::string m_checkSum;
};

// What a remote command gives to describe the file to fetch.
struct RemoteFileParams {
    // "<scheme>://<host>[:<port>]/<directory>/<file name>", scheme ftp, sftp, http or https.
    std::string url;
    std::string login;
    std::string password;
    std::string checkSum;
    // "modem" or "ethernet".
    std::string interface;
};

// The record for connection 3 (firmware) or 4 (script key). The URL's host becomes the address,
// its port (or the type's default: 21, 22, 80, 443) the port, its path without the last element
// (percent-escapes decoded; "/" when there is none) the directory "dir_bin", the last element the
// file name; a query or fragment is dropped. Throws
// UtilsCpp::InvalidArgumentException: "Invalid argument : URL empty", "Unknown scheme : <scheme>",
// "Invalid argument : URL host" (missing, or holding a blank, a control character or "@"),
// "Invalid argument : URL port", "Invalid argument : URL path" (a bad escape),
// "Invalid argument : URL file name" (empty, ".", "..", hidden, or not a plain name once decoded),
// "Invalid interface : <interface>", "Invalid argument : login empty" and
// "Invalid argument : password empty" (ftp and sftp), "Invalid argument : checksum empty" (when
// required), and for another connection number "Invalid argument : connection".
std::shared_ptr<GetRemoteFileConfig> MakeGetRemoteFileConfig(unsigned connectionId, const RemoteFileParams& params,
                                                             bool checkSumRequired);

} // namespace Tolm2_RSI2Mod
