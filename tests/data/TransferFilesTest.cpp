#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "data/DataOut.h"
#include "data/DatasetExport.h"
#include "data/Serializer.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Mutex.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/CaptureStderr.h"
#include "support/ClientProgram.h"
#include "support/DataStoreBoard.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/ScopedTz.h"
#include "support/TempDir.h"
#include "support/TextLines.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace transfer_files_test {

namespace {

namespace fs = std::filesystem;
using namespace sidata;
using tolmtest::TempDir;

constexpr int64_t k140700Ms = 1709647620000; // 2024-03-05 14:07:00 UTC

struct Var {
    uint64_t index;
    bool numeric = true;
    bool aggregated = false;
};
struct Val {
    bool null = false;
    double raw = 0;
    std::string text;
    double min = 0, max = 0, avg = 0;
};
struct Line {
    int64_t timestampMs;
    std::vector<Val> values;
    uint32_t refreshes = 0;
};

// A dataset as the dataset writer lays it out.
std::string DatasetText(int dataType, int64_t daqId, const std::string& category, const std::string& defFile,
                        const std::string& device, const std::vector<Var>& vars, const std::vector<Line>& lines) {
    Serializer out;
    out.putLast(kDatasetVersion).newLine();
    out.put(daqId).put(category).put(defFile).put(device).putLast(dataType).newLine();
    out.putUnsigned(vars.size());
    for (const auto& v : vars)
        out.put("v" + std::to_string(v.index)).put("").putUnsigned(v.index).put(v.numeric).put("").put(v.aggregated);
    out.newLine();
    for (const auto& line : lines) {
        out.put(line.timestampMs);
        for (size_t i = 0; i < vars.size(); ++i) {
            const Val& v = line.values.at(i);
            out.putUnsigned(vars[i].index).put(v.null).put(line.timestampMs).put(v.text).put(v.text).put(v.raw);
            if (vars[i].aggregated && !v.null)
                out.put(v.min).put(v.max).put(v.avg);
            else
                out.putEmpty(3);
        }
        out.putLastUnsigned(line.refreshes).newLine();
    }
    return out.take();
}

void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using tolmtest::Lines;

// The names in a directory, files only, sorted.
std::vector<std::string> Files(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            names.insert(it->path().filename().string());
    return {names.begin(), names.end()};
}

std::string Zcat(const std::string& path) {
    const auto test = tolmtest::RunClientProgram("/usr/bin/gzip", {"-t", path}, "gzip", 10000);
    EXPECT_EQ(test.exitStatus, 0) << path << ": " << test.output;
    return tolmtest::RunClientProgram("/usr/bin/zcat", {path}, "gzip", 10000).output;
}

// The value of each data line ("date;value") of every transfer file of the directory, each file
// checked whole by gzip first.
std::multiset<long> ExportedValues(const std::string& dir) {
    std::multiset<long> values;
    for (const auto& name : Files(dir))
        for (const auto& line : Lines(Zcat(dir + "/" + name)))
            if (line.size() > 18 && line[2] == '/' && line[17] == ';')
                values.insert(std::stol(line.substr(18)));
    return values;
}

class TransferFilesTest : public tolmtest::DataStoreBoard {
protected:
    TransferFilesTest() {
        nowMs = k140700Ms;
        sandbox.layOutGzip();
        DataDevice::setServerEnabledSource([](int server) { return server == 0; });
        for (int i = 0; i < 2; ++i) {
            conf[i] = std::make_shared<rsi::ServerConfig>(i);
            conf[i]->m_ftp.m_header_option = true;
            conf[i]->m_ftp.m_euro_date_format = false;
            conf[i]->m_ftp.m_enableAdvancedData = false;
        }
    }
    ~TransferFilesTest() override { DataDevice::setServerEnabledSource(nullptr); }

    static std::string dataset(const std::string& device, DatasetType type = STANDARD, int server = 0,
                               bool ofScript = false) {
        return DataDevice::getDatasetFilePath(server, type, device, ofScript);
    }
    static std::string scriptDataset(const std::string& script) { return dataset(script, STANDARD, 0, true); }
    // A configured device "inv" with data index (daqId) 3.
    void configureInverter() { configure({device("inv", 3, {header("a")})}); }
    void addVirtual(const std::string& name, const std::string& category = "Script") {
        auto h = std::make_shared<tolmtest::FakeVariableHeader>("v", Common::VAR2_UINT16, "v");
        h->dataIndex = 1;
        data().updateVirtualDevice(
            DataDevice::makeVirtualDataDevice(name, {DataVariable::makeFromStructure(h)}, category, "script.csv", 60));
    }
    void exportServer0(const std::vector<std::string>& scripts = {}) { data().createTransferFiles(conf[0], scripts); }
    // One standard line of "inv" whose value is `value`, as the one-second cycle writes it.
    void writeLine(const std::shared_ptr<tolmtest::FakeVariableHeader>& h,
                   const std::shared_ptr<tolmtest::FakeConfiguredDevice>& inv, long value) {
        data().recordDataSet(inv, set({reading(h, static_cast<double>(value))}), false, nullptr);
        data().getRealDataDevice("inv")->updateDataset(DataManager::kLogModule);
    }

    tolmtest::ScopedTz tz{"UTC0"};
    tolmtest::SandboxRoot sandbox;
    std::shared_ptr<rsi::ServerConfig> conf[2];
};

TEST_F(TransferFilesTest, TheExampleDeviceGivesItsBlockExactlyAndItsDatasetGoes) {
    configureInverter();
    const std::string text =
        DatasetText(0, 3, "Meter", "inverter1", "inv", {{30001}, {30003, true, true}},
                    {{k140700Ms, {{false, 230, "230.000000"}, {false, 0, "", 229.5, 231, 230.2}}}});
    WriteFile(dataset("inv"), text);
    exportServer0();
    ASSERT_EQ(Files("./data/ftp1"), std::vector<std::string>{"C01_MODBUS_240305_140700.csv.gz"});
    EXPECT_EQ(
        Lines(Zcat("./data/ftp1/C01_MODBUS_240305_140700.csv.gz")),
        (std::vector<std::string>{"DEVICEINDEX;3", "modbusRTU;inverter1", "2;30001;30003(min);30003(max);30003(moy)",
                                  "24/03/05-14:07:00;230;229.5;231;230.2"}));
    EXPECT_EQ(Files("./data/acq1"), std::vector<std::string>{});
    // No work file is left beside the transfer files.
    EXPECT_EQ(Files("./data/ftp1/.work"), std::vector<std::string>{});
}

TEST_F(TransferFilesTest, ValuesDatesAndOptionsAreWrittenAsTheServerReadsThem) {
    configureInverter();
    const std::vector<Var> vars = {{1}, {2}, {3}, {4}, {5}, {6, false}, {7, true, true}, {8, true, true}, {9, false}};
    const std::vector<Val> values = {
        {false, 5.0, "5.000000"},
        {false, 5.25, "5.250000"},
        {false, 1234567.5, "1234567.500000"},
        {false, 1234567.0, "1234567.000000"},
        {true, 0, ""},                     // missing reading: an empty field, never 0
        {false, 0, "on;off"},              // a text's ";" would shift every column after it
        {false, 0, "", 0.00001, 2.5, 1e6}, // aggregated
        {true, 0, ""},                     // aggregated and null
        {true, 0, ""},                     // a null text
    };
    WriteFile(dataset("inv"), DatasetText(0, 3, "Meter", "def", "inv", vars, {{k140700Ms + 999, values, 12}}));
    struct Case {
        bool header, euro, advanced;
        std::vector<std::string> lines;
    };
    const std::string fields = ";5;5.25;1234567.5;1234567;;on off;1e-05;2.5;1e+06;;;;";
    const std::string columns = "9;1;2;3;4;5;6;7(min);7(max);7(moy);8(min);8(max);8(moy);9";
    const std::vector<Case> cases = {
        {true, false, false, {"DEVICEINDEX;3", "modbusRTU;def", columns, "24/03/05-14:07:00" + fields}},
        {false, true, false, {"DEVICEINDEX;3", "modbusRTU;def", "05/03/24-14:07:00" + fields}},
        {true, true, true, {"DEVICEINDEX;3", "modbusRTU;def", columns + ";1", "05/03/24-14:07:00" + fields + ";12"}},
    };
    const std::string kept = TempDir::read(dataset("inv"));
    for (const auto& c : cases) {
        conf[0]->m_ftp.m_header_option = c.header;
        conf[0]->m_ftp.m_euro_date_format = c.euro;
        conf[0]->m_ftp.m_enableAdvancedData = c.advanced;
        WriteFile(dataset("inv"), kept);
        exportServer0();
        const auto files = Files("./data/ftp1");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(Lines(Zcat("./data/ftp1/" + files[0])), c.lines);
        fs::remove("./data/ftp1/" + files[0]);
    }
}

// Reals go as the JSON writer writes them, so that the statistics of a 32-bit counter keep every
// digit; a number the dataset does not hold (not finite, no statistics) is an empty field.
TEST_F(TransferFilesTest, NumbersKeepEveryDigitAndWhatWasNotReadStaysEmpty) {
    configureInverter();
    const std::vector<Var> vars = {{1}, {2, true, true}, {3}};
    const std::vector<Line> lines = {
        {k140700Ms,
         {{false, 3000000001, "3000000001"},
          {false, 0, "", 3000000001, 4294967295, 3500000000.5},
          {false, 4294967295.5, "4294967295.5"}}},
        // A value that is not a number (a float register's NaN): no number stands for it.
        {k140700Ms + 1000, {{false, std::nan(""), "nan"}, {false, 0, "", 1, 2, HUGE_VAL}, {false, -HUGE_VAL, "-inf"}}},
    };
    std::string text = DatasetText(0, 3, "Meter", "def", "inv", vars, lines);
    // As a writer of old left them: "nan" and "inf" in the number fields.
    const int64_t ms = k140700Ms + 2000;
    Serializer old;
    old.put(ms).putUnsigned(1).put(false).put(ms).put("nan").put("nan").put("nan").putEmpty(3);
    old.putUnsigned(2).put(false).put(ms).put("").put("").put("").put("inf").put("-inf").put("nan");
    old.putUnsigned(3).put(false).put(ms).put("inf").put("inf").put("-inf").putEmpty(3).putLastUnsigned(0).newLine();
    text += old.str();
    WriteFile(dataset("inv"), text);
    exportServer0();
    const auto files = Files("./data/ftp1");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Lines(Zcat("./data/ftp1/" + files[0])),
              (std::vector<std::string>{"DEVICEINDEX;3", "modbusRTU;def", "3;1;2(min);2(max);2(moy);3",
                                        "24/03/05-14:07:00;3000000001;3000000001;4294967295;3500000000.5;4294967295.5",
                                        "24/03/05-14:07:01;;1;2;;", "24/03/05-14:07:02;;;;;"}));
    // A collect's line holds no statistics: an aggregated variable's columns stay empty, never 0.
    Serializer parameter;
    parameter.put(k140700Ms).putUnsigned(2).put(false).put(k140700Ms).put("5").put("5").put(5.0).putEmpty(3);
    WriteFile(dataset("inv", FOR_PARAMETERS),
              DatasetText(0, 3, "Meter", "def", "inv", {{2, true, true}}, {}) + parameter.putLast(0).newLine().str());
    exportServer0();
    bool found = false;
    for (const auto& name : Files("./data/ftp1")) {
        if (name.find("_MODBUS_P_") == std::string::npos)
            continue;
        found = true;
        EXPECT_EQ(Lines(Zcat("./data/ftp1/" + name)).back(), "24/03/05-14:07:00;;;");
    }
    EXPECT_TRUE(found);
}

// A line that is not whole (cut short by a power cut, glued to the rest of a cut line, or without
// its line end) is not sent, with a warning: its missing fields are never sent as zeros.
TEST_F(TransferFilesTest, LinesThatAreNotWholeAreNotSent) {
    configureInverter();
    const std::vector<Var> vars = {{1}};
    auto line = [](int64_t ms, double value) {
        return DatasetText(0, 3, "Meter", "def", "inv", {{1}}, {{ms, {{false, value, "x"}}}});
    };
    const std::string header = DatasetText(0, 3, "Meter", "def", "inv", vars, {});
    auto dataLine = [&](int64_t ms, double value) { return line(ms, value).substr(header.size()); };
    const std::string second = dataLine(k140700Ms + 1000, 2);
    const std::string cut = second.substr(0, 20), gluedTo = second.substr(0, 16);
    const std::string text = header + dataLine(k140700Ms, 1) + cut + "\n" + gluedTo + dataLine(k140700Ms + 2000, 3) +
                             dataLine(k140700Ms + 3000, 4) + dataLine(k140700Ms + 4000, 5).substr(0, 25);
    WriteFile(dataset("inv"), text);
    tolmtest::LogCapture log(DataManager::kLogModule);
    exportServer0();
    const auto files = Files("./data/ftp1");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Lines(Zcat("./data/ftp1/" + files[0])),
              (std::vector<std::string>{"DEVICEINDEX;3", "modbusRTU;def", "1;1", "24/03/05-14:07:00;1",
                                        "24/03/05-14:07:03;4"}));
    const std::string file = "./data/acq1/dataset_inv_v2.json.1";
    EXPECT_TRUE(log.contains("Line 5 of " + file + " holds " + std::to_string(Deserializer::countFields(cut)) +
                             " fields where its header gives 11"));
    EXPECT_TRUE(log.contains("Line 6 of " + file + " holds 13 fields where its header gives 11"));
    EXPECT_TRUE(log.contains("Line 8 of " + file + " has no line end"));
    EXPECT_EQ(Files("./data/acq1"), std::vector<std::string>{});
}

TEST_F(TransferFilesTest, ScriptDevicesAreNamedByTheirPlaceAmongTheScripts) {
    configureInverter();
    addVirtual("meter2");
    addVirtual("zeta");
    const std::vector<Var> vars = {{1}};
    const std::vector<Line> lines = {{k140700Ms, {{false, 7, "7"}}}};
    WriteFile(scriptDataset("meter2"), DatasetText(0, -1, "Script", "calc", "meter2", vars, lines));
    WriteFile(scriptDataset("zeta"), DatasetText(0, -1, "Script", "calc", "zeta", vars, lines));
    WriteFile(dataset("inv"), DatasetText(0, 3, "Meter", "def", "inv", vars, lines));
    exportServer0({"alpha", "meter2"});
    const auto files = Files("./data/ftp1");
    ASSERT_EQ(files.size(), 1u);
    // Real devices first, then the virtual ones, each in name order.
    EXPECT_EQ(Lines(Zcat("./data/ftp1/" + files[0])),
              (std::vector<std::string>{"DEVICEINDEX;3", "modbusRTU;def", "1;1", "24/03/05-14:07:00;7", "SCRIPTINDEX;1",
                                        "none;calc", "1;1", "24/03/05-14:07:00;7", "SCRIPTINDEX;-1", "none;calc", "1;1",
                                        "24/03/05-14:07:00;7"}));
}

// A device and a script of one name: each block holds its own object's lines, once.
TEST_F(TransferFilesTest, ADeviceAndAScriptOfOneNameEachSendTheirOwnLines) {
    configureInverter();
    addVirtual("inv");
    const std::vector<Var> vars = {{1}};
    WriteFile(scriptDataset("inv"),
              DatasetText(0, -1, "Script", "calc", "inv", vars, {{k140700Ms, {{false, 7, "7"}}}}));
    WriteFile(dataset("inv"), DatasetText(0, 3, "Meter", "def", "inv", vars, {{k140700Ms, {{false, 5, "5"}}}}));
    exportServer0({"inv"});
    const auto files = Files("./data/ftp1");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Lines(Zcat("./data/ftp1/" + files[0])),
              (std::vector<std::string>{"DEVICEINDEX;3", "modbusRTU;def", "1;1", "24/03/05-14:07:00;5", "SCRIPTINDEX;0",
                                        "none;calc", "1;1", "24/03/05-14:07:00;7"}));
    EXPECT_EQ(Files("./data/acq1"), std::vector<std::string>{});
    EXPECT_EQ(Files("./data/acq1/scripts"), std::vector<std::string>{});
}

TEST_F(TransferFilesTest, ADatasetWithoutVariablesHasAZeroColumnHeader) {
    configureInverter();
    const std::string text = DatasetText(0, 3, "Meter", "def", "inv", {}, {{k140700Ms, {}, 4}});
    for (bool advanced : {false, true}) {
        conf[0]->m_ftp.m_enableAdvancedData = advanced;
        WriteFile(dataset("inv"), text);
        exportServer0();
        const auto files = Files("./data/ftp1");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(Lines(Zcat("./data/ftp1/" + files[0])),
                  (std::vector<std::string>{"DEVICEINDEX;3", "modbusRTU;def", advanced ? "0;1" : "0",
                                            advanced ? "24/03/05-14:07:00;4" : "24/03/05-14:07:00"}));
        fs::remove("./data/ftp1/" + files[0]);
    }
}

TEST_F(TransferFilesTest, EachKindAndTypeGoesToItsOwnFile) {
    configure({device("inv", 3, {header("a")}), device("meter", 4, {header("b")}, "tic"),
               device("board", 5, {header("c")}, "io")});
    const std::vector<Var> vars = {{1}};
    const std::vector<Line> lines = {{k140700Ms, {{false, 1, "1"}}}};
    WriteFile(dataset("inv", FOR_PARAMETERS), DatasetText(0, 3, "Meter", "invdef", "inv", vars, lines));
    WriteFile(dataset("inv", FOR_VARIABLES_67), DatasetText(0, 3, "Meter", "invdef", "inv", vars, lines));
    WriteFile(dataset("meter"), DatasetText(2, 4, "Meter", "ticdef", "meter", vars, lines));
    WriteFile(dataset("board"), DatasetText(1, 5, "Io", "iodef", "board", vars, lines));
    exportServer0();
    EXPECT_EQ(Files("./data/ftp1"),
              (std::vector<std::string>{"C01_IO_240305_140700.csv.gz", "C01_MODBUS_I_240305_140700.csv.gz",
                                        "C01_MODBUS_P_240305_140700.csv.gz", "C01_TIC_240305_140700.csv.gz"}));
    EXPECT_EQ(Lines(Zcat("./data/ftp1/C01_TIC_240305_140700.csv.gz")),
              (std::vector<std::string>{"SNTIC;;001", "TypeTIC;ticdef", "1;1", "24/03/05-14:07:00;1"}));
    EXPECT_EQ(Lines(Zcat("./data/ftp1/C01_IO_240305_140700.csv.gz")),
              (std::vector<std::string>{"TypeIO;iodef", "1;1", "24/03/05-14:07:00;1"}));
    EXPECT_EQ(Lines(Zcat("./data/ftp1/C01_MODBUS_P_240305_140700.csv.gz")),
              (std::vector<std::string>{"DEVICEINDEX;3", "modbusRTU;invdef", "1;1", "24/03/05-14:07:00;1"}));
    EXPECT_EQ(Files("./data/acq1"), std::vector<std::string>{});
}

// A kind or type without a dataset makes no file at all, not one made and removed again: with no
// dataset anywhere the out directory is left as it was, without even a work folder.
TEST_F(TransferFilesTest, AKindWithoutDatasetsMakesNoWorkFile) {
    configure({device("inv", 3, {header("a")}), device("meter", 4, {header("b")}, "tic")});
    std::filesystem::create_directories("./data/ftp1");
    exportServer0();
    EXPECT_FALSE(std::filesystem::exists("./data/ftp1/.work"));
    EXPECT_EQ(Files("./data/ftp1"), std::vector<std::string>{});
    // With a Modbus line only, its file alone is made.
    WriteFile(dataset("inv"), DatasetText(0, 3, "Meter", "invdef", "inv", {{1}}, {{k140700Ms, {{false, 1, "1"}}}}));
    exportServer0();
    EXPECT_EQ(Files("./data/ftp1"), std::vector<std::string>{"C01_MODBUS_240305_140700.csv.gz"});
    EXPECT_EQ(Files("./data/ftp1/.work"), std::vector<std::string>{});
    EXPECT_EQ(Files("./data/acq1"), std::vector<std::string>{});
}

// The finished files of every device come from one walk of the dataset folder per out file, not
// one per device: the same blocks, in the same order, as a walk per device gave.
TEST_F(TransferFilesTest, TheDatasetFolderIsWalkedOncePerOutFileWhateverTheDevices) {
    constexpr int kDevices = 12;
    // Two digits: the devices go in the order of their names.
    const auto nameOf = [](int d) { return std::string(d < 10 ? "dev0" : "dev") + std::to_string(d); };
    std::vector<std::shared_ptr<tolmtest::FakeConfiguredDevice>> devices;
    for (int d = 1; d <= kDevices; ++d)
        devices.push_back(device(nameOf(d), d, {header("a")}));
    configure(devices);
    for (int d = 1; d <= kDevices; ++d) {
        const std::string name = nameOf(d);
        const auto text = [&](long value) {
            return DatasetText(0, d, "Meter", "def", name, {{1}}, {{k140700Ms, {{false, double(value), ""}}}});
        };
        WriteFile(dataset(name), text(d * 100 + 9));
        // Finished files left by earlier exports, one with a gap in its numbers.
        if (d % 3 == 0) {
            WriteFile(dataset(name) + ".1", text(d * 100 + 1));
            WriteFile(dataset(name) + ".4", text(d * 100 + 4));
        }
    }
    const uint64_t walks = DataDevice::getDatasetFolderWalks();
    exportServer0();
    // Three Modbus files, the I/O file and three TIC files.
    EXPECT_LE(DataDevice::getDatasetFolderWalks() - walks, 7u);
    ASSERT_EQ(Files("./data/ftp1"), std::vector<std::string>{"C01_MODBUS_240305_140700.csv.gz"});
    std::vector<long> values;
    for (const auto& line : Lines(Zcat("./data/ftp1/C01_MODBUS_240305_140700.csv.gz")))
        if (line.rfind("24/", 0) == 0)
            values.push_back(std::stol(line.substr(18)));
    std::vector<long> expected;
    for (int d = 1; d <= kDevices; ++d) {
        if (d % 3 == 0) {
            expected.push_back(d * 100 + 1);
            expected.push_back(d * 100 + 4);
        }
        expected.push_back(d * 100 + 9);
    }
    EXPECT_EQ(values, expected);
    EXPECT_EQ(Files("./data/acq1"), std::vector<std::string>{});
}

// A header change closes a device's dataset as a finished file after the export read the folder:
// the export still takes it, and never gives its own file the same name.
TEST_F(TransferFilesTest, AFileFinishedAfterTheExportReadTheFolderIsTakenAndKept) {
    configure({device("one", 1, {header("a")}), device("two", 2, {header("b")})});
    const auto text = [](int daqId, const std::string& name, uint64_t index, long value) {
        return DatasetText(0, daqId, "Meter", "def", name, {{index}}, {{k140700Ms, {{false, double(value), ""}}}});
    };
    WriteFile(dataset("one"), text(1, "one", 1, 1));
    WriteFile(dataset("two"), text(2, "two", 1, 2));
    DatasetExport taken(0, STANDARD, DataManager::kLogModule);
    EXPECT_EQ(taken.take(data().getRealDataDevice("one")),
              std::vector<std::string>{"./data/acq1/dataset_one_v2.json.1"});
    // "two" now writes under another variable list: its file so far becomes "....json.1".
    const std::string other = text(2, "two", 7, 3);
    const size_t headerEnd = other.find('\n', other.find('\n', other.find('\n') + 1) + 1) + 1;
    const auto two = data().getRealDataDevice("two");
    {
        LockScope lock(two->getDatasetFileMutex());
        two->writeDataToDataset(other.substr(headerEnd), STANDARD, [&] { return other.substr(0, headerEnd); });
    }
    ASSERT_EQ(Files("./data/acq1"),
              (std::vector<std::string>{"dataset_one_v2.json.1", "dataset_two_v2.json", "dataset_two_v2.json.1"}));
    EXPECT_EQ(taken.take(two),
              (std::vector<std::string>{"./data/acq1/dataset_two_v2.json.1", "./data/acq1/dataset_two_v2.json.2"}));
    std::ifstream first("./data/acq1/dataset_two_v2.json.1");
    std::stringstream firstText;
    firstText << first.rdbuf();
    EXPECT_EQ(firstText.str(), text(2, "two", 1, 2));
}

// A device without a dataset when the export read the folder is passed over only while no dataset
// was started since: one begun after the walk is still taken by the same export.
TEST_F(TransferFilesTest, ADatasetStartedAfterTheExportReadTheFolderIsTaken) {
    configure({device("one", 1, {header("a")}), device("two", 2, {header("b")}), device("three", 3, {header("c")})});
    const auto text = [](int daqId, const std::string& name, long value) {
        return DatasetText(0, daqId, "Meter", "def", name, {{1}}, {{k140700Ms, {{false, double(value), ""}}}});
    };
    WriteFile(dataset("one"), text(1, "one", 1));
    DatasetExport taken(0, STANDARD, DataManager::kLogModule);
    EXPECT_EQ(taken.take(data().getRealDataDevice("one")),
              std::vector<std::string>{"./data/acq1/dataset_one_v2.json.1"});
    EXPECT_EQ(taken.take(data().getRealDataDevice("three")), std::vector<std::string>{});
    // "two" writes its first line only now.
    const std::string two = text(2, "two", 2);
    const size_t headerEnd = two.find('\n', two.find('\n', two.find('\n') + 1) + 1) + 1;
    const auto device = data().getRealDataDevice("two");
    {
        LockScope lock(device->getDatasetFileMutex());
        device->writeDataToDataset(two.substr(headerEnd), STANDARD, [&] { return two.substr(0, headerEnd); });
    }
    EXPECT_EQ(taken.take(device), std::vector<std::string>{"./data/acq1/dataset_two_v2.json.1"});
    EXPECT_EQ(TempDir::read("./data/acq1/dataset_two_v2.json.1"), two);
    // Nothing for a type of which no device has a dataset, and nothing was moved for it.
    DatasetExport parameters(0, FOR_PARAMETERS, DataManager::kLogModule);
    EXPECT_EQ(parameters.take(data().getRealDataDevice("one")), std::vector<std::string>{});
    EXPECT_EQ(Files("./data/acq1"), (std::vector<std::string>{"dataset_one_v2.json.1", "dataset_two_v2.json.1"}));
}

TEST_F(TransferFilesTest, UnreadableDatasetsAreReportedAndRemovedWithNothingWritten) {
    configure({device("inv", 3, {header("a")}), device("bad", 4, {header("b")}), device("empty", 5, {header("c")}),
               device("huge", 6, {header("d")})});
    const std::string full = DatasetText(0, 3, "Meter", "def", "inv", {{1}}, {{k140700Ms, {{false, 1, "1"}}}});
    WriteFile(dataset("inv"), full.substr(0, full.find('\n', full.find('\n') + 1) + 1)); // two lines only
    WriteFile(dataset("bad"), "9\n4;Meter;def;bad;0\n1;a;;1;1;;0;\n");                   // unknown version
    WriteFile(dataset("empty"), DatasetText(0, 5, "Meter", "def", "empty", {{1}}, {}));  // no data line
    // A third line declaring more variables than it holds is damaged, not a list to allocate.
    WriteFile(dataset("huge"), "2\n6;Meter;def;huge;0\n4000000000;a;;1;1;;0;\n1;1;0;1;1;1;1;;;;0\n");
    const std::string errors = tolmtest::CaptureStderr([&] { exportServer0(); });
    EXPECT_NE(errors.find("Failed to get the third line in ./data/acq1/dataset_inv_v2.json"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Failed to get the third line in ./data/acq1/dataset_huge_v2.json"), std::string::npos)
        << errors;
    EXPECT_EQ(Files("./data/acq1"), std::vector<std::string>{});
    EXPECT_EQ(Files("./data/ftp1"), std::vector<std::string>{});
}

TEST_F(TransferFilesTest, WithoutGzipTheExportFailsAndEveryDatasetStays) {
    configure({device("inv", 3, {header("a")}), device("meter", 4, {header("b")}, "tic")});
    const std::vector<Line> lines = {{k140700Ms, {{false, 1, "1"}}}};
    const std::map<std::string, std::string> datasets = {
        {dataset("inv"), DatasetText(0, 3, "Meter", "def", "inv", {{1}}, lines)},
        {dataset("inv", FOR_PARAMETERS), DatasetText(0, 3, "Meter", "def", "inv", {{1}}, lines)},
        {dataset("meter"), DatasetText(2, 4, "Meter", "def", "meter", {{1}}, lines)},
    };
    for (const auto& [path, text] : datasets)
        WriteFile(path, text);
    fs::remove(sandbox.host("/bin/gzip"));
    tolmtest::LogCapture log(DataManager::kLogModule);
    EXPECT_THROW(exportServer0(), UtilsCpp::ProcessException);
    EXPECT_TRUE(log.contains(">>> Create transfer files in"));
    for (const auto& [path, text] : datasets)
        EXPECT_EQ(TempDir::read(path), text) << path;
    EXPECT_EQ(Files("./data/ftp1"), std::vector<std::string>{});
    EXPECT_EQ(Files("./data/ftp1/.work"), std::vector<std::string>{});
    EXPECT_FALSE(DataManager::isCreateFileRunning(0));

    // With gzip back the next connection sends them.
    sandbox.layOutGzip();
    exportServer0();
    EXPECT_EQ(Files("./data/acq1"), std::vector<std::string>{});
    EXPECT_EQ(Files("./data/ftp1").size(), 3u);
}

TEST_F(TransferFilesTest, AnUnwritableOutDirectoryIsReportedAndTheDatasetsStay) {
    configureInverter();
    const std::string text = DatasetText(0, 3, "Meter", "def", "inv", {{1}}, {{k140700Ms, {{false, 1, "1"}}}});
    WriteFile(dataset("inv"), text);
    // A file where the directory should be: nothing can be written under it, even by root.
    WriteFile("./data/ftp1", "not a directory");
    const std::string errors = tolmtest::CaptureStderr([&] { exportServer0(); });
    EXPECT_NE(errors.find("Failed to open output file (./data/ftp1/C01_MODBUS_240305_140700.csv)"), std::string::npos)
        << errors;
    EXPECT_EQ(TempDir::read(dataset("inv")), text);
    EXPECT_EQ(Files("./data/acq1"), std::vector<std::string>{"dataset_inv_v2.json"});
}

TEST_F(TransferFilesTest, TwoExportsInOneSecondGiveTwoFiles) {
    configureInverter();
    WriteFile(dataset("inv"), DatasetText(0, 3, "Meter", "def", "inv", {{1}}, {{k140700Ms, {{false, 1, "1"}}}}));
    exportServer0();
    WriteFile(dataset("inv"), DatasetText(0, 3, "Meter", "def", "inv", {{1}}, {{k140700Ms, {{false, 2, "2"}}}}));
    exportServer0();
    const auto files = Files("./data/ftp1");
    ASSERT_EQ(files, (std::vector<std::string>{"C01_MODBUS_240305_140700.csv.gz", "C01_MODBUS_240305_140701.csv.gz"}));
    EXPECT_EQ(Lines(Zcat("./data/ftp1/" + files[0])).back(), "24/03/05-14:07:00;1");
    EXPECT_EQ(Lines(Zcat("./data/ftp1/" + files[1])).back(), "24/03/05-14:07:00;2");
}

TEST_F(TransferFilesTest, LinesWrittenDuringExportsAreEachSentOnce) {
    auto h = header("a");
    auto inv = device("inv", 3, {h});
    configure({inv});
    constexpr long kLines = 300;
    std::atomic<bool> done{false};
    std::atomic<long> exports{0};
    std::thread writer([&] {
        for (long i = 1; i <= kLines; ++i) {
            writeLine(h, inv, i);
            // Every 30 lines, one more export has to have run: the two always overlap.
            while (i % 30 == 0 && exports.load() < i / 30)
                std::this_thread::yield();
        }
        done = true;
    });
    while (!done) {
        exportServer0();
        ++exports;
    }
    writer.join();
    EXPECT_GE(exports.load(), kLines / 30);
    exportServer0();
    const std::multiset<long> values = ExportedValues("./data/ftp1");
    EXPECT_EQ(values.size(), static_cast<size_t>(kLines));
    for (long i = 1; i <= kLines; ++i)
        EXPECT_EQ(values.count(i), 1u) << i;
    EXPECT_EQ(Files("./data/acq1"), std::vector<std::string>{});
}

TEST_F(TransferFilesTest, AFailedExportPutsItsDatasetsBackAheadOfTheNewLines) {
    auto h = header("a");
    auto inv = device("inv", 3, {h});
    configure({inv});
    for (long i = 1; i <= 3; ++i)
        writeLine(h, inv, i);
    fs::remove(sandbox.host("/bin/gzip"));
    EXPECT_THROW(exportServer0(), UtilsCpp::ProcessException);
    // Nothing came since: the dataset is back under its own name, whole.
    EXPECT_EQ(Files("./data/acq1"), std::vector<std::string>{"dataset_inv_v2.json"});
    writeLine(h, inv, 4);
    // Lines that arrive while an export holds the dataset aside go to a fresh dataset; the
    // failed export leaves its copy as a finished file, taken first by the next export.
    {
        DatasetExport taken(0, STANDARD, DataManager::kLogModule);
        EXPECT_EQ(taken.take(data().getRealDataDevice("inv")),
                  std::vector<std::string>{"./data/acq1/dataset_inv_v2.json.1"});
        writeLine(h, inv, 5);
    }
    EXPECT_EQ(Files("./data/acq1"), (std::vector<std::string>{"dataset_inv_v2.json", "dataset_inv_v2.json.1"}));
    sandbox.layOutGzip();
    exportServer0();
    const auto files = Files("./data/ftp1");
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> dataLines;
    for (const auto& line : Lines(Zcat("./data/ftp1/" + files[0])))
        if (line.rfind("24/", 0) == 0)
            dataLines.push_back(line.substr(18));
    EXPECT_EQ(dataLines, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(Files("./data/acq1"), std::vector<std::string>{});
}

TEST_F(TransferFilesTest, AProcessKilledDuringExportsLosesNoLine) {
    auto h = header("a");
    auto inv = device("inv", 3, {h});
    configure({inv});
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // Lines and exports in a loop until killed; each line is reported once it is written.
        for (long i = 1;; ++i) {
            writeLine(h, inv, i);
            if (write(pipeFds[1], &i, sizeof i) != sizeof i)
                _exit(3);
            if (i % 4 == 0)
                exportServer0();
        }
    }
    close(pipeFds[1]);
    long written = 0;
    for (long value = 0; written < 120 && read(pipeFds[0], &value, sizeof value) == sizeof value;)
        written = value;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(written, 120);

    exportServer0();
    const std::multiset<long> values = ExportedValues("./data/ftp1");
    for (long i = 1; i <= written; ++i)
        EXPECT_GE(values.count(i), 1u) << i;
    // Only what the child wrote, at most the line it was writing when killed.
    EXPECT_LE(*values.rbegin(), written + 1);
    EXPECT_EQ(Files("./data/acq1"), std::vector<std::string>{});
    EXPECT_EQ(Files("./data/ftp1/.work"), std::vector<std::string>{});
}

TEST_F(TransferFilesTest, OnAFullDiskTheDatasetsStay) {
    configureInverter();
    std::vector<Line> lines;
    for (int i = 0; i < 200; ++i)
        lines.push_back({k140700Ms + i * 1000, {{false, static_cast<double>(i), std::to_string(i)}}});
    const std::string text = DatasetText(0, 3, "Meter", "def", "inv", {{1}}, lines);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A small file system of our own over "./data", in a mount namespace of this process
        // only, never seen by the host.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tolm-test", "data", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            _exit(77);
        WriteFile(dataset("inv"), text);
        {
            // Every block left is taken.
            std::ofstream filler("data/filler", std::ios::binary);
            const std::string block(4096, 'f');
            for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i)
                filler.flush();
        }
        const std::string errors = tolmtest::CaptureStderr([&] {
            try {
                exportServer0();
            } catch (...) {
                _exit(4);
            }
        });
        if (errors.find("Failed to write output file (./data/ftp1/C01_MODBUS_240305_140700.csv)") == std::string::npos)
            _exit(5);
        if (TempDir::read(dataset("inv")) != text)
            _exit(6);
        if (!Files("./data/ftp1").empty() || !Files("./data/ftp1/.work").empty())
            _exit(7);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace may be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

} // namespace transfer_files_test
