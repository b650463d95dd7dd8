/*
 * Plays Modbus slaves on a serial descriptor or on TCP connections, with register and bit tables
 * behind them and faults that spoil chosen replies. One thread serves: it cuts a request, records
 * it, takes a fault, lets the answer method act on the tables and sends the reply as the fault
 * changed it. Serial replies go into a time-ordered queue that the same loop writes when they fall
 * due; TCP replies are written directly. Tables, script, queue and counters are shared with the
 * test under one mutex, which is released before bytes are written. A byte in a pipe ends the
 * serving loop.
 */
#include "support/sim/ModbusSlaveSim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace tolmsim {

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Computed bit by bit on purpose: the simulator must not share the table of the code it checks.
uint16_t crc16(const uint8_t* data, size_t size) {
    // The Modbus CRC: start value 0xFFFF, reflected polynomial 0xA001. Frames carry its low byte
    // first.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Whether `fd` has input (or has hung up) by `deadline`, to the microsecond; false when only
// `wakeFd` is readable. A line's 3.5 characters are not whole milliseconds, nor is a paced reply's
// character: a slave that rounded them up would answer late by the difference.
bool waitReadableUntil(int fd, int wakeFd, Clock::time_point deadline) {
    // Held at zero when the deadline has passed: ppoll refuses a negative time, while a zero one
    // still reports input that is already there.
    const auto left = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()),
                               std::chrono::nanoseconds(0));
    const timespec limit{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int n = ppoll(fds, 2, &limit, nullptr);
    // A failed or interrupted ppoll counts as no input, so the caller goes round its loop and
    // checks for the stop itself.
    return n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Writes to a socket or to a terminal descriptor, going on after short writes. On an error the
// rest is dropped without a report: a peer that has gone is an ordinary end of a test.
void writeAll(int fd, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL keeps a closed peer from killing the test process with SIGPIPE. A pty is no
        // socket, so send fails there with ENOTSOCK and plain write takes over.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (w <= 0)
                return;
            done += static_cast<size_t>(w);
            continue;
        }
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// The fixed seed gives the same bytes in each run as long as the calls come in the same order; the
// generator goes on between calls, so two calls do not repeat each other. A negative count gives
// no bytes.
Bytes noise(int count) {
    static std::mt19937 generator(27);
    Bytes bytes(static_cast<size_t>(std::max(count, 0)));
    for (auto& b : bytes)
        b = static_cast<uint8_t>(generator());
    return bytes;
}

// Big-endian, as Modbus sends its numbers. The caller must have checked that at + 1 lies inside
// the bytes.
uint16_t be16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// Reads exactly `size` bytes within the limit; false when the peer closed or the limit passed.
bool readExactly(int fd, uint8_t* data, size_t size, int timeoutMs) {
    size_t done = 0;
    while (done < size) {
        // The limit starts afresh for each piece, so a request that drips in may take longer than
        // timeoutMs in total.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = ::recv(fd, data + done, size - done, 0);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Ends the connection so that the peer sees a reset instead of an orderly end of stream. It closes
// the descriptor itself; the caller must not close it again.
void resetConnection(int fd) {
    linger hard{1, 0}; // a zero linger makes close send a reset
    (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

} // namespace

// The tables cover the whole 16-bit address range, so a single address needs no range check. Their
// start values tell a test which table and address a reply came from: holding register 300 reads
// 300, input register 300 reads 0x812C, and discrete inputs 0, 3, 6 and so on are set. Coils start
// cleared.
ModbusSlaveSim::ModbusSlaveSim(uint8_t slave)
    : m_slave(slave), m_holding(65536), m_input(65536), m_coils(65536), m_discrete(65536) {
    for (size_t i = 0; i < m_holding.size(); ++i) {
        m_holding[i] = static_cast<uint16_t>(i);
        m_input[i] = static_cast<uint16_t>(0x8000 | i);
        m_discrete[i] = static_cast<uint8_t>(i % 3 == 0);
    }
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("simulator: no pipe");
}

// The thread polls the pipe, so it is joined before the pipe's ends are closed.
ModbusSlaveSim::~ModbusSlaveSim() {
    stop();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

// Serves requests on fd, which stays the caller's: neither stop nor the destructor closes it, and
// it must stay open until the thread is joined.
void ModbusSlaveSim::startRtu(int fd, long long speed, int dataBits, bool parity, bool twoStopBits) {
    m_fd = fd;
    // Start bit, data bits, parity and stop bits: 8N1 makes 10, 8E1 makes 11. Set before setSpeed,
    // which derives both times from it.
    m_bitsPerCharacter = 1 + dataBits + (parity ? 1 : 0) + (twoStopBits ? 2 : 1);
    setSpeed(speed);
    // Started after the timing is in place. Assigning over a thread that still runs would
    // terminate the process, so one object serves one line or one port at a time.
    m_thread = std::thread([this] { runRtu(); });
}

// May be called while the thread runs: runRtu copies the times under the lock for each request.
// The speed must be above zero, as it divides. At 9600 bit/s with 10 bits the silence is 3645 us
// and a character 1041 us; at 115200 they are 1750 us and 86 us.
void ModbusSlaveSim::setSpeed(long long speed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const double bits = static_cast<double>(m_bitsPerCharacter);
    // Modbus over serial line: 3.5 characters between frames, a fixed 1.75 ms above 19200 bit/s.
    m_silence = speed > 19200 ? std::chrono::microseconds(1750)
                              : std::chrono::microseconds(static_cast<long long>(3.5 * bits * 1e6 / speed));
    m_characterTime = std::chrono::microseconds(static_cast<long long>(bits * 1e6 / speed));
}

void ModbusSlaveSim::paceReplies(bool paced) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paced = paced;
}

// The fault holds for this slave's requests until it is set again, but a scripted fault goes
// first.
void ModbusSlaveSim::setStandingFault(uint8_t slave, Fault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_standing[slave] = fault;
}

// Tells whether replies still wait in the queue. writeDue takes bytes out before it writes them,
// so the last piece may still be on its way when this turns true.
bool ModbusSlaveSim::idle() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_due.empty();
}

// Queues bytes to be written after the given time, as one piece or, with a gap above zero, one
// byte at a time: three bytes after 5 ms with a gap of 1 ms fall due at 5, 6 and 7 ms.
void ModbusSlaveSim::schedule(std::chrono::microseconds after, const std::vector<uint8_t>& bytes,
                              std::chrono::microseconds gap) {
    const auto start = Clock::now() + after;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto add = [this](Clock::time_point at, Bytes part) {
        // Searched from the back, since new pieces mostly belong there. Pieces due at the same
        // time keep the order they were added in; writeDue relies on the earliest being in front.
        auto it = m_due.end();
        while (it != m_due.begin() && std::prev(it)->at > at)
            --it;
        m_due.insert(it, Due{at, std::move(part)});
    };
    if (gap.count() <= 0) {
        add(start, bytes);
        return;
    }
    for (size_t i = 0; i < bytes.size(); ++i)
        add(start + gap * static_cast<long>(i), Bytes{bytes[i]});
}

// Writes what is due and returns how long the loop may wait for the next piece, between zero and
// `longest`.
std::chrono::microseconds ModbusSlaveSim::writeDue(std::chrono::microseconds longest) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Together: bytes that fell due while the thread was away go out as one write.
    Bytes out;
    const auto now = Clock::now();
    while (!m_due.empty() && m_due.front().at <= now) {
        out.insert(out.end(), m_due.front().bytes.begin(), m_due.front().bytes.end());
        m_due.pop_front();
    }
    // Rounded up: 300 ns left would round down to a wait of zero, and the loop would spin until
    // the piece fell due.
    const auto next = m_due.empty() ? longest : std::chrono::ceil<std::chrono::microseconds>(m_due.front().at - now);
    // runRtu measures the silence before the next request from this time too, not just from the
    // last byte read.
    if (!out.empty())
        m_lastWrite = now;
    // Released before the write, which may block while the peer does not read; the test's calls
    // would otherwise hang with it.
    lock.unlock();
    if (!out.empty())
        writeAll(m_fd, out);
    return std::clamp(next, std::chrono::microseconds(0), longest);
}

uint16_t ModbusSlaveSim::startTcp(uint16_t port) {
    return startTcp(port, "127.0.0.1");
}

void ModbusSlaveSim::setSlaves(std::vector<uint8_t> slaves) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slaves = std::move(slaves);
}

// Without a list of slaves, TCP answers for any unit identifier, but a serial line only for its
// own slave address. With a list, both answer just for the addresses in it.
bool ModbusSlaveSim::answersAt(uint8_t address, bool tcp) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slaves.empty() ? tcp || address == m_slave
                            : std::find(m_slaves.begin(), m_slaves.end(), address) != m_slaves.end();
}

// Binds, listens and starts the thread, and returns the port in use. Port 0 lets the system choose
// a free one, which getsockname then reads back. Failures throw before the thread starts.
uint16_t ModbusSlaveSim::startTcp(uint16_t port, const std::string& bindAddress) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    (void)setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, bindAddress.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("simulator: bad bind address " + bindAddress);
    socklen_t len = sizeof addr;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 8) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error(std::string("simulator: cannot listen: ") + strerror(errno));
    m_thread = std::thread([this] { runTcp(); });
    return ntohs(addr.sin_port);
}

// Wakes the thread, joins it and only then closes the listening socket it polls. A second call
// finds no thread to join and does nothing.
void ModbusSlaveSim::stop() {
    if (!m_thread.joinable())
        return;
    const uint8_t one = 1;
    (void)!::write(m_wake[1], &one, 1);
    m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
}

// Looks without waiting and leaves the byte in the pipe, so the answer stays true once stop has
// written it and later waits on the pipe return at once.
bool ModbusSlaveSim::stopping() const {
    pollfd p{m_wake[0], POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Takes the lock, as the other table accessors do, so a test may change values while requests are
// being answered.
void ModbusSlaveSim::setHolding(uint16_t address, uint16_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holding[address] = value;
}

void ModbusSlaveSim::setInput(uint16_t address, uint16_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input[address] = value;
}

void ModbusSlaveSim::setCoil(uint16_t address, bool value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_coils[address] = value;
}

uint16_t ModbusSlaveSim::holding(uint16_t address) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_holding[address];
}

// Adds to the faults still waiting instead of replacing them. One is used up by each request that
// gets as far as nextFault; broadcasts, early requests and those for absent slaves use none.
void ModbusSlaveSim::script(std::vector<Fault> faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.insert(m_script.end(), faults.begin(), faults.end());
}

// Counts the recorded requests and those that came too early, which are not among the PDUs. Serial
// frames with a wrong length or CRC are in neither number.
int ModbusSlaveSim::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_pdus.size()) + m_dropped;
}

std::vector<std::vector<uint8_t>> ModbusSlaveSim::pdus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pdus;
}

int ModbusSlaveSim::dropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

int ModbusSlaveSim::accepts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepts;
}

// Scripted faults go in order to whichever slave is asked next; the slave's standing fault applies
// once the script is empty.
Fault ModbusSlaveSim::nextFault(uint8_t slave) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_script.empty())
        return m_standing[slave];
    Fault fault = m_script.front();
    m_script.pop_front();
    return fault;
}

void ModbusSlaveSim::record(const std::vector<uint8_t>& pdu) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pdus.push_back(pdu);
}

// Carries out one request on the tables and returns the normal reply or an exception (function
// with its top bit set, then a code). The PDU must not be empty: both loops see to that before
// calling.
Bytes ModbusSlaveSim::answer(const Bytes& pdu) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint8_t function = pdu[0];
    auto exception = [function](uint8_t code) { return Bytes{static_cast<uint8_t>(function | 0x80), code}; };
    const bool known = (function >= 1 && function <= 6) || function == 15 || function == 16;
    if (!known)
        return exception(1); // 0x2B, 0x11 and the rest: illegal function
    // Function, address and count take five bytes; shorter than that, the two numbers below could
    // not be read.
    if (pdu.size() < 5)
        return exception(3);
    const uint16_t start = be16(pdu, 1);
    const uint16_t count = be16(pdu, 3);
    switch (function) {
    case 1:
    case 2: {
        // 2008 bits make 251 data bytes, which still fit the reply's one-byte count.
        if (count < 1 || count > 2008)
            return exception(3);
        // The sum is worked out as int and cannot wrap: one bit at address 65535 gives 65536 and
        // passes, two give 65537 and are refused.
        if (start + count > 65536)
            return exception(2);
        const auto& bits = function == 1 ? m_coils : m_discrete;
        // Rounded up to whole bytes, lowest address in the lowest bit: ten coils take two bytes,
        // and the tenth is bit 1 of the second. Unused bits stay zero from the resize.
        Bytes reply{function, static_cast<uint8_t>((count + 7) / 8)};
        reply.resize(2 + reply[1], 0);
        for (unsigned i = 0; i < count; ++i)
            if (bits[start + i] != 0)
                reply[2 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        return reply;
    }
    case 3:
    case 4: {
        if (count < 1 || count > 125)
            return exception(3);
        if (start + count > 65536)
            return exception(2);
        const auto& registers = function == 3 ? m_holding : m_input;
        // High byte first. The limit of 125 registers keeps the count at 250 or less, within its
        // byte.
        Bytes reply{function, static_cast<uint8_t>(2 * count)};
        for (unsigned i = 0; i < count; ++i) {
            reply.push_back(static_cast<uint8_t>(registers[start + i] >> 8));
            reply.push_back(static_cast<uint8_t>(registers[start + i] & 0xFF));
        }
        return reply;
    }
    case 5:
        // For the single writes, `count` holds the value to write, not a count. 0xFF00 switches
        // the coil on and any other value switches it off; the reply echoes the request.
        m_coils[start] = count == 0xFF00;
        return Bytes(pdu.begin(), pdu.begin() + 5);
    case 6:
        m_holding[start] = count;
        return Bytes(pdu.begin(), pdu.begin() + 5);
    case 15:
    case 16: {
        // The data length follows from the count of items, and the data starts at byte 6, behind
        // the byte count: three registers need a PDU of 12 bytes, ten coils one of 8.
        const size_t need = function == 16 ? 2u * count : (count + 7u) / 8u;
        if (pdu.size() < 6 + need || start + count > 65536)
            return exception(3);
        for (unsigned i = 0; i < count; ++i) {
            if (function == 16)
                m_holding[start + i] = be16(pdu, 6 + 2 * i);
            else
                m_coils[start + i] = (pdu[6 + i / 8] >> (i % 8)) & 1;
        }
        return Bytes(pdu.begin(), pdu.begin() + 5);
    }
    default:
        return exception(1);
    }
}

namespace {
// The fault's change of a normal reply PDU.
Bytes faulty(Bytes reply, const Fault& fault) {
    // The request has already acted on the tables, so a write takes effect even when an exception
    // is sent back. Kinds that touch the framing or the timing leave the PDU alone here; the loops
    // handle them.
    switch (fault.kind) {
    case Fault::Exception:
        return {static_cast<uint8_t>(reply[0] | 0x80), static_cast<uint8_t>(fault.value)};
    case Fault::WrongByteCount: {
        // The frame stays whole in itself: a value of 4 gives the count 4 and four filler bytes,
        // whatever was asked for.
        Bytes changed{reply[0], static_cast<uint8_t>(fault.value)};
        changed.resize(2 + static_cast<size_t>(fault.value), 0x11);
        return changed;
    }
    case Fault::WrongFunction:
        reply[0] = static_cast<uint8_t>(fault.value);
        return reply;
    default:
        return reply;
    }
}

size_t requestLength(const Bytes& frame) {
    // slave, function, then the function's fixed part; multiple writes add their byte count.
    if (frame.size() < 4)
        return 0;
    const uint8_t function = frame[1];
    // Slave, function, two 16-bit numbers and the CRC: 8 bytes.
    if (function >= 1 && function <= 6)
        return 8;
    // Seven bytes up to and including the byte count, then the data and two CRC bytes: a write of
    // two registers announces 4 and is 13 bytes long. Before byte 6 has come the length is
    // unknown, hence 0.
    if (function == 15 || function == 16)
        return frame.size() >= 7 ? 9u + frame[6] : 0;
    return frame.size(); // a layout the simulator does not know: the whole frame the silence ends
}
} // namespace

// Serves the serial line: writes the replies that are due, waits for input or the next due time,
// collects a frame until the line is quiet, checks it and queues the reply. Replies go through the
// queue, not a sleep, so the loop can still hear a request that comes while one is pending.
void ModbusSlaveSim::runRtu() {
    // A slave on a wire answers at its time: the default timer slack would let each timed wait
    // here (the end of a request's silence, the time a reply is due) end up to 50 us late, a
    // lateness no real line has.
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // The zero time means that nothing has been on the line yet, so the first request cannot count
    // as early.
    Clock::time_point lastRead{};
    while (!stopping()) {
        // The 50 ms cap makes the loop look at the queue again even when nothing was due as the
        // wait began.
        const auto wait = writeDue(std::chrono::milliseconds(50));
        if (!waitReadableUntil(m_fd, m_wake[0], Clock::now() + wait))
            continue;
        std::chrono::microseconds silence, characterTime;
        Clock::time_point lastActivity;
        bool paced;
        {
            // Copied once per request, so a change of speed or pacing in the middle of a frame
            // takes effect with the next one.
            std::lock_guard<std::mutex> lock(m_mutex);
            silence = m_silence;
            characterTime = m_characterTime;
            paced = m_paced;
            lastActivity = std::max(lastRead, m_lastWrite);
        }
        // The end of a frame is taken after at least 2 ms of quiet, even where the silence is 1750
        // us; the test for an early request uses the plain silence.
        const auto frameEnd = std::max<std::chrono::microseconds>(silence, std::chrono::milliseconds(2));
        const auto first = Clock::now();
        const bool early = lastActivity != Clock::time_point{} && first - lastActivity < silence;
        // A frame ends when the line falls quiet, as a slave on a bus sees it.
        Bytes frame;
        uint8_t chunk[512];
        // The wait starts again after each read, so a request that arrives in pieces is joined as
        // long as no gap reaches frameEnd. Replies that fall due meanwhile wait for the next
        // writeDue.
        do {
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            frame.insert(frame.end(), chunk, chunk + n);
            lastRead = Clock::now();
        } while (waitReadableUntil(m_fd, m_wake[0], lastRead + frameEnd));

        // The length must match exactly, so two requests run together are passed over as well. At
        // least four bytes are left after this, which the CRC and PDU positions below need.
        const size_t length = requestLength(frame);
        if (length == 0 || frame.size() != length)
            continue; // noise or a broken frame: no slave answers it
        const uint16_t crc = crc16(frame.data(), frame.size() - 2);
        // Address 0 is accepted whatever slaves are set.
        const bool broadcast = frame[0] == 0;
        if (frame[frame.size() - 2] != (crc & 0xFF) || frame[frame.size() - 1] != (crc >> 8) ||
            (!answersAt(frame[0], false) && !broadcast))
            continue;
        // Tested after the CRC and the address, so m_dropped counts just requests that would
        // otherwise have been served.
        if (early) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_dropped; // it began inside the previous frame's silence: taken for its tail
            continue;
        }
        const Bytes pdu(frame.begin() + 1, frame.end() - 2);
        // Recorded before any reply is queued, so a test that has read the reply also finds the
        // request.
        record(pdu);
        if (broadcast) {
            (void)answer(pdu); // every slave acts on it, none answers
            continue;
        }
        const Fault fault = nextFault(frame[0]);
        // The request is recorded and the fault used up, but the tables are not touched: a
        // silenced write does not happen. The same goes for Garbage below.
        if (fault.kind == Fault::Silence)
            continue;
        using std::chrono::milliseconds;
        // A slave takes a few milliseconds to turn round (a trickle's first gap is its own), from
        // the end of the request's silence: the time this thread took to see that end is not
        // added to it.
        const auto seenLate =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - (lastRead + frameEnd));
        // If the end of the silence was seen 0.3 ms late, the usual 5 ms become 4.7 ms from now.
        // Held at zero when more time than that has passed.
        const std::chrono::microseconds turnaround =
            std::max(std::chrono::microseconds(milliseconds(fault.kind == Fault::Delay ? fault.value : 5)) - seenLate,
                     std::chrono::microseconds(0));
        if (fault.kind == Fault::Garbage) {
            // A babbling device: fifty bytes every ten milliseconds.
            const Bytes bytes = noise(fault.value);
            // 120 bytes go out as 50, 50 and 20, at 0, 10 and 20 ms after the turnaround.
            for (size_t at = 0; at < bytes.size(); at += 50)
                schedule(turnaround + milliseconds(10) * static_cast<long>(at / 50),
                         Bytes(bytes.begin() + static_cast<long>(at),
                               bytes.begin() + static_cast<long>(std::min(at + 50, bytes.size()))));
            continue;
        }
        Bytes reply = faulty(answer(pdu), fault);
        // The CRC is worked out after the address is chosen, so a reply from the wrong slave is
        // valid in everything but its sender.
        Bytes out{fault.kind == Fault::WrongSlave ? static_cast<uint8_t>(fault.value) : frame[0]};
        out.insert(out.end(), reply.begin(), reply.end());
        uint16_t replyCrc = crc16(out.data(), out.size());
        // XOR with a nonzero mask is sure to give a different CRC.
        if (fault.kind == Fault::BadCrc)
            replyCrc ^= 0x5A5A;
        out.push_back(static_cast<uint8_t>(replyCrc & 0xFF));
        out.push_back(static_cast<uint8_t>(replyCrc >> 8));
        if (fault.kind == Fault::Truncate)
            out.resize(std::min(out.size(), static_cast<size_t>(fault.value)));
        if (fault.kind == Fault::Babble) {
            // The reply's head, then noise where its data and CRC should be, and more of it.
            const size_t head = (reply[0] & 0x80) != 0 || reply[0] <= 4 ? 3 : 2;
            // At least as long as what it replaces: a reply with two registers is 9 bytes, keeps 3
            // and gets 6 bytes of noise plus fault.value more.
            const Bytes tail = noise(static_cast<int>(out.size() - head) + fault.value);
            out.resize(head);
            out.insert(out.end(), tail.begin(), tail.end());
        }
        // The value is both the time before the first byte and the gap between bytes: with 20, a
        // 9-byte reply runs from 20 ms to 180 ms.
        if (fault.kind == Fault::Trickle) {
            schedule(milliseconds(fault.value), out, milliseconds(fault.value));
            continue;
        }
        // A pty delivers at once: the reply's last byte is on the line as the write begins,
        // unless the reply is paced at the line's speed.
        schedule(turnaround, out, paced ? characterTime : std::chrono::microseconds(0));
    }
    // Sends what is already due when the loop ends; pieces due later stay unsent.
    writeDue(std::chrono::milliseconds(0));
}

// Serves the listening socket and its clients in turn on one thread, one request per ready client
// and round. A client that stops in the middle of a request, or a Delay fault, therefore holds up
// the others.
void ModbusSlaveSim::runTcp() {
    std::vector<int> clients;
    while (!stopping()) {
        // Built anew each round because clients come and go: the listener is entry 0, the stop
        // pipe entry 1, clients follow from 2. A client accepted below is first polled in the next
        // round.
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        if ((fds[0].revents & POLLIN) != 0) {
            const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                clients.push_back(client);
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_accepts;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            // Taken from fds and not from clients, whose positions shift when drop erases one
            // during this loop.
            const int client = fds[i].fd;
            auto drop = [&clients, client](bool reset) {
                if (reset)
                    resetConnection(client);
                else
                    ::close(client);
                clients.erase(std::find(clients.begin(), clients.end(), client));
            };
            uint8_t header[7];
            // A client that has closed its connection shows as readable too; the read then gets
            // nothing and the client is dropped.
            if (!readExactly(client, header, sizeof header, 1000)) {
                drop(false);
                continue;
            }
            // The length field counts the unit identifier, already read as the header's last byte,
            // so a length of 6 leaves a PDU of 5 bytes. With 0 or 1 there is no PDU, and the
            // connection is closed.
            const uint16_t length = static_cast<uint16_t>(header[4] << 8 | header[5]);
            Bytes pdu(length > 1 ? length - 1u : 0u);
            if (pdu.empty() || !readExactly(client, pdu.data(), pdu.size(), 1000)) {
                drop(false);
                continue;
            }
            // Recorded before the unit is checked: unlike on the serial line, requests for absent
            // units count too.
            record(pdu);
            if (!answersAt(header[6], true))
                continue; // no device behind that unit identifier
            const Fault fault = nextFault(header[6]);
            // The connection ends before the request is carried out, so a write has no effect
            // here; with CloseAfterReply and ResetAfterReply it has.
            if (fault.kind == Fault::Close || fault.kind == Fault::Reset) {
                drop(fault.kind == Fault::Reset);
                continue;
            }
            if (fault.kind == Fault::Silence)
                continue;
            if (fault.kind == Fault::Delay)
                std::this_thread::sleep_for(std::chrono::milliseconds(fault.value));
            if (fault.kind == Fault::Garbage) {
                writeAll(client, noise(fault.value));
                continue;
            }
            const Bytes reply = faulty(answer(pdu), fault);
            // Normally the request's own transaction number, by which a master matches replies to
            // requests.
            const uint16_t id = fault.kind == Fault::WrongTransaction
                                    ? static_cast<uint16_t>(fault.value)
                                    : static_cast<uint16_t>(header[0] << 8 | header[1]);
            const uint8_t unit = fault.kind == Fault::WrongSlave ? static_cast<uint8_t>(fault.value) : header[6];
            // The announced length is the PDU plus the unit byte: two registers make a PDU of 6
            // bytes and a length of 7. It is set before a cut, so a truncated reply announces more
            // than it brings.
            Bytes out{static_cast<uint8_t>(id >> 8),
                      static_cast<uint8_t>(id & 0xFF),
                      0,
                      0,
                      static_cast<uint8_t>((reply.size() + 1) >> 8),
                      static_cast<uint8_t>((reply.size() + 1) & 0xFF),
                      unit};
            out.insert(out.end(), reply.begin(), reply.end());
            if (fault.kind == Fault::Truncate)
                out.resize(std::min(out.size(), static_cast<size_t>(fault.value)));
            writeAll(client, out);
            // A truncated reply is followed by a close, so the reader meets the end of the stream
            // instead of waiting for the missing bytes.
            if (fault.kind == Fault::CloseAfterReply || fault.kind == Fault::Truncate ||
                fault.kind == Fault::ResetAfterReply)
                drop(fault.kind == Fault::ResetAfterReply);
        }
    }
    // The client sockets belong to this thread alone, so it closes those still open before it
    // ends.
    for (int c : clients)
        ::close(c);
}

} // namespace tolmsim
