// The registry of web logs of the remote link's runs as a fake: one recording web log per name,
// made on first demand. ScopedWebLogRegistry installs one for the life of a test and puts the
// previous registry back.
#pragma once

#include "remote/WebLogRegistry.h"
#include "support/RecordingWebService.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tolmtest {

class FakeWebLogRegistry : public Tolm2_RSI2Mod::WebLogRegistry {
public:
    std::shared_ptr<Http::WebService> getWebLogger(const std::string& name) override { return log(name); }

    // The recording web log of that name, made when it does not exist yet.
    std::shared_ptr<RecordingWebService> log(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& log = m_logs[name];
        if (!log)
            log = std::make_shared<RecordingWebService>();
        return log;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<RecordingWebService>> m_logs;
};

class ScopedWebLogRegistry {
public:
    ScopedWebLogRegistry() : m_previous(Tolm2_RSI2Mod::WebLogRegistry::install(m_registry)) {}
    ~ScopedWebLogRegistry() { Tolm2_RSI2Mod::WebLogRegistry::install(m_previous); }
    ScopedWebLogRegistry(const ScopedWebLogRegistry&) = delete;
    ScopedWebLogRegistry& operator=(const ScopedWebLogRegistry&) = delete;

    FakeWebLogRegistry& operator*() const { return *m_registry; }
    FakeWebLogRegistry* operator->() const { return m_registry.get(); }
    const std::shared_ptr<FakeWebLogRegistry>& registry() const { return m_registry; }

private:
    std::shared_ptr<FakeWebLogRegistry> m_registry = std::make_shared<FakeWebLogRegistry>();
    std::shared_ptr<Tolm2_RSI2Mod::WebLogRegistry> m_previous;
};

} // namespace tolmtest
