#include "devices/links/DeviceCommunicationLog.h"
#include "devices/links/DeviceStreams.h"

#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/DebugToolsConfig.h"
#include "support/CommTraceBoard.h"
#include "support/LogCapture.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace device_communication_log_test {

namespace {

using Device::DeviceCommunicationLog;
namespace fs = std::filesystem;

constexpr uint64_t kNow = tolmtest::CommTraceBoard::kNow;

std::shared_ptr<platform::DebugToolsConfig> Settings(const std::string& name, int64_t minutes) {
    return tolmtest::TraceSettings(name, minutes);
}

class CommTrace : public testing::Test {
protected:
    static DeviceCommunicationLog& log() { return tolmtest::CommTraceBoard::log(); }
    static std::string body(const std::string& name) { return tolmtest::CommTraceBoard::body(name); }
    void add(const std::string& itf, std::vector<uint8_t> bytes, bool incoming, bool flushNow = false) {
        log().AddToData(itf, "", bytes.data(), static_cast<unsigned>(bytes.size()), incoming, flushNow);
    }

    tolmtest::CommTraceBoard board;
    uint32_t& tick = board.tick;
    std::shared_ptr<tolmtest::RecordingWebLog> web = board.web;
};

TEST(CommTraceNames, OnlyTheFiveInterfacesAreValidAndOthersAreRefusedByName) {
    for (const char* name : {"ethernet", "tic", "serial1", "serial2", "serial3"})
        EXPECT_TRUE(DeviceCommunicationLog::IsValidInterface(name)) << name;
    for (const char* name : {"Serial1", "serial0", "serial4", "", "usb", "ethernet "})
        EXPECT_FALSE(DeviceCommunicationLog::IsValidInterface(name)) << name;
    auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>(
        [] { DeviceCommunicationLog::throwInvalidInterface("Serial1"); });
    EXPECT_NE(std::string(e.what()).find("Invalid interface: Serial1"), std::string::npos);
}

TEST_F(CommTrace, ASentFrameIsOneLineAndOtherInterfacesWriteNothing) {
    log().SetLoggingConfig(Settings("serial1", 10));
    EXPECT_EQ(web->lines, (std::vector<std::string>{"<clear>", "Start diagnostic for 10 minutes on serial1"}));
    EXPECT_TRUE(log().IsLoggingEnabled("serial1"));
    EXPECT_FALSE(log().IsLoggingEnabled("serial2"));
    add("serial2", {0x01}, false, true);
    add("serial1", {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xc4, 0x0b}, false, true);
    EXPECT_EQ(body("DeviceComms_serial1.log"), std::to_string(kNow) + ";-> 01 03 00 00 00 02 c4 0b \n");
    EXPECT_FALSE(fs::exists("data/log1/DeviceComms_serial2.log"));
}

TEST_F(CommTrace, WithACopyModuleTheTraceLinesAlsoReachTheTraceLogAsErrors) {
    for (int copyModule : {-1, 24}) {
        SCOPED_TRACE(copyModule);
        tolmtest::LogCapture diag(24);
        log().reset();
        fs::remove("data/log1/DeviceComms_serial1.log");
        // Only trace files created afterwards copy their lines.
        log().setCopyLogModule(copyModule);
        log().SetLoggingConfig(Settings("serial1", 10));
        add("serial1", {0x01, 0x03}, false, true);
        const auto lines = diag.lines();
        if (copyModule < 0) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(U_LOG_ERR, lines[0].level);
        EXPECT_NE(std::string::npos, lines[0].text.find("-> 01 03 "));
        EXPECT_EQ(body("DeviceComms_serial1.log"), std::to_string(kNow) + ";-> 01 03 \n");
    }
}

TEST_F(CommTrace, BurstsShareALineAndAPauseOverOneHundredMsSplits) {
    log().SetLoggingConfig(Settings("serial1", 10));
    add("serial1", {0x01}, true);
    tick += 50;
    add("serial1", {0xab}, true);
    tick += 150;
    add("serial1", {0x02}, true); // writes the pending line first
    log().FlushData("serial1", "", true, "");
    log().FlushData("serial1", "", true, "");              // nothing left: writes nothing
    log().FlushData("serial1", "", true, "*** PURGE ***"); // text without bytes: no ": "
    add("serial1", {0x05}, true);
    log().FlushData("serial1", "", true, "remark");
    const std::string t = std::to_string(kNow) + ";";
    EXPECT_EQ(body("DeviceComms_serial1.log"),
              t + "<- 01 ab \n" + t + "<- 02 \n" + t + "<- *** PURGE ***\n" + t + "<- remark: 05 \n");
}

TEST_F(CommTrace, LabelsAndTextsAndDirectionsKeepTheirOwnLines) {
    log().SetLoggingConfig(Settings("ethernet", 10));
    uint8_t b = 0x10;
    log().AddToData("ethernet", "peer", &b, 1, false, false);
    log().AddToData("ethernet", "peer", "text", true, true);
    log().FlushData("ethernet", "peer", false, "");
    const std::string t = std::to_string(kNow) + ";";
    EXPECT_EQ(body("DeviceComms_ethernet.log"), t + "<- peer: text\n" + t + "-> peer: 10 \n");
}

TEST_F(CommTrace, ThePeriodEndsTheDiagnosticAndClearsTheStoredInterface) {
    log().SetLoggingConfig(Settings("serial3", 10));
    tick += 10 * 60000 - 1000;
    add("serial3", {0x07}, false, true);
    log().checkDiagEnd();
    EXPECT_EQ(log().GetLoggingInterface(), "serial3");
    tick += 1000;
    add("serial3", {0x08}, false, true);
    EXPECT_EQ(log().GetLoggingInterface(), "");
    EXPECT_EQ(web->lines.back(), "End diagnostic on serial3");
    EXPECT_EQ(
        platform::ConfigManager::getConcreteInstance()->getDebugToolsConfig()->m_deviceCommunicationDebugInterface, "");
    EXPECT_EQ(body("DeviceComms_serial3.log"), std::to_string(kNow) + ";-> 07 \n");

    log().SetLoggingConfig(Settings("tic", 0));
    log().checkDiagEnd();
    EXPECT_EQ(log().GetLoggingInterface(), "");
}

TEST_F(CommTrace, ATraceBoundsItsOwnDuration) {
    log().SetLoggingConfig(Settings("serial1", -5));
    EXPECT_EQ(web->lines.back(), "Start diagnostic for 0 minutes on serial1");
    log().checkDiagEnd();
    EXPECT_EQ(log().GetLoggingInterface(), "") << "a negative duration ends at once";

    log().SetLoggingConfig(Settings("serial1", 4294967296LL * 2 + 30));
    EXPECT_EQ(web->lines.back(), "Start diagnostic for 1440 minutes on serial1");
    tick += 1440 * 60000 - 1000;
    log().checkDiagEnd();
    EXPECT_EQ(log().GetLoggingInterface(), "serial1");
    tick += 1000;
    log().checkDiagEnd();
    EXPECT_EQ(log().GetLoggingInterface(), "") << "never longer than a day";
}

TEST(CommTraceNames, SettingsAreCheckedAsTheTraceTakesThem) {
    EXPECT_EQ(DeviceCommunicationLog::CheckTraceSettings("", 10), "");
    EXPECT_EQ(DeviceCommunicationLog::CheckTraceSettings("serial2", 1440), "");
    EXPECT_EQ(DeviceCommunicationLog::CheckTraceSettings("../../x", 10), "unknown interface ../../x");
    EXPECT_EQ(DeviceCommunicationLog::CheckTraceSettings("tic", 0), "duration must be positive");
    EXPECT_EQ(DeviceCommunicationLog::CheckTraceSettings("tic", -5), "duration must be positive");
    EXPECT_EQ(DeviceCommunicationLog::CheckTraceSettings("tic", 1441), "duration must be at most 1440 minutes");
}

// Starting and ending a trace changes the traced interface and its minutes, nothing else of the
// debug tools record, in memory and in the settings file.
TEST_F(CommTrace, StartingAndEndingATraceKeepTheOtherDebugSettings) {
    platform::ConfigManager* manager = platform::ConfigManager::getConcreteInstance();
    auto io = Settings("", 10);
    io->m_ioCommunicationDebug = true;
    manager->setDebugToolsConfig(io);
    log().EnableLogging("serial2", 5);
    auto during = manager->getDebugToolsConfig();
    EXPECT_EQ(R"({"deviceCommunicationDebugInterface":"serial2","deviceCommunicationDebugInterfaceDuration":5,)"
              R"("ioCommunicationDebug":true})",
              during->toJson());
    log().DisableLogging();
    auto after = manager->getDebugToolsConfig();
    EXPECT_EQ(R"({"deviceCommunicationDebugInterface":"","deviceCommunicationDebugInterfaceDuration":5,)"
              R"("ioCommunicationDebug":true})",
              after->toJson());
    const std::string file = tolmtest::TempDir::read("data/config/config.json");
    EXPECT_NE(std::string::npos, file.find("\"ioCommunicationDebug\":true")) << file;
}

TEST_F(CommTrace, AnInvalidInterfaceLeavesARunningDiagnosticRunning) {
    log().SetLoggingConfig(Settings("serial2", 10));
    auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([] { log().SetLoggingConfig(Settings("usb", 5)); });
    EXPECT_NE(std::string(e.what()).find("Invalid interface: usb"), std::string::npos);
    EXPECT_EQ(log().GetLoggingInterface(), "serial2");
    EXPECT_THROW(log().GetDedicatedLog("Serial1"), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(log().EnableLogging("serial0", 1), UtilsCpp::InvalidArgumentException);
    log().SetLoggingConfig(Settings("", 10));
    EXPECT_FALSE(log().IsLoggingEnabled("serial2"));
}

} // namespace

namespace {

// A medium-less link: only the trace hooks of the stream base are exercised.
class HookOnlyStream : public Device::DeviceStreams {
public:
    HookOnlyStream(const std::string& itf, const std::string& label) : DeviceStreams(itf) { m_label = label; }
    void write(uint8_t) override {}
    void writeByteArray(std::shared_ptr<ByteArray>) override {}
    void clear() override {}
    void flush(std::vector<uint8_t>*) override {}
    bool isOpened() override { return true; }
    void setReadTimeout(int) override {}
    void purge() override {}
    uint8_t read(std::vector<uint8_t>*) override { return 0; }
    void readByteArray(std::shared_ptr<ByteArray>, std::vector<uint8_t>*) override {}
};

TEST_F(CommTrace, StreamHooksTraceUnderTheLinkLabelOnlyWhileTheirInterfaceIsTraced) {
    HookOnlyStream link("ethernet", "10.0.0.5:502");
    const uint8_t bytes[2] = {0x01, 0xab};
    EXPECT_FALSE(link.commLogInEnabled());
    link.commLogInAddToData(bytes, 2, true);
    EXPECT_FALSE(fs::exists("data/log1/DeviceComms_ethernet.log"));

    log().SetLoggingConfig(Settings("ethernet", 10));
    EXPECT_TRUE(link.commLogInEnabled());
    link.commLogInAddToData(bytes, 2, false);
    link.commLogInFlush("");
    link.commLogOutAddToData(bytes, 1, false);
    link.commLogOutFlush("note");
    const std::string t = std::to_string(kNow) + ";";
    EXPECT_EQ(body("DeviceComms_ethernet.log"), t + "<- 10.0.0.5:502: 01 ab \n" + t + "-> 10.0.0.5:502: note: 01 \n");
}

} // namespace

} // namespace device_communication_log_test
