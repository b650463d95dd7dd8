#include "protocols/tic/TicHal.h"

#include "data/AlarmsManager.h"
#include "data/DataManager.h"
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/config/TicConfig.h"
#include "devices/model/SiDefTicConfig.h"
#include "devices/model/SiDefTicFile.h"
#include "devices/model/SiVariableHeaderTic.h"
#include "devices/model/TemplateManager.h"
#include "devices/model/TicDefConf.h"
#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Invoke.h"
#include "hal/ScannedDevices.h"
#include "protocols/tic/SiVariableTic.h"
#include "settings/ConfigManager.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

namespace tic {

namespace {

constexpr const char* kRuleFile = "/etc/udev/rules.d/90-zumlex.rules";
constexpr const char* kTicDevice = "/dev/tic0";
constexpr const char* kUsbPrefix = "/dev/ttyUSB";
constexpr const char* kAlarmType = "GATEWAY";
// The code of a scan's progress messages.
constexpr int kScanRunning = 30024;
constexpr long long kScannedAcqPeriod = 600;
// How long a scan waits for another borrower of the device file.
constexpr int kDeviceFileLendMs = 15000;

// The final code of a failed scan: a program exception's own, -1 for another; never the progress
// code, which would leave the scanner waiting.
int ScanFailureCode(const std::exception& e) {
    const int code = UtilsCpp::GetError(e, -1);
    return code == kScanRunning || code == 0 ? -1 : code;
}

bool BoardFileExists(const std::string& path) {
    return U_FileExists(U_BoardPath(path).c_str());
}

// The directories of getTicSerialPort's paths, each with the names it looks for there.
std::vector<TicPortWatch::Directory> TicPortDirectories() {
    std::vector<TicPortWatch::Directory> directories;
    auto add = [&](const std::string& path) {
        const size_t slash = path.rfind('/');
        const std::string directory = path.substr(0, slash);
        auto found = std::find_if(directories.begin(), directories.end(),
                                  [&](const TicPortWatch::Directory& d) { return d.boardPath == directory; });
        if (found == directories.end())
            found = directories.insert(directories.end(), {directory, {}});
        found->names.push_back(path.substr(slash + 1));
    };
    add(kRuleFile);
    add(kTicDevice);
    for (int digit = 0; digit <= 9; ++digit)
        add(kUsbPrefix + std::to_string(digit));
    return directories;
}

class ProcessTicDataSink : public TicDataSink {
public:
    void recordDataSet(const std::shared_ptr<si::SiDevice>& device,
                       const std::vector<std::shared_ptr<si::SiVariable>>& variables) override {
        sidata::DataManager::getConcreteInstance()->recordDataSet(device, variables, false, nullptr);
    }
    void setDeviceStatus(const std::shared_ptr<si::SiDevice>& device, int status) override {
        sidata::DataManager::getConcreteInstance()->setDeviceStatus(device,
                                                                    static_cast<Device::e_DeviceStatusValue>(status));
    }
    void addSystemAlarm(const std::string& type, const std::string& info, bool delayed) override {
        sidata::AlarmsManager::getConcreteInstance()->addSystemAlarm(type, info, delayed);
    }
};

} // namespace

std::shared_ptr<TicDataSink> makeProcessTicDataSink() {
    return std::make_shared<ProcessTicDataSink>();
}

std::string getTicSerialPort(const std::vector<std::string>& claimed) {
    if (BoardFileExists(kRuleFile))
        return BoardFileExists(kTicDevice) ? kTicDevice : "";
    for (int digit = 0; digit <= 9; ++digit) {
        const std::string path = kUsbPrefix + std::to_string(digit);
        if (std::find(claimed.begin(), claimed.end(), path) == claimed.end() && BoardFileExists(path))
            return path;
    }
    return "";
}

TicHal::TicHal(int logModule, Seams seams)
    : platform::TicLayer(logModule), Thread("TIC"),
      m_dataSink(seams.dataSink ? std::move(seams.dataSink) : makeProcessTicDataSink()),
      m_claimedPorts(std::move(seams.claimedPorts)), m_portWatch(logModule, TicPortDirectories()),
      m_meterInfo(std::move(seams.setAttributes)) {
    hal::Hal::m_name = "tic";
    m_protocolName = "tic";
    if (U_EventInit(&m_wakeEvent, 0) != 0)
        throw std::runtime_error("TIC layer: no wake event");
}

TicHal::~TicHal() {
    stopAndJoinThread();
    (void)U_EventClean(&m_wakeEvent);
}

// ---- configuration and the layer interface ---------------------------------------------------------

void TicHal::apply(std::shared_ptr<platform::DaqFileConfig> newConfig) {
    U_LogNotice(static_cast<unsigned>(m_logModule), "Apply DAQ for TIC hal\n");
    U_ASSERT(newConfig);
    if (!newConfig)
        throw UtilsCpp::InvalidArgumentException("No acquisition configuration");
    if (newConfig->m_tic.size() > 1)
        throw UtilsCpp::InvalidArgumentException("One TIC only");
    {
        std::lock_guard<std::mutex> lock(m_daqMutex);
        m_daqFileConfig = std::move(newConfig);
    }
    // The flag ends the wait between two turns (an idle one lasts until something happens) at
    // once, and a configuration that comes during a turn makes the next wait none at all; the
    // thread clears it as each turn starts.
    m_configApplied.store(true);
    wake();
}

void TicHal::wake() {
    // A signal that cannot be given leaves the wait to its bound; nothing better can be done here.
    (void)U_EventSignalAll(&m_wakeEvent);
}

bool TicHal::idle() {
    if (!m_currentPort.empty())
        return false;
    std::lock_guard<std::mutex> lock(m_daqMutex);
    return !m_daqFileConfig || m_daqFileConfig->m_tic.empty();
}

bool TicHal::isMyDevice(std::shared_ptr<si::SiDevice> device) {
    return std::dynamic_pointer_cast<TicConfig>(device) != nullptr;
}

void TicHal::setVariableValueSyncNG(std::shared_ptr<si::SiDevice>, const si::TagOrVarName&, const hal::WriteValue&) {
    throw UtilsCpp::NotAuthorizedException("Write not allowed for TIC");
}

void TicHal::setVariableValueAsyncNG(std::shared_ptr<si::SiDevice>, const si::TagOrVarName&, const hal::WriteValue&) {
    throw UtilsCpp::NotAuthorizedException("Write not allowed for TIC");
}

std::shared_ptr<si::SiVariable> TicHal::getVariableValueSync(std::shared_ptr<si::SiDevice>, const std::string&) {
    throw UtilsCpp::NotImplementedException("No getVariableValueSync() for TIC HAL");
}

std::string TicHal::executeReadRequest(std::shared_ptr<UtilsCpp::JsonVal>, std::shared_ptr<UtilsCpp::JsonVal>, int) {
    return "not handled";
}

void TicHal::startThread() {
    Start();
}

void TicHal::stopAndJoinThread() {
    if (!Started())
        return;
    SetToStop();
    wake();
    // A read or a detection in progress ends at once (the thread closes the port itself).
    m_meterInfo.m_serial.RequestStop();
    StopAndJoin();
}

void TicHal::ScanStartAsync(platform::LayerScanCallback callback) {
    if (!callback)
        throw UtilsCpp::InvalidArgumentException("No scan callback");
    {
        std::lock_guard<std::mutex> lock(m_scanMutex);
        m_scanCallback = std::move(callback);
        m_scanRequested = true;
        if (!m_scanRunning)
            m_scanAborted = false;
    }
    wake();
}

void TicHal::ScanAbortAsync() {
    {
        std::lock_guard<std::mutex> lock(m_scanMutex);
        if (!m_scanRequested && !m_scanRunning)
            return;
        m_scanAborted = true;
    }
    // Wakes a read or a speed change in progress; the TIC thread closes the port.
    m_meterInfo.m_serial.RequestStop();
    wake();
}

bool TicHal::scanWaiting() {
    std::lock_guard<std::mutex> lock(m_scanMutex);
    return m_scanRequested;
}

bool TicHal::scanAborted() {
    std::lock_guard<std::mutex> lock(m_scanMutex);
    return m_scanAborted;
}

void TicHal::logToUser(const platform::LayerScanCallback& callback, const std::string& message, int code) {
    U_ASSERT(callback);
    (void)UtilsCpp::InvokeQuietly(m_logModule, callback, code == kScanRunning ? 1 : 0, message, code, false, nullptr,
                                  nullptr);
}

void TicHal::logToUserResetingLog(const platform::LayerScanCallback& callback) {
    U_ASSERT(callback);
    (void)UtilsCpp::InvokeQuietly(m_logModule, callback, 1, std::string(), kScanRunning, true, nullptr, nullptr);
}

void TicHal::runScan() {
    platform::LayerScanCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_scanMutex);
        if (!m_scanRequested)
            return;
        m_scanRequested = false;
        m_scanRunning = true;
        callback = m_scanCallback;
    }
    const auto module = static_cast<unsigned>(m_logModule);
    try {
        AutoDetect(callback);
    } catch (const std::exception& e) {
        // The port error an abort causes says less than the abort itself.
        const std::string text = scanAborted() ? std::string("Scan aborted") : std::string(e.what());
        U_LogErr(module, "%s : %s\n", "Scan failed", text.c_str());
        logToUser(callback, "Scan failed : " + text, ScanFailureCode(e));
    }
    // The search left the port at the last speed it tried, whatever it found: the next turn opens
    // it again at the configured meter's speed (a failed search keeps the meter record as it was,
    // so comparing the two would never see the port's change).
    (void)m_meterInfo.ClosePort();
    std::lock_guard<std::mutex> lock(m_scanMutex);
    m_scanRunning = false;
    m_scanAborted = false;
}

void TicHal::AutoDetect(const platform::LayerScanCallback& callback) {
    const auto module = static_cast<unsigned>(m_logModule);
    U_LogNotice(module, "%s...\n", "Search for TIC device");
    logToUserResetingLog(callback);
    logToUser(callback, "--- Search for TIC device ---", kScanRunning);

    std::shared_ptr<platform::DaqFileConfig> current;
    {
        std::lock_guard<std::mutex> lock(m_daqMutex);
        current = m_daqFileConfig;
    }
    // The new meter goes into a copy of the applied configuration: without one nothing can be kept.
    if (!current)
        throw UtilsCpp::InvalidStateException("No acquisition configuration applied yet");
    // Checked before the port is touched: the name becomes a path under the template directory.
    const std::string concentratorId = platform::ConfigManager::getConcreteInstance()->getConcentratorId();
    TicConfig::checkDefFileName(concentratorId);

    if (!current->m_tic.empty() || m_meterInfo.m_meter->m_typeName.empty()) {
        if (m_currentPort.empty())
            throw TicSerialError("No TIC serial port");
        if (!m_meterInfo.m_serial.IsOpen())
            m_meterInfo.m_serial.Open(U_BoardPath(m_currentPort));
        // The open forgets a stop asked while the port was closed: the flag tells.
        if (scanAborted())
            throw UtilsCpp::InvalidStateException("Scan aborted");
        m_meterInfo.Clear();
        m_meterInfo.Detect([&](const std::string& text) { logToUser(callback, text, kScanRunning); });
    }
    const TicMeter& detected = *m_meterInfo.m_meter;
    logToUser(callback, detected.m_typeName + " detected", kScanRunning);
    logToUser(callback, detected.m_description, kScanRunning);
    logToUser(callback, "baudrate: " + Baudrate(static_cast<int>(detected.m_baudrate)), kScanRunning);

    const TicMeter copy(detected);
    const std::string defFileName = concentratorId + "_TIC_" + copy.m_typeName + ".csv";
    TicConfig::checkDefFileName(defFileName);

    auto model = std::make_shared<si::SiDefTicConfig>(defFileName);
    long long index = 0;
    for (const auto& labelAndData : copy.m_labels) {
        auto entry = std::make_shared<si::TicDefConf>();
        entry->m_index = index++;
        entry->m_label = labelAndData.first;
        entry->m_ticAction = si::TicDefConf::TIC_ACTION_ACQUIRED;
        model->addDefConf(std::move(entry));
    }
    auto file = std::make_shared<si::SiDefTicFile>(defFileName);
    file->setTemplateConfig(model);
    platform::TemplateManager::getConcreteInstance()->updateTemplate(file);

    auto config = std::make_shared<platform::DaqFileConfig>();
    config->copyFrom(*current);
    config->m_tic.clear();
    auto meter = std::make_shared<TicConfig>();
    meter->m_daqId.setId(TicConfig::kDataIndex);
    meter->m_acqPeriod = kScannedAcqPeriod;
    meter->m_baudrate = static_cast<long long>(detected.m_baudrate);
    meter->m_serialNumber = m_meterInfo.m_meter->GetSerialNumber();
    meter->m_defFileName = defFileName;
    config->m_tic.push_back(std::move(meter));
    config->updateTemplates();
    {
        auto writable =
            platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("TicHal::AutoDetect()", kDeviceFileLendMs);
        U_ASSERT(writable);
        writable->setLocalDaqFile(config, m_logModule);
    }
    U_LogNotice(module, "%s\n", "Search terminated");
    logToUser(callback, "--- Search terminated ---", 0);
}

bool TicHal::isTicSerialPortAvailable() {
    return !getTicSerialPort(claimedPorts()).empty();
}

std::vector<std::string> TicHal::claimedPorts() const {
    return m_claimedPorts ? m_claimedPorts() : std::vector<std::string>();
}

// ---- the thread ---------------------------------------------------------------------------------------

void TicHal::EntryPoint() {
    const auto module = static_cast<unsigned>(m_logModule);
    U_LogDebug(module, "TicHal start\n");
    while (!Stopping()) {
        // A configuration applied from here on is one this turn may not have seen. A new one may
        // hold a speed the port takes: it is tried at once.
        if (m_configApplied.exchange(false))
            resetPortSetUp();
        // Before the port is looked for, so that a change after the look is an event of the wait.
        m_portWatch.refresh();
        try {
            turn();
        } catch (const TicSerialOpenError& e) {
            U_LogWarning(module, "TicSerialOpenError in TicHal : %s\n", e.what());
            // A configured meter that cannot be reached is no longer communicating.
            std::lock_guard<std::mutex> lock(m_daqMutex);
            SendAlarm(true, firstConfiguredMeter());
        } catch (const TicSerialError& e) {
            (void)m_meterInfo.ClosePort();
            U_LogWarning(module, "TicSerialError in TicHal : %s\n", e.what());
        } catch (const std::exception& e) {
            U_LogWarning(module, "Exception in TicHal : %s\n", e.what());
        }
        // With no meter configured and no port there is nothing to read: the layer waits for a
        // port to appear, a configuration (apply wakes it), a scan or the stop. A port that could
        // not be set up waits out its pause.
        const bool idleNow = idle();
        const int idleWaitMs = m_portWatch.watching() ? kIdleSafetyWaitMs : kUnwatchedIdleWaitMs;
        waitForWake(std::max(idleNow ? idleWaitMs : kTurnWaitMs, portSetUpWaitMs()), idleNow);
    }
    U_LogDebug(module, "TicHal end\n");
}

void TicHal::waitForWake(int waitMs, bool watchPort) {
    const uint64_t end = U_GetTickCount64() + static_cast<uint64_t>(waitMs);
    for (;;) {
        // Reset before the look: a wake that comes after it sets the event again and ends the poll.
        (void)U_EventReset(&m_wakeEvent);
        if (Stopping() || scanWaiting() || m_configApplied.load())
            return;
        const uint64_t now = U_GetTickCount64();
        if (now >= end)
            return;
        struct pollfd waits[2] = {{U_EventGetWaitHandle(&m_wakeEvent), POLLIN, 0},
                                  {watchPort ? m_portWatch.handle() : -1, POLLIN, 0}};
        const int ready = poll(waits, 2, static_cast<int>(end - now));
        if (ready < 0 && errno != EINTR) {
            // No wait to be had (out of memory): a short pause keeps the turns from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(end - now, kTurnWaitMs)));
            return;
        }
        // Events about other names of the directories are read away, and the wait goes on.
        if (ready > 0 && waits[1].revents != 0 && m_portWatch.consume())
            return;
    }
}

void TicHal::turn() {
    const std::string port = getTicSerialPort(claimedPorts());
    if (port != m_currentPort) {
        (void)m_meterInfo.ClosePort();
        m_currentPort = port;
        resetPortSetUp();
    }
    runScan();
    if (Stopping())
        return;
    std::shared_ptr<platform::DaqFileConfig> config;
    {
        std::lock_guard<std::mutex> lock(m_daqMutex);
        config = m_daqFileConfig;
    }
    if (!config || config->m_tic.empty()) {
        readUnconfigured();
        return;
    }
    if (m_currentPort.empty()) {
        std::lock_guard<std::mutex> lock(m_daqMutex);
        SendAlarm(true, firstConfiguredMeter());
        return;
    }
    // Held through the read and the report: an apply waits for this one step.
    std::lock_guard<std::mutex> lock(m_daqMutex);
    if (!m_daqFileConfig)
        return;
    for (const std::shared_ptr<TicConfig>& record : m_daqFileConfig->m_tic)
        if (record)
            readConfigured(record);
}

// No meter configured: identify the meter once, then keep parsing, so that a scan finds it known.
void TicHal::readUnconfigured() {
    if (m_currentPort.empty())
        return;
    // A meter identified before (a search closes the port) is read at its own speed.
    if (!setUpPort(static_cast<int>(m_meterInfo.m_meter->m_baudrate), nullptr))
        return;
    if (m_meterInfo.m_meter->m_typeName.empty())
        m_meterInfo.Detect({});
    else
        m_meterInfo.Read();
}

void TicHal::readConfigured(const std::shared_ptr<TicConfig>& record) {
    if (!setUpPort(static_cast<int>(record->m_baudrate), record))
        return;
    if (static_cast<int64_t>(m_meterInfo.m_meter->m_baudrate) != static_cast<int64_t>(record->m_baudrate)) {
        U_LogDebug(static_cast<unsigned>(m_logModule), "Baudrate changed\n");
        m_meterInfo.SetBaudrate(static_cast<int>(record->m_baudrate));
    }
    SendAlarm(false, record);
    m_meterInfo.Read();
    ReportData(record, *m_meterInfo.m_meter);
}

bool TicHal::setUpPort(int baudrate, const std::shared_ptr<TicConfig>& record) {
    if (m_meterInfo.m_serial.IsOpen())
        return true;
    if (portSetUpWaitMs() > 0)
        return false;
    try {
        m_meterInfo.m_serial.Open(U_BoardPath(m_currentPort));
        if (baudrate != 0)
            m_meterInfo.SetBaudrate(baudrate);
    } catch (const TicSerialFailure& e) {
        (void)m_meterInfo.ClosePort();
        portSetUpFailed(e, record);
        return false;
    }
    if (m_setUpFailures != 0)
        U_LogNotice(static_cast<unsigned>(m_logModule), "TIC port %s set up after %u failed attempts\n",
                    m_currentPort.c_str(), m_setUpFailures);
    resetPortSetUp();
    return true;
}

void TicHal::portSetUpFailed(const TicSerialFailure& failure, const std::shared_ptr<TicConfig>& record) {
    const uint64_t longestMs =
        record && record->m_acqPeriod > 0 ? static_cast<uint64_t>(record->m_acqPeriod) * 1000 : kLongestSetupPauseMs;
    m_setUpPauseMs = m_setUpFailures == 0 ? kFirstSetupPauseMs : std::min(2 * m_setUpPauseMs, longestMs);
    m_nextSetUpTick = U_GetTickCount64() + m_setUpPauseMs;
    ++m_setUpFailures;
    const std::string reason = failure.reason();
    if (m_setUpFailures == 1 || reason != m_setUpReason)
        U_LogWarning(static_cast<unsigned>(m_logModule),
                     "TIC port %s cannot be set up (%s): tried again after a growing pause, up to %llu s\n",
                     m_currentPort.c_str(), reason.c_str(), static_cast<unsigned long long>(longestMs / 1000));
    m_setUpReason = reason;
    // A meter that cannot be reached is no longer communicating.
    SendAlarm(true, record);
}

void TicHal::resetPortSetUp() {
    m_setUpFailures = 0;
    m_setUpReason.clear();
    m_setUpPauseMs = 0;
    m_nextSetUpTick = 0;
}

int TicHal::portSetUpWaitMs() const {
    const uint64_t now = U_GetTickCount64();
    return m_setUpFailures == 0 || now >= m_nextSetUpTick ? 0 : static_cast<int>(m_nextSetUpTick - now);
}

void TicHal::ReportData(const std::shared_ptr<TicConfig>& record, TicMeter& meter) {
    std::shared_ptr<si::SiDefTicFile> modelTemplate =
        platform::TemplateManager::getConcreteInstance()->checkTicTemplateFromDefFile(record->m_defFileName);
    U_ASSERT(modelTemplate);
    if (!modelTemplate)
        return;
    std::shared_ptr<si::SiDefTicConfig> cfg = modelTemplate->getTemplateConfig();
    U_ASSERT(cfg);
    if (!cfg)
        return;
    const si::SiDefTicConfig::HeadersTic headers = cfg->getVariableHeadersTic();
    std::vector<std::shared_ptr<si::SiVariable>> variables;
    for (const std::shared_ptr<si::TicDefConf>& entry : cfg->getDefConfig()) {
        if (!entry || entry->m_ticAction != si::TicDefConf::TIC_ACTION_ACQUIRED)
            continue;
        auto header = std::find_if(headers.begin(), headers.end(), [&](const auto& h) {
            return h && h->getDefConf() && h->getDefConf()->m_label == entry->m_label;
        });
        if (header == headers.end()) {
            U_LogInfo(static_cast<unsigned>(m_logModule), "Label not found %s\n", entry->m_label.c_str());
            continue;
        }
        auto label = meter.m_labels.find(entry->m_label);
        if (label == meter.m_labels.end() || label->second.m_value.empty())
            continue;
        // Reported once, by the first report after its arrival.
        variables.push_back(std::make_shared<SiVariableTic>(*header, label->second.m_value));
        label->second.m_value.clear();
    }
    m_dataSink->recordDataSet(record, variables);
    ReportStatus(record);
}

void TicHal::ReportStatus(const std::shared_ptr<TicConfig>& record) {
    const FrameParser& parser = m_meterInfo.m_parser;
    const uint32_t errors = parser.m_checksumErrorCount;
    const uint32_t groups = parser.m_groupCount;
    const uint32_t bytes = parser.m_byteCount;
    int status = 0;
    const bool moreErrors = errors > m_lastChecksumErrors;
    if (bytes > m_lastBytes && groups != m_lastGroups)
        status = groups > m_lastGroups && moreErrors ? 2 : 1;
    else if (bytes < m_lastBytes)
        status = !moreErrors ? 1 : (groups == m_lastGroups ? 3 : (groups > m_lastGroups ? 2 : 1));
    if (status != 0) {
        m_timeoutCounter = 0;
        m_dataSink->setDeviceStatus(record, status);
    } else {
        // No news: the bytes stayed, or none of them formed a valid group.
        if (m_timeoutCounter > kSilentTurns - 1)
            m_dataSink->setDeviceStatus(record, 3);
        ++m_timeoutCounter;
    }
    m_lastChecksumErrors = errors;
    m_lastGroups = groups;
    m_lastBytes = bytes;
}

std::shared_ptr<TicConfig> TicHal::firstConfiguredMeter() const {
    return m_daqFileConfig && !m_daqFileConfig->m_tic.empty() ? m_daqFileConfig->m_tic.front() : nullptr;
}

void TicHal::SendAlarm(bool lost, const std::shared_ptr<TicConfig>& record) {
    if (lost == m_accessoryLost)
        return;
    m_dataSink->addSystemAlarm(kAlarmType, lost ? "Perte accessoire TIC" : "Retour accessoire TIC", false);
    m_accessoryLost = lost;
    if (lost && record)
        m_dataSink->setDeviceStatus(record, 3);
}

} // namespace tic
