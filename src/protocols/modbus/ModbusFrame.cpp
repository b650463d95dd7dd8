/*
 * Holds the data of one Modbus request or reply, builds its payload bytes and records how the
 * exchange ended. The generic frame keeps the addressing fields, the state and one listener; the
 * query, raw and exception frames supply the payload. A frame starts pending, and setReply or
 * setError then stores the outcome and runs the listener in the calling thread. The full payload
 * is what follows the function code, while the util payload leaves out the leading byte count of a
 * read reply. A renewed frame is pending again and can serve another exchange.
 */
#include "protocols/modbus/ModbusFrame.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"

#include <array>
#include <cstring>

namespace Modbus {

namespace {

// Modbus application protocol: a read reply's byte count is one byte, and the largest read
// (125 registers, 2008 bits) fits 250 or 251 data bytes in a 256-byte serial PDU.
constexpr unsigned kMaxReplyByteCount = 251;

// An empty payload gives a null pointer, not an empty array, so callers of getFullPayload and
// getUtilPayload must test the result.
std::shared_ptr<ByteArray> toByteArray(const std::vector<uint8_t>& bytes) {
    if (bytes.empty())
        return nullptr;
    return std::make_shared<ByteArray>(bytes.data(), static_cast<unsigned>(bytes.size()));
}

} // namespace

// The range test relies on the four read codes being consecutive; a code of -1 is simply not a
// read.
bool IsFunctionCodeForReading(int code) {
    return code >= MODBUS_READ_COILS && code <= MODBUS_READ_INPUT_REGISTERS;
}

bool IsFunctionCodeForWriting(int code) {
    return code == MODBUS_WRITE_SINGLE_COIL || code == MODBUS_WRITE_SINGLE_REGISTER ||
           code == MODBUS_WRITE_MULTIPLE_COILS || code == MODBUS_WRITE_MULTIPLE_REGISTERS;
}

// The texts stand in the order of the ModbusError values, which index them directly, so a new
// state needs its text at the same position. The strings are static, so the returned reference
// stays valid.
const std::string& getErrorString(ModbusError error) {
    static const std::array<std::string, 10> texts = {
        "Request pending",
        "Ok",
        "Timeout",
        "CRC error",
        "Modbus exception",
        "Unexpected answer",
        "Modbus TCP connection failure",
        "Modbus TCP socket closed",
        "Congestion",
        "Unknown error",
    };
    static const std::string none;
    const int index = static_cast<int>(error);
    if (index < 0 || index >= static_cast<int>(texts.size())) {
        U_ASSERT_FALSE();
        return none;
    }
    return texts[static_cast<size_t>(index)];
}

ModbusGenericFrame::ModbusGenericFrame(int slaveAddr, ModbusFunctionCode code, int timeout)
    : ModbusFrameFields{.m_slaveAddr = slaveAddr, .m_functionCode = code, .m_timeout = timeout} {}

ModbusGenericFrame::ModbusGenericFrame(Common::InterfaceType iface, int slaveAddr, ModbusFunctionCode code, int timeout)
    : ModbusGenericFrame(slaveAddr, code, timeout) {
    if (!Common::isInterfaceTypeSerial(iface))
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
}

ModbusGenericFrame::ModbusGenericFrame(Common::InterfaceType iface, const std::string& ipAddress, int port,
                                       int slaveAddr, ModbusFunctionCode code, int timeout, bool keepOpenOnTimeout)
    : ModbusFrameFields{.m_ipAddress = ipAddress,
                        .m_port = port,
                        .m_slaveAddr = slaveAddr,
                        .m_functionCode = code,
                        .m_timeout = timeout,
                        .m_keepOpenOnTimeout = keepOpenOnTimeout} {
    if (iface != Common::InterfaceType::INTERFACE_TYPE_ETHERNET)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    U_ASSERT(!ipAddress.empty());
}

// Assigning a whole fresh field set also puts the fields not named here, such as
// m_keepOpenOnTimeout, back to their defaults. The state is not part of that set and is reset
// separately, last.
void ModbusGenericFrame::renewFrame(const std::string& ipAddress, int port, int slaveAddr, ModbusFunctionCode code,
                                    int timeout) {
    const ModbusFrameFields fresh{
        .m_ipAddress = ipAddress, .m_port = port, .m_slaveAddr = slaveAddr, .m_functionCode = code, .m_timeout = timeout};
    // Copied over, not moved: the address keeps the room of the frame's text (a dotted address
    // fits a string's own room anyway).
    static_cast<ModbusFrameFields&>(*this) = fresh;
    m_error.store(MODBUSE_PENDING);
}

std::shared_ptr<ByteArray> ModbusGenericFrame::getUtilPayload() {
    return getFullPayload();
}

std::vector<uint8_t> ModbusGenericFrame::getUtilPayloadAsVector() {
    return getFullPayloadAsVector();
}

// Returns the size of the payload even when it exceeds the room, and then writes nothing: the
// caller must compare the result with its room before using the buffer.
unsigned ModbusGenericFrame::copyFullPayload(uint8_t* out, unsigned room) {
    const std::vector<uint8_t> payload = getFullPayloadAsVector();
    const auto size = static_cast<unsigned>(payload.size());
    if (size <= room && size > 0)
        std::memcpy(out, payload.data(), size);
    return size;
}

// False means that the frame offers no direct view and both outputs are left untouched; the caller
// then has to take a copy through getUtilPayloadAsVector.
bool ModbusGenericFrame::viewUtilPayload(const uint8_t**, unsigned*) const {
    return false;
}

uint8_t ModbusGenericFrame::getFunctionCodeToSend() {
    return static_cast<uint8_t>(m_functionCode & 0xFF);
}

// A frame has room for one listener, and a second one is asserted. It must be set before the
// outcome arrives, because a state already stored does not trigger it.
void ModbusGenericFrame::addReplyListener(std::function<void()>&& listener) {
    U_ASSERT(!m_listener);
    m_listener = std::move(listener);
}

void ModbusGenericFrame::setError(ModbusError error) {
    // The state is stored before the listener runs, so that the listener reads the new state.
    m_error.store(error);
    if (m_listener)
        m_listener();
}

void ModbusGenericFrame::setReply(std::shared_ptr<ModbusGenericFrame> reply) {
    m_reply = std::move(reply);
    // The reply must be in place before the state turns to MODBUSE_OK: whoever sees that state, in
    // another thread or in the listener, may fetch the reply at once.
    m_error.store(MODBUSE_OK);
    if (m_listener)
        m_listener();
}

const std::string& ModbusGenericFrame::getErrorString() const {
    // The namespace is needed here, because the plain name would find this member, which takes no
    // argument, instead of the free function.
    return Modbus::getErrorString(m_error.load());
}

ModbusQueryFrame::ModbusQueryFrame(Common::InterfaceType iface, const std::string& ipAddress, int port, int slaveAddr,
                                   ModbusFunctionCode code, int start, int number, int timeout)
    : ModbusGenericFrame(iface, ipAddress, port, slaveAddr, code, timeout, false), m_start(start), m_number(number) {}

ModbusQueryFrame::ModbusQueryFrame(Common::InterfaceType iface, int slaveAddr, ModbusFunctionCode code, int start,
                                   int number, int timeout)
    : ModbusGenericFrame(iface, slaveAddr, code, timeout), m_start(start), m_number(number) {}

void ModbusQueryFrame::renew(const std::string& ipAddress, int port, int slaveAddr, ModbusFunctionCode code, int start,
                             int number, int timeout) {
    renewFrame(ipAddress, port, slaveAddr, code, timeout);
    m_start = start;
    m_number = number;
}

// Start and number go out high byte first: start 0x1234 and number 10 give 12 34 00 0A. Bits above
// the low 16 are dropped without a check.
std::vector<uint8_t> ModbusQueryFrame::getFullPayloadAsVector() {
    return {static_cast<uint8_t>((m_start >> 8) & 0xFF), static_cast<uint8_t>(m_start & 0xFF),
            static_cast<uint8_t>((m_number >> 8) & 0xFF), static_cast<uint8_t>(m_number & 0xFF)};
}

// Writes the same four bytes as getFullPayloadAsVector without allocating a vector; a change of
// layout must be made in both.
unsigned ModbusQueryFrame::copyFullPayload(uint8_t* out, unsigned room) {
    constexpr unsigned kSize = 4;
    if (room >= kSize) {
        out[0] = static_cast<uint8_t>((m_start >> 8) & 0xFF);
        out[1] = static_cast<uint8_t>(m_start & 0xFF);
        out[2] = static_cast<uint8_t>((m_number >> 8) & 0xFF);
        out[3] = static_cast<uint8_t>(m_number & 0xFF);
    }
    return kSize;
}

std::shared_ptr<ByteArray> ModbusQueryFrame::getFullPayload() {
    return toByteArray(getFullPayloadAsVector());
}

// Gives the byte count a correct reply to this read must announce, or 0 when the request has no
// valid one. The conditions are tested again after the asserts, so that 0 is returned wherever an
// assert lets execution go on.
unsigned ModbusQueryFrame::getExpectedByteCountInResponse() const {
    U_ASSERT(IsFunctionCodeForReading(m_functionCode));
    U_ASSERT(m_number >= 0 && m_number <= UINT16_MAX);
    if (!IsFunctionCodeForReading(m_functionCode) || m_number < 0 || m_number > UINT16_MAX)
        return 0;
    const unsigned number = static_cast<unsigned>(m_number);
    const bool registers = m_functionCode == MODBUS_READ_HOLDING || m_functionCode == MODBUS_READ_INPUT_REGISTERS;
    // A register takes two bytes, while bits are packed eight to a byte and rounded up: 125
    // registers give 250, 10 coils give (10 + 7) / 8 = 2. No items, or 126 registers with 252
    // bytes, fall outside the limits below.
    const unsigned count = registers ? 2 * number : (number + 7) / 8;
    if (count == 0 || count > kMaxReplyByteCount) {
        U_ASSERT_MSG("Byte count %u of %d items out of 1 to %u", count, m_number, kMaxReplyByteCount);
        return 0;
    }
    return count;
}

ModbusRawFrame::ModbusRawFrame(int slaveAddr, ModbusFunctionCode code, int timeout)
    : ModbusGenericFrame(slaveAddr, code, timeout) {}

ModbusRawFrame::ModbusRawFrame(uint8_t slaveAddr, ModbusFunctionCode code, const uint8_t* data, unsigned size,
                               bool withByteCount, int timeout)
    : ModbusGenericFrame(slaveAddr, code, timeout) {
    setUtilPayload(data, size, withByteCount);
}

ModbusRawFrame::ModbusRawFrame(uint8_t slaveAddr, ModbusFunctionCode code, const std::vector<uint8_t>& data,
                               bool withByteCount, int timeout)
    : ModbusRawFrame(slaveAddr, code, data.data(), static_cast<unsigned>(data.size()), withByteCount, timeout) {}

// Clearing the vector keeps its capacity, so a renewed frame can take its next payload without
// allocating. The frame has no payload until setUtilPayload is called.
void ModbusRawFrame::renew(int slaveAddr, ModbusFunctionCode code, int timeout) {
    renewFrame(std::string(), 0, slaveAddr, code, timeout);
    m_fullPayload.clear();
    m_withByteCount = false;
}

// The flag alone is not enough: a write or any other function code never gets a byte count, even
// if the caller asked for one.
bool ModbusRawFrame::hasByteCount() const {
    return m_withByteCount && IsFunctionCodeForReading(m_functionCode);
}

// With the flag set, four data bytes of a register read are stored as five, 04 first; for a write
// they stay four. The data must not point into this frame's own payload, which is cleared first.
void ModbusRawFrame::setUtilPayload(const uint8_t* data, unsigned size, bool withByteCount) {
    m_fullPayload.clear();
    m_fullPayload.reserve(size + 1); // one allocation at most, none for a payload that fits
    // Must precede the call of hasByteCount, which reads this flag.
    m_withByteCount = withByteCount;
    if (hasByteCount()) {
        U_ASSERT(size <= UINT8_MAX);
        m_fullPayload.push_back(static_cast<uint8_t>(size & 0xFF));
    }
    if (data != nullptr && size > 0)
        m_fullPayload.insert(m_fullPayload.end(), data, data + size);
}

std::vector<uint8_t> ModbusRawFrame::getFullPayloadAsVector() {
    return m_fullPayload;
}

std::shared_ptr<ByteArray> ModbusRawFrame::getFullPayload() {
    return toByteArray(m_fullPayload);
}

std::vector<uint8_t> ModbusRawFrame::getUtilPayloadAsVector() {
    // The empty case is taken out first because begin() + 1 below needs at least one byte.
    if (!hasByteCount() || m_fullPayload.empty())
        return hasByteCount() ? std::vector<uint8_t>() : m_fullPayload;
    return std::vector<uint8_t>(m_fullPayload.begin() + 1, m_fullPayload.end());
}

// The pointer leads into the frame's own vector, so it holds only until the next setUtilPayload or
// renew, or the end of the frame. With an empty payload the size is 0 and the pointer must not be
// read.
bool ModbusRawFrame::viewUtilPayload(const uint8_t** data, unsigned* size) const {
    // The same bytes as getUtilPayloadAsVector: the byte count, when there is one, is skipped.
    const size_t skip = hasByteCount() && !m_fullPayload.empty() ? 1 : 0;
    *data = m_fullPayload.data() + skip;
    *size = static_cast<unsigned>(m_fullPayload.size() - skip);
    return true;
}

std::shared_ptr<ByteArray> ModbusRawFrame::getUtilPayload() {
    return toByteArray(getUtilPayloadAsVector());
}

ModbusExceptionFrame::ModbusExceptionFrame(int slaveAddr, ModbusFunctionCode code, uint8_t exceptionCode, int timeout)
    : ModbusGenericFrame(slaveAddr, code, timeout), m_exceptionCodeToSend(exceptionCode) {
    U_ASSERT(m_exceptionCodeToSend != 0);
}

std::vector<uint8_t> ModbusExceptionFrame::getFullPayloadAsVector() {
    return {m_exceptionCodeToSend};
}

std::shared_ptr<ByteArray> ModbusExceptionFrame::getFullPayload() {
    return toByteArray(getFullPayloadAsVector());
}

// An exception reply is marked by the top bit of the function code: a failed function 3 is sent as
// 0x83, followed by the exception code as the only payload byte. m_functionCode itself keeps the
// plain code.
uint8_t ModbusExceptionFrame::getFunctionCodeToSend() {
    const int code = m_functionCode | 0x80;
    U_ASSERT(code <= UINT8_MAX);
    return static_cast<uint8_t>(code & 0xFF);
}

} // namespace Modbus
