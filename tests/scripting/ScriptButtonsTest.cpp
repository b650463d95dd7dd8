// Script buttons: declared by scripts through the object "buttons", pressed with curl through the
// web server's model controller ("/run?model"), and removed with their script's thread whatever
// its stop says. A press in flight while its script stops ends without touching what the script
// leaves behind (AddressSanitizer checks it).
#include "scripting/LuaButtons.h"
#include "scripting/LuaScript.h"
#include "scripting/ScriptFixture.h"
#include "support/WaitFor.h"
#include "web/pages/PagesBoard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>

namespace script_buttons_test {

namespace {

using tolmtest::CurlReply;

// Lua source that the first two tests install as script "b", so that a press over HTTP leaves a
// trace on disk. wsInit declares two buttons; a press reaches wsTriggerButton, which appends the
// id to the global pressed and saves it before it may sleep, so the file shows the press even
// while the function is still running. The id must arrive as text: Lua never finds the number 2
// equal to '2', so without that the slow branch would not be taken. slow is nil unless a test
// appends a line that sets it, and wsStop raises an error on purpose.
constexpr const char* DECLARING = "header = { version = '1', label = 'b' }\n"
                                  "pressed = ''\n"
                                  "function wsInit()\n"
                                  "  local b = zx.get('buttons')\n"
                                  "  b.declareButton('d', 2, 'Go', 'btn')\n"
                                  "  b.declareButton(1, 'x_-Y', 'One', 'c')\n"
                                  "end\n"
                                  "function wsTriggerButton(id)\n"
                                  "  pressed = pressed .. id .. ';'\n"
                                  "  zx.save(pressed)\n"
                                  "  if id == '2' and slow then zx.sleep(60000) end\n"
                                  "end\n"
                                  "function wsStop() error('refusing to stop') end\n";

// The press timeout belongs to the shared LuaButtons object and not to the fixture, so it is set
// back to the default both before and after a test. Otherwise the 300 ms of one test would shorten
// the presses of the next.
class ScriptButtons : public tolmtest::PagesBoard {
protected:
    ScriptButtons() { buttons().setPressTimeout(ZxLua::LuaButton::DEFAULT_PRESS_TIMEOUT_MS); }
    ~ScriptButtons() override { buttons().setPressTimeout(ZxLua::LuaButton::DEFAULT_PRESS_TIMEOUT_MS); }

    static ZxLua::LuaButtons& buttons() { return *ZxLua::LuaButtons::getConcreteInstance(); }
    // The stream is a temporary, so it is flushed and closed at the end of its statement, before
    // the LuaScript is built on the path. The directory is relative to the current one, while the
    // script gets an absolute path.
    std::unique_ptr<LuaMod::LuaScript> install(const std::string& name, const std::string& text) {
        std::filesystem::create_directories("data/scripts");
        const std::string path = std::filesystem::absolute("data/scripts/" + name + ".lua").string();
        std::ofstream(path) << text;
        return std::make_unique<LuaMod::LuaScript>(name, path, 15, 10000, 2000, 10000);
    }
    // Tied to a script named "b". The saved value is JSON text, so a Lua string 2; reads back with
    // its quotes, as "2;".
    static std::string pressed() { return tolmtest::ReadWhole("data/scriptData/b.json"); }
};

TEST_F(ScriptButtons, DeclaredButtonsArePressedThroughTheWebServer) {
    auto script = install("b", DECLARING);
    script->enableScript(nullptr);
    ASSERT_TRUE(script->isEnabled());
    // A button's path is buttons, its divId and its id joined by dots. Numbers serve for either
    // part: declareButton('d', 2, ...) gives buttons.d.2 and declareButton(1, 'x_-Y', ...) gives
    // buttons.1.x_-Y.
    EXPECT_EQ(member("buttons.d.2", "label"), "Go");
    EXPECT_EQ(member("buttons.d.2", "class"), "btn");
    EXPECT_EQ(member("buttons.1.x_-Y", "label"), "One");
    startServer();

    CurlReply press = run("buttons.d.2", "", "{}");
    EXPECT_EQ(press.status, 200);
    EXPECT_EQ(press.body, "null") << "the empty answer";
    EXPECT_EQ(pressed(), "\"2;\"") << "the press waited for the script's function";
    EXPECT_EQ(run("buttons.1.x_-Y", "", "{}").body, "null");
    EXPECT_EQ(pressed(), "\"2;x_-Y;\"");
    // An empty action is the press. A named action and the deletion mark are answered with an
    // error and do not reach the script's function, which the last check of pressed() confirms.
    EXPECT_NE(run("buttons.d.2", "go", "{}").body.find("error:not implemented (rowActionRequest)"), std::string::npos);
    EXPECT_NE(run("buttons.d.2", "##deleted##", "{}").body.find("error:not implemented (rowEraseRequest)"),
              std::string::npos);

    // A stop that fails still takes the buttons away.
    bool zombie = true;
    // zombie starts as true, so finding it false afterwards proves that the call wrote it. The
    // error raised by wsStop stays readable in the script's JSON.
    script->disableScript(&zombie, false);
    EXPECT_FALSE(zombie);
    EXPECT_NE(script->toJson(false)->toJson(0).find("refusing to stop"), std::string::npos);
    EXPECT_EQ(published("buttons.d.2"), "##deleted##");
    EXPECT_EQ(published("buttons.1.x_-Y"), "##deleted##");
    EXPECT_NE(run("buttons.d.2", "", "{}").body.find("Source not found"), std::string::npos);
    EXPECT_EQ(pressed(), "\"2;x_-Y;\"");
}

TEST_F(ScriptButtons, APressWaitsBoundedAndOneInFlightSurvivesTheStop) {
    // The added line runs with the rest of the text at load time. wsTriggerButton looks slow up
    // when it is called, so setting it after the function's definition is enough.
    auto script = install("b", std::string(DECLARING) + "slow = true\n");
    script->enableScript(nullptr);
    ASSERT_TRUE(script->isEnabled());
    startServer();
    // Far shorter than the script's sleep, so the first press has to run into the timeout.
    buttons().setPressTimeout(300);
    EXPECT_NE(run("buttons.d.2", "", "{}").body.find("Failure to execute in expected delay"), std::string::npos);
    // The press goes on in the script, whose save may end after the answer on a busy disk.
    EXPECT_TRUE(tolmtest::WaitFor([] { return pressed() == "\"2;\""; }, 30000)) << pressed();
    // The default must be back before the second press. With 300 ms that press could end with the
    // delay message, which the check on late.body does not accept.
    buttons().setPressTimeout(ZxLua::LuaButton::DEFAULT_PRESS_TIMEOUT_MS);

    // The script is still in its first press: a second one, queued behind it or arriving
    // during the stop, ends with the stop (dropped unrun, or no longer found).
    auto inFlight = std::async(std::launch::async, [&] { return run("buttons.1.x_-Y", "", "{}"); });
    bool zombie = true;
    script->disableScript(&zombie, false);
    EXPECT_FALSE(zombie);
    const CurlReply late = inFlight.get();
    EXPECT_TRUE(late.body == "null" || late.body.find("Source not found") != std::string::npos) << late.body;
    EXPECT_EQ(published("buttons.1.x_-Y"), "##deleted##");
    EXPECT_EQ(buttons().count(), 0u);
    script.reset();
}

TEST_F(ScriptButtons, BadDeclarationsAreLuaErrorsAndRegisterNothing) {
    tolmtest::LoadedScript first("first");
    ASSERT_EQ(first.run("zx.get('buttons').declareButton('d', 'x', 'L', 'c')"), "nil");
    // Taken as a baseline so that the later checks compare against it and do not assume how many
    // buttons exist.
    const size_t declared = buttons().count();
    // The error is searched for as a part of the result. In the first row the colon call passes b
    // itself as an extra argument, which makes five where four are expected. A dot is refused in
    // both ids, as it separates the parts of the button's path.
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"local b = zx.get('buttons') b:declareButton('d', 'y', 'L', 'c')", "expecting exactly 4 arguments"},
        {"zx.get('buttons').declareButton('d', 'y', 'L')", "expecting exactly 4 arguments"},
        {"zx.get('buttons').declareButton('a.b', 'c', 'L', 'k')", "Argument 1 must be a divId"},
        {"zx.get('buttons').declareButton('d', 'x.y', 'L', 'k')", "Argument 2 must be a button id"},
        {"zx.get('buttons').declareButton('d', '', 'L', 'k')", "Argument 2 must be a button id"},
        {"zx.get('buttons').declareButton({}, 'y', 'L', 'k')", "Argument 1 must be a divId"},
        {"zx.get('buttons').declareButton('d', 'y', {}, 'k')", "Argument 3 must be a button label"},
        {"zx.get('buttons').declareButton('d', 'y', 'L', true)", "Argument 4 must be a button class"},
    };
    for (const Case& c : cases) {
        std::string result = first.run(c.call);
        EXPECT_NE(result.find(c.error), std::string::npos) << c.call << " gave " << result;
    }
    EXPECT_EQ(buttons().count(), declared);

    {
        tolmtest::LoadedScript second("second");
        // A button belongs to the script that declared it. Another script is refused the same
        // path, while the owner may declare it again: the label changes and the count stays the
        // same.
        std::string refused = second.run("zx.get('buttons').declareButton('d', 'x', 'L', 'c')");
        EXPECT_NE(refused.find("buttons.d.x is declared by another script"), std::string::npos) << refused;
        EXPECT_EQ(first.run("return zx.get('buttons').declareButton('d', 'x', 'New', 'c')"), "true");
        EXPECT_EQ(member("buttons.d.x", "label"), "New");
        EXPECT_EQ(buttons().count(), declared);
    }
    // Ends the first script's thread while the board is still alive, so that the removal can be
    // seen. Only d.x was its own, so the count falls by exactly one.
    first.thread.reset();
    EXPECT_EQ(buttons().count(), declared - 1) << "the thread's end takes its buttons";
    EXPECT_EQ(published("buttons.d.x"), "##deleted##");
}

} // namespace

} // namespace script_buttons_test
