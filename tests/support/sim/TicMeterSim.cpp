/*
 * Plays a meter that keeps sending frames of labelled groups on a line from a thread of its own.
 * Each round of run compares the line's speed with the meter's, takes the next scripted fault,
 * builds a frame around it and sends it in timed chunks, or sends noise when the speeds differ.
 * Settings, script and counters are shared with the caller's threads under m_mutex. The wake pipe
 * ends the thread's waits, so stop must come before the descriptor is closed.
 */
#include "support/sim/TicMeterSim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <stdexcept>

namespace tolmsim {

namespace {

constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, LF = 0x0A, CR = 0x0D;
constexpr long kBitsPerChar = 10; // start, 7 data, parity, stop

// What the constructor copies into a simulator; later setter calls change that copy and leave the
// sample as it is.
struct TypeSample {
    const char* type;
    long speed;
    char separator;
    TicMeterSim::Checksum checksum;
    std::vector<TicGroup> groups;
};

using C = TicMeterSim::Checksum;

// A frame's worth of groups of each type, values as such meters send them; enough labels for the
// type to be told from the others.
const std::vector<TypeSample>& Samples() {
    // Built once, on the first call, and kept for the program's life, so the references handed out
    // by SampleOf stay valid.
    static const std::vector<TypeSample> samples = {
        {"CBEMM",
         1200,
         ' ',
         C::WithoutSeparator,
         {{"ADCO", "031762120010", ""},
          {"OPTARIF", "BASE", ""},
          {"ISOUSC", "30", ""},
          {"BASE", "002809718", ""},
          {"PTEC", "TH..", ""},
          {"IINST", "002", ""},
          {"IMAX", "035", ""},
          {"HHPHC", "A", ""},
          {"MOTDETAT", "000000", ""}}},
        {"CBEMM-ICC",
         1200,
         ' ',
         C::WithoutSeparator,
         {{"ADCO", "031762120011", ""},
          {"OPTARIF", "HC..", ""},
          {"ISOUSC", "45", ""},
          {"HCHC", "012345678", ""},
          {"HCHP", "023456789", ""},
          {"PTEC", "HP..", ""},
          {"IINST", "005", ""},
          {"IMAX", "042", ""},
          {"PAPP", "01150", ""},
          {"HHPHC", "D", ""},
          {"MOTDETAT", "000000", ""}}},
        {"CBEMT",
         1200,
         ' ',
         C::WithoutSeparator,
         {{"ADCO", "041234567890", ""},
          {"OPTARIF", "BASE", ""},
          {"ISOUSC", "20", ""},
          {"BASE", "000456789", ""},
          {"PTEC", "TH..", ""},
          {"IINST1", "001", ""},
          {"IINST2", "000", ""},
          {"IINST3", "002", ""},
          {"IMAX1", "060", ""},
          {"IMAX2", "060", ""},
          {"IMAX3", "060", ""},
          {"PMAX", "03000", ""},
          {"PAPP", "00430", ""},
          {"HHPHC", "A", ""},
          {"MOTDETAT", "000000", ""},
          {"PPOT", "00", ""}}},
        {"CJE",
         1200,
         ' ',
         C::WithoutSeparator,
         {{"JAUNE", "15:21 HPH 00123 00000 00000 00 00", ""},
          {"ENERG", "012345 000000 000000 000000 000000 000000", ""},
          {"PERCC", "00 00 00 00", ""},
          {"PMAXC", "00150 00000 00000 00000", ""},
          {"PSOUSC", "00018 00018 00018 00018", ""},
          {"FCOU", "01 02", ""}}},
        {"ICE2Q",
         1200,
         ' ',
         C::WithoutSeparator,
         {{"CONTRAT", "C1234567", ""},
          {"DATECOUR", "16 12 26 15 21", ""},
          {"EA", "000123456", ""},
          {"ERP", "00000012345", ""},
          {"PTCOUR", "HPH", ""},
          {"PREAVIS", "   ", ""},
          {"KDC", "0100", ""},
          {"PSP", "0000250", ""},
          {"PA1MN", "0000123", ""},
          {"TGPHI", "0.400000", ""}}},
        {"ICE4Q",
         1200,
         '\t',
         C::WithSeparator,
         {{"CONTRAT", "C7654321", ""},
          {"DATECOUR", "16/12/26 15:21:00", ""},
          {"EA", "000654321", ""},
          {"ERP", "00000054321", ""},
          {"ERN", "00000000012", ""},
          {"PTCOUR", "P", ""},
          {"Appli", "CONSOPROD", ""},
          {"INJECTION", "OUI", ""},
          {"UMOY", "0230", ""},
          {"PA1Min.", "0000120", ""},
          {"P1", "000000250", ""}}},
        {"PME-PMI",
         1200,
         ' ',
         C::WithoutSeparator,
         {{"ADS", "041436028024", ""},
          {"MESURES1", "BT 4 SUP36", ""},
          {"DATE", "16/12/26 15:21:03", ""},
          {"EA_s", "000000123456", ""},
          {"ER+_s", "000000001234", ""},
          {"ER-_s", "000000000012", ""},
          {"PTCOUR1", "HPH", ""},
          {"PREAVIS", "NON", ""},
          {"TGPHI_s", "0.123456", ""}}},
        {"SAPHIR",
         1200,
         '\t',
         C::WithSeparator,
         {{"ADS", "041436028025", ""},
          {"LG_TRM", "0000001234", ""},
          {"MESSAGE", "PAS DE MESSAGE", ""},
          {"DATE", "16/12/26 15:21:03", ""},
          {"EAS", "00000123456", ""},
          {"ER+S", "0000000001234", ""},
          {"ER-S", "0000000000012", ""},
          {"PTCOURD", "HPH", ""},
          {"TD", "01", ""},
          {"UMOY1", "00023100", ""}}},
        {"LINKY",
         9600,
         '\t',
         C::WithSeparator,
         {{"ADSC", "041876097467", ""},
          {"VTIC", "02", ""},
          {"DATE", "", "H261216152103"},
          {"NGTF", "      BASE      ", ""},
          {"LTARF", "      BASE      ", ""},
          {"EAST", "000123456", ""},
          {"EASF01", "000123456", ""},
          {"IRMS1", "002", ""},
          {"URMS1", "231", ""},
          {"PREF", "06", ""},
          {"PCOUP", "06", ""},
          {"SINSTS", "00452", ""},
          {"SMAXSN", "02410", "H261216071530"},
          {"STGE", "003A0001", ""},
          {"MSG1", "PAS DE          MESSAGE         ", ""},
          {"NJOURF+1", "00", ""},
          {"PJOURF+1", "00008001 NONUTILE NONUTILE NONUTILE", ""}}},
    };
    return samples;
}

// The name must match exactly, including case; an unknown one throws, which makes the constructor
// fail.
const TypeSample& SampleOf(const std::string& type) {
    for (const TypeSample& sample : Samples()) {
        if (type == sample.type)
            return sample;
    }
    throw std::invalid_argument("TIC simulator: unknown meter type " + type);
}

// The line's speed in baud as the pty reads it back; 0 when it is none of these.
long LineSpeed(int fd) {
    struct termios attributes;
    if (tcgetattr(fd, &attributes) != 0)
        return 0;
    // Termios speed codes need not equal the baud figure, hence the table.
    static const std::pair<speed_t, long> speeds[] = {
        {B300, 300},   {B600, 600},     {B1200, 1200},   {B2400, 2400},   {B4800, 4800},
        {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
    };
    const speed_t code = cfgetispeed(&attributes);
    for (const auto& [c, baud] : speeds) {
        if (c == code)
            return baud;
    }
    return 0;
}

} // namespace

TicMeterSim::TicMeterSim(const std::string& type) {
    const TypeSample& sample = SampleOf(type);
    m_speed = sample.speed;
    m_separator = sample.separator;
    m_checksum = sample.checksum;
    m_groups = sample.groups;
    // Made last, so an unknown type throws before there are descriptors to close. The read end
    // must not block, or the draining loop in stop would hang once the pipe is empty.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("TIC simulator: no pipe");
}

TicMeterSim::~TicMeterSim() {
    // The thread polls the pipe and must be joined before both ends are closed.
    stop();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

const std::vector<std::string>& TicMeterSim::Types() {
    static const std::vector<std::string> types = [] {
        std::vector<std::string> names;
        for (const TypeSample& sample : Samples())
            names.emplace_back(sample.type);
        return names;
    }();
    return types;
}

void TicMeterSim::start(int fd) {
    // Set before the thread exists, so run can read it without the lock. The descriptor remains
    // the caller's to close, and a running simulator must be stopped before it is started again.
    m_fd = fd;
    m_thread = std::thread([this] { run(); });
}

void TicMeterSim::stop() {
    if (!m_thread.joinable())
        return;
    // The thread polls for this byte but does not read it, so each later wait ends at once too,
    // however deep in sending the thread is.
    const char one = 1;
    (void)!::write(m_wake[1], &one, 1);
    m_thread.join();
    char drain[16];
    // Removes the wake byte; left there, it would end the next run as soon as it started.
    while (::read(m_wake[0], drain, sizeof drain) > 0) {
    }
}

void TicMeterSim::setSpeed(long baud) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_speed = baud;
}

void TicMeterSim::setSeparator(char separator) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_separator = separator;
}

void TicMeterSim::setChecksum(Checksum variant) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checksum = variant;
}

void TicMeterSim::setPaced(bool paced) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paced = paced;
}

void TicMeterSim::setGroups(std::vector<TicGroup> groups) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_groups = std::move(groups);
}

void TicMeterSim::script(std::vector<TicFault> faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Appends to what is still waiting, so several calls queue their faults in order.
    m_script.insert(m_script.end(), faults.begin(), faults.end());
}

long TicMeterSim::speed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_speed;
}

std::vector<TicGroup> TicMeterSim::groups() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_groups;
}

int TicMeterSim::frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

long TicMeterSim::garbage() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_garbage;
}

long TicMeterSim::lineSpeed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lineSpeed;
}

// Computed here on purpose: the simulator must not share the code it checks.
char TicMeterSim::checksum(const std::string& bytes) {
    // The result lies between 0x20 and 0x5F, thus always printable. For "HHPHC A" the sum is 460,
    // whose low six bits are 12, giving 0x2C, a comma.
    unsigned sum = 0;
    for (unsigned char c : bytes)
        sum += c;
    return static_cast<char>((sum & 0x3F) + 0x20);
}

// Reads the separator and checksum variant without locking: frame calls it with m_mutex held, and
// locking again here would deadlock.
std::string TicMeterSim::group(const TicGroup& g, bool badChecksum) const {
    std::string body = g.label + m_separator;
    // A group without a timestamp leaves out the field and its separator, so the value directly
    // follows the label.
    if (!g.timestamp.empty())
        body += g.timestamp + m_separator;
    body += g.value;
    const char without = checksum(body);
    const char with = checksum(body + m_separator);
    char check = m_checksum == Checksum::WithSeparator ? with : without;
    // The wrong character must differ from both variants, or a receiver that accepts either would
    // take the group as good. With 0x20 and 0x40 as the right ones, the search ends at 0x21.
    if (badChecksum) {
        check = 0x20;
        while (check == without || check == with)
            ++check;
    }
    return std::string(1, LF) + body + m_separator + check + CR;
}

std::string TicMeterSim::frame(const TicFault& fault) const {
    // Held for the whole build, so a setter called meanwhile cannot mix old and new settings
    // within one frame.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (fault.kind == TicFault::Silence)
        return {};
    std::string out(1, STX);
    for (size_t i = 0; i < m_groups.size(); ++i) {
        // For BadChecksum and Eot the fault's value is the index of the group to spoil; an index
        // outside the list matches none and the frame comes out whole.
        const bool target = static_cast<int>(i) == fault.value;
        std::string text = group(m_groups[i], fault.kind == TicFault::BadChecksum && target);
        // Cuts the frame inside the group: an 11-byte group text leaves 5 bytes, then EOT, with no
        // further groups and no ETX.
        if (fault.kind == TicFault::Eot && target)
            return out + text.substr(0, text.size() / 2) + EOT;
        out += text;
    }
    if (fault.kind != TicFault::NoEtx)
        out += ETX;
    return out;
}

TicFault TicMeterSim::nextFault() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no script left, a default fault is returned.
    if (m_script.empty())
        return {};
    TicFault fault = m_script.front();
    m_script.pop_front();
    return fault;
}

bool TicMeterSim::rest(std::chrono::milliseconds time) const {
    pollfd p{m_wake[0], POLLIN, 0};
    // True when the time passed undisturbed, false when the wake byte is there or poll fails. A
    // time of 0 just tests for a stop without waiting.
    return poll(&p, 1, static_cast<int>(time.count())) == 0;
}

bool TicMeterSim::writeAll(const char* data, size_t size) const {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // A full output buffer or an interrupted call is worth another try; other errors give up
        // on the data.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // Waits for room on the line or for a stop. After 100 ms with neither, the loop simply
        // tries the write again.
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, 100) > 0 && (fds[1].revents & POLLIN) != 0)
            return false;
    }
    return true;
}

bool TicMeterSim::atMeterSpeed() {
    const long line = LineSpeed(m_fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded on each check, so lineSpeed() reports what the thread last saw, even when it does
    // not match.
    m_lineSpeed = line;
    return line == m_speed;
}

// Chunks of at most 16 bytes, each followed by its time on the wire; a chunk that meets the
// line at another speed goes out as garbage instead.
void TicMeterSim::sendPaced(const std::string& bytes) {
    bool paced;
    long speed;
    {
        // Copied once so that the lock is not held through the slow writes and rests below, which
        // would block the setters and getters.
        std::lock_guard<std::mutex> lock(m_mutex);
        paced = m_paced;
        speed = m_speed;
    }
    const size_t chunk = paced ? 16 : 256;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t size = std::min(chunk, bytes.size() - at);
        // Checked before each chunk because the other end may change the speed in mid-frame; the
        // remainder of the frame is then dropped.
        if (!atMeterSpeed()) {
            sendGarbage();
            return;
        }
        if (!writeAll(bytes.data() + at, size))
            return;
        // At 1200 baud a full chunk takes 16 * 10 * 1000 / 1200 = 133 ms, rounded down; at 9600 it
        // takes 16 ms. A stop during the rest abandons the frame.
        if (paced && !rest(std::chrono::milliseconds(static_cast<long>(size) * kBitsPerChar * 1000 / speed)))
            return;
    }
    // Keeps a short gap between frames when nothing else slows the loop.
    if (!paced)
        (void)rest(std::chrono::milliseconds(20));
}

// What a receiver at another speed makes of the meter's bytes: high-bit noise, 16 bytes about
// every 100 ms.
void TicMeterSim::sendGarbage() {
    static std::mt19937 generator(12);
    std::string noise(16, '\0');
    // The top bit is set in each byte, so none can equal STX, ETX, EOT or another character of a
    // real frame.
    for (char& c : noise)
        c = static_cast<char>(0x80 | (generator() & 0x7F));
    if (!writeAll(noise.data(), noise.size()))
        return;
    {
        // Counted after the write, so noise that could not be sent in full is left out of
        // garbage().
        std::lock_guard<std::mutex> lock(m_mutex);
        m_garbage += static_cast<long>(noise.size());
    }
    (void)rest(std::chrono::milliseconds(100));
}

void TicMeterSim::run() {
    while (rest(std::chrono::milliseconds(0))) {
        // Tested before a fault is taken, so the script is not used up while the line is at
        // another speed.
        if (!atMeterSpeed()) {
            sendGarbage();
            continue;
        }
        const TicFault fault = nextFault();
        // The fault's value is a time in milliseconds here, and the silence does not count as a
        // frame.
        if (fault.kind == TicFault::Silence) {
            (void)rest(std::chrono::milliseconds(fault.value));
            continue;
        }
        const std::string bytes = frame(fault);
        {
            // Counted before sending, so frames() includes a frame still on its way or later cut
            // short.
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_frames;
        }
        sendPaced(bytes);
    }
}

} // namespace tolmsim
