// The web value "config.debugTools": shows and changes the debug-tools settings (which device
// interface has its communication traced, for how many minutes, and the I/O trace flag), kept by
// the configuration manager, and hands every new record, whoever stored it (this page, the REST
// diagnostics, a remote command, the trace service ending a trace), to the communication trace
// service.
//
// A change from the web is checked first: an interface the trace service does not know, or a
// duration of 0 or less, answers an error and stores nothing.
//
// The configuration manager calls `apply` with its listener list's lock held, and the trace
// service, ending a trace under its own lock, stores a record through that list: so `apply` only
// takes the record and queues it, and the page's thread "debugToolsWeb" hands the queued records
// to the trace service in order, holding no lock of the page or of the manager.
//
// Threads: requests on the web server's pool threads, `apply` on the storing thread, the trace
// calls on the page's thread, started by `create` and joined by the destructor. The page mutex
// guards the record; the queue has its own.
#pragma once

#include "settings/ConfigListener.h"
#include "settings/DebugToolsConfig.h"
#include "web/pages/GuardedSetting.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class DebugToolsWeb : public ConfigListener<DebugToolsConfig>, public Pages::GuardedSettingRw<DebugToolsConfig> {
public:
    static constexpr const char* PATH = "config.debugTools";

    // Shows the manager's current record and hands it to the trace service (a trace configured
    // before a restart starts again); the page's thread runs from here.
    static std::shared_ptr<DebugToolsWeb> create(int logModule);
    ~DebugToolsWeb() override;
    DebugToolsWeb(const DebugToolsWeb&) = delete;
    DebugToolsWeb& operator=(const DebugToolsWeb&) = delete;

    // Takes the record, publishes it and queues it for the trace service.
    void apply(std::shared_ptr<DebugToolsConfig> config) override;
    // "" once stored; "error:unknown interface <name>" or "error:duration must be positive" with
    // nothing stored; the text of a failure to store ("---------Error setting DebugToolsConfig
    // %s" logged).
    std::string set(DebugToolsConfig* merged) override;

    // Waits until every queued record has been handed to the trace service; false after
    // `timeoutMs` (tests, and callers that need the trace started).
    bool waitHandedOver(unsigned timeoutMs);

private:
    explicit DebugToolsWeb(int logModule);
    void run();
    void handOver(const std::shared_ptr<DebugToolsConfig>& config);

    int m_logModule;
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<std::shared_ptr<DebugToolsConfig>> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace platform
