#include "protocols/modbus/ModbusHal.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/links/DeviceCommunicationLog.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/SockAddr.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Logger.h"
#include "protocols/modbus/ModbusException.h"
#include "protocols/modbus/ModbusRequestFactory.h"
#include "protocols/modbus/ModbusTemplate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace Modbus {

namespace {

constexpr uint32_t kNoDeviceLogTurns = 1000;

uint32_t elapsedSince(uint32_t t0) {
    return U_TickElapsed(t0, U_GetTickCount());
}

const char* plainMessage(const std::exception& e) {
    if (const auto* root = dynamic_cast<const UtilsCpp::ExceptionRoot*>(&e))
        return root->GetMessage();
    return e.what();
}

// The text an exception reply leaves in the error list: which registers, how many, which code.
std::string exceptionRequestText(const DefRequest& request, uint8_t code) {
    char text[96];
    std::snprintf(text, sizeof text, "reg=%u(0x%x) - size=%u - fct=%d - code=%u", request.m_startRegister,
                  request.m_startRegister, request.m_size, static_cast<int>(request.m_readFunctionCode), code);
    return text;
}

[[noreturn]] void throwExceptionReply(ModbusGenericFrame& frame, uint8_t code) {
    frame.m_exceptionCode = code;
    throw ErrorResponseException(": " + GetExceptionCodeMsg(code, frame.m_functionCode), code);
}

} // namespace

ModbusHal::ModbusHal(int logModule, std::shared_ptr<DataStoreServices> dataStore, const std::string& threadName)
    : hal::Hal(logModule), Thread(threadName), m_dataStore(std::move(dataStore)),
      m_devicesMutex(Mutex::MUTEX_TYPE_PLAIN), m_currentDeviceStartMs(U_GetTickCount()),
      m_pendingFramesMutex(Mutex::MUTEX_TYPE_PLAIN) {}

ModbusHal::~ModbusHal() = default;

void ModbusHal::apply(std::shared_ptr<platform::DaqFileConfig> config) {
    U_ASSERT(config);
    std::vector<std::shared_ptr<SiDeviceModbus>> devices;
    if (config) {
        for (const auto& device : config->getDevices()) {
            auto deviceConfig = std::dynamic_pointer_cast<platform::DeviceConfig>(device);
            if (deviceConfig && isMyDevice(device))
                devices.push_back(std::make_shared<SiDeviceModbus>(deviceConfig));
        }
    }
    {
        LockScope lock(m_devicesMutex);
        m_devices = std::move(devices);
        postApply(m_devices);
        U_LogNotice(m_logModule, "New DAQ : %s %zu devices", hal::Hal::m_name.c_str(), m_devices.size());
    }
    wakeLoops();
}

void ModbusHal::startHal() {
    {
        LockScope lock(m_devicesMutex);
        m_currentDevice.reset();
    }
    m_halRunning = true;
    Start();
}

void ModbusHal::stopHal() {
    m_halRunning = false;
    stopLoops();
    {
        LockScope lock(m_devicesMutex);
        m_devices.clear();
        m_peersByAddress.clear();
        m_peersIndex.fetch_add(1);
        m_currentDevice.reset();
    }
    // A frame left unfinished here would hold its requester for the whole wait, and a future
    // would only ever see a broken promise: every one is answered now.
    cleanPendingFrames();
}

void ModbusHal::sendFrameLoop(bool managePending, bool managePolling) {
    U_ASSERT(managePending || managePolling);
    U_LogDebug(m_logModule, "%s: Starting HAL", hal::Hal::m_name.c_str());
    // An idle wait outside a diagnostic lasts long: the start of one ends it, so that its end is
    // checked at every turn again. The listener goes before the loop's members do.
    auto* commLog = Device::DeviceCommunicationLog::getConcreteInstance();
    struct StartListener {
        Device::DeviceCommunicationLog* log;
        uint64_t id;
        ~StartListener() { log->removeStartListener(id); }
    } startListener{commLog, commLog->addStartListener([this] { wakeLoops(); })};
    while (!Stopping()) {
        // Taken before the turn looks for work: work that comes during the turn ends the wait at once.
        const uint64_t seen = m_wake.seen();
        try {
            commLog->checkDiagEnd();
            if (pauseSendFrameLoop()) {
                if (managePending)
                    cleanPendingFrames();
                // Whether the line comes back matters only to a device or a frame.
                if (nothingToDo(managePending, managePolling))
                    m_wake.wait(seen, idleWaitMs(), [this] { return Stopping(); });
                else
                    U_Sleep(100);
                continue;
            }
            if (managePending) {
                (void)managePendingFrames(m_pendingFramesMutex, m_pendingFrames); // the loop goes on either way
                U_Sleep(interFrameDelay());
            }
            if (managePolling) {
                (void)managePollingFrames(); // whether a request went out changes nothing here
                U_Sleep(interFrameDelay());
            }
            restAfterTurn();
            // An idle loop would only wake every 10 ms to find nothing again.
            if (nothingToDo(managePending, managePolling))
                m_wake.wait(seen, idleWaitMs(), [this] { return Stopping(); });
        } catch (const std::exception& e) {
            U_LogErr(m_logModule, "%s: Exception in %s %s", hal::Hal::m_name.c_str(), "sendFrameLoop", e.what());
        }
    }
    U_LogDebug(m_logModule, "%s: Stopping HAL", hal::Hal::m_name.c_str());
}

void ModbusHal::restAfterTurn() {
    U_Sleep(TURN_REST_MS);
}

bool ModbusHal::nothingToDo(bool managePending, bool managePolling) {
    if (managePending) {
        LockScope lock(m_pendingFramesMutex);
        if (!m_pendingFrames.empty())
            return false;
    }
    if (managePolling) {
        // A current device has a pass to end, even when the list was emptied meanwhile.
        if (m_currentDevice)
            return false;
        LockScope lock(m_devicesMutex);
        if (!m_devices.empty())
            return false;
    }
    return true;
}

uint32_t ModbusHal::idleWaitMs() const {
    // Read after the turn took its `seen`: a diagnostic that starts later wakes the wait at once.
    if (Device::DeviceCommunicationLog::getConcreteInstance()->diagnosing())
        return m_idleWaitMs;
    return std::max(m_idleWaitMs, QUIET_IDLE_WAIT_MS);
}

void ModbusHal::wakeLoops() {
    m_wake.wake();
}

void ModbusHal::stopLoops() {
    SetToStop();
    wakeLoops();
    StopAndJoin();
}

void ModbusHal::selectDevice(uint32_t index) {
    m_currentDeviceIndex = index;
    m_currentDevice = m_devices[index];
    m_currentDevice->m_currentRequestIndex = -1;
    // A pass starts with no readings: one left unfinished (a stop, a new configuration) never
    // lends its readings to this one, whose requests make them again in place.
    m_currentDevice->m_siVariables.clear();
    m_currentDeviceStartMs = U_GetTickCount();
    m_ignoreCurrentDevice = false;
}

void ModbusHal::skipRestOfPass() {
    const ModbusTemplate* modbusTemplate = m_currentDevice->getPollingTemplate().get();
    m_currentDevice->m_currentRequestIndex =
        modbusTemplate ? static_cast<int32_t>(modbusTemplate->getDefRequestNb()) : 0;
}

bool ModbusHal::managePollingFrames() {
    if (!m_currentDevice) {
        LockScope lock(m_devicesMutex);
        if (m_devices.empty()) {
            if (m_noDeviceCount++ > kNoDeviceLogTurns) {
                U_LogDebug(m_logModule, "%s: No declared devices", hal::Hal::m_name.c_str());
                m_noDeviceCount = 0;
            }
            return false;
        }
        selectDevice(0);
    }
    const ModbusTemplate* modbusTemplate = m_currentDevice->getPollingTemplate().get();
    const uint32_t requestCount = modbusTemplate ? static_cast<uint32_t>(modbusTemplate->getDefRequestNb()) : 0;
    if (static_cast<uint32_t>(m_currentDevice->m_currentRequestIndex + 1) >= requestCount) {
        if (!m_ignoreCurrentDevice)
            m_dataStore->recordDataSet(m_currentDevice, m_currentDevice->m_siVariables, true, {});
        m_currentDevice->m_siVariables.clear();
        LockScope lock(m_devicesMutex);
        if (debugLinesWritten())
            U_LogDebug(m_logModule, "%s: End of polling for device %s[%u] in %u\n", hal::Hal::m_name.c_str(),
                       m_currentDevice->getName().c_str(), m_currentDeviceIndex, elapsedSince(m_currentDeviceStartMs));
        if (m_devices.empty()) {
            m_currentDevice.reset();
            U_LogDebug(m_logModule, "%s: No declared devices/disappeared", hal::Hal::m_name.c_str());
            return false;
        }
        // A list made shorter by a new configuration starts again at its first device.
        const uint32_t next = m_currentDeviceIndex + 1 < m_devices.size() ? m_currentDeviceIndex + 1 : 0;
        selectDevice(next);
        modbusTemplate = m_currentDevice->getPollingTemplate().get();
    }
    const uint32_t count = modbusTemplate ? static_cast<uint32_t>(modbusTemplate->getDefRequestNb()) : 0;
    const uint32_t r = static_cast<uint32_t>(m_currentDevice->m_currentRequestIndex + 1);
    if (r >= count) {
        U_LogDebug(m_logModule, "%s: No requests for device %s[%u]\n", hal::Hal::m_name.c_str(),
                   m_currentDevice->getName().c_str(), m_currentDeviceIndex);
        return false;
    }
    U_ASSERT(!m_ignoreCurrentDevice);
    m_currentDevice->m_currentRequestIndex = static_cast<int32_t>(r);
    auto request = modbusTemplate->getDefRequest(r);
    auto frame = ModbusRequestFactory::createRequestRead(getInterfaceType(), m_currentDevice->m_deviceConfig, request,
                                                         m_pollingFrame);
    U_ASSERT(frame);
    if (!frame || !request)
        return false;
    // Each request has its two debug lines; the device's name is copied for them only when written.
    const bool debugLines = debugLinesWritten();
    if (debugLines)
        U_LogDebug(m_logModule, "%s: Send request %u to device %s[%u] for %d registers %d-%d (timeout %d)\n",
                   hal::Hal::m_name.c_str(), r, m_currentDevice->getName().c_str(), m_currentDeviceIndex,
                   frame->m_number, frame->m_start, frame->m_start + frame->m_number - 1,
                   m_currentDevice->m_deviceConfig->getTimeout());

    const uint32_t t0 = U_GetTickCount();
    std::shared_ptr<ModbusProtocol> protocol;
    // Whatever way the turn ends, the engine lets go of its link before the turn is over.
    struct Release {
        ModbusHal& hal;
        const std::shared_ptr<ModbusProtocol>& protocol;
        ~Release() { hal.releasePollingProtocol(protocol); }
    } release{*this, protocol};
    try {
        protocol = prepareModbusProtocol(frame);
        U_ASSERT(protocol);
        if (!protocol)
            throw UtilsCpp::InvalidStateException("No protocol engine for the frame");
        auto [code, reply] = protocol->sendFrame(frame);
        if (code != 0)
            throwExceptionReply(*frame, code);
        if (reply && IsFunctionCodeForReading(frame->m_functionCode))
            m_currentDevice->handleModbusFrame(request, reply);
        if (debugLines)
            U_LogDebug(m_logModule, "%s: Request %u to device %s OK in %u\n", hal::Hal::m_name.c_str(), r,
                       m_currentDevice->getName().c_str(), elapsedSince(t0));
    } catch (const std::exception&) {
        handlePollingFailure(std::current_exception(), frame, *request, r, elapsedSince(t0), protocol);
    }
    return true;
}

bool ModbusHal::debugLinesWritten() const {
    return trivial_logger::tri_logger().is_enabled(static_cast<int>(m_logModule),
                                                   trivial_logger::tri_logger_t::LOG_LEVEL_DEBUG);
}

void ModbusHal::recordError(const std::shared_ptr<platform::DeviceConfig>& device,
                            sidata::DeviceCommunicationErrorType type, const std::string& text) {
    if (device)
        Device::DeviceCommunicationErrors::getConcreteInstance()->addError(device, type, text);
}

sockaddr_in ModbusHal::peerOf(const ModbusGenericFrame& frame) const {
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    U_ASSERT(frame.m_port >= 0 && frame.m_port <= UINT16_MAX);
    peer.sin_port = htons(static_cast<uint16_t>(frame.m_port));
    if (U_In4AddrInit(&peer.sin_addr, frame.m_ipAddress.c_str()) != 0) {
        U_ASSERT_MSG("tmp == 0 (%s)", frame.m_ipAddress.c_str());
        std::memset(&peer.sin_addr, 0, sizeof peer.sin_addr);
    }
    return peer;
}

void ModbusHal::handlePollingFailure(const std::exception_ptr& failure, const std::shared_ptr<ModbusQueryFrame>& frame,
                                     const DefRequest& request, uint32_t r, uint32_t ms,
                                     const std::shared_ptr<ModbusProtocol>& protocol) {
    const char* name = hal::Hal::m_name.c_str();
    const std::string deviceName = m_currentDevice->getName();
    const char* dev = deviceName.c_str();
    const auto config = m_currentDevice->m_deviceConfig;
    try {
        std::rethrow_exception(failure);
    } catch (const UtilsCpp::TimeoutException&) {
        frame->setError(MODBUSE_TIMEOUT);
        handleTimeoutEvent();
        U_LogInfo(m_logModule, "%s: Timeout for request %u to device %s in %u ms -> skip all requests.", name, r, dev,
                  ms);
        recordError(config, sidata::ERROR_TYPE_TIMEOUT, "");
        skipRestOfPass();
    } catch (const UtilsCpp::TryAgainException& e) {
        frame->setError(MODBUSE_OTHER_ERROR);
        U_LogInfo(m_logModule, "%s: Other operation running for request %u to device %s in %u ms -> skip all requests.",
                  name, r, dev, ms);
        U_LogInfo(m_logModule, "%s: %s\n", name, plainMessage(e));
        m_ignoreCurrentDevice = true;
        skipRestOfPass();
        U_ASSERT(hasProtocol("modbusTCP"));
    } catch (const InvalidCrcException& e) {
        frame->setError(MODBUSE_CRC_ERROR);
        U_LogInfo(m_logModule, "%s: CRC error for request %u to device %s in %u ms -> skip all requests.", name, r, dev,
                  ms);
        recordError(config, sidata::ERROR_TYPE_CRC, plainMessage(e));
        U_ASSERT(protocol);
        if (protocol)
            protocol->resyncModbus();
        // A device that answers noise would answer its other requests the same way: each of them
        // would cost the line a drain that the next devices wait for.
        skipRestOfPass();
    } catch (const ErrorResponseException& e) {
        frame->setError(MODBUSE_EXCEPTION);
        U_LogInfo(m_logModule, "%s: Error response received for request %u to device %s in %u ms : %s -> no retry.",
                  name, r, dev, ms, plainMessage(e));
        recordError(config, sidata::ERROR_TYPE_EXCEPTION, exceptionRequestText(request, frame->m_exceptionCode));
    } catch (const UnexpectedFrameException& e) {
        frame->setError(MODBUSE_UNEXPECTED_ANSWER);
        U_LogInfo(m_logModule, "%s: Unexpected frame received for request %u to device %s in %u ms : %s -> no retry.",
                  name, r, dev, ms, plainMessage(e));
        recordError(config, sidata::ERROR_TYPE_OTHER, plainMessage(e));
    } catch (const TcpConnectionFailureException& e) {
        frame->setError(MODBUSE_TCP_CONNECTION_FAILURE);
        U_LogInfo(m_logModule,
                  "%s: TCP connection failure for request %u to device %s in %u ms : %s -> skip all "
                  "requests.",
                  name, r, dev, ms, plainMessage(e));
        onTcpConnectionFailure(peerOf(*frame));
        recordError(config, sidata::ERROR_TYPE_TCP, plainMessage(e));
        skipRestOfPass();
    } catch (const UtilsCpp::SocketClosedException& e) {
        frame->setError(MODBUSE_SOCKET_CLOSED);
        U_LogInfo(m_logModule, "%s: TCP socket closed for request %u to device %s in %u ms -> no retry.", name, r, dev,
                  ms);
        recordError(config, sidata::ERROR_TYPE_TCP, plainMessage(e));
    } catch (const std::exception& e) {
        frame->setError(MODBUSE_OTHER_ERROR);
        U_LogInfo(m_logModule, "%s: Error for request %u to device %s in %u ms : %s -> no retry.", name, r, dev, ms,
                  e.what());
        recordError(config, sidata::ERROR_TYPE_OTHER, e.what());
    }
}

void ModbusHal::addPendingFrame(std::shared_ptr<ModbusGenericFrame> frame) {
    {
        LockScope lock(m_pendingFramesMutex);
        m_pendingFrames.push_back(std::move(frame));
    }
    wakeLoops();
}

bool ModbusHal::removePendingFrame(const std::shared_ptr<ModbusGenericFrame>& frame) {
    LockScope lock(m_pendingFramesMutex);
    auto it = std::find(m_pendingFrames.begin(), m_pendingFrames.end(), frame);
    if (it == m_pendingFrames.end())
        return false;
    m_pendingFrames.erase(it);
    return true;
}

std::pair<size_t, size_t> ModbusHal::getNbOfPendingFrames(const ModbusGenericFrame* frame) const {
    LockScope lock(m_pendingFramesMutex);
    size_t sameTarget = SIZE_MAX;
    if (frame && !frame->m_ipAddress.empty()) {
        sameTarget = 0;
        for (const auto& item : m_pendingFrames) {
            U_ASSERT(item);
            if (item && item->m_ipAddress == frame->m_ipAddress)
                ++sameTarget;
        }
    }
    return {m_pendingFrames.size(), sameTarget};
}

void ModbusHal::cleanPendingFrames() {
    PendingFrames taken;
    {
        LockScope lock(m_pendingFramesMutex);
        taken.swap(m_pendingFrames);
    }
    for (const auto& frame : taken)
        if (frame)
            frame->setError(MODBUSE_OTHER_ERROR);
}

std::shared_ptr<platform::DeviceConfig> ModbusHal::findDeviceForFrame(const ModbusGenericFrame& frame) {
    LockScope lock(m_devicesMutex);
    for (const auto& device : m_devices) {
        const auto& config = device->m_deviceConfig;
        if (!config)
            continue;
        if (frame.isTcp()) {
            if (config->m_modbusTCP.m_ipAddress == frame.m_ipAddress && config->m_modbusTCP.m_port == frame.m_port &&
                config->m_modbusTCP.m_slave == frame.m_slaveAddr &&
                config->getInterfaceType() == Common::InterfaceType::INTERFACE_TYPE_ETHERNET)
                return config;
        } else if (config->m_modbusRTU.m_slave == frame.m_slaveAddr &&
                   config->getInterfaceType() != Common::InterfaceType::INTERFACE_TYPE_ETHERNET) {
            return config;
        }
    }
    return nullptr;
}

void ModbusHal::manageOnePendingFrame(std::shared_ptr<ModbusGenericFrame> frame,
                                      std::shared_ptr<ModbusProtocol> protocol) {
    U_ASSERT(frame);
    U_ASSERT(protocol);
    if (!frame)
        return;
    // A failure belongs to the device the frame went to, not to the device being polled.
    const auto device = findDeviceForFrame(*frame);
    const uint32_t t0 = U_GetTickCount();
    try {
        if (!protocol)
            throw UtilsCpp::InvalidStateException("No protocol engine for the frame");
        auto [code, reply] = protocol->sendFrame(frame);
        if (code != 0)
            throwExceptionReply(*frame, code);
        if (!reply && frame->isBroadcast()) {
            frame->setReply(nullptr); // sent, and nobody answers a broadcast
            return;
        }
        U_ASSERT(reply);
        if (!reply)
            throw UtilsCpp::InvalidStateException("No reply from the protocol engine");
        frame->setReply(reply);
    } catch (const std::exception&) {
        handlePendingFailure(std::current_exception(), frame, device, elapsedSince(t0));
    }
}

void ModbusHal::handlePendingFailure(const std::exception_ptr& failure,
                                     const std::shared_ptr<ModbusGenericFrame>& frame,
                                     const std::shared_ptr<platform::DeviceConfig>& device, uint32_t ms) {
    const char* name = hal::Hal::m_name.c_str();
    try {
        std::rethrow_exception(failure);
    } catch (const UtilsCpp::TimeoutException& e) {
        frame->setError(MODBUSE_TIMEOUT);
        U_LogInfo(m_logModule, "%s: Timeout for request in %u ms.", name, ms);
        recordError(device, sidata::ERROR_TYPE_TIMEOUT, plainMessage(e));
    } catch (const InvalidCrcException& e) {
        frame->setError(MODBUSE_CRC_ERROR);
        U_LogInfo(m_logModule, "%s: CRC error for request in %u ms.", name, ms);
        recordError(device, sidata::ERROR_TYPE_CRC, plainMessage(e));
    } catch (const ErrorResponseException& e) {
        frame->setError(MODBUSE_EXCEPTION);
        U_LogInfo(m_logModule, "%s: Error response received for request in %u ms: %s.", name, ms, plainMessage(e));
        recordError(device, sidata::ERROR_TYPE_EXCEPTION, plainMessage(e));
    } catch (const UnexpectedFrameException& e) {
        frame->setError(MODBUSE_UNEXPECTED_ANSWER);
        U_LogInfo(m_logModule, "%s: %s, in %u ms", name, plainMessage(e), ms);
        recordError(device, sidata::ERROR_TYPE_OTHER, plainMessage(e));
    } catch (const TcpConnectionFailureException& e) {
        frame->setError(MODBUSE_TCP_CONNECTION_FAILURE);
        U_LogInfo(m_logModule, "%s: TCP connection failure for request in %u ms : %s.", name, ms, plainMessage(e));
        onTcpConnectionFailure(peerOf(*frame));
        recordError(device, sidata::ERROR_TYPE_TCP, plainMessage(e));
    } catch (const UtilsCpp::SocketClosedException& e) {
        frame->setError(MODBUSE_SOCKET_CLOSED);
        U_LogInfo(m_logModule, "%s: TCP socket closed for request in %u ms.", name, ms);
        recordError(device, sidata::ERROR_TYPE_TCP, plainMessage(e));
    } catch (const std::exception& e) {
        frame->setError(MODBUSE_OTHER_ERROR);
        U_LogInfo(m_logModule, "%s: Error for request in %u ms : %s.", name, ms, e.what());
        recordError(device, sidata::ERROR_TYPE_OTHER, e.what());
    }
}

std::shared_ptr<ModbusGenericFrame> ModbusHal::sendFrame(std::shared_ptr<ModbusGenericFrame> frame) {
    U_ASSERT(frame);
    if (!frame)
        return nullptr;
    if (!m_halRunning) {
        frame->setError(MODBUSE_OTHER_ERROR);
        return nullptr;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::weak_ptr<ModbusGenericFrame> weak = frame;
    frame->addReplyListener([done, weak]() {
        // A frame finishes once; a second state change must not touch the spent promise.
        try {
            done->set_value();
        } catch (const std::future_error&) {
        }
    });
    const uint32_t t0 = U_GetTickCount();
    addPendingFrame(frame);
    if (finished.wait_for(std::chrono::milliseconds(m_syncWaitMs)) == std::future_status::ready)
        return frame->m_reply;

    const auto [total, sameTarget] = getNbOfPendingFrames(frame.get());
    if (!removePendingFrame(frame)) {
        // The loop holds the frame and is sending it: its engine's own time limit ends the
        // exchange, and the requester learns the real outcome instead of a guess.
        finished.wait();
        return frame->m_reply;
    }
    U_LogWarning(m_logModule, ">>> %s: Frame still pending after %u ms -> congestion ?\n", hal::Hal::m_name.c_str(),
                 elapsedSince(t0));
    if (sameTarget == SIZE_MAX)
        U_LogWarning(m_logModule, ">>> %s: Current pending frames %zu\n", hal::Hal::m_name.c_str(), total);
    else
        U_LogWarning(m_logModule, ">>> %s: Current pending frames for this target %zu/%zu\n", hal::Hal::m_name.c_str(),
                     sameTarget, total);
    frame->setError(MODBUSE_CONGESTION);
    return nullptr;
}

std::future<std::shared_ptr<ModbusGenericFrame>> ModbusHal::sendFrameAsync(std::shared_ptr<ModbusGenericFrame> frame) {
    auto promise = std::make_shared<std::promise<std::shared_ptr<ModbusGenericFrame>>>();
    auto future = promise->get_future();
    if (!frame || !m_halRunning) {
        U_ASSERT(frame);
        if (frame)
            frame->setError(MODBUSE_OTHER_ERROR);
        promise->set_value(nullptr);
        return future;
    }
    std::weak_ptr<ModbusGenericFrame> weak = frame;
    frame->addReplyListener([promise, weak]() {
        auto self = weak.lock();
        U_ASSERT(self);
        try {
            promise->set_value(self ? self->m_reply : nullptr);
        } catch (const std::future_error&) {
        }
    });
    addPendingFrame(frame);
    return future;
}

} // namespace Modbus
