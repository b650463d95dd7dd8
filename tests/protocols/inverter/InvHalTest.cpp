#include "protocols/inverter/InvHal.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceProtocolFields.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/links/Serial.h"
#include "devices/model/DefVariable2.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/inverter/FakeInvDriver.h"
#include "protocols/inverter/InvAdapters.h"
#include "protocols/inverter/InvTemplate.h"
#include "protocols/inverter/InvDriverBindings.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/InvDrivers.h"
#include "protocols/modbus/SiDeviceModbus.h"
#include "protocols/modbus/SiVariableModbus.h"
#include "support/AssertCapture.h"
#include "support/BoardSerialLine.h"
#include "support/DeviceFileBoard.h"
#include "support/PtyPair.h"
#include "support/SandboxRoot.h"
#include "support/TemplateManagerBoard.h"
#include "support/Thrown.h"
#include "support/WaitFor.h"
#include "support/sim/InverterSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace inv_hal_test {

namespace {

using tolmtest::fakeInv;

std::shared_ptr<Modbus::DefVariable2> def(int index, const std::string& name, const std::string& tag = "",
                                          Common::VariableType2 type = Common::VAR2_UINT16, int action = 1,
                                          const std::string& info1 = "1") {
    auto d = std::make_shared<Modbus::DefVariable2>();
    d->m_index = index;
    d->m_name = name;
    d->m_tag = tag;
    d->m_info1 = info1;
    d->m_variableType = type;
    d->m_action = action;
    return d;
}

// A configured device of the protocol on the bus, at the address, of a template of the variables.
std::shared_ptr<platform::DeviceConfig> device(const std::string& protocol, const std::string& name, long long bus,
                                               long long address,
                                               std::vector<std::shared_ptr<Modbus::DefVariable2>> variables) {
    auto tpl = std::make_shared<Modbus::InvTemplate>("inv_" + name + ".csv", "Inverter", "Acme", "M1", protocol, true);
    tpl->setVariables(variables);
    auto file = std::make_shared<si::SiTemplateFile>("inv_" + name + ".csv");
    file->setLocalConfig(tpl);
    auto config = std::make_shared<platform::DeviceConfig>();
    config->m_name = name;
    config->m_siTemplate = file;
    platform::DeviceInvFields* fields = config->findBrand(protocol);
    fields->m_bus = bus;
    fields->m_slave = address;
    fields->m_serialNumber = "SN" + std::to_string(address);
    fields->m_scanDelay = 1000;
    return config;
}

std::shared_ptr<platform::DaqFileConfig> daq(const std::vector<std::shared_ptr<platform::DeviceConfig>>& devices) {
    auto config = std::make_shared<platform::DaqFileConfig>();
    for (const auto& d : devices)
        config->m_devices.push_back(d);
    return config;
}

struct Recorded {
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<size_t> counts;
    std::vector<double> firstValues;

    // True once a device was recorded, within 30 s.
    bool awaitFirst() {
        return tolmtest::WaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return !names.empty();
            },
            30000);
    }
};

inv::InvHal::RecordSink recorder(Recorded& r) {
    return [&r](const std::shared_ptr<si::SiDevice>& d, const std::vector<std::shared_ptr<si::SiVariable>>& values,
                const std::shared_ptr<platform::DeviceConfig>&) {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.names.push_back(d->getName());
        r.counts.push_back(values.size());
        r.firstValues.push_back(values.empty() ? -1.0 : values.front()->getDoubleValue());
    };
}

struct Report {
    int progress;
    std::string message;
    int code;
    bool replace;
    std::string json;
    size_t devices;
};

struct Reports {
    std::mutex mutex;
    std::vector<Report> all;
    inv::InvHal::Callback callback() {
        return [this](int progress, const std::string& message, int code, bool replace,
                      std::shared_ptr<UtilsCpp::JsonVal> json, std::unique_ptr<Scan::ScannedDevices> devices) {
            std::lock_guard<std::mutex> lock(mutex);
            all.push_back(Report{progress, message, code, replace, json ? json->toJson() : "",
                                 devices ? devices->m_sunSpecDevices.size() : 0});
        };
    }
    std::vector<Report> copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return all;
    }
    bool has(const std::string& message) {
        for (const auto& r : copy())
            if (r.message == message)
                return true;
        return false;
    }
};

class InvHalTest : public tolmtest::TemplateManagerBoard {
protected:
    InvHalTest() {
        std::filesystem::create_directories("data");
        Device::DeviceCommunicationErrors::releaseInstance();
    }
    ~InvHalTest() override { Device::DeviceCommunicationErrors::releaseInstance(); }

    std::shared_ptr<Device::Serial> serial(int port = 0) {
        return std::make_shared<Device::Serial>(-1, port, pty.slavePath(), "", "", "serial" + std::to_string(port + 1));
    }

    tolmtest::PtyPair pty;
};

TEST_F(InvHalTest, FactoryGivesTheTwelveAdaptersAndRefusesOtherNames) {
    const std::pair<const char*, const char*> names[] = {
        {"DANFOSS", "DANFOSS"},   {"DELTA", "DELTA"}, {"DIEHLAKO", "DIEHLAKO"}, {"FRONIUS", "FRONIUS"},
        {"INGETEAM", "INGETEAM"}, {"KACO", "KAC"},    {"PW1", "PW1"},           {"SCHNEIDER", "SCHNEIDER"},
        {"SIEMENS", "SIEMENS"},   {"SMANET", "SMA"},  {"SOLARMAX", "SOLARMAX"}, {"VAISALA", "VAISALA"},
    };
    for (const auto& [protocol, manufacturer] : names) {
        SCOPED_TRACE(protocol);
        auto layer = inv::InvHalCreate(protocol, serial());
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->getProtocolName(), protocol);
        EXPECT_TRUE(layer->hasProtocol(protocol));
        EXPECT_FALSE(layer->hasProtocol(std::string(protocol) + " "));
        EXPECT_EQ(layer->getManufacturer(), manufacturer);
        EXPECT_EQ(layer->getDefaultTimeoutMs(), std::string(protocol) == "SMANET" ? 3000 : 1000);
        EXPECT_EQ(layer->getLogModule(), 19);
        EXPECT_EQ(layer->executeReadRequest(nullptr, nullptr, 0), "not handled");
    }
    for (const char* bad : {"FOO", "", "smanet", "KAC", "modbusRTU"}) {
        SCOPED_TRACE(bad);
        try {
            (void)inv::InvHalCreate(bad, serial());
            ADD_FAILURE() << "no throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unknown protocol");
        }
    }
}

TEST_F(InvHalTest, ThreeDevicesArePolledInTurnAndAShorterListWraps) {
    tolmtest::FakeInvDriverScope driver("FRONIUS");
    auto layer = inv::InvHalCreate("FRONIUS", serial(1));
    Recorded recorded;
    layer->setRecordSink(recorder(recorded));
    auto vars = std::vector<std::shared_ptr<Modbus::DefVariable2>>{
        def(7, "P", "pac"), def(8, "E", "", Common::VAR2_UINT32), def(9, "Off", "", Common::VAR2_UINT16, 0)};
    auto d1 = device("FRONIUS", "d1", 1, 11, vars);
    auto d2 = device("FRONIUS", "d2", 1, 12, vars);
    auto d3 = device("FRONIUS", "d3", 1, 13, vars);
    auto elsewhere = device("FRONIUS", "other-bus", 0, 14, vars);
    auto otherFamily = device("DELTA", "delta", 1, 15, vars);
    layer->apply(daq({d1, elsewhere, d2, otherFamily, d3}));
    for (int i = 0; i < 4; ++i)
        layer->managePollingFrames();
    EXPECT_EQ(recorded.names, (std::vector<std::string>{"d1", "d2", "d3", "d1"}));
    // Two polled variables each (action 0 skipped); values as the driver gave them.
    EXPECT_EQ(recorded.counts, (std::vector<size_t>{2, 2, 2, 2}));
    EXPECT_EQ(recorded.firstValues.front(), 7.0);
    auto calls = fakeInv().takeCalls();
    EXPECT_EQ(calls.front(), "info SN11");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "collect 13 2"), calls.end());

    layer->apply(daq({d3}));
    layer->managePollingFrames();
    layer->managePollingFrames();
    EXPECT_EQ(recorded.names.back(), "d3");
    EXPECT_EQ(recorded.names.size(), 6u);
    layer->apply(daq({}));
    layer->managePollingFrames();
    EXPECT_EQ(recorded.names.size(), 6u);
    layer->apply(daq({d2}));
    layer->managePollingFrames();
    EXPECT_EQ(recorded.names.back(), "d2");
}

TEST_F(InvHalTest, FailedDeviceInformationAndEmptyCollectionsAskAgainNextTime) {
    tolmtest::FakeInvDriverScope driver("FRONIUS");
    auto layer = inv::InvHalCreate("FRONIUS", serial());
    Recorded recorded;
    layer->setRecordSink(recorder(recorded));
    layer->apply(daq({device("FRONIUS", "d1", 0, 5, {def(1, "P", "pac")})}));
    fakeInv().infoAnswer = 0;
    fakeInv().lastErrorType = 1;
    layer->managePollingFrames();
    EXPECT_EQ(recorded.counts.back(), 0u);
    EXPECT_NE(Device::DeviceCommunicationErrors::getConcreteInstance()->getRestErrorsTable()->toJson().find("d1"),
              std::string::npos);
    fakeInv().infoAnswer = 1;
    fakeInv().collectAnswer = 0;
    layer->managePollingFrames();
    layer->managePollingFrames();
    EXPECT_EQ(fakeInv().takeCalls(),
              (std::vector<std::string>{"info SN5", "info SN5", "collect 5 1", "info SN5", "collect 5 1"}));
    fakeInv().collectAnswer = -1;
    layer->managePollingFrames();
    EXPECT_EQ(recorded.counts.back(), 1u);
}

TEST_F(InvHalTest, ValueObjectsByTypeAndTheFamiliesOwn) {
    tolmtest::FakeInvDriverScope fronius("FRONIUS");
    tolmtest::FakeInvDriverScope vaisala("VAISALA");
    tolmtest::FakeInvDriverScope siemens("SIEMENS");
    auto vars = std::vector<std::shared_ptr<Modbus::DefVariable2>>{def(1, "i16", "", Common::VAR2_INT16),
                                                                   def(2, "bits", "", Common::VAR2_BITFIELD),
                                                                   def(3, "f", "", Common::VAR2_FLOAT32)};
    auto layer = inv::InvHalCreate("FRONIUS", serial());
    auto config = device("FRONIUS", "d1", 0, 5, vars);
    auto tpl = std::dynamic_pointer_cast<Modbus::InvTemplate>(config->m_siTemplate->getTemplateConfig());
    auto values = layer->handleGenericRequest(config, tpl->getVariableHeadersModbus());
    // The signed kind gets a value object; bit fields none.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0]->getType(), Common::VAR2_INT16);
    EXPECT_EQ(values[1]->getDoubleValue(), 3.0);

    fakeInv().text = "NNE";
    auto station = inv::InvHalCreate("VAISALA", serial());
    auto stationConfig = device("VAISALA", "ws", 0, 6, vars);
    values = station->handleGenericRequest(stationConfig, tpl->getVariableHeadersModbus());
    ASSERT_EQ(values.size(), 3u);
    for (const auto& v : values)
        EXPECT_EQ(v->getStringValue(), "NNE");

    auto siemensLayer = inv::InvHalCreate("SIEMENS", serial());
    auto siemensConfig = device("SIEMENS", "s", 0, 7, vars);
    EXPECT_THROW((void)siemensLayer->handleGenericRequest(siemensConfig, tpl->getVariableHeadersModbus()),
                 UtilsCpp::NotImplementedException);
    // The acquisition lock and the driver's texts were released on the way out: another
    // acquisition runs at once.
    values = station->handleGenericRequest(stationConfig, tpl->getVariableHeadersModbus());
    EXPECT_EQ(values.size(), 3u);
}

// A SolarMax line whose value objects fail once, as a turn that throws.
class FailingOnceSolarmax : public inv::SolarmaxHal {
public:
    using inv::SolarmaxHal::SolarmaxHal;
    std::atomic<bool> fail{true};
    std::shared_ptr<Modbus::SiVariableModbus>
    createVariable(std::shared_ptr<Modbus::SiVariableHeaderModbus> h) override {
        if (fail.exchange(false))
            throw std::runtime_error("conversion broke");
        return inv::SolarmaxHal::createVariable(h);
    }
};

TEST_F(InvHalTest, ReadOnDemandRightAfterATurnThatThrew) {
    tolmtest::FakeInvDriverScope driver("SOLARMAX");
    auto layer = std::make_shared<FailingOnceSolarmax>(serial(), 19);
    Recorded recorded;
    layer->setRecordSink(recorder(recorded));
    auto config = device("SOLARMAX", "sm", 0, 3, {def(4, "P", "pac"), def(5, "Q", "q")});
    layer->apply(daq({config}));
    EXPECT_THROW(layer->managePollingFrames(), std::runtime_error);
    EXPECT_TRUE(recorded.names.empty());
    auto value = layer->getVariableValueSync(config, "q");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->getDoubleValue(), 5.0);
    auto e =
        tolmtest::Thrown<UtilsCpp::InvalidStateException>([&] { (void)layer->getVariableValueSync(config, "nope"); });
    EXPECT_STREQ(e.GetMessage(), "No variable found for tag");
    auto foreign = device("SOLARMAX", "sm2", 2, 3, {def(4, "P", "pac")});
    e = tolmtest::Thrown<UtilsCpp::InvalidStateException>([&] { (void)layer->getVariableValueSync(foreign, "pac"); });
    EXPECT_STREQ(e.GetMessage(), "Invalid device for this hal");
}

TEST_F(InvHalTest, ReadsOnDemandOfOtherFamilies) {
    tolmtest::FakeInvDriverScope danfoss("DANFOSS");
    auto config = device("DANFOSS", "df", 0, 3, {def(4, "P", "pac")});
    auto layer = inv::InvHalCreate("DANFOSS", serial());
    layer->apply(daq({config}));
    EXPECT_EQ(layer->getVariableValueSync(config, "pac"), nullptr);
    EXPECT_TRUE(fakeInv().takeCalls().empty());
    auto fronius = inv::InvHalCreate("FRONIUS", serial());
    auto e = tolmtest::Thrown<UtilsCpp::NotImplementedException>(
        [&] { (void)fronius->getVariableValueSync(config, "pac"); });
    EXPECT_NE(std::string(e.what()).find("getVariableValueSync"), std::string::npos);
}

TEST_F(InvHalTest, SmaPowerWrites) {
    tolmtest::FakeInvDriverScope driver("SMANET");
    auto layer = inv::InvHalCreate("SMANET", serial());
    auto config = device("SMANET", "sma", 0, 9, {def(1, "Pmax", "cmdPwrPercent"), def(2, "P", "pac")});
    layer->apply(daq({config}));
    auto e = tolmtest::Thrown<UtilsCpp::NotAuthorizedException>([&] {
        layer->setVariableValueSyncNG(config, si::TagOrVarName{"cmdPwrPercent", false}, std::string_view("50"));
    });
    EXPECT_STREQ(e.GetMessage(), "Write not allowed for SMANET");
    layer->setVariableValueSyncNG(config, si::TagOrVarName{"cmdPwrPercent", false}, 55.9);
    layer->setVariableValueSyncNG(config, si::TagOrVarName{"cmdPwrPercent", false}, 0.0);
    EXPECT_EQ(fakeInv().takeCalls(), (std::vector<std::string>{"setPower 9 0 0 55", "setPower 9 0 0 0"}));
    // Only the percentage tag, only 0 to 100: anything else is refused with a reason, nothing sent.
    struct Case {
        const char* tag;
        bool byName;
        double value;
        const char* error;
    };
    const Case refused[] = {
        {"cmdPwrPercent", false, 300, "Power percentage out of range (0-100)"},
        {"cmdPwrPercent", false, -5, "Power percentage out of range (0-100)"},
        {"pac", false, 50, "Write not allowed for tag pac"},
        {"Pmax", true, 50, "Write by variable name not allowed for SMANET"},
    };
    tolmtest::AssertCapture asserts;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.error);
        auto s = tolmtest::Thrown<UtilsCpp::SystemException>([&] {
            layer->setVariableValueSyncNG(config, si::TagOrVarName{c.tag, c.byName}, c.value);
        });
        EXPECT_STREQ(s.GetMessage(), c.error);
        EXPECT_EQ(s.GetCode(), -1);
    }
    auto stranger = device("SMANET", "sma-other", 2, 9, {def(1, "Pmax", "cmdPwrPercent")});
    auto s = tolmtest::Thrown<UtilsCpp::SystemException>([&] {
        layer->setVariableValueSyncNG(stranger, si::TagOrVarName{"cmdPwrPercent", false}, 10.0);
    });
    EXPECT_STREQ(s.GetMessage(), "Device not handled by SMANET");
    auto unknown = device("SMANET", "not-applied", 0, 9, {def(1, "Pmax", "cmdPwrPercent")});
    auto n = tolmtest::Thrown<UtilsCpp::InvalidStateException>([&] {
        layer->setVariableValueSyncNG(unknown, si::TagOrVarName{"cmdPwrPercent", false}, 10.0);
    });
    EXPECT_STREQ(n.GetMessage(), "No device in hal");
    fakeInv().setPowerAnswer = 0;
    s = tolmtest::Thrown<UtilsCpp::SystemException>([&] {
        layer->setVariableValueSyncNG(config, si::TagOrVarName{"cmdPwrPercent", false}, 10.0);
    });
    EXPECT_STREQ(s.GetMessage(), "Failed to set power");
    EXPECT_EQ(fakeInv().takeCalls(), (std::vector<std::string>{"setPower 9 0 0 10"}));
}

TEST_F(InvHalTest, SmaChannelsOfEveryKindAreRecordedAsTheDeviceSendsThem) {
    tolmsim::SmaSim::Device d;
    d.serial = 2002;
    d.type = "WR21TL06";
    d.address = 0xCC10;
    float pac = 230.5f;
    std::string pacBytes(4, '\0');
    memcpy(pacBytes.data(), &pac, 4);
    // A ten-byte text before the power in the analog answer; a relay on; a mode of 2.
    d.values[0x0901] = "SN-0123456" + pacBytes;
    d.values[0x0902] = std::string("\x01\x00", 2);
    d.values[0x0908] = std::string("\x02\x00", 2);
    auto family = std::make_unique<tolmsim::SmaSim>();
    family->devices = {d};
    tolmsim::InverterSim sim(std::move(family));
    sim.start(pty.master());
    tolmtest::SandboxRoot root;
    tolmtest::BoardSerialLine line{pty.slavePath()};
    ASSERT_TRUE(line.link()->open());
    // The family's own driver on this line, as the application installs it.
    const inv::DriverBinding previous = inv::installDriverBinding("SMANET", {SmaInitInterface, SmaDeinitInterface});
    inv::SerialPortRegistrar registrar =
        inv::installSerialPortRegistrar([](std::shared_ptr<Device::Serial> s) { SetSerialPort(std::move(s)); });
    auto layer = inv::InvHalCreate("SMANET", line.link());
    COM_SetTimeDivisor(5);
    // The lines as the driver writes them from the device's channel list.
    std::vector<std::shared_ptr<Modbus::DefVariable2>> vars;
    for (const char* line : {"1;1;0901;0A00;Serial;;1.000000;0.000000;2", "2;2;0901;0104;Pac;W;1.000000;0.000000;2",
                             "3;3;0902;0101;Relay;On;Off;;4", "4;4;0908;0101;Mode;0:Off|1:On|2:Error;;;8"})
        layer->parseTolm1Line(line, vars);
    ASSERT_EQ(vars.size(), 4u);
    auto config = device("SMANET", "sma", 0, 0xCC10, vars);
    config->findBrand("SMANET")->m_serialNumber = "2002";
    auto tpl = std::dynamic_pointer_cast<Modbus::InvTemplate>(config->m_siTemplate->getTemplateConfig());
    const auto values = layer->handleGenericRequest(config, tpl->getVariableHeadersModbus());
    COM_SetTimeDivisor(1);
    sim.stop();
    layer.reset();
    inv::installDriverBinding("SMANET", previous);
    inv::installSerialPortRegistrar(registrar);
    std::map<std::string, double> byName;
    for (const auto& v : values)
        byName[v->getName()] = v->getDoubleValue();
    EXPECT_FLOAT_EQ(byName["Pac"], 230.5f);
    EXPECT_DOUBLE_EQ(byName["Relay"], 1.0);
    EXPECT_DOUBLE_EQ(byName["Mode"], 2.0);
}

TEST_F(InvHalTest, DeltaPowerCommands) {
    tolmtest::FakeInvDriverScope driver("DELTA");
    auto layer = inv::InvHalCreate("DELTA", serial());
    auto config = device("DELTA", "delta", 0, 4,
                         {def(1, "Pmax", "cmdPwrWatt", Common::VAR2_UINT16, 0, "13-136"),
                          def(2, "Other", "single", Common::VAR2_UINT16, 0, "12"),
                          def(3, "Bad", "bad", Common::VAR2_UINT16, 0, "12-")});
    for (auto& h : std::dynamic_pointer_cast<Modbus::InvTemplate>(config->m_siTemplate->getTemplateConfig())
                       ->getVariableHeadersModbus())
        h->getDefVariable()->m_info2 = "0";
    layer->apply(daq({config}));
    layer->setVariableValueSyncNG(config, si::TagOrVarName{"cmdPwrWatt", false}, 50.0);
    layer->setVariableValueSyncNG(config, si::TagOrVarName{"single", false}, 300.0);
    EXPECT_EQ(fakeInv().takeCalls(), (std::vector<std::string>{"setPower 4 13 136 50", "setPower 4 12 12 44"}));
    EXPECT_THROW(layer->setVariableValueSyncNG(config, si::TagOrVarName{"bad", false}, 1.0), std::invalid_argument);
    auto s = tolmtest::Thrown<UtilsCpp::SystemException>([&] {
        layer->setVariableValueSyncNG(config, si::TagOrVarName{"nope", false}, 1.0);
    });
    EXPECT_STREQ(s.GetMessage(), "No variable found for tag");
    auto e = tolmtest::Thrown<UtilsCpp::NotAuthorizedException>([&] {
        layer->setVariableValueSyncNG(config, si::TagOrVarName{"cmdPwrWatt", false}, std::string_view("x"));
    });
    EXPECT_STREQ(e.GetMessage(), "Write not allowed for DELTA");
    EXPECT_TRUE(fakeInv().takeCalls().empty());
}

TEST_F(InvHalTest, SolarmaxGenericWriteAndFamiliesWithoutWrites) {
    tolmtest::FakeInvDriverScope driver("SOLARMAX");
    tolmtest::FakeInvDriverScope fronius("FRONIUS");
    auto layer = inv::InvHalCreate("SOLARMAX", serial());
    auto limit = def(1, "Limit", "cmdPwrPercent");
    limit->m_info2 = "PLR";
    limit->m_info3 = "U16";
    limit->m_coeffA = 0.5;
    limit->m_coeffB = 10;
    auto config = device("SOLARMAX", "sm", 0, 2, {limit});
    layer->apply(daq({config}));
    layer->setVariableValueSyncNG(config, si::TagOrVarName{"cmdPwrPercent", false}, 60.0);
    EXPECT_EQ(fakeInv().takeCalls(), (std::vector<std::string>{"setValue 2 PLR 100"}));
    auto e = tolmtest::Thrown<UtilsCpp::NotAuthorizedException>([&] {
        layer->setVariableValueSyncNG(config, si::TagOrVarName{"cmdPwrPercent", false}, std::string_view("60"));
    });
    EXPECT_STREQ(e.GetMessage(), "Write not allowed for SOLARMAX");
    auto s = tolmtest::Thrown<UtilsCpp::InvalidStateException>([&] {
        layer->setVariableValueSyncNG(config, si::TagOrVarName{"nope", false}, 1.0);
    });
    EXPECT_STREQ(s.GetMessage(), "No variable found for tag");
    fakeInv().setValueAnswer = 0;
    s = tolmtest::Thrown<UtilsCpp::InvalidStateException>([&] {
        layer->setVariableValueSyncNG(config, si::TagOrVarName{"cmdPwrPercent", false}, 60.0);
    });
    EXPECT_STREQ(s.GetMessage(), "Failed to set variable for tag cmdPwrPercent");

    // A family without writes reaches no device.
    tolmtest::AssertCapture asserts;
    auto froniusLayer = inv::InvHalCreate("FRONIUS", serial());
    auto froniusConfig = device("FRONIUS", "fr", 0, 2, {def(1, "P", "pac")});
    froniusLayer->apply(daq({froniusConfig}));
    (void)fakeInv().takeCalls();
    froniusLayer->setVariableValueSyncNG(froniusConfig, si::TagOrVarName{"pac", false}, 1.0);
    EXPECT_TRUE(fakeInv().takeCalls().empty());
}

TEST_F(InvHalTest, RecordsOfFoundDevicesAndDeviceInformation) {
    tolmtest::FakeInvDriverScope driver("KACO");
    auto layer = inv::InvHalCreate("KACO", serial(1));
    inv::v1Device found;
    found.m_serialNumber = "K-77";
    found.m_networkAddress = 5;
    platform::DeviceConfig config;
    layer->setDeviceConfig(&config, found);
    EXPECT_EQ(config.m_kaco.m_bus, 1);
    EXPECT_EQ(config.m_kaco.m_slave, 5);
    EXPECT_EQ(config.m_kaco.m_scanDelay, 1000);
    auto shared = std::make_shared<platform::DeviceConfig>(config);
    EXPECT_TRUE(layer->isEqual(shared, found));
    shared->m_kaco.m_scanDelay = 1500;
    EXPECT_FALSE(layer->isEqual(shared, found));
    shared->m_kaco.m_scanDelay = 1000;
    found.m_networkAddress = 6;
    EXPECT_FALSE(layer->isEqual(shared, found));

    const platform::DeviceInfo info = layer->getDeviceInfo(12);
    EXPECT_EQ(info.address, 12);
    EXPECT_EQ(info.serialNumber, "SN12");
    EXPECT_EQ(info.model, "Model 12");
    auto e = tolmtest::Thrown<UtilsCpp::IOException>([&] { (void)layer->getDeviceInfo(-1); });
    EXPECT_EQ(e.GetCode(), 7);
}

TEST_F(InvHalTest, SearchReportsTheFoundDevicesAndMarksConfiguredOnes) {
    tolmtest::FakeInvDriverScope driver("FRONIUS");
    auto& s = fakeInv();
    s.found = {{1, "A1", "Galvo", 1}, {2, "../../etc", "Sym/x", 2}, {10, std::string(200, 'Z'), "Primo", 3}};
    auto layer = inv::InvHalCreate("FRONIUS", serial(0));
    auto configured = device("FRONIUS", "known", 0, 1, {def(1, "P", "pac")});
    configured->m_fronius.m_serialNumber = "A1";
    layer->apply(daq({configured}));
    Reports reports;
    tolmtest::AssertCapture asserts;
    layer->scanStartAsync(reports.callback(), 50, 5); // no targeted search in this family
    layer->search(reports.callback());
    EXPECT_TRUE(asserts.contains("Pas de recherche ciblée implémentée pour le protocole FRONIUS"));
    const auto all = reports.copy();
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all[0].replace, true);
    EXPECT_EQ(all[1].message, "--- Search for FRONIUS devices on Serial 1 ---");
    EXPECT_TRUE(reports.has("Found 3 devices"));
    EXPECT_TRUE(
        reports.has("Device idx: 10, serial: " + std::string(200, 'Z') + ", model: Primo, Address: 0x3 detected"));
    EXPECT_EQ(all.back().message, "--- Search terminated ---");
    EXPECT_EQ(all.back().code, 0);
    const Report& result = all[all.size() - 2];
    EXPECT_EQ(result.devices, 3u);
    EXPECT_NE(result.json.find("invDevices"), std::string::npos);
    auto devices = layer->foundDevices();
    ASSERT_EQ(devices.m_invDevices.size(), 3u);
    EXPECT_FALSE(devices.m_invDevices[0]->m_enable);
    EXPECT_TRUE(devices.m_invDevices[1]->m_enable);
    EXPECT_EQ(devices.m_invDevices[1]->m_manufacturer, "FRONIUS");
    EXPECT_EQ(s.takeCalls(), (std::vector<std::string>{"search 50"}));
}

TEST_F(InvHalTest, TemplatesAreCreatedLastRequestFirstFromTheDriversDefinitionFiles) {
    tolmtest::FakeInvDriverScope driver("SMANET");
    auto& s = fakeInv();
    s.found = {{1, "S1", "SB 3000", 0x11}, {2, "S2", "SB/../4000", 0x12}, {3, "S3", "SB 5000", 0x13}};
    s.defLines = {"1;1;;;Pac;W;1;0;1", "2;2;;;E;Wh;1;0;1", "bad line"};
    auto layer = inv::InvHalCreate("SMANET", serial(0));
    Reports reports;
    layer->search(reports.callback());
    (void)s.takeCalls();
    EXPECT_EQ(layer->scanAddAllAsync(reports.callback(), true), 3u);
    EXPECT_EQ(layer->pendingCreations(), 3u);
    layer->createDevices(true, reports.callback());
    EXPECT_EQ(s.takeCalls(), (std::vector<std::string>{"defFile 19", "defFile 18", "defFile 17"}));
    EXPECT_TRUE(reports.has("writing definitions"));
    EXPECT_EQ(reports.copy().back().message, "Create templates -> done");
    EXPECT_EQ(reports.copy().back().progress, 3);
    EXPECT_EQ(layer->pendingCreations(), 0u);
    // The temporary definition files are gone.
    ASSERT_EQ(s.defPaths.size(), 3u);
    for (const auto& path : s.defPaths)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

// A line that cannot be set up when the layer starts (its node takes no line settings) is tried
// again by the line's thread, and its inverters are polled as soon as it can be set up.
TEST_F(InvHalTest, ALineThatCouldNotBeSetUpIsPolledOnceItCanBe) {
    tolmtest::FakeInvDriverScope driver("SOLARMAX");
    tolmtest::SandboxRoot root;
    tolmtest::BoardSerialLine line{pty.slavePath()};
    const std::string node = U_BoardPath("/dev/ttymxc1");
    std::filesystem::remove(node);
    std::ofstream(node).flush();
    auto layer = inv::InvHalCreate("SOLARMAX", line.link());
    Recorded recorded;
    layer->setRecordSink(recorder(recorded));
    layer->apply(daq({device("SOLARMAX", "sm", 0, 1, {def(4, "P", "pac")})}));
    // The line is the layer thread's from here on: the test learns of it from the polling only.
    layer->startHal();
    std::filesystem::remove(node);
    std::filesystem::create_symlink(pty.slavePath(), node);
    EXPECT_TRUE(recorded.awaitFirst());
    layer->stopHal();
}

TEST_F(InvHalTest, TheLineThreadServesSearchesWhilePollingAndReadsOnDemand) {
    tolmtest::FakeInvDriverScope driver("SOLARMAX");
    fakeInv().found = {{1, "A", "M", 1}};
    tolmtest::SandboxRoot root;
    tolmtest::BoardSerialLine line{pty.slavePath()};
    auto layer = inv::InvHalCreate("SOLARMAX", line.link());
    Recorded recorded;
    layer->setRecordSink(recorder(recorded));
    auto config = device("SOLARMAX", "sm", 0, 1, {def(4, "P", "pac")});
    layer->apply(daq({config}));
    layer->startHal();
    ASSERT_TRUE(line.link()->isOpened());
    Reports reports;
    layer->scanStartAsync(reports.callback(), 10, -1);
    EXPECT_TRUE(tolmtest::WaitFor([&] { return reports.has("--- Search terminated ---"); }, 30000));
    std::atomic<int> reads{0};
    std::thread reader([&] {
        for (int i = 0; i < 5; ++i) {
            if (layer->getVariableValueSync(config, "pac"))
                ++reads;
        }
    });
    reader.join();
    EXPECT_EQ(reads.load(), 5);
    EXPECT_TRUE(recorded.awaitFirst());
    layer->stopHal();
}

} // namespace

namespace {

class InvHalCreation : public tolmtest::DeviceFileBoard {
protected:
    tolmtest::PtyPair pty;
};

TEST_F(InvHalCreation, DevicesAreCreatedLastRequestFirstAndADuplicateNameDoesNotStopTheOthers) {
    tolmtest::FakeInvDriverScope driver("SMANET");
    auto& s = fakeInv();
    s.found = {{1, "S1", "SB 3000", 5}, {2, "S2", "SB 4000", 6}, {3, "S3", "SB 5000", 7}};
    s.defLines = {"1;1;;;Pac;W;1;0;1", "2;2;;;E;Wh;1;0;1"};
    auto layer =
        inv::InvHalCreate("SMANET", std::make_shared<Device::Serial>(-1, 0, pty.slavePath(), "", "", "serial1"));
    Reports reports;
    layer->search(reports.callback());
    ASSERT_EQ(layer->scanAddAllAsync(reports.callback(), false), 3u);
    layer->createDevices(false, reports.callback());
    auto daqConfig = file->stored();
    ASSERT_EQ(daqConfig->m_devices.size(), 3u);
    const std::vector<std::string> names{"serial1_7", "serial1_6", "serial1_5"};
    for (size_t i = 0; i < 3; ++i) {
        const auto& d = daqConfig->m_devices[i];
        EXPECT_EQ(d->m_name, names[i]);
        EXPECT_EQ(d->m_acqPeriod, 600);
        EXPECT_EQ(d->m_sma.m_bus, 0);
        EXPECT_EQ(d->m_sma.m_slave, 7 - static_cast<long long>(i));
        EXPECT_EQ(d->m_sma.m_scanDelay, 3000);
        EXPECT_EQ(d->m_sma.m_serialNumber, "S" + std::to_string(3 - i));
        EXPECT_FALSE(d->m_defFileName.empty());
    }
    EXPECT_EQ(reports.copy().back().message, "Create devices -> done");

    // The same search result again: every name is taken; each failure is reported, the next served.
    reports.all.clear();
    (void)s.takeCalls();
    ASSERT_EQ(layer->scanAddAllAsync(reports.callback(), false), 3u);
    layer->createDevices(false, reports.callback());
    size_t failures = 0;
    for (const auto& r : reports.copy())
        failures += r.message.rfind("Failed to create device : ", 0) == 0;
    EXPECT_EQ(failures, 3u);
    EXPECT_EQ(s.takeCalls(), (std::vector<std::string>{"defFile 7", "defFile 6", "defFile 5"}));
    EXPECT_EQ(file->stored()->m_devices.size(), 3u);
}

TEST_F(InvHalCreation, AnAbortDuringTheFirstCreationLeavesTheOthersPending) {
    tolmtest::FakeInvDriverScope driver("SMANET");
    auto& s = fakeInv();
    s.found = {{1, "S1", "SB", 5}, {2, "S2", "SB", 6}, {3, "S3", "SB", 7}};
    s.defLines = {"1;1;;;Pac;W;1;0;1"};
    auto layer =
        inv::InvHalCreate("SMANET", std::make_shared<Device::Serial>(-1, 0, pty.slavePath(), "", "", "serial1"));
    Reports reports;
    layer->search(reports.callback());
    ASSERT_EQ(layer->scanAddAllAsync(reports.callback(), false), 3u);
    layer->scanAbortAsync();
    EXPECT_TRUE(reports.has("Scan aborted"));
    layer->createDevices(false, reports.callback());
    EXPECT_EQ(layer->pendingCreations(), 2u);
    EXPECT_EQ(file->stored()->m_devices.size(), 0u);
    EXPECT_EQ(reports.copy().back().message, "Create devices -> done");
}

} // namespace

} // namespace inv_hal_test
