// A TCP server on a free loopback port that never sends a byte: the peer of time-out tests.
//
// By default it accepts the connections and keeps them open until the object is destroyed. Made
// with Accepting::No it accepts none: the kernel completes a client's connection into the listen
// backlog, and the client then waits like one whose server hangs. Once its backlog is filled the
// kernel drops further connection requests: a connect then stays pending, like one to a peer that
// does not answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tolmtest {

class SilentTcpServer {
public:
    enum class Accepting { Yes, No };

    explicit SilentTcpServer(Accepting accepting = Accepting::Yes);
    // On the given port of 127.0.0.1 (one a peer of the test held until now: a broker that died,
    // whose port then answers no longer).
    SilentTcpServer(Accepting accepting, uint16_t port);
    ~SilentTcpServer();
    SilentTcpServer(const SilentTcpServer&) = delete;
    SilentTcpServer& operator=(const SilentTcpServer&) = delete;

    uint16_t port() const { return m_port; }
    // The number of connections accepted so far.
    unsigned accepted() const;
    // For a server made with Accepting::No: connects until a connection stays pending, keeping
    // them all until the object goes. Fails the test when the backlog never fills.
    void fillBacklog();

private:
    void run();

    int m_listen = -1;
    int m_stop = -1; // eventfd that ends the accepting thread
    uint16_t m_port = 0;
    std::vector<int> m_clients;
    std::vector<int> m_fillers;
    mutable std::atomic_uint m_accepted{0};
    std::thread m_thread;
};

} // namespace tolmtest
