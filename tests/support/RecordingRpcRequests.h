// The requests a control-message listener of an MQTT connection received, recorded from the
// connection's network thread and read from the test's. Header only.
#pragma once

#include "platform/RemoteRequests.h"

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace tolmtest {

class RecordingRpcRequests {
public:
    void add(platform::SiRpcRequest r) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(std::move(r));
    }
    std::vector<platform::SiRpcRequest> get() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    size_t size() const { return get().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<platform::SiRpcRequest> m_requests;
};

} // namespace tolmtest
