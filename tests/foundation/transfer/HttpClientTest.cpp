/*
 * Runs real transfers through the HTTP client functions and checks three things: the returned
 * code, what the server received, and what is left on disk. Most tests start a server, wrap a
 * client record in the Client helper and compare both ends. WebDavServer stands in where stored
 * files or a login matter, RecordingHttpServer where the request itself must be inspected. Several
 * calls share one handle on purpose, because options left by one request could leak into the next.
 * The order of calls inside a test therefore matters.
 */
#include "foundation/transfer/HttpClient.h"

#include "foundation/base/Event.h"
#include "foundation/base/Status.h"
#include "foundation/transfer/Crypt.h"
#include "support/AssertCapture.h"
#include "support/RecordingHttpServer.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WebDavServer.h"

#include "support/CaptureStderr.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace http_client_test {

namespace {

using tolmtest::RecordingHttpServer;
using tolmtest::TempDir;
using tolmtest::TestCa;
using tolmtest::WebDavServer;
namespace fs = std::filesystem;

// Base of the error codes that carry a foreign number: both HTTP statuses and libcurl codes are
// added to it. A refused PUT gives kHttp + 403, a libcurl timeout kHttp + 28.
constexpr int kHttp = U_ERR_BAND_CURL;

// The same size and seed give the same bytes on each run, so a failure can be reproduced. The
// content covers zero bytes and line ends, which would expose code that treats a body as text or
// as a C string.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// A client record on a base URL, destroyed at the end, and a local folder.
class Client {
public:
    // A constructor cannot use ASSERT macros, as they return from the function, so a failed init
    // is only recorded and the test goes on. The library must be initialised before the record.
    explicit Client(const std::string& url, const char* user = nullptr, const char* password = nullptr) {
        EXPECT_EQ(0, U_HttpClientLibInit());
        EXPECT_EQ(0, U_HttpClientInitEx(&record, url.c_str(), user, password, 0));
    }
    ~Client() {
        // The handle stays null when init failed, and destroying such a record is an error of its
        // own. The record goes before the library is released.
        if (record.curl != nullptr) {
            EXPECT_EQ(0, U_HttpClientDestroy(&record));
        }
        EXPECT_EQ(0, U_HttpClientLibUnInit());
    }
    // A copy would hold the same handle, and both destructors would destroy it.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Trusts the test authority instead of the system's.
    void trust(const TestCa& ca) {
        // The option stays on this handle for its later requests. The assertion leaves only this
        // method, not the calling test.
        ASSERT_EQ(CURLE_OK, curl_easy_setopt(record.curl, CURLOPT_CAINFO, ca.caFile().c_str()));
    }
    std::string path(const std::string& name) const { return local.file(name); }

    // Destroyed after the destructor body has run, so the folder still exists while the handle is
    // torn down.
    TempDir local;
    U_HttpClientImpl record{};
};

using tolmtest::CaptureStderr;

TEST(HttpClient, InitRefusesOtherSchemesAndDestroyWantsAHandle) {
    ASSERT_EQ(0, U_HttpClientLibInit());
    for (const char* url : {"ftp://127.0.0.1", "HTTP://127.0.0.1", "Https://127.0.0.1", "127.0.0.1", ""}) {
        U_HttpClientImpl client{};
        EXPECT_EQ(EWINVAL, U_HttpClientInit(&client, url)) << url;
        EXPECT_EQ(nullptr, client.curl);
        EXPECT_EQ(nullptr, client.url);
    }
    EXPECT_EQ(EWINVAL, U_HttpClientInit(nullptr, "http://127.0.0.1"));
    EXPECT_EQ(EWINVAL, U_HttpClientInit(nullptr, nullptr));

    U_HttpClientImpl client{};
    ASSERT_EQ(0, U_HttpClientInit(&client, "https://127.0.0.1:1/base"));
    EXPECT_STREQ("https://127.0.0.1:1/base", client.url);
    EXPECT_EQ(90, client.opTimeoutSec);
    EXPECT_FALSE(client.contentMd5);
    EXPECT_EQ(EWINVAL, U_HttpClientSetAcceptRedirections(&client, -1));
    EXPECT_EQ(0, U_HttpClientSetAcceptRedirections(&client, 0));
    EXPECT_EQ(0, U_HttpClientDestroy(&client));
    // The first destroy leaves the record without a handle, so a repeated one is reported instead
    // of freeing twice.
    EXPECT_EQ(EWINVAL, U_HttpClientDestroy(&client));
    // Every operation on a record without handle is refused.
    bool exists = true;
    EXPECT_EQ(EWINVAL, U_HttpClientGet(&client, "a", "/tmp/x", true));
    EXPECT_EQ(EWINVAL, U_HttpClientContentExists(&client, "a", &exists));
    EXPECT_EQ(EWINVAL, U_HttpClientDelete(&client, "a"));
    EXPECT_EQ(EWINVAL, U_HttpClientSetVerbose(&client, 1));
    EXPECT_EQ(0, U_HttpClientLibUnInit());

    // Codes inside libcurl's range are turned into libcurl's own text: 28 is its operation
    // timeout. 404 is an HTTP status, not a libcurl code, so it has no text.
    EXPECT_STREQ(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), U_HttpClientStrError(kHttp + 28));
    EXPECT_STREQ("Unknown error", U_HttpClientStrError(kHttp + 404));
}

TEST(HttpClient, RoundTripOnWebDavServer) {
    WebDavServer server;
    Client c(server.url());
    // 300 * 1024 + 7 = 307207 bytes: too many for one small buffer and not a multiple of 1024, so
    // the last block is a partial one.
    std::string data = RandomBytes(300 * 1024 + 7, 1);
    std::string src = c.local.write("src.bin", data);

    ASSERT_EQ(0, U_HttpClientPut(&c.record, src.c_str(), "up.bin"));
    EXPECT_EQ(data, TempDir::read(server.file("up.bin")));
    bool exists = false;
    ASSERT_EQ(0, U_HttpClientContentExists(&c.record, "up.bin", &exists));
    EXPECT_TRUE(exists);
    uint32_t length = 0;
    // The leading slash makes no difference: "/up.bin" and "up.bin" reach the same resource under
    // the base URL.
    ASSERT_EQ(0, U_HttpClientGetContentLength(&c.record, "/up.bin", &length));
    EXPECT_EQ(data.size(), length);
    struct stat st {};
    // The expected date comes from the served file itself, in whole seconds, which is the
    // precision of Last-Modified.
    ASSERT_EQ(0, stat(server.file("up.bin").c_str(), &st));
    int32_t date = 0;
    ASSERT_EQ(0, U_HttpClientGetLastModified(&c.record, "up.bin", &date));
    EXPECT_EQ(static_cast<int32_t>(st.st_mtime), date);

    std::string dst = c.path("down.bin");
    ASSERT_EQ(0, U_HttpClientGet(&c.record, "up.bin", dst.c_str(), false));
    EXPECT_EQ(data, TempDir::read(dst));
    // Without replace an existing local file is kept; with it, it is replaced.
    std::string data2 = RandomBytes(1000, 2);
    // Different content of a different size makes it visible below whether the local file is the
    // old download or the new one.
    c.local.write("src.bin", data2);
    ASSERT_EQ(0, U_HttpClientPut(&c.record, src.c_str(), "up.bin"));
    EXPECT_EQ(EWEXISTS, U_HttpClientGet(&c.record, "up.bin", dst.c_str(), false));
    EXPECT_EQ(data, TempDir::read(dst));
    ASSERT_EQ(0, U_HttpClientGet(&c.record, "up.bin", dst.c_str(), true));
    EXPECT_EQ(data2, TempDir::read(dst));

    ASSERT_EQ(0, U_HttpClientDelete(&c.record, "up.bin"));
    EXPECT_FALSE(fs::exists(server.file("up.bin")));
    // Absence is an answer here, not an error: the call returns 0 and sets the flag to false. The
    // other operations below report the same 404 as kHttp + 404.
    ASSERT_EQ(0, U_HttpClientContentExists(&c.record, "up.bin", &exists));
    EXPECT_FALSE(exists);
    EXPECT_EQ(kHttp + 404, U_HttpClientDelete(&c.record, "up.bin"));
    EXPECT_EQ(kHttp + 404, U_HttpClientGetLastModified(&c.record, "up.bin", &date));
    EXPECT_EQ(kHttp + 404, U_HttpClientGetContentLength(&c.record, "up.bin", &length));
    // A missing resource leaves the local file as it was.
    EXPECT_EQ(kHttp + 404, U_HttpClientGet(&c.record, "up.bin", dst.c_str(), true));
    EXPECT_EQ(data2, TempDir::read(dst));
    // Downloads that succeeded, were refused or failed must leave no temporary file next to the
    // destination.
    EXPECT_TRUE(TempDir::tmpFiles(c.local.path()).empty());
}

TEST(HttpClient, PutChecksItsArgumentsBeforeSending) {
    RecordingHttpServer server;
    Client c(server.url());
    std::string src = c.local.write("a.txt", "a");
    // The target must name a file, so a trailing slash and an empty name are both invalid. A
    // missing local source has its own code, EWNOFILE.
    EXPECT_EQ(EWINVAL, U_HttpClientPut(&c.record, src.c_str(), "dir/"));
    EXPECT_EQ(EWINVAL, U_HttpClientPut(&c.record, src.c_str(), ""));
    EXPECT_EQ(EWINVAL, U_HttpClientPut(&c.record, nullptr, "a"));
    EXPECT_EQ(EWNOFILE, U_HttpClientPut(&c.record, c.path("missing").c_str(), "a"));
    // Proves that the four refusals above were decided locally, before a request went out.
    EXPECT_TRUE(server.requests().empty());
    // A refused PUT is the server's status.
    EXPECT_EQ(kHttp + 403, U_HttpClientPut(&c.record, src.c_str(), "status/403"));
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ("PUT", server.requests()[0].method);
    EXPECT_EQ("a", server.requests()[0].body);
}

TEST(HttpClient, FailingStatusNeverReplacesTheLocalFile) {
    RecordingHttpServer server;
    Client c(server.url());
    std::string dst = c.local.write("keep.txt", "previous");
    struct Case {
        const char* path;
        int status;
    };
    // Each path is tried as a GET and as a POST, with replace true so that only the status can
    // protect the file. The 302 counts as a failure even with a target, since redirections are not
    // followed by default. A 206 is refused too, because its body may be only a part of the
    // resource.
    for (Case k :
         {Case{"status/404", kHttp + 404}, Case{"status/500", kHttp + 500}, Case{"status/302?to=/files/x", kHttp + 302},
          Case{"status/301", kHttp + 301}, Case{"status/206", kHttp + 206}}) {
        EXPECT_EQ(k.status, U_HttpClientGet(&c.record, k.path, dst.c_str(), true)) << k.path;
        EXPECT_EQ("previous", TempDir::read(dst)) << k.path;
        EXPECT_EQ(k.status, U_HttpClientPostRequest(&c.record, k.path, "x", dst.c_str(), true)) << k.path;
        EXPECT_EQ("previous", TempDir::read(dst)) << k.path;
    }
    EXPECT_TRUE(TempDir::tmpFiles(c.local.path()).empty());
    // A new file is not created by a failure either.
    EXPECT_EQ(kHttp + 404, U_HttpClientGet(&c.record, "files/none", c.path("new.txt").c_str(), false));
    EXPECT_FALSE(fs::exists(c.path("new.txt")));

    // With replace false an existing local file is refused before any request.
    size_t sent = server.requests().size();
    EXPECT_EQ(EWEXISTS, U_HttpClientGet(&c.record, "status/200", dst.c_str(), false));
    EXPECT_EQ(EWEXISTS, U_HttpClientPostRequest(&c.record, "post", "x", dst.c_str(), false));
    EXPECT_EQ(sent, server.requests().size());
    // 200 to 205 are successes.
    for (const char* ok : {"status/200", "status/202", "status/203"}) {
        ASSERT_EQ(0, U_HttpClientGet(&c.record, ok, dst.c_str(), true)) << ok;
        // Seven characters are cut, the length of "status/": "status/202" leaves "202", and the
        // server's body is "status 202" with a line end.
        EXPECT_EQ("status " + std::string(ok).substr(7) + "\n", TempDir::read(dst));
    }
}

// A bounded download of a body over its limit never puts it in place; one within it arrives.
TEST(HttpClient, ABoundedDownloadStopsAtItsLimit) {
    RecordingHttpServer server;
    Client c(server.url());
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the client asks for it.
    std::ofstream(server.file("big.txt"), std::ios::binary) << RandomBytes(4 * 1024 * 1024, 5);
    const std::string fits = RandomBytes(64 * 1024, 6);
    std::ofstream(server.file("fits.txt"), std::ios::binary) << fits;
    std::string dst = c.local.write("dst.txt", "previous");
    // The limit is 64 KiB = 65536 bytes and the body 4 MiB = 4194304. An invalid wait handle is
    // accepted by this call and means there is no cancelling, unlike in
    // U_HttpClientGetInterruptible.
    EXPECT_EQ(EWRANGE,
              U_HttpClientGetBounded(&c.record, "files/big.txt", dst.c_str(), true, fits.size(), U_WAITHANDLE_INVALID));
    EXPECT_EQ("previous", TempDir::read(dst));
    EXPECT_TRUE(TempDir::tmpFiles(c.local.path()).empty());
    // The body is exactly as long as the limit, so the limit itself is still allowed.
    ASSERT_EQ(
        0, U_HttpClientGetBounded(&c.record, "files/fits.txt", dst.c_str(), true, fits.size(), U_WAITHANDLE_INVALID));
    EXPECT_EQ(fits, TempDir::read(dst));
}

TEST(HttpClient, ContentExistsAndMissingProperties) {
    RecordingHttpServer server;
    Client c(server.url());
    std::ofstream(server.file("here.txt")) << "here";
    struct Case {
        const char* path;
        int status;
        bool exists;
    };
    // A 404 and an unfollowed redirection both mean "not there" with return code 0. Statuses such
    // as 403 and 500 leave the question open, so they come back as errors, with the flag still set
    // to false.
    for (Case k : {Case{"files/here.txt", 0, true}, Case{"files/none", 0, false}, Case{"status/301", 0, false},
                   Case{"status/302", 0, false}, Case{"status/403", kHttp + 403, false},
                   Case{"status/500", kHttp + 500, false}}) {
        // Starts as the opposite of the expected value, so the check fails if the call leaves the
        // flag untouched.
        bool exists = !k.exists;
        EXPECT_EQ(k.status, U_HttpClientContentExists(&c.record, k.path, &exists)) << k.path;
        EXPECT_EQ(k.exists, exists) << k.path;
    }
    EXPECT_EQ("HEAD", server.requests().back().method);
    // A successful answer without Last-Modified or Content-Length.
    std::ofstream(server.file("bare.txt")) << "bare";
    int32_t date = 0;
    uint32_t length = 0;
    // A missing header is EWRANGE, and the output is overwritten with a marker: -1 for the date,
    // UINT32_MAX for the length. The marker keeps an unknown length apart from a real length of 0.
    EXPECT_EQ(EWRANGE, U_HttpClientGetLastModified(&c.record, "bare/bare.txt", &date));
    EXPECT_EQ(-1, date);
    EXPECT_EQ(EWRANGE, U_HttpClientGetContentLength(&c.record, "bare/bare.txt", &length));
    EXPECT_EQ(UINT32_MAX, length);
    // The same file served under "files/" does carry its length, so the error above came from the
    // missing header and not from the file.
    ASSERT_EQ(0, U_HttpClientGetContentLength(&c.record, "files/bare.txt", &length));
    EXPECT_EQ(4u, length);
    // The handle is back to GET afterwards.
    ASSERT_EQ(0, U_HttpClientGet(&c.record, "bare/bare.txt", c.path("b").c_str(), false));
    EXPECT_EQ("bare", TempDir::read(c.path("b")));
    EXPECT_EQ("GET", server.requests().back().method);
}

TEST(HttpClient, RedirectionsAreFollowedOnlyWhenAskedAndPostStaysPost) {
    RecordingHttpServer server;
    Client c(server.url());
    std::ofstream(server.file("target.txt")) << "target";
    std::string dst = c.path("t.txt");
    EXPECT_EQ(kHttp + 302, U_HttpClientGet(&c.record, "status/302?to=/files/target.txt", dst.c_str(), true));
    ASSERT_EQ(0, U_HttpClientSetAcceptRedirections(&c.record, 2));
    ASSERT_EQ(0, U_HttpClientGet(&c.record, "status/302?to=/files/target.txt", dst.c_str(), true));
    EXPECT_EQ("target", TempDir::read(dst));
    // By default libcurl turns a POST into a GET on these three statuses. The client has to
    // override that, and the method, target and body of the last recorded request show that it
    // did.
    for (const char* code : {"301", "302", "303"}) {
        ASSERT_EQ(0, U_HttpClientPostRequest(&c.record, (std::string("status/") + code + "?to=/moved").c_str(),
                                             "payload", dst.c_str(), true))
            << code;
        // "payload" is 7 bytes, so the answer shows that the body was sent again to the second
        // address.
        EXPECT_EQ("received 7 bytes\n", TempDir::read(dst));
        RecordingHttpServer::Request last = server.requests().back();
        EXPECT_EQ("POST", last.method) << code;
        EXPECT_EQ("/moved", last.target);
        EXPECT_EQ("payload", last.body);
    }
    // More redirections than allowed: libcurl's too-many-redirects.
    ASSERT_EQ(0, U_HttpClientSetAcceptRedirections(&c.record, 1));
    // The inner query is percent-encoded (%3F is "?", %3D is "=") so that it travels as part of
    // the first target. The first hop leads to "/status/302?to=/files/target.txt" and the second
    // to "/files/target.txt": two redirections against a limit of 1.
    std::string twice = "status/302?to=/status/302%3Fto%3D/files/target.txt";
    EXPECT_EQ(kHttp + CURLE_TOO_MANY_REDIRECTS, U_HttpClientGet(&c.record, twice.c_str(), dst.c_str(), true));
    // Zero turns following off instead of setting a limit of none: the result is the 302 itself,
    // not too many redirects.
    ASSERT_EQ(0, U_HttpClientSetAcceptRedirections(&c.record, 0));
    EXPECT_EQ(kHttp + 302, U_HttpClientGet(&c.record, "status/302?to=/files/target.txt", dst.c_str(), true));
}

TEST(HttpClient, CertificateVerification) {
    TestCa ca;
    WebDavServer server(&ca);
    std::ofstream(server.file("secure.txt")) << "secure";
    {
        // The system's authorities do not know the test authority.
        Client c(server.url());
        EXPECT_EQ(kHttp + CURLE_PEER_FAILED_VERIFICATION,
                  U_HttpClientGet(&c.record, "secure.txt", c.path("s").c_str(), false));
        EXPECT_FALSE(fs::exists(c.path("s")));
        // The same handle works once the authority is known, so the failed handshake before it
        // left nothing behind that blocks a later request.
        c.trust(ca);
        ASSERT_EQ(0, U_HttpClientGet(&c.record, "secure.txt", c.path("s").c_str(), false));
        EXPECT_EQ("secure", TempDir::read(c.path("s")));
    }
    {
        // The certificate names 127.0.0.1 only.
        Client c("https://localhost:" + std::to_string(server.port()));
        c.trust(ca);
        bool exists = false;
        EXPECT_EQ(kHttp + CURLE_PEER_FAILED_VERIFICATION, U_HttpClientContentExists(&c.record, "secure.txt", &exists));
        // The authority is trusted in this block, so the host name was the only reason for the
        // failure above, and switching the check off is enough.
        ASSERT_EQ(0, U_HttpClientSetSslVerifyHostIdentity(&c.record, false));
        ASSERT_EQ(0, U_HttpClientContentExists(&c.record, "secure.txt", &exists));
        EXPECT_TRUE(exists);
    }
    {
        Client c(server.url());
        // This client does not trust the test authority, yet the download succeeds: the switch
        // drops the authority check as well as the host name check.
        ASSERT_EQ(0, U_HttpClientSetSslVerifyHostIdentity(&c.record, false));
        ASSERT_EQ(0, U_HttpClientGet(&c.record, "secure.txt", c.path("s").c_str(), false));
        // Switching back on must restore the checks on the same handle. The next call uses replace
        // true because the file already exists and would otherwise give EWEXISTS before any
        // connection.
        ASSERT_EQ(0, U_HttpClientSetSslVerifyHostIdentity(&c.record, true));
        EXPECT_EQ(kHttp + CURLE_PEER_FAILED_VERIFICATION,
                  U_HttpClientGet(&c.record, "secure.txt", c.path("s").c_str(), true));
    }
}

TEST(HttpClient, RedirectionFromHttpsNeverGoesToHttp) {
    TestCa ca;
    RecordingHttpServer secure(&ca);
    RecordingHttpServer plain;
    std::ofstream(plain.file("a.txt")) << "plain";
    std::ofstream(secure.file("a.txt")) << "secure";
    std::string dst;
    {
        Client c(secure.url());
        c.trust(ca);
        ASSERT_EQ(0, U_HttpClientSetAcceptRedirections(&c.record, 3));
        dst = c.local.write("a.txt", "local");
        // The redirection target is an absolute URL on the plain server, so following it would
        // leave HTTPS.
        std::string down = "status/302?to=" + plain.url() + "/files/a.txt";
        EXPECT_EQ(kHttp + CURLE_UNSUPPORTED_PROTOCOL, U_HttpClientGet(&c.record, down.c_str(), dst.c_str(), true));
        EXPECT_EQ(kHttp + CURLE_UNSUPPORTED_PROTOCOL,
                  U_HttpClientPostRequest(&c.record, down.c_str(), "secret", dst.c_str(), true));
        EXPECT_EQ("local", TempDir::read(dst));
        // An error code alone would not show that nothing leaked. The empty request list proves
        // that neither the GET nor the POST with its body reached the plain server.
        EXPECT_TRUE(plain.requests().empty());
        // Within HTTPS it follows.
        std::string same = "status/302?to=" + secure.url() + "/files/a.txt";
        ASSERT_EQ(0, U_HttpClientGet(&c.record, same.c_str(), dst.c_str(), true));
        EXPECT_EQ("secure", TempDir::read(dst));
    }
    {
        // From HTTP up to HTTPS is allowed.
        Client c(plain.url());
        // Needed although the first request is plain HTTP: the second hop is HTTPS and its
        // certificate is verified.
        c.trust(ca);
        ASSERT_EQ(0, U_HttpClientSetAcceptRedirections(&c.record, 3));
        std::string up = "status/302?to=" + secure.url() + "/files/a.txt";
        ASSERT_EQ(0, U_HttpClientGet(&c.record, up.c_str(), c.path("up").c_str(), false));
        EXPECT_EQ("secure", TempDir::read(c.path("up")));
    }
}

TEST(HttpClient, PostRequestSendsTheTextAndKeepsTheAnswer) {
    RecordingHttpServer server;
    Client c(server.url());
    std::string dst = c.path("answer.txt");
    // The text is sent as it stands, without escaping. The count is in bytes: "a=1&b=" is 6 and
    // the accented letter takes 2 in UTF-8, which makes 8.
    ASSERT_EQ(0, U_HttpClientPostRequest(&c.record, "upload/data", "a=1&b=\xC3\xA9", dst.c_str(), false));
    EXPECT_EQ("received 8 bytes\n", TempDir::read(dst));
    RecordingHttpServer::Request r = server.requests().back();
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ("/upload/data", r.target);
    EXPECT_EQ("a=1&b=\xC3\xA9", r.body);
    EXPECT_EQ("8", r.header("Content-Length"));
    EXPECT_EQ("Wget/1.9.1", r.header("User-Agent"));

    // The call takes no client record, so the setting is shared by the clients of the process. It
    // also reaches a client that was initialised earlier.
    U_HttpClientSetUserAgent("tolm-test/2");
    // Null text is a valid empty body and is announced with a Content-Length of 0.
    ASSERT_EQ(0, U_HttpClientPostRequest(&c.record, "upload/empty", nullptr, dst.c_str(), true));
    // Put back right after the request, since other tests expect the default agent.
    U_HttpClientSetUserAgent("Wget/1.9.1");
    EXPECT_EQ("received 0 bytes\n", TempDir::read(dst));
    r = server.requests().back();
    EXPECT_EQ("", r.body);
    EXPECT_EQ("0", r.header("Content-Length"));
    EXPECT_EQ("tolm-test/2", r.header("User-Agent"));

    // The next plain request is a GET again.
    std::ofstream(server.file("f")) << "f";
    ASSERT_EQ(0, U_HttpClientGet(&c.record, "files/f", c.path("f").c_str(), false));
    EXPECT_EQ("GET", server.requests().back().method);
    EXPECT_EQ("", server.requests().back().body);
    EXPECT_EQ(EWINVAL, U_HttpClientPostRequest(&c.record, "", "x", dst.c_str(), true));
    EXPECT_EQ(EWINVAL, U_HttpClientPostRequest(&c.record, "a", "x", "", true));
    EXPECT_TRUE(TempDir::tmpFiles(c.local.path()).empty());
}

TEST(HttpClient, PostFileSendsItsHeadersAndTheBytesUnchanged) {
    RecordingHttpServer server;
    Client c(server.url());
    std::string data = RandomBytes(2 * 1024 * 1024 + 3, 3); // large enough for libcurl's Expect: 100-continue
    std::string gz = c.local.write("values.json.gz", data);
    // One more byte than the hexadecimal digits, for the terminating zero.
    char md5[U_MD5_HEXA_LEN + 1];
    ASSERT_EQ(0, U_Md5sumAsHexaStr(data.data(), data.size(), md5, sizeof md5));
    std::string dst = c.path("answer.txt");

    ASSERT_EQ(0, U_HttpClientSetContentMd5(&c.record, true));
    // The bytes are random and not gzip data, so the encoding header asserted below follows from
    // the ".gz" suffix together with the given content type, not from the content.
    ASSERT_EQ(0, U_HttpClientPostRequestFile(&c.record, "in", gz.c_str(), "application/json", dst.c_str(), false));
    EXPECT_EQ("received " + std::to_string(data.size()) + " bytes\n", TempDir::read(dst));
    RecordingHttpServer::Request r = server.requests().back();
    EXPECT_EQ("POST", r.method);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 2 MiB each.
    EXPECT_TRUE(r.body == data);
    EXPECT_EQ("application/json", r.header("Content-Type"));
    EXPECT_EQ("gzip", r.header("Content-Encoding"));
    EXPECT_EQ(md5, r.header("Content-MD5"));
    EXPECT_EQ(std::to_string(data.size()), r.header("Content-Length"));

    // Without a content type: octet-stream, and no encoding even for ".gz"; no MD5 when off.
    ASSERT_EQ(0, U_HttpClientSetContentMd5(&c.record, false));
    ASSERT_EQ(0, U_HttpClientPostRequestFile(&c.record, "in", gz.c_str(), "", dst.c_str(), true));
    r = server.requests().back();
    EXPECT_TRUE(r.body == data);
    EXPECT_EQ("application/octet-stream", r.header("Content-Type"));
    EXPECT_FALSE(r.hasHeader("Content-Encoding"));
    EXPECT_FALSE(r.hasHeader("Content-MD5"));
    // A typed file without ".gz" is not announced as compressed; an empty file is an empty body.
    std::string plain = c.local.write("values.json", "");
    ASSERT_EQ(0, U_HttpClientPostRequestFile(&c.record, "in", plain.c_str(), "text/plain", dst.c_str(), true));
    r = server.requests().back();
    EXPECT_EQ("text/plain", r.header("Content-Type"));
    EXPECT_FALSE(r.hasHeader("Content-Encoding"));
    EXPECT_EQ("", r.body);
    EXPECT_EQ("Wget/1.9.1", r.header("User-Agent"));

    // The missing file, the content type with a line break and the existing answer file must be
    // refused before anything is sent, which the unchanged count confirms.
    size_t sent = server.requests().size();
    EXPECT_EQ(EWNOFILE,
              U_HttpClientPostRequestFile(&c.record, "in", c.path("none").c_str(), nullptr, dst.c_str(), true));
    // A content type cannot smuggle a header in.
    EXPECT_EQ(EWINVAL,
              U_HttpClientPostRequestFile(&c.record, "in", gz.c_str(), "text/plain\r\nX-Evil: 1", dst.c_str(), true));
    EXPECT_EQ(EWEXISTS, U_HttpClientPostRequestFile(&c.record, "in", gz.c_str(), nullptr, dst.c_str(), false));
    EXPECT_EQ(sent, server.requests().size());
    // A refused post keeps the previous answer file.
    std::string before = TempDir::read(dst);
    EXPECT_EQ(kHttp + 500,
              U_HttpClientPostRequestFile(&c.record, "status/500", gz.c_str(), nullptr, dst.c_str(), true));
    EXPECT_EQ(before, TempDir::read(dst));
    // The handle is back to GET afterwards, with no header of the post left.
    std::ofstream(server.file("f")) << "f";
    // Custom headers stay on a libcurl handle until they are removed, so a leftover
    // Content-Encoding would show up in this GET.
    ASSERT_EQ(0, U_HttpClientGet(&c.record, "files/f", c.path("f").c_str(), false));
    r = server.requests().back();
    EXPECT_EQ("GET", r.method);
    EXPECT_FALSE(r.hasHeader("Content-Encoding"));
    EXPECT_TRUE(TempDir::tmpFiles(c.local.path()).empty());
}

TEST(HttpClient, MultipartPostCarriesTheFileAsSentfile) {
    RecordingHttpServer server;
    Client c(server.url());
    std::string data = RandomBytes(5000, 4);
    std::string src = c.local.write("report.bin", data);
    std::string dst = c.path("answer.txt");
    ASSERT_EQ(0, U_HttpClientPostMultipartRequestFile(&c.record, "form", src.c_str(), dst.c_str(), false));
    RecordingHttpServer::Request r = server.requests().back();
    EXPECT_EQ("POST", r.method);
    // Position 0 makes this a prefix check. The boundary after it is generated for each request
    // and cannot be compared.
    EXPECT_EQ(0u, r.header("Content-Type").find("multipart/form-data; boundary=")) << r.header("Content-Type");
    // Only the last part of the local path is sent as the file name, so the local folder is not
    // disclosed.
    EXPECT_NE(std::string::npos,
              r.body.find("Content-Disposition: form-data; name=\"sentfile\"; filename=\"report.bin\""));
    EXPECT_NE(std::string::npos, r.body.find(data));
    // The server counts the whole body, including boundaries and part headers, so the number is
    // larger than the 5000 bytes of the file.
    EXPECT_EQ("received " + std::to_string(r.body.size()) + " bytes\n", TempDir::read(dst));
    EXPECT_EQ(EWNOFILE,
              U_HttpClientPostMultipartRequestFile(&c.record, "form", c.path("none").c_str(), dst.c_str(), true));
    ASSERT_EQ(0, U_HttpClientGet(&c.record, "status/200", c.path("g").c_str(), false));
    EXPECT_EQ("GET", server.requests().back().method);
}

TEST(HttpClient, CancelAndTimeOut) {
    RecordingHttpServer server;
    Client c(server.url());
    std::string dst = c.local.write("keep.txt", "previous");
    // The interruptible variant requires a usable handle and reports an invalid one as EWINVAL.
    EXPECT_EQ(EWINVAL, U_HttpClientGetInterruptible(&c.record, "slow", dst.c_str(), true, U_WAITHANDLE_INVALID));
    U_Event cancel{};
    // Nothing in this test sets the event after its init, yet the GET and the PUT below must both
    // end as cancelled. The first cancellation therefore must not use the event up.
    ASSERT_EQ(0, U_EventInit(&cancel, true));
    EXPECT_EQ(EWCANCELED,
              U_HttpClientGetInterruptible(&c.record, "slow", dst.c_str(), true, U_EventGetWaitHandle(&cancel)));
    std::string src = c.local.write("up.txt", "up");
    EXPECT_EQ(EWCANCELED, U_HttpClientPutInterruptible(&c.record, src.c_str(), "slow", U_EventGetWaitHandle(&cancel)));
    EXPECT_EQ(0, U_EventClean(&cancel));

    // A short operation limit (set on the handle: 90 s is the client's own).
    ASSERT_EQ(CURLE_OK, curl_easy_setopt(c.record.curl, CURLOPT_TIMEOUT_MS, 600L));
    // A download turns libcurl's timeout into EWTIMEDOUT, while a post passes libcurl's own code
    // on. Callers that handle timeouts must check for both.
    EXPECT_EQ(EWTIMEDOUT, U_HttpClientGet(&c.record, "slow", dst.c_str(), true));
    // The posts give libcurl's code.
    EXPECT_EQ(kHttp + CURLE_OPERATION_TIMEDOUT, U_HttpClientPostRequest(&c.record, "slow", "x", dst.c_str(), true));
    // One check covers the cancelled download and both timeouts: none of them may touch the
    // destination or leave a temporary file.
    EXPECT_EQ("previous", TempDir::read(dst));
    EXPECT_TRUE(TempDir::tmpFiles(c.local.path()).empty());
}

TEST(HttpClient, CredentialsReachTheServerButNeverTheTrace) {
    WebDavServer server(nullptr, "u", "s3cret-pw");
    std::ofstream(server.file("a.txt")) << "a";
    {
        Client c(server.url(), "u", "wrong");
        bool exists = false;
        // A rejected login is an error and not "does not exist", so a wrong password cannot be
        // mistaken for a missing file.
        EXPECT_EQ(kHttp + 401, U_HttpClientContentExists(&c.record, "a.txt", &exists));
    }
    Client c(server.url(), "u", "s3cret-pw");
    ASSERT_EQ(0, U_HttpClientSetVerbose(&c.record, 1));
    // The verbose output goes to stderr, so it is captured around the request and searched as
    // text.
    std::string trace =
        CaptureStderr([&] { EXPECT_EQ(0, U_HttpClientGet(&c.record, "a.txt", c.path("a").c_str(), false)); });
    EXPECT_EQ("a", TempDir::read(c.path("a")));
    EXPECT_NE(std::string::npos, trace.find("> GET /a.txt")) << trace;
    // The header line has to appear with its value masked. Without this check the two searches
    // below would also pass if no credentials had been sent.
    EXPECT_NE(std::string::npos, trace.find("> Authorization: ****")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("s3cret")) << trace;
    // Basic authentication sends the user and password in base64, which anyone can decode, so this
    // form must be absent too.
    EXPECT_EQ(std::string::npos, trace.find("dTpzM2NyZXQtcHc=")) << trace; // base64 of "u:s3cret-pw"
    ASSERT_EQ(0, U_HttpClientSetVerbose(&c.record, 0));
    std::string quiet =
        CaptureStderr([&] { EXPECT_EQ(0, U_HttpClientGet(&c.record, "a.txt", c.path("a").c_str(), true)); });
    // With verbose off, the same request must write nothing at all to stderr.
    EXPECT_EQ("", quiet);
}

} // namespace

} // namespace http_client_test
