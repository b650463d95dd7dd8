// The blocking scan-and-create runs: unified, inverter and TIC, with their time limits injected,
// and their progress forwarded to the web scan page.
#include "discovery/ScannerBoard.h"
#include "support/AssertCapture.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <thread>

namespace device_scanner_runs_test {

namespace {

using Scan::DeviceFamily;
using tolmtest::Gate;
using tolmtest::ScriptedInverterLayer;
using tolmtest::ScriptedTicLayer;
using tolmtest::Thrown;

// Fixture for the blocking runs. It adds to the shared board an SMANET layer on the first serial
// port and a recording web page. Neither is bound at the start: a test calls the helper or
// registers the page itself, so a run without a page can be tested too.
class Runs : public tolmtest::ScannerBoard {
protected:
    // The Modbus master is unregistered first, so the SMANET layer is alone on the port. kSerial1
    // is slot 0 of the inverter registry. The layer is returned so that a test can script its
    // reports after registration.
    std::shared_ptr<ScriptedInverterLayer> smanetOnSerial1() {
        auto layer = std::make_shared<ScriptedInverterLayer>("SMANET");
        sunSpec()->UnRegisterHal(kSerial1);
        scanner->registerInvHal(0, layer);
        return layer;
    }
    std::shared_ptr<tolmtest::RecordingScanPage> page = std::make_shared<tolmtest::RecordingScanPage>();
};

TEST_F(Runs, AnAbortedScanCreatesAndReturnsWhatItFound) {
    Gate gate;
    // The device at 9 is the control: it lies beyond the address where the walk is held, so a
    // count of 3 would mean that the walk went on after the abort.
    modbus->addDevice(2);
    modbus->addDevice(3);
    modbus->addDevice(9);
    // Holding the read at address 4 stops the walk after 2 and 3 have answered, which gives the
    // abort a fixed moment to arrive.
    modbus->onRead([&](const tolmtest::ScriptedModbusHal::Read& read) {
        if (read.slave == 4)
            gate.wait();
    });
    uint32_t created = 0;
    // The run blocks its caller, so it needs a thread of its own while the test thread aborts it.
    std::thread run(
        [&] { created = scanner->unifiedRunScanAndCreateAllDevices(kSerial1, kCefem, 100, 247, -1, 0, true); });
    ASSERT_TRUE(tolmtest::WaitFor([&] { return gate.reached(); }, 30000));
    // The abort must come before the gate opens; in the other order the walk could reach address 9
    // first.
    scanner->anyAbortScanAsync();
    gate.open();
    // created is a plain variable written by the run's thread, so it is read only after the join.
    run.join();
    EXPECT_EQ(created, 2u);
    auto daqConfig = stored();
    ASSERT_EQ(daqConfig->m_devices.size(), 2u);
    EXPECT_EQ(daqConfig->m_devices[0]->m_name, "serial1_2");
    EXPECT_EQ(daqConfig->m_devices[1]->m_name, "serial1_3");
    EXPECT_TRUE(idle());
    EXPECT_TRUE(log.contains("[DeviceScanner] Scan Unified running..."));
    EXPECT_TRUE(log.contains("[DeviceScanner] Creation of 2 device(s) running..."));
    EXPECT_TRUE(log.contains("[DeviceScanner] Device creation -> done in "));
}

TEST_F(Runs, ProgressReachesTheWebPageOnlyWhenAsked) {
    for (int address : {2, 3, 5})
        modbus->addDevice(address);
    {
        // With forwarding asked for and no page registered, the scanner raises an assertion. It is
        // captured here, and the run still returns its device.
        tolmtest::AssertCapture asserts;
        EXPECT_TRUE(scanner->unifiedRunScanOneAndCreateDevice(kSerial1, kCefem, 100, 2, "", 0, true, true));
        EXPECT_TRUE(asserts.contains("scanDeviceData")) << "no page bound: forwarding is skipped";
    }
    scanner->registerWeb(page);
    // The page is bound now, but the last argument is false, so nothing may reach it.
    EXPECT_TRUE(scanner->unifiedRunScanOneAndCreateDevice(kSerial1, kCefem, 100, 3, "", 0, true, false));
    EXPECT_TRUE(page->reports().empty());

    // Each call in this test uses an address of its own, here 5. The page records its reports even
    // though it throws, which lets the checks below look at what was sent.
    page->throwing = true;
    EXPECT_TRUE(scanner->unifiedRunScanOneAndCreateDevice(kSerial1, kCefem, 100, 5, "", 0, true, true))
        << "a throwing page does not stop the run";
    const auto reports = page->reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports.front().replace);
    bool withDevices = false;
    // One report with both a device list and JSON is enough; progress reports without them are
    // expected in between.
    for (const auto& r : reports)
        withDevices |= r.devices != SIZE_MAX && r.json;
    EXPECT_TRUE(withDevices) << "the page gets a copy of the devices with their JSON";
    EXPECT_TRUE(idle());
}

TEST_F(Runs, AOneAddressRunThatFindsNothingFails) {
    // A run for one address has to return a device, so an empty result becomes an exception rather
    // than a null pointer.
    const auto e = Thrown<UtilsCpp::IOException>(
        [&] { (void)scanner->unifiedRunScanOneAndCreateDevice(kSerial1, kCefem, 100, 7, "", 0, true, false); });
    EXPECT_STREQ(e.GetMessage(), "Scan Unified failed");
    EXPECT_EQ(e.GetCode(), 30100);
    EXPECT_TRUE(idle());
    EXPECT_FALSE(log.contains("Creation of")) << "nothing found: no creation started";

    // The same call succeeds once a device answers at 7, so the failure above came from the empty
    // bus and left nothing behind that blocks a new run.
    modbus->addDevice(7);
    auto device = scanner->unifiedRunScanOneAndCreateDevice(kSerial1, kCefem, 100, 7, "", 0, true, false);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->m_address, 7);
    EXPECT_FALSE(device->m_defaultDefFileName.empty());
    // The seventh argument is true in these calls, which asks for the template without adding the
    // device to the stored configuration.
    EXPECT_TRUE(stored()->m_devices.empty()) << "templates only";
    // These values lie just outside the serial Modbus range of 1 to 247, or are negative.
    for (int address : {0, -1, 248})
        EXPECT_THROW(
            (void)scanner->unifiedRunScanOneAndCreateDevice(kSerial1, kCefem, 100, address, "", 0, true, false),
            UtilsCpp::InvalidArgumentException)
            << address;
    EXPECT_THROW((void)scanner->unifiedRunScanOneAndCreateDevice(kTic, DeviceFamily::TIC, 100, 1, "", 0, true, false),
                 UtilsCpp::NotImplementedException);
}

TEST_F(Runs, InverterRunCreatesWhatTheSearchReported) {
    auto smanet = smanetOnSerial1();
    smanet->scan.reports = {{"Searching", 30024, ""}};
    // The final report carries the devices as JSON, and the run takes them from there to ask for
    // the creation.
    smanet->scan.final = {"", 0, tolmtest::InvDevicesJson({4, 9})};
    smanet->add.final = {"", 0, ""};
    // The layer's own count is what the run returns, so it is scripted to match the two addresses
    // 4 and 9.
    smanet->addAllCount = 2;
    EXPECT_EQ(scanner->unifiedRunScanAndCreateAllDevices(kSerial1, DeviceFamily::SMANET, 100, 5, -1, 0, false), 2u);
    EXPECT_EQ(smanet->calls->count("inv scanStartAsync 5 -1"), 1u);
    EXPECT_EQ(smanet->calls->count("inv scanAddAllAsync devices"), 1u);
    EXPECT_TRUE(idle());

    // The one-address run asks the layer for one device at address 9, recorded below as "1 9",
    // where the full run gave "5 -1". The returned device is filled from the JSON of the search.
    smanet->addAllCount = 1;
    smanet->scan.final = {"", 0, tolmtest::InvDevicesJson({9})};
    auto device = scanner->unifiedRunScanOneAndCreateDevice(kSerial1, DeviceFamily::SMANET, 100, 9, "", 0, true, false);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->m_address, 9);
    EXPECT_EQ(device->m_protocol, "SMANET");
    EXPECT_EQ(device->m_serial, "S9");
    EXPECT_EQ(smanet->calls->count("inv scanStartAsync 1 9"), 1u);
}

TEST_F(Runs, InverterFailuresAndTimeLimits) {
    // Short limits keep the timeout case quick. They are set before the layer is registered, so
    // that the layer belongs to the scanner that uses them.
    remake(quickWith([](platform::DeviceScannerTiming& t) {
        t.scanWaitMs = 200;
        t.creationWaitPerDeviceMs = 100;
    }));
    auto smanet = smanetOnSerial1();
    // A search that fails.
    smanet->scan.final = {"Bus error", 30100, ""};
    // The message and code of the layer's final report come out unchanged in the exception.
    const auto failed = Thrown<UtilsCpp::SystemException>(
        [&] { (void)scanner->unifiedRunScanAndCreateAllDevices(kSerial1, DeviceFamily::SMANET, 0, 5, -1, 0, false); });
    EXPECT_STREQ(failed.GetMessage(), "Bus error");
    EXPECT_EQ(failed.GetCode(), 30100);
    EXPECT_TRUE(idle());

    // Three creations that never end.
    smanet->scan.final = {"", 0, tolmtest::InvDevicesJson({1, 2, 3})};
    // The search now succeeds and the creation is accepted for three devices but never reports, so
    // only the creation limit can end the run.
    smanet->add.silent = true;
    smanet->addAllCount = 3;
    const auto slow = Thrown<UtilsCpp::TimeoutException>(
        [&] { (void)scanner->unifiedRunScanAndCreateAllDevices(kSerial1, DeviceFamily::SMANET, 0, 5, -1, 0, false); });
    EXPECT_STREQ(slow.GetMessage(), "Device creation timeout");
    EXPECT_EQ(slow.GetCode(), 30027);
    EXPECT_EQ(scanner->getState(), State::CREATE_DEVICES) << "the creation goes on in the background";
}

TEST_F(Runs, ASearchThatNeverReportsTimesOut) {
    remake(quickWith([](platform::DeviceScannerTiming& t) { t.scanWaitMs = 200; }));
    auto smanet = smanetOnSerial1();
    // The layer accepts the start and then stays silent. The timeout frees the caller, not the
    // scanner, which stays in its scan state.
    smanet->scan.silent = true;
    const auto e = Thrown<UtilsCpp::TimeoutException>(
        [&] { (void)scanner->unifiedRunScanAndCreateAllDevices(kSerial1, DeviceFamily::SMANET, 0, 5, -1, 0, false); });
    EXPECT_STREQ(e.GetMessage(), "Scan Inverter timeout");
    EXPECT_EQ(scanner->getState(), State::SCAN_INVERTER) << "busy until the search ends";
}

TEST_F(Runs, TicRunCountsTheMeterDetected) {
    auto tic = std::make_shared<ScriptedTicLayer>();
    scanner->registerTicHal(tic);
    scanner->registerWeb(page);
    struct Case {
        int code;
        uint32_t count;
    };
    // Code 30022 is a normal end without a meter and gives 0; code 0 gives 1. Neither throws,
    // unlike the 30100 further down.
    for (const Case c : {Case{30022, 0}, Case{0, 1}}) {
        tic->scan.reports = {{"Looking for a meter", 30024, ""}};
        tic->scan.final = {"end", c.code, ""};
        EXPECT_EQ(scanner->unifiedRunScanAndCreateAllDevices(kTic, DeviceFamily::TIC, 0, 1, -1, 0, true), c.count)
            << c.code;
        EXPECT_TRUE(idle());
    }
    // The loop ran with forwarding on, so the intermediate report must be among those the page
    // received.
    bool shown = false;
    for (const auto& r : page->reports())
        shown |= r.message == "Looking for a meter";
    EXPECT_TRUE(shown);

    tic->scan.final = {"Port error", 30100, ""};
    const auto e = Thrown<UtilsCpp::SystemException>(
        [&] { (void)scanner->unifiedRunScanAndCreateAllDevices(kTic, DeviceFamily::TIC, 0, 1, -1, 0, false); });
    EXPECT_EQ(e.GetCode(), 30100);

    // TIC has a limit of its own, ticWaitMs. The silent layer is registered after the remake, on
    // the scanner that has the new limit.
    remake(quickWith([](platform::DeviceScannerTiming& t) { t.ticWaitMs = 100; }));
    auto silent = std::make_shared<ScriptedTicLayer>();
    silent->scan.silent = true;
    scanner->registerTicHal(silent);
    const auto late = Thrown<UtilsCpp::TimeoutException>(
        [&] { (void)scanner->unifiedRunScanAndCreateAllDevices(kTic, DeviceFamily::TIC, 0, 1, -1, 0, false); });
    EXPECT_STREQ(late.GetMessage(), "Scan TIC timeout");
}

TEST_F(Runs, AUnifiedScanTimeLimit) {
    remake(quickWith([](platform::DeviceScannerTiming& t) { t.scanWaitMs = 100; }));
    Gate gate;
    // Every read waits at the gate, so the scan cannot end within its 100 ms, even with one
    // address to walk.
    modbus->onRead([&](const tolmtest::ScriptedModbusHal::Read&) { gate.wait(); });
    const auto e = Thrown<UtilsCpp::TimeoutException>(
        [&] { (void)scanner->unifiedRunScanAndCreateAllDevices(kSerial1, kCefem, 100, 1, -1, 0, false); });
    // The limit is shown in whole minutes, so 100 ms reads as 0.
    EXPECT_STREQ(e.GetMessage(), "Scan timeout (not terminated after 0 mn)");
    EXPECT_EQ(scanner->getState(), State::SCAN_UNIFIED) << "the scan is not aborted";
    // The scan still runs after the timeout and its read hook refers to the local gate. Abort,
    // open and wait for idle, in that order, end it before the gate goes out of scope.
    scanner->anyAbortScanAsync();
    gate.open();
    EXPECT_TRUE(waitIdle());
}

} // namespace

} // namespace device_scanner_runs_test
