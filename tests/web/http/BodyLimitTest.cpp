// What the web server takes in request bodies, against curl on loopback: each route's limit
// answered 413 before the body is gathered (announced or chunked), the budget that the bodies
// held at once share answered 503, and JSON bodies with more values than their route reads
// refused while they are parsed.
#include "web/http/Http.h"

#include "support/CurlPeer.h"
#include "support/WaitFor.h"
#include "support/WebServerBoard.h"
#include "web/http/HttpRest.h"
#include "web/http/Request.h"

#include "foundation/json/JsonVal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace body_limit_test {

namespace {

using tolmtest::Curl;
using tolmtest::CurlReply;

// A session-free handler whose POST answers the number of values of its JSON body (the REST or
// the legacy reader by its kind), or waits until released with its body held.
class BodyHandler : public http::iHttp {
public:
    BodyHandler(std::string path, bool rest) : m_path(std::move(path)) { m_restErrors = rest; }
    bool checkSession(http::iRequest&) override { return true; }
    void doPost(http::iRequest& request) override {
        if (holds) {
            std::unique_lock<std::mutex> lock(m_mutex);
            held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_released; });
            request.setResult("held");
            return;
        }
        std::shared_ptr<UtilsCpp::JsonVal> value = std::make_shared<UtilsCpp::JsonVal>();
        if (m_restErrors) {
            value = request.getBodyJsonVal();
        } else if (!request.checkRequest(value, nullptr)) {
            return;
        }
        request.setResult(std::to_string(value->m_items.size() + value->m_attribs.size()));
    }
    std::string getPath() override { return m_path; }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool isHeld() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return held;
    }

    std::atomic<bool> holds{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool held = false;
    bool m_released = false;
    std::string m_path;
};

class BodyLimitTest : public ::testing::Test {
protected:
    void TearDown() override { board.server->Stop(); }
    std::string url(const std::string& path) const { return board.url(path); }
    std::string file(const std::string& name, size_t bytes) { return board.dir().write(name, std::string(bytes, 'x')); }
    CurlReply post(const std::string& path, const std::string& bodyFile, bool chunked, const std::string& key = "") {
        std::vector<std::string> args{"-X", "POST", "--data-binary", "@" + bodyFile};
        if (chunked)
            args.insert(args.end(), {"-H", "Transfer-Encoding: chunked"});
        if (!key.empty())
            args.insert(args.end(), {"-b", "zxSessionKey=" + key});
        args.push_back(url(path));
        return Curl(args);
    }

    // The handlers some tests register outlive the server, whose threads may still be leaving
    // them when a test ends.
    BodyHandler holder{"/hold", false};
    BodyHandler other{"/other", false};
    BodyHandler rest{"/json", true};
    BodyHandler legacy{"/legacy", false};
    tolmtest::WebServerBoard board;
};

// Each route of the start-up takes the body its route carries: one byte more is answered 413
// at once when announced, and once read and dropped when it comes chunked; its own size is
// gathered and served (the stubs and the login endpoints then answer by their own rules).
TEST_F(BodyLimitTest, EveryRouteRefusesOneByteOverItsLimit413PlainAndChunked) {
    board.start();
    const std::string key = board.restLogin();
    ASSERT_FALSE(key.empty());
    struct Case {
        const char* path;
        size_t limit;
        bool rest;
    } cases[] = {
        {"/login", 4 * 1024, false},
        {"/auth", 4 * 1024, true},
        {"/model/modem", 64 * 1024, true},
        {"/model/devices/PV1", 64 * 1024, true},
        {"/model/serverSettings/0", 4 * 1024 * 1024, true},
        {"/model/defFiles", 2 * 1024 * 1024, true},
        {"/model/scripts", 2 * 1024 * 1024, true},
        {"/actions/firmware/slice", 4 * 1024 * 1024, true},
        {"/run?config.firmware", 4 * 1024 * 1024, false},
        {"/index.html", 4 * 1024, false},
    };
    for (const auto& c : cases) {
        const std::string fits = file("fits.bin", c.limit);
        const std::string over = file("over.bin", c.limit + 1);
        for (bool chunked : {false, true}) {
            CurlReply refused = post(c.path, over, chunked, key);
            EXPECT_EQ(refused.status, 413) << c.path << (chunked ? " chunked" : "");
            EXPECT_EQ(refused.body, c.rest ? R"({"attributes":[],"errorMessage":"Request body too large"})"
                                           : "error:Request body too large")
                << c.path;
            CurlReply served = post(c.path, fits, chunked, key);
            EXPECT_NE(served.status, 413) << c.path << (chunked ? " chunked" : "");
            EXPECT_NE(served.status, 0) << c.path << " answered";
        }
    }
    // A client without a session learns nothing of the limit: refused before its body.
    EXPECT_EQ(post("/model/modem", file("big.bin", 20 * 1000 * 1000), false).status, 403);
    EXPECT_EQ(post("/model/modem", file("big.bin", 20 * 1000 * 1000), true).status, 403);
    EXPECT_TRUE(tolmtest::WaitFor([&] { return board.server->bodyBudget().held() == 0; }, 30000));
}

// The bodies held at once share the budget: past it a body is answered 503 with "Retry-After"
// (announced at once, chunked when it grows past the budget), and served again once the bodies
// held are given back.
TEST_F(BodyLimitTest, BodiesPastTheSharedBudgetAreAnswered503UntilItIsFreeAgain) {
    board.server->setBodyBudget(256 * 1024);
    holder.holds = true;
    const http::BodyLimit wide{1024 * 1024, 1000};
    board.server->registerInterface(&holder, wide);
    board.server->registerInterface(&other, wide);
    board.start(true, false, false);
    const std::string held = file("held.bin", 200 * 1024);
    const std::string more = file("more.bin", 100 * 1024);
    CurlReply first;
    std::thread client([&] { first = post("/hold", held, false); });
    ASSERT_TRUE(tolmtest::WaitFor([&] { return holder.isHeld(); }, 30000));
    for (bool chunked : {false, true}) {
        CurlReply refused = post("/other", more, chunked);
        EXPECT_EQ(refused.status, 503) << (chunked ? "chunked" : "announced");
        EXPECT_EQ(refused.header("retry-after"), "5");
        EXPECT_EQ(refused.body, "error:Too many request bodies at once");
    }
    // A small body still fits beside the one held.
    EXPECT_EQ(post("/other", file("small.bin", 0), false).status, 200);
    holder.release();
    client.join();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "held");
    EXPECT_TRUE(tolmtest::WaitFor([&] { return board.server->bodyBudget().held() == 0; }, 30000));
    CurlReply after = post("/other", board.dir().write("array.json", "[1,2,3]"), true);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, "3");
}

std::string Array(int items) {
    std::string text = "[";
    for (int i = 0; i < items; ++i)
        text += i == 0 ? "0" : ",0";
    return text + "]";
}

// A JSON body with more values than its route reads is refused 413 while it is parsed, by the
// REST and the legacy reader alike; one value fewer is read.
TEST_F(BodyLimitTest, JsonBodiesWithMoreValuesThanTheRouteReadsAreRefused413) {
    const http::BodyLimit hundred{64 * 1024, 100};
    board.server->registerInterface(&rest, hundred);
    board.server->registerInterface(&legacy, hundred);
    board.start();
    const std::string fits = board.dir().write("fits.json", Array(99)); // 100 values with the array
    const std::string over = board.dir().write("over.json", Array(100));
    EXPECT_EQ(post("/json", fits, false).body, "99");
    EXPECT_EQ(post("/legacy", fits, true).body, "99");
    CurlReply restRefused = post("/json", over, false);
    EXPECT_EQ(restRefused.status, 413);
    EXPECT_EQ(restRefused.body, R"({"attributes":[],"errorMessage":"Erreur syntaxe : trop de valeurs"})");
    CurlReply legacyRefused = post("/legacy", over, true);
    EXPECT_EQ(legacyRefused.status, 413);
    EXPECT_EQ(legacyRefused.body, "Erreur syntaxe : trop de valeurs");
    // The login of the start-up reads a login and a password, not a document.
    std::string members = R"({"user":"admin","password":"secret")";
    for (int i = 0; i < 20; ++i)
        members += ",\"m" + std::to_string(i) + "\":0";
    members += "}";
    CurlReply login = post("/auth", board.dir().write("login.json", members), false);
    EXPECT_EQ(login.status, 413);
    EXPECT_EQ(post("/auth", board.dir().write("plain.json", R"({"user":"admin","password":"secret"})"), false).status,
              200);
}

} // namespace

} // namespace body_limit_test
