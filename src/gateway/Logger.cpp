#include "gateway/Logger.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/base/Strings.h"
#include "foundation/base/SystemClock.h"
#include "gateway/LineFormat.h"
#include "gateway/Mutex.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <locale>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace trivial_logger {
namespace {

constexpr size_t kPathSize = 4096;
constexpr size_t kBridgeBufferSize = 2048;

constexpr const char* kModuleNames[tri_logger_t::LOG_MODULE_COUNT] = {
    "Undef   ", "Test    ", "Utils   ", "IO      ", "Ethernet", "Modem   ", "RSI     ",
    "AlarmEng", "Time    ", "System  ", "Update  ", "ZXB     ", "App     ", "Modbus  ",
    "CmdSMS  ", "LUA     ", "Access  ", "Web     ", "TIC     ", "INV     ", "ModBridg",
    "MqttWebS", "Sched   ", "Config  ", "Diag    ", "DataMana", "DScanner", "ModSlave",
};

// The colours of the message text, two select-graphic-rendition sequences each: white on red
// for errors and critical lines, otherwise the colour of the module that logs.
constexpr const char* kErrorColour = "\x1b[41m\x1b[1;37m";
constexpr const char* kDefaultColour = "\x1b[3m\x1b[30m";
constexpr const char* kResetColour = "\x1b[0m";
constexpr const char* kModuleColours[tri_logger_t::LOG_MODULE_COUNT] = {
    kDefaultColour,      // Undef
    kDefaultColour,      // Test
    "\x1b[3m\x1b[33m",   // Utils
    kDefaultColour,      // IO
    "\x1b[3m\x1b[30m",   // Ethernet
    kDefaultColour,      // Modem
    "\x1b[3m\x1b[30m",   // RSI
    kDefaultColour,      // AlarmEng
    "\x1b[3m\x1b[36m",   // Time
    "\x1b[42m\x1b[30m",  // System
    "\x1b[3m\x1b[1;34m", // Update
    "\x1b[3m\x1b[1;35m", // ZXB
    "\x1b[40m\x1b[34m",  // App
    kDefaultColour,      // Modbus
    kDefaultColour,      // CmdSMS
    "\x1b[3m\x1b[30m",   // LUA
    kDefaultColour,      // Access
    kDefaultColour,      // Web
    kDefaultColour,      // TIC
    kDefaultColour,      // INV
    kDefaultColour,      // ModBridg
    kDefaultColour,      // MqttWebS
    kDefaultColour,      // Sched
    kDefaultColour,      // Config
    kDefaultColour,      // Diag
    kDefaultColour,      // DataMana
    kDefaultColour,      // DScanner
    kDefaultColour,      // ModSlave
};

const char* MessageColour(int module, int level, bool bridged) {
    if (level >= tri_logger_t::LOG_LEVEL_ERROR)
        return kErrorColour;
    if (bridged)
        return kDefaultColour;
    return kModuleColours[detail::tri_logger_impl::module_index(module)];
}

// The trace file's buffer: whole lines go out with one write each, and the file's size is
// counted rather than asked of the system, so the size check after every line costs no system
// call. A failed write drops what was buffered; the next line tries again.
class TraceFileBuf : public std::streambuf {
public:
    explicit TraceFileBuf(int fd) : m_fd(fd) {
        struct stat st = {};
        m_size = fstat(fd, &st) == 0 ? st.st_size : 0;
        m_wholeLines = m_size;
        setp(m_buffer, m_buffer + sizeof m_buffer);
    }
    ~TraceFileBuf() override {
        Drain();
        close(m_fd);
    }
    TraceFileBuf(const TraceFileBuf&) = delete;
    TraceFileBuf& operator=(const TraceFileBuf&) = delete;

    // The size of the file with what is still buffered.
    off_t size() const { return m_size + (pptr() - pbase()); }

    // A line's parts are copied in without the stream's virtual calls when they fit; false when
    // a write to make room failed.
    bool append(const char* text, size_t len) {
        if (static_cast<size_t>(epptr() - pptr()) >= len) {
            memcpy(pptr(), text, len);
            pbump(static_cast<int>(len));
            return true;
        }
        const auto n = static_cast<std::streamsize>(len);
        return sputn(text, n) == n;
    }
    bool flush() { return Drain(); }

protected:
    int_type overflow(int_type c) override {
        if (!Drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return Drain() ? 0 : -1; }

    // Only the current position is known: the size of the file with what is still buffered.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (off != 0 || dir != std::ios_base::cur)
            return pos_type(off_type(-1));
        return pos_type(size());
    }

private:
    bool Drain() {
        const char* data = pbase();
        const size_t total = static_cast<size_t>(pptr() - pbase());
        // A line is synced as soon as it ends: the last byte is its end but when a long line
        // filled the buffer.
        const void* lastEnd = total > 0 && data[total - 1] == '\n' ? data + total - 1 : memrchr(data, '\n', total);
        size_t left = total;
        bool ok = true;
        while (left > 0) {
            ssize_t n = write(m_fd, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            data += n;
            left -= static_cast<size_t>(n);
            m_size += n;
        }
        if (ok && lastEnd != nullptr)
            m_wholeLines = m_size - static_cast<off_t>(total - (static_cast<const char*>(lastEnd) - pbase()) - 1);
        else if (!ok && ftruncate(m_fd, m_wholeLines) == 0)
            // A full disk cut the write short: the file goes back to its last whole line, so that
            // the next line never starts glued to half of one.
            m_size = m_wholeLines;
        setp(m_buffer, m_buffer + sizeof m_buffer);
        return ok;
    }

    int m_fd;
    off_t m_size;
    off_t m_wholeLines; // the size of the file up to the end of its last whole line
    char m_buffer[8192];
};

// The numbers of the trace lines in the stream's default format (integers in decimal, reals as
// "%g" with the stream's precision, no width, sign or point flags) written with std::to_chars:
// the same characters as the standard facet, which looks up the locale and formats a real
// through vsnprintf, a good part of a line's cost. Any other format goes to the standard facet.
// The trace stream's locale is the classic one (the program never sets another), whose numbers
// have no grouping and a "." point.
class LineNumPut : public std::num_put<char> {
protected:
    iter_type do_put(iter_type out, std::ios_base& io, char fill, long v) const override {
        return PlainInteger(io) ? Digits(out, v) : std::num_put<char>::do_put(out, io, fill, v);
    }
    iter_type do_put(iter_type out, std::ios_base& io, char fill, unsigned long v) const override {
        return PlainInteger(io) ? Digits(out, v) : std::num_put<char>::do_put(out, io, fill, v);
    }
    iter_type do_put(iter_type out, std::ios_base& io, char fill, long long v) const override {
        return PlainInteger(io) ? Digits(out, v) : std::num_put<char>::do_put(out, io, fill, v);
    }
    iter_type do_put(iter_type out, std::ios_base& io, char fill, unsigned long long v) const override {
        return PlainInteger(io) ? Digits(out, v) : std::num_put<char>::do_put(out, io, fill, v);
    }
    iter_type do_put(iter_type out, std::ios_base& io, char fill, double v) const override {
        constexpr std::ios_base::fmtflags kNotPlain =
            std::ios_base::floatfield | std::ios_base::showpoint | std::ios_base::showpos | std::ios_base::uppercase;
        // A negative precision means the default of 6, as for the standard facet.
        const std::streamsize precision = io.precision() < 0 ? 6 : io.precision();
        if ((io.flags() & kNotPlain) != 0 || io.width() != 0 || precision > kMaxPrecision)
            return std::num_put<char>::do_put(out, io, fill, v);
        char text[kMaxPrecision + 32];
        char* end = PutReal(text, text + sizeof text, v, std::chars_format::general, static_cast<int>(precision));
        if (end == nullptr)
            return std::num_put<char>::do_put(out, io, fill, v);
        return std::copy(text, end, out);
    }

private:
    static constexpr std::streamsize kMaxPrecision = 40;

    static bool PlainInteger(const std::ios_base& io) {
        const std::ios_base::fmtflags base = io.flags() & std::ios_base::basefield;
        return (base == std::ios_base::dec || base == 0) && (io.flags() & std::ios_base::showpos) == 0 &&
               io.width() == 0;
    }
    template <class Integer> static iter_type Digits(iter_type out, Integer v) {
        char text[24]; // the longest, a 64-bit integer in base 10, fits
        return std::copy(text, PutInteger(text, text + sizeof text, v), out);
    }
};

// The state of the writing side. It is created on first use and never destroyed, so that a
// thread or a static destructor that logs late in the process still finds it.
struct WriteState {
    Mutex mutex{Mutex::MUTEX_TYPE_RECURSIVE};
    // The header's date and time to the second, "[YYYY-MM-DD HH:MM:SS.", formatted once for all
    // the lines of that second (and again when the time zone changes).
    time_t dateSecond = -1;
    long dateZone = 0;
    const char* dateZoneName = nullptr;
    char date[48] = {};
    size_t dateLen = 0;
    std::unique_ptr<TraceFileBuf> buffer;
    std::ostream stream{nullptr}; // without a buffer: failed, every write is dropped

    WriteState() { stream.imbue(std::locale(std::locale::classic(), new LineNumPut)); }
    bool openTried = false;
    char path[kPathSize] = {};
    char base[kPathSize] = {};
};

constinit std::atomic<WriteState*> s_state{nullptr};

WriteState& CreateState() {
    static WriteState* s_created = new WriteState(); // once, whichever threads race to it
    s_state.store(s_created, std::memory_order_release);
    return *s_created;
}

// A line asks for the state some ten times: the test of a state already created stays inline.
inline WriteState& State() {
    if (WriteState* st = s_state.load(std::memory_order_acquire))
        return *st;
    return CreateState();
}

int ClampLevel(int level) {
    return std::clamp(level, 0, static_cast<int>(tri_logger_t::LOG_LEVEL_CRIT));
}

// Opens the current file at st.path; the stream stays failed when that is impossible. The
// descriptor is close-on-exec: outside programs never inherit the trace file.
void OpenCurrent(WriteState& st) {
    st.buffer.reset();
    st.stream.rdbuf(nullptr);
    int fd = open(st.path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        U_ASSERT_MSG("Open failed %d", errno);
        return;
    }
    st.buffer = std::make_unique<TraceFileBuf>(fd);
    st.stream.rdbuf(st.buffer.get());
    st.stream.clear();
}

void Open(WriteState& st) {
    st.openTried = true;
    if (U_BoardPath(st.base, sizeof st.base, base_path) != 0 || U_BoardPath(st.path, sizeof st.path, filename) != 0) {
        U_ASSERT_MSG("Board path too long for %s", filename);
        st.buffer.reset();
        st.stream.rdbuf(nullptr);
        return;
    }
    OpenCurrent(st);
}

// The stream of the current line; the caller holds the lock.
std::ostream& Stream() {
    WriteState& st = State();
    if (!st.openTried)
        Open(st);
    return st.stream;
}

// At the start of a line: a write that failed before (a full disk) does not keep the later lines
// out.
void ClearFailedWrite() {
    WriteState& st = State();
    if (st.buffer && !st.stream.good())
        st.stream.clear();
}

// Writes straight into the trace file's buffer. The stream's own write passes its guard on every
// call, a good part of the cost of a line made of a few writes. While the stream has failed the
// text is dropped, as the stream's own writes drop it, until the next line clears the failure.
void Put(const char* text, size_t len) {
    WriteState& st = State();
    if (!st.buffer || !st.stream.good())
        return;
    if (!st.buffer->append(text, len))
        st.stream.setstate(std::ios_base::badbit);
}

// False when the name does not fit its buffer (it is then not used).
bool RotatedName(char* out, const char* base, int index) {
    int n = snprintf(out, kPathSize, rotated_format, base, index);
    return n > 0 && static_cast<size_t>(n) < kPathSize;
}

int LoggerLevelOfSyslogLevel(int level) {
    switch (level) {
    case 0:
    case 1:
    case 2:
        return tri_logger_t::LOG_LEVEL_CRIT;
    case 3:
        return tri_logger_t::LOG_LEVEL_ERROR;
    case 4:
        return tri_logger_t::LOG_LEVEL_WARNING;
    case 5:
        return tri_logger_t::LOG_LEVEL_NOTICE;
    case 6:
        return tri_logger_t::LOG_LEVEL_INFO;
    case 7:
        return tri_logger_t::LOG_LEVEL_DEBUG;
    default:
        return tri_logger_t::LOG_LEVEL_NOTICE;
    }
}

// The base library's modules 1 to 27 log into the trace file from the start of the process.
bool InstallBridge() {
    for (unsigned module = 1; module < tri_logger_t::LOG_MODULE_COUNT; ++module) {
        int ret = U_LogSetFunction2(module, VLogForLogger);
        if (ret != 0)
            U_ASSERT_MSG("U_LogSetFunction2 failed %d for module %u", ret, module);
        ret = U_LogSetMaskUpTo(module, INT_MAX);
        if (ret != 0)
            U_ASSERT_MSG("U_LogSetMaskUpTo failed %d for module %u", ret, module);
    }
    return true;
}

[[maybe_unused]] const bool s_bridgeInstalled = InstallBridge();

} // namespace

int tri_logger_t::module_log_level(LOG_MODULE_ENUM module) const {
    return detail::tri_logger_impl::levels_[detail::tri_logger_impl::module_index(module)].load(
        std::memory_order_relaxed);
}

void tri_logger_t::set_module_log_level(LOG_MODULE_ENUM module, LOG_LEVEL_ENUM level) {
    detail::tri_logger_impl::levels_[detail::tri_logger_impl::module_index(module)].store(ClampLevel(level),
                                                                                          std::memory_order_relaxed);
}

void tri_logger_t::set_module_log_level(const std::string& name, LOG_LEVEL_ENUM level) {
    for (int module = 0; module < LOG_MODULE_COUNT; ++module) {
        if (std::string_view(kModuleNames[module]).find(name) != std::string_view::npos) {
            set_module_log_level(static_cast<LOG_MODULE_ENUM>(module), level);
            return;
        }
    }
}

void tri_logger_t::set_log_level(LOG_LEVEL_ENUM level) {
    for (auto& threshold : detail::tri_logger_impl::levels_)
        threshold.store(ClampLevel(level), std::memory_order_relaxed);
}

void tri_logger_t::activate(bool on) {
    detail::tri_logger_impl::is_activated_.store(on, std::memory_order_relaxed);
}

void tri_logger_t::setcolor(bool on) {
    detail::tri_logger_impl::is_colored_.store(on, std::memory_order_relaxed);
}

void tri_logger_t::lock() {
    State().mutex.Lock();
}

void tri_logger_t::unlock() {
    State().mutex.Unlock();
}

namespace {

// "00" to "99": the six digits of a header's microseconds are written as three pairs, each
// pair's two characters copied from this table.
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// "[YYYY-MM-DD HH:MM:SS.uuuuuu]" into `text` (at least kTimestampSize bytes); its length.
constexpr size_t kTimestampSize = sizeof WriteState::date + 8;
size_t FormatTimestamp(char* text) {
    WriteState& st = State();
    struct timespec now = {};
    (void)U_GetSystemClock(&now); // a failed read leaves the epoch, still a readable stamp
    if (now.tv_sec != st.dateSecond || ::timezone != st.dateZone || tzname[0] != st.dateZoneName) {
        struct tm local = {};
        localtime_r(&now.tv_sec, &local);
        st.date[0] = '[';
        size_t n = strftime(st.date + 1, sizeof st.date - 2, "%F %T", &local);
        st.date[n + 1] = '.';
        st.dateLen = n + 2;
        st.dateSecond = now.tv_sec;
        st.dateZone = ::timezone;
        st.dateZoneName = tzname[0];
    }
    memcpy(text, st.date, sizeof st.date); // a copy of fixed size is a few moves, not a call
    char* p = text + st.dateLen;
    const auto micros = static_cast<unsigned>(now.tv_nsec / 1000 % 1000000);
    memcpy(p, kDigitPairs.data() + 2 * (micros / 10000), 2);
    memcpy(p + 2, kDigitPairs.data() + 2 * (micros / 100 % 100), 2);
    memcpy(p + 4, kDigitPairs.data() + 2 * (micros % 100), 2);
    p[6] = ']';
    return st.dateLen + 7;
}

// "[N]" into `text` (3 bytes); false for a level of more than one digit, never from the
// program, which logs at 1 to 7.
bool FormatLevel(char* text, unsigned level) {
    if (level > 9)
        return false;
    text[0] = '[';
    text[1] = static_cast<char>('0' + level);
    text[2] = ']';
    return true;
}

// "[name    ] " into `text` (11 bytes).
constexpr size_t kNameSize = 11;
void FormatName(char* text, const char* name) {
    text[0] = '[';
    memcpy(text + 1, name, 8);
    text[9] = ']';
    text[10] = ' ';
}

} // namespace

// The header goes to the stream in one write: every write is a pass through the stream's guard.
void tri_logger_t::print_header(LOG_LEVEL_ENUM level, LOG_MODULE_ENUM module) {
    std::ostream& os = Stream();
    ClearFailedWrite();
    char text[kTimestampSize + 3 + kNameSize];
    size_t n = FormatTimestamp(text);
    if (!FormatLevel(text + n, static_cast<unsigned>(level))) {
        os.write(text, static_cast<std::streamsize>(n));
        print_level(level);
        print_name(module);
        return;
    }
    n += 3;
    FormatName(text + n, get_module_name(module));
    Put(text, n + kNameSize);
}

void tri_logger_t::print_timestamp() {
    char text[kTimestampSize];
    Stream().write(text, static_cast<std::streamsize>(FormatTimestamp(text)));
}

void tri_logger_t::print_level(LOG_LEVEL_ENUM level) {
    char text[3];
    if (!FormatLevel(text, static_cast<unsigned>(level))) {
        Stream() << '[' << static_cast<int>(level) << ']';
        return;
    }
    Stream().write(text, sizeof text);
}

void tri_logger_t::print_name(LOG_MODULE_ENUM module) {
    char text[kNameSize];
    FormatName(text, get_module_name(module));
    Stream().write(text, sizeof text);
}

const char* tri_logger_t::get_module_name(LOG_MODULE_ENUM module) {
    return kModuleNames[detail::tri_logger_impl::module_index(module)];
}

std::ostream* tri_logger_t::ostream_ptr() {
    return &Stream();
}

// A line whose writes failed is neither ended nor counted: the failure is cleared at the next
// line, and what the buffer held was dropped with it.
void tri_logger_t::end_line() {
    WriteState& st = State();
    (void)Stream(); // a first line opens the file
    Put("\n", 1);
    if (!st.buffer || !st.stream.good())
        return;
    if (!st.buffer->flush()) {
        st.stream.setstate(std::ios_base::badbit);
        return;
    }
    if (st.buffer->size() > rotate_size)
        log_rotate(rotate_count);
}

void tri_logger_t::log_rotate(int count) {
    WriteState& st = State();
    LockScope scope(st.mutex);
    if (!st.openTried)
        Open(st);
    st.buffer.reset();
    st.stream.rdbuf(nullptr);
    char from[kPathSize];
    char to[kPathSize];
    // The oldest file is dropped first, so that no rename below replaces a file: a rename over an
    // existing file makes some file systems write the renamed file out at once, which would
    // stall the thread that logs for the time of a disk write.
    if (RotatedName(to, st.base, count))
        unlink(to); // a missing file is no error
    for (int i = count - 1; i >= 0; --i) {
        if (RotatedName(from, st.base, i) && RotatedName(to, st.base, i + 1))
            rename(from, to); // a missing older file is no error
    }
    if (RotatedName(to, st.base, 0))
        rename(st.path, to);
    OpenCurrent(st);
}

void detail::init_tri_logger_impl() {
    WriteState& st = State();
    LockScope scope(st.mutex);
    Open(st);
}

tri_line::tri_line(int module, int level, const char* file, int line, bool bridged) {
    tri_logger_t& logger = tri_logger();
    logger.lock();
    logger.print_header(static_cast<tri_logger_t::LOG_LEVEL_ENUM>(level),
                        static_cast<tri_logger_t::LOG_MODULE_ENUM>(module));
    m_stream = logger.ostream_ptr();
    if (level >= tri_logger_t::LOG_LEVEL_ERROR) {
        const char* slash = strrchr(file, '/');
        *m_stream << (slash != nullptr ? slash + 1 : file) << ':' << line << ' ';
    }
    m_colored = logger.is_colored();
    if (m_colored)
        *m_stream << MessageColour(module, level, bridged);
}

tri_line::~tri_line() {
    tri_logger_t& logger = tri_logger();
    try {
        if (m_colored)
            *m_stream << kResetColour;
        logger.end_line();
    } catch (...) {
        // A line that cannot be ended (no memory for the rotated stream) is lost, nothing more.
    }
    logger.unlock();
}

namespace {

// A bridged line holds texts from outside (a caller id, a payload, a server's reply, a script's
// error, a topic, an SMS): a line break among them would start a line of the trace without a
// header, one that reads as the system's own, and an escape would drive the terminal that shows
// it. Every control byte they bring reads as "?", so a call is one line whatever its arguments
// held; bytes above ASCII stay, names and texts in UTF-8 keep their letters. The line breaks of
// the format itself are the program's own layout (a list of settings, one a line): each starts a
// continuation line, and its other control bytes (a tab) read as a blank.
bool IsControlByte(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

void BlankControlByte(char& c) {
    if (IsControlByte(c))
        c = '?';
}

// Whether the eight bytes hold a control byte.
bool WordHasControlByte(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    // A byte's high bit is set in `below` when the byte is under 0x20, in `del` when it is 0x7f
    // (the xor makes it 0); bytes from 0x80 up never are.
    const uint64_t below = (word - 0x20 * kOnes) & ~word;
    const uint64_t delXor = word ^ (0x7f * kOnes);
    const uint64_t del = (delXor - kOnes) & ~delXor;
    return ((below | del) & kHighBits) != 0;
}

// Eight bytes at a time: a word without a control byte, the usual text, is passed over whole.
void BlankControlBytes(char* text, size_t len) {
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t word;
        memcpy(&word, text + i, sizeof word);
        if (!WordHasControlByte(word))
            continue;
        for (size_t k = i; k < i + 8; ++k)
            BlankControlByte(text[k]);
    }
    for (; i < len; ++i)
        BlankControlByte(text[i]);
}

// Whether the NUL-terminated text holds a control byte, eight bytes at a time while its length
// allows.
bool HasControlByte(const char* text, size_t len) {
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t word;
        memcpy(&word, text + i, sizeof word);
        if (WordHasControlByte(word))
            return true;
    }
    for (; i < len; ++i)
        if (IsControlByte(text[i]))
            return true;
    return false;
}

// For a format with control bytes of its own: the same arguments formatted once more with each of
// the format's control bytes made a blank tell them apart, as the bytes where the two texts differ
// are the format's (the arguments give both texts the same bytes at the same places). The
// format's line breaks stay, its other control bytes read as a blank, the arguments' as "?".
void BlankOutsideControlBytes(char* text, size_t len, const char* format, size_t formatLen, va_list args) {
    std::string plain(format, formatLen);
    for (char& c : plain)
        if (IsControlByte(c))
            c = ' ';
    char marks[kBridgeBufferSize];
    marks[0] = '\0';
    size_t written = 0;
    const int ret = U_StrVPrintfWithEllipsis2(marks, sizeof marks, &written, plain.c_str(), args);
    const bool comparable = (ret == 0 || ret == EWBUF2SHORT) && written >= len;
    for (size_t i = 0; i < len; ++i) {
        if (!IsControlByte(text[i]))
            continue;
        if (!comparable || marks[i] == text[i])
            text[i] = '?';
        else if (text[i] != '\n')
            text[i] = ' ';
    }
}

// The length of the formatted text up to its first NUL (at most `written`), without the ends of
// line that close it: the one count the line needs, its write takes the length as it is.
size_t LineLength(const char* text, size_t written) {
    size_t len = strnlen(text, written);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r'))
        --len;
    return len;
}

// The longest text that U_StrVPrintfWithEllipsis2 leaves whole in the bridge's buffer: the
// buffer less its NUL and the room it keeps for the ellipsis.
constexpr size_t kLongestWhole = kBridgeBufferSize - 4;

// The text of a bridged line and its length, or on a failure the buffer's size. Most formats
// hold only plain conversions, written here on a copy of the arguments; any other, or a text to
// be cut, is formatted by the base library from the arguments untouched.
size_t FormatLine(char (&text)[kBridgeBufferSize], const char* format, va_list args) {
    va_list attempt;
    va_copy(attempt, args);
    const size_t plain = FormatPlain(text, kLongestWhole, format, &attempt);
    va_end(attempt);
    if (plain != kNotPlain)
        return plain;
    text[0] = '\0';
    size_t written = 0;
    const int ret = U_StrVPrintfWithEllipsis2(text, sizeof text, &written, format, args);
    if (ret != 0 && ret != EWBUF2SHORT)
        U_ASSERT_MSG("U_StrVPrintfWithEllipsis2 failed %d", ret);
    // What was written, or on a failure what the buffer holds.
    return ret == 0 || ret == EWBUF2SHORT ? written : sizeof text;
}

} // namespace

void VLogForLogger(unsigned module, int level, unsigned /*flags*/, const char* format, va_list args) {
    if (module >= tri_logger_t::LOG_MODULE_COUNT || format == nullptr)
        return;
    const int loggerLevel = LoggerLevelOfSyslogLevel(level);
    if (!tri_logger().is_enabled(static_cast<int>(module), loggerLevel))
        return;
    // A format with line breaks of its own is rare (a list of settings): only it is looked at twice.
    // The line end most formats close with is cut from the line anyway, so it does not count.
    const size_t formatLen = strlen(format);
    const bool ownControlBytes = HasControlByte(format, LineLength(format, formatLen));
    va_list again;
    if (ownControlBytes)
        va_copy(again, args);
    char text[kBridgeBufferSize];
    const size_t len = LineLength(text, FormatLine(text, format, args));
    if (ownControlBytes) {
        BlankOutsideControlBytes(text, len, format, formatLen, again);
        va_end(again);
    } else {
        BlankControlBytes(text, len);
    }
    tri_line line(static_cast<int>(module), loggerLevel, __FILE__, __LINE__, true);
    Put(text, len);
}

} // namespace trivial_logger
