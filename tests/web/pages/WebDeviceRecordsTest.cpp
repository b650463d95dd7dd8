// The device records of the web and REST interfaces built from devices, the web record's merge of
// the browser's object, and the change fan-out's order of tables.
#include "devices/config/DeviceParams.h"
#include "devices/config/TicConfig.h"
#include "devices/model/IoConfig.h"
#include "devices/model/RestIoConfig.h"
#include "foundation/json/JsonVal.h"
#include "support/FakeDeviceModel.h"
#include "web/pages/WebDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace web_device_records_test {

namespace {

using Common::InterfaceType;

// Builds a fresh value at each call, so two tests or records never share a parsed document by
// accident.
std::shared_ptr<UtilsCpp::JsonVal> Json(const std::string& text) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    value->parse(text);
    return value;
}

// A device as the acquisition layers see it, every answer set by the test.
class ScriptedDevice : public si::SiDevice {
public:
    void updateTemplate() override {}
    // May be null: tests clear the model to play a device without a template.
    std::shared_ptr<si::SiTemplate> getTemplate() const override { return model; }
    // Hands out the device's own object, not a copy. A record that kept this pointer and wrote to
    // it would change the device, which the merge test checks for.
    std::shared_ptr<UtilsCpp::JsonVal> getProtocolParameters() override { return parameters; }
    int getDataIndex() override { return 4; }
    std::string getName() const override { return "Inv"; }
    int getAcqPeriod() override { return acqPeriod; }
    int getSlaveNumber() override { return 7; }
    int getTimeout() const override { return 900; }
    std::string getInterface() override { return "1"; }
    InterfaceType getInterfaceType() const override { return interface; }

    std::shared_ptr<tolmtest::FakeTemplate> model = std::make_shared<tolmtest::FakeTemplate>();
    std::shared_ptr<UtilsCpp::JsonVal> parameters;
    InterfaceType interface = InterfaceType::INTERFACE_TYPE_ETHERNET;
    int acqPeriod = 60;
};

// An empty parameters text gives a null object, not an empty one. The protocol follows the
// interface: modbusTCP for Ethernet, modbusRTU for the others.
std::shared_ptr<ScriptedDevice> Device(InterfaceType interface, const std::string& parameters) {
    auto device = std::make_shared<ScriptedDevice>();
    device->interface = interface;
    device->parameters = parameters.empty() ? nullptr : Json(parameters);
    device->model->protocol = interface == InterfaceType::INTERFACE_TYPE_ETHERNET ? "modbusTCP" : "modbusRTU";
    device->model->categoryWebIndex = "_meter";
    return device;
}

TEST(WebDeviceParams, TheDefaultRecordIsTheTemplateRow) {
    Devices::WebDeviceParams record;
    auto json = record.toJsonVal();
    EXPECT_EQ(json->getString("daqId"), "_new");
    EXPECT_EQ(json->getNumber("acqPeriod", 0), 600);
    EXPECT_EQ(json->getNumber("address", 0), 1);
    EXPECT_EQ(json->getNumber("ipPort", 0), 502);
    // The fallback of -1 tells a stored 0 from a missing key.
    EXPECT_EQ(json->getNumber("respTimeout", -1), 0);
    EXPECT_EQ(json->getString("paramType"), "device");
    // The record also carries a member whose name is empty and whose value is null, and the JSON
    // text has to keep it.
    EXPECT_NE(json->toJson(0).find(R"("":null)"), std::string::npos) << json->toJson(0);
}

TEST(WebDeviceParams, ARecordFromADeviceTakesWhatItsInterfaceAndTemplateGive) {
    struct Case {
        const char* name;
        InterfaceType interface;
        std::string parameters;
        bool valid;
        std::string ipAddress;
        long long ipPort, respTimeout;
    };
    // The rows separate given values from defaults. Without a port the record takes 502, and
    // without respTimeout it takes 1000, not the 900 the device answers. The serial row carries an
    // address and a port that must be ignored. The last row shows that respTimeout is still read
    // when there is no template.
    const std::vector<Case> cases{
        {"tcp", InterfaceType::INTERFACE_TYPE_ETHERNET, R"({"ipAddress":"10.0.0.5","port":1502,"respTimeout":300})",
         true, "10.0.0.5", 1502, 300},
        {"tcp without port", InterfaceType::INTERFACE_TYPE_ETHERNET, R"({"ipAddress":"10.0.0.5"})", true, "10.0.0.5",
         502, 1000},
        {"serial", InterfaceType::INTERFACE_TYPE_SERIAL_2, R"({"ipAddress":"10.0.0.5","port":1502})", true, "", 502,
         1000},
        {"no template", InterfaceType::INTERFACE_TYPE_SERIAL_1, R"({"respTimeout":50})", false, "", 502, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = Device(c.interface, c.parameters);
        // Cleared after Device() has run, because that function writes the protocol and category
        // through the model.
        if (!c.valid)
            device->model = nullptr;
        Devices::WebDeviceParams record(device);
        // A missing template makes the record invalid but does not stop it being filled: the
        // index, name, slave number and interface still come from the device, while the template's
        // texts stay empty.
        EXPECT_EQ(record.m_isValid, c.valid);
        EXPECT_EQ(record.m_daqId.getId(), 4u);
        EXPECT_EQ(record.m_name, "Inv");
        EXPECT_EQ(record.m_address, 7);
        EXPECT_EQ(record.m_ipAddress, c.ipAddress);
        EXPECT_EQ(record.m_ipPort, c.ipPort);
        EXPECT_EQ(record.m_respTimeout, c.respTimeout);
        EXPECT_EQ(record.m_deviceInterface, Common::getInterfaceTypeString(c.interface));
        EXPECT_EQ(record.m_categoryId, c.valid ? "_meter" : "");
        EXPECT_EQ(record.m_modelId, c.valid ? "_tpl" : "");
        EXPECT_EQ(record.m_defFile, c.valid ? "def.csv" : "");
        EXPECT_EQ(record.m_protocolType.empty(), !c.valid);
    }
}

TEST(WebDeviceParams, AMergeRefusedOrAcceptedNeverTouchesTheObjectItWasCopiedFrom) {
    // The slave number 7 appears both in the parameters and as the device's own answer, so the row
    // starts with the two in agreement.
    auto device = Device(InterfaceType::INTERFACE_TYPE_SERIAL_1, R"({"bus":1,"slave":7})");
    Devices::WebDeviceParams row(device);
    ASSERT_EQ(row.m_protocolType, "modbusRTU");

    Devices::WebDeviceParams refused;
    refused.copyFrom(row);
    // The address 9 is valid but comes with a period that is not a number. The whole merge is
    // refused, so the slave must still be 7 afterwards and not half updated.
    EXPECT_EQ(refused.fromJsonVal(Json(R"({"acqPeriod":"often","address":9})")), "acqPeriod non numérique");
    EXPECT_EQ(refused.getProtocolObject()->getNumber("slave", 0), 7) << "a refused merge keeps the object";

    Devices::WebDeviceParams merged;
    merged.copyFrom(row);
    // The inner object is named after the row's protocol, modbusRTU, and is merged into the
    // protocol object. The address outside it ends up there as the slave: 7 becomes 9, and
    // serialPort is added beside it.
    auto data = Json(R"({"address":9,"modbusRTU":{"serialPort":1}})");
    EXPECT_EQ(merged.fromJsonVal(data), "");
    EXPECT_EQ(merged.getProtocolObject()->getNumber("slave", 0), 9);
    EXPECT_EQ(merged.getProtocolObject()->getNumber("serialPort", 0), 1);
    // A null value means the key is absent: the slave number went into the record's object and not
    // into the browser's.
    EXPECT_EQ(data->getValue("modbusRTU")->getValue("slave"), nullptr) << "the request document is not written";

    Devices::WebDeviceParams noAddress;
    noAddress.copyFrom(row);
    // An inner object that brings just the bus does not clear the slave, which stays at 7.
    EXPECT_EQ(noAddress.fromJsonVal(Json(R"({"modbusRTU":{"bus":2}})")), "");
    EXPECT_EQ(noAddress.getProtocolObject()->getNumber("slave", 0), 7) << "the row's address";

    // Checked after all three merges: copyFrom must give each copy its own protocol object, or the
    // 9 and the serialPort would show up here.
    EXPECT_EQ(row.getProtocolObject()->getNumber("slave", 0), 7);
    EXPECT_EQ(row.getProtocolObject()->getValue("serialPort"), nullptr);
    EXPECT_EQ(device->parameters->getNumber("bus", 0), 1) << "the device's own parameters are never shared";
}

TEST(RestDeviceParams, ARecordFromADeviceTakesItsInterfaceNameAndTemplateNames) {
    auto tcp = Device(InterfaceType::INTERFACE_TYPE_ETHERNET, R"({"ipAddress":"10.0.0.5"})");
    Devices::RestDeviceParams fromTcp(tcp);
    EXPECT_EQ(fromTcp.m_interfaceId, "ethernet");
    EXPECT_EQ(fromTcp.m_ipAddress, "10.0.0.5");
    // The port falls back to 502 for an Ethernet device that gives none; the serial record below
    // has 0 instead, unlike the web record, which keeps 502.
    EXPECT_EQ(fromTcp.m_ipPort, 502);
    EXPECT_EQ(fromTcp.m_address, 7);
    // This record takes the timeout the device answers, where the web record reads respTimeout
    // from the parameters.
    EXPECT_EQ(fromTcp.m_respTimeout, 900);
    EXPECT_EQ(fromTcp.m_defFileName, "def.csv");
    EXPECT_EQ(fromTcp.m_model, "model");

    auto rtu = Device(InterfaceType::INTERFACE_TYPE_SERIAL_2, R"({"ipAddress":"10.0.0.5","port":1502})");
    rtu->acqPeriod = -5;
    Devices::RestDeviceParams fromRtu(rtu);
    // Names count from zero, so INTERFACE_TYPE_SERIAL_2 is "serial1".
    EXPECT_EQ(fromRtu.m_interfaceId, "serial1");
    EXPECT_EQ(fromRtu.m_ipAddress, "");
    EXPECT_EQ(fromRtu.m_ipPort, 0);
    // A negative period is passed on as it is, neither clamped nor replaced by a default.
    EXPECT_EQ(fromRtu.m_acqPeriod, -5);

    // The same device without its template must still give a record, with the template's texts
    // empty and the read-only flag off.
    rtu->model = nullptr;
    Devices::RestDeviceParams bare(rtu);
    EXPECT_EQ(bare.m_defFileName, "");
    EXPECT_EQ(bare.m_model, "");
    EXPECT_EQ(bare.m_serialNumber, "");
    EXPECT_FALSE(bare.m_isReadOnly);

    Devices::RestDeviceParams empty;
    auto json = empty.toJsonVal();
    // With -1 as fallback, a key missing from the JSON fails the check instead of passing for 0.
    for (const char* key : {"ipPort", "address", "respTimeout", "acqPeriod"})
        EXPECT_EQ(json->getNumber(key, -1), 0) << key;

    // A meter configuration is accepted as a source too; its name and interface are both "tic",
    // and its address is 0.
    auto meter = std::make_shared<tic::TicConfig>();
    Devices::RestDeviceParams fromMeter(meter);
    EXPECT_EQ(fromMeter.m_name, "tic");
    EXPECT_EQ(fromMeter.m_interfaceId, "tic");
    EXPECT_EQ(fromMeter.m_address, 0);
}

TEST(RestIoConfig, AChannelRecordIsIoWithoutIndex) {
    io::IoConfig channel("analog", 2, 4);
    channel.m_name = "Irradiance";
    channel.m_scale = 2.5;
    Devices::RestIoConfig record(channel);
    auto json = record.toJsonVal();
    EXPECT_EQ(json->getString("interfaceId"), "io");
    EXPECT_EQ(json->getString("name"), "Irradiance");
    // 2.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(json->getDouble("scale", 0), 2.5);
    EXPECT_EQ(json->getNumber("ioNumber", 0), 2);
    // The key has to be absent altogether, not present with an empty value.
    EXPECT_EQ(json->getValue("index"), nullptr);
    EXPECT_EQ(Devices::RestIoConfig().m_scale, 0.0);
}

// Records the calls it receives as "<table> <call> <argument>".
class RecordingTable : public Devices::IfNewDeviceCallbacks {
public:
    // The list is held by reference and shared between tables, which is what makes the order
    // across them visible. It must outlive the tables.
    RecordingTable(std::string name, std::vector<std::string>& calls) : m_name(std::move(name)), m_calls(calls) {}
    void delDevice(const std::string& index) override { m_calls.push_back(m_name + " del " + index); }
    void addDevice(const std::shared_ptr<Devices::WebDeviceParams>& record) override {
        m_calls.push_back(m_name + " add " + record->m_name);
    }
    void addCategory(const std::string& index, const std::string&) override {
        m_calls.push_back(m_name + " category " + index);
    }

private:
    std::string m_name;
    std::vector<std::string>& m_calls;
};

TEST(WebdevicesFanOut, RemovalsReachTheLastTableFirstAndTheRestTheFirst) {
    std::vector<std::string> calls;
    Devices::WebdevicesFanOut fanOut;
    fanOut.registerTable(std::make_shared<RecordingTable>("first", calls));
    // A table with the base class's own methods sits between the two recording ones: it adds no
    // entry and must not stop the calls from reaching the next table.
    fanOut.registerTable(std::make_shared<Devices::IfNewDeviceCallbacks>());
    fanOut.registerTable(std::make_shared<RecordingTable>("last", calls));
    auto record = std::make_shared<Devices::WebDeviceParams>();
    record->m_name = "Pump";
    fanOut.delDevice("_3");
    fanOut.addDevice(record);
    fanOut.addCategory("_inverter", "Inverter");
    // RecordingTable overrides neither this call nor addTemplate, so neither leaves an entry. The
    // null template must pass through the fan-out without being read.
    fanOut.addManufacturer("_acme", "Acme");
    fanOut.addTemplate(nullptr);
    // The removal runs from "last" to "first", the reverse of the registration, while additions
    // run from "first" to "last". Three recorded calls to two tables give six entries.
    EXPECT_EQ(calls, (std::vector<std::string>{"last del _3", "first del _3", "first add Pump", "last add Pump",
                                               "first category _inverter", "last category _inverter"}));
}

} // namespace

} // namespace web_device_records_test
