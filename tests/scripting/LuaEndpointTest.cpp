// "/lua?script.method" of the web server, with curl as the client, reaching the script registry
// through the object registry.
#include "scripting/LuaScripts.h"
#include "support/CurlPeer.h"
#include "support/WebServerBoard.h"
#include "web/model/ObjectRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lua_endpoint_test {

namespace {

using tolmtest::Curl;
using tolmtest::CurlReply;

TEST(LuaEndpointTest, ScriptMethodsAnswerThroughTheWebServer) {
    tolmtest::WebServerBoard board;
    board.dir().write("data/scripts/calc.lua", "header = { version = '1', label = 'calc' }\n"
                                               "function add(p) return { sum = p[1] + p[2] } end\n");
    auto previous = repos::Objects::install(
        std::shared_ptr<repos::Objects>(repos::ObjectRegistry::getConcreteInstance(), [](repos::Objects*) {}));
    auto& scripts = *LuaMod::LuaScripts::getConcreteInstance();
    scripts.Init(15, "/data/scripts");
    scripts.StartModule();
    board.start(true, false, false);
    std::string key = board.access()->UpdateKey(600);
    auto post = [&](const std::string& query, const std::string& body) {
        return Curl({"-X", "POST", "-d", body, "-b", "zxSessionKey=" + key, board.url("/lua?" + query)});
    };

    CurlReply absent = post("nobody.f", "[]");
    EXPECT_EQ(absent.status, 500);
    EXPECT_EQ(absent.body, "nobody is absent");
    CurlReply disabled = post("calc.add", "[1,2]");
    EXPECT_EQ(disabled.body, "Script is disabled");

    scripts.getScript("calc")->enableScript(nullptr);
    CurlReply sum = post("calc.add", "[1,2]");
    EXPECT_EQ(sum.status, 200);
    EXPECT_EQ(sum.body, R"({"sum":3})");
    CurlReply refused = post("calc.dofile", "[]");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "Error: Method dofile is not a function of the script");

    board.server->Stop();
    LuaMod::LuaScripts::releaseInstance();
    (void)repos::Objects::install(previous);
}

} // namespace

} // namespace lua_endpoint_test
