// The seams of the counting inputs' task for tests: a clock that moves only when the test says so,
// and edges as the test makes them. Each line has an event that stands for the kernel's
// notification; the test changes the line's level, signals the event and waits until the task has
// handled the change. The level is written to the line's value file under the board root and,
// through the task's own descriptor, to the file the task opened, which may lie under the root of
// an earlier test (the counting of a process outlives its tests). Header only.
#pragma once

#include "foundation/base/IOGeneric.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Tor.h"
#include "support/SandboxGpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

struct ManualClock {
    std::shared_ptr<std::atomic<uint64_t>> now = std::make_shared<std::atomic<uint64_t>>(1000000);
    UtilsCpp::TickClock Clock() const {
        auto t = now;
        return [t] { return t->load(); };
    }
    void Set(uint64_t ms) const { now->store(ms); }
    void Advance(uint64_t ms) const { now->fetch_add(ms); }
};

class TestEdgeSource : public UtilsCpp::EdgeEventSource {
public:
    explicit TestEdgeSource(const std::vector<int>& gpios) {
        for (int gpio : gpios)
            m_events[gpio] = std::make_unique<UtilsCpp::Event>();
    }

    U_IOWaitRec GetWaitRec(int gpio, int fd) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fds[gpio] = fd;
        }
        if (m_broken.count(gpio) != 0)
            return U_IOWaitRec{m_broken[gpio], 1, 0};
        return U_IOWaitRec{m_events.at(gpio)->GetWaitHandle(), 1, 0};
    }
    void OnEdgeSeen(int gpio) override { m_events.at(gpio)->Reset(); }
    void OnEdgeHandled(int gpio) override {
        (void)gpio;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handled++;
        m_cv.notify_all();
    }

    // The line goes to `value`; true once the task has handled it.
    bool Edge(int gpio, int value) {
        SandboxGpio::SetLevel(gpio, value);
        std::unique_lock<std::mutex> lock(m_mutex);
        auto fd = m_fds.find(gpio);
        if (fd != m_fds.end() && fd->second >= 0)
            WriteThrough(fd->second, value);
        unsigned before = m_handled;
        m_events.at(gpio)->SignalAll();
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_handled > before; });
    }
    // The wait of this line reports an invalid descriptor instead.
    void Break(int gpio, int closedFd) { m_broken[gpio] = closedFd; }
    int Fd(int gpio) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fds.at(gpio);
    }

private:
    // Rewrites the file the task reads, as sysfs would.
    static void WriteThrough(int fd, int value) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        int out = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (out < 0)
            return;
        const char* text = value != 0 ? "1\n" : "0\n";
        ssize_t n = write(out, text, 2);
        (void)n;
        close(out);
    }

    std::map<int, std::unique_ptr<UtilsCpp::Event>> m_events;
    std::map<int, int> m_broken;
    std::map<int, int> m_fds;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned m_handled = 0;
};

} // namespace tolmtest
