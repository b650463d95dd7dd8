// The template-based scanners at one address: the fixed checks and the constraints on the values
// a matching device answers, the messages of the ways that failed, inner scanners, and the
// dynamic scanner that grows the base template with the optional blocks the device answers.
#include "discovery/ScannerForModbusDeviceWithDynamicTemplate.h"
#include "discovery/ScannerForModbusDeviceWithSimpleTemplate.h"

#include "discovery/DiscoveryBoard.h"
#include "discovery/ScanRecorder.h"
#include "protocols/modbus/ModbusException.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/ModbusSerialMasterBoard.h"
#include "support/RecordingDeviceDataStore.h"
#include "support/ScriptedModbusHal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace template_scanners_test {

namespace {

using Scan::ConstraintForScannedDevice;
using Scan::DeviceFamily;
using Scan::ScannerForModbusDeviceWithSimpleTemplate;
using tolmtest::ScriptedModbusHal;
using Config = ScannerForModbusDeviceWithSimpleTemplate::ModbusTemplateFoScanner;

constexpr auto kSerial = Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;
constexpr auto kEthernet = Common::InterfaceType::INTERFACE_TYPE_ETHERNET;

// A simple scanner of given ways.
class WaysScanner : public ScannerForModbusDeviceWithSimpleTemplate {
public:
    explicit WaysScanner(std::vector<Config> configs, DeviceFamily family = DeviceFamily::GROWATT_MODBUS)
        : ScannerForModbusDeviceWithSimpleTemplate(family, 26, ""), m_configs(std::move(configs)) {}
    // The returned configs are copies, but the templates in them are shared pointers, so each scan
    // starts from the same template objects that the test holds.
    std::vector<Config> makeTemplateConfigs(Common::InterfaceType) const override { return m_configs; }
    std::vector<Config> m_configs;
};

// A scanner whose single way is an inner scanner.
class InnerScanner : public ScannerForModbusDeviceWithSimpleTemplate {
public:
    explicit InnerScanner(std::shared_ptr<Scan::ModbusFamilyScanner> inner)
        : ScannerForModbusDeviceWithSimpleTemplate(DeviceFamily::GROWATT_MODBUS, 26, ""), m_inner(std::move(inner)) {}
    // A way may be a whole scanner instead of a template; the pointer converts to the list's
    // element type.
    std::vector<WayToScanOne> makeWayToScanOneList(Common::InterfaceType) const override { return {m_inner}; }
    std::shared_ptr<Scan::ModbusFamilyScanner> m_inner;
};

class TemplateScanners : public tolmtest::DiscoveryBoard {
protected:
    // The model given here ends up as the template's name, by which the tests tell which way
    // matched.
    Config config(const std::vector<std::string_view>& variables, const char* model = "M1",
                  std::vector<ConstraintForScannedDevice> constraints = {}) {
        return {lines(variables, model), std::move(constraints)};
    }
    // Asks one address on the fixture's serial master, with no host and with the scanner's own
    // family, so exceptions from scanOne reach the test directly.
    Scan::ModbusFamilyScanner::ScanResult one(Scan::ModbusFamilyScanner& s, unsigned char slave,
                                              Common::InterfaceType iface = kSerial) {
        auto cb = recorder.callback();
        return s.scanOne(*hal, iface, s.getExpectedFamily(), 100, slave, "", 0, cb);
    }

    tolmtest::ScopedInstalledDaqConfig daq;
    std::shared_ptr<ScriptedModbusHal> hal = std::make_shared<ScriptedModbusHal>(false);
    tolmtest::ScanRecorder recorder;
    tolmtest::LogCapture log{26};
};

TEST_F(TemplateScanners, GridFrequencyMustBeFiftyOrSixtyHertz) {
    WaysScanner s({config({"3;10;U16;;Id;Id;1;0;;4", "3;11;U16;;Freq;GridFrequency;0.1;0;Hz;4"})});
    struct Case {
        uint16_t raw;
        bool found;
    };
    // The factor is 0.1, so 490 reads 49.0 Hz and 610 reads 61.0 Hz, both still accepted, while
    // 489 (48.9 Hz) and 612 (61.2 Hz) are refused. 550 lies between the two grid frequencies and
    // is refused too, so the check is not one range from 49 to 61.
    for (const Case& c : {Case{500, true}, Case{600, true}, Case{610, true}, Case{490, true}, Case{550, false},
                          Case{489, false}, Case{612, false}, Case{0xFFFF, false}}) {
        recorder.clear();
        hal->setRegister(5, 11, c.raw);
        auto r = one(s, 5);
        EXPECT_EQ(static_cast<bool>(r.device), c.found) << c.raw;
        // The full text is compared for 550 only. For the other values the expected text has no
        // number and must not occur; the count of messages below covers their refusals.
        EXPECT_EQ(recorder.count("Non Growatt device found at @5. Error : invalid value for GridFrequency (" +
                                 std::string(c.raw == 550 ? "55" : "") + " Hz)"),
                  c.raw == 550 ? 1u : 0u)
            << c.raw << " " << (recorder.messages().empty() ? "" : recorder.messages().front());
        EXPECT_EQ(recorder.messages().size(), c.found ? 0u : 1u) << c.raw;
    }
}

TEST_F(TemplateScanners, SlaveAddressModelSerialAndSilentAddresses) {
    WaysScanner s(
        {config({"3;10;U16;;Id;Id;1;0;;4", "3;11;U16;;Addr;SlaveAddress;1;0;;4",
                 "3;20_8;STRING;;Model;DisplayModel;1;0;;4", "3;30_8;STRING;;Sn;DisplaySerialNumber;1;0;;4"})});
    // The device is asked at address 5 but reports 3 as its own, which refuses it although every
    // register answers.
    hal->setRegister(5, 11, 3);
    hal->setText(5, 20, "AB__");
    // The literal is split because a hex escape takes all the hex digits that follow: written as
    // one piece, the 9 would become part of the escape.
    hal->setText(5, 30,
                 "SN\x01"
                 "9");
    auto r = one(s, 5);
    EXPECT_FALSE(r.device);
    EXPECT_EQ(recorder.messages(),
              std::vector<std::string>{"Non Growatt device found at @5. Error : invalid value for SlaveAddress (3)"});
    EXPECT_TRUE(log.contains("Scan device GROWATT_MODBUS @5, trying template "));
    EXPECT_TRUE(log.contains("Scan device GROWATT_MODBUS -> Error : invalid value for SlaveAddress (3) in "));

    recorder.clear();
    hal->setRegister(5, 11, 5);
    r = one(s, 5);
    ASSERT_TRUE(r.device);
    ASSERT_TRUE(r.templateForDevice);
    // The result must not share the scanner's template, which serves every later address; a change
    // made for one device would show in the next.
    EXPECT_NE(r.templateForDevice.get(), s.m_configs[0].modbusTemplate.get()) << "a private copy";
    EXPECT_EQ(r.device->m_model, "AB") << "trailing underscores dropped";
    // The control byte 0x01 is replaced by an underscore, not removed, so the length of the serial
    // number is kept.
    EXPECT_EQ(r.device->m_serial, "SN_9") << "no control byte";
    EXPECT_EQ(r.device->m_address, 5);
    EXPECT_FALSE(r.device->m_compatibleDefFiles.empty());
    EXPECT_TRUE(recorder.messages().empty());
    EXPECT_TRUE(log.contains("Scan device GROWATT_MODBUS -> Ok in "));

    // Nothing answered: no message.
    recorder.clear();
    // Silence is told apart from refusal: a silent address only leaves a "Timeout" line in the
    // log, while a device with wrong values also gives the user a message.
    r = one(s, 9);
    EXPECT_FALSE(r.device);
    EXPECT_TRUE(recorder.messages().empty());
    EXPECT_TRUE(log.contains("Scan device GROWATT_MODBUS -> Timeout in "));
}

TEST_F(TemplateScanners, Constraints) {
    // Kind has the factor 0.5, and constraints compare the scaled value: raw 4 reads 2 and is in
    // the list {1, 2}, raw 5 reads 2.5 and is not.
    const std::vector<std::string_view> vars = {"3;10;U16;;Id;Id;1;0;;4", "3;11;U16;;Kind;Kind;0.5;0;;4",
                                                "3;20_8;STRING;;Model;DisplayModel;1;0;;4"};
    hal->setText(5, 20, "SUN2000");
    struct Case {
        ConstraintForScannedDevice constraint;
        uint16_t kind;
        bool found;
        const char* message;
    };
    // A constraint is a tag, an expected text and a list of allowed values. "SUN" is met by
    // "SUN2000", so the text need not be the whole value. The tag-expected form asks only that the
    // tag exists, whatever its value, and an empty tag constrains nothing.
    const Case cases[] = {
        {{"DisplayModel", "SUN", {}}, 4, true, ""},
        {{"DisplayModel", "SOL", {}},
         4,
         false,
         "Non Growatt device found at @5. Error : invalid value for DisplayModel (SUN2000), SOL was expected"},
        {{"Kind", "", {1, 2}}, 4, true, ""},
        {{"Kind", "", {1, 2}}, 5, false, "Non Growatt device found at @5. Error : invalid value for Kind (2.500000)"},
        {ConstraintForScannedDevice::makeConstraintTagExpected("Kind"), 5, true, ""},
        {{"", "X", {9}}, 5, true, ""},
    };
    for (const Case& c : cases) {
        recorder.clear();
        hal->setRegister(5, 11, c.kind);
        WaysScanner s({config(vars, "M1", {c.constraint})});
        auto r = one(s, 5);
        EXPECT_EQ(static_cast<bool>(r.device), c.found) << c.message;
        if (!c.found) {
            ASSERT_EQ(recorder.messages().size(), 1u);
            EXPECT_EQ(recorder.messages()[0], c.message);
        }
    }
    // A tag the template lacks: reported, and met.
    for (const auto& constraint :
         {ConstraintForScannedDevice{"Nope", "A", {}}, ConstraintForScannedDevice{"Nope", "", {1}},
          ConstraintForScannedDevice::makeConstraintTagExpected("Nope")}) {
        // A new capture for each constraint keeps the report of one from satisfying the check of
        // the next. It must exist before the scan that raises the report.
        tolmtest::AssertCapture asserts;
        WaysScanner s({config(vars, "M1", {constraint})});
        // A tag missing from the template says nothing about the device, so the device is still
        // accepted.
        EXPECT_TRUE(one(s, 5).device);
        bool said = false;
        // A find result of 0 means the message starts with this text; the rest of the file name is
        // left open.
        for (const auto& m : asserts.messages())
            said |=
                m.find("***** [ASSERT] Tag Nope doesn't exist but should be in C01_modbusRTU_Inverter_Acme_M1") == 0;
        EXPECT_TRUE(said);
    }
}

TEST_F(TemplateScanners, WaysInOrderAndTheirMessages) {
    // Register 10 is never set in this test and reads 10, so a demand for 12345 makes way A fail
    // on a device that does answer.
    const ConstraintForScannedDevice refuse{"Id", "", {12345}};
    const auto a = config({"3;10;U16;;Id;Id;1;0;;4"}, "A", {refuse});
    const auto b = config({"3;10;U16;;Id;Id;1;0;;4"}, "B");
    hal->addDevice(5);
    // Two ways, both failing: the model names each message.
    {
        WaysScanner s({a, a});
        EXPECT_FALSE(one(s, 5).device);
        // With more than one way, the message names the model of the way that failed, "(A)" here;
        // the scanners with a single way above give the message without it. The same way listed
        // twice is tried and reported twice.
        EXPECT_EQ(recorder.count("Non Growatt (A) device found at @5. Error : invalid value for Id (10)"), 2u);
    }
    // The second way finds the device: the first one's message is dropped.
    recorder.clear();
    {
        WaysScanner s({a, b});
        auto r = one(s, 5);
        ASSERT_TRUE(r.device);
        EXPECT_EQ(r.templateForDevice->m_templateName, "B");
        // Messages of failed ways are held back until the outcome is known, so a later match
        // leaves the user with no errors.
        EXPECT_TRUE(recorder.messages().empty());
    }
    // An inner scanner as a way.
    auto inner = std::make_shared<WaysScanner>(std::vector<Config>{b});
    // The outer scanner has no template of its own; the device and the template come from the
    // inner scanner's result.
    InnerScanner outer(inner);
    auto r = one(outer, 5);
    ASSERT_TRUE(r.device);
    EXPECT_EQ(r.templateForDevice->m_templateName, "B");
    // No way at all: nothing found.
    WaysScanner none({});
    EXPECT_FALSE(one(none, 5).device);
}

TEST_F(TemplateScanners, TemplateWithoutRequestAbortsTheInterval) {
    // A template without variables gives no register to read, so nothing could tell a device from
    // silence.
    auto empty = std::make_shared<Modbus::ModbusTemplate>("Empty.csv");
    WaysScanner s({Config{empty, {}}});
    try {
        one(s, 5);
        FAIL() << "no exception";
    } catch (const UtilsCpp::MalformedFileException& e) {
        EXPECT_EQ(std::string(UtilsCpp::GetWebMsg(e)), "Malformed file  : Empty.csv");
    }
    auto cb = recorder.callback();
    // scanOne throws, but scan turns the exception into a message. Address -1 asks for the whole
    // bus, and the single message shows that the walk stops at the first failure instead of
    // repeating it for each address.
    s.scan(hal, kSerial, DeviceFamily::GROWATT_MODBUS, 100, 5, -1, 0, "", 0, cb, true);
    EXPECT_EQ(recorder.count("Scan aborted because of Malformed file  : Empty.csv"), 1u);
    // Neither call got as far as reading a register.
    EXPECT_EQ(hal->reads().size(), 0u);
}

TEST_F(TemplateScanners, RefusedHostEndsTheAddress) {
    auto tcp = std::make_shared<ScriptedModbusHal>(true);
    tcp->refuseHost("10.0.0.9");
    WaysScanner s({config({"3;10;U16;;Id;Id;1;0;;4"})});
    auto cb = recorder.callback();
    // scanOne is called directly because the fixture's helper uses the serial master and passes no
    // host. The refusal has to leave scanOne as an exception, not as an empty result.
    EXPECT_THROW(s.scanOne(*tcp, kEthernet, DeviceFamily::GROWATT_MODBUS, 100, 1, "10.0.0.9", 502, cb),
                 Modbus::TcpConnectionFailureException);
}

// The line speed a device reports against the RTU master's line, on a pty with the simulated
// slave.
TEST_F(TemplateScanners, BaudrateAgainstTheSerialLine) {
    tolmtest::ModbusSerialMasterBoard board(19200);
    board.sim.setSlaves({1});
    auto master = std::make_shared<tolmtest::OpenSerialMaster>(13, false, board.line.link(), board.store);
    master->pendingOnly = true;
    master->apply(tolmtest::ModbusSerialMasterBoard::daq({}));
    master->startHal();
    WaysScanner s({config({"3;10;U16;;Id;Id;1;0;;4", "3;11;U32;;Speed;Baudrate;1;0;;4"})});
    auto cb = recorder.callback();
    // The speed is a U32 over registers 11 and 12, high word first: 0 * 65536 + 9600 = 9600,
    // against a line that runs at 19200. The device answers correctly and is refused for the
    // mismatch alone.
    board.sim.setHolding(11, 0);
    board.sim.setHolding(12, 9600);
    auto r = s.scanOne(*master, kSerial, DeviceFamily::GROWATT_MODBUS, 1000, 1, "", 0, cb);
    EXPECT_FALSE(r.device);
    EXPECT_EQ(recorder.count("Non Growatt device found at @1. Error : invalid value for Baudrate (9600)"), 1u);
    // Only the low word changes, and the reported speed now equals that of the line.
    board.sim.setHolding(12, 19200);
    r = s.scanOne(*master, kSerial, DeviceFamily::GROWATT_MODBUS, 1000, 1, "", 0, cb);
    EXPECT_TRUE(r.device);
    // The checks above are non-fatal, so a failed one still reaches this shutdown.
    master->stopHal();
    master->unBindComPort();
}

// Base template plus two optional blocks, the second one answering.
class TwoOptional : public Scan::ScannerForModbusDeviceWithDynamicTemplate {
public:
    TwoOptional(std::shared_ptr<Modbus::ModbusTemplate> base, std::vector<std::shared_ptr<Modbus::ModbusTemplate>> opt)
        : ScannerForModbusDeviceWithDynamicTemplate(DeviceFamily::GROWATT_MODBUS, 26, ""), m_base(std::move(base)),
          m_optional(std::move(opt)) {}
    // Hands out the very template the test holds, so the test can see whether growing it touched
    // the original.
    Config makeBaseTemplate(Common::InterfaceType) const override { return {m_base, {}}; }
    std::vector<std::shared_ptr<Modbus::ModbusTemplate>> makeOptionalTemplates(Common::InterfaceType) const override {
        return m_optional;
    }
    std::shared_ptr<Modbus::ModbusTemplate> m_base;
    std::vector<std::shared_ptr<Modbus::ModbusTemplate>> m_optional;
};

TEST_F(TemplateScanners, DynamicTemplateGrowsWithTheOptionalBlocksAnswered) {
    auto base = lines({"3;10;U16;;Id;Id;1;0;;4", "3;20_4;STRING;;Model;DisplayModel;1;0;;4"}, "Base");
    auto silent = lines({"3;100;U16;;Battery;Battery;1;0;;4"}, "Opt1");
    auto meter = lines({"3;200;U16;;MeterP;MeterP;1;0;W;4", "3;201;U16;;MeterQ;MeterQ;1;0;;4"}, "Opt2");
    // The device answers register 100 with a Modbus exception, code 2 (illegal data address), so
    // the first block is left out while the scan goes on to the second.
    hal->setException(5, 100, 2);
    hal->setText(5, 20, "X100");
    TwoOptional s(base, {silent, meter});
    auto r = one(s, 5);
    ASSERT_TRUE(r.device);
    const auto& t = *r.templateForDevice;
    ASSERT_EQ(t.getNbOfVariables(), 4u);
    std::vector<std::string> names;
    std::vector<int64_t> indexes;
    for (const auto& v : t.getVariables()) {
        names.push_back(v->m_name);
        indexes.push_back(v->m_index);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Id", "Model", "MeterP", "MeterQ"}));
    // Added variables are numbered on from the base: after 0 and 1, the meter block takes 2 and 3,
    // with no gap for the block left out.
    EXPECT_EQ(indexes, (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_TRUE(log.contains("2 optional variables added in "));
    // The model read from the device replaces "Base" as the template's name.
    EXPECT_EQ(t.m_templateName, "X100");
    // The hash is taken from the finished template, so the file name depends on the blocks the
    // device answered as well as on its model.
    const std::string suffix = "_" + Scan::Internal::getHashForTemplate(t) + ".csv";
    // Were the name shorter than the suffix, the subtraction below would wrap around and substr
    // would throw.
    ASSERT_GT(t.m_defFileName.size(), suffix.size());
    EXPECT_EQ(t.m_defFileName.substr(t.m_defFileName.size() - suffix.size()), suffix);
    EXPECT_EQ(t.m_defFileName.rfind("C01_modbusRTU_Inverter_Acme_X100_", 0), 0u) << t.m_defFileName;
    EXPECT_EQ(r.device->m_defaultDefFileName, t.m_defFileName);
    EXPECT_TRUE(log.contains("Def file name is updated to " + t.m_defFileName));
    EXPECT_EQ(base->getNbOfVariables(), 2u) << "the base template is left as it was";

    // Nothing optional answers and the model reads empty: base kept, warning with the old name.
    hal->setException(5, 200, 2);
    // Both registers of the meter block must fail, so that no part of it can still answer.
    hal->setException(5, 201, 2);
    // Eight zero bytes fill all four registers of Model, leaving nothing of "X100" behind.
    hal->setText(5, 20, std::string(8, '\0'));
    // The first scan logged "optional variables added", which would break the check below that the
    // line is absent.
    log.clear();
    // t refers to the template of the earlier result, which this assignment may release, so t must
    // not be used from here on.
    r = one(s, 5);
    ASSERT_TRUE(r.device);
    EXPECT_EQ(r.templateForDevice->getNbOfVariables(), 2u);
    EXPECT_FALSE(log.contains("optional variables added"));
    EXPECT_TRUE(
        log.contains("Def file name " + base->m_defFileName + " should be updated with model name but it's empty !"));
}

} // namespace

} // namespace template_scanners_test
