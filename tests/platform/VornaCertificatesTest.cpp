#include "platform/Vorna.h"

#include "foundation/utils/Base64.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "platform/CertificateText.h"
#include "settings/ConfigHeader.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "settings/VornaConfigGroup.h"
#include "support/FtpConnectionPeer.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vorna_certificates_test {

namespace {

namespace fs = std::filesystem;
using tolmtest::TempDir;

std::string Mode(const std::string& path) {
    return tolmtest::TempDir::mode(path);
}

std::string Local(const std::string& name) {
    return "data/certificates/" + name;
}

// The change counter of a certificate's configuration file, -1 when it has none.
long long Counter(const std::string& name) {
    const std::string path = "data/config/certificates/" + name + ".json";
    if (!fs::exists(path))
        return -1;
    const std::string text = TempDir::read(path);
    const size_t at = text.find("\"cptModified\"");
    if (at == std::string::npos)
        return -1;
    return std::stoll(text.substr(text.find(':', at) + 1));
}

const std::string kBinary("-----BEGIN PRIVATE KEY-----\n\x01\x02\xff\0\r\ntail", 38);

class Certificates : public testing::Test {
protected:
    Certificates() : work(peer.sandbox.host("/work")) { fs::create_directories(peer.server.file("CERT")); }

    // Server 0 is the file server of the connection; server 1 is a TLS broker naming the files.
    void pendingTlsServer(const std::string& ca, const std::string& cert, const std::string& key) {
        auto group = std::make_shared<platform::VornaConfigGroup>();
        auto broker = std::make_shared<rsi::ServerConfig>(1);
        broker->m_serverType = "mqtts";
        broker->m_mqtt.m_caCertFile = ca;
        broker->m_mqtt.m_certFile = cert;
        broker->m_mqtt.m_keyFile = key;
        group->m_serverConfigs[1] = broker;
        peer.connection->m_futureConfigGroup = group;
    }
    std::string remote(const std::string& name) const { return TempDir::read(peer.server.file("CERT/" + name)); }
    void writeRemote(const std::string& name, const std::string& content) const {
        std::ofstream(peer.server.file("CERT/" + name), std::ios::binary | std::ios::trunc) << content;
    }

    tolmtest::FtpConnectionPeer peer;
    tolmtest::WorkingDirectory work;
    platform::Vorna vorna;
};

TEST_F(Certificates, AWebTextIsWrittenByteForBytePrivatelyAndMarkedForSending) {
    const std::string text = "ca.pem/" + UtilsCpp::base64_encode(kBinary);
    EXPECT_EQ("ca.pem", vorna.saveCertificateFromBase64(text, 12));
    EXPECT_EQ(kBinary, TempDir::read(Local("ca.pem")));
    EXPECT_EQ("600", Mode(Local("ca.pem")));
    EXPECT_EQ(1, Counter("ca.pem"));

    // A copy that another program left readable is narrowed as it is replaced.
    fs::permissions(Local("ca.pem"), fs::perms(0644));
    EXPECT_EQ("ca.pem", vorna.saveCertificateFromBase64("ca.pem/" + UtilsCpp::base64_encode("v2"), 12));
    EXPECT_EQ("v2", TempDir::read(Local("ca.pem")));
    EXPECT_EQ("600", Mode(Local("ca.pem")));
    EXPECT_EQ(2, Counter("ca.pem"));
    EXPECT_TRUE(TempDir::tmpFiles("data/certificates").empty());
}

TEST_F(Certificates, ARefusedTextChangesNothingAndKeepsTheContentOutOfTheMessage) {
    ASSERT_EQ("ca.pem", vorna.saveCertificateFromBase64("ca.pem/" + UtilsCpp::base64_encode("kept"), 12));
    struct Case {
        const char* text;
        const char* shownName;
    };
    const Case cases[] = {
        {"nocontent", "nocontent"},      {"", ""},
        {"ca.pem/", "ca.pem"},           // nothing to write
        {"ca.pem/a2Vw", nullptr},        // valid: written below, not in this table
        {"ca.pem/a2VwdA", "ca.pem"},     // a group cut short
        {"ca.pem/a2Vw\ndA==", "ca.pem"}, // a line break
        {"ca.pem/a2Vw dA==", "ca.pem"},  // a blank
        {"ca.pem/a2=wdA==", "ca.pem"},   // padding inside
        {"ca.pem/a2Vwdb==", "ca.pem"},   // bits no byte uses
        {"ca.pem/a2Vw-A==", "ca.pem"},   // outside the alphabet
        {"../config/x/a2Vw", ".."},      // not a plain name
        {".hidden/a2Vw", ".hidden"},     {"-rf/a2Vw", "-rf"},
    };
    for (const Case& c : cases) {
        if (c.shownName == nullptr)
            continue;
        SCOPED_TRACE(c.text);
        try {
            vorna.saveCertificateFromBase64(c.text, 12);
            ADD_FAILURE() << "accepted";
        } catch (const UtilsCpp::IOException& e) {
            const std::string message = e.what();
            EXPECT_NE(std::string::npos,
                      message.find(std::string("Error decoding or saving certificate ") + c.shownName))
                << message;
            EXPECT_EQ(std::string::npos, message.find("a2V")) << message;
        }
    }
    EXPECT_EQ("kept", TempDir::read(Local("ca.pem")));
    EXPECT_EQ(1, Counter("ca.pem"));
    EXPECT_FALSE(fs::exists("data/config/x"));
    EXPECT_FALSE(fs::exists("data/certificates/.hidden"));
}

TEST(CertificateText, EveryContentRoundTripsAndOnlyItsCanonicalFormIsAccepted) {
    for (std::string content : {std::string("k"), std::string("ke"), std::string("key"), kBinary}) {
        SCOPED_TRACE(content.size());
        platform::CertificateText parsed;
        ASSERT_TRUE(platform::ParseCertificateText("n/" + UtilsCpp::base64_encode(content), parsed));
        EXPECT_EQ("n", parsed.name);
        EXPECT_EQ(content, parsed.content);
    }
    platform::CertificateText parsed;
    EXPECT_FALSE(platform::ParseCertificateText("n/aw", parsed));   // unpadded
    EXPECT_FALSE(platform::ParseCertificateText("n/aw=", parsed));  // half padded
    EXPECT_FALSE(platform::ParseCertificateText("n/a===", parsed)); // three pads
    EXPECT_TRUE(platform::ParseCertificateText("n/a/8=", parsed));  // "/" in the content is a digit
    EXPECT_EQ(std::string("\x6b\xff", 2), parsed.content);
}

TEST_F(Certificates, TheExchangeSendsLocalCopiesTakesTheServersAndNeverSendsTheKey) {
    pendingTlsServer("ca.pem", "dev.pem", "dev.key");
    vorna.saveCertificateFromBase64("ca.pem/" + UtilsCpp::base64_encode(kBinary), 12);
    vorna.saveCertificateFromBase64("dev.key/" + UtilsCpp::base64_encode("local secret"), 12);
    writeRemote("dev.pem", "server certificate\n");

    vorna.synchroCertificates(peer.connection);
    EXPECT_EQ(kBinary, remote("ca.pem"));
    EXPECT_FALSE(fs::exists(peer.server.file("CERT/dev.key")));
    EXPECT_EQ("server certificate\n", TempDir::read(Local("dev.pem")));
    EXPECT_EQ("600", Mode(Local("dev.pem")));
    EXPECT_EQ("local secret", TempDir::read(Local("dev.key")));
    EXPECT_EQ(std::string::npos, peer.server.log().find("STOR dev.key"));

    // A key put on the server is taken; the one taken copy is not taken again.
    writeRemote("dev.key", "server secret");
    vorna.synchroCertificates(peer.connection);
    EXPECT_EQ("server secret", TempDir::read(Local("dev.key")));
    EXPECT_EQ("600", Mode(Local("dev.key")));
    EXPECT_EQ("server secret", remote("dev.key"));
    EXPECT_TRUE(TempDir::tmpFiles(peer.connection->getTmpInDir()).empty());
    EXPECT_TRUE(TempDir::tmpFiles(peer.connection->getTmpOutDir()).empty());
    EXPECT_EQ(std::string::npos, peer.server.log().find("STOR dev.key"));
}

TEST_F(Certificates, WithoutATlsServerNothingIsExchanged) {
    peer.connection->m_futureConfigGroup = std::make_shared<platform::VornaConfigGroup>();
    vorna.saveCertificateFromBase64("ca.pem/" + UtilsCpp::base64_encode("x"), 12);
    vorna.synchroCertificates(peer.connection);
    EXPECT_FALSE(fs::exists(peer.server.file("CERT/ca.pem")));
    EXPECT_TRUE(peer.status->texts().empty());
}

TEST(CertificatesCancel, ACancelledSendingPassesAndReleasesTheModuleLock) {
    UtilsCpp::Event cancel(true);
    tolmtest::FtpConnectionPeer peer(&cancel);
    tolmtest::WorkingDirectory work(peer.sandbox.host("/work"));
    fs::create_directories(peer.server.file("CERT"));
    platform::Vorna vorna;
    auto group = std::make_shared<platform::VornaConfigGroup>();
    auto broker = std::make_shared<rsi::ServerConfig>(1);
    broker->m_serverType = "mqtts";
    broker->m_mqtt.m_caCertFile = "ca.pem";
    group->m_serverConfigs[1] = broker;
    peer.connection->m_futureConfigGroup = group;
    vorna.saveCertificateFromBase64("ca.pem/" + UtilsCpp::base64_encode("x"), 12);

    EXPECT_THROW(vorna.synchroCertificates(peer.connection), UtilsCpp::CanceledException);
    EXPECT_FALSE(fs::exists(peer.server.file("CERT/ca.pem")));
    // Not recorded: still to be sent; and the lock is free again.
    EXPECT_EQ("ca.pem", vorna.saveCertificateFromBase64("ca.pem/" + UtilsCpp::base64_encode("y"), 12));
    EXPECT_EQ(2, Counter("ca.pem"));
}

} // namespace

} // namespace vorna_certificates_test
