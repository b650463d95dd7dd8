#include "protocols/modbus/ModbusBridgeTcpToHal.h"

#include "devices/model/ModbusSlaveConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/base/Assert.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/base/Socket.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Mutex.h"
#include "protocols/modbus/ModbusFrame.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <list>
#include <map>
#include <utility>

namespace Modbus {

namespace {

using Guard = UtilsCpp::TimedLockGuard<>;

constexpr int kSlaveLogModule = 27;
constexpr int kForwardTimeoutMs = 1000;
// The longest a request may take to arrive whole, from its first byte; the frames' own time-out.
constexpr uint32_t kFrameTimeoutMs = 1000;
// Modbus application protocol, exception 0x0B: gateway target device failed to respond.
constexpr uint8_t kGatewayTargetFailedToRespond = 0x0B;
constexpr const char* kMalformed = "Received Modbus TCP request is malformed";
// Modbus application protocol, exception 0x03: illegal data value (a PDU its function cannot take).
constexpr uint8_t kIllegalDataValue = 0x03;

sockaddr_in listenAddress(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

int getLocalPort(int socket) {
    sockaddr_in addr{};
    socklen_t size = sizeof(addr);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &size) != 0 || addr.sin_family != AF_INET) {
        U_ASSERT_FALSE();
        return 0;
    }
    return ntohs(addr.sin_port);
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

class ModbusBridgeServer : public UtilsCpp::SocketServerSimple {
public:
    struct Transaction {
        int socket;
        uint16_t transactionId;
        std::shared_ptr<ModbusGenericFrame> forwardedFrame;
        uint32_t startTime;
        bool isResponseReady() const {
            U_ASSERT(forwardedFrame);
            return forwardedFrame && forwardedFrame->m_error.load() != MODBUSE_PENDING;
        }
    };

    ModbusBridgeServer(ModbusBridgeTcpToHal* bridge, bool logAllFrames, int logModule)
        : SocketServerSimple("ModbusBridgeServer", logModule), wakeUp(WakeUpEvent()), m_modbusBridge(bridge),
          m_logAllFrames(logAllFrames) {}

    unsigned GetPeriodToManageResponse() const override;
    int OnIncomingRequest(int socket) override;
    void ManageResponse() override;
    void OnClosing(int socket) override;
    void OnTermination() override;

    // The wake-up event of the base, for the frames' listeners.
    std::weak_ptr<UtilsCpp::Event> wakeUp;

private:
    // The bytes of one connection not yet framed, and since when the start of a request waits
    // for its end.
    struct Client {
        ModbusTcpIntake intake;
        uint32_t partialSince = 0;
        // The connection is being closed: nothing more is read from it.
        bool dropped = false;
    };

    void handleOneRequest(int socket, const ModbusTcpIntake::Request& request);
    void manageOneReadyResponse(const Transaction& transaction);
    // Closes the connections whose request has not come whole within the frame time-out.
    void dropPartialRequests();

    std::list<Transaction> m_transactions;
    std::map<int, Client> m_intakes;
    ModbusBridgeTcpToHal* m_modbusBridge;
    bool m_logAllFrames;
};

unsigned ModbusBridgeServer::GetPeriodToManageResponse() const {
    unsigned period = SocketServerSimple::GetPeriodToManageResponse();
    const uint32_t now = U_GetTickCount();
    for (const auto& [socket, client] : m_intakes) {
        if (client.dropped || client.intake.buffered() == 0)
            continue;
        const uint32_t age = now - client.partialSince;
        // Woken when the oldest partial request runs out of time; 1 ms keeps the wait a wait.
        period = std::min<unsigned>(period, age >= kFrameTimeoutMs ? 1 : kFrameTimeoutMs - age);
    }
    return period;
}

int ModbusBridgeServer::OnIncomingRequest(int socket) {
    Client& client = m_intakes[socket];
    if (client.dropped)
        return EWTIMEDOUT;
    uint8_t buffer[ModbusTcpIntake::MAX_RECEIVE];
    int received = 0;
    const int status = U_SocketRecv(socket, buffer, sizeof buffer, &received);
    if (status != 0) {
        if (status != EWEOF)
            U_ASSERT_MSG("U_SocketRecv %d", status);
        return status;
    }
    const bool waited = client.intake.buffered() != 0;
    unsigned badHeaders = 0;
    const auto requests = client.intake.feed(buffer, static_cast<size_t>(received), &badHeaders);
    if (badHeaders != 0)
        U_LogWarning(LogModule(), "[%s] Exception for incoming request : %s\n", m_name.c_str(), kMalformed);
    // A request that starts in this receive has its own time from now.
    if (client.intake.buffered() != 0 && (!waited || !requests.empty()))
        client.partialSince = U_GetTickCount();
    for (const auto& request : requests) {
        try {
            handleOneRequest(socket, request);
        } catch (const std::exception& e) {
            // Nothing goes back to the client; the connection stays for its next requests.
            U_LogWarning(LogModule(), "[%s] Exception for incoming request : %s\n", m_name.c_str(), e.what());
        }
    }
    return 0;
}

void ModbusBridgeServer::handleOneRequest(int socket, const ModbusTcpIntake::Request& request) {
    if (m_logAllFrames)
        U_LogNotice(LogModule(), "[%s] Request : %s\n", m_name.c_str(), hexOf(request).c_str());
    U_ASSERT(m_modbusBridge != nullptr);
    const int port = getLocalPort(socket);
    const auto target = m_modbusBridge->getHalOrModbusSlaveForTcpPort(static_cast<unsigned short>(port));
    const auto* slave = std::get_if<std::shared_ptr<ModbusSlave>>(&target);
    const std::vector<uint8_t> payload(request.begin() + 8, request.end());
    auto frame = std::make_shared<ModbusRawFrame>(request[6], static_cast<ModbusFunctionCode>(request[7]), payload,
                                                  false, kForwardTimeoutMs);
    auto event = wakeUp.lock();
    U_ASSERT(event);
    std::weak_ptr<UtilsCpp::Event> weakEvent = event;
    frame->addReplyListener([weakEvent] {
        if (auto e = weakEvent.lock())
            e->SignalAll();
    });
    const uint16_t transactionId = static_cast<uint16_t>((request[0] << 8) | request[1]);
    if (!ModbusTcpIntake::lengthAgreesWithFunction(request)) {
        // Framed whole by its MBAP length, yet not a PDU its function takes: the client is told
        // (exception 03) and its connection serves on; nothing reaches a slave.
        U_LogWarning(LogModule(), "[%s] Exception for incoming request : %s (PDU of %zu bytes for function %u)\n",
                     m_name.c_str(), kMalformed, request.size() - 7, static_cast<unsigned>(request[7]));
        frame->m_exceptionCode = kIllegalDataValue;
        frame->setError(MODBUSE_EXCEPTION);
        m_transactions.push_back(Transaction{socket, transactionId, frame, U_GetTickCount()});
        return;
    }
    if (slave && *slave) {
        (*slave)->handleRequest(frame);
    } else if (const auto* hal = std::get_if<std::shared_ptr<ModbusHalSerialRTU>>(&target); hal && *hal) {
        (*hal)->addPendingFrame(frame);
    } else {
        throw UtilsCpp::InvalidStateException("No HAL or Modbus Slave registered for port " + std::to_string(port));
    }
    m_transactions.push_back(Transaction{socket, transactionId, frame, U_GetTickCount()});
}

void ModbusBridgeServer::dropPartialRequests() {
    const uint32_t now = U_GetTickCount();
    for (auto& [socket, client] : m_intakes) {
        if (client.dropped || client.intake.buffered() == 0 || now - client.partialSince < kFrameTimeoutMs)
            continue;
        U_LogWarning(LogModule(), "[%s] Request not whole after %u ms (%zu bytes) : dropped, connection closed\n",
                     m_name.c_str(), static_cast<unsigned>(now - client.partialSince), client.intake.buffered());
        client.dropped = true;
        // The connection reads as ended from now on: the loop closes it at its next turn.
        (void)shutdown(socket, SHUT_RDWR);
    }
}

void ModbusBridgeServer::ManageResponse() {
    dropPartialRequests();
    U_LogDebug(LogModule(), "[%s] ManageResponse for %zu transactions\n", m_name.c_str(), m_transactions.size());
    for (auto it = m_transactions.begin(); it != m_transactions.end();) {
        if (!it->isResponseReady()) {
            ++it;
            continue;
        }
        manageOneReadyResponse(*it);
        it = m_transactions.erase(it);
    }
    if (m_transactions.empty())
        return;
    const uint32_t now = U_GetTickCount();
    uint32_t oldest = 0;
    for (const auto& t : m_transactions)
        oldest = std::max(oldest, now - t.startTime);
    if (m_transactions.size() == 1)
        U_LogInfo(LogModule(), "[%s] 1 transaction remaining, it is %u ms old.\n", m_name.c_str(), oldest);
    else
        U_LogInfo(LogModule(), "[%s] %zu transactions remaining. The oldest is %u ms old.\n", m_name.c_str(),
                  m_transactions.size(), oldest);
}

void ModbusBridgeServer::manageOneReadyResponse(const Transaction& transaction) {
    const auto& frame = transaction.forwardedFrame;
    const uint32_t elapsed = U_GetTickCount() - transaction.startTime;
    const ModbusError state = frame->m_error.load();
    if (state == MODBUSE_OK)
        U_LogInfo(LogModule(), "[%s] Transaction %u : response OK in %u ms\n", m_name.c_str(),
                  transaction.transactionId, elapsed);
    else if (state == MODBUSE_EXCEPTION)
        U_LogInfo(LogModule(), "[%s] Transaction %u : response with exception code %u in %u ms\n", m_name.c_str(),
                  transaction.transactionId, frame->m_exceptionCode, elapsed);
    else
        U_LogNotice(LogModule(), "[%s] Transaction %u : response error %s in %u ms\n", m_name.c_str(),
                    transaction.transactionId, frame->getErrorString().c_str(), elapsed);

    std::shared_ptr<ModbusGenericFrame> answer = frame->m_reply;
    if (!answer && frame->m_exceptionCode != 0)
        answer = std::make_shared<ModbusExceptionFrame>(frame->m_slaveAddr, frame->m_functionCode,
                                                        frame->m_exceptionCode, kForwardTimeoutMs);
    // A serial slave that is silent, or whose reply cannot be trusted: without an answer the client
    // could only wait for its own time-out.
    if (!answer && (state == MODBUSE_TIMEOUT || state == MODBUSE_CRC_ERROR || state == MODBUSE_UNEXPECTED_ANSWER))
        answer = std::make_shared<ModbusExceptionFrame>(frame->m_slaveAddr, frame->m_functionCode,
                                                        kGatewayTargetFailedToRespond, kForwardTimeoutMs);
    if (!answer)
        return; // a broadcast, or another failure of the serial exchange
    try {
        U_LogInfo(LogModule(), "[%s] Transaction %u : send response from port %u\n", m_name.c_str(),
                  transaction.transactionId, static_cast<unsigned>(getLocalPort(transaction.socket)));
        answer->m_transactionId = transaction.transactionId;
        const std::vector<uint8_t> payload = answer->getFullPayloadAsVector();
        std::vector<uint8_t> bytes;
        bytes.reserve(8 + payload.size());
        const size_t length = payload.size() + 2;
        bytes.push_back(static_cast<uint8_t>(transaction.transactionId >> 8));
        bytes.push_back(static_cast<uint8_t>(transaction.transactionId));
        bytes.push_back(0);
        bytes.push_back(0);
        bytes.push_back(static_cast<uint8_t>(length >> 8));
        bytes.push_back(static_cast<uint8_t>(length));
        bytes.push_back(static_cast<uint8_t>(answer->m_slaveAddr));
        bytes.push_back(answer->getFunctionCodeToSend());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        if (m_logAllFrames)
            U_LogNotice(LogModule(), "[%s] Response : %s\n", m_name.c_str(), hexOf(bytes).c_str());
        // Written as it is: input the client sent meanwhile is its next request, never purged.
        int written = 0;
        const int status = U_SocketSend(transaction.socket, bytes.data(), bytes.size(), &written);
        if (status != 0)
            throw UtilsCpp::IOException("Sending the response failed", status);
    } catch (const std::exception& e) {
        U_LogWarning(LogModule(), "[%s] Exception managing response : %s\n", m_name.c_str(), e.what());
    }
}

void ModbusBridgeServer::OnClosing(int socket) {
    m_intakes.erase(socket);
    // The descriptor number may serve another client soon: answers still due to this one are
    // dropped now instead of reaching the next.
    m_transactions.remove_if([socket](const Transaction& t) { return t.socket == socket; });
}

void ModbusBridgeServer::OnTermination() {
    m_intakes.clear();
    m_transactions.clear();
}

} // namespace

// ---- intake -------------------------------------------------------------------------------------

std::vector<ModbusTcpIntake::Request> ModbusTcpIntake::feed(const uint8_t* data, size_t size, unsigned* badHeaders) {
    std::vector<Request> requests;
    m_buffer.insert(m_buffer.end(), data, data + size);
    size_t start = 0;
    while (m_buffer.size() - start >= 6) {
        const uint8_t* header = m_buffer.data() + start;
        const size_t have = m_buffer.size() - start;
        const unsigned protocol = (header[2] << 8) | header[3];
        const unsigned length = (header[4] << 8) | header[5];
        if (protocol != 0 || length < 2 || length > MAX_FRAME - 6) {
            // Nothing in hand can be framed any more: the rest of this receive goes with it.
            m_buffer.clear();
            start = 0;
            if (badHeaders != nullptr)
                ++*badHeaders;
            break;
        }
        if (have < 6 + length)
            break;
        requests.emplace_back(header, header + 6 + length);
        start += 6 + length;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(start));
    return requests;
}

ModbusTcpIntake::Verdict ModbusTcpIntake::lengthVerdict(const uint8_t* frame, size_t have) {
    if (have < 8)
        return Verdict::Unknown;
    const unsigned length = (frame[4] << 8) | frame[5];
    const uint8_t function = frame[7];
    // Unit, function, then address and count (or value): 6 bytes.
    if (function >= MODBUS_READ_COILS && function <= MODBUS_WRITE_SINGLE_REGISTER)
        return length == 6 ? Verdict::Agrees : Verdict::Disagrees;
    if (function != MODBUS_WRITE_MULTIPLE_COILS && function != MODBUS_WRITE_MULTIPLE_REGISTERS)
        return Verdict::Agrees; // a layout the bridge does not know
    // ... then the byte count and the data.
    if (length < 7)
        return Verdict::Disagrees;
    if (have < 13)
        return Verdict::Unknown;
    const unsigned count = (frame[10] << 8) | frame[11];
    const unsigned countBytes = function == MODBUS_WRITE_MULTIPLE_REGISTERS ? 2 * count : (count + 7) / 8;
    const unsigned byteCount = frame[12];
    return length == 7 + byteCount || length == 7 + countBytes ? Verdict::Agrees : Verdict::Disagrees;
}

bool ModbusTcpIntake::lengthAgreesWithFunction(const Request& request) {
    return lengthVerdict(request.data(), request.size()) == Verdict::Agrees;
}

// ---- targets ------------------------------------------------------------------------------------

int ModbusBridgeTcpToHal::RegisteredHal::getForwardedTcpPort() const {
    if (!hal || !hal->getComPort())
        return FORWARDED_TCP_PORT_NONE;
    const int64_t port = hal->getComPort()->getSerialParameters()->m_forwardedTcpPort;
    if (!(port >= FORWARDED_TCP_PORT_NONE && port <= UINT16_MAX)) {
        U_ASSERT(port >= FORWARDED_TCP_PORT_NONE && port <= UINT16_MAX);
        return FORWARDED_TCP_PORT_NONE;
    }
    return static_cast<int>(port);
}

void ModbusBridgeTcpToHal::RegisteredHandler::manageTcpPortRegistration(UtilsCpp::SocketServerSimpleExecutor& server,
                                                                        int) {
    const int newPort = getForwardedTcpPort();
    const int oldPort = registeredTcpPort;
    if (newPort == oldPort)
        return;
    auto address = [](int port) {
        sockaddr_in addr = listenAddress(port);
        addr.sin_addr.s_addr = s_listenAddress.load();
        return addr;
    };
    if (newPort != FORWARDED_TCP_PORT_NONE) {
        U_ASSERT(newPort >= 0 && newPort <= UINT16_MAX);
        try {
            server.RegisterSock(address(newPort), 10);
        } catch (const UtilsCpp::AlreadyDoneException&) {
            throw UtilsCpp::AlreadyDoneException("TCP port " + std::to_string(newPort) +
                                                 " is already set for another serial port or Modbus Slave.");
        } catch (const UtilsCpp::IOException& e) {
            if (e.GetCode() == EADDRINUSE)
                throw UtilsCpp::IOException(
                    "TCP port " + std::to_string(newPort) + " is already set for another service.", EADDRINUSE);
            throw;
        }
    }
    if (oldPort != FORWARDED_TCP_PORT_NONE) {
        U_ASSERT(oldPort >= 0 && oldPort <= UINT16_MAX);
        try {
            server.UnregisterSock(address(oldPort));
        } catch (const std::exception& e) {
            U_ASSERT_MSG("%s", e.what());
            throw;
        }
    }
    registeredTcpPort = newPort;
}

// ---- the bridge ---------------------------------------------------------------------------------

ModbusBridgeTcpToHal::ModbusBridgeTcpToHal(unsigned nbSerials, bool logAllFrames, CommandListener&& commandListener,
                                           int logModule, std::shared_ptr<DataStoreServices> dataStore,
                                           std::shared_ptr<FirmwareInfoServices> firmware)
    : m_logModule(logModule), m_nbSerials(nbSerials), m_halList(nbSerials),
      m_commandListener(std::move(commandListener)), m_dataStore(std::move(dataStore)),
      m_firmware(std::move(firmware)) {
    auto server = std::make_unique<ModbusBridgeServer>(this, logAllFrames, logModule);
    m_server = std::make_unique<UtilsCpp::SocketServerSimpleExecutor>(std::move(server));
    if (nbSerials == 0)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
}

ModbusBridgeTcpToHal::~ModbusBridgeTcpToHal() {
    U_ASSERT(!m_server->IsRunning());
}

void ModbusBridgeTcpToHal::registerHal(int portNumber, std::shared_ptr<ModbusHalSerialRTU> hal) {
    if (portNumber < 0 || portNumber >= static_cast<int>(m_nbSerials) || !hal)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    U_ASSERT(portNumber == hal->getComPortNumber());
    U_LogNotice(static_cast<unsigned>(m_logModule), "[ModbusBridgeTcpToHal] >>> Register HAL for serial [%d]\n",
                portNumber);
    Guard lock(m_mutex, LOCK_TIMEOUT_MS);
    RegisteredHal& entry = m_halList[static_cast<size_t>(portNumber)];
    if (entry.hal)
        throw UtilsCpp::AlreadyDoneException(UTILS_LOCATION);
    U_ASSERT(entry.registeredTcpPort == FORWARDED_TCP_PORT_NONE);
    entry.hal = std::move(hal);
    entry.manageTcpPortRegistration(*m_server, 0);
}

void ModbusBridgeTcpToHal::unregisterHal(int portNumber) {
    if (portNumber < 0 || portNumber >= static_cast<int>(m_nbSerials))
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    Guard lock(m_mutex, LOCK_TIMEOUT_MS);
    RegisteredHal& entry = m_halList[static_cast<size_t>(portNumber)];
    if (!entry.hal)
        return;
    U_LogNotice(static_cast<unsigned>(m_logModule), "[ModbusBridgeTcpToHal] >>> Unregister HAL for serial [%d]\n",
                portNumber);
    entry.hal.reset();
    entry.manageTcpPortRegistration(*m_server, 0);
    U_ASSERT(entry.registeredTcpPort == FORWARDED_TCP_PORT_NONE);
}

void ModbusBridgeTcpToHal::apply(std::shared_ptr<Device::SerialParameters> newConfig) {
    U_ASSERT(newConfig);
    if (!newConfig)
        return;
    const int port = newConfig->m_portIndex;
    U_ASSERT(port >= 0 && port < static_cast<int>(m_nbSerials));
    if (port < 0 || port >= static_cast<int>(m_nbSerials))
        return;
    U_LogNotice(static_cast<unsigned>(m_logModule), "[ModbusBridgeTcpToHal] >>> Apply new config to serial [%d]\n",
                port);
    Guard lock(m_mutex, LOCK_TIMEOUT_MS);
    RegisteredHal& entry = m_halList[static_cast<size_t>(port)];
    if (!entry.hal)
        return;
    U_ASSERT(entry.hal->getComPort());
    entry.manageTcpPortRegistration(*m_server, 0);
    U_ASSERT(entry.registeredTcpPort == entry.getForwardedTcpPort());
}

void ModbusBridgeTcpToHal::apply(std::shared_ptr<platform::DaqFileConfig> newConfig) {
    U_ASSERT(newConfig);
    if (!newConfig)
        return;
    U_LogNotice(static_cast<unsigned>(m_logModule),
                "[ModbusBridgeTcpToHal] >>>> Apply new DAQ config for Modbus Slave\n");
    Guard lock(m_mutex, LOCK_TIMEOUT_MS);
    const long long port = newConfig->m_modbusSlavePort;
    U_ASSERT(port >= 0 && port <= UINT16_MAX);
    if (newConfig->m_modbusSlaveEnabled && (port < 0 || port > UINT16_MAX))
        throw UtilsCpp::InvalidArgumentException("Modbus Slave port out of range");
    manageModbusSlave(newConfig->m_modbusSlaveEnabled, static_cast<unsigned short>(port),
                      newConfig->m_modbusSlaveFileName);
}

void ModbusBridgeTcpToHal::setModbusSlaveConfig(const std::string& configFileName) {
    U_LogNotice(static_cast<unsigned>(m_logModule), "[ModbusBridgeTcpToHal] >>>> Set new config for Modbus Slave\n");
    Guard lock(m_mutex, LOCK_TIMEOUT_MS);
    if (!m_modbusSlaveInfo.modbusSlave) {
        U_LogNotice(static_cast<unsigned>(m_logModule),
                    "[ModbusBridgeTcpToHal] >>>> ... but Modbus Slave is disabled\n");
        return;
    }
    manageModbusSlave(true, static_cast<unsigned short>(m_modbusSlaveInfo.registeredTcpPort), configFileName);
}

std::shared_ptr<ModbusHalSerialRTU> ModbusBridgeTcpToHal::getHalForTcpPort(unsigned short port) const {
    Guard lock(m_mutex, LOCK_TIMEOUT_MS);
    for (const auto& entry : m_halList)
        if (entry.registeredTcpPort == static_cast<int>(port))
            return entry.hal;
    return nullptr;
}

ModbusBridgeTcpToHal::Target ModbusBridgeTcpToHal::getHalOrModbusSlaveForTcpPort(unsigned short port) const {
    Guard lock(m_mutex, LOCK_TIMEOUT_MS);
    if (m_modbusSlaveInfo.registeredTcpPort == static_cast<int>(port)) {
        U_ASSERT(!getHalForTcpPort(port));
        return Target(m_modbusSlaveInfo.modbusSlave);
    }
    return Target(getHalForTcpPort(port));
}

void ModbusBridgeTcpToHal::unregisterAll() {
    Guard lock(m_mutex, LOCK_TIMEOUT_MS);
    for (auto& entry : m_halList) {
        entry.hal.reset();
        entry.registeredTcpPort = FORWARDED_TCP_PORT_NONE;
    }
    m_modbusSlaveInfo.modbusSlave.reset();
    m_modbusSlaveInfo.forwardedTcpPort = FORWARDED_TCP_PORT_NONE;
    m_modbusSlaveInfo.registeredTcpPort = FORWARDED_TCP_PORT_NONE;
    m_server->UnregisterAll();
    m_server->ManageTask(true);
}

void ModbusBridgeTcpToHal::manageModbusSlave(bool enabled, unsigned short tcpPort, const std::string& configFileName) {
    const unsigned module = static_cast<unsigned>(m_logModule);
    if (!enabled) {
        if (!m_modbusSlaveInfo.modbusSlave)
            return;
        U_LogNotice(module, "[ModbusBridgeTcpToHal] >>> Unregister Modbus Slave\n");
        stopModbusSlave();
        return;
    }
    std::shared_ptr<platform::ModbusSlaveConfig> config;
    if (configFileName.empty()) {
        // No user entries: the slave serves its built-in registers only. The V1 reader refuses a
        // definition without variable lines, so the empty configuration is made directly.
        U_LogNotice(module, "[ModbusBridgeTcpToHal] >>> Load default Modbus Slave file\n");
        config = std::make_shared<platform::ModbusSlaveConfig>("dummy");
    } else {
        // The name comes from a server: a plain name only, never a path.
        if (!U_FileNameIsPlain(configFileName))
            throw UtilsCpp::InvalidArgumentException("Modbus Slave file name is not a plain name");
        auto file = si::SiTemplateFile::makeSiTemplateFileForModbusSlave(configFileName);
        const std::string path = std::string(si::MODBUS_SLAVE_DIR) + "/" + configFileName + ".json";
        U_LogNotice(module, "[ModbusBridgeTcpToHal] >>> Load Modbus Slave file %s\n", path.c_str());
        file->loadFromFile(path);
        config = std::dynamic_pointer_cast<platform::ModbusSlaveConfig>(file->getTemplateConfig());
    }
    bool changed = true;
    if (m_modbusSlaveInfo.modbusSlave && config)
        changed = !m_modbusSlaveInfo.modbusSlave->isCurrentConfig(*config);
    if (m_modbusSlaveInfo.modbusSlave) {
        if (m_modbusSlaveInfo.registeredTcpPort == static_cast<int>(tcpPort) && !changed)
            return;
        U_LogNotice(module, "[ModbusBridgeTcpToHal] >>> Unregister Modbus Slave\n");
        stopModbusSlave();
    }
    startModbusSlave(config, tcpPort, configFileName);
}

void ModbusBridgeTcpToHal::stopModbusSlave() {
    U_ASSERT(m_modbusSlaveInfo.registeredTcpPort != FORWARDED_TCP_PORT_NONE);
    m_modbusSlaveInfo.modbusSlave.reset();
    m_modbusSlaveInfo.forwardedTcpPort = FORWARDED_TCP_PORT_NONE;
    m_modbusSlaveInfo.manageTcpPortRegistration(*m_server, 0);
    U_ASSERT(m_modbusSlaveInfo.registeredTcpPort == FORWARDED_TCP_PORT_NONE);
    m_server->ManageTask(false);
}

void ModbusBridgeTcpToHal::startModbusSlave(const std::shared_ptr<platform::ModbusSlaveConfig>& config,
                                            unsigned short tcpPort, const std::string& configFileName) {
    const unsigned module = static_cast<unsigned>(m_logModule);
    U_LogNotice(module, "[ModbusBridgeTcpToHal] >>> Register Modbus Slave\n");
    try {
        if (!config)
            throw UtilsCpp::FileNotFoundException("File not found " + configFileName);
        m_modbusSlaveInfo.modbusSlave =
            std::make_shared<ModbusSlave>(*config, m_commandListener, kSlaveLogModule, m_dataStore, m_firmware);
    } catch (const std::exception& e) {
        U_LogWarning(module, "[ModbusBridgeTcpToHal] >>> Error in Modbus Slave configuration TOO : %s\n",
                     UtilsCpp::GetWebMsg(e));
        U_LogWarning(module, "[ModbusBridgeTcpToHal] >>> Modbus Slave is now disabled\n");
        m_modbusSlaveInfo.modbusSlave.reset();
        return;
    }
    m_modbusSlaveInfo.forwardedTcpPort = tcpPort;
    U_ASSERT(m_modbusSlaveInfo.registeredTcpPort == FORWARDED_TCP_PORT_NONE);
    try {
        m_modbusSlaveInfo.manageTcpPortRegistration(*m_server, 0);
    } catch (const std::exception&) {
        m_modbusSlaveInfo.modbusSlave.reset();
        m_modbusSlaveInfo.forwardedTcpPort = FORWARDED_TCP_PORT_NONE;
        throw;
    }
    m_server->ManageTask(false);
}

} // namespace Modbus
