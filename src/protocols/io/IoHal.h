// The protocol layer "io" of the board's own inputs and outputs: four voltage/current analogue
// inputs, three general inputs (contact state or pulse counting), the latching relay and the
// power-supply state. The central module builds it once from the board tables, the device file
// applies each acquisition configuration to it, and the central module starts and stops it,
// calls it every minute, forwards power-supply changes and the relay command to it.
//
// Its thread reads the channels of the applied I/O device one per turn (a turn ends with 10 ms
// of sleep), adds counted pulses to the persisted totals and hands each fresh value alone to the
// data store. Without a channel to read it waits for the next configuration or the stop (at
// most a second) rather than turning every 10 ms. Writes from other threads (relay command,
// variable writes of scripts, the web or the Modbus slave through the data store) go straight to
// the hardware and are recorded at once.
//
// The pulse counting runs once per process: the first start of the thread starts it, a stop of
// the layer leaves it running and the next start reuses it, and it stops at the process's end.
// The counters' last values survive a stop and start of the layer, so a pulse already added to
// a total is never added again.
//
// Locks: a plain mutex guards the applied device alone; it is held while a channel is picked or
// looked up and while the classes of a new configuration are set, never during a read or a
// write. The lending of the items (DigitalIoBus.h) keeps the thread and the writers apart; the
// persisted state has its own mutex. The turn counters and last pulse values belong to the
// thread. The destructor stops and joins the thread when the owner did not.
#pragma once

#include "gateway/Thread.h"
#include "hal/IoLayer.h"
#include "hal/LoopWake.h"
#include "protocols/io/IoChannels.h"
#include "protocols/io/IoDataSink.h"
#include "protocols/io/PulseConfig.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class VornaDeviceConfig;
}

namespace io {

class SiVariableHeaderIo;

// What the board has; tests give fakes.
struct IoHalSeams {
    // Empty: the drivers over the gateway's shared sysfs GPIO lines.
    IoChannelsMaker makeChannels;
    // Empty: the process's data manager and alarms manager.
    std::shared_ptr<IoDataSink> dataSink;
    std::string pulsesPath = platform::PULSES_FILE;
    // The longest wait of a thread without a channel to read. Every change of the I/O template
    // (the web, REST, a server's I/O file) reaches the layer as a new configuration, whose apply
    // ends the wait, as the stop does: the bound is only a safety net, and an idle layer does not
    // wake every second to find nothing again.
    uint32_t idleWaitMs = 60 * 1000;
};

class IoHal : public platform::IoLayer, public Thread {
public:
    using Seams = IoHalSeams;

    // Loads the persisted state, then builds the drivers, the relay pulsed into its saved state.
    // Four analogue inputs and three general inputs are expected (asserted); the drivers'
    // failures propagate (a missing converter file: UtilsCpp::FileNotFoundException).
    IoHal(const std::vector<UtilsCpp::VoltageCurrentAdcConf>& adcs,
          const std::vector<UtilsCpp::CountingGeneralInputConf>& inputs, const UtilsCpp::LatchingRelayConf& relay,
          bool simPeriodicChangeForPulse, int logModule, Seams seams = {});
    ~IoHal() override;

    // Takes the I/O device of the configuration and sets the class of its general inputs. Every
    // record is checked first: an input or output number its kind does not have refuses the
    // whole configuration with UtilsCpp::InvalidArgumentException, the previous one staying.
    void apply(std::shared_ptr<platform::DaqFileConfig> newConfig) override;
    void startHal() override;
    void stopHal() override;
    void unBindComPort() override {}
    bool isMyDevice(std::shared_ptr<si::SiDevice> device) override;
    // Writes the channel of the key: a number becomes the raw value (value - offset) / scale,
    // truncated; NaN, negative or 4294967296 and more is refused (InvalidArgumentException); a
    // text is refused (InvalidStateException); raw bytes must be 4 (si::UnexpectedDataSizeException),
    // big-endian. Then the value is recorded at once. A device of another kind, or no variable
    // for the key: InvalidStateException.
    void setVariableValueSyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                const hal::WriteValue& value) override;
    // The same, on the caller's thread.
    void setVariableValueAsyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                 const hal::WriteValue& value) override;
    // UtilsCpp::NotImplementedException "No getVariableValueSync() for IO HAL".
    std::shared_ptr<si::SiVariable> getVariableValueSync(std::shared_ptr<si::SiDevice> device,
                                                         const std::string& name) override;
    // "not handled".
    std::string executeReadRequest(std::shared_ptr<UtilsCpp::JsonVal> params, std::shared_ptr<UtilsCpp::JsonVal> output,
                                   int callerArg) override;

    // Saves the persisted state when it changed.
    void minuteTick(int minuteOfDay) override;
    void setRelayState(bool closed) override;
    // A change files the system alarm "GATEWAY" "Power ON" or "Power OFF" and asks for it to be
    // sent; a loss of power saves the state at once.
    void onPowerSupplyStateChange(bool onMains) override;

    platform::PulseConfig& getPulseConfig() { return m_pulses; }

protected:
    void EntryPoint() override;

private:
    // The device and header of the next channel to read, both empty for an idle turn.
    std::pair<std::shared_ptr<platform::VornaDeviceConfig>, std::shared_ptr<SiVariableHeaderIo>> nextChannel();
    // Reads the next channel; false when the turn read none (no device, or a channel not read).
    bool readTurn();
    // No device applied, or none of its channels is read (action 0).
    bool nothingToRead();
    void stopLoop();
    void startCounting();
    // The value to record: the raw value, or the new total of a pulse input (its low 32 bits).
    uint32_t saveValue(const SiVariableHeaderIo& header, const ReadResult& values);
    void recordDataSet(const std::shared_ptr<platform::VornaDeviceConfig>& device,
                       const std::shared_ptr<SiVariableHeaderIo>& header, uint32_t value);
    std::pair<std::shared_ptr<platform::VornaDeviceConfig>, std::shared_ptr<SiVariableHeaderIo>>
    prepareOperationOnVariable(const std::shared_ptr<si::SiDevice>& device, const si::TagOrVarName& key);
    UtilsCpp::LatchingRelayConf prepareLatchingRelayConf(const UtilsCpp::LatchingRelayConf& relay);

    const bool m_simPeriodicChangeForPulse;
    const uint32_t m_idleWaitMs;
    std::vector<int> m_valueGpios;
    platform::PulseConfig m_pulses;
    std::shared_ptr<IoDataSink> m_dataSink;
    std::unique_ptr<IoChannels> m_channels;

    std::mutex m_mutex;
    std::shared_ptr<platform::VornaDeviceConfig> m_vornaDevice;
    // Ends the thread's idle wait: a new device, or the stop.
    hal::LoopWake m_wake;

    // The thread's own.
    std::vector<uint32_t> m_lastPulseValues;
    bool m_lastPulseValuesSet = false;
    size_t m_currentVariableNumber = 0;
};

} // namespace io
