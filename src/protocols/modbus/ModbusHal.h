// The common base of the Modbus masters (serial RTU line, Modbus TCP): one protocol layer with a
// thread of its own that polls its devices request by request, hands each complete pass to the
// data store, records communication errors, and serves the on-demand frames other threads queue
// between polling requests. A concrete master supplies the transport.
//
// Locking: m_devicesMutex guards m_devices and the choice of the current device; the loop thread
// is the only writer of m_currentDevice while the layer runs. m_pendingFramesMutex guards the
// pending list. When both are held, the pending list is taken first (the TCP master reads the
// device list during its pass over the pending frames); nothing takes them the other way round.
// Listeners of frames only signal a waiter and take no lock of this layer. A synchronous
// requester must not be the loop thread itself.
//
// Reuse on the polling path: the loop thread owns outright what a request uses (its request
// frame, its protocol engine with the engine's stream wrappers and reply frame, each device's
// readings) and makes each again in place for the next request. It lends them to the calls of a
// turn (the exchange, the device's decoding, the data store's recording of a pass), which read
// them during the call and copy what they keep (a filed alarm the text it shows). Nothing is
// rewritten because nobody else seems to hold it. Connections are lent the other way, by the
// repository to the engine for one request.
#pragma once

#include "devices/links/DeviceCommunicationErrorListElement.h"
#include "gateway/Mutex.h"
#include "gateway/Thread.h"
#include "hal/DataStoreServices.h"
#include "hal/Hal.h"
#include "hal/LoopWake.h"
#include "protocols/modbus/DefRequest.h"
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/ModbusProtocol.h"
#include "protocols/modbus/SiDeviceModbus.h"
#include "protocols/modbus/SiVariableModbus.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Modbus {

class ModbusHal : public hal::Hal, public Thread {
public:
    using PendingFrames = std::list<std::shared_ptr<ModbusGenericFrame>>;

    // How long a loop that has nothing to do waits for work before it turns again while a
    // diagnostic runs, whose timed end every turn checks.
    static constexpr uint32_t IDLE_WAIT_MS = 1000;
    // The same while no diagnostic runs: the start of one wakes the loop, so the bound only keeps
    // a lost wake from holding the loop for good. An idle layer costs no wake-up a second.
    static constexpr uint32_t QUIET_IDLE_WAIT_MS = 60000;
    // How long a synchronous requester waits for its frame to be taken by the loop.
    static constexpr uint32_t SYNC_WAIT_MS = 10000;
    // The loop's rest after each turn.
    static constexpr uint32_t TURN_REST_MS = 10;

    // `threadName` names the loop thread.
    ModbusHal(int logModule, std::shared_ptr<DataStoreServices> dataStore, const std::string& threadName = "");
    ~ModbusHal() override;

    // Installs the devices of the configuration this layer claims, in the configuration's order.
    void apply(std::shared_ptr<platform::DaqFileConfig> config) override;
    // Polling starts again with the first device.
    void startHal() override;
    // Joins the thread, drops the devices, and finishes every pending frame with
    // MODBUSE_OTHER_ERROR so that no requester is left waiting.
    void stopHal() override;

    virtual Common::InterfaceType getInterfaceType() const = 0;

    // Runs until the thread is asked to stop; the pending role serves queued frames, the polling
    // role one request per turn.
    void sendFrameLoop(bool managePendingFrames, bool managePollingFrames);
    // One polling step; true when a request was sent.
    bool managePollingFrames();
    // Queues an on-demand frame for the loop. Virtual so that a stand-in master (fuzzing, tests)
    // can serve the frame on the caller's thread without a loop.
    virtual void addPendingFrame(std::shared_ptr<ModbusGenericFrame> frame);
    // (all pending frames, pending frames to the same IP address or SIZE_MAX for none/serial).
    std::pair<size_t, size_t> getNbOfPendingFrames(const ModbusGenericFrame* frame) const;
    // Finishes every pending frame with MODBUSE_OTHER_ERROR, oldest first.
    void cleanPendingFrames();
    // Sends one on-demand frame and records its outcome in the frame; never throws for a failure
    // of the exchange.
    void manageOnePendingFrame(std::shared_ptr<ModbusGenericFrame> frame, std::shared_ptr<ModbusProtocol> protocol);
    // Queues the frame and waits for its outcome: the reply, or null (a broadcast, which nobody
    // answers, leaves MODBUSE_OK). Null on failure too; the frame's m_error says why:
    // MODBUSE_OTHER_ERROR when the layer is not running or the frame was dropped, MODBUSE_CONGESTION
    // when it was still queued after m_syncWaitMs (it is then taken off the queue and never sent).
    std::shared_ptr<ModbusGenericFrame> sendFrame(std::shared_ptr<ModbusGenericFrame> frame);
    // Queues the frame; the future gets the reply, or null on failure.
    std::future<std::shared_ptr<ModbusGenericFrame>> sendFrameAsync(std::shared_ptr<ModbusGenericFrame> frame);

    // On-demand access to the variables of this layer's devices (ModbusHalVariables.cpp). None of
    // them may be called from the loop thread: they wait for it.

    // Reads the whole request holding the variable tagged `tag` and returns that variable's value.
    // UtilsCpp::InvalidStateException "No such a device in this hal", "No modbus variable for tag"
    // or "Variable not found in response" (every failed read ends there).
    std::shared_ptr<si::SiVariable> getVariableValueSync(std::shared_ptr<si::SiDevice> device,
                                                         const std::string& tag) override;
    // Writes and waits; a failed exchange is thrown as the exception of its state.
    void setVariableValueSyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& variable,
                                const hal::WriteValue& value) override;
    // Queues the write; only lookup and conversion failures are thrown.
    void setVariableValueAsyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& variable,
                                 const hal::WriteValue& value) override;
    // Empty on success (the reply's payload in hexadecimal goes to `result`'s "result"), else what
    // failed: "No parameters given", the parameters' refusal, or the frame's error text.
    std::string executeReadRequest(std::shared_ptr<UtilsCpp::JsonVal> params, std::shared_ptr<UtilsCpp::JsonVal> result,
                                   int n) override;

    // The common body of both writes: (MODBUSE_OK, 0) for a device of another layer or a queued
    // write. Throws sidata::NoDeviceException, sidata::NoVariableException, sidata::NoTagException,
    // UtilsCpp::NotImplementedException for a text, UtilsCpp::InvalidStateException for a scale
    // factor that cannot be used, and the request factory's refusals.
    std::pair<ModbusError, uint8_t> doSetVariableValueSyncOrAsync(std::shared_ptr<si::SiDevice> device,
                                                                  const si::TagOrVarName& variable,
                                                                  const hal::WriteValue& value, bool sync);
    // (state, exception code) of the write of `value` into `definition`; `request` is not used.
    // `scaleFactor` is the power of ten a number is divided by after the coefficients.
    std::pair<ModbusError, uint8_t> sendWriteFrameSync(std::shared_ptr<platform::DeviceConfig> config,
                                                       std::shared_ptr<DefRequest> request,
                                                       std::shared_ptr<DefVariable2> definition,
                                                       const hal::WriteValue& value, int scaleFactor = 0);
    void sendWriteFrameAsync(std::shared_ptr<platform::DeviceConfig> config, std::shared_ptr<DefRequest> request,
                             std::shared_ptr<DefVariable2> definition, const hal::WriteValue& value,
                             int scaleFactor = 0);
    // The values of one request of a configured device; empty when the read failed.
    std::vector<std::shared_ptr<SiVariableModbus>> sendReadFrame(std::shared_ptr<platform::DeviceConfig> config,
                                                                 std::shared_ptr<DefRequest> request);
    // The values of one request at an explicit address, and the frame's final state. The TCP layer
    // needs an address, the others refuse one (UtilsCpp::InvalidArgumentException).
    std::pair<std::vector<std::shared_ptr<SiVariableModbus>>, ModbusError>
    sendReadFrame(const std::string& ipAddress, unsigned short port, unsigned char slave, unsigned timeoutMs,
                  std::shared_ptr<DefRequest> request, bool keepOpenOnTimeout);
    // The current value of a device's scale-factor variable in the data store, as a power of ten.
    // Throws UtilsCpp::InvalidStateException "Scale factor not set", "Scale factor not read yet" or
    // "Scale factor not numeric".
    int storedScaleFactor(const std::string& deviceName, const std::string& scaleFactorName) const;
    // Applies to an on-demand reading the scale factor its definition names: the factor read in the
    // same reply, else the stored one (storedScaleFactor's refusals). A factor read as no value,
    // in the reply or stored as its device marked it, leaves the reading without one. Nothing for
    // a reading without a scale factor.
    void applyScaleFactor(SiVariableModbus& value, const std::vector<std::shared_ptr<SiVariableModbus>>& reply,
                          const std::string& deviceName) const;
    // The layer's device whose configuration is named `name`; empty when none.
    std::shared_ptr<SiDeviceModbus> getSiDeviceModbusByName(std::string_view name);
    // Whether the connection to that TCP peer stays open between exchanges: the "keepOpen" of the
    // first device configured there, true when there is none, false for an empty address. Every
    // request asks: the answer comes from the index of the last indexPeers, not from the devices.
    bool keepOpenConnection(const std::string& ipAddress, unsigned short port, int slave) const;

protected:
    // Serves pending frames; the return value is not used by the loop.
    virtual bool managePendingFrames(Mutex& mutex, PendingFrames& frames) = 0;
    // The engine that carries the frame; null when there is none.
    virtual std::shared_ptr<ModbusProtocol> prepareModbusProtocol(std::shared_ptr<ModbusGenericFrame> frame) = 0;
    // Called once a polled request is over, failures handled, with the engine it was given (null
    // when none was): a master that keeps its engine lets go of the link here.
    virtual void releasePollingProtocol(const std::shared_ptr<ModbusProtocol>& protocol) { (void)protocol; }
    // True while the loop must not use the interface.
    virtual bool pauseSendFrameLoop() { return false; }
    virtual uint32_t interFrameDelay() { return 0; }
    // The rest after a turn, TURN_REST_MS long; a master may count it from the end of the turn's
    // last exchange rather than from now.
    virtual void restAfterTurn();
    virtual void handleTimeoutEvent() {}
    virtual void onTcpConnectionFailure(const sockaddr_in& peer) { (void)peer; }
    virtual void postApply(std::vector<std::shared_ptr<SiDeviceModbus>>& devices) { (void)devices; }
    // The frame of a raw read request built from the master's own parameter record; bad
    // parameters throw a UtilsCpp::ExceptionRoot whose message the caller hands back.
    virtual std::shared_ptr<ModbusGenericFrame>
    makeFrameForExecuteReadRequest(std::shared_ptr<UtilsCpp::JsonVal> params, int n) = 0;

    // The configured device a frame is addressed to, among this layer's devices; empty when none.
    std::shared_ptr<platform::DeviceConfig> findDeviceForFrame(const ModbusGenericFrame& frame);
    // Takes the frame off the pending list; false when the loop has already taken it.
    bool removePendingFrame(const std::shared_ptr<ModbusGenericFrame>& frame);
    // Indexes the TCP peers of a new device list for keepOpenConnection; m_devicesMutex is held.
    void indexPeers(const std::vector<std::shared_ptr<SiDeviceModbus>>& devices);
    // Counts the indexes made (from 1): what a device learnt of its peer holds while it is the same.
    uint64_t peersIndex() const { return m_peersIndex.load(); }

    std::shared_ptr<DataStoreServices> m_dataStore;
    mutable Mutex m_devicesMutex;
    std::vector<std::shared_ptr<SiDeviceModbus>> m_devices;
    uint32_t m_noDeviceCount = 0;
    uint32_t m_currentDeviceIndex = 0;
    std::shared_ptr<SiDeviceModbus> m_currentDevice;
    uint32_t m_currentDeviceStartMs;
    bool m_ignoreCurrentDevice = false;
    // The frame of the polling's requests, its thread's own, made again in place for each.
    std::shared_ptr<ModbusQueryFrame> m_pollingFrame;
    // Asks the loops to stop, wakes them from an idle wait and joins the thread.
    void stopLoops();
    // Ends an idle wait of the loops: new work (a queued frame, new devices, a failed peer to
    // forget) or a stop.
    void wakeLoops();
    // The longest idle wait of a loop while a diagnostic runs: its timed end is checked at every
    // turn. Without a diagnostic the wait is QUIET_IDLE_WAIT_MS, or this when longer. Tests
    // lengthen it, so that a missing wake shows.
    uint32_t m_idleWaitMs = IDLE_WAIT_MS;
    // SYNC_WAIT_MS; a master may shorten it.
    uint32_t m_syncWaitMs = SYNC_WAIT_MS;
    // From startHal to stopHal: frames queued meanwhile are served or answered by stopHal. The
    // thread's own flag is not enough, as it is set only once the new thread runs.
    std::atomic<bool> m_halRunning{false};
    mutable Mutex m_pendingFramesMutex;
    PendingFrames m_pendingFrames;

private:
    // The devices configured at one TCP address, in list order: (port, slave, keepOpen).
    struct PeerEntry {
        unsigned short port;
        int slave;
        bool keepOpen;
    };
    // Under m_devicesMutex, by IP address text.
    std::unordered_map<std::string, std::vector<PeerEntry>> m_peersByAddress;
    std::atomic<uint64_t> m_peersIndex{1};

    // Whether this layer's debug lines reach the log: the polling copies names only for them.
    bool debugLinesWritten() const;
    // Whether the roles of a loop have nothing to do: no device to poll, no frame queued. Such a
    // loop waits for wakeLoops (at most m_idleWaitMs) after its rest instead of turning every 10 ms.
    bool nothingToDo(bool managePending, bool managePolling);
    // The bound of an idle wait, after `seen` was taken: see m_idleWaitMs.
    uint32_t idleWaitMs() const;
    // Turns a failure of a polled request into the frame's state, a log line and an error record.
    void handlePollingFailure(const std::exception_ptr& failure, const std::shared_ptr<ModbusQueryFrame>& frame,
                              const DefRequest& request, uint32_t index, uint32_t elapsedMs,
                              const std::shared_ptr<ModbusProtocol>& protocol);
    void handlePendingFailure(const std::exception_ptr& failure, const std::shared_ptr<ModbusGenericFrame>& frame,
                              const std::shared_ptr<platform::DeviceConfig>& device, uint32_t elapsedMs);
    void recordError(const std::shared_ptr<platform::DeviceConfig>& device, sidata::DeviceCommunicationErrorType type,
                     const std::string& text);
    void skipRestOfPass();
    void selectDevice(uint32_t index);
    sockaddr_in peerOf(const ModbusGenericFrame& frame) const;
    // Both loops of a TCP master wait on it.
    hal::LoopWake m_wake;
};

} // namespace Modbus
