#include "protocols/modbus/ModbusHalTCP.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/base/Assert.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Log.h"
#include "foundation/base/SockAddr.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "hal/ReadRequestParams.h"
#include "protocols/modbus/ModbusProtocolTCP.h"
#include "protocols/modbus/ModbusTemplate.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace Modbus {

namespace {

constexpr const char* kProtocolName = "modbusTCP";
constexpr uint32_t kPreemptRetryMs = 20;
// A pass that ends on a full pool after this long is worth a trace: the list was held meanwhile.
constexpr uint32_t kSlowPassMs = 4;

// The peer of a frame, or a reason why there is none: the address text must be dotted IPv4 and
// the port fit in 1..65535 (a port beyond would otherwise wrap onto another peer).
int PeerOf(const ModbusGenericFrame& frame, sockaddr_in* peer) {
    std::memset(peer, 0, sizeof *peer);
    peer->sin_family = AF_INET;
    if (frame.m_port < 1 || frame.m_port > UINT16_MAX)
        return EWMALFORMED;
    peer->sin_port = htons(static_cast<uint16_t>(frame.m_port));
    const int status = inet_pton(AF_INET, frame.m_ipAddress.c_str(), &peer->sin_addr);
    if (status == 1)
        return 0;
    return status == 0 ? EWMALFORMED : errno;
}

// Calls `take` until it lends a peer's connection (returns), waiting up to `timeoutMs` (0: not at
// all, U_INFINITE_TIMEOUT: until free) while the connection is lent to another user, then throws
// its TryAgainException.
template <class Take> void WhileLentElsewhere(unsigned timeoutMs, Take&& take) {
    if (timeoutMs > U_MAX_TIMEOUT && timeoutMs != U_INFINITE_TIMEOUT) {
        U_ASSERT_MSG("m_countdown <= U_MAX_TIMEOUT || m_countdown == U_INFINITE_TIMEOUT");
        throw UtilsCpp::InvalidArgumentException(__func__, __FILE__, __LINE__);
    }
    const uint32_t t0 = U_GetTickCount();
    for (;;) {
        try {
            take();
            return;
        } catch (const UtilsCpp::TryAgainException&) {
            if (timeoutMs != U_INFINITE_TIMEOUT && U_TickElapsed(t0, U_GetTickCount()) >= timeoutMs)
                throw;
            U_Sleep(kPreemptRetryMs);
        }
    }
}

sockaddr_in GetSockAddr(const ModbusGenericFrame& frame) {
    sockaddr_in peer;
    const int status = PeerOf(frame, &peer);
    if (status != 0)
        throw UtilsCpp::SystemException(status, __func__, __FILE__, __LINE__);
    return peer;
}

} // namespace

ModbusHalTCP::ModbusHalTCP(int logId, bool logAllModbusFrames, std::shared_ptr<DataStoreServices> dataStore)
    : ModbusHal(logId, std::move(dataStore), "ModbusTCP"), m_deviceTcpRepository(logId),
      m_executor(POOL_SIZE, "ModbusTcpExecutor", logId), m_failedPeersMutex(Mutex::MUTEX_TYPE_PLAIN),
      m_logAllFrames(logAllModbusFrames) {
    hal::Hal::m_name = "ModbusTCP";
    m_protocolName = kProtocolName;
}

ModbusHalTCP::~ModbusHalTCP() {
    // The loops use this layer's members: they end before any of them goes.
    stopLoops();
    waitForWorkers();
    U_LogDebug(m_logModule, "Joining %s...\n", m_executor.GetName().c_str());
    m_executor.StopAndJoin();
    U_LogDebug(m_logModule, "Joining %s -> done\n", m_executor.GetName().c_str());
}

void ModbusHalTCP::stopHal() {
    ModbusHal::stopHal();
    waitForWorkers();
}

void ModbusHalTCP::taskEnded() {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    U_ASSERT(m_tasksRunning > 0);
    if (m_tasksRunning > 0)
        --m_tasksRunning;
    m_tasksDone.notify_all();
}

void ModbusHalTCP::waitForWorkers() {
    std::unique_lock<std::mutex> lock(m_tasksMutex);
    m_tasksDone.wait(lock, [this] { return m_tasksRunning == 0; });
}

std::string ModbusHalTCP::getProtocolName() const {
    return kProtocolName;
}

bool ModbusHalTCP::hasProtocol(std::string_view name) const {
    return name == kProtocolName;
}

Common::InterfaceType ModbusHalTCP::getInterfaceType() const {
    return Common::InterfaceType::INTERFACE_TYPE_ETHERNET;
}

bool ModbusHalTCP::isMyDevice(std::shared_ptr<si::SiDevice> device) {
    auto config = std::dynamic_pointer_cast<platform::DeviceConfig>(device);
    if (!config || !config->m_siTemplate)
        return false;
    if (!std::dynamic_pointer_cast<ModbusTemplate>(config->m_siTemplate->getTemplateConfig()))
        return false;
    return config->getProtocolName() == kProtocolName;
}

void ModbusHalTCP::apply(std::shared_ptr<platform::DaqFileConfig> config) {
    {
        std::lock_guard<std::mutex> lock(m_appliedDaqMutex);
        m_appliedDaq = config;
    }
    m_daqChanged.store(true);
    ModbusHal::apply(std::move(config));
}

uint32_t ModbusHalTCP::interFrameDelay() {
    // Both loops ask at each turn. Only this function takes m_daqMutex, and apply() never holds it,
    // so asking the file under it orders no lock against a listener's.
    std::lock_guard<std::mutex> cache(m_daqMutex);
    if (m_daqChanged.exchange(false) || !m_daq) {
        m_daq = platform::DeviceConfigFile::getInstance()->getDaqConfig();
        std::lock_guard<std::mutex> lock(m_appliedDaqMutex);
        // A record refused by another module is put back in the file only after the listeners
        // have taken the previous one again: until file and layer agree, the file is asked again.
        if (m_daq != m_appliedDaq)
            m_daqChanged.store(true);
    }
    const long long delay = m_daq ? m_daq->m_tcpInterFrameMs : 0;
    // Unsigned on purpose: a negative setting reads as huge and takes the cap too.
    if (static_cast<unsigned long long>(delay) > MAX_INTER_FRAME_MS)
        return MAX_INTER_FRAME_MS;
    return static_cast<uint32_t>(delay);
}

void ModbusHalTCP::onTcpConnectionFailure(const sockaddr_in& peer) {
    {
        LockScope lock(m_failedPeersMutex);
        m_failedPeers.insert(peer);
    }
    // The next pass forgets the failure: a frame queued later must find it forgotten.
    wakeLoops();
}

void ModbusHalTCP::postApply(std::vector<std::shared_ptr<SiDeviceModbus>>& devices) {
    indexPeers(devices);
    std::vector<sockaddr_in> peers;
    peers.reserve(devices.size());
    for (const auto& device : devices) {
        sockaddr_in peer;
        std::memset(&peer, 0, sizeof peer);
        const auto config = device ? device->m_deviceConfig : nullptr;
        if (config) {
            peer.sin_family = AF_INET;
            const auto& tcp = config->m_modbusTCP;
            if (tcp.m_port >= 0 && tcp.m_port <= UINT16_MAX)
                peer.sin_port = htons(static_cast<uint16_t>(tcp.m_port));
            if (inet_pton(AF_INET, tcp.m_ipAddress.c_str(), &peer.sin_addr) != 1)
                std::memset(&peer, 0, sizeof peer);
        }
        peers.push_back(peer);
    }
    try {
        m_deviceTcpRepository.cleanObsoletedEntries(peers);
    } catch (const UtilsCpp::LockException& e) {
        // The configuration itself is taken; idle connections of old peers wait for the next one.
        U_LogWarning(m_logModule, "%s: %s\n", hal::Hal::m_name.c_str(), e.what());
    }
}

std::shared_ptr<Device::DeviceTCP> ModbusHalTCP::lendConnection(const ModbusGenericFrame& frame,
                                                                const sockaddr_in& peer, unsigned timeoutMs) {
    return lendConnection(
        peer, keepOpenConnection(frame.m_ipAddress, static_cast<unsigned short>(frame.m_port), frame.m_slaveAddr),
        timeoutMs);
}

std::shared_ptr<Device::DeviceTCP> ModbusHalTCP::lendConnection(const sockaddr_in& peer, bool keepOpen,
                                                                unsigned timeoutMs) {
    std::shared_ptr<Device::DeviceTCP> device;
    WhileLentElsewhere(timeoutMs, [&] { device = m_deviceTcpRepository.preempt(peer, !keepOpen); });
    U_ASSERT(device);
    if (!device)
        throw UtilsCpp::InvalidStateException("No TCP link for the peer");
    return device;
}

std::shared_ptr<ModbusProtocolTCP> ModbusHalTCP::prepareModbusProtocolTcp(const ModbusGenericFrame& frame,
                                                                          const sockaddr_in& peer, unsigned timeoutMs) {
    auto device = lendConnection(frame, peer, timeoutMs);
    auto protocol = std::make_shared<ModbusProtocolTCP>(m_logModule, m_logAllFrames);
    protocol->bindTcp(std::move(device));
    return protocol;
}

SiDeviceModbus::TcpPeer ModbusHalTCP::polledPeer(const ModbusGenericFrame& frame) {
    // The polled frame is made from the current device's configuration, which never changes: its
    // address is parsed once, and its keepOpen looked up once per index of the peers.
    auto workOut = [this, &frame](SiDeviceModbus::TcpPeer& peer) {
        peer.status = PeerOf(frame, &peer.address);
        peer.keepOpen =
            keepOpenConnection(frame.m_ipAddress, static_cast<unsigned short>(frame.m_port), frame.m_slaveAddr);
    };
    const auto config = m_currentDevice ? m_currentDevice->m_deviceConfig.get() : nullptr;
    if (config == nullptr || config->m_modbusTCP.m_port != frame.m_port ||
        config->m_modbusTCP.m_slave != frame.m_slaveAddr || config->m_modbusTCP.m_ipAddress != frame.m_ipAddress) {
        // Not the current device's frame: worked out for this frame alone.
        SiDeviceModbus::TcpPeer other;
        workOut(other);
        return other;
    }
    SiDeviceModbus::TcpPeer& peer = m_currentDevice->m_tcpPeer;
    const uint64_t index = peersIndex();
    if (peer.index != index) {
        // The index is read first: one made meanwhile only makes the next request look again.
        workOut(peer);
        peer.index = index;
    }
    return peer;
}

std::shared_ptr<ModbusProtocol> ModbusHalTCP::prepareModbusProtocol(std::shared_ptr<ModbusGenericFrame> frame) {
    U_ASSERT(frame);
    if (!frame)
        throw UtilsCpp::InvalidArgumentException(__func__, __FILE__, __LINE__);
    const SiDeviceModbus::TcpPeer peer = polledPeer(*frame);
    if (peer.status != 0)
        (void)GetSockAddr(*frame); // throws the reason
    // The last turn gave its loan back (releasePollingProtocol ends every turn).
    U_ASSERT(!m_pollingLoan);
    m_deviceTcpRepository.giveBack(m_pollingLoan);
    WhileLentElsewhere(POLLING_PREEMPT_TIMEOUT_MS,
                       [&] { m_deviceTcpRepository.lend(peer.address, !peer.keepOpen, m_pollingLoan); });
    // The polling's one engine, its thread's own, bound to each request's lent connection in
    // turn: the loan is given back at the end of the turn, once the engine is unbound.
    if (!m_pollingEngine) {
        m_pollingEngine = std::make_shared<ModbusProtocolTCP>(m_logModule, m_logAllFrames);
        m_pollingEngine->setReusesReplies(true);
    }
    m_pollingEngine->bindLentTcp(*m_pollingLoan.link);
    return m_pollingEngine;
}

void ModbusHalTCP::releasePollingProtocol(const std::shared_ptr<ModbusProtocol>& protocol) {
    (void)protocol; // null when the engine could not be made; the loan is given back all the same
    // Gives the connection back as the engine's end used to: closed unless the device keeps it.
    if (m_pollingEngine)
        m_pollingEngine->bind(nullptr);
    m_deviceTcpRepository.giveBack(m_pollingLoan);
}

bool ModbusHalTCP::managePendingFrames(Mutex& mutex, PendingFrames& frames) {
    PeerSet failed;
    {
        LockScope lock(m_failedPeersMutex);
        failed.swap(m_failedPeers);
    }
    // Frames taken off the list here are finished once the list is released, so that no waiter
    // is left hanging and no listener runs under the lock.
    std::vector<std::pair<std::shared_ptr<ModbusGenericFrame>, ModbusError>> dropped;
    auto finishDropped = [&dropped]() {
        for (auto& [frame, error] : dropped)
            frame->setError(error);
        dropped.clear();
    };
    bool handed = false;
    try {
        LockScope lock(mutex);
        const uint32_t t0 = U_GetTickCount();
        const size_t before = frames.size();
        for (auto it = frames.begin(); it != frames.end();) {
            const auto& frame = *it;
            sockaddr_in peer;
            if (!frame) {
                U_ASSERT(frame);
                it = frames.erase(it);
                continue;
            }
            if (PeerOf(*frame, &peer) != 0) {
                U_LogWarning(m_logModule, "Invalid address (%s) or port (%d) -> frame dropped\n",
                             frame->m_ipAddress.c_str(), frame->m_port);
                dropped.emplace_back(frame, MODBUSE_OTHER_ERROR);
                it = frames.erase(it);
            } else if (failed.count(peer) != 0) {
                dropped.emplace_back(frame, MODBUSE_TCP_CONNECTION_FAILURE);
                it = frames.erase(it);
            } else {
                ++it;
            }
        }
        if (frames.size() != before)
            U_LogDebug(m_logModule, "%zu pending frames removed because target address is invalid or not available\n",
                       before - frames.size());
        handed = handOverOneFrame(frames, t0);
    } catch (...) {
        finishDropped();
        throw;
    }
    finishDropped();
    return handed;
}

bool ModbusHalTCP::handOverOneFrame(PendingFrames& frames, uint32_t passStartMs) {
    PeerSet busy;
    for (auto it = frames.begin(); it != frames.end(); ++it) {
        const auto frame = *it;
        sockaddr_in peer;
        (void)PeerOf(*frame, &peer); // the clean-up kept only frames with a valid peer
        const char* ip = frame->m_ipAddress.c_str();
        if (busy.count(peer) != 0) {
            U_LogNotice(m_logModule, "Device %s:%d already requested and failed -> frame delayed\n", ip, frame->m_port);
            continue;
        }
        std::shared_ptr<ModbusProtocolTCP> protocol;
        try {
            protocol = prepareModbusProtocolTcp(*frame, peer, 0);
        } catch (const UtilsCpp::TryAgainException&) {
            U_LogDebug(m_logModule, "Device %s:%d already requested -> frame delayed\n", ip, frame->m_port);
            busy.insert(peer);
            continue;
        }
        // The task drops its engine once the exchange is over: that gives the connection back
        // (closed unless the device keeps it open) even while the worker idles afterwards.
        std::function<void()> task = [this, frame, protocol]() mutable {
            try {
                manageOnePendingFrame(frame, protocol);
            } catch (const std::exception& e) {
                // Only a failure outside the exchange gets here; the count must come down anyway.
                U_LogErr(m_logModule, "%s: Exception in %s %s", hal::Hal::m_name.c_str(), "worker", e.what());
            }
            protocol.reset();
            taskEnded();
        };
        {
            std::lock_guard<std::mutex> lock(m_tasksMutex);
            ++m_tasksRunning;
        }
        try {
            m_executor.DoExecute(std::move(task));
        } catch (const UtilsCpp::TryAgainException&) {
            taskEnded();
            U_LogNotice(m_logModule, "No thread available -> frame delayed\n");
            const uint32_t elapsed = U_TickElapsed(passStartMs, U_GetTickCount());
            if (elapsed > kSlowPassMs)
                U_ASSERT_MSG("managePendingFrames -> done in %u ms", elapsed);
            return false; // the refused task and `protocol` go now, giving the connection back
        } catch (...) {
            taskEnded();
            throw;
        }
        frames.erase(it);
        return true;
    }
    return false;
}

void ModbusHalTCP::EntryPoint() {
    U_LogInfo(m_logModule, "ModbusHalTCP::EntryPoint\n");
    std::thread pending([this]() { sendFrameLoop(true, false); });
    sendFrameLoop(false, true);
    U_LogInfo(m_logModule, "Joining pending frames thread...\n");
    pending.join();
    U_LogInfo(m_logModule, "Joining pending frames thread -> done\n");
}

std::shared_ptr<ModbusGenericFrame>
ModbusHalTCP::makeFrameForExecuteReadRequest(std::shared_ptr<UtilsCpp::JsonVal> jData, int n) {
    (void)n;
    U_ASSERT(jData);
    if (!jData)
        throw UtilsCpp::InvalidArgumentException("No parameters given");
    ReadTCPRequestParams params;
    const std::string problem = params.fromJsonVal(jData);
    if (!problem.empty())
        throw UtilsCpp::InvalidArgumentException(problem);
    // The same order of checks as the serial master's, so one request meets the same first refusal.
    const std::string limits = RawReadFunctionAndSizeProblem(params.m_readFunctionCode, params.m_size);
    if (!limits.empty())
        throw UtilsCpp::InvalidArgumentException(limits);
    CheckRawReadValue("port", params.m_port, 1, UINT16_MAX);
    CheckRawReadValue("slave", params.m_slave, 0, UINT8_MAX);
    CheckRawReadValue("startRegister", params.m_startRegister, 0, UINT16_MAX);
    CheckRawReadValue("timeout", params.m_timeout, 1, kRawReadMaxTimeoutMs);
    return std::make_shared<ModbusQueryFrame>(
        getInterfaceType(), params.m_ipAddr, static_cast<int>(params.m_port), static_cast<int>(params.m_slave),
        static_cast<ModbusFunctionCode>(params.m_readFunctionCode), static_cast<int>(params.m_startRegister),
        static_cast<int>(params.m_size), static_cast<int>(params.m_timeout));
}

} // namespace Modbus
