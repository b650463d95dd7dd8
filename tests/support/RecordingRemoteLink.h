// A remote link that records every connection request (connection number, reason) in call
// order and counts the requests for an alarm, and can run a callback inside a request, as the
// real link may call back into its caller. ScopedRemoteLink installs one for the life of a test and puts the previous
// one back. Header only.
#pragma once

#include "devices/config/RemoteLinkService.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tolmtest {

class RecordingRemoteLink : public platform::RemoteLinkService {
public:
    using Request = std::pair<unsigned, int>;

    void ApplyStrategyQuietly(unsigned connectionId, int mode) noexcept override {
        std::function<void(unsigned, int)> during;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.emplace_back(connectionId, mode);
            during = m_during;
        }
        if (during)
            during(connectionId, mode);
    }
    void ApplyStrategiesOnAlarmQuietly() noexcept override {
        std::function<void()> during;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_alarmRequests;
            during = m_duringAlarm;
        }
        if (during)
            during();
    }
    unsigned alarmRequests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alarmRequests;
    }
    // Runs inside every later alarm request, after it is counted.
    void setDuringAlarm(std::function<void()> during) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_duringAlarm = std::move(during);
    }
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // The requests so far, forgotten.
    std::vector<Request> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_requests, {});
    }
    // Runs inside every later request, after it is recorded.
    void setDuring(std::function<void(unsigned, int)> during) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_during = std::move(during);
    }

private:
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::function<void(unsigned, int)> m_during;
    unsigned m_alarmRequests = 0;
    std::function<void()> m_duringAlarm;
};

class ScopedRemoteLink {
public:
    ScopedRemoteLink() : m_previous(platform::RemoteLinkService::install(link)) {}
    ~ScopedRemoteLink() { platform::RemoteLinkService::install(m_previous); }
    ScopedRemoteLink(const ScopedRemoteLink&) = delete;
    ScopedRemoteLink& operator=(const ScopedRemoteLink&) = delete;

    std::shared_ptr<RecordingRemoteLink> link = std::make_shared<RecordingRemoteLink>();

private:
    std::shared_ptr<platform::RemoteLinkService> m_previous;
};

} // namespace tolmtest
