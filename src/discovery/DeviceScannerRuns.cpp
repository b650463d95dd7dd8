// The blocking scan-and-create runs of the device scanner: a scan started with a callback that
// keeps the latest devices and completes a future on its final report, a wait within the time
// limit, then the creation of everything found, waited for the same way. Every report can be
// forwarded to the web scan page.
#include "discovery/DeviceScannerImpl.h"
#include "discovery/ScanReports.h"
#include "discovery/ScanWebPage.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Invoke.h"
#include "foundation/utils/Mutex.h"
#include "foundation/utils/Strings.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace platform {

namespace {

constexpr unsigned kModule = static_cast<unsigned>(DeviceScannerImpl::kLogModule);
using Guard = UtilsCpp::TimedLockGuard<>;
using OperationGuard = UtilsCpp::TimedLockGuard<std::recursive_timed_mutex, ConcurrentOperationException, false>;

// What a run's callback shares with the run: one per scan or creation.
template <class T> struct RunState {
    std::mutex mutex;
    std::shared_ptr<Scan::ScanWebPage> page;
    std::promise<T> promise;
    bool completed = false;
    std::vector<std::shared_ptr<Scan::ScannedDevice>> results;
};

// Forwards one report to the page; what the page throws is logged, never lost into the run.
void forwardToPage(const std::shared_ptr<Scan::ScanWebPage>& page, int progress, const std::string& message,
                   bool replace, const std::shared_ptr<UtilsCpp::JsonVal>& json, const Scan::ScannedDevices* devices) {
    const Scan::ScanWebPage* scanDeviceData = page.get();
    U_ASSERT(scanDeviceData);
    if (!page)
        return;
    std::unique_ptr<Scan::ScannedDevices> copy;
    if (devices != nullptr)
        copy = std::make_unique<Scan::ScannedDevices>(*devices);
    (void)UtilsCpp::InvokeQuietly(DeviceScannerImpl::kLogModule,
                                  [&] { page->RefreshWebNG(progress, message, replace, json, copy); });
}

// Completes the promise once; a second final report is asserted and ignored.
template <class T, class F> void complete(RunState<T>& state, F&& fill) {
    if (state.completed) {
        U_ASSERT(false);
        return;
    }
    state.completed = true;
    fill(state.promise);
}

uint32_t creationLimit(uint32_t perDevice, uint32_t count) {
    const uint64_t total = static_cast<uint64_t>(perDevice) * count;
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX - 1u));
}

} // namespace

// ---- callbacks -----------------------------------------------------------------------------------

std::pair<Scan::ScanCallback, std::future<DeviceScannerImpl::Devices>>
DeviceScannerImpl::makeRunCallback(const std::string* invProtocol, bool refreshWeb) {
    auto state = std::make_shared<RunState<Devices>>();
    {
        std::lock_guard<std::mutex> lock(m_webMutex);
        state->page = m_scanDeviceData;
    }
    std::future<Devices> future = state->promise.get_future();
    const bool inverter = invProtocol != nullptr;
    std::string protocol = inverter ? *invProtocol : std::string();
    Scan::ScanCallback callback = [state, refreshWeb, inverter,
                                   protocol](int progress, const std::string& message, int code, bool replace,
                                             std::shared_ptr<UtilsCpp::JsonVal> json,
                                             std::unique_ptr<Scan::ScannedDevices> devices) {
        if (refreshWeb)
            forwardToPage(state->page, progress, message, replace, json, devices.get());
        std::lock_guard<std::mutex> lock(state->mutex);
        if (devices) {
            state->results = Scan::devicesInKeyOrder(*devices);
        } else if (json) {
            Scan::ScannedDevices read;
            const std::string res = Scan::readReportedDevices(json, inverter ? &protocol : nullptr, read);
            U_ASSERT(res.empty());
            state->results = Scan::devicesInKeyOrder(read);
        }
        if (code == Scan::SCAN_CODE_IN_PROGRESS)
            return;
        complete(*state, [&](std::promise<Devices>& promise) {
            if (code == Scan::SCAN_CODE_DONE)
                promise.set_value(state->results);
            else
                promise.set_exception(std::make_exception_ptr(UtilsCpp::SystemException(message, code)));
        });
    };
    return {std::move(callback), std::move(future)};
}

std::pair<Scan::ScanCallback, std::future<unsigned>> DeviceScannerImpl::makeTicRunCallback(bool refreshWeb) {
    auto state = std::make_shared<RunState<unsigned>>();
    {
        std::lock_guard<std::mutex> lock(m_webMutex);
        state->page = m_scanDeviceData;
    }
    std::future<unsigned> future = state->promise.get_future();
    Scan::ScanCallback callback = [state, refreshWeb](int progress, const std::string& message, int code, bool replace,
                                                      std::shared_ptr<UtilsCpp::JsonVal> json,
                                                      std::unique_ptr<Scan::ScannedDevices> devices) {
        const Scan::ScanWebPage* scanDeviceData = state->page.get();
        U_ASSERT(scanDeviceData);
        const Scan::ScannedDevices* deviceListNG = devices.get();
        U_ASSERT(!deviceListNG);
        if (refreshWeb)
            forwardToPage(state->page, progress, message, replace, json, nullptr);
        if (code == Scan::SCAN_CODE_IN_PROGRESS)
            return;
        std::lock_guard<std::mutex> lock(state->mutex);
        complete(*state, [&](std::promise<unsigned>& promise) {
            // 30022: the TIC layer found no meter, which is no failure of the run.
            if (code == EWNOTINIT)
                promise.set_value(0);
            else if (code == Scan::SCAN_CODE_DONE)
                promise.set_value(1);
            else
                promise.set_exception(std::make_exception_ptr(UtilsCpp::SystemException(message, code)));
        });
    };
    return {std::move(callback), std::move(future)};
}

void DeviceScannerImpl::assertIdle() {
    Guard lock(m_op->mutex, m_timing.lockMs);
    const ScanState m_state = m_op->state;
    U_ASSERT(m_state == ScanState::EOL);
}

// ---- runs ----------------------------------------------------------------------------------------

// Waits for an operation's final report within the limit and logs how long it took: its result, or
// its failure rethrown. The scanner is idle again by then.
template <class T>
T DeviceScannerImpl::awaitOperation(std::future<T>& future, const std::string& name, uint32_t limitMs,
                                    const std::string& timeoutMessage) {
    const uint32_t start = U_GetTickCount();
    if (!waitFor(future, limitMs))
        throw UtilsCpp::TimeoutException(timeoutMessage);
    U_LogNotice(kModule, "[DeviceScanner] %s -> done in %u ms\n", name.c_str(), U_TickElapsed(start, U_GetTickCount()));
    assertIdle();
    return future.get();
}

DeviceScannerImpl::Devices
DeviceScannerImpl::createAllFound(const Devices& found, const char* name, bool templatesOnly,
                                  const std::string* invProtocol, bool refreshWeb,
                                  const std::function<uint32_t(Scan::ScanCallback)>& startCreation) {
    const std::string word = templatesOnly ? "template" : "device";
    U_LogNotice(kModule, "[DeviceScanner] %s : create all %ss...\n", name, word.c_str());
    // Nothing found: no creation to start, and the scanner stays idle for the caller.
    if (found.empty())
        return found;
    auto [createCallback, created] = makeRunCallback(invProtocol, refreshWeb);
    const uint32_t nbDevices = startCreation(std::move(createCallback));
    U_ASSERT(nbDevices == found.size());
    if (nbDevices == 0)
        return found;
    U_LogNotice(kModule, "[DeviceScanner] Creation of %u %s(s) running...\n", nbDevices, word.c_str());
    const std::string capitalised = UtilsCpp::UpperFirstChar(std::string(word));
    return awaitOperation(created, capitalised + " creation",
                          creationLimit(m_timing.creationWaitPerDeviceMs, nbDevices),
                          capitalised + " creation timeout");
}

DeviceScannerImpl::Devices DeviceScannerImpl::doStandardScanAndCreateAllDevices(
    Common::InterfaceType interface, Scan::DeviceFamily family, unsigned timeout, unsigned maxDevices, long address,
    int ethernetIndex, const std::string& ipAddr, uint16_t port, bool templatesOnly, bool refreshWeb) {
    const char* name = "Scan Unified";
    OperationGuard operationLock(m_operationMutex, m_timing.lockMs);
    auto [scanCallback, scanned] = makeRunCallback(nullptr, refreshWeb);
    if (address >= 0) {
        U_ASSERT(maxDevices == 1);
        U_ASSERT(ethernetIndex < 0);
        unifiedStartScanOneAsync(interface, family, timeout, static_cast<int32_t>(address), ipAddr, port,
                                 std::move(scanCallback));
    } else {
        unifiedStartScanAsync(interface, family, timeout, maxDevices, ethernetIndex, port, std::move(scanCallback));
    }
    U_LogNotice(kModule, "[DeviceScanner] %s running...\n", name);
    const Devices vDevices =
        awaitOperation(scanned, name, m_timing.scanWaitMs,
                       "Scan timeout (not terminated after " + std::to_string(m_timing.scanWaitMs / 60000) + " mn)");
    Devices vDevices2 = createAllFound(vDevices, name, templatesOnly, nullptr, refreshWeb, [&](Scan::ScanCallback cb) {
        return doStandardCreateDevicesAsync(interface, family, nullptr, templatesOnly, std::move(cb));
    });
    U_ASSERT(vDevices.size() == vDevices2.size());
    return vDevices2;
}

DeviceScannerImpl::Devices DeviceScannerImpl::doInvScanAndCreateAllDevices(Common::InterfaceType interface,
                                                                           const std::string& protocol,
                                                                           unsigned maxDevices, long address,
                                                                           bool templatesOnly, bool refreshWeb) {
    const char* name = "Scan Inverter";
    OperationGuard operationLock(m_operationMutex, m_timing.lockMs);
    auto [scanCallback, scanned] = makeRunCallback(&protocol, refreshWeb);
    doInvStartScanAsync(interface, protocol, address >= 0 ? 1 : maxDevices, address, std::move(scanCallback));
    U_LogNotice(kModule, "[DeviceScanner] %s running...\n", name);
    const Devices vDevices = awaitOperation(scanned, name, m_timing.scanWaitMs, std::string(name) + " timeout");
    // The creation's failure is rethrown; its own records are dropped.
    (void)createAllFound(vDevices, name, templatesOnly, &protocol, refreshWeb, [&](Scan::ScanCallback cb) {
        return doInvCreateDevicesAsync(interface, protocol, nullptr, templatesOnly, std::move(cb));
    });
    return vDevices;
}

uint32_t DeviceScannerImpl::doTicScanAndCreate(bool refreshWeb) {
    const char* name = "Scan TIC";
    OperationGuard operationLock(m_operationMutex, m_timing.lockMs);
    auto [callback, detected] = makeTicRunCallback(refreshWeb);
    doTicStartScanAsync(std::move(callback));
    U_LogNotice(kModule, "[DeviceScanner] %s running...\n", name);
    return awaitOperation(detected, name, m_timing.ticWaitMs, std::string(name) + " timeout");
}

// ---- public runs ---------------------------------------------------------------------------------

uint32_t DeviceScannerImpl::unifiedRunScanAndCreateAllDevices(Common::InterfaceType interface,
                                                              Scan::DeviceFamily family, unsigned timeout,
                                                              unsigned maxDevices, int ethernetIndex, uint16_t port,
                                                              bool refreshWeb) {
    if (family == Scan::DeviceFamily::TIC) {
        U_ASSERT(interface == Common::InterfaceType::INTERFACE_TYPE_TIC);
        return doTicScanAndCreate(refreshWeb);
    }
    if (Scan::isIdentifiedByProprietaryProtocol(family)) {
        U_ASSERT(Common::isInterfaceTypeSerial(interface));
        return static_cast<uint32_t>(doInvScanAndCreateAllDevices(interface,
                                                                  Scan::getProtocolForDeviceFamily(family, false),
                                                                  maxDevices, -1, false, refreshWeb)
                                         .size());
    }
    return static_cast<uint32_t>(doStandardScanAndCreateAllDevices(interface, family, timeout, maxDevices, -1,
                                                                   ethernetIndex, std::string(), port, false,
                                                                   refreshWeb)
                                     .size());
}

std::shared_ptr<Scan::ScannedDevice>
DeviceScannerImpl::unifiedRunScanOneAndCreateDevice(Common::InterfaceType interface, Scan::DeviceFamily family,
                                                    unsigned timeout, int32_t address, const std::string& ipAddr,
                                                    uint16_t port, bool templatesOnly, bool refreshWeb) {
    if (family == Scan::DeviceFamily::TIC)
        throw UtilsCpp::NotImplementedException("No scan of one TIC address");
    const bool inverter = Scan::isIdentifiedByProprietaryProtocol(family);
    // A negative address would turn a one-device detection into a whole-bus search.
    if (address < 0)
        throw UtilsCpp::InvalidArgumentException("Invalid address");
    Devices v;
    if (inverter) {
        U_ASSERT(Common::isInterfaceTypeSerial(interface));
        v = doInvScanAndCreateAllDevices(interface, Scan::getProtocolForDeviceFamily(family, false), 1, address,
                                         templatesOnly, refreshWeb);
    } else {
        v = doStandardScanAndCreateAllDevices(interface, family, timeout, 1, address, -1, ipAddr, port, templatesOnly,
                                              refreshWeb);
    }
    if (v.empty())
        throw UtilsCpp::IOException(std::string(inverter ? "Scan Inverter" : "Scan Unified") + " failed", EWIO);
    U_ASSERT(v.size() == 1);
    return v.front();
}

} // namespace platform
