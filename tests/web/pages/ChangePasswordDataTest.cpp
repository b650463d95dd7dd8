// The password change: the answers in their order of checks, the settings file untouched by a
// refusal, the failed-login delay after a wrong current password, a form that never holds a
// password, and a change through the web server after which only the new password logs in and no
// log line holds it.
#include "web/pages/ChangePasswordData.h"

#include "PagesBoard.h"
#include "settings/AccessConfig.h"
#include "support/LogCapture.h"
#include "web/http/AccessManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace change_password_data_test {

namespace {

using tolmtest::ReadWhole;

class PasswordPage : public tolmtest::PagesBoard {
protected:
    PasswordPage() {
        // The access manager follows the stored access record, as at start-up.
        manager()->registerAccessConfigListener(std::shared_ptr<AccessManagerMod::AccessManager>(
            AccessManagerMod::AccessManager::getConcreteInstance(), [](AccessManagerMod::AccessManager*) {}));
        manager()->applyToAllListeners();
        registerPage(page);
    }
    std::string change(const std::string& oldPassword, const std::string& new1, const std::string& new2) {
        return page->getOwner()->setRequest(page, body(oldPassword, new1, new2));
    }
    static std::shared_ptr<UtilsCpp::JsonVal> body(const std::string& oldPassword, const std::string& new1,
                                                   const std::string& new2) {
        auto data = std::make_shared<UtilsCpp::JsonVal>();
        data->setAttribString("oldPassword", oldPassword);
        data->setAttribString("xwsLlxxfknh6", new1);
        data->setAttribString("newPassword2", new2);
        return data;
    }
    static bool accepted(const std::string& password) {
        try {
            AccessManagerMod::AccessManager::getConcreteInstance()->Authenticate(
                platform::AccessConfig::getDefaultLogin(), password);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    // Past the failed-login window of the page.
    void waitOutDelay() { web->uptime += 120; }

    const std::string current = platform::AccessConfig::getDefaultPassword();
    std::shared_ptr<ChangePassword::ChangePasswordData> page = std::make_shared<ChangePassword::ChangePasswordData>();
};

TEST_F(PasswordPage, RefusalsAreAnsweredInTheirOrderAndStoreNothing) {
    manager()->saveConfig(false);
    const std::string before = ReadWhole("data/config/config.json");
    struct Case {
        const char* name;
        std::string oldPassword, new1, new2;
        const char* answer;
    } cases[] = {
        {"different new ones", current, "abc", "abd", "Passwords don't match"},
        {"different, old wrong too", "wrong", "abc", "ABC", "Passwords don't match"},
        {"a longer second", current, "abc", "abc ", "Passwords don't match"},
        {"wrong old", "wrong", "n3w", "n3w", "Bad password"},
        {"empty new ones", current, "", "", "Bad password"},
    };
    for (const auto& c : cases) {
        waitOutDelay();
        EXPECT_EQ(change(c.oldPassword, c.new1, c.new2), c.answer) << c.name;
    }
    waitOutDelay();
    EXPECT_EQ(page->getOwner()->setRequest(page, tolmtest::JsonOf(R"({"oldPassword":")" + current + "\"}")),
              "Bad password");
    EXPECT_EQ(page->getOwner()->setRequest(page, tolmtest::JsonOf(R"({"xwsLlxxfknh6":5})")),
              "xwsLlxxfknh6 non 'string'");
    EXPECT_EQ(ReadWhole("data/config/config.json"), before);
    EXPECT_TRUE(accepted(current));
    EXPECT_EQ(page->getOwner()->actionRequest(std::make_shared<UtilsCpp::JsonVal>(), "x", page, nullptr),
              "error:not implemented");
}

TEST_F(PasswordPage, AWrongCurrentPasswordDelaysTheNextTry) {
    EXPECT_EQ(change("wrong", "n3w", "n3w"), "Bad password");
    // Within the window even the right one is refused, unchecked, with the text that says to wait.
    EXPECT_EQ(change(current, "n3w", "n3w"), "Too many failed attempts: wait 1 second before trying again");
    EXPECT_TRUE(accepted(current));
    waitOutDelay();
    EXPECT_EQ(change(current, "n3w", "n3w"), "");
    EXPECT_TRUE(accepted("n3w"));
}

TEST_F(PasswordPage, AChangeIsStoredAndTheFormStaysEmpty) {
    const long long before = changeCountOf("config.password");
    EXPECT_EQ(change(current, "Fresh-1", "Fresh-1"), "");
    EXPECT_FALSE(accepted(current));
    EXPECT_TRUE(accepted("Fresh-1"));
    EXPECT_EQ(published("config.password"), R"({"newPassword2":"","oldPassword":"","xwsLlxxfknh6":""})");
    EXPECT_GT(changeCountOf("config.password"), before);
    auto file = tolmtest::JsonOf(ReadWhole("data/config/config.json"));
    EXPECT_NE(file->toJson(0).find("Fresh-1"), std::string::npos) << "kept in the settings, as peers read it";
}

TEST_F(PasswordPage, CurlChangesItAndOnlyTheNewOneLogsIn) {
    std::vector<std::unique_ptr<tolmtest::LogCapture>> logs;
    for (unsigned module = 0; module < 32; ++module)
        logs.push_back(std::make_unique<tolmtest::LogCapture>(module));
    web->start();
    started = true;
    auto login = [this](const std::string& password) {
        return tolmtest::Curl(
            {"-X", "POST", "-d",
             "{\"user\":\"" + platform::AccessConfig::getDefaultLogin() + "\",\"password\":\"" + password + "\"}",
             web->url("/auth")});
    };
    auto first = login(current);
    ASSERT_EQ(first.status, 200) << first.body;
    key = first.body.substr(1, first.body.size() - 2);
    auto changed = run("config.password", "", body(current, "N3w-secret", "N3w-secret")->toJson(0));
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, "null") << "the empty answer";
    EXPECT_NE(login(current).status, 200);
    waitOutDelay();
    EXPECT_EQ(login("N3w-secret").status, 200);
    // The captures share their lines: every module's are in each.
    for (const auto& line : logs.back()->lines())
        EXPECT_EQ(line.text.find("N3w-secret"), std::string::npos) << line.text;
}

} // namespace

} // namespace change_password_data_test
