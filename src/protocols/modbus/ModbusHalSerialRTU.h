// The Modbus RTU master of one serial line: a ModbusHal whose one thread serves both the queued
// on-demand frames and the polling of the line's devices, through one RTU engine bound to the
// line. It claims the devices configured for "modbusRTU" on its bus, waits the line's inter-frame
// delay between frames, reopens the line after a polled time-out and, while the line is closed,
// answers every queued frame at once with MODBUSE_OTHER_ERROR and tries the line again after a
// pause that grows at each failure (Device::Serial::reopenWhenDue).
//
// Ownership: the line is shared with its owner (the central module), the engine is the layer's
// own. Locking: as ModbusHal; the engine and the line are used by the loop thread only, and
// startHal, stopHal and unBindComPort come from the owner (unBindComPort only after stopHal).
#pragma once

#include "devices/links/Serial.h"
#include "settings/SerialParameters.h"
#include "protocols/modbus/ModbusHal.h"

#include <memory>
#include <string>
#include <string_view>

namespace Modbus {

class ModbusHalSerialRTU : public ModbusHal {
public:
    // Frames served back to back in one loop turn before the next polled request.
    static constexpr int MAX_PENDING_FRAMES_PER_TURN = 50;
    // The longest pause between two frames, whatever the line's settings say.
    static constexpr uint32_t MAX_INTER_FRAME_MS = static_cast<uint32_t>(Device::SerialParameters::kMaxInterFrameMs);

    ModbusHalSerialRTU(int logModule, bool logAllFrames, std::shared_ptr<Device::Serial> serial,
                       std::shared_ptr<DataStoreServices> dataStore);
    ~ModbusHalSerialRTU() override;

    std::string getProtocolName() const override { return "modbusRTU"; }
    bool hasProtocol(std::string_view name) const override { return name == "modbusRTU"; }
    // Opens the line (a failure is the line's own log line), then starts the thread in any case.
    void startHal() override;
    // Joins the thread, then closes the line.
    void stopHal() override;
    // Leaves the engine without link and lets the line go; only after stopHal.
    void unBindComPort() override;
    // A configured device with a Modbus template, protocol "modbusRTU" and this line's "bus".
    bool isMyDevice(std::shared_ptr<si::SiDevice> device) override;

    Common::InterfaceType getInterfaceType() const override;
    int getComPortNumber() const { return m_serialIndex; }
    // "serial" followed by the line's number (index + 1).
    const std::string& getInterfaceName() const { return m_interfaceName; }
    const std::shared_ptr<Device::Serial>& getComPort() const { return m_comPort; }

protected:
    // Keeps the line's timing (keepLineTiming), then serves the line until stopped.
    void EntryPoint() override;
    // Lowers the calling thread's timer slack to the least, for the waits of the line's timing;
    // for the loop's thread.
    static void keepLineTiming();
    // Up to MAX_PENDING_FRAMES_PER_TURN frames; true when frames are left for the next turn.
    bool managePendingFrames(Mutex& mutex, PendingFrames& frames) override;
    std::shared_ptr<ModbusProtocol> prepareModbusProtocol(std::shared_ptr<ModbusGenericFrame> frame) override;
    // True while the line is closed.
    bool pauseSendFrameLoop() override;
    // Closes and reopens an open line: a partial reply is dropped and the port reset.
    void handleTimeoutEvent() override;
    // The line's "interFrameMs", at most MAX_INTER_FRAME_MS.
    uint32_t interFrameDelay() override;
    // Counted from the end of the turn's last reply read whole: see the definition.
    void restAfterTurn() override;
    // A read frame of the checked ReadRTURequestParams; UtilsCpp::InvalidArgumentException with
    // the reading problems or "Invalid value for <key> (<value>)." for a value out of range.
    std::shared_ptr<ModbusGenericFrame> makeFrameForExecuteReadRequest(std::shared_ptr<UtilsCpp::JsonVal> params,
                                                                       int n) override;

private:
    std::shared_ptr<Device::Serial> m_comPort;
    std::shared_ptr<ModbusProtocolRTU> m_modbusProtocol;
    int m_serialIndex;
    std::string m_interfaceName;
};

} // namespace Modbus
