#include "support/SilentTcpServer.h"

#include "support/Loopback.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolmtest {

SilentTcpServer::SilentTcpServer(Accepting accepting) {
    m_listen = BindLoopback(&m_port, 16);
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
    close(m_listen);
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
