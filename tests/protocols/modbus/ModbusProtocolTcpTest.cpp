#include "protocols/modbus/ModbusProtocolTCP.h"
#include "protocols/modbus/ModbusException.h"

#include "devices/links/DeviceTCP.h"
#include "foundation/utils/Exceptions.h"
#include "support/Loopback.h"
#include "support/sim/MemoryStreams.h"
#include "support/sim/ModbusSlaveSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace modbus_protocol_tcp_test {

namespace {

using namespace Modbus;
using Bytes = std::vector<uint8_t>;
using tolmsim::Fault;
using tolmtest::MemoryStreams;

constexpr auto kEthernet = Common::InterfaceType::INTERFACE_TYPE_ETHERNET;

std::shared_ptr<ModbusQueryFrame> readHolding(uint16_t port, int start, int number, int timeoutMs = 300) {
    return std::make_shared<ModbusQueryFrame>(kEthernet, "127.0.0.1", port, 1, MODBUS_READ_HOLDING, start, number,
                                              timeoutMs);
}

std::shared_ptr<ModbusRawFrame> writeRegister(uint16_t port, uint16_t address, uint16_t value) {
    auto frame =
        std::make_shared<ModbusRawFrame>(1, MODBUS_WRITE_SINGLE_REGISTER,
                                         Bytes{static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                               static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)},
                                         false, 300);
    frame->m_ipAddress = "127.0.0.1";
    frame->m_port = port;
    return frame;
}

std::vector<uint16_t> registersOf(const ModbusResult& result) {
    std::vector<uint16_t> values;
    const auto data = result.second->getUtilPayloadAsVector();
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        values.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
    return values;
}

TEST(TransactionCounter, CountsFromOneAndWrapsToZero) {
    TransactionCounter counter;
    EXPECT_EQ(counter.next(), 1);
    EXPECT_EQ(counter.next(), 2);
    EXPECT_EQ(counter.next(), 3);
    for (int i = 3; i < 65535; ++i)
        (void)counter.next();
    EXPECT_EQ(counter.next(), 0);
    EXPECT_EQ(counter.next(), 1);
}

TEST(TcpFraming, TheHeaderCarriesTheIdentifierAndTheLengthAndNoCrc) {
    auto link = std::make_shared<MemoryStreams>();
    ModbusProtocolTCP engine(13, false);
    engine.bind(link);
    auto frame = readHolding(502, 0, 10);
    frame->m_transactionId = 0x1234;
    EXPECT_EQ(engine.sendFrameNotWaitingForResponse(frame), 0x1234);
    EXPECT_EQ(link->flushed().back(), (Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}));
}

TEST(TcpFraming, EnginesShareOneCounterOfIdentifiers) {
    auto link = std::make_shared<MemoryStreams>();
    ModbusProtocolTCP first(13, false), second(13, false);
    first.bind(link);
    second.bind(link);
    const uint16_t a = first.sendFrameNotWaitingForResponse(readHolding(502, 0, 1));
    const uint16_t b = second.sendFrameNotWaitingForResponse(readHolding(502, 0, 1));
    const uint16_t c = first.sendFrameNotWaitingForResponse(readHolding(502, 0, 1));
    EXPECT_EQ(b, static_cast<uint16_t>(a + 1));
    EXPECT_EQ(c, static_cast<uint16_t>(a + 2));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ((link->flushed()[i][0] << 8) | link->flushed()[i][1], static_cast<uint16_t>(a + i));
}

// A read of one register answered with `value`, for an identifier the test fixes.
Bytes replyOf(uint16_t id, uint16_t value) {
    return {static_cast<uint8_t>(id >> 8),    static_cast<uint8_t>(id),   0, 0, 0, 5, 0x01, 0x03, 0x02,
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

ModbusResult exchange(ModbusProtocolTCP& engine, MemoryStreams& link, uint16_t value) {
    auto frame = readHolding(502, 0, 1);
    frame->m_transactionId = 0x1234;
    link.queue(replyOf(0x1234, value));
    return engine.ModbusProtocolBase::sendFrame(frame); // the framing alone, on any link
}

// The TCP polling binds one engine to each request's lent connection in turn: the engine speaks
// to the link it is bound to, and once unbound holds nothing of the last one (so the connection
// goes back) and has no stream to use.
TEST(TcpFraming, AnEngineBoundAgainSpeaksToItsNewLinkAndUnboundHoldsNone) {
    auto first = std::make_shared<MemoryStreams>();
    auto second = std::make_shared<MemoryStreams>();
    ModbusProtocolTCP engine(13, false);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        engine.bind(first);
        EXPECT_EQ(registersOf(exchange(engine, *first, 0xBEEF)), (std::vector<uint16_t>{0xBEEF}));
        engine.bind(nullptr);
        EXPECT_EQ(first.use_count(), 1);
        EXPECT_FALSE(engine.isOpened());
        EXPECT_THROW((void)engine.sendFrameNotWaitingForResponse(readHolding(502, 0, 1)),
                     UtilsCpp::InvalidStateException);
        engine.bind(second);
        EXPECT_EQ(registersOf(exchange(engine, *second, 0xCAFE)), (std::vector<uint16_t>{0xCAFE}));
        engine.bind(nullptr);
        EXPECT_EQ(second.use_count(), 1);
    }
    EXPECT_EQ(first->flushed().size(), 2u);
    EXPECT_EQ(second->flushed().size(), 2u);
}

// An engine whose replies stay on its thread (the TCP polling's) makes every reply in its one
// reply frame, and a reply made again carries nothing of the last one's life. Any other engine
// makes a frame of its own per reply, which a requester may keep as long as it likes.
TEST(TcpFraming, RepliesMadeInPlaceStartAfreshAndOtherEnginesRepliesAreTheirOwn) {
    auto link = std::make_shared<MemoryStreams>();
    ModbusProtocolTCP engine(13, false);
    engine.setReusesReplies(true);
    engine.bind(link);
    auto first = exchange(engine, *link, 0xBEEF).second;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getUtilPayloadAsVector(), (Bytes{0xBE, 0xEF}));
    // The caller marks the reply it was lent; the next reply is made where it was.
    first->m_logFrame = true;
    first->m_ipAddress = "10.0.0.9";
    first->addReplyListener([] { ADD_FAILURE() << "a listener of an earlier reply ran"; });
    const ModbusGenericFrame* const place = first.get();
    first.reset();
    auto again = exchange(engine, *link, 0x0102).second;
    ASSERT_TRUE(again);
    EXPECT_EQ(again.get(), place);
    EXPECT_EQ(again->getUtilPayloadAsVector(), (Bytes{0x01, 0x02}));
    EXPECT_EQ(again->m_transactionId, 0x1234);
    EXPECT_EQ(again->m_slaveAddr, 1);
    EXPECT_EQ(again->m_functionCode, MODBUS_READ_HOLDING);
    EXPECT_FALSE(again->m_logFrame);
    EXPECT_TRUE(again->m_ipAddress.empty());
    EXPECT_EQ(again->m_error.load(), MODBUSE_PENDING);
    again->setError(MODBUSE_OK); // no listener left to fail the test

    ModbusProtocolTCP other(13, false);
    other.bind(link);
    const auto kept = exchange(other, *link, 0xBEEF).second;
    const auto next = exchange(other, *link, 0xCAFE).second;
    ASSERT_TRUE(kept && next);
    EXPECT_NE(next.get(), kept.get());
    EXPECT_EQ(kept->getUtilPayloadAsVector(), (Bytes{0xBE, 0xEF}));
    EXPECT_EQ(next->getUtilPayloadAsVector(), (Bytes{0xCA, 0xFE}));
}

TEST(TcpFraming, RepliesAreCheckedFromTheIdentifierOn) {
    struct Case {
        Bytes reply;
        const char* message;
    } cases[] = {
        {{0x00, 0x05, 0, 0, 0, 5, 0x01, 0x03, 0x02, 0x00, 0x07}, "with invalid identifier 0x5 instead of 0x1234"},
        {{0x12, 0x34, 0, 0, 0, 5, 0x02, 0x03, 0x02, 0x00, 0x07}, "with invalid slave 0x2 instead of 0x1"},
        {{0x12, 0x34, 0, 0, 0, 4, 0x01, 0x2B, 0x0E, 0x01}, "with invalid function code 0x2b"},
        {{0x12, 0x34, 0, 0, 0, 3, 0x01, 0xAB, 0x01}, "with invalid function code 0xab instead of 0x3, from slave 0x1"},
        // The MBAP length frames the reply; it must agree with what the function gives.
        {{0x12, 0x34, 0, 0, 0, 6, 0x01, 0x03, 0x02, 0x00, 0x07, 0x00}, "with invalid length 6 instead of 5"},
        {{0x12, 0x34, 0, 0, 0, 4, 0x01, 0x83, 0x02, 0x00}, "with invalid length 4 instead of 3"},
        {{0x12, 0x34, 0, 0, 0, 1, 0x01}, "with invalid length 1"},
        {{0x12, 0x34, 0, 0, 0x01, 0x00, 0x01}, "with invalid length 256"},
    };
    // After a purge that spared its look, input of another identifier is passed over as what the
    // peer sent unasked (here the reply never comes after it); a reply of the request's own
    // identifier is refused for the same reason as after a purge that looked.
    for (const bool spared : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(spared ? "after a purge that spared its look" : "after a purge");
            auto link = std::make_shared<MemoryStreams>();
            ModbusProtocolTCP engine(13, false);
            engine.bind(link);
            link->queue(c.reply);
            link->sparePurges(spared);
            const bool passedOver = spared && c.reply[0] != 0x12;
            try {
                (void)engine.doRecvResponse(readHolding(502, 0, 1), 0x1234);
                ADD_FAILURE() << c.message;
            } catch (const UnexpectedFrameException& e) {
                EXPECT_FALSE(passedOver) << c.message;
                EXPECT_EQ(std::string(e.GetMessage()), std::string("Unexpected Modbus frame received ") + c.message);
            } catch (const UtilsCpp::TimeoutException&) {
                EXPECT_TRUE(passedOver) << c.message;
            }
        }
    }
    auto link = std::make_shared<MemoryStreams>();
    ModbusProtocolTCP engine(13, false);
    engine.bind(link);
    link->queue({0x12, 0x34, 0, 0, 0, 5, 0x01, 0x03, 0x02, 0xBE, 0xEF});
    const auto result = engine.doRecvResponse(readHolding(502, 0, 1), 0x1234);
    ASSERT_TRUE(result.second);
    EXPECT_EQ(result.second->m_transactionId, 0x1234);
    EXPECT_EQ(registersOf(result), (std::vector<uint16_t>{0xBEEF}));
}

// A reply is framed by its MBAP header: the header, then the rest in one more read of the link,
// whatever the function and the size of the reply.
TEST(TcpFraming, AReplyTakesTwoReadsOfTheLink) {
    Bytes tenRegisters{0x12, 0x34, 0, 0, 0, 23, 0x01, 0x03, 20};
    tenRegisters.resize(tenRegisters.size() + 20, 0x42);
    const struct Case {
        const char* name;
        std::shared_ptr<ModbusGenericFrame> request;
        Bytes reply;
        uint8_t code;
        size_t dataBytes;
    } cases[] = {
        {"ten registers", readHolding(502, 0, 10), tenRegisters, 0, 20},
        {"exception", readHolding(502, 0, 10), {0x12, 0x34, 0, 0, 0, 3, 0x01, 0x83, 0x02}, 2, 0},
        {"write echo",
         writeRegister(502, 9, 0x1234),
         {0x12, 0x34, 0, 0, 0, 6, 0x01, 0x06, 0x00, 0x09, 0x12, 0x34},
         0,
         4},
    };
    for (const auto& c : cases) {
        auto link = std::make_shared<MemoryStreams>();
        ModbusProtocolTCP engine(13, false);
        engine.bind(link);
        link->queue(c.reply);
        const auto result = engine.doRecvResponse(c.request, 0x1234);
        EXPECT_EQ(result.first, c.code) << c.name;
        if (c.code == 0) {
            ASSERT_TRUE(result.second) << c.name;
            EXPECT_EQ(result.second->getUtilPayloadAsVector().size(), c.dataBytes) << c.name;
        }
        EXPECT_EQ(link->reads(), 2) << c.name;
        EXPECT_EQ(link->pending(), 0u) << c.name;
    }
}

// A Modbus TCP engine on a link to a simulated slave on 127.0.0.1.
class TcpOnSimulatedPeer : public testing::Test {
protected:
    void SetUp() override {
        port = sim.startTcp();
        link = std::make_shared<Device::DeviceTCP>("127.0.0.1", port, -1);
        engine.bind(link);
    }
    // Opens the link with one good read, as the master's connection is after its first poll.
    void openWithARead() {
        ASSERT_EQ(registersOf(engine.sendFrame(readHolding(port, 5, 1))), (std::vector<uint16_t>{5}));
        ASSERT_EQ(sim.accepts(), 1);
    }
    size_t requestsOf(uint8_t function) const {
        size_t n = 0;
        for (const auto& pdu : sim.pdus())
            n += pdu[0] == function ? 1 : 0;
        return n;
    }

    tolmsim::ModbusSlaveSim sim{1};
    uint16_t port = 0;
    std::shared_ptr<Device::DeviceTCP> link;
    ModbusProtocolTCP engine{13, false};
};

TEST_F(TcpOnSimulatedPeer, ReadsTheRegisterImage) {
    for (uint16_t i = 0; i < 10; ++i)
        sim.setHolding(i, static_cast<uint16_t>(1000 + i));
    const auto result = engine.sendFrame(readHolding(port, 0, 10));
    EXPECT_EQ(registersOf(result), (std::vector<uint16_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009}));
    EXPECT_TRUE(engine.isOpened());
}

TEST_F(TcpOnSimulatedPeer, AReadThatFailsOnAnOpenLinkIsSentOnceMoreOnOneNewConnection) {
    for (Fault fault : {Fault{Fault::Close, 0}, Fault{Fault::Reset, 0}, Fault{Fault::Silence, 0},
                        Fault{Fault::WrongTransaction, 77}, Fault{Fault::Truncate, 8}}) {
        SCOPED_TRACE(fault.kind);
        tolmsim::ModbusSlaveSim peer{1};
        const uint16_t peerPort = peer.startTcp();
        auto peerLink = std::make_shared<Device::DeviceTCP>("127.0.0.1", peerPort, -1);
        ModbusProtocolTCP tcp(13, false);
        tcp.bind(peerLink);
        (void)tcp.sendFrame(readHolding(peerPort, 0, 1));
        peer.script({fault});
        EXPECT_EQ(registersOf(tcp.sendFrame(readHolding(peerPort, 3, 2))), (std::vector<uint16_t>{3, 4}));
        EXPECT_EQ(peer.accepts(), 2);
        EXPECT_EQ(peer.pdus().size(), 3u);
    }
}

TEST_F(TcpOnSimulatedPeer, OnAClosedLinkAReadIsSentOnce) {
    sim.script({{Fault::Silence, 0}});
    EXPECT_THROW((void)engine.sendFrame(readHolding(port, 0, 1)), UtilsCpp::TimeoutException);
    EXPECT_EQ(sim.accepts(), 1);
    EXPECT_EQ(sim.pdus().size(), 1u);
    EXPECT_FALSE(engine.isOpened());
}

TEST_F(TcpOnSimulatedPeer, AWriteThatLeftIsNeverSentAgain) {
    openWithARead();
    sim.script({{Fault::Silence, 0}});
    EXPECT_THROW((void)engine.sendFrame(writeRegister(port, 9, 0x1234)), UtilsCpp::TimeoutException);
    sim.script({{Fault::Close, 0}});
    EXPECT_THROW((void)engine.sendFrame(writeRegister(port, 9, 0x5678)), UtilsCpp::SocketClosedException);
    EXPECT_EQ(requestsOf(6), 2u); // each once
    EXPECT_FALSE(engine.isOpened());
}

TEST_F(TcpOnSimulatedPeer, AWriteWhoseFlushFailedIsSentOnANewConnection) {
    openWithARead();
    sim.script({{Fault::ResetAfterReply, 0}});
    (void)engine.sendFrame(readHolding(port, 0, 1));
    // Give the reset time to reach the link, so the next send meets it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto result = engine.sendFrame(writeRegister(port, 9, 0x4321));
    ASSERT_TRUE(result.second);
    EXPECT_EQ(requestsOf(6), 1u);
    EXPECT_EQ(sim.holding(9), 0x4321);
    EXPECT_EQ(sim.accepts(), 2);
}

TEST_F(TcpOnSimulatedPeer, ATimeOutThatKeepsTheSocketIsNotRetried) {
    openWithARead();
    sim.script({{Fault::Silence, 0}});
    auto frame = readHolding(port, 0, 1, 200);
    frame->m_keepOpenOnTimeout = true;
    EXPECT_THROW((void)engine.sendFrame(frame), UtilsCpp::TimeoutException);
    EXPECT_TRUE(engine.isOpened());
    EXPECT_EQ(sim.accepts(), 1);
    EXPECT_EQ(sim.pdus().size(), 2u);
}

TEST_F(TcpOnSimulatedPeer, ASecondFailureReachesTheCaller) {
    openWithARead();
    sim.script({{Fault::Close, 0}, {Fault::Exception, 2}});
    const auto result = engine.sendFrame(readHolding(port, 0, 1));
    EXPECT_EQ(result.first, 2); // an exception reply is an answer, not a failure
    sim.script({{Fault::Close, 0}, {Fault::Close, 0}});
    EXPECT_THROW((void)engine.sendFrame(readHolding(port, 0, 1)), UtilsCpp::SocketClosedException);
    EXPECT_EQ(sim.accepts(), 3);
}

// A Modbus TCP peer on 127.0.0.1 whose replies to reads of holding registers (register i holds
// i) leave in the pieces its script says, with a pause between them, and with bytes of its
// choice after them. It serves one connection at a time, accepting the next when one ends.
class PiecewisePeer {
public:
    struct Reply {
        std::vector<unsigned> cuts{}; // offsets in the reply where a piece ends and the pause comes
        Bytes extra{};                // sent after the reply, in the last piece...
        bool extraApart = false;      // ...or as a piece of its own after a pause
        int delayMs = 0;              // before the first piece
        Bytes before{};               // sent just before the reply, in its first piece
        bool lastBefore = false;      // the last reply sent again just before this one
        bool repeatApart = false;     // the reply sent again after a pause, as a second copy
        uint16_t protocolId = 0;      // the reply's protocol identifier
    };
    static constexpr auto kPause = std::chrono::milliseconds(30);

    PiecewisePeer() : m_thread([this] { serve(); }) {}
    ~PiecewisePeer() {
        m_stop = true;
        m_thread.join();
    }
    uint16_t port() const { return m_listener.port(); }
    // The next requests get these replies, one each, then whole replies.
    void script(std::vector<Reply> replies) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script.insert(m_script.end(), replies.begin(), replies.end());
    }
    // Until `count` replies have left in full; false when they did not within the limit.
    bool waitReplies(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::seconds(5), [&] { return m_replies >= count; });
    }
    int accepts() const { return m_accepts; }

private:
    // Exactly `size` bytes, each wait at most 100 ms while the peer is not stopped; false when
    // the connection ended.
    bool readExact(int fd, uint8_t* data, size_t size) {
        size_t got = 0;
        while (got < size) {
            if (m_stop)
                return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            const ssize_t n = recv(fd, data + got, size - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    void serve() {
        while (!m_stop) {
            const int fd = m_listener.accept(100);
            if (fd < 0)
                continue;
            ++m_accepts;
            Bytes lastReply;
            for (;;) {
                uint8_t request[12];
                if (!readExact(fd, request, sizeof request))
                    break;
                const int start = request[8] << 8 | request[9], count = request[10] << 8 | request[11];
                Reply how;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (!m_script.empty()) {
                        how = m_script.front();
                        m_script.pop_front();
                    }
                }
                Bytes reply{request[0],
                            request[1],
                            static_cast<uint8_t>(how.protocolId >> 8),
                            static_cast<uint8_t>(how.protocolId),
                            0,
                            static_cast<uint8_t>(3 + 2 * count),
                            request[6],
                            0x03,
                            static_cast<uint8_t>(2 * count)};
                for (int i = 0; i < count; ++i) {
                    reply.push_back(static_cast<uint8_t>((start + i) >> 8));
                    reply.push_back(static_cast<uint8_t>(start + i));
                }
                Bytes before = how.lastBefore ? lastReply : Bytes{};
                before.insert(before.end(), how.before.begin(), how.before.end());
                lastReply = reply;
                std::this_thread::sleep_for(std::chrono::milliseconds(how.delayMs));
                std::vector<Bytes> pieces;
                size_t from = 0;
                for (unsigned cut : how.cuts) {
                    pieces.emplace_back(reply.begin() + static_cast<std::ptrdiff_t>(from),
                                        reply.begin() + static_cast<std::ptrdiff_t>(cut));
                    from = cut;
                }
                pieces.emplace_back(reply.begin() + static_cast<std::ptrdiff_t>(from), reply.end());
                pieces.front().insert(pieces.front().begin(), before.begin(), before.end());
                if (how.repeatApart)
                    pieces.push_back(reply);
                if (how.extraApart)
                    pieces.push_back(how.extra);
                else
                    pieces.back().insert(pieces.back().end(), how.extra.begin(), how.extra.end());
                for (size_t i = 0; i < pieces.size(); ++i) {
                    if (i > 0)
                        std::this_thread::sleep_for(kPause);
                    if (!pieces[i].empty())
                        (void)send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
                }
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_replies;
                m_done.notify_all();
            }
            close(fd);
        }
    }

    tolmtest::LoopbackListener m_listener;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepts{0};
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<Reply> m_script;
    int m_replies = 0;
    std::thread m_thread;
};

// However the reply of a read is cut into the segments of the connection, and whatever the peer
// sends after it unasked (a second copy of it, as from a gateway that asked its slave twice, or
// noise), whether between the replies or just before the next one, the engine hands over the
// reply's registers, and the next reads on the same connection get their own replies.
TEST(TcpFraming, AReplyInPiecesOrWithBytesAfterItIsReadInFull) {
    const Bytes noise{0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x01}; // a header of bytes that never come
    const Bytes bytes{0xff, 0x00, 0x12};
    const struct Case {
        const char* name;
        PiecewisePeer::Reply reply, next{};
    } cases[] = {
        {"whole", {}},
        {"cut inside the header", {{3}, {}, false}},
        {"cut after the header", {{7}, {}, false}},
        {"cut inside the data", {{10}, {}, false}},
        {"cut twice", {{2, 9}, {}, false}},
        {"bytes after the reply", {{}, noise, false}},
        {"bytes after the reply, apart", {{}, noise, true}},
        {"cut, then bytes after the reply", {{7}, noise, false}},
        {"a copy of the reply, apart", {.repeatApart = true}},
        {"a copy of the last reply just before the next", {}, {.lastBefore = true}},
        {"bytes just before the next reply", {}, {.before = bytes}},
        {"a header alone just before the next reply", {}, {.before = noise}},
        {"a copy of the last reply and bytes before the next, cut",
         {},
         {.cuts = {5}, .before = bytes, .lastBefore = true}},
        {"a next reply with another protocol identifier", {}, {.protocolId = 0x0101}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PiecewisePeer peer;
        auto link = std::make_shared<Device::DeviceTCP>("127.0.0.1", peer.port(), -1);
        ModbusProtocolTCP engine(13, false);
        engine.bind(link);
        peer.script({c.reply, c.next});
        EXPECT_EQ(registersOf(engine.sendFrame(readHolding(peer.port(), 40, 3, 2000))),
                  (std::vector<uint16_t>{40, 41, 42}));
        // What came after the reply has reached the link before the next request leaves: on
        // loopback a send is in the receiving socket when it returns.
        ASSERT_TRUE(peer.waitReplies(1));
        EXPECT_EQ(registersOf(engine.sendFrame(readHolding(peer.port(), 7, 2, 2000))), (std::vector<uint16_t>{7, 8}));
        EXPECT_EQ(registersOf(engine.sendFrame(readHolding(peer.port(), 9, 1, 2000))), (std::vector<uint16_t>{9}));
        EXPECT_EQ(peer.accepts(), 1);
    }
}

// A reply that comes after its request timed out on a connection kept open is stale: it is
// dropped before the next request leaves, which gets its own reply on the same connection.
TEST(TcpFraming, AReplyLateAfterATimeOutIsDroppedBeforeTheNextRequest) {
    PiecewisePeer peer;
    auto link = std::make_shared<Device::DeviceTCP>("127.0.0.1", peer.port(), -1);
    ModbusProtocolTCP engine(13, false);
    engine.bind(link);
    PiecewisePeer::Reply late;
    late.delayMs = 300;
    peer.script({late});
    auto first = readHolding(peer.port(), 1, 1, 100);
    first->m_keepOpenOnTimeout = true;
    EXPECT_THROW((void)engine.sendFrame(first), UtilsCpp::TimeoutException);
    ASSERT_TRUE(engine.isOpened());
    ASSERT_TRUE(peer.waitReplies(1)); // the late reply is in the link's socket
    EXPECT_EQ(registersOf(engine.sendFrame(readHolding(peer.port(), 20, 2, 2000))), (std::vector<uint16_t>{20, 21}));
    EXPECT_EQ(peer.accepts(), 1);
}

TEST(TcpConnection, APeerThatDoesNotListenIsAConnectionFailure) {
    uint16_t port = 0;
    const int fd = tolmtest::BindLoopback(&port, 0); // bound, never listening: connections are refused
    auto link = std::make_shared<Device::DeviceTCP>("127.0.0.1", port, -1);
    ModbusProtocolTCP engine(13, false);
    engine.bind(link);
    try {
        (void)engine.sendFrame(readHolding(port, 0, 1));
        ADD_FAILURE() << "connected";
    } catch (const TcpConnectionFailureException& e) {
        EXPECT_EQ(std::string(e.GetMessage()), "Modbus TCP connection has failed 127.0.0.1:" + std::to_string(port));
        EXPECT_NE(e.GetCode(), 0);
    }
    close(fd);
}

} // namespace

} // namespace modbus_protocol_tcp_test
