// The device scanner's object, its layer registry, protocol conflicts, one operation at a time,
// abort, and the asynchronous requests with their refusals, over scripted Modbus masters and
// layers that report from threads of their own.
#include "discovery/DeviceScannerImpl.h"

#include "discovery/ScannerBoard.h"
#include "support/AssertCapture.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace device_scanner_test {

namespace {

using Scan::DeviceFamily;
using tolmtest::Caught;
using tolmtest::Gate;
using tolmtest::LayerReport;
using tolmtest::ScriptedInverterLayer;
using tolmtest::ScriptedTicLayer;
using tolmtest::Thrown;

// Fixture for the asynchronous requests. It offers two ways to keep an operation running while a
// test acts on the scanner: a Modbus walk held at a gate, and a scripted inverter layer whose
// reports the test controls.
class DeviceScanner : public tolmtest::ScannerBoard {
protected:
    // Devices at 2 and 3; the walk waits at address 4 until the gate opens.
    void slowWalk(Gate& gate) {
        modbus->addDevice(2);
        modbus->addDevice(3);
        // The hook keeps a reference to the caller's gate, so the gate must outlive the walk.
        // Tests open it and wait for the final report or for idle before they return. By the time
        // it is reached, addresses 2 and 3 have been read.
        modbus->onRead([&gate](const tolmtest::ScriptedModbusHal::Read& read) {
            if (read.slave == 4)
                gate.wait();
        });
    }
    // This leaves the port's Modbus master in place, so on the first serial port both can be
    // registered at once. Tests that need the inverter layer alone unregister the master
    // themselves.
    std::shared_ptr<ScriptedInverterLayer> inverterOn(int port, const std::string& protocol) {
        auto layer = std::make_shared<ScriptedInverterLayer>(protocol);
        scanner->registerInvHal(port, layer);
        return layer;
    }
    // The steady clock keeps the measured waits free of changes to the system time.
    static long long elapsedMs(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }
};

TEST_F(DeviceScanner, NoSerialPortIsRefused) {
    // A scanner needs at least one serial port, so the constructor itself throws on 0.
    EXPECT_THROW(platform::DeviceScannerImpl(0), UtilsCpp::InvalidArgumentException);
}

TEST_F(DeviceScanner, InverterSlotsTakeOneLayerEach) {
    auto smanet = std::make_shared<ScriptedInverterLayer>("SMANET");
    auto delta = std::make_shared<ScriptedInverterLayer>("DELTA");
    // The board's scanner has slots 0 to 2; -1 and 3 are the values just outside, and
    // unregistering checks the same upper bound.
    for (int port : {-1, 3})
        EXPECT_THROW(scanner->registerInvHal(port, smanet), UtilsCpp::InvalidArgumentException) << port;
    EXPECT_THROW(scanner->registerInvHal(0, nullptr), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(scanner->unregisterInvHal(3), UtilsCpp::InvalidArgumentException);

    scanner->registerInvHal(1, smanet);
    EXPECT_TRUE(log.contains("[DeviceScanner] Register hal for serial [1]"));
    // An occupied slot is not overwritten. A layer is replaced by unregistering the old one first,
    // as is done below with delta.
    EXPECT_THROW(scanner->registerInvHal(1, delta), UtilsCpp::AlreadyDoneException);
    EXPECT_EQ(scanner->getInvHal(1), smanet) << "the first layer stays";
    scanner->unregisterInvHal(1);
    EXPECT_TRUE(log.contains("[DeviceScanner] Unregister hal for serial [1]"));
    // The log is cleared because the line of the first unregister would otherwise be found by the
    // next check.
    log.clear();
    scanner->unregisterInvHal(1);
    EXPECT_FALSE(log.contains("Unregister hal")) << "an empty slot is left silently";
    scanner->registerInvHal(1, delta);
    EXPECT_EQ(scanner->getInvHal(1), delta);

    auto tic = std::make_shared<ScriptedTicLayer>();
    scanner->registerTicHal(tic);
    EXPECT_EQ(scanner->getTicHal(), tic);
    // An inverter layer can be passed here as far as the compiler is concerned, so the kind of
    // layer is checked at run time.
    EXPECT_THROW(scanner->registerTicHal(smanet), UtilsCpp::InvalidArgumentException) << "not a TIC layer";
    scanner->unregisterAll();
    EXPECT_TRUE(log.contains("[DeviceScanner] Unregister all hals"));
    EXPECT_EQ(scanner->getInvHal(1), nullptr);
    // Asking for an absent TIC layer raises an assertion as well as returning null, so the capture
    // must be in place first. The empty inverter slot above is read before the capture exists.
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(scanner->getTicHal(), nullptr);
    EXPECT_TRUE(asserts.contains("m_ticHal"));
}

TEST_F(DeviceScanner, CurrentProtocolOfEachSerialPort) {
    (void)inverterOn(1, "SMANET");
    // The board has a Modbus master on the first serial port, and only the second was given an
    // inverter layer.
    EXPECT_EQ(scanner->getCurrentProtocolForSerialInterface(kSerial1), "modbusRTU");
    EXPECT_EQ(scanner->getCurrentProtocolForSerialInterface(kSerial2), "SMANET");
    EXPECT_EQ(scanner->getCurrentProtocolForSerialInterface(Common::InterfaceType::INTERFACE_TYPE_SERIAL_3), "");
    // Ethernet is not a serial interface, so the question itself is refused.
    EXPECT_THROW((void)scanner->getCurrentProtocolForSerialInterface(kEthernet), UtilsCpp::InvalidArgumentException);
}

TEST_F(DeviceScanner, UnifiedScanOnAPortBoundToAnInverterLayerConflicts) {
    auto kaco = inverterOn(1, "KACO");
    // The fixture's port constants count from 1 and the messages from 0, so kSerial2 appears as
    // serial1.
    const auto e = Thrown<UtilsCpp::InvalidStateException>(
        [&] { scanner->unifiedStartScanAsync(kSerial2, kCefem, 100, 5, -1, 0, recorder.callback()); });
    EXPECT_STREQ(e.GetMessage(), "Conflicting configuration : scan start asked for Modbus but the serial port "
                                 "serial1 is configured for another protocol");
    // The web message leaves out the port name that the exception's own message has, so the two
    // texts are compared separately.
    EXPECT_EQ(e.GetWebMessage(),
              "Conflicting configuration : scan start asked for Modbus but this serial port is configured for "
              "another protocol");
    EXPECT_EQ(e.GetCode(), 30020);
    EXPECT_TRUE(idle());
    // made counts the scanners built. Zero shows that the conflict is found before a scanner is
    // made.
    EXPECT_EQ(made.load(), 0) << "no scanner was made";

    // The family of the port's protocol goes to its layer, ignoring the time-out and the port.
    kaco->scan.final = {"", 0, ""};
    // The 7 reaches the layer as the number of devices. The -1 is not the fifth argument, which is
    // 0 here; it fills the place where a one-address request puts its address.
    scanner->unifiedStartScanAsync(kSerial2, DeviceFamily::KACO, 100, 7, 0, 502, recorder.callback());
    ASSERT_TRUE(waitFinal(recorder));
    EXPECT_EQ(kaco->calls->count("inv scanStartAsync 7 -1"), 1u);
    EXPECT_TRUE(waitIdle());
}

TEST_F(DeviceScanner, InverterProtocolOtherThanThePortsConflictsNamingBoth) {
    (void)inverterOn(0, "DELTA");
    const auto e = Thrown<UtilsCpp::InvalidStateException>(
        [&] { scanner->unifiedStartScanAsync(kSerial1, DeviceFamily::SMANET, 100, 5, -1, 0, recorder.callback()); });
    EXPECT_STREQ(e.GetMessage(), "Conflicting configuration : scan start asked for SMANET but the serial port "
                                 "serial0 is configured for DELTA");
    EXPECT_TRUE(idle());
    // A port with neither layer is not configured at all.
    sunSpec()->UnRegisterHal(Common::InterfaceType::INTERFACE_TYPE_SERIAL_3);
    // With neither a master nor a layer on the port there is no protocol to name, and the error
    // speaks of a missing configuration instead of a conflict.
    const auto none = Thrown<UtilsCpp::InvalidStateException>([&] {
        scanner->unifiedStartScanAsync(Common::InterfaceType::INTERFACE_TYPE_SERIAL_3, DeviceFamily::SMANET, 100, 5, -1,
                                       0, recorder.callback());
    });
    EXPECT_STREQ(none.GetMessage(), "Interface serial2 not configured in DeviceScanner");
}

TEST_F(DeviceScanner, SecondStartDuringASlowScanFailsAtOnce) {
    remake(quickWith([](platform::DeviceScannerTiming& t) {
        t.lockMs = 30000; // long enough that a wait for it could not pass unnoticed
    }));
    Gate gate;
    slowWalk(gate);
    // An asynchronous start gives the operation lock back once the scan is launched. What refuses
    // the second start is the scanner's busy state.
    scanner->unifiedStartScanAsync(kSerial1, kCefem, 100, 247, -1, 0, scanRecorder.callback());
    ASSERT_TRUE(tolmtest::WaitFor([&] { return gate.reached(); }, 30000));
    const auto start = std::chrono::steady_clock::now();
    const auto e = Thrown<platform::ConcurrentOperationException>(
        [&] { scanner->unifiedStartScanAsync(kSerial1, kCefem, 100, 247, -1, 0, recorder.callback()); });
    // 20 s is far below the 30 s lock limit, so a start that had waited for the lock would fail
    // here, while a slow machine still passes.
    EXPECT_LT(elapsedMs(start), 20000) << "the operation lock was free: no wait";
    EXPECT_STREQ(e.GetMessage(), "Concurrent operation already running");
    EXPECT_EQ(e.GetCode(), 30040);
    EXPECT_NE(std::string(e.what()).find("[ConcurrentOperationException]"), std::string::npos);
    EXPECT_EQ(scanner->getState(), State::SCAN_UNIFIED) << "the first scan goes on";
    gate.open();
    ASSERT_TRUE(waitFinal(scanRecorder));
    EXPECT_TRUE(waitIdle());
    // The refused start never calls its callback; the exception is the only answer its caller
    // gets.
    EXPECT_TRUE(recorder.reports().empty());
}

TEST_F(DeviceScanner, AStartWaitsForTheLockOfARunningRunThenFails) {
    // 300 ms is long enough to measure and short enough for a test.
    remake(quickWith([](platform::DeviceScannerTiming& t) { t.lockMs = 300; }));
    Gate gate;
    slowWalk(gate);
    // A blocking run keeps the operation lock until it returns, unlike the asynchronous start in
    // the test before. The catch matters because an exception leaving a std::thread ends the whole
    // program.
    std::thread run([&] {
        try {
            (void)scanner->unifiedRunScanAndCreateAllDevices(kSerial1, kCefem, 100, 247, -1, 0, false);
        } catch (const std::exception&) {
        }
    });
    ASSERT_TRUE(tolmtest::WaitFor([&] { return gate.reached(); }, 30000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(scanner->unifiedStartScanAsync(kSerial1, kCefem, 100, 1, -1, 0, recorder.callback()),
                 platform::ConcurrentOperationException);
    // The lower bound of 250 ms leaves a margin under the 300 ms limit for timer precision.
    EXPECT_GE(elapsedMs(start), 250) << "the run holds the operation lock: the start waited for it";
    // The gate opens before the join; otherwise the run would stay in its read at address 4 and
    // the join would not return.
    gate.open();
    run.join();
    EXPECT_TRUE(waitIdle());
}

TEST_F(DeviceScanner, AbortEndsAUnifiedScanWithOneFinalReportAfterTheScannerIsIdle) {
    Gate gate;
    slowWalk(gate);
    // It is written on the scanner's thread and read on the test's, hence atomic. The start value
    // -1 shows a final report that never came.
    std::atomic<int> stateAtFinal{-1};
    auto recording = scanRecorder.callback();
    scanner->unifiedStartScanAsync(kSerial1, kCefem, 100, 247, -1, 0,
                                   [&](int p, const std::string& m, int code, bool r,
                                       std::shared_ptr<UtilsCpp::JsonVal> j, std::unique_ptr<Scan::ScannedDevices> d) {
                                       // The state is stored before the report is recorded.
                                       // waitFinal returns as soon as the recorder has the final
                                       // report, so the other order could let the test read the
                                       // value too early.
                                       if (code != Scan::SCAN_CODE_IN_PROGRESS)
                                           stateAtFinal = static_cast<int>(scanner->getState());
                                       recording(p, m, code, r, std::move(j), std::move(d));
                                   });
    ASSERT_TRUE(tolmtest::WaitFor([&] { return gate.reached(); }, 30000));
    scanner->anyAbortScanAsync();
    EXPECT_TRUE(log.contains("[DeviceScanner] Scan Unified : abort..."));
    gate.open();
    ASSERT_TRUE(waitFinal(scanRecorder));
    EXPECT_EQ(scanRecorder.count("Scan aborted"), 1u);
    ASSERT_EQ(scanRecorder.finals().size(), 1u);
    // An aborted scan ends with code 0, like a completed one; the "Scan aborted" report is what
    // tells them apart.
    EXPECT_EQ(scanRecorder.finals()[0].code, 0);
    EXPECT_EQ(stateAtFinal.load(), static_cast<int>(State::EOL)) << "idle before the caller's callback ran";
    EXPECT_TRUE(log.contains("[DeviceScanner] Scan Unified terminated (0)"));
    // The walk was asked to go up to 247, so a last read at 4 shows that the abort cut it short.
    EXPECT_EQ(modbus->reads().back().slave, 4) << "no address after the abort";
}

TEST_F(DeviceScanner, AbortWhileIdleOnlyLogs) {
    // No exception is expected here, so a caller need not check the state before aborting.
    scanner->anyAbortScanAsync();
    EXPECT_TRUE(log.contains("[DeviceScanner] Abort any scan..."));
    EXPECT_TRUE(log.contains("[DeviceScanner] Scan already terminated"));
}

TEST_F(DeviceScanner, AbortOfInverterAndTicScansGoesToTheirLayers) {
    auto smanet = inverterOn(0, "SMANET");
    smanet->scan.reports = {{"Searching...", 30024, ""}};
    // The layer holds its final report until it is told to abort, so the scan is certain to be
    // running when the abort comes.
    smanet->scan.holdFinal = true;
    smanet->scan.final = {"Search ended", 0, tolmtest::InvDevicesJson({4})};
    scanner->unifiedStartScanAsync(kSerial1, DeviceFamily::SMANET, 100, 2, -1, 0, recorder.callback());
    // The first report shows that the search has begun, which puts the abort in the middle of it.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return recorder.count("Searching...") == 1; }, 30000));
    scanner->anyAbortScanAsync();
    ASSERT_TRUE(waitFinal(recorder));
    EXPECT_EQ(recorder.count("Scan aborted"), 1u) << "the layer's own intermediate report";
    EXPECT_EQ(smanet->calls->count("inv scanAbortAsync"), 1u);
    EXPECT_TRUE(waitIdle());

    auto tic = std::make_shared<ScriptedTicLayer>();
    tic->scan.holdFinal = true;
    tic->scan.final = {"No meter", 30022, ""};
    scanner->registerTicHal(tic);
    // A second recorder is needed because the first already holds a final report, and waitFinal on
    // it would return at once.
    tolmtest::ScanRecorder ticReports;
    scanner->unifiedStartScanAsync(kTic, DeviceFamily::TIC, 0, 0, -1, 0, ticReports.callback());
    EXPECT_EQ(scanner->getState(), State::SCAN_TIC);
    scanner->anyAbortScanAsync();
    ASSERT_TRUE(waitFinal(ticReports));
    EXPECT_EQ(tic->calls->count("tic ScanAbortAsync"), 1u);
    // The TIC layer's own final code is passed on; the abort does not replace it with 0.
    EXPECT_EQ(ticReports.finals()[0].code, 30022);
    EXPECT_TRUE(waitIdle());
}

TEST_F(DeviceScanner, ACreationCannotBeAborted) {
    // The creation below needs a recorded scan with a device at 2, which gets the index
    // "serial1_2".
    modbus->addDevice(2);
    scanSerial1();
    // The wait for the device file must last longer than the time this block holds it, or the
    // creation would end before the abort is tried.
    lendMs = 30000;
    {
        // The device file is lent elsewhere: the creation waits for it.
        auto held = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test", 0);
        Scan::InfoToCreateDevice info;
        info.m_index = "serial1_2";
        EXPECT_EQ(scanner->unifiedCreateDevicesAsync(kSerial1, kCefem, {info}, false, recorder.callback()), 1u);
        // This line is logged by the creation job itself, so seeing it means that the job has
        // started and is not merely queued.
        ASSERT_TRUE(tolmtest::WaitFor([&] { return log.contains("Add device serial1_2..."); }, 30000));
        const auto e = Thrown<UtilsCpp::InvalidStateException>([&] { scanner->anyAbortScanAsync(); });
        EXPECT_STREQ(e.GetMessage(), "Running operation can't be aborted");
        EXPECT_EQ(scanner->getState(), State::CREATE_DEVICES) << "the creation goes on";
    }
    // The end of the block above gave the file back, which lets the creation finish.
    ASSERT_TRUE(waitFinal(recorder));
    EXPECT_TRUE(log.contains("Add device serial1_2 -> done"));
    EXPECT_TRUE(waitIdle());
}

TEST_F(DeviceScanner, ALayerUnregisteredMidScan) {
    // The inverter layer goes while its search runs: an abort finds no layer to ask, and the
    // search still ends the operation with its own final report.
    auto smanet = inverterOn(0, "SMANET");
    sunSpec()->UnRegisterHal(kSerial1);
    smanet->scan.holdFinal = true;
    scanner->unifiedStartScanAsync(kSerial1, DeviceFamily::SMANET, 100, 2, -1, 0, recorder.callback());
    scanner->unregisterInvHal(0);
    const auto e = Thrown<UtilsCpp::InvalidStateException>([&] { scanner->anyAbortScanAsync(); });
    EXPECT_STREQ(e.GetMessage(), "Interface serial0 not configured in DeviceScanner");
    // The abort could not reach the layer, so the test lets the held final report go by hand.
    smanet->threads.release();
    ASSERT_TRUE(waitFinal(recorder));
    EXPECT_TRUE(waitIdle());

    // The Modbus master goes while a unified walk runs: the walk keeps the master it started
    // with, and the next start finds the port bound to nothing.
    sunSpec()->RegisterHal(kSerial1, modbus);
    Gate gate;
    slowWalk(gate);
    scanner->unifiedStartScanAsync(kSerial1, kCefem, 100, 247, -1, 0, scanRecorder.callback());
    ASSERT_TRUE(tolmtest::WaitFor([&] { return gate.reached(); }, 30000));
    // The master is removed while the read at address 4 is still held, so the rest of the walk
    // runs without a registered master.
    sunSpec()->UnRegisterHal(kSerial1);
    gate.open();
    ASSERT_TRUE(waitFinal(scanRecorder));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(scanRecorder.count("Device found @3"), 1u);
    // A unified start reports an unbound port with the same conflict message as a port bound to an
    // inverter layer.
    const auto conflict = Thrown<UtilsCpp::InvalidStateException>(
        [&] { scanner->unifiedStartScanAsync(kSerial1, kCefem, 100, 1, -1, 0, recorder.callback()); });
    EXPECT_NE(std::string(conflict.GetMessage()).find("another protocol"), std::string::npos);
}

TEST_F(DeviceScanner, AFullExecutorQueueLeavesTheScannerIdleWithItsLastScan) {
    modbus->addDevice(2);
    scanSerial1();
    // One job runs and one waits: the queue of one is full.
    Gate running;
    // The test waits until this job is running, because only then has it left the queue. The next
    // job then takes the single place, and the scan start finds none.
    scanner->m_executor.DoExecute([&] { running.wait(); });
    ASSERT_TRUE(tolmtest::WaitFor([&] { return running.reached(); }, 30000));
    std::atomic<bool> drained{false};
    scanner->m_executor.DoExecute([&] { drained = true; });
    const auto e = Thrown<UtilsCpp::TryAgainException>(
        [&] { scanner->unifiedStartScanAsync(kSerial1, kCefem, 100, 1, -1, 0, recorder.callback()); });
    EXPECT_STREQ(e.GetMessage(), "Function queue is full. Try again later.");
    EXPECT_TRUE(idle());
    // One scanner comes from scanSerial1 and one from the refused start.
    EXPECT_EQ(made.load(), 2) << "the second scanner was made, then dropped";
    running.open();
    // The waiting job must have run before the creation is asked for, or the creation would meet a
    // full queue too.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return drained.load(); }, 30000));
    // The scan before is still the one a creation uses.
    Scan::InfoToCreateDevice info;
    info.m_index = "serial1_2";
    EXPECT_EQ(scanner->unifiedCreateDevicesAsync(kSerial1, kCefem, {info}, true, recorder.callback()), 1u);
    ASSERT_TRUE(waitFinal(recorder));
    EXPECT_TRUE(log.contains("Add template "));
    // This line would appear if the refused start had replaced or cleared the recorded scan.
    EXPECT_FALSE(log.contains("Scanned device with index serial1_2 not found"));
}

TEST_F(DeviceScanner, ASecondFinalReportChangesNothing) {
    auto smanet = inverterOn(0, "SMANET");
    smanet->scan.secondFinal = true;
    smanet->scan.final = {"done", 0, ""};
    scanner->unifiedStartScanAsync(kSerial1, DeviceFamily::SMANET, 100, 2, -1, 0, recorder.callback());
    // Both final reports reach the caller's callback. The scanner's own end of operation happens
    // once, as the count of log lines below shows.
    ASSERT_TRUE(waitFinal(recorder, 2));
    EXPECT_TRUE(waitIdle());
    size_t terminated = 0;
    for (const auto& line : log.lines())
        terminated += line.text.find("Scan Inverter terminated") != std::string::npos;
    EXPECT_EQ(terminated, 1u);

    // A late final report of an earlier operation never ends a later one.
    Gate gate;
    slowWalk(gate);
    scanner->unifiedStartScanAsync(kSerial1, kCefem, 100, 247, -1, 0, scanRecorder.callback());
    ASSERT_TRUE(tolmtest::WaitFor([&] { return gate.reached(); }, 30000));
    // The SMANET layer still has the callback of its finished scan. Calling it now, with a unified
    // walk held at the gate, must leave the state of that walk alone.
    smanet->threads.reportNow("late", 0);
    EXPECT_EQ(scanner->getState(), State::SCAN_UNIFIED);
    gate.open();
    ASSERT_TRUE(waitFinal(scanRecorder));
    EXPECT_TRUE(waitIdle());
}

TEST_F(DeviceScanner, AThrowingCallbackIsLoggedAndTheScannerEndsIdle) {
    auto smanet = inverterOn(0, "SMANET");
    smanet->scan.reports = {{"one", 30024, ""}};
    smanet->scan.final = {"done", 0, ""};
    std::atomic<int> calls{0};
    scanner->unifiedStartScanAsync(kSerial1, DeviceFamily::SMANET, 100, 2, -1, 0,
                                   [&](int, const std::string&, int, bool, std::shared_ptr<UtilsCpp::JsonVal>,
                                       std::unique_ptr<Scan::ScannedDevices>) {
                                       ++calls;
                                       // The callback throws on the intermediate report and again
                                       // on the final one. Two calls show that the first exception
                                       // did not stop the second report.
                                       throw std::runtime_error("callback broke");
                                   });
    ASSERT_TRUE(tolmtest::WaitFor([&] { return calls.load() == 2; }, 30000));
    EXPECT_TRUE(waitIdle());
    // The exception is logged after the callback has thrown, possibly later than the call count is
    // seen, so the check waits for the line.
    EXPECT_TRUE(tolmtest::WaitFor([&] { return log.contains("callback broke"); }, 30000));
}

TEST_F(DeviceScanner, ALayerThatRefusesTheStartLeavesTheScannerIdle) {
    auto smanet = inverterOn(0, "SMANET");
    // The layer throws from its start call. The exception reaches the caller, and the scanner must
    // take back the busy state it may have entered.
    smanet->refusal = "bus busy";
    EXPECT_THROW(scanner->unifiedStartScanAsync(kSerial1, DeviceFamily::SMANET, 100, 2, -1, 0, recorder.callback()),
                 std::runtime_error);
    EXPECT_TRUE(idle());
    // No TIC layer registered.
    EXPECT_THROW(scanner->unifiedStartScanAsync(kTic, DeviceFamily::TIC, 0, 0, -1, 0, recorder.callback()),
                 UtilsCpp::InvalidStateException);
    EXPECT_TRUE(idle());
}

// ---- the requests' own refusals ----------------------------------------------------------------

TEST_F(DeviceScanner, OneAddressRequestsRefuseWhatTheirFamilyCannotTake) {
    struct Case {
        Common::InterfaceType iface;
        DeviceFamily family;
        int32_t address;
    };
    // Serial Modbus takes 1 to 247 and Ethernet up to 254, so 248 and 255 are the first values too
    // high. For SMANET the case is a negative address.
    for (const Case& c :
         {Case{kSerial1, kCefem, 0}, Case{kSerial1, kCefem, 248}, Case{kSerial1, kCefem, -1},
          Case{kEthernet, kCefem, 255}, Case{kEthernet, kCefem, 0}, Case{kSerial1, DeviceFamily::SMANET, -1}}) {
        EXPECT_THROW(
            scanner->unifiedStartScanOneAsync(c.iface, c.family, 100, c.address, "127.0.0.1", 502, recorder.callback()),
            UtilsCpp::InvalidArgumentException)
            << c.address;
        EXPECT_TRUE(idle());
    }
    // TIC has no one-address scan, which is a different exception from a bad address.
    EXPECT_THROW(scanner->unifiedStartScanOneAsync(kTic, DeviceFamily::TIC, 100, 1, "", 0, recorder.callback()),
                 UtilsCpp::NotImplementedException);
    // None of the refused requests got as far as making a scanner.
    EXPECT_EQ(made.load(), 0);

    // The highest addresses each interface has are taken.
    tcp->addDevice(254, "127.0.0.1");
    scanner->unifiedStartScanOneAsync(kEthernet, kCefem, 100, 254, "127.0.0.1", 502, recorder.callback());
    ASSERT_TRUE(waitFinal(recorder));
    EXPECT_EQ(recorder.count("Device found @254 127.0.0.1:502"), 1u);
    ASSERT_TRUE(waitIdle());
    modbus->addDevice(247);
    // scanRecorder is used because recorder already holds the final report of the Ethernet scan.
    scanner->unifiedStartScanOneAsync(kSerial1, kCefem, 100, 247, "", 0, scanRecorder.callback());
    ASSERT_TRUE(waitFinal(scanRecorder));
    EXPECT_EQ(scanRecorder.count("Device found @247"), 1u);
}

TEST_F(DeviceScanner, AFamilyWithoutScannerIsRefusedBeforeAnythingIsQueued) {
    // EOL is the end marker of the families and 99 is outside the enumeration; both must be
    // refused by the same check rather than reach a scanner.
    for (auto family : {DeviceFamily::EOL, static_cast<DeviceFamily>(99)}) {
        EXPECT_THROW(scanner->unifiedStartScanAsync(kSerial1, family, 100, 1, -1, 0, recorder.callback()),
                     UtilsCpp::InvalidArgumentException);
        EXPECT_TRUE(idle());
    }
    EXPECT_TRUE(recorder.reports().empty());
    // Nothing recorded either: a creation has no scan to work from.
    EXPECT_THROW((void)scanner->unifiedCreateDevicesAsync(kSerial1, kCefem, {}, false, recorder.callback()),
                 UtilsCpp::InvalidStateException);
}

TEST_F(DeviceScanner, CreationsThatDoNotMatchTheRecordedScanAreRefused) {
    Scan::InfoToCreateDevice info;
    info.m_index = "serial1_2";
    // The index looks valid, but no scan has run on this scanner, so there is nothing to look it
    // up in.
    const auto none = Thrown<UtilsCpp::InvalidStateException>(
        [&] { (void)scanner->unifiedCreateDevicesAsync(kSerial1, kCefem, {info}, false, recorder.callback()); });
    EXPECT_STREQ(none.GetMessage(), "No scan to create devices from");
    EXPECT_TRUE(idle());

    modbus->addDevice(2);
    scanSerial1();
    // The second port gets a Modbus master too, so the refusal can only come from the recorded
    // scan being for another port.
    sunSpec()->RegisterHal(kSerial2, modbus);
    const auto other = Thrown<UtilsCpp::InvalidStateException>(
        [&] { (void)scanner->unifiedCreateDevicesAsync(kSerial2, kCefem, {info}, false, recorder.callback()); });
    EXPECT_STREQ(other.GetMessage(), "The last scan was for CEFEM_MODBUS on serial0, not for CEFEM_MODBUS on serial1");
    // Here the port matches and only the family differs. Both must agree with the recorded scan.
    EXPECT_THROW((void)scanner->unifiedCreateDevicesAsync(kSerial1, DeviceFamily::GROWATT_MODBUS, {info}, false,
                                                          recorder.callback()),
                 UtilsCpp::InvalidStateException);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(recorder.reports().empty());
    // TIC devices are never created this way; refused before any line is logged.
    log.clear();
    EXPECT_THROW((void)scanner->unifiedCreateDevicesAsync(kTic, DeviceFamily::TIC, {info}, false, recorder.callback()),
                 UtilsCpp::InvalidStateException);
    EXPECT_FALSE(log.contains("[DeviceScanner]"));
}

TEST_F(DeviceScanner, InverterCreationsGoToThePortsLayer) {
    auto smanet = inverterOn(0, "SMANET");
    smanet->add.final = {"", 0, ""};
    // No scan runs first. For an inverter family the indexes go to the layer, which looks them up
    // itself, so the recorded unified scan is not needed.
    Scan::InfoToCreateDevice a, b;
    a.m_index = "0";
    b.m_index = "3";
    // The return value counts the creations asked for; their outcome comes later through the
    // callback.
    EXPECT_EQ(scanner->unifiedCreateDevicesAsync(kSerial1, DeviceFamily::SMANET, {a, b}, true, recorder.callback()),
              2u);
    EXPECT_TRUE(log.contains("[DeviceScanner] Scan Inverter : create 2 templates..."));
    ASSERT_TRUE(waitFinal(recorder));
    // The fourth argument, true, reaches the layer as "templates", and the indexes keep the order
    // in which they were given.
    EXPECT_EQ(smanet->calls->count("inv scanAddAsync templates 0 3"), 1u);
    EXPECT_TRUE(waitIdle());
    EXPECT_TRUE(log.contains("[DeviceScanner] Create templates terminated (0)"));
}

} // namespace

} // namespace device_scanner_test
