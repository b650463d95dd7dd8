#include "web/pages/DebugToolsWeb.h"

#include "devices/links/DeviceCommunicationLog.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <utility>

namespace platform {

namespace {

// Member by member: a record made by copy construction has no key bindings, so copyFrom would
// find nothing in it (the trace service stores such copies).
void CopyRecord(DebugToolsConfig& to, const DebugToolsConfig& from) {
    to.m_deviceCommunicationDebugInterface = from.m_deviceCommunicationDebugInterface;
    to.m_ioCommunicationDebug = from.m_ioCommunicationDebug;
    to.m_deviceCommunicationDebugInterfaceDuration = from.m_deviceCommunicationDebugInterfaceDuration;
}

} // namespace

DebugToolsWeb::DebugToolsWeb(int logModule) : Pages::GuardedSettingRw<DebugToolsConfig>(PATH), m_logModule(logModule) {}

std::shared_ptr<DebugToolsWeb> DebugToolsWeb::create(int logModule) {
    std::shared_ptr<DebugToolsWeb> page(new DebugToolsWeb(logModule));
    page->m_thread = std::thread([raw = page.get()] {
        pthread_setname_np(pthread_self(), "debugToolsWeb");
        raw->run();
    });
    page->apply(ConfigManager::getConcreteInstance()->getDebugToolsConfig());
    return page;
}

DebugToolsWeb::~DebugToolsWeb() {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stop = true;
    }
    m_queueChanged.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DebugToolsWeb::apply(std::shared_ptr<DebugToolsConfig> config) {
    if (!config)
        return;
    {
        LockScope lock(m_mutex);
        CopyRecord(m_settings, *config);
        updated(&m_settings);
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_back(std::move(config));
    }
    m_queueChanged.notify_all();
}

std::string DebugToolsWeb::set(DebugToolsConfig* merged) {
    if (const std::string refusal = Device::DeviceCommunicationLog::CheckTraceSettings(
            merged->m_deviceCommunicationDebugInterface, merged->m_deviceCommunicationDebugInterfaceDuration);
        !refusal.empty())
        return "error:" + refusal;
    try {
        auto record = std::make_shared<DebugToolsConfig>();
        CopyRecord(*record, *merged);
        ConfigManager::getConcreteInstance()->setDebugToolsConfig(record);
        publish();
        U_LogNotice(m_logModule, "Set DebugTools configuration");
    } catch (const std::exception& e) {
        U_LogErr(m_logModule, "---------Error setting DebugToolsConfig %s", e.what());
        return UtilsCpp::GetUserMsg(e);
    }
    return "";
}

bool DebugToolsWeb::waitHandedOver(unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(m_queueMutex);
    return m_queueChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return m_queue.empty() && !m_busy; });
}

void DebugToolsWeb::run() {
    std::unique_lock<std::mutex> lock(m_queueMutex);
    for (;;) {
        m_queueChanged.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        std::shared_ptr<DebugToolsConfig> next = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        handOver(next);
        lock.lock();
        m_busy = false;
        m_queueChanged.notify_all();
    }
}

void DebugToolsWeb::handOver(const std::shared_ptr<DebugToolsConfig>& config) {
    try {
        Device::DeviceCommunicationLog::getConcreteInstance()->SetLoggingConfig(config);
    } catch (const UtilsCpp::ExceptionRoot& e) {
        U_LogInfo(m_logModule, "DebugToolsWeb::apply() failed: %s", e.what());
    }
}

} // namespace platform
