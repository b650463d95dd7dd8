#include "data/DataClock.h"
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "data/DataOut.h"
#include "data/MqttDocument.h"
#include "data/Serializer.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ServerConfig.h"
#include "support/CaptureStderr.h"
#include "support/ClientProgram.h"
#include "support/DataStoreBoard.h"
#include "support/FakeDeviceModel.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/ScopedTz.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace data_mqtt_files_test {

namespace {

namespace fs = std::filesystem;
using sidata::DataDevice;
using sidata::DataVariable;
using sidata::MqttDocumentSplitter;
using tolmtest::FakeVariableHeader;
using tolmtest::TempDir;
using UtilsCpp::JsonVal;

// ---- one dataset read into the documents --------------------------------------------------------

// A working directory of its own, a fixed real-time clock, server 0 enabled, UTC dates.
class MqttDatasetReadTest : public testing::Test {
protected:
    void SetUp() override {
        cwd = std::make_unique<tolmtest::WorkingDirectory>(dir.path());
        sidata::DataClock clock;
        clock.realTimeMs = [this] { return nowMs.load(); };
        previousClock = sidata::SetDataClock(clock);
        DataDevice::setServerEnabledSource([](int server) { return server == 0; });
    }
    void TearDown() override {
        DataDevice::setServerEnabledSource(nullptr);
        sidata::SetDataClock(previousClock);
        cwd.reset();
    }

    static std::shared_ptr<DataVariable> variable(const std::string& name, long long index,
                                                  Common::VariableType2 type = Common::VAR2_FLOAT32) {
        auto header = std::make_shared<FakeVariableHeader>(name, type, "t" + name);
        header->dataIndex = index;
        return DataVariable::makeFromStructure(header);
    }
    static void fresh(const std::shared_ptr<DataVariable>& v, double value) {
        v->setValue(value);
        v->setTimestamp(1);
        v->setNotWrittenInDataset(true);
    }
    static void freshText(const std::shared_ptr<DataVariable>& v, const std::string& text) {
        v->setValue(std::string_view(text));
        v->setTimestamp(1);
        v->setNotWrittenInDataset(true);
    }
    // The documents of one read, as compact texts.
    std::vector<std::string> read(const std::string& path, sidata::DatasetType type, bool advanced,
                                  DataDevice::MqttDatasetRead expected) {
        std::vector<std::string> texts;
        MqttDocumentSplitter out("ID", 131072,
                                 [&](const std::shared_ptr<JsonVal>& d) { texts.push_back(d->toJson(0)); });
        EXPECT_EQ(DataDevice::doAppendToMqttValue(out, type, path, advanced, sidata::DataManager::kLogModule), expected)
            << path;
        out.finish();
        return texts;
    }

    tolmtest::ScopedTz tz{"UTC0"};
    TempDir dir;
    std::unique_ptr<tolmtest::WorkingDirectory> cwd;
    sidata::DataClock previousClock;
    std::atomic<int64_t> nowMs{1709647620000}; // 24/03/05-14:07:00 UTC
};

// Numbers whole or not, a text, a missing reading, a variable named "date", the refresh count and
// the type word, through the dataset writer and back.
TEST_F(MqttDatasetReadTest, LinesBecomeObjectsWithTheirValuesDateAndType) {
    auto u = variable("U", 1);
    auto f = variable("F", 2);
    auto s = variable("S", 3, Common::VAR2_STRING);
    auto n = variable("N", 4);
    auto d = variable("date", 5);
    auto big = variable("Big", 6, Common::VAR2_FLOAT64);
    auto device = std::shared_ptr<DataDevice>(
        DataDevice::makeVirtualDataDevice("M;1 \"x\"", {u, f, s, n, d, big}, "Calc", "def.csv", 60));
    fresh(u, 230.0);
    fresh(f, 229.5);
    freshText(s, "OK");
    fresh(d, 7);
    fresh(big, -1234567890123.0);
    device->setNbRefreshesInAcqSlot(4);
    device->updateDataset(25);
    nowMs += 60000;
    fresh(u, -0.25);
    device->updateDataset(25);

    const std::string path = DataDevice::getDatasetFilePath(0, sidata::STANDARD, "M;1 \"x\"", true);
    struct Case {
        sidata::DatasetType type;
        bool advanced;
        std::string extra; // members after "date" and "timestamp"
    };
    const std::vector<Case> cases = {
        {sidata::STANDARD, false, ""},
        {sidata::FOR_PARAMETERS, false, ",\"parameters\":true"},
        {sidata::FOR_VARIABLES_67, true, ",\"immediateData\":true"},
    };
    for (const Case& c : cases) {
        const auto texts = read(path, c.type, c.advanced, DataDevice::MqttDatasetRead::READ);
        ASSERT_EQ(texts.size(), 1u);
        const std::string refreshes1 = c.advanced ? ",\"nbOfRefreshes\":4" : "";
        const std::string refreshes2 = c.advanced ? ",\"nbOfRefreshes\":0" : "";
        // Members in byte order of their keys; "date" is the line's date, not the variable.
        const std::string line1 = "{\"Big\":-1234567890123,\"F\":229.5,\"N\":null,\"S\":\"OK\",\"U\":230,"
                                  "\"date\":\"24/03/05-14:07:00\"" +
                                  c.extra + refreshes1 + ",\"timestamp\":1709647620000}";
        const std::string line2 = "{\"Big\":null,\"F\":null,\"N\":null,\"S\":null,\"U\":-0.25,"
                                  "\"date\":\"24/03/05-14:08:00\"" +
                                  c.extra + refreshes2 + ",\"timestamp\":1709647680000}";
        const std::string expected =
            "{\"M;1 \\\"x\\\"\":[" + line1 + "," + line2 + "],\"__MetaData__\":{\"id\":\"ID\"}}";
        EXPECT_EQ(texts[0], expected);
        JsonVal parsed;
        ASSERT_NO_THROW(parsed.parse(texts[0]));
    }
    EXPECT_TRUE(fs::exists(path)) << "reading leaves the file to the caller";
}

// A value that is no number (a float register's NaN, an infinity) is null, as a value that was
// not read: through the dataset writer, and as a writer of old left it ("nan" in the fields).
TEST_F(MqttDatasetReadTest, AValueThatIsNoNumberIsNull) {
    auto u = variable("U", 1);
    auto f = variable("F", 2);
    auto device = std::shared_ptr<DataDevice>(DataDevice::makeVirtualDataDevice("M", {u, f}, "Calc", "def.csv", 60));
    fresh(u, std::nan(""));
    fresh(f, HUGE_VAL);
    device->updateDataset(25);
    const std::string path = DataDevice::getDatasetFilePath(0, sidata::STANDARD, "M", true);
    sidata::Serializer old;
    old.put(int64_t{1709647680000}).putUnsigned(1).put(false).put(int64_t{1}).put("nan").put("nan").put("nan");
    old.putEmpty(3).putUnsigned(2).put(false).put(int64_t{1}).put("inf").put("inf").put("inf").putEmpty(3);
    std::ofstream(path, std::ios::app | std::ios::binary) << old.putLast(0).newLine().str();
    const auto texts = read(path, sidata::STANDARD, false, DataDevice::MqttDatasetRead::READ);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "{\"M\":[{\"F\":null,\"U\":null,\"date\":\"24/03/05-14:07:00\",\"timestamp\":1709647620000},"
                        "{\"F\":null,\"U\":null,\"date\":\"24/03/05-14:08:00\",\"timestamp\":1709647680000}],"
                        "\"__MetaData__\":{\"id\":\"ID\"}}");
}

// A 64-bit integer beyond 2^53, which its double only comes nearest to, is published as the exact
// integer its device sent (the raw text of the dataset), beyond 2^63 too; below 2^53 and for the
// other kinds the double gives the number.
TEST_F(MqttDatasetReadTest, A64BitIntegerIsPublishedAsItsExactDigits) {
    auto a = variable("A", 1, Common::VAR2_UINT64);
    auto b = variable("B", 2, Common::VAR2_INT64);
    auto c = variable("C", 3, Common::VAR2_UINT64);
    auto d = variable("D", 4, Common::VAR2_FLOAT64);
    auto device =
        std::shared_ptr<DataDevice>(DataDevice::makeVirtualDataDevice("M", {a, b, c, d}, "Calc", "def.csv", 60));
    device->updateDataset(25);
    const std::string path = DataDevice::getDatasetFilePath(0, sidata::STANDARD, "M", true);
    sidata::Serializer line;
    line.put(int64_t{1709647680000});
    const struct {
        const char* raw;
        double number;
    } values[] = {{"81985529216486895", 81985529216486895.0},
                  {"-9223372036854763463", -9223372036854763463.0},
                  {"17293822569102704633", 17293822569102704633.0},
                  {"81985529216486896.000000", 81985529216486896.0}};
    uint64_t index = 1;
    for (const auto& v : values)
        line.putUnsigned(index++).put(false).put(int64_t{1}).put(v.raw).put("x").put(v.number).putEmpty(3);
    std::ofstream(path, std::ios::app | std::ios::binary) << line.putLast(0).newLine().str();
    const auto texts = read(path, sidata::STANDARD, false, DataDevice::MqttDatasetRead::READ);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("{\"A\":81985529216486895,\"B\":-9223372036854763463,\"C\":17293822569102704633,"
                            "\"D\":8.19855292164869e+16,\"date\":\"24/03/05-14:08:00\""),
              std::string::npos)
        << texts[0];
    JsonVal parsed;
    ASSERT_NO_THROW(parsed.parse(texts[0]));
}

// A register the device marks as not implemented is written with its pattern's raw number and the
// text "NaN" (FF FF of a U16 as 65535, 80 00 of an I16 as -32768): it is null, never that number.
TEST_F(MqttDatasetReadTest, AValueMarkedNotImplementedIsNull) {
    auto u = variable("U", 1, Common::VAR2_UINT16);
    auto i = variable("I", 2, Common::VAR2_INT16);
    auto device = std::shared_ptr<DataDevice>(DataDevice::makeVirtualDataDevice("M", {u, i}, "Calc", "def.csv", 60));
    fresh(u, 1);
    fresh(i, -2);
    device->updateDataset(25);
    const std::string path = DataDevice::getDatasetFilePath(0, sidata::STANDARD, "M", true);
    sidata::Serializer line;
    line.put(int64_t{1709647680000}).putUnsigned(1).put(false).put(int64_t{1}).put("65535").put("NaN");
    line.put(65535.0).putEmpty(3).putUnsigned(2).put(false).put(int64_t{1}).put("-32768").put("NaN");
    line.put(-32768.0).putEmpty(3);
    std::ofstream(path, std::ios::app | std::ios::binary) << line.putLast(0).newLine().str();
    const auto texts = read(path, sidata::STANDARD, false, DataDevice::MqttDatasetRead::READ);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "{\"M\":[{\"I\":-2,\"U\":1,\"date\":\"24/03/05-14:07:00\",\"timestamp\":1709647620000},"
                        "{\"I\":null,\"U\":null,\"date\":\"24/03/05-14:08:00\",\"timestamp\":1709647680000}],"
                        "\"__MetaData__\":{\"id\":\"ID\"}}");
}

TEST_F(MqttDatasetReadTest, MissingUnreadableAndEmptyDatasets) {
    fs::create_directories("data/acq1");
    const auto write = [](const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
        return name;
    };
    struct Case {
        std::string path;
        DataDevice::MqttDatasetRead result;
        std::string document;
        std::string stderrText;
    };
    const std::string meta = "\"__MetaData__\":{\"id\":\"ID\"}";
    const std::vector<Case> cases = {
        {"data/acq1/none", DataDevice::MqttDatasetRead::NO_FILE, "{" + meta + "}", ""},
        {write("data/acq1/no-third", "2\n3;Meter;d.csv;D;0\n"), DataDevice::MqttDatasetRead::UNREADABLE,
         "{" + meta + "}", "Failed to get the third line in data/acq1/no-third"},
        {write("data/acq1/bad-version", "7\n3;Meter;d.csv;D;0\n0;\n"), DataDevice::MqttDatasetRead::UNREADABLE,
         "{" + meta + "}", "Wrong version"},
        {write("data/acq1/bad-kind", "2\n3;Meter;d.csv;D;9\n0;\n"), DataDevice::MqttDatasetRead::UNREADABLE,
         "{" + meta + "}", "Unknown data type"},
        {write("data/acq1/no-line", "2\n3;Meter;d.csv;D;0\n1;V;t;1;1;;0;\n"), DataDevice::MqttDatasetRead::READ,
         "{\"D\":[]," + meta + "}", ""},
        // Too few fields: the line is not read (a warning says so), never read with zeros.
        {write("data/acq1/short", "2\n3;Meter;d.csv;D;2\n1;V;t;1;1;;0;\n1000;1;0\n"), DataDevice::MqttDatasetRead::READ,
         "{\"D\":[]," + meta + "}", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        const std::string err =
            tolmtest::CaptureStderr([&] { texts = read(c.path, sidata::STANDARD, false, c.result); });
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], c.document) << c.path;
        if (!c.stderrText.empty()) {
            EXPECT_NE(err.find(c.stderrText), std::string::npos) << c.path << ": " << err;
        }
    }
}

// ---- the MQTT data file of a server -------------------------------------------------------------

// The data store on a sandbox working directory with server 0 enabled, UTC dates, and a
// configured device "Inv" (two numbers, a text and a parameter), a configured device "Idle" that
// never gets a line, and a script's virtual device "calc".
class MqttDataFileTest : public tolmtest::DataStoreBoard {
protected:
    MqttDataFileTest() {
        DataDevice::setServerEnabledSource([](int server) { return server == 0; });
        nowMs = 1709647620000; // 24/03/05-14:07:00 UTC
        u = header("U", Common::VAR2_FLOAT32, "u");
        u->dataIndex = 1;
        u->variable67 = true;
        f = header("F", Common::VAR2_FLOAT32, "f");
        f->dataIndex = 2;
        s = header("S", Common::VAR2_STRING, "s");
        s->dataIndex = 3;
        par = header("Par", Common::VAR2_UINT16, "par");
        par->dataIndex = 4;
        par->parameter = true;
        inv = device("Inv", 1, {u, f, s, par});
        auto x = header("X");
        x->dataIndex = 1;
        configure({inv, device("Idle", 2, {x})});
        auto v = DataVariable::makeFromStructure(x);
        data().updateVirtualDevice(DataDevice::makeVirtualDataDevice("calc", {v}, "Script", "calc.csv", 60));
    }
    ~MqttDataFileTest() override { DataDevice::setServerEnabledSource(nullptr); }

    static std::shared_ptr<rsi::ServerConfig> server(const std::string& type = "mqtt", bool advanced = false) {
        auto conf = std::make_shared<rsi::ServerConfig>(0);
        conf->m_serverType = type;
        conf->m_mqtt.m_address = "127.0.0.1";
        conf->m_mqtt.m_enableAdvancedData = advanced;
        return conf;
    }
    // One standard line of "Inv" with these values, a minute after the previous one.
    void standardLine(double uValue, double fValue, const std::string& text) {
        auto textReading = reading(s, 0, text);
        textReading->bytes.assign(text.begin(), text.end());
        data().recordDataSet(inv, set({reading(u, uValue), reading(f, fValue), textReading}), true, nullptr);
        data().getRealDataDevice("Inv")->updateDataset(25);
        nowMs += 60000;
    }
    void parameterLine(double value) {
        data().requestParameterCollect();
        data().recordDataSet(inv, set({reading(par, value)}), true, nullptr);
        data().getRealDataDevice("Inv")->updateParameterDataset(25);
        nowMs += 60000;
    }
    void snapshotLine() {
        data().requestVariable67Collect();
        data().getRealDataDevice("Inv")->updateVariable67Dataset(25);
        nowMs += 60000;
    }
    static std::string dataset(sidata::DatasetType type, const std::string& name) {
        return DataDevice::getDatasetFilePath(0, type, name);
    }
    static std::string scriptDataset(const std::string& name) {
        return DataDevice::getDatasetFilePath(0, sidata::STANDARD, name, true);
    }
    static std::string JsonTool(const std::string& path) {
        const auto run = tolmtest::RunClientProgram("/usr/bin/python3", {"-m", "json.tool", path}, "python3", 15000);
        EXPECT_EQ(run.exitStatus, 0) << path << ": " << run.output;
        return run.output;
    }
    static std::vector<std::string> MqttFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator("data/ftp1"))
            if (entry.is_regular_file()) // not the work folder
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    tolmtest::ScopedTz tz{"UTC0"};
    std::shared_ptr<FakeVariableHeader> u, f, s, par;
    std::shared_ptr<tolmtest::FakeConfiguredDevice> inv;
};

TEST_F(MqttDataFileTest, DocumentHoldsTheIdentifierAndEveryRealDeviceLineInOrder) {
    snapshotLine();
    standardLine(230.0, 229.5, "OK");
    parameterLine(7);
    {
        auto calc = data().getVirtualDataDeviceThrowing("calc");
        calc->updateDataset(25);
    }
    ASSERT_TRUE(fs::exists(scriptDataset("calc")));
    // A dataset without its variable line is reported and removed, and adds nothing.
    std::ofstream(dataset(sidata::STANDARD, "Idle")) << "2\n2;Meter;d.csv;Idle;0\n";

    std::string err;
    std::shared_ptr<sidata::DataOutMqtt> out;
    err = tolmtest::CaptureStderr([&] { out = data().createMqttFile(server("mqtt", true), 0); });
    EXPECT_NE(err.find("Failed to get the third line in ./data/acq1/dataset_Idle_v2.json"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dataset(sidata::STANDARD, "Idle")));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->m_localDirectory, "./data/ftp1");
    EXPECT_EQ(out->m_fileName, "C01_MQTT_240305_141000.json");
    JsonTool(out->getFileFullName());
    const std::string meta = "\"__MetaData__\":{\"id\":\"C01\"}";
    EXPECT_EQ(tolmtest::TempDir::read(out->getFileFullName()),
              "{\"Inv\":["
              "{\"U\":null,\"date\":\"24/03/05-14:07:00\",\"immediateData\":true,"
              "\"nbOfRefreshes\":0,\"timestamp\":1709647620000},"
              "{\"F\":229.5,\"S\":\"OK\",\"U\":230,\"date\":\"24/03/05-14:08:00\",\"nbOfRefreshes\":1,"
              "\"timestamp\":1709647680000},"
              "{\"Par\":7,\"date\":\"24/03/05-14:09:00\",\"nbOfRefreshes\":0,\"parameters\":true,"
              "\"timestamp\":1709647740000}]," +
                  meta + "}");
    // The real device's datasets are consumed; the script's device is not exported over MQTT.
    for (auto type : {sidata::STANDARD, sidata::FOR_PARAMETERS, sidata::FOR_VARIABLES_67})
        EXPECT_FALSE(fs::exists(dataset(type, "Inv"))) << type;
    EXPECT_TRUE(fs::exists(scriptDataset("calc")));
    EXPECT_FALSE(sidata::DataManager::isCreateFileRunning(0));

    // Nothing left: the next file holds the identifier alone and does not replace the first.
    auto next = data().createMqttFile(server(), 0);
    ASSERT_TRUE(next);
    EXPECT_NE(next->m_fileName, out->m_fileName);
    EXPECT_EQ(tolmtest::TempDir::read(next->getFileFullName()), "{" + meta + "}");
    // Both wait for the pick-up, oldest first.
    auto pending = data().getMqttOut(0);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->m_fileName, out->m_fileName);
    pending = data().mqttTransferred(true, 0, pending);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->m_fileName, next->m_fileName);
    EXPECT_FALSE(data().mqttTransferred(true, 0, pending));
}

// 1 MiB of lines for a server with a 131072-byte message limit: every file is below it, parses,
// and the files together carry every line once, in order.
TEST_F(MqttDataFileTest, ALimitedTransportGetsAsManyFilesAsNeededEachBelowIt) {
    const std::string text(200, 't');
    std::vector<int64_t> written;
    while (fs::exists(dataset(sidata::STANDARD, "Inv")) ? fs::file_size(dataset(sidata::STANDARD, "Inv")) < (1u << 20)
                                                        : true) {
        written.push_back(nowMs.load());
        standardLine(static_cast<double>(written.size()), 0.5, text);
    }
    auto out = data().createMqttFile(server("mqtts_aws"), 0);
    ASSERT_TRUE(out);
    const auto names = MqttFiles();
    ASSERT_GT(names.size(), 3u);
    EXPECT_EQ(names.front(), out->m_fileName);
    std::vector<int64_t> carried;
    for (const auto& name : names) {
        const std::string path = "data/ftp1/" + name;
        EXPECT_LT(fs::file_size(path), sidata::MQTT_LIMIT_AWS_FLAVOUR) << name;
        JsonTool(path);
        JsonVal document;
        document.parse(tolmtest::TempDir::read(path));
        EXPECT_EQ(document.getValue("__MetaData__")->getString("id"), "C01") << name;
        for (const auto& line : document.getValue("Inv")->m_items) {
            carried.push_back(line->getNumber("timestamp", -1));
            EXPECT_EQ(line->getNumber("U", -1), static_cast<int64_t>(carried.size()));
        }
    }
    EXPECT_EQ(carried, written);
    EXPECT_FALSE(fs::exists(dataset(sidata::STANDARD, "Inv")));
}

// A document that cannot be saved (here the second one: a file size limit between the two) leaves
// no MQTT file and every dataset as it was, for the next connection.
TEST_F(MqttDataFileTest, AFailedSaveLeavesTheDatasetsInPlace) {
    for (int i = 0; i < 100; ++i) // about 40 kB: the first document
        standardLine(i, 2, std::string(300, 's'));
    standardLine(4, 5, std::string(100000, 'b')); // does not fit beside them: the second document
    parameterLine(3);
    std::map<std::string, std::string> before;
    for (auto type : {sidata::STANDARD, sidata::FOR_PARAMETERS})
        before[dataset(type, "Inv")] = tolmtest::TempDir::read(dataset(type, "Inv"));
    {
        tolmtest::FileSizeLimit limit(50000);
        ASSERT_TRUE(limit.active());
        EXPECT_THROW(data().createMqttFile(server("mqtts_aws"), 0), UtilsCpp::IOException);
    }
    EXPECT_TRUE(MqttFiles().empty());
    for (const auto& [path, content] : before)
        EXPECT_EQ(tolmtest::TempDir::read(path), content) << path;
    EXPECT_FALSE(sidata::DataManager::isCreateFileRunning(0));

    // An out directory that cannot hold files: the same.
    fs::remove_all("data/ftp1");
    std::ofstream("data/ftp1") << "not a directory";
    EXPECT_THROW(data().createMqttFile(server(), 0), UtilsCpp::IOException);
    for (const auto& [path, content] : before)
        EXPECT_EQ(tolmtest::TempDir::read(path), content) << path;

    // Once it can, every line goes out.
    fs::remove("data/ftp1");
    auto out = data().createMqttFile(server(), 0);
    ASSERT_TRUE(out);
    JsonVal document;
    document.parse(tolmtest::TempDir::read(out->getFileFullName()));
    EXPECT_EQ(document.getValue("Inv")->m_items.size(), 102u);
}

// A device acquired on another thread while exports run: every line ends in exactly one file.
TEST_F(MqttDataFileTest, LinesAcquiredDuringExportsAreNeitherLostNorDoubled) {
    constexpr int kLines = 300;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 1; i <= kLines; ++i)
            standardLine(i, 0.5, "w");
        done = true;
    });
    unsigned exports = 0;
    while (!done) {
        ASSERT_TRUE(data().createMqttFile(server(), 0));
        ++exports;
    }
    writer.join();
    ASSERT_TRUE(data().createMqttFile(server(), 0));
    std::vector<int64_t> carried;
    for (const auto& name : MqttFiles()) {
        JsonVal document;
        document.parse(tolmtest::TempDir::read("data/ftp1/" + name));
        if (const auto lines = document.getValue("Inv"))
            for (const auto& line : lines->m_items)
                carried.push_back(line->getNumber("U", -1));
    }
    std::sort(carried.begin(), carried.end());
    std::vector<int64_t> expected;
    for (int i = 1; i <= kLines; ++i)
        expected.push_back(i);
    EXPECT_EQ(carried, expected) << exports << " exports";
    EXPECT_FALSE(fs::exists(dataset(sidata::STANDARD, "Inv")));
}

// A device whose name is the metadata member cannot take the identifier's place: its lines wait.
TEST_F(MqttDataFileTest, ADeviceNamedAsTheMetadataMemberWaitsAndTheIdentifierStays) {
    auto x = header("X");
    x->dataIndex = 1;
    auto clash = device("__MetaData__", 3, {x});
    configure({inv, clash});
    data().recordDataSet(clash, set({reading(x, 5)}), true, nullptr);
    data().getRealDataDevice("__MetaData__")->updateDataset(25);
    standardLine(1, 2, "ok");
    tolmtest::LogCapture log(sidata::DataManager::kLogModule);
    auto out = data().createMqttFile(server(), 0);
    ASSERT_TRUE(out);
    JsonVal document;
    document.parse(tolmtest::TempDir::read(out->getFileFullName()));
    EXPECT_EQ(document.getValue("__MetaData__")->toJson(0), "{\"id\":\"C01\"}");
    EXPECT_EQ(document.getValue("Inv")->m_items.size(), 1u);
    EXPECT_TRUE(fs::exists(dataset(sidata::STANDARD, "__MetaData__")));
    EXPECT_TRUE(log.contains("is not sent over MQTT"));
}

} // namespace

} // namespace data_mqtt_files_test
