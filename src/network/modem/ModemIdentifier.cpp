#include "network/modem/ModemIdentifier.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/AtAnswer.h"
#include "network/modem/ModemDeviceCinterion.h"
#include "network/modem/ModemDeviceDefault.h"
#include "network/modem/ModemDeviceQuectel.h"
#include "network/modem/ModemDeviceSierraHL8.h"
#include "network/modem/ModemDeviceTelitUE910.h"
#include "network/modem/ModemExceptions.h"
#include "network/modem/ModemSettingsCheck.h"

#include <sys/stat.h>

#include <fstream>

namespace ModemManagerMod {

ModemIdentifier::ModemIdentifier(const std::string& atiLabelFile, int logModule)
    : m_logModule(logModule), m_atiLabelFile(atiLabelFile) {
    if (atiLabelFile.empty())
        throw UtilsCpp::InvalidArgumentException("empty known-modem file path", UTILS_LOCATION);
}

std::optional<std::pair<std::string, ModemType>> ModemIdentifier::ParseAtiLabelLine(std::string_view raw) {
    const std::string line = AtAnswer::Trim(raw);
    if (line.empty() || line[0] == '#')
        return std::nullopt;
    const size_t colon = line.find(':');
    const std::string label = colon == std::string::npos ? std::string() : AtAnswer::Trim(line.substr(colon + 1));
    if (label.empty())
        throw UtilsCpp::InvalidStateException("Ligne invalide : " + line);
    const auto type = AtAnswer::ParseSigned(line.substr(0, colon));
    if (!type || *type < CINTERION_BGS2 || *type > QUECTEL_EG915U)
        throw UtilsCpp::InvalidStateException("Type de modem inconnu : " + std::to_string(type.value_or(-1)));
    return std::make_pair(label, static_cast<ModemType>(*type));
}

void ModemIdentifier::LoadAtiLabelsMap(std::map<std::string, ModemType>& labels) {
    const std::string host = U_BoardPath(m_atiLabelFile);
    struct stat st {};
    if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw UtilsCpp::FileNotFoundException(m_atiLabelFile);
    std::ifstream in(host, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        try {
            if (auto entry = ParseAtiLabelLine(line))
                labels[entry->first] = entry->second;
        } catch (const UtilsCpp::InvalidStateException& e) {
            U_LogErr(m_logModule, "Erreur dans le fichier %s : %s\r\n", m_atiLabelFile.c_str(), e.what());
        }
    }
    if (in.bad())
        throw UtilsCpp::IOException("Erreur de lecture de " + m_atiLabelFile, EWREAD);
}

std::optional<std::pair<std::string, ModemType>> ModemIdentifier::Lookup(const std::map<std::string, ModemType>& labels,
                                                                         const std::string& maker,
                                                                         const std::string& model,
                                                                         const std::string& firmware) {
    for (const std::string& key : {maker + "|" + model + "|" + firmware, maker + "|" + model, maker}) {
        auto it = labels.find(key);
        if (it != labels.end())
            return *it;
    }
    return std::nullopt;
}

ModemType ModemIdentifier::Identify(const ModemSerialPorts& ports, bool debugAtCommands) {
    std::map<std::string, ModemType> labels;
    LoadAtiLabelsMap(labels);
    std::unique_ptr<ModemDevice> generic =
        ModemDeviceFactory::Create(DEFAULT, ports, {}, {}, true, debugAtCommands, m_logModule);
    const std::string maker = generic->GetCompany();
    const std::string model = generic->GetModel();
    const std::string firmware = generic->GetFirmware();
    generic.reset();
    m_identificationString = maker + "|" + model + "|" + firmware;
    U_LogDebug(m_logModule, "Chaîne identifiante : %s\n", m_identificationString.c_str());
    if (maker.empty() && model.empty() && firmware.empty())
        throw ModemNotFoundException(ports.application);
    auto found = Lookup(labels, maker, model, firmware);
    if (!found)
        throw ModemUnknownException(m_identificationString);
    U_LogDebug(m_logModule, "... matching %s\n", found->first.c_str());
    m_modemType = found->second;
    return m_modemType;
}

namespace {

void CheckPortKind(bool usbDevice, bool wanted) {
    if (usbDevice != wanted)
        g_assertImpl("***** [ASSERT] %s failed in %s (%s, %d)\n",
                     wanted ? "serialPorts.usbDevice" : "!serialPorts.usbDevice", "Create", __FILE__, __LINE__);
}

std::unique_ptr<ModemDevice> Build(ModemType type, const ModemSerialPorts& ports, const std::string& apn,
                                   const std::string& smsServer, int logModule) {
    const std::string& port = ports.application;
    switch (type) {
    case DEFAULT:
        return std::make_unique<ModemDeviceDefault>(port, logModule);
    case CINTERION_BGS2:
        CheckPortKind(ports.usbDevice, false);
        return std::make_unique<ModemDeviceCinterionBGS2>(port, logModule);
    case CINTERION_EU3:
        return std::make_unique<ModemDeviceCinterionEU3>(port, logModule, ports.usbDevice);
    case TELIT_UE910:
        return std::make_unique<ModemDeviceTelitUE910>(port, logModule);
    case CINTERION_EHS5:
        CheckPortKind(ports.usbDevice, false);
        return std::make_unique<ModemDeviceCinterionEHS5>(port, logModule);
    case SIERRA_HL8:
        CheckPortKind(ports.usbDevice, true);
        return std::make_unique<ModemDeviceSierraHL8>(port, logModule, smsServer);
    case QUECTEL_EG912Y:
        CheckPortKind(ports.usbDevice, true);
        return std::make_unique<ModemDeviceQuectelEG912Y>(port, apn, smsServer, logModule);
    case QUECTEL_EG915U:
        CheckPortKind(ports.usbDevice, true);
        return std::make_unique<ModemDeviceQuectelEG915U>(port, apn, smsServer, logModule);
    default:
        throw ModemUnknownException("type " + std::to_string(static_cast<int>(type)));
    }
}

} // namespace

std::unique_ptr<ModemDevice> ModemDeviceFactory::Create(ModemType type, const ModemSerialPorts& ports,
                                                        const std::string& apn, const std::string& smsServer,
                                                        bool openAndInit, bool debugAtCommands, int logModule) {
    // The access point and SMS centre go into AT commands of the module.
    CheckModemSettings({}, apn, {}, {}, smsServer);
    std::unique_ptr<ModemDevice> device = Build(type, ports, apn, smsServer, logModule);
    device->SetDebugAtCommands(debugAtCommands);
    if (openAndInit) {
        device->OpenSerialPort();
        device->Init();
    }
    return device;
}

} // namespace ModemManagerMod
