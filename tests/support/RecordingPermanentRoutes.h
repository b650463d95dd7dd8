// The permanent routes of the Ethernet module, as a fake that records each replacement it is
// asked for and can be told to refuse the next ones; each refresh counts and answers the result
// it was given (none: everything in place).
#pragma once

#include "foundation/utils/Exceptions.h"
#include "settings/PermanentRoutes.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

class RecordingPermanentRoutes : public platform::PermanentRoutes {
public:
    struct Call {
        std::vector<std::string> destinations;
        bool force;
    };

    void ReplaceAllPermanentRoutes(const std::vector<std::string>& destinations, bool force) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({destinations, force});
        if (m_refuse)
            throw UtilsCpp::LockException("routes busy");
    }

    UtilsCpp::Route4ManageResult RefreshPermanentRoutes() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_refreshes;
        if (m_refuse)
            throw UtilsCpp::LockException("TimedLockable::Lock failed");
        return m_refreshResult;
    }
    void setRefreshResult(UtilsCpp::Route4ManageResult result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refreshResult = std::move(result);
    }
    int refreshes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_refreshes;
    }

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // The destinations of the last call; empty when there was none.
    std::vector<std::string> last() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.empty() ? std::vector<std::string>() : m_calls.back().destinations;
    }
    void refuse(bool refuse) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refuse = refuse;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    bool m_refuse = false;
    UtilsCpp::Route4ManageResult m_refreshResult;
    int m_refreshes = 0;
};

} // namespace tolmtest
