/*
 * Writes time-stamped lines to two per-server copies of an application log and turns failures into
 * a count and an assertion. The logging overloads all end in the one taking a text and a length,
 * which stamps the line, refreshes the enable flag of each copy, trims the copies if a bound is
 * set and passes the line to the base's LogRaw. New files get their header in
 * _PostCreateEmptyFile. A trim hands over its notice through m_droppedLine: KeepCopiesWithinBound
 * stores it before Restart, and the hook writes and clears it.
 */
#include "devices/model/AppLogFileTee.h"

#include "devices/model/IoFileNameSource.h"
#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Status.h"
#include "foundation/base/Strings.h"
#include "foundation/base/SystemClock.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <utility>

namespace Common {

namespace {

// The name is appended directly, so both directories need their final slash; they are relative to
// the working directory.
constexpr const char* kServer1LogDir = "./data/log1/";
constexpr const char* kServer2LogDir = "./data/log2/";
// Has to equal the length of m_paths and m_droppedLine, which are indexed up to it.
constexpr unsigned kServerCount = 2;
// Formatted texts are cut to what a V1 log line has always carried.
constexpr size_t kFormatBufferSize = 1024;

// Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345. If the clock call fails,
// std::chrono supplies the time, so a line still gets a stamp.
uint64_t SystemClockMs() {
    struct timespec now {};
    if (U_GetSystemClock(&now) != 0) {
        U_ASSERT_FALSE();
        auto since = std::chrono::system_clock::now().time_since_epoch();
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Returns its argument so that the check can sit inside the base's initialiser: a refused name
// throws before the base is constructed.
const std::string& CheckedName(const std::string& name) {
    if (name.empty() || !U_FileNameIsPlain(name))
        throw UtilsCpp::InvalidArgumentException("AppLogFileTee", __FILE__, __LINE__, "log name: " + name);
    return name;
}

} // namespace

AppLogFileTee::AppLogFileTee(const std::string& name, V1DataType dataType, bool logNetworkConfig,
                             MillisecondClock clock)
    : LogFileTee(kServer1LogDir + CheckedName(name), kServer2LogDir + name), m_paths{kServer1LogDir + name,
                                                                                     kServer2LogDir + name},
      m_dataType(dataType), m_logNetworkConfig(logNetworkConfig),
      m_clock(clock ? std::move(clock) : MillisecondClock(SystemClockMs)) {}

AppLogFileTee::~AppLogFileTee() = default;

// With the clock at 1500, "ok" becomes "1500;ok" and a line feed. The two extra reserved bytes are
// the semicolon and that line feed. The line is never empty when back() is read, even for a text
// of length 0.
std::string AppLogFileTee::MakeLogLine(const char* text, unsigned length) const {
    std::string line = std::to_string(m_clock());
    line.reserve(line.size() + 2 + length);
    line += ';';
    line.append(text, length);
    if (line.back() != '\n')
        line += '\n';
    return line;
}

// Server index 0 governs the copy under log1 and index 1 the one under log2. A server without
// settings counts as disabled.
void AppLogFileTee::EnableCopiesOfLoggingServers() {
    platform::ConfigManager* manager = platform::ConfigManager::getConcreteInstance();
    for (unsigned i = 0; i < kServerCount; ++i) {
        std::shared_ptr<rsi::ServerConfig> server = manager->getServerConfig(static_cast<int>(i));
        SetFileStreamEnabled(i, server != nullptr && server->isEnabled() && server->isLogUseful());
    }
}

std::string AppLogFileTee::DroppedLinesText(uint64_t droppedBytes, uint64_t bound) {
    return std::to_string(droppedBytes) + " bytes of older lines dropped: this log keeps at most " +
           std::to_string(bound) + " bytes";
}

// Runs with m_boundMutex held by LogLineTimestamping. With a bound of 1000, a copy of 990 bytes
// and a line of 20, the sum 1010 exceeds the bound, so the copy is trimmed to at most 500 bytes
// before the line is written.
void AppLogFileTee::KeepCopiesWithinBound(size_t lineBytes) {
    const uint64_t bound = m_fileBound.load();
    for (unsigned i = 0; i < kServerCount; ++i) {
        const uint64_t size = GetCurrentFileSize(i);
        if (size == 0 || size + lineBytes <= bound)
            continue;
        // The newest half of the bound is kept, from the first line that starts in it; without
        // one, everything goes.
        uint64_t drop = size;
        if (size > bound / 2) {
            const uint64_t from = size - bound / 2;
            std::ifstream in(m_paths[i], std::ios::binary);
            // Reading starts one byte early, so that a line beginning exactly at `from` is
            // recognised by the line feed before it. For size 990 and bound 1000, `from` is 490
            // and reading starts at 489; a line feed there gives a drop of 490 and keeps 500
            // bytes. The subtraction cannot wrap, as `from` is at least 1 here.
            in.seekg(static_cast<std::streamoff>(from - 1));
            char c = 0;
            for (uint64_t at = from - 1; in.get(c); ++at) {
                if (c == '\n') {
                    drop = at + 1;
                    break;
                }
            }
        }
        {
            // The lock must end with this block: creating the new file locks the same
            // non-recursive mutex in _PostCreateEmptyFile.
            std::lock_guard lock(m_droppedMutex);
            const std::string text = DroppedLinesText(drop, bound);
            m_droppedLine[i] = MakeLogLine(text.c_str(), static_cast<unsigned>(text.size()));
        }
        // The copy's new file takes the line after its header (_PostCreateEmptyFile).
        try {
            Restart(i, static_cast<unsigned>(std::min<uint64_t>(drop, UINT_MAX)));
        } catch (const std::exception& e) {
            // The copy stays as it was, past its bound until a later line trims it.
            std::lock_guard lock(m_droppedMutex);
            // Without this, a file created later for another reason would report a drop that did
            // not happen.
            m_droppedLine[i].clear();
            U_ASSERT_MSG("AppLogFileTee cannot trim %s : %s", m_paths[i].c_str(), e.what());
        }
    }
}

void AppLogFileTee::LogLineTimestamping(const char* text, unsigned length) {
    U_ASSERT(text != nullptr);
    if (text == nullptr)
        return;
    try {
        // Stamped before any lock is waited for, so the time is that of the call; the finished
        // line's size is also what the trim needs.
        std::string line = MakeLogLine(text, length);
        EnableCopiesOfLoggingServers();
        // Unbounded logs skip this mutex. Bounded ones hold it until after LogRaw, so no other
        // bounded line can grow a copy between the size check and the write.
        std::unique_lock<std::mutex> bounded(m_boundMutex, std::defer_lock);
        if (m_fileBound.load() != 0) {
            bounded.lock();
            KeepCopiesWithinBound(line.size());
        }
        if (LogRaw(line) != 0)
            ++m_lostLines; // each copy that missed it was reported by the base
    } catch (const std::exception& e) {
        ++m_lostLines;
        U_ASSERT_MSG("AppLogFileTee lost a line : %s", e.what());
    } catch (...) {
        ++m_lostLines;
        U_ASSERT_MSG("AppLogFileTee lost a line");
    }
}

// The length parameter is unsigned, so a longer text is asserted and cut to UINT_MAX bytes rather
// than having its length wrap.
void AppLogFileTee::LogLineTimestamping(const std::string& text) {
    U_ASSERT(text.size() <= UINT_MAX);
    LogLineTimestamping(text.c_str(), static_cast<unsigned>(std::min<size_t>(text.size(), UINT_MAX)));
}

void AppLogFileTee::LogLineTimestamping(const char* str) {
    U_ASSERT(str != nullptr);
    if (str == nullptr)
        return;
    LogLineTimestamping(str, static_cast<unsigned>(strnlen(str, UINT_MAX)));
}

void AppLogFileTee::VLogLineTimestamping(const char* format, va_list arguments) {
    char buffer[kFormatBufferSize];
    buffer[0] = '\0';
    size_t written = 0;
    int err = U_StrVPrintfWithEllipsis2(buffer, sizeof buffer, &written, format, arguments);
    // EWBUF2SHORT is the expected result for a text that was cut, so it is not asserted.
    U_ASSERT(err == 0 || err == EWBUF2SHORT);
    LogLineTimestamping(buffer, static_cast<unsigned>(written));
}

void AppLogFileTee::_PostCreateEmptyFile(unsigned fileIndex, const std::string& filePath) const {
    U_ASSERT(!filePath.empty());
    std::ofstream of(filePath, std::ios::out | std::ios::trunc | std::ios::binary);
    U_ASSERT(of.good());
    if (of.good()) {
        of << "1\n" << std::flush;
        of << static_cast<int>(m_dataType) << '\n' << std::flush;
        of << "1;LogData\n" << std::flush;
    }
    // Catches a failed open as well as a failed write; the flushes above make write errors show in
    // the stream state by now.
    if (!of.good()) {
        // A file without its header would be refused by the server's export for good: drop it,
        // so that the next line creates it again; this line is lost (the base counts it).
        of.close();
        (void)U_FileRemoveEx(filePath.c_str(), false); // a file left here is retried just the same
        throw UtilsCpp::IOException(EWIO, "_PostCreateEmptyFile", __FILE__, __LINE__, filePath);
    }
    // Comes after the header check, so trouble with these lines does not remove the file.
    if (m_logNetworkConfig)
        WriteNetworkConfig(of, filePath);
    std::lock_guard lock(m_droppedMutex);
    if (fileIndex < kServerCount && !m_droppedLine[fileIndex].empty()) {
        of << m_droppedLine[fileIndex] << std::flush;
        // Cleared once written, so the notice appears in one file only.
        m_droppedLine[fileIndex].clear();
    }
}

void AppLogFileTee::WriteNetworkConfig(std::ofstream& of, const std::string& filePath) const {
    try {
        platform::IoFileNameSource::getInstance()->logNetworkConfigs([&](const std::string& line) {
            of << MakeLogLine(line.c_str(), static_cast<unsigned>(std::min<size_t>(line.size(), UINT_MAX)))
               << std::flush;
        });
    } catch (const std::exception& e) {
        // The header is complete: the file serves without the network lines.
        U_ASSERT_MSG("network configuration not logged to %s : %s", filePath.c_str(), e.what());
    }
}

} // namespace Common
