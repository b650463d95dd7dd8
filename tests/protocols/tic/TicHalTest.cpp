// The TIC layer on a sandbox board: the port choice over the board's device files, the layer's
// answers, and the accessory alarms of a configured meter whose port (a pty linked as
// "/dev/ttyUSB0") goes and comes back.
#include "protocols/tic/TicHal.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/TicConfig.h"
#include "foundation/utils/Exceptions.h"
#include "support/PtyAttributeLog.h"
#include "support/PtyPair.h"
#include "support/SandboxRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class RecordingTicSink : public tic::TicDataSink {
public:
    void recordDataSet(const std::shared_ptr<si::SiDevice>&,
                       const std::vector<std::shared_ptr<si::SiVariable>>& variables) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dataSets.push_back(variables.size());
    }
    void setDeviceStatus(const std::shared_ptr<si::SiDevice>&, int status) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses.push_back(status);
    }
    void addSystemAlarm(const std::string& type, const std::string& info, bool delayed) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_alarms.push_back(type + " " + info + (delayed ? " delayed" : ""));
    }
    std::vector<std::string> alarms() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alarms;
    }
    std::vector<int> statuses() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }

private:
    std::mutex m_mutex;
    std::vector<size_t> m_dataSets;
    std::vector<int> m_statuses;
    std::vector<std::string> m_alarms;
};

class TicHalTest : public testing::Test {
protected:
    // An empty file at that board path.
    void make(const std::string& boardPath) {
        fs::create_directories(fs::path(sandbox.host(boardPath)).parent_path());
        std::ofstream(sandbox.host(boardPath)).flush();
    }
    static std::shared_ptr<platform::DaqFileConfig> withTics(int count) {
        auto config = std::make_shared<platform::DaqFileConfig>();
        for (int i = 0; i < count; ++i) {
            auto record = std::make_shared<tic::TicConfig>();
            record->m_baudrate = 1200;
            record->m_defFileName = "ABC_TIC_CBEMM.csv";
            config->m_tic.push_back(record);
        }
        return config;
    }

    tolmtest::SandboxRoot sandbox;
    std::shared_ptr<RecordingTicSink> sink = std::make_shared<RecordingTicSink>();
};

TEST_F(TicHalTest, ThePortIsTheRuleFilesDeviceOrTheFirstFreeUsbLine) {
    EXPECT_EQ(tic::getTicSerialPort(), "");
    make("/dev/ttyUSB3");
    EXPECT_EQ(tic::getTicSerialPort(), "/dev/ttyUSB3");
    make("/dev/ttyUSB0");
    EXPECT_EQ(tic::getTicSerialPort(), "/dev/ttyUSB0");
    EXPECT_EQ(tic::getTicSerialPort({"/dev/ttyUSB0", "/dev/ttyUSB1"}), "/dev/ttyUSB3")
        << "the modem's ports are skipped";
    tic::TicHal hal(18, {sink, [] { return std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB3"}; }, {}});
    EXPECT_FALSE(hal.isTicSerialPortAvailable());
    make("/etc/udev/rules.d/90-zumlex.rules");
    EXPECT_EQ(tic::getTicSerialPort(), "") << "with the rule file only its device counts";
    make("/dev/tic0");
    EXPECT_EQ(tic::getTicSerialPort(), "/dev/tic0");
    EXPECT_TRUE(hal.isTicSerialPortAvailable());
}

TEST_F(TicHalTest, TheLayerAnswersAndRefusesWhatATicMeterCannotDo) {
    tic::TicHal hal(18, {sink, {}, {}});
    EXPECT_EQ(hal.getProtocolName(), "tic");
    EXPECT_TRUE(hal.hasProtocol("tic"));
    EXPECT_FALSE(hal.hasProtocol("TIC"));
    EXPECT_EQ(hal.getName(), "tic");
    EXPECT_TRUE(hal.isMyDevice(std::make_shared<tic::TicConfig>()));
    EXPECT_FALSE(hal.isMyDevice(nullptr));
    EXPECT_EQ(hal.executeReadRequest(nullptr, nullptr, 0), "not handled");
    auto meter = std::make_shared<tic::TicConfig>();
    try {
        hal.setVariableValueSyncNG(meter, si::TagOrVarName(), 1.0);
        ADD_FAILURE();
    } catch (const UtilsCpp::NotAuthorizedException& e) {
        EXPECT_STREQ(e.GetMessage(), "Write not allowed for TIC");
        EXPECT_EQ(e.GetCode(), 30021);
    }
    EXPECT_THROW(hal.setVariableValueAsyncNG(meter, si::TagOrVarName(), 1.0), UtilsCpp::NotAuthorizedException);
    EXPECT_THROW(hal.getVariableValueSync(meter, "BASE"), UtilsCpp::NotImplementedException);
    try {
        hal.apply(withTics(2));
        ADD_FAILURE();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_STREQ(e.GetMessage(), "One TIC only");
        EXPECT_EQ(e.GetCode(), 30003);
    }
    EXPECT_NO_THROW(hal.apply(withTics(0)));
    EXPECT_NO_THROW(hal.apply(withTics(1)));
}

TEST_F(TicHalTest, AnUnpluggedAccessoryGivesOneLossAndItsReturnOneReturn) {
    tolmtest::PtyPair pty;
    tolmtest::PtyAttributeLog attributes;
    tic::TicHal hal(18, {sink, {}, attributes.setter()});
    hal.apply(withTics(1));
    hal.startThread();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return !sink->alarms().empty(); }, 20000));
    const std::string link = sandbox.host("/dev/ttyUSB0");
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(pty.slavePath(), link);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return sink->alarms().size() == 2; }, 20000));
    fs::remove(link);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return sink->alarms().size() == 3; }, 20000));
    hal.stopAndJoinThread();
    EXPECT_EQ(sink->alarms(), (std::vector<std::string>{"GATEWAY Perte accessoire TIC", "GATEWAY Retour accessoire TIC",
                                                        "GATEWAY Perte accessoire TIC"}));
    const std::vector<int> statuses = sink->statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), 3) << "the lost meter is silent";
}

} // namespace
