#include "remote/ScriptSetKeyStrategy.h"

#include "remote/GetRemoteFileConfig.h"
#include "remote/ScriptKeyConfig.h"
#include "support/AssertCapture.h"
#include "support/DownloadStrategyBoard.h"
#include "support/FtpOrSftpServer.h"
#include "support/FtpServer.h"
#include "support/HostFiles.h"
#include "support/LogCapture.h"
#include "support/RecordingHttpServer.h"
#include "support/TestCa.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>

namespace script_set_key_strategy_test {

namespace {

namespace fs = std::filesystem;
using RSI2Mod::ConnectionResult;
using Tolm2_RSI2Mod::ScriptKeyConfig;
using Strategy = tolmtest::BoardDownloadStrategy<Tolm2_RSI2Mod::ScriptSetKeyStrategy>;

constexpr unsigned kConnection = 4;
const std::string kKey = "00112233445566778899aabbccddeeff";
const std::string kIv = "FFEEDDCCBBAA99887766554433221100";
// The key in force before a download.
const std::string kPreviousFile =
    R"({"iv":"0123456789abcdef0123456789abcdef","key":"fedcba9876543210fedcba9876543210"})";

using tolmtest::ReadFile;
using tolmtest::WriteFile;

std::string KeyFile(const std::string& key, const std::string& iv, const std::string& more = "") {
    return R"({"key":")" + key + R"(","iv":")" + iv + "\"" + more + "}";
}

struct ReadCase {
    const char* name;
    std::string content;
    bool readable;
    std::string key;
    std::string iv;
};

TEST(ScriptKeyConfig, AFetchedFileReadsAsAKeyRecordOrAsNothing) {
    const ReadCase cases[] = {
        {"key and iv", KeyFile(kKey, kIv), true, kKey, kIv},
        {"other members", KeyFile(kKey, kIv, R"(,"comment":"site 7","n":[1,{"a":2}])"), true, kKey, kIv},
        {"iv missing", R"({"key":")" + kKey + "\"}", true, kKey, ""},
        {"null iv", R"({"key":")" + kKey + R"(","iv":null})", true, kKey, ""},
        {"number iv", R"({"key":")" + kKey + R"(","iv":12})", false, "", ""},
        {"object key", R"({"iv":")" + kIv + R"(","key":{}})", false, "", ""},
        {"not JSON", "key=" + kKey + "\niv=" + kIv + "\n", false, "", ""},
        {"an array", "[\"" + kKey + "\",\"" + kIv + "\"]", false, "", ""},
        {"a string", "\"" + kKey + "\"", false, "", ""},
        {"empty", "", false, "", ""},
        {"cut short", KeyFile(kKey, kIv).substr(0, 40), false, "", ""},
        {"binary", std::string("\x00\xff\x1f{\"key\"", 9), false, "", ""},
        {"too long", KeyFile(kKey, kIv) + std::string(Tolm2_RSI2Mod::SCRIPT_KEY_FILE_MAX, ' '), false, "", ""},
        {"deeply nested", std::string(100000, '['), false, "", ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptKeyConfig config;
        config.m_key = "left";
        config.m_iv = "over";
        EXPECT_EQ(c.readable, config.ReadFetched(c.content));
        EXPECT_EQ(c.key, config.m_key);
        EXPECT_EQ(c.iv, config.m_iv);
    }
    ScriptKeyConfig missing;
    EXPECT_FALSE(missing.ReadFetchedFile("data/no-such-file"));
}

struct StoreCase {
    const char* name;
    std::string key;
    std::string iv;
    // The error lines, empty when the values are stored.
    std::vector<std::string> errors;
};

TEST(ScriptKeyConfig, OnlyTwoValuesOf32HexadecimalDigitsReplaceTheKeyInForce) {
    const StoreCase cases[] = {
        {"lower and upper case", kKey, kIv, {}},
        {"iv of 31", kKey, kIv.substr(1), {"Wrong script iv size 31"}},
        {"key of 33", kKey + "0", kIv, {"Wrong script key size 33"}},
        {"both empty", "", "", {"Wrong script key size 0", "Wrong script iv size 0"}},
        {"key not hexadecimal", "0011223344556677889900aabbccddgg", kIv, {"Wrong script key digits"}},
        {"iv with blanks", kKey, "0011223344556677 8899aabbccddeef", {"Wrong script iv digits"}},
        {"iv with a NUL", kKey, std::string("00112233445566778899aabbccddee\0f", 32), {"Wrong script iv digits"}},
    };
    tolmtest::TempDir dir;
    const std::string path = dir.file("scriptKey");
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, kPreviousFile);
        tolmtest::LogCapture log(6);
        ScriptKeyConfig fetched;
        fetched.m_key = c.key;
        fetched.m_iv = c.iv;

        EXPECT_EQ(c.errors.empty(), Tolm2_RSI2Mod::StoreFetchedScriptKey(6, fetched, path));

        for (const std::string& error : c.errors)
            EXPECT_TRUE(log.contains(error)) << error;
        if (c.errors.empty()) {
            EXPECT_EQ(R"({"iv":")" + c.iv + R"(","key":")" + c.key + "\"}", ReadFile(path));
            EXPECT_TRUE(log.contains("Script key file saved"));
        } else {
            EXPECT_EQ(kPreviousFile, ReadFile(path));
            EXPECT_FALSE(log.contains("Script key file saved"));
        }
        // The values are secrets.
        for (const auto& line : log.lines()) {
            EXPECT_EQ(std::string::npos, line.text.find(kKey.substr(0, 16))) << line.text;
            EXPECT_EQ(std::string::npos, line.text.find(kIv.substr(0, 16))) << line.text;
        }
        EXPECT_TRUE(tolmtest::TempDir::tmpFiles(dir.path()).empty());
    }
    // A first key file is for the process's own user only; a replaced one keeps its permissions.
    fs::remove(path);
    ScriptKeyConfig fetched;
    fetched.m_key = kKey;
    fetched.m_iv = kIv;
    EXPECT_TRUE(Tolm2_RSI2Mod::StoreFetchedScriptKey(6, fetched, path));
    EXPECT_EQ("600", tolmtest::TempDir::mode(path));
}

class ScriptSetKeyStrategyTest : public tolmtest::DownloadStrategyBoard {
protected:
    void SetUp() override {
        DownloadStrategyBoard::SetUp();
        WriteFile(Tolm2_RSI2Mod::SCRIPT_KEY_FILE, kPreviousFile);
    }

    static std::shared_ptr<Tolm2_RSI2Mod::GetRemoteFileConfig> Config(const std::string& url) {
        Tolm2_RSI2Mod::RemoteFileParams params;
        params.url = url;
        params.login = "u";
        params.password = "p";
        params.interface = "modem";
        return Tolm2_RSI2Mod::MakeGetRemoteFileConfig(kConnection, params, false);
    }
    static std::string StoredKey() { return ReadFile(Tolm2_RSI2Mod::SCRIPT_KEY_FILE); }
    bool secretsLogged() const {
        for (const auto& line : log.lines())
            if (line.text.find(kKey.substr(0, 16)) != std::string::npos ||
                line.text.find(kIv.substr(0, 16)) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(ScriptSetKeyStrategyTest, AKeyFileFromAFileServerReplacesTheKeyInForce) {
    for (bool sftp : {false, true}) {
        SCOPED_TRACE(sftp ? "sftp" : "ftp");
        tolmtest::FtpOrSftpServer server(sftp);
        WriteFile(server.file("keys/site.json"), KeyFile(kKey, kIv, R"(,"comment":"site 7")"));
        Strategy strategy(Config(server.url() + "/keys/site.json"));
        log.clear();

        EXPECT_EQ(ConnectionResult(RSI2Mod::SUCCESS, ""), run(strategy, kConnection));

        EXPECT_EQ(R"({"iv":")" + kIv + R"(","key":")" + kKey + "\"}", StoredKey());
        EXPECT_EQ(1u, count("Start ScriptSetKeyStrategy::_ExecuteAfterSyncNtp"));
        EXPECT_EQ(1u, count(std::string("Ftp client init to get script key file url=") + (sftp ? "sftp" : "ftp") +
                            "://127.0.0.1, port=" + std::to_string(server.port()) + ", login=u ..."));
        EXPECT_EQ(1u, count("Get script key file ..."));
        EXPECT_EQ(1u, count("Script key file saved"));
        EXPECT_EQ(1u, count("Disconnect from server..."));
        // The fetched copy holds the key: it is gone once read.
        EXPECT_TRUE(names("/tmp/tmpFtpIn4").empty());
        EXPECT_FALSE(secretsLogged());
        EXPECT_EQ(std::vector<std::vector<std::string>>{{"127.0.0.1"}}, strategy.routes);
        EXPECT_EQ(0u, strategy.syncs);
        EXPECT_EQ(RSI2Mod::SUCCESS, statusesOf(kConnection).back());
        WriteFile(Tolm2_RSI2Mod::SCRIPT_KEY_FILE, kPreviousFile);
    }
}

struct BadFileCase {
    const char* name;
    std::string content;
    const char* logged;
};

TEST_F(ScriptSetKeyStrategyTest, ABadKeyFileKeepsTheKeyInForceAndFailsTheRun) {
    const BadFileCase cases[] = {
        {"iv of 31", KeyFile(kKey, kIv.substr(0, 31)), "Wrong script iv size 31"},
        {"key of 31", KeyFile(kKey.substr(0, 31), kIv), "Wrong script key size 31"},
        {"not hexadecimal", KeyFile(std::string(32, 'x'), kIv), "Wrong script key digits"},
        {"not a key record", "hello", "Wrong script key size 0"},
        {"empty", "", "Wrong script iv size 0"},
        {"binary", tolmtest::RandomBytes(4096, 9), "Wrong script key size 0"},
    };
    tolmtest::FtpServer server;
    for (const BadFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(server.file("keys/site.json"), c.content);
        Strategy strategy(Config(server.url() + "/keys/site.json"));
        log.clear();

        EXPECT_EQ(ConnectionResult(RSI2Mod::FAILED, "Connection failed"), run(strategy, kConnection));

        EXPECT_EQ(kPreviousFile, StoredKey());
        EXPECT_LE(1u, count(c.logged));
        EXPECT_EQ(0u, count("Script key file saved"));
        EXPECT_TRUE(names("/tmp/tmpFtpIn4").empty());
        EXPECT_TRUE(tolmtest::TempDir::tmpFiles("data").empty());
    }
}

TEST_F(ScriptSetKeyStrategyTest, ADescriptionWhoseFileNameIsNotPlainFetchesNothing) {
    tolmtest::FtpServer server;
    WriteFile(server.file("keys/site.json"), KeyFile(kKey, kIv));
    for (const char* name : {"..", ".", ".hidden", "../site.json", "keys/site.json", ""}) {
        SCOPED_TRACE(name);
        auto config = Config(server.url() + "/keys/site.json");
        config->m_fileName = name;
        Strategy strategy(config);
        EXPECT_EQ(RSI2Mod::FAILED, run(strategy, kConnection).first);
        EXPECT_EQ(kPreviousFile, StoredKey());
        EXPECT_TRUE(names("/tmp/tmpFtpIn4").empty());
    }
    EXPECT_EQ(std::string::npos, server.log().find("<- RETR"));
}

TEST_F(ScriptSetKeyStrategyTest, AnHttpsSourceIsNotFetched) {
    tolmtest::TestCa ca;
    tolmtest::RecordingHttpServer server(&ca);
    WriteFile(server.file("site.json"), KeyFile(kKey, kIv));
    Strategy strategy(Config(server.url() + "/files/site.json"), ca.caFile());
    tolmtest::AssertCapture asserts;

    EXPECT_EQ(ConnectionResult(RSI2Mod::FAILED, "Connection failed"), run(strategy, kConnection));

    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(kPreviousFile, StoredKey());
    EXPECT_TRUE(asserts.contains("[ASSERT] false failed in _ExecuteAfterSyncNtp"));
}

TEST_F(ScriptSetKeyStrategyTest, ACancelDuringTheDownloadKeepsTheKeyInForce) {
    // 64 KiB/s: the download of 4 MiB is still running when the cancel comes.
    tolmtest::FtpServer server(64 * 1024);
    WriteFile(server.file("keys/site.json"), KeyFile(kKey, kIv, ",\"pad\":\"" + std::string(4 << 20, 'a') + "\""));
    Strategy strategy(Config(server.url() + "/keys/site.json"));

    auto result = std::async(std::launch::async, [&] { return run(strategy, kConnection); });
    (void)server.waitLog("RETR", 10000);
    cancel.SignalAll();

    EXPECT_EQ(ConnectionResult(RSI2Mod::ABORTED, "Connection aborted"), result.get());
    EXPECT_EQ(kPreviousFile, StoredKey());
    EXPECT_EQ(1u, count("Disconnect from server..."));
    EXPECT_TRUE(names("/tmp/tmpFtpIn4").empty());
}

} // namespace

} // namespace script_set_key_strategy_test
