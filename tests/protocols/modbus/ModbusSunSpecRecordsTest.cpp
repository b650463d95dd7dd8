/*
 * Checks how the SunSpec template, its FTW variant, the scan record and the variable list pass to
 * and from JSON, and how they are copied. A record's fromJson fills the object from text and
 * returns a problem text, empty on success; toJson writes text and toJsonVal a tree of nodes. The
 * tests feed in literal JSON and compare members, and for round trips they read the written text
 * into a second object. A variable list of the wrong shape inside a template does not make
 * fromJson fail but raises an assertion, which the last test counts.
 */
#include "protocols/modbus/ModbusSunSpecRecords.h"

#include "foundation/json/JsonVal.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace modbus_sun_spec_records_test {

namespace {

using Modbus::DefVariable2;
using Modbus::ModbusSunSpecScan;
using Modbus::ModbusSunSpecTemplate;
using Modbus::ModbusSunSpecTemplateFTW;
using UtilsCpp::JsonVal;

std::shared_ptr<JsonVal> Parse(const std::string& text) {
    auto value = std::make_shared<JsonVal>();
    value->parse(text + " ");
    return value;
}

// The problem text a lone definition gives for `element`.
std::string DefinitionProblem(const std::string& element) {
    // The wording is taken from the definition's own reader, so the list test can demand the same
    // text without fixing the message here.
    DefVariable2 var;
    return var.fromJson(element);
}

TEST(ModbusSunSpecRecords, RecordsReadFromAnEmptyObjectKeepTheirDefaults) {
    ModbusSunSpecTemplate t;
    t.m_model = "stale";
    t.m_variables.push_back(std::make_shared<DefVariable2>());
    ModbusSunSpecTemplate fresh;
    EXPECT_EQ("", fresh.fromJson("{}"));
    for (const std::string* text : {&fresh.m_model, &fresh.m_manufacturer, &fresh.m_options, &fresh.m_version,
                                    &fresh.m_serial, &fresh.m_category, &fresh.m_protocol, &fresh.m_ipAddress})
        EXPECT_EQ("", *text);
    EXPECT_FALSE(fresh.m_enable);
    EXPECT_EQ(0, fresh.m_address);
    EXPECT_EQ(0, fresh.m_port);
    EXPECT_TRUE(fresh.m_variables.empty());
    // The empty list is written as null, not as an empty array.
    auto tree = fresh.toJsonVal();
    ASSERT_TRUE(tree->getValue("variables"));
    EXPECT_EQ(JsonVal::TYPE_NULL, tree->getValue("variables")->m_type);

    ModbusSunSpecTemplateFTW ftw;
    EXPECT_EQ("", ftw.fromJson("{}"));
    // Unlike the other flags checked here this one starts out true, so a missing key must not be
    // taken for false.
    EXPECT_TRUE(ftw.m_defFileDiscoveredOnCreate);
    EXPECT_FALSE(ftw.m_regCapability);
    EXPECT_FALSE(ftw.m_enable);
    EXPECT_EQ("", ftw.m_defaultDefFileName);
    EXPECT_TRUE(ftw.m_compatibleDefFiles.empty());
    // The FTW form leaves the key out altogether and the lookup gives a null pointer, whereas the
    // plain template above has a node of type null.
    EXPECT_EQ(nullptr, ftw.toJsonVal()->getValue("variables"));

    ModbusSunSpecScan scan;
    EXPECT_EQ("", scan.fromJson("{}"));
    EXPECT_EQ(0, scan.m_scanStatus);
    EXPECT_EQ(0, scan.m_scanResult);
    EXPECT_EQ("", scan.m_scanLog);
    EXPECT_EQ(0, scan.m_nbDevices);
    EXPECT_EQ(0, scan.m_startTime);
    EXPECT_EQ(0, scan.m_endTime);
    EXPECT_TRUE(scan.m_devices.empty());
}

TEST(ModbusSunSpecRecords, RecordsWriteAndReadBackEveryKey) {
    ModbusSunSpecTemplate t;
    EXPECT_EQ("", t.fromJson(R"({"model":"M","manufacturer":"Mn","options":"O","version":"V","serial":"S",)"
                             R"("category":"inverter","protocol":"modbusTCP","enable":true,"address":3,)"
                             R"("ipAddress":"127.0.0.1","port":1502,)"
                             R"("variables":[{"index":1,"name":"1_tableId"},{"index":2,"name":"W"}]})"));
    ModbusSunSpecTemplate back;
    EXPECT_EQ("", back.fromJson(t.toJson()));
    // Comparing the two texts also covers keys without an assertion of their own below, such as
    // model and category.
    EXPECT_EQ(t.toJson(), back.toJson());
    EXPECT_EQ("modbusTCP", back.m_protocol);
    EXPECT_TRUE(back.m_enable);
    EXPECT_EQ(3, back.m_address);
    EXPECT_EQ("127.0.0.1", back.m_ipAddress);
    EXPECT_EQ(1502, back.m_port);
    ASSERT_EQ(2u, back.m_variables.size());
    EXPECT_EQ("1_tableId", back.m_variables[0]->m_name);
    EXPECT_EQ("W", back.m_variables[1]->m_name);

    ModbusSunSpecTemplateFTW ftw;
    // Both flags are given the opposite of their defaults, so a value lost on the way would show
    // as a flipped flag.
    EXPECT_EQ("", ftw.fromJson(R"({"model":"M","port":7,"defaultDefFileName":"d","defFileDiscoveredOnCreate":false,)"
                               R"("regCapability":true,"compatibleDefFiles":[{"name":"a","path":"/p/a"}]})"));
    ModbusSunSpecTemplateFTW ftwBack;
    EXPECT_EQ("", ftwBack.fromJson(ftw.toJson()));
    EXPECT_EQ("d", ftwBack.m_defaultDefFileName);
    EXPECT_FALSE(ftwBack.m_defFileDiscoveredOnCreate);
    EXPECT_TRUE(ftwBack.m_regCapability);
    EXPECT_EQ(7, ftwBack.m_port);
    ASSERT_EQ(1u, ftwBack.m_compatibleDefFiles.size());
    EXPECT_EQ("/p/a", ftwBack.m_compatibleDefFiles[0]->m_path);

    ModbusSunSpecScan scan;
    EXPECT_EQ("", scan.fromJson(R"({"scanStatus":1,"scanResult":2,"scanLog":"a\nb\n","nbDevices":4,)"
                                R"("startTime":5,"endTime":6,"devices":[{}]})"));
    // The whole text is compared, so the order of the keys is fixed too, and a further member such
    // as m_lastLogTick must not turn up in it.
    EXPECT_EQ(R"({"endTime":6,"nbDevices":4,"scanLog":"a\nb\n","scanResult":2,"scanStatus":1,"startTime":5})",
              scan.toJson());
    // The device list is no part of the JSON form.
    EXPECT_TRUE(scan.m_devices.empty());
}

TEST(ModbusSunSpecRecords, CopiesAreIndependent) {
    ModbusSunSpecTemplate t;
    t.m_serial = "S1";
    auto var = std::make_shared<DefVariable2>();
    var->m_name = "W";
    t.m_variables.push_back(var);
    ModbusSunSpecTemplate copy(t);
    ASSERT_EQ(1u, copy.m_variables.size());
    // The list holds shared pointers. If only the pointers were copied, both templates would refer
    // to one variable and the rename below would reach the copy.
    EXPECT_NE(var, copy.m_variables[0]);
    var->m_name = "changed";
    EXPECT_EQ("W", copy.m_variables[0]->m_name);
    copy.m_serial = "S2";
    EXPECT_EQ("S1", t.m_serial);

    ModbusSunSpecScan scan;
    scan.m_scanLog = "line\n";
    // The tick is not in the JSON form, so a copy made by way of JSON would lose it.
    scan.m_lastLogTick = 1234;
    ModbusSunSpecTemplateFTW device;
    device.m_serial = "X";
    scan.m_devices.push_back(device);
    ModbusSunSpecScan scanCopy;
    // Assignment to an existing object is exercised here; the template above went through the copy
    // constructor.
    scanCopy = scan;
    EXPECT_EQ("line\n", scanCopy.m_scanLog);
    EXPECT_EQ(1234u, scanCopy.m_lastLogTick);
    ASSERT_EQ(1u, scanCopy.m_devices.size());
    EXPECT_EQ("X", scanCopy.m_devices[0].m_serial);
    // A copied device writes its own members, not the original's.
    scanCopy.m_devices[0].m_serial = "Y";
    EXPECT_EQ("X", scan.m_devices[0].m_serial);
    EXPECT_NE(std::string::npos, scanCopy.m_devices[0].toJson().find("\"Y\""));
}

TEST(ModbusSunSpecRecords, VariableListReading) {
    const std::string bad = R"({"index":"not a number"})";
    const std::string badProblem = DefinitionProblem(bad);
    // With an empty problem text the refused case below would look the same as a successful read.
    ASSERT_NE("", badProblem);
    struct Case {
        const char* name;
        std::string json;
        std::string problem;
        size_t kept;
    } cases[] = {
        {"absent", "", "", 0},
        {"null", "null", "", 0},
        {"object", "{}", "Not an array", 0},
        {"text", "\"x\"", "Not an array", 0},
        {"empty array", "[]", "", 0},
        {"two", R"([{"index":1},{"index":2}])", "", 2},
        {"second refused", R"([{"index":1},)" + bad + R"(,{"index":3}])", badProblem, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UtilsCpp::JsonVector<DefVariable2> list;
        // The list starts with one entry, so the counts also show that reading replaces the old
        // content: "two" must end at 2, not 3, and null or a wrong type must end at 0.
        list.push_back(std::make_shared<DefVariable2>());
        // An empty text in the table stands for a missing key and is passed as a null pointer,
        // apart from the JSON value null.
        EXPECT_EQ(c.problem, list.fromJsonVal(c.json.empty() ? nullptr : Parse(c.json)));
        ASSERT_EQ(c.kept, list.size());
        if (c.kept > 0) {
            // In the refused case the entry before the bad one stays, and the good entry after it
            // is not read, which gives a count of 1.
            EXPECT_EQ(1, list[0]->m_index);
        }
    }
    // Inside the template a refused list is reported as an assertion and leaves no variable.
    tolmtest::AssertCapture asserts;
    ModbusSunSpecTemplate t;
    // The list is an object instead of an array. The call still returns no problem, and the serial
    // beside it is read as usual.
    EXPECT_EQ("", t.fromJson(R"({"serial":"S","variables":{"index":1}})"));
    EXPECT_TRUE(t.m_variables.empty());
    EXPECT_EQ("S", t.m_serial);
    EXPECT_EQ(1u, asserts.count());
}

} // namespace

} // namespace modbus_sun_spec_records_test
