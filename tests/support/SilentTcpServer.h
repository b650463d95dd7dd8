// A TCP server on a free loopback port that accepts connections and never sends a byte: the
// peer of time-out tests. The accepted connections stay open until the object is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tolmtest {

class SilentTcpServer {
public:
    SilentTcpServer();
    ~SilentTcpServer();
    SilentTcpServer(const SilentTcpServer&) = delete;
    SilentTcpServer& operator=(const SilentTcpServer&) = delete;

    uint16_t port() const { return m_port; }
    // The number of connections accepted so far.
    unsigned accepted() const;

private:
    void run();

    int m_listen = -1;
    int m_stop = -1; // eventfd that ends the accepting thread
    uint16_t m_port = 0;
    std::vector<int> m_clients;
    mutable std::atomic_uint m_accepted{0};
    std::thread m_thread;
};

} // namespace tolmtest
