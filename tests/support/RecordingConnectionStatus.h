// A stand-in for the remote link's record of connection statuses: installed for the life of the
// object, it keeps every status reported to it, in order, for tests of the layers that report
// statuses (the SD-card transport among them). The setter installed before is put back at the end.
#pragma once

#include "settings/ConnectionStatusSetter.h"

#include <mutex>
#include <utility>
#include <vector>

namespace tolmtest {

class RecordingConnectionStatus : public RSI2Mod::ConnectionStatusSetter {
public:
    using Report = std::pair<unsigned, RSI2Mod::RSI2_Status>;

    RecordingConnectionStatus() : m_previous(RSI2Mod::InstallConnectionStatusSetter(this)) {}
    ~RecordingConnectionStatus() override { RSI2Mod::InstallConnectionStatusSetter(m_previous); }
    RecordingConnectionStatus(const RecordingConnectionStatus&) = delete;
    RecordingConnectionStatus& operator=(const RecordingConnectionStatus&) = delete;

    void SetConnectionStatus(unsigned id, RSI2Mod::RSI2_Status status) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.emplace_back(id, status);
    }

    std::vector<Report> reports() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.clear();
    }

private:
    RSI2Mod::ConnectionStatusSetter* m_previous;
    mutable std::mutex m_mutex;
    std::vector<Report> m_reports;
};

} // namespace tolmtest
