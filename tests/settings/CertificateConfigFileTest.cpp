#include "settings/CertificateConfigFile.h"

#include "foundation/utils/Exceptions.h"
#include "settings/ConfigCheckResult.h"
#include "settings/ConfigHeader.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/FtpConnectionPeer.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace certificate_config_file_test {

namespace {

namespace fs = std::filesystem;
using platform::CertificateConfigFile;
using platform::ConfigCheckResult;
using tolmtest::TempDir;

constexpr const char* kName = "client key.pem";

std::string Mode(const std::string& path) {
    return tolmtest::TempDir::mode(path);
}

class Certificates : public testing::Test {
protected:
    Certificates() : work(peer.sandbox.host("/work")) { fs::create_directories(peer.server.file("CERT")); }

    static void writeLocal(const std::string& content) {
        fs::create_directories("data/certificates");
        std::ofstream(std::string("data/certificates/") + kName, std::ios::binary | std::ios::trunc) << content;
    }
    // One exchange of the certificate, as the platform core runs it.
    std::shared_ptr<ConfigCheckResult> exchange() {
        CertificateConfigFile file(kName, 12);
        file.readConfig();
        auto result = file.ftpSynchroV1(peer.connection, false);
        if (result->action == ConfigCheckResult::GET_REMOTE && result->success)
            file.takeRemoteCopy(peer.connection);
        file.finalizeFtpSynchroV1(peer.connection, result);
        return result;
    }
    // Marks the local certificate as changed, as its writer does.
    static void markChanged() {
        CertificateConfigFile file(kName, 12);
        file.readConfig();
        file.saveConfig(true);
    }
    std::string remote() const { return TempDir::read(peer.server.file(std::string("CERT/") + kName)); }

    tolmtest::FtpConnectionPeer peer;
    tolmtest::WorkingDirectory work;
};

TEST_F(Certificates, ALocalCertificateReachesTheServerByteForByteAndSoDoesALocalChange) {
    static const char kFirst[] = "-----BEGIN PRIVATE KEY-----\n\x01\x02\xff\0tail";
    std::string first(kFirst, sizeof kFirst - 1);
    writeLocal(first);
    EXPECT_EQ(ConfigCheckResult::SEND_LOCAL, exchange()->action);
    EXPECT_EQ(first, remote());
    // Unchanged on both sides: nothing goes.
    EXPECT_EQ(ConfigCheckResult::NO_ACTION, exchange()->action);

    static const char kSecond[] = "second\0version\r\n";
    std::string second(kSecond, sizeof kSecond - 1);
    writeLocal(second);
    markChanged();
    EXPECT_EQ(ConfigCheckResult::SEND_LOCAL, exchange()->action);
    EXPECT_EQ(second, remote());
    EXPECT_TRUE(TempDir::tmpFiles(peer.connection->getTmpOutDir()).empty());
    EXPECT_TRUE(TempDir::tmpFiles(peer.server.file("CERT")).empty());
}

TEST_F(Certificates, TheOutFileCarriesTheCounterAndStaysPrivate) {
    writeLocal("certificate");
    fs::permissions(std::string("data/certificates/") + kName, fs::perms(0644));
    markChanged();
    markChanged();
    CertificateConfigFile file(kName, 12);
    file.readConfig();
    auto out = file.createV1FtpOutFile(peer.connection);
    ASSERT_TRUE(out);
    EXPECT_EQ(kName, out->m_fileName);
    EXPECT_EQ(peer.connection->getTmpOutDir(), out->m_dir);
    EXPECT_EQ(2, out->cptModified);
    EXPECT_EQ("certificate", TempDir::read(out->m_dir + "/" + kName));
    EXPECT_EQ("600", Mode(out->m_dir + "/" + kName));
    EXPECT_EQ("/CERT", file.getV1FtpPath(peer.connection));
    peer.serverConfig->m_ftp.m_dir_cert = "/keys";
    EXPECT_EQ("/keys", file.getV1FtpPath(peer.connection));
}

TEST_F(Certificates, AServerCopyIsTakenInPlaceOfTheLocalOne) {
    writeLocal("local");
    fs::permissions(std::string("data/certificates/") + kName, fs::perms(0644));
    std::ofstream(peer.server.file(std::string("CERT/") + kName)) << "from the server\n";
    EXPECT_EQ(ConfigCheckResult::GET_REMOTE, exchange()->action);
    EXPECT_EQ("from the server\n", TempDir::read(std::string("data/certificates/") + kName));
    EXPECT_EQ("600", Mode(std::string("data/certificates/") + kName));
    // The time stamp is recorded: the same server copy is not taken twice.
    EXPECT_EQ(ConfigCheckResult::NO_ACTION, exchange()->action);
}

// An empty copy on the server would leave the TLS link without its key: the local copy stays, and
// the server's is taken once it holds one.
TEST_F(Certificates, AnEmptyServerCopyKeepsTheLocalOne) {
    writeLocal("local key");
    std::ofstream(peer.server.file(std::string("CERT/") + kName), std::ios::trunc).flush();
    auto result = exchange();
    EXPECT_EQ(ConfigCheckResult::GET_REMOTE, result->action);
    EXPECT_FALSE(result->success);
    EXPECT_TRUE(peer.status->contains(std::string("Empty certificate file ") + kName + " on the server, keep local"))
        << testing::PrintToString(peer.status->texts());
    EXPECT_EQ("local key", TempDir::read(std::string("data/certificates/") + kName));

    std::ofstream(peer.server.file(std::string("CERT/") + kName), std::ios::trunc) << "new key";
    struct utimbuf times {};
    times.actime = times.modtime = time(nullptr) - 60;
    ASSERT_EQ(0, utime(peer.server.file(std::string("CERT/") + kName).c_str(), &times));
    EXPECT_TRUE(exchange()->success);
    EXPECT_EQ("new key", TempDir::read(std::string("data/certificates/") + kName));
}

TEST_F(Certificates, AMissingLocalCertificateIsNothingToSend) {
    CertificateConfigFile file(kName, 12);
    file.readConfig();
    EXPECT_EQ(nullptr, file.createV1FtpOutFile(peer.connection));
    // Neither side holds it: the exchange does nothing, and nothing reaches the server.
    EXPECT_EQ(ConfigCheckResult::NO_ACTION, exchange()->action);
    EXPECT_FALSE(fs::exists(peer.server.file(std::string("CERT/") + kName)));
}

TEST_F(Certificates, NamesThatAreNotPlainAreRefusedAtConstruction) {
    tolmtest::AssertCapture asserts;
    for (const char* name : {"../config/config.json", "", "a/b", ".hidden", "-x", "x\n"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(CertificateConfigFile(name, 12), UtilsCpp::InvalidArgumentException);
    }
    EXPECT_EQ(1u, asserts.count()); // the empty name
    EXPECT_FALSE(fs::exists("data/config/config.json"));
}

} // namespace

} // namespace certificate_config_file_test
