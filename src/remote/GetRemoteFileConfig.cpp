/*
 * Turns a download command's URL, credentials and checksum into a server record that a file
 * connection can use. MakeGetRemoteFileConfig cuts the URL into scheme, authority and path, checks
 * the pieces and the other parameters, and only then creates the record. Its own checks end in
 * Refuse, which throws, and later steps count on that: they use positions and values without
 * testing them again. The class itself adds the two HTTP types to the base record's file-based
 * types and leaves the other types to the base.
 */
#include "remote/GetRemoteFileConfig.h"

#include "foundation/base/Assert.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/UrlEncode.h"
#include "foundation/utils/Exceptions.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace Tolm2_RSI2Mod {

namespace {

// Server indexes are one below the connection numbers: connection 3 uses index 2 and connection 4
// uses index 3.
constexpr int kFirmwareServerIndex = 2;
constexpr int kScriptKeyServerIndex = 3;
constexpr unsigned kFirmwareConnection = 3;
constexpr unsigned kScriptKeyConnection = 4;

// Must never return: the code after a failed check would otherwise go on with, for instance, a
// position that is npos.
[[noreturn]] void Refuse(const std::string& text) {
    throw UtilsCpp::InvalidArgumentException(text);
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The byte is passed as unsigned char because std::tolower is undefined for negative values
    // other than EOF, and a signed char above 0x7F is negative.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool IsDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A host name or address as libcurl takes it: no credentials ("@"), no blank, no control byte.
bool IsHost(std::string_view host) {
    // As signed values, bytes from 0x80 up would be negative and be refused along with the control
    // bytes; as unsigned ones they pass.
    return !host.empty() && std::none_of(host.begin(), host.end(), [](unsigned char c) {
        return c <= 0x20 || c == 0x7F || c == '@' || c == '/' || c == '\\';
    });
}

struct Authority {
    std::string host;
    int64_t port = 0; // 0: the type's default
};

// "<host>", "<host>:<port>", "[<IPv6>]" or "[<IPv6>]:<port>".
Authority ParseAuthority(std::string_view authority) {
    Authority result;
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            Refuse("Invalid argument : URL host");
        result.host = std::string(authority.substr(1, close - 1));
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                Refuse("Invalid argument : URL host");
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        // The first colon ends the host, so an IPv6 address needs its brackets: "fe80::1" splits
        // into "fe80" and ":1", which the port check refuses. Without a colon, substr takes the
        // whole text as host.
        const size_t colon = authority.find(':');
        result.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
    }
    if (!IsHost(result.host))
        Refuse("Invalid argument : URL host");
    // A colon with nothing after it is accepted and leaves port 0, as if no port had been given; a
    // written "0" is refused by the range check, so 0 keeps its one meaning.
    if (hasPort && !portText.empty()) {
        // Five digits at most: the value then fits before the range check.
        if (!IsDigits(portText) || portText.size() > 5)
            Refuse("Invalid argument : URL port");
        result.port = std::stoll(std::string(portText));
        if (result.port < 1 || result.port > 65535)
            Refuse("Invalid argument : URL port");
    }
    return result;
}

std::string DecodePath(std::string_view path) {
    if (path.empty())
        return {};
    // Percent-decoding never lengthens a text, so the input's size plus one byte for the
    // terminating zero is enough.
    std::vector<char> buffer(path.size() + 1, '\0');
    if (U_UrlDecoding(path.data(), path.size(), buffer.data(), buffer.size()) != 0)
        Refuse("Invalid argument : URL path");
    return std::string(buffer.data());
}

// Expects a scheme that MakeGetRemoteFileConfig has already checked: whatever is not ftp, sftp or
// http is taken for https.
int64_t DefaultPort(const std::string& type) {
    if (type == "ftp")
        return 21;
    if (type == "sftp")
        return 22;
    if (type == REMOTE_FILE_TYPE_HTTP)
        return 80;
    return 443;
}

} // namespace

GetRemoteFileConfig::GetRemoteFileConfig(int serverIndex) : rsi::ServerConfig(serverIndex) {}

bool GetRemoteFileConfig::isFileBasedType() const {
    return isHttpType() || isHttpsType() || rsi::ServerConfig::isFileBasedType();
}

int64_t GetRemoteFileConfig::getHttpxDefaultPort() const {
    if (isHttpType())
        return 80;
    U_ASSERT(isHttpsType());
    return 443;
}

std::string GetRemoteFileConfig::getSchemePrefix() const {
    if (isHttpsType())
        return "https://";
    if (isHttpType())
        return "http://";
    return rsi::ServerConfig::getSchemePrefix();
}

std::shared_ptr<GetRemoteFileConfig> MakeGetRemoteFileConfig(unsigned connectionId, const RemoteFileParams& params,
                                                             bool checkSumRequired) {
    if (connectionId != kFirmwareConnection && connectionId != kScriptKeyConnection)
        Refuse("Invalid argument : connection");
    if (params.url.empty())
        Refuse("Invalid argument : URL empty");

    const std::string_view url(params.url);
    const size_t schemeEnd = url.find("://");
    const std::string scheme = Lower(url.substr(0, schemeEnd));
    if (schemeEnd == std::string_view::npos ||
        (scheme != "ftp" && scheme != "sftp" && scheme != REMOTE_FILE_TYPE_HTTP && scheme != REMOTE_FILE_TYPE_HTTPS))
        Refuse("Unknown scheme : " + (schemeEnd == std::string_view::npos ? params.url : scheme));

    std::string_view rest = url.substr(schemeEnd + 3);
    // A query or a fragment does not belong to the file's path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    const size_t pathStart = rest.find('/');
    const Authority authority = ParseAuthority(rest.substr(0, pathStart));
    const std::string_view rawPath = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);

    // The name becomes a local file name under the connection's folder and in the inbox. It is
    // split off before decoding and checked once decoded, so that an escaped "/" or ".." is
    // refused as the plain one is.
    const size_t lastSlash = rawPath.rfind('/');
    const std::string fileName =
        lastSlash == std::string_view::npos ? std::string() : DecodePath(rawPath.substr(lastSlash + 1));
    if (!U_FileNameIsPlain(fileName))
        Refuse("Invalid argument : URL file name");
    // With the raw path "/a/b/f.bin" the last slash is at 4 and the directory is "/a/b"; with
    // "/f.bin" it is at 0, and the empty result becomes "/" below.
    const std::string decodedDirectory =
        lastSlash == std::string_view::npos ? std::string() : DecodePath(rawPath.substr(0, lastSlash));
    // Built as a new string rather than assigned over the decoded one: g++ 12 at -O2 takes the
    // assignment for an overlapping copy (-Wrestrict) and the release build stops.
    const std::string directory = decodedDirectory.empty() ? std::string(1, '/') : decodedDirectory;

    if (params.interface != rsi::SERVER_CONFIG_INTERFACE_MODEM &&
        params.interface != rsi::SERVER_CONFIG_INTERFACE_ETHERNET)
        Refuse("Invalid interface : " + params.interface);
    // Only the file servers need a login and a password; an HTTP or HTTPS download may come
    // without them.
    const bool fileServer = scheme == "ftp" || scheme == "sftp";
    if (fileServer && params.login.empty())
        Refuse("Invalid argument : login empty");
    if (fileServer && params.password.empty())
        Refuse("Invalid argument : password empty");
    if (checkSumRequired && params.checkSum.empty())
        Refuse("Invalid argument : checksum empty");

    // Only two connection numbers got past the first check, so the second choice here can only be
    // the script key.
    auto config = std::make_shared<GetRemoteFileConfig>(connectionId == kFirmwareConnection ? kFirmwareServerIndex
                                                                                            : kScriptKeyServerIndex);
    config->m_serverType = scheme;
    config->m_interface = params.interface;
    config->m_ftp.m_address = authority.host;
    config->m_ftp.m_port = authority.port != 0 ? authority.port : DefaultPort(scheme);
    config->m_ftp.m_login = params.login;
    config->m_ftp.m_password = params.password;
    config->m_ftp.m_dir_bin = directory;
    config->m_fileName = fileName;
    config->m_checkSum = params.checkSum;
    // The login, the password and the decoded folder go to the server's control channel.
    config->checkFields();
    return config;
}

} // namespace Tolm2_RSI2Mod
