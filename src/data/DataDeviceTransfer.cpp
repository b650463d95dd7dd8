// One device's datasets written into a V1 transfer file: identification lines, the optional
// column header and one semicolon-separated line per dataset line.
#include "data/DataDevice.h"
#include "data/DataOut.h"
#include "data/DataVariable.h"
#include "data/DatasetExport.h"
#include "data/Serializer.h"

#include "devices/model/Tools.h"
#include "foundation/base/Assert.h"
#include "foundation/json/RealText.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Strings.h"
#include "settings/ServerConfig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

namespace sidata {

namespace {

struct HeaderVariable {
    uint64_t dataIndex = 0;
    bool numeric = false;
    bool aggregated = false;
};

// As the JSON writer writes a real: six significant digits when they read back the same value,
// else the fewest more that do; nothing for a number the dataset does not hold (a value that was
// not read, or one that was not finite).
std::string realText(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value))
        return std::string();
    char text[64];
    return std::string(text, UtilsCpp::RealText(*value, text, sizeof text));
}

// A whole value with all its digits, any other as realText. A 64-bit integer beyond 2^53, which
// the double only comes nearest to, goes as the exact digits its device sent (the raw text).
std::string numberText(const std::optional<double>& value, const std::string& rawText) {
    if (value && IsIntegerTextBeyondDouble(rawText, *value))
        return rawText;
    if (value && std::isfinite(*value) && std::floor(*value) == *value) {
        char text[400];
        std::snprintf(text, sizeof text, "%.0f", *value);
        return text;
    }
    return realText(value);
}

void writeIdentification(std::ofstream& os, V1DataType kind, const std::string& defFileName,
                         const std::vector<std::string>& scriptNames, bool isVirtual, long long daqId,
                         const std::string& categoryName, const std::string& deviceName,
                         const std::string& protocolName, const std::string& serialNumber) {
    using UtilsCpp::BlankFieldSeparators;
    switch (kind) {
    case V1_DATA_MODBUS:
        if (isVirtual) {
            const std::string& targetScriptName = deviceName;
            U_ASSERT(strcasecmp(categoryName.c_str(), "Script") == 0);
            U_ASSERT(!targetScriptName.empty());
            const auto found = std::find(scriptNames.begin(), scriptNames.end(), targetScriptName);
            const long position = found == scriptNames.end() ? -1 : static_cast<long>(found - scriptNames.begin());
            os << "SCRIPTINDEX;" << position << "\n";
        } else {
            os << "DEVICEINDEX;" << daqId << "\n";
        }
        os << BlankFieldSeparators(std::string(protocolName)) << ";" << BlankFieldSeparators(std::string(defFileName))
           << "\n";
        break;
    case V1_DATA_IO:
        os << "TypeIO;" << BlankFieldSeparators(std::string(defFileName)) << "\n";
        break;
    case V1_DATA_TIC:
        os << "SNTIC;" << BlankFieldSeparators(std::string(serialNumber)) << ";001\n";
        os << "TypeTIC;" << BlankFieldSeparators(std::string(defFileName)) << "\n";
        break;
    default:
        U_ASSERT(false);
        break;
    }
}

void writeColumnHeader(std::ofstream& os, const std::vector<HeaderVariable>& variables, bool enableAdvancedData) {
    os << variables.size();
    for (const auto& variable : variables) {
        if (variable.aggregated)
            os << ";" << variable.dataIndex << "(min);" << variable.dataIndex << "(max);" << variable.dataIndex
               << "(moy)";
        else
            os << ";" << variable.dataIndex;
    }
    if (enableAdvancedData)
        os << ";1";
    os << "\n";
}

void writeDataLine(std::ofstream& os, const std::string& line, int version,
                   const std::vector<HeaderVariable>& variables, bool enableAdvancedData, bool euroDateFormat) {
    Deserializer in(line, version);
    int64_t timestampMs = 0;
    in.getNext(timestampMs);
    std::string out =
        euroDateFormat ? Tools::timeStampToEuroDate(timestampMs, false) : Tools::timeStampToDate(timestampMs, false);
    for (const auto& variable : variables) {
        DatasetValue value;
        in.getNext(value);
        if (variable.aggregated) {
            // Statistics the line does not hold (a collect's line has none) are empty, never 0.
            out += value.isNull
                       ? ";;;"
                       : ";" + realText(value.minimum) + ";" + realText(value.maximum) + ";" + realText(value.average);
            continue;
        }
        out += ";";
        // A missing reading is an empty field, never a 0 the server would take for a value; so
        // is a number its device marked as not implemented, or whose scale factor was (its raw
        // number is the pattern, or the reading unscaled: its text says so), as in MQTT.
        if (value.isNull || (variable.numeric && value.stringValue == kNoValueText))
            continue;
        // A text holds no ";" or line break of its own: the server counts columns by them.
        out += variable.numeric ? numberText(value.rawDouble, value.rawValue)
                                : UtilsCpp::BlankFieldSeparators(std::move(value.stringValue));
    }
    if (enableAdvancedData) {
        uint64_t refreshes = 0;
        in.getNext(refreshes);
        out += ";" + std::to_string(refreshes);
    }
    out += "\n";
    os << out;
}

// Line 3: the variables; false when the line is missing, cut short (no line end) or declares more
// variables than it holds.
bool readVariables(std::ifstream& file, int version, std::vector<HeaderVariable>& variables) {
    std::string line;
    if (!std::getline(file, line) || file.eof())
        return false;
    Deserializer in(line, version);
    uint64_t count = 0;
    in.getNext(count);
    // Every variable takes six fields; a count beyond them is a damaged line, not a list to allocate.
    const auto separators = static_cast<uint64_t>(std::count(line.begin(), line.end(), ';'));
    if (count > separators / 6 + 1)
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        HeaderVariable variable;
        std::string name, tag, unit;
        in.getNext(name);
        in.getNext(tag);
        in.getNext(variable.dataIndex);
        in.getNext(variable.numeric);
        in.getNext(unit);
        in.getNext(variable.aggregated);
        variables.push_back(variable);
    }
    return true;
}

} // namespace

void DataDevice::appendToFile(std::ofstream& os, V1DataType kind, DatasetType type,
                              std::shared_ptr<rsi::ServerConfig> conf, std::shared_ptr<DataOut> out,
                              const std::vector<std::string>& scriptNames, int logModule,
                              const std::vector<std::string>& datasetFiles, DatasetExport& datasets) {
    (void)type; // the files were taken for that type
    (void)logModule;
    U_ASSERT(conf);
    std::atomic<bool>& appending = appendRunning(conf ? conf->m_serverNumber : 0);
    U_ASSERT(!appending);
    appending = true;
    auto running = UtilsCpp::MakeCleanerFromQuietFunction([&appending] {
        U_ASSERT(appending);
        appending = false;
    });
    const bool headerOption = conf ? conf->m_ftp.m_header_option : true;
    const bool euroDateFormat = conf ? conf->m_ftp.m_euro_date_format : false;
    const bool enableAdvancedData = conf ? conf->m_ftp.m_enableAdvancedData : false;
    for (const auto& path : datasetFiles) {
        bool unreadable = false;
        bool remove = false;
        try {
            remove = doAppendToFile(os, kind, path, headerOption, enableAdvancedData, euroDateFormat, out, scriptNames,
                                    isVirtualDevice(), m_daqId, m_categoryName, m_deviceName, m_protocolName,
                                    m_serialNumber, logModule, &unreadable);
        } catch (...) {
            datasets.mark(path, DatasetExport::UNREADABLE);
            throw;
        }
        if (remove)
            datasets.mark(path, unreadable ? DatasetExport::UNREADABLE : DatasetExport::EXPORTED);
    }
}

bool DataDevice::doAppendToFile(std::ofstream& os, V1DataType kind, const std::string& datasetPath, bool headerOption,
                                bool enableAdvancedData, bool euroDateFormat, std::shared_ptr<DataOut> out,
                                const std::vector<std::string>& scriptNames, bool isVirtual, long long daqId,
                                const std::string& categoryName, const std::string& deviceName,
                                const std::string& protocolName, const std::string& serialNumber, int logModule,
                                bool* unreadable) {
    if (unreadable)
        *unreadable = false;
    std::ifstream file(datasetPath, std::ios::binary);
    if (!file)
        return false;
    DatasetHeader header;
    std::string problem;
    if (!readHeaderOfDataset(file, datasetPath, &header, &problem)) {
        fprintf(stderr, "%s\n", problem.c_str());
        if (unreadable)
            *unreadable = true;
        return true;
    }
    if (header.dataType != kind)
        return false;
    std::vector<HeaderVariable> variables;
    if (!readVariables(file, header.version, variables)) {
        fprintf(stderr, "Failed to get the third line in %s\n", datasetPath.c_str());
        if (unreadable)
            *unreadable = true;
        return true;
    }
    writeIdentification(os, kind, header.defFileName, scriptNames, isVirtual, daqId, categoryName, deviceName,
                        protocolName, serialNumber);
    if (headerOption)
        writeColumnHeader(os, variables, enableAdvancedData);
    DatasetLineReader lines(file, datasetPath, header.version, variables.size(), logModule);
    for (std::string line; lines.next(line);) {
        writeDataLine(os, line, header.version, variables, enableAdvancedData, euroDateFormat);
        if (out)
            ++out->m_nbOfLines;
    }
    return true;
}

} // namespace sidata
