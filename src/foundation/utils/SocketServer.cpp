#include "foundation/utils/SocketServer.h"

#include "foundation/base/Assert.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Log.h"
#include "foundation/base/SockAddr.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Invoke.h"
#include "foundation/utils/Mutex.h"
#include "foundation/utils/Thread.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace UtilsCpp {

namespace {

constexpr uint32_t kLockTimeoutMs = 30000;
constexpr uint32_t kRetryPauseMs = 1000;
// The server sets no limit of its own on its connections, so the queue of connections not yet
// accepted is the longest the system allows; a burst of clients waits in it for one loop turn.
constexpr int kBacklog = SOMAXCONN;
constexpr unsigned kDefaultPeriodMs = 5000;
// A failure that may persist (a listening socket in an error state, accept refused for want of
// descriptors) is not retried at once, so the loop never spins on it.
constexpr uint32_t kErrorPauseMs = 100;
constexpr uint32_t kEchoDelayMs = 5000;
constexpr size_t kEchoBufSz = 256;

using Guard = TimedLockGuard<std::recursive_timed_mutex>;

} // namespace

std::string ToString(const sockaddr_in& a) {
    U_ASSERT(a.sin_family == AF_INET);
    char ip[U_IP4ADDR_BUF_SZ];
    if (U_In4AddrToStr(&a.sin_addr, ip, sizeof ip) == nullptr)
        ip[0] = '\0';
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// ---- one listening address ------------------------------------------------------------------------

void SocketServerSimple::Server::Open() {
    U_ASSERT(sock == U_SOCKET_INVALID);
    U_ASSERT(clients.empty());
    int err = 0;
    int s = U_SocketCreateTCPEx(0, &err);
    if (s < 0)
        throw IOException(err, UTILS_LOCATION);
    if (bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(s, kBacklog) != 0) {
        err = errno;
        (void)U_SocketClose(s); // the bind or listen failure is what to report
        throw IOException(err, UTILS_LOCATION);
    }
    sock = s;
}

sockaddr_in SocketServerSimple::Server::Accept() {
    sockaddr_in peer{};
    int err = 0;
    int s = U_SocketAccept(sock, &peer, &err);
    if (s < 0)
        throw IOException(err, UTILS_LOCATION);
    try {
        clients.push_back(s);
    } catch (...) {
        (void)U_SocketClose(s); // the exception is what to report
        throw;
    }
    return peer;
}

void SocketServerSimple::Server::CloseServer() {
    U_ASSERT(sock != U_SOCKET_INVALID);
    if (sock != U_SOCKET_INVALID) {
        int err = U_SocketClose(sock);
        if (err != 0)
            U_ASSERT_MSG("U_SocketClose %d", err);
    }
    sock = U_SOCKET_INVALID;
}

bool SocketServerSimple::Server::CloseOneClient(int s, size_t index) {
    U_ASSERT(sock != U_SOCKET_INVALID);
    if (!(index < clients.size() && clients[index] == s)) {
        U_ASSERT(index < clients.size() && clients[index] == s);
        return false;
    }
    int err = U_SocketClose(s);
    if (err != 0)
        U_ASSERT_MSG("U_SocketClose %d", err);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

void SocketServerSimple::Server::ResetAllClients() {
    for (int s : clients) {
        int err = U_SocketCloseReseting(s);
        if (err != 0)
            U_ASSERT_MSG("U_SocketCloseReseting %d", err);
    }
    clients.clear();
}

std::vector<int> SocketServerSimple::Server::GetAllSockets(const std::vector<Server>& servers) {
    std::vector<int> socks;
    for (const Server& server : servers)
        socks.push_back(server.sock);
    for (const Server& server : servers)
        socks.insert(socks.end(), server.clients.begin(), server.clients.end());
    return socks;
}

std::pair<sockaddr_in, int> SocketServerSimple::Server::GetIndexForClientSocket(const std::vector<Server>& servers,
                                                                                size_t indexInAllSockets) {
    U_ASSERT(indexInAllSockets >= servers.size());
    if (indexInAllSockets >= servers.size()) {
        size_t offset = indexInAllSockets - servers.size();
        for (const Server& server : servers) {
            if (offset < server.clients.size())
                return {server.addr, static_cast<int>(offset)};
            offset -= server.clients.size();
        }
        U_ASSERT_FALSE();
    }
    return {sockaddr_in{}, -1};
}

// ---- the server -----------------------------------------------------------------------------------

SocketServerSimple::SocketServerSimple(const char* name, int logId)
    : m_logId(logId), m_name(name != nullptr ? name : ""), m_wakeUp(std::make_shared<Event>(false)) {
    U_ASSERT(name != nullptr);
}

SocketServerSimple::~SocketServerSimple() = default;

unsigned SocketServerSimple::GetPeriodToManageResponse() const {
    return kDefaultPeriodMs;
}

void SocketServerSimple::RegisterSock(const sockaddr_in& addr, unsigned short retries) {
    U_LogNotice(LogModule(), "[%s] Register addr %s\n", m_name.c_str(), ToString(addr).c_str());
    uint32_t start = U_GetTickCount();
    for (unsigned attempt = 1;; ++attempt) {
        try {
            DoRegisterSock(addr);
            break;
        } catch (const IOException& e) {
            if (e.GetCode() != EADDRINUSE) {
                U_ASSERT(GetError(e, -1) == EADDRINUSE);
                throw;
            }
            if (attempt == static_cast<unsigned>(retries) + 1)
                throw;
            U_Sleep(kRetryPauseMs);
        }
    }
    U_LogNotice(LogModule(), "[%s] Register addr -> done in %u ms", m_name.c_str(),
                U_TickElapsed(start, U_GetTickCount()));
}

void SocketServerSimple::DoRegisterSock(const sockaddr_in& addr) {
    Guard lock(m_mutex, kLockTimeoutMs);
    if (m_servers.find(addr) != m_servers.end())
        throw AlreadyDoneException(std::string_view());
    Server server;
    server.addr = addr;
    server.Open();
    try {
        m_servers.emplace(addr, server);
    } catch (...) {
        server.CloseServer();
        throw;
    }
    ++m_changeCounter;
    m_wakeUp->SignalAll();
}

void SocketServerSimple::UnregisterSock(const sockaddr_in& addr) {
    U_LogNotice(LogModule(), "[%s] Unregister addr %s\n", m_name.c_str(), ToString(addr).c_str());
    Guard lock(m_mutex, kLockTimeoutMs);
    auto it = m_servers.find(addr);
    if (it == m_servers.end())
        return;
    it->second.CloseServer();
    m_serversToClose.push_back(it->second);
    m_servers.erase(it);
    ++m_changeCounter;
}

void SocketServerSimple::UnregisterAll() {
    U_LogNotice(LogModule(), "[%s] Unregister all\n", m_name.c_str());
    Guard lock(m_mutex, kLockTimeoutMs);
    m_serversToClose.reserve(m_serversToClose.size() + m_servers.size());
    for (auto& entry : m_servers) {
        entry.second.CloseServer();
        m_serversToClose.push_back(entry.second);
    }
    m_servers.clear();
    ++m_changeCounter;
}

size_t SocketServerSimple::GetRegisteredSockNb() const {
    Guard lock(m_mutex, kLockTimeoutMs);
    return m_servers.size();
}

void SocketServerSimple::Stop() {
    U_LogNotice(LogModule(), "[%s] Stop requested\n", m_name.c_str());
    m_stop = true;
    m_wakeUp->SignalAll();
}

void SocketServerSimple::Run() {
    U_LogNotice(LogModule(), "[%s] Start\n", m_name.c_str());
    std::vector<Server> servers;
    std::vector<int> socks;
    std::vector<int> handles;
    int lastCounter;
    {
        Guard lock(m_mutex, kLockTimeoutMs);
        lastCounter = m_changeCounter - 1; // the first turn builds the snapshot
    }
    while (!m_stop) {
        try {
            bool changed = false;
            {
                Guard lock(m_mutex, kLockTimeoutMs);
                if (m_changeCounter != lastCounter) {
                    servers.clear();
                    for (const auto& entry : m_servers)
                        servers.push_back(entry.second);
                    lastCounter = m_changeCounter;
                    changed = true;
                }
            }
            if (changed) {
                socks = Server::GetAllSockets(servers);
                handles = socks;
                handles.push_back(m_wakeUp->GetWaitHandle());
            }
            DoOneShot(servers, socks, handles);
            ManageResponse();
            DoCloseClients();
        } catch (const std::exception& e) {
            U_LogErr(LogModule(), "[%s] Exception in main loop : %s\n", m_name.c_str(), e.what());
            U_Sleep(kErrorPauseMs);
        }
    }
    // An unregistration made just before the stop request still has its clients closed.
    DoCloseClients();
    OnTermination();
    U_LogNotice(LogModule(), "[%s] End\n", m_name.c_str());
}

void SocketServerSimple::DoOneShot(const std::vector<Server>& servers, const std::vector<int>& socks,
                                   const std::vector<int>& handles) {
    U_LogDebug(LogModule(), "[%s] Wait for %zu sockets\n", m_name.c_str(), socks.size());
    U_ASSERT(socks.size() + 1 == handles.size());
    if (socks.size() + 1 != handles.size())
        return;
    uint32_t start = U_GetTickCount();
    int err = 0;
    int ready =
        U_IOWaitOneReadable(handles.data(), static_cast<int>(handles.size()), GetPeriodToManageResponse(), &err);
    if (err != 0) {
        if (err == EWTIMEDOUT)
            return;
        bool reported = err == EWPOLLERR || err == EWPOLLHUP || err == EWPOLLNVAL;
        size_t pos = reported ? static_cast<size_t>(~ready) : handles.size();
        if (err == EWPOLLNVAL)
            U_LogDebug(LogModule(), "[%s] Wait interrupted after %u ms : one socket has been closed ?\n",
                       m_name.c_str(), U_TickElapsed(start, U_GetTickCount()));
        if (reported && pos >= servers.size() && pos < socks.size()) {
            // A client in an error state, hung up or closed underneath: it stays so, drop it.
            CloseClient(servers, socks, pos, err);
            return;
        }
        if (err != EWPOLLNVAL) {
            U_ASSERT_MSG("U_IOWaitOneReadable %d", err);
            U_Sleep(kErrorPauseMs);
        }
        return;
    }
    size_t pos = static_cast<size_t>(ready);
    if (pos < servers.size()) {
        const Server& snapshot = servers[pos];
        U_LogNotice(LogModule(), "[%s] Incoming connection to %s\n", m_name.c_str(), ToString(snapshot.addr).c_str());
        // Every connection waiting is taken in this turn: taking one a turn left the others in the
        // queue for a whole wait when no other socket woke the loop.
        size_t accepted = 0;
        while (accepted < static_cast<size_t>(kBacklog)) {
            sockaddr_in peer;
            {
                Guard lock(m_mutex, kLockTimeoutMs);
                auto it = m_servers.find(snapshot.addr);
                if (it == m_servers.end()) {
                    U_LogNotice(LogModule(), "[%s] ... but this socket has been unregistered\n", m_name.c_str());
                    break;
                }
                try {
                    peer = it->second.Accept();
                } catch (const IOException& e) {
                    // None left; or a failure that the next turn meets again once these are served.
                    if (e.GetCode() == EAGAIN || e.GetCode() == EWOULDBLOCK || accepted != 0)
                        break;
                    throw;
                }
                ++m_changeCounter;
            }
            ++accepted;
            U_LogNotice(LogModule(), "[%s] Accepted connection from %s\n", m_name.c_str(), ToString(peer).c_str());
        }
        if (accepted != 0)
            U_LogNotice(LogModule(), "[%s] %zu sockets are watched now\n", m_name.c_str(), socks.size() + accepted);
        return;
    }
    if (pos == handles.size() - 1) {
        U_ASSERT(m_wakeUp->WaitQuietly(0));
        m_wakeUp->Reset();
        return;
    }
    int s = socks[pos];
    sockaddr_in local{};
    socklen_t localSz = sizeof local;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &localSz) == 0 && local.sin_family == AF_INET)
        U_LogInfo(LogModule(), "[%s] Incoming request on port %u\n", m_name.c_str(), U_SockAddr4GetPort(&local));
    int status = OnIncomingRequest(s);
    if (status != 0)
        CloseClient(servers, socks, pos, status);
}

void SocketServerSimple::CloseClient(const std::vector<Server>& servers, const std::vector<int>& socks, size_t pos,
                                     int status) {
    int s = socks[pos];
    auto [addr, index] = Server::GetIndexForClientSocket(servers, pos);
    if (index < 0)
        return;
    if (status == EWEOF)
        U_LogNotice(LogModule(), "[%s] Client socket %zu connected to %s has been closed remotely with error %d\n",
                    m_name.c_str(), static_cast<size_t>(index), ToString(addr).c_str(), status);
    else
        U_LogErr(LogModule(), "[%s] Client socket %zu connected to %s failed with error %d : closing it\n",
                 m_name.c_str(), static_cast<size_t>(index), ToString(addr).c_str(), status);
    {
        Guard lock(m_mutex, kLockTimeoutMs);
        auto it = m_servers.find(addr);
        // A record registered again under the same address holds other clients: this one belongs
        // to the removed record, whose clients are closed with it.
        const size_t slot = static_cast<size_t>(index);
        auto holds = [&](const Server& server) { return slot < server.clients.size() && server.clients[slot] == s; };
        if (it == m_servers.end() || !holds(it->second)) {
            U_LogNotice(LogModule(), "[%s] ... but this socket has been unregistered\n", m_name.c_str());
            return;
        }
        it->second.CloseOneClient(s, static_cast<size_t>(index));
        ++m_changeCounter;
    }
    OnClosing(s);
}

void SocketServerSimple::DoCloseClients() {
    std::vector<Server> removed;
    {
        Guard lock(m_mutex, kLockTimeoutMs);
        removed.swap(m_serversToClose);
    }
    for (Server& server : removed) {
        for (int s : server.clients)
            InvokeQuietly(m_logId, [this, s] { OnClosing(s); });
        server.ResetAllClients();
        U_ASSERT(server.sock == U_SOCKET_INVALID);
    }
}

// ---- the executor ---------------------------------------------------------------------------------

SocketServerSimpleExecutor::SocketServerSimpleExecutor(std::unique_ptr<SocketServerSimple> impl)
    : m_impl(std::move(impl)) {
    if (!m_impl)
        throw InvalidArgumentException(__func__, __FILE__, __LINE__);
}

SocketServerSimpleExecutor::~SocketServerSimpleExecutor() {
    U_ASSERT(!m_thread.joinable());
    // Destroying a thread that still runs would end the process; stop it instead.
    if (m_thread.joinable()) {
        m_impl->Stop();
        m_thread.join();
    }
}

bool SocketServerSimpleExecutor::IsRunning() const {
    return m_thread.joinable();
}

void SocketServerSimpleExecutor::RegisterSock(const sockaddr_in& addr, unsigned short retries) {
    U_ASSERT(m_impl);
    m_impl->RegisterSock(addr, retries);
    U_ASSERT(m_impl->GetRegisteredSockNb() > 0);
    ManageTask(false);
}

void SocketServerSimpleExecutor::UnregisterSock(const sockaddr_in& addr) {
    U_ASSERT(m_impl);
    m_impl->UnregisterSock(addr);
    ManageTask(false);
}

void SocketServerSimpleExecutor::UnregisterAll() {
    U_ASSERT(m_impl);
    m_impl->UnregisterAll();
    U_ASSERT(m_impl->GetRegisteredSockNb() == 0);
    ManageTask(false);
}

void SocketServerSimpleExecutor::ManageTask(bool stop) {
    U_ASSERT(m_impl);
    const unsigned module = m_impl->LogModule();
    const char* name = m_impl->m_name.c_str();
    bool needed = !stop && m_impl->GetRegisteredSockNb() != 0;
    bool running = m_thread.joinable();
    if (needed && running) {
        U_LogNotice(module, "[%s] Task needed and already started\n", name);
    } else if (needed) {
        U_LogNotice(module, "[%s] Starting task...\n", name);
        // Cleared before the thread exists: a Stop from now on ends this run, even before its
        // first turn.
        m_impl->m_stop = false;
        m_thread = RunTask(m_impl->m_logId, m_impl->m_name, m_impl.get());
    } else if (running) {
        U_LogNotice(module, "[%s] Ending task...\n", name);
        uint32_t start = U_GetTickCount();
        m_impl->Stop();
        m_thread.join();
        U_LogNotice(module, "[%s] Task terminated in %u ms\n", name, U_TickElapsed(start, U_GetTickCount()));
    } else {
        U_LogNotice(module, "[%s] Task not needed and not started\n", name);
    }
}

// ---- the echo sample ------------------------------------------------------------------------------

SampleEchoServer::SampleEchoServer(const char* name, int logId) : SocketServerSimple(name, logId) {}

int SampleEchoServer::OnIncomingRequest(int s) {
    char buf[kEchoBufSz];
    int read = 0;
    int err = U_SocketRecvFromStr(s, buf, sizeof buf, nullptr, nullptr, &read);
    if (err == EWEOF)
        return err;
    if (err != 0) {
        U_ASSERT_MSG("U_SocketRecvStr %d\n", err);
        return err;
    }
    if (read == 0)
        return 0; // woken without data
    U_LogNotice(LogModule(), "[%s] msg recv : %s\n", m_name.c_str(), buf);
    m_reqs.push_back(Req{s, std::string(buf, static_cast<size_t>(read)), U_GetTickCount(), kEchoDelayMs});
    return 0;
}

void SampleEchoServer::ManageResponse() {
    while (!m_reqs.empty()) {
        const Req& req = m_reqs.front();
        if (req.delay == U_INFINITE_TIMEOUT || U_TickElapsed(req.tick, U_GetTickCount()) < req.delay)
            break;
        int err = U_SocketSendTo(req.s, req.msg.data(), req.msg.size(), nullptr, 0, nullptr);
        if (err != 0)
            U_ASSERT_MSG("U_SocketSend %d\n", err);
        U_LogNotice(LogModule(), "[%s] msg sent : %s\n", m_name.c_str(), req.msg.c_str());
        m_reqs.pop_front();
    }
}

void SampleEchoServer::OnClosing(int s) {
    m_reqs.remove_if([s](const Req& req) { return req.s == s; });
}

void SampleEchoServer::OnTermination() {
    m_reqs.clear();
}

} // namespace UtilsCpp
