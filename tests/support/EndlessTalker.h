// A device that never falls silent, on the master side of a pty: it sends its message again and
// again, a pause between two, and drops what the port under test sends, until it is destroyed.
// Its writes never block, so it stops at once even when nobody reads the line.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tolmtest {

class EndlessTalker {
public:
    EndlessTalker(int masterFd, std::string message, std::chrono::milliseconds pause)
        : m_fd(masterFd), m_message(std::move(message)), m_pause(pause), m_thread([this] { run(); }) {}
    ~EndlessTalker() { stop(); }
    EndlessTalker(const EndlessTalker&) = delete;
    EndlessTalker& operator=(const EndlessTalker&) = delete;

    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Messages sent whole so far.
    unsigned sent() const { return m_sent; }

private:
    void run() {
        size_t at = 0;
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 1) > 0 && (p.revents & POLLIN)) {
                char dropped[256];
                if (read(m_fd, dropped, sizeof(dropped)) <= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (std::chrono::steady_clock::now() < next)
                continue;
            const ssize_t n = write(m_fd, m_message.data() + at, m_message.size() - at);
            if (n > 0)
                at += static_cast<size_t>(n);
            if (at == m_message.size()) {
                at = 0;
                ++m_sent;
                next = std::chrono::steady_clock::now() + m_pause;
            }
        }
    }

    int m_fd;
    std::string m_message;
    std::chrono::milliseconds m_pause;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned> m_sent{0};
    std::thread m_thread;
};

// Runs `call` on its own thread while the talker talks: true when it returned within `ms`. The
// talker is stopped either way, so that a call that waits for silence ends and is joined.
inline bool endsWhileTalking(EndlessTalker& talker, const std::function<void()>& call, int ms) {
    std::atomic<bool> done{false};
    std::thread caller([&] {
        call();
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool ended = done;
    talker.stop();
    caller.join();
    return ended;
}

} // namespace tolmtest
