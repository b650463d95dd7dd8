#include "gateway/System.h"

#include "gateway/TraceSandbox.h"
#include "support/AssertCapture.h"
#include "support/NetNamespace.h"
#include "support/ToolStub.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using tolmtest::AssertCapture;
using tolmtest::TraceSandbox;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void WriteBoardFile(const TraceSandbox& board, const std::string& boardPath, const std::string& text) {
    std::string path = board.root().host(boardPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

const char* RealIp() {
    return access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
}

// ---- factory MAC file -----------------------------------------------------------------------

TEST(SystemMacTest, FactoryFileLines) {
    struct Case {
        const char* content;
        const char* mac;
    } cases[] = {
        {"0011aabbccdd\n", "00:11:AA:BB:CC:DD"},
        {"0011AaBbCcDd", "00:11:AA:BB:CC:DD"},
        {"0011aabbccdd\nsecond line\n", "00:11:AA:BB:CC:DD"},
        // The text form itself is not a factory line: 17 characters, an odd length.
        {"00:11:AA:BB:CC:DD\n", ""},
        // A line written on another system keeps its carriage return.
        {"0011aabbccdd\r\n", ""},
        {"0011aabbcc\n", ""},
        {"0011aabbccddee\n", ""},
        {"0011aabbccdg\n", ""},
        {" 011aabbccdd\n", ""},
        {"\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "content \"" << c.content << "\"");
        TraceSandbox board;
        WriteBoardFile(board, "/etc/mac_addr_eth0", c.content);
        EXPECT_EQ(GetMacAddrFromFile("eth0"), c.mac);
        bool warned = Contains(board.current(), "[4][Utils   ] Invalid hardware address : ");
        EXPECT_EQ(warned, std::string(c.mac).empty());
    }
}

TEST(SystemMacTest, MissingFactoryFileOrNameGivesEmptyText) {
    TraceSandbox board;
    EXPECT_EQ(GetMacAddrFromFile("eth1"), "");
    EXPECT_TRUE(Contains(board.current(), "Invalid hardware address : \n")) << board.current();
    WriteBoardFile(board, "/etc/mac_addr_", "0011aabbccdd\n");
    EXPECT_EQ(GetMacAddrFromFile(""), "");
}

TEST(SystemMacTest, FactoryFileComesBeforeTheKernel) {
    TraceSandbox board;
    WriteBoardFile(board, "/etc/mac_addr_lo", "0011aabbccdd\n");
    EXPECT_EQ(GetMacAddr("lo"), "00:11:AA:BB:CC:DD");
    EXPECT_EQ(GetUidFromMac("lo"), "BBCCDD");
}

TEST(SystemMacTest, NoAddressAnywhereGivesEmptyTexts) {
    TraceSandbox board;
    AssertCapture asserts;
    EXPECT_EQ(GetMacAddr("nosuchif0"), "");
    EXPECT_EQ(GetUidFromMac("nosuchif0"), "");
    EXPECT_EQ(asserts.count(), 0u);
    // The loopback's hardware address is all zero: the kernel answers, with no address.
    EXPECT_EQ(GetMacAddr("lo"), "");
    EXPECT_EQ(GetUidFromMac("lo"), "");
    ASSERT_EQ(asserts.count(), 2u);
    EXPECT_TRUE(Contains(asserts.messages()[0], "!addr.empty()")) << asserts.messages()[0];
}

// ---- kernel address in a namespace of the test's own ----------------------------------------

TEST(SystemMacTest, KernelAddressOfAnEthernetInANamespace) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "network namespaces are not allowed here";
    TraceSandbox board;
    tolmtest::LinkIntoSandbox(board.root(), "/sbin/ip", RealIp());
    tolmtest::RunInNetNamespace([&](const std::string& netns) {
        // A dummy link where the kernel has them, else one end of a veth pair.
        if (tolmtest::RunIp(netns, {"link add eth0 type dummy"}) != 0 &&
            tolmtest::RunIp(netns, {"link add eth0 type veth peer name peer0"}) != 0)
            GTEST_SKIP() << "neither dummy nor veth links in this kernel";
        ASSERT_EQ(tolmtest::RunIp(netns, {"link set eth0 address 02:00:00:1a:2b:3c"}), 0);
        EXPECT_EQ(GetMacAddr("eth0"), "02:00:00:1A:2B:3C");
        EXPECT_EQ(GetUidFromMac("eth0"), "1A2B3C");
        // The first Ethernet interface, and no factory file read for it.
        WriteBoardFile(board, "/etc/mac_addr_", "0011aabbccdd\n");
        EXPECT_EQ(GetMacAddr(""), "02:00:00:1A:2B:3C");
        // A factory file wins over the kernel.
        WriteBoardFile(board, "/etc/mac_addr_eth0", "0011aabbccdd\n");
        EXPECT_EQ(GetMacAddr("eth0"), "00:11:AA:BB:CC:DD");
        EXPECT_EQ(GetUidFromMac("eth0"), "BBCCDD");
    });
}

} // namespace
