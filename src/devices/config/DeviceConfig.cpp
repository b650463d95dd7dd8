#include "devices/config/DeviceConfig.h"

#include "devices/config/DeviceName.h"
#include "devices/config/V1Columns.h"
#include "devices/model/SiTemplate.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Convert.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/StringToNum.h"
#include "foundation/utils/Strings.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using v1::badValue;
using v1::column;
using v1::isOneColumn;
using v1::logOn;
using v1::numberIn;
using v1::oneColumn;

namespace {

using Field = UtilsCpp::JsonFields::JsonField;

// The inverter brands' field sets: the JSON key, the protocol name, the member. A table of members
// rather than of addresses, so that a copy of the record needs nothing rebuilt.
const struct {
    const char* key;
    const char* protocol;
    DeviceInvFields DeviceConfig::*fields;
} kBrands[] = {
    {"abbPowerOne", "PW1", &DeviceConfig::m_abbPowerOne},
    {"danfoss", "DANFOSS", &DeviceConfig::m_danfoss},
    {"delta", "DELTA", &DeviceConfig::m_delta},
    {"diehlAko", "DIEHLAKO", &DeviceConfig::m_diehlAko},
    {"fronius", "FRONIUS", &DeviceConfig::m_fronius},
    {"ingeteam", "INGETEAM", &DeviceConfig::m_ingeteam},
    {"kaco", "KACO", &DeviceConfig::m_kaco},
    {"schneider", "SCHNEIDER", &DeviceConfig::m_schneider},
    {"siemens", "SIEMENS", &DeviceConfig::m_siemens},
    {"sma", "SMANET", &DeviceConfig::m_sma},
    {"solarmax", "SOLARMAX", &DeviceConfig::m_solarmax},
    {"vaisala", "VAISALA", &DeviceConfig::m_vaisala},
};
constexpr const char* kRtu = "modbusRTU";
constexpr const char* kTcp = "modbusTCP";

Common::InterfaceType serialType(long long bus) {
    switch (bus) {
    case 0:
        return Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;
    case 1:
        return Common::InterfaceType::INTERFACE_TYPE_SERIAL_2;
    case 2:
        return Common::InterfaceType::INTERFACE_TYPE_SERIAL_3;
    default:
        return Common::InterfaceType::INTERFACE_TYPE_UNKNOWN;
    }
}

// The serial bus of a "SERIALn" interface (n - 1 from its last digit, so "SERIAL0" and "SERIAL10"
// give -1), or nothing when the interface is no serial line.
std::optional<long long> serialBus(const std::string& interface) {
    std::string lower = interface;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.rfind("serial", 0) != 0)
        return std::nullopt;
    const char last = lower.back();
    if (last < '0' || last > '9')
        throw UtilsCpp::InvalidArgumentException("Invalid serial interface " + interface);
    return last - '0' - 1;
}

} // namespace

const UtilsCpp::FieldRange* DeviceConfig::rangeOf(std::string_view key) const {
    static constexpr UtilsCpp::KeyedRange kRanges[] = {
        {"acqPeriod", {1, 2147483647}},
    };
    return UtilsCpp::RangeOfKey(kRanges, key);
}

DeviceConfig::DeviceConfig() {
    bind();
}

void DeviceConfig::bind() {
    m_fields["daqId"] = std::make_shared<Field>(UtilsCpp::FIELD_INDEX, static_cast<void*>(&m_daqId));
    m_fields["name"] = std::make_shared<Field>(UtilsCpp::FIELD_STRING, static_cast<void*>(&m_name));
    m_fields["acqPeriod"] = std::make_shared<Field>(UtilsCpp::FIELD_INT64, static_cast<void*>(&m_acqPeriod));
    m_fields["defFileName"] = std::make_shared<Field>(UtilsCpp::FIELD_STRING, static_cast<void*>(&m_defFileName));
    m_fields["modbusRTU"] = std::make_shared<Field>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_modbusRTU));
    m_fields["modbusTCP"] = std::make_shared<Field>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_modbusTCP));
    for (const auto& brand : kBrands)
        m_fields[brand.key] =
            std::make_shared<Field>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&(this->*brand.fields)));
    // The name and the definition file name key the device's datasets, files and template: a
    // stored one that a later check refuses (another character set) still names what it named.
    m_fields["name"]->setKeptAsStored();
    m_fields["defFileName"]->setKeptAsStored();
}

namespace {

// The set with only what its bounds hold: a value outside them takes the set's default, as a
// stored one does, unsaid (the set serves another protocol than the device's).
template <class Fields> void KeepWithinBounds(Fields& part) {
    if (part.outOfRange().empty())
        return;
    Fields held;
    {
        UtilsCpp::ReadProblems unsaid;
        UtilsCpp::StoredTextsAsUsed asStored;
        (void)held.fromJsonVal(part.toJsonVal());
    }
    part.copyFrom(held);
}

} // namespace

std::string_view DeviceConfig::partKey(const std::string& protocol) {
    if (protocol == kRtu || protocol == kTcp)
        return protocol == kRtu ? kRtu : kTcp;
    for (const auto& brand : kBrands)
        if (protocol == brand.protocol)
            return brand.key;
    return {};
}

void DeviceConfig::keepOtherPartsWithinBounds(const std::string& protocol) {
    const std::string_view own = partKey(protocol);
    if (own != kRtu)
        KeepWithinBounds(m_modbusRTU);
    if (own != kTcp)
        KeepWithinBounds(m_modbusTCP);
    for (const auto& brand : kBrands)
        if (own != brand.key)
            KeepWithinBounds(this->*brand.fields);
}

std::string DeviceConfig::fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    if (!UtilsCpp::StoredTextsAsUsed::active() || UtilsCpp::ReadProblems::active() == nullptr)
        return CopiedRecord::fromJsonVal(value);
    // The problems are held, under paths of this record, until the protocol is known.
    std::string problem;
    std::vector<UtilsCpp::ReadProblems::Problem> held;
    {
        UtilsCpp::ReadProblems mine;
        problem = CopiedRecord::fromJsonVal(value);
        held = mine.list();
    }
    // After a faulty read the template is not looked up yet, and without a template no set is
    // known to serve nothing: every problem is said.
    const std::string name = problem.empty() ? protocol() : std::string();
    const std::string_view own = partKey(name);
    auto ofAnotherPart = [&](std::string_view key) {
        if (name.empty())
            return false;
        const std::string_view part = key.substr(0, key.find('.'));
        if (part.size() == key.size() || part == own)
            return false;
        if (part == kRtu || part == kTcp)
            return true;
        return std::any_of(std::begin(kBrands), std::end(kBrands), [&](const auto& b) { return part == b.key; });
    };
    for (const UtilsCpp::ReadProblems::Problem& one : held)
        if (!ofAnotherPart(one.key))
            UtilsCpp::ReadProblems::note(one.key, std::string_view(one.text).substr(one.key.size()));
    return problem;
}

void DeviceConfig::postLoadFromJson() {
    updateTemplate();
}

void DeviceConfig::updateTemplate() {
    const std::string name = m_defFileName;
    try {
        m_siTemplate = TemplateManager::getConcreteInstance()->getTemplateFromDefFile(name);
    } catch (const std::exception& e) {
        // A name the manager refuses leaves the record without a template: it fails isDeviceValid.
        U_SyslogWarning("DeviceConfig::updateTemplate(): no template for %s: %s\n", name.c_str(), e.what());
        m_siTemplate.reset();
    }
}

std::shared_ptr<si::SiTemplate> DeviceConfig::getTemplate() const {
    if (!m_siTemplate)
        return nullptr;
    return m_siTemplate->getTemplateConfig();
}

std::string DeviceConfig::protocol() const {
    const auto modelTemplate = getTemplate();
    return modelTemplate ? modelTemplate->getProtocolName() : std::string();
}

DeviceInvFields* DeviceConfig::findBrand(const std::string& name) {
    for (const auto& brand : kBrands)
        if (name == brand.protocol)
            return &(this->*brand.fields);
    return nullptr;
}

const DeviceInvFields* DeviceConfig::findBrand(const std::string& name) const {
    return const_cast<DeviceConfig*>(this)->findBrand(name);
}

std::shared_ptr<UtilsCpp::JsonVal> DeviceConfig::getProtocolParameters() {
    const std::string name = protocol();
    if (name == kRtu)
        return m_modbusRTU.toJsonVal();
    if (name == kTcp)
        return m_modbusTCP.toJsonVal();
    if (DeviceInvFields* brand = findBrand(name))
        return brand->toJsonVal();
    return nullptr;
}

int DeviceConfig::getDataIndex() {
    const uint64_t tmp = m_daqId.getId();
    U_ASSERT(UtilsCpp::IsNumberInRangeOf<int>(tmp));
    return static_cast<int>(tmp);
}

int DeviceConfig::getAcqPeriod() {
    U_ASSERT(UtilsCpp::IsNumberInRangeOf<int>(m_acqPeriod));
    return static_cast<int>(m_acqPeriod);
}

int DeviceConfig::getSlaveNumber() {
    const std::string name = protocol();
    if (name == kRtu)
        return static_cast<int>(m_modbusRTU.m_slave);
    if (name == kTcp)
        return static_cast<int>(m_modbusTCP.m_slave);
    if (const DeviceInvFields* brand = findBrand(name))
        return static_cast<int>(brand->m_slave);
    return 0;
}

int DeviceConfig::getTimeout() const {
    const std::string name = protocol();
    if (name == kRtu) {
        U_ASSERT(UtilsCpp::IsNumberInRangeOf<int>(m_modbusRTU.m_respTimeout));
        return static_cast<int>(m_modbusRTU.m_respTimeout);
    }
    if (name == kTcp) {
        U_ASSERT(UtilsCpp::IsNumberInRangeOf<int>(m_modbusTCP.m_respTimeout));
        return static_cast<int>(m_modbusTCP.m_respTimeout);
    }
    if (const DeviceInvFields* brand = findBrand(name))
        return static_cast<int>(brand->m_scanDelay);
    return 0;
}

std::string DeviceConfig::getInterface() {
    const std::string name = protocol();
    if (name == kRtu)
        return std::to_string(m_modbusRTU.m_bus);
    if (name == kTcp)
        return m_modbusTCP.m_ipAddress + ":" + std::to_string(m_modbusTCP.m_port);
    if (const DeviceInvFields* brand = findBrand(name))
        return std::to_string(brand->m_bus);
    return {};
}

Common::InterfaceType DeviceConfig::getInterfaceType() const {
    const std::string name = protocol();
    if (name == kRtu) {
        const auto type = serialType(m_modbusRTU.m_bus);
        if (type == Common::InterfaceType::INTERFACE_TYPE_UNKNOWN)
            U_SyslogErr("DeviceConfig::getInterfaceType(): Invalid value for m_modbusRTU.m_bus(%lld)\n",
                        m_modbusRTU.m_bus);
        return type;
    }
    if (name == kTcp)
        return Common::InterfaceType::INTERFACE_TYPE_ETHERNET;
    if (const DeviceInvFields* brand = findBrand(name)) {
        const auto type = serialType(brand->m_bus);
        if (type == Common::InterfaceType::INTERFACE_TYPE_UNKNOWN)
            U_SyslogErr("DeviceConfig::getInterfaceType(): Invalid value for second->m_bus(%lld)\n", brand->m_bus);
        return type;
    }
    U_SyslogErr("DeviceConfig::getInterfaceType(): Invalid value for protocol\n");
    return Common::InterfaceType::INTERFACE_TYPE_UNKNOWN;
}

bool DeviceConfig::hasPhysicalAddr(int bus, uint8_t slave) const {
    return protocol() == kRtu && m_modbusRTU.m_bus == static_cast<long long>(bus) && m_modbusRTU.m_slave == slave;
}

bool DeviceConfig::hasPhysicalAddr(const std::string& ip, uint16_t port, uint8_t slave) const {
    return protocol() == kTcp && m_modbusTCP.m_ipAddress == ip && m_modbusTCP.m_port == port &&
           m_modbusTCP.m_slave == slave;
}

bool DeviceConfig::hasModbusPhysicalAddr(Common::InterfaceType interface, uint8_t slave, std::string_view ipAddr,
                                         uint16_t port) const {
    if (interface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET)
        return hasPhysicalAddr(std::string(ipAddr), port, slave);
    if (Common::isInterfaceTypeSerial(interface)) {
        U_ASSERT(ipAddr.empty());
        return hasPhysicalAddr(static_cast<int>(Common::getInterfaceTypeSerialIndex(interface)), slave);
    }
    U_ASSERT(false);
    return false;
}

bool DeviceConfig::isDeviceValid(const std::shared_ptr<FtpConnection>& connection) const {
    if (m_siTemplate)
        return m_siTemplate->isValid();
    logOn(connection, "No template for device " + std::to_string(m_daqId.getId()));
    return false;
}

bool DeviceConfig::validateProtocolParameters(const std::shared_ptr<FtpConnection>& connection) {
    if (!m_siTemplate) {
        logOn(connection, "No template for device " + m_name);
        return false;
    }
    const auto config = m_siTemplate->getTemplateConfig();
    if (!config) {
        logOn(connection, "No template config for device " + m_name);
        return false;
    }
    const std::string name = config->getProtocolName();
    bool valid = true;
    if (name == kRtu)
        valid = m_modbusRTU.validateProtocolParameters(connection);
    else if (name == kTcp)
        valid = m_modbusTCP.validateProtocolParameters(connection);
    else if (const DeviceInvFields* brand = findBrand(name))
        valid = brand->validateProtocolParameters(connection);
    if (!valid || !config->validateProtocolParameters(connection, this))
        return false;
    keepOtherPartsWithinBounds(name);
    return true;
}

std::string DeviceConfig::getInterfaceV1() const {
    const std::string name = protocol();
    if (name == kRtu)
        return "SERIAL" + std::to_string(m_modbusRTU.m_bus + 1);
    if (name == kTcp)
        return m_modbusTCP.m_ipAddress + ":" + std::to_string(m_modbusTCP.m_port);
    if (const DeviceInvFields* brand = findBrand(name))
        return "SERIAL" + std::to_string(brand->m_bus + 1);
    return {};
}

unsigned long long DeviceConfig::getV1Timeout() const {
    const std::string name = protocol();
    if (name == kRtu)
        return static_cast<unsigned long long>(m_modbusRTU.m_respTimeout);
    if (name == kTcp)
        return static_cast<unsigned long long>(m_modbusTCP.m_respTimeout);
    return 0;
}

std::string DeviceConfig::getV1SerialNumber() const {
    const DeviceInvFields* brand = findBrand(protocol());
    return brand ? brand->m_serialNumber : std::string();
}

std::string DeviceConfig::getV1Params() const {
    const std::string name = protocol();
    if (name == kTcp)
        return m_modbusTCP.m_keepOpen ? "1" : "0";
    if (const DeviceInvFields* brand = findBrand(name))
        return std::to_string(brand->m_scanDelay);
    return {};
}

void DeviceConfig::writeV1File(int /*unused*/, std::ostream& out) {
    if (!isValid())
        return;
    const auto config = m_siTemplate->getTemplateConfig();
    out << m_daqId.getId() << ';' << oneColumn(getInterfaceV1()) << ';' << oneColumn(m_name) << ';' << getSlaveNumber()
        << ';' << m_acqPeriod << ';' << getV1Timeout() << ';' << oneColumn(getV1SerialNumber()) << ';' << getV1Params()
        << ';' << oneColumn(config->getCategoryName()) << ';' << oneColumn(config->getTemplateName()) << ';'
        << oneColumn(m_siTemplate->getDefinitionFileName()) << '\n';
    out.flush();
}

bool DeviceConfig::loadV1Config(const std::shared_ptr<FtpConnection>& connection, unsigned id,
                                const std::shared_ptr<UtilsCpp::JsonVal>& columns, std::string* defFileName) {
    const std::string section = "index_" + std::to_string(id);
    m_daqId.setId(id);
    try {
        if (!columns)
            throw UtilsCpp::InvalidArgumentException("Empty device line");
        const UtilsCpp::JsonVal& line = *columns;
        // Every door gives the record its texts in UTF-8 (the page refuses a name in another
        // character set); a line that brings one in another in a column it reads is refused by
        // that column, its bytes not shown, before anything is made of it.
        for (const uint32_t place : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 10u}) {
            if (!UtilsCpp::IsValidUtf8(column(line, place)))
                throw UtilsCpp::InvalidArgumentException("Invalid value for " + section + " column " +
                                                         std::to_string(place) + ": a UTF-8 text expected.");
        }
        auto* manager = ConfigManager::getConcreteInstance();
        m_acqPeriod = numberIn(section, column(line, 4), "AcqPeriod", 600, connection, false, 1, INT_MAX);
        const std::string file =
            manager->getStringFromString(section, column(line, 10), "FileDefName", "", connection, true, false);
        if (!U_FileNameIsPlain(file))
            throw UtilsCpp::InvalidArgumentException(badValue(section, "FileDefName", file));
        m_defFileName = file;
        const std::string name =
            manager->getStringFromString(section, column(line, 2), "Name", "", connection, true, false);
        if (const std::string refusal = Devices::CheckDeviceName(name); !refusal.empty()) {
            const std::string text = "Invalid value for " + section + "_Name (" + Devices::ShownDeviceName(name) +
                                     "): " + refusal + ". Aborting.";
            logOn(connection, text);
            throw UtilsCpp::InvalidArgumentException(text);
        }
        m_name = name;
        m_siTemplate = TemplateManager::getConcreteInstance()->getTemplateFromDefFile(m_defFileName);

        const std::string interface = column(line, 1);
        const std::optional<long long> bus = serialBus(interface);
        if (bus) {
            DeviceModbusRTUFields::checkBus(*bus);
            m_modbusRTU.m_bus = *bus;
            m_modbusRTU.m_slave =
                numberIn(section, column(line, 3), "Addr (modbusRTU)", 0, connection, true, LLONG_MIN, LLONG_MAX);
            m_modbusRTU.m_respTimeout =
                numberIn(section, column(line, 5), "Timeout", 1000, connection, false, 0, 65535);
        }
        m_modbusTCP.m_port = 502;
        m_modbusTCP.m_ipAddress = interface;
        if (!interface.empty()) {
            const std::vector<std::string> parts = UtilsCpp::Tokenize(interface, ':');
            if (parts.size() == 2) {
                m_modbusTCP.m_ipAddress = parts[0];
                int err = 0;
                const uint16_t port = U_StrToUInt16Radix(parts[1].c_str(), 10, &err);
                if (err != 0)
                    throw UtilsCpp::InvalidArgumentException("Port number parsing failed, error: " +
                                                             std::to_string(err));
                if (port == 0)
                    throw UtilsCpp::InvalidArgumentException("Invalid port");
                m_modbusTCP.m_port = port;
            }
        }
        m_modbusTCP.m_slave =
            numberIn(section, column(line, 3), "Addr (protocol modbusTCP)", 0, connection, true, LLONG_MIN, LLONG_MAX);
        m_modbusTCP.m_respTimeout = numberIn(section, column(line, 5), "Timeout", 1000, connection, false, 0, 65535);
        m_modbusTCP.m_v1Params = column(line, 7);
        const std::string serialNumber = column(line, 6);
        if (!isOneColumn(serialNumber))
            throw UtilsCpp::InvalidArgumentException(badValue(section, "SN", serialNumber));
        for (const auto& entry : kBrands) {
            if (!bus)
                continue;
            DeviceInvFields& brand = this->*entry.fields;
            brand.m_bus = *bus;
            brand.m_serialNumber = serialNumber;
            brand.m_scanDelay = numberIn(section, column(line, 7), "ScanDelay", 1000, connection, false, 0, 65535);
            brand.m_slave = numberIn(section, column(line, 3), "Addr", 0, connection, false, LLONG_MIN, LLONG_MAX);
        }
        if (defFileName)
            *defFileName = m_defFileName;
        return true;
    } catch (const std::exception& e) {
        logOn(connection, std::string("device config file parsing failed with error ") + e.what());
        return false;
    }
}

} // namespace platform
