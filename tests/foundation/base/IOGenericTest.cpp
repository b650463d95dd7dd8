#include "foundation/base/IOGeneric.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "support/AssertCapture.h"
#include "support/ScopedFd.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace io_generic_test {

namespace {

using tolmtest::AssertCapture;

using Fd = tolmtest::ScopedFd;

struct Pipe {
    Fd r, w;
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        r.reset(fds[0]);
        w.reset(fds[1]);
    }
    void put(const std::string& s) const { ASSERT_EQ(write(w.get(), s.data(), s.size()), (ssize_t)s.size()); }
};

struct SocketPair {
    Fd a, b;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a.reset(fds[0]);
        b.reset(fds[1]);
    }
};

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

uint32_t ElapsedSince(uint32_t start) {
    return U_TickElapsed(start, U_GetTickCount());
}

// Runs a function on a thread after a delay; joined at the end of the scope.
class Later {
public:
    Later(int delayMs, std::function<void()> fn)
        : m_thread([delayMs, fn = std::move(fn)] {
              std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
              fn();
          }) {}
    ~Later() { m_thread.join(); }

private:
    std::thread m_thread;
};

// The scheduler's state of a thread of this process: 'S' while it sleeps in a wait, 'R' while it
// runs or is about to; '?' once it is gone.
char ThreadState(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    return name == std::string::npos || name + 2 >= text.size() ? '?' : text[name + 2];
}

// The race of a timed transfer with another user of its descriptor, made to happen every time:
// the transfer runs on a thread of the lowest priority pinned to the processor of a driver
// thread, so that what the driver does to the descriptor wakes it without letting it run; the
// driver then signals it, gives it back a normal priority, and sleeps. The woken wait sees the
// descriptor ready and returns, and the signal's handler, which runs before the next
// instruction, takes the input (or the room) first, as another reader (or writer) of the
// descriptor would: the read or write that follows finds the descriptor not ready.
class RaceWithAnotherUser {
public:
    struct Outcome {
        int status = -1;
        size_t count = 0;
        uint32_t elapsedMs = 0;
        bool taken = false; // the handler took the input or the room
    };

    // `fill`: the handler fills the descriptor (a writer came first); else it drains it.
    RaceWithAnotherUser(int fd, bool fill) {
        s_fd = fd;
        s_fill = fill;
        struct sigaction sa {};
        sa.sa_handler = TakeFirst;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR2, &sa, &m_old);
    }
    ~RaceWithAnotherUser() { sigaction(SIGUSR2, &m_old, nullptr); }

    // `transfer` on the low thread; on the driver, once it waits: `wake`, the signal, and once
    // the handler has run, `then` with whether it took the descriptor's input or room.
    Outcome run(const std::function<int(size_t* count)>& transfer, const std::function<void()>& wake,
                const std::function<void(bool taken)>& then) {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        EXPECT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
        int cpu = 0;
        while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &cpus))
            cpu++;
        CPU_ZERO(&cpus);
        CPU_SET(cpu, &cpus);
        s_handled = 0;
        Outcome out;
        std::atomic<pid_t> tid{0};
        std::atomic<bool> ended{false};
        std::thread low([&] {
            EXPECT_EQ(pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus), 0);
            sched_param lowest{};
            EXPECT_EQ(pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest), 0);
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            const uint32_t start = U_GetTickCount();
            out.status = transfer(&out.count);
            out.elapsedMs = U_TickElapsed(start, U_GetTickCount());
            ended = true;
        });
        const pthread_t lowThread = low.native_handle();
        std::thread driver([&] {
            EXPECT_EQ(pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus), 0);
            EXPECT_TRUE(tolmtest::WaitFor([&] { return tid != 0 && ThreadState(tid) == 'S'; }, 30000));
            wake();
            pthread_kill(lowThread, SIGUSR2);
            // The signal is pending: the handler now runs before anything else the thread does,
            // whatever its priority. Its lowest one would let a busy processor starve it for longer
            // than any wait here. A transfer that was done before the signal came (a round whose
            // race was lost, which the callers run again) may have no thread left to give a
            // priority or a handler to.
            sched_param normal{};
            const int given = pthread_setschedparam(lowThread, SCHED_OTHER, &normal);
            EXPECT_TRUE(given == 0 || ended) << given;
            EXPECT_TRUE(tolmtest::WaitFor([&] { return s_handled != 0 || ended; }, 30000));
            out.taken = s_handled > 0;
            then(out.taken);
        });
        driver.join();
        low.join();
        return out;
    }

private:
    static void TakeFirst(int) {
        const int saved = errno;
        char buf[PIPE_BUF];
        ssize_t n;
        if (s_fill) {
            memset(buf, 'h', sizeof buf);
            n = write(s_fd, buf, sizeof buf);
        } else {
            n = read(s_fd, buf, sizeof buf);
        }
        s_handled = n > 0 ? 1 : -1;
        errno = saved;
    }

    static inline std::atomic<int> s_fd{-1};
    static inline std::atomic<bool> s_fill{false};
    static inline std::atomic<int> s_handled{0}; // 0 not run yet, 1 took input or room, -1 found none
    struct sigaction m_old {};
};

std::atomic<int> s_signals{0};
void CountSignal(int) {
    s_signals++;
}

// Sends SIGUSR1, handled without SA_RESTART, to the calling thread at the given moments.
class Interrupter {
public:
    explicit Interrupter(std::vector<int> atMs) {
        struct sigaction sa {};
        sa.sa_handler = CountSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, &m_old);
        s_signals = 0;
        pthread_t target = pthread_self();
        m_thread = std::thread([target, atMs = std::move(atMs)] {
            int last = 0;
            for (int at : atMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(at - last));
                last = at;
                pthread_kill(target, SIGUSR1);
            }
        });
    }
    ~Interrupter() {
        m_thread.join();
        sigaction(SIGUSR1, &m_old, nullptr);
    }

private:
    struct sigaction m_old {};
    std::thread m_thread;
};

// ---- single waits ---------------------------------------------------------------------------

TEST(IOGenericTest, WaitReadableLooksOnceWithLimitZero) {
    Pipe p;
    int err = -1;
    uint32_t start = U_GetTickCount();
    EXPECT_FALSE(U_IOWaitReadable(p.r.get(), 0, &err));
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_LT(ElapsedSince(start), 50u);

    p.put("x");
    EXPECT_TRUE(U_IOWaitReadable(p.r.get(), 0, &err));
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(U_IOWaitReadable(p.r.get(), 0, nullptr));
    // Limits beyond what one poll takes, and no limit, return as soon as input is there.
    EXPECT_TRUE(U_IOWaitReadable(p.r.get(), U_MAX_TIMEOUT, &err));
    EXPECT_TRUE(U_IOWaitReadable(p.r.get(), 4294967294u, &err));
    EXPECT_TRUE(U_IOWaitReadable(p.r.get(), U_INFINITE_TIMEOUT, &err));
}

TEST(IOGenericTest, WaitReadableIsNeitherCutShortNorStretchedBySignals) {
    Pipe p;
    int err = -1;
    uint32_t start = U_GetTickCount();
    bool ready;
    {
        Interrupter sig({300, 600, 900});
        ready = U_IOWaitReadable(p.r.get(), 1000, &err);
    }
    uint32_t elapsed = ElapsedSince(start);
    EXPECT_FALSE(ready);
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_GE(s_signals.load(), 1);
    // The remaining time is measured in whole ticks: at most one millisecond is lost.
    EXPECT_GE(elapsed, 999u);
    EXPECT_LT(elapsed, 1600u);
}

TEST(IOGenericTest, WaitWithoutLimitSurvivesSignalsUntilInput) {
    Pipe p;
    int err = -1;
    uint32_t start = U_GetTickCount();
    bool ready;
    {
        Interrupter sig({50, 100});
        Later writer(200, [&] { p.put("x"); });
        ready = U_IOWaitReadable(p.r.get(), U_INFINITE_TIMEOUT, &err);
    }
    EXPECT_TRUE(ready);
    EXPECT_EQ(err, 0);
    EXPECT_GE(ElapsedSince(start), 199u);
}

TEST(IOGenericTest, WaitReportsTheConditionOfTheDescriptor) {
    int err = -1;
    {
        // A socket whose peer closed has input: the end of the stream.
        SocketPair s;
        s.b.reset();
        EXPECT_TRUE(U_IOWaitReadable(s.a.get(), 100, &err));
        EXPECT_EQ(err, 0);
    }
    {
        // An empty pipe without writers hangs up.
        Pipe p;
        p.w.reset();
        EXPECT_FALSE(U_IOWaitReadable(p.r.get(), 100, &err));
        EXPECT_EQ(err, EWPOLLHUP);
    }
    {
        // The write end of a pipe without readers reports an error condition (and no input).
        Pipe p;
        p.r.reset();
        EXPECT_FALSE(U_IOWaitReadable(p.w.get(), 100, &err));
        EXPECT_EQ(err, EWPOLLERR);
    }
    {
        // A closed descriptor number is invalid.
        Pipe p;
        int closedFd = p.r.get();
        p.r.reset();
        EXPECT_FALSE(U_IOWaitReadable(closedFd, 100, &err));
        EXPECT_EQ(err, EWPOLLNVAL);
    }
    {
        Pipe p;
        EXPECT_TRUE(U_IOWaitWritable(p.w.get(), 0, &err));
        EXPECT_EQ(err, 0);
    }
    EXPECT_FALSE(U_IOWaitReadable(-1, 0, &err));
    EXPECT_EQ(err, EWINVAL);
    EXPECT_FALSE(U_IOWaitWritable(-3, 0, &err));
    EXPECT_EQ(err, EWINVAL);
}

TEST(IOGenericTest, WaitReadableExWaitsForWhatTheRecordAsks) {
    // Priority input: out-of-band data on a loopback TCP connection.
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Fd server(accept(listener.get(), nullptr, nullptr));
    ASSERT_GE(server.get(), 0);

    int err = -1;
    U_IOWaitRec urgentOnly{server.get(), 0, 1};
    U_IOWaitRec inputOnly{server.get(), 1, 0};
    U_IOWaitRec nothing{server.get(), 0, 0};
    EXPECT_FALSE(U_IOWaitReadableEx(&urgentOnly, 0, &err));
    EXPECT_EQ(err, EWTIMEDOUT);

    ASSERT_EQ(send(client.get(), "n", 1, 0), 1);
    EXPECT_TRUE(U_IOWaitReadableEx(&inputOnly, 1000, &err));
    EXPECT_FALSE(U_IOWaitReadableEx(&urgentOnly, 50, &err));
    EXPECT_EQ(err, EWTIMEDOUT);

    ASSERT_EQ(send(client.get(), "u", 1, MSG_OOB), 1);
    EXPECT_TRUE(U_IOWaitReadableEx(&urgentOnly, 1000, &err));
    EXPECT_EQ(err, 0);

    EXPECT_FALSE(U_IOWaitReadableEx(&nothing, 0, &err));
    EXPECT_EQ(err, EWINVAL);
    EXPECT_FALSE(U_IOWaitReadableEx(nullptr, 0, &err));
    EXPECT_EQ(err, EWINVAL);
}

// ---- waits on several descriptors -----------------------------------------------------------

TEST(IOGenericTest, WaitOneReadableGivesTheLowestIndexThatReported) {
    Pipe p[3];
    int fds[3] = {p[0].r.get(), p[1].r.get(), p[2].r.get()};
    int err = -1;

    uint32_t start = U_GetTickCount();
    EXPECT_EQ(U_IOWaitOneReadable(fds, 3, 100, &err), -1);
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_GE(ElapsedSince(start), 99u);

    p[1].put("b");
    p[2].put("c");
    EXPECT_EQ(U_IOWaitOneReadable(fds, 3, 100, &err), 1);
    EXPECT_EQ(err, 0);

    // A hang-up at a lower index decides, as the complement of its index.
    p[0].w.reset();
    EXPECT_EQ(U_IOWaitOneReadable(fds, 3, 100, &err), ~0);
    EXPECT_EQ(err, EWPOLLHUP);

    EXPECT_EQ(U_IOWaitOneReadable(fds, 0, 100, &err), -1);
    EXPECT_EQ(err, EWINVAL);
}

TEST(IOGenericTest, WaitOneReadableTakesMoreThanSixteenDescriptorsAndInputArrivingLater) {
    std::vector<Pipe> pipes(20);
    std::vector<int> fds;
    for (auto& p : pipes)
        fds.push_back(p.r.get());
    int err = -1;
    uint32_t start = U_GetTickCount();
    int index;
    {
        Later writer(100, [&] { pipes[19].put("z"); });
        index = U_IOWaitOneReadable(fds.data(), 20, 5000, &err);
    }
    EXPECT_EQ(index, 19);
    EXPECT_EQ(err, 0);
    EXPECT_GE(ElapsedSince(start), 99u);
}

TEST(IOGenericTest, WaitOneReadableAssertsAMissingStatus) {
    Pipe p;
    p.put("x");
    int fd = p.r.get();
    AssertCapture asserts;
    EXPECT_EQ(U_IOWaitOneReadable(&fd, 1, 0, nullptr), 0);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("err != NULL"), std::string::npos);
}

TEST(IOGenericTest, WaitOneReadableExHonoursEachRecord) {
    Pipe p[2];
    p[0].put("a");
    p[1].put("b");
    U_IOWaitRec recs[2] = {{p[0].r.get(), 0, 1}, {p[1].r.get(), 1, 0}};
    int err = -1;
    // The first record asks only for priority input, which a pipe never has.
    EXPECT_EQ(U_IOWaitOneReadableEx(recs, 2, 100, &err), 1);
    EXPECT_EQ(err, 0);
    recs[1].readable = 0;
    EXPECT_EQ(U_IOWaitOneReadableEx(recs, 2, 50, &err), -1);
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_EQ(U_IOWaitOneReadableEx(nullptr, 2, 50, &err), -1);
    EXPECT_EQ(err, EWINVAL);
}

TEST(IOGenericTest, WaitAllReadableRefusesBadCountsAndLimits) {
    std::vector<Pipe> pipes(17);
    std::vector<int> fds;
    for (auto& p : pipes) {
        p.put("x");
        fds.push_back(p.r.get());
    }
    int err = -1;
    EXPECT_FALSE(U_IOWaitAllReadable(fds.data(), 17, 100, &err));
    EXPECT_EQ(err, EWINVAL);
    EXPECT_FALSE(U_IOWaitAllReadable(fds.data(), 0, 100, &err));
    EXPECT_EQ(err, EWINVAL);
    EXPECT_FALSE(U_IOWaitAllReadable(fds.data(), 2, 4294907296u, &err));
    EXPECT_EQ(err, EWINVAL);
    EXPECT_FALSE(U_IOWaitAllReadable(fds.data(), 2, 4294967294u, &err));
    EXPECT_EQ(err, EWINVAL);
    EXPECT_FALSE(U_IOWaitAllReadable(nullptr, 2, 100, &err));
    EXPECT_EQ(err, EWINVAL);

    EXPECT_TRUE(U_IOWaitAllReadable(fds.data(), 16, U_MAX_TIMEOUT, &err));
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(U_IOWaitAllReadable(fds.data(), 16, U_INFINITE_TIMEOUT, nullptr));
    EXPECT_TRUE(U_IOWaitAllReadable(fds.data(), 16, 0, &err));
}

TEST(IOGenericTest, WaitAllReadableTimesOutWhileOneStaysSilent) {
    Pipe a, b;
    a.put("x");
    int fds[2] = {a.r.get(), b.r.get()};
    int err = -1;
    EXPECT_FALSE(U_IOWaitAllReadable(fds, 2, 0, &err));
    EXPECT_EQ(err, EWTIMEDOUT);

    uint32_t start = U_GetTickCount();
    EXPECT_FALSE(U_IOWaitAllReadable(fds, 2, 200, &err));
    EXPECT_EQ(err, EWTIMEDOUT);
    uint32_t elapsed = ElapsedSince(start);
    EXPECT_GE(elapsed, 199u);
    EXPECT_LT(elapsed, 1000u);

    b.w.reset();
    EXPECT_FALSE(U_IOWaitAllReadable(fds, 2, 200, &err));
    EXPECT_EQ(err, EWPOLLHUP);
}

TEST(IOGenericTest, WaitAllReadableNeedsInputOnAllAtTheSameMoment) {
    Pipe a, b;
    a.put("x");
    int fds[2] = {a.r.get(), b.r.get()};
    int err = -1;
    uint32_t start = U_GetTickCount();
    bool all;
    {
        // a has input at first but loses it before b gets some; it comes back later.
        Later drain(50, [&] {
            char c;
            EXPECT_EQ(read(a.r.get(), &c, 1), 1);
        });
        Later feedB(100, [&] { b.put("y"); });
        Later feedA(250, [&] { a.put("z"); });
        all = U_IOWaitAllReadable(fds, 2, 5000, &err);
    }
    EXPECT_TRUE(all);
    EXPECT_EQ(err, 0);
    EXPECT_GE(ElapsedSince(start), 249u);
}

// ---- timed reads ----------------------------------------------------------------------------

TEST(IOGenericTest, ReadTimedCollectsWhatArrivesAndStopsAtFullBuffer) {
    Pipe p;
    char buf[16];
    size_t n = 99;

    uint32_t start = U_GetTickCount();
    EXPECT_EQ(U_IOReadTimed(p.r.get(), buf, sizeof buf, &n, 150), EWTIMEDOUT);
    EXPECT_EQ(n, 0u);
    EXPECT_GE(ElapsedSince(start), 149u);

    p.put("hello");
    EXPECT_EQ(U_IOReadTimed(p.r.get(), buf, sizeof buf, &n, 500), 0);
    EXPECT_EQ(std::string(buf, n), "hello");

    p.put("abcdef");
    EXPECT_EQ(U_IOReadTimed(p.r.get(), buf, 4, &n, 500), 0);
    EXPECT_EQ(std::string(buf, n), "abcd");
    EXPECT_EQ(U_IOReadTimed(p.r.get(), buf, sizeof buf, &n, 500), 0);
    EXPECT_EQ(std::string(buf, n), "ef");
}

TEST(IOGenericTest, ReadTimedExInterCharacterLimit) {
    Pipe p;
    char buf[16];
    size_t n = 0;
    {
        // Limit 0: the call returns after its first read.
        p.put("a");
        Later more(80, [&] { p.put("b"); });
        EXPECT_EQ(U_IOReadTimedEx(p.r.get(), buf, sizeof buf, &n, 500, 0), 0);
        EXPECT_EQ(std::string(buf, n), "a");
    }
    EXPECT_EQ(U_IOReadTimed(p.r.get(), buf, sizeof buf, &n, 500), 0);
    EXPECT_EQ(std::string(buf, n), "b");
    {
        // A longer limit keeps the pieces of one message together.
        p.put("c");
        Later more(80, [&] { p.put("d"); });
        EXPECT_EQ(U_IOReadTimedEx(p.r.get(), buf, sizeof buf, &n, 500, 400), 0);
        EXPECT_EQ(std::string(buf, n), "cd");
    }
    {
        // The default (10 ms) does not wait for a piece 80 ms later.
        p.put("e");
        Later more(80, [&] { p.put("f"); });
        AssertCapture asserts;
        EXPECT_EQ(U_IOReadTimedEx(p.r.get(), buf, sizeof buf, &n, 500, 65535), 0);
        EXPECT_EQ(std::string(buf, n), "e");
        EXPECT_EQ(asserts.count(), 0u);
    }
    EXPECT_EQ(U_IOReadTimed(p.r.get(), buf, sizeof buf, &n, 500), 0);
    EXPECT_EQ(std::string(buf, n), "f");
}

TEST(IOGenericTest, ReadTimedExAssertsAnInterCharacterLimitAboveTheFirst) {
    Pipe p;
    p.put("a");
    char buf[4];
    size_t n = 0;
    AssertCapture asserts;
    EXPECT_EQ(U_IOReadTimedEx(p.r.get(), buf, sizeof buf, &n, 20, 30), 0);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("timeout2 <= timeout1"), std::string::npos);
}

TEST(IOGenericTest, ReadTimedAtEndOfStream) {
    char buf[16];
    size_t n = 0;
    {
        // A socket's end of stream: what came before is returned, the end itself is asserted.
        SocketPair s;
        ASSERT_EQ(write(s.b.get(), "xy", 2), 2);
        s.b.reset();
        AssertCapture asserts;
        EXPECT_EQ(U_IOReadTimed(s.a.get(), buf, sizeof buf, &n, 200), 0);
        EXPECT_EQ(std::string(buf, n), "xy");
        EXPECT_EQ(U_IOReadTimed(s.a.get(), buf, sizeof buf, &n, 200), EWREAD);
        EXPECT_EQ(n, 0u);
        EXPECT_GE(asserts.count(), 1u);
    }
    {
        // An empty pipe without writers hangs up.
        Pipe p;
        p.put("z");
        p.w.reset();
        EXPECT_EQ(U_IOReadTimed(p.r.get(), buf, sizeof buf, &n, 200), 0);
        EXPECT_EQ(std::string(buf, n), "z");
        EXPECT_EQ(U_IOReadTimed(p.r.get(), buf, sizeof buf, &n, 200), EWPOLLHUP);
    }
}

TEST(IOGenericTest, ReadTimedIsNotCutShortBySignals) {
    Pipe p;
    char buf[8];
    size_t n = 0;
    uint32_t start = U_GetTickCount();
    int status;
    {
        Interrupter sig({100, 200});
        status = U_IOReadTimed(p.r.get(), buf, sizeof buf, &n, 400);
    }
    EXPECT_EQ(status, EWTIMEDOUT);
    EXPECT_GE(ElapsedSince(start), 399u);
}

TEST(IOGenericTest, ReadTimedWaitsAgainWhenAnotherReaderTookTheInput) {
    // The input that ended the wait is gone when the read comes: the read goes back to waiting
    // for what its limit leaves, and ends with the next input or at the limit.
    for (const bool more : {true, false}) {
        SCOPED_TRACE(more ? "more input later" : "nothing more");
        Pipe p;
        SetNonBlocking(p.r.get());
        RaceWithAnotherUser race(p.r.get(), false);
        const uint32_t limitMs = more ? 30000 : 1500;
        char c = 0;
        // A round whose signal came only after the read is done again: the race is the point.
        RaceWithAnotherUser::Outcome out;
        for (int round = 0; round < 5 && !out.taken; round++) {
            c = 0;
            out = race.run([&](size_t* count) { return U_IOReadTimedEx(p.r.get(), &c, 1, count, limitMs, 0); },
                           [&] { p.put("x"); },
                           [&](bool taken) {
                               if (taken && more)
                                   p.put("y");
                           });
        }
        ASSERT_TRUE(out.taken);
        if (more) {
            EXPECT_EQ(out.status, 0);
            EXPECT_EQ(out.count, 1u);
            EXPECT_EQ(c, 'y');
        } else {
            EXPECT_EQ(out.status, EWTIMEDOUT);
            EXPECT_EQ(out.count, 0u);
            EXPECT_GE(out.elapsedMs, limitMs - 1);
        }
    }
}

TEST(IOGenericTest, ReadTimedOverAPseudoTerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Fd m(master), s(slave);
    struct termios tio {};
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    cfmakeraw(&tio);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);

    ASSERT_EQ(write(master, "\x01\x03\x00", 3), 3);
    char buf[32];
    size_t n = 0;
    EXPECT_EQ(U_IOReadTimed(slave, buf, sizeof buf, &n, 500), 0);
    EXPECT_EQ(std::string(buf, n), std::string("\x01\x03\x00", 3));

    // Input not read yet is discarded by a flush.
    ASSERT_EQ(write(master, "stale", 5), 5);
    ASSERT_TRUE(U_IOWaitReadable(slave, 500, nullptr));
    EXPECT_EQ(U_IOFlushPendingInput(slave), 0);
    EXPECT_EQ(U_IOReadTimed(slave, buf, sizeof buf, &n, 50), EWTIMEDOUT);
}

TEST(IOGenericTest, FlushPendingInputRefusesWhatIsNoTerminal) {
    Pipe p;
    EXPECT_EQ(U_IOFlushPendingInput(-1), EWINVAL);
    EXPECT_EQ(U_IOFlushPendingInput(p.r.get()), ENOTTY);
}

TEST(IOGenericTest, ReadStrVariantsTerminateAndRefuseTinyBuffers) {
    Pipe p;
    char buf[8];
    size_t n = 0;
    EXPECT_EQ(U_IOReadTimedStr(p.r.get(), buf, 1, &n, 0), EWINVAL);
    EXPECT_EQ(U_IOReadFastStr(p.r.get(), buf, 1, &n), EWINVAL);

    p.put("hello");
    EXPECT_EQ(U_IOReadTimedStr(p.r.get(), buf, 4, &n, 200), 0);
    EXPECT_STREQ(buf, "hel");
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(U_IOReadFastStr(p.r.get(), buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "lo");

    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(U_IOReadTimedStr(p.r.get(), buf, sizeof buf, nullptr, 20), EWTIMEDOUT);
    EXPECT_STREQ(buf, "");
}

TEST(IOGenericTest, ReadFastMakesOneReadWithoutWaiting) {
    Pipe p;
    SetNonBlocking(p.r.get());
    char buf[8];
    size_t n = 99;
    EXPECT_EQ(U_IOReadFast(p.r.get(), buf, sizeof buf, &n), EAGAIN);
    EXPECT_EQ(n, 0u);
    p.put("abc");
    EXPECT_EQ(U_IOReadFast(p.r.get(), buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "abc");
    p.w.reset();
    EXPECT_EQ(U_IOReadFast(p.r.get(), buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 0u);
}

TEST(IOGenericTest, ArgumentsAreChecked) {
    Pipe p;
    char buf[8];
    size_t n = 0;
    struct Case {
        const char* name;
        int status;
    } cases[] = {
        {"ReadTimed fd", U_IOReadTimed(-1, buf, sizeof buf, &n, 0)},
        {"ReadTimed buf", U_IOReadTimed(p.r.get(), nullptr, sizeof buf, &n, 0)},
        {"ReadTimed count", U_IOReadTimed(p.r.get(), buf, sizeof buf, nullptr, 0)},
        {"ReadTimed size", U_IOReadTimed(p.r.get(), buf, 0, &n, 0)},
        {"ReadTimedEx size", U_IOReadTimedEx(p.r.get(), buf, 0, &n, 0, 0)},
        {"ReadFast fd", U_IOReadFast(-1, buf, sizeof buf, &n)},
        {"ReadFast count", U_IOReadFast(p.r.get(), buf, sizeof buf, nullptr)},
        {"ReadPolling buf", U_IOReadPolling(p.r.get(), nullptr, sizeof buf, &n, 0, 0)},
        {"WriteTimed size", U_IOWriteTimed(p.w.get(), buf, 0, &n, 0)},
        {"WriteTimed fd", U_IOWriteTimed(-1, buf, 1, &n, 0)},
        {"WriteTimed count", U_IOWriteTimed(p.w.get(), buf, 1, nullptr, 0)},
        {"WriteFast buf", U_IOWriteFast(p.w.get(), nullptr, 1, &n)},
        {"WriteFast size", U_IOWriteFast(p.w.get(), buf, 0, &n)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.status, EWINVAL) << c.name;
}

TEST(IOGenericTest, ReadPollingRetriesEmptyReadsUntilDataOrTheLimit) {
    tolmtest::TempDir dir;
    std::string path = dir.write("growing", "");
    Fd reader(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Fd appender(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    char buf[16];
    size_t n = 99;

    // A file at its end reads 0 bytes each time.
    EXPECT_EQ(U_IOReadPolling(reader.get(), buf, sizeof buf, &n, 0, 5), EWTIMEDOUT);
    EXPECT_EQ(n, 0u);
    uint32_t start = U_GetTickCount();
    EXPECT_EQ(U_IOReadPolling(reader.get(), buf, sizeof buf, &n, 120, 10), EWTIMEDOUT);
    EXPECT_GE(ElapsedSince(start), 120u);

    int status;
    {
        Later grow(60, [&] { ASSERT_EQ(write(appender.get(), "data", 4), 4); });
        status = U_IOReadPolling(reader.get(), buf, sizeof buf, &n, 5000, 5);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(buf, n), "data");

    EXPECT_EQ(U_IOReadPolling(-1, buf, sizeof buf, &n, 0, 0), EWINVAL);
    Fd writeOnly(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_EQ(U_IOReadPolling(writeOnly.get(), buf, sizeof buf, &n, 100, 0), EBADF);
}

// ---- writes ---------------------------------------------------------------------------------

TEST(IOGenericTest, WriteTimedStopsSoonAfterTheDescriptorStopsTakingOutput) {
    Pipe p;
    SetNonBlocking(p.w.get());
    std::vector<char> data(1 << 20, 'd');
    size_t n = 0;
    uint32_t start = U_GetTickCount();
    // The pipe takes what fits; the waits after the first are of at most 10 ms.
    EXPECT_EQ(U_IOWriteTimed(p.w.get(), data.data(), data.size(), &n, 3000), EWTIMEDOUT);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, data.size());
    EXPECT_LT(ElapsedSince(start), 1500u);

    // Now full: the first wait takes the whole limit.
    start = U_GetTickCount();
    EXPECT_EQ(U_IOWriteTimed(p.w.get(), data.data(), 10, &n, 150), EWTIMEDOUT);
    EXPECT_EQ(n, 0u);
    EXPECT_GE(ElapsedSince(start), 149u);
}

// One U_IOWriteTimed of data to a pipe drained by a reader thread; true when all arrived intact.
bool WriteAllToReader(const std::string& data) {
    Pipe p;
    SetNonBlocking(p.w.get());
    std::string received(data.size(), ' ');
    size_t got = 0;
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        reading = true;
        ssize_t r;
        while (got < received.size() && (r = read(p.r.get(), &received[got], received.size() - got)) > 0)
            got += static_cast<size_t>(r);
    });
    while (!reading)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // let the reader block in read
    size_t n = 0;
    int status = U_IOWriteTimed(p.w.get(), data.data(), data.size(), &n, 5000);
    p.w.reset();
    reader.join();
    EXPECT_EQ(got, n);
    EXPECT_EQ(received.compare(0, got, data, 0, got), 0);
    return status == 0 && n == data.size() && got == data.size();
}

TEST(IOGenericTest, WriteTimedWritesEverythingToAReader) {
    // Four times what the pipe holds: after its first write the writer waits at most 10 ms at a
    // time for room, so the reader must get the processor within that. On a loaded machine it
    // may not: a few attempts are allowed.
    std::string data(256 * 1024, ' ');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>('a' + i % 26);
    bool done = false;
    for (int attempt = 0; attempt < 5 && !done; attempt++)
        done = WriteAllToReader(data);
    EXPECT_TRUE(done);
}

TEST(IOGenericTest, WriteTimedWaitsAgainWhenAnotherWriterTookTheRoom) {
    // A pipe that holds one atomic write, full: the room that ended the wait is taken again when
    // the write comes. The write goes back to waiting for what its limit leaves, and ends once
    // there is room again or at the limit.
    for (const bool room : {true, false}) {
        SCOPED_TRACE(room ? "room again later" : "no room again");
        Pipe p;
        SetNonBlocking(p.w.get());
        SetNonBlocking(p.r.get()); // every drain finds what it takes already there
        ASSERT_GE(fcntl(p.w.get(), F_SETPIPE_SZ, PIPE_BUF), 0);
        ASSERT_EQ(fcntl(p.w.get(), F_GETPIPE_SZ), PIPE_BUF) << "a pipe of one page of another size";
        RaceWithAnotherUser race(p.w.get(), true);
        const uint32_t limitMs = room ? 30000 : 1500;
        const std::string data(PIPE_BUF, 'a');
        // What the pipe holds, at most one write's worth.
        auto drain = [&] {
            std::string got(PIPE_BUF, ' ');
            size_t n = 0;
            for (ssize_t r; n < got.size() && (r = read(p.r.get(), &got[n], got.size() - n)) > 0;)
                n += static_cast<size_t>(r);
            return got.substr(0, n);
        };
        p.put(std::string(PIPE_BUF, 'f'));
        std::string second;
        RaceWithAnotherUser::Outcome out;
        for (int round = 0; round < 5 && !out.taken; round++) {
            out = race.run([&](size_t* count) { return U_IOWriteTimed(p.w.get(), data.data(), data.size(), count,
                                                                      limitMs); },
                           [&] { EXPECT_EQ(drain().size(), data.size()); },
                           [&](bool taken) {
                               if (taken && room)
                                   second = drain();
                           });
            if (!out.taken) { // the write took the room: the pipe is full again for the next round
                EXPECT_EQ(out.status, 0);
            }
        }
        ASSERT_TRUE(out.taken);
        if (room) {
            EXPECT_EQ(second, std::string(PIPE_BUF, 'h'));
            EXPECT_EQ(out.status, 0);
            EXPECT_EQ(out.count, data.size());
            EXPECT_EQ(drain(), data);
        } else {
            EXPECT_EQ(out.status, EWTIMEDOUT);
            EXPECT_EQ(out.count, 0u);
            EXPECT_GE(out.elapsedMs, limitMs - 1);
        }
    }
}

TEST(IOGenericTest, WriteTimedToAPipeWithoutReader) {
    // The pipe takes output no more: poll reports it writable with an error condition, and the
    // write fails (SIGPIPE ignored here, as a process that writes to pipes and sockets does).
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    Pipe p;
    p.r.reset();
    size_t n = 99;
    EXPECT_EQ(U_IOWriteTimed(p.w.get(), "abc", 3, &n, 100), EPIPE);
    EXPECT_EQ(n, 0u);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(IOGenericTest, WriteFastMakesOneWrite) {
    Pipe p;
    SetNonBlocking(p.w.get());
    size_t n = 0;
    EXPECT_EQ(U_IOWriteFast(p.w.get(), "abc", 3, &n), 0);
    EXPECT_EQ(n, 3u);
    std::vector<char> data(1 << 20, 'd');
    EXPECT_EQ(U_IOWriteFast(p.w.get(), data.data(), data.size(), &n), EWWRITE);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, data.size());
    EXPECT_EQ(U_IOWriteFast(p.w.get(), data.data(), data.size(), &n), EAGAIN);
    EXPECT_EQ(n, 0u);
}

} // namespace

} // namespace io_generic_test
