// Device records built from the web pages' and the REST interface's device records: the choice
// of the definition file and template, and the bus settings of the device's protocol.
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceParams.h"
#include "devices/model/DefFileInfo.h"
#include "devices/model/DefFileInfoArray.h"
#include "devices/model/InterfaceType.h"
#include "devices/model/SiTemplate.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/SerialParameters.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace platform {

namespace {

constexpr const char* kRtu = "modbusRTU";
constexpr const char* kTcp = "modbusTCP";
constexpr int kBadRequest = 400;

[[noreturn]] void RestRefusal(const std::string& message, const char* attribute = nullptr) {
    Devices::ThrowRestError(message, kBadRequest, attribute);
}

// Refuses a bus setting its check refuses, naming the REST record's member it came from.
void RefuseBadSetting(const ProtocolRefusal& refusal) {
    static constexpr struct {
        std::string_view setting;
        const char* member;
    } kMembers[] = {
        {"bus", "interfaceId"},         {"ipAddress", "ipAddress"}, {"port", "ipPort"},
        {"respTimeout", "respTimeout"}, {"slave", "address"},
    };
    if (refusal.key == nullptr)
        return;
    for (const auto& row : kMembers)
        if (row.setting == refusal.key)
            RestRefusal(refusal.message, row.member);
    RestRefusal(refusal.message);
}

// Throws UtilsCpp::InvalidArgumentException with the message of the bus check for the problem of
// a read of a bus settings record (ReadRefusal); nothing for "".
void RefuseReadProblem(const std::string& problem) {
    const ProtocolRefusal refusal = ReadRefusal(problem);
    if (refusal.key != nullptr)
        throw UtilsCpp::InvalidArgumentException(refusal.message);
}

// A user template of the device's own: the named user file itself, or a new user copy of the
// reference file under a free default name.
std::shared_ptr<si::SiTemplateFile> OwnCopy(const DefLibrary::DefFileInfo& info) {
    U_ASSERT(!info.m_name.empty());
    const std::string freeName = TemplateManager::getNonExistingDefaultDefFileName(
        info.m_protocol, info.m_category, info.m_manufacturer, info.m_model, "", false);
    return TemplateManager::getConcreteInstance()->manageSiTemplateFileCreatingDeviceFromDefFile(info.m_name, freeName);
}

// The definition file the manager knows by that name; nothing for an empty or unknown name.
std::optional<DefLibrary::DefFileInfo> KnownDefFile(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    try {
        return TemplateManager::getConcreteInstance()->getDefFile(name);
    } catch (const UtilsCpp::ExceptionRoot&) {
        return std::nullopt; // listed by name but its file is gone: as good as unknown
    }
}

// "serial0" to "serial2" (already lower-cased): the line index; anything else after "serial":
// refused.
int SerialLineOf(const std::string& interfaceId) {
    const std::string digits = interfaceId.substr(6);
    if (digits.size() != 1 || digits[0] < '0' || digits[0] > '2')
        RestRefusal("invalid interfaceId", "interfaceId");
    return digits[0] - '0';
}

} // namespace

DeviceConfig::DeviceConfig(const Devices::WebDeviceParams& params) : DeviceConfig() {
    m_daqId.setId(params.m_daqId.getId());
    m_name = params.m_name;
    m_acqPeriod = params.m_acqPeriod;
    std::shared_ptr<si::SiTemplateFile> file;
    if (!params.m_defFile.empty()) {
        const auto info = KnownDefFile(params.m_defFile);
        U_ASSERT(info.has_value());
        if (!info)
            return; // no template: the caller answers "Unknown model"
        file = OwnCopy(*info);
        U_ASSERT(file);
    } else {
        U_ASSERT_MSG("%s", "Création d'un device sans fichier de config !");
        DefLibrary::DefFileInfo row;
        if (!DefLibrary::DefFileInfoArray::getConcreteInstance()->getDefFileInfo(params.m_defFileIndex, &row))
            return;
        const auto info = KnownDefFile(row.m_name);
        U_ASSERT(info.has_value());
        if (!info || info->m_name != row.m_name || info->m_path != row.m_path)
            return;
        file = TemplateManager::getConcreteInstance()->getTemplateFromDefFile(info->m_name);
    }
    if (!file)
        return;
    m_siTemplate = file;
    m_defFileName = file->getDefinitionFileName();
    if (!getTemplate())
        return; // a file without template: the caller answers "Unknown model"

    const auto protocolObject = params.getProtocolObject();
    const auto type = Common::getInterfaceTypeFromTechnicalScanInterface(params.m_deviceInterface).first;
    protocolObject->setAttribString("interface", params.m_deviceInterface);
    protocolObject->setAttribNumber("serialPort", Common::getInterfaceTypeSerialIndex(type));
    protocolObject->setAttribString("ipAddress", params.m_ipAddress);
    protocolObject->setAttribNumber("ipPort", params.m_ipPort);
    setProtocolParameters(protocolObject);
    const std::string name = protocol();
    if (name == kRtu)
        m_modbusRTU.m_respTimeout = params.m_respTimeout;
    else if (name == kTcp)
        m_modbusTCP.m_respTimeout = params.m_respTimeout;
}

DeviceConfig::DeviceConfig(const std::shared_ptr<DaqFileConfig>& daqFile, const Devices::RestDeviceParams& params)
    : DeviceConfig() {
    U_ASSERT(daqFile);
    m_daqId.setId(0);
    m_name = params.m_name;
    m_acqPeriod = params.m_acqPeriod;
    const auto info = KnownDefFile(params.m_defFileName);
    if (!info)
        RestRefusal("Invalid defFile name", "defFileName");
    std::shared_ptr<si::SiTemplateFile> file;
    try {
        file = OwnCopy(*info);
    } catch (const UtilsCpp::ExceptionRoot&) {
        file.reset(); // a file the manager cannot copy gives no template
    }
    if (!file || !file->getTemplateConfig())
        RestRefusal("Invalid template name", "defFileName");
    m_siTemplate = file;
    m_defFileName = file->getDefinitionFileName();
    const std::string name = protocol();

    std::string interfaceId = params.m_interfaceId;
    std::transform(interfaceId.begin(), interfaceId.end(), interfaceId.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (interfaceId.rfind("serial", 0) != 0) {
        if (name != kTcp)
            RestRefusal("Not a modbus TCP File", "defFileName");
        m_modbusTCP.m_ipAddress = params.m_ipAddress;
        m_modbusTCP.m_port = params.m_ipPort;
        m_modbusTCP.m_slave = params.m_address;
        m_modbusTCP.m_respTimeout = params.m_respTimeout;
        m_modbusTCP.m_keepOpen = true;
        RefuseBadSetting(m_modbusTCP.protocolRefusal());
        return;
    }
    const int line = SerialLineOf(interfaceId);
    const auto& serial = daqFile ? daqFile->m_serialConfig[line] : nullptr;
    if (!serial || serial->m_protocol != name)
        RestRefusal("File not suitable for this protocol", "defFileName");
    if (name == kRtu) {
        m_modbusRTU.m_slave = params.m_address;
        m_modbusRTU.m_respTimeout = params.m_respTimeout;
        m_modbusRTU.m_bus = line;
        RefuseBadSetting(m_modbusRTU.protocolRefusal());
    } else if (DeviceInvFields* brand = findBrand(name)) {
        brand->m_bus = line;
        brand->m_slave = params.m_address;
        brand->m_scanDelay = params.m_respTimeout;
    }
}

void DeviceConfig::setProtocolParameters(const std::shared_ptr<UtilsCpp::JsonVal>& object) {
    if (!object)
        return;
    const std::string name = protocol();
    // Keys of other kinds are the web page's own; a value of a key the record reads that its
    // bounds refuse refuses the change, as every other door refuses it, rather than leave the
    // record's own value standing. The members the page's own keys give ("serialPort", "ipPort",
    // and the request's "respTimeout", set by the caller) are neither taken from the object nor
    // judged there: a stale value under the record's name must not refuse a value never used.
    const auto taken = [&](std::initializer_list<std::string_view> replaced) {
        auto copy = std::make_shared<UtilsCpp::JsonVal>(*object);
        for (const std::string_view key : replaced)
            copy->removeAttrib(key);
        return copy;
    };
    if (name == kRtu) {
        const std::string read = m_modbusRTU.fromJsonVal(taken({"bus", "respTimeout"}));
        m_modbusRTU.m_bus = object->getNumber("serialPort", 0);
        m_modbusRTU.checkProtocolParameters();
        RefuseReadProblem(read);
    } else if (name == kTcp) {
        const std::string read = m_modbusTCP.fromJsonVal(taken({"port", "respTimeout"}));
        m_modbusTCP.m_ipAddress = object->getString("ipAddress");
        m_modbusTCP.m_port = object->getNumber("ipPort", 502);
        m_modbusTCP.checkProtocolParameters();
        RefuseReadProblem(read);
    }
    if (DeviceInvFields* brand = findBrand(name)) {
        (void)brand->fromJsonVal(object);
        brand->m_bus = object->getNumber("serialPort", 0);
    }
}

} // namespace platform
