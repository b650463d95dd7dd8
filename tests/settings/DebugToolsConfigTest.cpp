/*
 * Checks the debug trace settings through their JSON form: defaults, storing in a shared header
 * and reading back, copying, and a member of the wrong kind. The record moves through a
 * ConfigHeader, where saveConfig puts it and loadConfig finds it under its config name. It takes
 * no part in the V1 text form, which the last test pins down.
 */
#include "settings/DebugToolsConfig.h"

#include "foundation/json/JsonVal.h"
#include "settings/ConfigHeader.h"
#include "support/V1Text.h"

#include <gtest/gtest.h>

#include <memory>

namespace debug_tools_config_test {

namespace {

using platform::DebugToolsConfig;

TEST(DebugToolsConfig, DefaultsNoTraceForTenMinutes) {
    DebugToolsConfig c;
    EXPECT_EQ("debugTools", c.getConfigName());
    EXPECT_EQ("", c.m_deviceCommunicationDebugInterface);
    EXPECT_FALSE(c.m_ioCommunicationDebug);
    EXPECT_EQ(10, c.m_deviceCommunicationDebugInterfaceDuration);
    EXPECT_EQ(R"({"deviceCommunicationDebugInterface":"","deviceCommunicationDebugInterfaceDuration":10,)"
              R"("ioCommunicationDebug":false})",
              c.toJson());

    // A settings file without the record gives the defaults.
    auto header = std::make_shared<platform::ConfigHeader>();
    // The tree holds only a log record, so loadConfig finds nothing for debugTools and must leave
    // the defaults alone.
    header->m_configs = std::make_shared<UtilsCpp::JsonVal>();
    header->m_configs->parse(R"({"log":{"level":"3"}})");
    DebugToolsConfig loaded;
    loaded.loadConfig(header);
    EXPECT_EQ(c.toJson(), loaded.toJson());
}

TEST(DebugToolsConfig, StoredAndReadBack) {
    DebugToolsConfig c;
    // All three values differ from their defaults, so a member that was not stored would show up
    // on reading back.
    c.m_deviceCommunicationDebugInterface = "serial2";
    c.m_ioCommunicationDebug = true;
    c.m_deviceCommunicationDebugInterfaceDuration = 90;
    auto header = std::make_shared<platform::ConfigHeader>();
    c.saveConfig(header);
    DebugToolsConfig back;
    back.loadConfig(header);
    EXPECT_EQ("serial2", back.m_deviceCommunicationDebugInterface);
    EXPECT_TRUE(back.m_ioCommunicationDebug);
    EXPECT_EQ(90, back.m_deviceCommunicationDebugInterfaceDuration);
}

// A copy made to change one setting reads and writes every member, as the original does.
TEST(DebugToolsConfig, ACopyKeepsEveryMemberBound) {
    DebugToolsConfig c;
    c.m_deviceCommunicationDebugInterface = "tic";
    c.m_ioCommunicationDebug = true;
    c.m_deviceCommunicationDebugInterfaceDuration = 30;
    // Both the copy constructor and the assignment are tried, since either could leave the JSON
    // members tied to the source object. The partial fromJson below would then change c instead of
    // the copy.
    DebugToolsConfig copy(c);
    EXPECT_EQ(c.toJson(), copy.toJson());
    DebugToolsConfig assigned;
    assigned = c;
    EXPECT_EQ(c.toJson(), assigned.toJson());
    // An empty string from fromJson means no problem was found.
    EXPECT_EQ("", copy.fromJson(R"({"ioCommunicationDebug":false})"));
    EXPECT_FALSE(copy.m_ioCommunicationDebug);
    EXPECT_TRUE(c.m_ioCommunicationDebug) << "the copy's members are its own";
}

TEST(DebugToolsConfig, DurationAsTextIsAProblemOfThatMember) {
    DebugToolsConfig c;
    std::string problem = c.fromJson(R"({"deviceCommunicationDebugInterface":"tic",)"
                                     R"("deviceCommunicationDebugInterfaceDuration":"5"})");
    // The problem text starts with the member's name, hence position 0. Loading isn't all or
    // nothing: the valid interface is taken while the duration keeps its 10.
    EXPECT_EQ(0u, problem.find("deviceCommunicationDebugInterfaceDuration")) << problem;
    EXPECT_EQ("tic", c.m_deviceCommunicationDebugInterface);
    EXPECT_EQ(10, c.m_deviceCommunicationDebugInterfaceDuration);
}

TEST(DebugToolsConfig, NoV1Form) {
    DebugToolsConfig c;
    // Even a key that looks as if it belongs here is refused without touching the record, and
    // saving yields a JSON null.
    EXPECT_FALSE(tolmtest::V1Load(c, tolmtest::V1Tree("DEBUG_Interface=tic\n")).ok);
    EXPECT_EQ("", c.m_deviceCommunicationDebugInterface);
    EXPECT_EQ("null", tolmtest::V1Save(c)->toJson());
}

} // namespace

} // namespace debug_tools_config_test
