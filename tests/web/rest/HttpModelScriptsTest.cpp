// The script endpoints on the real web server over the central module's script list, the script
// registry being the in-memory fake: an upload installed once and read back, a name that is not
// plain refused, the arguments and the state changed, a delete, the key file of the enciphered
// scripts written with both values hidden from the reply, a list held by another writer, and the
// regulation measure's failure answered in its reply.
#include "web/rest/HttpModelScripts.h"

#include "devices/config/ScriptManager.h"
#include "foundation/utils/Base64.h"
#include "support/FakeScriptRegistry.h"
#include "support/TempDir.h"
#include "support/VornaBoard.h"
#include "support/WebServerBoard.h"
#include "support/WorkingDirectory.h"
#include "web/rest/RestEndpoints.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace http_model_scripts_test {

namespace {

using tolmtest::CurlReply;

// Each test drives a running server with curl while the test body reads the fake registry
// directly, so a reply and its effect are checked apart. The member order matters: members are
// destroyed in reverse, so the installed registry outlives the server that uses it.
class ScriptEndpoints : public tolmtest::VornaBoard {
protected:
    void SetUp() override {
        startVorna();
        // The list is loaded and rebuilt from the registry through a writer handle, which is
        // dropped before the server starts. A handle still held would make the change requests
        // fail with 503, as the test of the held list shows.
        auto writable = scripts()->preemptToChangeConfig("test", 0);
        writable->loadConfig(false);
        writable->refreshJsonConfigFromLuaScripts();
        writable.reset();
        web.emplace();
        back.emplace(work.path()); // the server's folder was entered; the board's is the working one
        http::installRestEndpoints();
        web->start();
        // The session key goes into the cookie of every call. A failed login ends SetUp with a
        // fatal failure, and the test body is then not run.
        key = web->restLogin();
        ASSERT_FALSE(key.empty());
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp did not reach its end, so the server may not
        // exist here.
        if (web)
            web->server->Stop();
        // Undone in the reverse order of SetUp: the working folder first, then the server that was
        // made before it.
        back.reset();
        web.reset();
    }

    platform::ScriptManager* scripts() { return vorna().getScriptManager(); }
    tolmtest::FakeScriptRegistry& registry() { return *installed.registry; }

    // Sends one request with the session cookie and waits for its reply. An empty body adds no
    // data option at all, so the request goes out without one.
    CurlReply call(const std::string& method, const std::string& path, const std::string& body = "") {
        std::vector<std::string> args{"-X", method, "-b", "zxSessionKey=" + key};
        if (!body.empty()) {
            // From a file: the body may hold any byte.
            const std::string file = work.path() + "/request-body";
            // The temporary stream is destroyed at the end of this statement, so the file is
            // flushed and closed before curl opens it. Truncation keeps the tail of a longer
            // earlier body out of this one.
            std::ofstream(file, std::ios::binary | std::ios::trunc) << body;
            // With --data-binary curl sends the file byte for byte; its plain data option would
            // strip line ends and NUL bytes from a file.
            args.insert(args.end(), {"--data-binary", "@" + file});
        }
        args.push_back(web->url(path));
        return tolmtest::Curl(args);
    }
    // The name is passed as a JSON token with its own quotes, as in R"("hello.lua")", and is
    // pasted in unescaped; the content is given raw and encoded here.
    CurlReply upload(const std::string& nameJson, const std::string& content) {
        return call("POST", "/model/scripts",
                    R"({"fileName":)" + nameJson + R"(,"fileContents":")" + UtilsCpp::base64_encode(content) + R"("})");
    }

    tolmtest::ScopedScriptRegistry installed;
    std::optional<tolmtest::WebServerBoard> web;
    std::optional<tolmtest::WorkingDirectory> back;
    std::string key;
};

TEST_F(ScriptEndpoints, AnUploadIsInstalledOnceAndItsFileAndRecordReadBack) {
    EXPECT_EQ(call("GET", "/model/scripts").body, "[]");
    const std::string content = "print('hello')\n";
    CurlReply first = upload(R"("hello.lua")", content);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, "OK");
    // The second upload carries other bytes under the same name, so the registry check below also
    // proves that the first content was not overwritten.
    CurlReply again = upload(R"("hello.lua")", "print('other')\n");
    EXPECT_EQ(again.status, 409) << "a name already taken is the client's mistake";
    EXPECT_EQ(again.body, R"({"attributes":[],"errorMessage":"Scripts already exists"})");
    EXPECT_EQ(registry().imported("hello.lua"), content);

    // The ending selects the answer: the name with .lua returns the script's bytes, the name
    // without it returns the JSON record.
    CurlReply bytes = call("GET", "/model/scripts/hello.lua");
    EXPECT_EQ(bytes.status, 200);
    EXPECT_EQ(bytes.body, content);
    EXPECT_NE(call("GET", "/model/scripts/hello").body.find(R"("name":"hello")"), std::string::npos);
    EXPECT_NE(call("GET", "/model/scripts").body.find(R"("name":"hello")"), std::string::npos);
    EXPECT_EQ(call("GET", "/model/scripts/nosuch").status, 404);
    // Only a real .lua ending counts. This name merely contains it, so the whole of it is looked
    // up as a script name and reported in full.
    EXPECT_EQ(call("GET", "/model/scripts/hello.luax").body,
              R"({"attributes":[],"errorMessage":"Script hello.luax not found"})");
    // The registry does hold this script, so the 403 is a refusal to hand it out and not a failed
    // lookup.
    registry().add("_locked.lua", false);
    EXPECT_EQ(call("GET", "/model/scripts/_locked.lua").status, 403);
}

TEST_F(ScriptEndpoints, RefusedUploadsInstallNothing) {
    const struct {
        // A std::string and not a char pointer, because one row holds a NUL byte in the middle and
        // would otherwise be cut there.
        std::string body;
        int status;
    } cases[] = {
        {R"({"fileName":"a/b.lua","fileContents":"cHJpbnQoMSk="})", 400},
        {R"({"fileName":"../b.lua","fileContents":"cHJpbnQoMSk="})", 400},
        {R"({"fileName":" .lua","fileContents":"cHJpbnQoMSk="})", 400},
        {R"({"fileName":"e v.lua","fileContents":"cHJpbnQoMSk="})", 400},
        {R"({"fileName":"a:b.lua","fileContents":"cHJpbnQoMSk="})", 400},
        {R"({"fileName":"%2e%2e%2fx.lua","fileContents":"cHJpbnQoMSk="})", 400},
        {std::string("{\"fileName\":\"a") + '\0' + ".lua\",\"fileContents\":\"cHJpbnQoMSk=\"}", 400},
        {R"({"fileName":"a.lua","fileContents":""})", 400},
        {R"({"fileName":"a.txt","fileContents":"cHJpbnQoMSk="})", 400},
        {R"([1])", 400},
        {R"({bad)", 400},
    };
    // The rows that test a name share the same contents, so the name alone can cause their
    // refusal. The last two rows fail earlier, on a body that is no object or no JSON.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(call("POST", "/model/scripts", c.body).status, c.status);
    }
    // A status of 400 does not prove that nothing was stored, so the registry is checked once
    // after all the rows.
    EXPECT_TRUE(registry().getScriptInfos().empty());
    EXPECT_EQ(call("POST", "/model/scripts", R"([1])").body, R"({"attributes":[],"errorMessage":"No parameters"})");
}

TEST_F(ScriptEndpoints, ArgumentsStateAndDeleteGoThroughTheScriptList) {
    // Added after SetUp built the list from the registry, so the requests below must find the
    // script without a refresh made by the test.
    registry().add("job.lua", false, "old");
    CurlReply args = call("PUT", "/actions/setScriptArgs/job", "a=1 b=2");
    ASSERT_EQ(args.status, 200) << args.body;
    EXPECT_EQ(registry().info("job").args, "a=1 b=2");
    // The body is compared exactly: another letter case or a number is refused and not read as
    // true.
    for (const char* wrong : {"True", "1", "yes"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(call("PUT", "/actions/setEnable/job", wrong).body,
                  R"({"attributes":[],"errorMessage":"must be true or false"})");
    }
    EXPECT_EQ(call("PUT", "/actions/setEnable/job", "true").status, 200);
    EXPECT_FALSE(registry().info("job").disabled);
    // Enabling must leave the arguments set by the earlier request in place.
    EXPECT_EQ(registry().info("job").args, "a=1 b=2");
    // A name no script bears is the client's mistake, on every route that names one.
    for (const auto& [method, path, body] : {std::tuple<const char*, const char*, const char*>{
                                                 "PUT", "/actions/setEnable/nosuch", "true"},
                                             {"PUT", "/actions/setEnable/nosuch", "false"},
                                             {"PUT", "/actions/setScriptArgs/nosuch", "a=1"},
                                             {"DELETE", "/model/scripts/nosuch", ""}}) {
        SCOPED_TRACE(std::string(method) + " " + path);
        const CurlReply reply = call(method, path, body);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, R"({"attributes":[],"errorMessage":"Script nosuch not found"})");
    }
    // Setting arguments or state for an unknown name must not create an entry as a side effect.
    EXPECT_FALSE(registry().hasScript("nosuch"));

    EXPECT_EQ(call("DELETE", "/model/scripts/job").status, 204);
    EXPECT_FALSE(registry().hasScript("job"));
    // Deleting is not silently repeatable: the second request finds no script and gets 404.
    const CurlReply again = call("DELETE", "/model/scripts/job");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, R"({"attributes":[],"errorMessage":"Script job not found"})");
}

TEST_F(ScriptEndpoints, KeysAreStoredPrivatelyAndNeverAnswered) {
    // Each value is 32 hexadecimal digits, that is 16 bytes. One is in upper case and one in
    // lower, and both are accepted and stored as written.
    const std::string key16 = "00112233445566778899AABBCCDDEEFF";
    const std::string iv16 = "ffeeddccbbaa99887766554433221100";
    CurlReply stored = call("PUT", "/actions/setKeys", R"({"key":")" + key16 + R"(","iv":")" + iv16 + R"("})");
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(stored.body, R"({"iv":"","key":""})");
    struct stat st {};
    // The path is relative, so it resolves against the working folder that SetUp entered after the
    // server was made.
    ASSERT_EQ(stat("data/scriptKey", &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string file = tolmtest::TempDir::read("data/scriptKey");
    EXPECT_NE(file.find(key16), std::string::npos);
    EXPECT_NE(file.find(iv16), std::string::npos);

    // The three rows fail for different reasons: no hexadecimal digits, 4 digits where 32 are
    // needed, and the right length with a G at the end.
    for (const char* bad : {R"({"key":"zz"})", R"({"iv":"0011"})", R"({"key":"00112233445566778899AABBCCDDEEFG"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(call("PUT", "/actions/setKeys", bad).status, 400);
        // A refused request leaves the earlier file as it was, byte for byte.
        EXPECT_EQ(tolmtest::TempDir::read("data/scriptKey"), file);
    }
    // A missing field counts as empty, so an empty object is a valid request that clears both
    // stored values.
    EXPECT_EQ(call("PUT", "/actions/setKeys", "{}").body, R"({"iv":"","key":""})");
    EXPECT_EQ(tolmtest::TempDir::read("data/scriptKey"), R"({"iv":"","key":""})");
}

TEST_F(ScriptEndpoints, AListHeldByAnotherWriterRefusesAChangeAfterItsWait) {
    registry().add("job.lua", false);
    // The handle lives to the end of the test, so it is held during the whole request.
    auto held = scripts()->preemptToChangeConfig("test", 0);
    CurlReply reply = call("DELETE", "/model/scripts/job");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(
        reply.body,
        R"({"attributes":[],"errorMessage":"Failure because a concurrent operation is in progress. Try again..."})");
    EXPECT_TRUE(registry().hasScript("job"));
}

TEST_F(ScriptEndpoints, AFailedRegulationMeasureIsAnsweredInTheReply) {
    CurlReply reply = call("GET", "/actions/computeSpeed");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.find("computedSpeed"), std::string::npos) << reply.body;
    // The pattern ends with the opening quote of the value, so any error text passes but a null or
    // a number does not.
    EXPECT_NE(reply.body.find(R"("computeError":")"), std::string::npos) << reply.body;
}

} // namespace

} // namespace http_model_scripts_test
