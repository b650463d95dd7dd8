// A remote link that records every connection request (connection number, reason) in call
// order, quiet or not, counts the requests for an alarm and records the aborts, and can run a
// callback inside a request, as the real link may call back into its caller, refuse a start, or
// fail or block an abort. ScopedRemoteLink installs one for the life of a test and puts the previous
// one back. Header only.
#pragma once

#include "devices/config/RemoteLinkService.h"
#include "foundation/utils/Exceptions.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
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
    void ApplyStrategy(unsigned connectionId, int mode) override {
        std::string refusal;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            refusal = m_startRefusal;
            if (refusal.empty())
                m_requests.emplace_back(connectionId, mode);
        }
        if (!refusal.empty())
            throw UtilsCpp::TryAgainException(refusal);
    }
    std::string stopService(unsigned connectionId) override {
        std::function<std::string(unsigned)> abort;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stops.push_back(connectionId);
            abort = m_abort;
        }
        return abort ? abort(connectionId) : std::string();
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

    // Later starts throw UtilsCpp::TryAgainException with this text and are not recorded; empty:
    // accepted again.
    void refuseStarts(std::string text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_startRefusal = std::move(text);
    }
    // Runs as every later abort, after it is recorded: its text is the abort's, and it may throw
    // or block.
    void setAbort(std::function<std::string(unsigned)> abort) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_abort = std::move(abort);
    }
    std::vector<unsigned> stops() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stops;
    }

private:
    std::mutex m_mutex;
    std::string m_startRefusal;
    std::function<std::string(unsigned)> m_abort;
    std::vector<unsigned> m_stops;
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
