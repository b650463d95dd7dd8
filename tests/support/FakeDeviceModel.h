// Configurable stand-ins for the device model as the data store sees it: a variable description,
// a reading of it, a template and a configured device that can sit in an acquisition
// configuration's device list. Every field is public and set by the test before the object is
// shared; nothing locks. Header only.
#pragma once

#include "devices/config/DeviceConfig.h"
#include "devices/model/SiTemplate.h"
#include "devices/model/SiVariable.h"
#include "devices/model/SiVariableHeader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

class FakeVariableHeader : public si::SiVariableHeader {
public:
    FakeVariableHeader(std::string name, Common::VariableType2 type, std::string tag = "")
        : name(std::move(name)), tag(std::move(tag)), type(type) {}

    std::string getName() const override { return name; }
    std::string getTag() override { return tag; }
    long long getDataIndex() override { return dataIndex; }
    Common::VariableType2 getType() const override { return type; }
    std::string getUnit() override { return unit; }
    bool isAggregated() override { return aggregated; }
    bool isOnChangeAlarmImmediate() override { return alarmImmediate; }
    bool isOnChangeAlarmDelayed() override { return alarmDelayed; }
    bool isIgnored() override { return ignored; }
    bool isParameter() override { return parameter; }
    bool isVariable67() const override { return variable67; }

    std::string name;
    std::string tag;
    Common::VariableType2 type;
    long long dataIndex = 0;
    std::string unit;
    bool aggregated = false;
    bool alarmImmediate = false;
    bool alarmDelayed = false;
    bool ignored = false;
    bool parameter = false;
    bool variable67 = false;
};

// A reading: the four value forms, the slave bytes and the flags exactly as the test sets them.
class FakeReading : public si::SiVariable {
public:
    explicit FakeReading(std::shared_ptr<si::SiVariableHeader> header) : si::SiVariable(std::move(header)) {}

    bool isNull() const override { return null; }
    int64_t getTimestamp() const override { return timestamp; }
    std::string getRawValue() const override { return rawValue; }
    std::string getStringValue() const override { return stringValue; }
    double getRawDoubleValue() const override { return rawDouble; }
    double getDoubleValue() const override { return doubleValue; }
    std::vector<uint8_t> getRawValueAsBinBuffer() const override { return bytes; }
    void setValid(bool valid) { m_validValue = valid; }

    bool null = false;
    int64_t timestamp = 0;
    std::string rawValue;
    std::string stringValue;
    double rawDouble = 0.0;
    double doubleValue = 0.0;
    std::vector<uint8_t> bytes;
};

class FakeTemplate : public si::SiTemplate {
public:
    std::string getWebIndex() override { return "_tpl"; }
    std::string getDefinitionFileName() override { return defFileName; }
    std::string getTemplateName() override { return "model"; }
    std::string getCategoryWebIndex() override { return categoryWebIndex; }
    std::string getManufacturerWebIndex() override { return "_maker"; }
    std::string getProtocolName() override { return protocol; }
    std::string getCategoryName() override { return ""; }
    std::string getManufacturerName() override { return ""; }
    std::string getModelName() override { return "model"; }
    std::shared_ptr<UtilsCpp::JsonVal> getTemplateParams() override { return nullptr; }
    bool isLocalModel() override { return false; }
    bool isValid() override { return valid; }
    bool isWebCanEditTemplate() override { return false; }
    bool isWebCanCreateDevice() override { return true; }
    bool isWebCanDeleteDevice() override { return true; }
    std::vector<std::shared_ptr<si::SiVariableHeader>> getVariableHeaders() const override { return headers; }

    std::string defFileName = "def.csv";
    std::string categoryWebIndex;
    std::string protocol = "modbusRTU";
    bool valid = true;
    std::vector<std::shared_ptr<si::SiVariableHeader>> headers;
};

// A configured device with a template of the test's choosing; being an acquisition record's
// device type, it can be put in an acquisition configuration's device list.
class FakeConfiguredDevice : public platform::DeviceConfig {
public:
    FakeConfiguredDevice(std::string name, int dataIndex, std::shared_ptr<si::SiTemplate> modelTemplate)
        : modelTemplate(std::move(modelTemplate)) {
        m_name = std::move(name);
        m_daqId.setId(static_cast<uint64_t>(dataIndex));
        m_acqPeriod = 60;
    }

    void updateTemplate() override {}
    std::shared_ptr<si::SiTemplate> getTemplate() const override { return modelTemplate; }
    std::shared_ptr<UtilsCpp::JsonVal> getProtocolParameters() override { return nullptr; }
    int getSlaveNumber() override { return slave; }
    std::string getInterface() override { return "1"; }
    Common::InterfaceType getInterfaceType() const override { return Common::InterfaceType::INTERFACE_TYPE_SERIAL_1; }
    // As a configuration read again into the same object would rename it.
    void rename(std::string name) { m_name = std::move(name); }

    std::shared_ptr<si::SiTemplate> modelTemplate;
    int slave = 1;
};

} // namespace tolmtest
