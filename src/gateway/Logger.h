// The trace log of the process: one text line per statement in "/APP/data/log/trace.log" (under
// the board root), each with a header carrying the local time to the microsecond, the numeric
// level and the eight-character name of its log module:
//
//     [2024-05-03 14:02:07.004512][3][Time    ] message
//
// Error and critical lines (levels 6 and 7) carry the source file's base name and line after
// the header. Each of the 28 log modules has its own threshold; a line is written when its level
// is at least that threshold (2 for every module at start). The file is rotated once it has
// grown past 204800 bytes: "trace.log" becomes "trace_0.log", older files move up by one and at
// most ten of them ("trace_0.log" newest to "trace_9.log" oldest) are kept.
//
// The message text can be coloured with ANSI sequences (setcolor): white on red for errors and
// critical lines, otherwise a colour per module; the header and the source position never are.
// Colouring is off at start and the program leaves it off.
//
// Everything the base library logs for modules 1 to 27 (U_Log and its level functions) reaches
// this file too, through a sink that maps the library's syslog-numbered levels onto ours.
//
// In the program's own code a line is one statement:
//
//     TRI_LOG(LOG_MODULE_TIME, LOG_LEVEL_NOTICE, "Timezone set to " << zone);
//
// A statement whose level does not pass costs one flag test and one threshold read: the message
// is not built. A written line is flushed at once, so the file is complete up to the last line
// when the process dies. Lines from different threads never interleave: every write, and a
// rotation, happens under one recursive mutex, the innermost lock of the process (a thread that
// holds it may log again).
//
// The file is opened when the first line is written, not during static initialisation, so that
// nothing reaches the file system before main. A file that cannot be opened is reported once
// through the assertion sink; its lines are then lost until the logger is opened again.
#pragma once

#include <atomic>
#include <cstdarg>
#include <ostream>
#include <string>

namespace trivial_logger {

// Board paths of the trace file: the base path, the current file, and the format of the older
// files (the base path and 0 to 9).
constexpr const char* base_path = "/APP/data/log/trace";
constexpr const char* filename = "/APP/data/log/trace.log";
constexpr const char* rotated_format = "%s_%d.log";
// The file is rotated once a line has brought it past this size.
constexpr long rotate_size = 204800;
// log_rotate(rotate_count) keeps the older files 0 to rotate_count (ten of them).
constexpr int rotate_count = 9;

class tri_logger_t {
public:
    enum LOG_MODULE_ENUM : int {
        LOG_MODULE_UNDEF = 0,
        LOG_MODULE_TEST = 1,
        LOG_MODULE_UTILS = 2,
        LOG_MODULE_IO = 3,
        LOG_MODULE_ETHERNET = 4,
        LOG_MODULE_MODEM = 5,
        LOG_MODULE_RSI = 6,
        LOG_MODULE_ALARM_ENGINE = 7,
        LOG_MODULE_TIME = 8,
        LOG_MODULE_SYSTEM = 9,
        LOG_MODULE_UPDATE = 10,
        LOG_MODULE_ZXB = 11,
        LOG_MODULE_APP = 12,
        LOG_MODULE_MODBUS = 13,
        LOG_MODULE_CMD_SMS = 14,
        LOG_MODULE_LUA = 15,
        LOG_MODULE_ACCESS = 16,
        LOG_MODULE_WEB = 17,
        LOG_MODULE_TIC = 18,
        LOG_MODULE_INV = 19,
        LOG_MODULE_MODBUS_BRIDGE = 20,
        LOG_MODULE_MQTT_WEBSERVICE = 21,
        LOG_MODULE_SCHED = 22,
        LOG_MODULE_CONFIG = 23,
        LOG_MODULE_DIAG = 24,
        LOG_MODULE_DATA_MANAGER = 25,
        LOG_MODULE_DSCANNER = 26,
        LOG_MODULE_MODBUS_SLAVE = 27,
        LOG_MODULE_COUNT = 28,
    };

    // Ascending severity, unlike the syslog numbering of the base library.
    enum LOG_LEVEL_ENUM : int {
        LOG_LEVEL_DEBUG = 1,
        LOG_LEVEL_INFO = 2,
        LOG_LEVEL_NOTICE = 3,
        LOG_LEVEL_WARNING = 4,
        LOG_LEVEL_MAJOR = 5,
        LOG_LEVEL_ERROR = 6,
        LOG_LEVEL_CRIT = 7,
    };

    // The threshold of a module. A module number outside 0 to 27 is taken as the nearest one.
    int module_log_level(LOG_MODULE_ENUM module) const;
    // Sets one threshold. The values may come from the settings: a module number outside 0 to 27
    // is taken as the nearest one, a level outside 0 to 7 as the nearest bound.
    void set_module_log_level(LOG_MODULE_ENUM module, LOG_LEVEL_ENUM level);
    // Sets the threshold of the first module, in number order, whose printed (blank-padded) name
    // contains `name`; no match changes nothing. The empty name matches module 0.
    void set_module_log_level(const std::string& name, LOG_LEVEL_ENUM level);
    // Sets every threshold (a level outside 0 to 7 as the nearest bound).
    void set_log_level(LOG_LEVEL_ENUM level);

    void activate(bool on);
    bool is_activated() const;
    // ANSI colouring of the message text (never of the header or the source position); off at
    // start.
    void setcolor(bool on);
    bool is_colored() const;

    // The filter of a statement: activated and the level at least the module's threshold.
    bool is_enabled(int module, int level) const;

    // The write lock. Between lock() and unlock() a caller writes one line: print_header, the
    // message on *ostream_ptr(), then end_line.
    void lock();
    void unlock();
    void print_header(LOG_LEVEL_ENUM level, LOG_MODULE_ENUM module);
    void print_timestamp();
    void print_level(LOG_LEVEL_ENUM level);
    void print_name(LOG_MODULE_ENUM module);
    std::ostream* ostream_ptr();
    // Ends the line: newline, flush, and the rotation once the file has grown past rotate_size.
    void end_line();
    // Rotates the file keeping the older files 0 to count.
    void log_rotate(int count);

    // The printed name, always eight characters.
    static const char* get_module_name(LOG_MODULE_ENUM module);
};

// The one logger. Its state is constant-initialised, so it is usable from any static initialiser.
inline tri_logger_t& tri_logger() {
    static constinit tri_logger_t instance;
    return instance;
}

// The base library's sink for modules 1 to 27: formats the text into 2048 bytes (a longer one
// is cut to 2044 characters and "..."), drops trailing line ends, maps the syslog level (0 to 2
// critical, 3 error, 4 warning, 5 notice, 6 info, 7 debug, anything else notice) and writes the
// line, every control byte left in it written as "?". The flags are not used.
void VLogForLogger(unsigned module, int level, unsigned flags, const char* format, va_list args);

namespace detail {

struct tri_logger_impl {
    static constexpr int default_level = 2;

    static inline constinit std::atomic<bool> is_activated_{true};
    static inline constinit std::atomic<bool> is_colored_{false};
    static inline constinit std::atomic<int> levels_[tri_logger_t::LOG_MODULE_COUNT] = {
        default_level, default_level, default_level, default_level, default_level, default_level, default_level,
        default_level, default_level, default_level, default_level, default_level, default_level, default_level,
        default_level, default_level, default_level, default_level, default_level, default_level, default_level,
        default_level, default_level, default_level, default_level, default_level, default_level, default_level,
    };

    static int module_index(int module) {
        if (module < 0)
            return 0;
        return module < tri_logger_t::LOG_MODULE_COUNT ? module : tri_logger_t::LOG_MODULE_COUNT - 1;
    }
};

// (Re)opens the trace file for appending at the board path in force now, replacing and closing
// the stream in use.
void init_tri_logger_impl();

} // namespace detail

inline bool tri_logger_t::is_activated() const {
    return detail::tri_logger_impl::is_activated_.load(std::memory_order_relaxed);
}

inline bool tri_logger_t::is_colored() const {
    return detail::tri_logger_impl::is_colored_.load(std::memory_order_relaxed);
}

inline bool tri_logger_t::is_enabled(int module, int level) const {
    return is_activated() &&
           level >= detail::tri_logger_impl::levels_[detail::tri_logger_impl::module_index(module)].load(
                        std::memory_order_relaxed);
}

// One line being written: holds the write lock from the header to the end of the line, so that
// a message whose building throws still ends its line and releases the lock.
class tri_line {
public:
    // Locks, writes the header and, for levels 6 and 7, "<file base name>:<line> ", then the
    // colour of the message when colouring is on. `bridged` marks a line of the base library,
    // coloured by its level alone.
    tri_line(int module, int level, const char* file, int line, bool bridged = false);
    // Ends the colour, then the line; unlocks.
    ~tri_line();
    tri_line(const tri_line&) = delete;
    tri_line& operator=(const tri_line&) = delete;

    std::ostream& stream() { return *m_stream; }

private:
    std::ostream* m_stream;
    bool m_colored = false;
};

// The enumerator names, for TRI_LOG's unqualified module and level arguments (spelt out: clang
// 14 mishandles using-enum declarations here).
namespace log_names {
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_UNDEF = tri_logger_t::LOG_MODULE_UNDEF;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_TEST = tri_logger_t::LOG_MODULE_TEST;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_UTILS = tri_logger_t::LOG_MODULE_UTILS;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_IO = tri_logger_t::LOG_MODULE_IO;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_ETHERNET = tri_logger_t::LOG_MODULE_ETHERNET;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_MODEM = tri_logger_t::LOG_MODULE_MODEM;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_RSI = tri_logger_t::LOG_MODULE_RSI;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_ALARM_ENGINE = tri_logger_t::LOG_MODULE_ALARM_ENGINE;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_TIME = tri_logger_t::LOG_MODULE_TIME;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_SYSTEM = tri_logger_t::LOG_MODULE_SYSTEM;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_UPDATE = tri_logger_t::LOG_MODULE_UPDATE;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_ZXB = tri_logger_t::LOG_MODULE_ZXB;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_APP = tri_logger_t::LOG_MODULE_APP;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_MODBUS = tri_logger_t::LOG_MODULE_MODBUS;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_CMD_SMS = tri_logger_t::LOG_MODULE_CMD_SMS;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_LUA = tri_logger_t::LOG_MODULE_LUA;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_ACCESS = tri_logger_t::LOG_MODULE_ACCESS;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_WEB = tri_logger_t::LOG_MODULE_WEB;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_TIC = tri_logger_t::LOG_MODULE_TIC;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_INV = tri_logger_t::LOG_MODULE_INV;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_MODBUS_BRIDGE = tri_logger_t::LOG_MODULE_MODBUS_BRIDGE;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_MQTT_WEBSERVICE = tri_logger_t::LOG_MODULE_MQTT_WEBSERVICE;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_SCHED = tri_logger_t::LOG_MODULE_SCHED;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_CONFIG = tri_logger_t::LOG_MODULE_CONFIG;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_DIAG = tri_logger_t::LOG_MODULE_DIAG;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_DATA_MANAGER = tri_logger_t::LOG_MODULE_DATA_MANAGER;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_DSCANNER = tri_logger_t::LOG_MODULE_DSCANNER;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_MODBUS_SLAVE = tri_logger_t::LOG_MODULE_MODBUS_SLAVE;
inline constexpr tri_logger_t::LOG_MODULE_ENUM LOG_MODULE_COUNT = tri_logger_t::LOG_MODULE_COUNT;
inline constexpr tri_logger_t::LOG_LEVEL_ENUM LOG_LEVEL_DEBUG = tri_logger_t::LOG_LEVEL_DEBUG;
inline constexpr tri_logger_t::LOG_LEVEL_ENUM LOG_LEVEL_INFO = tri_logger_t::LOG_LEVEL_INFO;
inline constexpr tri_logger_t::LOG_LEVEL_ENUM LOG_LEVEL_NOTICE = tri_logger_t::LOG_LEVEL_NOTICE;
inline constexpr tri_logger_t::LOG_LEVEL_ENUM LOG_LEVEL_WARNING = tri_logger_t::LOG_LEVEL_WARNING;
inline constexpr tri_logger_t::LOG_LEVEL_ENUM LOG_LEVEL_MAJOR = tri_logger_t::LOG_LEVEL_MAJOR;
inline constexpr tri_logger_t::LOG_LEVEL_ENUM LOG_LEVEL_ERROR = tri_logger_t::LOG_LEVEL_ERROR;
inline constexpr tri_logger_t::LOG_LEVEL_ENUM LOG_LEVEL_CRIT = tri_logger_t::LOG_LEVEL_CRIT;
} // namespace log_names

} // namespace trivial_logger

// Writes one line of `module` at `level` (enumerators of tri_logger_t, written unqualified, or
// numbers); the message is a stream expression, built only when the line passes.
#define TRI_LOG(module, level, ...)                                                                                    \
    do {                                                                                                               \
        using namespace ::trivial_logger::log_names;                                                                   \
        const int triLogModule_ = (module);                                                                            \
        const int triLogLevel_ = (level);                                                                              \
        if (::trivial_logger::tri_logger().is_enabled(triLogModule_, triLogLevel_)) {                                  \
            ::trivial_logger::tri_line triLogLine_(triLogModule_, triLogLevel_, __FILE__, __LINE__);                   \
            triLogLine_.stream() << __VA_ARGS__;                                                                       \
        }                                                                                                              \
    } while (0)
