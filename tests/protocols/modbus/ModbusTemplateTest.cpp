/*
 * Exercises a Modbus template from loading to device checks, with the emphasis on one rule: the
 * read requests and the "variables" array must match the current variable list. Small helpers
 * build variables, number them and turn requests into text, and a shared check regroups the
 * variables from scratch and compares the result with what the template holds. The fixture-based
 * tests go through JSON and V1 files in a temporary directory, while the others edit or validate a
 * template in memory. Captured assertions, status lines and system logs let the tests check how a
 * problem is reported as well as that it is refused.
 */
#include "protocols/modbus/ModbusTemplate.h"

#include "devices/config/DeviceConfig.h"
#include "devices/model/ModelFields.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/V1DefinitionFile.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/OfflineConnection.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace modbus_template_test {

namespace {

using namespace Modbus;
using namespace Common;

// The result has no index of its own: callers that need one pass the list through numbered(). Tag
// and name differ on purpose ("P" gets tag "tP"), so a lookup by the wrong one would not match.
std::shared_ptr<DefVariable2> var(const std::string& name, int64_t address, VariableType2 type = VAR2_UINT16) {
    auto v = std::make_shared<DefVariable2>();
    v->m_name = name;
    v->m_tag = "t" + name;
    v->m_registerType = REGISTER_TYPE_HOLDING;
    v->m_variableType = type;
    v->m_address = address;
    // Two bytes fill one 16-bit register, so variables whose addresses differ by 1 are neighbours.
    v->m_size = 2;
    // With action 4 a variable is read. The file tests below use action 0 for one that is not.
    v->m_action = 4;
    return v;
}

// Indexes 0, 1... in list order (a request takes one variable per index).
std::vector<std::shared_ptr<DefVariable2>> numbered(std::vector<std::shared_ptr<DefVariable2>> list) {
    // The list is taken by value but holds shared pointers, so the index is also written into the
    // caller's variables.
    for (size_t i = 0; i < list.size(); ++i)
        list[i]->m_index = static_cast<int64_t>(i);
    return list;
}

// The requests a fresh grouping gives, as comparable ranges.
std::vector<std::string> ranges(const std::vector<std::shared_ptr<DefRequest>>& requests) {
    // A request with function code 3, start register 100, size 2 and two variables becomes
    // "3@100+2#2". Comparing text avoids comparing pointers, which differ between two separate
    // groupings.
    std::vector<std::string> out;
    for (const auto& r : requests)
        out.push_back(std::to_string(r->m_readFunctionCode) + "@" + std::to_string(r->m_startRegister) + "+" +
                      std::to_string(r->m_size) + "#" + std::to_string(r->getVariableNb()));
    return out;
}

// The template's requests and "variables" array are those of its current variables.
void expectInStep(const ModbusTemplate& t) {
    const auto& vars = t.getVariables();
    // The grouping is redone from the variables, so a request list left over from before an edit
    // shows up as a difference. An empty variable list must give no requests, and the grouping
    // function is not called for it.
    EXPECT_EQ(ranges(t.getDefRequests()),
              vars.empty() ? std::vector<std::string>{} : ranges(makeModbusRequestsFromVariables(vars)));
    // A fatal assertion leaves only this helper, which avoids dereferencing a null array; the
    // calling test goes on.
    ASSERT_TRUE(t.m_variables);
    EXPECT_EQ(t.m_variables->m_items.size(), vars.size());
}

// Member order matters: work is built before cwd, which needs its path, and is destroyed after it.
class TemplateDir : public testing::Test {
protected:
    TemplateDir() : cwd(work.path()) {
        std::filesystem::create_directories(si::TEMPLATE_DEV_DIR);
        ModbusTemplate::installTemplateMaker();
    }
    // The maker is registered through a static call and would outlive the fixture, so it is taken
    // out again for the tests that follow.
    ~TemplateDir() override {
        platform::SiTemplateConfig::setTemplateMaker(platform::SiTemplateConfig::TemplateFamily::Modbus, nullptr);
    }

    tolmtest::TempDir work;
    tolmtest::WorkingDirectory cwd;
};

// P and Q are neighbours in the holding registers (100 and 101) and share request 0. E lies in the
// input registers at 7 and needs request 1, hence two requests for three variables. An unknown tag
// gives a null request, but an empty tag throws.
TEST_F(TemplateDir, LoadedFromItsJsonFileItHoldsTheRequestsOfItsVariables) {
    const std::string path = work.write("data/config/template_dev/pm.json", R"({"configs":{"model":{
        "protocolName":"modbusTCP","defFileName":"pm","variables":[
        {"index":0,"registerType":3,"address":100,"size":2,"variableType":1,"name":"P","tag":"P","action":4},
        {"index":1,"registerType":3,"address":101,"size":2,"variableType":5,"name":"Q","tag":"Q","action":4},
        {"index":2,"registerType":4,"address":7,"size":2,"variableType":2,"name":"E","tag":"E","action":4}]}}})");
    si::SiTemplateFile file("pm");
    file.loadFromFile(path);
    auto t = std::dynamic_pointer_cast<ModbusTemplate>(file.getTemplateConfig());
    ASSERT_TRUE(t);
    ASSERT_EQ(t->getDefRequestNb(), 2u);
    expectInStep(*t);
    EXPECT_EQ(t->getDefRequestForVariable("Q"), t->getDefRequest(0));
    EXPECT_EQ(t->getDefRequestForTag("E"), t->getDefRequest(1));
    EXPECT_FALSE(t->getDefRequestForTag("nothing"));
    EXPECT_THROW(t->getDefRequestForTag(""), UtilsCpp::InvalidArgumentException);
    EXPECT_EQ(t->getDefRequestAsObject(1).m_startRegister, 7);
    EXPECT_EQ(t->getDefRequestsAsObjects().size(), 2u);
}

// A variable in none of the four tables or of no known type refuses its template file with a
// text that names it, whether it is read or not: such a variable cannot be grouped into a request.
TEST_F(TemplateDir, AJsonFileWithAVariableOfNoTableOrTypeIsRefused) {
    struct Case {
        const char* what;
        const char* second; // the second variable, after a holding register read
        const char* refusal;
    };
    // An empty refusal marks a file that must load. Action 0 does not excuse a bad type, and a
    // missing registerType is reported as 0.
    const Case cases[] = {
        {"register type 5", R"({"index":1,"registerType":5,"address":9,"variableType":1,"name":"Q","action":4})",
         "Variable index=1, name=Q :invalid value for registerType (5)"},
        {"register type 5, never read",
         R"({"index":1,"registerType":5,"address":9,"variableType":1,"name":"Q","action":0})",
         "Variable index=1, name=Q :invalid value for registerType (5)"},
        {"register type -1", R"({"index":1,"registerType":-1,"address":9,"variableType":1,"name":"Q","action":4})",
         "Variable index=1, name=Q :invalid value for registerType (-1)"},
        {"no register type", R"({"index":1,"address":9,"variableType":1,"name":"Q","action":4})",
         "Variable index=1, name=Q :invalid value for registerType (0)"},
        {"variable type 15", R"({"index":1,"registerType":1,"address":9,"variableType":15,"name":"Q","action":4})",
         "Variable index=1, name=Q :invalid value for variableType (15)"},
        {"variable type -1, never read",
         R"({"index":1,"registerType":3,"address":9,"variableType":-1,"name":"Q","action":0})",
         "Variable index=1, name=Q :invalid value for variableType (-1)"},
        {"input registers", R"({"index":1,"registerType":4,"address":9,"variableType":1,"name":"Q","action":4})", ""},
        {"a MAC address", R"({"index":1,"registerType":3,"address":9,"variableType":14,"name":"Q","action":4})", ""},
        {"coils", R"({"index":1,"registerType":1,"address":9,"variableType":11,"name":"Q","action":4})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first variable is a good one at holding register 100, so a refusal can come only
        // from the second.
        const std::string path = work.write(
            "data/config/template_dev/pm.json",
            std::string(R"({"configs":{"model":{"protocolName":"modbusTCP","defFileName":"pm","variables":[)") +
                R"({"index":0,"registerType":3,"address":100,"variableType":1,"name":"P","action":4},)" + c.second +
                "]}}}");
        // A bad file must be refused by the exception alone, without raising an assertion as well.
        tolmtest::AssertCapture asserts;
        si::SiTemplateFile file("pm");
        if (*c.refusal == '\0') {
            file.loadFromFile(path);
            ASSERT_TRUE(file.isValid());
            // The second variable is at address 9, far from 100 or in another table, so it cannot
            // join the first request.
            EXPECT_EQ(std::dynamic_pointer_cast<ModbusTemplate>(file.getTemplateConfig())->getDefRequestNb(), 2u);
        } else {
            try {
                file.loadFromFile(path);
                // Reached only when loading did not throw. An exception of another type is not
                // caught here and fails the test through the framework.
                ADD_FAILURE() << "taken";
            } catch (const UtilsCpp::InvalidArgumentException& e) {
                EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            }
            EXPECT_FALSE(file.isValid());
        }
        EXPECT_EQ(asserts.count(), 0u) << testing::PrintToString(asserts.messages());
    }
}

TEST(ModbusTemplate, WithoutVariablesThereIsNoRequest) {
    ModbusTemplate t("empty");
    EXPECT_EQ(t.getDefRequestNb(), 0u);
    // Caught by hand because the message and the code are checked too, which EXPECT_THROW cannot
    // do.
    try {
        (void)t.getDefRequest(0);
        ADD_FAILURE() << "a request out of nothing";
    } catch (const UtilsCpp::IndexOutOfRangeException& e) {
        EXPECT_STREQ(e.GetMessage(), "Index out of range");
        EXPECT_EQ(e.GetCode(), 30074);
    }
    EXPECT_THROW((void)t.getDefRequestAsObject(0), UtilsCpp::IndexOutOfRangeException);
    EXPECT_FALSE(t.getDefRequestForTag("P"));
    platform::ModelFields model;
    EXPECT_THROW(t.updateTemplateFromWeb(model), UtilsCpp::NotImplementedException);
}

TEST(ModbusTemplate, EveryEditKeepsRequestsAndArrayInStepExceptTheBatchForms) {
    tolmtest::AssertCapture asserts;
    ModbusTemplate t("edit");
    // The list order C, A, B differs from the address order 5, 0, 1. A and B are neighbours and
    // share a request while C stands apart, which gives two.
    t.setVariables(numbered({var("C", 5), var("A", 0), var("B", 1)}));
    expectInStep(t);
    EXPECT_EQ(t.getDefRequestNb(), 2u);

    ModbusTemplate other("other");
    other.setVariables({var("D", 2)});
    // The list is now C, A, B, D. D is the same object in both templates, so its new index 3 is
    // seen from the other one as well.
    t.addVariablesFromOtherTemplate(other, true);
    expectInStep(t);
    EXPECT_EQ(t.getVariables()[3]->m_index, 3);              // renumbered
    EXPECT_EQ(t.getVariables()[3], other.getVariables()[0]); // shared, not copied

    // Asking for the batch form drops nothing when no name matches: the requests and the array
    // stay in place.
    EXPECT_EQ(t.deleteVariables({"nobody"}, false), 0u);
    expectInStep(t);

    // The return value counts the variables removed, not the names given. With B gone the list is
    // C, A, D, and D moves from index 3 to 2.
    EXPECT_EQ(t.deleteVariables({"B", "nobody"}, true), 1u);
    expectInStep(t);
    EXPECT_EQ(t.getVariables()[2]->m_name, "D");
    EXPECT_EQ(t.getVariables()[2]->m_index, 2);

    // Batch forms: nothing to poll and no array until the batch is closed.
    EXPECT_EQ(t.deleteVariables({"D"}, false), 1u);
    EXPECT_EQ(t.getDefRequestNb(), 0u);
    EXPECT_FALSE(t.m_variables);
    t.addVariablesFromOtherTemplate(other, false);
    EXPECT_EQ(t.getDefRequestNb(), 0u);
    EXPECT_FALSE(t.m_variables);
    // Closes the batch: the requests and the array are built again from C, A and D.
    t.refreshEverythingDependingFromVariables(true);
    expectInStep(t);
    std::vector<int64_t> indexes;
    for (const auto& v : t.getVariables())
        indexes.push_back(v->m_index);
    EXPECT_EQ(indexes, (std::vector<int64_t>{0, 1, 2}));

    // A copy shares nothing: editing it leaves the original as it was.
    ModbusTemplate copy(t);
    expectInStep(copy);
    ASSERT_EQ(copy.getVariables().size(), 3u);
    EXPECT_NE(copy.getVariables()[0], t.getVariables()[0]);
    copy.getVariables()[0]->m_address = 40;
    // Writing an address through the pointer does not regroup anything, so the copy has to be
    // refreshed. C moves from 5 to 40 in the copy only.
    copy.refreshEverythingDependingFromVariables(false);
    EXPECT_EQ(t.getVariables()[0]->m_address, 5);

    // This replaces the list instead of appending to it, so only D remains.
    t.setVariablesFromOtherTemplate(other);
    expectInStep(t);
    EXPECT_EQ(t.getVariables().size(), 1u);
}

struct ValidationCase {
    const char* what;
    std::vector<std::shared_ptr<DefVariable2>> vars;
    std::string errors; // empty: valid
};

// Changes the variable in place and returns the same pointer, so that a case can adjust a variable
// inside its initializer.
std::shared_ptr<DefVariable2> with(std::shared_ptr<DefVariable2> v, auto&& change) {
    change(*v);
    return v;
}

TEST(ModbusTemplate, ValidateRequestsNamesTheFirstProblem) {
    auto bits = [](int64_t size, int64_t startBit, int64_t numberOfBits) {
        return with(var("B", 0, VAR2_BITFIELD), [&](DefVariable2& d) {
            d.m_size = size;
            d.m_startBit = startBit;
            d.m_numberOfBits = numberOfBits;
        });
    };
    // The prefix comes from a separate variable with the same name and address. It is not
    // numbered, yet its text must equal that of the variable at index 0.
    const std::string bitsInfo = var("B", 0)->getErrorMsgInfo(); // index 0: first of its list
    // P Q P Q P reports each repeated name once, in order of appearance. For bit fields of size 0,
    // start bit 64 is refused and the bit count must be 1 to 63, whereas size 1 lets the same
    // values through. The 63-bit field is renamed C so that the duplicate name check does not hide
    // the result. A scale factor must name a variable in the same list, and that variable must be
    // an I16.
    const ValidationCase cases[] = {
        {"distinct names", {var("P", 0), var("Q", 1)}, ""},
        {"P Q P Q P",
         {var("P", 0), var("Q", 1), var("P", 2), var("Q", 3), var("P", 4)},
         "Duplicate variable names are not allowed in a device. Aborting.\nInvalid variable names detected:\n"
         "  - P\n  - Q\n"},
        {"bits startBit 64", {bits(0, 64, 1)}, bitsInfo + "invalid value for startBit (64) when Type is BitField\n"},
        {"bits startBit 64 size 1", {bits(1, 64, 1)}, ""},
        {"bits numberOfBits 0", {bits(0, 0, 0)}, bitsInfo + "invalid value for NumberOfBits (0)\n"},
        {"bits numberOfBits 64", {bits(0, 0, 64)}, bitsInfo + "invalid value for NumberOfBits (64)\n"},
        {"bits numberOfBits 1 and 63",
         {bits(0, 0, 1), with(bits(0, 0, 63), [](DefVariable2& d) { d.m_name = "C"; })},
         ""},
        {"bits numberOfBits 0 size 1", {bits(1, 0, 0)}, ""},
        {"string size 0",
         {with(var("S", 0, VAR2_STRING), [](DefVariable2& d) { d.m_size = 0; })},
         var("S", 0)->getErrorMsgInfo() + "type String with zero size"},
        {"scale factor missing",
         {with(var("W", 0), [](DefVariable2& d) { d.m_scaleFactor = "W_SF"; })},
         var("W", 0)->getErrorMsgInfo() + "scaleFactor (W_SF) not found in variable list\n"},
        {"scale factor a U16",
         {with(var("W", 0), [](DefVariable2& d) { d.m_scaleFactor = "W_SF"; }), var("W_SF", 1, VAR2_UINT16)},
         var("W", 0)->getErrorMsgInfo() + " scaleFactor 'W_SF' has a wrong type. Expected: I16, provided: U16\n"},
        {"scale factor an I16",
         {with(var("W", 0), [](DefVariable2& d) { d.m_scaleFactor = "W_SF"; }), var("W_SF", 1, VAR2_INT16)},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModbusTemplate t("check");
        t.doSetVariables(numbered(c.vars), false);
        // Starts with text so that a valid case also proves that validation empties the string.
        std::string errors = "left over";
        EXPECT_EQ(t.ValidateRequests(errors), c.errors.empty());
        EXPECT_EQ(errors, c.errors);
    }
}

// Both rows are named P; their different tags do not make them acceptable. The refusal is a false
// return with the reason in a log, not an exception.
TEST_F(TemplateDir, V1DefinitionWithDuplicateNamesIsRefusedOnTheConnectionsLog) {
    std::istringstream text("modbusTCP;Meters;Acme;PM1\n"
                            "0;3;100;U16;;P;tp;1;0;W;4\n"
                            "1;3;101;U16;;P;tq;1;0;W;4\n");
    auto tree = si::convertV1CsvStreamToJsonVal(text, false);
    ASSERT_TRUE(tree);
    auto status = std::make_shared<tolmtest::RecordingStatusLog>();
    auto connection = std::make_shared<tolmtest::OfflineConnection>(status);
    ModbusTemplate t("pm1.csv");
    EXPECT_FALSE(t.loadV1Config(connection, tree));
    EXPECT_TRUE(status->contains("Modbus variables validation error :\nDuplicate variable names are not allowed"))
        << testing::PrintToString(status->texts());
    EXPECT_EQ(t.getDefRequestNb(), 0u);

    // Without a connection there is no status log to write to, so the same error must reach the
    // system log.
    tolmtest::LogCapture system(0);
    ModbusTemplate alone("pm1.csv");
    // The first conversion has consumed the stream, but str() still returns the whole text.
    std::istringstream again(text.str());
    EXPECT_FALSE(alone.loadV1Config(nullptr, si::convertV1CsvStreamToJsonVal(again, false)));
    EXPECT_TRUE(system.contains("Modbus variables validation error :"));

    std::istringstream good("modbusTCP;Meters;Acme;PM1\n0;3;100;U16;;P;tp;1;0;W;4\n1;3;101;U16;;Q;tq;1;0;W;4\n");
    ModbusTemplate ok("pm1.csv");
    EXPECT_TRUE(ok.loadV1Config(connection, si::convertV1CsvStreamToJsonVal(good, false)));
    EXPECT_TRUE(ok.isValid());
    expectInStep(ok);
    // Registers 100 and 101 are neighbours, so P and Q fit in one request.
    EXPECT_EQ(ok.getDefRequestNb(), 1u);
}

// A template whose variables give no read request would have its devices polled for nothing:
// loading its V1 file says so, and installs it all the same.
TEST_F(TemplateDir, AV1FileThatGivesNoReadRequestIsReported) {
    // The variable rows differ only in the last field, the action: 0 gives no request, 4 gives
    // one.
    const std::string ignored = work.write("pm0.csv", "modbusTCP;Meters;Acme;PM0\n0;3;100;U16;;P;tp;1;0;W;0\n");
    const std::string read = work.write("pm1.csv", "modbusTCP;Meters;Acme;PM1\n0;3;100;U16;;P;tp;1;0;W;4\n");
    tolmtest::AssertCapture asserts;
    si::SiTemplateFile file("pm0.csv");
    file.loadFromV1File(ignored);
    // Fatal, because the next check reads the first message.
    ASSERT_EQ(asserts.count(), 1u);
    // rfind with position 0 tests for a prefix. The text after the open parenthesis is left
    // unchecked.
    EXPECT_EQ(asserts.messages()[0].rfind("***** [ASSERT] pm0.csv in loadFromV1File (", 0), 0u)
        << asserts.messages()[0];
    auto t = std::dynamic_pointer_cast<ModbusTemplate>(file.getTemplateConfig());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getDefRequestNb(), 0u);

    // Emptied so that the count below covers the second file only.
    asserts.clear();
    si::SiTemplateFile other("pm1.csv");
    other.loadFromV1File(read);
    EXPECT_EQ(asserts.count(), 0u) << testing::PrintToString(asserts.messages());
}

struct DeviceCheckCase {
    const char* what;
    const char* protocol;
    long long slave;
    std::string ip;
    bool ok;
    std::string line;
    long long timeout; // "respTimeout" afterwards
};

// A bad slave or a missing TCP address has no default and fails the check, while a bad time-out is
// replaced and the check succeeds. A refusal ends the check at once: the time-out is still -1 and
// there is a single line. RTU accepts an empty address, and a value of -1 is printed as empty
// brackets.
TEST(ModbusTemplate, ProtocolParametersOfADeviceGetTheirDefaults) {
    const DeviceCheckCase cases[] = {
        {"TCP slave 255", "modbusTCP", 255, "10.0.0.2", false,
         "Invalid value (255) for MODBUS2_Addr. No default value. Aborting.", -1},
        {"TCP slave -1", "modbusTCP", -1, "10.0.0.2", false,
         "Invalid value () for MODBUS2_Addr. No default value. Aborting.", -1},
        {"TCP without address", "modbusTCP", 1, "", false,
         "Invalid value () for MODBUS2_IpAddr. No default value. Aborting.", -1},
        {"TCP time-out", "modbusTCP", 1, "10.0.0.2", true,
         "Invalid value () for MODBUS2_Timeout. Using default value (500)", 500},
        {"RTU time-out", "modbusRTU", 1, "", true, "Invalid value () for MODBUS2_Timeout. Using default value (1000)",
         1000},
        {"RTU slave 0", "modbusRTU", 0, "", false, "Invalid value (0) for MODBUS2_Addr. No default value. Aborting.",
         -1},
        {"other protocol", "SMANET", 1, "", false, "No protocol defined in dev.csv", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModbusTemplate t("dev.csv");
        // The protocol name on the template, not the device, decides which parameter block is
        // checked.
        t.m_protocolName = c.protocol;
        platform::DeviceConfig device;
        device.m_daqId.setId(2);
        // Both blocks get the same slave and time-out, so a case need not say which one it is
        // about.
        device.m_modbusTCP.m_slave = device.m_modbusRTU.m_slave = c.slave;
        device.m_modbusTCP.m_ipAddress = c.ip;
        device.m_modbusTCP.m_respTimeout = device.m_modbusRTU.m_respTimeout = -1;
        auto status = std::make_shared<tolmtest::RecordingStatusLog>();
        EXPECT_EQ(t.validateProtocolParameters(std::make_shared<tolmtest::OfflineConnection>(status), &device), c.ok);
        // Fatal, because the first line is read next.
        ASSERT_EQ(status->lines().size(), 1u);
        EXPECT_EQ(status->lines()[0].text, c.line);
        EXPECT_EQ(status->lines()[0].level, 5);
        // The SMANET case reads the TCP block, which must have kept its -1.
        const auto& timeout = std::string(c.protocol) == "modbusRTU" ? device.m_modbusRTU.m_respTimeout
                                                                     : device.m_modbusTCP.m_respTimeout;
        EXPECT_EQ(timeout, c.timeout);
    }
}

} // namespace

} // namespace modbus_template_test
