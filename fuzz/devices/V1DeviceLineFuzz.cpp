// A device line of a V1 DAQ file from a server, read into a device record and into a TIC meter
// record; the same bytes read as the TIC meter's JSON record of the device file. Whatever the
// bytes, no reader may throw or trip the sanitizers; a JSON record taken holds an empty or plain
// definition-file name and reads back the same; an accepted line
// holds only values the logger can keep: a name and serial number that stay one column, a plain
// definition-file name, a period of 1 s to INT_MAX, time-outs that fit 16 bits and a port of 1 to
// 65535. An accepted record's JSON reads back, and a TIC meter's own line reads back the same.
#include "../FuzzQuiet.h"
#include "../settings/OfflineConnection.h"
#include "../settings/V1LineValues.h"

#include "devices/config/DeviceConfig.h"
#include "devices/config/TicConfig.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/FilePath.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

namespace {

bool oneColumn(const std::string& text) {
    for (char c : text)
        if (c == ';' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

void check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "accepted line breaks: %s\n", what);
        abort();
    }
}

void readDevice(const std::shared_ptr<platform::FtpConnection>& connection, unsigned id,
                const std::shared_ptr<UtilsCpp::JsonVal>& columns) {
    platform::DeviceConfig device;
    std::string defFile;
    bool loaded = false;
    try {
        loaded = device.loadV1Config(connection, id, columns, &defFile);
    } catch (const std::exception& e) {
        fprintf(stderr, "device line reader threw: %s\n", e.what());
        abort();
    }
    if (!loaded)
        return;
    check(!device.m_name.empty() && oneColumn(device.m_name), "name");
    check(defFile == device.m_defFileName && U_FileNameIsPlain(defFile), "definition file");
    check(device.m_acqPeriod >= 1 && device.m_acqPeriod <= INT_MAX, "period");
    check(device.m_modbusTCP.m_respTimeout >= 0 && device.m_modbusTCP.m_respTimeout <= 65535, "TCP time-out");
    check(device.m_modbusRTU.m_respTimeout >= 0 && device.m_modbusRTU.m_respTimeout <= 65535, "RTU time-out");
    check(device.m_modbusTCP.m_port >= 1 && device.m_modbusTCP.m_port <= 65535, "port");
    check(oneColumn(device.m_sma.m_serialNumber), "serial number");
    // The devices file the board writes of it reads back at the next start, a number of a part of
    // another protocol that its bounds refuse costing that number alone: the device keeps its
    // name and its definition file.
    platform::DeviceConfig stored;
    {
        UtilsCpp::ReadProblems problems;
        UtilsCpp::StoredTextsAsUsed asUsed;
        (void)stored.fromJson(device.toJson());
    }
    check(stored.m_name == device.m_name && stored.m_defFileName == device.m_defFileName, "JSON form");
}

void readMeter(const std::shared_ptr<platform::FtpConnection>& connection,
               const std::shared_ptr<UtilsCpp::JsonVal>& columns) {
    tic::TicConfig meter;
    bool loaded = false;
    try {
        loaded = meter.loadV1Config(connection, 10001, columns);
    } catch (const std::exception& e) {
        fprintf(stderr, "TIC line reader threw: %s\n", e.what());
        abort();
    }
    if (!loaded)
        return;
    check(U_FileNameIsPlain(meter.m_defFileName), "TIC definition file");
    check(meter.m_acqPeriod >= 1 && meter.m_acqPeriod <= INT_MAX, "TIC period");
    check(oneColumn(meter.m_serialNumber), "TIC serial number");
    std::ostringstream out;
    meter.writeV1File(0, out);
    const std::string values = fuzzsupport::WrittenValues(out.str(), "TIC1", 10);
    tic::TicConfig again;
    check(again.loadV1Config(connection, 10001, fuzzsupport::V1LineValues(values)), "TIC line read back");
    check(again.toJson() == meter.toJson(), "TIC line read back the same");
}

void readMeterRecord(const std::string& text) {
    tic::TicConfig meter;
    std::string problem;
    try {
        problem = meter.fromJson(text);
    } catch (const std::exception& e) {
        fprintf(stderr, "TIC record reader threw: %s\n", e.what());
        abort();
    }
    if (!problem.empty())
        return;
    check(meter.m_defFileName.empty() || U_FileNameIsPlain(meter.m_defFileName), "TIC record definition file");
    tic::TicConfig again;
    check(again.fromJson(meter.toJson()).empty(), "TIC record read back");
    check(again.toJson() == meter.toJson(), "TIC record read back the same");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A meter line naming a definition file the board does not hold leaves the meter without its
    // template, reported through the assertion sink: its report of a reference to nothing.
    // A row identifier that is no number after its "_" is reported the same way and names a new
    // row, as the identifier reader has it.
    tolmfuzz::Quieten(false, {{"updateTemplate", "TicConfig.cpp"}, {"getIdFromIndex", "JsonVal.cpp"}});
    static const std::shared_ptr<platform::FtpConnection> connection =
        std::make_shared<fuzzsupport::OfflineConnection>();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The devices file's reader refuses a file holding a NUL before any line reaches these.
    if (text.find('\0') != std::string::npos)
        return 0;
    const auto columns = fuzzsupport::V1LineValues(text);
    readDevice(connection, static_cast<unsigned>(size), columns);
    readMeter(connection, columns);
    readMeterRecord(text);
    // Every definition-file name read leaves a placeholder template behind; start each run afresh.
    platform::TemplateManager::releaseInstance();
    return 0;
}
