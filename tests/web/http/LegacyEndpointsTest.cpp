// The seven legacy endpoints with a fake object repository: lookups by capability, replies in the
// legacy form, the session cookie only on success.
#include "web/http/LegacyEndpoints.h"

#include "foundation/json/JsonVal.h"
#include "support/CurlPeer.h"
#include "support/WebServerBoard.h"
#include "web/http/Repository.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace legacy_endpoints_test {

namespace {

using tolmtest::Curl;
using tolmtest::CurlReply;

// Records every call; answers {"op": name, "req": request} or its error text.
class FakeContext : public repos::ZxCapWebCtrl,
                    public virtual repos::ZxCapWebContext,
                    public repos::ZxCapWebServiceContext,
                    public repos::ZxCapLuaInterpreter {
public:
    // The outcome travels two ways: the returned text is empty on success and the error otherwise,
    // while the reply is written into the caller's `result`. The call is recorded before the error
    // is looked at, so a failing operation still shows in `calls`. `request` is dereferenced at
    // once and must not be a null pointer, even for a request without a body.
    std::string answer(const std::string& op, repos::JsonPtr request, repos::JsonPtr result) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(op + ":" + std::to_string(request->m_type));
        if (!error.empty())
            return error;
        result->setAttribString("op", op);
        result->setAttribObject("req", request);
        return {};
    }
    std::string getId() override { return "status.web"; }
    std::string getWebContext(repos::JsonPtr q, repos::JsonPtr r) override { return answer("get", q, r); }
    std::string createWebContext(repos::JsonPtr q, repos::JsonPtr r) override { return answer("create", q, r); }
    std::string run(repos::JsonPtr q, repos::JsonPtr r) override { return answer("run", q, r); }
    std::string start(repos::JsonPtr q, repos::JsonPtr r) override { return answer("start", q, r); }
    std::string status(repos::JsonPtr q, repos::JsonPtr r) override { return answer("status", q, r); }
    std::string stop(repos::JsonPtr q, repos::JsonPtr r) override { return answer("stop", q, r); }
    // An unknown script returns before `answer`, so it leaves no entry in `calls`. Script and
    // method arrive already split: "known" and "method" are recorded as "lua known.method:" plus
    // the type of the request.
    std::string interprete(const std::string& script, const std::string& method, repos::JsonPtr q,
                           repos::JsonPtr r) override {
        if (script != "known")
            return script + " is absent";
        return answer("lua " + script + "." + method, q, r);
    }
    // Takes the lock because the server's threads read `error` in `answer`. An empty text makes
    // the operations succeed again.
    void setError(std::string text) {
        std::lock_guard<std::mutex> lock(mutex);
        error = std::move(text);
    }
    // Guards `calls` and `error`, which the test and the server's threads share.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::string error;
};

class FakeObjects : public repos::Objects {
public:
    // A path that is unknown and a path that lacks the asked id both give null, so a caller can't
    // tell them apart. The lookup is recorded first, hence `lookups` also holds the ones that
    // failed.
    std::shared_ptr<repos::ZxCapability> getCapability(const std::string& path, int id) override {
        std::lock_guard<std::mutex> lock(mutex);
        lookups.push_back(path + "#" + std::to_string(id));
        auto found = objects.find(path);
        if (found == objects.end() || !kinds[path].count(id))
            return nullptr;
        // The aliasing constructor shares ownership of the whole FakeContext, while the stored
        // pointer reaches ZxCapability by way of the ZxCapWebCtrl base.
        return std::shared_ptr<repos::ZxCapability>(found->second,
                                                    static_cast<repos::ZxCapWebCtrl*>(found->second.get()));
    }
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<FakeContext>> objects;
    // The capability ids each path offers; a path in `objects` without an entry here offers none.
    std::map<std::string, std::set<int>> kinds;
    std::vector<std::string> lookups;
};

class LegacyEndpointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = std::make_shared<FakeContext>();
        objects = std::make_shared<FakeObjects>();
        // One context stands behind all three paths, which differ only in the ids they offer.
        // "ctrl.only" has 4 alone, so an operation that needs another id, such as /run, finds no
        // object there.
        objects->objects["status.web"] = context;
        objects->kinds["status.web"] = {4, 5, 6};
        objects->objects["ctrl.only"] = context;
        objects->kinds["ctrl.only"] = {4};
        objects->objects["scripts"] = context;
        objects->kinds["scripts"] = {7};
        // Installed before the server starts, so no request meets another repository. The replaced
        // one is kept for TearDown.
        previous = repos::Objects::install(objects);
        board.start(true, false, false);
        key = board.access()->UpdateKey(600);
    }
    void TearDown() override {
        // The server stops first, so none of its threads looks up an object while the repository
        // is swapped back.
        board.server->Stop();
        repos::Objects::install(previous);
    }
    // An empty `body` sends no data at all rather than an empty JSON text, and `cookie` false
    // leaves the session out.
    CurlReply post(const std::string& pathAndQuery, const std::string& body = "", bool cookie = true,
                   const char* method = "POST") {
        std::vector<std::string> args{"-X", method};
        if (!body.empty())
            args.insert(args.end(), {"-d", body});
        if (cookie)
            args.insert(args.end(), {"-b", "zxSessionKey=" + key});
        args.push_back(board.url(pathAndQuery));
        return Curl(args);
    }

    tolmtest::WebServerBoard board;
    std::shared_ptr<FakeContext> context;
    std::shared_ptr<FakeObjects> objects;
    std::shared_ptr<repos::Objects> previous;
    std::string key;
};

TEST_F(LegacyEndpointsTest, EachEndpointCallsItsOperationAndAnswersJsonWithTheCookie) {
    struct Case {
        const char* path;
        const char* op;
    } cases[] = {{"/get", "get"},     {"/create", "create"}, {"/run", "run"},
                 {"/start", "start"}, {"/status", "status"}, {"/stop", "stop"}};
    for (const auto& c : cases) {
        CurlReply reply = post(std::string(c.path) + "?status.web", R"({"n":1})");
        EXPECT_EQ(reply.status, 200) << c.path;
        EXPECT_EQ(reply.body, std::string(R"({"op":")") + c.op + R"(","req":{"n":1}})") << c.path;
        // The cookie must carry the same key the request was sent with, not a new one.
        EXPECT_EQ(reply.header("set-cookie"), "zxSessionKey=" + key + "; Path=/; SameSite=Strict; HttpOnly") << c.path;
    }
    // Without body the operation gets a null value; with several arguments the first name counts.
    CurlReply nobody = post("/run?zzz=1&status.web");
    // The operation received a JSON null, not a null pointer: `answer` read its type, 0, which
    // gives the "run:0" below.
    EXPECT_EQ(nobody.body, R"({"op":"run","req":null})");
    std::lock_guard<std::mutex> lock(context->mutex);
    EXPECT_EQ(context->calls.back(), "run:0");
}

TEST_F(LegacyEndpointsTest, RefusalsInTheLegacyForm) {
    struct Case {
        const char* name;
        std::string path;
        std::string body;
        bool cookie;
        const char* method;
        int status;
        std::string text;
    } cases[] = {
        {"no session", "/get?status.web", "", false, "POST", 403, "error:Session expired"},
        {"GET", "/get?status.web", "", true, "GET", 501, "Not Implemented"},
        {"PUT", "/stop?status.web", "{}", true, "PUT", 501, "Not Implemented"},
        {"DELETE", "/lua?known.m", "", true, "DELETE", 501, "Not Implemented"},
        {"no object", "/get?nothing.here", "", true, "POST", 404, "Object not found"},
        {"lacks the capability", "/run?ctrl.only", "", true, "POST", 404, "Object not found"},
        {"bad JSON", "/get?status.web", "{\"n\":", true, "POST", 400, ""},
        {"one name", "/lua?single", "", true, "POST", 404, "/script?script.method expected"},
        {"three names", "/lua?a.b.c", "", true, "POST", 404, "/script?script.method expected"},
        {"an empty name between two dots", "/lua?known..m", "", true, "POST", 404, "/script?script.method expected"},
        {"absent script", "/lua?other.method", "", true, "POST", 500, "other is absent"},
    };
    for (const auto& c : cases) {
        CurlReply reply = post(c.path, c.body, c.cookie, c.method);
        EXPECT_EQ(reply.status, c.status) << c.name;
        // An empty `text` in a case asks only for some message, so the wording of the JSON
        // parser's error is not pinned.
        if (!c.text.empty())
            EXPECT_EQ(reply.body, c.text) << c.name;
        else
            EXPECT_FALSE(reply.body.empty()) << c.name;
        // Holds for the cases with a valid session too: a failed request does not renew the
        // cookie.
        EXPECT_EQ(reply.count("set-cookie"), 0u) << c.name;
    }
    context->setError("No start");
    CurlReply refused = post("/start?status.web");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "No start");
    // Without this the script call below would fail as well, since `interprete` also ends in
    // `answer`.
    context->setError("");
    CurlReply lua = post("/lua?known.method", R"([1])");
    EXPECT_EQ(lua.status, 200);
    EXPECT_EQ(lua.body, R"({"op":"lua known.method","req":[1]})");
    // A malformed script path is refused before any lookup.
    {
        // The block releases the lock before the next request: `getCapability` takes the same
        // mutex on a server thread and would wait for a test that is itself waiting for curl.
        std::lock_guard<std::mutex> lock(objects->mutex);
        objects->lookups.clear();
    }
    EXPECT_EQ(post("/lua?a.b.c").status, 404);
    std::lock_guard<std::mutex> lock(objects->mutex);
    EXPECT_TRUE(objects->lookups.empty());
}

} // namespace

} // namespace legacy_endpoints_test
