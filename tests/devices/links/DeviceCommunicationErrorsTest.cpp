/*
 * Checks the device communication errors from the single record through the list to its three
 * outlets: the web table, the REST table and the saved file. addError keeps one record per device
 * and error kind, numbers it and passes a row to the web listener; both tables show at most ten
 * rows. Changes reach the file at the next minuteTick. The list is one shared instance that loads
 * the file when it is created, so a test that needs a reload writes the file, calls
 * releaseInstance and fetches the list again through list().
 */
#include "devices/links/DeviceCommunicationErrors.h"

#include "devices/config/DeviceConfig.h"
#include "devices/model/Tools.h"
#include "foundation/base/SystemClock.h"
#include "foundation/json/JsonVal.h"
#include "support/AssertCapture.h"
#include "support/TemplateManagerBoard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace device_communication_errors_test {

namespace {

namespace fs = std::filesystem;
using Device::DeviceCommunicationErrors;
using platform::DeviceConfig;
using sidata::DeviceCommunicationErrorListElement;
using sidata::DeviceCommunicationErrorListElementDevice;
using sidata::DeviceCommunicationErrorType;
using tolmtest::TempDir;

// The web table of current errors as the web pages keep it: rows under their index text; a
// deletion of a row it does not show changes nothing.
class RecordingErrorTable : public Device::WebErrorListener {
public:
    // The result of erase tells whether the row was there. A second deletion of the same index is
    // still noted in deletions but leaves m_nbRows as it is.
    void onDeletedError(std::string index) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        deletions.push_back(index);
        if (rows.erase(index) != 0)
            --m_nbRows;
    }
    // The count rises at each call, even for an index that already has a row. It therefore equals
    // the size of rows only as long as the list sends each index once.
    void onNewError(std::shared_ptr<Device::CurrentDeviceCommunicationErrorsRowFields> row) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        rows[row->m_index.getIndex()] = row;
        ++m_nbRows;
    }
    // Guards the containers and the row count, because errors are added from several threads in
    // the last test. The tests read the members without it, once those threads are joined.
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Device::CurrentDeviceCommunicationErrorsRowFields>> rows;
    std::vector<std::string> deletions;
};

std::string IndexText(uint64_t id) {
    return UtilsCpp::JsonVal::getIndexFromId(id);
}

long long NowMs() {
    struct timespec now {};
    EXPECT_EQ(U_GetSystemClock(&now), 0);
    // The cast comes first so that the product is worked out in long long whatever the width of
    // time_t. Nanoseconds are cut to whole milliseconds: 1999999 ns count as 1.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A device record of the file in JSON, as an older run would have saved it.
std::string FileRecord(uint64_t id, long long daqId, int type) {
    // The keys stand in the alphabetical order that toJson writes. The device number also gives
    // the device index and name, so FileRecord(41, 1, 1) is record 41 of device D1 with kind 1, a
    // timeout.
    return "{\"daqId\":" + std::to_string(daqId) + ",\"dateTime\":1700000000000,\"deviceIndex\":\"" + IndexText(daqId) +
           "\",\"deviceName\":\"D" + std::to_string(daqId) + "\",\"index\":\"" + IndexText(id) +
           "\",\"info\":\"\",\"interfaceName\":\"1\",\"servers\":0,\"type\":" + std::to_string(type) + "}";
}

class ErrorListTest : public tolmtest::TemplateManagerBoard {
protected:
    ErrorListTest() {
        // Gives up an instance left by an earlier test, so that the first list() call builds one
        // from this test's file.
        DeviceCommunicationErrors::releaseInstance();
        user("rtu", "modbusRTU");
        user("tcp", "modbusTCP");
    }
    // This body runs before the base class is destroyed, so the list is given up while everything
    // the base class holds still stands.
    ~ErrorListTest() override { DeviceCommunicationErrors::releaseInstance(); }

    // Fetches the instance at each use, so that a test which calls releaseInstance goes on with
    // the new list and not with the old one.
    static DeviceCommunicationErrors& list() { return *DeviceCommunicationErrors::getConcreteInstance(); }

    // Each call makes a new object, but the same daqId stands for the same device to the list.
    // updateTemplate comes last because it looks up the name set in m_defFileName.
    static std::shared_ptr<DeviceConfig> Rtu(uint64_t daqId, long long bus = 1) {
        auto device = std::make_shared<DeviceConfig>();
        device->m_defFileName = "rtu";
        device->m_daqId.setId(daqId);
        device->m_name = "rtu" + std::to_string(daqId);
        device->m_modbusRTU.m_bus = bus;
        device->updateTemplate();
        return device;
    }
    static std::shared_ptr<DeviceConfig> Tcp(uint64_t daqId) {
        auto device = std::make_shared<DeviceConfig>();
        device->m_defFileName = "tcp";
        device->m_daqId.setId(daqId);
        device->m_name = "tcp" + std::to_string(daqId);
        device->m_modbusTCP.m_ipAddress = "192.168.1.20";
        device->m_modbusTCP.m_port = 1502;
        device->updateTemplate();
        return device;
    }
    // Both arguments are raw JSON, either a list in brackets or the word null.
    void WriteFile(const std::string& devices, const std::string& errors = "null") const {
        WriteText("{\"errors\":" + errors + ",\"errorsDevice\":" + devices + "}");
    }
    // The text is written as it stands, so a test can also leave broken JSON for the list to read.
    void WriteText(const std::string& text) const { (void)work.write(DeviceCommunicationErrors::FILE_PATH, text); }
    static std::shared_ptr<UtilsCpp::JsonVal> SavedFile() {
        auto tree = std::make_shared<UtilsCpp::JsonVal>();
        tree->parse(TempDir::read(DeviceCommunicationErrors::FILE_PATH));
        return tree;
    }
};

// ---- records ------------------------------------------------------------------------------------

TEST(ErrorRecords, EveryKindHasItsTextAndOthersAreUnknown) {
    // The known kinds have gaps: 4 and 6 lie between them and have no text of their own, just like
    // the values outside the range.
    const std::map<int32_t, std::string> cases = {
        {-1, "Unknown error"}, {0, "Unknown error"}, {1, "Timeout"},       {2, "Exception"}, {3, "CRC error"},
        {4, "Unknown error"},  {5, "TCP error"},     {6, "Unknown error"}, {7, "Var error"}, {8, "Unknown error"},
    };
    for (const auto& [type, text] : cases) {
        DeviceCommunicationErrorListElementDevice record;
        record.m_type = type;
        EXPECT_EQ(record.getErrorTypeString(), text) << type;
    }
}

TEST(ErrorRecords, EmptyRecordsWriteEveryKeyWithItsDefault) {
    DeviceCommunicationErrorListElementDevice device;
    // The whole text is compared, so a missing, extra or moved key fails. The index reads "_new"
    // as long as a record has no id.
    EXPECT_EQ(device.toJson(),
              "{\"daqId\":0,\"dateTime\":0,\"deviceIndex\":\"\",\"deviceName\":\"\",\"index\":\"_new\","
              "\"info\":\"\",\"interfaceName\":\"\",\"servers\":0,\"type\":0}");
    EXPECT_EQ(device.getErrorTypeString(), "Unknown error");
    DeviceCommunicationErrorListElement variable;
    EXPECT_EQ(variable.toJson(),
              "{\"daqId\":0,\"dateTime\":0,\"defName\":\"\",\"description\":\"\",\"deviceIndex\":\"\","
              "\"deviceName\":\"\",\"index\":\"_new\",\"servers\":0,\"source\":\"\",\"value\":\"\","
              "\"variableIndex\":0,\"variableName\":\"\"}");
}

TEST(ErrorRecords, AVariableRecordKeepsItsOwnServersValue) {
    // The servers value is 3 and not the default 0, so a value dropped while reading would show.
    const std::string text = "{\"daqId\":4,\"dateTime\":1700000000000,\"defName\":\"meter\",\"description\":\"d\","
                             "\"deviceIndex\":\"_4\",\"deviceName\":\"M\",\"index\":\"" +
                             IndexText(3) +
                             "\",\"servers\":3,\"source\":\"MODBUS\",\"value\":\"12.5\",\"variableIndex\":9,"
                             "\"variableName\":\"P\"}";
    DeviceCommunicationErrorListElement variable;
    ASSERT_EQ(variable.fromJson(text), "");
    EXPECT_EQ(variable.m_servers, 3);
    EXPECT_EQ(variable.toJson(), text);
}

// Gives the tests below a suite name of their own while they use the device makers of the list
// fixture.
class ErrorRecordsFromDevices : public ErrorListTest {};

TEST_F(ErrorRecordsFromDevices, ARecordCarriesTheDeviceItsKindTextAndTheTimeNow) {
    struct Case {
        std::shared_ptr<DeviceConfig> device;
        std::string interface;
    };
    // The interface text of an RTU device is its bus number, that of a TCP device its address and
    // port joined by a colon.
    const std::vector<Case> cases = {{Rtu(7, 2), "2"}, {Tcp(8), "192.168.1.20:1502"}};
    for (const Case& c : cases) {
        // The record takes its time from the system clock, so it is held between two readings
        // instead of being compared with one value.
        const long long before = NowMs();
        DeviceCommunicationErrorListElementDevice record(41, c.device, sidata::ERROR_TYPE_CRC, "");
        const long long after = NowMs();
        EXPECT_EQ(record.m_index.getId(), 41u);
        EXPECT_EQ(record.m_index.getIndex(), IndexText(41));
        EXPECT_EQ(record.m_daqId, static_cast<long long>(c.device->m_daqId.getId()));
        EXPECT_EQ(record.m_deviceIndex, c.device->m_daqId.getIndex());
        EXPECT_EQ(record.m_deviceName, c.device->m_name);
        EXPECT_EQ(record.m_interfaceName, c.interface);
        EXPECT_EQ(record.m_type, sidata::ERROR_TYPE_CRC);
        EXPECT_GE(record.m_dateTime, before);
        EXPECT_LE(record.m_dateTime, after);
        // An empty text stays empty in the file form.
        EXPECT_NE(record.toJson().find("\"info\":\"\""), std::string::npos);
    }
}

// ---- the list -----------------------------------------------------------------------------------

TEST_F(ErrorListTest, OneRecordPerDeviceAndKindUntilCleared) {
    auto a = Rtu(1);
    list().addError(a, sidata::ERROR_TYPE_TIMEOUT, "first");
    // A different text does not make a different error: device and kind alone decide, so nothing
    // is added.
    list().addError(a, sidata::ERROR_TYPE_TIMEOUT, "another text");
    EXPECT_EQ(list().deviceErrorCount(), 1u);
    list().addError(a, sidata::ERROR_TYPE_CRC, "");
    EXPECT_EQ(list().deviceErrorCount(), 2u);
    list().addError(Rtu(2), sidata::ERROR_TYPE_TIMEOUT, "first");
    EXPECT_EQ(list().deviceErrorCount(), 3u);
    // A null device is ignored and uses up no number. The three stored records have the ids 0, 1
    // and 2, so the next id stays 3.
    list().addError(nullptr, sidata::ERROR_TYPE_TIMEOUT, "");
    EXPECT_FALSE(list().errorExists(nullptr, sidata::ERROR_TYPE_TIMEOUT));
    EXPECT_EQ(list().deviceErrorCount(), 3u);
    EXPECT_EQ(list().nextErrorId(), 3u);

    // Clearing removes every row and the numbering goes on.
    auto table = std::make_shared<RecordingErrorTable>();
    list().setWebErrorListener(table);
    // A listener attached after errors were added starts without rows; this call sends it those
    // already in the list.
    list().fillCurrentErrorsTable();
    EXPECT_EQ(table->m_nbRows, 3u);
    list().clearLog();
    EXPECT_EQ(list().deviceErrorCount(), 0u);
    EXPECT_EQ(table->m_nbRows, 0u);
    EXPECT_TRUE(table->rows.empty());
    list().addError(a, sidata::ERROR_TYPE_TIMEOUT, "again");
    ASSERT_EQ(table->rows.size(), 1u);
    // The ids 0 to 2 are not given out again after clearing.
    EXPECT_EQ(table->rows.begin()->first, IndexText(3));
}

TEST_F(ErrorListTest, AnEleventhShownRowDeletesTheOldestRowButKeepsItsRecord) {
    auto table = std::make_shared<RecordingErrorTable>();
    list().setWebErrorListener(table);
    // Devices count from 1 but ids from 0, so the record of rtu1 has id 0 and that of rtu2 has id
    // 1.
    for (uint64_t i = 1; i <= 10; ++i)
        list().addError(Rtu(i), sidata::ERROR_TYPE_TIMEOUT, "");
    EXPECT_EQ(table->m_nbRows, 10u);
    EXPECT_TRUE(table->deletions.empty());

    list().addError(Rtu(11), sidata::ERROR_TYPE_TIMEOUT, "");
    EXPECT_EQ(table->m_nbRows, 10u);
    EXPECT_EQ(table->deletions, std::vector<std::string>{IndexText(0)});
    EXPECT_EQ(list().deviceErrorCount(), 11u);

    // The REST table shows the ten newest, oldest first.
    auto rest = list().getRestErrorsTable();
    ASSERT_EQ(rest->m_items.size(), 10u);
    // Ten of the eleven records are shown, so the list begins at the second one, rtu2.
    EXPECT_EQ(rest->getItem(0)->getString("deviceName"), "rtu2");
    EXPECT_EQ(rest->getItem(9)->getString("deviceName"), "rtu11");
    // A timeout without text reads "Timeout: " on both tables.
    EXPECT_EQ(rest->getItem(0)->getString("description"), "Timeout: ");
    EXPECT_EQ(table->rows.at(IndexText(1))->m_value, "Timeout: ");
    EXPECT_EQ(table->rows.at(IndexText(1))->m_deviceIndex, Rtu(2)->m_daqId.getIndex());

    // A 12th record: the first walked record has no row any more, the next one goes.
    list().addError(Rtu(12), sidata::ERROR_TYPE_TIMEOUT, "");
    EXPECT_EQ(table->m_nbRows, 10u);
    // Three calls for two removed rows: id 0 went for the 11th record; for the 12th, id 0 is tried
    // again without effect and then id 1 frees the place.
    EXPECT_EQ(table->deletions, (std::vector<std::string>{IndexText(0), IndexText(0), IndexText(1)}));
    // The limit of ten applies to the tables, while the file gets all twelve records.
    list().minuteTick();
    EXPECT_EQ(SavedFile()->getValue("errorsDevice")->m_items.size(), 12u);
}

TEST_F(ErrorListTest, TheRestTableShowsTheRecordsTimeAsLocalText) {
    auto record =
        std::make_shared<DeviceCommunicationErrorListElementDevice>(5, Rtu(3), sidata::ERROR_TYPE_TCP, "lost");
    // Replaces the time taken from the clock, so that the expected text can be made from the same
    // number.
    record->m_dateTime = 1700000000999;
    list().addError(record);
    auto rest = list().getRestErrorsTable();
    ASSERT_EQ(rest->m_items.size(), 1u);
    EXPECT_EQ(rest->getItem(0)->getString("startTime"), Tools::timeStampToDate(1700000000999, false));
    // The description is the text of the kind, a colon with a blank, and then the text given with
    // the error.
    EXPECT_EQ(rest->getItem(0)->getString("description"), "TCP error: lost");
}

TEST_F(ErrorListTest, AnEmptyListSavesNullsAndGivesAnEmptyRestArray) {
    EXPECT_EQ(list().getRestErrorsTable()->toJson(), "[]");
    list().minuteTick(); // nothing changed: nothing written
    EXPECT_FALSE(fs::exists(DeviceCommunicationErrors::FILE_PATH));
    // Clearing counts as a change even when the list was empty, so the next tick does write. Empty
    // lists are saved as null and not as empty brackets.
    list().clearLog();
    list().minuteTick();
    EXPECT_EQ(TempDir::read(DeviceCommunicationErrors::FILE_PATH), "{\"errors\":null,\"errorsDevice\":null}");
}

TEST_F(ErrorListTest, TheNextIdFollowsTheLargestIdOfTheFile) {
    struct Case {
        std::vector<uint64_t> ids;
        unsigned long long next;
    };
    // The next id is one above the largest and not one above the last: 41 followed by 7 still
    // gives 42. A file without records starts the numbering at 0.
    const std::vector<Case> cases = {{{3, 17, 41}, 42}, {{41, 7}, 42}, {{}, 0}};
    for (const Case& c : cases) {
        std::string devices = c.ids.empty() ? "null" : "[";
        // Each record gets a device of its own, so no two share device and kind.
        for (size_t i = 0; i < c.ids.size(); ++i)
            devices += (i ? "," : "") + FileRecord(c.ids[i], static_cast<long long>(i + 1), 1);
        WriteFile(c.ids.empty() ? devices : devices + "]");
        // Needed after each write: an instance that still lives would keep the records of the case
        // before.
        DeviceCommunicationErrors::releaseInstance();
        EXPECT_EQ(list().nextErrorId(), c.next);
        EXPECT_EQ(list().deviceErrorCount(), c.ids.size());
    }
    // The last case left an empty list with next id 0, so this error takes 0 and the next is 1.
    list().addError(Rtu(99), sidata::ERROR_TYPE_EXCEPTION, "");
    EXPECT_EQ(list().nextErrorId(), 1u);
}

TEST_F(ErrorListTest, AFaultyFileGivesWhatCouldBeReadAndIsNotRewrittenUntilAChange) {
    const std::string good = FileRecord(41, 1, 1);
    struct Case {
        const char* what;
        std::string text;
        size_t records;
    };
    // The first case cuts its only record after 40 characters, which leaves nothing to keep. In
    // the last case the good record ahead of the faulty one is kept.
    const std::vector<Case> cases = {
        {"truncated", "{\"errors\":null,\"errorsDevice\":[" + good.substr(0, 40), 0},
        {"not JSON", "devices errors", 0},
        {"an object", "{\"errors\":null,\"errorsDevice\":{\"a\":" + good + "}}", 0},
        {"second record faulty", "{\"errors\":null,\"errorsDevice\":[" + good + ",{\"type\":\"x\"}," + good + "]}", 1},
    };
    for (const Case& c : cases) {
        tolmtest::AssertCapture asserts; // the JSON model reports a faulty nested list
        WriteText(c.text);
        DeviceCommunicationErrors::releaseInstance();
        EXPECT_EQ(list().deviceErrorCount(), c.records) << c.what;
        // Loading is not a change, so this tick must leave the faulty text on disk character for
        // character.
        list().minuteTick();
        EXPECT_EQ(TempDir::read(DeviceCommunicationErrors::FILE_PATH), c.text) << c.what;
    }
    // A change rewrites the file from what was read.
    list().addError(Rtu(2), sidata::ERROR_TYPE_TIMEOUT, "");
    list().minuteTick();
    auto saved = SavedFile()->getValue("errorsDevice");
    ASSERT_EQ(saved->m_items.size(), 2u);
    // Record 41 was read in the last case, so the new error gets 42 and stands behind it.
    EXPECT_EQ(saved->getItem(1)->getString("index"), IndexText(42));
}

TEST_F(ErrorListTest, AnOldFileWithTwelveRecordsOfOneDeviceIsTrimmedAtItsNextError) {
    std::string devices = "[";
    // These are twelve records of one device and one kind. Loading neither merges nor trims them,
    // although addError would have kept just one.
    for (uint64_t id = 0; id < 12; ++id)
        devices += (id ? "," : "") + FileRecord(id, 5, 7);
    WriteFile(devices + "]");
    auto table = std::make_shared<RecordingErrorTable>();
    list().setWebErrorListener(table);
    list().fillCurrentErrorsTable();
    EXPECT_EQ(table->m_nbRows, 10u);
    // Of the ids 0 to 11 the ten newest are 2 to 11, so row 2 is the oldest one shown.
    EXPECT_EQ(table->rows.count(IndexText(2)), 1u);

    // The file knows this device as D5 and here it is rtu5; the records are matched by device id
    // and not by name. The kind differs from the stored one, so the error is accepted as new.
    list().addError(Rtu(5), sidata::ERROR_TYPE_TIMEOUT, "");
    // Thirteen records of the device: the three oldest go, the newest ten stay.
    EXPECT_EQ(list().deviceErrorCount(), 10u);
    // Deletions are reported for all three dropped records, though 0 and 1 had no row. Only row 2
    // really goes, and the row of the new error brings the count back to 10.
    EXPECT_EQ(table->deletions, (std::vector<std::string>{IndexText(0), IndexText(1), IndexText(2)}));
    EXPECT_EQ(table->m_nbRows, 10u);
    list().minuteTick();
    auto saved = SavedFile()->getValue("errorsDevice");
    ASSERT_EQ(saved->m_items.size(), 10u);
    EXPECT_EQ(saved->getItem(0)->getString("index"), IndexText(3));
}

TEST_F(ErrorListTest, VariableRecordsComeBackUnchangedAndAreNeverShown) {
    const std::string variable = "{\"daqId\":4,\"dateTime\":1700000000000,\"defName\":\"meter\",\"description\":\"\","
                                 "\"deviceIndex\":\"_4\",\"deviceName\":\"M\",\"index\":\"" +
                                 IndexText(3) +
                                 "\",\"servers\":2,\"source\":\"TIC\",\"value\":\"1\",\"variableIndex\":9,"
                                 "\"variableName\":\"P\"}";
    WriteFile("null", "[" + variable + "]");
    auto table = std::make_shared<RecordingErrorTable>();
    list().setWebErrorListener(table);
    list().fillCurrentErrorsTable();
    EXPECT_EQ(table->m_nbRows, 0u);
    EXPECT_EQ(list().getRestErrorsTable()->toJson(), "[]");
    // Clearing drops device records only; the variable records stay in the list and go back to the
    // file.
    list().clearLog();
    list().minuteTick();
    // Comparing the whole text shows that the variable record came back key for key.
    EXPECT_EQ(TempDir::read(DeviceCommunicationErrors::FILE_PATH),
              "{\"errors\":[" + variable + "],\"errorsDevice\":null}");
}

TEST_F(ErrorListTest, AFailedSaveIsWrittenAtTheNextTickOnceWritable) {
    // A folder in the file's place: the save cannot put its file there.
    fs::create_directories(DeviceCommunicationErrors::FILE_PATH);
    list().addError(Rtu(1), sidata::ERROR_TYPE_TIMEOUT, "");
    // This save fails. The change has to stay marked as unsaved, or the tick after the folder is
    // gone would write nothing.
    list().minuteTick();
    ASSERT_TRUE(fs::is_directory(DeviceCommunicationErrors::FILE_PATH));
    // fs::remove throws for a folder with content, so this also shows that the failed save left
    // nothing inside.
    fs::remove(DeviceCommunicationErrors::FILE_PATH);
    list().minuteTick();
    ASSERT_TRUE(fs::is_regular_file(DeviceCommunicationErrors::FILE_PATH));
    EXPECT_EQ(SavedFile()->getValue("errorsDevice")->m_items.size(), 1u);
}

TEST_F(ErrorListTest, ThreadsAddingDuringMinuteTicksLoseNoError) {
    constexpr int kThreads = 5;
    constexpr uint64_t kDevicesPerThread = 8;
    const sidata::DeviceCommunicationErrorType kinds[] = {sidata::ERROR_TYPE_TIMEOUT, sidata::ERROR_TYPE_CRC};
    std::vector<std::shared_ptr<DeviceConfig>> devices;
    for (uint64_t i = 0; i < kThreads * kDevicesPerThread; ++i)
        devices.push_back(Rtu(i + 1));
    auto table = std::make_shared<RecordingErrorTable>();
    // This is the first list() call of the test, so the instance is created here, before other
    // threads start.
    list().setWebErrorListener(table);

    std::atomic<bool> done{false};
    // Ticks without a pause, so that saving and adding overlap as often as possible.
    std::thread ticker([&] {
        while (!done)
            list().minuteTick();
    });
    std::vector<std::thread> reporters;
    for (int t = 0; t < kThreads; ++t)
        reporters.emplace_back([&, t] {
            // Thread t takes the devices from t * 8 to t * 8 + 7, so thread 2 has positions 16 to
            // 23 and no two threads report the same device. Rounds 1 and 2 repeat the errors of
            // round 0 and must add nothing.
            for (int round = 0; round < 3; ++round)
                for (uint64_t i = 0; i < kDevicesPerThread; ++i)
                    for (auto kind : kinds)
                        list().addError(devices[t * kDevicesPerThread + i], kind, "round " + std::to_string(round));
        });
    for (auto& reporter : reporters)
        reporter.join();
    // The ticker is stopped only after all reporters have ended, so that it runs during the whole
    // time of adding.
    done = true;
    ticker.join();
    // The ticker may have done its last save before the last error arrived; this tick writes
    // whatever is still unsaved.
    list().minuteTick();

    // 5 threads with 8 devices and 2 kinds give 80 records. If repeats were stored, the three
    // rounds would give 240.
    const size_t expected = kThreads * kDevicesPerThread * 2;
    EXPECT_EQ(list().deviceErrorCount(), expected);
    // The next id equals the number of records, so the ids 0 to 79 were each given once and a
    // repeated error used up none.
    EXPECT_EQ(list().nextErrorId(), expected);
    EXPECT_EQ(table->m_nbRows, 10u);
    EXPECT_EQ(SavedFile()->getValue("errorsDevice")->m_items.size(), expected);
}

} // namespace

} // namespace device_communication_errors_test
