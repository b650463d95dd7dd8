// The Modbus TCP bridge end to end: plain TCP clients on 127.0.0.1 talk to the bridge, which hands
// every request to the RTU master of serial line 1, whose far end is the simulated slave 0x11 on a
// pty pair. Split and pipelined requests, refused headers, exceptions and silences of the serial
// slave, broadcasts, clients that leave early, ports held by another program, and the built-in
// slave's port.
#include "protocols/modbus/ModbusBridgeTcpToHal.h"

#include "LibmodbusClient.h"
#include "devices/links/Serial.h"
#include "foundation/utils/Exceptions.h"
#include "support/ClientProgram.h"
#include "support/FakeSlaveStore.h"
#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/NetNamespace.h"
#include "support/ModbusPeers.h"
#include "support/ModbusSerialMasterBoard.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace modbus_bridge_test {

namespace {

using namespace Modbus;
using tolmsim::Fault;
using Bytes = std::vector<uint8_t>;

constexpr int kBridgeModule = 20;

// A free loopback port, released for the bridge to take: the fixtures run in a network namespace
// of their own, where nothing else can take it in between.
uint16_t freePort() {
    uint16_t port = 0;
    close(tolmtest::BindLoopback(&port, 0));
    return port;
}

// A blocking client connection to 127.0.0.1.
class Client {
public:
    explicit Client(uint16_t port) : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const Bytes& bytes) const {
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Exactly `n` bytes, or what came before 5 s passed.
    Bytes receive(size_t n) const {
        Bytes out;
        while (out.size() < n) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                break;
            uint8_t buffer[512];
            const ssize_t got = recv(m_fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0)
                break;
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }
    // True when the far end closes the connection, with no byte before, within 60 s.
    bool closedByPeer() const {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1)
            return false;
        uint8_t byte = 0;
        return recv(m_fd, &byte, 1, 0) == 0;
    }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool connected = false;

private:
    int m_fd;
};

// The read of 3 holding registers at 0x6B from slave 0x11 under transaction `id`.
Bytes readRequest(uint16_t id) {
    return {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0, 0, 6, 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03};
}
Bytes readAnswer(uint16_t id) {
    return {static_cast<uint8_t>(id >> 8),
            static_cast<uint8_t>(id),
            0,
            0,
            0,
            9,
            0x11,
            0x03,
            6,
            0x12,
            0x34,
            0x00,
            0x2A,
            0xBE,
            0xEF};
}

// Requests framed whole by their MBAP length that is not one their function gives, for unit
// `unit`, all under transaction 1.
struct LengthMismatch {
    const char* name;
    Bytes request;
};
std::vector<LengthMismatch> LengthMismatches(uint8_t unit) {
    return {
        {"read, PDU of 7 bytes", {0, 1, 0, 0, 0, 8, unit, 0x03, 0x80, 0xE8, 0x00, 0x0F, 0, 2}},
        {"read, PDU of 6 bytes", {0, 1, 0, 0, 0, 7, unit, 0x03, 0x80, 0xE8, 0x00, 0x0F, 0}},
        {"read, PDU of 4 bytes", {0, 1, 0, 0, 0, 5, unit, 0x03, 0x80, 0xE8, 0x00}},
        {"read, PDU of 3 bytes", {0, 1, 0, 0, 0, 4, unit, 0x03, 0x80, 0xE8}},
        {"read, function alone", {0, 1, 0, 0, 0, 2, unit, 0x03}},
        {"write single, PDU of 6 bytes", {0, 1, 0, 0, 0, 7, unit, 0x06, 0x00, 0x10, 0x00, 0x07, 0x00}},
        {"write multiple, byte count beyond the length",
         {0, 1, 0, 0, 0, 9, unit, 0x10, 0x00, 0x64, 0x00, 0x02, 0x04, 0x00, 0x01}},
        {"write multiple, shorter than its count", {0, 1, 0, 0, 0, 6, unit, 0x10, 0x00, 0x64, 0x00, 0x02}},
    };
}
// The answer to one of them: exception 03 (illegal data value) of its function.
Bytes Exception03(const LengthMismatch& c) {
    return {0, 1, 0, 0, 0, 3, c.request[6], static_cast<uint8_t>(c.request[7] | 0x80), 0x03};
}

// A request cut short: the header announces 6 bytes, 4 come.
Bytes PartialRead(uint8_t unit) {
    return {0, 1, 0, 0, 0, 6, unit, 0x03, 0x80, 0xE8};
}

class Bridge : public testing::Test, public tolmtest::ModbusSerialMasterBoard {
protected:
    Bridge() : ModbusSerialMasterBoard(115200, 0x11) {}

    void SetUp() override {
        ASSERT_TRUE(tolmtest::EnterLoopbackOfItsOwn());
        ModbusBridgeTcpToHal::setListenAddress(htonl(INADDR_LOOPBACK));
        sim.setHolding(0x6B, 0x1234);
        sim.setHolding(0x6C, 0x002A);
        sim.setHolding(0x6D, 0xBEEF);
        port = freePort();
        setForwardedPort(port);
        auto& m = makeMaster();
        m.pendingOnly = true;
        m.startHal();
        // The board keeps the master; the bridge shares it for the test's length.
        hal = std::shared_ptr<ModbusHalSerialRTU>(master.get(), [](ModbusHalSerialRTU*) {});
        bridge = std::make_unique<ModbusBridgeTcpToHal>(
            3, false, [](const std::string&) {}, kBridgeModule);
        bridge->registerHal(0, hal);
    }
    void TearDown() override {
        bridge->unregisterAll();
        bridge.reset();
        ModbusBridgeTcpToHal::setListenAddress(INADDR_ANY);
    }
    void setForwardedPort(int forwarded) {
        auto settings = line.link()->getSerialParameters();
        settings->m_forwardedTcpPort = forwarded;
        line.link()->apply(settings);
    }

    uint16_t port = 0;
    std::shared_ptr<ModbusHalSerialRTU> hal;
    std::unique_ptr<ModbusBridgeTcpToHal> bridge;
};

TEST_F(Bridge, AnswersUnderTheClientsTransactionIdentifier) {
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        Bytes request;
        Bytes answer;
    };
    const Case cases[] = {
        {"read", {}, readRequest(1), readAnswer(1)},
        {"exception of the serial slave",
         {{Fault::Exception, 2}},
         readRequest(1),
         {0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x11, 0x83, 0x02}},
        {"write echo",
         {},
         {0xAB, 0xCD, 0, 0, 0, 6, 0x11, 0x06, 0x00, 0x10, 0x00, 0x07},
         {0xAB, 0xCD, 0, 0, 0, 6, 0x11, 0x06, 0x00, 0x10, 0x00, 0x07}},
        {"highest transaction identifier", {}, readRequest(0xFFFF), readAnswer(0xFFFF)},
        // The slave's exception passes whatever the function, also one the bridge cannot frame.
        {"exception to read device identification",
         {},
         {0x00, 0x02, 0, 0, 0, 5, 0x11, 0x2B, 0x0E, 0x01, 0x00},
         {0x00, 0x02, 0, 0, 0, 3, 0x11, 0xAB, 0x01}},
        {"exception to report slave id",
         {},
         {0x00, 0x03, 0, 0, 0, 2, 0x11, 0x11},
         {0x00, 0x03, 0, 0, 0, 3, 0x11, 0x91, 0x01}},
        // A silent slave: gateway target device failed to respond, at the end of the time-out.
        {"silent slave", {{Fault::Silence, 0}}, readRequest(4), {0x00, 0x04, 0, 0, 0, 3, 0x11, 0x83, 0x0B}},
        // A reply that cannot be trusted is no answer either.
        {"bad CRC", {{Fault::BadCrc, 0}}, readRequest(5), {0x00, 0x05, 0, 0, 0, 3, 0x11, 0x83, 0x0B}},
        {"another slave's reply",
         {{Fault::WrongSlave, 0x12}},
         readRequest(6),
         {0x00, 0x06, 0, 0, 0, 3, 0x11, 0x83, 0x0B}},
        {"served after them", {}, readRequest(8), readAnswer(8)},
    };
    Client client(port);
    ASSERT_TRUE(client.connected);
    for (const auto& c : cases) {
        sim.script(c.faults);
        client.send(c.request);
        EXPECT_EQ(client.receive(c.answer.size()), c.answer) << c.name;
    }
    EXPECT_EQ(sim.holding(0x10), 7);
}

// A reply that trickles in past its deadline (the time-out for its first byte, then its wire
// time) is no answer: the client gets the gateway's 0x0B then, not the reply seconds later.
TEST_F(Bridge, ATrickledReplyIsAnsweredAsAFailureToRespondWithinItsDeadline) {
    Client client(port);
    ASSERT_TRUE(client.connected);
    sim.script({{Fault::Trickle, 300}}); // 11 bytes: 3.3 s
    const auto start = std::chrono::steady_clock::now();
    client.send(readRequest(9));
    EXPECT_EQ(client.receive(9), (Bytes{0x00, 0x09, 0, 0, 0, 3, 0x11, 0x83, 0x0B}));
    // The forwarded frame's time-out is 1 s; its wire time at 115200 bit/s is 1 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST_F(Bridge, SplitAndPipelinedRequestsAreEachAnswered) {
    Client client(port);
    ASSERT_TRUE(client.connected);
    // Cut inside the header and inside the data: each half on its own segment.
    for (size_t cut : {3u, 7u, 10u}) {
        const Bytes request = readRequest(static_cast<uint16_t>(cut));
        client.send(Bytes(request.begin(), request.begin() + static_cast<long>(cut)));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        client.send(Bytes(request.begin() + static_cast<long>(cut), request.end()));
        EXPECT_EQ(client.receive(15), readAnswer(static_cast<uint16_t>(cut))) << cut;
    }
    // Three requests in one segment, the last one cut and finished later.
    Bytes burst = readRequest(21);
    for (uint16_t id : {22, 23}) {
        const Bytes r = readRequest(id);
        burst.insert(burst.end(), r.begin(), r.end());
    }
    client.send(Bytes(burst.begin(), burst.end() - 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    client.send(Bytes(burst.end() - 4, burst.end()));
    Bytes expected = readAnswer(21);
    for (uint16_t id : {22, 23}) {
        const Bytes a = readAnswer(id);
        expected.insert(expected.end(), a.begin(), a.end());
    }
    EXPECT_EQ(client.receive(expected.size()), expected);
}

TEST_F(Bridge, RefusedHeaderIsDroppedAndTheConnectionServesOn) {
    struct Case {
        const char* name;
        Bytes frame;
    };
    Bytes tooLong = {0, 9, 0, 0, 0x00, 0xFF, 0x11, 0x03};
    tooLong.resize(261, 0x55);
    const Case cases[] = {
        {"length below 2 (7 bytes)", {0, 9, 0, 0, 0, 1, 0x11}},
        {"length above 254 (261 bytes)", tooLong},
        {"protocol identifier not 0", {0, 9, 0, 1, 0, 6, 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}},
        {"length 0", {0, 9, 0, 0, 0, 0}},
    };
    tolmtest::LogCapture log(kBridgeModule);
    Client client(port);
    ASSERT_TRUE(client.connected);
    uint16_t id = 100;
    for (const auto& c : cases) {
        log.clear();
        client.send(c.frame);
        // The bridge has refused it before the next request is on its way.
        EXPECT_TRUE(waitFor([&] { return log.contains("Received Modbus TCP request is malformed"); }, 5000)) << c.name;
        client.send(readRequest(++id));
        EXPECT_EQ(client.receive(15), readAnswer(id)) << c.name;
    }
    EXPECT_EQ(sim.requests(), static_cast<int>(std::size(cases)));
}

// The length check of the slave's port holds on a serial line's port too: the bridge answers
// exception 03 itself, nothing reaches the serial line, and the connection serves on.
TEST_F(Bridge, ARequestWhoseLengthDisagreesWithItsFunctionGetsException03AndTheConnectionStays) {
    tolmtest::LogCapture log(kBridgeModule);
    Client client(port);
    ASSERT_TRUE(client.connected);
    uint16_t id = 30;
    for (const LengthMismatch& c : LengthMismatches(0x11)) {
        log.clear();
        client.send(c.request);
        EXPECT_EQ(client.receive(9), Exception03(c)) << c.name;
        EXPECT_TRUE(log.contains("Received Modbus TCP request is malformed")) << c.name;
        client.send(readRequest(++id));
        EXPECT_EQ(client.receive(15), readAnswer(id)) << c.name;
    }
    EXPECT_EQ(sim.requests(), static_cast<int>(LengthMismatches(0x11).size())) << "only the good reads went on";
}

// A request that stops short waits for its end no longer than the frame time-out: then it is
// dropped and the connection closed, so that it swallows no later request.
TEST_F(Bridge, ARequestThatDoesNotComeWholeIsDroppedAndItsConnectionClosed) {
    tolmtest::LogCapture log(kBridgeModule);
    Client client(port);
    ASSERT_TRUE(client.connected);
    // A whole request first: the time counts from the partial one's first byte.
    client.send(readRequest(1));
    EXPECT_EQ(client.receive(15), readAnswer(1));
    client.send(PartialRead(0x11));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(log.contains("Request not whole after")) << "the log says why";
    // Another client, meanwhile connected, is not disturbed.
    Client next(port);
    ASSERT_TRUE(next.connected);
    next.send(readRequest(2));
    EXPECT_EQ(next.receive(15), readAnswer(2));
}

TEST_F(Bridge, ClientGoneMidTransactionLeavesOthersServed) {
    {
        Client early(port);
        ASSERT_TRUE(early.connected);
        sim.script({{Fault::Delay, 300}});
        early.send(readRequest(1));
        ASSERT_TRUE(waitFor([&] { return sim.requests() == 1; }));
    }
    // A new client may get the same descriptor number: it must not see the first one's answer.
    Client next(port);
    ASSERT_TRUE(next.connected);
    next.send(readRequest(2));
    EXPECT_EQ(next.receive(15), readAnswer(2));
    // A reply that cannot be trusted gets the gateway's exception; the next one is served.
    sim.script({{Fault::BadCrc, 0}});
    next.send(readRequest(3));
    next.send(readRequest(4));
    EXPECT_EQ(next.receive(9), (Bytes{0x00, 0x03, 0, 0, 0, 3, 0x11, 0x83, 0x0B}));
    EXPECT_EQ(next.receive(15), readAnswer(4));
}

// Every slave of the line acts on a broadcast and none answers: nor does the bridge, and the line
// serves the next request.
TEST_F(Bridge, ABroadcastIsWrittenAndNotAnswered) {
    Client client(port);
    ASSERT_TRUE(client.connected);
    tolmtest::LogCapture log(kBridgeModule);
    client.send({0x00, 0x05, 0, 0, 0, 6, 0x00, 0x06, 0x00, 0x20, 0x00, 0x09});
    ASSERT_TRUE(waitFor([&] { return log.contains("Transaction 5 : response OK"); }, 60000));
    client.send(readRequest(6));
    EXPECT_EQ(client.receive(15), readAnswer(6));
    EXPECT_EQ(sim.holding(0x20), 9);
}

TEST_F(Bridge, PortHeldByAnotherProgramKeepsTheOldPort) {
    uint16_t heldPort = 0;
    const int held = tolmtest::BindLoopback(&heldPort, 1);
    // As on the board: the line's port object first, then the bridge.
    platform::ConfigListeners<Device::SerialParameters> listeners;
    listeners.addListener(line.link());
    listeners.addListener(std::shared_ptr<platform::ConfigListener<Device::SerialParameters>>(
        bridge.get(), [](platform::ConfigListener<Device::SerialParameters>*) {}));
    auto current = line.link()->getSerialParameters();
    auto wanted = line.link()->getSerialParameters();
    wanted->m_forwardedTcpPort = heldPort;
    try {
        listeners.apply(wanted, current, kBridgeModule);
        ADD_FAILURE() << "a held port was taken";
    } catch (const UtilsCpp::IOException& e) {
        EXPECT_EQ(std::string(e.GetMessage()),
                  "TCP port " + std::to_string(heldPort) + " is already set for another service.");
    }
    // The settings are rolled back and the old port still serves.
    EXPECT_EQ(line.link()->getSerialParameters()->m_forwardedTcpPort, port);
    close(held);
    Client client(port);
    ASSERT_TRUE(client.connected);
    client.send(readRequest(5));
    EXPECT_EQ(client.receive(15), readAnswer(5));
    EXPECT_EQ(bridge->getHalForTcpPort(port), hal);
    EXPECT_EQ(bridge->getHalForTcpPort(heldPort), nullptr);

    // Moving to a free port opens it and closes the old one.
    const uint16_t moved = freePort();
    setForwardedPort(moved);
    bridge->apply(line.link()->getSerialParameters());
    Client movedClient(moved);
    ASSERT_TRUE(movedClient.connected);
    movedClient.send(readRequest(6));
    EXPECT_EQ(movedClient.receive(15), readAnswer(6));
    EXPECT_FALSE(tolmtest::LoopbackAccepts(port));
    // Detached, the line's port closes.
    bridge->unregisterHal(0);
    EXPECT_FALSE(tolmtest::LoopbackAccepts(moved));
    EXPECT_EQ(bridge->getHalForTcpPort(moved), nullptr);
}

// mbpoll, a Modbus TCP client users run against the logger, through the bridge to the serial line.
std::string Mbpoll(uint16_t port, const std::vector<std::string>& options) {
    std::vector<std::string> args{"-m", "tcp", "-p", std::to_string(port), "-0", "-1", "-o", "2"};
    args.insert(args.end(), options.begin(), options.end());
    return tolmtest::RunClientProgram("/usr/bin/mbpoll", args, "mbpoll", 15000).output;
}

TEST_F(Bridge, MbpollReadsAndWritesTheSerialSlave) {
    const std::string read = Mbpoll(port, {"-a", "17", "-r", "107", "-c", "3", "-t", "4:hex", "127.0.0.1"});
    EXPECT_NE(std::string::npos, read.find("[107]: \t0x1234")) << read;
    EXPECT_NE(std::string::npos, read.find("[108]: \t0x002A")) << read;
    EXPECT_NE(std::string::npos, read.find("[109]: \t0xBEEF")) << read;
    Mbpoll(port, {"-a", "17", "-r", "300", "-t", "4", "127.0.0.1", "4660"});
    EXPECT_EQ(sim.holding(300), 4660);
    sim.script({{Fault::Exception, 2}});
    const std::string refused = Mbpoll(port, {"-a", "17", "-r", "107", "-c", "1", "127.0.0.1"});
    EXPECT_NE(std::string::npos, refused.find("Illegal data address")) << refused;
}

// A pymodbus client through the bridge: the serial slave refuses read device identification
// with exception 01 and the client gets it; a unit nobody answers gets exception 0x0B.
TEST_F(Bridge, PymodbusClientGetsTheSlavesExceptionAndTheGatewaysTimeOut) {
    EXPECT_EQ(tolmtest::PymodbusClient::readDeviceInformation(port, 0x11), "exception 43 1");
    EXPECT_EQ(tolmtest::PymodbusClient::readHolding(port, 0x11, 0x6B, 2), "registers 4660 42");
    EXPECT_EQ(tolmtest::PymodbusClient::readHolding(port, 9, 0x6B, 2), "exception 3 11");
    EXPECT_EQ(sim.pdus().front(), (Bytes{0x2B, 0x0E, 0x01, 0x00}));
}

// The C library's client through the bridge, as a user's program meets it: the serial slave's
// registers and exception, the gateway's exception 0x0B for a slave that is silent or whose reply
// cannot be trusted, all on one connection, and exception 03 for a request whose length disagrees
// with its function. One that never comes whole ends the connection, so that the next request
// fails there instead of waiting out the client's time-out; a new connection is served.
TEST_F(Bridge, LibmodbusClientMeetsTheGatewaysAnswers) {
    using tolmtest::LibmodbusClient;
    const std::vector<uint16_t> registers{0x1234, 0x002A, 0xBEEF};
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        int error; // 0: the registers come
    };
    const Case cases[] = {
        {"read", {}, 0},
        {"exception of the serial slave", {{Fault::Exception, 2}}, LibmodbusClient::exceptionError(2)},
        {"silent slave", {{Fault::Silence, 0}}, LibmodbusClient::exceptionError(0x0B)},
        {"bad CRC", {{Fault::BadCrc, 0}}, LibmodbusClient::exceptionError(0x0B)},
        {"another slave's reply", {{Fault::WrongSlave, 0x12}}, LibmodbusClient::exceptionError(0x0B)},
        {"served after them", {}, 0},
    };
    LibmodbusClient client(port, 0x11);
    ASSERT_TRUE(client.connected()) << client.errorText();
    for (const Case& c : cases) {
        sim.script(c.faults);
        const auto read = client.readHolding(0x6B, 3);
        EXPECT_EQ(client.error(), c.error) << c.name << ": " << client.errorText();
        EXPECT_EQ(read, c.error == 0 ? registers : std::vector<uint16_t>{}) << c.name;
    }

    struct Ending {
        const char* name;
        std::function<void(LibmodbusClient&)> send;
    };
    // A read that carries two bytes more than its function takes: exception 03, and the same
    // connection serves on.
    const Bytes refused = client.rawExchange({0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0, 0});
    ASSERT_EQ(refused.size(), 9u) << client.errorText();
    EXPECT_EQ(Bytes(refused.begin() + 6, refused.end()), (Bytes{0x11, 0x83, 0x03}));
    EXPECT_EQ(client.readHolding(0x6B, 3), registers) << client.errorText();

    const Ending endings[] = {
        {"request never whole", [](LibmodbusClient& c) { EXPECT_TRUE(c.sendBytes(PartialRead(0x11))); }},
    };
    for (const Ending& e : endings) {
        e.send(client);
        EXPECT_TRUE(client.closedByPeer()) << e.name;
        EXPECT_TRUE(client.readHolding(0x6B, 3).empty()) << e.name;
        EXPECT_NE(client.error(), ETIMEDOUT) << e.name << ": the request vanished";
        ASSERT_TRUE(client.reconnect()) << e.name << ": " << client.errorText();
        EXPECT_EQ(client.readHolding(0x6B, 3), registers) << e.name << ": " << client.errorText();
    }
}

TEST_F(Bridge, RegistrationRefusals) {
    EXPECT_THROW(bridge->registerHal(3, hal), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(bridge->registerHal(-1, hal), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(bridge->registerHal(0, nullptr), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(bridge->registerHal(0, hal), UtilsCpp::AlreadyDoneException);
    EXPECT_THROW(bridge->unregisterHal(3), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(ModbusBridgeTcpToHal(
                     0, false, [](const std::string&) {}, kBridgeModule),
                 UtilsCpp::InvalidArgumentException);
}

// The built-in slave behind the bridge, on the port of the acquisition configuration.
class BridgeToSlave : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tolmtest::EnterLoopbackOfItsOwn());
        ModbusBridgeTcpToHal::setListenAddress(htonl(INADDR_LOOPBACK));
        Modbus::FirmwareInfos infos;
        infos.firmwareVersion = "4.2.1";
        firmware->set(infos);
        bridge = std::make_unique<ModbusBridgeTcpToHal>(
            3, false, [](const std::string&) {}, kBridgeModule, store, firmware);
    }
    void TearDown() override {
        bridge->unregisterAll();
        bridge.reset();
        ModbusBridgeTcpToHal::setListenAddress(INADDR_ANY);
    }
    void applySlave(bool enabled, uint16_t slavePort, const std::string& file = "") {
        auto daq = std::make_shared<platform::DaqFileConfig>();
        daq->m_modbusSlaveEnabled = enabled;
        daq->m_modbusSlavePort = slavePort;
        daq->m_modbusSlaveFileName = file;
        bridge->apply(daq);
    }

    tolmtest::TempDir work;
    tolmtest::WorkingDirectory cwd{work.path()};
    std::shared_ptr<tolmtest::FakeSlaveDataStore> store = std::make_shared<tolmtest::FakeSlaveDataStore>();
    std::shared_ptr<tolmtest::FakeFirmwareInfo> firmware = std::make_shared<tolmtest::FakeFirmwareInfo>();
    std::unique_ptr<ModbusBridgeTcpToHal> bridge;
};

TEST_F(BridgeToSlave, ServesTheBuiltInRegistersAndFollowsTheConfiguration) {
    const uint16_t slavePort = freePort();
    applySlave(true, slavePort);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<ModbusSlave>>(bridge->getHalOrModbusSlaveForTcpPort(slavePort)));
    Client client(slavePort);
    ASSERT_TRUE(client.connected);
    // The firmware text at 33000, 15 registers, padded to 30 bytes; the reply comes from slave 1.
    client.send({0, 7, 0, 0, 0, 6, 0x01, 0x03, 0x80, 0xE8, 0x00, 0x0F});
    const Bytes answer = client.receive(9 + 30);
    ASSERT_EQ(answer.size(), 39u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 9), (Bytes{0, 7, 0, 0, 0, 33, 0x01, 0x03, 30}));
    EXPECT_EQ(std::string(answer.begin() + 9, answer.begin() + 14), "4.2.1");
    // An unsupported function code answers exception 01 under the request's unit.
    client.send({0, 8, 0, 0, 0, 6, 0x01, 0x04, 0x80, 0xE8, 0x00, 0x01});
    EXPECT_EQ(client.receive(9), (Bytes{0, 8, 0, 0, 0, 3, 0x01, 0x84, 0x01}));
    // Another unit than 1 and 255 answers exception 04.
    client.send({0, 10, 0, 0, 0, 6, 0x02, 0x03, 0x80, 0xE8, 0x00, 0x01});
    EXPECT_EQ(client.receive(9), (Bytes{0, 10, 0, 0, 0, 3, 0x02, 0x83, 0x04}));
    // Unit 255, which clients send to a server that is no gateway, is the slave's own.
    client.send({0, 11, 0, 0, 0, 6, 0xFF, 0x03, 0x80, 0xE8, 0x00, 0x0F});
    const Bytes own = client.receive(39);
    ASSERT_EQ(own.size(), 39u);
    EXPECT_EQ(Bytes(own.begin(), own.begin() + 9), (Bytes{0, 11, 0, 0, 0, 33, 0xFF, 0x03, 30}));
    EXPECT_EQ(std::string(own.begin() + 9, own.begin() + 14), "4.2.1");

    // A file name that is a path is refused; the running slave stays.
    EXPECT_THROW(bridge->setModbusSlaveConfig("../x"), UtilsCpp::InvalidArgumentException);
    client.send({0, 9, 0, 0, 0, 6, 0x01, 0x03, 0x80, 0xE8, 0x00, 0x0F});
    EXPECT_EQ(client.receive(39).size(), 39u);

    // Moved to another port, then disabled: each time the old port closes.
    const uint16_t moved = freePort();
    applySlave(true, moved);
    EXPECT_TRUE(tolmtest::LoopbackAccepts(moved));
    EXPECT_FALSE(tolmtest::LoopbackAccepts(slavePort));
    applySlave(false, moved);
    EXPECT_FALSE(tolmtest::LoopbackAccepts(moved));
    EXPECT_TRUE(
        std::holds_alternative<std::shared_ptr<ModbusHalSerialRTU>>(bridge->getHalOrModbusSlaveForTcpPort(moved)));
}

// A request whose MBAP length is not the one its function gives, framed whole by that length, is
// answered exception 03 and the connection serves on, in order with the requests around it.
TEST_F(BridgeToSlave, ARequestWhoseLengthDisagreesWithItsFunctionGetsException03AndTheConnectionStays) {
    const uint16_t slavePort = freePort();
    applySlave(true, slavePort);
    tolmtest::LogCapture log(kBridgeModule);
    Client client(slavePort);
    ASSERT_TRUE(client.connected);
    for (const LengthMismatch& c : LengthMismatches(0x01)) {
        log.clear();
        client.send(c.request);
        EXPECT_EQ(client.receive(9), Exception03(c)) << c.name;
        EXPECT_TRUE(log.contains("Received Modbus TCP request is malformed")) << c.name;
    }
    // Sent back to back with good requests, it is answered between them.
    Bytes burst{0, 7, 0, 0, 0, 6, 0x01, 0x03, 0x80, 0xE8, 0x00, 0x0F};
    const Bytes bad{0, 8, 0, 0, 0, 3, 0x01, 0x03, 0x80};
    burst.insert(burst.end(), bad.begin(), bad.end());
    burst.insert(burst.end(), {0, 9, 0, 0, 0, 6, 0x01, 0x03, 0x80, 0xE8, 0x00, 0x0F});
    client.send(burst);
    const Bytes answer = client.receive(39 + 9 + 39);
    ASSERT_EQ(answer.size(), 87u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 9), (Bytes{0, 7, 0, 0, 0, 33, 0x01, 0x03, 30}));
    EXPECT_EQ(Bytes(answer.begin() + 39, answer.begin() + 48), (Bytes{0, 8, 0, 0, 0, 3, 0x01, 0x83, 0x03}));
    EXPECT_EQ(Bytes(answer.begin() + 48, answer.begin() + 57), (Bytes{0, 9, 0, 0, 0, 33, 0x01, 0x03, 30}));
    EXPECT_TRUE(store->writes().empty()) << "nothing was written";
}

// A write of registers whose byte count disagrees with its count, framed whole by its MBAP length:
// the slave answers exception 03 (illegal data value) and the connection serves on.
TEST_F(BridgeToSlave, AWriteWhoseByteCountDisagreesWithItsCountGetsException03) {
    const uint16_t slavePort = freePort();
    applySlave(true, slavePort);
    const struct Case {
        const char* name;
        Bytes request;
    } cases[] = {
        {"byte count 3 for 2 registers, the data of 2",
         {0, 21, 0, 0, 0, 11, 0x01, 0x10, 0x00, 0x64, 0x00, 0x02, 0x03, 0x00, 0x01, 0x00, 0x02}},
        {"byte count 2 for 2 registers, as much data",
         {0, 21, 0, 0, 0, 9, 0x01, 0x10, 0x00, 0x64, 0x00, 0x02, 0x02, 0x00, 0x01}},
        {"count 0", {0, 21, 0, 0, 0, 7, 0x01, 0x10, 0x00, 0x64, 0x00, 0x00, 0x00}},
    };
    Client client(slavePort);
    ASSERT_TRUE(client.connected);
    for (const Case& c : cases) {
        client.send(c.request);
        EXPECT_EQ(client.receive(9), (Bytes{0, 21, 0, 0, 0, 3, 0x01, 0x90, 0x03})) << c.name;
    }
    client.send({0, 22, 0, 0, 0, 6, 0x01, 0x03, 0x80, 0xE8, 0x00, 0x0F});
    EXPECT_EQ(client.receive(39).size(), 39u);
    EXPECT_TRUE(store->writes().empty()) << "nothing was written";
}

// The C library's client against the built-in slave, under the unit 255 it sends by default: a
// write of registers whose byte count disagrees with its count, or a read whose length disagrees
// with its function, gets exception 03 and the connection serves on.
TEST_F(BridgeToSlave, LibmodbusClientGetsException03ForAByteCountThatDisagrees) {
    using tolmtest::LibmodbusClient;
    const uint16_t slavePort = freePort();
    applySlave(true, slavePort);
    LibmodbusClient client(slavePort, 0xFF);
    ASSERT_TRUE(client.connected()) << client.errorText();
    // The firmware version, read whole: "4.2.1" and its padding.
    const auto version = [&client] {
        const auto v = client.readHolding(33000, 15);
        return v.size() < 3 ? v : std::vector<uint16_t>(v.begin(), v.begin() + 3);
    };
    const std::vector<uint16_t> expected{0x342E, 0x322E, 0x3100};
    const Bytes answer = client.rawExchange({0xFF, 0x10, 0x00, 0x64, 0x00, 0x02, 0x03, 0x00, 0x01, 0x00, 0x02});
    ASSERT_EQ(answer.size(), 9u) << client.errorText();
    EXPECT_EQ(Bytes(answer.begin() + 6, answer.end()), (Bytes{0xFF, 0x90, 0x03}));
    EXPECT_EQ(version(), expected) << client.errorText();
    EXPECT_TRUE(store->writes().empty()) << "nothing was written";

    // A read of 5 data bytes: exception 03 as well, on the same connection.
    const Bytes read = client.rawExchange({0xFF, 0x03, 0x80, 0xE8, 0x00, 0x03, 0x00});
    ASSERT_EQ(read.size(), 9u) << client.errorText();
    EXPECT_EQ(Bytes(read.begin() + 6, read.end()), (Bytes{0xFF, 0x83, 0x03}));
    EXPECT_EQ(version(), expected) << client.errorText();
}

TEST_F(BridgeToSlave, ARequestThatDoesNotComeWholeIsDroppedAndItsConnectionClosed) {
    const uint16_t slavePort = freePort();
    applySlave(true, slavePort);
    tolmtest::LogCapture log(kBridgeModule);
    Client client(slavePort);
    ASSERT_TRUE(client.connected);
    client.send(PartialRead(0x01));
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_TRUE(log.contains("Request not whole after"));
}

// mbpoll against the built-in slave behind the bridge, with the unit 255 that clients send to a
// server that is no gateway.
TEST_F(BridgeToSlave, MbpollReadsTheSlaveAsUnit255) {
    const uint16_t slavePort = freePort();
    applySlave(true, slavePort);
    const std::string read = Mbpoll(slavePort, {"-a", "255", "-r", "33000", "-c", "15", "-t", "4:hex", "127.0.0.1"});
    EXPECT_NE(std::string::npos, read.find("[33000]: \t0x342E")) << read; // "4."
    EXPECT_NE(std::string::npos, read.find("[33001]: \t0x322E")) << read; // "2."
    EXPECT_NE(std::string::npos, read.find("[33002]: \t0x3100")) << read; // "1", padding
    const std::string other = Mbpoll(slavePort, {"-a", "7", "-r", "33000", "-c", "1", "127.0.0.1"});
    EXPECT_NE(std::string::npos, other.find("Slave device or server failure")) << other;
}

} // namespace

} // namespace modbus_bridge_test
