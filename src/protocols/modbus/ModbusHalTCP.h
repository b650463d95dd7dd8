// The Modbus master of the Ethernet side: reads every device configured for "modbusTCP" and
// sends the on-demand frames addressed to Modbus TCP peers.
//
// Every peer (IPv4 address and port) has one connection, lent by the repository to one user at a
// time, so at most one request per peer is on the wire. Polling runs on the layer's own thread;
// a second thread takes on-demand frames off the pending list, one per turn, and hands each to a
// pool of ten workers, so up to ten exchanges with distinct peers run besides the polling. A peer
// whose connection failed has its pending frames finished at the next pass.
//
// Locking: a pass holds the base's pending-list mutex for its whole length and, inside it, takes
// the device list (to learn whether a peer keeps its connection open) and the repository's lock:
// the order is pending list, then devices, then repository; nothing takes them the other way.
// m_failedPeersMutex is always taken alone. A lent connection is used by its one borrower.
#pragma once

#include "devices/links/DeviceTcpRepository.h"
#include "foundation/utils/PoolExecutor.h"
#include "foundation/utils/SocketServer.h"
#include "gateway/Mutex.h"
#include "protocols/modbus/ModbusHal.h"

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace Device {
class DeviceTCP;
}

namespace Modbus {

class ModbusProtocolTCP;

class ModbusHalTCP : public ModbusHal {
public:
    // How long the polling role waits for a peer's connection lent to another user.
    static constexpr unsigned POLLING_PREEMPT_TIMEOUT_MS = 900;
    static constexpr unsigned short POOL_SIZE = 10;
    static constexpr uint32_t MAX_INTER_FRAME_MS = 10000;

    // The pool's workers start at once.
    ModbusHalTCP(int logId, bool logAllModbusFrames, std::shared_ptr<DataStoreServices> dataStore);
    // Stops the layer's thread when still running, waits for the exchanges the workers hold, then
    // stops and joins the workers. The owner calls stopHal first: a worker still running while
    // the object is being destroyed would see it half gone.
    ~ModbusHalTCP() override;

    // The base's stop, then waits until every exchange a worker took has ended (each ends within
    // its own time-outs), so that no worker touches the layer once stopHal has returned.
    void stopHal() override;

    std::string getProtocolName() const override;
    bool hasProtocol(std::string_view name) const override;
    void unBindComPort() override {}
    // A configured device whose template is a Modbus template of the protocol "modbusTCP".
    bool isMyDevice(std::shared_ptr<si::SiDevice> device) override;
    // The base's apply; the record's inter-frame delay serves from the next turn on.
    void apply(std::shared_ptr<platform::DaqFileConfig> config) override;
    Common::InterfaceType getInterfaceType() const override;

    // A protocol engine bound to the peer's lent connection; waits up to `timeoutMs` (0: not at
    // all, U_INFINITE_TIMEOUT: until free) while the connection is lent to another user, then
    // throws TryAgainException. LockException when the repository's lock is not had in time.
    std::shared_ptr<ModbusProtocolTCP> prepareModbusProtocolTcp(const ModbusGenericFrame& frame,
                                                                const sockaddr_in& peer, unsigned timeoutMs);
    unsigned short getPoolSizeForPendingFrames() const { return POOL_SIZE; }
    // The peer's connection lent to the caller, waiting as prepareModbusProtocolTcp says.
    std::shared_ptr<Device::DeviceTCP> lendConnection(const ModbusGenericFrame& frame, const sockaddr_in& peer,
                                                      unsigned timeoutMs);

protected:
    // Builds the read frame of a raw read request: "ipAddr", "port", "slave", "startRegister",
    // "size", "readFunctionCode" and "timeout". InvalidArgumentException with the reason (for a
    // value out of range "Invalid value for <key> (<value>).") and no frame otherwise.
    std::shared_ptr<ModbusGenericFrame> makeFrameForExecuteReadRequest(std::shared_ptr<UtilsCpp::JsonVal> jData,
                                                                       int n) override;
    // One pass: drops the frames of invalid or failed peers, then hands at most one frame to a
    // worker; true when one was handed over. Never waits for a connection or a worker.
    bool managePendingFrames(Mutex& mutex, PendingFrames& frames) override;
    // The polling role's engine: waits up to POLLING_PREEMPT_TIMEOUT_MS for the peer. A frame
    // whose address is no dotted IPv4 address: SystemException EWMALFORMED.
    std::shared_ptr<ModbusProtocol> prepareModbusProtocol(std::shared_ptr<ModbusGenericFrame> frame) override;
    // Unbinds the polling's engine: its lent connection goes back.
    void releasePollingProtocol(const std::shared_ptr<ModbusProtocol>& protocol) override;
    bool pauseSendFrameLoop() override { return false; }
    void handleTimeoutEvent() override {}
    // Deletes the idle connections of peers no longer configured.
    void postApply(std::vector<std::shared_ptr<SiDeviceModbus>>& devices) override;
    // "tcpInterFrameMs" of the current acquisition configuration, at most MAX_INTER_FRAME_MS.
    // Asked at every turn: the record is fetched from the configuration file again only after an
    // apply, and as long as the file's record is not yet the one this layer was given.
    uint32_t interFrameDelay() override;
    void onTcpConnectionFailure(const sockaddr_in& peer) override;
    // The pending-frame loop on a second thread, the polling loop on this one.
    void EntryPoint() override;

    Device::DeviceTcpRepository m_deviceTcpRepository;
    UtilsCpp::PoolExecutor2 m_executor;
    Mutex m_failedPeersMutex;
    std::set<sockaddr_in, UtilsCpp::Less<sockaddr_in>> m_failedPeers;
    bool m_logAllFrames;

private:
    using PeerSet = std::set<sockaddr_in, UtilsCpp::Less<sockaddr_in>>;
    // Dispatch of the pass, after the clean-up; the list's mutex is held.
    bool handOverOneFrame(PendingFrames& frames, uint32_t passStartMs);
    std::shared_ptr<Device::DeviceTCP> lendConnection(const sockaddr_in& peer, bool keepOpen, unsigned timeoutMs);
    // The peer of a polled frame as its device last worked it out, brought up to date first.
    SiDeviceModbus::TcpPeer polledPeer(const ModbusGenericFrame& frame);
    void taskEnded();
    void waitForWorkers();

    // The polling role's engine, made at its first request: its thread's own, lent to the base's
    // turn only for the turn, and bound only during a request, to the connection of the
    // request's loan (empty between requests).
    std::shared_ptr<ModbusProtocolTCP> m_pollingEngine;
    Device::DeviceTcpRepository::Loan m_pollingLoan;
    // The acquisition record both loops read their inter-frame delay from, under m_daqMutex, to
    // be fetched again while m_daqChanged; the last record given to apply, under
    // m_appliedDaqMutex.
    std::mutex m_daqMutex;
    std::shared_ptr<platform::DaqFileConfig> m_daq;
    std::atomic<bool> m_daqChanged{true};
    std::mutex m_appliedDaqMutex;
    std::shared_ptr<platform::DaqFileConfig> m_appliedDaq;
    // Exchanges handed to the pool and not yet over; a worker's last touch of the layer is the
    // decrement, made under the mutex and signalled before it is released.
    std::mutex m_tasksMutex;
    std::condition_variable m_tasksDone;
    unsigned m_tasksRunning = 0;
};

} // namespace Modbus
