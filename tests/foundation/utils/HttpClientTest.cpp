#include "foundation/utils/HttpClient.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/RecordingHttpServer.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/Thrown.h"
#include "support/WebDavServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace http_client_test {

namespace {

using tolmtest::Caught;

using tolmtest::RecordingHttpServer;
using tolmtest::TempDir;
using tolmtest::TestCa;
using tolmtest::WebDavServer;
using UtilsCpp::HttpClient;
namespace fs = std::filesystem;

constexpr int kHttp = U_ERR_BAND_CURL;

// One use of libcurl for the test's life.
struct CurlUse {
    CurlUse() { EXPECT_EQ(0, U_HttpClientLibInit()); }
    ~CurlUse() { EXPECT_EQ(0, U_HttpClientLibUnInit()); }
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(HttpClientObject, RoundTripOnWebDavServer) {
    CurlUse curl;
    WebDavServer server;
    TempDir local;
    HttpClient client(server.url(), "", "", 0);
    std::string src = local.write("up.txt", "uploaded content");
    client.Put(src, "up.txt");
    EXPECT_EQ("uploaded content", TempDir::read(server.file("up.txt")));
    EXPECT_TRUE(client.ContentExists("up.txt"));
    struct stat st {};
    ASSERT_EQ(0, stat(server.file("up.txt").c_str(), &st));
    EXPECT_EQ(static_cast<int32_t>(st.st_mtime), client.GetLastModified("up.txt"));
    std::string dst = local.file("down.txt");
    client.Get("up.txt", dst, false);
    EXPECT_EQ("uploaded content", TempDir::read(dst));
    auto exists = Caught<UtilsCpp::IOException>([&] { client.Get("up.txt", dst, false); });
    ASSERT_NE(nullptr, exists);
    EXPECT_EQ(EWEXISTS, exists->GetCode());
    EXPECT_STREQ("Thrown in Get() for file up.txt", exists->GetMessage());
    client.Delete("up.txt");
    EXPECT_FALSE(client.ContentExists("up.txt"));

    // Deleting what is not there is a plain failure; fetching it is a missing file.
    auto del = Caught<UtilsCpp::IOException>([&] { client.Delete("up.txt"); });
    ASSERT_NE(nullptr, del);
    EXPECT_EQ(kHttp + 404, del->GetCode());
    EXPECT_STREQ("Thrown in Delete() for file up.txt", del->GetMessage());
    auto get = Caught<UtilsCpp::RemoteFileNotFoundException>([&] { client.Get("up.txt", dst, true); });
    ASSERT_NE(nullptr, get);
    EXPECT_EQ(kHttp + 404, get->GetCode());
    EXPECT_STREQ("Remote file not found  : up.txt", get->GetMessage());
    EXPECT_NE(std::string::npos, std::string(get->what()).find("[RemoteFileNotFoundException] <63404> <Get()|"))
        << get->what();
    EXPECT_EQ("uploaded content", TempDir::read(dst));
    auto date = Caught<UtilsCpp::RemoteFileNotFoundException>([&] { client.GetLastModified("up.txt"); });
    ASSERT_NE(nullptr, date);
    EXPECT_NE(std::string::npos, std::string(date->what()).find("<GetLastModified()|")) << date->what();
}

TEST(HttpClientObject, StatusesBecomeTheirExceptions) {
    CurlUse curl;
    RecordingHttpServer server;
    TempDir local;
    HttpClient client(server.url(), "", "", 0);
    std::string dst = local.file("dst");

    auto moved = Caught<UtilsCpp::RemoteFileNotFoundException>([&] { client.Get("status/302", dst, true); });
    ASSERT_NE(nullptr, moved);
    EXPECT_EQ(kHttp + 302, moved->GetCode());
    auto permanent = Caught<UtilsCpp::RemoteFileNotFoundException>([&] { client.GetLastModified("status/301"); });
    ASSERT_NE(nullptr, permanent);
    EXPECT_EQ(kHttp + 301, permanent->GetCode());
    // Any other failing status is an IOException without libcurl's text.
    auto failed = Caught<UtilsCpp::IOException>([&] { client.Get("status/500", dst, true); });
    ASSERT_NE(nullptr, failed);
    EXPECT_EQ(nullptr, dynamic_cast<UtilsCpp::RemoteFileNotFoundException*>(failed.get()));
    EXPECT_EQ(kHttp + 500, failed->GetCode());
    EXPECT_STREQ("Thrown in Get() for file status/500", failed->GetMessage());
    EXPECT_FALSE(fs::exists(dst));
    auto refused = Caught<UtilsCpp::IOException>([&] { client.ContentExists("status/403"); });
    ASSERT_NE(nullptr, refused);
    EXPECT_EQ(kHttp + 403, refused->GetCode());

    std::ofstream(server.file("bare.txt")) << "bare";
    auto undated = Caught<UtilsCpp::RemoteFileHasNoProperty>([&] { client.GetLastModified("bare/bare.txt"); });
    ASSERT_NE(nullptr, undated);
    EXPECT_EQ(EWRANGE, undated->GetCode());
    EXPECT_STREQ("Remote file has no Last-Modified or Content-Length  : bare/bare.txt", undated->GetMessage());
    EXPECT_NE(std::string::npos, std::string(undated->what()).find("<GetLastModified()|")) << undated->what();

    std::string src = local.write("src", "x");
    auto put = Caught<UtilsCpp::IOException>([&] { client.Put(src, "status/403"); });
    ASSERT_NE(nullptr, put);
    EXPECT_EQ(kHttp + 403, put->GetCode());
    EXPECT_EQ("Thrown in Put() for file " + src + " -> status/403", std::string(put->GetMessage()));
    std::string missing = local.file("missing");
    auto noLocal = Caught<UtilsCpp::IOException>([&] { client.Put(missing, "a"); });
    ASSERT_NE(nullptr, noLocal);
    EXPECT_EQ(EWNOFILE, noLocal->GetCode());
    EXPECT_TRUE(EndsWith(noLocal->GetMessage(), " for file " + missing + " -> a")) << noLocal->GetMessage();

    // Without a login no credentials are sent.
    for (const auto& r : server.requests())
        EXPECT_FALSE(r.hasHeader("Authorization")) << r.target;
}

TEST(HttpClientObject, CancelledTransfersThrowCanceledException) {
    CurlUse curl;
    RecordingHttpServer server;
    TempDir local;
    HttpClient client(server.url(), "", "", 0);
    UtilsCpp::Event cancel(true);
    std::string src = local.write("src", "x");
    auto put = Caught<UtilsCpp::CanceledException>([&] { client.Put(src, "slow", cancel); });
    ASSERT_NE(nullptr, put);
    EXPECT_EQ(EWCANCELED, put->GetCode());
    std::string text = put->what();
    EXPECT_EQ(0u, text.find("[CanceledException] <30025> <Put()|HttpClient.cpp|")) << text;
    EXPECT_TRUE(EndsWith(text, "> ")) << text;
    auto get = Caught<UtilsCpp::CanceledException>([&] { client.Get("slow", local.file("dst"), true, cancel); });
    ASSERT_NE(nullptr, get);
    EXPECT_NE(std::string::npos, std::string(get->what()).find("<Get()|")) << get->what();
    EXPECT_FALSE(fs::exists(local.file("dst")));
    // Not cancelled, the same object goes on.
    cancel.Reset();
    std::ofstream(server.file("a")) << "a";
    client.Get("files/a", local.file("dst"), false, cancel);
    EXPECT_EQ("a", TempDir::read(local.file("dst")));
}

TEST(HttpClientObject, ConstructionFailuresAndTransportErrors) {
    CurlUse curl;
    auto scheme = Caught<UtilsCpp::IOException>([] { HttpClient("ftp://127.0.0.1", "", "", 0); });
    ASSERT_NE(nullptr, scheme);
    EXPECT_EQ(EWINVAL, scheme->GetCode());
    EXPECT_STREQ("Thrown in HttpClient()", scheme->GetMessage());
    auto null = Caught<UtilsCpp::InvalidArgumentException>([] { HttpClient(static_cast<U_HttpClientImpl*>(nullptr)); });
    ASSERT_NE(nullptr, null);
    EXPECT_EQ(EWINVAL, null->GetCode());
    EXPECT_NE(std::string::npos, std::string(null->what()).find("<HttpClient()|HttpClient.cpp|")) << null->what();

    // Nothing listens on port 1: libcurl's own text comes first.
    HttpClient client("http://127.0.0.1:1", "", "", 0);
    auto refused = Caught<UtilsCpp::IOException>([&] { client.ContentExists("a"); });
    ASSERT_NE(nullptr, refused);
    EXPECT_EQ(kHttp + CURLE_COULDNT_CONNECT, refused->GetCode());
    EXPECT_EQ(std::string("CURL error : ") + curl_easy_strerror(CURLE_COULDNT_CONNECT) +
                  ". Thrown in ContentExists() for file a",
              refused->GetMessage());

    // The constructor's views must be terminated; they are used all the same.
    tolmtest::AssertCapture asserts;
    std::string url = "http://127.0.0.1:1/xyz";
    HttpClient cut(std::string_view(url).substr(0, 18), "", "", 0);
    ASSERT_EQ(1u, asserts.count());
    EXPECT_NE(std::string::npos, asserts.messages()[0].find("IsNullTerminated(hostname)"));
}

TEST(HttpClientObject, HttpsVerificationAndWrappedRecords) {
    CurlUse curl;
    TestCa ca;
    WebDavServer server(&ca);
    TempDir local;
    std::ofstream(server.file("fw.bin")) << "firmware";
    {
        HttpClient client(server.url(), "", "", 0);
        auto untrusted = Caught<UtilsCpp::IOException>([&] { client.Get("fw.bin", local.file("fw"), false); });
        ASSERT_NE(nullptr, untrusted);
        EXPECT_EQ(kHttp + CURLE_PEER_FAILED_VERIFICATION, untrusted->GetCode());
        client.SetSslVerifyHostIdentity(false);
        client.Get("fw.bin", local.file("fw"), false);
        EXPECT_EQ("firmware", TempDir::read(local.file("fw")));
    }
    // A record the caller prepared (here: trusting the test authority) stays the caller's.
    U_HttpClientImpl record{};
    ASSERT_EQ(0, U_HttpClientInit(&record, server.url().c_str()));
    ASSERT_EQ(CURLE_OK, curl_easy_setopt(record.curl, CURLOPT_CAINFO, ca.caFile().c_str()));
    {
        HttpClient client(&record);
        EXPECT_TRUE(client.ContentExists("fw.bin"));
        client.Get("fw.bin", local.file("fw"), true);
    }
    ASSERT_NE(nullptr, record.curl);
    bool exists = false;
    EXPECT_EQ(0, U_HttpClientContentExists(&record, "fw.bin", &exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(0, U_HttpClientDestroy(&record));
}

TEST(HttpClientObject, LoginIsSentAsBasicCredentials) {
    CurlUse curl;
    RecordingHttpServer server;
    TempDir local;
    HttpClient client(server.url(), "u", "p", 0);
    EXPECT_FALSE(client.ContentExists("files/none"));
    EXPECT_EQ("Basic dTpw", server.requests().back().header("Authorization"));
}

} // namespace

} // namespace http_client_test
