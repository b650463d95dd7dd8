#include "protocols/modbus/ModbusProtocolTCP.h"

#include "devices/links/DeviceTCP.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusException.h"

#include <string>

namespace Modbus {

namespace {
constexpr int kDefaultTimeoutMs = 1000;

// The link closes itself when it finds the connection broken; closing it twice is a fault.
void closeIfOpen(Device::DeviceTCP& device) {
    if (device.isOpened())
        device.close();
}
} // namespace

ModbusProtocolTCP::ModbusProtocolTCP(int logModule, bool logAllFrames)
    : ModbusProtocolBase(logModule, true, logAllFrames) {}

void ModbusProtocolTCP::bind(std::shared_ptr<Device::DeviceStreams> streams) {
    auto* device = dynamic_cast<Device::DeviceTCP*>(streams.get());
    ModbusProtocolBase::bind(std::move(streams));
    m_tcp = device;
}

void ModbusProtocolTCP::bindTcp(std::shared_ptr<Device::DeviceTCP> device) {
    Device::DeviceTCP* tcp = device.get();
    ModbusProtocolBase::bind(std::move(device));
    m_tcp = tcp;
}

void ModbusProtocolTCP::bindLentTcp(Device::DeviceTCP& device) {
    bindLent(device);
    m_tcp = &device;
}

void ModbusProtocolTCP::resyncModbus() {
    U_ASSERT_FALSE();
}

void ModbusProtocolTCP::open(Device::DeviceTCP& device, const ModbusGenericFrame& frame) {
    // The connect waits as long as the reply would.
    device.setReadTimeout(frame.m_timeout != 0 ? frame.m_timeout : kDefaultTimeoutMs);
    try {
        device.open();
    } catch (const UtilsCpp::IOException& e) {
        const int code = e.GetCode();
        std::string text = "TCP CONNECTION FAILURE: err = " + std::to_string(code);
        if (code == EWTIMEDOUT)
            text += ", timeout = " + std::to_string(device.getReadTimeout()) + " ms";
        if (m_outputStream)
            m_outputStream->commLogOutFlush("*** " + text + " ***");
        U_LogDebug(static_cast<unsigned>(m_logModule), "%s, exception = %s\n", text.c_str(), e.what());
        throw TcpConnectionFailureException(device.getHost() + ":" + std::to_string(device.getPort()), code);
    }
}

ModbusResult ModbusProtocolTCP::sendFrame(std::shared_ptr<ModbusGenericFrame> frame) {
    U_ASSERT(frame);
    Device::DeviceTCP* device = m_tcp;
    U_ASSERT(device != nullptr);
    if (!frame || device == nullptr)
        throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
    if (device->isOpened()) {
        if (auto result = doSendFrame(frame, *device, false))
            return *result;
        U_ASSERT(!device->isOpened());
    }
    open(*device, *frame);
    return *doSendFrame(frame, *device, true);
}

std::optional<ModbusResult> ModbusProtocolTCP::doSendFrame(const std::shared_ptr<ModbusGenericFrame>& frame,
                                                           Device::DeviceTCP& device, bool lastAttempt) {
    U_ASSERT(frame);
    if (!frame)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    const std::string& host = device.getHost();
    const unsigned port = device.getPort();
    uint16_t id = 0;
    try {
        id = sendFrameNotWaitingForResponse(frame);
    } catch (const std::exception& e) {
        closeIfOpen(device);
        if (lastAttempt)
            throw;
        U_LogNotice(static_cast<unsigned>(m_logModule),
                    "Error sending frame to %s:%u : %s -> try to reopen and send again...\n", host.c_str(), port,
                    e.what());
        return std::nullopt; // it never left: sending it again executes nothing twice
    }
    const bool mayResend = !lastAttempt && IsFunctionCodeForReading(frame->m_functionCode);
    try {
        return recvResponseTraced(frame, id);
    } catch (const UtilsCpp::TimeoutException&) {
        if (frame->m_keepOpenOnTimeout) {
            U_LogInfo(static_cast<unsigned>(m_logModule),
                      "Error sending frame to %s:%u : timeout -> but keep socket open\n", host.c_str(), port);
            throw;
        }
        closeIfOpen(device);
        if (!mayResend)
            throw;
        U_LogNotice(static_cast<unsigned>(m_logModule),
                    "Error sending frame to %s:%u : timeout -> try to reopen and send again...\n", host.c_str(), port);
    } catch (const std::exception& e) {
        closeIfOpen(device);
        if (!mayResend)
            throw;
        U_LogNotice(static_cast<unsigned>(m_logModule),
                    "Error sending frame to %s:%u : %s -> try to reopen and send again...\n", host.c_str(), port,
                    e.what());
    }
    return std::nullopt;
}

} // namespace Modbus
