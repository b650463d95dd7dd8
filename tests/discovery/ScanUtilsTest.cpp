/*
 * Checks the scan helpers that need no walk: the time estimates, the steps that complete a found
 * device, and the call of the user's callback. A device first gets its main data from the
 * template, then its list of compatible definition files, and is finally compared with the
 * installed configuration. The estimates must stay within 32 bits for any mask or timeout tried
 * here, and a callback that throws must come back as a code, not as an exception.
 */
#include "discovery/ScanUtils.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "discovery/DiscoveryBoard.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/RecordingDeviceDataStore.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <limits>
#include <string>

namespace scan_utils_test {

namespace {

using Scan::ScannedDevice;
using Scan::ScannedDeviceHelper;

// The value an estimate is held at when the real product no longer fits in 32 bits.
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

// The result is in network byte order, as inet_pton stores it, and that is the form the TCP
// estimate expects. A mask written as a host-order number would be read with its bytes reversed on
// a little-endian machine.
uint32_t mask(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// The estimate is the product of timeout, addresses and templates: 500 * 3 * 4 = 6000. A count out
// of range is reported by an assertion but still multiplied, so 248 addresses at 10 give 2480.
TEST(ScanEstimates, Serial) {
    EXPECT_EQ(Scan::getEstimatedTimeForSerialModbusScan(1000, 247, 1), 247000u);
    EXPECT_EQ(Scan::getEstimatedTimeForSerialModbusScan(500, 3, 4), 6000u);
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(Scan::getEstimatedTimeForSerialModbusScan(10, 248, 1), 2480u);
    EXPECT_TRUE(
        asserts.contains("nbOfModbusAddresses > 0 && nbOfModbusAddresses <= U_MODBUS_LAST_STANDARD_SLAVE_ADDR"));
    EXPECT_EQ(Scan::getEstimatedTimeForSerialModbusScan(10, 1, 0), 0u);
    EXPECT_TRUE(asserts.contains("nbOfTemplates > 0"));
    asserts.clear();
    // Large products are held at the largest count instead of wrapping round to a small one.
    EXPECT_EQ(Scan::getEstimatedTimeForSerialModbusScan(30000000, 247, 1), kMax);
    EXPECT_EQ(Scan::getEstimatedTimeForSerialModbusScan(kMax, 247, kMax), kMax);
    EXPECT_EQ(asserts.count(), 0u);
}

TEST(ScanEstimates, Tcp) {
    // Against a timeout of 100, 25000 is 250 steps out of the mask's 256 addresses, with 2 passed
    // as excluded. The next line gives 4 steps for a mask of 8 addresses.
    EXPECT_EQ(Scan::getEstimatedTimeForTcpModbusScan(100, true, mask("255.255.255.0"), 2, 1), 25000u);
    EXPECT_EQ(Scan::getEstimatedTimeForTcpModbusScan(100, true, mask("255.255.255.248"), 0, 1), 400u);
    EXPECT_EQ(Scan::getEstimatedTimeForTcpModbusScan(100, true, mask("255.255.255.0"), 0, 2), 12600u);
    EXPECT_EQ(Scan::getEstimatedTimeForTcpModbusScan(100, true, mask("255.255.255.0"), 0, 0), 0u);
    {
        tolmtest::AssertCapture asserts;
        // The false flag triggers an assertion, yet an estimate still comes back, so a scan can
        // announce some duration.
        EXPECT_EQ(Scan::getEstimatedTimeForTcpModbusScan(100, false, mask("255.255.255.0"), 0, 1), 75100u);
        EXPECT_TRUE(asserts.contains("false"));
    }
    // Wide masks are held at the largest count; the smallest subnets have no host to walk.
    EXPECT_EQ(Scan::getEstimatedTimeForTcpModbusScan(1000, true, mask("255.0.0.0"), 0, 1), kMax);
    EXPECT_EQ(Scan::getEstimatedTimeForTcpModbusScan(1000, true, mask("0.0.0.0"), 0, 1), kMax);
    tolmtest::AssertCapture asserts;
    // These masks span two addresses and one, fewer than what is taken off, so the subtraction
    // must be caught before it wraps below zero.
    EXPECT_EQ(Scan::getEstimatedTimeForTcpModbusScan(1000, true, mask("255.255.255.254"), 0, 1), 0u);
    EXPECT_EQ(Scan::getEstimatedTimeForTcpModbusScan(1000, true, mask("255.255.255.255"), 0, 1), 0u);
    EXPECT_TRUE(asserts.contains("excludedAddrs < nb"));
}

// Runs on the loaded template manager of the board, because the compatible definition files are
// looked up there.
class FinishingADevice : public tolmtest::DiscoveryBoard {
protected:
    tolmtest::LogCapture log{26};
};

TEST_F(FinishingADevice, MainInfosComeFromTheTemplate) {
    auto t = lines({"3;0;U16;;cmdPwrWatt;cmdPwrWatt;1;0;W;4"});
    ASSERT_TRUE(t);
    ScannedDevice d;
    // The return value and m_regCapability both tell whether the template has the cmdPwrWatt
    // variable. Address, IP address and port come from the arguments, the rest from the template.
    EXPECT_TRUE(ScannedDeviceHelper::setMainInfos(d, 7, "10.0.0.7", 502, *t));
    EXPECT_TRUE(d.m_regCapability);
    EXPECT_EQ(d.m_address, 7);
    EXPECT_EQ(d.m_ipAddress, "10.0.0.7");
    EXPECT_EQ(d.m_port, 502);
    EXPECT_EQ(d.m_category, "Inverter");
    EXPECT_EQ(d.m_manufacturer, "Acme");
    EXPECT_EQ(d.m_protocol, "modbusRTU");
    EXPECT_FALSE(ScannedDeviceHelper::setMainInfos(d, 7, "", 0, *lines({"3;0;U16;;Power;P;1;0;W;4"})));
}

TEST_F(FinishingADevice, TheOwnDefaultFileEndsTheCompatibleList) {
    user("Mine", "modbusRTU");
    auto t = lines({"3;0;U16;;cmdPwrWatt;cmdPwrWatt;1;0;W;4"});
    ScannedDevice d;
    // Set by hand because setMainInfos, which normally does it, is not called in this test.
    d.m_regCapability = true;
    ScannedDeviceHelper::populateCompatibleDefFiles(d, *t, 26);
    // The manager's one file of the same protocol comes first and the device's own default file is
    // appended. The log says 1 because it counts before the append.
    ASSERT_EQ(d.m_compatibleDefFiles.size(), 2u);
    EXPECT_EQ(d.m_compatibleDefFiles[0]->m_name, "Mine");
    const auto& own = *d.m_compatibleDefFiles.back();
    EXPECT_EQ(own.m_name, t->m_defFileName);
    EXPECT_EQ(own.m_alias, t->m_defFileName);
    EXPECT_TRUE(own.m_regCapability);
    EXPECT_FALSE(own.m_zumlexReferenceFile);
    EXPECT_EQ(d.m_defaultDefFileName, t->m_defFileName);
    EXPECT_TRUE(log.contains("1 compatible def files"));
    EXPECT_TRUE(log.contains("added to compatible def files"));
}

TEST_F(FinishingADevice, AReferenceFileAlreadyListedIsKept) {
    ref("Acme/Ref1.csv", "modbusRTU");
    // The constructor loaded the manager before Ref1.csv existed. It is released and set up again
    // in the same order, template maker first and then load, so that the new reference file is
    // seen.
    platform::TemplateManager::releaseInstance();
    Modbus::ModbusTemplate::installTemplateMaker();
    load();
    auto t = lines({"3;0;U16;;Power;P;1;0;W;4"});
    // The listed file was stored as "Acme/Ref1.csv", but the match is on the bare file name. The
    // reference entry is kept and no second one is added.
    t->m_defFileName = "Ref1.csv";
    ScannedDevice d;
    ScannedDeviceHelper::populateCompatibleDefFiles(d, *t, 26);
    ASSERT_EQ(d.m_compatibleDefFiles.size(), 1u);
    EXPECT_TRUE(d.m_compatibleDefFiles[0]->m_zumlexReferenceFile);
    EXPECT_TRUE(log.contains("Default def file Ref1.csv is already in compatible def files"));
}

TEST_F(FinishingADevice, CompatibleListsByProtocol) {
    user("Tcp1", "modbusTCP");
    user("Rtu1", "modbusRTU");
    auto& m = manager();
    const auto tcp = m.getCompatibleDefFileListForFullScanImpl("modbusTCP");
    ASSERT_EQ(tcp.size(), 1u);
    EXPECT_EQ(tcp[0]->m_name, "Tcp1");
    // An unknown protocol simply has no files, while an empty one is refused with an exception.
    // populateCompatibleDefFiles lets that exception through when the template has no protocol
    // name.
    EXPECT_TRUE(m.getCompatibleDefFileListForFullScanImpl("tic").empty());
    EXPECT_THROW(m.getCompatibleDefFileListForFullScanImpl(""), UtilsCpp::InvalidArgumentException);
    auto t = lines({"3;0;U16;;Power;P;1;0;W;4"});
    t->m_protocolName.clear();
    ScannedDevice d;
    EXPECT_THROW(ScannedDeviceHelper::populateCompatibleDefFiles(d, *t, 26), UtilsCpp::InvalidArgumentException);
}

TEST_F(FinishingADevice, AConfiguredDeviceIsOfferedUnchecked) {
    tolmtest::ScopedInstalledDaqConfig installed;
    std::shared_ptr<si::SiTemplateFile> file =
        Scan::Internal::makeTemplateFile(Common::InterfaceType::INTERFACE_TYPE_ETHERNET, "Inverter", "Acme", "T", false,
                                         {"3;0;U16;;P;P;1;0;W;4"}, false);
    auto config = std::make_shared<platform::DeviceConfig>();
    config->m_name = "dev";
    config->m_siTemplate = file;
    config->m_modbusTCP.m_ipAddress = "10.0.0.3";
    config->m_modbusTCP.m_port = 502;
    config->m_modbusTCP.m_slave = 1;
    auto daq = std::make_shared<platform::DaqFileConfig>();
    daq->m_devices.push_back(config);
    installed->setDaqConfig(daq);

    ScannedDevice d;
    d.m_address = 1;
    d.m_ipAddress = "10.0.0.3";
    d.m_port = 502;
    // IP address, port and slave all equal those of the configured device, so it is offered
    // switched off and the user doesn't add it twice.
    ScannedDeviceHelper::finalizeDevice(d, Common::InterfaceType::INTERFACE_TYPE_ETHERNET);
    EXPECT_FALSE(d.m_enable);
    // One differing part makes it another device. The flag is worked out anew at each call, so the
    // same object goes back to enabled.
    d.m_port = 1502;
    ScannedDeviceHelper::finalizeDevice(d, Common::InterfaceType::INTERFACE_TYPE_ETHERNET);
    EXPECT_TRUE(d.m_enable);
}

TEST(SunSpecProgress, ACallbackThatThrowsGivesItsCode) {
    tolmtest::LogCapture log{26};
    int calls = 0;
    bool replaced = false;
    Scan::ScanCallback throwing = [&](int, const std::string&, int, bool replace, std::shared_ptr<UtilsCpp::JsonVal>,
                                      std::unique_ptr<Scan::ScannedDevices>) {
        ++calls;
        replaced = replace;
        throw UtilsCpp::InvalidStateException("receiver gone");
    };
    // The returned code tells the caller how the call went: 30020 replaces the 30024 passed in
    // when the callback throws, whereas a quiet callback gives back the code 0.
    EXPECT_EQ(Scan::invokeScanCallbackForSunSpec(26, throwing, 1, "line", 30024), 30020);
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(log.contains("Exception invoking quietly : "));
    log.clear();
    // With -1 as log module the exception is still swallowed and turned into the code, but nothing
    // is logged.
    EXPECT_EQ(Scan::invokeScanCallbackForSunSpec(-1, throwing, 1, "line", 30024), 30020);
    EXPECT_TRUE(log.lines().empty());
    Scan::ScanCallback quiet = [&](int progress, const std::string& message, int code, bool,
                                   std::shared_ptr<UtilsCpp::JsonVal> json, std::unique_ptr<Scan::ScannedDevices> d) {
        EXPECT_EQ(progress, 0);
        EXPECT_EQ(message, "done");
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(json);
        EXPECT_FALSE(d);
        ++calls;
    };
    EXPECT_EQ(Scan::invokeScanCallbackForSunSpec(26, quiet, 0, "done", 0), 0);
    Scan::SunSpecScanProgress forward(quiet);
    // The forwarder takes no progress value; the quiet callback checks that it arrives as 0,
    // without JSON or devices. With the two throwing calls and the direct one this makes 4.
    forward.invokeScanCallbackForSunSpec(26, false, "done", 0);
    EXPECT_EQ(calls, 4);
}

} // namespace

} // namespace scan_utils_test
