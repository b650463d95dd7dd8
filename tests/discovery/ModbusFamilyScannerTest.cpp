/*
 * Runs family scans against scripted serial and TCP masters and checks three things: which
 * addresses are read, what the receiver is told, and which devices come back. A test adds devices
 * to a master, builds a TemplateScanner on a one-variable template and starts it through the
 * fixture's run(), whose callback feeds the recorder. Chained scanners walk before the scanner
 * they hang on and share its device budget, exclusions and abort. A scan, even a refused one,
 * closes with a single report whose code is not the in-progress one. Masters and recorder
 * accumulate, so tests that scan several times clear them in between.
 */
#include "discovery/ModbusFamilyScanner.h"

#include "discovery/DiscoveryBoard.h"
#include "discovery/ScanRecorder.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/RecordingDeviceDataStore.h"
#include "support/ScriptedHal.h"
#include "support/ScriptedModbusHal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace modbus_family_scanner_test {

namespace {

using Scan::DeviceFamily;
using tolmtest::ScriptedModbusHal;
using tolmtest::TemplateScanner;

constexpr auto kSerial = Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;
constexpr auto kEthernet = Common::InterfaceType::INTERFACE_TYPE_ETHERNET;

// Shared set-up of the scan tests: one serial and one TCP master, a recorder for the callback and
// a capture of log module 26, the module TemplateScanner logs to. The inherited board loads the
// template manager first, which model() relies on to make its templates.
class FamilyScan : public tolmtest::DiscoveryBoard {
protected:
    // One variable gives one request, so an address costs exactly one read whether it answers or
    // not. The read counts in the tests below depend on this. The name becomes the model, which
    // tells the scanners of a chain apart in the results.
    std::shared_ptr<Modbus::ModbusTemplate> model(const char* name) { return lines({"3;10;U16;;Id;Id;1;0;W;4"}, name); }
    std::unique_ptr<TemplateScanner> scanner(DeviceFamily family = DeviceFamily::GROWATT_MODBUS,
                                             const char* name = "M1") {
        return std::make_unique<TemplateScanner>(family, model(name));
    }
    // Starts a scan with a timeout of 100. A negative protocolAddr walks the whole standard range,
    // and an empty ip on Ethernet walks the local subnet instead of one host. EOL serves as "not
    // given" and is replaced by the scanner's own family, so it can't be passed on to scan()
    // through this helper.
    Scan::ScannedDevicesAndExcludedAddresses run(Scan::ModbusFamilyScanner& s, std::shared_ptr<ScriptedModbusHal> h,
                                                 Common::InterfaceType iface, unsigned maxDevices, long protocolAddr,
                                                 const std::string& ip = "", unsigned short port = 0,
                                                 int ethernetIndex = 0, DeviceFamily family = DeviceFamily::EOL) {
        auto cb = recorder.callback();
        return s.scan(h, iface, family == DeviceFamily::EOL ? s.getExpectedFamily() : family, 100, maxDevices,
                      protocolAddr, ethernetIndex, ip, port, cb, true);
    }
    // Slave addresses in the order they were asked, repeats included, so that a test can check the
    // order of the walk and not only its extent.
    std::vector<int> slavesRead() const {
        std::vector<int> out;
        for (const auto& r : serial->reads())
            out.push_back(r.slave);
        return out;
    }

    // No test here adds a device to this configuration, so a found device has nothing to match and
    // stays enabled.
    tolmtest::ScopedInstalledDaqConfig daq;
    std::shared_ptr<ScriptedModbusHal> serial = std::make_shared<ScriptedModbusHal>(false);
    std::shared_ptr<ScriptedModbusHal> tcp = std::make_shared<ScriptedModbusHal>(true);
    tolmtest::ScanRecorder recorder;
    tolmtest::LogCapture log{26};
};

// Slaves 3 and 4 both exist, but the budget is one device: 1 and 2 time out, 3 is found, and the
// walk stops without asking 4.
TEST_F(FamilyScan, SerialWalkWithABudgetOfOne) {
    serial->addDevice(3);
    serial->addDevice(4);
    auto s = scanner();
    auto result = run(*s, serial, kSerial, 1, -1);
    ASSERT_EQ(result.scannedDevices.m_sunSpecDevices.size(), 1u);
    EXPECT_EQ(result.scannedDevices.m_sunSpecDevices.begin()->first, "serial1_3");
    EXPECT_EQ(slavesRead(), (std::vector<int>{1, 2, 3})) << "the walk ends before the next address";
    EXPECT_TRUE(log.contains("Scan terminated because 1 devices have been discovered"));
    const auto reports = recorder.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports.front().replace) << "the receiver's text is reset first";
    EXPECT_EQ(recorder.messages().front(), "--- Search for Growatt devices on Serial 1 ---");
    EXPECT_TRUE(recorder.saidStartingWith("Estimated time : "));
    EXPECT_EQ(recorder.count("Device found @3"), 1u);
    // The whole text is compared, duration included, so the scripted walk has to finish within the
    // first second.
    EXPECT_EQ(recorder.count("Found 1 devices in 0 s"), 1u);
    EXPECT_EQ(recorder.messages().back(), "--- Search terminated ---");
    const auto devices = recorder.deviceReports();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].devices, 1u);
    EXPECT_NE(devices[0].json.find("\"serial1_3\""), std::string::npos);
    // Intermediate reports carry the in-progress code, which finals() filters out. One final
    // report that is also the last of all means a receiver can take the first other code as the
    // end of the scan.
    const auto finals = recorder.finals();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].code, 0);
    EXPECT_EQ(finals[0].progress, 0);
    EXPECT_EQ(reports.back().code, 0);
}

TEST_F(FamilyScan, OneAddressAndRefusedAddresses) {
    auto s = scanner();
    run(*s, serial, kSerial, 5, 5);
    EXPECT_EQ(slavesRead(), std::vector<int>{5});
    EXPECT_TRUE(log.contains("(slaveAddr 5-5, maxDevices 5, timeout 100)..."));

    // Out of range: refused before any frame, never cut to 8 bits; still one final report.
    struct Case {
        Common::InterfaceType iface;
        long addr;
    };
    // The limits differ by interface: 247 is the last serial address and 254 the last over TCP.
    // 256 + 5 is the telling case, since narrowing it to an unsigned char would give 5 and quietly
    // scan a valid slave.
    for (const Case& c :
         {Case{kSerial, 0}, Case{kSerial, 248}, Case{kEthernet, 255}, Case{kEthernet, 256 + 5}, Case{kEthernet, 0}}) {
        // The recorder and the master keep what earlier rounds left, so both are emptied, or the
        // counts below would add up over the cases.
        recorder.clear();
        auto h = c.iface == kEthernet ? tcp : serial;
        h->clearReads();
        tolmtest::AssertCapture asserts;
        run(*s, h, c.iface, 5, c.addr, "10.0.0.9", 502);
        EXPECT_TRUE(h->reads().empty()) << c.addr;
        EXPECT_EQ(recorder.count("Invalid slave address"), 1u) << c.addr;
        EXPECT_FALSE(recorder.saidStartingWith("--- Search for")) << c.addr;
        ASSERT_EQ(recorder.finals().size(), 1u);
        EXPECT_EQ(recorder.finals()[0].code, 0);
    }
    // 248 to 254 exist over TCP; any negative value is the whole standard range.
    tcp->clearReads();
    run(*s, tcp, kEthernet, 5, 254, "10.0.0.9", 502);
    EXPECT_EQ(tcp->reads().size(), 1u);
    serial->clearReads();
    run(*s, serial, kSerial, 5, -7);
    EXPECT_EQ(serial->reads().size(), 247u);
}

// For this family unit 126 is moved to the front of the range, not added to it: the walk is 126, 1
// to 125, then 127 to 247. That is still 247 reads, with no address asked twice. No device is
// added, so the budget of one never cuts the walk short.
TEST_F(FamilyScan, SmaSunSpecOverEthernetAsksUnit126First) {
    auto s = std::make_unique<TemplateScanner>(DeviceFamily::SMA_SUNSPEC, model("SMA"));
    run(*s, tcp, kEthernet, 1, -1, "10.0.0.9", 502);
    std::vector<int> expected{126};
    for (int a = 1; a <= 247; ++a)
        if (a != 126)
            expected.push_back(a);
    std::vector<int> got;
    for (const auto& r : tcp->reads())
        got.push_back(r.slave);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(log.contains("Reorganize scan step A -> 126"));
}

// Port, address and interface index are checked before the search is announced, so a bad request
// gives its own message, no "--- Search for" line, no read and still one final report. The
// interface index is tried only with an empty ip, where the subnet has to come from a local
// interface.
TEST_F(FamilyScan, BadEthernetRequestsEndWithTheirMessage) {
    auto s = scanner();
    struct Case {
        std::string ip;
        unsigned short port;
        int index;
        const char* message;
    };
    for (const Case& c :
         {Case{"10.0.0.9", 0, 0, "Invalid port"}, Case{"999.1.1.1", 502, 0, "Invalid IP address"},
          Case{"", 502, 2, "Invalid ethernet interface"}, Case{"", 502, -1, "Invalid ethernet interface"}}) {
        recorder.clear();
        tcp->clearReads();
        run(*s, tcp, kEthernet, 5, -1, c.ip, c.port, c.index);
        EXPECT_EQ(recorder.count(c.message), 1u) << c.message;
        EXPECT_FALSE(recorder.saidStartingWith("--- Search for")) << c.message;
        EXPECT_TRUE(tcp->reads().empty());
        ASSERT_EQ(recorder.finals().size(), 1u);
    }
    // An unusable local configuration: no subnet walk, the scan ends normally with no device.
    tolmtest::ScopedEthernetInterfaces eth("10.77.0.x", "255.255.255.248");
    recorder.clear();
    auto result = run(*s, tcp, kEthernet, 5, 1, "", 502);
    EXPECT_EQ(recorder.count("Ethernet config is invalid -> scan interrupted"), 1u);
    EXPECT_EQ(recorder.count("Found 0 devices in 0 s"), 1u);
    EXPECT_TRUE(result.scannedDevices.m_sunSpecDevices.empty());
    EXPECT_TRUE(tcp->reads().empty());
}

TEST_F(FamilyScan, SubnetWalkSkipsTheLocalAndTheFailedHosts) {
    tolmtest::ScopedEthernetInterfaces eth("10.77.0.1", "255.255.255.248");
    tcp->refuseHost("10.77.0.2");
    tcp->addDevice(1, "10.77.0.3");
    tcp->addDevice(1, "10.77.0.5");
    auto first = scanner(DeviceFamily::GROWATT_MODBUS, "A");
    first->setChainedScanner(scanner(DeviceFamily::SAJ_MODBUS, "B"));
    auto result = run(*first, tcp, kEthernet, 10, 1, "", 502);
    EXPECT_TRUE(log.contains("Set chained scanner SAJ_MODBUS in GROWATT_MODBUS"));
    EXPECT_TRUE(log.contains("Skip local address 10.77.0.1"));
    EXPECT_TRUE(log.contains("Skip already failed address 10.77.0.2"));
    EXPECT_TRUE(log.contains("Scan is going to continue with GROWATT_MODBUS"));
    ASSERT_EQ(result.excludedAddrs.size(), 1u);
    // The connection itself failed, so the exclusion covers the host and port as a whole; -1
    // stands in place of a slave address.
    EXPECT_EQ(result.excludedAddrs[0].modbusAddr, -1);
    EXPECT_EQ(result.excludedAddrs[0].port, 502);
    // The chained walk found both; the first scanner's own walk keeps the same names.
    EXPECT_EQ(result.scannedDevices.m_sunSpecDevices.count("ethernet_10.77.0.3_502_1"), 1u);
    EXPECT_EQ(result.scannedDevices.m_sunSpecDevices.count("ethernet_10.77.0.5_502_1"), 1u);
    // Both scanners find this device under the same name. The entry from the chained walk, which
    // ran first, is the one kept.
    EXPECT_EQ(result.scannedDevices.m_sunSpecDevices["ethernet_10.77.0.3_502_1"]->m_model, "B");
    // The counter adds up over the chain without merging names: two devices found by two scanners
    // make 4, while the result holds two entries.
    EXPECT_EQ(first->getNbDevicesScanned(), 4u);
    // .2 once (by the chained walk), .3 to .6 twice, never the network, .1 or the broadcast.
    std::map<std::string, int> perHost;
    for (const auto& r : tcp->reads())
        ++perHost[r.ipAddr];
    EXPECT_EQ(perHost, (std::map<std::string, int>{
                           {"10.77.0.2", 1}, {"10.77.0.3", 2}, {"10.77.0.4", 2}, {"10.77.0.5", 2}, {"10.77.0.6", 2}}));
    EXPECT_EQ(recorder.finals().size(), 1u);
    EXPECT_EQ(recorder.deviceReports().size(), 2u) << "one per scanner of the chain";
}

// The second setChainedScanner call extends the chain instead of replacing B, giving A, B, C. C
// walks first and finds slave 2, which uses up the budget of one, so B and A never start and their
// searches are never announced.
TEST_F(FamilyScan, AChainSharesTheBudget) {
    serial->addDevice(2);
    auto first = scanner(DeviceFamily::GROWATT_MODBUS, "A");
    first->setChainedScanner(scanner(DeviceFamily::SAJ_MODBUS, "B"));
    first->setChainedScanner(scanner(DeviceFamily::SUNGROW_MODBUS, "C"));
    auto result = run(*first, serial, kSerial, 1, -1);
    EXPECT_EQ(result.scannedDevices.m_sunSpecDevices.size(), 1u);
    EXPECT_EQ(result.scannedDevices.m_sunSpecDevices["serial1_2"]->m_model, "C") << "the last of the chain walks first";
    EXPECT_TRUE(
        log.contains("Scan doesn't continue with SAJ_MODBUS because all expected devices have been discovered"));
    EXPECT_TRUE(
        log.contains("Scan doesn't continue with GROWATT_MODBUS because all expected devices have been discovered"));
    EXPECT_EQ(first->getNbDevicesScanned(), 1u);
    EXPECT_EQ(recorder.count("--- Search for Sungrow devices on Serial 1 ---"), 1u);
    EXPECT_EQ(recorder.count("--- Search for Growatt devices on Serial 1 ---"), 0u);
    EXPECT_EQ(recorder.finals().size(), 1u);
}

// The abort reaches the whole chain through its first scanner. Both walks report it, hence two
// "Scan aborted" messages, but the receiver still gets one final report with code 0.
TEST_F(FamilyScan, AnAbortFromAnotherThreadEndsEveryLaterWalk) {
    auto first = scanner(DeviceFamily::GROWATT_MODBUS, "A");
    first->setChainedScanner(scanner(DeviceFamily::SAJ_MODBUS, "B"));
    TemplateScanner* raw = first.get();
    serial->onRead([raw](const ScriptedModbusHal::Read& r) {
        // The join makes the abort complete before the read of slave 3 returns. Without it the
        // walk could reach address 4 or beyond first, and the count of 3 reads would depend on
        // timing.
        if (r.slave == 3)
            std::thread([raw] { raw->abort(); }).join();
    });
    run(*first, serial, kSerial, 5, -1);
    EXPECT_EQ(serial->reads().size(), 3u) << "the chained walk ends at address 4, the first walk at once";
    EXPECT_EQ(recorder.count("Scan aborted"), 2u);
    const auto finals = recorder.finals();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].code, 0);
    // A second scan starts afresh.
    serial->onRead(nullptr);
    serial->clearReads();
    recorder.clear();
    // One address and two scanners give two reads. An abort flag left over from the first scan
    // would give none.
    run(*first, serial, kSerial, 5, 4);
    EXPECT_EQ(serial->reads().size(), 2u);
    EXPECT_EQ(recorder.count("Scan aborted"), 0u);
}

// The limit is strict: 15000 ms of silence sends nothing, 15001 sends a "*". The clock moves only
// when a read advances it, so the check before the first address sees no time passed, and 247
// addresses give 246 signs of life.
TEST_F(FamilyScan, StillAliveAfterMoreThan15SecondsOfSilence) {
    auto clock = std::make_shared<std::atomic<uint32_t>>(1000);
    auto s = scanner();
    s->useClock(clock);
    // Each address costs 15000 ms; the next address then sees exactly 15000 since "Scan device @".
    serial->onRead([clock](const ScriptedModbusHal::Read&) { *clock += 15000; });
    run(*s, serial, kSerial, 5, -1);
    EXPECT_EQ(recorder.count("*"), 0u);
    serial->onRead([clock](const ScriptedModbusHal::Read&) { *clock += 15001; });
    recorder.clear();
    serial->clearReads();
    run(*s, serial, kSerial, 5, -1);
    EXPECT_EQ(recorder.count("*"), 246u) << "before every address but the first";
    // Directly: twice within the limit sends nothing the second time.
    recorder.clear();
    auto cb = recorder.callback();
    *clock += 20000;
    // The first call sends the "*" and takes the current tick as the new reference; the second
    // finds no time elapsed and stays silent.
    s->logToUserStillAlive(cb);
    s->logToUserStillAlive(cb);
    EXPECT_EQ(recorder.count("*"), 1u);
}

// Exceptions of the receiver are logged and swallowed at each call, so the walk still gets to
// slave 4 and returns it.
TEST_F(FamilyScan, ACallbackThatThrowsDoesNotEndTheScan) {
    serial->addDevice(4);
    auto s = scanner();
    int calls = 0;
    Scan::ScanCallback throwing = [&](int, const std::string&, int, bool, std::shared_ptr<UtilsCpp::JsonVal>,
                                      std::unique_ptr<Scan::ScannedDevices>) {
        ++calls;
        throw std::runtime_error("receiver failed");
    };
    auto result = s->scan(serial, kSerial, DeviceFamily::GROWATT_MODBUS, 100, 1, -1, 0, "", 0, throwing, true);
    EXPECT_EQ(result.scannedDevices.m_sunSpecDevices.size(), 1u);
    // More than five calls show that the receiver goes on being called after its first exception.
    EXPECT_GT(calls, 5);
    EXPECT_TRUE(log.contains("Exception invoking quietly : receiver failed"));
}

// scan() accepts a hardware layer of another kind and finds out only at run time that it is no
// Modbus master. It must then still tell the user and send the final report, or a receiver would
// wait for an end that never comes.
TEST_F(FamilyScan, ALayerThatIsNoModbusMasterEndsTheScanCleanly) {
    auto s = scanner();
    auto other = std::make_shared<tolmtest::ScriptedHal>("TIC");
    tolmtest::AssertCapture asserts;
    auto cb = recorder.callback();
    auto result = s->scan(other, kSerial, DeviceFamily::GROWATT_MODBUS, 100, 1, -1, 0, "", 0, cb, true);
    EXPECT_TRUE(result.scannedDevices.m_sunSpecDevices.empty());
    EXPECT_TRUE(asserts.contains("hal != nullptr"));
    EXPECT_EQ(recorder.count("No Modbus master for this interface"), 1u);
    ASSERT_EQ(recorder.finals().size(), 1u);
    EXPECT_EQ(recorder.finals()[0].code, 0);
}

TEST_F(FamilyScan, FoundTemplatesAreNamedByTheirHash) {
    auto s = scanner();
    auto t = model("M9");
    Scan::ScannedDevice d;
    const std::string name = s->getNonExistingDefFileName(DeviceFamily::GROWATT_MODBUS, *t, d);
    // The parts are the concentrator identifier, protocol, category, manufacturer, model and
    // content hash. Because the hash leaves out the definition file name, it can become part of
    // that very name.
    EXPECT_EQ(name, "C01_modbusRTU_Inverter_Acme_M9_" + Scan::Internal::getHashForTemplate(*t) + ".csv");
}

TEST_F(FamilyScan, ADeviceAlreadyConfiguredIsOfferedUnchecked) {
    serial->addDevice(2);
    auto s = scanner();
    auto result = run(*s, serial, kSerial, 1, -1);
    ASSERT_EQ(result.scannedDevices.m_sunSpecDevices.size(), 1u);
    EXPECT_TRUE(result.scannedDevices.m_sunSpecDevices.begin()->second->m_enable);
}

} // namespace

} // namespace modbus_family_scanner_test
