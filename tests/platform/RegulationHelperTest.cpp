#include "platform/RegulationHelper.h"

#include "devices/config/DeviceConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "hal/DataStoreExceptions.h"
#include "platform/ReadRequestParams.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "support/DataStoreBoard.h"
#include "support/LogCapture.h"
#include "support/ModbusPeers.h"
#include "support/ScriptedHal.h"
#include "support/VornaBoard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace regulation_helper_test {

namespace {

using tolmtest::FakeVariableHeader;

// The layer of the plant: it serves the meter and the inverters, records every write as
// "<device>=<percent>" and refuses the writes the test lists.
class PlantLayer : public tolmtest::ScriptedHal {
public:
    PlantLayer() : ScriptedHal("modbusTCP", {"Main Meter", "Inv1", "Inv2"}) {}

    void setVariableValueSyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                const hal::WriteValue& value) override {
        char text[96];
        std::snprintf(text, sizeof text, "%s %s=%g", device->getName().c_str(), key.name.c_str(),
                      std::get<double>(value));
        writes.push_back(text);
        if (refused.count(text) != 0)
            throw UtilsCpp::IOException(std::string("refused ") + text, EWIO);
        if (onWrite)
            onWrite(std::get<double>(value));
    }

    std::vector<std::string> writes;
    std::set<std::string> refused;
    std::function<void(double)> onWrite;
};

// The site: "Main Meter" (category "Meter") reporting its active power, inverters "Inv1" and
// "Inv2" (category "Inverter") with their power command, all on one layer. Every sleep of the
// helper is recorded and delivers the meter's next scripted reading (none when the script is
// empty, or when its entry is empty: the meter then delivered nothing new). The real-time clock
// moves only when the test moves it.
class RegulationHelperTest : public tolmtest::DataStoreBoard {
protected:
    RegulationHelperTest() {
        configureSite({"Inv1", "Inv2"});
        data().registerHal(layer);
        record(10.0);
        helper.setClock({[this] { return nowMs.load(); },
                         [this](uint32_t ms) {
                             sleeps.push_back(ms);
                             if (meterScript.empty())
                                 return;
                             std::optional<double> next = meterScript.front();
                             meterScript.pop_front();
                             if (next)
                                 record(*next);
                         }});
    }

    enum Meter { METER_WITH_POWER, METER_WITHOUT_POWER, NO_METER };
    void configureSite(const std::vector<std::string>& inverters, Meter meter = METER_WITH_POWER) {
        auto inverterTemplate = std::make_shared<tolmtest::FakeTemplate>();
        inverterTemplate->categoryWebIndex = manager().getOrCreateCategory("Inverter");
        inverterTemplate->headers.push_back(header("Cmd", Common::VAR2_FLOAT32, "cmdPwrPercent"));
        std::vector<std::shared_ptr<tolmtest::FakeConfiguredDevice>> devices;
        if (meter != NO_METER)
            devices.push_back(device("Main Meter", 1,
                                     meter == METER_WITH_POWER ? std::vector{power, reactive} : std::vector{reactive}));
        int index = 2;
        for (const auto& name : inverters)
            devices.push_back(std::make_shared<tolmtest::FakeConfiguredDevice>(name, index++, inverterTemplate));
        configure(devices);
    }
    // A new reading of the meter: a time stamp of its own, whatever the real-time clock says.
    // Both variables read: the meter is communicating.
    void record(double kW) { report({stamped(power, kW), stamped(reactive, 0)}); }
    // A data set with error accounting, as the meter's layer delivers it: a variable missing
    // from it makes the meter partly read, an empty one leaves it not read.
    void report(std::vector<std::shared_ptr<tolmtest::FakeReading>> readings) {
        data().recordDataSet(data().getDeviceForName("Main Meter"), set(std::move(readings)), true, nullptr);
    }
    std::shared_ptr<tolmtest::FakeReading> stamped(const std::shared_ptr<FakeVariableHeader>& h, double value) {
        auto r = reading(h, value);
        r->timestamp = ++stamp;
        return r;
    }
    // A meter that answers every sleep with the same power, as a settled plant does.
    void settledMeter(double kW, unsigned readings) { meterScript.assign(readings, kW); }
    unsigned lines(const tolmtest::LogCapture& log, const std::string& prefix) const {
        unsigned count = 0;
        for (const auto& line : log.lines())
            count += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    std::shared_ptr<FakeVariableHeader> power = header("P", Common::VAR2_FLOAT32, "ActivePowSumkW");
    std::shared_ptr<FakeVariableHeader> reactive = header("Q", Common::VAR2_FLOAT32, "ReactivePowSumkVAr");
    std::shared_ptr<PlantLayer> layer = std::make_shared<PlantLayer>();
    platform::RegulationHelper helper{12};
    std::deque<std::optional<double>> meterScript;
    std::vector<uint32_t> sleeps;
    int64_t stamp = 1700000000000;
};

TEST_F(RegulationHelperTest, SpeedIsTwiceTheSettlingDelayRoundedUpToSeconds) {
    struct Case {
        int64_t delayMs;
        int seconds;
    };
    for (const Case& c : {Case{1, 1}, Case{1500, 3}, Case{0, 0}, Case{499, 1}, Case{500, 1}, Case{501, 2}}) {
        SCOPED_TRACE(c.delayMs);
        layer->writes.clear();
        sleeps.clear();
        settledMeter(10.0, 10);
        // The plant takes its time to answer the full-power command.
        bool answered = false;
        layer->onWrite = [&](double percent) {
            if (percent == 100 && !answered)
                nowMs += c.delayMs;
            answered = answered || percent == 100;
        };
        tolmtest::LogCapture log(12);

        EXPECT_EQ(helper.computeRegulationSpeed(0.5), c.seconds);

        EXPECT_EQ(layer->writes, (std::vector<std::string>{"Inv1 cmdPwrPercent=0", "Inv2 cmdPwrPercent=0",
                                                           "Inv1 cmdPwrPercent=100", "Inv2 cmdPwrPercent=100"}));
        ASSERT_FALSE(sleeps.empty());
        EXPECT_EQ(sleeps.front(), 2000u);
        EXPECT_TRUE(log.contains("Delta time " + std::to_string(c.delayMs)));
        EXPECT_TRUE(log.contains("Delta time " + std::to_string(c.seconds)));
        EXPECT_TRUE(log.contains("set power to 0.000000 to 2 inverters"));
        EXPECT_TRUE(log.contains("set power to 100.000000 to Inv2"));
    }
}

// A measurement while another one runs waits 15 s for it, then is refused as a try-again failure
// without touching the plant; the running one is not disturbed. (The helper's lock wait has no
// seam: this test lasts the 15 s.)
TEST_F(RegulationHelperTest, ASecondMeasurementWaits15SecondsThenIsRefused) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true; // the first sleep is the settling pause of the running measurement
    settledMeter(10.0, 10);
    helper.setClock({[this] { return nowMs.load(); },
                     [&, released](uint32_t) {
                         if (first) {
                             first = false;
                             entered.set_value();
                             released.wait();
                             return;
                         }
                         if (!meterScript.empty()) {
                             std::optional<double> next = meterScript.front();
                             meterScript.pop_front();
                             if (next)
                                 record(*next);
                         }
                     }});
    std::future<int> running = std::async(std::launch::async, [this] { return helper.computeRegulationSpeed(0.5); });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    const auto begin = std::chrono::steady_clock::now();
    try {
        (void)helper.computeRegulationSpeed(0.5);
        ADD_FAILURE() << "measured beside the running measurement";
    } catch (const UtilsCpp::TryAgainException& e) {
        EXPECT_NE(std::string(e.what()).find("[ConcurrentOperationException]"), std::string::npos) << e.what();
        EXPECT_STREQ(e.GetMessage(), "Concurrent operation already running");
        EXPECT_EQ(e.GetCode(), 30040);
    }
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, std::chrono::milliseconds(14900));
    EXPECT_LT(waited, std::chrono::seconds(60));
    EXPECT_EQ(layer->writes, (std::vector<std::string>{"Inv1 cmdPwrPercent=0", "Inv2 cmdPwrPercent=0"}));

    release.set_value();
    EXPECT_EQ(running.get(), 0);
    EXPECT_EQ(layer->writes, (std::vector<std::string>{"Inv1 cmdPwrPercent=0", "Inv2 cmdPwrPercent=0",
                                                       "Inv1 cmdPwrPercent=100", "Inv2 cmdPwrPercent=100"}));
}

TEST_F(RegulationHelperTest, StableValueIsTheFirstNewReadingWithinTheThreshold) {
    struct Case {
        const char* name;
        double threshold;
        std::vector<std::optional<double>> readings; // after the stored 10.0
        int stable;
        unsigned notStable;
    };
    const std::vector<Case> cases{
        {"within", 0.5, {10.4}, 10, 0},
        {"exactly the threshold", 0.5, {10.5}, 10, 0},
        {"settles after a jump", 0.5, {12.0, 12.3}, 12, 1},
        {"old readings are skipped", 0.5, {std::nullopt, std::nullopt, 10.2}, 10, 0},
        {"negative power truncates toward zero", 0.5, {-3.0, -3.4}, -3, 1},
        {"zero threshold needs equal readings", 0.0, {10.1, 10.1}, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record(10.0);
        meterScript.assign(c.readings.begin(), c.readings.end());
        tolmtest::LogCapture log(12);

        EXPECT_EQ(helper.getMeterStableValue(c.threshold), c.stable);
        EXPECT_EQ(lines(log, "Not stable"), c.notStable);
        EXPECT_EQ(lines(log, "New value"), 1u);
        EXPECT_TRUE(meterScript.empty());
        EXPECT_TRUE(layer->writes.empty());
    }
}

TEST_F(RegulationHelperTest, MeterWithoutNewReadingsTimesOutAfterFortyPolls) {
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change ? "waitForMeterChange" : "getMeterStableValue");
        sleeps.clear();
        tolmtest::LogCapture log(12);
        try {
            if (change)
                helper.waitForMeterChange(0.5);
            else
                (void)helper.getMeterStableValue(0.5);
            ADD_FAILURE() << "no time-out";
        } catch (const UtilsCpp::TimeoutException& e) {
            EXPECT_NE(std::string(e.what()).find("[MeterTimeoutException]"), std::string::npos) << e.what();
            EXPECT_EQ(e.GetCode(), 30027);
            EXPECT_EQ(e.GetWebMessage(), "System response time too long");
        }
        EXPECT_EQ(lines(log, "Old value 10.000000"), 40u);
        EXPECT_EQ(sleeps, std::vector<uint32_t>(40, 500u));
    }
}

TEST_F(RegulationHelperTest, MeterChangeIsAReadingAtLeastTheThresholdAwayFromTheFirst) {
    struct Case {
        const char* name;
        std::vector<std::optional<double>> readings;
        unsigned stillStable;
        bool changes;
    };
    const std::vector<Case> cases{
        // After the last new reading, every poll sees it again: still stable each time.
        {"drift stays below", {10.2, 9.8, 10.4}, 39, false},
        {"the reference does not follow the drift", {10.3, 10.6}, 1, true},
        {"exactly the threshold is a change", {std::nullopt, 9.5}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record(10.0);
        meterScript.assign(c.readings.begin(), c.readings.end());
        tolmtest::LogCapture log(12);
        if (c.changes)
            EXPECT_NO_THROW(helper.waitForMeterChange(0.5));
        else
            EXPECT_THROW(helper.waitForMeterChange(0.5), UtilsCpp::TimeoutException);
        EXPECT_EQ(lines(log, "Still stable"), c.stillStable);
    }
}

TEST_F(RegulationHelperTest, FailureAfterTheFirstWriteLeavesEveryInverterAtFullPower) {
    struct Case {
        const char* name;
        std::vector<std::optional<double>> readings;
        std::set<std::string> refused;
        std::vector<std::string> writes;
    };
    const std::vector<std::string> fullCycle{"Inv1 cmdPwrPercent=0", "Inv2 cmdPwrPercent=0", "Inv1 cmdPwrPercent=100",
                                             "Inv2 cmdPwrPercent=100"};
    const std::vector<Case> cases{
        // The meter never settles after 0 %: the plant is given its power back.
        {"time-out at 0 %", {}, {}, fullCycle},
        // Settled at 0 %, then silent after 100 %: already at full power, nothing more to write.
        {"time-out at 100 %", {10.0, 10.0}, {}, fullCycle},
        // One inverter refuses 0 %: the other one is still written, and both are restored.
        {"refused 0 %", {}, {"Inv1 cmdPwrPercent=0"}, fullCycle},
        // One inverter refuses 100 %: the restore tries it again.
        {"refused 100 %",
         {10.0, 10.0},
         {"Inv1 cmdPwrPercent=100"},
         {"Inv1 cmdPwrPercent=0", "Inv2 cmdPwrPercent=0", "Inv1 cmdPwrPercent=100", "Inv2 cmdPwrPercent=100",
          "Inv1 cmdPwrPercent=100", "Inv2 cmdPwrPercent=100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layer->writes.clear();
        layer->refused = c.refused;
        meterScript.assign(c.readings.begin(), c.readings.end());
        tolmtest::LogCapture log(12);

        EXPECT_THROW(helper.computeRegulationSpeed(0.5), UtilsCpp::RuntimeException);

        EXPECT_EQ(layer->writes, c.writes);
        for (const auto& refused : c.refused)
            EXPECT_TRUE(log.contains("to " + refused.substr(0, 4) + " failed")) << refused;
    }
}

TEST_F(RegulationHelperTest, MeterNotReadyWritesNothing) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string tag;
    };
    const std::vector<Case> cases{
        {"partly read", [&] { report({stamped(power, 10.0)}); }, "[DeviceOnErrorException]"},
        {"not read", [&] { report({}); }, "[DeviceOnErrorException]"},
        {"no main meter",
         [&] {
             configureSite({"Inv1", "Inv2"}, NO_METER);
         },
         "[NoDeviceException]"},
        {"no active power",
         [&] {
             configureSite({"Inv1", "Inv2"}, METER_WITHOUT_POWER);
             report({stamped(reactive, 0)});
         },
         "[NoTagException]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        settledMeter(10.0, 10);
        try {
            (void)helper.computeRegulationSpeed(0.5);
            ADD_FAILURE() << "measured";
        } catch (const UtilsCpp::ExceptionRoot& e) {
            EXPECT_NE(std::string(e.what()).find(c.tag), std::string::npos) << e.what();
            if (c.tag == "[DeviceOnErrorException]") {
                EXPECT_EQ(e.GetWebMessage(), "Errors exists, check device");
                EXPECT_EQ(e.GetCode(), 30020);
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(layer->writes.empty());
    }
}

TEST_F(RegulationHelperTest, InverterCategoryWithoutDevicesWritesNothing) {
    configureSite({});
    tolmtest::LogCapture log(12);

    helper.setInvertersPower(0);

    EXPECT_TRUE(log.contains("set power to 0.000000 to 0 inverters"));
    EXPECT_TRUE(layer->writes.empty());
}

TEST(RegulationHelperThreshold, NanOrNegativeIsRefusedBeforeAnyLookUp) {
    platform::RegulationHelper helper(12);
    for (double threshold : {std::nan(""), -0.1, -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(helper.computeRegulationSpeed(threshold), UtilsCpp::InvalidArgumentException) << threshold;
        EXPECT_THROW(helper.getMeterStableValue(threshold), UtilsCpp::InvalidArgumentException) << threshold;
        EXPECT_THROW(helper.waitForMeterChange(threshold), UtilsCpp::InvalidArgumentException) << threshold;
    }
}

// The running module's helper commanding inverters over its Modbus TCP layer: a real pymodbus
// server stands for the inverters, each command register read back through the same layer.
class RegulationOnBoard : public tolmtest::VornaBoard {
protected:
    std::shared_ptr<platform::DeviceConfig> inverter(const std::string& name, int index, int address) {
        const std::string path =
            work.write("data/config/template_dev/" + name + ".json",
                       R"({"configs":{"model":{"protocolName":"modbusTCP","categoryName":"Inverter","defFileName":")" +
                           name + R"(","variables":[{"index":0,"registerType":3,"address":)" + std::to_string(address) +
                           R"(,"size":1,"variableType":1,"name":"cmd","tag":"cmdPwrPercent","action":4}]}}})");
        auto file = std::make_shared<si::SiTemplateFile>(name);
        file->loadFromFile(path);
        auto config = std::make_shared<platform::DeviceConfig>();
        config->m_daqId.setId(static_cast<uint64_t>(index));
        config->m_name = name;
        config->m_siTemplate = file;
        config->m_modbusTCP.m_ipAddress = "127.0.0.1";
        config->m_modbusTCP.m_port = server.port();
        config->m_modbusTCP.m_slave = 1;
        config->m_modbusTCP.m_respTimeout = 2000;
        return config;
    }
    std::string registers(int start, int size) {
        auto request = std::make_shared<platform::ReadRequestParams>();
        EXPECT_EQ(request->fromJson(R"({"protocol":"modbusTCP","parameters":{"ipAddr":"127.0.0.1","port":)" +
                                    std::to_string(server.port()) +
                                    R"(,"slave":1,"readFunctionCode":3,"startRegister":)" + std::to_string(start) +
                                    R"(,"size":)" + std::to_string(size) + R"(,"timeout":2000}})"),
                  "");
        auto output = std::make_shared<UtilsCpp::JsonVal>();
        EXPECT_EQ(vorna().executeReadRequest(request, output, 0), "");
        return output->toJson();
    }

    tolmtest::PymodbusServer server;
};

TEST_F(RegulationOnBoard, EveryInverterGetsThePowerCommandOverModbusTcp) {
    Modbus::ModbusTemplate::installTemplateMaker();
    startVorna();
    auto daq = std::make_shared<platform::DaqFileConfig>();
    daq->m_devices.push_back(inverter("Inv1", 1, 20));
    daq->m_devices.push_back(inverter("Inv2", 2, 21));
    // As the device acquisition file hands a configuration to the store, then to the layers.
    sidata::DataManager::getConcreteInstance()->updateDevices(daq);
    auto layer = sidata::DataManager::getConcreteInstance()->getHal("Inv1").first;
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->getProtocolName(), "modbusTCP");
    layer->apply(daq);
    tolmtest::LogCapture log(12);

    vorna().getRegulationHelper().setInvertersPower(37);

    EXPECT_TRUE(log.contains("set power to 37.000000 to 2 inverters"));
    // 37 = 0x25 in both command registers; the register between them untouched.
    char expected[32];
    std::snprintf(expected, sizeof expected, "\"result\":\"00250025%04x\"", tolmtest::PymodbusServer::holding(22));
    EXPECT_NE(registers(20, 3).find(expected), std::string::npos) << registers(20, 3);
}

} // namespace

} // namespace regulation_helper_test
