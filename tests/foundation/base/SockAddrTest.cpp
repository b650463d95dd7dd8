#include "foundation/base/SockAddr.h"
#include "foundation/base/Status.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace sock_addr_test {

namespace {

using tolmtest::AssertCapture;

std::string Text4(const struct in_addr& a) {
    char buf[U_IP4ADDR_BUF_SZ];
    const char* r = U_In4AddrToStr(&a, buf, sizeof buf);
    return r != nullptr ? r : "(null)";
}

std::string Text6(const struct in6_addr& a) {
    char buf[U_IP6ADDR_BUF_SZ];
    const char* r = U_In6AddrToStr(&a, buf, sizeof buf);
    return r != nullptr ? r : "(null)";
}

constexpr uint8_t kDefault = 77; // the caller's default prefix, to see whether it was written

TEST(SockAddrTest, NetAddr4Table) {
    struct Case {
        const char* text;
        int status;
        const char* addr; // expected address text when the status is 0
        uint8_t prefix;   // expected prefix field afterwards
    };
    const Case cases[] = {
        {"10.0.0.0/8", 0, "10.0.0.0", 8},
        {"10.0.0.1", 0, "10.0.0.1", kDefault},
        {"192.168.1.0/24", 0, "192.168.1.0", 24},
        {"0.0.0.0/0", 0, "0.0.0.0", 0},
        {"1.2.3.4/32", 0, "1.2.3.4", 32},
        {"1.2.3.4/08", 0, "1.2.3.4", 8},
        {"10.0.0.0/300", EWRANGE, nullptr, 255},
        {"10.0.0.0/256", EWRANGE, nullptr, 255},
        {"10.0.0.0/33", EWINVAL, nullptr, 255}, // wider than the address
        {"10.0.0.0/255", EWINVAL, nullptr, 255},
        {"10.0.0.0/x", EWINVAL, nullptr, 255},
        {"10.0.0.0/", EWINVAL, nullptr, 255},
        {"10.0.0.0/-1", EWINVAL, nullptr, 255},
        {"10.0.0.0/+8", EWINVAL, nullptr, 255},
        {"10.0.0.0/8 9", EWINVAL, nullptr, 255},
        {"10.0.0.0/ 8", EWINVAL, nullptr, 255},
        {"10.0.0", EWMALFORMED, nullptr, kDefault},
        {"10.0.0/8", EWMALFORMED, nullptr, 8},
        {"::1", EWMALFORMED, nullptr, kDefault},
        {"", EWMALFORMED, nullptr, kDefault},
        {"/8", EWMALFORMED, nullptr, 8},
        {" 10.0.0.1", EWMALFORMED, nullptr, kDefault},
        // Far too long to be an address: refused, not cut into something that reads as one.
        {"10.0.0.1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", EWMALFORMED, nullptr, kDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        U_NetAddr4 a{};
        a.prefixSz = kDefault;
        EXPECT_EQ(U_NetAddr4Init2(&a, c.text), c.status);
        EXPECT_EQ(a.prefixSz, c.prefix);
        if (c.addr != nullptr) {
            EXPECT_EQ(Text4(a.addr), c.addr);
        }
    }
}

TEST(SockAddrTest, NetAddr6Table) {
    struct Case {
        const char* text;
        int status;
        const char* addr;
        uint8_t prefix;
    };
    const Case cases[] = {
        {"2001:db8::/32", 0, "2001:db8::", 32},
        {"fe80::1", 0, "fe80::1", kDefault},
        {"::/0", 0, "::", 0},
        {"::1/128", 0, "::1", 128},
        {"::ffff:10.0.0.1/96", 0, "::ffff:10.0.0.1", 96},
        {"2001:db8::/129", EWINVAL, nullptr, 255},
        {"2001:db8::/300", EWRANGE, nullptr, 255},
        {"2001:db8::/abc", EWINVAL, nullptr, 255},
        {"10.0.0.1/8", EWMALFORMED, nullptr, 8},
        {"2001:db8:::1", EWMALFORMED, nullptr, kDefault},
        {"fe80::1%lo", EWMALFORMED, nullptr, kDefault},
        {"0000:0000:0000:0000:0000:ffff:255.255.255.2551", EWMALFORMED, nullptr, kDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        U_NetAddr6 a{};
        a.prefixSz = kDefault;
        EXPECT_EQ(U_NetAddr6Init2(&a, c.text), c.status);
        EXPECT_EQ(a.prefixSz, c.prefix);
        if (c.addr != nullptr) {
            EXPECT_EQ(Text6(a.addr), c.addr);
        }
    }
}

TEST(SockAddrTest, NullArgumentsAreAsserted) {
    AssertCapture capture;
    U_NetAddr4 a4{};
    U_NetAddr6 a6{};
    EXPECT_EQ(U_NetAddr4Init2(nullptr, "1.2.3.4"), EWINVAL);
    EXPECT_EQ(U_NetAddr4Init2(&a4, nullptr), EWINVAL);
    EXPECT_EQ(U_NetAddr6Init2(&a6, nullptr), EWINVAL);
    EXPECT_EQ(U_In4AddrInit(nullptr, "1.2.3.4"), EWINVAL);
    struct sockaddr_in6 sa {};
    EXPECT_EQ(U_SockAddr6Init3(&sa, nullptr, 0, nullptr), EWINVAL);
    EXPECT_EQ(capture.count(), 5u);
}

TEST(SockAddrTest, InterfaceNameCheck) {
    for (const char* good : {"lo", "eth0", "ppp0", "eth0.100", "eth0:1", "br-lan", "wlan_0", "a", "abcdefghijklmno"})
        EXPECT_TRUE(U_NetIfNameIsValid(good)) << good;
    for (const char* bad : {"", "abcdefghijklmnop", "all", "default", ".", "..", "eth 0", "../eth0", "eth/0", "-",
                            "-eth0", "e\n", "eth0;reboot", "\xc3\xa9th0"})
        EXPECT_FALSE(U_NetIfNameIsValid(bad)) << bad;
    EXPECT_TRUE(U_NetIfNameIsValid("eth-0"));
    EXPECT_TRUE(U_NetIfNameIsValid("..."));
    EXPECT_FALSE(U_NetIfNameIsValid(nullptr));
}

TEST(SockAddrTest, SockAddr6WithScope) {
    unsigned loIndex = if_nametoindex("lo");
    ASSERT_NE(loIndex, 0u);

    struct sockaddr_in6 sa;
    const char* ifName = "unset";
    const char* text = "fe80::1%lo";
    ASSERT_EQ(U_SockAddr6Init3(&sa, text, 502, &ifName), 0);
    EXPECT_EQ(sa.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(sa.sin6_port), 502);
    EXPECT_EQ(sa.sin6_flowinfo, 0u);
    EXPECT_EQ(sa.sin6_scope_id, loIndex);
    EXPECT_EQ(ifName, text + 8);
    EXPECT_EQ(Text6(sa.sin6_addr), "fe80::1");

    char buf[U_IP6ADDR_BUF_SZ];
    EXPECT_STREQ(U_SockAddr6GetIpIfName(&sa, buf, sizeof buf), "fe80::1%lo");
    char name[IF_NAMESIZE];
    EXPECT_STREQ(U_SockAddr6GetIfName(&sa, name, sizeof name), "lo");

    // Without a scope: no interface name, scope id 0.
    ASSERT_EQ(U_SockAddr6Init3(&sa, "2001:db8::5", 80, &ifName), 0);
    EXPECT_EQ(ifName, nullptr);
    EXPECT_EQ(sa.sin6_scope_id, 0u);
    EXPECT_STREQ(U_SockAddr6GetIpIfName(&sa, buf, sizeof buf), "2001:db8::5");
    EXPECT_EQ(U_SockAddr6GetIfName(&sa, name, sizeof name), nullptr);
    ASSERT_EQ(U_SockAddr6Init3(&sa, "::1", 80, nullptr), 0);
}

TEST(SockAddrTest, SockAddr6Refusals) {
    struct sockaddr_in6 sa;
    const char* ifName = nullptr;
    // An unknown interface is the system's error; the output still shows which name it was.
    EXPECT_EQ(U_SockAddr6Init3(&sa, "fe80::1%nosuchif0", 0, &ifName), ENODEV);
    EXPECT_STREQ(ifName, "nosuchif0");
    EXPECT_EQ(U_SockAddr6Init3(&sa, "fe80::1%", 0, nullptr), EWINVAL);
    EXPECT_EQ(U_SockAddr6Init3(&sa, "fe80::1%all", 0, nullptr), EWINVAL);
    EXPECT_EQ(U_SockAddr6Init3(&sa, "fe80::1%lo/x", 0, nullptr), EWINVAL);
    EXPECT_EQ(U_SockAddr6Init3(&sa, "fe80::1%abcdefghijklmnopq", 0, nullptr), EWINVAL);
    EXPECT_EQ(U_SockAddr6Init3(&sa, "fe80::zz%lo", 0, nullptr), EWMALFORMED);
    EXPECT_EQ(U_SockAddr6Init3(&sa, "10.0.0.1", 0, nullptr), EWMALFORMED);
}

TEST(SockAddrTest, IpIfNameNeedsRoomForAWholeName) {
    unsigned loIndex = if_nametoindex("lo");
    ASSERT_NE(loIndex, 0u);
    struct sockaddr_in6 sa;
    ASSERT_EQ(U_SockAddr6Init3(&sa, "fe80:1:2:3:4:5:6:7%lo", 0, nullptr), 0);
    // 18 characters of address: 46 - 18 - 1 = 27 bytes remain, enough.
    char buf[64];
    EXPECT_STREQ(U_SockAddr6GetIpIfName(&sa, buf, U_IP6ADDR_BUF_SZ), "fe80:1:2:3:4:5:6:7%lo");

    // 39 characters: only 6 bytes would remain after the "%", fewer than a name may need.
    ASSERT_EQ(U_SockAddr6Init3(&sa, "fe80:ffff:ffff:ffff:ffff:ffff:ffff:ffff%lo", 0, nullptr), 0);
    EXPECT_EQ(U_SockAddr6GetIpIfName(&sa, buf, U_IP6ADDR_BUF_SZ), nullptr);
    EXPECT_EQ(U_SockAddr6GetIpIfName(&sa, buf, 39 + 1 + IF_NAMESIZE - 1), nullptr);
    EXPECT_STREQ(U_SockAddr6GetIpIfName(&sa, buf, 39 + 1 + IF_NAMESIZE), "fe80:ffff:ffff:ffff:ffff:ffff:ffff:ffff%lo");

    // A scope id that names no interface.
    sa.sin6_scope_id = 0x7ffffff0u;
    EXPECT_EQ(U_SockAddr6GetIpIfName(&sa, buf, sizeof buf), nullptr);
    char name[IF_NAMESIZE];
    EXPECT_EQ(U_SockAddr6GetIfName(&sa, name, sizeof name), nullptr);

    AssertCapture capture;
    EXPECT_EQ(U_SockAddr6GetIpIfName(&sa, buf, U_IP6ADDR_BUF_SZ - 1), nullptr);
    sa.sin6_family = AF_INET;
    EXPECT_EQ(U_SockAddr6GetIpIfName(&sa, buf, sizeof buf), nullptr);
    EXPECT_EQ(capture.count(), 2u);
}

TEST(SockAddrTest, IsLocalAddr) {
    struct Case {
        const char* addr;
        const char* ip;
        const char* mask;
        bool local;
        int status;
    };
    const Case cases[] = {
        {"192.168.1.10", "192.168.1.20", "255.255.255.0", true, 0},
        {"192.168.1.10", "192.168.2.20", "255.255.255.0", false, 0},
        {"192.168.1.10", "192.168.2.20", "255.255.0.0", true, 0},
        {"10.1.2.3", "11.1.2.3", "0.0.0.0", true, 0},
        {"10.1.2.3", "10.1.2.4", "255.255.255.255", false, 0},
        {"192.168.1.10", "fe80::1", "255.255.255.0", false, 0},
        {"192.168.1.10", "fe80::1", "garbage", false, 0},
        {"192.168.1", "192.168.1.20", "255.255.255.0", false, EWMALFORMED},
        {"192.168.1.10", "192.168.1.20", "255.255.255", false, EWMALFORMED},
        {"192.168.1.10", "host", "255.255.255.0", false, EWMALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.addr) + " " + c.ip + " " + c.mask);
        int err = -1;
        EXPECT_EQ(U_IsLocalAddr(c.addr, c.ip, c.mask, &err), c.local);
        EXPECT_EQ(err, c.status);
    }
    EXPECT_TRUE(U_IsLocalAddr("192.168.1.10", "192.168.1.20", "255.255.255.0", nullptr));
}

TEST(SockAddrTest, Mac48ToText) {
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    char buf[U_MAC48_STR_BUF_SZ];
    EXPECT_STREQ(U_Mac48AddrToStr(mac, sizeof mac, buf, sizeof buf), "00:1A:2B:3C:4D:5E");
    const uint8_t high[6] = {0xff, 0xfe, 0xab, 0xcd, 0xef, 0x01};
    EXPECT_STREQ(U_Mac48AddrToStr(high, sizeof high, buf, sizeof buf), "FF:FE:AB:CD:EF:01");

    AssertCapture capture;
    EXPECT_EQ(U_Mac48AddrToStr(mac, 5, buf, sizeof buf), nullptr);
    EXPECT_EQ(U_Mac48AddrToStr(mac, 8, buf, sizeof buf), nullptr);
    EXPECT_EQ(U_Mac48AddrToStr(mac, 6, buf, 17), nullptr);
    EXPECT_EQ(U_Mac48AddrToStr(nullptr, 6, buf, sizeof buf), nullptr);
    EXPECT_EQ(capture.count(), 4u);
}

TEST(SockAddrTest, Mac48FromText) {
    struct Case {
        const char* text;
        int status;
    };
    const Case cases[] = {
        {"00:1A:2B:3C:4D:5E", 0},
        {"00:1a:2b:3c:4d:5e", 0},
        {"00-1A-2B-3C-4D-5E", EWMALFORMED},
        {"001A2B3C4D5E", EWMALFORMED},
        {"00:1A:2B:3C:4D:5", EWMALFORMED},
        {"00:1A:2B:3C:4D:5E:", EWMALFORMED},
        {"00:1A:2B:3C:4D:5G", EWMALFORMED},
        {"0:01A:2B:3C:4D:5E", EWMALFORMED},
        {"00:1A:2B:3C:4D:5E0", EWMALFORMED},
        {"", EWMALFORMED},
        {" 0:1A:2B:3C:4D:5E", EWMALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t mac[8];
        memset(mac, 0xCC, sizeof mac);
        EXPECT_EQ(U_Mac48AddrInit(mac, sizeof mac, c.text), c.status);
        if (c.status == 0) {
            const uint8_t expected[8] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0, 0};
            EXPECT_EQ(memcmp(mac, expected, sizeof mac), 0);
        } else {
            const uint8_t zero[8] = {};
            EXPECT_EQ(memcmp(mac, zero, sizeof mac), 0); // nothing half-read is left behind
        }
    }
    AssertCapture capture;
    uint8_t mac[6];
    EXPECT_EQ(U_Mac48AddrInit(mac, 5, "00:1A:2B:3C:4D:5E"), EWINVAL);
    EXPECT_EQ(U_Mac48AddrInit(nullptr, 6, "00:1A:2B:3C:4D:5E"), EWINVAL);
    EXPECT_EQ(U_Mac48AddrInit(mac, 6, nullptr), EWINVAL);
    EXPECT_EQ(capture.count(), 3u);
}

TEST(SockAddrTest, In4Helpers) {
    struct in_addr a, b;
    ASSERT_EQ(U_In4AddrInit(&a, "192.168.1.10"), 0);
    EXPECT_EQ(U_In4AddrInit(&b, "192.168.1.256"), EWMALFORMED);
    EXPECT_EQ(U_In4AddrInit(&b, "::1"), EWMALFORMED);
    EXPECT_TRUE(U_In4AddrIsStrValid("0.0.0.0"));
    EXPECT_FALSE(U_In4AddrIsStrValid("1.2.3"));
    EXPECT_FALSE(U_In4AddrIsStrValid(nullptr));
    struct in6_addr a6;
    EXPECT_EQ(U_In6AddrInit(&a6, "::1"), 0);
    EXPECT_EQ(U_In6AddrInit(&a6, "1.2.3.4"), EWMALFORMED);

    ASSERT_EQ(U_In4AddrInit(&b, "192.168.1.10"), 0);
    EXPECT_TRUE(U_In4AddrAreEqual(&a, &b));
    EXPECT_TRUE(U_In4AddrIsSpecified(&a));
    ASSERT_EQ(U_In4AddrInit(&b, "0.0.0.0"), 0);
    EXPECT_FALSE(U_In4AddrIsSpecified(&b));
    EXPECT_FALSE(U_In4AddrAreEqual(&a, &b));

    struct MaskCase {
        const char* mask;
        unsigned size;
    };
    for (const MaskCase& c : {MaskCase{"255.255.255.0", 24}, MaskCase{"0.0.0.0", 0}, MaskCase{"255.255.255.255", 32},
                              MaskCase{"128.0.0.0", 1}, MaskCase{"255.255.252.0", 22}}) {
        struct in_addr m;
        ASSERT_EQ(U_In4AddrInit(&m, c.mask), 0);
        EXPECT_EQ(U_In4AddrGetNetmaskSz(&m), c.size) << c.mask;
    }

    ASSERT_EQ(U_In4AddrInit(&a, "10.1.2.3"), 0);
    ASSERT_EQ(U_In4AddrInit(&b, "10.1.200.3"), 0);
    EXPECT_TRUE(U_In4AddrAreInSameNetwork(&a, &b, 0));
    EXPECT_TRUE(U_In4AddrAreInSameNetwork(&a, &b, 16));
    EXPECT_FALSE(U_In4AddrAreInSameNetwork(&a, &b, 17));
    EXPECT_FALSE(U_In4AddrAreInSameNetwork(&a, &b, 32));
    EXPECT_TRUE(U_In4AddrAreInSameNetwork(&a, &a, 32));
    {
        AssertCapture capture;
        EXPECT_FALSE(U_In4AddrAreInSameNetwork(&a, &a, 33));
        EXPECT_EQ(capture.count(), 1u);
    }

    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(8080);
    sa.sin_addr = a;
    char buf[U_IP4ADDR_BUF_SZ];
    EXPECT_STREQ(U_SockAddr4GetIP(&sa, buf, sizeof buf), "10.1.2.3");
    EXPECT_EQ(U_SockAddr4GetPort(&sa), 8080);

    AssertCapture capture;
    EXPECT_EQ(U_SockAddr4GetIP(&sa, buf, sizeof buf - 1), nullptr);
    sa.sin_family = AF_INET6;
    EXPECT_EQ(U_SockAddr4GetIP(&sa, buf, sizeof buf), nullptr);
    EXPECT_EQ(U_SockAddr4GetPort(&sa), 0);
    EXPECT_EQ(capture.count(), 3u);
}

} // namespace

} // namespace sock_addr_test
