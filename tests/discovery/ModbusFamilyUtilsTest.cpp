/*
 * Checks the helpers that family scanners use to make templates from definition lines, hash them
 * and try them on a device. Templates come from the board's lines(), and a scripted master
 * answers, times out or raises an exception for chosen registers. testDeviceAgainstTemplate stops
 * at the first failing request and so suits recognition, while testDeviceAgainstVariables goes on
 * variable by variable to sort valid from invalid. testDeviceAndGenerateValidTemplate builds on
 * such results to extend a main template with the secondary variables that the device really
 * answers.
 */
#include "discovery/ModbusFamilyUtils.h"

#include "discovery/DiscoveryBoard.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/ScriptedModbusHal.h"

#include <gtest/gtest.h>

#include <string>

namespace modbus_family_utils_test {

namespace {

using namespace Scan::Internal;
using Modbus::ModbusError;

// The master starts without devices, so a slave times out until a test adds it. Reads accumulate
// over a test, and the tests count them to see how many requests a helper has sent.
class TemplateTests : public tolmtest::DiscoveryBoard {
protected:
    tolmtest::ScriptedModbusHal hal;
    tolmtest::LogCapture log{26};
};

// Reduces variables to their names in list order, so that one comparison checks both the content
// and the order.
std::vector<std::string> names(const Variables& vars) {
    std::vector<std::string> out;
    for (const auto& v : vars)
        out.push_back(v->getName());
    return out;
}

// A base32 character carries 5 bits, so the ten characters keep 50 bits of the digest. The fixed
// value for "abc" pins the result: hashes end up in the names of definition files, and a changed
// algorithm would give known templates new names.
TEST(TemplateHash, TenBase32CharactersOfTheDigest) {
    EXPECT_EQ(getHashForText("abc"), "SAAVBGB42I");
    for (const char* text : {"", "x", "\xff\x00"}) {
        const std::string h = getHashForText(text);
        ASSERT_EQ(h.size(), 10u);
        EXPECT_EQ(h.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
    }
}

// a and b have the same lines, c has its second variable at register 2 instead of 1. Renaming b
// must not change its hash, and hashing must leave the name of a as it was.
TEST_F(TemplateTests, HashIgnoresTheDefinitionFileNameAndFollowsTheVariables) {
    auto a = lines({"3;0;U16;;A;TA;1;0;W;4", "3;1;U16;;B;TB;1;0;W;4"});
    auto b = lines({"3;0;U16;;A;TA;1;0;W;4", "3;1;U16;;B;TB;1;0;W;4"});
    auto c = lines({"3;0;U16;;A;TA;1;0;W;4", "3;2;U16;;B;TB;1;0;W;4"});
    ASSERT_TRUE(a && b && c);
    b->m_defFileName = "another.csv";
    const std::string before = a->m_defFileName;
    EXPECT_EQ(getHashForTemplate(*a), getHashForTemplate(*b));
    EXPECT_NE(getHashForTemplate(*a), getHashForTemplate(*c));
    EXPECT_EQ(a->m_defFileName, before) << "the template keeps its name";
    EXPECT_EQ(getHashForTemplate(*a).size(), 10u);
}

// The interface picks the protocol name, and the default name is built from the identifier,
// protocol, category, manufacturer and cleaned model. The slash in "PV 9/x" must not survive, as
// it would turn part of the file name into a directory.
TEST_F(TemplateTests, MadeFilesAreNamedByTheFirstFreeDefaultName) {
    auto t = lines({"3;0;U16;;A;TA;1;0;W;4"}, "PV 9/x");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->m_protocolName, "modbusRTU");
    EXPECT_EQ(t->m_defFileName.rfind("C01_modbusRTU_Inverter_Acme_", 0), 0u) << t->m_defFileName;
    EXPECT_EQ(t->m_defFileName.find('/'), std::string::npos);
    EXPECT_EQ(lines({"3;0;U16;;A;TA;1;0;W;4"}, "M", Common::InterfaceType::INTERFACE_TYPE_ETHERNET)->m_protocolName,
              "modbusTCP");
    // A model too long for a file name, once cleaned, is refused before any file is made.
    EXPECT_THROW(lines({"3;0;U16;;A;TA;1;0;W;4"}, std::string(300, 'm')), UtilsCpp::InvalidArgumentException);
}

// Register 5 after register 10 breaks the ascending order. This is only reported, naming the model
// and the variable that comes too late, and the caller still gets a usable template.
TEST_F(TemplateTests, UnorderedVariablesAreReportedAndTheFileStillReturned) {
    tolmtest::AssertCapture asserts;
    auto t = lines({"3;10;U16;;High;TH;1;0;W;4", "3;5;U16;;Low;TL;1;0;W;4"}, "Model7");
    ASSERT_TRUE(t);
    EXPECT_TRUE(asserts.contains("Unordered variable in Model7 : Low in assertVariablesAreOrdered"));
}

// With no request to send there is neither success nor failure, so the status stays pending. A
// caller must not take it for a recognised device, although slave 1 is there and would answer.
TEST_F(TemplateTests, ATemplateWithoutRequestsIsPending) {
    Modbus::ModbusTemplate empty("empty");
    hal.addDevice(1);
    auto [status, vars] = testDeviceAgainstTemplate(hal, 100, 1, "", 0, empty, 26);
    EXPECT_EQ(status, ModbusError::MODBUSE_PENDING);
    EXPECT_TRUE(vars.empty());
    EXPECT_TRUE(log.contains("Request pending"));
    auto [ok, nok] = testDeviceAgainstVariables(hal, 100, 1, "", 0, empty, 26);
    EXPECT_TRUE(ok.empty() && nok.empty());
    EXPECT_TRUE(hal.reads().empty());
}

TEST_F(TemplateTests, AFailingSecondRequestStopsBeforeTheThird) {
    auto t = lines({"3;0;U16;;A;TA;1;0;W;4", "3;200;U16;;B;TB;1;0;W;4", "3;400;U16;;C;TC;1;0;W;4"});
    // A Modbus read covers at most 125 registers, so variables 200 apart can't share one, and each
    // gets its own request.
    ASSERT_EQ(t->getDefRequestNb(), 3u);
    hal.addDevice(4);
    hal.setException(4, 200, 2);
    auto [status, vars] = testDeviceAgainstTemplate(hal, 100, 4, "", 0, *t, 26);
    EXPECT_EQ(status, ModbusError::MODBUSE_EXCEPTION);
    // Variables read before the failure are handed back with the error status, so a non-empty list
    // doesn't mean that the template matched.
    EXPECT_EQ(names(vars), std::vector<std::string>{"A"});
    ASSERT_EQ(hal.reads().size(), 2u);
    EXPECT_EQ(hal.reads()[1].start, 200);
    EXPECT_TRUE(log.contains("-> 1/3 read variables, Modbus exception in"));

    // A device that answers nothing costs one read.
    hal.clearReads();
    EXPECT_EQ(testDeviceAgainstTemplate(hal, 100, 9, "", 0, *t, 26).first, ModbusError::MODBUSE_TIMEOUT);
    EXPECT_EQ(hal.reads().size(), 1u);
}

// Registers 0 to 2 form one request, and the exception on register 1 fails all of it. Each
// variable is then read alone, which brings back A and C and leaves only B invalid: 1 + 3 = 4
// reads.
TEST_F(TemplateTests, AMiddleRegisterExceptionLandsInVarsNok) {
    auto t = lines({"3;0;U16;;A;TA;1;0;W;4", "3;1;U16;;B;TB;1;0;W;4", "3;2;U16;;C;TC;1;0;W;4"});
    ASSERT_EQ(t->getDefRequestNb(), 1u);
    hal.addDevice(2);
    hal.setRegister(2, 2, 77);
    hal.setException(2, 1, 2);
    auto [ok, nok] = testDeviceAgainstVariables(hal, 100, 2, "", 0, *t, 26);
    EXPECT_EQ(names(ok), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(ok[1]->getDoubleValue(), 77);
    EXPECT_EQ(nok, std::vector<std::string>{"B"});
    EXPECT_EQ(hal.reads().size(), 4u) << "the whole request, then one read per variable";
    EXPECT_TRUE(log.contains("-> 2/3 valid variables, 1 invalid variables, done in"));
}

// The result is the main template plus the secondary variables that answered, or null when there
// are none. The secondary templates are passed as raw pointers, so the shared pointers here must
// live through the call.
TEST_F(TemplateTests, ValidTemplateFromSecondaryTemplates) {
    auto main = lines({"3;0;U16;;A;TA;1;0;W;4"});
    auto none = lines({"3;500;U16;;N;TN;1;0;W;4"});
    auto some = lines({"3;100;U16;;S1;TS1;1;0;W;4", "3;101;U16;;S2;TS2;1;0;W;4"});
    hal.addDevice(1);
    hal.setException(1, 500, 2);
    {
        // Nothing of the secondary template answers: no template.
        EXPECT_EQ(testDeviceAndGenerateValidTemplate(hal, 100, 1, "", 0, *main, {none.get()}, 26), nullptr);
        EXPECT_TRUE(log.contains("no change in template"));
    }
    auto merged = testDeviceAndGenerateValidTemplate(hal, 100, 1, "", 0, *main, {none.get(), some.get()}, 26);
    ASSERT_TRUE(merged);
    const auto& vars = merged->getVariables();
    ASSERT_EQ(vars.size(), 3u);
    EXPECT_EQ(vars[0]->m_name, "A");
    EXPECT_EQ(vars[2]->m_name, "S2");
    // Indexes run on across the merge: A has 0, S1 has 1 and S2 has 2. The template "none" adds
    // nothing and leaves no gap.
    EXPECT_EQ(vars[2]->m_index, 2);
    EXPECT_EQ(merged->m_defFileName, main->m_defFileName);
    EXPECT_TRUE(log.contains("2 secondary variables added"));

    // Two retained templates failing on a variable of the same name: reported, every one removed.
    auto dup1 = lines({"3;100;U16;;S1;TS1;1;0;W;4", "3;300;U16;;X;TX;1;0;W;4"});
    auto dup2 = lines({"3;101;U16;;S2;TS2;1;0;W;4", "3;301;U16;;X;TX2;1;0;W;4"});
    hal.setException(1, 300, 2);
    hal.setException(1, 301, 2);
    tolmtest::AssertCapture asserts;
    auto merged2 = testDeviceAndGenerateValidTemplate(hal, 100, 1, "", 0, *main, {dup1.get(), dup2.get()}, 26);
    ASSERT_TRUE(merged2);
    EXPECT_TRUE(asserts.contains("varsToDelete2.size() == varsToDelete.size()"));
    for (const auto& v : merged2->getVariables())
        EXPECT_NE(v->m_name, "X");
}

TEST_F(TemplateTests, TemplatesViewedAsModbusTemplates) {
    tolmtest::AssertCapture asserts;
    // The cast picks the raw-pointer form; the board's lines() goes through the shared-pointer
    // one.
    EXPECT_EQ(getModbusTemplate(static_cast<const si::SiTemplateFile*>(nullptr)), nullptr);
    EXPECT_TRUE(asserts.contains("t != nullptr"));
    si::SiTemplateFile empty("nothing");
    EXPECT_EQ(getModbusTemplate(&empty), nullptr);
    EXPECT_TRUE(asserts.contains("tmp1"));
}

} // namespace

} // namespace modbus_family_utils_test
