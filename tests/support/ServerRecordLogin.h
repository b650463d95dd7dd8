// Logs in to a file server with the FTP part of a server record as the board's file exchange does
// (the record's scheme and address, its login, password and port), asks whether one file is
// there, and logs out. What the server received is then in its own log (tolmtest::FtpServer).
#pragma once

#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/FtpClient.h"
#include "settings/ServerConfig.h"

#include <gtest/gtest.h>

#include <exception>
#include <iostream>
#include <string>

namespace tolmtest {

// True when the session went through and the file was there; false when the server refused the
// login or the exchange failed (the reason is traced).
inline bool LogInWithServerRecord(const rsi::ServerConfig& record, const std::string& remoteFile) {
    EXPECT_EQ(0, U_FtpClientLibInit());
    bool found = false;
    try {
        const rsi::FtpServerConfig& ftp = record.m_ftp;
        UtilsCpp::FtpClient client(record.getSchemePrefix() + ftp.m_address, ftp.m_login, ftp.m_password,
                                   static_cast<unsigned short>(ftp.m_port));
        client.SetOpTimeout(10);
        client.Connect();
        found = client.FileExists(remoteFile);
        client.Disconnect();
    } catch (const std::exception& e) {
        std::cerr << "login with the server record: " << e.what() << '\n';
    }
    EXPECT_EQ(0, U_FtpClientLibUnInit());
    return found;
}

} // namespace tolmtest
