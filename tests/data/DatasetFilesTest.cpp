#include "data/DataClock.h"
#include "data/DataDevice.h"
#include "data/Serializer.h"
#include "devices/config/DeviceName.h"
#include "support/AssertCapture.h"
#include "support/CaptureStderr.h"
#include "support/FakeDeviceModel.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dataset_files_test {

namespace {

namespace fs = std::filesystem;
using sidata::DataDevice;
using sidata::DataVariable;
using sidata::Deserializer;
using sidata::Serializer;
using tolmtest::FakeVariableHeader;
using tolmtest::TempDir;

std::string Read(const std::string& path) {
    return TempDir::read(path);
}

using tolmtest::Lines;

// ---- fields ------------------------------------------------------------------------------------

TEST(DatasetFields, EveryTextReadsBackUnchangedBetweenOtherFields) {
    const std::vector<std::string> texts = {
        "a;b",        "",         ";",           "a;",  ";a", ";;",  ";;;",
        "line\nfeed", "cr\rhere", "back\\slash", "\\s", "\\", "x\\", std::string("nul\0in", 6),
        "plain",
    };
    for (const auto& text : texts) {
        Serializer out;
        out.put(int64_t{7}).put(text).put("").put(text).putLast(9);
        const std::string line = out.str();
        EXPECT_EQ(line.find('\n'), std::string::npos) << text;
        EXPECT_EQ(line.find('\r'), std::string::npos) << text;
        Deserializer in(line);
        int first = 0, last = 0;
        std::string a, empty = "not read", b;
        in.getNext(first);
        in.getNext(a);
        in.getNext(empty);
        in.getNext(b);
        in.getNext(last);
        EXPECT_EQ(first, 7) << line;
        EXPECT_EQ(a, text) << line;
        EXPECT_EQ(empty, "") << line;
        EXPECT_EQ(b, text) << line;
        EXPECT_EQ(last, 9) << line;
    }
}

TEST(DatasetFields, DoublesAndCountersReadBackExact) {
    const std::vector<double> values = {0.0, -0.0,   0.5,     100.0,   1234567.0, 4294967295.0,      1.25e6,
                                        0.1, 1e-300, 1.7e308, -273.15, 2.0 / 3,   9007199254740993.0};
    for (double v : values) {
        Serializer out;
        out.put(v).put(std::numeric_limits<double>::infinity());
        Deserializer in(out.str());
        double back = 1.0;
        std::optional<double> inf = 0.0;
        in.getNext(back);
        in.getNext(inf);
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << out.str();
        // No number stands for it: an empty field, as a value that was not read.
        EXPECT_FALSE(inf) << out.str();
    }
    Serializer out;
    out.put(4294967295.0).putUnsigned(18446744073709551615ull).put(int64_t{-1}).put(std::nan(""));
    EXPECT_EQ(out.str(), "4294967295;18446744073709551615;-1;;;;");
    Deserializer in(out.str());
    double counter = 0;
    uint64_t big = 0, minusOne = 0;
    std::optional<double> nan = 0.0;
    in.getNext(counter);
    in.getNext(big);
    in.getNext(minusOne);
    in.getNext(nan);
    EXPECT_EQ(counter, 4294967295.0);
    EXPECT_EQ(big, 18446744073709551615ull);
    EXPECT_EQ(minusOne, 18446744073709551615ull); // a virtual device's daqId keeps its bits
    EXPECT_FALSE(nan);
}

// Reals are written as the JSON writer writes them: six significant digits when those read back
// the same value, else the fewest more that do, so that no statistic of a counter loses a digit.
TEST(DatasetFields, RealsHaveTheJsonWritersTextAndKeepEveryDigit) {
    const std::vector<std::pair<double, std::string>> cases = {
        {3000000001.0, "3000000001"}, // a U32 counter, once "3e+09"
        {4294967295.0, "4294967295"},
        {1234567.5, "1234567.5"},
        {229.5, "229.5"},
        {1e6, "1e+06"},
        {100000.0, "100000"},
        {0.1, "0.1"},
        {1e-5, "1e-05"},
        {2.0 / 3, "0.6666666666666666"},
        {-273.15, "-273.15"},
    };
    for (const auto& [value, text] : cases) {
        Serializer out;
        out.put(value);
        EXPECT_EQ(out.str(), text + ";") << value;
    }
}

TEST(DatasetFields, MalformedFieldsReadAsDefaultsAndNeverFail) {
    struct Case {
        const char* line;
        int i;
        std::string text;
        double d;
        bool b;
    };
    const std::vector<Case> cases = {
        {"", 0, "", 0.0, false},
        {"12", 12, "", 0.0, false},                    // the rest is missing
        {"abc;x;y;1", 0, "x", 0.0, true},              // not a number
        {" 42xyz;t;3.5e2zz;0", 42, "t", 350.0, false}, // conversion stops at the first misfit
        {"99999999999;;;;-1e999;1", std::numeric_limits<int>::max(), "", -HUGE_VAL, true},
        {"-5;a\\qb;nan;2", -5, "a\\qb", std::nan(""), false}, // an unknown escape stays as it is
        {"1;2", 1, "2", 0.0, false},
    };
    for (const auto& c : cases) {
        Deserializer in(c.line);
        int i = -1;
        std::string text = "x";
        double d = -1;
        bool b = true;
        in.getNext(i);
        in.getNext(text);
        in.getNext(d);
        in.getNext(b);
        EXPECT_EQ(i, c.i) << c.line;
        EXPECT_EQ(text, c.text) << c.line;
        if (std::isnan(c.d))
            EXPECT_TRUE(std::isnan(d)) << c.line;
        else
            EXPECT_EQ(d, c.d) << c.line;
        EXPECT_EQ(b, c.b) << c.line;
        unsigned extra = 5;
        in.getNext(extra);
        EXPECT_EQ(extra, 0u) << c.line;
    }
}

TEST(DatasetFields, VersionOneFilesAreReadWithTheirOwnRules) {
    struct Case {
        const char* line;
        std::vector<std::string> fields;
    };
    const std::vector<Case> cases = {
        {"a;;b;c;", {"a;b", "c", ""}},
        {";;;x;", {"", "x", ""}},
        // The ambiguities version 2 removes, read as they always were.
        {"1;;;;;;2", {"1", "", ";2", ""}},
        {"a;;;;;", {"a", "", ""}},
        {";", {"", ""}},
    };
    for (const auto& c : cases) {
        Deserializer in(c.line, 1);
        for (size_t i = 0; i < c.fields.size(); ++i) {
            std::string field = "unread";
            in.getNext(field);
            EXPECT_EQ(field, c.fields[i]) << c.line << " field " << i;
        }
    }
    EXPECT_EQ(Deserializer::unescape(";;;", 1), ";;");
    EXPECT_EQ(Deserializer::unescape(";", 1), ";");
}

TEST(DatasetFields, HeaderReaderTakesVersionsOneAndTwoAndRefusesTheRest) {
    struct Case {
        std::string content;
        bool ok;
        std::string message;
        int version;
    };
    const std::vector<Case> cases = {
        {"2\n5;Meter;def.csv;M\\s1;2\n3;\n", true, "", 2},
        {"1\n5;Me;;ter;def.csv;M1;0\n", true, "", 1},
        {"", false, "Failed to get the first line in p\n", 0},
        {"2\n", false, "Failed to get the second line in p\n", 0},
        {"3\n5;a;b;c;0\n", false, "Wrong version info in p (3)\n", 0},
        {"2 \n5;a;b;c;0\n", false, "Wrong version info in p (2 )\n", 0},
        {"2\n5;a;b;c;7\n", false, "Unknown data type (7)\n", 2},
        {"2\n5;a;b;c;-1\n", false, "Unknown data type (-1)\n", 2},
    };
    for (const auto& c : cases) {
        std::istringstream file(c.content);
        sidata::DatasetHeader header;
        bool ok = false;
        std::string problem = "before";
        // The reader says what is wrong and prints nothing: its caller reports a file once.
        const std::string err =
            tolmtest::CaptureStderr([&] { ok = sidata::readHeaderOfDataset(file, "p", &header, &problem); });
        EXPECT_EQ(ok, c.ok) << c.content;
        EXPECT_EQ(problem + (c.ok ? "" : "\n"), c.message) << c.content;
        EXPECT_EQ(err, "") << c.content;
        if (c.ok) {
            EXPECT_EQ(header.version, c.version);
            EXPECT_EQ(header.daqId, 5u);
        }
    }
    std::istringstream file("2\n5;Meter;def.csv;M\\s1;2\n");
    sidata::DatasetHeader header;
    ASSERT_TRUE(sidata::readHeaderOfDataset(file, "p", &header));
    EXPECT_EQ(header.categoryName, "Meter");
    EXPECT_EQ(header.defFileName, "def.csv");
    EXPECT_EQ(header.deviceName, "M;1");
    EXPECT_EQ(header.dataType, 2);
}

// A line of one variable as the writer lays it out: 11 fields.
std::string OneVariableLine(int64_t ms, double value) {
    Serializer out;
    out.put(ms).putUnsigned(1).put(false).put(ms).put("v").put("v").put(value).putEmpty(3).putLastUnsigned(1);
    return out.newLine().take();
}

// Only whole lines reach the exports: a line cut short, one with the next line glued to it and
// one without its line end are skipped with a warning, never read with defaults.
TEST(DatasetFields, OnlyWholeDataLinesAreRead) {
    const std::string a = OneVariableLine(1000, 1), b = OneVariableLine(2000, 2), c = OneVariableLine(3000, 3);
    const std::string cut = a.substr(0, a.size() / 2);
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> read;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"whole", a + b, {a, b}, {}},
        {"cut short", a + cut + "\n" + b, {a, b}, {"Line 5 of p holds 5 fields where its header gives 11"}},
        {"glued", cut + b + c, {c}, {"Line 4 of p holds 15 fields where its header gives 11"}},
        {"empty", a + "\n" + b, {a, b}, {"Line 5 of p holds 0 fields"}},
        {"no line end", a + b.substr(0, b.size() - 1), {a}, {"Line 5 of p has no line end"}},
        {"no line end, shorter", a + cut, {a}, {"Line 5 of p has no line end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tolmtest::LogCapture log(25);
        std::istringstream file(c.content);
        sidata::DatasetLineReader lines(file, "p", sidata::kDatasetVersion, 1, 25);
        std::vector<std::string> read;
        for (std::string line; lines.next(line);)
            read.push_back(line + "\n");
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(lines.skipped(), c.warnings.size());
        for (const auto& warning : c.warnings)
            EXPECT_TRUE(log.contains(warning)) << warning;
    }
    EXPECT_EQ(sidata::DatasetLineFieldCount(0), 2u);
    EXPECT_EQ(Deserializer::countFields(a.substr(0, a.size() - 1)), 11u);
}

// ---- files -------------------------------------------------------------------------------------

// A working directory of its own, a fixed real-time clock and the servers the test enables.
class DatasetFilesTest : public testing::Test {
protected:
    void SetUp() override {
        cwd = std::make_unique<tolmtest::WorkingDirectory>(dir.path());
        sidata::DataClock clock;
        clock.realTimeMs = [this] { return nowMs.load(); };
        previousClock = sidata::SetDataClock(clock);
        DataDevice::setServerEnabledSource([this](int server) { return enabled[server].load(); });
    }
    void TearDown() override {
        DataDevice::setServerEnabledSource(nullptr);
        sidata::SetDataClock(previousClock);
        cwd.reset();
    }

    std::shared_ptr<DataVariable> variable(const std::string& name, long long index,
                                           Common::VariableType2 type = Common::VAR2_UINT32) {
        auto header = std::make_shared<FakeVariableHeader>(name, type, "t" + name);
        header->dataIndex = index;
        header->unit = "kWh";
        return DataVariable::makeFromStructure(header);
    }
    static void fresh(const std::shared_ptr<DataVariable>& v, double value, int64_t ts) {
        v->setValue(value);
        v->setTimestamp(ts);
        v->setNotWrittenInDataset(true);
    }
    std::shared_ptr<DataDevice> device(const std::string& name, std::vector<std::shared_ptr<DataVariable>> vars) {
        return std::shared_ptr<DataDevice>(DataDevice::makeVirtualDataDevice(name, vars, "Calc", "s.csv", 60));
    }
    // The devices here are virtual ones: a script's datasets are in the scripts' folder.
    static std::string path(int server, const std::string& name) {
        return DataDevice::getDatasetFilePath(server, sidata::STANDARD, name, true);
    }

    TempDir dir;
    std::unique_ptr<tolmtest::WorkingDirectory> cwd;
    sidata::DataClock previousClock;
    std::atomic<int64_t> nowMs{1700000000123};
    std::atomic<bool> enabled[2] = {true, false};
};

TEST_F(DatasetFilesTest, PathsFollowServerTypeAndNameExactly) {
    EXPECT_EQ(DataDevice::getDatasetFilePath(0, sidata::STANDARD, "D"), "./data/acq1/dataset_D_v2.json");
    EXPECT_EQ(DataDevice::getDatasetFilePath(1, sidata::STANDARD, "D", true), "./data/acq2/scripts/dataset_D_v2.json")
        << "a script's own, beside a device of its name";
    EXPECT_EQ(DataDevice::getDatasetFilePath(1, sidata::FOR_PARAMETERS, "a b"), "./data/acq2/dataset_P_a b_v2.json");
    EXPECT_EQ(DataDevice::getDatasetFilePath(0, sidata::FOR_VARIABLES_67, "é"), "./data/acq1/dataset_I_é_v2.json");
    EXPECT_EQ(DataDevice::getDatasetFilePath(2, sidata::STANDARD, "D"), "");
    EXPECT_EQ(DataDevice::getDatasetFilePath(0, sidata::EOL, "D"), "");
    for (const std::string& bad : std::vector<std::string>{"a/b", "/", ".", "..", std::string("a\0b", 3)})
        EXPECT_FALSE(DataDevice::isDeviceNameUsableInPath(bad)) << bad;
    for (const std::string& good : std::vector<std::string>{"...", ".a", "a..b", "a b;c"})
        EXPECT_TRUE(DataDevice::isDeviceNameUsableInPath(good)) << good;
}

// Every object and type has a file of its own: a device "P_x" or "I_x" is not device x's
// parameters or function-67 variables, whatever its kind and however often the form repeats.
TEST_F(DatasetFilesTest, EveryNameTypeAndKindHasADatasetOfItsOwn) {
    EXPECT_EQ(DataDevice::getDatasetFilePath(0, sidata::STANDARD, "P_x"), "./data/acq1/standard/dataset_P_x_v2.json");
    EXPECT_EQ(DataDevice::getDatasetFilePath(1, sidata::STANDARD, "I_x", true),
              "./data/acq2/scripts/standard/dataset_I_x_v2.json");
    EXPECT_EQ(DataDevice::getDatasetFilePath(0, sidata::FOR_PARAMETERS, "P_x"), "./data/acq1/dataset_P_P_x_v2.json");
    std::map<std::string, std::string> owners;
    for (const char* name : {"x", "P_x", "I_x", "P_P_x", "P_I_x", "I_P_x", "p_x", "P_", "I_", "P", "_x", "standard"})
        for (bool ofScript : {false, true})
            for (int type = sidata::STANDARD; type < sidata::EOL; ++type) {
                const std::string owner =
                    std::string(name) + (ofScript ? " (script)" : "") + " type " + std::to_string(type);
                const std::string path =
                    DataDevice::getDatasetFilePath(0, static_cast<sidata::DatasetType>(type), name, ofScript);
                const auto [at, added] = owners.emplace(path, owner);
                EXPECT_TRUE(added) << path << ": " << owner << " and " << at->second;
            }
}

TEST_F(DatasetFilesTest, TwoWritesGiveTheHeaderAndTwoLinesOnTheEnabledServerOnly) {
    auto e = variable("E", 2);
    auto p = variable("P", 1, Common::VAR2_FLOAT32);
    auto d = device("D", {e, p});
    fresh(e, 4294967295.0, 1700000000000);
    e->addToStatistics(1);
    e->addToStatistics(2);
    e->addToStatistics(6);
    d->setNbRefreshesInAcqSlot(3);
    d->updateDataset(25);
    EXPECT_EQ(e->getStatCount(), 0);
    EXPECT_FALSE(e->isNotWrittenInDataset());
    nowMs = 1700000060000;
    fresh(p, 0.5, 1700000059000);
    d->updateDataset(25);

    const auto lines = Lines(Read(path(0, "D")));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "2");
    EXPECT_EQ(lines[1], "-1;Calc;s.csv;D;0");
    EXPECT_EQ(lines[2], "2;P;tP;1;1;kWh;0;E;tE;2;1;kWh;0;");
    EXPECT_EQ(lines[3], "1700000000123;1;1;" + std::string(21, ';') +
                            "2;0;1700000000000;4294967295.000000;4294967295.000000;"
                            "4294967295;1;6;3;3");
    EXPECT_EQ(lines[4], "1700000060000;1;0;1700000059000;0.500000;0.500000;0.5;;;;;;;;;;2;1;;;;;;;;;;;;;;;;;;;;;;0");
    EXPECT_FALSE(fs::exists("./data/acq2"));

    // Read back in the field order the exports use.
    Deserializer line(lines[3]);
    int64_t time = 0;
    uint64_t index = 0, ts = 0;
    bool isNull = false;
    std::string raw;
    line.getNext(time);
    line.getNext(index);
    line.getNext(isNull);
    EXPECT_EQ(time, 1700000000123);
    EXPECT_EQ(index, 1u);
    EXPECT_TRUE(isNull);
    for (int i = 0; i < 7; ++i)
        line.getNext(raw);
    line.getNext(index);
    line.getNext(isNull);
    line.getNext(ts);
    EXPECT_EQ(index, 2u);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(ts, 1700000000000u);
}

TEST_F(DatasetFilesTest, ParameterAndSnapshotLinesCarryNoStatisticsAndCloseWithZero) {
    auto p = variable("P", 1);
    fresh(p, 12, 1000);
    p->addToStatistics(12);
    auto d = device("D", {p});
    {
        LockScope lock(d->getDatasetFileMutex());
        d->writeInDatasetFile({p}, sidata::FOR_VARIABLES_67);
    }
    const auto lines = Lines(Read(DataDevice::getDatasetFilePath(0, sidata::FOR_VARIABLES_67, "D", true)));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "1700000000123;1;0;1000;12.000000;12.000000;12;;;;;;;;;;0");
    EXPECT_EQ(p->getStatCount(), 0);
    // A device without variables writes nothing at all.
    auto empty = device("Empty", {});
    empty->updateDataset(25);
    EXPECT_FALSE(fs::exists(path(0, "Empty")));
}

TEST_F(DatasetFilesTest, FullFileTakesOneMoreWriteThenNone) {
    auto v = variable("V", 1);
    auto d = device("D", {v});
    d->updateDataset(25);
    const std::string file = path(0, "D");
    const auto lineSize = fs::file_size(file) - Read(file).rfind('\n', Read(file).size() - 2) - 1;
    // Limit plus one line, then the limit crossed: nothing more.
    for (const auto& [size, expected] :
         {std::pair<uintmax_t, uintmax_t>{52428800, 52428800 + lineSize}, {52428801, 52428801}}) {
        // Filler that ends with a line end, as the writer leaves a file.
        fs::resize_file(file, size - 1);
        std::ofstream(file, std::ios::app | std::ios::binary) << '\n';
        d->updateDataset(25);
        EXPECT_EQ(fs::file_size(file), expected) << size;
    }
}

// Lines a full file cannot take are dropped: the drop is logged once with its cause, counted for
// the device's status, and its end is logged with the number dropped.
TEST_F(DatasetFilesTest, ADropIsLoggedOnceWithItsCauseAndCounted) {
    tolmtest::LogCapture log(25);
    auto v = variable("V", 1);
    auto d = device("D", {v});
    d->updateDataset(25);
    const std::string file = path(0, "D");
    fs::resize_file(file, 52428801);
    for (int i = 0; i < 3; ++i)
        d->updateDataset(25);
    EXPECT_EQ(d->getDroppedDatasetLines(), 3u);
    size_t drops = 0;
    for (const auto& line : log.lines())
        drops += line.text.find("Dataset lines of D for server 1 dropped") != std::string::npos;
    EXPECT_EQ(drops, 1u);
    EXPECT_TRUE(log.contains("file full (over 52428800 bytes)"));
    // An export takes the file away: lines are written again, and the count stays.
    fs::remove(file);
    d->updateDataset(25);
    EXPECT_TRUE(
        log.contains("Dataset lines of D for server 1 written again in ./data/acq1/scripts/dataset_D_v2.json: 3 dropped"));
    EXPECT_EQ(Lines(Read(file)).size(), 4u);
    EXPECT_EQ(d->getDroppedDatasetLines(), 3u);
}

// The data folder on a small file system of the test's own mount namespace, filled to the last
// byte: the line is dropped with the system's reason, no part of it stays in the file, and the
// lines are written again once space is freed.
TEST_F(DatasetFilesTest, AFullDiskDropsWholeLinesWithTheReasonUntilSpaceComesBack) {
    auto v = variable("V", 1);
    auto d = device("D", {v});
    fs::create_directory("data");
    const std::string mountPoint = dir.file("data");
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        tolmtest::LogCapture log(25);
        d->updateDataset(25);
        const std::string file = path(0, "D");
        {
            std::ofstream filler("data/filler", std::ios::binary);
            const std::string block(1024, 'x');
            while (filler.write(block.data(), block.size()) && filler.flush()) {
            }
        }
        // Byte by byte to the last one.
        while (true) {
            std::ofstream one("data/filler", std::ios::app | std::ios::binary);
            if (!(one << 'x') || !one.flush())
                break;
        }
        // The dataset's own last block still takes a few lines.
        for (int i = 0; i < 2000 && d->getDroppedDatasetLines() == 0; ++i)
            d->updateDataset(25);
        const uintmax_t full = fs::file_size(file);
        const size_t lines = Lines(Read(file)).size();
        d->updateDataset(25);
        if (d->getDroppedDatasetLines() != 2)
            _exit(1);
        if (!log.contains("No space left on device"))
            _exit(2);
        // No part of a dropped line stays.
        if (fs::file_size(file) != full || Read(file).back() != '\n')
            _exit(3);
        size_t drops = 0;
        for (const auto& line : log.lines())
            drops += line.text.find("Dataset lines of D for server 1 dropped") != std::string::npos;
        if (drops != 1)
            _exit(5);
        fs::remove("data/filler");
        d->updateDataset(25);
        if (Lines(Read(file)).size() != lines + 1 || !log.contains("written again"))
            _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace available";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A stop in the middle of a write leaves a last line without its line end: the next write cuts
// it back (with a warning) so that its line is never glued to the cut one; a file cut inside its
// header, which held no line, starts again.
TEST_F(DatasetFilesTest, ALineCutShortByAStopIsCutBackBeforeTheNextLine) {
    auto v = variable("V", 1);
    auto d = device("D", {v});
    fresh(v, 1, 1000);
    d->updateDataset(25);
    fresh(v, 2, 2000);
    d->updateDataset(25);
    const std::string whole = Read(path(0, "D"));
    const std::vector<std::string> lines = Lines(whole);
    ASSERT_EQ(lines.size(), 5u);
    const std::string header = lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n";
    struct Case {
        const char* name;
        std::string content;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"in a data line", whole + lines[4].substr(0, 12), whole},
        {"the zeros a power cut leaves", whole + std::string(40, '\0'), whole},
        {"in the header", header.substr(0, header.size() - 5), ""},
        {"in the first line", "2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path(0, "D"), std::ios::binary | std::ios::trunc) << c.content;
        tolmtest::LogCapture log(25);
        fresh(v, 3, 3000);
        d->updateDataset(25);
        EXPECT_TRUE(log.contains("Dataset file ./data/acq1/scripts/dataset_D_v2.json of D ended in a line cut short"));
        const std::string now = Read(path(0, "D"));
        const std::string before = c.kept.empty() ? header : c.kept;
        ASSERT_EQ(now.substr(0, before.size()), before);
        const std::string added = now.substr(before.size());
        ASSERT_FALSE(added.empty());
        EXPECT_EQ(added.find('\n'), added.size() - 1) << added; // one line, whole
        EXPECT_EQ(Deserializer::countFields(added.substr(0, added.size() - 1)), sidata::DatasetLineFieldCount(1));
        EXPECT_EQ(added.rfind("1700000000123;1;0;3000;", 0), 0u) << added;
    }
    // A file that ends with its line end is left as it is.
    const std::string kept = Read(path(0, "D"));
    tolmtest::LogCapture log(25);
    d->updateDataset(25);
    EXPECT_EQ(Read(path(0, "D")).substr(0, kept.size()), kept);
    EXPECT_FALSE(log.contains("cut short"));
}

// A server's settings lost (the crash detection removes the settings file) or switched off: its
// unsent lines stay for it, it takes no new one, and the other server's file keeps growing.
TEST_F(DatasetFilesTest, DisablingAServerKeepsItsUnsentLinesWhileTheOtherKeepsGrowing) {
    enabled[1] = true;
    auto v = variable("V", 1);
    auto d = device("D", {v});
    d->updateDataset(25);
    ASSERT_TRUE(fs::exists(path(1, "D")));
    const std::string unsent = Read(path(1, "D"));
    enabled[1] = false;
    d->updateDataset(25);
    EXPECT_EQ(Read(path(1, "D")), unsent);
    EXPECT_EQ(Lines(Read(path(0, "D"))).size(), 5u);
}

TEST_F(DatasetFilesTest, UnusableNamesAreRefusedOnceAndBuildNoPath) {
    tolmtest::LogCapture log(25);
    for (const std::string& name : std::vector<std::string>{"..", ".", "../x", std::string("a\0b", 3)}) {
        auto v = variable("V", 1);
        auto d = device(name, {v});
        d->updateDataset(25);
        d->updateDataset(25);
        EXPECT_FALSE(v->isNotWrittenInDataset());
    }
    size_t refusals = 0;
    for (const auto& line : log.lines())
        refusals += line.text.find("cannot name a dataset file") != std::string::npos;
    EXPECT_EQ(refusals, 4u); // one per device, not one per write
    EXPECT_FALSE(fs::exists("./data/acq1/dataset_..x_v2.json"));
    EXPECT_FALSE(fs::exists("./data/x_v2.json"));
    std::error_code ec;
    EXPECT_TRUE(!fs::exists("./data/acq1") || fs::is_empty("./data/acq1"));
}

// The longest name a device may bear still makes every file name of its datasets, a finished
// one with the largest number included; one byte more would not for the kind of the longest name.
TEST_F(DatasetFilesTest, TheLongestDeviceNameMakesEveryDatasetFileName) {
    const std::string longest(Devices::kMaxDeviceNameBytes, 'n');
    ASSERT_EQ(Devices::CheckDeviceName(longest), "");
    ASSERT_NE(Devices::CheckDeviceName(longest + "n"), "");
    auto v = variable("V", 1);
    fresh(v, 1, 1700000000000);
    device(longest, {v})->updateDataset(25);
    EXPECT_EQ(Lines(Read(path(0, longest))).size(), 4u);
    const std::string largest = "." + std::to_string(std::numeric_limits<unsigned long>::max());
    bool oneTooLong = false;
    for (sidata::DatasetType type : {sidata::STANDARD, sidata::FOR_PARAMETERS, sidata::FOR_VARIABLES_67}) {
        const std::string finished = DataDevice::getDatasetFilePath(0, type, longest) + largest;
        std::ofstream(finished) << "x";
        EXPECT_TRUE(fs::exists(finished)) << finished;
        const std::string over = DataDevice::getDatasetFilePath(0, type, longest + "n") + largest;
        std::ofstream(over) << "x";
        std::error_code ec;
        oneTooLong = oneTooLong || !fs::exists(over, ec);
    }
    EXPECT_TRUE(oneTooLong) << "one byte more still names every dataset file: the bound is not the tightest";
}

TEST_F(DatasetFilesTest, AChangedVariableListClosesTheFileAsAFinishedOne) {
    auto a = variable("A", 1);
    auto d = device("D", {a});
    d->updateDataset(25);
    d->updateDataset(25);
    // Same name, another variable list: a new device object, as a reconfiguration makes.
    auto b = variable("B", 2);
    auto d2 = device("D", {a, b});
    d2->updateDataset(25);
    const auto finished = DataDevice::getFinishedDatasetFiles(0, sidata::STANDARD, "D", true);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0], path(0, "D") + ".1");
    const auto old = Lines(Read(finished[0]));
    ASSERT_EQ(old.size(), 5u);
    EXPECT_EQ(old[2], "1;A;tA;1;1;kWh;0;");
    const auto current = Lines(Read(path(0, "D")));
    ASSERT_EQ(current.size(), 4u);
    EXPECT_EQ(current[2], "2;A;tA;1;1;kWh;0;B;tB;2;1;kWh;0;");
    // A file of version 1 is never continued under a version 2 header either.
    d->updateDataset(25);
    EXPECT_EQ(DataDevice::getFinishedDatasetFiles(0, sidata::STANDARD, "D", true).size(), 2u);
}

// A script named like a script's parameters ("P_s"): the lines an earlier layout kept under that
// file name, in the dataset folder itself (the last release) or in the scripts' folder (an earlier
// build of this one), move to its own dataset, each file once and in its order; a file of another
// object there stays where it is.
TEST_F(DatasetFilesTest, AScriptNamedLikeAKindsDatasetTakesItsLinesFromWhereTheyWereKept) {
    const std::string release = "./data/acq1/dataset_P_s_v2.json";
    const std::string earlierBuild = "./data/acq1/scripts/dataset_P_s_v2.json";
    auto a = variable("A", 1);
    auto own = device("P_s", {a});
    auto other = device("s", {a});
    std::vector<std::string> texts;
    for (const std::string& kept : {release + ".1", earlierBuild}) {
        own->updateDataset(25);
        nowMs += 1000;
        texts.push_back(Read(path(0, "P_s")));
        fs::rename(path(0, "P_s"), kept);
    }
    other->updateDataset(25);
    const std::string others = Read(path(0, "s"));
    fs::rename(path(0, "s"), earlierBuild + ".1");

    own->takeStoredDatasets();
    own->takeStoredDatasets();

    const auto finished = DataDevice::getFinishedDatasetFiles(0, sidata::STANDARD, "P_s", true);
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0], "./data/acq1/scripts/standard/dataset_P_s_v2.json.1");
    for (size_t i = 0; i < finished.size(); ++i)
        EXPECT_EQ(Read(finished[i]), texts[i]) << finished[i];
    EXPECT_FALSE(fs::exists(release + ".1"));
    EXPECT_FALSE(fs::exists(earlierBuild));
    EXPECT_EQ(Read(earlierBuild + ".1"), others) << "the other's file stays";
}

TEST_F(DatasetFilesTest, LinesDuringAnExportWaitAndLandInTheNewFileWithTheirHeader) {
    enabled[1] = true;
    auto a = variable("A", 1);
    auto d = device("D", {a});
    d->updateDataset(25);
    std::string exported;
    {
        auto cleaner = d->setAcquisitionInBufferAndMakeSyncCleaner(25);
        EXPECT_TRUE(d->isAcquisitionInBuffer());
        fresh(a, 1, 1);
        d->updateDataset(25);
        fresh(a, 2, 2);
        d->updateDataset(25);
        LockScope lock(d->getDatasetFileMutex());
        exported = Read(path(0, "D"));
        fs::remove(path(0, "D"));
    }
    EXPECT_FALSE(d->isAcquisitionInBuffer());
    EXPECT_EQ(Lines(exported).size(), 4u);
    const auto now = Lines(Read(path(0, "D")));
    ASSERT_EQ(now.size(), 5u);
    EXPECT_EQ(now[0], "2");
    EXPECT_NE(now[3].find(";1;0;1;"), std::string::npos);
    EXPECT_NE(now[4].find(";1;0;2;"), std::string::npos);
    // The other server got the buffered lines after its earlier one.
    EXPECT_EQ(Lines(Read(path(1, "D"))).size(), 6u);

    // A long export: the buffer's memory is reported and given back, no line is dropped.
    tolmtest::AssertCapture asserts;
    {
        auto cleaner = d->setAcquisitionInBufferAndMakeSyncCleaner(25);
        for (int i = 0; i < 300; ++i) {
            fresh(a, i, i);
            d->updateDataset(25);
        }
    }
    EXPECT_EQ(Lines(Read(path(0, "D"))).size(), 305u);
    bool reported = false;
    for (const auto& message : asserts.messages())
        reported = reported || message.find("Buffer capacity for D is ") != std::string::npos;
    EXPECT_TRUE(reported);
}

// The two servers' exports of one device may overlap: the lines wait until the last of them lets
// the buffer go, and neither export is reported as a second one.
TEST_F(DatasetFilesTest, OverlappingExportsOfBothServersHoldTheLinesUntilTheLastEnds) {
    enabled[1] = true;
    auto a = variable("A", 1);
    auto d = device("D", {a});
    d->updateDataset(25);
    tolmtest::AssertCapture asserts;
    auto first = d->setAcquisitionInBufferAndMakeSyncCleaner(25);
    auto second = d->setAcquisitionInBufferAndMakeSyncCleaner(25);
    {
        LockScope lock(d->getDatasetFileMutex());
        fs::remove(path(0, "D"));
    }
    first.reset();
    EXPECT_TRUE(d->isAcquisitionInBuffer());
    fresh(a, 7, 7);
    d->updateDataset(25);
    EXPECT_FALSE(fs::exists(path(0, "D"))) << "the line must wait for the second export";
    {
        LockScope lock(d->getDatasetFileMutex());
        fs::remove(path(1, "D"));
    }
    second.reset();
    EXPECT_FALSE(d->isAcquisitionInBuffer());
    for (int server : {0, 1}) {
        const auto lines = Lines(Read(path(server, "D")));
        ASSERT_EQ(lines.size(), 4u) << server;
        EXPECT_NE(lines[3].find(";1;0;7;"), std::string::npos) << lines[3];
    }
    // The dataset code asserts nothing; the trace file of the logger, which another test's sandbox
    // may have taken away, is not this test's business.
    for (const std::string& message : asserts.messages())
        EXPECT_NE(message.find("OpenCurrent"), std::string::npos) << message;
}

// A rebuild of the devices makes a new data device of the same name while an export may still
// hold the old one: the new one's lines wait for that export like the old one's would.
TEST_F(DatasetFilesTest, ARebuiltDeviceWaitsForTheExportThatHoldsItsPredecessor) {
    auto a = variable("A", 1);
    auto before = device("D", {a});
    before->updateDataset(25);
    std::string exported;
    {
        auto cleaner = before->setAcquisitionInBufferAndMakeSyncCleaner(25);
        auto after = device("D", {a}); // the rebuild
        EXPECT_TRUE(after->isAcquisitionInBuffer());
        fresh(a, 7, 7);
        after->updateDataset(25);
        LockScope lock(before->getDatasetFileMutex());
        exported = Read(path(0, "D"));
        fs::remove(path(0, "D"));
    }
    EXPECT_EQ(Lines(exported).size(), 4u); // the header and the line before the export
    const auto now = Lines(Read(path(0, "D")));
    ASSERT_EQ(now.size(), 4u);
    EXPECT_NE(now[3].find(";1;0;7;"), std::string::npos);
    // Another name has its own locks and buffer.
    auto other = device("E", {variable("B", 1)});
    EXPECT_FALSE(other->isAcquisitionInBuffer());
}

// A fast writer while exports take and give back the buffer: every line reaches exactly one
// export or the final file, in order.
TEST_F(DatasetFilesTest, ConcurrentExportsLoseDuplicateOrReorderNoLine) {
    auto a = variable("A", 1);
    auto d = device("D", {a});
    constexpr int kLines = 3000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 1; i <= kLines; ++i) {
            fresh(a, i, i);
            d->updateDataset(25);
        }
        done = true;
    });
    std::vector<std::string> exportedLines;
    auto takeFile = [&] {
        auto cleaner = d->setAcquisitionInBufferAndMakeSyncCleaner(25);
        LockScope lock(d->getDatasetFileMutex());
        const auto lines = Lines(Read(path(0, "D")));
        for (size_t i = 3; i < lines.size(); ++i)
            exportedLines.push_back(lines[i]);
        fs::remove(path(0, "D"));
    };
    while (!done)
        takeFile();
    writer.join();
    takeFile();
    ASSERT_EQ(exportedLines.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        Deserializer line(exportedLines[i]);
        int64_t time = 0, index = 0, ts = 0;
        bool isNull = true;
        line.getNext(time);
        line.getNext(index);
        line.getNext(isNull);
        line.getNext(ts);
        ASSERT_EQ(ts, i + 1) << exportedLines[i];
    }
}

} // namespace

} // namespace dataset_files_test
