// The text rules of the log export files: which files of a server's log directory are exported
// (the three families of application logs), the name each export file takes, and the conversion
// of a raw application log ("1", its kind, "1;LogData", then "<ms>;<text>" lines) into dated
// semicolon-separated lines.
//
// Pure functions over names and streams; nothing here touches a log object or the directory. The
// conversion leaves the faulty lines out and reports the format problems of a file in one line
// of the data manager's trace-log module, at most once a minute with the count of the others.
// Any thread may call them.
#pragma once

#include "devices/model/V1DataType.h"

#include <array>
#include <iosfwd>
#include <string>

namespace LoggingMod {
class RepeatedLog;
}

namespace sidata {

// One family of application logs as it sits in "./data/log1" and "./data/log2".
struct LogFamily {
    V1DataType type;
    // The file names of the family are "<prefix>*.log" (shell wildcard).
    const char* prefix;
};

// Scripts (3), SunSpec scans (4), interface traces (5), in the order they are exported.
const std::array<LogFamily, 3>& LogFamilies();

// Whether the directory entry belongs to the family ("<prefix>*.log", fnmatch without flags).
bool IsLogOfFamily(const LogFamily& family, const std::string& entryName);

// The script or interface name of an entry of the family: the name without the prefix and without
// its last four characters (".log"). "" when the entry is not longer than both.
std::string LogNameOfEntry(const LogFamily& family, const std::string& entryName);

// The marker of an export file: "_LUA_<name>_" for a script, "_SCAN_" for the SunSpec log,
// "_<name>_" for an interface trace.
std::string LogExportMarker(V1DataType type, const std::string& name);

// One exported line without its line end: the local date of the time stamp (dd/mm/yy-hh:mm:ss
// with `euroDateFormat`, yy/mm/dd-hh:mm:ss otherwise; ".mmm" after it for interface traces only),
// ";" and the text.
std::string ExportedLogLine(V1DataType type, long long timeStampMs, const std::string& text, bool euroDateFormat);

// The process-wide limiter of the conversion's reports.
LoggingMod::RepeatedLog& RawLogReports();

// Converts a raw log of kind `type` into `out`, one exported line (with "\n") per data line.
// Returns 0, or EWMALFORMED (30050) when the header is bad (version not "1", second line missing,
// empty, of a kind outside 3 to 5 or other than `type`, third line missing or empty); the report
// names `path`. A data line without ";" or whose time stamp is not a decimal number is left out
// and the lines after it are still converted; one report gives their count and the first of them.
// Reports go through `reports`.
int ConvertRawLog(std::istream& in, std::ostream& out, V1DataType type, bool euroDateFormat, const std::string& path,
                  LoggingMod::RepeatedLog& reports = RawLogReports());

} // namespace sidata
