#include "remote/UpdateFirmwareStrategy.h"

#include "remote/GetRemoteFileConfig.h"
#include "remote/Tolm1CompliantConnectionStrategy.h"
#include "support/AssertCapture.h"
#include "support/ClientProgram.h"
#include "support/DownloadStrategyBoard.h"
#include "support/FtpOrSftpServer.h"
#include "support/FtpServer.h"
#include "support/HostFiles.h"
#include "support/RecordingHttpServer.h"
#include "support/SftpServer.h"
#include "support/TestCa.h"
#include "support/TextLines.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace update_firmware_strategy_test {

namespace {

using tolmtest::Occurrences;

namespace fs = std::filesystem;
using RSI2Mod::ConnectionResult;
using Strategy = tolmtest::BoardDownloadStrategy<Tolm2_RSI2Mod::UpdateFirmwareStrategy>;

constexpr unsigned kConnection = 3;

using tolmtest::ReadFile;
using tolmtest::WriteFile;

// The digest as md5sum computes it, in lower case.
std::string Md5(const std::string& path) {
    auto run = tolmtest::RunClientProgram("/usr/bin/md5sum", {path}, "coreutils", 10000);
    EXPECT_EQ(0, run.exitStatus) << run.output;
    return run.output.substr(0, 32);
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

enum class Source { Ftp, Sftp, Http, Https };

// One firmware source on loopback, serving its files below the URL's folder "/fw" (HTTP: "/files").
class FirmwareSource {
public:
    explicit FirmwareSource(Source source) : m_source(source) {
        switch (source) {
        case Source::Ftp:
        case Source::Sftp:
            m_fileServer = std::make_unique<tolmtest::FtpOrSftpServer>(source == Source::Sftp);
            break;
        case Source::Http:
            m_http = std::make_unique<tolmtest::RecordingHttpServer>();
            break;
        case Source::Https:
            m_ca = std::make_unique<tolmtest::TestCa>();
            m_http = std::make_unique<tolmtest::RecordingHttpServer>(m_ca.get());
            break;
        }
    }

    bool http() const { return m_http != nullptr; }
    std::string trustedCa() const { return m_ca ? m_ca->caFile() : std::string(); }
    // The served path of a file of the URL's folder.
    std::string file(const std::string& name) const {
        return http() ? m_http->file(name) : m_fileServer->file("fw/" + name);
    }
    std::string url(const std::string& name) const {
        return http() ? m_http->url() + "/files/" + name : m_fileServer->url() + "/fw/" + name;
    }
    uint16_t port() const { return http() ? m_http->port() : m_fileServer->port(); }
    const char* scheme() const {
        static const char* const schemes[] = {"ftp", "sftp", "http", "https"};
        return schemes[static_cast<int>(m_source)];
    }

private:
    Source m_source;
    std::unique_ptr<tolmtest::FtpOrSftpServer> m_fileServer;
    std::unique_ptr<tolmtest::TestCa> m_ca;
    std::unique_ptr<tolmtest::RecordingHttpServer> m_http;
};

class UpdateFirmwareStrategyTest : public tolmtest::DownloadStrategyBoard {
protected:
    static std::shared_ptr<Tolm2_RSI2Mod::GetRemoteFileConfig> Config(const std::string& url,
                                                                      const std::string& checkSum,
                                                                      const std::string& login = "u",
                                                                      const std::string& password = "p") {
        Tolm2_RSI2Mod::RemoteFileParams params;
        params.url = url;
        params.login = login;
        params.password = password;
        params.checkSum = checkSum;
        params.interface = "ethernet";
        return Tolm2_RSI2Mod::MakeGetRemoteFileConfig(kConnection, params, true);
    }
};

struct LandingCase {
    const char* name;
    Source source;
    bool upperCaseChecksum;
};

TEST_F(UpdateFirmwareStrategyTest, APackageWithItsChecksumLandsInTheInboxFromEverySource) {
    const LandingCase cases[] = {
        {"ftp", Source::Ftp, false},
        {"sftp", Source::Sftp, false},
        {"http", Source::Http, true},
        {"https", Source::Https, false},
    };
    for (const LandingCase& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareSource source(c.source);
        const std::string package = tolmtest::RandomBytes(300 * 1024, 7);
        WriteFile(source.file("pkg.vrn"), package);
        std::string checkSum = Md5(source.file("pkg.vrn"));
        if (c.upperCaseChecksum)
            checkSum = Upper(checkSum);
        // HTTP sources take any credentials; these are the ones the log must never show.
        const std::string login = source.http() ? "reader" : "u";
        const std::string password = source.http() ? "s3cret-pw" : "p";
        Strategy strategy(Config(source.url("pkg.vrn"), checkSum, login, password), source.trustedCa());
        log.clear();
        statuses.clear();

        EXPECT_EQ(ConnectionResult(RSI2Mod::SUCCESS, ""), run(strategy, kConnection));

        EXPECT_EQ(std::set<std::string>{"pkg.vrn"}, names("/INBOX"));
        EXPECT_EQ(package, ReadFile(board.host("/INBOX/pkg.vrn")));
        EXPECT_TRUE(names("/tmp/tmpFtpIn3").empty());
        const std::string init = std::string(source.http() ? "Http" : "Ftp") +
                                 " client init to update firmware url=" + c.name +
                                 "://127.0.0.1, port=" + std::to_string(source.port()) + ", login=" + login + " ...";
        EXPECT_EQ(1u, count(init));
        EXPECT_EQ(1u, count("Get new firmware pkg.vrn..."));
        EXPECT_EQ(1u, count("Get new firmware -> done"));
        EXPECT_EQ(source.http() ? 0u : 1u, count("Connect to server..."));
        EXPECT_EQ(source.http() ? 0u : 1u, count("Disconnect from server..."));
        EXPECT_EQ(source.http() ? 1u : 0u, count("Destroy HTTP client..."));
        if (source.http()) {
            EXPECT_EQ(0u, count(password));
        }
        // The route of the configured interface to the source alone: no clock servers, no clock.
        EXPECT_EQ(std::vector<std::vector<std::string>>{{"127.0.0.1"}}, strategy.routes);
        EXPECT_EQ(0u, strategy.syncs);
        ASSERT_FALSE(statusesOf(kConnection).empty());
        EXPECT_EQ(RSI2Mod::SUCCESS, statusesOf(kConnection).back());
        fs::remove(board.host("/INBOX/pkg.vrn"));
    }
}

struct FailureCase {
    const char* name;
    Source source;
    // The package served, and the name and checksum the command gives.
    bool served;
    const char* urlName;
    bool rightChecksum;
    const char* logged;
};

TEST_F(UpdateFirmwareStrategyTest, AFailedDownloadOrCheckFailsAfterTwoAttemptsAndLeavesTheInboxEmpty) {
    const FailureCase cases[] = {
        {"wrong checksum", Source::Ftp, true, "pkg.vrn", false, "Firmware MD5 is not matching"},
        {"wrong checksum over https", Source::Https, true, "pkg.vrn", false, "Firmware MD5 is not matching"},
        {"missing package", Source::Ftp, false, "pkg.vrn", true, "Getting file /fw/pkg.vrn failed"},
        {"missing package over http", Source::Http, false, "pkg.vrn", true, "Getting file /files/pkg.vrn failed"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareSource source(c.source);
        WriteFile(source.file("other.vrn"), "another package");
        if (c.served)
            WriteFile(source.file(c.urlName), tolmtest::RandomBytes(64 * 1024, 3));
        const std::string checkSum = c.rightChecksum ? Md5(source.file("other.vrn")) : std::string(32, '0');
        Strategy strategy(Config(source.url(c.urlName), checkSum), source.trustedCa());
        log.clear();
        statuses.clear();

        EXPECT_EQ(ConnectionResult(RSI2Mod::FAILED, "Connection failed"), run(strategy, kConnection));

        // Neither the package nor its hidden staging name reaches the inbox, nor stays behind.
        EXPECT_TRUE(names("/INBOX").empty());
        EXPECT_TRUE(names("/tmp/tmpFtpIn3").empty());
        EXPECT_EQ(2u, count("Get new firmware pkg.vrn..."));
        EXPECT_EQ(0u, count("Get new firmware -> done"));
        EXPECT_LE(1u, count(c.logged));
        EXPECT_EQ(RSI2Mod::FAILED, statusesOf(kConnection).back());
    }
}

TEST_F(UpdateFirmwareStrategyTest, ACancelDuringTheDownloadAbortsTheRunAndClosesTheSession) {
    // 64 KiB/s: the download of 4 MiB is still running when the cancel comes.
    tolmtest::FtpServer server(64 * 1024);
    WriteFile(server.file("fw/pkg.vrn"), tolmtest::RandomBytes(4 * 1024 * 1024, 5));
    Strategy strategy(Config(server.url() + "/fw/pkg.vrn", Md5(server.file("fw/pkg.vrn"))));

    auto result = std::async(std::launch::async, [&] { return run(strategy, kConnection); });
    (void)server.waitLog("RETR", 10000);
    cancel.SignalAll();

    EXPECT_EQ(ConnectionResult(RSI2Mod::ABORTED, "Connection aborted"), result.get());
    EXPECT_TRUE(names("/INBOX").empty());
    EXPECT_TRUE(names("/tmp/tmpFtpIn3").empty());
    EXPECT_EQ(1u, count("Disconnect from server..."));
    EXPECT_EQ(RSI2Mod::ABORTED, statusesOf(kConnection).back());
    // One attempt only: a cancel is not retried.
    EXPECT_EQ(1u, Occurrences(server.log(), "<- RETR"));
}

// A file exchange of a server, holding the family's lock on its own thread until released.
class FileExchangeHoldingTheLock {
public:
    FileExchangeHoldingTheLock()
        : m_thread([this] {
              std::lock_guard<std::recursive_timed_mutex> lock(
                  Tolm2_RSI2Mod::Tolm1CompliantConnectionStrategy::s_mutexExecutionForFtpLike);
              m_taken.set_value();
              m_release.get_future().wait();
          }) {
        m_taken.get_future().wait();
    }
    ~FileExchangeHoldingTheLock() { release(); }
    void release() {
        if (!m_thread.joinable())
            return;
        m_release.set_value();
        m_thread.join();
    }

private:
    std::promise<void> m_taken;
    std::promise<void> m_release;
    std::thread m_thread;
};

TEST_F(UpdateFirmwareStrategyTest, TheDownloadWaitsForTheFileExchangeOfTheServers) {
    tolmtest::FtpServer server;
    WriteFile(server.file("fw/pkg.vrn"), "package");
    const std::string checkSum = Md5(server.file("fw/pkg.vrn"));

    // The exchange outlasts the wait the reason allows: nothing is fetched.
    {
        FileExchangeHoldingTheLock exchange;
        Strategy waiting(Config(server.url() + "/fw/pkg.vrn", checkSum), "", 300);
        EXPECT_EQ(ConnectionResult(RSI2Mod::FAILED, "Other remote access already in progress"),
                  run(waiting, kConnection));
    }
    EXPECT_TRUE(names("/INBOX").empty());
    EXPECT_EQ(std::string::npos, server.log().find("<- USER"));

    // The exchange ends within the wait: the download, in progress all along, goes on then.
    FileExchangeHoldingTheLock exchange;
    Strategy waiting(Config(server.url() + "/fw/pkg.vrn", checkSum), "", 20000);
    auto result = std::async(std::launch::async, [&] { return run(waiting, kConnection); });
    EXPECT_TRUE(tolmtest::WaitFor([&] { return waiting.InProgress(); }));
    EXPECT_EQ(std::string::npos, server.log().find("<- USER"));
    exchange.release();
    EXPECT_EQ(ConnectionResult(RSI2Mod::SUCCESS, ""), result.get());
    EXPECT_EQ(std::set<std::string>{"pkg.vrn"}, names("/INBOX"));
}

TEST_F(UpdateFirmwareStrategyTest, ADescriptionWhoseFileNameIsNotPlainFetchesNothing) {
    // A description made by hand, past the command's own check: the name is checked again where
    // it becomes a path.
    tolmtest::FtpServer server;
    WriteFile(server.file("fw/pkg.vrn"), "package");
    for (const char* name : {"..", ".", ".hidden", "../pkg.vrn", "fw/pkg.vrn", ""}) {
        SCOPED_TRACE(name);
        auto config = Config(server.url() + "/fw/pkg.vrn", Md5(server.file("fw/pkg.vrn")));
        config->m_fileName = name;
        Strategy strategy(config);
        EXPECT_EQ(RSI2Mod::FAILED, run(strategy, kConnection).first);
        EXPECT_TRUE(names("/INBOX").empty());
        EXPECT_TRUE(names("/tmp/tmpFtpIn3").empty());
    }
    // Nor does a package without checksum pass for an update.
    auto config = Config(server.url() + "/fw/pkg.vrn", "0");
    config->m_checkSum.clear();
    Strategy strategy(config);
    log.clear();
    EXPECT_EQ(RSI2Mod::FAILED, run(strategy, kConnection).first);
    EXPECT_LE(1u, count("Invalid argument : checksum empty"));
    EXPECT_TRUE(names("/INBOX").empty());
    EXPECT_EQ(std::string::npos, server.log().find("<- RETR"));
}

TEST_F(UpdateFirmwareStrategyTest, ASourceTypeThatIsNotFetchedFailsTheRun) {
    auto config = Config("ftp://127.0.0.1:9/fw/pkg.vrn", std::string(32, '0'));
    config->m_serverType = "webdav";
    Strategy strategy(config);
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(ConnectionResult(RSI2Mod::FAILED, "Connection failed"), run(strategy, kConnection));
    EXPECT_TRUE(asserts.contains("[ASSERT] false failed in _ExecuteAfterSyncNtp"));
    EXPECT_TRUE(names("/INBOX").empty());
}

} // namespace

} // namespace update_firmware_strategy_test
