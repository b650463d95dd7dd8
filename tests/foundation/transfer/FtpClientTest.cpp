/*
 * Tests the U_FtpClient functions on a U_FtpClientImpl record, running most cases once over FTP
 * and once over SFTP through the FtpClientBoth parameter. A Peer ties together a server, a local
 * folder and an initialised record; a test prepares files on one side, calls the client and
 * compares files, status and server log. The log is what proves the less visible rules, such as
 * the number of logins, the order of commands or that nothing was sent. Library init comes before
 * a record's init, and the record is destroyed before the library use is released. Tests that
 * cancel share a U_Event with a helper thread, which is joined before the event is reset or
 * cleaned.
 */
#include "foundation/transfer/FtpClient.h"

#include "foundation/base/Event.h"
#include "foundation/base/Status.h"
#include "support/FtpOrSftpServer.h"
#include "support/LogCapture.h"
#include "support/SftpServer.h"
#include "support/SilentTcpServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utime.h>
#include <vector>

namespace ftp_client_test {

namespace {

using tolmtest::FtpOrSftpServer;
using tolmtest::RandomBytes;
using tolmtest::SftpServer;
using tolmtest::TempDir;
namespace fs = std::filesystem;

// 63000 plus CURLE_REMOTE_FILE_NOT_FOUND, which is 78. Both protocols report a missing remote file
// this way.
constexpr int kNotFound = 63078;

bool Exists(const std::string& path) {
    return fs::exists(path);
}

// One server of either protocol, a local folder and a client record logged in on it.
class Peer {
public:
    // The server is a member and already exists when the body asks for its address. The known
    // hosts folder is placed in the local temporary folder, so each Peer starts without recorded
    // keys.
    explicit Peer(bool sftp, unsigned throttle = 0) : m_server(sftp, throttle) {
        EXPECT_EQ(0, U_FtpClientLibInit());
        EXPECT_EQ(0, U_FtpClientInit(&client, url().c_str(), "u", "p"));
        EXPECT_EQ(0, U_FtpClientSetKnownHostsDir(&client, local.file("known_hosts").c_str()));
    }
    ~Peer() {
        // A record without a handle is refused by U_FtpClientDestroy with EWINVAL, so a Peer whose
        // init failed must skip it. The body of the destructor runs before the members go, so the
        // server is still there for the goodbye.
        if (client.curl != nullptr) {
            EXPECT_EQ(0, U_FtpClientDestroy(&client));
        }
        EXPECT_EQ(0, U_FtpClientLibUnInit());
    }
    std::string url() const { return m_server.url(); }
    std::string root() const { return m_server.root(); }
    std::string remote(const std::string& rel) const { return m_server.file(rel); }
    std::string log() const { return m_server.log(); }
    uint16_t port() const { return m_server.port(); }
    bool sftp() const { return m_server.sftp(); }
    void pause() const { m_server.pause(); }
    void resume() const { m_server.resume(); }

    TempDir local;
    // Value-initialised so that curl is null until the init has succeeded, which the destructor
    // tests.
    U_FtpClientImpl client{};

private:
    FtpOrSftpServer m_server;
};

// The parameter is true for SFTP and false for FTP.
class FtpClientBoth : public testing::TestWithParam<bool> {};

// The generator gives the cases readable names ending in /Ftp or /Sftp, so one protocol can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Protocols, FtpClientBoth, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Sftp" : "Ftp"; });

TEST_P(FtpClientBoth, PutGoesThroughTmpNameAndGetFetchesTheSameBytes) {
    Peer peer(GetParam());
    // 307207 bytes, deliberately not a round size, so the last block of the transfer is a partial
    // one.
    std::string data = RandomBytes(300 * 1024 + 7, 1);
    std::string src = peer.local.write("src.bin", data);

    ASSERT_EQ(0, U_FtpClientPut(&peer.client, src.c_str(), "up.bin"));
    EXPECT_EQ(data, TempDir::read(peer.remote("up.bin")));
    EXPECT_FALSE(Exists(peer.remote("up.bin.tmp")));
    std::string log = peer.log();
    // SFTP has no command lines to look for, so its branch reads the file operations that the
    // server logs: the open under the temporary name and the move. The FTP branch compares
    // positions in the log to show that the data is sent before the rename begins.
    if (peer.sftp()) {
        EXPECT_NE(std::string::npos, log.find("/up.bin.tmp: OpenFile: flags=O_WRONLY")) << log;
        EXPECT_NE(std::string::npos, log.find("up.bin.tmp: Moved (server-side) to: up.bin")) << log;
    } else {
        size_t stor = log.find("<- STOR up.bin.tmp");
        size_t rnfr = log.find("<- RNFR up.bin.tmp");
        size_t rnto = log.find("<- RNTO up.bin");
        ASSERT_NE(std::string::npos, stor) << log;
        EXPECT_LT(stor, rnfr);
        EXPECT_LT(rnfr, rnto);
    }

    std::string dst = peer.local.file("down.bin");
    ASSERT_EQ(0, U_FtpClientGet(&peer.client, "up.bin", dst.c_str(), false));
    EXPECT_EQ(data, TempDir::read(dst));
    // A second upload replaces the remote file, a second download with replace the local one.
    std::string data2 = RandomBytes(1000, 2);
    // Rewrites the file that src still names. The new content is much shorter, 1000 bytes against
    // 307207, so remains of the old one would show at the end of the file.
    peer.local.write("src.bin", data2);
    ASSERT_EQ(0, U_FtpClientPut(&peer.client, src.c_str(), "up.bin"));
    EXPECT_EQ(data2, TempDir::read(peer.remote("up.bin")));
    // Without replace the existing file wins: the status is EWEXISTS and the earlier content must
    // still be there.
    EXPECT_EQ(EWEXISTS, U_FtpClientGet(&peer.client, "up.bin", dst.c_str(), false));
    EXPECT_EQ(data, TempDir::read(dst));
    ASSERT_EQ(0, U_FtpClientGet(&peer.client, "up.bin", dst.c_str(), true));
    EXPECT_EQ(data2, TempDir::read(dst));
    EXPECT_TRUE(TempDir::tmpFiles(peer.local.path()).empty());
    EXPECT_TRUE(TempDir::tmpFiles(peer.root()).empty());
}

// A download of megabytes goes through the large receive and file buffers and starts the disk's
// write-out on the way: the file must still arrive whole, under its name only once complete.
TEST_P(FtpClientBoth, AMultiMegabyteDownloadArrivesWhole) {
    Peer peer(GetParam());
    // 3145733 bytes: the 5 beyond 3 MiB leave an incomplete last block to be written out.
    std::string data = RandomBytes(3 * 1024 * 1024 + 5, 7);
    std::ofstream(peer.remote("big.bin"), std::ios::binary) << data;
    std::string dst = peer.local.file("big.bin");
    ASSERT_EQ(0, U_FtpClientGet(&peer.client, "big.bin", dst.c_str(), false));
    EXPECT_EQ(data, TempDir::read(dst));
    EXPECT_TRUE(TempDir::tmpFiles(peer.local.path()).empty());
    // The handle is back to its ordinary buffer for what follows.
    std::string small = RandomBytes(1000, 8);
    std::ofstream(peer.remote("small.bin"), std::ios::binary) << small;
    // Goes to the same local name on purpose: 1000 bytes must entirely replace the 3 MiB already
    // there.
    ASSERT_EQ(0, U_FtpClientGet(&peer.client, "small.bin", dst.c_str(), true));
    EXPECT_EQ(small, TempDir::read(dst));
}

TEST_P(FtpClientBoth, SkipTmpFileUploadsStraightToTheName) {
    Peer peer(GetParam());
    std::string src = peer.local.write("src.txt", "direct");
    ASSERT_EQ(0, U_FtpClientSetSkipTmpFile(&peer.client, true));
    ASSERT_EQ(0, U_FtpClientPut(&peer.client, src.c_str(), "direct.txt"));
    EXPECT_EQ("direct", TempDir::read(peer.remote("direct.txt")));
    std::string log = peer.log();
    // The whole log is searched, so neither an upload nor a rename under a temporary name can have
    // taken place. RNFR is the trace of a rename over FTP, "Moved" the one over SFTP.
    EXPECT_EQ(std::string::npos, log.find(".tmp")) << log;
    EXPECT_EQ(std::string::npos, log.find("RNFR"));
    EXPECT_EQ(std::string::npos, log.find("Moved"));
}

TEST_P(FtpClientBoth, EncodedBlankIsSentEncodedInTheUrlAndDecodedInCommands) {
    Peer peer(GetParam());
    std::string src = peer.local.write("src.txt", "blank");
    ASSERT_EQ(0, U_FtpClientPut(&peer.client, src.c_str(), "my%20file.txt"));
    // The server must hold a name with a real blank. A file called "my%20file.txt" would mean that
    // the encoded form was taken literally.
    EXPECT_EQ("blank", TempDir::read(peer.remote("my file.txt")));
    if (!peer.sftp()) {
        EXPECT_NE(std::string::npos, peer.log().find("<- RNTO my file.txt"));
    }
    std::string dst = peer.local.file("back.txt");
    ASSERT_EQ(0, U_FtpClientGet(&peer.client, "my%20file.txt", dst.c_str(), false));
    EXPECT_EQ("blank", TempDir::read(dst));
    // Rename, delete and the directory calls take a non-const char*, so these tests pass arrays
    // instead of string literals.
    char from[] = "my%20file.txt";
    char to[] = "your%20file.txt";
    ASSERT_EQ(0, U_FtpClientRename(&peer.client, from, to));
    EXPECT_TRUE(Exists(peer.remote("your file.txt")));
    char gone[] = "your%20file.txt";
    ASSERT_EQ(0, U_FtpClientRemoveFile(&peer.client, gone));
    EXPECT_FALSE(Exists(peer.remote("your file.txt")));
}

TEST_P(FtpClientBoth, MissingRemoteFileLeavesTheLocalFileAlone) {
    Peer peer(GetParam());
    std::string dst = peer.local.write("keep.txt", "previous");
    EXPECT_EQ(kNotFound, U_FtpClientGet(&peer.client, "absent.txt", dst.c_str(), true));
    EXPECT_EQ("previous", TempDir::read(dst));
    EXPECT_TRUE(TempDir::tmpFiles(peer.local.path()).empty());

    // Starts as true so that a call which leaves the result untouched fails the test. Absence is a
    // normal answer for this function and gives status 0, whereas the date and size queries report
    // it as kNotFound.
    bool exists = true;
    EXPECT_EQ(0, U_FtpClientFileExists(&peer.client, "absent.txt", &exists));
    EXPECT_FALSE(exists);
    int32_t date = 0;
    EXPECT_EQ(kNotFound, U_FtpClientGetLastChangeDate(&peer.client, "absent.txt", &date));
    uint32_t size = 0;
    EXPECT_EQ(kNotFound, U_FtpClientGetFileSize(&peer.client, "absent.txt", &size));
}

TEST_P(FtpClientBoth, PropertiesOfARemoteFile) {
    Peer peer(GetParam());
    std::string path = peer.remote("dated.bin");
    std::ofstream(path) << std::string(12345, 'x');
    // Access and modification time in seconds since 1970. A fixed value lets the date be compared
    // exactly, without dependence on the clock or the time zone.
    struct utimbuf times {
        1500000000, 1500000000
    };
    ASSERT_EQ(0, utime(path.c_str(), &times));

    int32_t date = 0;
    ASSERT_EQ(0, U_FtpClientGetLastChangeDate(&peer.client, "dated.bin", &date));
    EXPECT_EQ(1500000000, date);
    uint32_t size = 0;
    ASSERT_EQ(0, U_FtpClientGetFileSize(&peer.client, "dated.bin", &size));
    EXPECT_EQ(12345u, size);
    bool exists = false;
    ASSERT_EQ(0, U_FtpClientFileExists(&peer.client, "dated.bin", &exists));
    EXPECT_TRUE(exists);
    // A trailing slash denotes a directory, which has no file size, so the path is refused as an
    // argument.
    EXPECT_EQ(EWINVAL, U_FtpClientGetFileSize(&peer.client, "dir/", &size));
}

TEST_P(FtpClientBoth, DirectoriesListingsRenameAndDelete) {
    Peer peer(GetParam());
    char sub[] = "sub";
    ASSERT_EQ(0, U_FtpClientCreateDir(&peer.client, sub));
    ASSERT_TRUE(fs::is_directory(peer.remote("sub")));
    std::string src = peer.local.write("a.txt", "A");
    ASSERT_EQ(0, U_FtpClientPut(&peer.client, src.c_str(), "sub/a.txt"));
    ASSERT_EQ("A", TempDir::read(peer.remote("sub/a.txt")));
    std::ofstream(peer.remote("sub/b with blank.txt")) << "B";

    // The directory can be given with or without its final slash, and the same entries must come
    // back.
    for (const char* dir : {"sub", "sub/"}) {
        char buf[4096];
        ASSERT_EQ(0, U_FtpClientList(&peer.client, dir, buf, sizeof buf, true)) << dir;
        std::string names(buf);
        EXPECT_NE(std::string::npos, names.find("a.txt")) << names;
        EXPECT_NE(std::string::npos, names.find("b with blank.txt")) << names;
        ASSERT_EQ(0, U_FtpClientList(&peer.client, dir, buf, sizeof buf, false));
        std::string full(buf);
        EXPECT_NE(std::string::npos, full.find("a.txt")) << full;
        EXPECT_GT(full.size(), names.size()) << "a long listing has more than the names";
    }
    std::string listFile = peer.local.file("list.txt");
    ASSERT_EQ(0, U_FtpClientListToFile(&peer.client, "sub", listFile.c_str(), true, false));
    EXPECT_NE(std::string::npos, TempDir::read(listFile).find("a.txt"));

    // A listing that does not fit leaves a terminated prefix.
    char small[8];
    // With no zero byte in the array beforehand, a length of 7 proves that the call itself put the
    // terminator in the last of the 8 bytes.
    memset(small, 'Z', sizeof small);
    EXPECT_EQ(EWBUF2SHORT, U_FtpClientList(&peer.client, "sub", small, sizeof small, false));
    EXPECT_EQ(7u, strlen(small));

    char from[] = "sub/a.txt";
    char to[] = "sub/c.txt";
    ASSERT_EQ(0, U_FtpClientRename(&peer.client, from, to));
    EXPECT_FALSE(Exists(peer.remote("sub/a.txt")));
    EXPECT_EQ("A", TempDir::read(peer.remote("sub/c.txt")));

    char c[] = "sub/c.txt";
    // The file was created with real blanks; the client is given them encoded.
    char b[] = "sub/b%20with%20blank.txt";
    ASSERT_EQ(0, U_FtpClientRemoveFile(&peer.client, c));
    ASSERT_EQ(0, U_FtpClientRemoveFile(&peer.client, b));
    // Shows that both deletes took effect before the directory itself is removed.
    EXPECT_TRUE(fs::is_empty(peer.remote("sub")));
    ASSERT_EQ(0, U_FtpClientRemoveDir(&peer.client, sub));
    EXPECT_FALSE(Exists(peer.remote("sub")));
    // Removing what is not there is an error, not a silent success.
    EXPECT_NE(0, U_FtpClientRemoveDir(&peer.client, sub));
    char slash[] = "sub/";
    EXPECT_EQ(EWINVAL, U_FtpClientRemoveFile(&peer.client, slash));
}

TEST_P(FtpClientBoth, LineBreaksInRemotePathsAreRefused) {
    Peer peer(GetParam());
    std::ofstream(peer.remote("victim")) << "v";
    std::string src = peer.local.write("src.txt", "x");
    std::string dst = peer.local.file("dst.txt");
    // The paths must be judged after decoding: "a%0D%0ADELE%20victim" looks harmless but becomes a
    // line break followed by "DELE victim", a second command on an FTP control connection. The
    // list mixes encoded and raw breaks, an encoded zero byte that would cut a C string short, and
    // a lone carriage return at the end.
    for (std::string bad : {"a%0D%0ADELE%20victim", "a%0aDELE victim", "a\r\nDELE victim", "a%00b", "victim%0d"}) {
        EXPECT_EQ(EWINVAL, U_FtpClientPut(&peer.client, src.c_str(), bad.c_str())) << bad;
        EXPECT_EQ(EWINVAL, U_FtpClientGet(&peer.client, bad.c_str(), dst.c_str(), true)) << bad;
        EXPECT_EQ(EWINVAL, U_FtpClientRemoveFile(&peer.client, bad.data())) << bad;
        EXPECT_EQ(EWINVAL, U_FtpClientCreateDir(&peer.client, bad.data())) << bad;
        char ok[] = "ok";
        // The first name is valid, so the refusal comes from the second one; both have to be
        // checked before RNFR goes out.
        EXPECT_EQ(EWINVAL, U_FtpClientRename(&peer.client, ok, bad.data())) << bad;
        bool exists;
        EXPECT_EQ(EWINVAL, U_FtpClientFileExists(&peer.client, bad.c_str(), &exists)) << bad;
    }
    EXPECT_TRUE(Exists(peer.remote("victim")));
    EXPECT_EQ(std::string::npos, peer.log().find("DELE")) << "nothing reached the server";
}

// Whatever the settings hold, a login or password with a line break never reaches the server:
// it would end USER or PASS and start a command of its own.
TEST_P(FtpClientBoth, LineBreaksInTheLoginOrPasswordAreRefusedBeforeAnythingIsSent) {
    Peer peer(GetParam());
    std::ofstream(peer.remote("victim")) << "v";
    const struct {
        const char* user;
        const char* password;
    } cases[] = {{"u", "p\r\nDELE victim"}, {"u\r\nDELE victim", "p"}, {"u", "p\nDELE victim"}};
    for (const auto& c : cases) {
        // A refused init leaves no handle behind, so these records need no destroy.
        U_FtpClientImpl bad{};
        EXPECT_EQ(EWINVAL, U_FtpClientInit(&bad, peer.url().c_str(), c.user, c.password)) << c.user << c.password;
        EXPECT_EQ(nullptr, bad.curl);
    }
    bool exists = false;
    // The Peer's own record logs in normally here. This shows that the file is still present, and
    // that the log examined next belongs to a server that was really in use.
    EXPECT_EQ(0, U_FtpClientFileExists(&peer.client, "victim", &exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(std::string::npos, peer.log().find("DELE")) << "nothing reached the server";
}

TEST_P(FtpClientBoth, ResumeAppendsOnlyWhenTheLocalPartIsShorter) {
    Peer peer(GetParam());
    std::string data = RandomBytes(10000, 3);
    std::ofstream(peer.remote("big.bin"), std::ios::binary) << data;
    // The local part is the true beginning of the remote file, 1000 of 10000 bytes. The transfer
    // starts at offset 1000, and comparing with the whole of data shows that the two pieces meet
    // without gap or overlap.
    std::string dst = peer.local.write("big.bin", data.substr(0, 1000));
    uint32_t size = 0;
    ASSERT_EQ(0, U_FtpClientGetResume(&peer.client, "big.bin", dst.c_str(), &size));
    // The size reported is that of the whole remote file, not the 9000 bytes fetched by this call.
    EXPECT_EQ(10000u, size);
    EXPECT_EQ(data, TempDir::read(dst));
    if (!peer.sftp()) {
        EXPECT_NE(std::string::npos, peer.log().find("<- REST 1000"));
    }

    // A local file as long as the remote one, or longer, is not a piece of it: start over.
    peer.local.write("big.bin", std::string(12000, 'g'));
    ASSERT_EQ(0, U_FtpClientGetResume(&peer.client, "big.bin", dst.c_str(), &size));
    EXPECT_EQ(10000u, size);
    EXPECT_EQ(data, TempDir::read(dst));

    std::string none = peer.local.file("none.bin");
    // The size is needed only for a file that exists; an absent one gives the same status as an
    // ordinary download.
    EXPECT_EQ(kNotFound, U_FtpClientGetResume(&peer.client, "absent.bin", none.c_str(), &size));
}

TEST_P(FtpClientBoth, TransfersOfMissingLocalFilesAndBadArguments) {
    Peer peer(GetParam());
    std::string missing = peer.local.file("missing.txt");
    EXPECT_EQ(EWNOFILE, U_FtpClientPut(&peer.client, missing.c_str(), "x.txt"));
    // The local file is missing here too, yet the status is EWINVAL: the remote name is checked
    // before the local file is looked for.
    EXPECT_EQ(EWINVAL, U_FtpClientPut(&peer.client, missing.c_str(), "dir/"));
    EXPECT_EQ(EWINVAL, U_FtpClientGet(&peer.client, "dir/", missing.c_str(), false));
    // The interruptible variants insist on a usable wait handle. Without one the plain functions
    // are the ones to call.
    EXPECT_EQ(EWINVAL, U_FtpClientGetInterruptible(&peer.client, "x", missing.c_str(), false, U_WAITHANDLE_INVALID));
    EXPECT_EQ(EWINVAL, U_FtpClientConnectInterruptible(&peer.client, U_WAITHANDLE_INVALID));
    char buf[1];
    // One byte could hold nothing but the terminator, so this is an invalid argument and not a
    // listing cut short with EWBUF2SHORT.
    EXPECT_EQ(EWINVAL, U_FtpClientList(&peer.client, "/", buf, sizeof buf, true));
    // Each protocol has its own trace of a login in the server log. Its absence shows that the
    // arguments were refused locally.
    EXPECT_EQ(std::string::npos, peer.log().find(peer.sftp() ? "Password login" : "USER u"))
        << "none of these contacted the server";
    // Disconnecting a record that was never connected succeeds.
    EXPECT_EQ(0, U_FtpClientDisconnect(&peer.client));
}

TEST_P(FtpClientBoth, SilentServerTimesOut) {
    tolmtest::SilentTcpServer silent;
    std::string url = std::string(GetParam() ? "sftp" : "ftp") + "://127.0.0.1:" + std::to_string(silent.port());
    TempDir local;
    U_FtpClientImpl client{};
    ASSERT_EQ(0, U_FtpClientInit(&client, url.c_str(), "u", "p"));
    ASSERT_EQ(0, U_FtpClientSetKnownHostsDir(&client, local.file("kh").c_str()));
    // Both limits are set because either phase may be the one that waits: the TCP connection is
    // accepted, and what is missing is the server's first answer.
    ASSERT_EQ(0, U_FtpClientSetConnectionTimeout(&client, 1));
    ASSERT_EQ(0, U_FtpClientSetOpTimeout(&client, 1));
    EXPECT_EQ(1, client.opTimeoutSec);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EWTIMEDOUT, U_FtpClientConnect(&client));
    std::string dst = local.file("x");
    EXPECT_EQ(EWTIMEDOUT, U_FtpClientGet(&client, "x", dst.c_str(), false));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Two operations with limits of one second should end well within this. The bound is wide so
    // that a loaded machine does not fail the test.
    EXPECT_LT(elapsed, std::chrono::seconds(30));
    // The server did accept a connection, so the timeout comes from its silence and not from an
    // unreachable port.
    EXPECT_GE(silent.accepted(), 1u);
    EXPECT_FALSE(Exists(dst));
    EXPECT_EQ(0, U_FtpClientDestroy(&client));
}

// A throttled transfer of 2 MB takes many seconds; the cancel comes after a fraction of one.
TEST_P(FtpClientBoth, CancelThroughTheWaitHandle) {
    Peer peer(GetParam(), 64 * 1024);
    // Over SFTP the speed is limited by libcurl, through options set directly on the record's
    // handle. At 64 KiB/s the 2 MiB last 32 seconds, so finishing in less than 10 can be due only
    // to the cancel.
    if (peer.sftp()) {
        curl_easy_setopt(peer.client.curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(64 * 1024));
        curl_easy_setopt(peer.client.curl, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(64 * 1024));
    }
    std::string data = RandomBytes(2 * 1024 * 1024, 4);
    std::ofstream(peer.remote("large.bin"), std::ios::binary) << data;
    std::string src = peer.local.write("large-up.bin", data);
    std::string dst = peer.local.write("large.bin", "old");
    U_Event cancel;
    ASSERT_EQ(0, U_EventInit(&cancel, 0));

    // Returns a running thread that refers to the event in the test's frame. It has to be joined
    // before the event is touched again.
    auto cancelSoon = [&] {
        return std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            EXPECT_EQ(0, U_EventSignalAll(&cancel));
        });
    };
    auto start = std::chrono::steady_clock::now();
    std::thread t1 = cancelSoon();
    EXPECT_EQ(EWCANCELED,
              U_FtpClientGetInterruptible(&peer.client, "large.bin", dst.c_str(), true, U_EventGetWaitHandle(&cancel)));
    t1.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The partial data went elsewhere: the previous file is intact even though replace was
    // requested.
    EXPECT_EQ("old", TempDir::read(dst));
    EXPECT_TRUE(TempDir::tmpFiles(peer.local.path()).empty());

    // The event stays signalled until it is reset. Without this the upload would be cancelled
    // before it had started.
    ASSERT_EQ(0, U_EventReset(&cancel));
    std::thread t2 = cancelSoon();
    EXPECT_EQ(EWCANCELED,
              U_FtpClientPutInterruptible(&peer.client, src.c_str(), "large-up.bin", U_EventGetWaitHandle(&cancel)));
    t2.join();
    EXPECT_FALSE(Exists(peer.remote("large-up.bin"))) << "the final name never holds a part";

    // The handle serves the next operation at once.
    curl_easy_setopt(peer.client.curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(0));
    std::ofstream(peer.remote("small.txt")) << "small";
    std::string small = peer.local.file("small.txt");
    ASSERT_EQ(0, U_EventReset(&cancel));
    EXPECT_EQ(
        0, U_FtpClientGetInterruptible(&peer.client, "small.txt", small.c_str(), false, U_EventGetWaitHandle(&cancel)));
    EXPECT_EQ("small", TempDir::read(small));
    EXPECT_EQ(0, U_EventClean(&cancel));
}

TEST(FtpClient, WorkingDirectoryAndDisconnect) {
    // FTP only: a working directory is not implemented for SFTP, where both calls return
    // EWNOTIMPL.
    Peer peer(false);
    char buf[64];
    ASSERT_EQ(0, U_FtpClientGetWorkingDir(&peer.client, buf, sizeof buf));
    EXPECT_STREQ("/", buf);
    // The quotes are the difficult part. An FTP server answers PWD with the path in quotes and
    // doubles those inside it, so the reply has to be unquoted to give back /d "q".
    char d[] = "d \"q\"";
    ASSERT_EQ(0, U_FtpClientCreateDir(&peer.client, d));
    ASSERT_EQ(0, U_FtpClientChangeWorkingDir(&peer.client, d));
    ASSERT_EQ(0, U_FtpClientGetWorkingDir(&peer.client, buf, sizeof buf));
    EXPECT_STREQ("/d \"q\"", buf);
    // The path has 6 characters and needs 7 bytes with its terminator, so 4 are too few.
    char tiny[4];
    EXPECT_EQ(EWBUF2SHORT, U_FtpClientGetWorkingDir(&peer.client, tiny, sizeof tiny));
    // Commands now take paths relative to the new directory.
    std::string src = peer.local.write("in.txt", "in");
    ASSERT_EQ(0, U_FtpClientPut(&peer.client, src.c_str(), "in.txt"));
    EXPECT_TRUE(Exists(peer.remote("d \"q\"/in.txt")));
    char missing[] = "missing-dir";
    // A command refused by the server gives 63000 plus the FTP reply code, here 550, and not a
    // CURLcode.
    EXPECT_EQ(63550, U_FtpClientChangeWorkingDir(&peer.client, missing));

    ASSERT_EQ(0, U_FtpClientDisconnect(&peer.client));
    EXPECT_NE(std::string::npos, peer.log().find("<- QUIT"));
}

// Counts occurrences that do not overlap, since the search resumes after each match. The text
// looked for must not be empty: the step would be zero and the loop would find the same place for
// ever.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The record's transfers run on a connection it keeps: one login for all of them, each file
// whole both ways, and the connection closed with a QUIT once the record goes.
TEST(FtpClient, SuccessiveTransfersShareOneLoginUntilTheRecordGoes) {
    tolmtest::FtpServer server;
    TempDir local;
    ASSERT_EQ(0, U_FtpClientLibInit());
    U_FtpClientImpl client{};
    ASSERT_EQ(0, U_FtpClientInit(&client, server.url().c_str(), "u", "p"));
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i) {
        // Size and seed change with each round, so a file mixed up with the one before it, or left
        // over in back.bin, cannot compare equal.
        std::string data = RandomBytes(64 * 1024 + static_cast<size_t>(i), 20 + i);
        std::string name = "f" + std::to_string(i) + ".bin";
        std::string src = local.write(name, data);
        ASSERT_EQ(0, U_FtpClientPut(&client, src.c_str(), name.c_str()));
        std::string back = local.file("back.bin");
        ASSERT_EQ(0, U_FtpClientGet(&client, name.c_str(), back.c_str(), true));
        EXPECT_EQ(data, TempDir::read(back)) << name;
    }
    std::string log = server.log();
    // Six uploads and six downloads, yet a single USER line: the connection was reused throughout.
    EXPECT_EQ(1U, Count(log, "<- USER u")) << log;
    EXPECT_EQ(static_cast<size_t>(kFiles), Count(log, "<- RETR ")) << log;
    // Checked before the destroy, so the QUIT awaited below is known to come from it.
    EXPECT_EQ(std::string::npos, log.find("<- QUIT"));
    ASSERT_EQ(0, U_FtpClientDestroy(&client));
    // The server writes its log on its own time, so the line is waited for, up to 5 seconds,
    // instead of being read at once.
    EXPECT_NO_THROW(server.waitLog("<- QUIT", 5000));
    EXPECT_EQ(0, U_FtpClientLibUnInit());
}

// The server's own count of logins: FTP "USER", SFTP a password login.
size_t Logins(const Peer& peer) {
    return Count(peer.log(), peer.sftp() ? "Password login" : "<- USER u");
}

// Connect opens the session that the operations after it use, whatever they are and however they
// end on the server's side (a missing file is answered, not a lost connection): one login for
// the whole session, and over FTP one goodbye on that same connection.
TEST_P(FtpClientBoth, ConnectOpensTheSessionTheOperationsUse) {
    Peer peer(GetParam());
    std::string src = peer.local.write("src.txt", "one session");
    std::string dst = peer.local.file("dst.txt");
    ASSERT_EQ(0, U_FtpClientConnect(&peer.client));
    ASSERT_EQ(0, U_FtpClientPut(&peer.client, src.c_str(), "a.txt"));
    bool exists = false;
    ASSERT_EQ(0, U_FtpClientFileExists(&peer.client, "a.txt", &exists));
    EXPECT_TRUE(exists);
    // The failure is placed in the middle on purpose. If it cost the session, the next download
    // would log in again and the count at the end would be two.
    EXPECT_EQ(kNotFound, U_FtpClientGet(&peer.client, "absent.txt", dst.c_str(), true));
    ASSERT_EQ(0, U_FtpClientGet(&peer.client, "a.txt", dst.c_str(), true));
    EXPECT_EQ("one session", TempDir::read(dst));
    char name[] = "a.txt";
    ASSERT_EQ(0, U_FtpClientRemoveFile(&peer.client, name));
    ASSERT_EQ(0, U_FtpClientDisconnect(&peer.client));
    EXPECT_EQ(1u, Logins(peer)) << peer.log();
    if (!peer.sftp()) {
        EXPECT_EQ(1u, Count(peer.log(), "<- QUIT")) << peer.log();
    }
}

// After a cancelled transfer libcurl has closed the session: Disconnect returns at once, without
// a new login only to say goodbye; the next operation logs in again.
TEST_P(FtpClientBoth, DisconnectAfterACancelReturnsAtOnceWithoutLoggingInAgain) {
    Peer peer(GetParam(), 64 * 1024);
    if (peer.sftp()) {
        curl_easy_setopt(peer.client.curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(64 * 1024));
    }
    std::ofstream(peer.remote("large.bin"), std::ios::binary) << RandomBytes(2 * 1024 * 1024, 9);
    std::string dst = peer.local.file("large.bin");
    U_Event cancel;
    ASSERT_EQ(0, U_EventInit(&cancel, 0));
    ASSERT_EQ(0, U_FtpClientConnect(&peer.client));
    std::thread canceller([&] {
        // Once the transfer runs: the server has opened the file.
        const char* opened = peer.sftp() ? "large.bin: OpenFile" : "<- RETR large.bin";
        // Waiting for the log entry instead of a fixed time makes sure that the cancel meets a
        // running transfer. A cancel during the login would test something else.
        EXPECT_TRUE(tolmtest::WaitFor([&] { return peer.log().find(opened) != std::string::npos; }, 20000));
        EXPECT_EQ(0, U_EventSignalAll(&cancel));
    });
    EXPECT_EQ(EWCANCELED,
              U_FtpClientGetInterruptible(&peer.client, "large.bin", dst.c_str(), true, U_EventGetWaitHandle(&cancel)));
    canceller.join();
    auto start = std::chrono::steady_clock::now();
    // The event is still signalled, yet the result is 0 and not EWCANCELED: with no session open
    // there is nothing to wait for, and so nothing to cancel.
    EXPECT_EQ(0, U_FtpClientDisconnectInterruptible(&peer.client, U_EventGetWaitHandle(&cancel)));
    EXPECT_EQ(0, U_FtpClientDisconnect(&peer.client));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(1u, Logins(peer)) << peer.log();
    // No QUIT at all: the session ended with the cancelled transfer, and a goodbye would have
    // needed a new login.
    EXPECT_EQ(std::string::npos, peer.log().find("<- QUIT")) << peer.log();
    EXPECT_EQ(0, U_EventClean(&cancel));
}

// A server that stops answering holds the goodbye for its short limit only, and the cancel of the
// run ends it sooner; either way the session is closed, and the next one logs in afresh.
TEST(FtpClient, QuitToAServerThatStopsAnsweringIsBounded) {
    Peer peer(false);
    U_Event cancel;
    ASSERT_EQ(0, U_EventInit(&cancel, 0));
    ASSERT_EQ(0, U_FtpClientConnect(&peer.client));
    peer.pause();
    auto start = std::chrono::steady_clock::now();
    // The server is paused after the login, so there is a real session to close and the QUIT gets
    // no answer.
    EXPECT_EQ(EWTIMEDOUT, U_FtpClientDisconnect(&peer.client));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Resumed before the checks, so that the next connect finds a server that answers.
    peer.resume();
    // The lower bound shows that the goodbye was really waited for, with a second of tolerance.
    // The upper one leaves room for a slow machine while still excluding a wait without limit.
    EXPECT_GE(elapsed, std::chrono::seconds(U_FTP_QUIT_TIMEOUT_SEC - 1));
    EXPECT_LT(elapsed, std::chrono::seconds(3 * U_FTP_QUIT_TIMEOUT_SEC));

    ASSERT_EQ(0, U_FtpClientConnect(&peer.client));
    // The second login proves that the timed-out goodbye closed the first session instead of
    // leaving it to be reused.
    EXPECT_EQ(2u, Logins(peer)) << peer.log();
    peer.pause();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(0, U_EventSignalAll(&cancel));
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(EWCANCELED, U_FtpClientDisconnectInterruptible(&peer.client, U_EventGetWaitHandle(&cancel)));
    elapsed = std::chrono::steady_clock::now() - start;
    canceller.join();
    peer.resume();
    // Shorter than the least time accepted for the timeout above, so it was the cancel that ended
    // the wait.
    EXPECT_LT(elapsed, std::chrono::seconds(U_FTP_QUIT_TIMEOUT_SEC - 1));
    EXPECT_EQ(0, U_FtpClientDisconnect(&peer.client)) << "nothing left to close";
    // Still two: the disconnect just before did not open a session in order to close it.
    EXPECT_EQ(2u, Logins(peer)) << peer.log();
    EXPECT_EQ(0, U_EventClean(&cancel));
}

// A bounded download of a file over its limit never puts it in place: refused on the size the
// server announces, or stopped on the way; a file within the limit arrives whole.
TEST_P(FtpClientBoth, ABoundedDownloadStopsAtItsLimit) {
    Peer peer(GetParam());
    constexpr uint64_t kLimit = 64 * 1024;
    // 8 MiB is 128 times the limit, so a transfer stopped on the way is still far from its end.
    std::string big = RandomBytes(8 * 1024 * 1024, 11);
    std::ofstream(peer.remote("big.txt"), std::ios::binary) << big;
    // Exactly 65536 bytes: the limit itself is allowed, and only a larger file is refused.
    std::string fits = RandomBytes(kLimit, 12);
    std::ofstream(peer.remote("fits.txt"), std::ios::binary) << fits;
    std::string dst = peer.local.write("dst.txt", "previous");
    // Unlike the interruptible download, this function accepts the invalid wait handle, meaning
    // that nothing can cancel the transfer.
    EXPECT_EQ(EWRANGE, U_FtpClientGetBounded(&peer.client, "big.txt", dst.c_str(), true, kLimit, U_WAITHANDLE_INVALID));
    EXPECT_EQ("previous", TempDir::read(dst));
    EXPECT_TRUE(TempDir::tmpFiles(peer.local.path()).empty());
    ASSERT_EQ(0, U_FtpClientGetBounded(&peer.client, "fits.txt", dst.c_str(), true, kLimit, U_WAITHANDLE_INVALID));
    EXPECT_EQ(fits, TempDir::read(dst));
}

// A server that never tells the size first: the download stops once it passes the limit, as
// the server's account of the transfer shows, and nothing is put in place.
TEST(FtpClient, ABoundedDownloadFromAServerThatGivesNoSizeStopsOnTheWay) {
    // The last argument makes this server withhold file sizes, so the limit can be applied only to
    // the bytes as they arrive.
    tolmtest::FtpServer server(0, 0, {}, "127.0.0.1", false);
    TempDir local;
    ASSERT_EQ(0, U_FtpClientLibInit());
    U_FtpClientImpl client{};
    ASSERT_EQ(0, U_FtpClientInit(&client, server.url().c_str(), "u", "p"));
    std::ofstream(server.file("big.txt"), std::ios::binary) << RandomBytes(8 * 1024 * 1024, 13);
    std::string dst = local.file("big.txt");
    EXPECT_EQ(EWRANGE, U_FtpClientGetBounded(&client, "big.txt", dst.c_str(), true, 64 * 1024, U_WAITHANDLE_INVALID));
    EXPECT_FALSE(Exists(dst));
    EXPECT_TRUE(TempDir::tmpFiles(local.path()).empty());
    ASSERT_EQ(0, U_FtpClientDestroy(&client));
    // The record of a transfer is written when the server has finished with it, which may be after
    // the client has returned, hence the wait.
    const std::string log = server.waitLog("/big.txt completed=", 10000);
    // completed=0 shows that the client broke off. Fetching all 8 MiB and then discarding them
    // would give the same status and the same empty folder, but completed=1 here.
    EXPECT_NE(std::string::npos, log.find("/big.txt completed=0 ")) << log.substr(0, 200);
    EXPECT_EQ(std::string::npos, log.find("/big.txt completed=1 ")) << log.substr(0, 200);
    EXPECT_EQ(0, U_FtpClientLibUnInit());
}

TEST(FtpClient, RenameOfAMissingSourceStopsAfterRnfr) {
    Peer peer(false);
    char from[] = "nothing.txt";
    char to[] = "other.txt";
    // The refusal of RNFR, reply 550, is what the caller gets. Sending RNTO after it would replace
    // that with an error about the order of the commands.
    EXPECT_EQ(63550, U_FtpClientRename(&peer.client, from, to));
    std::string log = peer.log();
    EXPECT_NE(std::string::npos, log.find("<- RNFR nothing.txt"));
    EXPECT_EQ(std::string::npos, log.find("RNTO"));
}

TEST(FtpClient, InitRefusesOtherSchemes) {
    U_FtpClientImpl client{};
    for (const char* url : {"http://127.0.0.1/", "FTP://127.0.0.1/", "SFTP://h", "ftp:/x", ""})
        EXPECT_EQ(EWINVAL, U_FtpClientInit(&client, url, "u", "p")) << url;
    EXPECT_EQ(nullptr, client.curl);
    EXPECT_EQ(EWINVAL, U_FtpClientInit(nullptr, "ftp://h", nullptr, nullptr));
    // The refused inits left the record without a handle, and the other functions recognise this
    // instead of passing a null handle on.
    EXPECT_EQ(EWINVAL, U_FtpClientDestroy(&client));
    EXPECT_EQ(EWINVAL, U_FtpClientConnect(&client));
}

TEST(FtpClient, SftpRecordsTheHostKeyAndRefusesAChangedOne) {
    // Created before the first connection so that the messages about the host key are captured.
    // The argument is the capture's own setting, not a count.
    tolmtest::LogCapture logs(0);
    Peer a(true);
    ASSERT_EQ(0, U_FtpClientConnect(&a.client));
    std::string known = a.local.file("known_hosts/127.0.0.1_" + std::to_string(a.port()));
    ASSERT_TRUE(Exists(known));
    std::string recorded = TempDir::read(known);
    EXPECT_FALSE(recorded.empty());
    EXPECT_TRUE(logs.contains("host key is recorded"));

    // A second client trusts the recorded key.
    U_FtpClientImpl again{};
    ASSERT_EQ(0, U_FtpClientInit(&again, a.url().c_str(), "u", "p"));
    ASSERT_EQ(0, U_FtpClientSetKnownHostsDir(&again, a.local.file("known_hosts").c_str()));
    EXPECT_EQ(0, U_FtpClientConnect(&again));
    EXPECT_EQ(0, U_FtpClientDestroy(&again));
    // Connecting to a known server must leave the record as it was.
    EXPECT_EQ(recorded, TempDir::read(known));

    // Another server presents itself where the first one's key is recorded.
    SftpServer b;
    std::string bName = "127.0.0.1:" + std::to_string(b.port());
    // Files the first server's key under the port of the second. To the client this looks exactly
    // like a known server whose key has changed.
    std::ofstream(a.local.file("known_hosts/127.0.0.1_" + std::to_string(b.port()))) << recorded;
    U_FtpClientImpl other{};
    ASSERT_EQ(0, U_FtpClientInit(&other, b.url().c_str(), "u", "p"));
    ASSERT_EQ(0, U_FtpClientSetKnownHostsDir(&other, a.local.file("known_hosts").c_str()));
    std::string dst = a.local.file("stolen.txt");
    std::ofstream(b.file("secret.txt")) << "secret";
    // 63000 plus CURLE_PEER_FAILED_VERIFICATION, which is 60. The download is tried as well
    // because it opens a connection of its own and must refuse the key just the same.
    EXPECT_EQ(63060, U_FtpClientConnect(&other));
    EXPECT_EQ(63060, U_FtpClientGet(&other, "secret.txt", dst.c_str(), false));
    EXPECT_FALSE(Exists(dst));
    EXPECT_TRUE(logs.contains("SFTP server " + bName + ": host key differs"));
    // The key is checked before authentication, so a server with the wrong one does not get to see
    // the password.
    EXPECT_EQ(std::string::npos, b.log().find("Password login")) << "no password was sent";
    EXPECT_EQ(0, U_FtpClientDestroy(&other));
}

TEST(FtpClient, SftpArgumentsAreQuotedWhereNeeded) {
    Peer peer(true);
    // The first name has blanks, quotes and a backslash, the second a quote but no blank. Blanks
    // separate the arguments of libcurl's SFTP commands, and quotes and backslashes have a meaning
    // inside a quoted one, so the two names need different treatment.
    std::ofstream(peer.remote("a \"b\" \\c")) << "q";
    std::ofstream(peer.remote("plain\"name")) << "p";
    // Decodes to a "b" \c: %20 is the blank, %22 the quote and %5C the backslash.
    char from[] = "a%20%22b%22%20%5Cc";
    char to[] = "renamed%20one";
    ASSERT_EQ(0, U_FtpClientRename(&peer.client, from, to));
    EXPECT_EQ("q", TempDir::read(peer.remote("renamed one")));
    char plain[] = "plain%22name";
    ASSERT_EQ(0, U_FtpClientRemoveFile(&peer.client, plain));
    EXPECT_FALSE(Exists(peer.remote("plain\"name")));
    char cwd[] = "x";
    EXPECT_EQ(EWNOTIMPL, U_FtpClientChangeWorkingDir(&peer.client, cwd));
    char buf[16];
    EXPECT_EQ(EWNOTIMPL, U_FtpClientGetWorkingDir(&peer.client, buf, sizeof buf));
}

TEST(FtpClient, StrErrorGivesLibcurlTexts) {
    // The offset of 63000 is taken off before libcurl is asked: 63028 gives the text of code 28,
    // the timeout, and 63078 that of code 78.
    EXPECT_STREQ(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), U_FtpClientStrError(63028));
    EXPECT_STREQ(curl_easy_strerror(CURLE_REMOTE_FILE_NOT_FOUND), U_FtpClientStrError(63078));
}

} // namespace

} // namespace ftp_client_test
