/*
 * Runs TCP servers on real loopback sockets and talks to them from the test thread with plain
 * blocking clients. RecordingServer is the server in most of the serving tests: its handlers run
 * on the thread that runs the loop and leave counters, flags and closed descriptors for the test
 * thread, so that shared state is atomic or under a mutex. A test keeps a raw pointer before
 * moving its server into the executor, which then owns it, so the pointer is good only while the
 * executor lives. Effects that no reply proves are awaited with WaitFor. After UnregisterAll the
 * tests look at once, relying on the run being over by then.
 */
#include "foundation/utils/SocketServer.h"

#include "foundation/base/Socket.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/NetNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace socket_server_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::LogCapture;
using UtilsCpp::SocketServerSimple;
using UtilsCpp::SocketServerSimpleExecutor;

// Given both to the servers and to LogCapture, which ties the log text the tests look for to the
// servers' module.
constexpr int kModule = 21;

// Takes the port in host order and stores it, like the address, in network order: 502 (0x01F6)
// becomes the bytes 01 F6. The empty braces also zero the padding of the structure.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// The port of the tests' servers. Each test that listens runs in a network namespace of its own,
// whose loopback no other program shares: the port is free there, whatever runs beside the test.
constexpr uint16_t kPort = 5502;

// Counts the entries of /proc/self/fd except "." and "..". The directory stream is open while it
// is read, so its own descriptor is in the count too; that extra one cancels out as long as a
// result is only compared with another result of this function.
size_t CountFds() {
    size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.')
            ++n;
    }
    closedir(dir);
    return n;
}

// Polls the condition every 5 ms. It is tested before the clock, so one that already holds costs
// no sleep, and it may run many times, so it must not change anything. False means that it still
// did not hold after timeoutMs.
bool WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs = 5000) {
    uint32_t start = U_GetTickCount();
    while (!condition()) {
        if (U_TickElapsed(start, U_GetTickCount()) > timeoutMs)
            return false;
        U_Sleep(5);
    }
    return true;
}

// A blocking client with a receive limit; -1 when the connection fails.
int Connect(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    // Without the limit a missing answer would block the test forever; with it recv fails after 5
    // s and Receive gives "<error>".
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr = Loopback(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error, where a SIGPIPE would end the
// whole test program. A failed ASSERT leaves only this function: the calling test records the
// failure and goes on.
void Send(int s, const std::string& text) {
    ASSERT_EQ(send(s, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// What arrives within the socket's limit: the text, "" at the end of the stream, "<error>".
std::string Receive(int s) {
    // What a single recv gives, at most 256 bytes, counts as the whole reply: the texts exchanged
    // here are a few bytes long.
    char buf[256];
    ssize_t n = recv(s, buf, sizeof buf, 0);
    // A reset connection and an expired time limit both end here, so a caller cannot tell them
    // apart by the text.
    if (n < 0)
        return "<error>";
    return std::string(buf, static_cast<size_t>(n));
}

// Lingering switched on with a time of zero makes close drop the connection with a reset (RST) in
// place of the usual orderly end (FIN), so the server's side sees an error and not an end of
// stream.
void CloseWithReset(int s) {
    linger l{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(s);
}

// Answers each text at once in upper case; "fail" is a failed request after reading it, "stuck"
// one that fails without reading, so that the client stays readable; "hold" keeps the loop in
// the handler until `release` is set (10 s at most).
class RecordingServer : public SocketServerSimple {
public:
    explicit RecordingServer(unsigned periodMs) : SocketServerSimple("TestServer", kModule), m_period(periodMs) {}

    // Sets the rhythm of the loop: with 50 ms a quiet half second brings about ten ManageResponse
    // calls. Tests that pass 5000 make the timer so slow that a quick reaction has to come from a
    // socket or from Stop.
    unsigned GetPeriodToManageResponse() const override { return m_period; }

    // The result decides what becomes of the client: an error status such as EWIO makes the server
    // close it, success keeps it connected for the next request.
    int OnIncomingRequest(int s) override {
        Note();
        char peek[8] = {};
        // MSG_PEEK leaves the bytes in the receive queue, so the descriptor is still readable
        // after the error is returned. MSG_DONTWAIT keeps the loop from blocking here, and a text
        // shorter than five bytes, such as "x", fails the length test and goes on to the normal
        // read.
        if (recv(s, peek, 5, MSG_PEEK | MSG_DONTWAIT) == 5 && memcmp(peek, "stuck", 5) == 0)
            return EWIO;
        char buf[256];
        int read = 0;
        int err = U_SocketRecvFromStr(s, buf, sizeof buf, nullptr, nullptr, &read);
        if (err != 0 || read == 0)
            return err;
        std::string text(buf, static_cast<size_t>(read));
        if (text == "fail")
            return EWIO;
        if (text == "hold") {
            // Raised before the wait, so that the test knows the loop is inside the handler and
            // accepts nobody until `release` is set.
            held = true;
            for (int i = 0; i < 10000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // toupper is defined only for the values of unsigned char and EOF, so a char that may be
        // negative is converted first.
        for (char& c : text)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        int sent = U_SocketSend(s, text.data(), text.size(), nullptr);
        ++requests;
        return sent;
    }

    // Called as the loop turns, which makes manageCalls the measure of how often the loop wakes
    // up.
    void ManageResponse() override {
        Note();
        ++manageCalls;
    }

    // Descriptor numbers are reused by the system, so the same number can be recorded several
    // times. The tests therefore look at how many closings there were, not at which numbers.
    void OnClosing(int s) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed.push_back(s);
    }

    void OnTermination() override { ++terminations; }

    size_t ClosedCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed.size();
    }
    // Returns a copy made under the lock, so the caller can walk through it while the loop goes on
    // calling Note.
    std::set<std::thread::id> Threads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

    // The loop's thread writes these and the test reads them, except `release`, which goes the
    // other way. Being atomic, they can be polled from WaitFor without the mutex.
    std::atomic<int> manageCalls{0};
    std::atomic<int> terminations{0};
    std::atomic<int> requests{0};
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};

private:
    // A set keeps one entry per thread however often the handlers run, so a size of 1 proves that
    // they shared a single thread.
    void Note() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.insert(std::this_thread::get_id());
    }

    unsigned m_period;
    // Guards m_closed and m_threads, and is mutable because the const readers lock it too.
    // m_period needs no lock: it is set in the constructor and not changed afterwards.
    mutable std::mutex m_mutex;
    std::vector<int> m_closed;
    std::set<std::thread::id> m_threads;
};

// ---- pure parts -----------------------------------------------------------------------------------

TEST(SocketServerTest, AddressTextAndOrder) {
    sockaddr_in a = Loopback(502);
    inet_pton(AF_INET, "192.168.1.10", &a.sin_addr);
    EXPECT_EQ(UtilsCpp::ToString(a), "192.168.1.10:502");
    EXPECT_EQ(UtilsCpp::ToString(Loopback(65535)), "127.0.0.1:65535");
    {
        // An address of another family is asserted once, and the call still returns.
        AssertCapture asserts;
        sockaddr_in other = a;
        other.sin_family = AF_INET6;
        UtilsCpp::ToString(other);
        EXPECT_EQ(asserts.count(), 1u);
    }

    // The port, as stored, decides before the address.
    UtilsCpp::Less<sockaddr_in> less;
    // 0x0102 is stored as the bytes 01 02, which a little-endian machine reads back as 0x0201, so
    // there the "low" port is the greater one as stored. The expectation below therefore compares
    // the stored fields and does not name a fixed result.
    sockaddr_in low = Loopback(0x0102), high = Loopback(0x0201);
    low.sin_addr.s_addr = 0xFFFFFFFF;
    EXPECT_EQ(less(low, high), low.sin_port < high.sin_port);
    EXPECT_NE(less(low, high), less(high, low));
    sockaddr_in x = Loopback(80), y = Loopback(80);
    y.sin_addr.s_addr = x.sin_addr.s_addr + 1;
    EXPECT_TRUE(less(x, y));
    EXPECT_FALSE(less(y, x));
    // An address is not less than itself: ordered containers such as std::map need this strict
    // order to recognise an equal key.
    EXPECT_FALSE(less(x, x));
}

// The flat list holds the listening sockets first, then the clients server by server. A position
// in it is thus enough to find a client's server and its index there.
TEST(SocketServerTest, FlatSocketListAndClientPositions) {
    // The descriptors are mere numbers here: no socket is opened, and the functions only arrange
    // and look up the values.
    std::vector<SocketServerSimple::Server> servers(2);
    servers[0].addr = Loopback(1000);
    servers[0].sock = 10;
    servers[0].clients = {20, 21};
    servers[1].addr = Loopback(2000);
    servers[1].sock = 11;
    servers[1].clients = {22};
    EXPECT_EQ(SocketServerSimple::Server::GetAllSockets(servers), (std::vector<int>{10, 11, 20, 21, 22}));

    // Positions 0 and 1 are the two listening sockets, so clients start at 2. Position 4 is client
    // 2 counted over both servers; the first server has two clients, which leaves index 0 in the
    // second.
    struct Case {
        size_t pos;
        uint16_t port;
        int index;
    } cases[] = {{2, 1000, 0}, {3, 1000, 1}, {4, 2000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        auto [addr, index] = SocketServerSimple::Server::GetIndexForClientSocket(servers, c.pos);
        EXPECT_EQ(ntohs(addr.sin_port), c.port);
        EXPECT_EQ(index, c.index);
    }
    // Position 1 is a listening socket and 5 is one past the five entries. Neither is a client, so
    // both are asserted and give index -1 with a zero port.
    for (size_t bad : {size_t{1}, size_t{5}}) {
        SCOPED_TRACE(bad);
        AssertCapture asserts;
        auto [addr, index] = SocketServerSimple::Server::GetIndexForClientSocket(servers, bad);
        EXPECT_EQ(index, -1);
        EXPECT_EQ(addr.sin_port, 0);
        EXPECT_EQ(asserts.count(), 1u);
    }
}

// A null server is refused at construction, before any address can be registered with it. FAIL
// returns from the test and does not throw, so the handler below cannot swallow it.
TEST(SocketServerTest, ExecutorRefusesANullServer) {
    try {
        SocketServerSimpleExecutor executor(nullptr);
        FAIL() << "no exception";
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_EQ(e.GetCode(), EWINVAL);
        EXPECT_NE(std::string(e.what()).find("SocketServerSimpleExecutor"), std::string::npos) << e.what();
    }
}

// ---- serving ----------------------------------------------------------------------------------------

TEST(SocketServerTest, ServesSeveralClientsFromOneThread) {
    tolmtest::OnALoopbackOfItsOwn([&] {
        LogCapture log(kModule);
        const uint16_t port = kPort;
        auto owned = std::make_unique<RecordingServer>(50);
        RecordingServer* server = owned.get();
        SocketServerSimpleExecutor executor(std::move(owned));
        EXPECT_FALSE(executor.IsRunning());
        // The second argument is the number of retries when the address is taken; 0 means a single
        // attempt. The first registration is also what starts the thread, as the two IsRunning
        // checks around it show.
        executor.RegisterSock(Loopback(port), 0);
        EXPECT_TRUE(executor.IsRunning());

        std::vector<int> clients;
        for (int i = 0; i < 5; ++i) {
            clients.push_back(Connect(port));
            ASSERT_GE(clients.back(), 0);
        }
        // The five requests go out before any reply is read, so the one thread can find several
        // clients readable at the same time.
        for (int i = 0; i < 5; ++i)
            Send(clients[i], "hello " + std::to_string(i));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(Receive(clients[i]), "HELLO " + std::to_string(i));
        // No wait is needed: the handler notes its thread before it sends, so a reply in hand
        // proves that the id is recorded.
        auto threads = server->Threads();
        ASSERT_EQ(threads.size(), 1u);
        EXPECT_NE(*threads.begin(), std::this_thread::get_id());

        // A second registration of the address is refused and the first goes on serving.
        try {
            executor.RegisterSock(Loopback(port), 0);
            FAIL() << "no exception";
        } catch (const UtilsCpp::AlreadyDoneException& e) {
            EXPECT_EQ(e.GetCode(), EWALREADY);
        }
        clients.push_back(Connect(port));
        ASSERT_GE(clients.back(), 0);
        Send(clients.back(), "again");
        EXPECT_EQ(Receive(clients.back()), "AGAIN");

        // A client that hangs up is closed and handed to OnClosing.
        close(clients[0]);
        ASSERT_TRUE(WaitFor([&] { return server->ClosedCount() == 1; }));
        // This check does not wait, so the line has to be in the log by the time OnClosing has
        // run.
        EXPECT_TRUE(log.contains("has been closed remotely with error 30101"));
        Send(clients[1], "still");
        EXPECT_EQ(Receive(clients[1]), "STILL");

        // The last address gone, the thread ends; the remaining clients are reset, each after
        // OnClosing, and OnTermination runs once.
        executor.UnregisterAll();
        EXPECT_FALSE(executor.IsRunning());
        // Five clients from the first loop and one from "again": the one that hung up was already
        // counted, the other five are closed by the end of the run.
        EXPECT_EQ(server->ClosedCount(), 6u);
        EXPECT_EQ(server->terminations.load(), 1);
        // Starts at 1 because clients[0] was closed above; closing its number again could hit an
        // unrelated descriptor.
        for (size_t i = 1; i < clients.size(); ++i) {
            std::string rest = Receive(clients[i]);
            EXPECT_TRUE(rest.empty() || rest == "<error>") << rest;
            close(clients[i]);
        }
        // The listening socket is gone as well, so a new connection is refused.
        EXPECT_EQ(Connect(port), -1);
    });
}

// A client whose handler failed without reading stays readable. If the server kept it, the loop's
// wait would return at once on every turn, so the test counts turns once the two failed clients
// are gone.
TEST(SocketServerTest, AFailedRequestClosesTheClientWithoutSpinning) {
    tolmtest::OnALoopbackOfItsOwn([&] {
        const uint16_t port = kPort;
        auto owned = std::make_unique<RecordingServer>(50);
        RecordingServer* server = owned.get();
        SocketServerSimpleExecutor executor(std::move(owned));
        executor.RegisterSock(Loopback(port), 0);

        int failing = Connect(port), stuck = Connect(port), good = Connect(port);
        ASSERT_GE(failing, 0);
        ASSERT_GE(stuck, 0);
        ASSERT_GE(good, 0);
        Send(failing, "fail");
        // "fail" was read before the error was returned, so nothing is left unread at the close
        // and the client sees an orderly end of stream.
        EXPECT_EQ(Receive(failing), "");
        Send(stuck, "stuck forever");
        std::string rest = Receive(stuck); // closed with its input unread: a reset
        EXPECT_TRUE(rest.empty() || rest == "<error>") << rest;
        EXPECT_TRUE(WaitFor([&] { return server->ClosedCount() == 2; }));

        // The loop waits again: about one step per period, not one per readable descriptor.
        int before = server->manageCalls.load();
        U_Sleep(500);
        int steps = server->manageCalls.load() - before;
        // 500 ms at 50 ms a turn is about ten steps. The limits of 3 and 40 leave room for a slow
        // machine, while a loop that spins would go far beyond them.
        EXPECT_LT(steps, 40);
        EXPECT_GE(steps, 3);
        Send(good, "ok");
        EXPECT_EQ(Receive(good), "OK");

        executor.UnregisterAll();
        close(failing);
        close(stuck);
        close(good);
    });
}

// A burst of clients while the loop is busy: the system completes every connection at once (none
// waits for a retransmitted handshake, a second later), and the loop's next turn takes them all.
TEST(SocketServerTest, ABurstOfConnectionsWaitsNeitherForTheHandshakeNorForATurnEach) {
    tolmtest::OnALoopbackOfItsOwn([&] {
        const uint16_t port = kPort;
        auto owned = std::make_unique<RecordingServer>(5000);
        RecordingServer* server = owned.get();
        SocketServerSimpleExecutor executor(std::move(owned));
        executor.RegisterSock(Loopback(port), 0);
        int busy = Connect(port);
        ASSERT_GE(busy, 0);
        // The handler now occupies the server's only thread, so the connections below can be
        // completed by the system alone, in the listening socket's queue.
        Send(busy, "hold");
        ASSERT_TRUE(WaitFor([&] { return server->held.load(); }));

        constexpr int kBurst = 40;
        std::vector<int> clients;
        sockaddr_in addr = Loopback(port);
        for (int i = 0; i < kBurst; ++i) {
            // Non-blocking sockets start the whole burst without waiting for one handshake before
            // the next; connect then usually reports EINPROGRESS, which is no failure.
            int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ASSERT_GE(s, 0);
            const int r = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << errno;
            clients.push_back(s);
        }
        // A handshake dropped by a full queue is tried again after a second: well before that, every
        // connection is up.
        const uint32_t start = U_GetTickCount();
        for (int s : clients) {
            pollfd p{s, POLLOUT, 0};
            // One deadline of 900 ms covers the whole burst, so each client gets only what the
            // earlier ones left. With nothing left poll is called with 0, which still reports a
            // connection that is already up.
            const int left = 900 - static_cast<int>(U_GetTickCount() - start);
            ASSERT_EQ(poll(&p, 1, left > 0 ? left : 0), 1) << "a connection still waits for its handshake";
            int error = 0;
            socklen_t size = sizeof error;
            // poll also returns 1 for a connection that failed; the socket's pending error tells
            // the two cases apart.
            getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size);
            ASSERT_EQ(error, 0);
        }
        // Capturing starts while the loop is still held, so the log seen here begins with the turn
        // that takes the burst.
        LogCapture log(kModule);
        server->release = true;
        EXPECT_EQ(Receive(busy), "HOLD");
        // One turn accepts the whole burst.
        ASSERT_TRUE(WaitFor([&] { return log.contains(std::to_string(kBurst + 2) + " sockets are watched now"); }));
        // The 42 above are the 40 clients, the busy one and the listening socket. Accepting one
        // client per turn would go from 2 to 3 first; the leading space keeps 13, 23 or 33 from
        // matching.
        EXPECT_FALSE(log.contains(" 3 sockets are watched now"));
        for (int s : clients) {
            // Back to blocking mode with a receive limit, so that Receive waits for the answer as
            // it does for clients made by Connect.
            const int flags = fcntl(s, F_GETFL);
            fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
            timeval tv{5, 0};
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            Send(s, "go");
            EXPECT_EQ(Receive(s), "GO");
            close(s);
        }
        close(busy);
        executor.UnregisterAll();
    });
}

TEST(SocketServerTest, DescriptorCountStaysStableOverManyConnections) {
    tolmtest::OnALoopbackOfItsOwn([&] {
        const uint16_t port = kPort;
        auto owned = std::make_unique<RecordingServer>(1000);
        RecordingServer* server = owned.get();
        SocketServerSimpleExecutor executor(std::move(owned));
        // Taken after the executor is built and before anything is registered, so only what
        // registering and serving open can show up as a difference.
        size_t baseline = CountFds();
        executor.RegisterSock(Loopback(port), 0);
        size_t serving = CountFds();
        EXPECT_EQ(serving, baseline + 1); // the listening socket

        constexpr int kCycles = 150;
        for (int i = 0; i < kCycles; ++i) {
            int s = Connect(port);
            ASSERT_GE(s, 0) << i;
            // Three ways for a client to leave, 50 times each over the 150 cycles, because each
            // can take the server down a different closing path.
            switch (i % 3) {
            case 0: // a request, then an orderly close
                Send(s, "x");
                ASSERT_EQ(Receive(s), "X");
                close(s);
                break;
            case 1: // a request, then a reset
                Send(s, "y");
                ASSERT_EQ(Receive(s), "Y");
                CloseWithReset(s);
                break;
            // The client may be gone before the server has even accepted it; it must still reach
            // OnClosing, or the count of 150 below is never met.
            default: // nothing at all
                close(s);
                break;
            }
        }
        ASSERT_TRUE(WaitFor([&] { return server->ClosedCount() == static_cast<size_t>(kCycles); }))
            << server->ClosedCount();
        // OnClosing can count a client before its descriptor is really closed, so the number of
        // descriptors may lag behind and is waited for.
        EXPECT_TRUE(WaitFor([&] { return CountFds() == serving; })) << CountFds() << " instead of " << serving;
        executor.UnregisterAll();
        EXPECT_EQ(CountFds(), baseline);
    });
}

TEST(SocketServerTest, RegistrationRetriesWhileTheAddressIsInUse) {
    tolmtest::OnALoopbackOfItsOwn([&] {
        const uint16_t port = kPort;
        sockaddr_in addr = Loopback(port);
        // On Linux a socket that is listening blocks the address even for one that sets
        // SO_REUSEADDR, so binding fails with EADDRINUSE for as long as the holder is open.
        int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(holder, 1), 0);

        // Used without an executor: registering works on the calling thread and needs no running
        // loop.
        RecordingServer server(50);
        uint32_t start = U_GetTickCount();
        try {
            server.RegisterSock(addr, 1);
            FAIL() << "no exception";
        } catch (const UtilsCpp::IOException& e) {
            EXPECT_EQ(e.GetCode(), EADDRINUSE);
        }
        uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
        EXPECT_GE(elapsed, 1000u); // two attempts, one pause
        EXPECT_LT(elapsed, 5000u);
        // A registration that failed leaves nothing behind, so the same address can be registered
        // again below.
        EXPECT_EQ(server.GetRegisteredSockNb(), 0u);

        // Freed during the retries: the next attempt succeeds.
        std::thread release([holder] {
            U_Sleep(300);
            close(holder);
        });
        start = U_GetTickCount();
        server.RegisterSock(addr, 5);
        release.join();
        // The first attempt fails, the address is freed at about 300 ms, and the attempt after the
        // one-second pause gets it. The bound of 900 shows that the pause is not cut short and
        // leaves some room for the clock.
        EXPECT_GE(U_TickElapsed(start, U_GetTickCount()), 900u);
        EXPECT_EQ(server.GetRegisteredSockNb(), 1u);
        server.UnregisterAll();
        EXPECT_EQ(server.GetRegisteredSockNb(), 0u);
    });
}

// Nothing listens or connects here, so the test needs no network namespace.
TEST(SocketServerTest, UnregisteringAnUnknownAddressOnlyLogs) {
    LogCapture log(kModule);
    RecordingServer server(50);
    const uint16_t port = kPort;
    server.UnregisterSock(Loopback(port));
    EXPECT_TRUE(log.contains("[TestServer] Unregister addr 127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(server.GetRegisteredSockNb(), 0u);
}

TEST(SocketServerTest, StopEndsTheRunEvenBeforeItsFirstTurn) {
    tolmtest::OnALoopbackOfItsOwn([&] {
        RecordingServer server(5000);
        // The stop request has to be remembered until Run starts. Were it lost, Run would wait out
        // its 5 s period and miss the limit of 1000 ms; OnTermination runs even for such an empty
        // run.
        server.Stop();
        uint32_t start = U_GetTickCount();
        server.Run();
        EXPECT_LT(U_TickElapsed(start, U_GetTickCount()), 1000u);
        EXPECT_EQ(server.terminations.load(), 1);

        // Through the executor: stopped whatever is registered, started again while registered.
        const uint16_t port = kPort;
        auto owned = std::make_unique<RecordingServer>(5000);
        RecordingServer* s = owned.get();
        SocketServerSimpleExecutor executor(std::move(owned));
        executor.RegisterSock(Loopback(port), 0);
        // True ends the thread although an address is registered, and the registration is kept:
        // that is why false can start the thread again below and the port answers without a new
        // RegisterSock.
        executor.ManageTask(true);
        EXPECT_FALSE(executor.IsRunning());
        EXPECT_EQ(s->terminations.load(), 1);
        executor.ManageTask(false);
        EXPECT_TRUE(executor.IsRunning());
        int c = Connect(port);
        ASSERT_GE(c, 0);
        Send(c, "back");
        EXPECT_EQ(Receive(c), "BACK");
        executor.UnregisterAll();
        EXPECT_FALSE(executor.IsRunning());
        // One termination for each of the two runs, the one ended by ManageTask and the one ended
        // by UnregisterAll.
        EXPECT_EQ(s->terminations.load(), 2);
        close(c);
    });
}

// ---- the echo sample ----------------------------------------------------------------------------

TEST(SocketServerTest, EchoSampleAnswersAfterItsDelay) {
    tolmtest::OnALoopbackOfItsOwn([&] {
        LogCapture log(kModule);
        const uint16_t port = kPort;
        SocketServerSimpleExecutor executor(std::make_unique<UtilsCpp::SampleEchoServer>("Echo", kModule));
        executor.RegisterSock(Loopback(port), 0);
        int a = Connect(port), b = Connect(port);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        timeval tv{12, 0};
        // The answer comes after about 5 s, too close to the limit set by Connect. 12 s lies
        // beyond the upper bound of 11 s checked below, so a late answer fails there with its
        // time.
        setsockopt(a, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint32_t start = U_GetTickCount();
        Send(a, "ping");
        Send(b, "lost");
        // The text must have been read by the server before its client goes away; otherwise the
        // test would not reach the case of an answer that is queued for a closed client.
        ASSERT_TRUE(WaitFor([&] { return log.contains("msg recv : lost"); }));
        close(b); // before its answer: the queued text is dropped
        EXPECT_EQ(Receive(a), "ping");
        uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
        EXPECT_GE(elapsed, 4900u);
        EXPECT_LT(elapsed, 11000u);
        // The server logs its answer after sending it: the reply can arrive first.
        EXPECT_TRUE(WaitFor([&] { return log.contains("msg sent : ping"); }));
        // Looked at only after "ping" has been answered: before the delay is over the line would
        // be absent in any case.
        EXPECT_FALSE(log.contains("msg sent : lost"));
        executor.UnregisterAll();
        close(a);
    });
}

} // namespace

} // namespace socket_server_test
