/*
 * Tests the cleanup of data/config/modbus_slave, which removes regular files other than the
 * current configuration's .json file and logs its start, each removal and its end. The fixture
 * builds that directory in a temporary place and makes it the working directory, since the cleanup
 * uses a relative path. Each test fills the directory, runs the cleanup under a log capture where
 * the log matters, then compares what is left and what was logged.
 */
#include "devices/model/ModbusSlaveConfig.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace modbus_slave_config_test {

namespace {

namespace fs = std::filesystem;

// Given both to the log capture and to the cleanup, so that the two refer to the same log module.
constexpr unsigned kLogModule = 12;
const std::string kRemoved = ">>> Remove unused file : ";
const std::string kStart = ">>> Delete unused Modbus Slave config files...";
const std::string kDone = ">>> Delete unused Modbus Slave config files -> done";

// A working directory of its own holding the slave directory; the code resolves the directory
// relative to the working directory.
class DeleteUnusedTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_work.file("data/config/modbus_slave"));
        // The directory tree is made first; from here on the relative path used by the cleanup
        // leads into it.
        m_cwd = std::make_unique<tolmtest::WorkingDirectory>(m_work.path());
    }
    // Leaves the temporary directory before it is destroyed with the fixture. The declaration
    // order of the two members gives the same sequence.
    void TearDown() override { m_cwd.reset(); }

    std::string slave(const std::string& name) const { return m_work.file("data/config/modbus_slave/" + name); }
    void put(const std::string& name) const { (void)m_work.write("data/config/modbus_slave/" + name, "{}"); }
    // Lists the direct entries by name without entering subdirectories. A set is used because
    // directory iteration has no defined order.
    std::set<std::string> left() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_work.file("data/config/modbus_slave")))
            names.insert(entry.path().filename().string());
        return names;
    }
    // Looks for the text anywhere in the line, so anything the log puts around the message does
    // not matter.
    size_t count(const tolmtest::LogCapture& log, const std::string& text) const {
        auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const auto& line) { return line.text.find(text) != std::string::npos; });
    }

    tolmtest::TempDir m_work;
    std::unique_ptr<tolmtest::WorkingDirectory> m_cwd;
};

TEST_F(DeleteUnusedTest, KeepsOnlyTheCurrentFileAndLogsEachRemoval) {
    put("a.json");
    put("b.json");
    put("notes.txt");
    put("A.json"); // kept names compare with case
    put("a.json.bak");
    tolmtest::LogCapture log(kLogModule);
    platform::ModbusSlaveConfig::deleteUnusedConfigFiles("a", kLogModule);
    EXPECT_EQ(left(), std::set<std::string>{"a.json"});
    // Four of the five files go: b.json, notes.txt, A.json and a.json.bak. The extension gives no
    // protection, and a name that merely begins with the current file's name is not kept.
    EXPECT_EQ(count(log, kRemoved), 4u);
    EXPECT_TRUE(log.contains(kRemoved + "./data/config/modbus_slave/b.json"));
    EXPECT_EQ(count(log, kStart), 1u);
    EXPECT_EQ(count(log, kDone), 1u);
    // A removal is logged at level 4, while the start and end lines are at level 5.
    for (const auto& line : log.lines()) {
        if (line.text.find(kRemoved) != std::string::npos)
            EXPECT_EQ(line.level, 4) << line.text;
        else
            EXPECT_EQ(line.level, 5) << line.text;
    }
}

TEST_F(DeleteUnusedTest, LeavesSubdirectoriesAndLinksAloneWithoutFollowingThem) {
    put("a.json");
    put("old.json");
    put("sub/inner.json");
    fs::create_directories(slave("empty"));
    // This file lies outside the slave directory and is reachable from it through both links
    // below, so its survival shows that neither was followed.
    const std::string outside = m_work.write("outside/keep.json", "{}");
    fs::create_symlink(outside, slave("link.json"));
    fs::create_directory_symlink(m_work.file("outside"), slave("linkdir"));
    fs::create_symlink(m_work.file("nowhere"), slave("dangling.json"));
    tolmtest::LogCapture log(kLogModule);
    platform::ModbusSlaveConfig::deleteUnusedConfigFiles("a", kLogModule);
    // Of all the entries only old.json disappears. Even the dangling link stays, as links are
    // judged as links and not by their target.
    EXPECT_EQ(left(), (std::set<std::string>{"a.json", "sub", "empty", "link.json", "linkdir", "dangling.json"}));
    EXPECT_TRUE(fs::exists(slave("sub/inner.json")));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(count(log, kRemoved), 1u);
    EXPECT_TRUE(log.contains(kDone));
}

TEST_F(DeleteUnusedTest, WithoutTheCurrentFileEveryFileGoes) {
    put("b.json");
    put("c.json");
    tolmtest::LogCapture log(kLogModule);
    // The name given need not match an existing file; the cleanup then simply finds nothing to
    // keep.
    platform::ModbusSlaveConfig::deleteUnusedConfigFiles("a", kLogModule);
    EXPECT_TRUE(left().empty());
    EXPECT_EQ(count(log, kRemoved), 2u);
}

TEST_F(DeleteUnusedTest, AnEmptyDirectoryGivesOnlyTheStartAndEndLines) {
    tolmtest::LogCapture log(kLogModule);
    platform::ModbusSlaveConfig::deleteUnusedConfigFiles("a", kLogModule);
    auto lines = log.lines();
    // Stops here if the count is wrong, because the next lines index into the list.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].text.find(kStart), std::string::npos);
    EXPECT_NE(lines[1].text.find(kDone), std::string::npos);
}

TEST_F(DeleteUnusedTest, AMissingDirectoryThrowsBeforeAnyRemoval) {
    fs::remove_all(m_work.file("data/config/modbus_slave"));
    tolmtest::LogCapture log(kLogModule);
    auto e = tolmtest::Thrown<UtilsCpp::FileNotFoundException>(
        [] { platform::ModbusSlaveConfig::deleteUnusedConfigFiles("a", kLogModule); });
    EXPECT_EQ(e.GetCode(), EWNOFILE);
    EXPECT_NE(std::string(e.what()).find("File not found ./data/config/modbus_slave"), std::string::npos) << e.what();
    // The start line is written before the directory is opened, so it appears even when the
    // opening fails, while the end line does not.
    EXPECT_TRUE(log.contains(kStart));
    EXPECT_FALSE(log.contains(kDone));
}

TEST_F(DeleteUnusedTest, ASlaveDirectoryThatIsAFileCannotBeOpened) {
    fs::remove_all(m_work.file("data/config/modbus_slave"));
    (void)m_work.write("data/config/modbus_slave", "not a directory");
    // A regular file in the directory's place is reported with the system's own error code,
    // through another exception type than a missing directory.
    auto e = tolmtest::Thrown<UtilsCpp::SystemException>(
        [] { platform::ModbusSlaveConfig::deleteUnusedConfigFiles("a", kLogModule); });
    EXPECT_EQ(e.GetCode(), ENOTDIR);
}

} // namespace

} // namespace modbus_slave_config_test
