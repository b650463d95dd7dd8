// A TCP server that listens on any number of IPv4 addresses and serves all their connections
// from one thread.
//
// The loop waits on every listening socket, every connected client and a wake-up event at once,
// accepts connections itself and hands a readable client to the subclass (OnIncomingRequest).
// After each wait, which lasts at most GetPeriodToManageResponse, it calls ManageResponse, where
// the subclass sends the replies that are ready. A client whose peer has closed, whose request
// handler failed or which is in an error state is closed, so the loop never spins on a
// descriptor that stays readable. Addresses are added and removed from other threads at any
// time; the loop resolves every entry of its snapshot again by address, under the lock, before
// acting on it.
//
// SocketServerSimpleExecutor owns a server and runs its loop on a thread exactly while at least
// one address is registered.
#pragma once

#include "foundation/base/Socket.h"
#include "foundation/utils/Containers.h"
#include "foundation/utils/Event.h"

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace UtilsCpp {

// Addresses ordered by family, then port, then IPv4 address, each compared as the unsigned
// number stored (port and address in network byte order).
template <> struct Less<sockaddr_in> {
    bool operator()(const sockaddr_in& a, const sockaddr_in& b) const {
        if (a.sin_family != b.sin_family)
            return static_cast<uint16_t>(a.sin_family) < static_cast<uint16_t>(b.sin_family);
        if (a.sin_port != b.sin_port)
            return a.sin_port < b.sin_port;
        return a.sin_addr.s_addr < b.sin_addr.s_addr;
    }
};

// "192.168.1.10:502": the dotted address and the port in host order. The family must be
// AF_INET (asserted).
std::string ToString(const sockaddr_in& addr);

class SocketServerSimpleExecutor;

class SocketServerSimple {
public:
    // One listening address, its descriptor and its connected clients in accept order.
    struct Server {
        sockaddr_in addr{};
        int sock = U_SOCKET_INVALID;
        std::vector<int> clients;

        // Listens on `addr` (non-blocking, close-on-exec, the system's longest backlog, no address
        // reuse); throws IOException with the system error, the new socket closed.
        void Open();
        // Accepts one connection (non-blocking, close-on-exec) into `clients`; the peer's address.
        // Throws IOException with the system error.
        sockaddr_in Accept();
        // Closes the listening socket; `sock` is invalid afterwards in every case.
        void CloseServer();
        // Closes client `s`, found at `index` of `clients` (asserted; nothing is closed otherwise),
        // and removes it keeping the others' order. False when `s` was not there.
        bool CloseOneClient(int s, size_t index);
        // Closes every client with a reset (zero linger) and empties `clients`.
        void ResetAllClients();

        // The listening descriptors of all servers in order, then the clients of the first, of the
        // second, and so on.
        static std::vector<int> GetAllSockets(const std::vector<Server>& servers);
        // For a position of a client in that list: its server's address and its index in that
        // server's `clients`. A position of a listening socket or past the end is asserted and
        // gives the zero address with index -1.
        static std::pair<sockaddr_in, int> GetIndexForClientSocket(const std::vector<Server>& servers,
                                                                   size_t indexInAllSockets);
    };

    // `name` must not be null (asserted). Throws SystemException when the wake-up event cannot be
    // created.
    SocketServerSimple(const char* name, int logId);
    virtual ~SocketServerSimple();
    SocketServerSimple(const SocketServerSimple&) = delete;
    SocketServerSimple& operator=(const SocketServerSimple&) = delete;

    // The longest wait of one loop step, in milliseconds.
    virtual unsigned GetPeriodToManageResponse() const;
    // Client `s` is readable; the subclass reads the data itself. 0 when handled, EWEOF when the
    // peer has closed; any other value is a failure. Either way but 0, the server closes it.
    virtual int OnIncomingRequest(int s) = 0;
    // Called after every wait step.
    virtual void ManageResponse() = 0;
    // Called for every client the server closes.
    virtual void OnClosing(int s) = 0;
    // Called once when the loop ends.
    virtual void OnTermination() = 0;

    // Listens on the address and registers it. A bind that finds the address in use is tried
    // again every 1000 ms, retries + 1 attempts in all. Throws AlreadyDoneException (EWALREADY) for
    // an address already registered, IOException, LockException.
    void RegisterSock(const sockaddr_in& addr, unsigned short retries);
    // Closes and removes the address when it is registered; its clients are closed by the loop.
    void UnregisterSock(const sockaddr_in& addr);
    void UnregisterAll();
    size_t GetRegisteredSockNb() const;

    // The loop, until Stop. A Stop made before Run starts ends it at once.
    void Run();
    // Asks the loop to end and returns at once.
    void Stop();

protected:
    unsigned LogModule() const { return static_cast<unsigned>(m_logId); }
    // The event that cuts the loop's wait short; a subclass hands it to whoever finishes its work
    // on another thread.
    std::shared_ptr<Event> WakeUpEvent() const { return m_wakeUp; }

    const int m_logId;
    const std::string m_name;

private:
    friend class SocketServerSimpleExecutor;

    void DoRegisterSock(const sockaddr_in& addr);
    void DoOneShot(const std::vector<Server>& servers, const std::vector<int>& socks, const std::vector<int>& handles);
    void DoCloseClients();
    // Closes the client at `pos` of the flat list, which is gone (EWEOF), failed or in an error
    // state (`status`), and tells the subclass.
    void CloseClient(const std::vector<Server>& servers, const std::vector<int>& socks, size_t pos, int status);

    std::atomic<bool> m_stop{false};
    std::shared_ptr<Event> m_wakeUp;
    mutable std::recursive_timed_mutex m_mutex;
    std::map<sockaddr_in, Server, Less<sockaddr_in>> m_servers;
    std::vector<Server> m_serversToClose;
    int m_changeCounter = 0;
};

class SocketServerSimpleExecutor {
public:
    // Takes the server over; a null one throws InvalidArgumentException (EWINVAL).
    explicit SocketServerSimpleExecutor(std::unique_ptr<SocketServerSimple> impl);
    // The thread must have been stopped (asserted; it is stopped and joined all the same).
    ~SocketServerSimpleExecutor();
    SocketServerSimpleExecutor(const SocketServerSimpleExecutor&) = delete;
    SocketServerSimpleExecutor& operator=(const SocketServerSimpleExecutor&) = delete;

    bool IsRunning() const;
    // The server's operations, then ManageTask(false).
    void RegisterSock(const sockaddr_in& addr, unsigned short retries);
    void UnregisterSock(const sockaddr_in& addr);
    void UnregisterAll();
    // Starts the loop's thread when it is needed (`stop` false and an address registered) and
    // not running; stops and joins it when it is not needed and running.
    void ManageTask(bool stop);

private:
    std::unique_ptr<SocketServerSimple> m_impl;
    std::thread m_thread;
};

// A sample server that sends every received text back on its connection 5000 ms later.
class SampleEchoServer : public SocketServerSimple {
public:
    struct Req {
        int s;
        std::string msg;
        uint32_t tick;  // of reception
        uint32_t delay; // U_INFINITE_TIMEOUT keeps the entry for ever
    };

    SampleEchoServer(const char* name, int logId);

    int OnIncomingRequest(int s) override;
    void ManageResponse() override;
    void OnClosing(int s) override;
    void OnTermination() override;

private:
    std::list<Req> m_reqs;
};

} // namespace UtilsCpp
