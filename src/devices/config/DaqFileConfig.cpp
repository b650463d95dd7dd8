#include "devices/config/DaqFileConfig.h"

#include "devices/model/DefFileInfo.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/json/JsonFileWriter.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigHeader.h"
#include "settings/ConfigManager.h"
#include "settings/ModemConfig.h"
#include "settings/NetworkConfig.h"
#include "settings/SerialParameters.h"

#include <algorithm>
#include <set>

namespace platform {

namespace {

using Field = UtilsCpp::JsonFields::JsonField;

static_assert(DaqFileConfig::kEthernets == NB_ETHERNET);

bool startsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// A list member present in the object is read (emptied first); an absent one is left as it is.
template <typename List>
std::string readList(List& list, const std::shared_ptr<UtilsCpp::JsonVal>& value, const std::string& key) {
    if (value && value->m_type == UtilsCpp::JsonVal::TYPE_OBJECT && value->m_attribs.contains(key))
        return list.fromJsonVal(value->getValue(key));
    return {};
}

} // namespace

const UtilsCpp::FieldRange* DaqFileConfig::rangeOf(std::string_view key) const {
    static constexpr UtilsCpp::KeyedRange kRanges[] = {
        {"ioAcqPeriod", {1, 2147483647}},
        {"modbusSlavePort", {1, 65535}},
        {"tcpInterFrameMs", {0, 10000}},
    };
    return UtilsCpp::RangeOfKey(kRanges, key);
}

DaqFileConfig::DaqFileConfig() : JsonConfigNG("modbus") {
    // "devices" and "tic" are read and written here, not bound: a bound nested record's problem would not reach the
    // caller.
    m_fields["ioFileName"] = std::make_shared<Field>(UtilsCpp::FIELD_STRING, static_cast<void*>(&m_ioFileName));
    m_fields["ioAcqPeriod"] = std::make_shared<Field>(UtilsCpp::FIELD_INT64, static_cast<void*>(&m_ioAcqPeriod));
    m_fields["tcpInterFrameMs"] =
        std::make_shared<Field>(UtilsCpp::FIELD_INT64, static_cast<void*>(&m_tcpInterFrameMs));
    m_fields["modbusSlaveEnabled"] =
        std::make_shared<Field>(UtilsCpp::FIELD_BOOL, static_cast<void*>(&m_modbusSlaveEnabled));
    m_fields["modbusSlavePort"] =
        std::make_shared<Field>(UtilsCpp::FIELD_INT64, static_cast<void*>(&m_modbusSlavePort));
    m_fields["modbusSlaveFileName"] =
        std::make_shared<Field>(UtilsCpp::FIELD_STRING, static_cast<void*>(&m_modbusSlaveFileName));
    for (int i = 0; i < kSerialLines; ++i)
        m_serialConfig[i] = std::make_shared<Device::SerialParameters>(i);
    for (int i = 0; i < kEthernets; ++i)
        m_networkConfig[i] = std::make_shared<NetworkConfig>(i);
    m_modemConfig = std::make_shared<ModemConfig>();
}

void DaqFileConfig::loadConfig(std::shared_ptr<ConfigHeader> header) {
    JsonConfigNG::loadConfig(header);
    for (const auto& serial : m_serialConfig)
        serial->loadConfig(header);
    m_modemConfig->loadConfig(header);
    for (const auto& network : m_networkConfig)
        network->loadConfig(header);
}

void DaqFileConfig::saveConfig(std::shared_ptr<ConfigHeader> header) {
    JsonConfigNG::saveConfig(header);
    saveCompanionRecords(header);
}

void DaqFileConfig::saveCompanionRecords(const std::shared_ptr<ConfigHeader>& header) {
    for (const auto& serial : m_serialConfig)
        serial->saveConfig(header);
    m_modemConfig->saveConfig(header);
    for (const auto& network : m_networkConfig)
        network->saveConfig(header);
}

std::shared_ptr<UtilsCpp::JsonVal>
DaqFileConfig::saveConfigWithoutDevices(const std::shared_ptr<ConfigHeader>& header) {
    if (!header->m_configs)
        header->m_configs = std::make_shared<UtilsCpp::JsonVal>();
    auto tree = JsonConfigNG::toJsonVal();
    auto stand = std::make_shared<UtilsCpp::JsonVal>();
    tree->setAttribObject("devices", stand);
    tree->setAttribObject("tic", m_tic.toJsonVal());
    header->m_configs->setAttribObject(getConfigName(), tree);
    saveCompanionRecords(header);
    return stand;
}

void DaqFileConfig::writeDevices(UtilsCpp::JsonFileWriter& out) {
    // As UtilsCpp::JsonVector writes it: an empty list is a value never made an array.
    if (m_devices.empty()) {
        out.raw("null");
        return;
    }
    out.raw("[");
    bool first = true;
    for (const auto& device : m_devices) {
        if (!first)
            out.raw(",");
        first = false;
        const std::shared_ptr<UtilsCpp::JsonVal> tree = device ? device->toJsonVal() : nullptr;
        if (tree)
            out.write(*tree);
        else
            out.raw("null");
    }
    out.raw("]");
}

std::string DaqFileConfig::fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    std::string problem = readList(m_devices, value, "devices");
    if (problem.empty())
        problem = readList(m_tic, value, "tic");
    if (!problem.empty())
        return problem;
    return JsonConfigNG::fromJsonVal(value);
}

std::shared_ptr<UtilsCpp::JsonVal> DaqFileConfig::toJsonVal() {
    auto tree = JsonConfigNG::toJsonVal();
    tree->setAttribObject("devices", m_devices.toJsonVal());
    tree->setAttribObject("tic", m_tic.toJsonVal());
    return tree;
}

void DaqFileConfig::copyFrom(const UtilsCpp::JsonFields& other) {
    if (const auto* config = dynamic_cast<const DaqFileConfig*>(&other))
        copyKeyedFields(*config);
    else
        JsonConfigNG::copyFrom(other);
}

void DaqFileConfig::checkDefFilesKnown() const {
    const auto* manager = TemplateManager::getConcreteInstance();
    for (const auto& device : m_devices) {
        if (!device || !device->m_siTemplate)
            continue;
        const std::string name = device->m_siTemplate->getDefinitionFileName();
        try {
            if (!manager->getDefFile(name))
                U_ASSERT_MSG("Def file not in TemplateManager : %s", name.c_str());
        } catch (const UtilsCpp::FileNotFoundException&) {
            U_ASSERT_MSG("Def file not found : %s", name.c_str());
        } catch (const UtilsCpp::InvalidArgumentException&) {
            U_ASSERT_MSG("Def file not in TemplateManager : %s", name.c_str());
        }
    }
}

void DaqFileConfig::postLoadFromJson() {
    const std::string id = ConfigManager::getConcreteInstance()->getConcentratorId();
    if (m_ioFileName.empty())
        m_ioFileName = id + "_IO.csv";
    if (m_modbusSlaveFileName.empty())
        m_modbusSlaveFileName = id + "_ModbusSlave.csv";
    if (!m_ioDevice || m_ioDevice->getIoFileName() != m_ioFileName)
        m_ioDevice = std::make_shared<VornaDeviceConfig>(m_ioFileName);
    updateTemplates();
    std::set<std::string> names;
    for (const auto& device : m_devices)
        if (device && device->m_siTemplate)
            names.insert(device->m_siTemplate->getDefinitionFileName());
    checkDefFilesKnown();
    m_defFileInfos.assign(names.begin(), names.end());
    m_ticDefFileNames.clear();
    for (const auto& meter : m_tic)
        if (meter)
            m_ticDefFileNames.push_back(meter->m_defFileName);
}

void DaqFileConfig::copyKeyedFields(const DaqFileConfig& other) {
    // Through the JSON form, so the copy never shares a device or TIC record with the source.
    auto& source = const_cast<DaqFileConfig&>(other);
    const std::string problem = fromJsonVal(source.toJsonVal());
    U_ASSERT(problem.empty());
    if (!problem.empty())
        postLoadFromJson();
}

void DaqFileConfig::copyFrom(const DaqFileConfig& otherConfig) {
    copyKeyedFields(otherConfig);
    for (int i = 0; i < kSerialLines; ++i)
        m_serialConfig[i]->copyFrom(*otherConfig.m_serialConfig[i]);
    m_modemConfig->copyFrom(*otherConfig.m_modemConfig);
    for (int i = 0; i < kEthernets; ++i) {
        U_ASSERT(otherConfig.m_networkConfig[i]);
        if (otherConfig.m_networkConfig[i])
            m_networkConfig[i] = std::make_shared<NetworkConfig>(*otherConfig.m_networkConfig[i]);
    }
}

void DaqFileConfig::keepSettingsOf(const DaqFileConfig& inForce) {
    for (int i = 0; i < kSerialLines; ++i)
        m_serialConfig[i] = std::make_shared<Device::SerialParameters>(*inForce.m_serialConfig[i]);
    m_modemConfig = std::make_shared<ModemConfig>(*inForce.m_modemConfig);
    for (int i = 0; i < kEthernets; ++i)
        m_networkConfig[i] = std::make_shared<NetworkConfig>(*inForce.m_networkConfig[i]);
    m_ioFileName = inForce.m_ioFileName;
    m_ioAcqPeriod = inForce.m_ioAcqPeriod;
    m_tcpInterFrameMs = inForce.m_tcpInterFrameMs;
    m_modbusSlaveEnabled = inForce.m_modbusSlaveEnabled;
    m_modbusSlavePort = inForce.m_modbusSlavePort;
    m_modbusSlaveFileName = inForce.m_modbusSlaveFileName;
}

void DaqFileConfig::updateTemplates() {
    replaceSpaceCharactersInDeviceNames();
    for (const auto& device : getDevices())
        device->updateTemplate();
}

bool DaqFileConfig::otherDeviceBears(const std::string& name, const DeviceConfig& device) const {
    return std::any_of(m_devices.begin(), m_devices.end(), [&](const auto& other) {
        return other && other->m_daqId.getId() != device.m_daqId.getId() && other->m_name == name;
    });
}

void DaqFileConfig::replaceSpaceCharactersInDeviceNames() {
    for (const auto& device : m_devices) {
        if (!device || device->m_name.empty())
            continue;
        if (device->m_name.front() == ' ') {
            device->m_name.front() = '_';
            if (otherDeviceBears(device->m_name, *device))
                device->m_name = getUniqueName(device);
        }
        if (device->m_name.back() == ' ') {
            device->m_name.back() = '_';
            if (otherDeviceBears(device->m_name, *device))
                device->m_name = getUniqueName(device);
        }
    }
}

std::vector<std::shared_ptr<si::SiDevice>> DaqFileConfig::getDevices() const {
    std::vector<std::shared_ptr<si::SiDevice>> devices;
    for (const auto& device : m_devices)
        if (device)
            devices.push_back(device);
    if (m_ioDevice)
        devices.push_back(m_ioDevice);
    for (const auto& meter : m_tic)
        if (meter)
            devices.push_back(meter);
    return devices;
}

std::shared_ptr<tic::TicConfig> DaqFileConfig::getTicConfigByName(std::string_view name) const {
    for (const auto& meter : m_tic)
        if (meter && meter->getName() == name)
            return meter;
    return nullptr;
}

int DaqFileConfig::getTicPosition(int id) {
    for (size_t i = 0; i < m_tic.size(); ++i)
        if (m_tic[i] && static_cast<int>(m_tic[i]->m_daqId.getId()) == id)
            return static_cast<int>(i);
    return -1;
}

std::shared_ptr<DeviceConfig> DaqFileConfig::getDeviceConfigByName(std::string_view name) const {
    for (const auto& device : m_devices)
        if (device && device->m_name == name)
            return device;
    return nullptr;
}

int DaqFileConfig::getDevicePosition(int id) {
    for (size_t i = 0; i < m_devices.size(); ++i)
        if (m_devices[i] && static_cast<int>(m_devices[i]->m_daqId.getId()) == id)
            return static_cast<int>(i);
    return -1;
}

bool DaqFileConfig::isDeviceNamePresent(const std::string& name) const {
    return getDeviceConfigByName(name) != nullptr;
}

bool DaqFileConfig::isDeviceNamePresent(const std::string& name, unsigned int id) const {
    return std::any_of(m_devices.begin(), m_devices.end(), [&](const auto& device) {
        return device && device->m_name == name && device->m_daqId.getId() != id;
    });
}

bool DaqFileConfig::modbusDeviceExists(Common::InterfaceType interface, uint8_t slave, std::string_view ipAddress,
                                       uint16_t port) const {
    for (const auto& item : getDevices()) {
        U_ASSERT(item);
        const auto device = std::dynamic_pointer_cast<DeviceConfig>(item);
        if (device && device->hasModbusPhysicalAddr(interface, slave, ipAddress, port))
            return true;
    }
    return false;
}

std::string DaqFileConfig::getUniqueName(const std::shared_ptr<DeviceConfig>& device) {
    std::string candidate = device->m_name;
    for (unsigned number = 0; otherDeviceBears(candidate, *device); ++number)
        candidate = device->m_name + std::to_string(number);
    return candidate;
}

std::string DaqFileConfig::findCopyName(const std::string& name) const {
    std::string candidate = name + " (copy)";
    for (unsigned long long counter = 1; isDeviceNamePresent(candidate); ++counter)
        candidate = name + " (copy " + std::to_string(counter) + ")";
    return candidate;
}

int DaqFileConfig::findNewDaqId() {
    std::vector<int> ids;
    for (const auto& device : m_devices)
        if (device)
            ids.push_back(static_cast<int>(device->m_daqId.getId()));
    std::sort(ids.begin(), ids.end());
    int running = 0;
    for (const int id : ids) {
        if (id <= running)
            continue;
        if (id != running + 1)
            break;
        running = id;
    }
    return running + 1;
}

bool DaqFileConfig::onChangeConcentratorId(std::string_view oldConcentratorId, std::string_view concentratorId) {
    U_ASSERT(!oldConcentratorId.empty() && !concentratorId.empty());
    bool changed = false;
    if (startsWith(m_ioFileName, oldConcentratorId)) {
        const std::string renamed = std::string(concentratorId) + "_IO.csv";
        changed = changed || renamed != m_ioFileName;
        m_ioFileName = renamed;
    }
    if (startsWith(m_modbusSlaveFileName, oldConcentratorId)) {
        const std::string renamed = std::string(concentratorId) + "_ModbusSlave.csv";
        changed = changed || renamed != m_modbusSlaveFileName;
        m_modbusSlaveFileName = renamed;
    }
    return changed;
}

bool DaqFileConfig::validateProtocolParameters(const std::shared_ptr<FtpConnection>& connection) {
    for (const auto& device : m_devices)
        if (device && !device->validateProtocolParameters(connection))
            return false;
    return true;
}

} // namespace platform
