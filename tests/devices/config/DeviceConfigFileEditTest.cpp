/*
 * Exercises edits of the device acquisition record through the web, REST and bus-scan entry
 * points, and checks what an accepted or refused edit leaves behind. The fixture registers
 * listeners, loads the configuration and empties the listeners, so a test counts only its own
 * edits. An accepted edit shows in the record in force, the listeners, the store and the saved
 * file, and counter() rises by one per commit. Refusals are checked by pointer: the record in
 * force must still be the very object it was before. Web calls answer with a text, empty on
 * success, while REST calls throw.
 */
#include "devices/config/DeviceConfigFile.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceParams.h"
#include "devices/config/TicConfig.h"
#include "foundation/utils/Exceptions.h"
#include "settings/SerialParameters.h"
#include "support/DeviceFileBoard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace device_config_file_edit_test {

namespace {

using Devices::RestDeviceParams;
using Devices::WebDeviceParams;
using platform::DaqFileConfig;
using platform::DeviceConfig;
using tolmtest::RecordingConfigListener;

// The listeners must be registered before loadConfig() and emptied after it: the load itself
// notifies them, and without the two clear() calls the counts in the tests would include that
// first application.
class DeviceConfigFileEditTest : public tolmtest::DeviceFileBoard {
protected:
    DeviceConfigFileEditTest() {
        file->registerDaqListener(daq);
        file->registerSerialConfigListener(0, serial);
        file->loadConfig();
        daq->received.clear();
        serial->received.clear();
    }

    // Parameters as a web page posts them. The identifier "_new" asks for a creation, while "_2"
    // addresses the existing row 2. The expectation inside checks that the JSON itself parses, so
    // a refusal seen later comes from the edit and not from the parameters.
    static std::unique_ptr<WebDeviceParams> web(const std::string& name, int slave = 3,
                                                const std::string& id = "_new") {
        auto params = std::make_unique<WebDeviceParams>();
        EXPECT_EQ("", params->fromJson(R"({"daqId":")" + id + R"(","name":")" + name +
                                       R"(","acqPeriod":60,"defFile":"rtu","deviceInterface":"serial0",
            "protocolType":"modbusRTU","address":)" +
                                       std::to_string(slave) + "}"));
        return params;
    }
    // REST counterpart of web(). It carries no identifier, since REST calls find a device by its
    // name, and its period of 90 differs from the 60 of web(), so a test can tell which of the two
    // wrote a device.
    static std::shared_ptr<RestDeviceParams> rest(const std::string& name, int address = 3) {
        auto params = std::make_shared<RestDeviceParams>();
        EXPECT_EQ("", params->fromJson(R"({"name":")" + name + R"(","interfaceId":"serial0","address":)" +
                                       std::to_string(address) + R"(,"acqPeriod":90,"defFileName":"rtu"})"));
        return params;
    }
    static UtilsCpp::JsonIndex row(uint64_t id) {
        UtilsCpp::JsonIndex index;
        index.setId(id);
        return index;
    }
    std::vector<std::string> names() { return file->getDeviceList(""); }
    // Identifiers in the order of the list, not sorted: the tests rely on this to see that a new
    // device goes to the end even when it takes a low identifier.
    std::vector<uint64_t> ids() {
        std::vector<uint64_t> list;
        for (const auto& device : file->getDaqConfig()->m_devices)
            list.push_back(device->m_daqId.getId());
        return list;
    }
    // "<status> <message> [<attributes>]" of a REST refusal.
    template <class F> static std::string refusal(F operation) {
        // Only RestException is turned into text; another exception type escapes and fails the
        // test. An operation that returns gives "done".
        try {
            operation();
            return "done";
        } catch (const UtilsCpp::RestException& e) {
            // Attributes are joined with no separator, so a refusal with status 404 and the
            // attribute "name" reads "404 device not found [name]".
            std::string text = std::to_string(e.GetHttpStatus()) + " " + e.GetMessage() + " [";
            for (const auto& attribute : e.GetAttributes())
                text += attribute;
            return text + "]";
        }
    }
    // Puts a TIC meter into a changed copy of the record and installs it as a local edit. The
    // meter gets identifier 10001, the row by which the web calls address it, and a period of 300
    // that later updates must be seen to replace.
    void addTicMeter() {
        file->setLocalDaqFile(changed([](DaqFileConfig& c) {
                                  auto meter = std::make_shared<tic::TicConfig>();
                                  meter->m_daqId.setId(10001);
                                  meter->m_acqPeriod = 300;
                                  meter->m_defFileName = "T1";
                                  c.m_tic.push_back(meter);
                              }),
                              kChannel);
    }

    std::shared_ptr<RecordingConfigListener<DaqFileConfig>> daq =
        std::make_shared<RecordingConfigListener<DaqFileConfig>>();
    std::shared_ptr<RecordingConfigListener<Device::SerialParameters>> serial =
        std::make_shared<RecordingConfigListener<Device::SerialParameters>>();
};

TEST_F(DeviceConfigFileEditTest, WebCreatesTakeTheSmallestFreeIdentifierAndReachTheStoreAndTheLayers) {
    EXPECT_EQ("", file->createWebDevice(*web("A")));
    EXPECT_EQ("", file->createWebDevice(*web("B")));
    // A takes 1 and B takes 2. Once 1 is removed, C gets 1 again, the smallest free number, but is
    // appended after B, hence the order 2, 1 below.
    EXPECT_EQ((std::vector<uint64_t>{1, 2}), ids());
    EXPECT_EQ("", file->removeWebDevice(row(1)));
    EXPECT_EQ("", file->createWebDevice(*web("C")));
    EXPECT_EQ((std::vector<uint64_t>{2, 1}), ids());
    EXPECT_EQ((std::vector<std::string>{"B", "C"}), names());

    // Two creations, one removal and one more creation make four commits, each announced once. The
    // next two lines compare pointers: listener, store and file share one record object rather
    // than equal copies.
    EXPECT_EQ(4u, daq->received.size());
    EXPECT_EQ(file->getDaqConfig(), daq->received.back());
    EXPECT_EQ(file->getDaqConfig(), store->records().back());
    EXPECT_TRUE(serial->received.empty()); // a device edit leaves the lines alone
    EXPECT_EQ(4, counter());
    // The saved form is checked apart from the record in force, so an edit that reached memory but
    // not the file would be caught here.
    const auto stored = file->stored();
    ASSERT_EQ(2u, stored->m_devices.size());
    EXPECT_EQ("C", stored->m_devices[1]->m_name);
    EXPECT_EQ(1u, stored->m_devices[1]->m_daqId.getId());
}

TEST_F(DeviceConfigFileEditTest, WebRefusalsChangeNothing) {
    ASSERT_EQ("", file->createWebDevice(*web("A")));
    ASSERT_EQ("", file->createWebDevice(*web("B")));
    const auto before = file->getDaqConfig();
    // The fields are spoiled after parsing, so it is the creation that has to refuse them. The
    // clash below addresses row 1, which is A, with the name that row 2 already holds.
    auto noFile = web("C");
    noFile->m_defFile.clear();
    auto unknownModel = web("D");
    unknownModel->m_defFile = "nothing.csv";
    auto clash = web("B", 3, "_1");
    // The calls run while this list is built, and a braced list is evaluated from left to right,
    // so the refusals happen in the order written. Row 10000 is the board's own inputs and
    // outputs, which can be neither removed nor duplicated; row 10001 is refused because no TIC
    // meter has been added.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {file->createWebDevice(*web("A")), "Device name already exists"},
        {file->createWebDevice(*noFile), "Invalid definition file."},
        {file->createWebDevice(*unknownModel), "Unknown model"},
        {file->updateWebDevice(*clash), "Device name already exists"},
        {file->updateWebDevice(*web("Z", 3, "_7")), "No device error"},
        {file->removeWebDevice(row(10000)), "Device doesn't exists"},
        {file->removeWebDevice(row(10001)), "Device doesn't exists"},
        {file->duplicateWebDevice(row(10000)), "Device doesn't exists"},
        {file->removeWebDevice(row(5)), "Device doesn't exists"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].second, cases[i].first) << i;
    EXPECT_EQ(before, file->getDaqConfig());
    // The two commits are the creations of A and B; none of the refused calls may count as one.
    EXPECT_EQ(2, counter());
}

TEST_F(DeviceConfigFileEditTest, WebDuplicatesAndUpdates) {
    ASSERT_EQ("", file->createWebDevice(*web("X", 4)));
    // The first copy of X is named "X (copy)". That name is then taken, so the second copy becomes
    // "X (copy 1)". A copy gets its own identifier but keeps the settings, such as slave 4.
    EXPECT_EQ("", file->duplicateWebDevice(row(1)));
    EXPECT_EQ("", file->duplicateWebDevice(row(1)));
    EXPECT_EQ((std::vector<std::string>{"X", "X (copy)", "X (copy 1)"}), names());
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), ids());
    EXPECT_EQ(4, file->getDevice("X (copy 1)")->m_modbusRTU.m_slave);

    // Row 2, the first copy, is renamed. A blank at either end of the name becomes an underscore
    // while the two blanks inside stay, so " Pump  one " is found as "_Pump  one_".
    EXPECT_EQ("", file->updateWebDevice(*web(" Pump  one ", 9, "_2")));
    ASSERT_TRUE(file->getDevice("_Pump  one_"));
    EXPECT_EQ(9, file->getDevice("_Pump  one_")->m_modbusRTU.m_slave);
    // The check for a duplicate name must leave out the device being edited; otherwise no setting
    // could be changed without renaming the device as well.
    EXPECT_EQ("", file->updateWebDevice(*web("X", 5, "_1"))); // its own name
    EXPECT_EQ(5, file->getDevice("X")->m_modbusRTU.m_slave);
}

TEST_F(DeviceConfigFileEditTest, RowsOfTheBoardIoAndTheTicMeterChangeOnlyTheirPeriod) {
    addTicMeter();
    ASSERT_EQ("", file->createWebDevice(*web("A")));
    // Row 10000 stands for the board's inputs and outputs and row 10001 for the TIC meter. Neither
    // is in the device list, so the name sent with them is dropped and names() still gives only A.
    auto io = web("ignored", 3, "_10000");
    io->m_acqPeriod = 30;
    EXPECT_EQ("", file->updateWebDevice(*io));
    EXPECT_EQ(30, file->getDaqConfig()->m_ioAcqPeriod);
    auto meter = web("ignored", 3, "_10001");
    meter->m_acqPeriod = 45;
    EXPECT_EQ("", file->updateWebDevice(*meter));
    EXPECT_EQ(45, file->getDaqConfig()->m_tic[0]->m_acqPeriod);
    EXPECT_EQ((std::vector<std::string>{"A"}), names());
    // The same call is refused when no meter exists; here addTicMeter() has supplied one, so the
    // removal goes through and leaves the TIC list empty.
    EXPECT_EQ("", file->removeWebDevice(row(10001)));
    EXPECT_TRUE(file->getDaqConfig()->m_tic.empty());
}

TEST_F(DeviceConfigFileEditTest, RestEditsAndTheirRefusals) {
    // A name of blanks only is refused with InvalidArgumentException, so it is checked directly
    // and not through refusal(), which expects a RestException.
    EXPECT_THROW(file->createRestDevice(rest("   ")), UtilsCpp::InvalidArgumentException);
    EXPECT_EQ("done", refusal([&] { file->createRestDevice(rest("A")); }));
    EXPECT_EQ("done", refusal([&] { file->createRestDevice(rest("B", 4)); }));
    EXPECT_EQ("400 Name already exist [name]", refusal([&] { file->createRestDevice(rest("A")); }));
    // B would take the name of A, which is refused. The next call sends B its own name with
    // address 8, and that passes as an ordinary change of settings.
    EXPECT_EQ("400 Device name already exist [name]", refusal([&] { file->updateRestDevice("B", rest("A")); }));
    EXPECT_EQ("done", refusal([&] { file->updateRestDevice("B", rest("B", 8)); }));
    EXPECT_EQ(8, file->getDevice("B")->m_modbusRTU.m_slave);
    EXPECT_EQ("404 device not found [name]", refusal([&] { file->updateRestDevice("Q", rest("Q")); }));
    EXPECT_EQ("404 device not found [name]", refusal([&] { file->removeRestDevice("Q"); }));
    EXPECT_EQ("404 device not found [name]", refusal([&] { file->duplicateRestDevice("Q"); }));
    // No meter has been added yet, so the TIC calls answer 404 whatever name they are given. The
    // same update is repeated after addTicMeter() below and then succeeds.
    EXPECT_EQ("404 device not found [name]", refusal([&] { file->removeRestTicDevice("meter"); }));
    EXPECT_EQ("404 device not found [name]", refusal([&] { file->updateRestTicDevice("tic", rest("tic")); }));
    // The REST duplicate returns the name it chose, since its caller has no identifier to find the
    // copy by. The copy is independent: it outlives the removal of A and stands after B.
    EXPECT_EQ("A (copy)", file->duplicateRestDevice("A"));
    EXPECT_EQ("done", refusal([&] { file->removeRestDevice("A"); }));
    EXPECT_EQ((std::vector<std::string>{"B", "A (copy)"}), names());
    EXPECT_EQ(90, file->getDevice("B")->m_acqPeriod);

    addTicMeter();
    EXPECT_EQ("done", refusal([&] { file->updateRestTicDevice("tic", rest("tic")); }));
    EXPECT_EQ(90, file->getDaqConfig()->m_tic[0]->m_acqPeriod);
    EXPECT_EQ("done", refusal([&] { file->removeRestTicDevice("tic"); }));
    EXPECT_TRUE(file->getDaqConfig()->m_tic.empty());
}

// Names become one column of the V1 device line, and numbers must be what that line can carry.
TEST_F(DeviceConfigFileEditTest, RecordsTheAcquisitionFileCannotHoldAreRefusedFromWebAndRest) {
    ASSERT_EQ("", file->createWebDevice(*web("A")));
    const auto before = file->getDaqConfig();
    // One record that must be refused, with the answer expected from either interface. The numbers
    // are long long so that a value beyond 32 bits reaches the check unshortened.
    struct Case {
        std::string name;
        long long period;
        long long timeout;
        std::string web;  // answer of a web create and update
        std::string rest; // REST refusal of a create and update
    };
    // The names hold a column separator, a line break, a NUL or a path element, or are one byte
    // over the limit of 216. The NUL case gives its length of 3, because a plain literal would end
    // at the NUL and become the valid name "P". The numbers lie just outside or far beyond their
    // bounds: 3000000000 does not fit a signed 32-bit period, and 70000 is above 65535.
    const std::vector<Case> cases = {
        {"Pu;mp", 60, 0, "Invalid device name", "400 Invalid device name [name]"},
        {"Pump\r\n2;x", 60, 0, "Invalid device name", "400 Invalid device name [name]"},
        {std::string("P\0q", 3), 60, 0, "Invalid device name", "400 Invalid device name [name]"},
        {"a/b", 60, 0, "Invalid device name", "400 Invalid device name [name]"},
        {"..", 60, 0, "Invalid device name", "400 Invalid device name [name]"},
        {std::string(217, 'n'), 60, 0, "Device name too long (at most 216 bytes)",
         "400 Device name too long (at most 216 bytes) [name]"},
        {"Pump", 0, 0, "Invalid acquisition period", "400 Invalid acquisition period [acqPeriod]"},
        {"Pump", 3000000000LL, 0, "Invalid acquisition period", "400 Invalid acquisition period [acqPeriod]"},
        {"Pump", 60, -1, "Invalid response timeout", "400 Invalid response timeout [respTimeout]"},
        {"Pump", 60, 70000, "Invalid response timeout", "400 Invalid response timeout [respTimeout]"},
    };
    // Each case goes through a web creation, a web update, a REST creation and a REST update. The
    // updates aim at A, which exists, so the refusal cannot be mistaken for a missing device.
    for (const Case& c : cases) {
        auto created = web("Pump"); // JSON text refuses raw control characters; "\r" escapes don't
        created->m_name = c.name;
        created->m_acqPeriod = c.period;
        created->m_respTimeout = c.timeout;
        EXPECT_EQ(c.web, file->createWebDevice(*created)) << c.name;
        auto updated = web("Pump", 3, "_1");
        updated->m_name = c.name;
        updated->m_acqPeriod = c.period;
        updated->m_respTimeout = c.timeout;
        EXPECT_EQ(c.web, file->updateWebDevice(*updated)) << c.name;
        auto record = rest("Pump");
        record->m_name = c.name;
        record->m_acqPeriod = c.period;
        record->m_respTimeout = c.timeout;
        EXPECT_EQ(c.rest, refusal([&] { file->createRestDevice(record); })) << c.name;
        EXPECT_EQ(c.rest, refusal([&] { file->updateRestDevice("A", record); })) << c.name;
    }
    EXPECT_EQ(before, file->getDaqConfig());
    // Ten cases with four calls each have been refused, and the only commit is still the creation
    // of A.
    EXPECT_EQ(1, counter());
    // The edges themselves pass.
    auto edge = rest("Edge");
    // The smallest period, 1, and the largest timeout, 65535, are accepted, so the bounds
    // themselves belong to the allowed range.
    edge->m_acqPeriod = 1;
    edge->m_respTimeout = 65535;
    EXPECT_EQ("done", refusal([&] { file->createRestDevice(edge); }));
}

TEST_F(DeviceConfigFileEditTest, FailedSaveIsReportedAndNothingChanges) {
    ASSERT_EQ("", file->createWebDevice(*web("A")));
    const auto before = file->getDaqConfig();
    // The file is replaced by a directory of the same name. Unlike permission bits, this stops the
    // write for root as well, so the test gives the same result under any account.
    std::filesystem::remove("data/config/devices.json");
    std::filesystem::create_directories("data/config/devices.json"); // nothing can be written there
    daq->received.clear();
    // The web answer has to name the file that could not be saved; the REST answer is compared by
    // its status alone, as the text after 500 depends on the system error.
    EXPECT_NE(std::string::npos, file->createWebDevice(*web("B")).find("devices.json"));
    EXPECT_EQ("500", refusal([&] { file->createRestDevice(rest("C")); }).substr(0, 3));
    EXPECT_EQ(before, file->getDaqConfig());
    // Listeners must not hear of a record that was not saved, or they would run on settings that a
    // restart would lose.
    EXPECT_TRUE(daq->received.empty());
}

TEST_F(DeviceConfigFileEditTest, DeviceFoundTwiceOnABusIsRefusedTheSecondTime) {
    // The call takes ownership of the device, so each use needs a fresh one; the lambda builds the
    // same device again for the second attempt.
    auto found = [] {
        auto device = std::make_unique<DeviceConfig>();
        device->m_name = "Found";
        device->m_defFileName = "rtu";
        device->updateTemplate();
        return device;
    };
    file->createDeviceAndSetLocalDaqFile(found(), kChannel);
    EXPECT_EQ((std::vector<uint64_t>{1}), ids());
    // The web edits above leave the serial listener empty, while a device found on a bus applies
    // the configuration as a whole and reaches the line once.
    EXPECT_EQ(1u, serial->received.size()); // a whole application
    const auto before = file->getDaqConfig();
    EXPECT_THROW(file->createDeviceAndSetLocalDaqFile(found(), kChannel), UtilsCpp::AlreadyDoneException);
    EXPECT_EQ(before, file->getDaqConfig());
}

// A scan names its devices itself; a name that could not name the device's files is refused all
// the same, and so is a copy whose name would be too long.
TEST_F(DeviceConfigFileEditTest, FoundDevicesAndCopiesTakeOnlyNamesThatCanNameAFile) {
    auto found = [](const std::string& name) {
        auto device = std::make_unique<DeviceConfig>();
        device->m_name = name;
        device->m_defFileName = "rtu";
        device->updateTemplate();
        return device;
    };
    const auto before = file->getDaqConfig();
    // None of these names may get as far as the record or the serial line, which the two
    // expectations after the loop confirm.
    for (const std::string& name : {std::string("a/b"), std::string(".."), std::string(217, 'n')})
        EXPECT_THROW(file->createDeviceAndSetLocalDaqFile(found(name), kChannel), UtilsCpp::InvalidArgumentException)
            << name.substr(0, 20);
    EXPECT_EQ(before, file->getDaqConfig());
    EXPECT_TRUE(serial->received.empty());

    // A name of 216 bytes is accepted. Its copy would add " (copy)", 7 bytes more, giving 223, so
    // both duplicate calls are refused and the record stays the same object.
    const std::string longest(216, 'n');
    file->createDeviceAndSetLocalDaqFile(found(longest), kChannel);
    const auto withLongest = file->getDaqConfig();
    const UtilsCpp::JsonIndex id = withLongest->getDeviceConfigByName(longest)->m_daqId;
    EXPECT_EQ("Device name too long (at most 216 bytes)", file->duplicateWebDevice(id));
    EXPECT_EQ("400 Device name too long (at most 216 bytes) [name]",
              refusal([&] { (void)file->duplicateRestDevice(longest); }));
    EXPECT_EQ(withLongest, file->getDaqConfig());
}

TEST_F(DeviceConfigFileEditTest, ConcentratorChangeRenamesOnlyWhatItNamed) {
    // No file name starts with ZZZ, so there is nothing to rename, and the call neither commits
    // nor notifies.
    file->changeConcentratorId("ZZZ", "C02", kChannel);
    EXPECT_EQ(0, counter());
    EXPECT_TRUE(daq->received.empty());
    // Both the inputs and outputs file and the Modbus slave file carry the old identifier. They
    // are renamed together in one commit, so no record with only one of them renamed is ever
    // saved.
    file->changeConcentratorId("C01", "C02", kChannel);
    EXPECT_EQ("C02_IO.csv", file->getIoFileName());
    EXPECT_EQ("C02_ModbusSlave.csv", file->getDaqConfig()->m_modbusSlaveFileName);
    EXPECT_EQ(1, counter());
}

TEST_F(DeviceConfigFileEditTest, SecondEditorIsRefusedAndChangesNothing) {
    // The handle must live until the end of the test: holding it is what keeps a second editor
    // out.
    auto first = file->preemptToChangeConfig("WebDevices first", 0);
    ASSERT_EQ("", first->createWebDevice(*web("A")));
    try {
        // The creation of B stands inside the try block too, so the final check on the names shows
        // that no edit slipped in before the refusal.
        auto second = file->preemptToChangeConfig("WebDevices second", 0);
        (void)second->createWebDevice(*web("B"));
        FAIL() << "lent twice";
    } catch (const UtilsCpp::TryAgainException& e) {
        EXPECT_STREQ("Failure because a concurrent operation is in progress. Try again...", UtilsCpp::GetWebMsg(e));
    }
    EXPECT_EQ((std::vector<std::string>{"A"}), names());
}

TEST_F(DeviceConfigFileEditTest, TemplateRefreshIsOneCommit) {
    ASSERT_EQ("", file->createWebDevice(*web("A")));
    file->updateTemplates();
    // One commit belongs to the creation of A and one to the refresh, and each is announced once.
    EXPECT_EQ(2, counter());
    EXPECT_EQ(2u, daq->received.size());
}

} // namespace

} // namespace device_config_file_edit_test
