/*
 * Checks the lookup functions that turn a device family or a serial port brand into its code,
 * label, protocol, default port and address, and serial settings, and back from text to value. The
 * tests call free functions directly and share no fixture. EOL is the answer to a text that
 * matches nothing, and integers cast to the enumerations probe the table ends. Numeric values,
 * list sizes and list order are fixed here, so adding or moving a family or brand means revisiting
 * the ranges and counts.
 */
#include "discovery/DeviceFamily.h"

#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace device_family_test {

namespace {

using Scan::BrandForSerialPort;
using Scan::DeviceFamily;

// String codes and command parameters are two separate vocabularies. "SUNSPEC" is a command
// parameter for GENERIC_SUNSPEC but not a code, and "KOSTAL" and "ABB2" lead to the AUTO families.
// Matching respects case, so "abb2" finds nothing.
TEST(DeviceFamilies, CodesCommandParametersAndLabels) {
    EXPECT_EQ(Scan::getDeviceFamilyFromStringCode("GENERIC_SUNSPEC"), DeviceFamily::GENERIC_SUNSPEC);
    EXPECT_EQ(Scan::getDeviceFamilyFromStringCode("SUNSPEC"), DeviceFamily::EOL);
    EXPECT_EQ(Scan::getDeviceFamilyFromCommandParameter("SUNSPEC"), DeviceFamily::GENERIC_SUNSPEC);
    EXPECT_EQ(Scan::getDeviceFamilyFromCommandParameter("KOSTAL"), DeviceFamily::KOSTAL_AUTO);
    // Fixes the number itself, so that inserting a family before this one is noticed.
    EXPECT_EQ(static_cast<int>(Scan::getDeviceFamilyFromCommandParameter("KOSTAL")), 38);
    EXPECT_EQ(Scan::getDeviceFamilyFromCommandParameter("abb2"), DeviceFamily::EOL);
    EXPECT_EQ(Scan::getDeviceFamilyFromCommandParameter("ABB2"), DeviceFamily::ABB_AUTO);
    EXPECT_EQ(Scan::getDeviceFamilyFromCommandParameter(""), DeviceFamily::EOL);
    // A family without a command name is never matched by the empty text of its row.
    EXPECT_EQ(Scan::getDeviceFamilyFromStringCode(""), DeviceFamily::EOL);
    EXPECT_EQ(Scan::toStringLabel(DeviceFamily::DELTA), "DELTA Solivia");
    EXPECT_EQ(Scan::toStringCode(DeviceFamily::SOLIS_AUTO), "SOLIS_AUTO");
    // Out of the table: an empty text, never a read past it.
    for (int v : {-1, 41, 1000}) {
        EXPECT_EQ(Scan::toStringLabel(static_cast<DeviceFamily>(v)), "") << v;
        EXPECT_EQ(Scan::toStringCode(static_cast<DeviceFamily>(v)), "") << v;
        EXPECT_FALSE(Scan::isIdentifiedByUnifiedApiForWeb1(static_cast<DeviceFamily>(v))) << v;
    }
    // Every code reads back as its own family, and codes are unique.
    std::set<std::string> codes;
    // The table covers the values 0 to 40, which is why 41 is tried above as the first value past
    // the end.
    for (int v = 0; v < 41; ++v) {
        const auto f = static_cast<DeviceFamily>(v);
        // Also catches a row left without a code, since an empty text reads back as EOL.
        EXPECT_EQ(Scan::getDeviceFamilyFromStringCode(Scan::toStringCode(f)), f);
        // The second member of the insert result is false when the code was already in the set.
        EXPECT_TRUE(codes.insert(Scan::toStringCode(f)).second);
    }
}

// The loop starts one below the table and ends one past it, so both ends are tested. The first
// three ranges do not overlap, and 0 and 32 to 40 belong to none of them. KOSTAL_AUTO, 38, is thus
// neither proprietary, standard SunSpec nor pattern based, but still satisfies the last predicate.
TEST(DeviceFamilies, PredicatesFollowTheValueRanges) {
    for (int v = -1; v <= 41; ++v) {
        const auto f = static_cast<DeviceFamily>(v);
        EXPECT_EQ(Scan::isIdentifiedByProprietaryProtocol(f), v >= 1 && v <= 4) << v;
        EXPECT_EQ(Scan::isIdentifiedByStandardSunspec(f), v >= 5 && v <= 12) << v;
        EXPECT_EQ(Scan::isIdentifiedByModbusAndPatterns(f), v >= 13 && v <= 31) << v;
        EXPECT_EQ(Scan::isIdentifiedByUnifiedApiForWeb2(f), v >= 0 && v <= 40) << v;
    }
}

TEST(DeviceFamilies, ProtocolsPortsAndUnitIdentifiers) {
    // The flag chooses between the TCP and RTU variants of Modbus. It makes no difference for TIC,
    // which has one protocol name.
    EXPECT_EQ(Scan::getProtocolForDeviceFamily(DeviceFamily::GROWATT_MODBUS, true), "modbusTCP");
    EXPECT_EQ(Scan::getProtocolForDeviceFamily(DeviceFamily::GROWATT_MODBUS, false), "modbusRTU");
    EXPECT_EQ(Scan::getProtocolForDeviceFamily(DeviceFamily::TIC, true), "tic");
    EXPECT_EQ(Scan::getProtocolForDeviceFamily(DeviceFamily::TIC, false), "tic");
    // A value outside the table falls back to Modbus rather than giving an empty text.
    EXPECT_EQ(Scan::getProtocolForDeviceFamily(static_cast<DeviceFamily>(-3), true), "modbusTCP");

    // DELTA has port 0, whereas EOL and TIC get the fallback, 502.
    EXPECT_EQ(Scan::getDefaultTcpPortForDeviceFamily(DeviceFamily::DELTA), 0);
    EXPECT_EQ(Scan::getDefaultTcpPortForDeviceFamily(DeviceFamily::KOSTAL_SUNSPEC), 1502);
    EXPECT_EQ(Scan::getDefaultTcpPortForDeviceFamily(DeviceFamily::KOSTAL_AUTO), 1502);
    EXPECT_EQ(Scan::getDefaultTcpPortForDeviceFamily(DeviceFamily::EOL), 502);
    EXPECT_EQ(Scan::getDefaultTcpPortForDeviceFamily(DeviceFamily::TIC), 502);

    const auto eth = Common::InterfaceType::INTERFACE_TYPE_ETHERNET;
    const auto serial = Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;
    // The default address depends on the interface as well as the family: SMA_MODBUS gives 3 on
    // Ethernet but -1 on serial. On Ethernet, -1 also comes back for KOSTAL_AUTO, although
    // KOSTAL_MODBUS has 71.
    EXPECT_EQ(Scan::getDefaultProtocolAddrForDeviceFamily(eth, DeviceFamily::SMA_SUNSPEC), 126);
    EXPECT_EQ(Scan::getDefaultProtocolAddrForDeviceFamily(eth, DeviceFamily::SMA_MODBUS), 3);
    EXPECT_EQ(Scan::getDefaultProtocolAddrForDeviceFamily(eth, DeviceFamily::KOSTAL_MODBUS), 71);
    EXPECT_EQ(Scan::getDefaultProtocolAddrForDeviceFamily(eth, DeviceFamily::KOSTAL_AUTO), -1);
    EXPECT_EQ(Scan::getDefaultProtocolAddrForDeviceFamily(serial, DeviceFamily::SMA_MODBUS), -1);
}

// Brand codes are matched with regard to case, and an empty text gives EOL. In the other direction
// EOL and values outside the table give empty texts.
TEST(SerialPortBrands, CodesProtocolsAndTheSharedTable) {
    EXPECT_EQ(Scan::getBrandFromStringCode("KOSTAL"), BrandForSerialPort::KOSTAL);
    EXPECT_EQ(Scan::getBrandFromStringCode("kostal"), BrandForSerialPort::EOL);
    EXPECT_EQ(Scan::getBrandFromStringCode(""), BrandForSerialPort::EOL);
    EXPECT_EQ(Scan::getProtocolForBrand(BrandForSerialPort::SOLIS), "modbusRTU");
    EXPECT_EQ(Scan::getProtocolForBrand(BrandForSerialPort::SMANET), "SMANET");
    // This brand has the protocol name as its code and the shorter "Modbus" as its label.
    EXPECT_EQ(Scan::getProtocolForBrand(BrandForSerialPort::MODBUS_RTU), "modbusRTU");
    EXPECT_EQ(Scan::getProtocolForBrand(BrandForSerialPort::EOL), "");
    EXPECT_EQ(Scan::toStringCode(BrandForSerialPort::EOL), "");
    EXPECT_EQ(Scan::toStringLabel(static_cast<BrandForSerialPort>(-1)), "");
    EXPECT_EQ(Scan::toStringLabel(BrandForSerialPort::MODBUS_RTU), "Modbus");
    // The order matters as well as the size: entries are checked by position at the front, at
    // index 5 and at the back.
    const auto list = Scan::getBrandForSerialPortDisplayInfos();
    ASSERT_EQ(list.size(), 19u);
    EXPECT_EQ(list.front().code, "DELTA");
    EXPECT_EQ(list[5].label, "Cefem");
    EXPECT_EQ(list.back().code, "modbusRTU");
}

// Settings can be asked for by family or by brand. Speed and the pause between frames vary
// separately: GROWATT has 9600 with 850 ms, KOSTAL_AUTO 19200 with no pause.
TEST(SerialPortBrands, NormalSerialSettings) {
    const auto kostal = Scan::getNormalSerialPortConfForDeviceFamily(DeviceFamily::KOSTAL_AUTO);
    EXPECT_EQ(kostal.serialPortConf.speed, 19200u);
    EXPECT_EQ(kostal.serialPortConf.parity, U_PARITY_EVEN);
    EXPECT_EQ(kostal.serialPortConf.mode, U_SP_MODE_RS485_2W);
    EXPECT_EQ(kostal.serialPortConf.dataBits, 8);
    EXPECT_EQ(kostal.interFrameMs, 0);
    const auto growatt = Scan::getNormalSerialPortConfForBrand(BrandForSerialPort::GROWATT);
    EXPECT_EQ(growatt.serialPortConf.speed, 9600u);
    EXPECT_EQ(growatt.interFrameMs, 850);
    EXPECT_EQ(Scan::getNormalSerialPortConfForDeviceFamily(DeviceFamily::SOLIS_SUNSPEC).interFrameMs, 300);
    EXPECT_EQ(Scan::getNormalSerialPortConfForDeviceFamily(DeviceFamily::SMANET).serialPortConf.speed, 1200u);
    EXPECT_EQ(Scan::getNormalSerialPortConfForDeviceFamily(DeviceFamily::SOLAREDGE_SUNSPEC).serialPortConf.speed,
              115200u);
    EXPECT_EQ(Scan::getNormalSerialPortConfForDeviceFamily(DeviceFamily::INGENIEURBURO_MODBUS).serialPortConf.speed,
              9600u);
    // These families have no normal settings to give. The answer is an exception, not a default a
    // caller might apply to a port by mistake.
    for (DeviceFamily f : {DeviceFamily::SMA_AUTO, DeviceFamily::GENERIC_SUNSPEC, DeviceFamily::TIC,
                           DeviceFamily::SMA_SUNSPEC, DeviceFamily::SMA_MODBUS, DeviceFamily::EOL})
        EXPECT_THROW(Scan::getNormalSerialPortConfForDeviceFamily(f), UtilsCpp::InvalidArgumentException);
    // With 19 brands listed, 18 is the last position and 19 the first past it, so a brand without
    // settings and values outside the table are refused alike.
    for (int b : {18, 19, -1})
        EXPECT_THROW(Scan::getNormalSerialPortConfForBrand(static_cast<BrandForSerialPort>(b)),
                     UtilsCpp::InvalidArgumentException);
    try {
        Scan::getNormalSerialPortConfForBrand(BrandForSerialPort::MODBUS_RTU);
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_EQ(e.GetCode(), 30003);
        // The text from what() carries the exception's class name in brackets, so the search is
        // for a part of it and not for equality.
        EXPECT_NE(std::string(e.what()).find("[InvalidArgumentException]"), std::string::npos);
    }
}

// The scan list offers 26 of the 41 families, and its order is fixed at both ends. The list for a
// protocol is narrower: 21 families for modbusRTU, and for SMANET just the family of that name.
TEST(DeviceFamilies, DisplayListsForScans) {
    const auto all = Scan::getAllDeviceFamilyDisplayInfosForScan();
    ASSERT_EQ(all.size(), 26u);
    EXPECT_EQ(all.front().code, "GENERIC_SUNSPEC");
    EXPECT_EQ(all[1].value, DeviceFamily::TIC);
    EXPECT_EQ(all.back().code, "SOLARMAX");

    const auto rtu = Scan::getCompatibleDeviceFamilyDisplayInfosForScan("modbusRTU");
    ASSERT_EQ(rtu.size(), 21u);
    EXPECT_EQ(rtu.front().code, "GENERIC_SUNSPEC");
    EXPECT_EQ(rtu.back().code, "SUNGROW_MODBUS");
    const auto smanet = Scan::getCompatibleDeviceFamilyDisplayInfosForScan("SMANET");
    ASSERT_EQ(smanet.size(), 1u);
    EXPECT_EQ(smanet.front().value, DeviceFamily::SMANET);
    {
        // Asking for modbusTCP raises an assertion besides returning an empty list. The capture
        // has to exist before the call to record it, and the inner block limits it to this one
        // case.
        tolmtest::AssertCapture asserts;
        EXPECT_TRUE(Scan::getCompatibleDeviceFamilyDisplayInfosForScan("modbusTCP").empty());
        EXPECT_EQ(asserts.count(), 1u);
        EXPECT_TRUE(asserts.contains("false"));
    }
    // Just proprietary protocols lead back to a family. "tic" gives EOL although it is the
    // protocol of TIC, and "modbusRTU" is shared by many families.
    EXPECT_EQ(Scan::getDeviceFamilyFromProprietaryProtocol("KACO"), DeviceFamily::KACO);
    EXPECT_EQ(Scan::getDeviceFamilyFromProprietaryProtocol("tic"), DeviceFamily::EOL);
    EXPECT_EQ(Scan::getDeviceFamilyFromProprietaryProtocol("modbusRTU"), DeviceFamily::EOL);
}

} // namespace

} // namespace device_family_test
