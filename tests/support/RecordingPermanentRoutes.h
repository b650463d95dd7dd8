// The permanent routes of the Ethernet module, as a fake that records each replacement it is
// asked for and can be told to refuse the next ones.
#pragma once

#include "foundation/utils/Exceptions.h"
#include "settings/PermanentRoutes.h"

#include <mutex>
#include <string>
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
};

} // namespace tolmtest
