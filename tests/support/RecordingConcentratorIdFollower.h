// The device configuration store as a follower of concentrator identifier changes: a fake that
// records each change it is given.
#pragma once

#include "settings/ConcentratorIdFollower.h"

#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

class RecordingConcentratorIdFollower : public platform::ConcentratorIdFollower {
public:
    struct Change {
        std::string oldId;
        std::string newId;
        int logChannel;
    };

    void changeConcentratorId(const std::string& oldId, const std::string& newId, int logChannel) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changes.push_back({oldId, newId, logChannel});
    }

    std::vector<Change> changes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Change> m_changes;
};

} // namespace tolmtest
