#include "protocols/modbus/ModbusHalSerialRTU.h"

#include "devices/config/DeviceConfig.h"
#include "devices/model/InterfaceType.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/StringToNum.h"
#include "hal/ReadRequestParams.h"
#include "protocols/modbus/ModbusTemplate.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace Modbus {

namespace {

// Unicast slave addresses: 0 is a broadcast, which no slave answers; 248 to 255 are reserved.
constexpr int64_t kMaxSerialSlave = 247;

} // namespace

ModbusHalSerialRTU::ModbusHalSerialRTU(int logModule, bool logAllFrames, std::shared_ptr<Device::Serial> serial,
                                       std::shared_ptr<DataStoreServices> dataStore)
    : ModbusHal(logModule, std::move(dataStore),
                "ModbusRTU_" + std::to_string((serial ? serial->getPortIndex() : 0) + 1)),
      m_comPort(std::move(serial)), m_modbusProtocol(std::make_shared<ModbusProtocolRTU>(logModule, logAllFrames)),
      m_serialIndex(m_comPort ? m_comPort->getPortIndex() : 0) {
    U_ASSERT(m_comPort);
    m_modbusProtocol->bind(m_comPort);
    hal::Hal::m_name = "ModbusRTU_" + std::to_string(m_serialIndex + 1);
    m_interfaceName = "serial" + std::to_string(m_serialIndex + 1);
    m_protocolName = "modbusRTU";
}

// The owner stops the layer first; joining here only guards a layer dropped while running.
ModbusHalSerialRTU::~ModbusHalSerialRTU() {
    stopLoops();
}

void ModbusHalSerialRTU::startHal() {
    try {
        if (m_comPort)
            (void)m_comPort->open(); // a failure is logged by the line; the loop then pauses
    } catch (const std::exception& e) {
        U_LogErr(m_logModule, "%s: Exception in %s %s", hal::Hal::m_name.c_str(), "startHal", e.what());
    }
    ModbusHal::startHal();
}

void ModbusHalSerialRTU::stopHal() {
    ModbusHal::stopHal();
    try {
        // A line that a failed reopening left closed has nothing to close.
        if (m_comPort && m_comPort->isOpened())
            m_comPort->close();
    } catch (const std::exception& e) {
        U_LogErr(m_logModule, "%s: Exception in %s %s", hal::Hal::m_name.c_str(), "stopHal", e.what());
    }
}

void ModbusHalSerialRTU::unBindComPort() {
    m_comPort.reset();
    m_modbusProtocol->bind(nullptr);
}

void ModbusHalSerialRTU::EntryPoint() {
    keepLineTiming();
    sendFrameLoop(true, true);
}

void ModbusHalSerialRTU::keepLineTiming() {
    // A bus master keeps the line's timing: its waits (the rest after a reply, the silence
    // before a request, the deadline of a reply) are counted in the line's characters, about a
    // millisecond each at 9600 bit/s, and the default slack of 50 us lets each of them end that
    // much late, several times a poll. A refusal leaves the default slack: the line works, only
    // a little slower.
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

bool ModbusHalSerialRTU::isMyDevice(std::shared_ptr<si::SiDevice> device) {
    auto config = std::dynamic_pointer_cast<platform::DeviceConfig>(device);
    if (!config || !config->m_siTemplate)
        return false;
    if (!std::dynamic_pointer_cast<ModbusTemplate>(config->m_siTemplate->getTemplateConfig()))
        return false;
    if (config->getProtocolName() != "modbusRTU")
        return false;
    return m_comPort && config->m_modbusRTU.m_bus == m_serialIndex;
}

Common::InterfaceType ModbusHalSerialRTU::getInterfaceType() const {
    return Common::getInterfaceTypeFromSerialIndex(static_cast<unsigned>(m_serialIndex));
}

bool ModbusHalSerialRTU::managePendingFrames(Mutex& mutex, PendingFrames& frames) {
    for (int i = 0; i < MAX_PENDING_FRAMES_PER_TURN; ++i) {
        std::shared_ptr<ModbusGenericFrame> frame;
        {
            LockScope lock(mutex);
            if (frames.empty())
                return false;
            frame = std::move(frames.front());
            frames.pop_front();
        }
        manageOnePendingFrame(std::move(frame), m_modbusProtocol);
    }
    return true;
}

std::shared_ptr<ModbusProtocol> ModbusHalSerialRTU::prepareModbusProtocol(std::shared_ptr<ModbusGenericFrame> frame) {
    (void)frame; // one engine serves every frame of the line
    return m_modbusProtocol;
}

bool ModbusHalSerialRTU::pauseSendFrameLoop() {
    U_ASSERT(m_modbusProtocol);
    // A line that could not be opened or set up is tried again, less and less often.
    if (m_comPort && !m_comPort->isOpened())
        (void)m_comPort->reopenWhenDue();
    return !m_modbusProtocol || !m_modbusProtocol->isOpened();
}

void ModbusHalSerialRTU::handleTimeoutEvent() {
    if (!m_comPort || !m_comPort->isOpened())
        return;
    m_comPort->close();
    // A failed reopening leaves the line closed: the paused loop tries it again now and then.
    (void)m_comPort->open();
}

uint32_t ModbusHalSerialRTU::interFrameDelay() {
    if (!m_comPort)
        return 0;
    const auto settings = m_comPort->getSerialParameters();
    if (!settings)
        return 0;
    // Clamped in 64 bits: a stored value past 32 bits (a file written before the records refused
    // it) must not wrap to a short pause. Unsigned on purpose: a negative one takes the cap too.
    const auto ms = static_cast<uint64_t>(settings->m_interFrameMs);
    return ms > MAX_INTER_FRAME_MS ? MAX_INTER_FRAME_MS : static_cast<uint32_t>(ms);
}

void ModbusHalSerialRTU::restAfterTurn() {
    // The rest counts from the end of the turn's last reply: the work after it (the reply's
    // decoding and trace, the loop's own steps) lies inside the rest instead of after it, and the
    // line still rests TURN_REST_MS from its last byte; a line that has rested that long already
    // goes on at once. A turn that read no whole reply (nothing sent, a time-out, an error) rests
    // in full from now, as does one that waited the line's inter-frame delay after the reply:
    // that delay is no part of the rest.
    const auto replyEnd = m_modbusProtocol->takeReplyEnd();
    if (!replyEnd || interFrameDelay() > 0) {
        ModbusHal::restAfterTurn();
        return;
    }
    // Microseconds matter here, so the wait uses the monotonic clock of the standard library.
    std::this_thread::sleep_until(*replyEnd + std::chrono::milliseconds(TURN_REST_MS));
}

std::shared_ptr<ModbusGenericFrame>
ModbusHalSerialRTU::makeFrameForExecuteReadRequest(std::shared_ptr<UtilsCpp::JsonVal> params, int n) {
    (void)n;
    U_ASSERT(params);
    if (!params)
        throw UtilsCpp::InvalidArgumentException("No parameters given");
    ReadRTURequestParams request;
    const std::string problems = request.fromJsonVal(params);
    if (!problems.empty())
        throw UtilsCpp::InvalidArgumentException(problems);
    // "bus" chose this layer already.
    const std::string limits = RawReadFunctionAndSizeProblem(request.m_readFunctionCode, request.m_size);
    if (!limits.empty())
        throw UtilsCpp::InvalidArgumentException(limits);
    CheckRawReadValue("slave", request.m_slave, 1, kMaxSerialSlave);
    CheckRawReadValue("startRegister", request.m_startRegister, 0, UINT16_MAX);
    CheckRawReadValue("timeout", request.m_timeout, 1, kRawReadMaxTimeoutMs);
    return std::make_shared<ModbusQueryFrame>(getInterfaceType(), static_cast<int>(request.m_slave),
                                              static_cast<ModbusFunctionCode>(request.m_readFunctionCode),
                                              static_cast<int>(request.m_startRegister),
                                              static_cast<int>(request.m_size), static_cast<int>(request.m_timeout));
}

} // namespace Modbus
