#include "remote/ServerUrl.h"

#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Network.h"
#include "foundation/utils/StringToNum.h"
#include "settings/ServerConfig.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

namespace Tolm2_RSI2Mod {

std::string UrlHost(const std::string& address) {
    const bool bare = !address.empty() && address.front() != '[';
    return bare && UtilsCpp::IsIpv6Literal(address) ? "[" + address + "]" : address;
}

std::string BareHost(const std::string& address) {
    const bool bracketed = address.size() >= 2 && address.front() == '[' && address.back() == ']';
    return bracketed && UtilsCpp::IsIpv6Literal(address) ? address.substr(1, address.size() - 2) : address;
}

std::string ServerBaseUrl(const rsi::ServerConfig& config) {
    return config.getSchemePrefix() + UrlHost(config.m_ftp.m_address);
}

namespace {

// What a server's key was taken for; "" for a record that takes none (another type, no address).
std::string KeyOwnerOf(const rsi::ServerConfig& config) {
    if (!config.isSftpType() || config.m_ftp.m_address.empty())
        return std::string();
    return config.m_serverType + '\n' + config.m_ftp.m_address + '\n' + std::to_string(config.m_ftp.m_port) + '\n';
}

std::string NotePath(const std::string& dir, int serverNumber) {
    return dir + "/server" + std::to_string(serverNumber + 1) + ".key_for";
}

// A note holds three short lines at most; anything else is no note.
constexpr std::streamsize kNoteMaxBytes = 512;

// The note's text, or nothing when there is none (or it cannot be read).
std::optional<std::string> ReadNote(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(static_cast<size_t>(kNoteMaxBytes) + 1, '\0');
    in.read(text.data(), kNoteMaxBytes + 1);
    if (in.bad() || in.gcount() > kNoteMaxBytes)
        return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// "sftp://<host>" and the port of an owner's text.
bool ParseOwner(const std::string& owner, std::string& url, uint16_t& port) {
    const size_t first = owner.find('\n');
    const size_t second = first == std::string::npos ? std::string::npos : owner.find('\n', first + 1);
    if (second == std::string::npos || owner.substr(0, first) != "sftp")
        return false;
    const std::string address = owner.substr(first + 1, second - first - 1);
    const std::string portText = owner.substr(second + 1, owner.find('\n', second + 1) - second - 1);
    if (address.empty())
        return false;
    int64_t number = 0;
    try {
        number = UtilsCpp::StringToNum<int64_t>(portText);
    } catch (const std::exception&) {
        return false;
    }
    url = "sftp://" + UrlHost(address);
    port = UtilsCpp::IsNumberInRangeOf<uint16_t>(number) ? static_cast<uint16_t>(number) : 0;
    return true;
}

void ForgetKeyOf(const std::string& owner, const std::string& dir, int logId) {
    std::string url;
    uint16_t port = 0;
    if (!ParseOwner(owner, url, port))
        return;
    const int err = U_FtpClientForgetHostKey(dir.c_str(), url.c_str(), port);
    if (err != 0)
        U_LogWarning(static_cast<unsigned>(logId), "SFTP host key of %s not forgotten (%d)\n", url.c_str(), err);
}

} // namespace

SftpHostKeyForgetting::SftpHostKeyForgetting(int logId, std::string knownHostsDir)
    : m_logId(logId), m_knownHostsDir(std::move(knownHostsDir)) {}

void SftpHostKeyForgetting::apply(std::shared_ptr<rsi::ServerConfig> config) {
    if (!config || config->m_serverNumber < 0 || config->m_serverNumber >= rsi::NB_SERVERS)
        return;
    const std::string owner = KeyOwnerOf(*config);
    const std::string path = NotePath(m_knownHostsDir, config->m_serverNumber);
    const std::optional<std::string> noted = ReadNote(path);
    if (noted && *noted == owner)
        return;
    if (noted && !noted->empty()) {
        // Both servers may reach the same SFTP server: its key stays while the other one does.
        const std::optional<std::string> other = ReadNote(NotePath(m_knownHostsDir, 1 - config->m_serverNumber));
        if (!other || *other != *noted) {
            U_LogNotice(static_cast<unsigned>(m_logId),
                        "SFTP server of connection %d changed: the host key recorded for the former one is forgotten\n",
                        config->m_serverNumber + 1);
            ForgetKeyOf(*noted, m_knownHostsDir, m_logId);
        }
    }
    if (owner.empty() && !noted)
        return;
    const std::string folder = m_knownHostsDir;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored); // a failure shows in the write below
    const int err = U_FileReplaceAtomic(path.c_str(), owner.data(), owner.size(), 0600);
    if (err != 0)
        U_LogWarning(static_cast<unsigned>(m_logId), "SFTP host key note %s not written (%d)\n", path.c_str(), err);
}

void ForgetSftpHostKeyOfSavedAddress(const rsi::ServerConfig& config, int logId, const std::string& knownHostsDir) {
    const std::string owner = KeyOwnerOf(config);
    if (owner.empty())
        return;
    U_LogNotice(static_cast<unsigned>(logId),
                "SFTP server %s: its address was saved, the next connection records the host key it is shown\n",
                config.m_ftp.m_address.c_str());
    ForgetKeyOf(owner, knownHostsDir, logId);
}

} // namespace Tolm2_RSI2Mod
