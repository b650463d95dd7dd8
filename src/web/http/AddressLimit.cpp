#include "web/http/AddressLimit.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstring>

namespace http {

namespace {

// Time an admitted connection has to start before its place is given back.
constexpr std::chrono::seconds kStartGrace{5};

// True while the server has not closed its side: the socket established, or closed by the client
// alone with the reply perhaps still being written. A socket that cannot be asked is closed.
bool OpenOnTheServersSide(int fd) {
    tcp_info info{};
    socklen_t length = sizeof(info);
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return false;
    return info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_SYN_RECV || info.tcpi_state == TCP_CLOSE_WAIT;
}

} // namespace

bool AddressLimit::keyOf(const sockaddr* address, std::string& key, uint16_t& port) {
    if (address == nullptr)
        return false;
    if (address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof(in));
        key.assign(reinterpret_cast<const char*>(&in.sin_addr), sizeof(in.sin_addr));
        port = in.sin_port;
        return true;
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof(in6));
        key.assign(reinterpret_cast<const char*>(&in6.sin6_addr), sizeof(in6.sin6_addr));
        port = in6.sin6_port;
        return true;
    }
    return false;
}

void AddressLimit::prune(std::vector<Held>& held, Clock::time_point now) {
    held.erase(std::remove_if(held.begin(), held.end(),
                              [now](const Held& h) {
                                  return h.fd < 0 ? now - h.admittedAt > kStartGrace : !OpenOnTheServersSide(h.fd);
                              }),
               held.end());
}

bool AddressLimit::admit(const sockaddr* address, socklen_t length) {
    std::string key;
    uint16_t port = 0;
    if (length < sizeof(sockaddr) || !keyOf(address, key, port))
        return true;
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Held>& held = m_held[key];
    if (held.size() >= m_limit)
        prune(held, now);
    if (held.size() >= m_limit)
        return false;
    held.push_back(Held{port, -1, now});
    return true;
}

std::map<std::string, std::vector<AddressLimit::Held>>::iterator AddressLimit::entriesOf(const sockaddr* address,
                                                                                         uint16_t& port) {
    std::string key;
    if (!keyOf(address, key, port))
        return m_held.end();
    return m_held.find(key);
}

void AddressLimit::started(const sockaddr* address, int fd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint16_t port = 0;
    const auto found = entriesOf(address, port);
    if (found == m_held.end())
        return;
    for (Held& h : found->second) {
        if (h.port == port && h.fd < 0) {
            h.fd = fd;
            return;
        }
    }
}

void AddressLimit::closed(const sockaddr* address, int fd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint16_t port = 0;
    const auto found = entriesOf(address, port);
    if (found == m_held.end())
        return;
    std::vector<Held>& held = found->second;
    auto it = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.port == port && h.fd == fd; });
    if (it != held.end())
        held.erase(it);
    if (held.empty())
        m_held.erase(found);
}

} // namespace http
