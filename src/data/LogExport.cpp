#include "data/LogExport.h"

#include "data/DataManager.h"
#include "devices/model/Tools.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Strings.h"
#include "gateway/RepeatedLog.h"

#include <fnmatch.h>

#include <charconv>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>

namespace sidata {

namespace {

constexpr std::string_view kLogSuffix = ".log";
// A faulty line is quoted in the report up to this many characters.
constexpr size_t kQuotedLineMax = 80;

// A format problem of a raw log, in the data manager's module.
void Report(LoggingMod::RepeatedLog& reports, const std::string& text) {
    reports.log(static_cast<unsigned>(DataManager::kLogModule), U_LOG_WARNING, "%s", text.c_str());
}

// The whole field as a decimal number, or nothing.
template <class T> std::optional<T> DecimalField(std::string_view field) {
    T value{};
    auto [end, err] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || err != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

std::string_view FirstField(std::string_view line) {
    return line.substr(0, line.find(';'));
}

// Checks the second header line against the requested kind; 0 or EWMALFORMED after the report.
int CheckKindLine(const std::string& line, V1DataType type, const std::string& path, LoggingMod::RepeatedLog& reports) {
    if (line.empty()) {
        Report(reports, "Line 2 invalid in log file (" + path + ")");
        return EWMALFORMED;
    }
    std::string_view field = FirstField(line);
    std::optional<int> found = DecimalField<int>(field);
    if (!found || *found < V1_DATA_SCRIPT_LOG || *found > V1_DATA_DEVICE_COMMS) {
        Report(reports,
               "Invalid data type (" + (found ? std::to_string(*found) : std::string(field)) + ") in file " + path);
        return EWMALFORMED;
    }
    if (*found != type) {
        Report(reports, "Expected type (" + std::to_string(static_cast<int>(type)) + ")!= type found in log file (" +
                            std::to_string(*found) + ") in file " + path);
        return EWMALFORMED;
    }
    return 0;
}

// Reads the three header lines; 0 or EWMALFORMED after the report.
int ReadHeader(std::istream& in, V1DataType type, const std::string& path, LoggingMod::RepeatedLog& reports) {
    std::string line;
    if (!std::getline(in, line))
        return EWMALFORMED;
    if (line != "1") {
        Report(reports, "Wrong version info (" + line.substr(0, kQuotedLineMax) + ")");
        return EWMALFORMED;
    }
    if (!std::getline(in, line)) {
        Report(reports, "failed to get the second line");
        return EWMALFORMED;
    }
    if (int err = CheckKindLine(line, type, path, reports); err != 0)
        return err;
    if (!std::getline(in, line)) {
        Report(reports, "failed to get the third line");
        return EWMALFORMED;
    }
    if (line.empty()) {
        Report(reports, "Line 3 invalid in log file (" + path + ")");
        return EWMALFORMED;
    }
    // The column count is always 1 in the files the system writes: the text is written once.
    return 0;
}

} // namespace

const std::array<LogFamily, 3>& LogFamilies() {
    static const std::array<LogFamily, 3> families{{
        {V1_DATA_SCRIPT_LOG, "LUA_"},
        {V1_DATA_SUNSPEC_LOG, "SunSpec"},
        {V1_DATA_DEVICE_COMMS, "DeviceComms_"},
    }};
    return families;
}

bool IsLogOfFamily(const LogFamily& family, const std::string& entryName) {
    const std::string pattern = std::string(family.prefix) + "*" + std::string(kLogSuffix);
    return fnmatch(pattern.c_str(), entryName.c_str(), 0) == 0;
}

std::string LogNameOfEntry(const LogFamily& family, const std::string& entryName) {
    const size_t prefix = std::string_view(family.prefix).size();
    if (entryName.size() <= prefix + kLogSuffix.size())
        return "";
    return entryName.substr(prefix, entryName.size() - prefix - kLogSuffix.size());
}

std::string LogExportMarker(V1DataType type, const std::string& name) {
    switch (type) {
    case V1_DATA_SCRIPT_LOG:
        return "_LUA_" + name + "_";
    case V1_DATA_SUNSPEC_LOG:
        return "_SCAN_";
    default:
        return "_" + name + "_";
    }
}

std::string ExportedLogLine(V1DataType type, long long timeStampMs, const std::string& text, bool euroDateFormat) {
    // Only the traces need the milliseconds: their lines follow each other within a frame time.
    const bool withMilliseconds = type == V1_DATA_DEVICE_COMMS;
    std::string date = euroDateFormat ? Tools::timeStampToEuroDate(timeStampMs, withMilliseconds)
                                      : Tools::timeStampToDate(timeStampMs, withMilliseconds);
    // One line of two fields: the text's own ";" and line breaks would make more.
    return date + ";" + UtilsCpp::BlankFieldSeparators(std::string(text));
}

LoggingMod::RepeatedLog& RawLogReports() {
    static LoggingMod::RepeatedLog reports;
    return reports;
}

int ConvertRawLog(std::istream& in, std::ostream& out, V1DataType type, bool euroDateFormat, const std::string& path,
                  LoggingMod::RepeatedLog& reports) {
    if (int err = ReadHeader(in, type, path, reports); err != 0)
        return err;
    std::string line;
    std::string firstLeftOut;
    size_t leftOut = 0;
    while (std::getline(in, line)) {
        const size_t separator = line.find(';');
        std::optional<long long> timeStamp;
        if (separator != std::string::npos)
            timeStamp = DecimalField<long long>(std::string_view(line).substr(0, separator));
        if (!timeStamp) {
            // A text logged with its own line feeds continues on lines without a time stamp.
            if (leftOut++ == 0)
                firstLeftOut = line.substr(0, kQuotedLineMax);
            continue;
        }
        out << ExportedLogLine(type, *timeStamp, line.substr(separator + 1), euroDateFormat) << '\n';
    }
    if (leftOut != 0)
        Report(reports, "Invalid in log file (" + path + "): " + std::to_string(leftOut) +
                            " lines without a time stamp left out, the first: " + firstLeftOut);
    return 0;
}

} // namespace sidata
