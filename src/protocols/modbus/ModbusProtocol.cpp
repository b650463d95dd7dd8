#include "protocols/modbus/ModbusProtocol.h"

#include "devices/links/DeviceStreams.h"
#include "devices/links/Serial.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/SerialPort.h"
#include "foundation/utils/Base64.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "protocols/modbus/Crc16.h"
#include "protocols/modbus/ModbusException.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace Modbus {

namespace {

// A frame whose timeout is 0 waits this long for its reply.
constexpr int kDefaultTimeoutMs = 1000;
// Resynchronisation on a link without line timing: drained after this long without a byte...
constexpr int kResyncQuietMs = 1000;
// ...or after this many bytes of garbage, so a babbling device cannot hold the master forever.
constexpr int kResyncMaxBytes = 500;
// A serial line is drained once it has been quiet for its inter-frame silence, and at the latest
// after that silence and the wire time of the longest RTU frame: a babbling device costs the
// line no more than one frame.
constexpr unsigned kLongestRtuFrame = 256;
// Modbus over serial line: above 19200 bit/s the inter-frame silence is a fixed 1.75 ms instead
// of 3.5 character times.
constexpr long long kFixedSilenceAboveBaud = 19200;
constexpr std::chrono::microseconds kFixedSilence{1750};
// Modbus messaging on TCP/IP: the MBAP header is 7 bytes (transaction and protocol identifiers,
// length, unit identifier); an ADU is at most 260 bytes, so the length (unit identifier and PDU)
// is at most 254.
constexpr unsigned kMbapHeaderSize = 7;
constexpr unsigned kMaxMbapLength = 254;

// Whole milliseconds from now to `deadline`, rounded up; 0 or less once it has passed.
template <class TimePoint> long long MsUntil(TimePoint deadline) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
}

// A trace line closed with no comment; one text for every request rather than one made per call.
const std::string kNoText;
// RTU: slave, function, exception code (or byte count, or an echo's first byte), CRC.
constexpr unsigned kShortestRtuReply = 5;
// RTU: the CRC ends every frame.
constexpr unsigned kRtuCrcSize = 2;
// The line's inter-frame delay as the serial master caps it.
constexpr long long kMaxInterFrameMs = 10000;

std::string hex(int value) {
    return "0x" + UtilsCpp::internal::ToHexString_t<int>(value, false);
}

std::string hexText(const std::vector<uint8_t>& bytes) {
    if (bytes.empty())
        return std::string();
    return UtilsCpp::BinBufferToHexaStr(bytes.data(), static_cast<unsigned>(bytes.size()), " ");
}

unsigned dataLengthOf(uint8_t functionByte, ModbusProtocolBase& engine, std::vector<uint8_t>* log) {
    if ((functionByte & 0x80) != 0)
        return 0; // an exception reply carries only its code
    if (IsFunctionCodeForReading(functionByte))
        return engine.read(log);
    return 4; // a write reply echoes address and value or count
}

} // namespace

TransactionCounter& TransactionCounter::process() {
    static TransactionCounter counter;
    return counter;
}

ModbusProtocolBase::ModbusProtocolBase(int logModule, bool tcpFormat, bool logAllFrames)
    : m_logModule(logModule), m_tcpFormat(tcpFormat), m_logAllFrames(logAllFrames) {}

void ModbusProtocolBase::bind(std::shared_ptr<Device::DeviceStreams> streams) {
    m_deviceStreams = std::move(streams);
    wrap(m_deviceStreams.get());
}

void ModbusProtocolBase::bindLent(Device::DeviceStreams& link) {
    m_deviceStreams.reset();
    wrap(&link);
}

void ModbusProtocolBase::wrap(Device::DeviceStreams* link) {
    m_link = link;
    // The wrappers are the engine's own: unbound, they are kept aside over no link, so that the
    // engine holds nothing of its last link and has no stream to use, and wrap the next one.
    if (m_outputStream) {
        m_outputStream->rebind(nullptr);
        m_spareOutputStream = std::move(m_outputStream);
    }
    if (m_inputStream) {
        m_inputStream->rebind(nullptr);
        m_spareInputStream = std::move(m_inputStream);
    }
    if (link == nullptr)
        return;
    Device::DeviceOutputStream* output = link;
    Device::DeviceInputStream* input = link;
    if (m_spareOutputStream) {
        m_spareOutputStream->rebind(output);
        m_outputStream = std::move(m_spareOutputStream);
    } else {
        m_outputStream = std::make_unique<ModbusOutputStream>(output);
    }
    if (m_spareInputStream) {
        m_spareInputStream->rebind(input);
        m_inputStream = std::move(m_spareInputStream);
    } else {
        m_inputStream = std::make_unique<ModbusInputStream>(input);
    }
}

std::shared_ptr<ModbusRawFrame> ModbusProtocolBase::makeReply(uint8_t slave, ModbusFunctionCode code) {
    if (!m_reusesReplies)
        return std::make_shared<ModbusRawFrame>(slave, code, kDefaultTimeoutMs);
    if (!m_ownReply)
        m_ownReply = std::make_shared<ModbusRawFrame>(slave, code, kDefaultTimeoutMs);
    else
        m_ownReply->renew(slave, code, kDefaultTimeoutMs);
    return m_ownReply;
}

bool ModbusProtocolBase::isOpened() {
    return m_link != nullptr && m_link->isOpened();
}

void ModbusProtocolBase::write(uint8_t byte) {
    U_ASSERT(m_outputStream);
    m_outputStream->write(byte);
    if (!m_tcpFormat)
        m_crc = Crc16::update(m_crc, byte);
}

void ModbusProtocolBase::write(std::shared_ptr<ByteArray> payload) {
    U_ASSERT(payload);
    if (!payload)
        return;
    m_outputStream->writeByteArray(payload);
    if (m_tcpFormat)
        return;
    for (int i = 0; i < payload->getSize(); ++i)
        m_crc = Crc16::update(m_crc, payload->getData()[i]);
}

uint8_t ModbusProtocolBase::read(std::vector<uint8_t>* trace) {
    const uint8_t byte = m_inputStream->read(trace);
    lineActivity();
    if (!m_tcpFormat)
        m_crc = Crc16::update(m_crc, byte);
    return byte;
}

void ModbusProtocolBase::read(std::shared_ptr<ByteArray> payload, std::vector<uint8_t>* trace) {
    m_inputStream->readByteArray(payload, trace);
    lineActivity();
    if (m_tcpFormat)
        return;
    for (int i = 0; i < payload->getSize(); ++i)
        m_crc = Crc16::update(m_crc, payload->getData()[i]);
}

std::vector<uint8_t> ModbusProtocolBase::read(unsigned count, std::vector<uint8_t>* trace) {
    if (count == 0)
        return {};
    auto bytes = std::make_shared<ByteArray>(static_cast<int>(count));
    read(bytes, trace);
    return std::vector<uint8_t>(bytes->getData(), bytes->getData() + bytes->getSize());
}

unsigned ModbusProtocolBase::buildRequest(ModbusGenericFrame& frame, uint16_t id) {
    // Empty for a request that is its function code alone (0x07, 0x11... forwarded by the bridge).
    // The payload goes to its place first: the MBAP header carries its length.
    const unsigned around = m_tcpFormat ? kMbapHeaderSize + 1 : 4; // header and function, or slave, function, CRC
    const unsigned at = m_tcpFormat ? kMbapHeaderSize + 1 : 2;
    uint8_t* out = m_frame.data();
    const unsigned size = frame.copyFullPayload(out + at, kFrameRoom - around);
    if (size > kFrameRoom - around)
        throw UtilsCpp::InvalidArgumentException("A Modbus request of " + std::to_string(size) +
                                                 " bytes of data does not fit in one frame");
    unsigned n = 0;
    if (m_tcpFormat) {
        const unsigned length = size + 2; // unit identifier and function
        out[n++] = static_cast<uint8_t>(id >> 8);
        out[n++] = static_cast<uint8_t>(id & 0xFF);
        out[n++] = 0; // protocol identifier: Modbus
        out[n++] = 0;
        out[n++] = static_cast<uint8_t>(length >> 8);
        out[n++] = static_cast<uint8_t>(length & 0xFF);
    }
    U_ASSERT(frame.m_slaveAddr >= 0 && frame.m_slaveAddr <= UINT8_MAX);
    out[n++] = static_cast<uint8_t>(frame.m_slaveAddr & 0xFF);
    out[n++] = frame.getFunctionCodeToSend();
    n += size;
    if (!m_tcpFormat) {
        m_crc = 0xFFFF;
        for (unsigned i = 0; i < n; ++i)
            m_crc = Crc16::update(m_crc, out[i]);
        out[n++] = static_cast<uint8_t>(m_crc & 0xFF);
        out[n++] = static_cast<uint8_t>(m_crc >> 8);
    }
    return n;
}

uint16_t ModbusProtocolBase::doSendFrameNotWaitingForResponse(const std::shared_ptr<ModbusGenericFrame>& frame) {
    U_ASSERT(frame);
    U_ASSERT(m_inputStream);
    U_ASSERT(m_outputStream);
    if (!frame || !m_inputStream || !m_outputStream)
        throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
    if (frame->m_timeout == 0)
        frame->m_timeout = kDefaultTimeoutMs;
    beforeRequest();

    uint16_t id = 0;
    if (m_tcpFormat) {
        U_ASSERT(frame->m_transactionId <= UINT16_MAX);
        id = frame->m_transactionId >= 0 ? static_cast<uint16_t>(frame->m_transactionId & 0xFFFF)
                                         : TransactionCounter::process().next();
    }
    const unsigned length = buildRequest(*frame, id);

    beforeFlush();
    m_outputStream->send(m_frame.data(), length, nullptr);
    lineActivity();
    if (logs(*frame))
        U_LogNotice(static_cast<unsigned>(m_logModule), "--> %s\n",
                    hexText(std::vector<uint8_t>(m_frame.data(), m_frame.data() + length)).c_str());
    return id;
}

void ModbusProtocolBase::beforeRequest() {
    m_inputStream->purge();
}

uint16_t ModbusProtocolBase::sendFrameNotWaitingForResponse(const std::shared_ptr<ModbusGenericFrame>& frame) {
    try {
        return doSendFrameNotWaitingForResponse(frame);
    } catch (const std::exception& e) {
        if (m_outputStream)
            m_outputStream->commLogOutFlush(std::string("*** ERROR SENDING FRAME: ") + UtilsCpp::GetWebMsg(e) + " ***");
        throw;
    }
}

uint8_t ModbusProtocolBase::readRtuReplyStart(std::vector<uint8_t>* log, uint8_t* slave, uint8_t* functionByte,
                                              unsigned* length) {
    *slave = read(log);
    replyBegun();
    replyNeeds(kShortestRtuReply);
    *functionByte = read(log);
    const bool exception = (*functionByte & 0x80) != 0;
    if (exception) {
        replyNeeds(kShortestRtuReply);
        const uint8_t exceptionCode = read(log);
        checkReplyFunction(*functionByte);
        *length = 0;
        return exceptionCode;
    }
    checkReplyFunction(*functionByte);
    if (IsFunctionCodeForReading(*functionByte))
        replyNeeds(kShortestRtuReply);
    *length = dataLengthOf(*functionByte, *this, log);
    return 0;
}

void ModbusProtocolBase::checkReplyFunction(uint8_t functionByte) {
    // An exception reply carries only its code, whatever the function: the slave's answer to a
    // function the engine cannot frame still reaches the requester.
    if ((functionByte & 0x80) != 0)
        return;
    if (!IsFunctionCodeForReading(functionByte) && !IsFunctionCodeForWriting(functionByte)) {
        m_inputStream->commLogInFlush("*** INVALID FCT " + hex(functionByte) + " ***");
        throw UnexpectedFrameException("with invalid function code " + hex(functionByte));
    }
}

unsigned ModbusProtocolBase::skipToReplyHeader(uint16_t expectedId, int timeoutMs, unsigned got) {
    uint8_t* const reply = m_frame.data();
    // The reply's identifier and a length a reply can have; the protocol identifier is not
    // looked at, as for any reply.
    const auto isHeader = [expectedId](const uint8_t* h) {
        const unsigned length = (h[4] << 8) | h[5];
        return ((h[0] << 8) | h[1]) == expectedId && length >= 2 && length <= kMaxMbapLength;
    };
    // Input that starts with the reply's identifier is judged as the reply, its length too.
    if (((reply[0] << 8) | reply[1]) == expectedId)
        return got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (unsigned at = 1; at + kMbapHeaderSize <= got; ++at) {
            if (isHeader(reply + at)) {
                std::memmove(reply, reply + at, got - at);
                return got - at;
            }
        }
        // Not in what came: its last bytes may begin the header.
        const unsigned keep = std::min(got, kMbapHeaderSize - 1);
        std::memmove(reply, reply + got - keep, keep);
        got = keep;
        const long long left = MsUntil(deadline);
        if (left <= 0) // input that never stops is no reply either
            throw UtilsCpp::TimeoutException(UTILS_LOCATION);
        m_inputStream->setReadTimeout(static_cast<int>(left));
        got += m_inputStream->readInto(reply + got, kMbapHeaderSize - got, kFrameRoom - got, nullptr);
        lineActivity();
    }
}

uint8_t ModbusProtocolBase::readTcpReply(uint16_t expectedId, int timeoutMs, std::vector<uint8_t>* log,
                                         int* transactionId, uint8_t* slave, uint8_t* functionByte,
                                         const uint8_t** data, unsigned* dataLength) {
    // The MBAP header with the unit identifier and what came with it, then the rest its length
    // announces if it has not come yet: one read of the link for a reply that arrived whole.
    uint8_t* const reply = m_frame.data();
    unsigned got = m_inputStream->readInto(reply, kMbapHeaderSize, kFrameRoom, nullptr);
    lineActivity();
    // A purge that spared its look after a whole reply left what the peer may have sent unasked
    // since (a second copy of that reply from a gateway that asked its slave twice, noise): that
    // purge would have dropped it, and so it is passed over here.
    if (!m_inputStream->lastPurgeLooked())
        got = skipToReplyHeader(expectedId, timeoutMs, got);
    if (log != nullptr)
        log->insert(log->end(), reply, reply + kMbapHeaderSize);
    *transactionId = (reply[0] << 8) | reply[1];
    if (*transactionId != expectedId) {
        const std::string x = hex(*transactionId) + " instead of " + hex(expectedId);
        m_inputStream->commLogInFlush("*** INVALID ID " + x + " ***");
        throw UnexpectedFrameException("with invalid identifier " + x);
    }
    // The protocol identifier (bytes 2 and 3) is not checked: a reply is known by its identifier.
    const unsigned length = (reply[4] << 8) | reply[5];
    *slave = reply[6];
    if (length < 2 || length > kMaxMbapLength) {
        const std::string x = std::to_string(length);
        m_inputStream->commLogInFlush("*** INVALID LENGTH " + x + " ***");
        throw UnexpectedFrameException("with invalid length " + x);
    }
    const unsigned total = kMbapHeaderSize - 1 + length;
    if (got < total) {
        got += m_inputStream->readInto(reply + got, total - got, total - got, nullptr);
        lineActivity();
    }
    if (log != nullptr)
        log->insert(log->end(), reply + kMbapHeaderSize, reply + total);
    const uint8_t* const pdu = reply + kMbapHeaderSize;
    const unsigned pduSize = length - 1;
    *functionByte = pdu[0];
    checkReplyFunction(*functionByte);
    const bool exception = (*functionByte & 0x80) != 0;
    const bool withByteCount = !exception && IsFunctionCodeForReading(*functionByte);
    // Function, then the exception code, the byte count or nothing, then the data.
    const unsigned dataStart = exception || withByteCount ? 2 : 1;
    unsigned expected = dataStart;
    if (pduSize >= dataStart)
        expected += exception ? 0 : withByteCount ? pdu[1] : 4;
    if (pduSize != expected) {
        const std::string x = std::to_string(length) + " instead of " + std::to_string(expected + 1);
        m_inputStream->commLogInFlush("*** INVALID LENGTH " + x + " ***");
        throw UnexpectedFrameException("with invalid length " + x);
    }
    *data = pdu + dataStart;
    *dataLength = pduSize - dataStart;
    return exception ? pdu[1] : 0;
}

void ModbusProtocolBase::checkReply(ModbusGenericFrame& frame, uint8_t slave, uint8_t functionByte,
                                    uint8_t exceptionCode, unsigned length) {
    if (slave != frame.m_slaveAddr) {
        const std::string x = hex(slave) + " instead of " + hex(frame.m_slaveAddr);
        m_inputStream->commLogInFlush("*** INVALID SLAVE " + x + " ***");
        throw UnexpectedFrameException("with invalid slave " + x);
    }
    if ((functionByte & 0x7F) != frame.getFunctionCodeToSend()) {
        const std::string x =
            hex(functionByte) + " instead of " + hex(frame.getFunctionCodeToSend()) + ", from slave " + hex(slave);
        m_inputStream->commLogInFlush("*** INVALID FCT " + x + " ***");
        throw UnexpectedFrameException("with invalid function code " + x);
    }
    if ((functionByte & 0x80) != 0 && exceptionCode == 0) {
        // No exception code means no failure to report, yet the reply holds no data either: taking
        // it for a success would hand the caller nothing as if it were the value.
        m_inputStream->commLogInFlush("*** INVALID EXCEPTION CODE 0x0 ***");
        throw UnexpectedFrameException("with exception code 0x0 from slave " + hex(slave));
    }
    if (exceptionCode != 0) {
        m_inputStream->commLogInFlush("*** MODBUS EXCEPTION : " + hex(exceptionCode) + " ***");
        return;
    }
    const unsigned expected = frame.expectedReplyByteCount();
    if (expected != 0 && length != expected) {
        const std::string x =
            std::to_string(length) + " instead of " + std::to_string(expected) + ", from slave " + hex(slave);
        m_inputStream->commLogInFlush("*** UNEXPECTED LENGTH IN RESPONSE " + x + " ***");
        throw UnexpectedFrameException("with length " + x);
    }
}

ModbusResult ModbusProtocolBase::doRecvResponse(const std::shared_ptr<ModbusGenericFrame>& frame, uint16_t expectedId) {
    U_ASSERT(frame);
    if (!frame || !m_inputStream || !m_outputStream)
        throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
    if (!m_tcpFormat)
        m_crc = 0xFFFF;
    m_inputStream->setReadTimeout(frame->m_timeout);
    m_inputStream->commLogInFlush(kNoText);
    m_outputStream->commLogOutFlush(kNoText); // writes the request's trace line

    std::vector<uint8_t> collected;
    std::vector<uint8_t>* log = logs(*frame) ? &collected : nullptr;
    int transactionId = -1;
    uint8_t slave = 0;
    uint8_t functionByte = 0;
    uint8_t exceptionCode = 0;
    const uint8_t* data = nullptr;
    unsigned length = 0;
    if (m_tcpFormat) {
        exceptionCode =
            readTcpReply(expectedId, frame->m_timeout, log, &transactionId, &slave, &functionByte, &data, &length);
    } else {
        // A whole frame of another slave or function (a late slave's reply to its own request)
        // is not this request's reply: it is passed over, and the wait goes on until the
        // request's own deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(frame->m_timeout);
        for (;;) {
            m_crc = 0xFFFF;
            exceptionCode = readRtuReplyStart(log, &slave, &functionByte, &length);
            U_ASSERT(length + kRtuCrcSize <= kFrameRoom);
            // The data and the CRC in one read: a reply that came whole costs one read of the link.
            const unsigned header = (functionByte & 0x80) != 0 || IsFunctionCodeForReading(functionByte) ? 3 : 2;
            replyNeeds(header + length + kRtuCrcSize);
            (void)m_inputStream->readInto(m_frame.data(), length + kRtuCrcSize, length + kRtuCrcSize, log);
            lineActivity();
            for (unsigned i = 0; i < length; ++i)
                m_crc = Crc16::update(m_crc, m_frame[i]);
            const int received = m_frame[length] | (m_frame[length + 1] << 8); // low byte first
            m_outputStream->commLogOutFlush(kNoText);
            if (received != m_crc) {
                m_inputStream->commLogInFlush("*** INVALID CRC ***");
                throw InvalidCrcException();
            }
            if (slave == frame->m_slaveAddr && (functionByte & 0x7F) == frame->getFunctionCodeToSend())
                break;
            m_inputStream->commLogInFlush("*** IGNORED FRAME FROM SLAVE " + hex(slave) + " FCT " + hex(functionByte) +
                                          " ***");
            if (log != nullptr) {
                U_LogNotice(static_cast<unsigned>(m_logModule), "<-- %s (ignored)\n", hexText(collected).c_str());
                collected.clear();
            }
            // Past the deadline, a reply that has already come is still taken (a limit of 0).
            m_inputStream->setReadTimeout(static_cast<int>(std::max<long long>(MsUntil(deadline), 0)));
        }
        data = m_frame.data();
    }
    // Read whole: a link whose read emptied its input has nothing of this exchange left.
    m_inputStream->replyTaken();

    auto reply = makeReply(slave, static_cast<ModbusFunctionCode>(functionByte & 0x7F));
    if (m_tcpFormat)
        reply->m_transactionId = transactionId;
    reply->setUtilPayload(data, length, true);

    m_outputStream->commLogOutFlush(kNoText);
    m_inputStream->commLogInFlush(kNoText);
    if (log != nullptr)
        U_LogNotice(static_cast<unsigned>(m_logModule), "<-- %s\n", hexText(collected).c_str());

    checkReply(*frame, slave, functionByte, exceptionCode, length);
    if (exceptionCode != 0)
        return {exceptionCode, nullptr};
    return {0, reply};
}

ModbusResult ModbusProtocolBase::recvResponseTraced(const std::shared_ptr<ModbusGenericFrame>& frame,
                                                    uint16_t expectedId) {
    try {
        return doRecvResponse(frame, expectedId);
    } catch (const ModbusException&) {
        throw; // already traced by the check that failed
    } catch (const UtilsCpp::TimeoutException&) {
        m_inputStream->commLogInFlush("*** TIMEOUT ***");
        throw;
    } catch (const UtilsCpp::SocketClosedException&) {
        m_inputStream->commLogInFlush("*** SOCKET CLOSED ***");
        throw;
    } catch (const UtilsCpp::IOException& e) {
        m_inputStream->commLogInFlush("*** IO ERROR: " + std::to_string(e.GetCode()) + " ***");
        throw;
    } catch (const std::exception& e) {
        if (m_inputStream)
            m_inputStream->commLogInFlush(std::string("*** ERROR RECEIVING RESPONSE: ") + UtilsCpp::GetWebMsg(e) +
                                          " ***");
        throw;
    }
}

ModbusResult ModbusProtocolBase::sendFrame(std::shared_ptr<ModbusGenericFrame> frame) {
    U_ASSERT(frame);
    if (!frame)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    U_ASSERT(m_tcpFormat || frame->m_ipAddress.empty());
    const uint16_t id = sendFrameNotWaitingForResponse(frame);
    return recvResponseTraced(frame, id);
}

ModbusProtocolRTU::ModbusProtocolRTU(int logModule, bool logAllFrames)
    : ModbusProtocolBase(logModule, false, logAllFrames) {}

void ModbusProtocolRTU::bind(std::shared_ptr<Device::DeviceStreams> streams) {
    ModbusProtocolBase::bind(streams);
    m_lineInStep = false;
    m_serial = dynamic_cast<Device::Serial*>(m_deviceStreams.get());
    followLineSettings(true);
}

void ModbusProtocolRTU::followLineSettings(bool always) {
    if (m_serial == nullptr)
        return;
    // The version first: settings applied meanwhile are taken now and once more next time.
    const uint64_t version = m_serial->getSettingsVersion();
    if (!always && version == m_lineSettingsVersion)
        return;
    m_lineSettingsVersion = version;
    const auto line = m_serial->getSerialParameters();
    m_silence = interFrameSilence(*line);
    const long long delayMs = std::clamp<long long>(line->m_interFrameMs, 0, kMaxInterFrameMs);
    setReplyTiming(characterTime(line->m_speed, static_cast<int>(line->m_dataBits), line->m_parity != U_PARITY_NONE,
                                 line->m_twoStopBits),
                   std::chrono::milliseconds(delayMs) + REPLY_MARGIN);
}

void ModbusProtocolRTU::beforeRequest() {
    followLineSettings(false);
    // Taken for this request only: the line is in step again once its reply is read whole.
    const bool inStep = std::exchange(m_lineInStep, false);
    if (m_serial == nullptr) {
        ModbusProtocolBase::beforeRequest();
        return;
    }
    // After a reply read whole the line's last byte is known: the silence since it is waited for
    // right before the request leaves (beforeFlush). Nothing there then, there is nothing to drop
    // either. A byte there means the line still talks: it is drained until it falls silent, as
    // after a time-out or an error (what is still on its way then, a late reply, must not meet the
    // request).
    if (inStep && !inputPending())
        return;
    ModbusProtocolBase::beforeRequest();
    drainLine();
}

bool ModbusProtocolRTU::inputPending() {
    // A look at the line, not a read: a quiet line, the rule before every request, costs no
    // exception.
    if (!m_serial->inputWaiting())
        return false;
    lineActivity();
    return true;
}

std::chrono::microseconds ModbusProtocolRTU::characterTime(long long speed, int dataBits, bool parity,
                                                           bool twoStopBits) {
    U_ASSERT(speed > 0);
    if (speed <= 0)
        speed = 1200; // the slowest speed a line offers: the longest wait
    const int bitsPerCharacter = 1 + dataBits + (parity ? 1 : 0) + (twoStopBits ? 2 : 1);
    const double micros = bitsPerCharacter * 1e6 / static_cast<double>(speed);
    return std::chrono::microseconds(static_cast<long long>(std::ceil(micros)));
}

void ModbusProtocolRTU::replyBegun() {
    m_replyBegan = std::chrono::steady_clock::now();
}

void ModbusProtocolRTU::replyNeeds(unsigned length) {
    if (m_characterTime.count() <= 0 || length < 1)
        return;
    // The first byte has come: the rest takes its wire time, then the slack.
    const auto deadline = m_replyBegan + m_characterTime * (length - 1) + m_replySlack;
    // Past the deadline, bytes that have already come are still taken (a limit of 0).
    m_inputStream->setReadTimeout(static_cast<int>(std::max<long long>(MsUntil(deadline), 0)));
}

ModbusResult ModbusProtocolRTU::sendFrame(std::shared_ptr<ModbusGenericFrame> frame) {
    m_replyEnd.reset();
    if (!frame || !frame->isBroadcast()) {
        ModbusResult result = ModbusProtocolBase::sendFrame(std::move(frame));
        m_lineInStep = true; // a failure throws past this
        m_replyEnd = m_lastActivity;
        return result;
    }
    (void)sendFrameNotWaitingForResponse(frame);
    m_outputStream->commLogOutFlush(kNoText); // writes the request's trace line
    const int turnaround = std::min(BROADCAST_TURNAROUND_MS, frame->m_timeout);
    std::this_thread::sleep_for(std::chrono::milliseconds(turnaround));
    return {0, nullptr};
}

std::chrono::microseconds ModbusProtocolRTU::interFrameSilence(const Device::SerialParameters& line) {
    return interFrameSilence(line.m_speed, static_cast<int>(line.m_dataBits), line.m_parity != U_PARITY_NONE,
                             line.m_twoStopBits);
}

std::chrono::microseconds ModbusProtocolRTU::interFrameSilence(long long speed, int dataBits, bool parity,
                                                               bool twoStopBits) {
    U_ASSERT(speed > 0);
    if (speed <= 0 || speed > kFixedSilenceAboveBaud)
        return kFixedSilence;
    const int bitsPerCharacter = 1 + dataBits + (parity ? 1 : 0) + (twoStopBits ? 2 : 1);
    const double micros = 3.5 * bitsPerCharacter * 1e6 / static_cast<double>(speed);
    return std::chrono::microseconds(static_cast<long long>(std::ceil(micros)));
}

void ModbusProtocolRTU::beforeFlush() {
    if (m_silence.count() <= 0 || m_lastActivity == std::chrono::steady_clock::time_point{})
        return;
    // Microseconds matter here, so the wait uses the monotonic clock of the standard library.
    std::this_thread::sleep_until(m_lastActivity + m_silence);
}

void ModbusProtocolRTU::lineActivity() {
    m_lastActivity = std::chrono::steady_clock::now();
}

void ModbusProtocolRTU::resyncModbus() {
    U_ASSERT(m_inputStream);
    U_ASSERT(m_outputStream);
    if (!m_inputStream || !m_outputStream)
        return;
    followLineSettings(false);
    m_outputStream->clear();
    drainLine();
}

void ModbusProtocolRTU::drainLine() {
    using namespace std::chrono;
    // A link without line timing: until a second passes without a byte.
    const bool timed = m_characterTime.count() > 0;
    const microseconds quiet = timed ? m_silence : microseconds(milliseconds(kResyncQuietMs));
    const auto end = steady_clock::now() + m_silence + m_characterTime * kLongestRtuFrame;
    for (int i = 0; i < kResyncMaxBytes; ++i) {
        microseconds wait = quiet;
        if (timed) {
            const auto left = duration_cast<microseconds>(end - steady_clock::now());
            if (left.count() <= 0)
                return;
            wait = std::min(wait, left);
        }
        m_inputStream->setReadTimeout(static_cast<int>(std::max<long long>(ceil<milliseconds>(wait).count(), 1)));
        try {
            (void)m_inputStream->read(nullptr);
            lineActivity();
        } catch (const UtilsCpp::TimeoutException&) {
            return; // quiet long enough: the line is in step again
        }
    }
}

} // namespace Modbus
