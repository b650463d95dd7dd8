/*
 * Checks the firmware package and log level records in both of their forms, the V1 ini text and
 * JSON. V1 cases start from known values, so a refused input shows as a value left in place,
 * together with the outcome and the status lines that V1Load collects. The closing tests put both
 * records into one tree and one header to show that they don't disturb each other.
 */
#include "settings/FirmwareUpdateConfig.h"
#include "settings/LogConfig.h"

#include "foundation/json/JsonVal.h"
#include "settings/ConfigHeader.h"
#include "support/V1Text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace firmware_and_log_config_test {

namespace {

using platform::FirmwareUpdateConfig;
using platform::LogConfig;
using tolmtest::V1Load;
using tolmtest::V1Tree;

TEST(FirmwareUpdateConfig, V1NameAndChecksumGoTogether) {
    // A missing key and an empty one count alike: BIN_FileName=pkg gives this message with or
    // without an empty BIN_Checksum line after it.
    const std::string noChecksum = "BIN_Checksum cannot be empty if BIN_FileName is not empty.";
    const std::string noName = "BIN_FileName cannot be empty if BIN_Checksum is not empty.";
    // The name and checksum are accepted or refused as a pair, so a bad name also keeps the old
    // checksum. Two empty values form a valid pair that clears both. In the last row \xe9 is a
    // lone byte that isn't valid UTF-8; its message leaves the value out, while those for other
    // bad names quote it.
    struct Case {
        const char* ini;
        bool ok;
        const char* fileName;
        const char* checkSum;
        std::string message; // the one status line, empty for none
    } cases[] = {
        // A pair refused whole: the pair in force stays.
        {"BIN_FileName=pkg\n", false, "before", "before", noChecksum},
        {"BIN_FileName=pkg\nBIN_Checksum=\n", false, "before", "before", noChecksum},
        {"BIN_Checksum=0123abcd\n", false, "before", "before", noName},
        {"BIN_FileName=\nBIN_Checksum=\n", true, "", "", ""},
        {"BIN_FileName=fw-4.6.tar\nBIN_Checksum=0123abcd\n", true, "fw-4.6.tar", "0123abcd", ""},
        // The package is fetched under this name into a folder of ours.
        {"BIN_FileName=../x\nBIN_Checksum=0123abcd\n", false, "before", "before",
         "Invalid value for BIN_FileName (../x): a plain file name expected; the value in force is kept"},
        {"BIN_FileName=a/b\nBIN_Checksum=0123abcd\n", false, "before", "before",
         "Invalid value for BIN_FileName (a/b): a plain file name expected; the value in force is kept"},
        {"BIN_FileName=.hidden\nBIN_Checksum=0123abcd\n", false, "before", "before",
         "Invalid value for BIN_FileName (.hidden): a plain file name expected; the value in force is kept"},
        {"BIN_FileName=fw-\xe9.tar\nBIN_Checksum=0123abcd\n", false, "before", "before",
         "Invalid value for BIN_FileName: a UTF-8 text expected; the value in force is kept"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ini);
        FirmwareUpdateConfig c;
        c.m_fileName = "before";
        c.m_checkSum = "before";
        // Constructing V1Load performs the load; its members then hold the outcome.
        V1Load load(c, V1Tree(k.ini));
        EXPECT_EQ(k.ok, load.ok);
        EXPECT_EQ(k.fileName, c.m_fileName);
        EXPECT_EQ(k.checkSum, c.m_checkSum);
        if (k.message.empty()) {
            EXPECT_TRUE(load.status->lines().empty());
        } else {
            // Comparing the whole list also proves that a refusal is reported once, not once per
            // key.
            EXPECT_EQ(std::vector<std::string>{k.message}, load.status->texts());
            EXPECT_EQ(5, load.status->lines()[0].level);
        }
    }
    // Text with neither key is no error and leaves the pair alone, unlike two empty keys, which
    // clear it.
    FirmwareUpdateConfig untouched;
    untouched.m_fileName = "kept";
    untouched.m_checkSum = "kept";
    EXPECT_TRUE(V1Load(untouched, V1Tree("LOG_Level=3\n")).ok);
    EXPECT_EQ("kept", untouched.m_fileName);
    EXPECT_EQ("kept", untouched.m_checkSum);
}

TEST(LogConfig, V1LevelText) {
    // An empty LOG_Level is a real value and replaces the one in force, whereas a missing key
    // changes nothing. The \xe9 escape must not be followed directly by a hex digit, which the
    // compiler would read as part of it.
    struct Case {
        const char* ini;
        const char* level;
    } cases[] = {
        {"LOG_Level=3,Modbus:7,RSI:6\n", "3,Modbus:7,RSI:6"},
        {"LOG_Level=\n", ""},
        // Left out, or not UTF-8: the level in force stays.
        {"LOG_Other=1\n", "before"},
        {"LOG_Level=3,Modbus:\xe9\n", "before"},
        {"BIN_FileName=\n", "before"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ini);
        LogConfig c;
        c.m_level = "before";
        V1Load load(c, V1Tree(k.ini));
        // The load should fail only where LOG_Level is present and yet the old level stays, which
        // is the \xe9 row. For LOG_Other=1 the level also stays, but the key is absent, so the
        // load succeeds.
        EXPECT_EQ(std::string(k.level) != "before" || std::string(k.ini).find("LOG_Level") == std::string::npos,
                  load.ok);
        EXPECT_EQ(k.level, c.m_level);
        EXPECT_TRUE(load.asserts.empty());
    }
}

TEST(FirmwareAndLogConfig, WrittenIniLines) {
    FirmwareUpdateConfig firmware;
    LogConfig log;
    auto tree = tolmtest::V1Save(firmware);
    // Passing the same tree adds the log's line to those of the firmware. Empty values are written
    // as well, as bare keys.
    tolmtest::V1Save(log, 0, tree);
    EXPECT_EQ("BIN_Checksum=\nBIN_FileName=\nLOG_Level=\n", tolmtest::V1IniText(tree));

    firmware.m_fileName = "fw.tar";
    firmware.m_checkSum = "d41d8cd98f00b204e9800998ecf8427e";
    log.m_level = "5,Web:7";
    // Saving into the tree already filled replaces the earlier values; the exact text below would
    // reveal a duplicated line.
    tolmtest::V1Save(firmware, 0, tree);
    tolmtest::V1Save(log, 0, tree);
    const std::string ini = tolmtest::V1IniText(tree);
    EXPECT_EQ("BIN_Checksum=d41d8cd98f00b204e9800998ecf8427e\nBIN_FileName=fw.tar\nLOG_Level=5,Web:7\n", ini);

    FirmwareUpdateConfig firmwareBack;
    LogConfig logBack;
    // Each record picks its own keys out of the common text and isn't bothered by those of the
    // other.
    EXPECT_TRUE(V1Load(firmwareBack, V1Tree(ini)).ok);
    EXPECT_TRUE(V1Load(logBack, V1Tree(ini)).ok);
    EXPECT_EQ(firmware.toJson(), firmwareBack.toJson());
    EXPECT_EQ(log.toJson(), logBack.toJson());
}

TEST(FirmwareAndLogConfig, JsonMembers) {
    FirmwareUpdateConfig firmware;
    LogConfig log;
    EXPECT_EQ("firmware", firmware.getConfigName());
    EXPECT_EQ("log", log.getConfigName());
    EXPECT_EQ(R"({"checkSum":"","fileName":""})", firmware.toJson());
    EXPECT_EQ(R"({"level":""})", log.toJson());

    // A member of the wrong kind keeps its value; the problem names it.
    EXPECT_NE("", log.fromJson(R"({"level":3})"));
    EXPECT_EQ("", log.m_level);

    auto header = std::make_shared<platform::ConfigHeader>();
    firmware.m_fileName = "fw.tar";
    firmware.m_checkSum = "abc";
    log.m_level = "4";
    // Both records go into one header, each under its own config name, so the second save must
    // leave the first one readable.
    firmware.saveConfig(header);
    log.saveConfig(header);
    FirmwareUpdateConfig firmwareBack;
    LogConfig logBack;
    firmwareBack.loadConfig(header);
    logBack.loadConfig(header);
    EXPECT_EQ("fw.tar", firmwareBack.m_fileName);
    EXPECT_EQ("abc", firmwareBack.m_checkSum);
    EXPECT_EQ("4", logBack.m_level);
}

} // namespace

} // namespace firmware_and_log_config_test
