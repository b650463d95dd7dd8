// Modbus frames: one request or reply independently of the transport that carries it (slave
// address or IP address, port and unit identifier; function code; the payload that follows the
// function code; the response timeout) and the frame's own state.
//
// Frames are always held by std::shared_ptr: the thread that builds one and the thread that
// sends it share it. Everything but the state is written by the building thread before the frame
// is handed over, or by the sending thread before it changes the state; the state is atomic, so
// a thread that sees MODBUSE_OK also sees the reply. The listener runs on the sending thread
// after the new state is visible. Broken preconditions are reported by assertion and the frame
// carries on; only a wrong interface type for a constructor throws.
#pragma once

#include "devices/links/ByteArray.h"
#include "devices/model/InterfaceType.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum ModbusFunctionCode : int {
    MODBUS_READ_COILS = 1,
    MODBUS_READ_DISCRETE_INPUTS = 2,
    MODBUS_READ_HOLDING = 3,
    MODBUS_READ_INPUT_REGISTERS = 4,
    MODBUS_WRITE_SINGLE_COIL = 5,
    MODBUS_WRITE_SINGLE_REGISTER = 6,
    MODBUS_WRITE_MULTIPLE_COILS = 15,
    MODBUS_WRITE_MULTIPLE_REGISTERS = 16,
    // No function code; as a write code: the register type cannot be written.
    MODBUS_UNKNOWN = 255,
};

namespace Modbus {

// True exactly for 1 to 4.
bool IsFunctionCodeForReading(int code);
// True exactly for 5, 6, 15 and 16.
bool IsFunctionCodeForWriting(int code);

// The state of a frame.
enum ModbusError : int {
    MODBUSE_PENDING = 0,
    MODBUSE_OK = 1,
    MODBUSE_TIMEOUT = 2,
    MODBUSE_CRC_ERROR = 3,
    MODBUSE_EXCEPTION = 4,
    MODBUSE_UNEXPECTED_ANSWER = 5,
    MODBUSE_TCP_CONNECTION_FAILURE = 6,
    MODBUSE_SOCKET_CLOSED = 7,
    MODBUSE_CONGESTION = 8,
    MODBUSE_OTHER_ERROR = 9,
};

// "Request pending", "Ok", ...; an empty text (asserted) for a value outside the states.
const std::string& getErrorString(ModbusError error);

class ModbusGenericFrame;

// What a frame is made of besides its state. A frame made again in place (renewFrame) takes a
// whole new set of these, so a field added here starts afresh with the others.
struct ModbusFrameFields {
    std::string m_ipAddress{};
    int m_port = 0;
    int m_slaveAddr = 0;
    ModbusFunctionCode m_functionCode = MODBUS_UNKNOWN;
    // -1: the protocol engine numbers the request itself.
    int m_transactionId = -1;
    // Milliseconds; 0 becomes 1000 when the frame is sent.
    int m_timeout = 0;
    bool m_keepOpenOnTimeout = false;
    bool m_logFrame = false;
    std::shared_ptr<ModbusGenericFrame> m_reply{};
    std::function<void()> m_listener{};
    uint8_t m_exceptionCode = 0;
};

class ModbusGenericFrame : public ModbusFrameFields {
public:
    using Ptr = std::shared_ptr<ModbusGenericFrame>;

    // A reply frame: no interface, empty IP address, port 0.
    ModbusGenericFrame(int slaveAddr, ModbusFunctionCode code, int timeout);
    // A serial frame; UtilsCpp::InvalidArgumentException (30003, empty message) when `iface` is no
    // serial line.
    ModbusGenericFrame(Common::InterfaceType iface, int slaveAddr, ModbusFunctionCode code, int timeout);
    // A Modbus TCP frame; UtilsCpp::InvalidArgumentException (30003, empty message) when `iface`
    // is not Ethernet. An empty address is asserted.
    ModbusGenericFrame(Common::InterfaceType iface, const std::string& ipAddress, int port, int slaveAddr,
                       ModbusFunctionCode code, int timeout, bool keepOpenOnTimeout);
    virtual ~ModbusGenericFrame() = default;
    ModbusGenericFrame(const ModbusGenericFrame&) = delete;
    ModbusGenericFrame& operator=(const ModbusGenericFrame&) = delete;

    // The bytes that follow the function code on the wire; null when there are none.
    virtual std::shared_ptr<ByteArray> getFullPayload() = 0;
    virtual std::vector<uint8_t> getFullPayloadAsVector() = 0;
    // The full payload's size; its bytes are copied to `out` only when they fit in `room`.
    virtual unsigned copyFullPayload(uint8_t* out, unsigned room);
    // The useful data; by default the full payload.
    virtual std::shared_ptr<ByteArray> getUtilPayload();
    virtual std::vector<uint8_t> getUtilPayloadAsVector();
    // Points at the useful data where the frame keeps it, for a reader that only looks: false
    // when the frame keeps none in one piece (getUtilPayload then makes it). The bytes stay
    // until the payload is replaced.
    virtual bool viewUtilPayload(const uint8_t** data, unsigned* size) const;
    // The function code byte on the wire; by default the low 8 bits of m_functionCode.
    virtual uint8_t getFunctionCodeToSend();
    // The byte count a reply to this request must carry; 0 (the default) for no check.
    virtual unsigned expectedReplyByteCount() const { return 0; }

    // Sets the listener run after every state change; a second one is asserted and replaces it.
    void addReplyListener(std::function<void()>&& listener);
    void setError(ModbusError error);
    // Stores the reply, then the state MODBUSE_OK, then runs the listener.
    void setReply(std::shared_ptr<ModbusGenericFrame> reply);
    const std::string& getErrorString() const;

    bool isTcp() const { return !m_ipAddress.empty(); }
    // A serial frame to address 0: every slave of the line acts on it and none answers.
    bool isBroadcast() const { return !isTcp() && m_slaveAddr == 0; }

    std::atomic<ModbusError> m_error{MODBUSE_PENDING};

protected:
    // Back to what a constructor makes of the frame (no state, no reply, no listener), for a frame
    // its one owner makes again in place.
    void renewFrame(const std::string& ipAddress, int port, int slaveAddr, ModbusFunctionCode code, int timeout);
};

// A read request: 4 payload bytes, the first address and the count, each big-endian 16 bits.
class ModbusQueryFrame : public ModbusGenericFrame {
public:
    ModbusQueryFrame(Common::InterfaceType iface, const std::string& ipAddress, int port, int slaveAddr,
                     ModbusFunctionCode code, int start, int number, int timeout);
    ModbusQueryFrame(Common::InterfaceType iface, int slaveAddr, ModbusFunctionCode code, int start, int number,
                     int timeout);

    std::shared_ptr<ByteArray> getFullPayload() override;
    std::vector<uint8_t> getFullPayloadAsVector() override;
    unsigned copyFullPayload(uint8_t* out, unsigned room) override;

    // Becomes what the constructors make (a TCP frame with an address, a serial one without): for
    // the request frame its one owner sends again and again.
    void renew(const std::string& ipAddress, int port, int slaveAddr, ModbusFunctionCode code, int start, int number,
               int timeout);

    // The byte count the reply must carry: 2 per register, 1 per 8 bits rounded up; 0 (asserted)
    // for a count of 0 or above 251, or a function code that is no read. 0 means: no check.
    unsigned getExpectedByteCountInResponse() const;
    unsigned expectedReplyByteCount() const override { return getExpectedByteCountInResponse(); }

    int m_start;
    int m_number;
};

// A frame whose payload is given ready-made: protocol engine replies, requests forwarded by the
// bridge, replies of the built-in slave.
class ModbusRawFrame : public ModbusGenericFrame {
public:
    ModbusRawFrame(int slaveAddr, ModbusFunctionCode code, int timeout);
    ModbusRawFrame(uint8_t slaveAddr, ModbusFunctionCode code, const uint8_t* data, unsigned size, bool withByteCount,
                   int timeout);
    ModbusRawFrame(uint8_t slaveAddr, ModbusFunctionCode code, const std::vector<uint8_t>& data, bool withByteCount,
                   int timeout);

    std::shared_ptr<ByteArray> getFullPayload() override;
    std::vector<uint8_t> getFullPayloadAsVector() override;
    std::shared_ptr<ByteArray> getUtilPayload() override;
    std::vector<uint8_t> getUtilPayloadAsVector() override;
    bool viewUtilPayload(const uint8_t** data, unsigned* size) const override;

    // Becomes what the first constructor makes (no payload, no state, no listener), its payload
    // keeping its room: for the reply frame its one owner fills again and again.
    void renew(int slaveAddr, ModbusFunctionCode code, int timeout);

    // Replaces the payload. For a read function code with `withByteCount`, one byte holding `size`
    // goes first (above 255 asserted, its low 8 bits kept); then the data bytes.
    void setUtilPayload(const uint8_t* data, unsigned size, bool withByteCount);

    std::vector<uint8_t> m_fullPayload;
    bool m_withByteCount = false;

private:
    bool hasByteCount() const;
};

// An exception reply: the function code with bit 0x80 and the one exception code byte.
class ModbusExceptionFrame : public ModbusGenericFrame {
public:
    // An exception code 0 is asserted ("m_exceptionCodeToSend != 0").
    ModbusExceptionFrame(int slaveAddr, ModbusFunctionCode code, uint8_t exceptionCode, int timeout);

    std::shared_ptr<ByteArray> getFullPayload() override;
    std::vector<uint8_t> getFullPayloadAsVector() override;
    uint8_t getFunctionCodeToSend() override;

    uint8_t m_exceptionCodeToSend;
};

} // namespace Modbus
