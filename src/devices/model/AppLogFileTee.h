// An application log (a script's log, the SunSpec detection log, the communication trace of an
// interface) kept once per remote server, in the V1 layout that the servers take like data files:
// "./data/log1/<name>" for server 1 and "./data/log2/<name>" for server 2.
//
// A copy is written only while its server is enabled and collects logs; each call reads the
// servers' current settings first, so a server switched off stops getting lines at the next call
// and gets them again once switched back on. A copy is created at the first line it gets, and
// again whenever it has disappeared, each time starting with the three header lines "1", the
// V1 kind in decimal and "1;LogData" (and, when asked, the current network configuration). Every
// line is "<milliseconds since 1970 UTC>;<text>" and ends with one line feed.
//
// Failures: after construction no log call throws. A line that cannot be written (the tee's lock
// not taken within 2000 ms, a copy that cannot be created or written, the settings not read) is
// reported by an assertion line and counted (GetLostLineCount); the next call tries again. Script
// and scan code therefore never sees a failure of its log.
//
// Threads: any thread may log; the base's timed lock serialises the writes, and the enable flags
// of the copies are set under that lock. The header hook runs under that lock and asks the
// network configuration source for its lines there: that source must never write to an
// application log.
#pragma once

#include "devices/model/V1DataType.h"
#include "foundation/utils/LogFileTee.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>

namespace Common {

class AppLogFileTee : public UtilsCpp::LogFileTee {
public:
    // Milliseconds since 1970-01-01 00:00 UTC.
    using MillisecondClock = std::function<uint64_t()>;

    // The tee over "./data/log1/<name>" and "./data/log2/<name>". The name must be a plain file
    // name; an empty one or one with "/", "..", a leading "." and the like throws
    // UtilsCpp::InvalidArgumentException (code 30003). `clock` stands in for the real-time clock
    // (the system clock when empty). Nothing is created on disk yet.
    AppLogFileTee(const std::string& name, V1DataType dataType, bool logNetworkConfig, MillisecondClock clock = {});
    ~AppLogFileTee() override;

    // Appends "<time>;<text>" and a line feed (none when the text ends with one) to every copy
    // whose server is enabled and collects logs. Text holding line feeds is written unchanged.
    void LogLineTimestamping(const char* text, unsigned length);
    void LogLineTimestamping(const std::string& text);
    // A null text is asserted ("str != nullptr") and logs nothing.
    void LogLineTimestamping(const char* text);
    // Formats into 1024 bytes; a longer text is cut to 1023 bytes ending in "...". A formatting
    // failure other than the cut is asserted and whatever text was produced is logged.
    void VLogLineTimestamping(const char* format, va_list arguments);

    // Bounds each copy to `maxBytes` (0, the default: unbounded). A line that would take a copy
    // past its bound first drops the copy's oldest lines, keeping at most half the bound of the
    // newest ones, and the copy then starts, after its header, with one line saying how many
    // bytes of older lines were dropped.
    void SetFileBound(uint64_t maxBytes) { m_fileBound = maxBytes; }
    // The line that stands for the dropped lines of a bounded copy.
    static std::string DroppedLinesText(uint64_t droppedBytes, uint64_t bound);

    // The log calls that lost their line on at least one copy since construction.
    uint64_t GetLostLineCount() const { return m_lostLines.load(); }

protected:
    // Writes the header (and the network configuration lines) into the new empty file. A header
    // that cannot be written removes the file and throws UtilsCpp::IOException, which the base
    // reports and counts as a missed line; the next line creates the file again.
    void _PostCreateEmptyFile(unsigned fileIndex, const std::string& filePath) const override;

private:
    // "<time>;<text>" with its line feed.
    std::string MakeLogLine(const char* text, unsigned length) const;
    // Enables the copy of each server that is enabled and collects logs, disables the others.
    void EnableCopiesOfLoggingServers();
    // The network configuration lines of the installed device acquisition file
    // (platform::IoFileNameSource), each time-stamped; a failing source is asserted.
    void WriteNetworkConfig(std::ofstream& of, const std::string& filePath) const;
    // Drops the oldest lines of each enabled copy that `lineBytes` more would take past the bound.
    void KeepCopiesWithinBound(size_t lineBytes);

    const std::string m_paths[2];
    V1DataType m_dataType;
    bool m_logNetworkConfig;
    MillisecondClock m_clock;
    std::atomic<uint64_t> m_lostLines{0};
    std::atomic<uint64_t> m_fileBound{0};
    // Serialises the bounded writes: the size read and the trim belong to one line.
    std::mutex m_boundMutex;
    // The line a trimmed copy's new file carries after its header, written by
    // _PostCreateEmptyFile; under its own mutex, as the exporter's restarts create files too.
    mutable std::mutex m_droppedMutex;
    mutable std::string m_droppedLine[2];
};

} // namespace Common
