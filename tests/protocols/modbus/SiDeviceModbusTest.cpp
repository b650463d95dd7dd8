#include "protocols/modbus/SiDeviceModbus.h"

#include "devices/config/DeviceConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "protocols/modbus/ModbusFrame.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace si_device_modbus_test {

namespace {

using namespace Modbus;
using Bytes = std::vector<uint8_t>;

// A working directory with the template folder and the Modbus template maker installed.
class ModbusDevice : public testing::Test {
protected:
    ModbusDevice() : cwd(work.path()) {
        std::filesystem::create_directories(si::TEMPLATE_DEV_DIR);
        ModbusTemplate::installTemplateMaker();
        // The brand protocols' devices are read through the same register templates.
        platform::SiTemplateConfig::setTemplateMaker(
            Family::Inverter, [](const std::string& name) { return std::make_shared<ModbusTemplate>(name); });
    }
    ~ModbusDevice() override {
        platform::SiTemplateConfig::setTemplateMaker(Family::Modbus, nullptr);
        platform::SiTemplateConfig::setTemplateMaker(Family::Inverter, nullptr);
    }
    using Family = platform::SiTemplateConfig::TemplateFamily;

    // A device of index 3 over the template file written from `variables` (a JSON array).
    std::shared_ptr<SiDeviceModbus> device(const std::string& protocol, const std::string& variables) {
        const std::string path = work.write("data/config/template_dev/dev.json",
                                            R"({"configs":{"model":{"protocolName":")" + protocol +
                                                R"(","defFileName":"dev","variables":)" + variables + "}}}");
        auto file = std::make_shared<si::SiTemplateFile>("dev");
        file->loadFromFile(path);
        auto config = std::make_shared<platform::DeviceConfig>();
        config->m_daqId.setId(3);
        config->m_name = "meter";
        config->m_siTemplate = file;
        return std::make_shared<SiDeviceModbus>(config);
    }
    // One pass: the reply of every request of the device, each built from the registers given
    // from the request's first address on.
    static void pass(SiDeviceModbus& dev, const Bytes& registers) {
        for (const auto& request : dev.getModbusTemplate()->getDefRequests())
            dev.handleModbusFrame(
                request, std::make_shared<ModbusRawFrame>(1, request->m_readFunctionCode, registers, true, 100));
    }
    // The same pass through copies of the requests, which the device has never read: every
    // reading is made new, while what the device learnt of earlier passes (scale factors) holds.
    // The copies are kept, so that none takes the place of one the device read before.
    void passAnew(SiDeviceModbus& dev, const Bytes& registers) {
        for (const auto& request : dev.getModbusTemplate()->getDefRequests()) {
            m_requestCopies.push_back(std::make_shared<DefRequest>(*request));
            const auto& copy = m_requestCopies.back();
            dev.handleModbusFrame(copy,
                                  std::make_shared<ModbusRawFrame>(1, copy->m_readFunctionCode, registers, true, 100));
        }
    }
    std::vector<std::shared_ptr<DefRequest>> m_requestCopies;
    std::vector<std::string> values(SiDeviceModbus& dev) {
        std::vector<std::string> out;
        for (const auto& v : dev.m_siVariables)
            out.push_back(v->getName() + "=" + v->getStringValue());
        dev.m_siVariables.clear();
        return out;
    }

    tolmtest::TempDir work;
    tolmtest::WorkingDirectory cwd;
};

const char* const kScaled = R"([
    {"index":0,"registerType":3,"address":0,"size":2,"variableType":1,"name":"W","tag":"W","action":4,
     "scaleFactor":"W_SF"},
    {"index":1,"registerType":3,"address":1,"size":2,"variableType":5,"name":"W_SF","tag":"W_SF","action":4}])";

TEST_F(ModbusDevice, ScaleFactorOfHigherIndexServesFromTheNextPassAndAnInvalidOneMakesNoReading) {
    auto dev = device("modbusTCP", kScaled);
    tolmtest::LogCapture log(0);
    pass(*dev, {0x00, 0x64, 0x00, 0x01}); // W 100, W_SF 1
    EXPECT_EQ(values(*dev), (std::vector<std::string>{"W_SF=1.000000"}));
    EXPECT_TRUE(log.contains("ScaleFactor W_SF not calculated yet. Ignoring variable W"));

    pass(*dev, {0x00, 0x64, 0xFF, 0xFE}); // W_SF -2 from now on
    EXPECT_EQ(values(*dev), (std::vector<std::string>{"W=1000.000000", "W_SF=-2.000000"}));
    pass(*dev, {0x00, 0x64, 0x80, 0x00}); // W_SF not implemented
    EXPECT_EQ(values(*dev), (std::vector<std::string>{"W=1.000000", "W_SF=NaN"}));

    // The factor last read gave nothing: W is recorded, but as no reading, never as 0 or with
    // the factor read before.
    pass(*dev, {0x00, 0x64, 0x00, 0x02});
    ASSERT_EQ(dev->m_siVariables.size(), 2u);
    EXPECT_FALSE(dev->m_siVariables[0]->isValidValue());
    EXPECT_EQ(values(*dev), (std::vector<std::string>{"W=NaN", "W_SF=2.000000"}));
    pass(*dev, {0x00, 0x64, 0x00, 0x02});
    EXPECT_EQ(values(*dev), (std::vector<std::string>{"W=10000.000000", "W_SF=2.000000"}));

    // A reply too short for the factor forgets it as well.
    tolmtest::AssertCapture asserts;
    pass(*dev, {0x00, 0x64});
    EXPECT_EQ(values(*dev), (std::vector<std::string>{"W=10000.000000", "W_SF=NaN"}));
    pass(*dev, {0x00, 0x64, 0x00, 0x02});
    EXPECT_EQ(values(*dev), (std::vector<std::string>{"W=NaN", "W_SF=2.000000"}));
}

// A template may name a scale factor for a bit field: a field is bits, not a number, so the factor
// is ignored, whatever the factor's register holds (265 would make 1e265 of a field of 1), and
// the slave serves the field's own bits. A number the factor makes too large for its type is
// served at the type's limit, never converted blindly.
TEST_F(ModbusDevice, ABitFieldTakesNoScaleFactorAndAScaledNumberIsServedWithinItsType) {
    auto dev = device("modbusTCP", R"([
        {"index":0,"registerType":3,"address":0,"size":0,"startBit":0,"numberOfBits":1,"variableType":11,
         "name":"B","tag":"B","action":4,"scaleFactor":"SF"},
        {"index":1,"registerType":3,"address":1,"size":2,"variableType":5,"name":"SF","tag":"SF","action":4},
        {"index":2,"registerType":3,"address":2,"size":2,"variableType":1,"name":"U","tag":"U","action":4,
         "scaleFactor":"SF"},
        {"index":3,"registerType":3,"address":3,"size":4,"variableType":8,"name":"F","tag":"F","action":4,
         "scaleFactor":"SF"}])");
    tolmtest::AssertCapture asserts;
    tolmtest::LogCapture log(0);
    const Bytes registers = {0x00, 0x01, 0x01, 0x09, 0x00, 0x02, 0x3F, 0x80, 0x00, 0x00}; // SF 265
    pass(*dev, registers);
    dev->m_siVariables.clear();
    pass(*dev, registers);
    std::map<std::string, std::shared_ptr<si::SiVariable>> read;
    for (const auto& v : dev->m_siVariables)
        read[v->getName()] = v;
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read["B"]->getRawDoubleValue(), 1.0);
    EXPECT_EQ(read["B"]->getStringValue(), "1.000000");
    EXPECT_EQ(read["B"]->getRawValueAsBinBuffer(), (Bytes{0x00, 0x01}));
    EXPECT_EQ(read["U"]->getRawValueAsBinBuffer(), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(read["F"]->getRawValueAsBinBuffer(), (Bytes{0x7F, 0x80, 0x00, 0x00}));
    EXPECT_FALSE(log.contains("not calculated yet. Ignoring variable B"));
    EXPECT_EQ(asserts.messages(), std::vector<std::string>{});
}

// Register bit fields as a scan writes them for a brand's template (definition lines "register_
// startBit_numberOfBits"), read on every poll. A register of FF FF is one the device does not
// implement: its fields are no reading. Nothing on the way is an assertion, and the polls write
// no log line, whatever the registers hold.
TEST_F(ModbusDevice, ScannedRegisterBitFieldsReadOnEveryPollWithoutAssertionOrLogLine) {
    auto file = std::make_shared<si::SiTemplateFile>("bits");
    file->loadFromV1Def("modbusTCP", "Inverter", "Maker", "Model", false,
                        {";3;19_0_4;BITS;;Seconds units;;1;0;s;4", ";3;19_4_4;BITS;;Seconds tens;;1;0;s;4",
                         ";3;19_12_4;BITS;;Minutes tens;;1;0;min;4", ";3;20_8_4;BITS;;Day of week;;1;0;;4",
                         ";3;21;U16;;Analog Input;;1;0;;4"},
                        false);
    auto config = std::make_shared<platform::DeviceConfig>();
    config->m_daqId.setId(3);
    config->m_name = "inverter";
    config->m_siTemplate = file;
    auto dev = std::make_shared<SiDeviceModbus>(config);
    const struct Case {
        const char* what;
        Bytes registers; // 19, 20, 21
        std::vector<std::string> values;
    } cases[] = {
        {"the clock's digits",
         {0x30, 0x27, 0x05, 0x00, 0x00, 0x2A},
         {"Seconds units=7.000000", "Seconds tens=2.000000", "Minutes tens=3.000000", "Day of week=5.000000",
          "Analog Input=42.000000"}},
        {"register 19 not implemented",
         {0xFF, 0xFF, 0x05, 0x00, 0x00, 0x2A},
         {"Seconds units=NaN", "Seconds tens=NaN", "Minutes tens=NaN", "Day of week=5.000000",
          "Analog Input=42.000000"}},
        {"every register not implemented",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {"Seconds units=NaN", "Seconds tens=NaN", "Minutes tens=NaN", "Day of week=NaN", "Analog Input=NaN"}},
        {"all bits set but one",
         {0xFF, 0xFE, 0x0F, 0xFF, 0x00, 0x00},
         {"Seconds units=14.000000", "Seconds tens=15.000000", "Minutes tens=15.000000", "Day of week=15.000000",
          "Analog Input=0.000000"}},
    };
    tolmtest::AssertCapture asserts;
    tolmtest::LogCapture log(0);
    tolmtest::LogCapture valueLog(kVariableLogModule);
    for (int poll = 0; poll < 5; ++poll) {
        for (const Case& c : cases) {
            pass(*dev, c.registers);
            EXPECT_EQ(values(*dev), c.values) << c.what;
        }
    }
    EXPECT_EQ(asserts.messages(), std::vector<std::string>{});
    EXPECT_TRUE(log.lines().empty()) << log.lines().front().text;
    EXPECT_TRUE(valueLog.lines().empty()) << valueLog.lines().front().text;
}

TEST_F(ModbusDevice, ValuesAndTheMapByName) {
    auto dev = device("modbusTCP", R"([
        {"index":0,"registerType":3,"address":0,"size":2,"variableType":1,"name":"U","tag":"U","action":4,
         "coeffA":0.1},
        {"index":1,"registerType":3,"address":1,"size":2,"variableType":5,"name":"I","tag":"I","action":4,
         "coeffA":0.1},
        {"index":2,"registerType":3,"address":2,"size":4,"variableType":10,"name":"S","tag":"S","action":4},
        {"index":3,"registerType":3,"address":4,"size":2,"variableType":1,"name":"off","tag":"off","action":0}])");
    pass(*dev, {0x00, 0x81, 0xFF, 0x7F, 'a', 'b', 'c', 'd', 0x00, 0x01}); // 129 and -129
    EXPECT_EQ(values(*dev), (std::vector<std::string>{"U=12.900000", "I=-12.900000", "S=abcd"}));
    EXPECT_EQ(dev->m_valuesByName, (std::map<std::string, int32_t>{{"I", -12}, {"U", 12}}));
}

// What a recording sees of a reading: everything but its time stamp.
std::string described(const si::SiVariable& v) {
    std::string out = v.getName() + (v.isNull() ? " null" : "") + (v.isValidValue() ? "" : " invalid") + " " +
                      v.getStringValue() + " raw " + v.getRawValue() + " bytes";
    for (uint8_t b : v.getRawValueAsBinBuffer())
        out += " " + std::to_string(b);
    return out;
}

// A device refills its readings pass by pass once they are handed on. Refilled, they say what
// readings made anew for the same replies say, whatever the reply before them was: short, with
// not-implemented patterns, or none at all (a request that failed).
TEST_F(ModbusDevice, RefilledReadingsSayWhatNewOnesSay) {
    const char* const variables = R"([
        {"index":0,"registerType":3,"address":0,"size":2,"variableType":1,"name":"U","tag":"U","action":4,
         "coeffA":0.1},
        {"index":1,"registerType":3,"address":1,"size":2,"variableType":5,"name":"I","tag":"I","action":4,
         "scaleFactor":"SF"},
        {"index":2,"registerType":3,"address":2,"size":2,"variableType":5,"name":"SF","tag":"SF","action":4},
        {"index":3,"registerType":3,"address":3,"size":4,"variableType":8,"name":"F","tag":"F","action":4},
        {"index":4,"registerType":3,"address":5,"size":4,"variableType":10,"name":"S","tag":"S","action":4},
        {"index":5,"registerType":3,"address":7,"size":4,"variableType":12,"name":"IP","tag":"IP","action":4},
        {"index":6,"registerType":3,"address":9,"size":2,"variableType":11,"name":"B","tag":"B","action":4,
         "startBit":0,"numberOfBits":4}])";
    auto refilled = device("modbusTCP", variables);
    auto made = device("modbusTCP", variables);
    const struct Case {
        const char* what;
        bool replied;
        Bytes registers;
    } cases[] = {
        {"all read", true, {0x00, 0x81, 0xFF, 0x7F, 0x00, 0x01, 0x3F, 0xC0, 0x00, 0x00,
                            'a',  'b',  'c',  'd',  0xC0, 0xA8, 0x01, 0x14, 0x00, 0x05}},
        {"a reply too short", true, {0x00, 0x81, 0xFF, 0x7F, 0x00, 0x02}},
        {"not implemented", true, {0xFF, 0xFF, 0x80, 0x00, 0x80, 0x00, 0x7F, 0xC0, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}},
        {"no reply", false, {}},
        {"other values", true, {0x00, 0x01, 0x00, 0x10, 0xFF, 0xFF, 0xC1, 0x20, 0x00, 0x00,
                                'x',  'y',  0x00, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x0F}},
    };
    tolmtest::AssertCapture asserts;
    tolmtest::LogCapture log(0);
    tolmtest::LogCapture valueLog(kVariableLogModule);
    std::vector<const si::SiVariable*> lastPass;
    std::vector<const si::SiVariable*> lastMade;
    size_t kept = 0;
    size_t madeKept = 0;
    for (int poll = 0; poll < 2; ++poll) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.replied) {
                pass(*refilled, c.registers);
                passAnew(*made, c.registers);
            }
            std::vector<std::string> expected;
            std::vector<const si::SiVariable*> thisMade;
            for (const auto& v : made->m_siVariables) {
                expected.push_back(described(*v));
                thisMade.push_back(v.get());
                madeKept += std::count(lastMade.begin(), lastMade.end(), v.get());
            }
            made->m_siVariables.clear();
            std::vector<std::string> got;
            std::vector<const si::SiVariable*> thisPass;
            for (const auto& v : refilled->m_siVariables) {
                got.push_back(described(*v));
                thisPass.push_back(v.get());
                kept += std::count(lastPass.begin(), lastPass.end(), v.get());
            }
            refilled->m_siVariables.clear();
            EXPECT_EQ(got, expected);
            if (c.replied) {
                lastPass = thisPass;
                lastMade = thisMade;
            }
        }
    }
    EXPECT_EQ(madeKept, 0u);
    // The readings were refilled, not made again: the same objects from one replied pass to the
    // next. 55 readings were handed on in 8 passes; only the first pass's 6 and I's first (it
    // waited a pass for its factor) were new.
    EXPECT_EQ(kept, 48u);
}

TEST_F(ModbusDevice, ProtocolAnswers) {
    auto tcp = device("modbusTCP", kScaled);
    tcp->m_deviceConfig->m_modbusTCP.m_ipAddress = "192.168.1.10";
    tcp->m_deviceConfig->m_modbusTCP.m_port = 502;
    tcp->m_deviceConfig->m_modbusTCP.m_slave = 7;
    EXPECT_EQ(tcp->getInterface(), "192.168.1.10:502");
    EXPECT_EQ(tcp->getInterfaceType(), Common::InterfaceType::INTERFACE_TYPE_ETHERNET);
    EXPECT_EQ(tcp->getSlaveNumber(), 7);
    EXPECT_EQ(tcp->getDataIndex(), 3);
    EXPECT_EQ(tcp->getName(), "meter");
    EXPECT_EQ(tcp->getSiVariableHeaders().size(), 2u);

    auto rtu = device("modbusRTU", kScaled);
    rtu->m_deviceConfig->m_modbusRTU.m_bus = 1;
    EXPECT_EQ(rtu->getInterface(), "1");
    EXPECT_EQ(rtu->getInterfaceType(), Common::InterfaceType::INTERFACE_TYPE_SERIAL_2);
    rtu->m_deviceConfig->m_modbusRTU.m_bus = 3;
    tolmtest::LogCapture log(0);
    EXPECT_EQ(rtu->getInterfaceType(), Common::InterfaceType::INTERFACE_TYPE_UNKNOWN);
    EXPECT_TRUE(log.contains("SiDeviceModbus::getSerialInterface(): invalid bus(3) for modbusRTU"));

    auto brand = device("PW1", kScaled);
    brand->m_deviceConfig->m_abbPowerOne.m_slave = 9;
    EXPECT_EQ(brand->getSlaveNumber(), 9);
    EXPECT_EQ(brand->getInterface(), "");
    brand->m_deviceConfig->m_abbPowerOne.m_bus = 2;
    EXPECT_EQ(brand->getInterfaceType(), Common::InterfaceType::INTERFACE_TYPE_SERIAL_3);
    auto sma = device("SMANET", kScaled);
    sma->m_deviceConfig->m_sma.m_bus = 0;
    EXPECT_EQ(sma->getInterface(), "0");
    tolmtest::AssertCapture asserts; // no template for a protocol nobody makes
    auto other = device("somethingElse", kScaled);
    EXPECT_EQ(other->getSlaveNumber(), 0);
    EXPECT_EQ(other->getInterface(), "");
}

TEST_F(ModbusDevice, TheTemplateFollowsItsFileAndTheConfiguration) {
    // One request of registers 0 to 1, then two requests (holding and input registers).
    const std::string one = R"([
        {"index":0,"registerType":3,"address":0,"size":2,"variableType":1,"name":"A","tag":"A","action":4}])";
    const std::string two = R"([
        {"index":0,"registerType":3,"address":0,"size":2,"variableType":1,"name":"A","tag":"A","action":4},
        {"index":1,"registerType":4,"address":5,"size":2,"variableType":1,"name":"B","tag":"B","action":4}])";
    auto templateFile = [&](const std::string& name, const std::string& variables) {
        const std::string path = work.write("data/config/template_dev/" + name + ".json",
                                            R"({"configs":{"model":{"protocolName":"modbusTCP","defFileName":")" +
                                                name + R"(","variables":)" + variables + "}}}");
        auto file = std::make_shared<si::SiTemplateFile>(name);
        file->loadFromFile(path);
        return file;
    };
    auto dev = device("modbusTCP", one);
    auto requests = [&] {
        auto modbusTemplate = dev->getModbusTemplate();
        return modbusTemplate ? static_cast<int>(modbusTemplate->getDefRequestNb()) : -1;
    };
    ASSERT_EQ(requests(), 1);
    EXPECT_EQ(requests(), 1); // asked again, the same

    struct Step {
        const char* what;
        std::function<void()> change;
        int requests; // -1: no Modbus template
    };
    const auto first = dev->m_deviceConfig->m_siTemplate;
    const auto oneRequest = templateFile("other", one);
    const std::vector<Step> steps = {
        {"a template installed in the device's file", [&] { first->loadFromFile(templateFile("dev", two)->getPath()); },
         2},
        {"the configuration names another file", [&] { dev->m_deviceConfig->m_siTemplate = oneRequest; }, 1},
        {"back to the first file, unchanged since", [&] { dev->m_deviceConfig->m_siTemplate = first; }, 2},
        {"a file without template",
         [&] { dev->m_deviceConfig->m_siTemplate = std::make_shared<si::SiTemplateFile>("gone"); }, -1},
        {"no file", [&] { dev->m_deviceConfig->m_siTemplate.reset(); }, -1},
        {"a file again", [&] { dev->m_deviceConfig->m_siTemplate = oneRequest; }, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(requests(), step.requests);
        EXPECT_EQ(static_cast<bool>(dev->getTemplate()), step.requests >= 0);
        EXPECT_EQ(dev->getSiVariableHeaders().size(), static_cast<size_t>(std::max(step.requests, 0)));
    }
}

TEST_F(ModbusDevice, TagOrNameFindsTheEarlierRequest) {
    auto dev = device("modbusTCP", R"([
        {"index":0,"registerType":4,"address":0,"size":2,"variableType":1,"name":"A","tag":"T","action":4},
        {"index":1,"registerType":3,"address":0,"size":2,"variableType":1,"name":"B","tag":"T","action":4}])");
    auto [request, def] = dev->getVariableForTagOrName({"T", false});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->m_index, 0u);
    EXPECT_EQ(def->m_name, "B"); // holding registers are grouped before input registers
    EXPECT_EQ(dev->getVariableForTagOrName({"A", true}).second->m_name, "A");
    EXPECT_FALSE(dev->getVariableForTagOrName({"none", true}).first);
}

} // namespace

} // namespace si_device_modbus_test
