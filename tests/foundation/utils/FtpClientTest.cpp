#include "foundation/utils/FtpClient.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/FtpOrSftpServer.h"
#include "support/FtpServer.h"
#include "support/SilentTcpServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utime.h>

namespace ftp_client_test {

namespace {

using tolmtest::FtpOrSftpServer;
using tolmtest::FtpServer;
using tolmtest::RandomBytes;
using tolmtest::TempDir;
using UtilsCpp::FtpClient;
namespace fs = std::filesystem;

// A server of either protocol and a client object on it, known hosts kept in the local folder.
struct Peer {
    explicit Peer(bool sftp, unsigned throttle = 0) : server(sftp, throttle) {
        EXPECT_EQ(0, U_FtpClientLibInit());
        client = std::make_unique<FtpClient>(url(), "u", "p", 0);
        client->SetKnownHostsDir(local.file("known_hosts"));
    }
    ~Peer() {
        client.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
    }
    std::string url() const { return server.url(); }
    std::string remote(const std::string& rel) const { return server.file(rel); }
    std::string log() const { return server.log(); }

    TempDir local;
    FtpOrSftpServer server;
    std::unique_ptr<FtpClient> client;
};

class FtpClientObject : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Protocols, FtpClientObject, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Sftp" : "Ftp"; });

TEST_P(FtpClientObject, PutAndGetAreByteIdentical) {
    Peer peer(GetParam());
    std::string data = RandomBytes(500 * 1024 + 3, 7);
    std::string src = peer.local.write("up.bin", data);
    peer.client->Connect();
    peer.client->Put(src, "up.bin");
    EXPECT_EQ(data, TempDir::read(peer.remote("up.bin")));
    EXPECT_FALSE(fs::exists(peer.remote("up.bin.tmp")));
    EXPECT_TRUE(peer.client->FileExists("up.bin"));

    std::string dst = peer.local.file("down.bin");
    peer.client->Get("up.bin", dst, false);
    EXPECT_EQ(data, TempDir::read(dst));

    struct utimbuf times {
        1600000000, 1600000000
    };
    ASSERT_EQ(0, utime(peer.remote("up.bin").c_str(), &times));
    EXPECT_EQ(1600000000, peer.client->GetLastChangeDate("up.bin"));

    peer.client->RemoveFile("up.bin");
    EXPECT_FALSE(fs::exists(peer.remote("up.bin")));
    EXPECT_FALSE(peer.client->FileExists("up.bin"));
    peer.client->Disconnect();
}

TEST_P(FtpClientObject, SkipTmpFileUploadsUnderTheFinalName) {
    Peer peer(GetParam());
    std::string src = peer.local.write("s.txt", "straight");
    peer.client->SetSkipTmpFile(true);
    peer.client->Put(src, "s.txt");
    EXPECT_EQ("straight", TempDir::read(peer.remote("s.txt")));
    EXPECT_EQ(std::string::npos, peer.log().find("s.txt.tmp"));
}

TEST_P(FtpClientObject, MissingRemoteFileIsItsOwnException) {
    Peer peer(GetParam());
    std::string dst = peer.local.write("keep.json", "{}");
    try {
        peer.client->Get("CMD/a.json", dst, true);
        FAIL() << "no exception";
    } catch (const UtilsCpp::RemoteFileNotFoundException& e) {
        EXPECT_EQ(63078, e.GetCode());
        EXPECT_STREQ("Remote file not found Thrown in Get() for file CMD/a.json", e.GetMessage());
        EXPECT_NE(nullptr, strstr(e.what(), "[RemoteFileNotFoundException]"));
    }
    EXPECT_EQ("{}", TempDir::read(dst));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(peer.local.path()), fs::directory_iterator()) -
                     (fs::exists(peer.local.file("known_hosts")) ? 1 : 0))
        << "no temporary file is left beside it";
    try {
        peer.client->GetLastChangeDate("CMD/a.json");
        FAIL() << "no exception";
    } catch (const UtilsCpp::RemoteFileNotFoundException& e) {
        EXPECT_STREQ("Remote file not found Thrown in GetLastChangeDate() for file CMD/a.json", e.GetMessage());
    }
    EXPECT_FALSE(peer.client->FileExists("CMD/a.json"));

    // Cancellation is tested first.
    UtilsCpp::Event cancel(true);
    EXPECT_THROW(peer.client->Get("CMD/a.json", dst, true, cancel), UtilsCpp::CanceledException);
}

TEST_P(FtpClientObject, LocalFailuresNameTheFiles) {
    Peer peer(GetParam());
    std::string missing = peer.local.file("missing.txt");
    try {
        peer.client->Put(missing, "r.txt");
        FAIL() << "no exception";
    } catch (const UtilsCpp::IOException& e) {
        EXPECT_EQ(EWNOFILE, e.GetCode());
        EXPECT_EQ("Thrown in Put() for file " + missing + " -> r.txt", std::string(e.GetMessage()));
    }
    std::ofstream(peer.remote("r.txt")) << "r";
    std::string existing = peer.local.write("existing.txt", "mine");
    try {
        peer.client->Get("r.txt", existing, false);
        FAIL() << "no exception";
    } catch (const UtilsCpp::IOException& e) {
        EXPECT_EQ(EWEXISTS, e.GetCode());
        EXPECT_STREQ("Thrown in Get() for file r.txt", e.GetMessage());
    }
    EXPECT_EQ("mine", TempDir::read(existing));
}

TEST_P(FtpClientObject, CancelDuringAThrottledDownloadAndUpload) {
    Peer peer(GetParam(), 64 * 1024);
    std::string data = RandomBytes(2 * 1024 * 1024, 8);
    std::ofstream(peer.remote("large.bin"), std::ios::binary) << data;
    std::string src = peer.local.write("large-up.bin", data);
    std::string dst = peer.local.write("large.bin", "old");
    // A record of our own, throttled on the client's side too (the SFTP server has no limit).
    U_FtpClientImpl record{};
    ASSERT_EQ(0, U_FtpClientInit(&record, peer.url().c_str(), "u", "p"));
    ASSERT_EQ(0, U_FtpClientSetKnownHostsDir(&record, peer.local.file("known_hosts").c_str()));
    curl_easy_setopt(record.curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(64 * 1024));
    curl_easy_setopt(record.curl, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(64 * 1024));
    FtpClient client(&record);
    UtilsCpp::Event cancel;
    auto run = [&](auto transfer) {
        cancel.Reset();
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            cancel.SignalAll();
        });
        auto start = std::chrono::steady_clock::now();
        try {
            transfer();
            ADD_FAILURE() << "no exception";
        } catch (const UtilsCpp::CanceledException& e) {
            EXPECT_EQ(EWCANCELED, e.GetCode());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        canceller.join();
    };
    run([&] { client.Get("large.bin", dst, true, cancel); });
    EXPECT_EQ("old", TempDir::read(dst));
    run([&] { client.Put(src, "large-up.bin", cancel); });
    EXPECT_FALSE(fs::exists(peer.remote("large-up.bin")));
    EXPECT_EQ(0, U_FtpClientDestroy(&record));
}

TEST(FtpClientObjectSetup, ConstructorRefusesOtherSchemes) {
    try {
        FtpClient client("http://127.0.0.1/", "u", "p", 0);
        FAIL() << "no exception";
    } catch (const UtilsCpp::IOException& e) {
        EXPECT_EQ(EWINVAL, e.GetCode());
        EXPECT_STREQ("Thrown in FtpClient()", e.GetMessage());
    }
    EXPECT_THROW(FtpClient(static_cast<U_FtpClientImpl*>(nullptr)), UtilsCpp::InvalidArgumentException);
}

TEST(FtpClientObjectSetup, WrappedRecordStaysTheCallers) {
    FtpServer server;
    std::ofstream(server.file("w.txt")) << "wrapped";
    TempDir local;
    U_FtpClientImpl record{};
    ASSERT_EQ(0, U_FtpClientInit(&record, server.url().c_str(), "u", "p"));
    {
        FtpClient client(&record);
        client.Get("w.txt", local.file("one.txt"), false);
    }
    ASSERT_NE(nullptr, record.curl) << "the object did not destroy the record";
    EXPECT_EQ(0, U_FtpClientGet(&record, "w.txt", local.file("two.txt").c_str(), false));
    EXPECT_EQ("wrapped", TempDir::read(local.file("two.txt")));
    EXPECT_EQ(0, U_FtpClientDestroy(&record));
}

TEST(FtpClientObjectSetup, SilentServerGivesATimeout) {
    tolmtest::SilentTcpServer silent;
    FtpClient client("ftp://127.0.0.1:" + std::to_string(silent.port()), "u", "p", 0);
    client.SetOpTimeout(1);
    try {
        client.FileExists("x");
        FAIL() << "no exception";
    } catch (const UtilsCpp::IOException& e) {
        EXPECT_EQ(EWTIMEDOUT, e.GetCode());
        EXPECT_STREQ("Thrown in FileExists() for file x", e.GetMessage());
    }
}

TEST(FtpClientObjectSetup, SlowCloseIsReported) {
    FtpServer server;
    tolmtest::AssertCapture asserts;
    {
        FtpClient client(server.url(), "u", "p", 0);
        client.SetOpTimeout(3);
        EXPECT_FALSE(client.FileExists("nothing"));
        server.pause(); // the QUIT of the close now waits for the reply time-out
    }
    server.resume();
    ASSERT_EQ(1u, asserts.count());
    EXPECT_NE(std::string::npos, asserts.messages()[0].find("U_FtpClientDestroy() in "));
    EXPECT_NE(std::string::npos, asserts.messages()[0].find(" ms -> too long !!! in ~FtpClient"));
}

TEST(FtpClientObjectSetup, CurlExceptionMessages) {
    using UtilsCpp::GetCurlExceptionMsg;
    EXPECT_EQ(std::string("CURL error : ") + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT) +
                  ". Thrown in Get() for file /CMD/a.json",
              GetCurlExceptionMsg("Get", "/CMD/a.json", 63028, false));
    EXPECT_EQ("Thrown in Disconnect()", GetCurlExceptionMsg("Disconnect", "x", 63500, true));
    EXPECT_EQ(0u, GetCurlExceptionMsg("Get", nullptr, 63099, false).find("CURL error : "));
    EXPECT_EQ("Thrown in Get() for file <NULL>", GetCurlExceptionMsg("Get", nullptr, 63100, false));
    EXPECT_EQ("Thrown in Put() for file a", GetCurlExceptionMsg("Put", std::string("a"), 30121, false));
}

} // namespace

} // namespace ftp_client_test
