#include "web/pages/ScanDeviceData.h"

#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/model/DefFileInfo.h"
#include "devices/model/DefFileInfoArray.h"
#include "devices/model/TemplateManager.h"
#include "discovery/DeviceFamily.h"
#include "discovery/DeviceScannerImpl.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "hal/ScannedDevices.h"
#include "platform/RegulationHelper.h"
#include "platform/Vorna.h"
#include "platform/VornaProviders.h"
#include "settings/RecordFields.h"
#include "web/pages/DeviceScannerForWeb.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace ScanDevices {

namespace {

using Common::InterfaceType;
using Scan::DeviceFamily;

constexpr unsigned kCheckTimeoutMs = 10000;

bool IsObject(const jsonCtrl::JsonPtr& value) {
    return value && value->m_type == UtilsCpp::JsonVal::TYPE_OBJECT;
}

bool Has(const jsonCtrl::JsonPtr& data, const char* key) {
    return data && data->getValue(key) != nullptr;
}

// Whether a number member given in the data lies in [low, high]; an absent member is in range.
bool InRange(const jsonCtrl::JsonPtr& data, const char* key, int64_t low, int64_t high) {
    if (!Has(data, key))
        return true;
    const int64_t value = data->getNumber(key, 0);
    return value >= low && value <= high;
}

// `result` becomes a JSON string holding the outcome's compact JSON (the browser parses it twice).
void AnswerOutcome(const jsonCtrl::JsonPtr& result, Device::DeviceCheckDataReturn& outcome) {
    if (result)
        result->setString(outcome.toJson());
}

} // namespace

struct ScanDeviceData::Request {
    std::string name;
    jsonCtrl::JsonPtr data;
    std::string searchType;
    DeviceFamily family = DeviceFamily::EOL;
};

ScanDeviceFields::ScanDeviceFields() {
    platform::BindField(m_fields, "inProgress", UtilsCpp::FIELD_INT64, &m_inProgress);
    platform::BindField(m_fields, "progress", UtilsCpp::FIELD_STRING, &m_progress);
    platform::BindField(m_fields, "deviceTable", UtilsCpp::FIELD_OBJECT, &m_deviceTable);
}

ScanDeviceData::ScanDeviceData(int logModule, ScannerSource scanner)
    : m_logModule(logModule), m_scanner(scanner ? std::move(scanner) : ScannerSource(&http::deviceScannerForWeb)) {
    U_ASSERT(m_settings.m_inProgress == 0);
    LockScope lock(m_mutex);
    updated(&m_settings);
}

std::string ScanDeviceData::setRequest(std::shared_ptr<jsonCtrl::IfWebValueWritable>, jsonCtrl::JsonPtr data) {
    ScanDeviceFields merged;
    {
        LockScope lock(m_mutex);
        merged.copyFrom(m_settings);
    }
    std::string error = merged.fromJsonVal(data);
    return error.empty() ? set(&merged) : error;
}

std::string ScanDeviceData::recordJson() {
    LockScope lock(m_mutex);
    return m_settings.toJson();
}

platform::DeviceScannerImpl& ScanDeviceData::scanner() {
    platform::DeviceScannerImpl* found = m_scanner();
    if (found == nullptr)
        throw UtilsCpp::InvalidStateException("No device scanner");
    return *found;
}

std::function<void(int, const std::string&, int, bool, std::shared_ptr<UtilsCpp::JsonVal>,
                   std::unique_ptr<Scan::ScannedDevices>)>
ScanDeviceData::callback() {
    std::weak_ptr<ScanDeviceData> page = weak_from_this();
    return [page](int progress, const std::string& message, int, bool replace, std::shared_ptr<UtilsCpp::JsonVal> json,
                  std::unique_ptr<Scan::ScannedDevices> devices) {
        if (auto alive = page.lock())
            alive->RefreshWebNG(progress, message, replace, std::move(json), devices);
    };
}

std::string ScanDeviceData::action(jsonCtrl::JsonPtr result, std::string name, jsonCtrl::JsonPtr data) {
    Request request;
    request.name = std::move(name);
    request.data = IsObject(data) ? data : nullptr;
    {
        LockScope lock(m_mutex);
        if (request.data)
            m_lastSearchType = request.data->getString("searchType");
        request.searchType = m_lastSearchType;
    }
    U_LogNotice(static_cast<unsigned>(m_logModule), "ScanDeviceData::action: %s, searchType: %s, data: %s\n",
                request.name.c_str(), request.searchType.c_str(),
                request.data ? request.data->toJson(0).c_str() : "xxx");
    request.family = Scan::getDeviceFamilyFromStringCode(request.searchType);

    const std::string& action = request.name;
    const bool needsData = action == "##launchDetect##" || action == "##createDevices##" ||
                           action == "##checkOneDevice##" || action == "##detectOneDevice##";
    if (needsData && !request.data)
        return "error:no data object";
    if (action == "##launchDetect##")
        return launchDetect(request);
    if (action == "##abortDetect##")
        return abortDetect();
    if (action == "##createDevices##")
        return createDevices(request);
    if (action == "##deleteErrorLog##") {
        U_LogDebug(static_cast<unsigned>(m_logModule), "Delete device error log requested.");
        Device::DeviceCommunicationErrors::getConcreteInstance()->clearLog();
        return "";
    }
    if (action == "##checkOneDevice##")
        return checkOneDevice(request, result);
    if (action == "##detectOneDevice##")
        return detectOneDevice(request, result);
    if (action == "##computeSpeed##") {
        U_LogNotice(static_cast<unsigned>(m_logModule), "ScanDeviceData::action: ComputeSpeed!\n");
        computeRegulationSpeed(result, data ? data->getDouble("stabilityKw", 10.0) : 10.0);
        return "";
    }
    if (action == "##getTicDeviceStatus##") {
        U_LogNotice(static_cast<unsigned>(m_logModule), "ScanDeviceData::action: getTicDeviceStatus\n");
        if (result) {
            result->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
            result->addItemBool(ticPortAvailable());
        }
        return "";
    }
    return "error:unknown action";
}

std::string ScanDeviceData::launchDetect(const Request& request) {
    U_LogNotice(static_cast<unsigned>(m_logModule), "ScanDeviceData::action: Launch scan!\n");
    const auto& data = request.data;
    const auto [interface, ethernetIndex] =
        Common::getInterfaceTypeFromTechnicalScanInterface(data->getString("interfaceType"));
    {
        LockScope lock(m_mutex);
        m_lastInterfaceType = interface;
    }
    if (request.family == DeviceFamily::EOL)
        return "Scan Error: unknown type";
    constexpr int64_t kMax32 = std::numeric_limits<uint32_t>::max();
    if (!InRange(data, "timeout", 0, kMax32) || !InRange(data, "maxDevices", 0, kMax32))
        return "error:timeout or maxDevices out of range";
    const auto maxDevices = static_cast<unsigned>(data->getNumber("maxDevices", 254));
    const auto timeout = static_cast<unsigned>(data->getNumber("timeout", 2000));
    const uint16_t port = Scan::getDefaultTcpPortForDeviceFamily(request.family);
    try {
        scanner().unifiedStartScanAsync(interface, request.family, timeout, maxDevices, ethernetIndex, port,
                                        callback());
    } catch (const std::exception& e) {
        U_LogWarning(static_cast<unsigned>(m_logModule), "Exception in unifiedStartScanAsync() : %s\n", e.what());
        std::unique_ptr<Scan::ScannedDevices> none;
        RefreshWebNG(0, UtilsCpp::GetWebMsg(e), true, nullptr, none);
    }
    return "";
}

std::string ScanDeviceData::abortDetect() {
    try {
        scanner().anyAbortScanAsync();
    } catch (const std::exception& e) {
        U_LogWarning(static_cast<unsigned>(m_logModule), "Exception in anyAbortScanAsync() : %s\n", e.what());
        return UtilsCpp::GetWebMsg(e);
    }
    return "";
}

std::string ScanDeviceData::createDevices(const Request& request) {
    U_LogDebug(static_cast<unsigned>(m_logModule), "ScanDeviceData::createDevices\n");
    if (request.family == DeviceFamily::EOL)
        return "Abort Error: unknown type";
    const auto devices = request.data->getValue("devices");
    if (!IsObject(devices))
        return "error:no devices object";
    std::vector<Scan::InfoToCreateDevice> infos;
    for (const auto& [index, entry] : devices->m_attribs) {
        if (!entry || !entry->getBool("enabled", false))
            continue;
        Scan::InfoToCreateDevice info;
        info.m_index = index;
        info.m_defFileName = entry->getString("defFile");
        infos.push_back(std::move(info));
    }
    InterfaceType interface;
    {
        LockScope lock(m_mutex);
        interface = m_lastInterfaceType;
    }
    U_ASSERT(interface != InterfaceType::EOL);
    try {
        (void)scanner().unifiedCreateDevicesAsync(interface, request.family, infos, false, callback());
    } catch (const std::exception& e) {
        U_LogWarning(static_cast<unsigned>(m_logModule), "Exception in unifiedCreateDevicesAsync() : %s\n", e.what());
        std::unique_ptr<Scan::ScannedDevices> none;
        RefreshWebNG(0, UtilsCpp::GetWebMsg(e), false, nullptr, none);
    }
    return "";
}

std::string ScanDeviceData::checkOneDevice(const Request& request, const jsonCtrl::JsonPtr& result) {
    U_LogNotice(static_cast<unsigned>(m_logModule), "Check one device requested.");
    const auto& data = request.data;
    DefLibrary::DefFileInfo defFile;
    (void)DefLibrary::DefFileInfoArray::getConcreteInstance()->getDefFileInfo(data->getString("defFileIndex"),
                                                                              &defFile);
    U_LogDebug(static_cast<unsigned>(m_logModule), "Check one device with def file %s\n", defFile.m_name.c_str());
    if (defFile.m_name.empty() || !platform::TemplateManager::getConcreteInstance()->getDefFile(defFile.m_name))
        throw UtilsCpp::InvalidArgumentException("Unknown definition file");
    const bool inverter = Common::isProtocolInv(defFile.m_protocol, false);
    if (!InRange(data, "slave", 0, inverter ? 65535 : 255))
        return "error:slave out of range";
    if (!InRange(data, "ipPort", 0, 65535))
        return "error:ipPort out of range";
    const InterfaceType interface = Common::getInterfaceTypeFromString(data->getString("deviceInterface"));
    const auto slave = static_cast<int32_t>(data->getNumber("slave", 0));
    const std::string ipAddress = data->getString("ipAddress");
    const auto port = static_cast<uint16_t>(data->getNumber("ipPort", 502));

    Device::DeviceCheckDataReturn outcome;
    try {
        if (!Common::isProtocolModbus(defFile.m_protocol, false) && !inverter)
            throw UtilsCpp::NotImplementedException(defFile.m_protocol);
        const auto read = scanner().unifiedCheckDevice(interface, defFile.m_protocol, kCheckTimeoutMs, slave,
                                                       ipAddress, port, defFile.m_name);
        if (!read.model.empty() && read.model != defFile.m_model)
            std::printf("***** [ASSERT] Model in def file %s vs in res %s in %s (%s, %d)\n", defFile.m_model.c_str(),
                        read.model.c_str(), "checkOneDeviceQuietly", __FILE__, __LINE__);
        outcome.m_deviceModel = defFile.m_model;
        outcome.m_deviceSerialNumber = read.serialNumber;
        outcome.m_deviceCategory = defFile.m_category;
        outcome.m_defFileName = defFile.m_name;
        outcome.m_status = true;
        outcome.m_regCapabilities = defFile.m_regCapability;
        outcome.m_errorMessage.clear();
    } catch (const std::exception& e) {
        U_LogNotice(static_cast<unsigned>(m_logModule), "Error checking device : %s\n", e.what());
        outcome = Device::DeviceCheckDataReturn();
    }
    AnswerOutcome(result, outcome);
    return "";
}

std::string ScanDeviceData::detectOneDevice(const Request& request, const jsonCtrl::JsonPtr& result) {
    const auto& data = request.data;
    const std::string deviceType = data->getString("deviceType");
    U_LogNotice(static_cast<unsigned>(m_logModule), "Detect one device requested : %s\n", deviceType.c_str());
    const InterfaceType interface = Common::getInterfaceTypeFromString(data->getString("deviceInterface"));
    std::string protocol;
    if (Common::isInterfaceTypeSerial(interface))
        protocol = scanner().getCurrentProtocolForSerialInterface(interface);
    else if (interface == InterfaceType::INTERFACE_TYPE_ETHERNET)
        protocol = "modbusTCP";
    else
        throw UtilsCpp::NotImplementedException(Common::getInterfaceTypeString(interface));
    const DeviceFamily family = Scan::getDeviceFamilyFromStringCode(deviceType);
    const bool proprietary = Scan::isIdentifiedByProprietaryProtocol(family);
    if (!InRange(data, "slave", 0, proprietary ? 65535 : 255))
        return "error:slave out of range";
    if (!InRange(data, "ipPort", 0, 65535))
        return "error:ipPort out of range";
    const auto slave = static_cast<int32_t>(data->getNumber("slave", 0));
    const std::string ipAddress = data->getString("ipAddress");
    const auto port =
        static_cast<uint16_t>(data->getNumber("ipPort", Scan::getDefaultTcpPortForDeviceFamily(family)));

    Device::DeviceCheckDataReturn outcome;
    try {
        if (family == DeviceFamily::EOL)
            throw UtilsCpp::NotImplementedException(protocol);
        const auto found = scanner().unifiedRunScanOneAndCreateDevice(interface, family, kCheckTimeoutMs, slave,
                                                                      ipAddress, port, true, false);
        U_ASSERT(found);
        if (!found)
            throw UtilsCpp::InvalidStateException("Scan Unified failed");
        outcome.m_deviceModel = found->m_model;
        outcome.m_deviceSerialNumber = found->m_serial;
        outcome.m_deviceCategory = found->m_category;
        outcome.m_defFileName = found->m_defaultDefFileName;
        outcome.m_status = true;
        outcome.m_regCapabilities = found->m_regCapability;
        outcome.m_errorMessage.clear();
    } catch (const std::exception& e) {
        U_LogNotice(static_cast<unsigned>(m_logModule), "Error scanning device : %s\n", e.what());
        outcome = Device::DeviceCheckDataReturn();
    }
    AnswerOutcome(result, outcome);
    return "";
}

void ScanDeviceData::computeRegulationSpeed(const jsonCtrl::JsonPtr& result, double stabilityKw) {
    if (!result)
        return;
    try {
        const int speed = platform::Vorna::getConcreteInstance()->getRegulationHelper().computeRegulationSpeed(stabilityKw);
        result->setAttribNumber("computedSpeed", speed);
        result->setAttribNull("computeError");
    } catch (const UtilsCpp::ExceptionRoot& e) {
        U_LogWarning(static_cast<unsigned>(m_logModule), "Exception in computeRegulationSpeed() : %s\n", e.what());
        result->setAttribString("computeError", e.GetMessage());
    } catch (const std::exception& e) {
        U_LogWarning(static_cast<unsigned>(m_logModule), "Exception in computeRegulationSpeed() : %s\n", e.what());
        result->setAttribString("computeError", e.what());
    }
}

bool ScanDeviceData::ticPortAvailable() {
    platform::DeviceScannerImpl* found = m_scanner();
    if (found == nullptr)
        return false;
    const auto tic = found->getTicHal();
    return tic && tic->isTicSerialPortAvailable();
}

void ScanDeviceData::RefreshWebNG(int progress, const std::string& message, bool replace,
                                  std::shared_ptr<UtilsCpp::JsonVal> json,
                                  std::unique_ptr<Scan::ScannedDevices>& devices) {
    const std::string clean = UtilsCpp::ReplaceNonPrintable(std::string(message), '?');
    U_ASSERT(UtilsCpp::IsPrintable(clean));
    if (!json && devices)
        json = devices->toJsonVal();
    LockScope lock(m_mutex);
    std::string& text = m_settings.m_progress;
    m_settings.m_inProgress = progress;
    if (replace)
        text = clean;
    else
        text += clean;
    const bool lineEnd = replace ? !clean.empty() : clean.size() > 1;
    if (lineEnd && (text.empty() || text.back() != '\n'))
        text += '\n';
    if (text.size() > kProgressLimit)
        text.erase(0, text.size() - kProgressLimit);
    if (json)
        m_settings.m_deviceTable = std::move(json);
    updated(&m_settings);
}

} // namespace ScanDevices
