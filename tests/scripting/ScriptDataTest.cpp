// The library's device and variable access, the script's own variables and virtual device, and its
// system alarms, over the real data store, template manager and alarm manager of a sandbox working
// directory (concentrator "C01"). Lua code runs in a loaded script's context on the test's thread.
#include "data/AlarmListElement.h"
#include "data/DataDevice.h"
#include "devices/model/DefVariable2.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "scripting/ScriptFixture.h"
#include "support/DataStoreBoard.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace script_data_test {

namespace {

using tolmtest::FakeVariableHeader;
using ZxLua::LuaContext;

// Shared start of the line logged when declareScriptVars refuses its arguments. The tests here run
// Lua chunks that call the zx functions, then look at three places: the text the chunk returned,
// the captured log, and the C++ objects behind the calls (store, template, alarms). Many refusals
// give Lua just nil, so the log is where their cause shows.
constexpr const char* BAD_DECLARATION =
    "Arguments must be a table of virtual variables and (optionally) an acquisition period";

// The stored readings are Meter1 ta = 5 and tb = 6, and Meter2 ta = 7; the expected values in the
// tests come from these. The header members are declared below the constructor but are initialised
// before its body runs, so it can use them.
class ScriptData : public tolmtest::DataStoreBoard {
protected:
    // "Meter1" and "Meter2" of the category "Meter" with the tags "ta" and "tb"; "Empty" is a
    // category without device.
    ScriptData() {
        meter1 = device("Meter1", 1, {a1, b1});
        meter2 = device("Meter2", 2, {a2});
        configure({meter1, meter2});
        (void)manager().getOrCreateCategory("Empty");
        data().recordDataSet(meter1, set({reading(a1, 5), reading(b1, 6)}), true, nullptr);
        data().recordDataSet(meter2, set({reading(a2, 7)}), true, nullptr);
    }

    // Name, type and index of the virtual device template's variables, in order.
    std::vector<std::string> templateVariables() {
        // The file name is built from the concentrator "C01" and the script's name "s", the name a
        // LoadedScript has here when none is given. If no template is found, a one-element list is
        // returned, so the caller's comparison fails with readable text and no null pointer is
        // followed.
        auto file = manager().checkVirtualDeviceTemplateFromDefFile("C01_Script_s.csv");
        if (!file || !file->getTemplateConfig())
            return {"no template"};
        std::vector<std::string> out;
        // An entry reads name:type:index, for example count:U16:2.
        for (const auto& v : file->getTemplateConfig()->getVariables())
            out.push_back(v->m_name + ":" + v->getTypeString() + ":" + std::to_string(v->m_index));
        return out;
    }

    std::shared_ptr<FakeVariableHeader> a1 = header("A", Common::VAR2_UINT16, "ta");
    std::shared_ptr<FakeVariableHeader> b1 = header("B", Common::VAR2_UINT16, "tb");
    // Has the same tag as a1 but sits in the other device, so that a lookup of "ta" by category
    // finds two variables.
    std::shared_ptr<FakeVariableHeader> a2 = header("A", Common::VAR2_UINT16, "ta");
    std::shared_ptr<tolmtest::FakeConfiguredDevice> meter1, meter2;
    tolmtest::LogCapture log{LuaContext::LOG_MODULE};
};

TEST_F(ScriptData, DeviceAndCategoryVariablesReadTheStoreAndRefuseBadNames) {
    tolmtest::LoadedScript script;
    // Bad arguments give nil and a log line, whereas an unknown device still gives an object,
    // whose get() is nil. With three strings getDeviceVar reads the last two. A number is not
    // taken as a name, although Lua would convert it. getCategoryVar gives the first device's
    // value, 5, and getCategoryVars gives 5 and 7. getCategoryList is indexed from 0, so the loop
    // runs from 0 to #l, here 0 to 1, and yields Empty;Meter;.
    struct Case {
        const char* chunk;
        const char* result;
        const char* logged; // "" for none
    } cases[] = {
        {"return zx.getDeviceVar('Meter1', 'ta').get()", "5", ""},
        {"return zx.getDeviceVar('extra', 'Meter1', 'tb').get()", "6", ""},
        {"return tostring(zx.getDeviceVar(1, 'ta'))", "nil", "argument 1 must be a device name"},
        {"return tostring(zx.getDeviceVar('Meter1'))", "nil", "argument 1 must be a device name"},
        {"return tostring(zx.getDeviceVar('Meter1', 2))", "nil", "argument 2 must be a tag name"},
        {"return tostring(zx.getDeviceVar('Nobody', 'ta').get())", "nil", ""},
        {"local ok, t = zx.checkDeviceVar('Meter1', 'ta') return tostring(ok) .. '|' .. t", "true|", ""},
        {"local ok, t = zx.checkDeviceVar('Meter1', 'zz') return tostring(ok) .. '|' .. t:sub(1, 14)",
         "false|Tag not found ", ""},
        {"local ok, t = zx.checkDeviceVar(1, 'ta') return tostring(ok) .. '|' .. t",
         "false|argument 1 must be a device name", "argument 1 must be a device name"},
        {"local ok, t = zx.checkDeviceVar('Meter1', 2) return tostring(ok) .. '|' .. t",
         "nil|argument 2 must be a tag name", "argument 2 must be a tag name"},
        {"local t = zx.getDeviceVars('Meter2', 'ta') return #t .. ':' .. t[1].get()", "1:7", ""},
        {"return math.type(zx.getDeviceStatus('Meter1'))", "integer", ""},
        {"return tostring(zx.getDeviceStatus('Meter1', 'x'))", "nil", "argument 1 must be a device name"},
        {"return tostring(zx.getDeviceStatus('Nobody'))", "nil", "no such a device"},
        {"return zx.getCategoryVar('Meter', 'ta').get()", "5", ""},
        {"return tostring(zx.getCategoryVar('Empty', 'ta'))", "nil", ""},
        {"return tostring(zx.getCategoryVar('Nope', 'ta'))", "nil", "No category with name Nope"},
        {"return tostring(zx.getCategoryVar(3, 'ta'))", "nil", "argument 1 must be a category name"},
        {"local t = zx.getCategoryVars('Meter', 'ta') return #t .. ':' .. t[1].get() .. ',' .. t[2].get()", "2:5,7",
         ""},
        {"return tostring(next(zx.getCategoryVars('Empty', 'ta')))", "nil", ""},
        {"local l = zx.getCategoryList() local s = '' for k = 0, #l do s = s .. l[k] .. ';' end return s",
         "Empty;Meter;", ""},
        {"return tostring(next(zx.getDeviceList()))", "nil", ""},
        {"return tostring(next(zx.getDeviceList('Nope')))", "nil", ""},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(script.run(c.chunk), c.result) << c.chunk;
        // An empty text skips the check. It does not prove that nothing was logged.
        if (*c.logged != '\0') {
            EXPECT_TRUE(log.contains(c.logged)) << c.chunk;
        }
    }
    // One object per device and tag, whichever function asked.
    auto first = script.context().getTolm2Variable("Meter1", "ta");
    script.run("zx.getCategoryVars('Meter', 'ta') zx.getDeviceVars('Meter1', 'ta')");
    EXPECT_EQ(script.context().getTolm2Variable("Meter1", "ta"), first);
}

TEST_F(ScriptData, DeclaredVariablesMakeTheTemplateAndTheVirtualDevice) {
    tolmtest::LoadedScript script;
    // The prefix u16_ sets the type and is cut from the name, whereas F32_temp_in keeps its whole
    // key and becomes F64. The indices follow the byte order of the final names, capitals first:
    // F32_temp_in, count, name. By the raw keys, name would come before u16_count.
    ASSERT_EQ(script.run("zx.declareScriptVars({u16_count = 5, F32_temp_in = 1.5, name = 'x'}, 60)"), "nil");
    EXPECT_TRUE(log.contains("Creation or update of template C01_Script_s.csv"));
    EXPECT_EQ(templateVariables(), (std::vector<std::string>{"F32_temp_in:F64:1", "count:U16:2", "name:STRING:3"}));
    auto device = data().getVirtualDataDeviceThrowing("s");
    EXPECT_EQ(device->getAcqPeriodS(), 60u);
    EXPECT_EQ(device->getCategoryName(), "Script");
    EXPECT_EQ(device->getDefFileName(), "C01_Script_s.csv");
    EXPECT_EQ(data().getVariableValueByTagThrowing("s", "count")->getDoubleValue(), 5);
    EXPECT_EQ(data().getVariableValueByTagThrowing("s", "name")->getStringValue(), "x");
    EXPECT_EQ(script.run("return zx.getDeviceVar('s', 'F32_temp_in').get()"), "1.5");

    log.clear();
    // Same names and types with another value: the template file is left alone, yet the new value
    // 9 must show in the device.
    ASSERT_EQ(script.run("zx.declareScriptVars({u16_count = 9, F32_temp_in = 1.5, name = 'x'}, 60)"), "nil");
    EXPECT_TRUE(log.contains("No change on template C01_Script_s.csv"));
    EXPECT_EQ(data().getVariableValueByTagThrowing("s", "count")->getDoubleValue(), 9) << "the device is replaced";

    // Updates use the tag, count, and not the declared key u16_count. A partial table is enough:
    // F32_temp_in is left out here.
    ASSERT_EQ(script.run("zx.updateScriptVars({count = 11, name = 'y'})"), "nil");
    EXPECT_EQ(data().getVariableValueByTagThrowing("s", "count")->getDoubleValue(), 11);
    EXPECT_EQ(data().getVariableValueByTagThrowing("s", "name")->getStringValue(), "y");
    log.clear();
    // flag was not declared and holds a boolean. The failure ends up in the log and the chunk
    // still returns nil, so a script is not stopped by it.
    EXPECT_EQ(script.run("zx.updateScriptVars({flag = true})"), "nil");
    EXPECT_TRUE(log.contains("Exception invoking updateScriptVars() : "));
    log.clear();
    EXPECT_EQ(script.run("zx.updateScriptVars({count = 1}, 2)"), "nil");
    EXPECT_TRUE(log.contains("Exception invoking updateScriptVars() : "));
}

TEST_F(ScriptData, KeysAndValuesDecideTheTypesAndNumberKeysKeepTheTraversal) {
    // Prefixes in capitals set no type: STRING_x = 1 is F64 and U16_s = 'text' is STRING, both
    // with their whole key as name. The text '12' counts as a number and gives F64, while 'x'
    // gives STRING. Number keys become names as written, such as 3.5, and NaN or a huge value is
    // still F64.
    struct Case {
        const char* table;
        std::vector<std::string> variables;
    } cases[] = {
        {"{STRING_x = 1, U16_s = 'text', _7 = 2}", {"STRING_x:F64:1", "U16_s:STRING:2", "_7:F64:3"}},
        {"{[1] = 5, [2] = 'x', [3.5] = 1, b = '12'}", {"1:F64:1", "2:STRING:2", "3.5:F64:3", "b:F64:4"}},
        {"{nan = 0/0, big = 1e300}", {"big:F64:1", "nan:F64:2"}},
    };
    for (const Case& c : cases) {
        // A new script for each row, so that no declaration of the previous row is still held by
        // the context.
        tolmtest::LoadedScript script;
        log.clear();
        EXPECT_EQ(script.run(std::string("zx.declareScriptVars(") + c.table + ")"), "nil") << c.table;
        EXPECT_EQ(templateVariables(), c.variables) << c.table;
        // The period used when the call gives none.
        EXPECT_EQ(data().getVirtualDataDeviceThrowing("s")->getAcqPeriodS(), 600u) << c.table;
    }
}

TEST_F(ScriptData, BadDeclarationsAreOneLogLineAndKeepThePreviousDevice) {
    tolmtest::LoadedScript script;
    // The state that the refused calls below must leave untouched: value 5 and period 30, neither
    // of which a row uses.
    ASSERT_EQ(script.run("zx.declareScriptVars({count = 5}, 30)"), "nil");
    // In Lua 2^32 is a float and 4294967296 an integer; both lie one above the largest unsigned
    // 32-bit value, so each number type has its own row. Zero, negative, fractional and boolean
    // periods are refused too, as are a wrong number of arguments and a table that is empty or has
    // an unusable key or value.
    for (const char* arguments :
         {"{flag = true}", "{}", "{count = 1}, true", "{count = 1}, -1", "{count = 1}, 2^32", "{count = 1}, 4294967296",
          "{count = 1}, 1.5", "{count = 1}, 0", "", "{count = 1}, 60, 1", "'count'", "{count = {}}", "{[true] = 1}",
          "{i8_ = 1}" /* an empty tag */, "{u16_x = 1, x = 2}" /* one tag twice */}) {
        log.clear();
        EXPECT_EQ(script.run(std::string("zx.declareScriptVars(") + arguments + ")"), "nil") << arguments;
        EXPECT_TRUE(log.contains(BAD_DECLARATION)) << arguments;
        // Several rows carry a valid {count = 1} beside a bad period. Still reading 5 shows that
        // the arguments are judged as a whole before the device is changed.
        EXPECT_EQ(data().getVariableValueByTagThrowing("s", "count")->getDoubleValue(), 5) << arguments;
        EXPECT_EQ(data().getVirtualDataDeviceThrowing("s")->getAcqPeriodS(), 30u) << arguments;
    }
    // The upper limit itself is accepted, even as numeric text, and is kept without wrapping
    // round.
    EXPECT_EQ(script.run("zx.declareScriptVars({count = 6}, '4294967295')"), "nil");
    EXPECT_EQ(data().getVirtualDataDeviceThrowing("s")->getAcqPeriodS(), 4294967295u);
}

TEST_F(ScriptData, AlarmsAreFiledWithTheirTextsOrRefused) {
    tolmtest::LoadedScript script;
    // Numbers are turned into text for type and info: 42 is filed as "42". The third argument must
    // be a real boolean, so the text 'true' is refused, and leaving it out files the alarm as not
    // delayed.
    struct Case {
        const char* call;
        const char* logged;
        const char* filed; // type/info/delayed, "" for none
    } cases[] = {
        {"zx.sendAlarm('T', 42, true)", "Sending alarm T/42 (delayed)", "T/42/1"},
        {"zx.sendAlarm(7, 'msg')", "Sending alarm 7/msg", "7/msg/0"},
        {"zx.sendAlarm('T', 'm', 'true')", "Arguments must be an alarm type", ""},
        {"zx.sendAlarm('T', 'm', true, 1)", "Arguments must be an alarm type", ""},
        {"zx.sendAlarm('T')", "Arguments must be an alarm type", ""},
        {"zx.sendAlarm({}, 'm')", "Arguments must be an alarm type", ""},
    };
    for (const Case& c : cases) {
        log.clear();
        // Read again for each row, because alarms filed by earlier rows stay in the list.
        const size_t before = alarms().getSystemAlarms().size();
        EXPECT_EQ(script.run(c.call), "nil") << c.call;
        EXPECT_TRUE(log.contains(c.logged)) << c.call;
        auto filed = alarms().getSystemAlarms();
        if (*c.filed == '\0') {
            EXPECT_EQ(filed.size(), before) << c.call;
            continue;
        }
        // Has to be an ASSERT: if nothing was filed, the list could be empty and back() on it
        // would be undefined. The new alarm is expected at the end.
        ASSERT_EQ(filed.size(), before + 1) << c.call;
        const auto& alarm = *filed.back();
        EXPECT_EQ(alarm.m_type + "/" + alarm.m_info + "/" + (alarm.m_delayed ? "1" : "0"), c.filed) << c.call;
    }
}

} // namespace

} // namespace script_data_test
