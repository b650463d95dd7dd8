// The bus search and the device creation of an inverter line: the scan requests of the device
// discovery (caller's thread) and their work on the layer's thread.
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/config/DeviceProtocolFields.h"
#include "devices/model/DefFileInfo.h"
#include "devices/model/InterfaceType.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/inverter/InvCheck.h"
#include "protocols/inverter/InvHal.h"
#include "protocols/inverter/InvTemplate.h"
#include "protocols/modbus/SiDeviceModbus.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <limits>
#include <tuple>
#include <unistd.h>

namespace inv {

namespace {

constexpr int kRunning = 30024;
constexpr unsigned kDeviceFileLendMs = 15000;
constexpr long long kNewDeviceAcqPeriod = 600;

using FoundContext = std::tuple<InvHal*, const InvHal::Callback*>;

std::string indexText(long long index) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", index);
    return text;
}

std::string description(const v1Device& device) {
    char address[32];
    std::snprintf(address, sizeof address, "%llx", static_cast<unsigned long long>(device.m_networkAddress));
    return "idx: " + std::to_string(device.m_deviceIndex) + ", serial: " + device.m_serialNumber +
           ", model: " + device.m_famille + ", Address: 0x" + address;
}

FoundContext* contextOf(void* context) {
    auto* p = static_cast<FoundContext*>(context);
    U_ASSERT(p);
    if (p == nullptr)
        return nullptr;
    U_ASSERT(std::get<0>(*p));
    U_ASSERT(std::get<1>(*p));
    return std::get<0>(*p) && std::get<1>(*p) ? p : nullptr;
}

const char* orEmpty(const char* text) {
    return text ? text : "";
}

extern "C" void foundOnBus(uint16_t index, const char* serial, const char* model, unsigned long address,
                           void* context) {
    if (auto* p = contextOf(context))
        std::get<0>(*p)->addDiscoveredDevice(index, orEmpty(serial), orEmpty(model), "", address, false,
                                             *std::get<1>(*p));
}

extern "C" void foundAtTarget(uint16_t index, const char* serial, const char* model, const char* category,
                              unsigned long address, int regulation, void* context) {
    if (auto* p = contextOf(context))
        std::get<0>(*p)->addDiscoveredDevice(index, orEmpty(serial), orEmpty(model), orEmpty(category), address,
                                             regulation != 0, *std::get<1>(*p));
}

struct ProgressContext {
    const InvHal* layer;
    const InvHal::Callback* callback;
};

// Removes a temporary definition file on every path out of the creation.
struct TmpFile {
    char path[100] = {};
    bool made = false;
    ~TmpFile() {
        if (made)
            (void)unlink(path);
    }
};

} // namespace

void InvHal::report(const Callback& callback, int progress, const std::string& message, int code, bool replace,
                    std::shared_ptr<UtilsCpp::JsonVal> json, std::unique_ptr<Scan::ScannedDevices> devices) const {
    if (!callback)
        return;
    try {
        callback(progress, message, code, replace, std::move(json), std::move(devices));
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(m_logModule), "Exception invoking quietly : %s\n", e.what());
    }
}

bool InvHal::aborted() const {
    return U_EventWait(&m_invIf.abortEvent, 1, nullptr);
}

InvDevices InvHal::foundDevices() const {
    LockScope lock(m_devicesMutex);
    InvDevices copy;
    for (const auto& device : m_invDevices.m_invDevices)
        copy.m_invDevices.push_back(std::make_shared<v1Device>(*device));
    return copy;
}

size_t InvHal::pendingCreations() const {
    LockScope lock(m_devicesMutex);
    return m_pendingCreations.size();
}

// ---- the scan requests ------------------------------------------------------------------------------

void InvHal::scanStartAsync(Callback callback, unsigned maxDevices, long address) {
    U_LogDebug(static_cast<unsigned>(m_logModule), "[%s] scanStart port %d\n", m_protocol.c_str(), portIndex());
    (void)U_EventReset(&m_invIf.abortEvent);
    {
        LockScope lock(m_devicesMutex);
        m_callback = std::move(callback);
        m_scanMaxDevices = maxDevices;
        m_targetAddress = address;
    }
    SignalEvent(EVENT_SEARCH);
}

void InvHal::scanAbortAsync() {
    {
        LockScope lock(m_devicesMutex);
        report(m_callback, 1, "Scan aborted", kRunning);
    }
    (void)U_EventSignalAll(&m_invIf.abortEvent);
}

void InvHal::scanAddAsync(Callback callback, const std::vector<Scan::InfoToCreateDevice>& requests,
                          bool templatesOnly) {
    (void)U_EventReset(&m_invIf.abortEvent);
    {
        LockScope lock(m_devicesMutex);
        m_callback = std::move(callback);
        m_pendingCreations.insert(m_pendingCreations.end(), requests.begin(), requests.end());
        m_templatesOnly = templatesOnly;
    }
    SignalEvent(EVENT_CREATE);
}

unsigned InvHal::scanAddAllAsync(Callback callback, bool templatesOnly) {
    (void)U_EventReset(&m_invIf.abortEvent);
    unsigned count = 0;
    {
        LockScope lock(m_devicesMutex);
        m_callback = std::move(callback);
        for (const auto& device : m_invDevices.m_invDevices) {
            Scan::InfoToCreateDevice request;
            request.m_index = indexText(device->m_deviceIndex);
            m_pendingCreations.push_back(request);
        }
        count = static_cast<unsigned>(m_invDevices.m_invDevices.size());
        m_templatesOnly = templatesOnly;
    }
    SignalEvent(EVENT_CREATE);
    return count;
}

// ---- the search ---------------------------------------------------------------------------------------

void InvHal::search(const Callback& callback) {
    const auto module = static_cast<unsigned>(m_logModule);
    const std::string title =
        "Search for " + m_protocol + " devices on " +
        Common::getInterfaceTypeLabel(Common::getInterfaceTypeFromSerialIndex(static_cast<unsigned>(portIndex())));
    U_LogNotice(module, "%s...\n", title.c_str());
    report(callback, 1, "", kRunning, true);
    report(callback, 1, "--- " + title + " ---", kRunning);
    unsigned maxDevices = 0;
    long target = -1;
    {
        LockScope lock(m_devicesMutex);
        m_invDevices.m_invDevices.clear();
        maxDevices = m_scanMaxDevices;
        target = m_targetAddress;
    }
    FoundContext context{this, &callback};
    {
        LockScope driver(m_driverMutex);
        if (m_invIf.requestSearch2 != nullptr) {
            INV_CHECK(maxDevices <= 0xFFFFu, "IsNumberInRangeOf<unsigned short>(m_scanMaxDevices)");
            m_invIf.requestSearch2(&m_invIf, static_cast<uint16_t>(maxDevices), target, &m_invIf.abortEvent, 0,
                                   foundAtTarget, &context, module);
        } else {
            if (target >= 0) {
                g_assertImpl("***** [ASSERT] Pas de recherche ciblée implémentée pour le protocole %s in %s (%s, %d)\n",
                             m_protocol.c_str(), __func__, __FILE__, __LINE__);
                U_debugbreak();
            }
            U_ASSERT(m_invIf.requestSearch != nullptr);
            if (m_invIf.requestSearch != nullptr)
                m_invIf.requestSearch(&m_invIf, static_cast<uint16_t>(maxDevices), &m_invIf.abortEvent, foundOnBus,
                                      &context, module);
        }
    }
    InvDevices found = foundDevices();
    const std::string count = "Found " + std::to_string(found.m_invDevices.size()) + " devices";
    U_LogNotice(module, "%s\n", count.c_str());
    report(callback, 1, count, kRunning);

    std::vector<std::shared_ptr<Modbus::SiDeviceModbus>> configured;
    {
        LockScope lock(m_devicesMutex);
        configured = m_devices;
    }
    for (auto& device : found.m_invDevices) {
        for (const auto& known : configured) {
            if (isEqual(known->m_deviceConfig, *device))
                device->m_enable = false;
        }
    }
    {
        LockScope lock(m_devicesMutex);
        m_invDevices.m_invDevices.clear();
        for (const auto& device : found.m_invDevices)
            m_invDevices.m_invDevices.push_back(std::make_shared<v1Device>(*device));
    }
    report(callback, 1, "", kRunning, false, found.toJsonVal(),
           std::make_unique<Scan::ScannedDevices>(found.toScannedDevices(m_protocol)));
    U_LogNotice(module, "%s\n", "Search terminated");
    report(callback, 0, "--- Search terminated ---", 0);
}

void InvHal::addDiscoveredDevice(unsigned short index, std::string_view serial, std::string_view famille,
                                 std::string_view category, unsigned long address, bool regCapability,
                                 const Callback& callback) {
    U_LogDebug(static_cast<unsigned>(m_logModule), "[%s] addDevice %d, SN: %s\n", m_protocol.c_str(),
               static_cast<int>(index), std::string(serial).c_str());
    auto device = std::make_shared<v1Device>();
    device->m_enable = true;
    device->m_deviceIndex = index;
    device->m_serialNumber = serial;
    device->m_famille = famille;
    device->m_networkAddress = static_cast<long long>(address);
    device->m_manufacturer = getManufacturer();
    device->m_category = category;
    device->m_regCapability = regCapability;
    setDisplayInfoToDiscoveredDevice(*device);
    U_LogDebug(static_cast<unsigned>(m_logModule), "Compatible def files : %s\n", device->toJson().c_str());
    report(callback, 1, "Device " + description(*device) + " detected", kRunning);
    LockScope lock(m_devicesMutex);
    m_invDevices.m_invDevices.push_back(device);
}

void InvHal::setDisplayInfoToDiscoveredDeviceDefaultImpl(v1Device& device) const {
    device.m_defaultDefFileName =
        platform::TemplateManager::getNonExistingDefaultDefFileNameForInv(getManufacturer(), device.m_famille);
    device.m_defFileDiscoveredOnCreate = true;
    device.m_compatibleDefFiles.clear();
    for (const auto& info :
         platform::TemplateManager::getConcreteInstance()->getCompatibleDefFileListForFullScanImpl(m_protocol))
        device.m_compatibleDefFiles.push_back(info);
    auto own = std::make_shared<DefLibrary::DefFileInfo>();
    own->m_name = device.m_defaultDefFileName;
    own->m_alias = device.m_defaultDefFileName;
    own->m_regCapability = device.m_regCapability;
    device.m_compatibleDefFiles.push_back(own);
}

// ---- the creation ------------------------------------------------------------------------------------

void InvHal::createDevices(bool templatesOnly, const Callback& callback) {
    const auto module = static_cast<unsigned>(m_logModule);
    const std::string kind = templatesOnly ? "template" : "device";
    const std::string title = "Create " + kind + "s";
    U_LogNotice(module, "%s...\n", title.c_str());
    report(callback, 1, title + "...", kRunning);
    ProgressContext progress{this, &callback};
    m_invIf.progressContext = &progress;
    m_invIf.progress = [](void* context, int, const char* text) {
        auto* p = static_cast<ProgressContext*>(context);
        if (p && p->layer)
            p->layer->report(*p->callback, 1, text ? text : "", kRunning);
    };
    while (true) {
        Scan::InfoToCreateDevice request;
        {
            LockScope lock(m_devicesMutex);
            if (m_pendingCreations.empty())
                break;
            request = m_pendingCreations.back();
            m_pendingCreations.pop_back();
        }
        try {
            createDevice(request, templatesOnly, callback);
        } catch (const std::exception& e) {
            const std::string text = "Failed to create " + kind;
            U_LogErr(module, "%s : %s\n", text.c_str(), e.what());
            report(callback, 1, text + " : " + UtilsCpp::GetWebMsg(e), kRunning);
        } catch (...) {
            const std::string text = "Failed to create " + kind;
            U_LogErr(module, "%s\n", text.c_str());
            report(callback, 1, text, kRunning);
        }
        if (aborted()) {
            U_LogInfo(module, "%s creation aborted\n", templatesOnly ? "Template" : "Device");
            break;
        }
    }
    m_invIf.progress = nullptr;
    m_invIf.progressContext = nullptr;
    const std::string done = title + " -> done";
    U_LogNotice(module, "%s\n", done.c_str());
    report(callback, 3, done, 0);
}

void InvHal::createDevice(const Scan::InfoToCreateDevice& request, bool templatesOnly, const Callback& callback) {
    const auto module = static_cast<unsigned>(m_logModule);
    U_LogDebug(module, "Create %sdevice idx: %s\n", templatesOnly ? "template for " : "", request.m_index.c_str());
    std::shared_ptr<v1Device> item;
    {
        LockScope lock(m_devicesMutex);
        for (const auto& device : m_invDevices.m_invDevices) {
            if (indexText(device->m_deviceIndex) == request.m_index) {
                item = std::make_shared<v1Device>(*device);
                break;
            }
        }
    }
    if (!item) {
        U_LogErr(module, "Device with index %s not found\n", request.m_index.c_str());
        return;
    }
    auto* manager = platform::TemplateManager::getConcreteInstance();
    const bool knownFile = !request.m_defFileName.empty() && manager->getDefFile(request.m_defFileName).has_value();
    report(callback, 1, "Create template for device " + description(*item), kRunning);
    if (!knownFile) {
        TmpFile tmp;
        if (U_FileTmpCreate(tmp.path, sizeof tmp.path, ".csv") != 0)
            throw UtilsCpp::IOException("Can't create a temporary file", EWIO, UTILS_LOCATION);
        tmp.made = true;
        LockScope driver(m_driverMutex);
        const bool fits = item->m_networkAddress >= 0 &&
                          item->m_networkAddress <= static_cast<long long>(std::numeric_limits<uint32_t>::max());
        INV_CHECK(fits, "IsNumberInRangeOf<unsigned long>(item->m_networkAddress)");
        int created = 0;
        if (m_invIf.defFileCreate != nullptr)
            created =
                m_invIf.defFileCreate(&m_invIf, static_cast<unsigned long>(item->m_networkAddress), tmp.path, module);
        if (aborted()) {
            U_LogInfo(module, "%s creation aborted\n", templatesOnly ? "Template" : "Device");
            return;
        }
        if (created != 0) {
            auto file = createTemplateFromV1File(tmp.path, item->m_famille);
            if (file && !templatesOnly)
                createDeviceFromValidTemplate(file, *item);
        }
        return;
    }
    const std::string newName =
        platform::TemplateManager::getNonExistingDefaultDefFileNameForInv(getManufacturer(), item->m_famille);
    auto file = manager->manageSiTemplateFileCreatingDeviceFromDefFile(request.m_defFileName, newName);
    U_ASSERT(file);
    auto config = file ? file->getTemplateConfig() : nullptr;
    U_ASSERT(config);
    if (!config)
        return;
    if (config->getProtocolName() == m_protocol) {
        if (!templatesOnly)
            createDeviceFromValidTemplate(file, *item);
        return;
    }
    const std::string text =
        "Device creation aborted because of invalid template protocol : " + config->getProtocolName() + " vs " +
        m_protocol;
    U_LogErr(module, "%s\n", text.c_str());
    report(callback, 1, text, kRunning);
}

std::shared_ptr<si::SiTemplateFile> InvHal::createTemplateFromV1File(const std::string& path,
                                                                     const std::string& famille) {
    const std::string name =
        platform::TemplateManager::getNonExistingDefaultDefFileNameForInv(getManufacturer(), famille);
    std::ifstream in(path);
    if (!in) {
        U_LogErr(static_cast<unsigned>(m_logModule), "[%s] Can't open tmp file %s\n", m_protocol.c_str(), path.c_str());
        return nullptr;
    }
    std::vector<std::shared_ptr<Modbus::DefVariable2>> variables;
    std::string line;
    while (std::getline(in, line))
        parseTolm1Line(line, variables);
    auto tpl = std::make_shared<Modbus::InvTemplate>(name, "Inverter", getManufacturer(), famille, m_protocol, true);
    tpl->setVariables(variables);
    auto file = std::make_shared<si::SiTemplateFile>(name);
    file->setLocalConfig(tpl);
    platform::TemplateManager::getConcreteInstance()->updateTemplate(file);
    return file;
}

void InvHal::createDeviceFromValidTemplate(std::shared_ptr<si::SiTemplateFile> file, v1Device& device) {
    U_ASSERT(file);
    if (!file)
        return;
    auto config = std::make_unique<platform::DeviceConfig>();
    config->m_acqPeriod = kNewDeviceAcqPeriod;
    config->m_name = Common::getDeviceRtuUniqueName(static_cast<unsigned>(portIndex()), device.m_networkAddress);
    setDeviceConfig(config.get(), device);
    config->m_siTemplate = file;
    config->m_defFileName = file->getDefinitionFileName();
    try {
        auto writable = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig(
            "InvHal::createDeviceFromValidTemplate()", kDeviceFileLendMs);
        U_ASSERT(writable);
        if (writable)
            writable->createDeviceAndSetLocalDaqFile(std::move(config), m_logModule);
    } catch (const UtilsCpp::TryAgainException&) {
        throw UtilsCpp::TryAgainException("Failure because a concurrent operation is in progress. Try again...",
                                          UTILS_LOCATION);
    }
}

} // namespace inv
