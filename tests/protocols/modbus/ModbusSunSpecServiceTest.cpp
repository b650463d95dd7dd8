/*
 * Runs the SunSpec detection and model walk against simulated Modbus slaves, over TCP and on a
 * serial line. A Chain lays the marker and the models into the simulator's registers;
 * CreateTemplate finds the marker, follows the model headers, looks up a description file for each
 * model number and returns a result with a template of variables. The tests compare names,
 * addresses, types, messages and the requests the slave received. One test then polls the slave
 * with the variables found. Tests that add devices to the shared configuration remove them again
 * between cases.
 */
#include "protocols/modbus/ModbusSunSpec.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusHalTCP.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/ModbusSerialMasterBoard.h"
#include "support/RecordingModbusDataStore.h"
#include "support/SilentTcpServer.h"
#include "support/SunSpecImage.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"
#include "support/sim/ModbusSlaveSim.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace modbus_sun_spec_service_test {

using namespace Modbus;

namespace {

using tolmtest::Chain;
using tolmtest::commonModel;
using tolmtest::kModel1;

// Minimal description files: the common model, an inverter model with scale factors, a model with
// a fixed and a repeating block, one with only a repeating block, and one that is not XML.
const char* kModel103 = R"(<?xml version="1.0"?>
<sunSpecModels v="1">
  <model id="103" len="50">
    <block len="50">
      <point id="A" offset="0" type="uint16" sf="A_SF" units="A"/>
      <point id="A_SF" offset="4" type="sunssf"/>
      <point id="W" offset="12" type="int16" sf="W_SF" units="W"/>
      <point id="W_SF" offset="13" type="sunssf"/>
      <point id="Evt1" offset="38" type="bitfield32"/>
      <point id="Odd" offset="40" type="complex128"/>
      <point id="St" offset="36" type="enum16"/>
    </block>
  </model>
</sunSpecModels>
)";

// Fixed block of 8, repeating block of 20; the first point of the repetition has no offset.
const char* kModel160 = R"(<?xml version="1.0"?>
<sunSpecModels v="1">
  <model id="160">
    <block len="8">
      <point id="DCA_SF" offset="0" type="sunssf"/>
      <point id="N" offset="7" type="count"/>
    </block>
    <block type="repeating" len="20">
      <point id="ID" type="uint16"/>
      <point id="IDStr" offset="1" type="string" len="8"/>
      <point id="DCW" offset="11" type="uint16" sf="DCW_SF"/>
    </block>
  </model>
</sunSpecModels>
)";

// Only a repeating block: the repetitions start right after the header.
const char* kModel401 = R"(<?xml version="1.0"?>
<sunSpecModels v="1">
  <model id="401">
    <block type="repeating" len="4">
      <point id="InDCA" offset="1" type="int16"/>
    </block>
    <block type="odd" len="2">
      <point id="X" offset="0" type="uint16"/>
    </block>
    <block type="fixed">
      <point id="Y" offset="0" type="uint16"/>
    </block>
    <block len="0">
      <point id="Z" offset="0" type="uint16"/>
    </block>
  </model>
</sunSpecModels>
)";

// The block and model elements are never closed, so an XML parser has to reject the text.
const char* kMalformed = "<?xml version=\"1.0\"?><sunSpecModels><model><block len=\"2\"></sunSpecModels>";

// An external entity: the file is read without it, nothing is fetched.
const char* kModel64 = R"(<?xml version="1.0"?>
<!DOCTYPE sunSpecModels [<!ENTITY ext SYSTEM "http://127.0.0.1:1/x">]>
<sunSpecModels><model><block len="2">&ext;<point id="X" offset="0" type="uint16"/></block></model></sunSpecModels>
)";

// The scanner's side of the progress report.
class RecordingScanCallback : public SunSpecScanCallback {
public:
    // Stores each report in order of arrival, so a test can compare the number of reports with the
    // number of messages and look at the last one.
    void invokeScanCallbackForSunSpec(int logModule, bool inProgress, const std::string& scanLog, int code) override {
        calls.push_back({logModule, inProgress, scanLog, code});
    }
    struct Call {
        int logModule;
        bool inProgress;
        std::string scanLog;
        int code;
    };
    std::vector<Call> calls;
};

// Gives each test a temporary working directory with description files, a slave simulator on TCP
// and a running TCP master. Messages of the service are gathered in `messages`, which grows over
// several scans unless a test clears it.
class SunSpecService : public ::testing::Test {
protected:
    // The service opens its description files by a path relative to the working directory, named
    // by the model number padded to five digits. Model 120 gets the malformed text, and numbers
    // not written here, such as 7, have no file.
    SunSpecService() : cwd(work.path()) {
        work.write("files/modbus-sunspec/models/smdx_00001.xml", kModel1);
        work.write("files/modbus-sunspec/models/smdx_00103.xml", kModel103);
        work.write("files/modbus-sunspec/models/smdx_00160.xml", kModel160);
        work.write("files/modbus-sunspec/models/smdx_00401.xml", kModel401);
        work.write("files/modbus-sunspec/models/smdx_00064.xml", kModel64);
        work.write("files/modbus-sunspec/models/smdx_00120.xml", kMalformed);
        port = sim.startTcp();
        master->startHal();
    }
    ~SunSpecService() override {
        // The master is stopped first, while the slave it talks to is still there.
        master->stopHal();
        sim.stop();
    }

    // Scans slave 1 of the fixture's simulator. The result pairs the status with the template,
    // which is null unless the status is SUNSPEC_FOUND.
    std::pair<ModbusSunSpec::ScanResult, std::shared_ptr<ModbusSunSpecTemplate>> scan(uint32_t timeoutMs = 2000) {
        return service.CreateTemplate(master, "127.0.0.1", port, 1, timeoutMs,
                                      [this](const std::string& line) { messages.push_back(line); });
    }
    // Matches a whole message, so the text must include the address part where the service adds
    // one.
    bool said(const std::string& text) const {
        for (const auto& m : messages)
            if (m == text)
                return true;
        return false;
    }
    std::string addr() const { return "1 127.0.0.1:" + std::to_string(port); }
    // If two variables had the same name the later one would win. Callers test with count() first,
    // because operator[] on a missing name would insert a null pointer.
    std::map<std::string, std::shared_ptr<DefVariable2>> byName(const ModbusSunSpecTemplate& t) const {
        std::map<std::string, std::shared_ptr<DefVariable2>> out;
        for (const auto& v : t.m_variables)
            out[v->m_name] = v;
        return out;
    }

    // Must stay ahead of `cwd`, whose initializer reads the path of this directory.
    tolmtest::TempDir work;
    tolmtest::WorkingDirectory cwd;
    // The service's own log lines (module 0).
    tolmtest::LogCapture log{0};
    tolmsim::ModbusSlaveSim sim{1};
    uint16_t port = 0;
    std::shared_ptr<tolmtest::RecordingModbusDataStore> store = std::make_shared<tolmtest::RecordingModbusDataStore>();
    std::shared_ptr<ModbusHalTCP> master = std::make_shared<ModbusHalTCP>(13, false, store);
    ModbusSunSpec service;
    std::vector<std::string> messages;
};

TEST_F(SunSpecService, CommonAndInverterModelsMakeATemplate) {
    Chain chain(sim, 40000);
    // model() returns the address of the model's header. The marker fills 40000 and 40001, so
    // model 1 starts at 40002; two header registers and 66 of data put the next header at 40002 +
    // 2 + 66 = 40070.
    const uint16_t m1 = chain.model(1, 66, commonModel());
    const uint16_t m103 = chain.model(103, 50);
    chain.end();

    auto progress = std::make_shared<RecordingScanCallback>();
    // Has to be set before the scan, since the reports are made while it runs.
    service.setProgressCallback(progress);
    auto [result, t] = scan();
    ASSERT_EQ(result, ModbusSunSpec::SUNSPEC_FOUND);
    ASSERT_TRUE(t);
    EXPECT_EQ(m1, 40002);
    // One report per message, each with the log so far; no scan in progress, no result: code -1.
    ASSERT_EQ(progress->calls.size(), messages.size());
    EXPECT_EQ(progress->calls.back().code, -1);
    EXPECT_FALSE(progress->calls.back().inProgress);
    EXPECT_EQ(progress->calls.back().scanLog, service.scanStatus().m_scanLog);
    EXPECT_EQ(m103, 40070);
    EXPECT_TRUE(said("SunSpec device found at @" + addr() + "."));
    EXPECT_TRUE(said("Found table 1:66 at 40002@" + addr()));
    EXPECT_TRUE(said("Found table 103:50 at 40070@" + addr()));
    // A point of unknown type is reported and left out, and the points after it are still taken.
    EXPECT_TRUE(said("Table 103. Type complex128 not supported."));
    EXPECT_TRUE(log.contains("ModbusSunSpec::ReadTable: table 103. Type complex128 not supported"));
    EXPECT_TRUE(
        log.contains("ModbusSunSpec::ReadTable: XML file \"./files/modbus-sunspec/models/smdx_00103.xml\" open OK."));

    EXPECT_EQ(t->m_manufacturer, "Maker");
    EXPECT_EQ(t->m_model, "PV-5000");
    EXPECT_EQ(t->m_options, "opt");
    EXPECT_EQ(t->m_version, "1.2.3");
    EXPECT_EQ(t->m_serial, "SN0042");
    EXPECT_EQ(t->m_protocol, "modbusTCP");
    EXPECT_EQ(t->m_category, "inverter");
    EXPECT_EQ(t->m_address, 1);
    EXPECT_EQ(t->m_ipAddress, "127.0.0.1");
    EXPECT_EQ(t->m_port, port);
    EXPECT_TRUE(t->m_enable);
    // Every message is also a time-stamped line of the scan status.
    const std::string scanLog = service.scanStatus().m_scanLog;
    EXPECT_NE(scanLog.find(":Found table 103:50 at 40070@" + addr() + "\n"), std::string::npos) << scanLog;
    EXPECT_EQ(scanLog[4], '-');

    // Walk order, increasing indexes; the pad of model 1 and the unknown type of model 103 leave gaps.
    std::vector<std::pair<std::string, int64_t>> order;
    for (const auto& v : t->m_variables)
        order.emplace_back(v->m_name, v->m_index);
    // The numbers missing are 9 for the pad and 17 for the complex128 point, so a skipped point
    // still uses up an index. Order follows the description file and not the offsets: Evt1 at
    // offset 38 comes before St at offset 36.
    const std::vector<std::pair<std::string, int64_t>> expected = {
        {"1_tableId", 1},    {"1_tableSize", 2},    {"1_Mn", 3},      {"1_Md", 4},
        {"1_Opt", 5},        {"1_Vr", 6},           {"1_SN", 7},      {"1_DA", 8},
        {"103_tableId", 10}, {"103_tableSize", 11}, {"103_A", 12},    {"103_A_SF", 13},
        {"103_W", 14},       {"103_W_SF", 15},      {"103_Evt1", 16}, {"103_St", 18},
    };
    EXPECT_EQ(order, expected);

    struct Case {
        const char* name;
        int64_t address;
        Common::VariableType2 type;
        int64_t size;
        int action;
        const char* tag;
        const char* unit;
        const char* scaleFactor;
    };
    // An address is the header address plus 2 plus the point's offset: 103_W is 40070 + 2 + 12 =
    // 40084. Sizes are given for strings only, in bytes, so 16 registers make 32. Points of the
    // common model have action 1 and those of the inverter model action 4. A scale factor gets the
    // model number as prefix, like the variable it names.
    const Case cases[] = {
        {"1_tableId", 40002, Common::VAR2_INT16, 0, 1, "", "", ""},
        {"1_tableSize", 40003, Common::VAR2_INT16, 0, 1, "", "", ""},
        {"1_Mn", 40004, Common::VAR2_STRING, 32, 1, "", "", ""},
        {"1_Md", 40020, Common::VAR2_STRING, 32, 1, "DisplayModel", "", ""},
        {"1_SN", 40052, Common::VAR2_STRING, 32, 1, "DisplaySerialNumber", "", ""},
        {"1_DA", 40068, Common::VAR2_UINT16, 0, 1, "", "", ""},
        {"103_tableId", 40070, Common::VAR2_INT16, 0, 4, "", "", ""},
        {"103_A", 40072, Common::VAR2_UINT16, 0, 4, "", "A", "103_A_SF"},
        {"103_W", 40084, Common::VAR2_INT16, 0, 4, "", "W", "103_W_SF"},
        {"103_W_SF", 40085, Common::VAR2_INT16, 0, 4, "", "", ""},
        {"103_Evt1", 40110, Common::VAR2_UINT32, 0, 4, "", "", ""},
        {"103_St", 40108, Common::VAR2_UINT16, 0, 4, "", "", ""},
    };
    auto vars = byName(*t);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the test on a missing name, which would otherwise be dereferenced as a null
        // pointer on the next line.
        ASSERT_TRUE(vars.count(c.name));
        const auto& v = *vars[c.name];
        EXPECT_EQ(v.m_address, c.address);
        EXPECT_EQ(v.m_registerType, REGISTER_TYPE_HOLDING);
        EXPECT_EQ(v.m_variableType, c.type);
        EXPECT_EQ(v.m_size, c.size);
        EXPECT_EQ(v.m_action, c.action);
        EXPECT_EQ(v.m_tag, c.tag);
        EXPECT_EQ(v.m_unit, c.unit);
        EXPECT_EQ(v.m_scaleFactor, c.scaleFactor);
    }

    // Detection, three headers, and the common model's range once more.
    std::vector<std::vector<uint8_t>> reads;
    for (const auto& pdu : sim.pdus())
        reads.push_back(pdu);
    // Each request is function 3, a start address and a count. 0x9C40 is 40000 for the marker;
    // 0x9C42, 0x9C86 and 0x9CBA are the headers at 40002, 40070 and 40122, the last being the end
    // marker. The read of 66 starts at the header, not at the data, and so ends at 40067, the last
    // register of the serial number.
    const std::vector<std::vector<uint8_t>> wanted = {
        {3, 0x9C, 0x40, 0, 2}, {3, 0x9C, 0x42, 0, 2}, {3, 0x9C, 0x42, 0, 66},
        {3, 0x9C, 0x86, 0, 2}, {3, 0x9C, 0xBA, 0, 2},
    };
    EXPECT_EQ(reads, wanted);
}

TEST_F(SunSpecService, RepeatingBlocksFollowTheFixedBlockOfTheirOwnModel) {
    Chain chain(sim, 40000);
    chain.model(1, 66, commonModel());
    // 8 fixed + 2 x 20 repeated; 48 - 8 = 40 leaves exactly two passes.
    const uint16_t m160 = chain.model(160, 48);
    // Only a repeating block: F is 0 whatever model came before; 10 / 4 = 2 passes.
    const uint16_t m401 = chain.model(401, 10);
    chain.end();

    auto [result, t] = scan();
    ASSERT_EQ(result, ModbusSunSpec::SUNSPEC_FOUND);
    auto vars = byName(*t);
    struct Case {
        const char* name;
        int64_t address;
    };
    // With model 160 at 40070, the first pass starts at 40070 + 2 + 8 = 40080 and the second 20
    // registers later at 40100. ID has no offset and sits at the start of its pass. The pass
    // number, counted from 0, goes between model number and point name. The block of type "odd" is
    // reported, yet its point X is placed like one of a fixed block, without a pass number.
    const Case cases[] = {
        {"160_DCA_SF", m160 + 2},          {"160_N", m160 + 2 + 7},
        {"160_0_ID", m160 + 2 + 8},        {"160_0_IDStr", m160 + 2 + 8 + 1},
        {"160_0_DCW", m160 + 2 + 8 + 11},  {"160_1_ID", m160 + 2 + 8 + 20},
        {"160_1_DCW", m160 + 2 + 28 + 11}, {"401_0_InDCA", m401 + 2 + 1},
        {"401_1_InDCA", m401 + 2 + 4 + 1}, {"401_X", m401 + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vars.count(c.name));
        EXPECT_EQ(vars[c.name]->m_address, c.address);
    }
    // A third pass would need 60 registers after the fixed block of model 160 and 12 in model 401,
    // where only 40 and 10 are declared. The two registers left over in model 401 get no variable.
    EXPECT_FALSE(vars.count("160_2_ID"));
    EXPECT_FALSE(vars.count("401_2_InDCA"));
    // Y is in a block without a length and Z in one of length 0. Both blocks are reported and
    // yield nothing.
    EXPECT_FALSE(vars.count("401_Y"));
    EXPECT_FALSE(vars.count("401_Z"));
    // These names were asserted to exist in the loop above, so operator[] finds them. Eight
    // registers of string give 16 bytes.
    EXPECT_EQ(vars["160_0_IDStr"]->m_size, 16);
    // The scale factor name has the model number but no pass number. It is formed from the
    // attribute alone, as the description of model 160 holds no point DCW_SF.
    EXPECT_EQ(vars["160_0_DCW"]->m_scaleFactor, "160_DCW_SF");
    EXPECT_EQ(vars["401_0_InDCA"]->m_action, 4);
    EXPECT_TRUE(said("Table 401. Block type odd not supported."));
    EXPECT_TRUE(said("Table 401. Block len not found."));
    EXPECT_TRUE(said("Table 401. Block len=0"));
}

TEST_F(SunSpecService, DetectionTriesTheBaseAddressesInOrder) {
    // One device per case: `faults` are met by its requests in turn, `requests` is the number it
    // must have received, and `nonSunSpec` tells whether the message about a foreign device is
    // expected.
    struct Case {
        const char* what;
        std::vector<tolmsim::Fault> faults;
        uint16_t marker; // where "SunS" is; 0xFFFF for nowhere
        int result;
        int requests;
        bool nonSunSpec;
    };
    using F = tolmsim::Fault;
    // The marker is looked for at 40000, then 0, then 50000. An exception or other data leads on
    // to the next address, but silence ends the search, so in the fourth case the marker at 50000
    // is not reached. The foreign device message needs an answer with other data and no marker
    // found in the end: the second case finds other data twice and still stays without it.
    const Case cases[] = {
        {"exception at 40000, marker at 0", {F{F::Exception, 2}}, 0, ModbusSunSpec::SUNSPEC_FOUND, 2, false},
        {"marker at 50000", {}, 50000, ModbusSunSpec::SUNSPEC_FOUND, 3, false},
        {"silent at 40000", {F{F::Silence, 0}}, 0, ModbusSunSpec::SUNSPEC_NOT_FOUND, 1, false},
        {"other data, then silence",
         {F{F::None, 0}, F{F::Silence, 0}},
         50000,
         ModbusSunSpec::SUNSPEC_NOT_FOUND,
         2,
         true},
        {"other data everywhere", {}, 0xFFFF, ModbusSunSpec::SUNSPEC_NOT_FOUND, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tolmsim::ModbusSlaveSim device(1);
        const uint16_t devicePort = device.startTcp();
        // The two registers hold the four characters of the marker, two in each.
        if (c.marker != 0xFFFF) {
            device.setHolding(c.marker, 0x5375);
            device.setHolding(c.marker + 1, 0x6E53);
        }
        device.script(c.faults);
        uint16_t modelAddress = 0;
        // Messages of the case before would otherwise satisfy or spoil the check on the foreign
        // device message.
        messages.clear();
        ModbusSunSpec::LogCallback log = [this](const std::string& line) { messages.push_back(line); };
        const int result = service.IsSunSpecDevice(master, "127.0.0.1", devicePort, 1, modelAddress, 300, log);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(device.requests(), c.requests);
        if (result == ModbusSunSpec::SUNSPEC_FOUND) {
            // The address handed back is that of the first model header, right behind the marker:
            // 50002 for a marker at 50000.
            EXPECT_EQ(modelAddress, c.marker + 2);
        }
        EXPECT_EQ(said("Non SunSpec device found at @1 127.0.0.1:" + std::to_string(devicePort)), c.nonSunSpec);
        device.stop();
    }

    // Nothing listens: the connection failure ends the detection at once.
    uint16_t closedPort = 0;
    {
        // Binding with port 0 lets the system choose a free port, which getsockname then reports.
        // The socket never listens and is closed again, so a connection to that port is refused.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        closedPort = ntohs(a.sin_port);
        ::close(fd);
    }
    // A null log callback is accepted. The connection failure has a result of its own, apart from
    // a device that answers without the marker.
    auto [result, t] = service.CreateTemplate(master, "127.0.0.1", closedPort, 1, 300, nullptr);
    EXPECT_EQ(result, ModbusSunSpec::SUNSPEC_TCP_CONNECTION_FAILED);
    EXPECT_FALSE(t);
}

TEST_F(SunSpecService, BadChainsAndFilesGiveNoTemplateOrStopTheWalk) {
    // `message` is the beginning of a message that must appear, `present` and `absent` are
    // variable names checked when a template is returned, and a negative `requests` leaves the
    // number of requests unchecked.
    struct Case {
        const char* what;
        std::function<void(Chain&)> build;
        int result;
        std::string message;
        std::vector<std::string> present, absent;
        // Faults met by the requests one by one, the detection's first.
        std::vector<tolmsim::Fault> faults = {};
        int requests = -1;
    };
    using F = tolmsim::Fault;
    const F exception{F::Exception, 4};
    const Case cases[] = {
        {"no common model",
         [](Chain& c) {
             // An inverter model alone is not enough: without model 1 the device is refused.
             c.model(103, 50);
             c.end();
         },
         ModbusSunSpec::SUNSPEC_NOT_FOUND,
         "No table 1 for device at @1. Device ignored.",
         {},
         {}},
        {"missing description file stops the walk",
         [](Chain& c) {
             // The walk stops at model 7, so model 103 behind it is lost although its description
             // exists. What was gathered before is kept, and the result is still a found device.
             c.model(1, 66, commonModel());
             c.model(7, 4);
             c.model(103, 50);
             c.end();
         },
         ModbusSunSpec::SUNSPEC_FOUND,
         "No XML file found for table 7. This custom table can not be managed. Please check with the manufacturer.",
         {"1_Md"},
         {"7_tableId", "103_W"}},
        {"malformed description file",
         [](Chain& c) {
             // A description that cannot be parsed is reported with the same words as one that
             // does not exist.
             c.model(1, 66, commonModel());
             c.model(120, 2);
             c.end();
         },
         ModbusSunSpec::SUNSPEC_FOUND,
         "No XML file found for table 120. This custom table can not be managed. Please check with the manufacturer.",
         {"1_SN"},
         {"120_tableId"}},
        {"model shorter than its fixed block",
         [](Chain& c) {
             // Four registers are declared and the fixed block takes eight. No repetition fits,
             // but the fixed block is described in full, so 160_N at offset 7 is present although
             // it lies beyond the declared length.
             c.model(1, 66, commonModel());
             c.model(160, 4);
             c.end();
         },
         ModbusSunSpec::SUNSPEC_FOUND,
         "Found table 160:4 at 40070@",
         {"160_N"},
         {"160_0_ID"}},
        {"entity in a description file is left alone",
         [](Chain& c) {
             // The entity stands in front of point X inside the block, so finding 64_X shows that
             // reading goes on behind it.
             c.model(1, 66, commonModel());
             c.model(64, 2);
             c.end();
         },
         ModbusSunSpec::SUNSPEC_FOUND,
         "Found table 64:2 at 40070@",
         {"64_tableId", "64_X"},
         {}},
        {"chain without end marker",
         [](Chain& c) {
             // Each of the 300 models is a bare header of two registers. The walk is given up as a
             // read error, and the variables collected up to then are not returned.
             c.model(1, 66, commonModel());
             for (int i = 0; i < 300; ++i)
                 c.model(401, 0);
         },
         ModbusSunSpec::SUNSPEC_NOT_FOUND,
         "Read error for device at @1. Device ignored.",
         {},
         {}},
        {"model running past the last register",
         [](Chain& c) {
             // Only a header is written. The next one would be at 40070 + 2 + 30000 = 70072, past
             // the 16-bit address range, which ends at 65535.
             c.model(1, 66, commonModel());
             c.put(103);
             c.put(30000);
         },
         ModbusSunSpec::SUNSPEC_NOT_FOUND,
         "Read error for device at @1. Device ignored.",
         {},
         {}},
        {"common model longer than one read",
         [](Chain& c) {
             // Modbus allows at most 125 registers in one read. The four requests are the marker,
             // the header at 40002, a single read of the common model and the end marker at 40204,
             // so the rest of the 200 registers is not fetched.
             c.model(1, 200, commonModel());
             c.end();
         },
         ModbusSunSpec::SUNSPEC_FOUND,
         "Found table 1:200 at 40002@",
         {"1_SN"},
         {},
         {},
         4},
        {"common model of length 0",
         [](Chain& c) {
             // A chain holding just model 1 normally costs four requests. Here it is three, as the
             // read of the model's data falls away, and the model counts as missing.
             c.model(1, 0);
             c.end();
         },
         ModbusSunSpec::SUNSPEC_NOT_FOUND,
         "No table 1 for device at @1. Device ignored.",
         {},
         {},
         {},
         3},
        {"header read failing four times",
         [](Chain& c) {
             // The marker is answered, then the header is sent four times: 1 + 4 = 5 requests,
             // with no fifth try.
             c.model(1, 66, commonModel());
             c.end();
         },
         ModbusSunSpec::SUNSPEC_NOT_FOUND,
         "Read error for device at @1. Device ignored.",
         {},
         {},
         {F{}, exception, exception, exception, exception},
         5},
        {"header read answered at the fourth send",
         [](Chain& c) {
             // Three refusals and an answer at the fourth send are still good: 1 + 4 for marker
             // and header, then the common model and the end marker make 7.
             c.model(1, 66, commonModel());
             c.end();
         },
         ModbusSunSpec::SUNSPEC_FOUND,
         "Found table 1:66 at 40002@",
         {"1_SN"},
         {},
         {F{}, exception, exception, exception},
         7},
        {"common model read failing four times",
         [](Chain& c) {
             // Marker and header are answered, the model's data is refused four times, and one
             // more request follows, 2 + 4 + 1 = 7. The walk thus goes on to the next header, and
             // the refusal comes as a missing table 1 instead of a read error.
             c.model(1, 66, commonModel());
             c.end();
         },
         ModbusSunSpec::SUNSPEC_NOT_FOUND,
         "No table 1 for device at @1. Device ignored.",
         {},
         {},
         {F{}, F{}, exception, exception, exception, exception},
         7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new slave for each case, so registers and scripted faults do not carry over.
        tolmsim::ModbusSlaveSim device(1);
        const uint16_t devicePort = device.startTcp();
        Chain chain(device, 40000);
        c.build(chain);
        device.script(c.faults);
        messages.clear();
        auto [result, t] = service.CreateTemplate(master, "127.0.0.1", devicePort, 1, 2000,
                                                  [this](const std::string& line) { messages.push_back(line); });
        EXPECT_EQ(result, c.result);
        // A template comes with a found device and with no other result.
        EXPECT_EQ(bool(t), result == ModbusSunSpec::SUNSPEC_FOUND);
        bool seen = false;
        // Only the beginning is compared, because a message can end with the port, which is not
        // known when the table is written.
        for (const auto& m : messages)
            seen = seen || m.rfind(c.message, 0) == 0;
        EXPECT_TRUE(seen) << c.message;
        if (c.requests >= 0) {
            EXPECT_EQ(device.requests(), c.requests);
        }
        if (t) {
            auto vars = byName(*t);
            for (const auto& name : c.present)
                EXPECT_TRUE(vars.count(name)) << name;
            for (const auto& name : c.absent)
                EXPECT_FALSE(vars.count(name)) << name;
        }
        device.stop();
    }
}

// The template found is what the device is then polled with: the inverter's power comes scaled by
// its scale factor, a new scale factor of a higher register in the same request applies from the
// pass after, and the not-implemented value leaves the power without a value.
TEST_F(SunSpecService, TemplateFoundPollsTheScaledPower) {
    Chain chain(sim, 40000);
    chain.model(1, 66, commonModel());
    const uint16_t m103 = chain.model(103, 50);
    chain.end();
    const uint16_t w = m103 + 2 + 12, wsf = m103 + 2 + 13;
    // The power register holds 1234 and its scale factor -1, so the value expected is 1234 x 0.1 =
    // 123.4.
    sim.setHolding(w, 1234);
    sim.setHolding(wsf, static_cast<uint16_t>(-1));

    auto [result, t] = scan();
    ASSERT_EQ(result, ModbusSunSpec::SUNSPEC_FOUND);

    std::filesystem::create_directories(si::TEMPLATE_DEV_DIR);
    std::filesystem::create_directories("data");
    // Registered before the template file is loaded, so that loading can build a Modbus template
    // from it. The registration is process-wide and is taken back at the end of the test.
    ModbusTemplate::installTemplateMaker();
    Device::DeviceCommunicationErrors::releaseInstance();
    // The variables go into the file exactly as the scan produced them, so the polling below
    // depends on the names, addresses and scale factors found.
    const std::string path = work.write("data/config/template_dev/inverter.json",
                                        R"({"configs":{"model":{"protocolName":"modbusTCP","defFileName":"inverter",)"
                                        R"("variables":)" +
                                            t->m_variables.toJson() + "}}}");
    auto file = std::make_shared<si::SiTemplateFile>("inverter");
    file->loadFromFile(path);
    auto config = std::make_shared<platform::DeviceConfig>();
    config->m_daqId.setId(1);
    config->m_name = "inverter";
    config->m_siTemplate = file;
    config->m_modbusTCP.m_ipAddress = "127.0.0.1";
    config->m_modbusTCP.m_port = port;
    config->m_modbusTCP.m_slave = 1;
    config->m_modbusTCP.m_keepOpen = true;
    config->m_modbusTCP.m_respTimeout = 2000;
    // Configured already at the same address: a second scan offers it disabled.
    {
        // This configuration is shared by the whole process. The size is remembered so that each
        // device added can be cut off again.
        auto configured = platform::DeviceConfigFile::getInstance()->getDaqConfig();
        const size_t saved = configured->m_devices.size();
        struct Case {
            uint16_t port;
            uint8_t slave;
            bool enable;
        };
        // Only a device with the same port and the same slave turns the offer off; a different
        // port or a different slave alone leaves it enabled.
        const Case cases[] = {{port, 1, false}, {static_cast<uint16_t>(port + 1), 1, true}, {port, 2, true}};
        for (const auto& c : cases) {
            auto other = std::make_shared<platform::DeviceConfig>();
            other->m_name = "configured";
            other->m_siTemplate = file;
            other->m_modbusTCP.m_ipAddress = "127.0.0.1";
            other->m_modbusTCP.m_port = c.port;
            other->m_modbusTCP.m_slave = c.slave;
            configured->m_devices.push_back(other);
            auto again = scan();
            ASSERT_TRUE(again.second);
            EXPECT_EQ(again.second->m_enable, c.enable) << c.port << " " << int(c.slave);
            // Without this the matching first entry would stay and disable the offers of the next
            // two cases as well.
            configured->m_devices.resize(saved);
        }
    }

    auto daq = std::make_shared<platform::DaqFileConfig>();
    daq->m_devices.push_back(config);
    // The new configuration is applied while the master is stopped, and polling begins with the
    // start after it.
    master->stopHal();
    master->apply(daq);
    master->startHal();

    // The first pass after `from` that holds (or, `absent`, lacks) the text.
    auto waitFor = [&](const std::string& text, size_t from, bool absent = false) {
        std::unique_lock<std::mutex> lock(store->mutex);
        size_t found = SIZE_MAX;
        // The wait releases the mutex, so the polling side can add passes, and holds it again
        // while the condition looks through them.
        const bool ok = store->changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (size_t i = from; i < store->passes.size(); ++i)
                if ((store->passes[i].find(text) != std::string::npos) != absent) {
                    found = i;
                    return true;
                }
            return false;
        });
        // The lock is still held, so the list of passes cannot change while it is printed.
        EXPECT_TRUE(ok) << text << " in " << testing::PrintToString(store->passes);
        return found;
    };
    // The first pass has no power yet: its scale factor is read in the same request after it.
    size_t at = waitFor(" 103_W=123.400000 ", 0);
    ASSERT_NE(at, SIZE_MAX);
    size_t before;
    {
        std::lock_guard<std::mutex> lock(store->mutex);
        // Passes recorded up to now are left out of the next search, so what it finds was read
        // after the registers changed.
        before = store->passes.size();
    }
    // The expected value becomes 1234 x 0.01 = 12.34. A pass that still combines the old factor
    // with the power may come first, and the search simply skips it.
    sim.setHolding(wsf, static_cast<uint16_t>(-2));
    at = waitFor(" 103_W=12.340000 ", before);
    ASSERT_NE(at, SIZE_MAX);
    {
        std::lock_guard<std::mutex> lock(store->mutex);
        // Needed for NaN in particular: an early pass without a power value could otherwise be
        // taken for the effect of the register change.
        before = store->passes.size();
    }
    sim.setHolding(w, 0x8000);
    // An invalid value has no number: its text is NaN.
    at = waitFor(" 103_W=NaN ", before);
    ASSERT_NE(at, SIZE_MAX);
    {
        std::lock_guard<std::mutex> lock(store->mutex);
        // The scale factor is still read as -2 in that same pass, so the missing number comes from
        // the power register alone.
        EXPECT_NE(store->passes[at].find(" 103_W_SF=-2.000000"), std::string::npos) << store->passes[at];
    }
    // Polling has to end before the shared error records are released.
    master->stopHal();
    Device::DeviceCommunicationErrors::releaseInstance();
    platform::SiTemplateConfig::setTemplateMaker(platform::SiTemplateConfig::TemplateFamily::Modbus, nullptr);
}

// A serial slave on the board's RTU line: found, walked and described the same way, its template
// without an IP address; a device configured on the same bus and slave makes it disabled, and an IP
// address given with a serial master is refused by the frame.
TEST(SunSpecServiceOnSerialLine, FindsASlaveOnTheRtuLine) {
    tolmtest::ModbusSerialMasterBoard board(115200);
    board.m_work.write("files/modbus-sunspec/models/smdx_00001.xml", kModel1);
    board.m_work.write("files/modbus-sunspec/models/smdx_00103.xml", kModel103);
    tolmtest::LogCapture log(0);
    Chain chain(board.sim, 40000);
    chain.model(1, 66, commonModel());
    chain.model(103, 50);
    chain.end();
    board.makeMaster().startHal();
    // The board owns the master, so this pointer gets a deleter that does nothing. It is declared
    // after the board and therefore goes away before it.
    std::shared_ptr<ModbusHal> master(board.master.get(), [](ModbusHal*) {});
    ModbusSunSpec service;

    // On a serial line the slave number alone identifies the device, so the address is empty and
    // the port 0.
    auto [result, t] = service.CreateTemplate(master, "", 0, 1, 1000, nullptr);
    ASSERT_EQ(result, ModbusSunSpec::SUNSPEC_FOUND);
    EXPECT_EQ(t->m_protocol, "modbusRTU");
    EXPECT_EQ(t->m_ipAddress, "");
    EXPECT_EQ(t->m_serial, "SN0042");
    EXPECT_TRUE(t->m_enable);
    // The location after the @ is just the slave number, where the TCP messages add address and
    // port.
    EXPECT_TRUE(log.contains("ModbusSunSpec::ReadTable: Found table 103:50 at 40070@1"));

    auto configured = platform::DeviceConfigFile::getInstance()->getDaqConfig();
    const size_t saved = configured->m_devices.size();
    struct Case {
        int bus;
        int slave;
        bool enable;
    };
    // The master is on bus 0. A device matches by bus and slave together, so slave 1 on bus 1 and
    // slave 2 on bus 0 both leave the offer enabled.
    for (const Case& c : {Case{0, 1, false}, Case{1, 1, true}, Case{0, 2, true}}) {
        configured->m_devices.push_back(
            board.device("configured", c.slave, tolmtest::ModbusSerialMasterBoard::kThreeRequests, c.bus));
        // The chain is still in the slave's registers, so each scan finds the same device and only
        // the configured entry differs.
        auto again = service.CreateTemplate(master, "", 0, 1, 1000, nullptr);
        ASSERT_TRUE(again.second);
        EXPECT_EQ(again.second->m_enable, c.enable) << c.bus << " " << c.slave;
        configured->m_devices.resize(saved);
    }

    // The mismatch is thrown as an exception and not returned as a scan result, so a caller cannot
    // learn of it from the status.
    EXPECT_THROW(service.CreateTemplate(master, "127.0.0.1", 502, 1, 1000, nullptr),
                 UtilsCpp::InvalidArgumentException);
}

} // namespace

} // namespace modbus_sun_spec_service_test
