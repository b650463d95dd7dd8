// A file server of either protocol on loopback, chosen when it is made: FTP (see FtpServer, with
// its throttle) or SFTP (see SftpServer), for client tests that run each case against both.
#pragma once

#include "support/FtpServer.h"
#include "support/SftpServer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace tolmtest {

class FtpOrSftpServer {
public:
    explicit FtpOrSftpServer(bool sftp, unsigned throttleBytesPerSec = 0) {
        if (sftp)
            m_sftp = std::make_unique<SftpServer>();
        else
            m_ftp = std::make_unique<FtpServer>(throttleBytesPerSec);
    }

    bool sftp() const { return m_sftp != nullptr; }
    uint16_t port() const { return m_sftp ? m_sftp->port() : m_ftp->port(); }
    std::string url() const { return m_sftp ? m_sftp->url() : m_ftp->url(); }
    // The served folder, the user's "/".
    const std::string& root() const { return m_sftp ? m_sftp->root() : m_ftp->root(); }
    // root() + "/" + relative
    std::string file(const std::string& relative) const { return root() + "/" + relative; }
    std::string log() const { return m_sftp ? m_sftp->log() : m_ftp->log(); }
    // A server that hangs, and one that answers again (FTP only: see FtpServer).
    void pause() const { m_ftp->pause(); }
    void resume() const { m_ftp->resume(); }

private:
    std::unique_ptr<FtpServer> m_ftp;
    std::unique_ptr<SftpServer> m_sftp;
};

// `n` bytes of the pseudo-random sequence of `seed`: content that a transfer must keep unchanged.
inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

} // namespace tolmtest
