/*
 * Runs the U_Curl functions against a test FTP server and checks three things: the status
 * returned, the bytes on disk and the commands in the server's log. The transfer tests build a
 * Handle, which takes a library use, creates the easy handle and sets its login, then pass that
 * handle to the get, upload or connect functions. Data arrives through a callback into a
 * U_CurlOutBuf or through a file beside the target. libcurl failures come back as 63000 plus the
 * CURLcode, while refusals, cancels and a missing local file have EW codes. The path, use-count
 * and callback tests need no server.
 */
#include "foundation/transfer/Curl.h"

#include "foundation/base/Event.h"
#include "foundation/base/Status.h"
#include "support/AssertCapture.h"
#include "support/FtpServer.h"
#include "support/SilentTcpServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include "support/CaptureStderr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace curl_test {

namespace {

using tolmtest::FtpServer;
using tolmtest::TempDir;
namespace fs = std::filesystem;

// Looks for ".tmp" anywhere in the name, so it still matches if characters follow the suffix. It
// does not descend into subdirectories.
bool HasTmpFile(const std::string& dir) {
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(".tmp") != std::string::npos)
            return true;
    return false;
}

// An easy handle logged in on an FTP server, as the clients prepare theirs.
class Handle {
public:
    explicit Handle(const std::string& url) : m_url(url) {
        // The library use comes before curl_easy_init and is given back after curl_easy_cleanup in
        // the destructor, so the easy handle lives entirely inside it. The checks are EXPECT
        // because the ASSERT macros return from the function and cannot be used in a constructor.
        EXPECT_EQ(0, U_CurlLibInit());
        curl = curl_easy_init();
        EXPECT_EQ(0, U_CurlClientInit(curl, m_url.c_str(), "u", "p", 0));
        EXPECT_EQ(0, U_CurlClientSetOpTimeout(curl, 20, 1));
    }
    ~Handle() {
        curl_easy_cleanup(curl);
        EXPECT_EQ(0, U_CurlLibUnInit());
    }
    const char* url() const { return m_url.c_str(); }
    CURL* curl;

private:
    // Own copy of the address, so the pointer from url() stays good for the life of the Handle
    // even when the caller passed a temporary string.
    std::string m_url;
};

TEST(Curl, MakePathJoinsWithOneSlash) {
    struct Case {
        const char* base;
        const char* file;
        int tmp;
        const char* expected;
    } cases[] = {
        {nullptr, "a/b", 1, "a/b.tmp"},
        {nullptr, "a/b", 0, "a/b"},
        {"ftp://h/", "/x", 0, "ftp://h/x"},
        {"ftp://h", "x/y", 0, "ftp://h/x/y"},
        {"ftp://h:21", "/x", 1, "ftp://h:21/x.tmp"},
        {"", "x", 0, "x"},
    };
    for (const Case& c : cases) {
        char* path = U_CurlMakePath(c.base, c.file, c.tmp);
        ASSERT_NE(nullptr, path);
        EXPECT_STREQ(c.expected, path) << (c.base ? c.base : "(null)") << " + " << c.file;
        // The returned path belongs to the caller and is released with free.
        free(path);
    }
}

// Two uses are taken and three are released. The surplus release must return 0 like the others
// instead of reporting an error.
TEST(Curl, LibraryUsesAreCounted) {
    EXPECT_EQ(0, U_CurlLibInit());
    EXPECT_EQ(0, U_CurlLibInit());
    EXPECT_EQ(0, U_CurlLibUnInit());
    // Still one use: a handle works.
    CURL* curl = curl_easy_init();
    EXPECT_NE(nullptr, curl);
    curl_easy_cleanup(curl);
    EXPECT_EQ(0, U_CurlLibUnInit());
    EXPECT_EQ(0, U_CurlLibUnInit()); // nothing left to release
}

TEST(Curl, ListingUrlEndsWithExactlyOneSlash) {
    FtpServer server;
    fs::create_directories(server.file("sub"));
    std::ofstream(server.file("sub/f.txt")) << "f";
    Handle h(server.url());
    // Whole paths in the commands: the server log then shows the request URL path, less one
    // trailing "/".
    ASSERT_EQ(CURLE_OK, curl_easy_setopt(h.curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD)));
    // Three spellings of one directory must produce the same request, hence the count of three
    // identical NLST lines below.
    for (const char* dir : {"sub", "sub/", "/sub/"}) {
        char buf[256];
        // The end mark sits one byte before the end of the array, so at most 255 bytes are stored
        // and there is always room for the terminator written through out.current.
        U_CurlOutBuf out{buf, buf, buf + sizeof buf - 1};
        ASSERT_EQ(0, U_CurlClientGet(h.curl, h.url(), dir, GET_TYPE_DIR_NAMES, U_CurlWriteInBufCallback, &out,
                                     U_WAITHANDLE_INVALID));
        *out.current = '\0';
        // Compares five characters because the line ending of the listing follows the name in the
        // buffer.
        EXPECT_EQ(0, strncmp("f.txt", buf, 5)) << buf;
    }
    std::string log = server.log();
    size_t count = 0;
    // The newline in the searched text pins the whole argument: "NLST sub/" or a longer path would
    // not be counted.
    for (size_t at = log.find("<- NLST sub\n"); at != std::string::npos; at = log.find("<- NLST sub\n", at + 1))
        ++count;
    EXPECT_EQ(3u, count) << log;
    EXPECT_EQ(std::string::npos, log.find("sub/")) << log; // a doubled "/" would show as one here
}

TEST(Curl, MemoryBufferStopsTheTransferWhenFull) {
    FtpServer server;
    std::ofstream(server.file("long.txt")) << std::string(100, 'L');
    Handle h(server.url());
    char buf[16];
    U_CurlOutBuf out{buf, buf, buf + sizeof buf - 1};
    // The callback can take 15 of the 100 bytes. Accepting fewer bytes than offered makes libcurl
    // abort with CURLE_WRITE_ERROR, which is 23, so the status is 63023. What was stored before
    // the stop remains in the buffer.
    EXPECT_EQ(63000 + CURLE_WRITE_ERROR, U_CurlClientGet(h.curl, h.url(), "long.txt", GET_TYPE_FILE,
                                                         U_CurlWriteInBufCallback, &out, U_WAITHANDLE_INVALID));
    EXPECT_EQ(out.end, out.current);
    *out.current = '\0';
    EXPECT_EQ(std::string(15, 'L'), buf);
}

TEST(Curl, DownloadReplacesTheLocalFileOnlyWhenComplete) {
    FtpServer server(64 * 1024);
    // 160 KiB at 64 KiB/s lasts about 2.5 seconds, long enough to look at the folder while the
    // transfer is still running.
    std::string data(160 * 1024, 'n');
    std::ofstream(server.file("new.bin"), std::ios::binary) << data;
    TempDir local;
    std::string target = local.write("target.bin", "old");
    Handle h(server.url());

    EXPECT_EQ(EWEXISTS, U_CurlClientGetToFile(h.curl, h.url(), "new.bin", GET_TYPE_FILE, target.c_str(), false, -1));
    EXPECT_EQ(std::string::npos, server.log().find("USER u")) << "refused before any network activity";

    int status = -1;
    // The download blocks, so it runs in a thread while this one watches the folder. Up to the
    // join the checks are EXPECT: an ASSERT would leave the test with a joinable std::thread,
    // whose destructor terminates the process. The join also makes it valid to read status.
    std::thread transfer(
        [&] { status = U_CurlClientGetToFile(h.curl, h.url(), "new.bin", GET_TYPE_FILE, target.c_str(), true, -1); });
    // The server sends at 64 KiB/s: the transfer lasts seconds once its file beside the target is there.
    EXPECT_TRUE(tolmtest::WaitFor([&] { return HasTmpFile(local.path()); }, 30000)) << "the transfer writes beside it";
    EXPECT_EQ("old", TempDir::read(target)) << "mid-transfer the target is untouched";
    transfer.join();
    ASSERT_EQ(0, status);
    EXPECT_EQ(data, TempDir::read(target));
    EXPECT_FALSE(HasTmpFile(local.path()));

    // A failed download leaves the file and no temporary file.
    EXPECT_EQ(63000 + CURLE_REMOTE_FILE_NOT_FOUND,
              U_CurlClientGetToFile(h.curl, h.url(), "absent.bin", GET_TYPE_FILE, target.c_str(), true, -1));
    EXPECT_EQ(data, TempDir::read(target));
    EXPECT_FALSE(HasTmpFile(local.path()));
}

TEST(Curl, DownloadKeepsThePermissionsOfTheReplacedFile) {
    FtpServer server;
    std::ofstream(server.file("f")) << "content";
    TempDir local;
    std::string target = local.write("f", "old");
    // 0640 differs from what a new file gets under the usual umask of 022, which is 0644, so
    // permissions that were not carried over would show.
    ASSERT_EQ(0, chmod(target.c_str(), 0640));
    Handle h(server.url());
    ASSERT_EQ(0, U_CurlClientGetToFile(h.curl, h.url(), "f", GET_TYPE_FILE, target.c_str(), true, -1));
    EXPECT_EQ(fs::perms(0640), fs::status(target).permissions() & fs::perms::mask);
    std::string fresh = local.file("fresh");
    ASSERT_EQ(0, U_CurlClientGetToFile(h.curl, h.url(), "f", GET_TYPE_FILE, fresh.c_str(), false, -1));
    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the fresh file is expected to be 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::perms(0666 & ~mask), fs::status(fresh).permissions() & fs::perms::mask);
}

TEST(Curl, CancelledConnectLeavesTheHandleUsable) {
    tolmtest::SilentTcpServer silent;
    FtpServer server;
    std::ofstream(server.file("after.txt")) << "after";
    std::string silentUrl = "ftp://127.0.0.1:" + std::to_string(silent.port());
    Handle h(silentUrl);
    U_Event cancel;
    ASSERT_EQ(0, U_EventInit(&cancel, 0));
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(0, U_EventSignalAll(&cancel));
    });
    auto start = std::chrono::steady_clock::now();
    // EWCANCELED shows that the event ended the connect and not a timeout. The silent server gives
    // no answer that could end it otherwise.
    EXPECT_EQ(EWCANCELED, U_CurlCientConnect(h.curl, U_EventGetWaitHandle(&cancel)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The thread uses the event, so it must be finished before the event is cleaned.
    canceller.join();
    EXPECT_EQ(0, U_EventClean(&cancel));

    // Points the same easy handle at the working server. From here h.url() still gives the silent
    // server's address, so the download is passed server.url() instead.
    ASSERT_EQ(0, U_CurlClientInit(h.curl, server.url().c_str(), "u", "p", 0));
    TempDir local;
    std::string dst = local.file("after.txt");
    EXPECT_EQ(0,
              U_CurlClientGetToFile(h.curl, server.url().c_str(), "after.txt", GET_TYPE_FILE, dst.c_str(), false, -1));
    EXPECT_EQ("after", TempDir::read(dst));
}

TEST(Curl, UploadRunsTheCommandsAfterTheTransfer) {
    FtpServer server;
    TempDir local;
    std::string src = local.write("up.txt", "uploaded");
    Handle h(server.url());
    // The data is stored as first.txt and these commands then rename it. Run before the transfer,
    // RNFR would find no first.txt, so the presence of second.txt alone proves the order.
    curl_slist* list = curl_slist_append(nullptr, "RNFR first.txt");
    list = curl_slist_append(list, "RNTO second.txt");
    ASSERT_EQ(0, U_CurlClientUploadFile(h.curl, src.c_str(), h.url(), "first.txt", list, U_CurlThrowAwayCallback,
                                        nullptr, -1));
    // The list stays the caller's to free, and not before the upload that uses it has returned.
    curl_slist_free_all(list);
    EXPECT_EQ("uploaded", TempDir::read(server.file("second.txt")));
    EXPECT_FALSE(fs::exists(server.file("first.txt")));
    std::string missing = local.file("missing");
    EXPECT_EQ(EWNOFILE, U_CurlClientUploadFile(h.curl, missing.c_str(), h.url(), "x", nullptr, U_CurlThrowAwayCallback,
                                               nullptr, -1));
}

using tolmtest::CaptureStderr;

TEST(Curl, VerboseTraceMasksThePassword) {
    FtpServer server;
    Handle h(server.url());
    // The trace goes to stderr, so the login has to happen inside the captured function. Masking
    // is checked from both sides: the stars are present and the real one-letter password is not.
    ASSERT_EQ(0, U_CurlClientSetVerbose(h.curl, 1));
    std::string trace = CaptureStderr([&] { EXPECT_EQ(0, U_CurlCientConnect(h.curl, -1)); });
    EXPECT_NE(std::string::npos, trace.find("> USER u\n")) << trace;
    EXPECT_NE(std::string::npos, trace.find("> PASS ****\n")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("PASS p")) << trace;
    EXPECT_NE(std::string::npos, trace.find("< 230 Login successful.")) << trace;
    ASSERT_EQ(0, U_CurlClientSetVerbose(h.curl, 0));
    // A complete listing runs here, so the empty capture means that the trace is off and not that
    // nothing happened.
    std::string quiet = CaptureStderr([&] {
        char buf[64];
        U_CurlOutBuf out{buf, buf, buf + sizeof buf - 1};
        EXPECT_EQ(0, U_CurlClientGet(h.curl, h.url(), "/", GET_TYPE_DIR_NAMES, U_CurlWriteInBufCallback, &out, -1));
    });
    EXPECT_EQ("", quiet);
}

TEST(Curl, CallbacksReportWhatTheyDiscardOrCannotMultiply) {
    tolmtest::AssertCapture asserts;
    char data[] = "unexpected";
    EXPECT_EQ(10u, U_CurlThrowAwayCallback2(data, 1, 10, const_cast<char*>("MyFunc")));
    // Four of the ten characters are offered and the message shows "unex": the text is cut by the
    // length given, as libcurl's data has no terminator. A null name is reported as "<unknown>".
    // Both calls return the full length, which libcurl takes as success.
    EXPECT_EQ(4u, U_CurlThrowAwayCallback2(data, 1, 4, nullptr));
    // This variant discards without a message, which is why the count below stays at two.
    EXPECT_EQ(10u, U_CurlThrowAwayCallback(data, 1, 10, nullptr));
    ASSERT_EQ(2u, asserts.count());
    EXPECT_EQ(0u, asserts.messages()[0].find("***** [ASSERT] In callback from MyFunc : unexpected in "
                                             "U_CurlThrowAwayCallback2 ("));
    EXPECT_EQ(0u, asserts.messages()[1].find("***** [ASSERT] In callback from <unknown> : unex in "));

    asserts.clear();
    char buf[8];
    // Room for 7 bytes. The first call offers 2 * 3 = 6 and stores them despite the assertion
    // about the size, the next can take 1 of its 10, and the last finds no room and returns 0.
    U_CurlOutBuf out{buf, buf, buf + 7};
    EXPECT_EQ(6u, U_CurlWriteInBufCallback(data, 2, 3, &out));
    ASSERT_EQ(1u, asserts.count());
    EXPECT_NE(std::string::npos, asserts.messages()[0].find("size != 1, ce qui peut poser pb"));
    EXPECT_EQ(1u, U_CurlWriteInBufCallback(data, 1, 10, &out));
    EXPECT_EQ(0u, U_CurlWriteInBufCallback(data, 1, 10, &out));
}

} // namespace

} // namespace curl_test
