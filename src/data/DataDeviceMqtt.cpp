// A device's dataset read into the MQTT data documents.
#include "data/DataDevice.h"
#include "data/DataVariable.h"
#include "data/DatasetExport.h"
#include "data/MqttDocument.h"
#include "data/Serializer.h"
#include "devices/model/Tools.h"
#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Cleaner.h"
#include "settings/ServerConfig.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sidata {

namespace {

struct DatasetColumn {
    std::string name;
    bool numeric = false;
};

// Line 3: the count, then six fields per variable of which the name and the numeric flag are used.
std::vector<DatasetColumn> readColumns(const std::string& line, int version) {
    Deserializer in(line, version);
    unsigned count = 0;
    in.getNext(count);
    std::vector<DatasetColumn> columns;
    for (unsigned i = 0; i < count; ++i) {
        DatasetColumn column;
        std::string tag, unit;
        uint64_t dataIndex = 0;
        bool aggregated = false;
        in.getNext(column.name);
        in.getNext(tag);
        in.getNext(dataIndex);
        in.getNext(column.numeric);
        in.getNext(unit);
        in.getNext(aggregated);
        columns.push_back(std::move(column));
    }
    return columns;
}

// Whole numbers that an integer holds exactly go as integers, so 230.0 reads 230; a 64-bit
// integer beyond 2^53, which the double only comes nearest to, goes as the exact digits its device
// sent (the raw text).
void setNumeric(UtilsCpp::JsonVal& object, const std::string& name, double value, std::string_view rawText) {
    constexpr double kLimit = 9007199254740992.0; // 2^53: beyond it a double has no fraction anyway
    if (IsIntegerTextBeyondDouble(rawText, value)) {
        const char* end = rawText.data() + rawText.size();
        int64_t whole = 0;
        uint64_t unsignedWhole = 0;
        if (std::from_chars(rawText.data(), end, whole).ec == std::errc())
            return object.setAttribNumber(name, whole);
        if (std::from_chars(rawText.data(), end, unsignedWhole).ec == std::errc())
            return object.setAttribUnsigned(name, unsignedWhole);
    }
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= kLimit)
        object.setAttribNumber(name, static_cast<int64_t>(value));
    else
        object.setAttribDouble(name, value); // the writer puts null for what JSON cannot hold
}

std::shared_ptr<UtilsCpp::JsonVal> readLine(const std::string& line, int version,
                                            const std::vector<DatasetColumn>& columns, const char* typeWord,
                                            bool enableAdvancedData) {
    Deserializer in(line, version);
    int64_t timestamp = 0;
    in.getNext(timestamp);
    auto object = std::make_shared<UtilsCpp::JsonVal>();
    for (const DatasetColumn& column : columns) {
        DatasetValue value;
        in.getNext(value);
        // A missing reading is no value, never 0; so is a number the line does not hold, and one
        // its device marked as not implemented (its raw number is the pattern, its text says so).
        if (value.isNull || (column.numeric && (!value.rawDouble || value.stringValue == kNoValueText)))
            object->setAttribNull(column.name);
        else if (column.numeric)
            setNumeric(*object, column.name, *value.rawDouble, value.rawValue);
        else
            object->setAttribString(column.name, value.stringValue);
    }
    object->setAttribString("date", Tools::timeStampToDate(timestamp, false));
    object->setAttribNumber("timestamp", timestamp);
    if (typeWord)
        object->setAttribBool(typeWord, true);
    if (enableAdvancedData) {
        unsigned refreshes = 0;
        in.getNext(refreshes);
        object->setAttribNumber("nbOfRefreshes", refreshes);
    }
    return object;
}

const char* typeWordOf(DatasetType type) {
    switch (type) {
    case FOR_PARAMETERS:
        return "parameters";
    case FOR_VARIABLES_67:
        return "immediateData";
    default:
        return nullptr;
    }
}

} // namespace

DataDevice::MqttDatasetRead DataDevice::doAppendToMqttValue(MqttDocumentSplitter& out, DatasetType type,
                                                            const std::string& datasetPath, bool enableAdvancedData,
                                                            int logModule) {
    std::error_code ec;
    if (!std::filesystem::exists(datasetPath, ec))
        return MqttDatasetRead::NO_FILE;
    std::ifstream file(datasetPath, std::ios::binary);
    if (!file) {
        fprintf(stderr, "Failed to open dataset file %s\n", datasetPath.c_str());
        return MqttDatasetRead::UNREADABLE;
    }
    DatasetHeader header;
    std::string problem;
    if (!readHeaderOfDataset(file, datasetPath, &header, &problem)) {
        fprintf(stderr, "%s\n", problem.c_str());
        return MqttDatasetRead::UNREADABLE;
    }
    std::string line;
    if (!std::getline(file, line) || file.eof()) {
        fprintf(stderr, "Failed to get the third line in %s\n", datasetPath.c_str());
        return MqttDatasetRead::UNREADABLE;
    }
    const std::vector<DatasetColumn> columns = readColumns(line, header.version);
    out.ensureArray(header.deviceName);
    const char* typeWord = typeWordOf(type);
    DatasetLineReader lines(file, datasetPath, header.version, columns.size(), logModule);
    while (lines.next(line))
        out.addItem(header.deviceName, readLine(line, header.version, columns, typeWord, enableAdvancedData));
    return MqttDatasetRead::READ;
}

void DataDevice::appendToMqttValue(MqttDocumentSplitter& out, DatasetType type,
                                   const std::shared_ptr<rsi::ServerConfig>& conf, int serverIndex,
                                   const std::vector<std::string>& datasetFiles, DatasetExport& datasets,
                                   int logModule) {
    std::atomic<bool>& appending = appendRunning(serverIndex);
    if (appending.exchange(true))
        U_ASSERT_MSG("%s failed", "!m_appendRunning");
    auto running = UtilsCpp::MakeCleanerFromQuietFunction([&appending] { appending = false; });
    U_ASSERT(conf);
    if (conf)
        U_ASSERT(serverIndex == conf->m_serverNumber);
    U_ASSERT(type < EOL);
    const bool enableAdvancedData = conf && conf->m_mqtt.m_enableAdvancedData;
    for (const std::string& path : datasetFiles) {
        // A throw (the save of a document, memory) leaves the dataset to the export, which puts
        // it back: its lines are sound.
        switch (doAppendToMqttValue(out, type, path, enableAdvancedData, logModule)) {
        case MqttDatasetRead::READ:
            datasets.mark(path, DatasetExport::EXPORTED);
            break;
        case MqttDatasetRead::UNREADABLE:
            datasets.mark(path, DatasetExport::UNREADABLE);
            break;
        case MqttDatasetRead::NO_FILE:
            break;
        }
    }
}

} // namespace sidata
