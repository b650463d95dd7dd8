// Devices and templates created from scan results, through the device scanner, with the real
// template manager and device acquisition file in a sandbox "./data/config".
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "discovery/ScannerBoard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace create_devices_test {

namespace {

using Scan::InfoToCreateDevice;

// Fixture whose tests start with a finished scan of serial 1, so a request can name a found device
// by its index, "serial1_" plus the address. A test passes such indexes to create() and then
// compares three places: the messages and reports in the recorder, the log, and the stored
// configuration.
class CreateDevices : public tolmtest::ScannerBoard {
protected:
    // Three devices found on serial 1.
    void SetUp() override {
        for (int address : {2, 3, 5})
            modbus->addDevice(address);
        scanSerial1();
    }
    // Gives the same definition file name to every entry. With the empty default no file is asked
    // for, and the device still ends up with a template.
    static std::vector<InfoToCreateDevice> infos(const std::vector<std::string>& indexes,
                                                 const std::string& defFileName = "") {
        std::vector<InfoToCreateDevice> list;
        for (const auto& index : indexes) {
            InfoToCreateDevice info;
            info.m_index = index;
            info.m_defFileName = defFileName;
            list.push_back(info);
        }
        return list;
    }
    // Creates and waits for the final report.
    void create(const std::vector<InfoToCreateDevice>& list, bool templatesOnly = false) {
        // Must come before the call: reports left from an earlier create() in the same test would
        // make the count of final reports below wrong.
        recorder.clear();
        // The returned number is that of the requested entries, so unknown or repeated indexes
        // count too. What became of them shows later, in the messages and the log.
        EXPECT_EQ(scanner->unifiedCreateDevicesAsync(kSerial1, kCefem, list, templatesOnly, recorder.callback()),
                  list.size());
        // A fatal failure here leaves create() but not the test that called it, whose own checks
        // still run.
        ASSERT_TRUE(waitFinal(recorder));
        // The final report and the idle state are waited for separately, so that a second create()
        // in the same test starts on an idle scanner.
        ASSERT_TRUE(waitIdle());
        ASSERT_EQ(recorder.finals().size(), 1u);
        // The code is 0 even when single entries were refused; a refused entry is reported by its
        // own message.
        EXPECT_EQ(recorder.finals()[0].code, 0);
    }
    // The records of the last device report.
    size_t lastDeviceCount() const {
        const auto reports = recorder.deviceReports();
        // Without a report the result is SIZE_MAX, so a test expecting 0 records cannot pass
        // merely because nothing was reported.
        return reports.empty() ? SIZE_MAX : reports.back().devices;
    }
    // Counts lines, not occurrences: a line holding the text twice adds one.
    size_t logCount(const std::string& text) const {
        size_t n = 0;
        for (const auto& line : log.lines())
            n += line.text.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(CreateDevices, EveryResultBecomesADeviceInUniqueNameOrder) {
    create(infos({"serial1_2", "serial1_3", "serial1_5"}));
    auto daqConfig = stored();
    ASSERT_EQ(daqConfig->m_devices.size(), 3u);
    const std::vector<std::string> names{"serial1_2", "serial1_3", "serial1_5"};
    const std::vector<long long> slaves{2, 3, 5};
    for (size_t i = 0; i < 3; ++i) {
        const auto& device = daqConfig->m_devices[i];
        EXPECT_EQ(device->m_name, names[i]);
        EXPECT_EQ(device->m_acqPeriod, 600);
        // Buses are numbered from 0, so serial 1 is stored as bus 0.
        EXPECT_EQ(device->m_modbusRTU.m_bus, 0);
        EXPECT_EQ(device->m_modbusRTU.m_slave, slaves[i]);
        EXPECT_EQ(device->m_modbusRTU.m_respTimeout, 5000);
        ASSERT_FALSE(device->m_defFileName.empty());
        // The stored name must also be known to the template manager, not just be non-empty.
        auto file = manager().checkTemplateFromDefFile(device->m_defFileName);
        ASSERT_TRUE(file) << device->m_defFileName;
        // Both spellings are accepted, since the stored name may or may not carry the extension
        // already.
        EXPECT_TRUE(
            std::filesystem::exists(std::string(si::TEMPLATE_DEV_DIR) + "/" + device->m_defFileName + ".json") ||
            std::filesystem::exists(std::string(si::TEMPLATE_DEV_DIR) + "/" + device->m_defFileName))
            << "the template's file is saved";
    }
    EXPECT_EQ(recorder.messages().front(), "Create devices...");
    EXPECT_EQ(recorder.count("Create devices -> done"), 1u);
    EXPECT_EQ(recorder.count("Create device, index serial1_2, address 0x2, model C1..."), 1u);
    EXPECT_EQ(lastDeviceCount(), 3u);
    EXPECT_TRUE(log.contains("[DeviceScanner] Scan Unified : create 3 devices..."));
}

// Both entries pass through the template step, where the second finds the template present and
// logs it once. The device step then refuses the second by its name. One record is left, although
// the call accepted two entries.
TEST_F(CreateDevices, TheSameIndexTwiceInstallsTheTemplateOnceAndRefusesTheSecondDevice) {
    create(infos({"serial1_2", "serial1_2"}));
    EXPECT_EQ(logCount("already added -> ignore it"), 1u);
    size_t failures = 0;
    for (const auto& m : recorder.messages())
        failures += m == "Failed to create device : Device with name serial1_2 already exists in DAQ";
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(lastDeviceCount(), 1u);
    EXPECT_EQ(stored()->m_devices.size(), 1u);
}

// Address 9 is not among the scanned 2, 3 and 5. The entry leaves a trace in the log alone, and
// the last report holds 0 records.
TEST_F(CreateDevices, AnUnknownIndexIsLoggedAndCreatesNothing) {
    create(infos({"serial1_9"}));
    EXPECT_TRUE(log.contains("Scanned device with index serial1_9 not found"));
    for (const auto& m : recorder.messages())
        EXPECT_EQ(m.find("serial1_9"), std::string::npos) << "no user message for it: " << m;
    EXPECT_EQ(lastDeviceCount(), 0u);
    EXPECT_EQ(stored()->m_devices.size(), 0u);
}

// With templatesOnly set, the two records still reach the caller in the report, while the stored
// configuration stays empty.
TEST_F(CreateDevices, TemplatesOnlyWriteNoRecord) {
    create(infos({"serial1_2", "serial1_3"}), true);
    EXPECT_EQ(recorder.messages().front(), "Create templates...");
    EXPECT_TRUE(log.contains("Create template for device, index serial1_2..."));
    EXPECT_FALSE(log.contains("Add device"));
    EXPECT_EQ(stored()->m_devices.size(), 0u);
    EXPECT_EQ(lastDeviceCount(), 2u);
    const auto reports = recorder.deviceReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports.back().json.find("\"defaultDefFileName\":\"C01_"), std::string::npos)
        << "the records carry the definition file names: " << reports.back().json;
}

// Three passes over the same index: the first installs the template, the second finds it there,
// and the third, after its deletion, must install it again under the same name.
TEST_F(CreateDevices, ATemplateDeletedSinceIsInstalledAgain) {
    create(infos({"serial1_2"}), true);
    const auto first = recorder.deviceReports().back().json;
    create(infos({"serial1_2"}), true);
    EXPECT_EQ(logCount("already added -> ignore it"), 1u) << "still there: not installed twice";

    std::string name;
    // Recovers the template name from the log, which must happen before the log is cleared. In
    // "Add template X..." the name begins 13 characters after the match, the length of "Add
    // template ", and ends at the dots. The "-> done" line has no dots and is passed over.
    for (const auto& line : log.lines()) {
        const auto at = line.text.find("Add template ");
        if (at != std::string::npos && line.text.find("...") != std::string::npos)
            name = line.text.substr(at + 13, line.text.find("...") - at - 13);
    }
    ASSERT_FALSE(name.empty());
    manager().deleteUserDefFile(name);
    ASSERT_FALSE(manager().checkTemplateFromDefFile(name));
    // Drops the "already added" line of the second pass, which would otherwise fail the check
    // after the third.
    log.clear();
    create(infos({"serial1_2"}), true);
    EXPECT_FALSE(log.contains("already added"));
    EXPECT_TRUE(log.contains("Add template " + name + " -> done"));
    EXPECT_TRUE(manager().checkTemplateFromDefFile(name));
}

// A known name is stored as given. An unknown one does not fail its entry: the device is created
// with a template the manager knows.
TEST_F(CreateDevices, AUsersDefinitionFileIsUsedOnlyWhenKnown) {
    user("mine", "modbusRTU");
    create(infos({"serial1_2"}, "mine"));
    create(infos({"serial1_3"}, "unknown.csv"));
    auto daqConfig = stored();
    ASSERT_EQ(daqConfig->m_devices.size(), 2u);
    EXPECT_EQ(daqConfig->m_devices[0]->m_defFileName, "mine");
    EXPECT_NE(daqConfig->m_devices[1]->m_defFileName, "unknown.csv") << "the scan's own template instead";
    EXPECT_TRUE(manager().checkTemplateFromDefFile(daqConfig->m_devices[1]->m_defFileName));
}

// An empty request still ends with a final report, and its device report holds 0 records.
TEST_F(CreateDevices, AnEmptyListStillReports) {
    create({});
    EXPECT_TRUE(log.contains("Nothing to create for this scanner"));
    EXPECT_EQ(lastDeviceCount(), 0u);
}

TEST_F(CreateDevices, ADeviceFileLentElsewhereFailsEachEntryAndTheNextFollows) {
    // A new scan, so that its scanner waits only briefly for the file.
    lendMs = 200;
    // Removes the reports of the scan made in SetUp, which ran before the shorter wait was set.
    scanRecorder.clear();
    scanSerial1();
    // Taken after the scan and kept in a variable, so that the file stays lent while create()
    // runs. Each entry then fails on its own: two entries give two messages, and the second is
    // tried although the first failed.
    auto held = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("someone else", 0);
    create(infos({"serial1_2", "serial1_3"}));
    size_t failures = 0;
    for (const auto& m : recorder.messages())
        failures +=
            m == "Failed to create device : Failure because a concurrent operation is in progress. Try again...";
    EXPECT_EQ(failures, 2u);
    EXPECT_TRUE(log.contains("Create device, index serial1_3"));
    EXPECT_EQ(stored()->m_devices.size(), 0u);
}

} // namespace

} // namespace create_devices_test
