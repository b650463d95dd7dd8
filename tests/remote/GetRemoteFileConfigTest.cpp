#include "remote/GetRemoteFileConfig.h"

#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace get_remote_file_config_test {

namespace {

using Tolm2_RSI2Mod::GetRemoteFileConfig;
using Tolm2_RSI2Mod::MakeGetRemoteFileConfig;
using Tolm2_RSI2Mod::RemoteFileParams;

RemoteFileParams Params(const std::string& url, const std::string& interface = "ethernet") {
    RemoteFileParams params;
    params.url = url;
    params.login = "u";
    params.password = "p";
    params.checkSum = "0123456789abcdef0123456789abcdef";
    params.interface = interface;
    return params;
}

struct UrlCase {
    const char* url;
    const char* type;
    const char* address;
    int64_t port;
    const char* directory;
    const char* fileName;
};

TEST(GetRemoteFileConfig, TheUrlGivesTypeAddressPortDirectoryAndFileName) {
    const UrlCase cases[] = {
        {"ftp://files.example.invalid/fw/pkg.vrn", "ftp", "files.example.invalid", 21, "/fw", "pkg.vrn"},
        {"sftp://10.0.0.7/keys/site.json", "sftp", "10.0.0.7", 22, "/keys", "site.json"},
        {"http://files.example.invalid/pkg.vrn", "http", "files.example.invalid", 80, "/", "pkg.vrn"},
        {"https://files.example.invalid/a/b/c/pkg.vrn", "https", "files.example.invalid", 443, "/a/b/c", "pkg.vrn"},
        {"ftp://127.0.0.1:2121/fw/pkg.vrn", "ftp", "127.0.0.1", 2121, "/fw", "pkg.vrn"},
        {"ftp://127.0.0.1:/fw/pkg.vrn", "ftp", "127.0.0.1", 21, "/fw", "pkg.vrn"},
        {"FTP://127.0.0.1/fw/pkg.vrn", "ftp", "127.0.0.1", 21, "/fw", "pkg.vrn"},
        {"sftp://[::1]:2222/pkg.vrn", "sftp", "::1", 2222, "/", "pkg.vrn"},
        {"https://h.example.invalid/my%20dir/pkg%201.vrn", "https", "h.example.invalid", 443, "/my dir", "pkg 1.vrn"},
        {"https://h.example.invalid/fw/pkg.vrn?token=1#frag", "https", "h.example.invalid", 443, "/fw", "pkg.vrn"},
        {"ftp://h.example.invalid//pkg.vrn", "ftp", "h.example.invalid", 21, "/", "pkg.vrn"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        auto config = MakeGetRemoteFileConfig(3, Params(c.url), true);
        ASSERT_TRUE(config);
        EXPECT_EQ(c.type, config->m_serverType);
        EXPECT_EQ(c.address, config->m_ftp.m_address);
        EXPECT_EQ(c.port, config->m_ftp.m_port);
        EXPECT_EQ(c.directory, config->m_ftp.m_dir_bin);
        EXPECT_EQ(c.fileName, config->m_fileName);
        EXPECT_EQ("ethernet", config->m_interface);
        EXPECT_EQ("u", config->m_ftp.m_login);
        EXPECT_EQ("p", config->m_ftp.m_password);
        EXPECT_EQ("0123456789abcdef0123456789abcdef", config->m_checkSum);
        EXPECT_EQ(2, config->m_serverNumber);
        EXPECT_TRUE(config->isFileBasedType());
        EXPECT_FALSE(config->isMqttBasedType());
        EXPECT_TRUE(config->isEnabled());
    }
    EXPECT_EQ(3, MakeGetRemoteFileConfig(4, Params("ftp://h/k/site.json", "modem"), false)->m_serverNumber);
}

struct RefusalCase {
    const char* name;
    RemoteFileParams params;
    unsigned connection;
    bool checkSumRequired;
    const char* message;
};

RemoteFileParams With(RemoteFileParams params, std::string RemoteFileParams::*member, const std::string& value) {
    params.*member = value;
    return params;
}

TEST(GetRemoteFileConfig, ABadDescriptionIsRefusedWithItsCause) {
    const RemoteFileParams ftp = Params("ftp://127.0.0.1/fw/pkg.vrn");
    const RefusalCase cases[] = {
        {"no URL", Params(""), 3, true, "Invalid argument : URL empty"},
        {"other scheme", Params("gopher://127.0.0.1/pkg.vrn"), 3, true, "Unknown scheme : gopher"},
        {"webdav scheme", Params("webdav://127.0.0.1/pkg.vrn"), 3, true, "Unknown scheme : webdav"},
        {"no scheme", Params("127.0.0.1/pkg.vrn"), 3, true, "Unknown scheme : 127.0.0.1/pkg.vrn"},
        {"no host", Params("ftp:///fw/pkg.vrn"), 3, true, "Invalid argument : URL host"},
        {"credentials in the host", Params("ftp://a@127.0.0.1/pkg.vrn"), 3, true, "Invalid argument : URL host"},
        {"blank in the host", Params("ftp://a b/pkg.vrn"), 3, true, "Invalid argument : URL host"},
        {"open bracket", Params("ftp://[::1/pkg.vrn"), 3, true, "Invalid argument : URL host"},
        {"port 0", Params("ftp://127.0.0.1:0/pkg.vrn"), 3, true, "Invalid argument : URL port"},
        {"port beyond 16 bits", Params("ftp://127.0.0.1:65536/pkg.vrn"), 3, true, "Invalid argument : URL port"},
        {"port not a number", Params("ftp://127.0.0.1:21a/pkg.vrn"), 3, true, "Invalid argument : URL port"},
        {"long port", Params("ftp://127.0.0.1:0000000021/pkg.vrn"), 3, true, "Invalid argument : URL port"},
        {"no path", Params("ftp://127.0.0.1"), 3, true, "Invalid argument : URL file name"},
        {"a folder", Params("ftp://127.0.0.1/fw/"), 3, true, "Invalid argument : URL file name"},
        {"dot", Params("ftp://127.0.0.1/fw/."), 3, true, "Invalid argument : URL file name"},
        {"dot dot", Params("ftp://127.0.0.1/fw/.."), 3, true, "Invalid argument : URL file name"},
        {"hidden", Params("ftp://127.0.0.1/fw/.hidden"), 3, true, "Invalid argument : URL file name"},
        {"escaped dot dot", Params("ftp://127.0.0.1/fw/%2E%2E"), 4, false, "Invalid argument : URL file name"},
        {"escaped slash", Params("ftp://127.0.0.1/fw/..%2Fpkg.vrn"), 3, true, "Invalid argument : URL file name"},
        {"escaped line feed", Params("ftp://127.0.0.1/fw/a%0Ab"), 3, true, "Invalid argument : URL file name"},
        {"option-like name", Params("ftp://127.0.0.1/fw/-rf"), 3, true, "Invalid argument : URL file name"},
        {"escaped NUL", Params("ftp://127.0.0.1/fw/a%00b"), 3, true, "Invalid argument : URL path"},
        {"no interface", Params("ftp://127.0.0.1/pkg.vrn", ""), 3, true, "Invalid interface : "},
        {"SD card", Params("ftp://127.0.0.1/pkg.vrn", "sdcard"), 3, true, "Invalid interface : sdcard"},
        {"no login", With(ftp, &RemoteFileParams::login, ""), 3, true, "Invalid argument : login empty"},
        {"no password", With(ftp, &RemoteFileParams::password, ""), 4, false, "Invalid argument : password empty"},
        {"sftp without password", With(Params("sftp://h/k.json"), &RemoteFileParams::password, ""), 4, false,
         "Invalid argument : password empty"},
        {"no checksum", With(ftp, &RemoteFileParams::checkSum, ""), 3, true, "Invalid argument : checksum empty"},
        {"a server's connection", ftp, 1, true, "Invalid argument : connection"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)MakeGetRemoteFileConfig(c.connection, c.params, c.checkSumRequired);
            ADD_FAILURE() << "accepted";
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            EXPECT_STREQ(c.message, e.GetMessage());
        }
    }
}

TEST(GetRemoteFileConfig, HttpSourcesNeedNoCredentialsAndTheKeyNeedsNoChecksum) {
    RemoteFileParams params = Params("https://127.0.0.1/fw/pkg.vrn");
    params.login.clear();
    params.password.clear();
    EXPECT_TRUE(MakeGetRemoteFileConfig(3, params, true));
    params = Params("ftp://127.0.0.1/keys/site.json");
    params.checkSum.clear();
    auto config = MakeGetRemoteFileConfig(4, params, false);
    EXPECT_EQ("", config->m_checkSum);
}

struct TypeCase {
    const char* type;
    bool fileBased;
    const char* prefix;
};

TEST(GetRemoteFileConfig, TheHttpTypesAreFileSourcesWithTheirOwnSchemeAndPort) {
    const TypeCase cases[] = {
        {"http", true, "http://"}, {"https", true, "https://"},  {"ftp", true, "ftp://"},
        {"sftp", true, "sftp://"}, {"webdav", true, "https://"}, {"mqtt", false, "mqtt://"},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.type);
        GetRemoteFileConfig config(2);
        config.m_serverType = c.type;
        const rsi::ServerConfig& asServer = config;
        EXPECT_EQ(c.fileBased, asServer.isFileBasedType());
        EXPECT_EQ(c.prefix, asServer.getSchemePrefix());
    }
    GetRemoteFileConfig config(2);
    config.m_serverType = "http";
    EXPECT_TRUE(config.isHttpType());
    EXPECT_EQ(80, config.getHttpxDefaultPort());
    config.m_serverType = "https";
    EXPECT_TRUE(config.isHttpsType());
    EXPECT_EQ(443, config.getHttpxDefaultPort());
    tolmtest::AssertCapture asserts;
    config.m_serverType = "ftp";
    EXPECT_EQ(443, config.getHttpxDefaultPort());
    EXPECT_EQ(1u, asserts.count());
}

} // namespace

} // namespace get_remote_file_config_test
