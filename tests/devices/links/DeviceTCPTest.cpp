#include "devices/links/DeviceTCP.h"

#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Logger.h"
#include "support/CommTraceBoard.h"
#include "support/Loopback.h"
#include "support/ScopedFd.h"
#include "support/SilentTcpServer.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace device_tcp_test {

namespace {

using Device::DeviceTCP;
using tolmtest::CommTraceBoard;
using tolmtest::ScopedFd;

constexpr int kLog = trivial_logger::log_names::LOG_MODULE_MODBUS;

void Send(int fd, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Up to `size` bytes the peer received within the limit.
std::vector<uint8_t> Receive(int fd, size_t size, int timeoutMs = 2000) {
    std::vector<uint8_t> out;
    const uint32_t start = U_GetTickCount();
    while (out.size() < size && U_TickElapsed(start, U_GetTickCount()) < static_cast<uint32_t>(timeoutMs)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1)
            continue;
        uint8_t buf[256];
        ssize_t n = ::recv(fd, buf, std::min(sizeof buf, size - out.size()), 0);
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

void Reset(ScopedFd& fd) {
    linger l{1, 0};
    ASSERT_EQ(setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
    fd.reset();
}

bool IsOpenDescriptor(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// A link opened to a loopback listener, with the accepted far end.
class TcpLink : public testing::Test {
protected:
    void SetUp() override {
        link.open();
        ASSERT_TRUE(link.isOpened());
        peer.reset(listener.accept());
        ASSERT_GE(peer.get(), 0);
    }
    std::string name() const { return "127.0.0.1:" + std::to_string(listener.port()); }

    tolmtest::LoopbackListener listener;
    DeviceTCP link{"127.0.0.1", listener.port(), kLog};
    ScopedFd peer;
};

TEST(TcpLinkOpen, AHostTextThatIsNoDottedAddressFailsWithMalformedBeforeAnySocket) {
    for (const char* host : {"abc", "", "1.2.3", "256.1.1.1", "::1", "localhost"}) {
        SCOPED_TRACE(host);
        DeviceTCP link(host, 502, kLog);
        auto e = tolmtest::Thrown<UtilsCpp::SystemException>([&] { link.open(); });
        EXPECT_EQ(e.GetCode(), EWMALFORMED);
        EXPECT_FALSE(link.isOpened());
    }
}

TEST(TcpLinkOpen, ARefusedConnectionIsAnIOExceptionAndTheLinkStaysClosed) {
    uint16_t port = 0;
    ScopedFd bound(tolmtest::BindLoopback(&port, 0)); // bound, not listening: connects are refused
    DeviceTCP link("127.0.0.1", port, kLog);
    auto e = tolmtest::Thrown<UtilsCpp::IOException>([&] { link.open(); });
    EXPECT_NE(e.GetCode(), EWTIMEDOUT);
    EXPECT_FALSE(link.isOpened());
}

TEST(TcpLinkOpen, APeerWhoseBacklogIsFullTimesOutAfterTheLinkTimeout) {
    tolmtest::SilentTcpServer silent(tolmtest::SilentTcpServer::Accepting::No);
    silent.fillBacklog();
    DeviceTCP link("127.0.0.1", silent.port(), kLog);
    link.setReadTimeout(400);
    const uint32_t start = U_GetTickCount();
    auto e = tolmtest::Thrown<UtilsCpp::IOException>([&] { link.open(); });
    const uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
    EXPECT_EQ(e.GetCode(), EWTIMEDOUT);
    EXPECT_GE(elapsed, 350u);
    EXPECT_LT(elapsed, 3000u);
    EXPECT_FALSE(link.isOpened());
}

TEST(TcpLinkOpen, AnAddressStructureGivesTheDottedNameAndAClosedLinkReopens) {
    tolmtest::LoopbackListener listener;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listener.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    DeviceTCP link(addr, kLog);
    EXPECT_EQ(link.getHost(), "127.0.0.1");
    EXPECT_EQ(link.getPort(), listener.port());
    EXPECT_EQ(link.getName(), "127.0.0.1:" + std::to_string(listener.port()));
    EXPECT_FALSE(link.isOpened());
    for (int round = 0; round < 2; ++round) {
        link.open();
        ScopedFd far(listener.accept());
        ASSERT_GE(far.get(), 0);
        link.write(0x42);
        link.flush(nullptr);
        link.clear();
        EXPECT_EQ(Receive(far.get(), 1), std::vector<uint8_t>{0x42});
        link.close();
        EXPECT_FALSE(link.isOpened());
        EXPECT_EQ(Receive(far.get(), 1, 500), std::vector<uint8_t>{}); // end of stream at the far end
    }
}

TEST_F(TcpLink, FlushSendsTheWholeBufferInOneSendAndKeepsItUntilCleared) {
    const std::vector<uint8_t> frame{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x02};
    for (size_t i = 0; i < 6; ++i)
        link.write(frame[i]);
    link.writeByteArray(std::make_shared<ByteArray>(frame.data() + 6, 6));
    std::vector<uint8_t> sent{9, 9};
    link.flush(&sent);
    EXPECT_EQ(sent, frame);
    link.flush(nullptr); // no clear in between: the same frame again
    std::vector<uint8_t> twice = frame;
    twice.insert(twice.end(), frame.begin(), frame.end());
    EXPECT_EQ(Receive(peer.get(), twice.size()), twice);

    link.clear();
    auto e = tolmtest::Thrown<UtilsCpp::IOException>([&] { link.flush(&sent); });
    EXPECT_EQ(e.GetCode(), EWINVAL);
    EXPECT_EQ(sent, frame); // a refused flush leaves the copy alone
    EXPECT_TRUE(link.isOpened());
}

TEST_F(TcpLink, ASilentPeerTimesOutAfterTheReadTimeoutAndTheLinkStaysOpen) {
    link.setReadTimeout(300);
    std::vector<uint8_t> received;
    const uint32_t start = U_GetTickCount();
    EXPECT_THROW(link.read(&received), UtilsCpp::TimeoutException);
    const uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
    EXPECT_GE(elapsed, 250u);
    EXPECT_LT(elapsed, 3000u);
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(link.isOpened());
    Send(peer.get(), {0x07});
    EXPECT_EQ(link.read(&received), 0x07); // the link still carries the next reply
    EXPECT_EQ(received, std::vector<uint8_t>{0x07});
}

// Each read waits as long as the read timeout set before it says, on one open link: a shorter
// limit after a longer one and back, a slow reply within the limit, and no time at all, which
// still takes what is there.
TEST_F(TcpLink, EachReadWaitsForTheReadTimeoutSetBeforeIt) {
    struct Case {
        int timeoutMs;
        int replyAfterMs; // -1: no reply; 0: there before the read
        bool timesOut;
    };
    const Case cases[] = {{3000, 600, false}, {100, -1, true}, {3000, 600, false}, {150, -1, true},
                          {0, 0, false},      {0, -1, true},   {2000, 0, false}};
    uint8_t value = 0x10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timeoutMs << " ms, reply after " << c.replyAfterMs);
        link.setReadTimeout(c.timeoutMs);
        ++value;
        if (c.replyAfterMs == 0)
            Send(peer.get(), {value});
        std::thread late;
        if (c.replyAfterMs > 0)
            late = std::thread([&, value] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.replyAfterMs));
                Send(peer.get(), {value});
            });
        const uint32_t start = U_GetTickCount();
        if (c.timesOut) {
            EXPECT_THROW(link.read(nullptr), UtilsCpp::TimeoutException);
            const uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
            EXPECT_GE(elapsed + 5, static_cast<uint32_t>(c.timeoutMs));
            EXPECT_LT(elapsed, static_cast<uint32_t>(c.timeoutMs) + 1500);
        } else {
            EXPECT_EQ(link.read(nullptr), value);
        }
        if (late.joinable())
            late.join();
        EXPECT_TRUE(link.isOpened());
    }
}

// A peer that goes away is a broken connection, whether it closes or resets, before the read or
// while the read waits: never a time-out, and the link closes.
TEST_F(TcpLink, APeerThatClosesOrResetsEndsTheReadWithAClosedLinkNotATimeout) {
    struct Case {
        const char* what;
        bool reset;
        bool duringWait;
    };
    const Case cases[] = {
        {"close before the read", false, false},
        {"reset before the read", true, false},
        {"close while waiting", false, true},
        {"reset while waiting", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!link.isOpened()) {
            link.open();
            peer.reset(listener.accept());
            ASSERT_GE(peer.get(), 0);
        }
        link.setReadTimeout(5000);
        auto leave = [&] { c.reset ? Reset(peer) : peer.reset(); };
        std::thread later;
        if (c.duringWait)
            later = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                leave();
            });
        else
            leave();
        const uint32_t start = U_GetTickCount();
        std::string outcome = "nothing thrown";
        try {
            link.read(nullptr);
        } catch (const UtilsCpp::SocketClosedException& e) {
            outcome = e.GetCode() == EWEOF ? "closed" : e.what();
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        if (later.joinable())
            later.join();
        EXPECT_EQ(outcome, "closed");
        EXPECT_LT(U_TickElapsed(start, U_GetTickCount()), 3000u);
        EXPECT_FALSE(link.isOpened());
    }
}

TEST_F(TcpLink, AResetPeerFailsTheNextFlushAndClosesTheLink) {
    Reset(peer);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the reset reaches the link first
    link.write(0x01);
    auto e = tolmtest::Caught<UtilsCpp::IOException>([&] { link.flush(nullptr); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetCode(), EWEOF);
    EXPECT_FALSE(link.isOpened());
}

TEST_F(TcpLink, PurgeDiscardsWhatIsWaitingAndLeavesLaterInput) {
    Send(peer.get(), {0x0a, 0x0b, 0x0c});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link.purge();
    link.setReadTimeout(100);
    EXPECT_THROW(link.read(nullptr), UtilsCpp::TimeoutException);
    Send(peer.get(), {0x0d});
    EXPECT_EQ(link.read(nullptr), 0x0d);
}

TEST_F(TcpLink, ASocketClosedWhileNotOwnedStaysWithItsOwner) {
    const int accepted = peer.get();
    {
        DeviceTCP bridge(accepted, false, kLog);
        EXPECT_EQ(bridge.getName(), "remote");
        EXPECT_EQ(bridge.getPort(), 0u);
        EXPECT_TRUE(bridge.isOpened());
        bridge.close();
        EXPECT_TRUE(bridge.isOpened());
        EXPECT_TRUE(IsOpenDescriptor(accepted));
    }
    EXPECT_TRUE(IsOpenDescriptor(accepted));
    { DeviceTCP owning(peer.release(), true, kLog); }
    EXPECT_FALSE(IsOpenDescriptor(accepted));
}

TEST_F(TcpLink, DestroyingAnOpenLinkClosesItsSocket) {
    {
        DeviceTCP other("127.0.0.1", listener.port(), kLog);
        other.open();
        ScopedFd far(listener.accept());
        ASSERT_GE(far.get(), 0);
        link.write(0x01); // the first link is untouched by the second one
        link.flush(nullptr);
        EXPECT_EQ(Receive(peer.get(), 1), std::vector<uint8_t>{0x01});
        peer.reset(far.release());
    }
    char byte = 0;
    pollfd p{peer.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_EQ(::recv(peer.get(), &byte, 1, 0), 0); // end of stream
}

class TracedTcpLink : public TcpLink {
protected:
    CommTraceBoard sandbox{CommTraceBoard::Tick::Real};
};

TEST_F(TracedTcpLink, AReplySplitInTwoSegmentsFillsTheArrayAndIsOneTraceLine) {
    sandbox.trace("ethernet");
    link.write(0x01);
    link.write(0x03);
    link.flush(nullptr);
    std::thread farEnd([&] {
        Send(peer.get(), {0x01, 0x03, 0x04});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Send(peer.get(), {0x00, 0x01, 0x00, 0x02});
    });
    auto bytes = std::make_shared<ByteArray>(7);
    std::vector<uint8_t> received{0xff};
    link.readByteArray(bytes, &received);
    farEnd.join();
    EXPECT_EQ(std::vector<uint8_t>(bytes->getData(), bytes->getData() + 7),
              (std::vector<uint8_t>{0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}));
    EXPECT_EQ(received, (std::vector<uint8_t>{0xff, 0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}));
    EXPECT_EQ(CommTraceBoard::body("DeviceComms_ethernet.log"),
              CommTraceBoard::line("-> " + name() + ": 01 03 ") +
                  CommTraceBoard::line("<- " + name() + ": 01 03 04 00 01 00 02 "));
}

TEST_F(TracedTcpLink, FailedReadsAndAnEmptyFlushTraceNothingAndPurgedInputIsMarked) {
    sandbox.trace("ethernet");
    EXPECT_THROW(link.flush(nullptr), UtilsCpp::IOException);
    Send(peer.get(), {0x01, 0x02});
    link.setReadTimeout(200);
    EXPECT_THROW(link.readByteArray(std::make_shared<ByteArray>(3), nullptr), UtilsCpp::TimeoutException);
    EXPECT_EQ(CommTraceBoard::body("DeviceComms_ethernet.log"), "");

    Send(peer.get(), {0x0a, 0x0b});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link.purge();
    EXPECT_EQ(CommTraceBoard::body("DeviceComms_ethernet.log"),
              CommTraceBoard::line("<- " + name() + ": *** PURGE ***: 0a 0b "));
}

} // namespace

} // namespace device_tcp_test
