// A seam in place of tcsetattr for a port under test whose line is a pty: it records every set of
// attributes handed over (a pty forces 8 data bits and no parity, so a 7-bit or parity format can
// only be checked here), then applies them as the pty keeps them. Applied as handed, a format the
// pty then forces back to what it already holds is refused by this kernel (EINVAL), so a port
// reopened with the same 7E1 settings would fail on a pty where it succeeds on a real line.
//
// failWith makes the next calls fail with that errno instead. Thread-safe. Header only.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <termios.h>
#include <vector>

namespace tolmtest {

class PtyAttributeLog {
public:
    using Setter = std::function<int(int fd, int optionalActions, const struct termios& attributes)>;

    // The seam; the log must outlive the port that holds it.
    Setter setter() {
        return [this](int fd, int action, const struct termios& attributes) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handed.push_back(attributes);
            m_actions.push_back(action);
            m_times.push_back(std::chrono::steady_clock::now());
            if (m_failWith != 0) {
                errno = m_failWith;
                return -1;
            }
            struct termios asPtyKeeps = attributes;
            asPtyKeeps.c_cflag &= ~(CSIZE | PARENB);
            asPtyKeeps.c_cflag |= CS8;
            return tcsetattr(fd, action, &asPtyKeeps);
        };
    }

    size_t count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handed.size();
    }
    struct termios handed(size_t i) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handed.at(i);
    }
    int action(size_t i) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_actions.at(i);
    }
    // When each set of attributes was handed over, in order.
    std::vector<std::chrono::steady_clock::time_point> times() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }
    void failWith(int err) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failWith = err;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<struct termios> m_handed;
    std::vector<int> m_actions;
    std::vector<std::chrono::steady_clock::time_point> m_times;
    int m_failWith = 0;
};

} // namespace tolmtest
