#include "support/SilentTcpServer.h"

#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolmtest {

SilentTcpServer::SilentTcpServer(Accepting accepting) : SilentTcpServer(accepting, 0) {}

SilentTcpServer::SilentTcpServer(Accepting accepting, uint16_t port) : m_port(port) {
    m_listen = BindLoopback(&m_port, 16, port != 0);
    if (accepting == Accepting::No)
        return;
    m_stop = eventfd(0, EFD_CLOEXEC);
    if (m_stop < 0) {
        close(m_listen);
        throw std::runtime_error(std::string("eventfd: ") + strerror(errno));
    }
    m_thread = std::thread([this] { run(); });
}

SilentTcpServer::~SilentTcpServer() {
    if (m_thread.joinable()) {
        uint64_t one = 1;
        if (write(m_stop, &one, sizeof one) != sizeof one) {
            // An eventfd write of 8 bytes does not fail; nothing else would end the thread.
        }
        m_thread.join();
        close(m_stop);
    }
    for (int fd : m_clients)
        close(fd);
    for (int fd : m_fillers)
        close(fd);
    close(m_listen);
}

void SilentTcpServer::fillBacklog() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The backlog of 16 holds a few more than that on Linux; 64 leaves room for any kernel.
    for (int i = 0; i < 64; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        m_fillers.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)
            break;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 300) == 0)
            return; // this one stays pending: the backlog is full
    }
    ADD_FAILURE() << "the listen backlog never filled";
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
