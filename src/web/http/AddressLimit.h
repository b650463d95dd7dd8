// How many connections one client address may hold open at once. The web server's own per-address
// count keeps a connection until the pool thread that served it has come round to clean it up; a
// thread that goes back to sleep right after a reply keeps its closed connections counted until
// its next wake, so with a pool of threads a client that opens a new connection per request is
// refused long before it holds the limit open (on a busy processor, after a few hundred requests
// from twenty clients). Here a connection stops counting as soon as the server has closed its side
// of it, which its socket tells at once.
//
// `admit` runs on the accepting thread before the connection exists, `started` and `closed` on
// the thread that serves it; one mutex guards the table. An admitted connection that never starts
// (the server dropped it before serving) is forgotten after a few seconds.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace http {

class AddressLimit {
public:
    explicit AddressLimit(unsigned limit) : m_limit(limit) {}

    // False when the address already holds `limit` connections that the server has not closed.
    bool admit(const sockaddr* address, socklen_t length);
    // The admitted connection from `address` is served on `fd`.
    void started(const sockaddr* address, int fd);
    // The server has forgotten the connection on `fd` from `address`.
    void closed(const sockaddr* address, int fd);

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        uint16_t port;
        int fd; // -1 until started
        Clock::time_point admittedAt;
    };

    // The table's key for an address (its bytes without the port) and the port; false for an
    // address that is neither IPv4 nor IPv6.
    static bool keyOf(const sockaddr* address, std::string& key, uint16_t& port);
    // Drops the entries of `held` whose connection is closed or never started.
    static void prune(std::vector<Held>& held, Clock::time_point now);
    // The entries of the address's table and the connection's port, under the caller's lock;
    // m_held.end() for an address that is not in the table.
    std::map<std::string, std::vector<Held>>::iterator entriesOf(const sockaddr* address, uint16_t& port);

    const unsigned m_limit;
    std::mutex m_mutex;
    std::map<std::string, std::vector<Held>> m_held;
};

} // namespace http
