// The request object: content types, the decoding of the path, identifiers, JSON bodies, and the
// replies with their cookies as a client receives them.
#include "web/http/Request.h"

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "support/CurlPeer.h"
#include "support/WebServerBoard.h"
#include "web/http/Http.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace request_test {

namespace {

using http::iRequest;
using tolmtest::Curl;

iRequest RequestFor(const char* url, std::string* body = nullptr) {
    return iRequest(nullptr, nullptr, nullptr, url, body ? "POST" : "GET", "HTTP/1.1", nullptr, nullptr, nullptr, body);
}

TEST(ContentType, ByLowerCasedExtensionInTableOrder) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/x.PNG", "image/png"},        {"/a/b.html", "text/html"},          {"/s.Js", "application/javascript"},
        {"/noext", "application/misc"}, {"/dir.d/file", "application/misc"}, {"/x.exe", "application/misc"},
        {"/x.", "application/misc"},    {"/x.tar.CSV", "text/plain"},        {"/p.svg", "image/svg+xml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::guess_content_type(c.path), c.type) << c.path;
}

TEST(DecodeUri, FiveUpperCaseEscapesOnly) {
    EXPECT_EQ(iRequest::decodeURI("%2B%2F%3D%26%23"), "+/=&#");
    EXPECT_EQ(iRequest::decodeURI("a%2fb%20c%41"), "a%2fb%20c%41");
    EXPECT_EQ(iRequest::decodeURI("..%2F..%2Fetc"), "../../etc");
    std::string text = "aaaa";
    http::findAndReplaceAll(text, "aa", "a");
    EXPECT_EQ(text, "aaa") << "the search resumes after the length of the searched text";
}

TEST(RequestIds, LastSegmentReadAsNumberOrText) {
    struct Case {
        const char* url;
        bool valid;
        int id;
    } cases[] = {
        {"/model/devices/12", true, 12},  {"/model/devices/12abc", true, 12}, {"/x/ -7", true, -7},
        {"/model/devices/abc", false, 0}, {"/model/devices/", false, 0},      {"/x/99999999999", false, 0},
    };
    for (const auto& c : cases) {
        iRequest request = RequestFor(c.url);
        if (c.valid) {
            EXPECT_EQ(request.getLongId(), c.id) << c.url;
            continue;
        }
        try {
            request.getLongId();
            ADD_FAILURE() << c.url;
        } catch (const UtilsCpp::RestException& e) {
            EXPECT_EQ(e.GetHttpStatus(), 404);
            EXPECT_STREQ(e.GetMessage(), "Invalid id");
        }
    }
    EXPECT_EQ(RequestFor("/a/b%2Fc").getStringId(), "c");
    EXPECT_EQ(RequestFor("/a/").getStringId(), "");
    EXPECT_EQ(RequestFor("plain").getStringId(), "plain");
}

TEST(RequestBody, BadJsonIsA400WithTheParserText) {
    std::string bad = "{\"a\":";
    iRequest request = RequestFor("/x", &bad);
    try {
        request.getBodyJsonVal();
        ADD_FAILURE();
    } catch (const UtilsCpp::RestException& e) {
        EXPECT_EQ(e.GetHttpStatus(), 400);
        EXPECT_FALSE(std::string(e.GetMessage()).empty());
    }
    std::string good = R"({"n":3})";
    iRequest goodRequest = RequestFor("/x", &good);
    EXPECT_EQ(goodRequest.getBodyJsonVal()->getNumber("n", 0), 3);
    // No body reads as the empty text, which is no JSON either.
    EXPECT_THROW(RequestFor("/x").getBodyJsonVal(), UtilsCpp::RestException);
    // checkRequest leaves an absent or empty body's value null and answers bad JSON itself.
    std::string empty;
    iRequest emptyRequest = RequestFor("/x", &empty);
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_TRUE(emptyRequest.checkRequest(value, nullptr));
    EXPECT_EQ(value->m_type, UtilsCpp::JsonVal::TYPE_NULL);
    iRequest badLegacy = RequestFor("/x", &bad);
    EXPECT_FALSE(badLegacy.checkRequest(value, nullptr));
    EXPECT_EQ(badLegacy.getStatus(), 400);
    EXPECT_TRUE(badLegacy.hasResponse());
}

// A handler whose GET runs the test's reply.
class ReplyHandler : public http::iHttp {
public:
    bool checkSession(iRequest& request) override {
        request.setCookie("zxSessionKey", "KEYKEYKEYKEYKEYK");
        request.setCookie("aaa", "1");
        return true;
    }
    void doGet(iRequest& request) override {
        std::lock_guard<std::mutex> lock(mutex);
        reply(request);
    }
    std::string getPath() override { return "/reply"; }
    void setReply(std::function<void(iRequest&)> r) {
        std::lock_guard<std::mutex> lock(mutex);
        reply = std::move(r);
    }
    std::mutex mutex;
    std::function<void(iRequest&)> reply;
};

class RequestReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        board.server->registerInterface(&handler);
        board.start(true, false, false);
    }
    void TearDown() override { board.server->Stop(); }
    tolmtest::WebServerBoard board;
    ReplyHandler handler;
};

TEST_F(RequestReplyTest, CookiesByReplyKindAlwaysStrictAndHttpOnlyForTheSessionKey) {
    struct Case {
        const char* name;
        std::function<void(iRequest&)> reply;
        int status;
        const char* body;
        const char* sessionCookie; // "" when none
    } cases[] = {
        {"JSON", [](iRequest& r) { r.setResult(std::make_shared<UtilsCpp::JsonVal>()); }, 200, "null",
         "zxSessionKey=KEYKEYKEYKEYKEYK; Path=/; SameSite=Strict; HttpOnly"},
        {"text", [](iRequest& r) { r.setResult(std::string("hi")); }, 200, "hi",
         "zxSessionKey=KEYKEYKEYKEYKEYK; Path=/; SameSite=Strict; HttpOnly"},
        {"delete", [](iRequest& r) { r.setDeleteResult(); }, 204, "",
         "zxSessionKey=KEYKEYKEYKEYKEYK; Path=/; SameSite=Strict; HttpOnly"},
        {"JSON with error", [](iRequest& r) { r.setResult(std::make_shared<UtilsCpp::JsonVal>(), "it failed"); }, 500,
         "it failed", ""},
        {"error", [](iRequest& r) { r.sendError(418, "teapot"); }, 418, "teapot", ""},
        {"recorded after",
         [](iRequest& r) {
             r.setResult(std::string("x"));
             r.setCookie("zzz", "late");
         },
         200, "x", "zxSessionKey=KEYKEYKEYKEYKEYK; Path=/; SameSite=Strict; HttpOnly"},
    };
    for (const auto& c : cases) {
        handler.setReply(c.reply);
        tolmtest::CurlReply reply = Curl({board.url("/reply")});
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.body) << c.name;
        std::vector<std::string> cookies;
        for (auto [it, end] = reply.headers.equal_range("set-cookie"); it != end; ++it)
            cookies.push_back(it->second);
        if (*c.sessionCookie == '\0') {
            EXPECT_TRUE(cookies.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(cookies.size(), 2u) << c.name;
        EXPECT_EQ(cookies[0].rfind("aaa=1; Path=/", 0), 0u) << c.name << ": byte order of names";
        EXPECT_EQ(cookies[1], c.sessionCookie) << c.name;
    }
}

TEST_F(RequestReplyTest, QueryGivesTheFirstNameInByteOrder) {
    std::map<std::string, std::string> seen;
    std::string first;
    handler.setReply([&](iRequest& r) {
        first = r.uriGetQuery();
        seen = r.getQueryMap();
        r.setResult(std::string("ok"));
    });
    auto firstSeen = [&] {
        std::lock_guard<std::mutex> lock(handler.mutex);
        return first;
    };
    Curl({board.url("/reply?b=1&a")});
    EXPECT_EQ(firstSeen(), "a");
    {
        std::lock_guard<std::mutex> lock(handler.mutex);
        EXPECT_EQ(seen, (std::map<std::string, std::string>{{"a", ""}, {"b", "1"}}));
    }
    Curl({board.url("/reply?status.logs.diag")});
    EXPECT_EQ(firstSeen(), "status.logs.diag");
    Curl({board.url("/reply")});
    EXPECT_EQ(firstSeen(), "");
}

} // namespace

} // namespace request_test
