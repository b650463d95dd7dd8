// The Modbus TCP server of the logger: each listening port is bound to one target, the RTU master
// of a serial line (requests go unchanged to the serial slave and its reply goes back under the
// client's transaction identifier) or the built-in slave.
//
// Every client connection keeps its own buffer framed by the MBAP length, so a request split over
// several segments and requests sent back to back are each answered, and no input of a client is
// thrown away before it is answered. A header that cannot start a request (protocol identifier not
// 0, length below 2 or above 254) empties that buffer; the connection stays open. On every port a
// request whose MBAP length disagrees with the size its function code gives is answered exception
// 03 (illegal data value) by the server itself, and the connection serves on: the MBAP length
// says where it ends. A request that does not arrive whole within the frame time-out (1000 ms) is
// dropped and its connection closed, so that it swallows no later request.
//
// As Modbus gateways answer: an exception reply of the serial slave reaches the client whatever
// the function code, a serial slave that stays silent, or whose reply cannot be trusted (a bad
// CRC, another slave's address, an answer the master takes as unexpected), gets the client exception
// 0x0B (gateway target device failed to respond), and a broadcast (unit 0) gets no answer.
//
// Locking: m_mutex guards the targets and their ports; the server's transactions and client
// buffers belong to the server thread alone.
#pragma once

#include "devices/config/DaqFileConfig.h"
#include "foundation/utils/SocketServer.h"
#include "protocols/modbus/ModbusHalSerialRTU.h"
#include "protocols/modbus/ModbusSlave.h"
#include "settings/ConfigListener.h"
#include "settings/SerialParameters.h"

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace Modbus {

// The framing of one client's byte stream into Modbus TCP requests.
class ModbusTcpIntake {
public:
    static constexpr size_t MAX_FRAME = 260;
    // One receive takes at most this much.
    static constexpr size_t MAX_RECEIVE = MAX_FRAME + 1;

    // One request: the whole MBAP frame, 8 to 260 bytes.
    using Request = std::vector<uint8_t>;

    // Appends the bytes of one receive and returns the complete requests now in hand, in order;
    // what is left is the start of the next request (less than 260 bytes). A header that cannot
    // start a request empties the buffer, the rest of this receive included, and raises
    // `badHeaders` (may be null). The MBAP length alone frames a request: one whose length
    // disagrees with its function is returned whole like any other, for its answer to say so.
    std::vector<Request> feed(const uint8_t* data, size_t size, unsigned* badHeaders);
    // False when the MBAP length of a request of a function of fixed layout is not one its
    // function gives: 6 for 1 to 6 (address and count or value); for 15 and 16 (address, count,
    // byte count, data) 7 plus the byte count, or 7 plus the bytes the count gives, so that a
    // byte count that disagrees with the count reaches the slave, which answers exception 03.
    // True for the other functions. The bridge answers exception 03 itself where it is false.
    static bool lengthAgreesWithFunction(const Request& request);
    size_t buffered() const { return m_buffer.size(); }

private:
    enum class Verdict { Unknown, Agrees, Disagrees };
    // The check above on the first `have` bytes of a frame, Unknown while they cannot tell.
    static Verdict lengthVerdict(const uint8_t* frame, size_t have);

    std::vector<uint8_t> m_buffer;
};

class ModbusBridgeTcpToHal : public platform::ConfigListener<Device::SerialParameters>,
                             public platform::ConfigListener<platform::DaqFileConfig> {
public:
    static constexpr int FORWARDED_TCP_PORT_NONE = -1;
    static constexpr uint32_t LOCK_TIMEOUT_MS = 30000;

    using CommandListener = ModbusSlave::CommandListener;
    using Target = std::variant<std::shared_ptr<ModbusHalSerialRTU>, std::shared_ptr<ModbusSlave>>;

    // Throws UtilsCpp::InvalidArgumentException for nbSerials 0. The data store and the firmware
    // source are handed to every built-in slave the bridge makes.
    ModbusBridgeTcpToHal(unsigned nbSerials, bool logAllFrames, CommandListener&& commandListener, int logModule,
                         std::shared_ptr<DataStoreServices> dataStore = nullptr,
                         std::shared_ptr<FirmwareInfoServices> firmware = nullptr);
    // unregisterAll must have been called (asserted).
    ~ModbusBridgeTcpToHal() override;
    ModbusBridgeTcpToHal(const ModbusBridgeTcpToHal&) = delete;
    ModbusBridgeTcpToHal& operator=(const ModbusBridgeTcpToHal&) = delete;

    // The port of the line's settings follows: a refused port throws with the message for the user
    // and keeps the old one serving.
    void apply(std::shared_ptr<Device::SerialParameters> newConfig) override;
    void apply(std::shared_ptr<platform::DaqFileConfig> newConfig) override;

    // Throws UtilsCpp::InvalidArgumentException for a port number out of range or a null master,
    // UtilsCpp::AlreadyDoneException when the line has one already; a refused port leaves the
    // master attached without a port and is thrown.
    void registerHal(int portNumber, std::shared_ptr<ModbusHalSerialRTU> hal);
    void unregisterHal(int portNumber);
    // Reloads the running slave from the file of that plain name; nothing when the slave is off.
    void setModbusSlaveConfig(const std::string& configFileName);
    std::shared_ptr<ModbusHalSerialRTU> getHalForTcpPort(unsigned short port) const;
    Target getHalOrModbusSlaveForTcpPort(unsigned short port) const;
    void unregisterAll();

    // The IPv4 address every port listens on, in network order; INADDR_ANY on the board. Tests
    // set the loopback address before making a bridge.
    static void setListenAddress(in_addr_t address) { s_listenAddress = address; }

    class RegisteredHandler {
    public:
        virtual ~RegisteredHandler() = default;
        virtual int getForwardedTcpPort() const = 0;
        bool isForwardedTcpPortEnabled() const { return getForwardedTcpPort() != FORWARDED_TCP_PORT_NONE; }
        void manageTcpPortRegistration(UtilsCpp::SocketServerSimpleExecutor& server, int unused);

        int registeredTcpPort = FORWARDED_TCP_PORT_NONE;
    };
    class RegisteredHal : public RegisteredHandler {
    public:
        int getForwardedTcpPort() const override;
        std::shared_ptr<ModbusHalSerialRTU> hal;
    };
    class RegisteredModbusSlave : public RegisteredHandler {
    public:
        int getForwardedTcpPort() const override { return forwardedTcpPort; }
        std::shared_ptr<ModbusSlave> modbusSlave;
        int forwardedTcpPort = FORWARDED_TCP_PORT_NONE;
    };

private:
    void manageModbusSlave(bool enabled, unsigned short tcpPort, const std::string& configFileName);
    void stopModbusSlave();
    void startModbusSlave(const std::shared_ptr<platform::ModbusSlaveConfig>& config, unsigned short tcpPort,
                          const std::string& configFileName);

    static inline std::atomic<in_addr_t> s_listenAddress{INADDR_ANY};

    const int m_logModule;
    const unsigned m_nbSerials;
    mutable std::recursive_timed_mutex m_mutex;
    std::vector<RegisteredHal> m_halList;
    RegisteredModbusSlave m_modbusSlaveInfo;
    std::unique_ptr<UtilsCpp::SocketServerSimpleExecutor> m_server;
    CommandListener m_commandListener;
    std::shared_ptr<DataStoreServices> m_dataStore;
    std::shared_ptr<FirmwareInfoServices> m_firmware;
};

} // namespace Modbus
