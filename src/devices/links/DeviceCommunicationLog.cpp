#include "devices/links/DeviceCommunicationLog.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/DebugToolsConfig.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace Device {

namespace {
constexpr uint32_t kSplitMs = 100;
constexpr uint32_t kMsPerMinute = 60000;
} // namespace

DeviceCommunicationLogData::DeviceCommunicationLogData(const std::string& interfaceName,
                                                       Common::AppLogFileTee::MillisecondClock clock)
    : m_logFile(std::make_shared<Common::AppLogFileTee>("DeviceComms_" + interfaceName + ".log", V1_DATA_DEVICE_COMMS,
                                                        interfaceName == "ethernet", std::move(clock))) {}

std::string DeviceCommunicationLogData::GetCodedIndex(const std::string& label, bool incoming) {
    return (incoming ? "<" : ">") + label;
}

std::shared_ptr<DeviceCommunicationLogData::s_data> DeviceCommunicationLogData::GetDataPtr(const std::string& label,
                                                                                           bool incoming) {
    auto& entry = m_dataByIndex[GetCodedIndex(label, incoming)];
    if (!entry) {
        entry = std::make_shared<s_data>();
        entry->incoming = incoming;
        entry->label = label;
    }
    return entry;
}

void DeviceCommunicationLogData::CheckExpirationData(s_data& line, uint32_t now) {
    if (U_TickElapsed(line.lastAddTick, now) > kSplitMs)
        FlushData(line, "");
}

std::string DeviceCommunicationLogData::FormatLine(bool incoming, const std::string& label, const std::string& text,
                                                   const std::string& content) {
    std::string out = incoming ? "<- " : "-> ";
    if (!label.empty())
        out += label + ": ";
    if (!text.empty()) {
        out += text;
        if (!content.empty())
            out += ": ";
    }
    return out + content;
}

void DeviceCommunicationLogData::FlushData(s_data& line, const std::string& text) {
    std::string content = line.stream.str();
    if (content.empty() && text.empty())
        return;
    line.stream.str("");
    line.stream.clear();
    m_logFile->LogLineTimestamping(FormatLine(line.incoming, line.label, text, content) + "\n");
}

DeviceCommunicationLog::DeviceCommunicationLog() : m_tracedSnapshot(std::make_shared<const std::string>()) {}

bool DeviceCommunicationLog::IsValidInterface(const std::string& name) {
    return name == "ethernet" || name == "tic" || name == "serial1" || name == "serial2" || name == "serial3";
}

std::string DeviceCommunicationLog::CheckTraceSettings(const std::string& interfaceName, int64_t minutes) {
    // No interface ends the trace: its duration, whatever a file or an older board left there,
    // must never keep a trace from being stopped.
    if (interfaceName.empty())
        return {};
    if (!IsValidInterface(interfaceName))
        return "unknown interface " + interfaceName;
    if (minutes <= 0)
        return "duration must be positive";
    if (minutes > kMaxTraceMinutes)
        return "duration must be at most " + std::to_string(kMaxTraceMinutes) + " minutes";
    return {};
}

void DeviceCommunicationLog::throwInvalidInterface(const std::string& name) {
    throw UtilsCpp::InvalidArgumentException("Invalid interface: " + name);
}

std::shared_ptr<const std::string> DeviceCommunicationLog::loadSnapshot() const {
    std::lock_guard<std::mutex> lock(m_snapshotMutex);
    return m_tracedSnapshot;
}

void DeviceCommunicationLog::storeSnapshot(std::string name) {
    auto snapshot = std::make_shared<const std::string>(std::move(name));
    std::lock_guard<std::mutex> lock(m_snapshotMutex);
    m_tracedSnapshot.swap(snapshot);
}

bool DeviceCommunicationLog::isTraced(const std::string& name) const {
    // Every exchange of every link asks several times: without a diagnostic, no lock, no copy.
    if (!m_diagnosing.load())
        return false;
    auto snapshot = loadSnapshot();
    return !snapshot->empty() && *snapshot == name;
}

bool DeviceCommunicationLog::IsLoggingEnabled(const std::string& name) const {
    return isTraced(name);
}

std::string DeviceCommunicationLog::GetLoggingInterface() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_loggingInterface;
}

uint32_t DeviceCommunicationLog::now() const {
    return m_tick ? m_tick() : U_GetTickCount();
}

bool DeviceCommunicationLog::periodOver() const {
    return U_TickElapsed(m_startTick, now()) / kMsPerMinute >= m_durationMinutes;
}

std::shared_ptr<DeviceCommunicationLogData> DeviceCommunicationLog::GetDedicatedLog(const std::string& name) {
    if (!IsValidInterface(name))
        throwInvalidInterface(name);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto& entry = m_logs[name];
    if (!entry) {
        entry = std::make_shared<DeviceCommunicationLogData>(name, m_fileClock);
        if (const int copyModule = m_copyLogModule.load(); copyModule >= 0)
            entry->m_logFile->SetOptionalOutput(copyModule, U_LOG_ERR);
    }
    return entry;
}

void DeviceCommunicationLog::SetLoggingConfig(std::shared_ptr<platform::DebugToolsConfig> settings) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const std::string name = settings ? settings->m_deviceCommunicationDebugInterface : std::string();
        if (name.empty()) {
            m_loggingInterface.clear();
            m_diagnosing.store(false);
            storeSnapshot({});
            return;
        }
        (void)GetDedicatedLog(name); // throws before anything changes
        m_startTick = now();
        m_loggingInterface = name;
        // Whatever stored the settings (an older file among them), a trace never runs for years: a
        // duration of no minutes or fewer ends at the next check.
        m_durationMinutes = static_cast<uint32_t>(
            std::clamp<int64_t>(settings->m_deviceCommunicationDebugInterfaceDuration, 0, kMaxTraceMinutes));
        m_diagnosing.store(true);
        storeSnapshot(name);
        if (m_webLog) {
            m_webLog->clear();
            m_webLog->log("Start diagnostic for " + std::to_string(m_durationMinutes) + " minutes on " + name);
        }
    }
    notifyStart();
}

uint64_t DeviceCommunicationLog::addStartListener(StartListener listener) {
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    const uint64_t id = m_nextListenerId++;
    m_startListeners.emplace(id, std::move(listener));
    return id;
}

void DeviceCommunicationLog::removeStartListener(uint64_t id) {
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    m_startListeners.erase(id);
}

void DeviceCommunicationLog::notifyStart() {
    // A listener only wakes a loop: it takes no lock of this log and removes no listener, so the
    // list's own mutex is held while it runs, which keeps a listener from running after its removal.
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    for (const auto& [id, listener] : m_startListeners)
        if (listener)
            listener();
}

void DeviceCommunicationLog::EnableLogging(std::string name, unsigned minutes) {
    if (!IsValidInterface(name))
        throwInvalidInterface(name);
    auto* manager = platform::ConfigManager::getConcreteInstance();
    auto settings = std::make_shared<platform::DebugToolsConfig>(*manager->getDebugToolsConfig());
    settings->m_deviceCommunicationDebugInterface = name;
    settings->m_deviceCommunicationDebugInterfaceDuration = minutes;
    manager->setDebugToolsConfig(settings);
}

void DeviceCommunicationLog::DisableLogging() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_webLog)
        m_webLog->log("End diagnostic on " + m_loggingInterface);
    try {
        auto* manager = platform::ConfigManager::getConcreteInstance();
        auto settings = std::make_shared<platform::DebugToolsConfig>(*manager->getDebugToolsConfig());
        settings->m_deviceCommunicationDebugInterface.clear();
        manager->setDebugToolsConfig(settings);
    } catch (const std::exception& e) {
        // A settings file that cannot be saved must not break the link that fed the trace.
        U_ASSERT_MSG("DisableLogging: %s", e.what());
    }
    // The manager's listeners bring the empty interface back; clear it here too so that the
    // trace ends even when the debug tools page is not registered.
    m_loggingInterface.clear();
    m_diagnosing.store(false);
    storeSnapshot({});
}

void DeviceCommunicationLog::checkDiagEnd() {
    // Every loop of every link asks at each turn: without a diagnostic it takes no lock.
    if (!m_diagnosing.load())
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_loggingInterface.empty() && periodOver())
        DisableLogging();
}

void DeviceCommunicationLog::AddToData(const std::string& interfaceName, const std::string& label, const uint8_t* data,
                                       unsigned length, bool incoming, bool flushNow) {
    U_ASSERT(!interfaceName.empty());
    if (!isTraced(interfaceName))
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto logInstance = GetDedicatedLog(interfaceName);
    U_ASSERT(logInstance);
    if (periodOver()) {
        DisableLogging();
        return;
    }
    auto line = logInstance->GetDataPtr(label, incoming);
    const uint32_t tick = now();
    logInstance->CheckExpirationData(*line, tick);
    char hex[4];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x ", data[i]);
        line->stream << hex;
    }
    line->lastAddTick = tick;
    if (flushNow)
        logInstance->FlushData(*line, "");
}

void DeviceCommunicationLog::AddToData(const std::string& interfaceName, const std::string& label,
                                       const std::string& text, bool incoming, bool flushNow) {
    U_ASSERT(!interfaceName.empty());
    if (!isTraced(interfaceName))
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto logInstance = GetDedicatedLog(interfaceName);
    U_ASSERT(logInstance);
    if (periodOver()) {
        DisableLogging();
        return;
    }
    auto line = logInstance->GetDataPtr(label, incoming);
    line->stream << text;
    if (flushNow)
        logInstance->FlushData(*line, "");
}

void DeviceCommunicationLog::FlushData(const std::string& deviceInterface, const std::string& label, bool incoming,
                                       const std::string& text) {
    U_ASSERT(!deviceInterface.empty());
    if (!isTraced(deviceInterface))
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto logInstance = GetDedicatedLog(deviceInterface);
    logInstance->FlushData(*logInstance->GetDataPtr(label, incoming), text);
}

void DeviceCommunicationLog::setTickSource(TickSource tick) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_tick = std::move(tick);
}

void DeviceCommunicationLog::setFileClock(Common::AppLogFileTee::MillisecondClock clock) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_fileClock = std::move(clock);
}

void DeviceCommunicationLog::setWebLog(std::shared_ptr<DiagnosticWebLog> webLog) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_webLog = std::move(webLog);
}

void DeviceCommunicationLog::reset() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_logs.clear();
    m_loggingInterface.clear();
    m_diagnosing.store(false);
    storeSnapshot({});
    m_copyLogModule.store(-1);
}

} // namespace Device
