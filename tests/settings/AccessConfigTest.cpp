#include "settings/AccessConfig.h"

#include "foundation/json/JsonVal.h"
#include "settings/ConfigHeader.h"
#include "support/AssertCapture.h"
#include "support/V1Text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace access_config_test {

namespace {

using platform::AccessConfig;
using tolmtest::V1Load;
using tolmtest::V1Tree;

bool IsLowerWord(const std::string& text) {
    for (char c : text) {
        if (c < 'a' || c > 'z')
            return false;
    }
    return !text.empty();
}

TEST(AccessConfig, TheBuildGivesTheAccount) {
    AccessConfig c;
    EXPECT_EQ("access", c.getConfigName());
    EXPECT_EQ(AccessConfig::getDefaultLogin(), c.m_login);
    EXPECT_EQ(AccessConfig::getDefaultPassword(), c.m_password);
    EXPECT_EQ(8u, c.m_login.size());
    EXPECT_TRUE(IsLowerWord(c.m_login)) << c.m_login;
    EXPECT_FALSE(c.m_password.empty());
    // Only the password is stored: the login is the build's.
    EXPECT_EQ(R"({"password":")" + c.m_password + R"("})", c.toJson());
}

TEST(AccessConfig, JsonTakesThePasswordOnly) {
    AccessConfig c;
    EXPECT_EQ("", c.fromJson(R"({"password":"n3w","login":"intruder","other":1})"));
    EXPECT_EQ("n3w", c.m_password);
    EXPECT_EQ(AccessConfig::getDefaultLogin(), c.m_login);

    auto header = std::make_shared<platform::ConfigHeader>();
    c.saveConfig(header);
    AccessConfig back;
    back.loadConfig(header);
    EXPECT_EQ("n3w", back.m_password);

    AccessConfig none;
    EXPECT_EQ("", none.fromJson(R"({"other":"x"})"));
    EXPECT_EQ(AccessConfig::getDefaultPassword(), none.m_password);
}

TEST(AccessConfig, V1PasswordOrTheOneInForce) {
    struct Case {
        const char* ini;
        const char* password;
    } cases[] = {
        {"WEB_Password=s3cret\n", "s3cret"}, {"WEB_Password= lead\n", " lead"}, {"WEB_Password=\n", "current"},
        {"WEB_Other=1\n", "current"},        {"LOG_Level=3\n", "current"},      {"", "current"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ini);
        AccessConfig c;
        c.m_password = "current";
        V1Load load(c, V1Tree(k.ini));
        EXPECT_TRUE(load.ok);
        EXPECT_EQ(k.password, c.m_password);
        EXPECT_EQ(AccessConfig::getDefaultLogin(), c.m_login);
        EXPECT_TRUE(load.asserts.empty());
        EXPECT_TRUE(load.neverShows("s3cret"));
    }
    AccessConfig c;
    c.m_password = "current";
    EXPECT_TRUE(V1Load(c, nullptr).ok);
    EXPECT_EQ("current", c.m_password);
}

TEST(AccessConfig, V1WriteReplacesTheSection) {
    AccessConfig c;
    c.m_password = "first";
    auto tree = tolmtest::V1Save(c);
    c.m_password = "second";
    tolmtest::V1Save(c, 0, tree);
    EXPECT_EQ(R"({"WEB":{"Password":"second"}})", tree->toJson());

    AccessConfig back;
    EXPECT_TRUE(V1Load(back, tree).ok);
    EXPECT_EQ("second", back.m_password);

    // An empty password is a broken record: reported, never with the text of a password.
    AccessConfig empty;
    empty.m_password.clear();
    tolmtest::AssertCapture asserts;
    tolmtest::V1Save(empty);
    ASSERT_EQ(1u, asserts.count());
    EXPECT_NE(std::string::npos, asserts.messages()[0].find("!m_password.empty()"));
}

} // namespace

} // namespace access_config_test
