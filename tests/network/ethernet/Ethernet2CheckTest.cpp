/*
 * Checks the two static validators of Ethernet2 and the conversion of a record, without starting a
 * module or touching an interface. A table of records and expected answers goes through
 * checkConfigValid once with each value of its flag: false raises InvalidArgumentException with a
 * message and a web message, true raises RestException with a message, the attributes at fault and
 * an HTTP status. The check for an address used twice has its own test, since it takes a pair of
 * records. The tests share no state, so their order does not matter.
 */
#include "network/ethernet/Ethernet2.h"

#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ethernet2_check_test {

namespace {

using Ethernet2Mod::Ethernet2;

platform::NetworkConfig Record(const std::string& ip, const std::string& netmask, const std::string& gateway = "",
                               const std::string& dns1 = "", const std::string& dns2 = "", int index = 0) {
    platform::NetworkConfig record(index);
    record.m_ip = ip;
    record.m_netmask = netmask;
    record.m_gateway = gateway;
    record.m_dns1 = dns1;
    record.m_dns2 = dns2;
    return record;
}

// One input with its answers in both forms. An empty `plain` marks the record as accepted and the
// other expectations are then not read, so a refused case must fill in `plain`.
struct Case {
    platform::NetworkConfig record;
    std::string plain;                   // message of the plain form, "" when accepted
    // Empty for the two refusals of an empty field, which set no web message.
    std::string web;                     // its web message
    // Repeats the refused value for the address, the netmask and the gateway; for DNS and for a
    // gateway on another network it is the web message instead.
    std::string rest;                    // message of the REST form
    std::vector<std::string> attributes; // its attributes
};

std::vector<Case> Cases() {
    return {
        {Record("", ""), "IP is empty", "", "IP is empty", {"ip"}},
        {Record("192.168.1.12", ""), "Netmask is empty", "", "Netmask is empty", {"netmask"}},
        {Record("256.1.1.1", "255.255.255.0"),
         "IP is invalid : 256.1.1.1",
         "IP is invalid",
         "IP is invalid : 256.1.1.1",
         {"ip"}},
        {Record(" 192.168.1.12", "255.255.255.0"),
         "IP is invalid :  192.168.1.12",
         "IP is invalid",
         "IP is invalid :  192.168.1.12",
         {"ip"}},
        {Record("192.168.1.12 ", "255.255.255.0"),
         "IP is invalid : 192.168.1.12 ",
         "IP is invalid",
         "IP is invalid : 192.168.1.12 ",
         {"ip"}},
        {Record("192.168.1.12", "255.0.255.0"),
         "Netmask is invalid : 255.0.255.0",
         "Netmask is invalid",
         "Netmask is invalid : 255.0.255.0",
         {"netmask"}},
        {Record("192.168.1.12", "255.255.255.1"),
         "Netmask is invalid : 255.255.255.1",
         "Netmask is invalid",
         "Netmask is invalid : 255.255.255.1",
         {"netmask"}},
        {Record("192.168.1.12", "255.255.255.0", "192.168.1"),
         "Gateway is invalid : 192.168.1",
         "Gateway is invalid",
         "Gateway is invalid : 192.168.1",
         {"gateway"}},
        {Record("192.168.1.12", "255.255.255.0", "192.168.2.1"),
         "Incoherent network configuration : ip 192.168.1.12, gateway 192.168.2.1, netmask 255.255.255.0",
         "IP and gateway are not on the same network",
         "IP and gateway are not on the same network",
         {"ip", "netmask", "gateway"}},
        {Record("192.168.1.12", "255.255.255.0", "", "8.8.8.x"),
         "DNS is invalid : 8.8.8.x",
         "DNS is invalid",
         "DNS is invalid",
         {"dns1"}},
        {Record("192.168.1.12", "255.255.255.0", "", "", "1.1.1.1;"),
         "DNS is invalid : 1.1.1.1;",
         "DNS is invalid",
         "DNS is invalid",
         {"dns2"}},
        // No mask at all, and a NUL with a tail after a valid address: the whole text is checked,
        // not the C string before the NUL (the messages, read as C strings, stop there).
        {Record("10.0.0.5", "0.0.0.0", "192.168.7.1"),
         "Netmask is invalid : 0.0.0.0",
         "Netmask is invalid",
         "Netmask is invalid : 0.0.0.0",
         {"netmask"}},
        {Record(std::string("192.168.1.12\0 up rm x", 20), "255.255.255.0"),
         "IP is invalid : 192.168.1.12",
         "IP is invalid",
         "IP is invalid : 192.168.1.12",
         {"ip"}},
        {Record("192.168.1.12", std::string("255.255.255.0\0x", 15)),
         "Netmask is invalid : 255.255.255.0",
         "Netmask is invalid",
         "Netmask is invalid : 255.255.255.0",
         {"netmask"}},
        {Record("192.168.1.12", "255.255.255.0", std::string("192.168.1.1\0x", 13)),
         "Gateway is invalid : 192.168.1.1",
         "Gateway is invalid",
         "Gateway is invalid : 192.168.1.1",
         {"gateway"}},
        {Record("192.168.1.12", "255.255.255.0", "", "", std::string("1.1.1.1\0x", 9)),
         "DNS is invalid : 1.1.1.1",
         "DNS is invalid",
         "DNS is invalid",
         {"dns2"}},
        // Accepted: a gateway on the network, none at all, the widest and narrowest masks.
        {Record("192.168.1.12", "255.255.255.0", "192.168.1.1", "8.8.8.8", "1.1.1.1"), "", "", "", {}},
        {Record("10.0.0.5", "255.0.0.0"), "", "", "", {}},
        {Record("10.0.0.5", "128.0.0.0", "100.0.0.1"), "", "", "", {}},
        {Record("10.0.0.5", "255.255.255.255"), "", "", "", {}},
    };
}

TEST(Ethernet2Check, PlainAndRestFormsGiveTheirMessagesInOrder) {
    for (const auto& c : Cases()) {
        // Names the record in a failure, which the line number alone cannot do inside a loop.
        SCOPED_TRACE(c.record.m_ip + " / " + c.record.m_netmask + " / " + c.record.m_gateway);
        if (c.plain.empty()) {
            EXPECT_NO_THROW(Ethernet2::checkConfigValid(c.record, false));
            EXPECT_NO_THROW(Ethernet2::checkConfigValid(c.record, true));
            continue;
        }
        auto plain =
            tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { Ethernet2::checkConfigValid(c.record, false); });
        EXPECT_EQ(c.plain, plain.GetMessage());
        EXPECT_EQ(c.web, plain.GetWebMessage());
        // The code is the same for each refused record; the texts and the attributes tell the
        // reasons apart.
        EXPECT_EQ(30003, plain.GetCode());
        auto rest = tolmtest::Thrown<UtilsCpp::RestException>([&] { Ethernet2::checkConfigValid(c.record, true); });
        EXPECT_EQ(c.rest, rest.GetMessage());
        EXPECT_EQ(c.attributes, rest.GetAttributes());
        EXPECT_EQ(400, rest.GetHttpStatus());
    }
}

TEST(Ethernet2Check, TheSameAddressOnBothInterfacesIsRefused) {
    // The masks differ and the pair is still refused: equal addresses are enough.
    auto a = Record("192.168.1.12", "255.255.255.0", "", "", "", 0);
    auto b = Record("192.168.1.12", "255.255.0.0", "", "", "", 1);
    auto plain =
        tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { Ethernet2::checkConfigCompatibility(a, b, false); });
    EXPECT_EQ(std::string("IP is already used for the other interface : 192.168.1.12"), plain.GetMessage());
    EXPECT_EQ("IP is already used for the other interface", plain.GetWebMessage());
    auto rest = tolmtest::Thrown<UtilsCpp::RestException>([&] { Ethernet2::checkConfigCompatibility(a, b, true); });
    EXPECT_EQ(std::string("IP is already used for the other interface"), rest.GetMessage());
    // Unlike the checks of a single record, this one names no attribute.
    EXPECT_TRUE(rest.GetAttributes().empty());
    EXPECT_EQ(400, rest.GetHttpStatus());
    // Different addresses, even on one network, and two empty addresses stand together.
    EXPECT_NO_THROW(Ethernet2::checkConfigCompatibility(a, Record("192.168.1.13", "255.255.255.0"), false));
    // Two empty texts are equal, so the comparison has to leave them out or two unset interfaces
    // would refuse each other.
    EXPECT_NO_THROW(Ethernet2::checkConfigCompatibility(Record("", ""), Record("", ""), true));
}

TEST(Ethernet2Check, RecordsBecomeConfigurations) {
    // The empty first DNS server is dropped, not kept as an empty entry, so the list holds the
    // second one alone.
    auto config = Ethernet2Mod::makeInterfaceConfig(Record("10.0.0.5", "255.0.0.0", "10.0.0.1", "", "9.9.9.9", 1));
    EXPECT_EQ(std::vector<std::string>{"9.9.9.9"}, config.dns);
    EXPECT_FALSE(config.dhcp);
    EXPECT_EQ("10.0.0.1", config.gateway);
    EXPECT_EQ("eth1", Ethernet2Mod::getInterfaceName(Record("10.0.0.5", "255.0.0.0", "", "", "", 1)));
}

} // namespace

} // namespace ethernet2_check_test
