#include "foundation/utils/Reactor.h"

#include "ExecutorTestTask.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/ThreadedExecutor.h"
#include "support/AssertCapture.h"
#include "support/KeyEventDevice.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace reactor_test {

namespace {

using tolmtest::WaitUntil;
using UtilsCpp::Event;

using EventReactor = UtilsCpp::BasicReactor<Event*, false, UtilsCpp::BasicReactorBase<Event*>>;
using FdReactor = UtilsCpp::BasicReactor<int, true, UtilsCpp::BasicReactorManagingUrgentDataBase<int>>;

constexpr int MODULE = 13;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    int r() const { return fds[0]; }
    int w() const { return fds[1]; }
    void CloseRead() {
        if (fds[0] >= 0)
            close(fds[0]);
        fds[0] = -1;
    }
    void CloseWrite() {
        if (fds[1] >= 0)
            close(fds[1]);
        fds[1] = -1;
    }
};

// Reads everything available; the count read (0 at end of stream).
size_t Drain(int fd) {
    char buf[256];
    size_t total = 0;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return total;
        total += static_cast<size_t>(n);
    }
}

// Runs a reactor on a thread of a threaded executor and stops it the way the application shell
// stops its signal executor.
class ReactorRun {
public:
    explicit ReactorRun(UtilsCpp::Runnable& reactor) : m_executor(1, "SigExecutor", MODULE) {
        m_executor.Execute(&reactor);
    }
    ~ReactorRun() { Stop(); }
    bool Stop() { return m_executor.WaitForTasks(m_executor.TerminateTasks() + 5000); }
    bool Ended(unsigned timeoutMs) { return m_executor.WaitForTasks(timeoutMs); }

private:
    UtilsCpp::ThreadedExecutor m_executor;
};

TEST(ReactorTest, TheLowestReadyEventIsServedFirstAndTheStopEventWinsOverAll) {
    Event a;
    Event b;
    std::mutex mutex;
    std::vector<std::string> calls;
    auto record = [&](const char* name) {
        return [&, name](Event* e) {
            e->Reset();
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(name);
        };
    };
    {
        EventReactor reactor(MODULE);
        reactor.Subscribe(&a, false, record("a"), 10000);
        reactor.Subscribe(&b, false, record("b"), 10000);
        b.SignalAll();
        a.SignalAll();
        ReactorRun run(reactor);
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return calls.size() == 2;
        }));
        EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    }
    calls.clear();

    // Stop event and both events set before Run: no callback at all.
    EventReactor reactor(MODULE);
    reactor.Subscribe(&a, false, record("a"), 10000);
    reactor.Subscribe(&b, false, record("b"), 5000);
    EXPECT_EQ(reactor.Terminate(), 10000u);
    a.SignalAll();
    b.SignalAll();
    reactor.Run();
    EXPECT_TRUE(calls.empty());
}

TEST(ReactorTest, SubscriptionsAreCheckedAndClosedOnceRunStarts) {
    FdReactor reactor(MODULE);
    EXPECT_THROW(reactor.Subscribe(
                     -1, false, [](int) {}, 0),
                 UtilsCpp::InvalidArgumentException);

    std::vector<std::unique_ptr<Pipe>> pipes;
    for (int i = 0; i < 16; ++i) {
        pipes.push_back(std::make_unique<Pipe>());
        reactor.Subscribe(
            pipes.back()->r(), false, [](int fd) { Drain(fd); }, 5000);
    }
    try {
        reactor.Subscribe(
            pipes[0]->r(), false, [](int) {}, 0);
        FAIL() << "a 17th subscription was accepted";
    } catch (const UtilsCpp::ContainerFullException& e) {
        EXPECT_NE(std::string(e.what()).find("Override container's max capacity"), std::string::npos);
    }

    EXPECT_EQ(reactor.Terminate(), 5000u);

    // Once Run has started, the list is closed.
    std::atomic<bool> called{false};
    {
        FdReactor second(MODULE);
        Pipe p;
        second.Subscribe(
            p.r(), false,
            [&](int fd) {
                Drain(fd);
                called = true;
            },
            0);
        ReactorRun run(second);
        ASSERT_EQ(write(p.w(), "x", 1), 1);
        ASSERT_TRUE(WaitUntil([&] { return called.load(); }));
        EXPECT_THROW(second.Subscribe(
                         p.r(), false, [](int) {}, 0),
                     UtilsCpp::NotAuthorizedException);
    }
}

TEST(ReactorTest, ServesManyPipesAndDropsOnlyTheOneWhoseWriterHungUp) {
    tolmtest::LogCapture log(MODULE);
    constexpr int PIPES = 12;
    constexpr int ROUNDS = 200;
    std::array<Pipe, PIPES> pipes;
    std::array<std::atomic<size_t>, PIPES> received{};
    std::array<std::atomic<int>, PIPES> calls{};
    FdReactor reactor(MODULE);
    for (int i = 0; i < PIPES; ++i)
        reactor.Subscribe(
            pipes[i].r(), false,
            [&, i](int fd) {
                ++calls[i];
                received[i] += Drain(fd);
            },
            10000);
    ReactorRun run(reactor);

    // Writers on several threads at once.
    std::vector<std::thread> writers;
    for (int i = 0; i < PIPES; ++i)
        writers.emplace_back([&, i] {
            for (int n = 0; n < ROUNDS; ++n) {
                while (write(pipes[i].w(), "ab", 2) != 2)
                    U_Sleep(1);
                if (n % 50 == 0)
                    U_Sleep(1);
            }
        });
    for (auto& t : writers)
        t.join();
    for (int i = 0; i < PIPES; ++i)
        ASSERT_TRUE(WaitUntil([&] { return received[i] == 2u * ROUNDS; })) << i << ": " << received[i];

    // The writer of pipe 5 goes away: its subscription is removed once, the others go on.
    const int hungUp = 5;
    const int hungUpFd = pipes[hungUp].r();
    pipes[hungUp].CloseWrite();
    const std::string deleted = "[Reactor] Delete fd " + std::to_string(hungUpFd) + " !\n";
    ASSERT_TRUE(WaitUntil([&] { return log.contains(deleted); }));
    const int callsAtHangUp = calls[hungUp];
    for (int i = 0; i < PIPES; ++i) {
        if (i == hungUp)
            continue;
        ASSERT_EQ(write(pipes[i].w(), "cde", 3), 3);
    }
    for (int i = 0; i < PIPES; ++i) {
        if (i == hungUp)
            continue;
        ASSERT_TRUE(WaitUntil([&] { return received[i] == 2u * ROUNDS + 3; })) << i;
    }
    EXPECT_EQ(calls[hungUp], callsAtHangUp);
    int deletions = 0;
    for (const auto& l : log.lines())
        if (l.text.find("[Reactor] Delete fd") != std::string::npos)
            ++deletions;
    EXPECT_EQ(deletions, 1);
    EXPECT_TRUE(run.Stop());
}

TEST(ReactorTest, ADescriptorInALastingErrorStateIsDroppedOnceWithoutSpinning) {
    tolmtest::AssertCapture asserts;
    tolmtest::LogCapture log(MODULE);
    // The write end of a pipe whose reader is gone reports an error condition for good.
    Pipe broken;
    broken.CloseRead();
    Pipe good;
    std::atomic<size_t> received{0};
    FdReactor reactor(MODULE);
    reactor.Subscribe(
        broken.w(), false, [](int) { ADD_FAILURE() << "callback of a broken descriptor"; }, 0);
    reactor.Subscribe(
        good.r(), false, [&](int fd) { received += Drain(fd); }, 0);
    ReactorRun run(reactor);
    const std::string deleted = "[Reactor] Delete fd " + std::to_string(broken.w()) + " !\n";
    ASSERT_TRUE(WaitUntil([&] { return log.contains(deleted); }));
    U_Sleep(200);
    ASSERT_EQ(write(good.w(), "xyz", 3), 3);
    ASSERT_TRUE(WaitUntil([&] { return received == 3u; }));
    EXPECT_TRUE(run.Stop());
    // One assertion line for the one failure: the loop did not go round on it.
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_EQ(asserts.messages()[0].rfind("***** [ASSERT] U_IOWaitOneReadableEx 30104 in Run (", 0), 0u)
        << asserts.messages()[0];
}

TEST(ReactorTest, TheStopEventWinsOverInputThatIsNeverConsumed) {
    Pipe p;
    std::atomic<int> calls{0};
    FdReactor reactor(MODULE);
    // The callback leaves the data where it is: the pipe stays readable for ever.
    reactor.Subscribe(
        p.r(), false,
        [&](int) {
            ++calls;
            U_Sleep(1);
        },
        2000);
    ASSERT_EQ(write(p.w(), "pending", 7), 7);
    ReactorRun run(reactor);
    ASSERT_TRUE(WaitUntil([&] { return calls > 5; }));
    uint32_t start = U_GetTickCount();
    EXPECT_TRUE(run.Stop());
    EXPECT_LT(U_TickElapsed(start, U_GetTickCount()), 2000u);
}

TEST(ReactorTest, ACallbackThatThrowsIsLoggedWithItsPositionAndCalledAgainLater) {
    tolmtest::LogCapture log(MODULE);
    Event first;
    Event throwing;
    std::atomic<int> calls{0};
    EventReactor reactor(MODULE);
    reactor.Subscribe(
        &first, false, [](Event* e) { e->Reset(); }, 0);
    reactor.Subscribe(
        &throwing, false,
        [&](Event* e) {
            e->Reset();
            ++calls;
            throw std::runtime_error("callback failed");
        },
        0);
    ReactorRun run(reactor);
    throwing.SignalAll();
    ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
    throwing.SignalAll();
    ASSERT_TRUE(WaitUntil([&] { return calls == 2; }));
    EXPECT_TRUE(run.Stop());
    EXPECT_TRUE(log.contains("[Reactor] Exception handling fd 1 : callback failed\n"));
}

// Priority input, as GPIO edge notifications arrive: out-of-band data on a loopback connection.
TEST(ReactorTest, AnUrgentSubscriptionSeesPriorityInput) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);

    std::atomic<char> urgentByte{0};
    FdReactor reactor(MODULE);
    reactor.Subscribe(
        server, true,
        [&](int fd) {
            char c = 0;
            if (recv(fd, &c, 1, MSG_OOB) == 1)
                urgentByte = c;
        },
        0);
    {
        ReactorRun run(reactor);
        // Normal data alone does not wake an urgent subscription.
        ASSERT_EQ(send(client, "n", 1, 0), 1);
        U_Sleep(100);
        EXPECT_EQ(urgentByte.load(), 0);
        ASSERT_EQ(send(client, "!", 1, MSG_OOB), 1);
        ASSERT_TRUE(WaitUntil([&] { return urgentByte.load() == '!'; }));
    }
    close(server);
    close(client);
    close(listener);
}

// ---- input-event reactor ----------------------------------------------------------------------

using tolmtest::KeyEventDevice;

std::string Record(int32_t sec, int32_t usec, uint16_t type, uint16_t code, int32_t value) {
    return tolmtest::KeyEventRecord(sec, usec, type, code, value);
}

TEST(InputEventReactorTest, CallsTheHandlerOfTheKeyCodeAndLogsTheOthers) {
    tolmtest::SandboxRoot root;
    KeyEventDevice device(root);
    tolmtest::AssertCapture asserts;
    tolmtest::LogCapture log(MODULE);

    std::mutex mutex;
    std::vector<UtilsCpp::input_event> powerEvents;
    UtilsCpp::InputEventReactor reactor("/dev/input/event0", MODULE);
    reactor.Subscribe(
        116,
        [&](const UtilsCpp::input_event& ev) {
            std::lock_guard<std::mutex> lock(mutex);
            powerEvents.push_back(ev);
        },
        10000);
    reactor.Subscribe(
        117, [](const UtilsCpp::input_event&) {}, 3000);
    ReactorRun run(reactor);

    device.Write(Record(1700000000, 250000, 1, 116, 1));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return powerEvents.size() == 1;
    }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(powerEvents[0].tv_sec, 1700000000);
        EXPECT_EQ(powerEvents[0].tv_usec, 250000);
        EXPECT_EQ(powerEvents[0].type, 1);
        EXPECT_EQ(powerEvents[0].code, 116);
        EXPECT_EQ(powerEvents[0].value, 1);
    }
    EXPECT_TRUE(log.contains("Input event detected: time:1700000000.250000 code:116 value:1\n"));

    device.Write(Record(1, 2, 0, 0, 0)); // a synchronisation report: nothing
    device.Write(Record(1, 2, 1, 30, 1));
    ASSERT_TRUE(WaitUntil([&] { return log.contains("Input event not supported: 30\n"); }));
    device.Write(Record(1, 2, 4, 4, 7)); // another type than a key: asserted, ignored
    ASSERT_TRUE(WaitUntil([&] { return asserts.count() >= 1; }));
    EXPECT_EQ(asserts.messages()[0].rfind("***** [ASSERT] ev.type = 4 in DispatchInputEvent (", 0), 0u);
    device.Write(std::string(10, '\x01'));
    ASSERT_TRUE(WaitUntil([&] { return log.contains("[MalformedDataException]"); }));
    EXPECT_TRUE(log.contains("[Reactor] Exception handling fd 0 : [MalformedDataException]"));

    // The reactor still serves the device after all of that.
    device.Write(Record(3, 4, 1, 116, 0));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return powerEvents.size() == 2;
    }));
    EXPECT_EQ(powerEvents[1].value, 0);
    EXPECT_EQ(reactor.Terminate(), 10000u);
    EXPECT_TRUE(run.Stop());
    EXPECT_EQ(asserts.count(), 1u);
}

TEST(InputEventReactorTest, RefusesAnEmptyPathAndEndsRunWhenTheDeviceCannotBeOpened) {
    EXPECT_THROW(UtilsCpp::InputEventReactor("", MODULE), UtilsCpp::InvalidArgumentException);

    tolmtest::SandboxRoot root;
    tolmtest::LogCapture log(MODULE);
    UtilsCpp::InputEventReactor reactor("/dev/input/event0", MODULE);
    EXPECT_THROW(reactor.Run(), UtilsCpp::InvalidArgumentException);
    EXPECT_TRUE(log.contains(root.host("/dev/input/event0")));
    EXPECT_THROW(reactor.Subscribe(
                     116, [](const UtilsCpp::input_event&) {}, 0),
                 UtilsCpp::NotAuthorizedException);
}

TEST(InputEventReactorTest, StopsWhileNoWriterEverOpenedTheDevice) {
    tolmtest::SandboxRoot root;
    std::filesystem::create_directories(root.host("/dev/input"));
    ASSERT_EQ(mkfifo(root.host("/dev/input/event0").c_str(), 0600), 0);
    UtilsCpp::InputEventReactor reactor("/dev/input/event0", MODULE);
    ReactorRun run(reactor);
    U_Sleep(50);
    EXPECT_TRUE(run.Stop());
}

} // namespace

} // namespace reactor_test
