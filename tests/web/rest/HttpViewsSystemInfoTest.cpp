// The system page's endpoints on the real web server: the concentrator identifier stored or
// refused, the device configuration followed and a busy one refused at once, the reboot run once
// through the board's reboot program, and the password change: its refusals in their order, the
// failed-login window after a wrong old password, and after a change a renewed cookie for the
// client, the other sessions ended, only the new password accepted and no password in a log line.
#include "web/rest/HttpViewsSystemInfo.h"

#include "settings/AccessConfig.h"
#include "support/LogCapture.h"
#include "support/ToolStub.h"
#include "web/http/AccessManager.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace http_views_system_info_test {

namespace {

using tolmtest::CurlReply;

class SystemInfoEndpoints : public tolmtest::RestBoard {
protected:
    // Reads the identifier from the configuration manager rather than from a reply, so the tests
    // see what was really stored.
    static std::string identifier() {
        return platform::ConfigManager::getConcreteInstance()->getConcentratorConfig()->m_identifier;
    }
};

TEST_F(SystemInfoEndpoints, AnIdentifierOfLettersDigitsHyphensAndUnderscoresIsStoredAndShown) {
    // The firmware version is sent along to show that a client cannot set it: the reply must not
    // echo the 9.
    CurlReply changed = call("PUT", "/model/systemInfo", R"({"idsite":"site_01-A","firmwareVersion":"9"})");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_NE(changed.body.find(R"("idsite":"site_01-A")"), std::string::npos) << changed.body;
    EXPECT_EQ(changed.body.find(R"("firmwareVersion":"9")"), std::string::npos) << changed.body;
    EXPECT_EQ(identifier(), "site_01-A");
    EXPECT_NE(get("/model/systemInfo").body.find(R"("idsite":"site_01-A")"), std::string::npos);
}

TEST_F(SystemInfoEndpoints, RefusedIdentifiersAnswer400AndChangeNothing) {
    // The third body holds 33 digits, each an allowed character, so it is refused for its length
    // although the message speaks of characters. A body without the member is treated like an
    // empty identifier.
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {R"({"idsite":"a b"})", "Identifier must be alphanumeric character"},
        {R"({"idsite":"a/b"})", "Identifier must be alphanumeric character"},
        {R"({"idsite":"123456789012345678901234567890123"})", "Identifier must be alphanumeric character"},
        {R"({"idsite":""})", "Identifier is empty"},
        {R"({"firmwareVersion":"1.0"})", "Identifier is empty"},
        {"{}", "Identifier is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        CurlReply reply = call("PUT", "/model/systemInfo", c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, std::string(R"({"attributes":[],"errorMessage":")") + c.message + R"("})");
        // Checked after each case, so a refusal that stored something is reported with the body
        // that caused it.
        EXPECT_EQ(identifier(), "C01");
    }
}

TEST_F(SystemInfoEndpoints, ABusyDeviceConfigurationRefusesTheChangeAtOnce) {
    // Must stay in scope until the request has been answered: holding it is what makes the
    // configuration busy.
    auto held = file().preemptToChangeConfig("test", 0);
    CurlReply reply = call("PUT", "/model/systemInfo", R"({"idsite":"other"})");
    EXPECT_EQ(reply.status, 503);
    EXPECT_NE(reply.body.find("Failure because a concurrent operation is in progress. Try again..."), std::string::npos)
        << reply.body;
    EXPECT_EQ(identifier(), "C01");
}

TEST_F(SystemInfoEndpoints, RebootRunsTheBoardProgramOnceAndLeavesItsMarker) {
    // The marker file checked below is written into this directory, so it has to exist before the
    // request.
    std::filesystem::create_directories(sandbox.host("/APP/data"));
    // Stands in for the reboot program inside the sandbox and records its calls; it has to be in
    // place before the request is sent.
    tolmtest::ToolStub reboot(sandbox, "/sbin/reboot");
    CurlReply reply = get("/actions/reboot");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "OK");
    EXPECT_EQ(reboot.Calls().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(sandbox.host("/APP/data/software_reboot")));
    // The POST gets a text answer but must not run the program, so the call count below is still
    // 1.
    EXPECT_EQ(call("POST", "/actions/reboot").body, "Not implemented");
    EXPECT_EQ(reboot.Calls().size(), 1u);
}

// Adds a logged-in session to the system page fixture. The requests go out with the session held
// in key, so a test changes its identity by assigning another one.
class PasswordEndpoint : public SystemInfoEndpoints {
protected:
    // The shared pointer gets a deleter that does nothing, because it only lends the access
    // manager to the configuration manager and must not destroy it.
    PasswordEndpoint() {
        // The access manager follows the stored access record, as at start-up.
        platform::ConfigManager::getConcreteInstance()->registerAccessConfigListener(
            std::shared_ptr<AccessManagerMod::AccessManager>(AccessManagerMod::AccessManager::getConcreteInstance(),
                                                             [](AccessManagerMod::AccessManager*) {}));
        // Has to come before the login, so that the access manager already knows the stored
        // password when it is asked.
        platform::ConfigManager::getConcreteInstance()->applyToAllListeners();
        key = login(platform::AccessConfig::getDefaultPassword());
    }
    // This body runs before the base class destructors, which is why the server is stopped and the
    // configuration manager released here and not left to them.
    ~PasswordEndpoint() override {
        // The manager's listeners are applied once more on the way out; the access manager, which
        // the web server board releases, must still be there.
        web->server->Stop();
        concentrator.reset();
        platform::ConfigManager::releaseInstance();
    }
    // Returns the session key, or an empty string if the login is refused. The tests use the empty
    // string as their sign of refusal.
    std::string login(const std::string& password) {
        CurlReply reply = tolmtest::Curl(
            {"-X", "POST", "-d",
             R"({"user":")" + platform::AccessConfig::getDefaultLogin() + R"(","password":")" + password + R"("})",
             web->url("/auth")});
        // The key arrives as a quoted JSON string, so the first and last characters are cut off: a
        // body of 5 characters yields a key of 3. The size check also keeps the subtraction from
        // wrapping on a short body.
        return reply.status == 200 && reply.body.size() > 2 ? reply.body.substr(1, reply.body.size() - 2) : "";
    }
    // Sends new1 as "xwsLlxxfknh6" and new2 as "newPassword2". The values are pasted in unescaped,
    // so they must not contain quotes or backslashes.
    CurlReply change(const std::string& oldPassword, const std::string& new1, const std::string& new2) {
        return call("PUT", "/actions/setPassword",
                    R"({"oldPassword":")" + oldPassword + R"(","xwsLlxxfknh6":")" + new1 + R"(","newPassword2":")" +
                        new2 + R"("})");
    }
    // Past any failed-login window.
    void waitOutDelay() { web->uptime += 120; }

    const std::string current = platform::AccessConfig::getDefaultPassword();
};

TEST_F(PasswordEndpoint, RefusalsAnswerInTheirOrderAndStoreNothing) {
    ASSERT_FALSE(key.empty());
    // The first two cases break more than one rule, and the message shows which check comes first:
    // differing new passwords before a wrong old one, and a wrong old one before an empty new one.
    const struct {
        std::string oldPassword, new1, new2;
        const char* body;
    } cases[] = {
        {"wrong", "a", "b", R"({"attributes":["xwsLlxxfknh6","newPassword2"],"errorMessage":"password do not match"})"},
        {"wrong", "", "", R"({"attributes":["oldPassword"],"errorMessage":"Bad password"})"},
        {current, "", "", R"({"attributes":["xwsLlxxfknh6"],"errorMessage":"empty password"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A wrong old password opens a waiting window, in which the next case would get the
        // waiting answer instead of its own refusal.
        waitOutDelay();
        CurlReply reply = change(c.oldPassword, c.new1, c.new2);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, c.body);
    }
    waitOutDelay();
    // The old password still logs in, so none of the refused changes was stored.
    EXPECT_FALSE(login(current).empty());
}

TEST_F(PasswordEndpoint, AWrongOldPasswordWaitsLikeAFailedLogin) {
    EXPECT_EQ(change("wrong", "n3w", "n3w").body, R"({"attributes":["oldPassword"],"errorMessage":"Bad password"})");
    // Within the window even the right one is refused unread, and the client told to wait.
    CurlReply wait = change(current, "n3w", "n3w");
    EXPECT_EQ(wait.status, 429);
    EXPECT_EQ(wait.header("retry-after"), "1");
    EXPECT_EQ(wait.body,
              R"({"attributes":[],"errorMessage":"Too many failed attempts: wait 1 second before trying again"})");
    // The login shares the window opened by the failed change, so the right password is refused
    // here as well.
    EXPECT_TRUE(login(current).empty());
    waitOutDelay();
    EXPECT_EQ(change(current, "n3w", "n3w").status, 200);
}

TEST_F(PasswordEndpoint, AfterAChangeOnlyTheNewPasswordLogsInAndOnlyThisClientKeepsItsSession) {
    // A second session opened before the change, needed to show below that the change ends it.
    const std::string other = login(current);
    ASSERT_FALSE(other.empty());
    // Both captures start before the change, so the lines logged while it is carried out are among
    // those searched at the end.
    tolmtest::LogCapture webLog(17);
    tolmtest::LogCapture settingsLog(23);
    CurlReply reply = change(current, "n3w-Secret", "n3w-Secret");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "OK");
    const std::string cookie = reply.header("set-cookie");
    ASSERT_EQ(cookie.rfind("zxSessionKey=", 0), 0u) << cookie;
    // The prefix "zxSessionKey=" is 13 characters long. With the semicolon at position 45, for
    // example, the key is the 32 characters from position 13.
    const std::string renewed = cookie.substr(13, cookie.find(';') - 13);
    EXPECT_NE(renewed, key);

    key = renewed;
    EXPECT_EQ(get("/model/systemInfo").status, 200);
    key = other;
    EXPECT_EQ(get("/model/systemInfo").status, 403);
    // This refused login opens a waiting window of its own, hence the wait before the new password
    // is tried.
    EXPECT_TRUE(login(current).empty());
    waitOutDelay();
    EXPECT_FALSE(login("n3w-Secret").empty());
    for (const auto* capture : {&webLog, &settingsLog})
        for (const auto& line : capture->lines())
            EXPECT_EQ(line.text.find("n3w-Secret"), std::string::npos) << line.text;
}

} // namespace

} // namespace http_views_system_info_test
