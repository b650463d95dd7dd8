/*
 * Tests the data manager as the place where configured devices, virtual devices, hardware layers,
 * device status and definition files meet. The fixture starts each test with new singletons, and
 * its helpers build fake devices, wrap them in a configuration and hand that to updateDevices, the
 * step that builds the data devices. Tests then look devices up by name, category or layer, change
 * something, and often update again to see what survives. Time, log lines, assertions and web
 * announcements are supplied or captured by the test, so it needs neither real hardware nor
 * waiting. A final pair of cases rebuilds the manager itself to check how it loads the last-values
 * file.
 */
#include "data/DataManager.h"

#include "data/DataColdStorage.h"
#include "devices/config/DaqFileConfig.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "hal/DataStoreExceptions.h"
#include "support/AssertCapture.h"
#include "support/FakeDeviceModel.h"
#include "support/LogCapture.h"
#include "support/ScriptedHal.h"
#include "support/TemplateManagerBoard.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace data_manager_test {

namespace {

using sidata::DataDevice;
using sidata::DataManager;
using sidata::DataVariable;
using tolmtest::AssertCapture;
using tolmtest::FakeConfiguredDevice;
using tolmtest::FakeTemplate;
using tolmtest::FakeVariableHeader;
using tolmtest::ScriptedHal;

// A fresh data manager and device-status table on the template manager's sandbox board.
class DataManagerTest : public tolmtest::TemplateManagerBoard {
protected:
    // Both singletons are process-wide and could still hold devices from an earlier test. Dropping
    // them here makes the first call to data() build a new manager.
    DataManagerTest() {
        DataManager::releaseInstance();
        Device::DeviceStatusArray::releaseInstance();
    }
    // A derived destructor body runs before the base destructor, so both singletons are dropped
    // while the board underneath them still exists.
    ~DataManagerTest() override {
        DataManager::releaseInstance();
        Device::DeviceStatusArray::releaseInstance();
    }

    // Asks for the instance on each call instead of keeping it, so a test that releases the
    // manager midway gets the new one from its next call.
    DataManager& data() { return *DataManager::getConcreteInstance(); }

    // A configured device of a template with the given definition file, category and variables.
    std::shared_ptr<FakeConfiguredDevice> device(const std::string& name, int dataIndex,
                                                 std::vector<std::string> variables = {"P"},
                                                 const std::string& defFile = "def.csv",
                                                 const std::string& category = "Meter") {
        // Each device gets a template of its own, so a test can change the protocol or validity of
        // one device without touching the others.
        auto modelTemplate = std::make_shared<FakeTemplate>();
        modelTemplate->defFileName = defFile;
        // The category is registered with the template manager, because the category lookups are
        // tested both by name and by the identifier that manager hands out.
        modelTemplate->categoryWebIndex = manager().getOrCreateCategory(category);
        // A variable "P" gets the third argument "tP". A test that makes a matching header by hand
        // has to use the same pair.
        for (const auto& variable : variables)
            modelTemplate->headers.push_back(
                std::make_shared<FakeVariableHeader>(variable, Common::VAR2_UINT16, "t" + variable));
        return std::make_shared<FakeConfiguredDevice>(name, dataIndex, modelTemplate);
    }
    static std::shared_ptr<platform::DaqFileConfig>
    config(const std::vector<std::shared_ptr<FakeConfiguredDevice>>& devices) {
        // Devices keep the order in which they are passed, which lets a test give a configuration
        // order that differs from the data-index order.
        auto daq = std::make_shared<platform::DaqFileConfig>();
        for (const auto& d : devices)
            daq->m_devices.push_back(d);
        return daq;
    }
    void addVirtual(const std::string& name, const std::string& variable = "v") {
        // The device holds this single variable, and its third header argument is the bare name,
        // without the "t" that device() puts in front.
        auto v = DataVariable::makeFromStructure(
            std::make_shared<FakeVariableHeader>(variable, Common::VAR2_UINT16, variable));
        data().updateVirtualDevice(DataDevice::makeVirtualDataDevice(name, {v}, "Calc", "script.csv", 60));
    }
    std::vector<std::string> webEvents() {
        std::vector<std::string> events;
        // Keeps the order of the announcements and drops the other kinds. A device reads "device
        // <key> <name>"; when the name is empty, as for a deletion, the text ends after the key.
        for (const auto& a : updater->announcements())
            if (a.kind == "device" || a.kind == "deleted device")
                events.push_back(a.kind + " " + a.key + (a.name.empty() ? "" : " " + a.name));
        return events;
    }
    static std::string Index(int id) { return UtilsCpp::JsonVal::getIndexFromId(id); }
};

TEST_F(DataManagerTest, MissingDevicesAndLayersAreNamedInTheirExceptions) {
    auto virtualMiss = tolmtest::Thrown<sidata::NoDeviceException>([&] { data().getVirtualDataDeviceThrowing("x"); });
    EXPECT_EQ(std::string(virtualMiss.GetMessage()), "Device not found  (virtual) : x");
    EXPECT_EQ(virtualMiss.GetWebMessage(), "Device not found  (virtual) : x");
    EXPECT_EQ(virtualMiss.GetCode(), 30075);
    // The lookup over both registries throws another type than the virtual one, and its text lacks
    // "(virtual)", so a log tells which lookup failed.
    auto realMiss = tolmtest::Thrown<sidata::NotFoundInDataManagerException>(
        [&] { data().getRealOrVirtualDataDeviceThrowing("y"); });
    EXPECT_EQ(std::string(realMiss.GetMessage()), "Device not found : y");
    EXPECT_THROW(data().getRealDataDeviceThrowing("y"), sidata::NoDeviceException);
    EXPECT_THROW(data().getDeviceStatus("y"), sidata::NoDeviceException);

    auto noHal = tolmtest::Thrown<sidata::NoHalForDeviceException>([&] { data().getHalThrowing("Meter1"); });
    EXPECT_EQ(std::string(noHal.GetMessage()), "No hal for device Meter1");
    EXPECT_EQ(noHal.GetCode(), 30020);
    // getHal is the variant that does not throw: for an unknown name both halves of the pair are
    // empty. A known device without a layer leaves only the first half empty.
    EXPECT_FALSE(data().getHal("Meter1").first);
    EXPECT_FALSE(data().getHal("Meter1").second);

    // Value lookups answer an unknown name or index with an empty list, so callers need no
    // exception handling for them.
    EXPECT_TRUE(data().getVariableValuesByDeviceName("y").empty());
    UtilsCpp::JsonIndex index;
    index.setId(3);
    EXPECT_TRUE(data().getVariablesValues(index).empty());
}

TEST_F(DataManagerTest, LayersAreFoundThroughTheDevicesTheyClaim) {
    data().updateDevices(config({device("Meter1", 1), device("Meter2", 2)}));
    auto rtu = std::make_shared<ScriptedHal>("modbusRTU", std::set<std::string>{"Meter1"});
    // This layer claims no device, so finding the right layer for Meter1 depends on the claim and
    // not merely on being registered.
    auto other = std::make_shared<ScriptedHal>("modbusTCP");
    data().registerHal(rtu);
    data().registerHal(other);

    auto found = data().getHalThrowing("Meter1");
    EXPECT_EQ(found.first, rtu);
    EXPECT_EQ(found.second->getName(), "Meter1");
    // A configured device no layer claims: the device without a layer.
    auto unclaimed = data().getHal("Meter2");
    EXPECT_FALSE(unclaimed.first);
    ASSERT_TRUE(unclaimed.second);
    EXPECT_EQ(unclaimed.second->getName(), "Meter2");
    EXPECT_THROW(data().getHalThrowing("Meter2"), sidata::NoHalForDeviceException);

    {
        AssertCapture capture;
        // Registering the same layer twice raises one assertion. The single unRegisterHal further
        // down is then enough to remove it, so the repeat leaves no second entry behind.
        data().registerHal(rtu);
        EXPECT_EQ(capture.count(), 1u);
    }
    // Removing a layer that was never registered must leave the registered ones alone.
    data().unRegisterHal(std::make_shared<ScriptedHal>("never registered"));
    EXPECT_EQ(data().getHal("Meter1").first, rtu);
    data().unRegisterHal(rtu);
    EXPECT_FALSE(data().getHal("Meter1").first);
}

TEST_F(DataManagerTest, VirtualDevicesLiveApartFromConfiguredOnes) {
    data().updateDevices(config({device("Shared", 1, {"P"})}));
    addVirtual("Shared", "v");
    addVirtual("Script1", "a");
    // A name in both registries is the configured device.
    EXPECT_FALSE(data().getRealOrVirtualDataDeviceThrowing("Shared")->isVirtualDevice());
    EXPECT_TRUE(data().getVirtualDataDeviceThrowing("Shared")->isVirtualDevice());
    EXPECT_EQ(data().getVirtualDataDevices().size(), 2u);
    EXPECT_EQ(data().getVariableValuesByDeviceName("Script1").front()->getName(), "a");

    // A configured device's data device is refused as a virtual device; nothing changes.
    auto notVirtual = std::make_unique<DataDevice>(device("Script1", 7));
    auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>(
        [&] { data().updateVirtualDevice(std::move(notVirtual)); });
    EXPECT_EQ(e.GetCode(), 30003);
    EXPECT_EQ(data().getVirtualDataDeviceThrowing("Script1")->getNbOfVariables(), 1u);

    // A second device of the same name replaces the first, without its values.
    addVirtual("Script1", "b");
    EXPECT_EQ(data().getVariableValuesByDeviceName("Script1").front()->getName(), "b");
    {
        tolmtest::LogCapture log(DataManager::kLogModule);
        // The quiet deletion accepts an unknown name: it writes its log line and does not throw.
        data().deleteVirtualDeviceQuietly("unknown");
        EXPECT_TRUE(log.contains("Delete virtual device unknown"));
    }
    data().deleteVirtualDeviceQuietly("Script1");
    EXPECT_THROW(data().getVirtualDataDeviceThrowing("Script1"), sidata::NoDeviceException);
    // No test step has set a status for this device, so this is the value a configured device
    // starts with.
    EXPECT_EQ(data().getDeviceStatus("Shared"), Device::DEVICE_STATUS_OK);
    data().initDone();
    EXPECT_TRUE(data().getRealDataDevice("Shared"));
}

TEST_F(DataManagerTest, CategoriesListConfiguredDevicesInDataIndexOrder) {
    // In the Meter category Zed has index 1 and Alpha index 5, so the expected list is Zed, Alpha
    // and an alphabetical sort would fail.
    data().updateDevices(config({device("Zed", 1), device("Alpha", 5), device("Inv", 3, {"P"}, "inv.csv", "Inverter"),
                                 device("Board", 7, {"P"}, "io.csv", "Io")}));
    // "Io" lists the board's I/O points of the device configuration (none here), never the
    // configured devices of a category of that name; "io" is no shortcut and asks the template
    // manager, which knows the category whatever its case.
    EXPECT_TRUE(data().getDevicesForCategoryName("Io").empty());
    EXPECT_EQ(data().getDevicesForCategoryId(manager().getCategory("Io")), (std::vector<std::string>{"Board"}));
    EXPECT_EQ(data().getDevicesForCategoryName("io"), (std::vector<std::string>{"Board"}));
    const std::string meter = manager().getCategory("Meter");
    ASSERT_FALSE(meter.empty());
    EXPECT_EQ(data().getDevicesForCategoryName("Meter"), (std::vector<std::string>{"Zed", "Alpha"}));
    EXPECT_EQ(data().getDevicesForCategoryId(meter), (std::vector<std::string>{"Zed", "Alpha"}));
    EXPECT_EQ(data().getDevicesForCategoryName("Inverter"), (std::vector<std::string>{"Inv"}));
    EXPECT_TRUE(data().getDevicesForCategoryName("Nothing").empty());
}

TEST_F(DataManagerTest, DeviceStatusIsSetOnlyForKnownDataDevices) {
    auto tic = device("Tic1", 2);
    // Set before the update, because updateDevices is the step that builds the data device from
    // the template.
    std::static_pointer_cast<FakeTemplate>(tic->modelTemplate)->protocol = "tic";
    data().updateDevices(config({tic}));
    data().setDeviceStatus(tic, Device::DEVICE_STATUS_PARTIAL);
    EXPECT_EQ(data().getDeviceStatus("Tic1"), Device::DEVICE_STATUS_PARTIAL);

    AssertCapture capture;
    // Ghost was never part of a configuration and has no data device. The call raises an assertion
    // naming it and returns normally.
    data().setDeviceStatus(device("Ghost", 9), Device::DEVICE_STATUS_PARTIAL);
    EXPECT_TRUE(capture.contains("DataDevice null for Ghost"));
}

TEST_F(DataManagerTest, ConfiguredDevicesAreFoundByTheNameTheyBearNow) {
    auto first = device("Twin", 2);
    auto second = device("Twin", 5);
    auto renamed = device("Before", 3);
    // The configuration order is 5, 3, 2, so the device with index 2 comes last here and yet must
    // be the one that answers to "Twin".
    data().updateDevices(config({second, renamed, first}));
    // Two devices of one name: the first in data-index order answers, whatever the order of the
    // configuration.
    EXPECT_EQ(data().getDeviceForName("Twin"), first);
    EXPECT_EQ(data().getHal("Twin").second, first);
    // Renamed since the update: found under its new name only.
    renamed->rename("After");
    EXPECT_EQ(data().getDeviceForName("After"), renamed);
    EXPECT_FALSE(data().getDeviceForName("Before"));
    // Once the first twin has another name, the second must answer to "Twin" without an update in
    // between; a name table filled only by updateDevices would still return the first.
    first->rename("Single");
    EXPECT_EQ(data().getDeviceForName("Twin"), second);
    EXPECT_EQ(data().getDeviceForName("Single"), first);
    EXPECT_FALSE(data().getDeviceForName("Nobody"));
    // The next update knows the names as they are.
    data().updateDevices(config({second, renamed}));
    EXPECT_EQ(data().getDeviceForName("Twin"), second);
    EXPECT_FALSE(data().getDeviceForName("Single"));
    EXPECT_EQ(data().getDeviceForName("After"), renamed);
}

TEST_F(DataManagerTest, UpdateDevicesRebuildsKeepingValuesByName) {
    auto meter = device("Meter1", 1, {"P", "Q"});
    auto gone = device("Old", 2);
    {
        tolmtest::LogCapture log(DataManager::kLogModule);
        data().updateDevices(config({meter, gone}));
        EXPECT_TRUE(log.contains(">>> Update devices in"));
    }
    EXPECT_TRUE(data().isDevicesUpdatedOnce());
    // The announcements carry the data index as key and come in data-index order.
    EXPECT_EQ(webEvents(), (std::vector<std::string>{"device " + Index(1) + " Meter1", "device " + Index(2) + " Old"}));
    // Same name, type and third argument as the header device() makes for "P", so that the merged
    // value lands on the variable of Meter1.
    auto p = std::make_shared<FakeVariableHeader>("P", Common::VAR2_UINT16, "tP");
    auto reading = std::make_shared<tolmtest::FakeReading>(p);
    // Text, number and bytes all have to describe one reading: the bytes 0 and 7 form the 16-bit
    // value 0 * 256 + 7 = 7.
    reading->rawValue = reading->stringValue = "7.000000";
    reading->rawDouble = reading->doubleValue = 7.0;
    reading->bytes = {0, 7};
    data().getRealDataDevice("Meter1")->mergeVariables({DataVariable::makeFromValue(reading)});
    addVirtual("Script1");
    // Forgets the announcements of the first update, so the next webEvents() shows the second one
    // alone.
    updater->clear();

    // Meter1 changes its data index and variables, keeps its name; Old is gone; a device without
    // a valid template is skipped.
    auto moved = device("Meter1", 4, {"P", "R"});
    auto invalid = device("Broken", 3);
    std::static_pointer_cast<FakeTemplate>(invalid->modelTemplate)->valid = false;
    // The notice about a skipped device goes to standard output and not to the log, hence this
    // capture around the update.
    testing::internal::CaptureStdout();
    data().updateDevices(config({moved, invalid}));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("INVALID Broken\n"), std::string::npos);

    // Deletions come before additions. Meter1 moves from index 1 to 4, so it appears as a deletion
    // of 1 and a new device 4, while Broken with index 3 is not announced at all.
    EXPECT_EQ(webEvents(), (std::vector<std::string>{"deleted device " + Index(1), "deleted device " + Index(2),
                                                     "device " + Index(4) + " Meter1"}));
    EXPECT_FALSE(data().getRealDataDevice("Old"));
    EXPECT_FALSE(data().getDeviceForName("Old"));
    EXPECT_FALSE(data().getRealDataDevice("Broken"));
    // The previous index of Meter1 is removed, and with it the data device of that name: the
    // device stored under the name must survive, it is the rebuilt one.
    auto rebuilt = data().getRealDataDevice("Meter1");
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->getDaqId(), 4);
    // The value follows the name across the index change from 1 to 4. R is new and therefore null,
    // and Q is no longer in the template and disappears.
    EXPECT_EQ(rebuilt->getVariableByName("P")->getDoubleValue(), 7.0);
    EXPECT_TRUE(rebuilt->getVariableByName("R")->isNull());
    EXPECT_FALSE(rebuilt->hasVariableForTagOrName({"Q", true}));
    EXPECT_TRUE(data().getVirtualDataDeviceThrowing("Script1"));

    // The status table lists the configured devices of the last update.
    EXPECT_EQ(Device::DeviceStatusArray::getConcreteInstance()->rows().size(), 1u);

    // The same data index under a new name: one data device per configured device remains.
    data().updateDevices(config({device("Meter9", 4, {"P"})}));
    // The reverse case: index 4 stays and the name changes. Values are not carried over by index,
    // so P of Meter9 starts null.
    EXPECT_FALSE(data().getRealDataDevice("Meter1"));
    ASSERT_TRUE(data().getRealDataDevice("Meter9"));
    EXPECT_TRUE(data().getRealDataDevice("Meter9")->getVariableByName("P")->isNull());
    EXPECT_EQ(data().getRealDataDevices().size(), 1u);
    EXPECT_TRUE(data().getVirtualDataDeviceThrowing("Script1"));
}

TEST_F(DataManagerTest, UnusedDefinitionFilesGoAfterADayOfUptimeOrWhenForced) {
    user("used");
    user("old");
    user("spare");
    const std::string oldFile = std::string(si::TEMPLATE_DEV_DIR) + "/old.json";
    const std::string spareFile = std::string(si::TEMPLATE_DEV_DIR) + "/spare.json";
    ASSERT_TRUE(std::filesystem::exists(oldFile));
    long upTime = 1000;
    // The source reads the local variable by reference, so assigning upTime moves the manager's
    // clock without waiting.
    data().setUpTimeSource([&] { return upTime; });
    data().updateDevices(config({device("Meter1", 1, {"P"}, "used"), device("Meter2", 2, {"P"}, "spare")}));

    data().deleteOldDefFiles(false);
    EXPECT_TRUE(std::filesystem::exists(oldFile));

    // The limit itself still counts as within the grace time; a file goes only once it has been
    // unused for longer.
    upTime += DataManager::kUnusedDefFileGraceS; // exactly one day: not yet
    data().deleteOldDefFiles(false);
    EXPECT_TRUE(std::filesystem::exists(oldFile));

    // "spare" stops being used half-way; its day starts then.
    upTime = 1000 + DataManager::kUnusedDefFileGraceS / 2;
    data().updateDevices(config({device("Meter1", 1, {"P"}, "used")}));
    data().deleteOldDefFiles(false);

    // "old" has now been unused for the grace time plus 1 and is deleted. "spare" has only half of
    // it plus 1 and stays.
    upTime = 1000 + DataManager::kUnusedDefFileGraceS + 1;
    {
        tolmtest::LogCapture log(DataManager::kLogModule);
        data().deleteOldDefFiles(false);
        EXPECT_TRUE(log.contains("Delete old DEF file : old"));
        EXPECT_TRUE(log.contains("Delete old DEF files -> done"));
    }
    EXPECT_FALSE(std::filesystem::exists(oldFile));
    EXPECT_TRUE(std::filesystem::exists(spareFile));
    EXPECT_TRUE(std::filesystem::exists(std::string(si::TEMPLATE_DEV_DIR) + "/used.json"));

    // Forcing skips the grace time but not the check for use: "spare" goes at once and "used"
    // remains.
    data().deleteOldDefFiles(true);
    EXPECT_FALSE(std::filesystem::exists(spareFile));
    EXPECT_TRUE(std::filesystem::exists(std::string(si::TEMPLATE_DEV_DIR) + "/used.json"));
}

TEST_F(DataManagerTest, ForcedDeletionRightAfterStartTakesEveryUnusedFile) {
    user("used");
    user("old");
    // With an uptime of 5 no file can have been unused for the grace time, so the plain call keeps
    // "old" and only the forced one removes it.
    data().setUpTimeSource([] { return 5L; });
    data().updateDevices(config({device("Meter1", 1, {"P"}, "used")}));
    data().deleteOldDefFiles(false);
    EXPECT_TRUE(std::filesystem::exists(std::string(si::TEMPLATE_DEV_DIR) + "/old.json"));
    data().deleteOldDefFiles(true);
    EXPECT_FALSE(std::filesystem::exists(std::string(si::TEMPLATE_DEV_DIR) + "/old.json"));
    EXPECT_TRUE(std::filesystem::exists(std::string(si::TEMPLATE_DEV_DIR) + "/used.json"));
}

TEST_F(DataManagerTest, LookupsWritesAndRebuildsMeetOnOneRegistry) {
    auto meter = device("Meter1", 1, {"P"});
    auto layer = std::make_shared<ScriptedHal>("modbusRTU", std::set<std::string>{"Meter1"});
    data().registerHal(layer);
    data().updateDevices(config({meter}));
    addVirtual("Script1");
    // Taken once before the threads start, so they all work on this one instance.
    DataManager& store = data();

    std::atomic<bool> stop{false};
    std::atomic<unsigned> reads{0};
    std::thread reader([&] {
        while (!stop) {
            // The result is tested before use, so the loop also accepts a lookup that finds no
            // device at that moment.
            if (auto found = store.getRealDataDevice("Meter1"))
                (void)found->getVariables();
            (void)store.getHal("Meter1");
            (void)store.getDevicesForCategoryName("Meter");
            (void)store.getVariableValuesByDeviceName("Script1");
            ++reads;
        }
    });
    // Writes 0 to 199 into the virtual device while configured devices are rebuilt. The final
    // check for 199 shows that no rebuild replaced that device or lost its last write.
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i)
            store.getVirtualDataDeviceThrowing("Script1")->updateVariableForVirtualDevice(
                {"v", false}, static_cast<double>(i), i, DataManager::kLogModule);
    });
    // The index alternates between 1 and 2 under one name, so from the second round on each update
    // has to remove the old index and keep the rebuilt device.
    for (int i = 0; i < 50; ++i)
        store.updateDevices(config({device("Meter1", 1 + i % 2, {"P"})}));
    writer.join();
    // The rebuilds may finish before the reader thread gets going. Waiting for ten rounds before
    // setting stop ensures that the lookups really ran.
    while (reads < 10)
        std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_EQ(store.getRealDataDevices().size(), 1u);
    EXPECT_EQ(store.getVariableValuesByDeviceName("Script1").front()->getDoubleValue(), 199.0);
}

// A first start has no last-values file yet: an information line, no fault. A damaged file is one:
// the reader's error line, and the assertion.
TEST_F(DataManagerTest, AFirstStartWithoutLastValuesIsNoFaultADamagedFileIs) {
    struct Case {
        const char* content; // nullptr: no file
        size_t asserts;
        int level;
        const char* logged;
    };
    const Case cases[] = {
        {nullptr, 0, U_LOG_INFO, "not written yet"},
        {"{not json", 1, U_LOG_ERR, "unreadable"},
    };
    for (const Case& c : cases) {
        // A null pointer must not be used as text, so the case without a file gets a label of its
        // own.
        SCOPED_TRACE(c.content ? c.content : "no file");
        // The file is read when the manager is built, so the old instance has to go and the file
        // be prepared before data() is called again.
        DataManager::releaseInstance();
        std::filesystem::remove(sidata::LAST_VALUES_FILE);
        if (c.content != nullptr)
            tolmtest::writeFile(sidata::LAST_VALUES_FILE, c.content);
        // Both captures must be in place before data(), since building the manager produces the
        // line and the assertion they look for.
        tolmtest::LogCapture log(DataManager::kLogModule);
        AssertCapture asserts;
        (void)data();
        EXPECT_EQ(asserts.count(), c.asserts);
        // Level, file name and wording have to match in the same line; matches spread over several
        // lines do not count.
        bool found = false;
        for (const auto& line : log.lines())
            found = found || (line.level == c.level && line.text.find(sidata::LAST_VALUES_FILE) != std::string::npos &&
                              line.text.find(c.logged) != std::string::npos);
        // On failure the first captured line is shown, with an empty text when nothing was logged,
        // so that the empty list is not indexed.
        EXPECT_TRUE(found) << (log.lines().empty() ? std::string() : log.lines()[0].text);
    }
}

} // namespace

} // namespace data_manager_test
