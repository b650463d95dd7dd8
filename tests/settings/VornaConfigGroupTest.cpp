/*
 * Checks how a configuration group carries its records through two JSON layouts: the keyed one
 * kept in a ConfigHeader and the V1 document with sections such as BIN and SERVER2. The round-trip
 * tests save ChangedGroup(), read the result into a fresh group and compare values that differ
 * from the defaults, so a skipped record shows up as a default. The other tests look at the keys
 * of an unchanged group and at the record pointers shared with a remote group. V1 reads also need
 * a connection, whose status log tells which records were refused.
 */
#include "settings/VornaConfigGroup.h"

#include "foundation/json/JsonVal.h"
#include "settings/AccessConfig.h"
#include "settings/ConcentratorConfig.h"
#include "settings/ConfigHeader.h"
#include "settings/DebugToolsConfig.h"
#include "settings/FirmwareUpdateConfig.h"
#include "settings/FtpConnection.h"
#include "settings/LogConfig.h"
#include "settings/NtpConfig.h"
#include "support/AssertCapture.h"
#include "support/NoTransportConnection.h"
#include "support/RecordingStatusLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorna_config_group_test {

namespace {

using platform::VornaConfigGroup;
using UtilsCpp::JsonVal;

// The names come in the iteration order of m_attribs. The tests compare whole vectors, so a
// missing, extra or misplaced key fails the check.
std::vector<std::string> Keys(const JsonVal& object) {
    std::vector<std::string> keys;
    for (const auto& [key, member] : object.m_attribs)
        keys.push_back(std::string(key));
    return keys;
}

// The connection is given the same status log object that the test holds, so the test can inspect
// or print what a V1 read reported.
std::shared_ptr<platform::FtpConnection> Connection(std::shared_ptr<tolmtest::RecordingStatusLog> status) {
    return std::make_shared<tolmtest::NoTransportConnection>(0, status);
}

// A group whose seven V1 records all differ from their defaults.
std::shared_ptr<VornaConfigGroup> ChangedGroup() {
    // m_debugToolsConfig is left at its defaults: the V1 document has no section for it.
    auto group = std::make_shared<VornaConfigGroup>();
    group->m_concentratorConfig->m_identifier = "ZVN77";
    group->m_serverConfigs[0]->m_interface = "ethernet";
    group->m_serverConfigs[0]->m_ftp.m_address = "files.example";
    // The two servers get different addresses, so a load that mixed them up would fail the
    // comparisons.
    group->m_serverConfigs[1]->m_serverType = "sftp";
    group->m_serverConfigs[1]->m_ftp.m_address = "sftp.example";
    group->m_ntpConfig->m_ntp1 = "ntp.example";
    group->m_firmwareUpdateConfig->m_fileName = "fw.bin";
    // The checksum has to go with the file name. With a name alone the V1 read refuses the
    // firmware record and the round trip returns false.
    group->m_firmwareUpdateConfig->m_checkSum = "0123456789abcdef0123456789abcdef";
    group->m_accessConfig->m_password = "web-pass";
    group->m_logConfig->m_level = "5";
    return group;
}

TEST(VornaConfigGroup, FreshGroupSavesItsEightRecordsByKey) {
    auto header = std::make_shared<platform::ConfigHeader>();
    VornaConfigGroup().saveConfig(header);
    // An ASSERT and not an EXPECT, because the next check dereferences m_configs and must not run
    // on a null pointer.
    ASSERT_TRUE(header->m_configs);
    EXPECT_EQ((std::vector<std::string>{"access", "concentrator", "debugTools", "firmware", "log", "ntp", "server1",
                                        "server2"}),
              Keys(*header->m_configs));
    EXPECT_EQ("configs", VornaConfigGroup().getConfigName());
}

TEST(VornaConfigGroup, LoadTakesWhatTheFileHoldsAndDefaultsTheRest) {
    auto header = std::make_shared<platform::ConfigHeader>();
    ChangedGroup()->saveConfig(header);
    header->m_configs->removeAttrib("debugTools");
    // Loading into a separate group means that the changed values seen below can only have come
    // from the header.
    VornaConfigGroup loaded;
    loaded.loadConfig(header);
    EXPECT_EQ("ZVN77", loaded.m_concentratorConfig->m_identifier);
    EXPECT_EQ("files.example", loaded.m_serverConfigs[0]->m_ftp.m_address);
    EXPECT_EQ("sftp", loaded.m_serverConfigs[1]->m_serverType);
    EXPECT_EQ("ntp.example", loaded.m_ntpConfig->m_ntp1);
    EXPECT_EQ("fw.bin", loaded.m_firmwareUpdateConfig->m_fileName);
    EXPECT_EQ("web-pass", loaded.m_accessConfig->m_password);
    EXPECT_EQ("5", loaded.m_logConfig->m_level);
    // The expected value is taken from a newly built DebugToolsConfig, so the check follows the
    // default if it changes.
    EXPECT_EQ(platform::DebugToolsConfig().m_deviceCommunicationDebugInterfaceDuration,
              loaded.m_debugToolsConfig->m_deviceCommunicationDebugInterfaceDuration);

    // No "configs" at all: every record keeps its defaults.
    VornaConfigGroup empty;
    empty.loadConfig(std::make_shared<platform::ConfigHeader>());
    EXPECT_EQ(platform::ConcentratorConfig::getDefaultId(), empty.m_concentratorConfig->m_identifier);
    EXPECT_EQ("modem", empty.m_serverConfigs[0]->m_interface);
    EXPECT_EQ("", empty.m_logConfig->m_level);
}

TEST(VornaConfigGroup, RemoteGroupSharesSevenRecordsButNotTheDebugTools) {
    VornaConfigGroup current;
    // Kept before the call, so that the later check can tell the group's own record from a
    // replacement.
    auto ownDebugTools = current.m_debugToolsConfig;
    auto remote = ChangedGroup();
    current.setRemoteConfigs(remote);
    // Comparing shared pointers compares addresses: current must point at the very records of
    // remote, not at equal copies. A later change to such a record is then seen through both
    // groups.
    EXPECT_EQ(remote->m_concentratorConfig, current.m_concentratorConfig);
    EXPECT_EQ(remote->m_serverConfigs[0], current.m_serverConfigs[0]);
    EXPECT_EQ(remote->m_serverConfigs[1], current.m_serverConfigs[1]);
    EXPECT_EQ(remote->m_ntpConfig, current.m_ntpConfig);
    EXPECT_EQ(remote->m_firmwareUpdateConfig, current.m_firmwareUpdateConfig);
    EXPECT_EQ(remote->m_accessConfig, current.m_accessConfig);
    EXPECT_EQ(remote->m_logConfig, current.m_logConfig);
    EXPECT_EQ(ownDebugTools, current.m_debugToolsConfig);
    // Gives remote a new debug record with a flag raised. The flag must not show through current,
    // which still holds its own record.
    remote->m_debugToolsConfig = std::make_shared<platform::DebugToolsConfig>();
    remote->m_debugToolsConfig->m_ioCommunicationDebug = true;
    EXPECT_FALSE(current.m_debugToolsConfig->m_ioCommunicationDebug);

    // A null group changes nothing: current keeps the records it took from remote in the call
    // before.
    current.setRemoteConfigs(nullptr);
    EXPECT_EQ(remote->m_logConfig, current.m_logConfig);
}

TEST(VornaConfigGroup, V1FormCarriesSevenRecordsBothWays) {
    auto status = std::make_shared<tolmtest::RecordingStatusLog>();
    auto connection = Connection(status);
    auto document = std::make_shared<JsonVal>();
    ChangedGroup()->saveV1Config(connection, document);
    // Seven records give nine sections, because each of the two servers fills two of them: SERVER
    // with FTP, and SERVER2 with FTP2. The other five records take one section each.
    EXPECT_EQ(
        (std::vector<std::string>{"BIN", "Concentrator", "FTP", "FTP2", "LOG", "NTP", "SERVER", "SERVER2", "WEB"}),
        Keys(*document));

    VornaConfigGroup read;
    // The result covers the whole group, so on failure the status texts are printed to show which
    // record was refused.
    EXPECT_TRUE(read.loadV1Config(connection, document)) << testing::PrintToString(status->texts());
    EXPECT_EQ("ZVN77", read.m_concentratorConfig->m_identifier);
    EXPECT_EQ("ethernet", read.m_serverConfigs[0]->m_interface);
    EXPECT_EQ("sftp.example", read.m_serverConfigs[1]->m_ftp.m_address);
    EXPECT_EQ("ntp.example", read.m_ntpConfig->m_ntp1);
    EXPECT_EQ("fw.bin", read.m_firmwareUpdateConfig->m_fileName);
    EXPECT_EQ("web-pass", read.m_accessConfig->m_password);
    EXPECT_EQ("5", read.m_logConfig->m_level);
}

TEST(VornaConfigGroup, RefusedRecordFailsTheGroupButTheOthersAreStillRead) {
    tolmtest::AssertCapture asserts; // the server record reports its refusal there too
    auto status = std::make_shared<tolmtest::RecordingStatusLog>();
    auto connection = Connection(status);
    auto document = std::make_shared<JsonVal>();
    ChangedGroup()->saveV1Config(connection, document);
    // Only the SERVER2 section goes; FTP2 stays in the document. The second server is refused for
    // its missing Enabled entry.
    document->removeAttrib("SERVER2");
    // A firmware section with a name but no checksum is refused too.
    document->getValue("BIN")->setAttribString("Checksum", "");

    VornaConfigGroup read;
    // One refused record is enough to make the result false, yet the records checked below must
    // hold the values from the document.
    EXPECT_FALSE(read.loadV1Config(connection, document));
    EXPECT_EQ("ZVN77", read.m_concentratorConfig->m_identifier);
    EXPECT_EQ("ethernet", read.m_serverConfigs[0]->m_interface);
    EXPECT_EQ("ntp.example", read.m_ntpConfig->m_ntp1);
    EXPECT_EQ("web-pass", read.m_accessConfig->m_password);
    EXPECT_EQ("5", read.m_logConfig->m_level);
    // Both refusals must be in the log, which shows that the read did not stop at the first one.
    // The texts join section and entry with an underscore, as in BIN_Checksum.
    EXPECT_TRUE(status->contains("SERVER2_Enabled is missing")) << testing::PrintToString(status->texts());
    EXPECT_TRUE(status->contains("BIN_Checksum cannot be empty")) << testing::PrintToString(status->texts());
}

} // namespace

} // namespace vorna_config_group_test
