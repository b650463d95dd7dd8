// The check of one device against a definition file: a Modbus device read with the file's own
// template through the scripted master of its interface, an inverter identified by its layer.
#include "discovery/ScannerBoard.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <fstream>

namespace device_check_test {

namespace {

using tolmtest::ScriptedInverterLayer;
using tolmtest::Thrown;

// Fixture for checks of a single device, with no scan beforehand. A test writes and registers a
// definition file, scripts the device that should answer, then calls check() and looks at the
// returned information or the exception, the log, and whether the scanner is idle again.
class DeviceCheck : public tolmtest::ScannerBoard {
protected:
    // A user template of Modbus variables, "name:address:tag" each, registered.
    void modbusFile(const std::string& name, const std::vector<std::string>& variables,
                    const std::string& protocol = "modbusRTU") {
        std::string json;
        int index = 0;
        for (const auto& v : variables) {
            // Splits at the first and the last colon, so an entry needs two of them. For
            // "sn:10:DisplaySerialNumber", a is 2 and b is 5: the name is "sn", the address is the
            // 2 characters from position 3, "10", and the tag is the rest from position 6.
            const auto a = v.find(':'), b = v.rfind(':');
            // Puts a comma before every variable but the first, as JSON allows none after the
            // last.
            if (!json.empty())
                json += ",";
            json += R"({"index":)" + std::to_string(index++) + R"(,"registerType":3,"address":)" +
                    v.substr(a + 1, b - a - 1) + R"(,"size":1,"variableType":1,"name":")" + v.substr(0, a) +
                    R"(","tag":")" + v.substr(b + 1) + R"(","action":4})";
        }
        const std::string path = std::string(si::TEMPLATE_DEV_DIR) + "/" + name + ".json";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before it is loaded below.
        std::ofstream(path) << R"({"configs":{"model":{"protocolName":")" << protocol << R"(","defFileName":")" << name
                            << R"(","variables":[)" << json << "]}}}";
        auto file = std::make_shared<si::SiTemplateFile>(name);
        file->loadFromFile(path);
        // Registration makes the name known to the manager; check() passes the name, not the path.
        manager().updateTemplate(file);
    }
    // The IP address and port are passed for a serial interface as well, which lets a test prove
    // that they do not reach the serial line.
    platform::DeviceInfo check(const std::string& protocol, int32_t address, const std::string& defFile,
                               Common::InterfaceType iface = kSerial1) {
        return scanner->unifiedCheckDevice(iface, protocol, 1000, address, "10.0.0.9", 1502, defFile);
    }
};

// Register 10 is scripted to 1234. Register 20 is not, and the scripted master answers with the
// register's own address, hence the model "20".
TEST_F(DeviceCheck, ReadsTheSerialNumberAndTheModel) {
    modbusFile("meter", {"sn:10:DisplaySerialNumber", "model:20:DisplayModel"});
    modbus->addDevice(5);
    modbus->setRegister(5, 10, 1234);
    const auto info = check("modbusRTU", 5, "meter");
    EXPECT_EQ(info.address, 5);
    EXPECT_EQ(info.serialNumber, "1234");
    EXPECT_EQ(info.model, "20");
    for (const auto& read : modbus->reads()) {
        EXPECT_EQ(read.ipAddr, "") << "a serial line has no IP address";
        EXPECT_EQ(read.port, 0);
    }
    EXPECT_TRUE(idle());
    // The start line names the port serial0, counted from 0, and prints the given IP address and
    // port even though the serial reads carry neither.
    EXPECT_TRUE(log.contains("[DeviceScanner] Check Modbus device : start on serial0 (slaveAddr 5, ipAddr 10.0.0.9, "
                             "port 1502)..."));
    EXPECT_TRUE(log.contains("[DeviceScanner] Check Modbus device terminated"));
    // The protocol is compared without regard to case at dispatch.
    EXPECT_EQ(check("MODBUSRTU", 5, "meter").serialNumber, "1234");
}

// A tag absent from the file does not fail the check: the model stays empty and one error is
// logged. The serial number "10" is the address of the unscripted register.
TEST_F(DeviceCheck, WithoutADisplayModelTheSerialNumberAloneComesBack) {
    modbusFile("meter", {"sn:10:DisplaySerialNumber"});
    modbus->addDevice(5);
    const auto info = check("modbusRTU", 5, "meter");
    EXPECT_EQ(info.serialNumber, "10");
    EXPECT_EQ(info.model, "");
    size_t errors = 0;
    for (const auto& line : log.lines())
        errors += line.text.find("Error getting") != std::string::npos;
    EXPECT_EQ(errors, 1u);
    EXPECT_TRUE(log.contains("Error getting DisplayModel for Modbus device : No request available for tag"));
}

TEST_F(DeviceCheck, RefusalsBeforeTheScannerIsBusy) {
    modbusFile("meter", {"sn:10:DisplaySerialNumber"});
    modbusFile("inverter", {"sn:10:DisplaySerialNumber"}, "SMANET");
    // Clears what writing the two files may have logged, so that the check for scanner lines below
    // concerns the refusals alone.
    log.clear();
    // A check concerns one device, so -1 is refused here, as is 256, which no longer fits in a
    // byte.
    for (int32_t address : {256, -1})
        EXPECT_THROW((void)check("modbusRTU", address, "meter"), UtilsCpp::InvalidArgumentException) << address;
    EXPECT_THROW((void)check("bacnet", 1, "meter"), UtilsCpp::NotImplementedException);
    // The address is valid from here on, so that the fault in the file is the one reported.
    const auto missing = Thrown<UtilsCpp::FileNotFoundException>([&] { (void)check("modbusRTU", 1, "nothing"); });
    EXPECT_STREQ(missing.GetMessage(), "File not found nothing");
    const auto other = Thrown<UtilsCpp::InvalidStateException>([&] { (void)check("modbusRTU", 1, "inverter"); });
    EXPECT_STREQ(other.GetMessage(), "Protocol in definition file is SMANET, but Modbus is expected");
    EXPECT_FALSE(log.contains("[DeviceScanner]")) << "the state was never touched";
    EXPECT_TRUE(idle());
}

// No device was added at address 5, so the read gets no answer. The closing log line and the
// return to idle must follow on this failure path too.
TEST_F(DeviceCheck, ASilentDeviceFailsAndTheScannerIsIdleAgain) {
    modbusFile("meter", {"sn:10:DisplaySerialNumber"});
    const auto e = Thrown<UtilsCpp::IOException>([&] { (void)check("modbusRTU", 5, "meter"); });
    EXPECT_STREQ(e.GetMessage(), "Check Modbus device failed");
    EXPECT_EQ(e.GetCode(), 30100);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(log.contains("[DeviceScanner] Check Modbus device terminated"));

    // A serial port without Modbus master.
    sunSpec()->UnRegisterHal(kSerial1);
    // Same request as above, but with the master gone the failure is one of configuration, with
    // its own exception type, and not one of communication.
    const auto conflict = Thrown<UtilsCpp::InvalidStateException>([&] { (void)check("modbusRTU", 5, "meter"); });
    EXPECT_STREQ(conflict.GetMessage(), "Conflicting configuration : check device asked for Modbus but the serial "
                                        "port serial0 is configured for another protocol");
    EXPECT_TRUE(idle());
}

TEST_F(DeviceCheck, OnEthernetTheDeviceIsAddressedByIpAndPort) {
    modbusFile("meter", {"sn:10:DisplaySerialNumber"});
    tcp->addDevice(1, "10.0.0.9");
    // The file declares modbusRTU and is accepted for a modbusTCP check: the file has to be a
    // Modbus one, not of the same variant.
    EXPECT_EQ(check("modbusTCP", 1, "meter", kEthernet).serialNumber, "10");
    ASSERT_FALSE(tcp->reads().empty());
    EXPECT_EQ(tcp->reads().front().ipAddr, "10.0.0.9");
    EXPECT_EQ(tcp->reads().front().port, 1502);
}

TEST_F(DeviceCheck, AnInverterIsIdentifiedByItsLayer) {
    modbusFile("inverter", {"sn:10:DisplaySerialNumber"}, "SMANET");
    auto smanet = std::make_shared<ScriptedInverterLayer>("SMANET");
    // Serial 1 passes from the Modbus master to the inverter layer, registered under bus 0. The
    // file's variables are not what gives the result: the serial number "SN7" comes from the layer
    // and address 7.
    sunSpec()->UnRegisterHal(kSerial1);
    scanner->registerInvHal(0, smanet);
    const auto info = check("SMANET", 7, "inverter");
    EXPECT_EQ(info.serialNumber, "SN7");
    EXPECT_EQ(info.model, "Inv");
    EXPECT_TRUE(
        log.contains("[DeviceScanner] Check Inverter device : start for SMANET on serial0 (protocolAddr 7)..."));

    // From here the layer fails. The message is the general one of the check, while the code is
    // that of the underlying failure.
    smanet->infoFailure = true;
    const auto e = Thrown<UtilsCpp::IOException>([&] { (void)check("SMANET", 7, "inverter"); });
    EXPECT_STREQ(e.GetMessage(), "Check Inverter device failed");
    EXPECT_EQ(e.GetCode(), 30027) << "the cause's code";
    EXPECT_TRUE(log.contains("Error checking device : "));
    EXPECT_TRUE(idle());

    // The layer is still set to fail, yet the mismatch of protocols is what gets reported. The
    // message names the requested protocol, DELTA, after the file's own.
    const auto other = Thrown<UtilsCpp::InvalidStateException>([&] { (void)check("DELTA", 7, "inverter"); });
    EXPECT_STREQ(other.GetMessage(), "Protocol in definition file is SMANET, but DELTA is expected");
}

} // namespace

} // namespace device_check_test
