#include "support/SilentTcpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolmtest {

SilentTcpServer::SilentTcpServer() {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        throw std::runtime_error(std::string("socket: ") + strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 16) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        close(m_listen);
        throw std::runtime_error(std::string("silent server: ") + strerror(err));
    }
    m_port = ntohs(addr.sin_port);
    m_stop = eventfd(0, EFD_CLOEXEC);
    if (m_stop < 0) {
        close(m_listen);
        throw std::runtime_error(std::string("eventfd: ") + strerror(errno));
    }
    m_thread = std::thread([this] { run(); });
}

SilentTcpServer::~SilentTcpServer() {
    uint64_t one = 1;
    if (write(m_stop, &one, sizeof one) != sizeof one) {
        // An eventfd write of 8 bytes does not fail; nothing else would end the thread.
    }
    m_thread.join();
    for (int fd : m_clients)
        close(fd);
    close(m_listen);
    close(m_stop);
}

unsigned SilentTcpServer::accepted() const {
    return m_accepted.load();
}

void SilentTcpServer::run() {
    for (;;) {
        pollfd fds[2] = {{m_stop, POLLIN, 0}, {m_listen, POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || fds[0].revents != 0)
            return;
        if ((fds[1].revents & POLLIN) == 0)
            return;
        int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            m_clients.push_back(client);
            ++m_accepted;
        }
    }
}

} // namespace tolmtest
