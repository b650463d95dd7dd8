#include "settings/ConcentratorConfig.h"

#include "foundation/json/JsonVal.h"
#include "settings/ConfigHeader.h"
#include "support/NetNamespace.h"
#include "support/SandboxRoot.h"
#include "support/V1Text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace concentrator_config_test {

namespace {

using platform::ConcentratorConfig;
using tolmtest::V1Load;
using tolmtest::V1Tree;

TEST(ConcentratorConfig, IdentifierIsShortAndPlain) {
    struct Case {
        std::string identifier;
        bool valid;
    } cases[] = {
        {"ZVN1A2B3C", true},
        {"ZVN", true},
        {"a", true},
        {"Site_12-b", true},
        {std::string(32, 'x'), true},
        {std::string(33, 'x'), false},
        {std::string(40, 'x'), false},
        {"", false},
        {"a/b", false},
        {"../x", false},
        {"..", false},
        {"a.b", false},
        {"a b", false},
        {"a\nb", false},
        {"caf\xc3\xa9", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.valid, ConcentratorConfig::isValidIdentifier(k.identifier)) << "[" << k.identifier << "]";
}

TEST(ConcentratorConfig, AStoredOrReceivedIdentifierIsAnythingThatNamesAFile) {
    struct Case {
        std::string identifier;
        bool names;
    } cases[] = {
        {"SITE.NORD", true},
        {"ZVN1A2B3C", true},
        {"a b", true},
        {"a:b", true},
        {"caf\xc3\xa9", true},
        {"a.b.c", true},
        {"-_-", true},
        {".hidden", true},
        {"a..b", true},
        {std::string(40, 'x'), true},
        {std::string(192, 'x'), true},
        {std::string(193, 'x'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/", false},
        {"a\nb", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"a\x7f", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.names, ConcentratorConfig::namesAFile(k.identifier)) << "[" << k.identifier << "]";
}

TEST(ConcentratorConfig, JsonTakesOnlyAValidIdentifier) {
    ConcentratorConfig c;
    EXPECT_EQ("concentrator", c.getConfigName());
    EXPECT_EQ(ConcentratorConfig::getDefaultId(), c.m_identifier);
    EXPECT_EQ("", c.fromJson(R"({"identifier":"Site_12"})"));
    EXPECT_EQ("Site_12", c.m_identifier);
    EXPECT_EQ("", c.fromJson(R"({"identifier":"SITE.NORD"})"));
    EXPECT_EQ("SITE.NORD", c.m_identifier);
    EXPECT_EQ("", c.fromJson(R"({"identifier":"Site_12"})"));
    for (const std::string& bad : {std::string("a/b"), std::string(200, 'x'), std::string(""), std::string("..")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ("identifier non valide", c.fromJson(R"({"identifier":")" + bad + R"("})"));
        EXPECT_EQ("Site_12", c.m_identifier);
    }

    auto header = std::make_shared<platform::ConfigHeader>();
    c.saveConfig(header);
    ConcentratorConfig back;
    back.loadConfig(header);
    EXPECT_EQ("Site_12", back.m_identifier);

    // A record without the identifier keeps the one it was built with.
    header->m_configs->parse(R"({"concentrator":{"other":1}})");
    ConcentratorConfig none;
    const std::string built = none.m_identifier;
    none.loadConfig(header);
    EXPECT_EQ(built, none.m_identifier);
}

std::string Refused(const std::string& identifier) {
    return "Invalid value for Concentrator_Identifier (" + identifier +
           "): a name that can head a file name expected; the value in force is kept";
}

TEST(ConcentratorConfig, V1IdentifierIsChecked) {
    struct Case {
        std::string ini;
        bool ok;
        std::string identifier;
        std::string message;
    } cases[] = {
        {"Concentrator_Identifier=Site_12\n", true, "Site_12", ""},
        {"Concentrator_Identifier=SITE.NORD\n", true, "SITE.NORD", ""},
        {"Concentrator_Identifier=" + std::string(40, 'x') + "\n", true, std::string(40, 'x'), ""},
        {"Concentrator_Identifier=a/b\n", false, "before", Refused("a/b")},
        {"Concentrator_Identifier=..\n", false, "before", Refused("..")},
        {"Concentrator_Identifier=" + std::string(200, 'x') + "\n", false, "before", Refused(std::string(200, 'x'))},
        // Empty or left out: the identifier in force stays.
        {"Concentrator_Identifier=\n", true, "before", ""},
        {"Concentrator_Identifier=Site\xe9\n", false, "before",
         "Invalid value for Concentrator_Identifier: a UTF-8 text expected; the value in force is kept"},
        {"LOG_Level=3\n", true, "before", ""},
        {"", true, "before", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ini);
        ConcentratorConfig c;
        c.m_identifier = "before";
        V1Load load(c, V1Tree(k.ini));
        EXPECT_EQ(k.ok, load.ok);
        EXPECT_EQ(k.identifier, c.m_identifier);
        if (k.message.empty())
            EXPECT_TRUE(load.status->lines().empty());
        else
            EXPECT_EQ(std::vector<std::string>{k.message}, load.status->texts());
    }
}

TEST(ConcentratorConfig, V1WritesTheOneKey) {
    ConcentratorConfig c;
    c.m_identifier = "Site_12";
    auto tree = tolmtest::V1Save(c);
    EXPECT_EQ(R"({"Concentrator":{"Identifier":"Site_12"}})", tree->toJson());
    c.m_identifier = "Site_13";
    tolmtest::V1Save(c, 0, tree);
    EXPECT_EQ(R"({"Concentrator":{"Identifier":"Site_13"}})", tree->toJson());
}

// The default identifier comes from the first Ethernet interface of the namespace the test
// makes: the host's own interfaces never show.
TEST(ConcentratorConfig, DefaultFromTheFirstEthernetAddress) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "network namespaces are not allowed here";
    tolmtest::SandboxRoot root;
    tolmtest::RunInNetNamespace([&](const std::string&) {
        EXPECT_EQ("ZVN", ConcentratorConfig::getDefaultId());
        ConcentratorConfig c;
        EXPECT_EQ("ZVN", c.m_identifier);
        // An identifier left empty keeps the one the record holds: a server's file never puts the
        // default in place of the name the servers know the plant by.
        c.m_identifier = "Site_12";
        EXPECT_TRUE(V1Load(c, V1Tree("Concentrator_Identifier=\n")).ok);
        EXPECT_EQ("Site_12", c.m_identifier);
    });
    tolmtest::RunInNetNamespace([&](const std::string& netns) {
        // A dummy link where the kernel has them, else one end of a veth pair.
        if (tolmtest::RunIp(netns, {"link add eth0 type dummy"}) != 0 &&
            tolmtest::RunIp(netns, {"link add eth0 type veth peer name peer0"}) != 0)
            GTEST_SKIP() << "neither dummy nor veth links in this kernel";
        ASSERT_EQ(0, tolmtest::RunIp(netns, {"link set eth0 address 02:00:00:1a:2b:3c"}));
        EXPECT_EQ("ZVN1A2B3C", ConcentratorConfig::getDefaultId());
        EXPECT_EQ("ZVN1A2B3C", ConcentratorConfig().m_identifier);
        ConcentratorConfig c;
        c.m_identifier = "Site_12";
        EXPECT_TRUE(V1Load(c, V1Tree("Concentrator_Identifier=\n")).ok);
        EXPECT_EQ("Site_12", c.m_identifier);
        EXPECT_TRUE(V1Load(c, V1Tree("Concentrator_Other=1\n")).ok);
        EXPECT_EQ("Site_12", c.m_identifier) << "a missing key reads as an empty one";
    });
}

} // namespace

} // namespace concentrator_config_test
