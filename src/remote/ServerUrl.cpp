#include "remote/ServerUrl.h"

#include "foundation/base/Log.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Network.h"
#include "foundation/utils/StringToNum.h"
#include "settings/ServerConfig.h"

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

SftpHostKeyForgetting::SftpHostKeyForgetting(int logId, std::string knownHostsDir)
    : m_logId(logId), m_knownHostsDir(std::move(knownHostsDir)) {}

void SftpHostKeyForgetting::apply(std::shared_ptr<rsi::ServerConfig> config) {
    if (!config || !config->isSftpType() || config->m_ftp.m_address.empty())
        return;
    const int64_t port = config->m_ftp.m_port;
    const uint16_t urlPort = UtilsCpp::IsNumberInRangeOf<uint16_t>(port) ? static_cast<uint16_t>(port) : 0;
    const int err = U_FtpClientForgetHostKey(m_knownHostsDir.c_str(), ServerBaseUrl(*config).c_str(), urlPort);
    if (err != 0)
        U_LogWarning(static_cast<unsigned>(m_logId), "SFTP host key of %s not forgotten (%d)\n",
                     config->m_ftp.m_address.c_str(), err);
}

} // namespace Tolm2_RSI2Mod
