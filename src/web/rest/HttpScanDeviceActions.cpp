#include "web/rest/HttpScanDeviceActions.h"

#include "devices/model/DefFileInfo.h"
#include "devices/model/DefFileInfoArray.h"
#include "devices/model/TemplateManager.h"
#include "discovery/DeviceScannerImpl.h"
#include "discovery/ScanCallback.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "hal/ScannedDevices.h"
#include "web/http/Request.h"
#include "web/http/RequestLogger.h"
#include "web/rest/RestFields.h"

#include <limits>
#include <utility>
#include <vector>

namespace http {

namespace {

constexpr char kScanLog[] = "status.logs.deviceScan";

platform::DeviceScannerImpl& scanner() {
    platform::DeviceScannerImpl* found = deviceScannerForWeb();
    if (found == nullptr)
        throw UtilsCpp::InvalidStateException("No device scanner");
    return *found;
}

// The request's numbers, refused rather than cut to the bits the scanner takes.
int32_t slaveOf(int64_t slave, bool rtu) {
    const int64_t low = rtu ? 1 : 0;
    const int64_t high = rtu ? 247 : 255;
    if (slave < low || slave > high)
        throw UtilsCpp::RestException("Invalid slave address", 400, {"slave"});
    return static_cast<int32_t>(slave);
}

uint16_t portOf(int64_t port, uint16_t whenZero) {
    if (port < 0 || port > 65535)
        throw UtilsCpp::RestException("Invalid port", 400, {"ipPort"});
    return port == 0 ? whenZero : static_cast<uint16_t>(port);
}

// 0 takes the protocol's default (none without a protocol).
unsigned timeoutOf(int64_t timeout, const std::string& protocol) {
    if (timeout < 0 || timeout > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
        throw UtilsCpp::RestException("Invalid time-out", 400, {"timeout"});
    if (timeout == 0 && !protocol.empty())
        return Common::getDefaultTimeoutFromProtocol(protocol, false);
    return static_cast<unsigned>(timeout);
}

// The protocol a family is reached with on the interface; empty for no family.
std::string protocolOf(Scan::DeviceFamily family, Common::InterfaceType interface) {
    if (family == Scan::DeviceFamily::EOL)
        return {};
    return Scan::getProtocolForDeviceFamily(family, interface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET);
}

bool isModbusRtu(Common::InterfaceType interface, const std::string& protocol) {
    return Common::isInterfaceTypeSerial(interface) && Common::isProtocolModbus(protocol, false);
}

} // namespace

ScanDeviceFields::ScanDeviceFields() {
    bindInt64(m_fields, "inProgress", &m_inProgress);
    bindString(m_fields, "progress", &m_progress);
}

ScanRequestFields::ScanRequestFields() {
    bindString(m_fields, "searchType", &m_searchType);
    bindString(m_fields, "interfaceId", &m_interfaceId);
    bindInt64(m_fields, "maxDevices", &m_maxDevices);
    bindInt64(m_fields, "timeout", &m_timeout);
}

OneDeviceAddressFields::OneDeviceAddressFields() {
    bindString(m_fields, "interfaceId", &m_interfaceId);
    bindInt64(m_fields, "slave", &m_slave);
    bindString(m_fields, "ipAddress", &m_ipAddress);
    bindInt64(m_fields, "ipPort", &m_ipPort);
}

CheckOneDeviceFields::CheckOneDeviceFields() {
    bindString(m_fields, "defFileName", &m_defFileName);
}

DetectOneDeviceFields::DetectOneDeviceFields() {
    bindString(m_fields, "searchType", &m_searchType);
    bindInt64(m_fields, "timeout", &m_timeout);
}

struct iHttpScanDeviceActions::Shared {
    std::mutex progressMutex;
    ScanDeviceFields progress;
    std::unique_ptr<Scan::ScannedDevices> results;
    Common::InterfaceType resultsInterface = Common::InterfaceType::EOL;
    Scan::DeviceFamily resultsFamily = Scan::DeviceFamily::EOL;

    void refresh(int inProgress, const std::string& message, bool clearLog, std::unique_ptr<Scan::ScannedDevices> found,
                 Common::InterfaceType interface, Scan::DeviceFamily family) {
        std::string msg = message;
        UtilsCpp::ReplaceNonPrintable(msg, '?');
        std::lock_guard<std::mutex> lock(progressMutex);
        progress.m_inProgress = inProgress;
        if (msg.size() >= 2)
            progress.m_progress = msg;
        else
            progress.m_progress += msg;
        if (progress.m_progress.size() > kProgressLimit)
            progress.m_progress.erase(0, progress.m_progress.size() - kProgressLimit);
        std::shared_ptr<Http::RequestLogger> log = Http::WebLogger::getConcreteInstance()->getWebLogger(kScanLog);
        if (clearLog)
            log->clearWebLog();
        if (!msg.empty())
            log->logWeb(msg);
        if (found) {
            results = std::move(found);
            resultsInterface = interface;
            resultsFamily = family;
        }
    }

    // The scanner's callback for an operation on that interface and family.
    static Scan::ScanCallback callbackFor(const std::shared_ptr<Shared>& shared, Common::InterfaceType interface,
                                          Scan::DeviceFamily family) {
        return [shared, interface, family](int inProgress, const std::string& message, int, bool clearLog,
                                           std::shared_ptr<UtilsCpp::JsonVal>,
                                           std::unique_ptr<Scan::ScannedDevices> found) {
            shared->refresh(inProgress, message, clearLog, std::move(found), interface, family);
        };
    }
};

iHttpScanDeviceActions::iHttpScanDeviceActions() : m_shared(std::make_shared<Shared>()) {}

iHttpScanDeviceActions::~iHttpScanDeviceActions() = default;

void iHttpScanDeviceActions::RefreshWebNG(int inProgress, const std::string& message, bool clearLog,
                                          std::unique_ptr<Scan::ScannedDevices> results,
                                          Common::InterfaceType interface, Scan::DeviceFamily family) {
    m_shared->refresh(inProgress, message, clearLog, std::move(results), interface, family);
}

void iHttpScanDeviceActions::doGet(iRequest& request) {
    const std::string action = request.getStringId();
    if (action == "status")
        request.setResult(statusJson());
    else if (action == "devices")
        request.setResult(devicesJson());
    else if (action == "abort")
        abort(request);
    else
        throw UtilsCpp::RestException("Unknown action", 404, {});
}

void iHttpScanDeviceActions::doPost(iRequest& request) {
    const std::string action = request.getStringId();
    if (action == "start") {
        auto fields = std::make_shared<ScanRequestFields>();
        overlayEachMember(*fields, *request.getBodyJsonVal());
        scan(request, fields);
    } else if (action == "createDevices") {
        createDevices(request, request.getBodyJsonVal());
    } else if (action == "getTicDeviceStatus") {
        U_LogNotice(request.getLogModule(), "ScanDeviceData::action: getTicDeviceStatus\n");
        auto reply = std::make_shared<UtilsCpp::JsonVal>();
        reply->addItemBool(isTicSerialPortAvailable());
        request.setResult(reply);
    } else if (action == "checkOneDevice") {
        request.setResult(checkOneDevice(request));
    } else if (action == "detectOneDevice") {
        request.setResult(detectOneDevice(request));
    } else {
        throw UtilsCpp::RestException("unknown action", 404, {});
    }
}

std::string iHttpScanDeviceActions::statusJson() {
    std::lock_guard<std::mutex> lock(m_shared->progressMutex);
    return m_shared->progress.toJson();
}

std::shared_ptr<UtilsCpp::JsonVal> iHttpScanDeviceActions::devicesJson() {
    std::lock_guard<std::mutex> lock(m_shared->progressMutex);
    if (!m_shared->results)
        return nullptr;
    return m_shared->results->toJsonVal()->getValue("sunSpecDevices");
}

void iHttpScanDeviceActions::scan(iRequest& request, const std::shared_ptr<ScanRequestFields>& fields) {
    const Scan::DeviceFamily family = Scan::getDeviceFamilyFromStringCode(fields->m_searchType);
    const auto [interface, ethernetIndex] = Common::getInterfaceTypeFromTechnicalScanInterface(fields->m_interfaceId);
    const unsigned maxDevices =
        fields->m_maxDevices >= 1 && fields->m_maxDevices <= 254 ? static_cast<unsigned>(fields->m_maxDevices) : 1u;
    if (interface == Common::InterfaceType::EOL)
        throw UtilsCpp::RestException("Interface Error", 404, {});
    if (family == Scan::DeviceFamily::EOL)
        throw UtilsCpp::RestException("deviceFamily Error", 404, {});
    U_LogNotice(request.getLogModule(), "ScanDeviceData::action: Launch scan!\n");
    const unsigned timeout = timeoutOf(fields->m_timeout, protocolOf(family, interface));
    try {
        const uint16_t port = Scan::getDefaultTcpPortForDeviceFamily(family);
        scanner().unifiedStartScanAsync(interface, family, timeout, maxDevices, ethernetIndex, port,
                                        Shared::callbackFor(m_shared, interface, family));
    } catch (const std::exception& e) {
        U_LogWarning(request.getLogModule(), "Exception in unifiedStartScanAsync() : %s\n", e.what());
        m_shared->refresh(0, UtilsCpp::GetWebMsg(e), true, nullptr, interface, family);
        throw UtilsCpp::RestException(UtilsCpp::GetUserMsg(e), 500, {});
    }
    request.setResult(std::string("OK"));
}

void iHttpScanDeviceActions::abort(iRequest& request) {
    try {
        scanner().anyAbortScanAsync();
    } catch (const std::exception& e) {
        U_LogWarning(request.getLogModule(), "Exception in anyAbortScanAsync() : %s\n", e.what());
        throw UtilsCpp::RestException(UtilsCpp::GetWebMsg(e), 500, {});
    }
    request.setResult(std::string("OK"));
}

void iHttpScanDeviceActions::createDevices(iRequest& request, const std::shared_ptr<UtilsCpp::JsonVal>& body) {
    U_LogDebug(request.getLogModule(), "ScanDeviceData::createDevices\n");
    std::vector<Scan::InfoToCreateDevice> infos;
    if (body && body->m_type == UtilsCpp::JsonVal::TYPE_OBJECT) {
        for (const auto& [key, member] : body->m_attribs) {
            if (!member || member->m_type != UtilsCpp::JsonVal::TYPE_STRING)
                continue;
            Scan::InfoToCreateDevice info;
            info.m_index = key.str();
            info.m_defFileName = member->m_text.str();
            infos.push_back(info);
        }
    }
    Common::InterfaceType interface;
    Scan::DeviceFamily family;
    {
        std::lock_guard<std::mutex> lock(m_shared->progressMutex);
        if (!m_shared->results)
            throw UtilsCpp::RestException("No scan results", 404, {});
        interface = m_shared->resultsInterface;
        family = m_shared->resultsFamily;
    }
    scanner().unifiedCreateDevicesAsync(interface, family, infos, false,
                                        Shared::callbackFor(m_shared, interface, family));
    request.setResult(std::string("OK"));
}

namespace {

// The definition file of that name as the web table lists it; defaults when none.
DefLibrary::DefFileInfo listedDefFile(const std::string& name) {
    DefLibrary::DefFileInfo info;
    DefLibrary::DefFileInfoArray* table = DefLibrary::DefFileInfoArray::getConcreteInstance();
    const std::string index = table->getDefFileIndex(name);
    if (!index.empty())
        (void)table->getDefFileInfo(index, &info);
    const std::optional<DefLibrary::DefFileInfo> known =
        platform::TemplateManager::getConcreteInstance()->getDefFile(name);
    U_ASSERT(known && known->m_name == info.m_name && known->m_protocol == info.m_protocol &&
             known->m_model == info.m_model);
    return info;
}

std::shared_ptr<Device::DeviceCheckDataReturn> checkOneDeviceQuietly(int logModule, const DefLibrary::DefFileInfo& info,
                                                                     Common::InterfaceType interface, int32_t slave,
                                                                     const std::string& ipAddress, uint16_t port) {
    auto reply = std::make_shared<Device::DeviceCheckDataReturn>();
    try {
        if (!Common::isProtocolModbus(info.m_protocol, false) && !Common::isProtocolInv(info.m_protocol, false))
            throw UtilsCpp::NotImplementedException(info.m_protocol);
        if (interface == Common::InterfaceType::EOL)
            throw UtilsCpp::InvalidArgumentException("No interface");
        const platform::DeviceInfo found =
            scanner().unifiedCheckDevice(interface, info.m_protocol, 10000, slave, ipAddress, port, info.m_name);
        if (!found.model.empty() && found.model != info.m_model)
            U_LogNotice(logModule, "***** [ASSERT] Model in def file %s vs in res %s in %s (%s, %d)\n",
                        info.m_model.c_str(), found.model.c_str(), "checkOneDeviceQuietly", __FILE__, __LINE__);
        reply->m_deviceModel = info.m_model;
        reply->m_deviceSerialNumber = found.serialNumber;
        reply->m_deviceCategory = info.m_category;
        reply->m_defFileName = info.m_name;
        reply->m_status = true;
        reply->m_regCapabilities = info.m_regCapability;
        reply->m_errorMessage.clear();
    } catch (const std::exception& e) {
        U_LogNotice(logModule, "Error checking device : %s\n", e.what());
        return std::make_shared<Device::DeviceCheckDataReturn>();
    }
    return reply;
}

std::shared_ptr<Device::DeviceCheckDataReturn> scanOneDeviceQuietly(int logModule, Common::InterfaceType interface,
                                                                    Scan::DeviceFamily family, unsigned timeout,
                                                                    int32_t slave, const std::string& ipAddress,
                                                                    uint16_t port) {
    auto reply = std::make_shared<Device::DeviceCheckDataReturn>();
    try {
        if (interface == Common::InterfaceType::EOL || family == Scan::DeviceFamily::EOL)
            throw UtilsCpp::InvalidArgumentException("No interface or no device family");
        const std::shared_ptr<Scan::ScannedDevice> found =
            scanner().unifiedRunScanOneAndCreateDevice(interface, family, timeout, slave, ipAddress, port, true, false);
        if (!found)
            throw UtilsCpp::IOException("Scan Unified failed", EWIO);
        reply->m_deviceModel = found->m_model;
        reply->m_deviceSerialNumber = found->m_serial;
        reply->m_deviceCategory = found->m_category;
        reply->m_defFileName = found->m_defaultDefFileName;
        reply->m_status = true;
        reply->m_regCapabilities = found->m_regCapability;
        reply->m_errorMessage.clear();
    } catch (const std::exception& e) {
        U_LogNotice(logModule, "Error scanning device : %s\n", e.what());
        return std::make_shared<Device::DeviceCheckDataReturn>();
    }
    return reply;
}

} // namespace

std::shared_ptr<Device::DeviceCheckDataReturn> iHttpScanDeviceActions::checkOneDevice(iRequest& request) {
    auto fields = std::make_shared<CheckOneDeviceFields>();
    overlayEachMember(*fields, *request.getBodyJsonVal());
    U_LogNotice(request.getLogModule(), "Check one device requested.");
    const DefLibrary::DefFileInfo info = listedDefFile(fields->m_defFileName);
    U_LogDebug(request.getLogModule(), "Check one device with def file %s\n", info.m_name.c_str());
    const Common::InterfaceType interface = Common::getInterfaceTypeFromString(fields->m_interfaceId);
    const int32_t slave = slaveOf(fields->m_slave, isModbusRtu(interface, info.m_protocol));
    const uint16_t port = portOf(fields->m_ipPort, 502);
    return checkOneDeviceQuietly(request.getLogModule(), info, interface, slave, fields->m_ipAddress, port);
}

std::shared_ptr<Device::DeviceCheckDataReturn> iHttpScanDeviceActions::detectOneDevice(iRequest& request) {
    auto fields = std::make_shared<DetectOneDeviceFields>();
    overlayEachMember(*fields, *request.getBodyJsonVal());
    U_LogNotice(request.getLogModule(), "Detect one device requested : %s\n", fields->m_searchType.c_str());
    const Common::InterfaceType interface = Common::getInterfaceTypeFromString(fields->m_interfaceId);
    const Scan::DeviceFamily family = Scan::getDeviceFamilyFromStringCode(fields->m_searchType);
    const std::string protocol = protocolOf(family, interface);
    const int32_t slave = slaveOf(fields->m_slave, isModbusRtu(interface, protocol));
    const uint16_t port = portOf(
        fields->m_ipPort, family == Scan::DeviceFamily::EOL ? 0 : Scan::getDefaultTcpPortForDeviceFamily(family));
    const unsigned timeout = timeoutOf(fields->m_timeout, protocol);
    return scanOneDeviceQuietly(request.getLogModule(), interface, family, timeout, slave, fields->m_ipAddress, port);
}

} // namespace http
