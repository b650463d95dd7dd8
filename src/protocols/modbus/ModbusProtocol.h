// The Modbus protocol engine: turns a frame into bytes on one device link and the bytes of the
// reply into a reply frame, checking every byte it reads, and feeds the link's communication
// trace, closing each trace line with a comment that says what happened. On request (or for every
// frame) it also logs the frames as hexadecimal text at notice level.
//
// ModbusProtocolRTU frames for a serial line (slave, function, payload, CRC-16) and keeps the
// line silent for 3.5 character times before each request; ModbusProtocolTCP
// (ModbusProtocolTCP.h) frames for Modbus TCP (MBAP header, no CRC).
//
// An engine and its link are not locked: its owner uses it from one thread at a time. The only
// shared state is the process-wide transaction counter, an atomic.
#pragma once

#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/ModbusStreams.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Device {
class DeviceStreams;
class Serial;
class SerialParameters;
} // namespace Device

namespace Modbus {

// (exception code, reply): (code, null) for an exception reply, (0, raw reply frame) otherwise.
using ModbusResult = std::pair<uint8_t, std::shared_ptr<ModbusGenericFrame>>;

// The Modbus TCP transaction identifiers that engines give requests without one: 1, 2, ...,
// 65535, 0, 1, ... One instance serves the whole process (process()); lock-free.
class TransactionCounter {
public:
    uint16_t next() { return static_cast<uint16_t>(m_last.fetch_add(1) + 1); }
    static TransactionCounter& process();

private:
    std::atomic<uint16_t> m_last{0};
};

class ModbusProtocol {
public:
    virtual ~ModbusProtocol() = default;
    virtual void bind(std::shared_ptr<Device::DeviceStreams> streams) = 0;
    virtual ModbusResult sendFrame(std::shared_ptr<ModbusGenericFrame> frame) = 0;
    virtual void resyncModbus() = 0;
    virtual bool isOpened() = 0;
};

class ModbusProtocolBase : public ModbusProtocol {
public:
    ModbusProtocolBase(int logModule, bool tcpFormat, bool logAllFrames);

    // Binds the link (null unbinds: the engine lets go of it); the engine holds it, and both
    // stream wrappers point at it. An engine bound again and again (the TCP polling's, one lent
    // connection per request) keeps its wrappers aside while unbound and wraps the next link with
    // them.
    void bind(std::shared_ptr<Device::DeviceStreams> streams) override;
    // False when unbound.
    bool isOpened() override;
    // Sends the frame and reads its reply. A failure of the reply closes the input trace line
    // with what happened and is thrown again: Modbus exceptions of the checks,
    // UtilsCpp::TimeoutException, UtilsCpp::SocketClosedException, other I/O failures.
    ModbusResult sendFrame(std::shared_ptr<ModbusGenericFrame> frame) override;

    // For an owner that only reads a reply until its next request (the TCP polling lends each one
    // to the device's decoding, which copies what it keeps): every reply is made again in the
    // engine's one reply frame, which the next sendFrame rewrites. Off by default: each reply is
    // then a frame of its own, which a requester on another thread may keep.
    void setReusesReplies(bool reuse) { m_reusesReplies = reuse; }

    // Sends the frame without waiting; the transaction identifier used (0 for RTU). A failure
    // closes the output trace line with "*** ERROR SENDING FRAME: <text> ***" and is thrown again.
    uint16_t sendFrameNotWaitingForResponse(const std::shared_ptr<ModbusGenericFrame>& frame);
    uint16_t doSendFrameNotWaitingForResponse(const std::shared_ptr<ModbusGenericFrame>& frame);
    // Reads and checks the reply to a request sent with `expectedId`. RTU passes over a whole
    // frame (its CRC right) of another slave or function and waits on for the reply until the
    // request's time-out has passed since the wait began. Throws
    // UnexpectedFrameException (identifier, slave, function code, length), InvalidCrcException,
    // and what the link throws (time-out, closed socket, I/O).
    ModbusResult doRecvResponse(const std::shared_ptr<ModbusGenericFrame>& frame, uint16_t expectedId);

    void write(uint8_t byte);
    void write(std::shared_ptr<ByteArray> payload);
    uint8_t read(std::vector<uint8_t>* trace);
    void read(std::shared_ptr<ByteArray> payload, std::vector<uint8_t>* trace);
    std::vector<uint8_t> read(unsigned count, std::vector<uint8_t>* trace);

protected:
    // Binds a link the engine does not hold: lent to the engine's owner, who unbinds the engine
    // (bind(nullptr)) before the link goes back.
    void bindLent(Device::DeviceStreams& link);
    // doRecvResponse with the failure traced as sendFrame describes.
    ModbusResult recvResponseTraced(const std::shared_ptr<ModbusGenericFrame>& frame, uint16_t expectedId);
    // Called before the request is made; the base discards the pending input. RTU drains a serial
    // line until it falls silent unless the last reply was read whole and nothing is there (and
    // takes the line's timing again when its settings changed).
    virtual void beforeRequest();
    // Called right before the request leaves; RTU waits for the line's silence there.
    virtual void beforeFlush() {}
    // Called after the request left and after each byte read.
    virtual void lineActivity() {}
    // RTU, the reply's first byte has come; then, before each later read, the reply's whole
    // length as far as it is known (it grows as the function and the byte count come). A link
    // whose bytes take time on a wire sets the limit of that read here.
    virtual void replyBegun() {}
    virtual void replyNeeds(unsigned length) { (void)length; }

    // The engine's own wrappers of the bound link (null while unbound).
    std::unique_ptr<ModbusOutputStream> m_outputStream;
    std::unique_ptr<ModbusInputStream> m_inputStream;
    // The bound link: held (bind), or lent (bindLent, m_deviceStreams then empty); null unbound.
    std::shared_ptr<Device::DeviceStreams> m_deviceStreams;
    Device::DeviceStreams* m_link = nullptr;
    // The wrappers of the last link while unbound (over no link), for the next bind.
    std::unique_ptr<ModbusOutputStream> m_spareOutputStream;
    std::unique_ptr<ModbusInputStream> m_spareInputStream;
    // With m_reusesReplies, the engine's one reply frame, rewritten by every reply.
    bool m_reusesReplies = false;
    std::shared_ptr<ModbusRawFrame> m_ownReply;
    int m_logModule;
    bool m_tcpFormat;
    bool m_logAllFrames;
    uint16_t m_crc = 0xFFFF;

private:
    // Points the wrappers at `link` (null: kept aside).
    void wrap(Device::DeviceStreams* link);
    bool logs(const ModbusGenericFrame& frame) const { return m_logAllFrames || frame.m_logFrame; }
    // RTU: reads the slave, the function byte of the reply (bit 0x80 kept), its exception code
    // and the data length; answers the exception code (0 for none).
    uint8_t readRtuReplyStart(std::vector<uint8_t>* log, uint8_t* slave, uint8_t* functionByte, unsigned* length);
    // Modbus TCP: reads the reply into the frame buffer, the MBAP header first and what came with
    // it, then the rest its length announces when it had not come yet; points `data` at the data
    // after the byte count there and answers the exception code (0 for none). Bytes the peer sent
    // after the reply are dropped, as the purge before the next request would drop them. Throws
    // UnexpectedFrameException for another identifier, a function it cannot frame or a length
    // that disagrees with the reply's function. After a purge that spared its look, the input
    // before the reply's header is passed over within `timeoutMs`.
    uint8_t readTcpReply(uint16_t expectedId, int timeoutMs, std::vector<uint8_t>* log, int* transactionId,
                         uint8_t* slave, uint8_t* functionByte, const uint8_t** data, unsigned* dataLength);
    // With `got` bytes read into the frame buffer: unless they start with the reply's identifier,
    // the bytes before the first MBAP header of the reply (its identifier and a length a reply can
    // have) dropped, reading on until one comes; the bytes then in the buffer. TimeoutException
    // when none came within `timeoutMs`.
    unsigned skipToReplyHeader(uint16_t expectedId, int timeoutMs, unsigned got);
    // The request of `frame` made in the frame buffer: its length.
    unsigned buildRequest(ModbusGenericFrame& frame, uint16_t id);
    // A reply frame as new: with m_reusesReplies, the engine's one reply frame made again.
    std::shared_ptr<ModbusRawFrame> makeReply(uint8_t slave, ModbusFunctionCode code);

    // A Modbus TCP ADU is at most 260 bytes, a serial line one 256: each request is made here and
    // each reply read here, in place.
    static constexpr unsigned kFrameRoom = 260;
    std::array<uint8_t, kFrameRoom> m_frame{};
    // Refuses a reply that is no exception and whose function is no read or write of 1 to 6, 15
    // or 16: its length is unknown.
    void checkReplyFunction(uint8_t functionByte);
    // Slave, function code and byte count of a reply read in full.
    void checkReply(ModbusGenericFrame& frame, uint8_t slave, uint8_t functionByte, uint8_t exceptionCode,
                    unsigned length);
};

class ModbusProtocolRTU : public ModbusProtocolBase {
public:
    ModbusProtocolRTU(int logModule, bool logAllFrames);

    // Modbus over serial line: after a broadcast the master waits this turnaround delay for the
    // slaves to act on it (100 to 200 ms), then the line is free.
    static constexpr int BROADCAST_TURNAROUND_MS = 100;

    // Also takes the line's timing from a serial link's settings: the character time, the
    // silence between frames and the line's inter-frame delay. It follows them: settings applied
    // to the line later (a new speed) give the next exchange the timing they call for.
    void bind(std::shared_ptr<Device::DeviceStreams> streams) override;
    // As the base, but a broadcast is only sent: no reply is awaited, the line is free after
    // the turnaround delay (at most the frame's time-out), and the result is (0, null).
    ModbusResult sendFrame(std::shared_ptr<ModbusGenericFrame> frame) override;
    // Drains the line: clears the output, then reads and drops up to 500 bytes until the line
    // has been quiet for its inter-frame silence, for at most that silence and the wire time of
    // a longest frame (on a link without line timing: until one second passes without a byte).
    // Other failures than the time-out propagate.
    void resyncModbus() override;

    // The silence the line needs between frames: 3.5 characters of its framing (start bit, data
    // bits, parity bit, stop bits) at its speed, and a fixed 1750 us above 19200 bit/s.
    static std::chrono::microseconds interFrameSilence(const Device::SerialParameters& line);
    static std::chrono::microseconds interFrameSilence(long long speed, int dataBits, bool parity, bool twoStopBits);
    // Replaces the silence (a link that is not a serial line has none until set).
    void setInterFrameSilence(std::chrono::microseconds silence) { m_silence = silence; }
    std::chrono::microseconds getInterFrameSilence() const { return m_silence; }

    // A reply has one deadline on a serial line: the frame's time-out for its first byte, then
    // the time the rest of the frame takes on the wire at `characterTime` a byte, plus `slack`
    // (the line's inter-frame delay and a margin). A reply not whole by then is a time-out, as a
    // late first byte is. A zero character time (a link that is not a serial line, until set)
    // gives each read the frame's time-out instead.
    void setReplyTiming(std::chrono::microseconds characterTime, std::chrono::microseconds slack) {
        m_characterTime = characterTime;
        m_replySlack = slack;
    }
    // One character of the line's framing (start bit, data bits, parity bit, stop bits) at its
    // speed.
    static std::chrono::microseconds characterTime(long long speed, int dataBits, bool parity, bool twoStopBits);
    // The margin a reply is given beyond its wire time and the line's inter-frame delay.
    static constexpr std::chrono::milliseconds REPLY_MARGIN{50};

    // When the reply of the last exchange ended (its last byte read), once: empty when that
    // exchange read no whole reply (a failure, a broadcast) or the time was taken already.
    std::optional<std::chrono::steady_clock::time_point> takeReplyEnd() { return std::exchange(m_replyEnd, {}); }

protected:
    void beforeRequest() override;
    void beforeFlush() override;
    void lineActivity() override;
    void replyBegun() override;
    void replyNeeds(unsigned length) override;

private:
    // The timing of the bound serial line's settings, taken again when they changed.
    void followLineSettings(bool always);
    // The drain of resyncModbus, without clearing the output.
    void drainLine();
    // Whether a byte is already there, without waiting (the serial line's own look).
    bool inputPending();

    // The bound serial line (held by m_deviceStreams), null for another link.
    Device::Serial* m_serial = nullptr;
    uint64_t m_lineSettingsVersion = 0;
    std::chrono::microseconds m_silence{0};
    std::chrono::steady_clock::time_point m_lastActivity{};
    // The last request's reply was read whole (an exception reply too): nothing of that exchange
    // is still on its way. Cleared by a new link and by each request until its reply is read.
    bool m_lineInStep = false;
    std::chrono::microseconds m_characterTime{0};
    std::chrono::microseconds m_replySlack{0};
    std::chrono::steady_clock::time_point m_replyBegan{};
    std::optional<std::chrono::steady_clock::time_point> m_replyEnd;
};

} // namespace Modbus
