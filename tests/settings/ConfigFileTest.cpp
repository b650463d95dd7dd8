#include "settings/ConfigFile.h"

#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigHeader.h"
#include "settings/TestConfigFile.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace config_file_test {

namespace {

using settingstest::TestConfigFile;
using tolmtest::TempDir;
namespace fs = std::filesystem;

const std::string kExample =
    R"({"configs":{"log":{"level":"3"}},"cptModified":12,"cptSentServer1":12,"cptSentServer2":9,"remoteTimeStamp":0})";

TEST(ConfigFile, SavedWithRaiseReadsBackWithTheCounterUpAndAllElseKept) {
    TempDir dir;
    std::string path = dir.write("config.json", kExample);
    TestConfigFile file(path);
    file.load();
    EXPECT_EQ("3", file.record->level);
    EXPECT_EQ(12, file.header()->m_cptModified);
    file.saveConfig(true);
    EXPECT_EQ(R"({"configs":{"log":{"level":"3"}},"cptModified":13,"cptSentServer1":12,"cptSentServer2":9,)"
              R"("remoteTimeStamp":0})",
              TempDir::read(path));
    file.saveConfig(false);
    file.saveConfig(false);
    EXPECT_EQ(13, file.header()->m_cptModified);
    file.saveConfig(true);
    file.saveConfig(true);
    TestConfigFile again(path);
    again.load();
    EXPECT_EQ(15, again.header()->m_cptModified);
    EXPECT_EQ(9, again.header()->m_cptSentServer2);
}

// A file never saved yet (a first start) is information, not a failure.
TEST(ConfigFile, MissingFileIsReportedAndTheNextSaveWritesOne) {
    TempDir dir;
    std::string path = dir.file("config.json");
    TestConfigFile file(path);
    tolmtest::LogCapture lines(platform::CONFIG_LOG_MODULE);
    testing::internal::CaptureStdout();
    file.load();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("ConfigFile::readConfig: " + path + " not written yet, defaults used"))
        << out;
    EXPECT_EQ(std::string::npos, out.find("failed")) << out;
    ASSERT_EQ(1u, lines.lines().size());
    EXPECT_EQ(U_LOG_INFO, lines.lines()[0].level);
    EXPECT_NE(std::string::npos, lines.lines()[0].text.find(path + " not written yet"));
    EXPECT_EQ("", file.record->level);
    EXPECT_EQ(1, file.record->postLoads);
    file.saveConfig(true);
    EXPECT_EQ(R"({"configs":{"log":{"level":""}},"cptModified":1,"cptSentServer1":0,"cptSentServer2":0,)"
              R"("remoteTimeStamp":0})",
              TempDir::read(path));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(path).permissions() & fs::perms::all)
        << "a new settings file may hold passwords";
    EXPECT_FALSE(fs::exists(path + ".bad"));
}

// Content that cannot be used as a whole: defaults, a warning, and the content kept aside.
TEST(ConfigFile, UnusableContentGivesDefaultsAndIsKeptAsideAtTheNextSave) {
    const char* cases[] = {
        R"({"configs":{"log":{"level":"3"}},"cptModified":12,"cptSent)", // truncated
        "",                                                              // empty
        R"({"configs":{"log":{"level":"3"}},"cptModified":"12"})",       // a counter as a string
        R"({"configs":"log","cptModified":4})",                          // "configs" not an object
        "not json at all",
    };
    for (const char* content : cases) {
        SCOPED_TRACE(content);
        TempDir dir;
        std::string path = dir.write("config.json", content);
        TestConfigFile file(path);
        tolmtest::LogCapture warnings(platform::CONFIG_LOG_MODULE);
        testing::internal::CaptureStdout();
        file.load();
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("ConfigFile::readConfig failed: "));
        EXPECT_TRUE(warnings.contains(path));
        EXPECT_EQ("", file.record->level);
        EXPECT_EQ(0, file.header()->m_cptModified);
        file.saveConfig(true);
        EXPECT_EQ(content, TempDir::read(path + ".bad"));
        TestConfigFile again(path);
        again.load();
        EXPECT_EQ(1, again.header()->m_cptModified);
    }
}

TEST(ConfigFile, DirectoryInPlaceOfTheFileGivesDefaultsAndAFailedSave) {
    TempDir dir;
    std::string path = dir.file("config.json");
    fs::create_directories(path);
    TestConfigFile file(path);
    testing::internal::CaptureStdout();
    file.load();
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("ConfigFile::readConfig failed: "));
    EXPECT_THROW(file.saveConfig(true), UtilsCpp::FileSystemException);
    EXPECT_EQ(0, file.header()->m_cptModified);
    EXPECT_TRUE(fs::is_directory(path));
}

// A write that the system refuses half-way (the file-size limit stands in for a full disk).
TEST(ConfigFile, FailedSaveLeavesTheOldFileWholeAndTheCounterAsItWas) {
    TempDir dir;
    std::string path = dir.write("config.json", kExample);
    TestConfigFile file(path);
    file.load();
    file.record->level = std::string(4096, 'x');
    tolmtest::LogCapture warnings(platform::CONFIG_LOG_MODULE);
    auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &previous));
    rlimit limited = previous;
    limited.rlim_cur = 1024;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    bool thrown = false;
    try {
        file.saveConfig(true);
    } catch (const UtilsCpp::FileSystemException&) {
        thrown = true;
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(kExample, TempDir::read(path));
    EXPECT_EQ(12, file.header()->m_cptModified);
    EXPECT_TRUE(warnings.contains("Saving configuration file " + path));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(1u, entries) << "no temporary file stays";
}

TEST(ConfigFile, UnknownMembersGoAtTopLevelButOtherRecordsStay) {
    TempDir dir;
    std::string path = dir.write(
        "config.json", R"({"configs":{"log":{"level":"2","old":1},"other":{"a":[1,2]}},"cptModified":3,"extra":true})");
    TestConfigFile file(path);
    file.load();
    file.saveConfig(false);
    EXPECT_EQ(R"({"configs":{"log":{"level":"2"},"other":{"a":[1,2]}},"cptModified":3,"cptSentServer1":0,)"
              R"("cptSentServer2":0,"remoteTimeStamp":0})",
              TempDir::read(path));
}

TEST(ConfigFile, RecordLoadKeepsDefaultsForAbsentNullOrFaultyMembers) {
    const char* cases[] = {
        R"({"cptModified":1})",
        R"({"configs":null})",
        R"({"configs":{"log":null}})",
        R"({"configs":{"other":{}}})",
        R"({"configs":{"log":{"level":5}}})",
    };
    for (const char* content : cases) {
        SCOPED_TRACE(content);
        TempDir dir;
        TestConfigFile file(dir.write("config.json", content));
        file.readConfig();
        settingstest::LogRecord record;
        record.level = "kept";
        record.loadConfig(file.header());
        EXPECT_EQ("kept", record.level);
        EXPECT_EQ(1, record.postLoads);
    }
}

TEST(ConfigFile, StoringARecordIntoAFreshHeaderCreatesConfigs) {
    auto header = std::make_shared<platform::ConfigHeader>();
    settingstest::LogRecord record;
    record.level = "4";
    record.saveConfig(header);
    ASSERT_TRUE(header->m_configs);
    EXPECT_EQ(R"({"log":{"level":"4"}})", header->m_configs->toJson());
    EXPECT_EQ("to_be_changed", TestConfigFile("to_be_changed").getPath());
}

} // namespace

} // namespace config_file_test
