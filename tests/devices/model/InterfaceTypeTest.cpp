/*
 * Checks the free functions that translate interface types to and from names, serial indexes and
 * scan names, and that build device names, addresses, protocol names and timeouts. A lookup
 * without an answer gives EOL, an empty text or NOT_A_SERIAL_INDEX. Some such calls also raise an
 * assertion; AssertCapture counts these over a whole test unless cleared, so the expected counts
 * depend on the order of the calls.
 */
#include "devices/model/InterfaceType.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace interface_type_test {

using namespace Common;
using IT = InterfaceType;

// Names count from 0 and labels from 1, so the first port is "serial0" but "Serial 1". Names are
// matched with their case.
TEST(InterfaceType, NamesAndLabels) {
    EXPECT_EQ(getInterfaceTypeString(IT::INTERFACE_TYPE_SERIAL_1), "serial0");
    EXPECT_EQ(getInterfaceTypeLabel(IT::INTERFACE_TYPE_SERIAL_1), "Serial 1");
    EXPECT_EQ(getInterfaceTypeString(IT::EOL), "");
    EXPECT_EQ(getInterfaceTypeLabel(IT::EOL), "");
    EXPECT_EQ(getInterfaceTypeFromString("Ethernet"), IT::EOL);
    EXPECT_EQ(getInterfaceTypeFromString(""), IT::EOL);
    EXPECT_EQ(getInterfaceTypeFromString("io"), IT::INTERFACE_TYPE_IO);
    EXPECT_EQ(getInterfaceTypeFromString("ethernet"), IT::INTERFACE_TYPE_ETHERNET);
}

TEST(InterfaceType, SerialIndexes) {
    EXPECT_EQ(getInterfaceTypeSerialIndex(IT::INTERFACE_TYPE_TIC), NOT_A_SERIAL_INDEX);
    EXPECT_EQ(NOT_A_SERIAL_INDEX, 2147483647u);
    EXPECT_EQ(getInterfaceTypeSerialIndex(IT::INTERFACE_TYPE_SERIAL_3), 2u);
    // Indexes run from 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(getInterfaceTypeFromSerialIndex(3), IT::EOL);
    EXPECT_EQ(getInterfaceTypeFromSerialIndex(2), IT::INTERFACE_TYPE_SERIAL_3);
}

// The same word differs by vocabulary: for a user "serial3" is the third port, while the technical
// names do not know it. The second member counts from 0, "ethernet2" giving 1, and is -1 where no
// number applies.
TEST(InterfaceType, ScanVocabularies) {
    EXPECT_EQ(getInterfaceTypeFromTechnicalScanInterface("serial3"), ScanInterface(IT::EOL, -1));
    EXPECT_EQ(getInterfaceTypeFromUserScanInterface("serial3"), ScanInterface(IT::INTERFACE_TYPE_SERIAL_3, -1));
    EXPECT_EQ(getInterfaceTypeFromUserScanInterface("tic"), ScanInterface(IT::EOL, -1));
    EXPECT_EQ(getInterfaceTypeFromTechnicalScanInterface("tic"), ScanInterface(IT::INTERFACE_TYPE_TIC, 0));
    EXPECT_EQ(getInterfaceTypeFromTechnicalScanInterface("ethernet2"), ScanInterface(IT::INTERFACE_TYPE_ETHERNET, 1));
    EXPECT_EQ(getInterfaceTypeFromUserScanInterface("ethernet2"), ScanInterface(IT::INTERFACE_TYPE_ETHERNET, 1));
}

TEST(InterfaceType, UniqueNamesAndAddresses) {
    tolmtest::AssertCapture asserts;
    // A serial name uses the port and the device address only; the IP address and the TCP port
    // passed along leave no trace.
    EXPECT_EQ(getDeviceUniqueName(IT::INTERFACE_TYPE_SERIAL_2, 12, std::string("1.2.3.4"), 99), "serial2_12");
    EXPECT_EQ(getDeviceUniqueName(IT::INTERFACE_TYPE_ETHERNET, 1, std::string("10.0.0.2"), 502),
              "ethernet_10.0.0.2_502_1");
    EXPECT_EQ(asserts.count(), 0u);
    EXPECT_EQ(getDeviceUniqueName(IT::INTERFACE_TYPE_IO, 1, std::string(""), 0), "");
    EXPECT_EQ(asserts.count(), 1u);
    // Index 0 gives "serial1". The address -1 raises an assertion but is still written into the
    // name.
    EXPECT_EQ(getDeviceRtuUniqueName(0u, -1), "serial1_-1");
    EXPECT_EQ(asserts.count(), 2u);
    // Without an IP address the port is left out too.
    EXPECT_EQ(getStrAddr("", 0, 255), "255");
    EXPECT_EQ(getStrAddr("10.0.0.2", 503, 255), "255 10.0.0.2:503");
    EXPECT_EQ(getModbusProtocolForInterface(IT::INTERFACE_TYPE_TIC), "");
    EXPECT_EQ(asserts.count(), 3u);
    EXPECT_EQ(getModbusProtocolForInterface(IT::INTERFACE_TYPE_ETHERNET), "modbusTCP");
}

TEST(InterfaceType, FamiliesAndTimeouts) {
    tolmtest::AssertCapture asserts;
    EXPECT_TRUE(isProtocolModbus(std::string("ModbusTCP"), true));
    EXPECT_FALSE(isProtocolModbus(std::string("ModbusTCP"), false));
    EXPECT_TRUE(isProtocolInv(std::string("pw1"), true));
    struct Case {
        const char* protocol;
        bool noCase;
        unsigned ms;
        size_t asserts;
    } cases[] = {
        {"SMANET", false, 3000, 0},    {"smanet", true, 3000, 0},  {"VAISALA", false, 1000, 0},
        {"modbusRTU", false, 1000, 0}, {"smanet", false, 1000, 1}, {"nothing", true, 1000, 1},
    };
    for (const auto& c : cases) {
        // Makes each row's count its own.
        asserts.clear();
        // 1000 is both a regular timeout and the fallback, so only the assertion count tells an
        // unknown protocol from a known one: "smanet" is unknown when case matters.
        EXPECT_EQ(getDefaultTimeoutFromProtocol(std::string(c.protocol), c.noCase), c.ms) << c.protocol;
        EXPECT_EQ(asserts.count(), c.asserts) << c.protocol;
    }
}

} // namespace interface_type_test
