#include "protocols/modbus/ModbusHalTCP.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusProtocolTCP.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "support/HeapCount.h"
#include "support/LogCapture.h"
#include "support/ModbusPeers.h"
#include "support/RecordingModbusDataStore.h"
#include "support/RecordingNetworkConfigChecker.h"
#include "support/SilentTcpServer.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace modbus_tcp_master_test {

namespace {

using namespace Modbus;
using namespace std::chrono_literals;

// What every peer of a test shares: requests in flight now and at most over all peers, and a
// gate that holds every reply until it opens (at once, by hand, or when enough requests wait).
struct PeerBoard {
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    int maxInFlight = 0;
    bool open = true;
    int openAt = 0; // opens by itself once this many requests are in flight together

    void close() {
        std::lock_guard<std::mutex> lock(mutex);
        open = false;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    int inFlightNow() {
        std::lock_guard<std::mutex> lock(mutex);
        return inFlight;
    }
    int maxInFlightNow() {
        std::lock_guard<std::mutex> lock(mutex);
        return maxInFlight;
    }
    // True when the condition held within the limit. It runs without the board's mutex, so it may
    // read the counts through their locking accessors; a change it misses is seen 20 ms later.
    template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, 20ms);
        }
        return true;
    }
};

// A Modbus TCP peer on a loopback address of the test's choice that counts what the master does
// to it: connections accepted and closed by the master, requests in flight now and at most. Each
// connection has a thread of its own, so the peer never serialises the master by itself. Read
// replies carry register i = 0x0100 + i; a script of resets makes the next requests meet a reply
// cut after 5 bytes and a reset connection.
class CountingPeer {
public:
    explicit CountingPeer(std::shared_ptr<PeerBoard> board, const char* address = "127.0.0.1")
        : m_board(std::move(board)), m_address(address) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, address, &addr.sin_addr);
        socklen_t len = sizeof addr;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error(std::string("no listening socket on ") + address);
        m_port = ntohs(addr.sin_port);
        m_stop = eventfd(0, EFD_CLOEXEC);
        m_threads.emplace_back([this] { acceptLoop(); });
    }
    ~CountingPeer() {
        const uint64_t one = 1;
        (void)!::write(m_stop, &one, sizeof one);
        m_board->release();
        for (auto& t : m_threads)
            if (t.joinable())
                t.join();
        ::close(m_listen);
        ::close(m_stop);
    }
    const std::string& address() const { return m_address; }
    int port() const { return m_port; }
    int accepts() const { return counter(m_accepts); }
    int closes() const { return counter(m_closes); }
    int requests() const { return counter(m_requests); }
    int maxInFlight() const { return counter(m_maxInFlight); }
    void resetNext(int count) {
        std::lock_guard<std::mutex> lock(m_board->mutex);
        m_resets = count;
    }

private:
    int counter(const int& value) const {
        std::lock_guard<std::mutex> lock(m_board->mutex);
        return value;
    }
    bool stopping() const {
        pollfd p{m_stop, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    // Waits for input on fd; false when stopping.
    bool waitInput(int fd) const {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
        while (poll(p, 2, -1) < 0) {
        }
        return (p[1].revents & POLLIN) == 0;
    }
    void acceptLoop() {
        std::vector<std::thread> connections;
        while (waitInput(m_listen)) {
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(m_board->mutex);
                ++m_accepts;
            }
            connections.emplace_back([this, fd] { serve(fd); });
        }
        for (auto& t : connections)
            t.join();
    }
    bool readAll(int fd, uint8_t* buffer, size_t size) {
        size_t done = 0;
        while (done < size) {
            if (!waitInput(fd))
                return false;
            const ssize_t n = ::read(fd, buffer + done, size - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    void serve(int fd) {
        for (;;) {
            uint8_t request[260];
            if (!readAll(fd, request, 7)) {
                std::lock_guard<std::mutex> lock(m_board->mutex);
                if (!stopping())
                    ++m_closes;
                break;
            }
            const size_t length = static_cast<size_t>(request[4] << 8 | request[5]);
            if (length < 2 || length > 253 || !readAll(fd, request + 7, length - 1))
                break;
            bool reset = false;
            {
                std::unique_lock<std::mutex> lock(m_board->mutex);
                ++m_requests;
                ++m_inFlight;
                m_maxInFlight = std::max(m_maxInFlight, m_inFlight);
                ++m_board->inFlight;
                m_board->maxInFlight = std::max(m_board->maxInFlight, m_board->inFlight);
                if (m_board->openAt > 0 && m_board->inFlight >= m_board->openAt)
                    m_board->open = true;
                m_board->changed.notify_all();
                m_board->changed.wait_for(lock, 10s, [this] { return m_board->open; });
                --m_inFlight;
                --m_board->inFlight;
                m_board->changed.notify_all();
                if (m_resets > 0) {
                    --m_resets;
                    reset = true;
                }
            }
            const std::vector<uint8_t> reply = answer(request);
            if (reset) {
                (void)!::write(fd, reply.data(), 5);
                linger hard{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                break;
            }
            (void)!::write(fd, reply.data(), reply.size());
        }
        ::close(fd);
    }
    // Function codes 3 and 4: the registers asked for; anything else: exception 1.
    static std::vector<uint8_t> answer(const uint8_t* request) {
        std::vector<uint8_t> reply(request, request + 7);
        const uint8_t function = request[7];
        const unsigned start = static_cast<unsigned>(request[8] << 8 | request[9]);
        const unsigned count = static_cast<unsigned>(request[10] << 8 | request[11]);
        if ((function == 3 || function == 4) && count >= 1 && count <= 125) {
            reply.push_back(function);
            reply.push_back(static_cast<uint8_t>(2 * count));
            for (unsigned i = start; i < start + count; ++i) {
                reply.push_back(static_cast<uint8_t>((0x0100 + i) >> 8));
                reply.push_back(static_cast<uint8_t>(0x0100 + i));
            }
        } else {
            reply.push_back(static_cast<uint8_t>(function | 0x80));
            reply.push_back(1);
        }
        const size_t length = reply.size() - 6;
        reply[4] = static_cast<uint8_t>(length >> 8);
        reply[5] = static_cast<uint8_t>(length);
        return reply;
    }

    std::shared_ptr<PeerBoard> m_board;
    std::string m_address;
    int m_listen = -1;
    int m_stop = -1;
    int m_port = 0;
    int m_accepts = 0, m_closes = 0, m_requests = 0, m_inFlight = 0, m_maxInFlight = 0, m_resets = 0;
    std::vector<std::thread> m_threads;
};

// A loopback port where nothing listens: bound, so that no other test takes it, never listening,
// so a connection is refused at once.
class ClosedPort {
public:
    ClosedPort() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("no loopback port");
        m_port = ntohs(addr.sin_port);
    }
    ~ClosedPort() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The master with its pass and settings in reach; `arm` lets frames be queued while the test
// runs the passes itself instead of the layer's threads.
class Probe : public ModbusHalTCP {
public:
    explicit Probe(std::shared_ptr<DataStoreServices> store) : ModbusHalTCP(13, false, std::move(store)) {}
    bool pass() { return managePendingFrames(m_pendingFramesMutex, m_pendingFrames); }
    void arm() { m_halRunning = true; }
    size_t pendingCount() const { return getNbOfPendingFrames(nullptr).first; }
    void setDevices(std::vector<std::shared_ptr<SiDeviceModbus>> devices) {
        LockScope lock(m_devicesMutex);
        m_devices = std::move(devices);
        postApply(m_devices);
    }
    // Returns once the peer's connection is back from the worker that used it (the frame is
    // finished a moment before its worker gives the connection back).
    void awaitFree(const std::string& ip, int port) {
        ModbusQueryFrame probe(Common::InterfaceType::INTERFACE_TYPE_ETHERNET, ip, port, 1,
                               ModbusFunctionCode::MODBUS_READ_HOLDING, 0, 1, 1000);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip.c_str(), &peer.sin_addr);
        (void)prepareModbusProtocolTcp(probe, peer, 5000);
    }
    // Lends the peer's connection at once and gives it back: TryAgainException while another
    // user holds it.
    void lendNow(const std::string& ip, int port) {
        ModbusQueryFrame probe(Common::InterfaceType::INTERFACE_TYPE_ETHERNET, ip, port, 1,
                               ModbusFunctionCode::MODBUS_READ_HOLDING, 0, 1, 1000);
        (void)prepareModbusProtocolTcp(probe, peerAddressOf(ip, port), 0);
    }
    static sockaddr_in peerAddressOf(const std::string& ip, int port) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip.c_str(), &peer.sin_addr);
        return peer;
    }
    size_t failedPeers() {
        LockScope lock(m_failedPeersMutex);
        return m_failedPeers.size();
    }
    using ModbusHal::m_idleWaitMs;
    using ModbusHal::m_syncWaitMs;
    using ModbusHalTCP::interFrameDelay;
    using ModbusHalTCP::makeFrameForExecuteReadRequest;
    using ModbusHalTCP::onTcpConnectionFailure;
};

std::shared_ptr<ModbusQueryFrame> readFrame(const std::string& ip, int port, int start = 0, int count = 2,
                                            int timeoutMs = 3000) {
    return std::make_shared<ModbusQueryFrame>(Common::InterfaceType::INTERFACE_TYPE_ETHERNET, ip, port, 1,
                                              ModbusFunctionCode::MODBUS_READ_HOLDING, start, count, timeoutMs);
}

std::vector<uint8_t> registersOf(const std::shared_ptr<ModbusGenericFrame>& reply) {
    return reply ? reply->getUtilPayloadAsVector() : std::vector<uint8_t>{};
}

std::vector<uint8_t> expectedRegisters(int start, int count) {
    std::vector<uint8_t> out;
    for (int i = start; i < start + count; ++i) {
        out.push_back(static_cast<uint8_t>((0x0100 + i) >> 8));
        out.push_back(static_cast<uint8_t>(0x0100 + i));
    }
    return out;
}

sockaddr_in peerAddress(const std::string& ip, int port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &peer.sin_addr);
    return peer;
}

const std::string kOneRequest = R"([
    {"index":0,"registerType":3,"address":0,"size":1,"variableType":1,"name":"a","tag":"a","action":4},
    {"index":1,"registerType":3,"address":1,"size":1,"variableType":1,"name":"b","tag":"b","action":4}])";

class TcpMaster : public testing::Test {
protected:
    TcpMaster() : cwd(work.path()) {
        std::filesystem::create_directories(si::TEMPLATE_DEV_DIR);
        std::filesystem::create_directories("data");
        ModbusTemplate::installTemplateMaker();
        Device::DeviceCommunicationErrors::releaseInstance();
    }
    ~TcpMaster() override {
        if (master)
            master->stopHal();
        master.reset();
        Device::DeviceCommunicationErrors::releaseInstance();
        platform::SiTemplateConfig::setTemplateMaker(platform::SiTemplateConfig::TemplateFamily::Modbus, nullptr);
    }

    // A configured device of the given protocol at a TCP peer; it reads holding registers 0 and 1.
    std::shared_ptr<platform::DeviceConfig> deviceConfig(const std::string& name, const std::string& ip, int port,
                                                         bool keepOpen = true,
                                                         const std::string& protocol = "modbusTCP",
                                                         const std::string& variables = kOneRequest) {
        const std::string path =
            work.write("data/config/template_dev/" + name + ".json", R"({"configs":{"model":{"protocolName":")" +
                                                                         protocol + R"(","defFileName":")" + name +
                                                                         R"(","variables":)" + variables + "}}}");
        auto file = std::make_shared<si::SiTemplateFile>(name);
        file->loadFromFile(path);
        auto config = std::make_shared<platform::DeviceConfig>();
        config->m_daqId.setId(static_cast<int>(++nextId));
        config->m_name = name;
        config->m_siTemplate = file;
        config->m_modbusTCP.m_ipAddress = ip;
        config->m_modbusTCP.m_port = port;
        config->m_modbusTCP.m_slave = 1;
        config->m_modbusTCP.m_keepOpen = keepOpen;
        config->m_modbusTCP.m_respTimeout = 2000;
        return config;
    }
    std::shared_ptr<SiDeviceModbus> device(const std::string& name, const std::string& ip, int port,
                                           bool keepOpen = true) {
        return std::make_shared<SiDeviceModbus>(deviceConfig(name, ip, port, keepOpen));
    }
    static ModbusError outcome(std::future<std::shared_ptr<ModbusGenericFrame>>& future,
                               const std::shared_ptr<ModbusGenericFrame>& frame) {
        if (future.wait_for(10s) != std::future_status::ready)
            return MODBUSE_PENDING;
        (void)future.get();
        return frame->m_error;
    }

    tolmtest::TempDir work;
    tolmtest::WorkingDirectory cwd;
    unsigned nextId = 0;
    std::shared_ptr<tolmtest::RecordingModbusDataStore> store = std::make_shared<tolmtest::RecordingModbusDataStore>();
    std::unique_ptr<Probe> master = std::make_unique<Probe>(store);
    std::shared_ptr<PeerBoard> board = std::make_shared<PeerBoard>();
};

TEST_F(TcpMaster, TenPeersAreReadTogetherButEachPeerOneRequestAtATime) {
    // Ten peers over two loopback addresses; two reads each. The peers hold every reply until
    // ten requests wait together, which only ten parallel exchanges can reach.
    std::vector<std::unique_ptr<CountingPeer>> peers;
    for (int i = 0; i < 10; ++i)
        peers.push_back(std::make_unique<CountingPeer>(board, i % 2 ? "127.0.0.2" : "127.0.0.1"));
    {
        std::lock_guard<std::mutex> lock(board->mutex);
        board->open = false;
        board->openAt = 10;
    }
    master->startHal();

    std::vector<std::shared_ptr<ModbusQueryFrame>> frames;
    std::vector<std::future<std::shared_ptr<ModbusGenericFrame>>> futures;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 10; ++i) {
            frames.push_back(readFrame(peers[i]->address(), peers[i]->port(), 10 * round + i, 3));
            futures.push_back(master->sendFrameAsync(frames.back()));
        }
    for (size_t k = 0; k < frames.size(); ++k) {
        ASSERT_EQ(futures[k].wait_for(10s), std::future_status::ready) << k;
        auto reply = futures[k].get();
        EXPECT_EQ(frames[k]->m_error, MODBUSE_OK) << k;
        EXPECT_EQ(registersOf(reply), expectedRegisters(frames[k]->m_start, 3)) << k;
    }
    EXPECT_EQ(board->maxInFlightNow(), 10);
    for (const auto& peer : peers) {
        EXPECT_EQ(peer->maxInFlight(), 1) << peer->address() << ":" << peer->port();
        EXPECT_EQ(peer->requests(), 2);
        // No configured device: the connection stays open between exchanges.
        EXPECT_EQ(peer->accepts(), 1);
    }
}

TEST_F(TcpMaster, ClosedPortFailsTheExchangeAndAnswersThePeersOtherFrames) {
    ClosedPort closed;
    auto config = deviceConfig("plc", "127.0.0.1", closed.port());
    master->setDevices({std::make_shared<SiDeviceModbus>(config)});
    master->arm();
    tolmtest::LogCapture log(13);

    std::vector<std::shared_ptr<ModbusQueryFrame>> frames;
    std::vector<std::future<std::shared_ptr<ModbusGenericFrame>>> futures;
    for (int i = 0; i < 4; ++i) {
        frames.push_back(readFrame("127.0.0.1", closed.port()));
        futures.push_back(master->sendFrameAsync(frames.back()));
    }
    ASSERT_TRUE(master->pass()); // the first frame goes to a worker, which meets the refusal
    EXPECT_EQ(outcome(futures[0], frames[0]), MODBUSE_TCP_CONNECTION_FAILURE);
    // The error record is the worker's last word on the failure, after the peer is marked failed.
    auto errors = Device::DeviceCommunicationErrors::getConcreteInstance();
    EXPECT_TRUE(board->waitFor([&] { return errors->errorExists(config, sidata::ERROR_TYPE_TCP); }));

    EXPECT_FALSE(master->pass());
    EXPECT_TRUE(log.contains("3 pending frames removed because target address is invalid or not available"));
    EXPECT_EQ(master->pendingCount(), 0u);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(outcome(futures[i], frames[i]), MODBUSE_TCP_CONNECTION_FAILURE) << i;

    // The failure is forgotten once acted on: a frame queued afterwards is tried again.
    master->awaitFree("127.0.0.1", closed.port());
    auto again = readFrame("127.0.0.1", closed.port());
    auto future = master->sendFrameAsync(again);
    EXPECT_TRUE(master->pass());
    EXPECT_EQ(outcome(future, again), MODBUSE_TCP_CONNECTION_FAILURE);
}

// Both loops wait for work when they have none: an idle wait far longer than the test's limits
// shows a missing wake as a failure. A failure reported meanwhile is still forgotten by the next
// pass, so that a frame queued later is tried.
TEST_F(TcpMaster, IdleLoopsForgetAFailedPeerAndTakeFramesDevicesAndTheStopAtOnce) {
    master->m_idleWaitMs = 3600 * 1000;
    CountingPeer peer(board);
    master->startHal();
    master->onTcpConnectionFailure(peerAddress("127.0.0.1", peer.port()));
    EXPECT_TRUE(board->waitFor([&] { return master->failedPeers() == 0; }));
    auto frame = readFrame("127.0.0.1", peer.port());
    auto future = master->sendFrameAsync(frame);
    EXPECT_EQ(outcome(future, frame), MODBUSE_OK);
    auto config = std::make_shared<platform::DaqFileConfig>();
    config->m_devices.push_back(deviceConfig("plc", "127.0.0.1", peer.port()));
    master->apply(config);
    EXPECT_TRUE(store->waitPasses(1, 30000));
    master->apply(std::make_shared<platform::DaqFileConfig>());
    const auto t0 = std::chrono::steady_clock::now();
    master->stopHal();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
}

TEST_F(TcpMaster, InvalidAddressesAreDroppedAndAnsweredWhileTheFrameBehindGoes) {
    CountingPeer peer(board);
    struct Case {
        std::string ip;
        int port;
    };
    const std::vector<Case> cases = {
        {"192.168.1", 502}, {"plc.local", 502}, {"", 502}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}, {"1.2.3.4 ", 502},
    };
    master->arm();
    tolmtest::LogCapture log(13);
    std::vector<std::shared_ptr<ModbusQueryFrame>> bad;
    std::vector<std::future<std::shared_ptr<ModbusGenericFrame>>> futures;
    for (const auto& c : cases) {
        bad.push_back(readFrame(c.ip, c.port));
        futures.push_back(master->sendFrameAsync(bad.back()));
    }
    auto good = readFrame("127.0.0.1", peer.port(), 5, 1);
    auto goodFuture = master->sendFrameAsync(good);

    EXPECT_TRUE(master->pass());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(outcome(futures[i], bad[i]), MODBUSE_OTHER_ERROR) << cases[i].ip;
        EXPECT_TRUE(log.contains("Invalid address (" + cases[i].ip + ") or port (" + std::to_string(cases[i].port) +
                                 ") -> frame dropped"))
            << cases[i].ip;
    }
    EXPECT_TRUE(log.contains(std::to_string(cases.size()) + " pending frames removed"));
    EXPECT_EQ(outcome(goodFuture, good), MODBUSE_OK);
    EXPECT_EQ(registersOf(good->m_reply), expectedRegisters(5, 1));
    EXPECT_EQ(peer.requests(), 1);
}

TEST_F(TcpMaster, BusyPeerDelaysItsFramesButNotThoseOfOthers) {
    CountingPeer a(board), b(board);
    master->arm();
    tolmtest::LogCapture log(13);
    // The polling role holds A's connection.
    auto held = readFrame("127.0.0.1", a.port());
    auto lent = master->prepareModbusProtocolTcp(*held, peerAddress("127.0.0.1", a.port()), 0);
    EXPECT_THROW(master->prepareModbusProtocolTcp(*held, peerAddress("127.0.0.1", a.port()), 0),
                 UtilsCpp::TryAgainException);

    auto a1 = readFrame("127.0.0.1", a.port(), 1, 1);
    auto a2 = readFrame("127.0.0.1", a.port(), 2, 1);
    auto b1 = readFrame("127.0.0.1", b.port(), 3, 1);
    auto f1 = master->sendFrameAsync(a1);
    auto f2 = master->sendFrameAsync(a2);
    auto f3 = master->sendFrameAsync(b1);
    const std::string peerA = "Device 127.0.0.1:" + std::to_string(a.port());

    EXPECT_TRUE(master->pass());
    EXPECT_TRUE(log.contains(peerA + " already requested -> frame delayed"));
    EXPECT_TRUE(log.contains(peerA + " already requested and failed -> frame delayed"));
    EXPECT_EQ(outcome(f3, b1), MODBUSE_OK);
    EXPECT_EQ(master->pendingCount(), 2u);

    // A's frames leave one at a time, in order, once the connection is back.
    lent.reset();
    EXPECT_TRUE(master->pass());
    EXPECT_EQ(outcome(f1, a1), MODBUSE_OK);
    master->awaitFree("127.0.0.1", a.port());
    EXPECT_TRUE(master->pass());
    EXPECT_EQ(outcome(f2, a2), MODBUSE_OK);
    EXPECT_EQ(registersOf(a2->m_reply), expectedRegisters(2, 1));
    EXPECT_FALSE(master->pass()); // an empty list
    EXPECT_EQ(a.requests(), 2);
}

TEST_F(TcpMaster, FullPoolLeavesTheFrameInPlaceAndGivesTheConnectionBack) {
    std::vector<std::unique_ptr<CountingPeer>> peers;
    for (int i = 0; i < 11; ++i)
        peers.push_back(std::make_unique<CountingPeer>(board));
    board->close(); // every worker waits on its peer
    master->arm();
    tolmtest::LogCapture log(13);
    std::vector<std::shared_ptr<ModbusQueryFrame>> frames;
    std::vector<std::future<std::shared_ptr<ModbusGenericFrame>>> futures;
    for (int i = 0; i < 10; ++i) {
        frames.push_back(readFrame("127.0.0.1", peers[i]->port(), i, 1, 8000));
        futures.push_back(master->sendFrameAsync(frames.back()));
        ASSERT_TRUE(master->pass());
    }
    ASSERT_TRUE(board->waitFor([&] { return board->inFlightNow() == 10; }));
    auto last = readFrame("127.0.0.1", peers[10]->port(), 10, 1);
    auto lastFuture = master->sendFrameAsync(last);
    EXPECT_FALSE(master->pass());
    EXPECT_TRUE(log.contains("No thread available -> frame delayed"));
    EXPECT_EQ(master->pendingCount(), 1u);
    // The connection made for the refused hand-over is free again.
    EXPECT_NO_THROW(master->prepareModbusProtocolTcp(*last, peerAddress("127.0.0.1", peers[10]->port()), 0));

    board->release();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(outcome(futures[i], frames[i]), MODBUSE_OK) << i;
    // Workers come free a moment after their frames are answered.
    ASSERT_TRUE(board->waitFor([&] { return master->pass(); }));
    EXPECT_EQ(outcome(lastFuture, last), MODBUSE_OK);
}

TEST_F(TcpMaster, KeepOpenReusesOneConnectionAndOtherwiseOpensOnePerExchange) {
    struct Case {
        const char* name;
        bool configured;
        bool keepOpen;
        int accepts;
    };
    const Case cases[] = {
        {"configured, keepOpen", true, true, 1},
        {"configured, not keepOpen", true, false, 3},
        {"no configured device", false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingPeer peer(board);
        if (c.configured)
            master->setDevices({device("plc", "127.0.0.1", peer.port(), c.keepOpen)});
        else
            master->setDevices({});
        master->arm();
        for (int i = 0; i < 3; ++i) {
            auto frame = readFrame("127.0.0.1", peer.port(), i, 1);
            auto future = master->sendFrameAsync(frame);
            ASSERT_TRUE(master->pass());
            EXPECT_EQ(outcome(future, frame), MODBUSE_OK);
            master->awaitFree("127.0.0.1", peer.port());
        }
        EXPECT_EQ(peer.requests(), 3);
        EXPECT_EQ(peer.accepts(), c.accepts);
        // A closing exchange has closed its connection by the time the next one opens.
        if (!c.keepOpen && c.configured) {
            EXPECT_TRUE(board->waitFor([&] { return peer.closes() >= 2; }));
        }
        master->setDevices({}); // forget the peer, so the next case starts afresh
    }
}

TEST_F(TcpMaster, KeepOpenIsTheFirstConfiguredDeviceOfThePeerAndFollowsEachConfiguration) {
    struct Configured {
        std::string ip;
        int port;
        int slave;
        bool keepOpen;
    };
    struct Query {
        std::string ip;
        int port;
        int slave;
        bool keepOpen;
    };
    struct Case {
        const char* name;
        std::vector<Configured> devices;
        std::vector<Query> queries;
    };
    const std::vector<Case> cases = {
        {"first device of a peer decides",
         {{"127.0.0.1", 1502, 1, false},
          {"127.0.0.1", 1502, 1, true},
          {"127.0.0.1", 1502, 2, true},
          {"127.0.0.1", 1503, 1, false},
          {"127.0.0.2", 1502, 1, false},
          {"127.0.0.1", 70000, 1, false}},
         {{"127.0.0.1", 1502, 1, false},
          {"127.0.0.1", 1502, 2, true},
          {"127.0.0.1", 1503, 1, false},
          {"127.0.0.2", 1502, 1, false},
          // Another slave, port or address than any configured: kept open.
          {"127.0.0.2", 1502, 3, true},
          {"127.0.0.1", 1504, 1, true},
          {"127.0.0.3", 1502, 1, true},
          // The same text is the same peer; another spelling is not.
          {"127.000.0.1", 1502, 1, true},
          // The port a frame cannot carry wraps to no configured device.
          {"127.0.0.1", 70000 % 65536, 1, true},
          {"", 1502, 1, false}}},
        // The next configuration replaces the peers of the previous one whole.
        {"after a new configuration",
         {{"127.0.0.1", 1502, 1, true}, {"127.0.0.2", 1502, 1, false}},
         {{"127.0.0.1", 1502, 1, true},
          {"127.0.0.1", 1502, 2, true},
          {"127.0.0.1", 1503, 1, true},
          {"127.0.0.2", 1502, 1, false}}},
        {"no device", {}, {{"127.0.0.1", 1502, 1, true}, {"127.0.0.2", 1502, 1, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = std::make_shared<platform::DaqFileConfig>();
        for (const auto& d : c.devices) {
            auto device = deviceConfig("dev" + std::to_string(config->m_devices.size()), d.ip, d.port, d.keepOpen);
            device->m_modbusTCP.m_slave = d.slave;
            config->m_devices.push_back(device);
        }
        master->apply(config);
        for (const auto& q : c.queries)
            EXPECT_EQ(master->keepOpenConnection(q.ip, static_cast<unsigned short>(q.port), q.slave), q.keepOpen)
                << q.ip << ":" << q.port << " slave " << q.slave;
    }
    // A stopped layer has no devices left, and no peer of theirs.
    auto config = std::make_shared<platform::DaqFileConfig>();
    config->m_devices.push_back(deviceConfig("dev", "127.0.0.1", 1502, false));
    master->apply(config);
    EXPECT_FALSE(master->keepOpenConnection("127.0.0.1", 1502, 1));
    master->stopHal();
    EXPECT_TRUE(master->keepOpenConnection("127.0.0.1", 1502, 1));
}

TEST_F(TcpMaster, ResetMidReplyIsReportedAndTheNextExchangeConnectsAgain) {
    CountingPeer peer(board);
    auto config = deviceConfig("plc", "127.0.0.1", peer.port());
    master->setDevices({std::make_shared<SiDeviceModbus>(config)});
    master->arm();
    struct Case {
        int resets;
        ModbusError error;
        int requests; // a read is tried once more on a new connection
    };
    // In order: the first exchange opens the connection; a reply cut on an open connection (it may
    // have gone stale) is tried once more on a new one; a cut on a new connection is final.
    const Case cases[] = {
        {0, MODBUSE_OK, 1}, {1, MODBUSE_OK, 2}, {2, MODBUSE_SOCKET_CLOSED, 2}, {1, MODBUSE_SOCKET_CLOSED, 1},
        {0, MODBUSE_OK, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resets);
        const int before = peer.requests();
        peer.resetNext(c.resets);
        auto frame = readFrame("127.0.0.1", peer.port(), 7, 2);
        auto future = master->sendFrameAsync(frame);
        ASSERT_TRUE(master->pass());
        EXPECT_EQ(outcome(future, frame), c.error);
        master->awaitFree("127.0.0.1", peer.port());
        EXPECT_EQ(peer.requests() - before, c.requests);
        if (c.error == MODBUSE_OK) {
            EXPECT_EQ(registersOf(frame->m_reply), expectedRegisters(7, 2));
        }
    }
    EXPECT_TRUE(Device::DeviceCommunicationErrors::getConcreteInstance()->errorExists(config, sidata::ERROR_TYPE_TCP));
}

TEST_F(TcpMaster, SynchronousRequesterWaitsForTheFrameAWorkerHolds) {
    CountingPeer peer(board);
    board->close();
    master->m_syncWaitMs = 200;
    master->startHal();
    std::shared_ptr<ModbusGenericFrame> reply;
    auto frame = readFrame("127.0.0.1", peer.port(), 3, 1, 8000);
    std::thread requester([&] { reply = master->sendFrame(frame); });
    ASSERT_TRUE(board->waitFor([&] { return board->inFlightNow() == 1; }));
    // The requester's own wait runs out while the worker still holds the frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * master->m_syncWaitMs));
    board->release();
    requester.join();
    EXPECT_EQ(frame->m_error, MODBUSE_OK);
    EXPECT_EQ(registersOf(reply), expectedRegisters(3, 1));
}

TEST_F(TcpMaster, PollsConfiguredDevicesOfRealPeers) {
    tolmtest::LibmodbusSlave slave;
    auto real = deviceConfig("meter", "127.0.0.1", slave.port());
    ClosedPort closed;
    auto gone = deviceConfig("gone", "127.0.0.1", closed.port());
    auto config = std::make_shared<platform::DaqFileConfig>();
    config->m_devices.push_back(real);
    config->m_devices.push_back(gone);
    config->m_devices.push_back(deviceConfig("rtu", "", 0, true, "modbusRTU"));
    master->apply(config);
    master->startHal();

    const std::string expected = "meter: a=" + std::to_string(double(tolmtest::LibmodbusSlave::holding(0))) +
                                 " b=" + std::to_string(double(tolmtest::LibmodbusSlave::holding(1)));
    std::unique_lock<std::mutex> lock(store->mutex);
    ASSERT_TRUE(store->changed.wait_for(lock, 10s, [&] {
        return std::count(store->passes.begin(), store->passes.end(), expected) >= 2;
    })) << testing::PrintToString(store->passes);
    lock.unlock();
    EXPECT_TRUE(Device::DeviceCommunicationErrors::getConcreteInstance()->errorExists(gone, sidata::ERROR_TYPE_TCP));
}

TEST_F(TcpMaster, RawReadsOfPymodbus) {
    tolmtest::PymodbusServer server;
    tolmtest::SilentTcpServer silent;
    master->startHal();
    auto request = [](const std::string& ip, int port, int start, int size, int timeout = 2000) {
        auto params = std::make_shared<UtilsCpp::JsonVal>();
        params->parse(R"({"ipAddr":")" + ip + R"(","port":)" + std::to_string(port) +
                      R"(,"slave":1,"readFunctionCode":3,"startRegister":)" + std::to_string(start) + R"(,"size":)" +
                      std::to_string(size) + R"(,"timeout":)" + std::to_string(timeout) + "}");
        return params;
    };
    auto hex = [](int start, int size) {
        std::string out;
        char byte[8];
        for (int i = start; i < start + size; ++i) {
            std::snprintf(byte, sizeof byte, "%04x", tolmtest::PymodbusServer::holding(i));
            out += byte;
        }
        return out;
    };
    for (const auto& [start, size] : std::vector<std::pair<int, int>>{{0, 4}, {17, 1}, {75, 125}}) {
        auto result = std::make_shared<UtilsCpp::JsonVal>();
        EXPECT_EQ(master->executeReadRequest(request("127.0.0.1", server.port(), start, size), result, 0), "");
        EXPECT_NE(result->toJson().find(hex(start, size)), std::string::npos) << start;
    }
    struct Case {
        std::shared_ptr<UtilsCpp::JsonVal> params;
        std::string answer;
    };
    const Case cases[] = {
        {request("127.0.0.1", server.port(), 0, 0), "Invalid value for size (0)."},
        {request("127.0.0.1", 0, 0, 1), "Invalid value for port (0)."},
        {request("127.0.0.1", silent.port(), 0, 1, 200), "Timeout"},
        {nullptr, "No parameters given"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(master->executeReadRequest(c.params, std::make_shared<UtilsCpp::JsonVal>(), 0), c.answer);
    // An address the pass cannot use is dropped and answered, never left to the requester's wait.
    const auto dropped =
        master->executeReadRequest(request("192.168.1", 502, 0, 1), std::make_shared<UtilsCpp::JsonVal>(), 0);
    EXPECT_EQ(dropped, getErrorString(MODBUSE_OTHER_ERROR));
}

TEST_F(TcpMaster, NewConfigurationDeletesTheIdleConnectionOfAPeerNoLongerListed) {
    CountingPeer peer(board);
    auto config = deviceConfig("plc", "127.0.0.1", peer.port());
    master->setDevices({std::make_shared<SiDeviceModbus>(config)});
    master->arm();
    auto frame = readFrame("127.0.0.1", peer.port());
    auto future = master->sendFrameAsync(frame);
    ASSERT_TRUE(master->pass());
    ASSERT_EQ(outcome(future, frame), MODBUSE_OK);
    master->awaitFree("127.0.0.1", peer.port());

    auto same = deviceConfig("plc", "127.0.0.1", peer.port());
    master->setDevices({std::make_shared<SiDeviceModbus>(same)});
    EXPECT_EQ(peer.closes(), 0); // still listed: kept open
    auto broken = deviceConfig("plc", "127.0.0.1.5", peer.port());
    master->setDevices({std::make_shared<SiDeviceModbus>(broken)});
    EXPECT_TRUE(board->waitFor([&] { return peer.closes() == 1; }));
}

// The polling keeps one protocol engine and binds it to each request's lent connection: every
// request gives its connection back before the turn ends (closed unless the device keeps it
// open), and each reply decodes into its own request's values, pass after pass.
TEST_F(TcpMaster, EachPolledRequestGivesItsConnectionBackAndDecodesItsOwnReply) {
    const std::string twoRequests = R"([
        {"index":0,"registerType":3,"address":0,"size":1,"variableType":1,"name":"a","tag":"a","action":4},
        {"index":1,"registerType":3,"address":1,"size":1,"variableType":1,"name":"b","tag":"b","action":4},
        {"index":2,"registerType":3,"address":100,"size":1,"variableType":1,"name":"c","tag":"c","action":4}])";
    for (const bool keepOpen : {true, false}) {
        SCOPED_TRACE(keepOpen ? "keepOpen" : "closing");
        CountingPeer peer(board);
        const std::string name = keepOpen ? "kept" : "closed";
        master = std::make_unique<Probe>(store); // a pass of the last case's device is not this one's
        master->setDevices({std::make_shared<SiDeviceModbus>(
            deviceConfig(name, "127.0.0.1", peer.port(), keepOpen, "modbusTCP", twoRequests))});
        store->passes.clear();
        constexpr int kTurns = 7; // two requests a pass: the passes of turns 3, 5 and 7 are recorded
        for (int turn = 1; turn <= kTurns; ++turn) {
            SCOPED_TRACE(turn);
            ASSERT_TRUE(master->managePollingFrames());
            EXPECT_NO_THROW(master->lendNow("127.0.0.1", peer.port())); // back, not held by the polling
        }
        EXPECT_EQ(peer.requests(), kTurns);
        const std::string pass = name + ": a=256.000000 b=257.000000 c=356.000000";
        EXPECT_EQ(store->passesCopy(), std::vector<std::string>(3, pass));
        if (keepOpen) {
            EXPECT_EQ(peer.accepts(), 1);
        } else {
            EXPECT_EQ(peer.accepts(), kTurns);
            EXPECT_TRUE(board->waitFor([&] { return peer.closes() >= kTurns; }));
        }
    }
}

// Counts the passes and keeps nothing: a recording that allocates nothing of its own, so that
// what the polling thread allocates is the request's alone.
class PassCountingStore : public tolmtest::RecordingModbusDataStore {
public:
    void recordDataSet(std::shared_ptr<si::SiDevice>, const std::vector<std::shared_ptr<si::SiVariable>>& values,
                       bool fullRefresh, std::shared_ptr<platform::DeviceConfig>) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
            if (!fullRefresh || values.size() != 2 || values[1]->getDoubleValue() != LibmodbusHolding(1))
                ++wrong;
        }
        changed.notify_all();
    }
    // Waits until `passes` passes are counted; false after the limit.
    bool waitCount(int passes) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return count >= passes; });
    }
    static double LibmodbusHolding(unsigned i) { return tolmtest::LibmodbusSlave::holding(i); }
    int count = 0;
    int wrong = 0; // passes that did not read what the peer holds
};

// Once its device has been read, a polled request (frame, exchange with the peer, decoding of
// the reply, the pass handed to the data store) allocates nothing on the layer's threads, over
// a connection kept open and over one opened for each request alike.
TEST_F(TcpMaster, PolledRequestsAllocateNothingInTheSteadyState) {
    for (const bool keepOpen : {true, false}) {
        SCOPED_TRACE(keepOpen ? "keepOpen" : "closing");
        tolmtest::LibmodbusSlave slave;
        auto counting = std::make_shared<PassCountingStore>();
        master = std::make_unique<Probe>(counting);
        auto config = std::make_shared<platform::DaqFileConfig>();
        config->m_devices.push_back(deviceConfig("meter", "127.0.0.1", slave.port(), keepOpen));
        master->apply(config);
        master->startHal();
        ASSERT_TRUE(counting->waitCount(3));
        long allocations = 0;
        {
            // The polling thread and its pending-frame sibling carry the layer's name.
            tolmtest::HeapCount count("ModbusTCP");
            ASSERT_TRUE(counting->waitCount(counting->count + 20));
            allocations = count.allocations();
        }
        master->stopHal();
        EXPECT_EQ(allocations, 0) << "allocations over 20 passes";
        EXPECT_EQ(counting->wrong, 0);
    }
}

TEST_F(TcpMaster, InterFrameDelayFollowsTheSettingUpToTenSeconds) {
    auto daq = platform::DeviceConfigFile::getInstance()->getDaqConfig();
    const long long saved = daq->m_tcpInterFrameMs;
    const std::pair<long long, uint32_t> cases[] = {
        {0, 0}, {250, 250}, {10000, 10000}, {10001, 10000}, {20000, 10000}, {-1, 10000}, {-20000, 10000},
    };
    for (const auto& [setting, delay] : cases) {
        daq->m_tcpInterFrameMs = setting;
        EXPECT_EQ(master->interFrameDelay(), delay) << setting;
    }
    daq->m_tcpInterFrameMs = saved;
}

TEST_F(TcpMaster, InterFrameDelayFollowsEachRecordTheFileInstalls) {
    // As the running program has it: the layer listens to the file, and each turn asks for the
    // delay; a new record must be seen at the next turn, and kept at the turns after it.
    platform::NetworkConfig::setConfigChecker(std::make_shared<tolmtest::RecordingNetworkConfigChecker>());
    std::shared_ptr<void> uninstall(nullptr, [](void*) { platform::NetworkConfig::setConfigChecker(nullptr); });
    auto* file = platform::DeviceConfigFile::getInstance();
    const std::shared_ptr<platform::ConfigListener<platform::DaqFileConfig>> listener(master.get(), [](auto*) {});
    file->registerDaqListener(listener);
    const auto saved = file->getDaqConfig();
    const std::pair<long long, uint32_t> cases[] = {{250, 250}, {0, 0}, {20000, 10000}, {40, 40}};
    for (const auto& [setting, delay] : cases) {
        auto daq = std::make_shared<platform::DaqFileConfig>();
        daq->copyFrom(*saved);
        daq->m_tcpInterFrameMs = setting;
        file->preemptToChangeConfig("test", 0)->setRemoteDaqFile(daq, 0);
        EXPECT_EQ(master->interFrameDelay(), delay) << setting;
        EXPECT_EQ(master->interFrameDelay(), delay) << setting << ", asked again";
    }
    file->preemptToChangeConfig("test", 0)->setRemoteDaqFile(saved, 0);
    file->unRegisterDaqListener(listener);
}

TEST_F(TcpMaster, ClaimsOnlyModbusTcpDevices) {
    EXPECT_EQ(master->getProtocolName(), "modbusTCP");
    EXPECT_EQ(master->getName(), "ModbusTCP");
    EXPECT_EQ(master->getInterfaceType(), Common::InterfaceType::INTERFACE_TYPE_ETHERNET);
    EXPECT_EQ(master->getPoolSizeForPendingFrames(), 10);
    for (const auto& [name, mine] : std::vector<std::pair<std::string, bool>>{
             {"modbusTCP", true}, {"ModbusTCP", false}, {"modbusTCP ", false}, {"modbusRTU", false}, {"", false}})
        EXPECT_EQ(master->hasProtocol(name), mine) << name;

    EXPECT_TRUE(master->isMyDevice(deviceConfig("tcp", "127.0.0.1", 502)));
    EXPECT_FALSE(master->isMyDevice(deviceConfig("rtu", "", 0, true, "modbusRTU")));
    auto noTemplate = deviceConfig("none", "127.0.0.1", 502);
    noTemplate->m_siTemplate.reset();
    EXPECT_FALSE(master->isMyDevice(noTemplate));
    EXPECT_FALSE(master->isMyDevice(nullptr));
}

TEST_F(TcpMaster, RawReadParametersAreCheckedBeforeAnyFrameIsMade) {
    auto params = [](const std::string& text) {
        auto value = std::make_shared<UtilsCpp::JsonVal>();
        value->parse(text);
        return value;
    };
    const std::string base = R"("ipAddr":"127.0.0.1","startRegister":100,"timeout":500)";
    auto frame = std::dynamic_pointer_cast<ModbusQueryFrame>(master->makeFrameForExecuteReadRequest(
        params("{" + base + R"(,"port":1502,"slave":255,"readFunctionCode":4,"size":125})"), 0));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->m_ipAddress, "127.0.0.1");
    EXPECT_EQ(frame->m_port, 1502);
    EXPECT_EQ(frame->m_slaveAddr, 255);
    EXPECT_EQ(frame->m_functionCode, ModbusFunctionCode::MODBUS_READ_INPUT_REGISTERS);
    EXPECT_EQ(frame->m_start, 100);
    EXPECT_EQ(frame->m_number, 125);
    EXPECT_EQ(frame->m_timeout, 500);

    struct Case {
        std::string fields;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {R"("port":502,"slave":0,"readFunctionCode":1,"size":2000)", ""},
        {R"("port":65535,"slave":1,"readFunctionCode":3,"size":1)", ""},
        {R"("port":0,"slave":1,"readFunctionCode":3,"size":1)", "Invalid value for port (0)."},
        {R"("port":65536,"slave":1,"readFunctionCode":3,"size":1)", "Invalid value for port (65536)."},
        {R"("port":502,"slave":256,"readFunctionCode":3,"size":1)", "Invalid value for slave (256)."},
        {R"("port":502,"slave":-1,"readFunctionCode":3,"size":1)", "Invalid value for slave (-1)."},
        {R"("port":502,"slave":1,"readFunctionCode":5,"size":1)", "Invalid value for readFunctionCode (5)."},
        {R"("port":502,"slave":1,"readFunctionCode":0,"size":1)", "Invalid value for readFunctionCode (0)."},
        {R"("port":502,"slave":1,"readFunctionCode":3,"size":0)", "Invalid value for size (0)."},
        {R"("port":502,"slave":1,"readFunctionCode":3,"size":126)", "Invalid value for size (126)."},
        {R"("port":502,"slave":1,"readFunctionCode":2,"size":2001)", "Invalid value for size (2001)."},
    };
    for (const auto& c : cases) {
        auto json = params("{" + base + "," + c.fields + "}");
        if (c.error.empty()) {
            EXPECT_NO_THROW(master->makeFrameForExecuteReadRequest(json, 0)) << c.fields;
            continue;
        }
        try {
            master->makeFrameForExecuteReadRequest(json, 0);
            ADD_FAILURE() << "accepted " << c.fields;
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            EXPECT_EQ(std::string(e.GetMessage()), c.error);
        }
    }
    const std::pair<std::string, std::string> limits[] = {
        {R"("timeout":0)", "Invalid value for timeout (0)."},
        {R"("timeout":9001)", "Invalid value for timeout (9001)."},
        {R"("startRegister":65536)", "Invalid value for startRegister (65536)."},
    };
    for (const auto& [field, error] : limits) {
        auto json =
            params(R"({"ipAddr":"127.0.0.1","port":502,"slave":1,"readFunctionCode":3,"size":1,)" + field + "}");
        try {
            master->makeFrameForExecuteReadRequest(json, 0);
            ADD_FAILURE() << "accepted " << field;
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            EXPECT_EQ(std::string(e.GetMessage()), error);
        }
    }
    // A record that does not read is refused with the reader's own text.
    EXPECT_THROW(master->makeFrameForExecuteReadRequest(params(R"({"port":"x"})"), 0),
                 UtilsCpp::InvalidArgumentException);
}

} // namespace

} // namespace modbus_tcp_master_test
