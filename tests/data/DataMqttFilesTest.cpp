#include "data/DataClock.h"
#include "data/DataDevice.h"
#include "data/MqttDocument.h"
#include "foundation/json/JsonVal.h"
#include "support/CaptureStderr.h"
#include "support/FakeDeviceModel.h"
#include "support/ScopedTz.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
        EXPECT_EQ(DataDevice::doAppendToMqttValue(out, type, path, advanced), expected) << path;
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

    const std::string path = DataDevice::getDatasetFilePath(0, sidata::STANDARD, "M;1 \"x\"");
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
        // Too few fields: what is missing reads as the reader's defaults, the variable as 0.
        {write("data/acq1/short", "2\n3;Meter;d.csv;D;2\n1;V;t;1;1;;0;\n1000;1;0\n"), DataDevice::MqttDatasetRead::READ,
         "{\"D\":[{\"V\":0,\"date\":\"70/01/01-00:00:01\",\"timestamp\":1000}]," + meta + "}", ""},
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

} // namespace
