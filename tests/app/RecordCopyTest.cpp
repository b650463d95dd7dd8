// Every record that the compiler copies, copied with every field set: a field left out of a copy,
// a binding of the copy that still points into the original, or a member the record binds and
// the table does not set, fails here.
#include "data/DataVariable.h"
#include "devices/config/DeviceConfig.h"
#include "devices/links/DetectionProtocolsTable.h"
#include "devices/model/DefFileInfo.h"
#include "devices/model/DefVariable2.h"
#include "devices/model/SiCatalogue.h"
#include "foundation/json/JsonVal.h"
#include "gateway/Time.h"
#include "hal/InvDevices.h"
#include "hal/ReadRequestParams.h"
#include "hal/ScannedDevices.h"
#include "platform/ReadRequestParams.h"
#include "protocols/modbus/ModbusSunSpecRecords.h"
#include "scripting/LuaButtons.h"
#include "scripting/LuaScript.h"
#include "settings/DebugToolsConfig.h"
#include "settings/ModemConfig.h"
#include "settings/NetworkConfig.h"
#include "settings/SerialParameters.h"
#include "support/TemplateManagerBoard.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using UtilsCpp::JsonVal;

// The text of one member of a record's JSON, "" when the record writes no such key.
std::string MemberText(const std::shared_ptr<JsonVal>& tree, const std::string& key) {
    auto found = tree->m_attribs.find(key);
    if (found == tree->m_attribs.end())
        return {};
    return found->second ? found->second->toJson() : "null";
}

// One record of the table, behind a type-erased run.
struct RecordCase {
    const char* name;
    std::function<void(const char* everyField)> run;
    // JSON text that sets every key the record binds to a value other than the fresh record's.
    std::string everyField;
};

// What the record's JSON does not show (members the record does not bind), set and compared by
// hand; both empty for a record whose JSON is the whole record.
template <class R> struct Unbound {
    std::function<void(R&)> set;
    std::function<bool(const R&, const R&)> same;
};

template <class R> void CheckCopies(const std::function<R()>& make, const Unbound<R>& unbound, const char* everyField) {
    R fresh = make();
    const std::shared_ptr<JsonVal> defaults = fresh.toJsonVal();

    R original = make();
    if (unbound.set)
        unbound.set(original);
    ASSERT_EQ(original.fromJson(everyField), "");
    const std::shared_ptr<JsonVal> full = original.toJsonVal();
    const std::string fullText = original.toJson();

    // The table sets every bound key, each to a value of its own, and names no other key.
    auto wanted = std::make_shared<JsonVal>();
    wanted->parse(std::string_view(everyField));
    for (const auto& [key, value] : defaults->m_attribs) {
        EXPECT_TRUE(wanted->m_attribs.find(key) != wanted->m_attribs.end()) << "the table does not set " << key;
        EXPECT_NE(MemberText(full, key), MemberText(defaults, key)) << key << " keeps its default";
    }
    for (const auto& [key, value] : wanted->m_attribs)
        EXPECT_TRUE(defaults->m_attribs.find(key) != defaults->m_attribs.end()) << key << " is not bound";

    R copied(original);
    R assigned = make();
    std::vector<const R*> copies{&copied};
    // A record that only copies (an assignment would have to replace its template) is copied only.
    if constexpr (std::is_copy_assignable_v<R>) {
        assigned = original;
        copies.push_back(&assigned);
    }
    for (const R* copy : copies) {
        const std::shared_ptr<JsonVal> tree = const_cast<R*>(copy)->toJsonVal();
        const char* which = copy == &copied ? "copy" : "assigned";
        for (const auto& [key, value] : full->m_attribs) {
            EXPECT_EQ(MemberText(tree, key), MemberText(full, key)) << key << " (" << which << ")";
        }
        if (unbound.same) {
            EXPECT_TRUE(unbound.same(*copy, original)) << which;
        }
    }

    // The copies hold their own members: the original read back to a fresh record's values
    // leaves them, and so does a copy of a copy.
    const std::string freshText = fresh.toJson();
    ASSERT_EQ(original.fromJson(freshText), "");
    for (const R* copy : copies)
        EXPECT_EQ(const_cast<R*>(copy)->toJson(), fullText);
    R again(copied);
    ASSERT_EQ(again.fromJson(freshText), "");
    EXPECT_EQ(copied.toJson(), fullText);
}

template <class R>
RecordCase Case(const char* name, std::function<R()> make, std::string everyField, Unbound<R> unbound = {}) {
    return {name, [make, unbound](const char* text) { CheckCopies<R>(make, unbound, text); }, std::move(everyField)};
}

template <class R> std::function<R()> Fresh() {
    return [] { return R(); };
}

const char* const kDefFileInfo = R"({"zumlexReferenceFile":true,"path":"/p/a.json","name":"a","alias":"A",
    "regCapability":true,"protocol":"modbusTCP","manufacturer":"M","model":"X1","category":"inverter"})";

const char* const kDeviceKeys = R"("model":"X1","manufacturer":"M","options":"o","version":"2","serial":"S1",
    "category":"inverter","protocol":"modbusTCP","enable":true,"address":7,"ipAddress":"10.0.0.9","port":1502)";

std::string DeviceConfigText() {
    std::string text = R"({"daqId":"_3","name":"Meter 1","acqPeriod":60,"defFileName":"tcp",
        "modbusRTU":{"bus":1,"slave":2,"respTimeout":900},
        "modbusTCP":{"ipAddress":"10.0.0.7","port":1502,"slave":3,"respTimeout":800,"keepOpen":false})";
    for (const char* brand : {"abbPowerOne", "danfoss", "delta", "diehlAko", "fronius", "ingeteam", "kaco", "schneider",
                              "siemens", "sma", "solarmax", "vaisala"})
        text +=
            std::string(",\"") + brand + R"(":{"serialNumber":"SN-)" + brand + R"(","scanDelay":5,"bus":1,"slave":4})";
    return text + "}";
}

std::vector<RecordCase> AllRecords() {
    using Device::SerialParameters;
    using platform::NetworkConfig;
    std::vector<RecordCase> cases;
    cases.push_back(Case<Modbus::ReadRTURequestParams>(
        "ReadRTURequestParams", Fresh<Modbus::ReadRTURequestParams>(),
        R"({"bus":1,"readFunctionCode":3,"size":10,"slave":5,"startRegister":100,"timeout":900})"));
    cases.push_back(Case<Modbus::ReadTCPRequestParams>(
        "ReadTCPRequestParams", Fresh<Modbus::ReadTCPRequestParams>(),
        R"({"ipAddr":"10.0.0.2","port":502,"readFunctionCode":4,"size":2,"slave":1,"startRegister":7,"timeout":800})"));
    cases.push_back(Case<platform::ReadRequestParams>("ReadRequestParams", Fresh<platform::ReadRequestParams>(),
                                                      R"({"protocol":"modbusRTU","parameters":{"bus":1}})"));
    cases.push_back(Case<inv::v1Device>("v1Device", Fresh<inv::v1Device>(),
                                        R"({"enable":true,"deviceIndex":3,"serialNumber":"S","famille":"F",
        "networkAddress":4,"manufacturer":"M","category":"C","regCapability":true,"defaultDefFileName":"d.json",
        "defFileDiscoveredOnCreate":true,"compatibleDefFiles":[{"name":"a"}]})"));
    cases.push_back(Case<Scan::ScannedDevice>("ScannedDevice", Fresh<Scan::ScannedDevice>(),
                                              R"({"enable":true,"address":9,"ipAddress":"10.0.0.3","port":503,
        "category":"C","manufacturer":"M","model":"X","protocol":"P","serial":"S","version":"V",
        "defaultDefFileName":"d.json","regCapability":true,"compatibleDefFiles":[{"name":"a"}]})"));
    cases.push_back(Case<Scan::InfoToCreateDevice>("InfoToCreateDevice", Fresh<Scan::InfoToCreateDevice>(),
                                                   R"({"index":"k1","defFileName":"d.json"})"));
    cases.push_back(Case<Scan::ScannedDevices>("ScannedDevices", Fresh<Scan::ScannedDevices>(),
                                               R"({"sunSpecDevices":{"k1":{"address":3,"model":"X"}}})"));
    cases.push_back(Case<TimeMod::TimeStatus>("TimeStatus", Fresh<TimeMod::TimeStatus>(),
                                              R"({"current":"2026-01-01 10:00:00","lastSync":"2026-01-01 09:00:00",
        "status":"ok","timezone":"Europe/Paris"})"));
    cases.push_back(Case<ZxLua::LuaButtonFields>("LuaButtonFields", Fresh<ZxLua::LuaButtonFields>(),
                                                 R"({"label":"Go","class":"btn-primary"})"));
    cases.push_back(Case<LuaMod::LuaScriptFields>("LuaScriptFields", Fresh<LuaMod::LuaScriptFields>(),
                                                  R"({"label":"L","version":"1.2","name":"s.lua","status":1,"error":"e",
        "context":"c","isLocked":true,"args":"a","paramDialog":"p"})"));
    cases.push_back(Case<platform::DebugToolsConfig>("DebugToolsConfig", Fresh<platform::DebugToolsConfig>(),
                                                     R"({"deviceCommunicationDebugInterface":"serial1",
        "ioCommunicationDebug":true,"deviceCommunicationDebugInterfaceDuration":30})"));
    // The interface and the record's name follow the copy.
    cases.push_back(Case<NetworkConfig>(
        "NetworkConfig", [] { return NetworkConfig(0); },
        R"({"ip":"10.1.0.5","netmask":"255.255.0.0","gateway":"10.1.0.1","dns1":"10.1.0.2","dns2":"10.1.0.3"})",
        Unbound<NetworkConfig>{[](NetworkConfig& r) { r = NetworkConfig(1); },
                               [](const NetworkConfig& a, const NetworkConfig& b) {
                                   return a.m_networkInterface == b.m_networkInterface &&
                                          a.getConfigName() == b.getConfigName();
                               }}));
    cases.push_back(Case<SerialParameters>(
        "SerialParameters", [] { return SerialParameters(0); },
        R"({"mode":2,"protocol":"ModbusRTUMaster","brand":"B","speed":19200,"dataBits":7,"parity":1,
        "twoStopBits":true,"forwardedTcpPort":5020,"interFrameMs":20})",
        Unbound<SerialParameters>{[](SerialParameters& r) { r.m_portIndex = 2; },
                                  [](const SerialParameters& a, const SerialParameters& b) { return a == b; }}));
    cases.push_back(Case<platform::ModemConfig>("ModemConfig", Fresh<platform::ModemConfig>(),
                                                R"({"pinMode":"on","pinCode":"1234","apn":"apn.example","login":"u",
        "password":"p","authType":"PAP","delay":30,"autoconnectInterval":600,"debugConn":true,"debugAt":true,
        "useAsMainConnection":false,"dns0":"10.0.0.53","smsServer":"+33600000000","whiteList":["+33611111111"]})"));
    cases.push_back(Case<sidata::JsonDataVariable>("JsonDataVariable", Fresh<sidata::JsonDataVariable>(),
                                                   R"({"name":"P","tag":"p","timeStamp":1700000000,"stringValue":"1.5",
        "rawValue":"15","doubleValue":1.5,"rawDoubleValue":15.0,"variableType":3,"isNumeric":true,"isAddress":true,
        "isNull":true,"isIgnored":true,"unit":"kW","lastAlarmTimeStamp":1700000001,"index":12})"));
    cases.push_back(Case<Modbus::ModbusSunSpecTemplate>(
        "ModbusSunSpecTemplate", Fresh<Modbus::ModbusSunSpecTemplate>(),
        (std::string("{") + kDeviceKeys + R"(,"variables":[{"name":"v","alarmValues":[{"value":"1"}]}]})")));
    cases.push_back(Case<Modbus::ModbusSunSpecTemplateFTW>(
        "ModbusSunSpecTemplateFTW", Fresh<Modbus::ModbusSunSpecTemplateFTW>(),
        (std::string("{") + kDeviceKeys +
         R"(,"defaultDefFileName":"d.json","defFileDiscoveredOnCreate":false,"regCapability":true,
            "compatibleDefFiles":[{"name":"a"}]})")));
    cases.push_back(Case<Modbus::ModbusSunSpecScan>(
        "ModbusSunSpecScan", Fresh<Modbus::ModbusSunSpecScan>(),
        R"({"scanStatus":1,"scanResult":2,"scanLog":"l","nbDevices":3,"startTime":10,"endTime":20})",
        Unbound<Modbus::ModbusSunSpecScan>{[](Modbus::ModbusSunSpecScan& r) {
                                               r.m_devices.resize(1);
                                               r.m_devices[0].m_model = "X1";
                                               r.m_lastLogTick += 1000;
                                           },
                                           [](const Modbus::ModbusSunSpecScan& a, const Modbus::ModbusSunSpecScan& b) {
                                               return a.m_devices.size() == 1 && b.m_devices.size() == 1 &&
                                                      a.m_devices[0].m_model == "X1" &&
                                                      b.m_devices[0].m_model == "X1" &&
                                                      a.m_lastLogTick == b.m_lastLogTick;
                                           }}));
    cases.push_back(Case<si::SiCategory>(
        "SiCategory", [] { return si::SiCategory(""); }, R"({"name":"inverter"})"));
    cases.push_back(Case<si::SiManufacturer>(
        "SiManufacturer", [] { return si::SiManufacturer(""); }, R"({"name":"M"})"));
    cases.push_back(Case<Modbus::AlarmVal>("AlarmVal", Fresh<Modbus::AlarmVal>(), R"({"value":"3"})"));
    cases.push_back(Case<Modbus::DefVariable2>("DefVariable2", Fresh<Modbus::DefVariable2>(),
                                               R"({"index":4,"registerType":3,"address":40001,"size":2,
        "startBit":1,"numberOfBits":3,"variableType":5,"swapBytes":true,"swapWords":true,"scaleFactor":"sf",
        "name":"P","tag":"p","coeffA":2.5,"coeffB":1.5,"unit":"kW","action":1,"alarmValues":[{"value":"1"}],
        "info1":"i1","info2":"i2","info3":"i3","info4":"i4"})"));
    cases.push_back(Case<DefLibrary::DefFileInfo>("DefFileInfo", Fresh<DefLibrary::DefFileInfo>(), kDefFileInfo));
    cases.push_back(Case<Device::DeviceDetectionProtocolsFields>(
        "DeviceDetectionProtocolsFields", Fresh<Device::DeviceDetectionProtocolsFields>(),
        R"({"index":"_4","alias":"A","name":"N","protocol":"modbusRTU"})"));
    // The template follows the copy; so does the V1 parameter column, which JSON does not carry.
    cases.push_back(Case<platform::DeviceConfig>(
        "DeviceConfig", Fresh<platform::DeviceConfig>(), DeviceConfigText(),
        Unbound<platform::DeviceConfig>{[](platform::DeviceConfig& r) { r.m_modbusTCP.m_v1Params = "1"; },
                                        [](const platform::DeviceConfig& a, const platform::DeviceConfig& b) {
                                            return a.getTemplate() != nullptr && a.getTemplate() == b.getTemplate() &&
                                                   a.m_modbusTCP.m_v1Params == "1" && b.m_modbusTCP.m_v1Params == "1";
                                        }}));
    return cases;
}

// The device record finds its template through the template manager of a sandbox board.
class RecordCopy : public tolmtest::TemplateManagerBoard {};

TEST_F(RecordCopy, EveryFieldOfEveryRecordReachesCopyAndAssignment) {
    user("tcp", "modbusTCP");
    for (const RecordCase& record : AllRecords()) {
        SCOPED_TRACE(record.name);
        record.run(record.everyField.c_str());
    }
}

} // namespace
