#include "gateway/SysInfo.h"

#include "foundation/base/Log.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sys_info_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::LogCapture;
using tolmtest::SandboxRoot;
using tolmtest::TempDir;

constexpr unsigned kUtils = 2;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

TEST(SysInfoTest, KeyValueLinesBecomeElements) {
    struct Case {
        const char* line;
        const char* element;
    } cases[] = {
        {"Serial\t\t: 0000000000000000\n", "<Serial>0000000000000000</Serial>"},
        {"processor\t: 0\n", "<processor>0</processor>"},
        {"\n", ""},
        {"no separator here\n", ""},
        {"BogoMIPS: 454.36\n", "<BogoMIPS>454.36</BogoMIPS>"},
        {"BogoMIPS:454.36\n", "<BogoMIPS>454.36</BogoMIPS>"},
        {"BogoMIPS:\t \t454.36", "<BogoMIPS>454.36</BogoMIPS>"},
        {"CPU implementer\t: 0x41\n", "<CPUimplementer>0x41</CPUimplementer>"},
        {"Features\t: swp half thumb \n", "<Features>swp half thumb </Features>"},
        {"Time: 12:30\r\n", "<Time>12:30</Time>"},
        {"empty:\n", "<empty></empty>"},
        {"empty: \t\n", "<empty></empty>"},
        {"Hardware\t: A <b> & 'c\"\x01\n", "<Hardware>A &lt;b&gt; &amp; &apos;c&quot;?</Hardware>"},
        {"a<b>: x\n", "<a&lt;b&gt;>x</a&lt;b&gt;>"},
    };
    for (const Case& c : cases) {
        SandboxRoot root;
        root.dir().write("proc/cpuinfo", c.line);
        std::ostringstream out;
        GetCpuInfo(out);
        EXPECT_EQ(out.str(), c.element) << c.line;
    }
}

TEST(SysInfoTest, CpuInfoLogsEveryLineItReads) {
    SandboxRoot root;
    root.dir().write("proc/cpuinfo", "Processor\t: ARM926EJ-S rev 5 (v5l)\nBogoMIPS\t: 226.09\n\nHardware\t: Board\n");
    LogCapture log(kUtils);
    std::ostringstream out("head:", std::ios::ate);
    GetCpuInfo(out);
    EXPECT_EQ(out.str(), "head:<Processor>ARM926EJ-S rev 5 (v5l)</Processor><BogoMIPS>226.09</BogoMIPS>"
                         "<Hardware>Board</Hardware>");
    std::vector<std::string> texts;
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.level, U_LOG_DEBUG);
        texts.push_back(line.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"GetCpuInfo", "read: Processor\t: ARM926EJ-S rev 5 (v5l)",
                                               "read: BogoMIPS\t: 226.09", "read: ", "read: Hardware\t: Board"}));
}

TEST(SysInfoTest, NandInfoReadsBothFilesInOrder) {
    SandboxRoot root;
    root.dir().write("sys/devices/platform/gpmi-nfc.0/mtd_info", "Name: gpmi-nfc-main\nSize: 256MB\n");
    root.dir().write("sys/devices/platform/gpmi-nfc.0/mtd_nand_info", "Page Size: 2048\n");
    LogCapture log(kUtils);
    std::ostringstream out;
    GetNandInfo(out);
    EXPECT_EQ(out.str(), "<Name>gpmi-nfc-main</Name><Size>256MB</Size><PageSize>2048</PageSize>");
    EXPECT_TRUE(log.contains("NandInfo"));

    SandboxRoot empty;
    AssertCapture asserts;
    std::ostringstream none;
    GetNandInfo(none);
    EXPECT_EQ(none.str(), "");
    ASSERT_EQ(asserts.count(), 2u);
    for (const std::string& message : asserts.messages()) {
        EXPECT_TRUE(StartsWith(message, "***** [ASSERT] Open failed 2 in GetFromFile (")) << message;
        EXPECT_NE(message.find("SysInfo.cpp, "), std::string::npos) << message;
    }
}

TEST(SysInfoTest, FirstLineOfAFile) {
    SandboxRoot root;
    root.dir().write("etc/version", "1.2.3\r\nsecond\n");
    std::string text = "before";
    GetFromFile("/etc/version", text);
    EXPECT_EQ(text, "1.2.3");

    root.dir().write("etc/empty", "");
    GetFromFile("/etc/empty", text);
    EXPECT_EQ(text, "1.2.3");

    AssertCapture asserts;
    GetFromFile("/etc/missing", text);
    EXPECT_EQ(text, "1.2.3");
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_TRUE(StartsWith(asserts.messages()[0], "***** [ASSERT] Open failed 2 in GetFromFile ("));
}

TEST(SysInfoTest, VoltagesOfEachRegulatorInOrder) {
    SandboxRoot root;
    const char* base = "sys/devices/platform/";
    root.dir().write(std::string(base) + "mxs_reg.0/regulator/regulator.0/name", "vddd\n");
    root.dir().write(std::string(base) + "mxs_reg.0/regulator/regulator.0/microvolts", "1550000\n");
    root.dir().write(std::string(base) + "mxs_reg.1/regulator/regulator.2/name", "vdda\n");
    root.dir().write(std::string(base) + "mxs_reg.1/regulator/regulator.2/microvolts", "1750000\n");
    // mxs_reg.2 is missing
    root.dir().write(std::string(base) + "mxs_reg.3/regulator/regulator.1/name", "vddio\n");
    root.dir().write(std::string(base) + "mxs_reg.3/regulator/regulator.1/microvolts", "3300000\n");
    AssertCapture asserts;
    LogCapture log(kUtils);
    std::ostringstream out;
    GetVoltages(out);
    EXPECT_EQ(out.str(), "<vddd>1550000</vddd><vdda>1750000</vdda><></><vddio>3300000</vddio>");
    EXPECT_EQ(asserts.count(), 2u);
    EXPECT_TRUE(log.contains("GetVoltages"));
}

TEST(SysInfoTest, KnownKernelBuilds) {
    struct Case {
        const char* version;
        const char* reported;
        bool rs485;
    } cases[] = {
        {"#3 PREEMPT Fri Oct 28 09:44:44 CEST 2011", "2.6.35.3-2.2", true},
        {"#2 PREEMPT Thu Sep 8 12:43:51 CEST 2011", "2.6.35.3-1.1", false},
        {"x #2 PREEMPT Thu Sep 8 12:43:51 CEST 2011 y", "2.6.35.3-1.1", false},
        {"#1 SMP PREEMPT_DYNAMIC Debian 6.1.0", "6.1.0-18-amd64", true},
        {"#2 PREEMPT Thu Sep 8 12:43:52 CEST 2011", "6.1.0-18-amd64", true},
    };
    for (const Case& c : cases) {
        std::string reported = SysInfoDetail::KernelVersionFrom("6.1.0-18-amd64", c.version);
        EXPECT_EQ(reported, c.reported) << c.version;
        EXPECT_EQ(SysInfoDetail::IsRS485DriverOkFor(reported), c.rs485) << c.version;
    }
    EXPECT_FALSE(SysInfoDetail::IsRS485DriverOkFor("2.6.35.3-352.1396"));
    EXPECT_TRUE(SysInfoDetail::IsRS485DriverOkFor(""));
}

TEST(SysInfoTest, RunningKernelVersionAndUpTime) {
    struct utsname name = {};
    ASSERT_EQ(uname(&name), 0);
    std::string expected = SysInfoDetail::KernelVersionFrom(name.release, name.version);
    EXPECT_EQ(GetKernelVersion(), expected);
    EXPECT_EQ(GetKernelVersion(), expected);
    EXPECT_EQ(IsRS485DriverOk(), SysInfoDetail::IsRS485DriverOkFor(expected));
    EXPECT_GT(GetUpTime(), 0);
}

// A fake GPIO class holding the four strap lines.
class HardwareVersionTest : public ::testing::Test {
protected:
    HardwareVersionTest() {
        m_root.dir().write("sys/class/gpio/export", "");
        m_root.dir().write("sys/class/gpio/unexport", "");
    }
    void SetStrap(int number, const char* value) const {
        std::string dir = "sys/class/gpio/gpio" + std::to_string(number) + "/";
        m_root.dir().write(dir + "direction", "");
        m_root.dir().write(dir + "value", value);
    }
    std::string Read(const std::string& boardPath) const { return TempDir::read(m_root.host(boardPath)); }

    SandboxRoot m_root;
};

TEST_F(HardwareVersionTest, StrapsAtLevelZeroSetTheirBits) {
    struct Case {
        const char* s59;
        const char* s57;
        const char* s56;
        const char* s55;
        int version;
    } cases[] = {
        {"1\n", "1\n", "1\n", "1\n", 0},   {"1\n", "1\n", "1\n", "0\n", 8}, {"0\n", "0\n", "0\n", "0\n", 15},
        {"0\n", "1\n", "1\n", "1\n", 1},   {"1\n", "0\n", "1\n", "1\n", 2}, {"1\n", "1\n", "0\n", "1\n", 4},
        {"1\n", "1\n", "1\n", nullptr, 8}, // a line that cannot be read counts as level 0
    };
    for (const Case& c : cases) {
        SetStrap(59, c.s59);
        SetStrap(57, c.s57);
        SetStrap(56, c.s56);
        if (c.s55 != nullptr)
            SetStrap(55, c.s55);
        else
            std::filesystem::remove_all(m_root.host("/sys/class/gpio/gpio55"));
        AssertCapture asserts;
        m_root.dir().write("sys/class/gpio/export", "");
        m_root.dir().write("sys/class/gpio/unexport", "");
        EXPECT_EQ(SysInfoDetail::ReadHardwareVersion(), c.version) << c.version;
        EXPECT_EQ(asserts.count(), c.s55 != nullptr ? 0u : 2u);
        // Each strap is exported, made an input, read and released again.
        EXPECT_EQ(Read("/sys/class/gpio/export"), "59575655");
        EXPECT_EQ(Read("/sys/class/gpio/unexport"), "59575655");
        EXPECT_EQ(Read("/sys/class/gpio/gpio59/direction"), "in");
    }
}

TEST_F(HardwareVersionTest, ReadOnceAndLogged) {
    SetStrap(59, "1\n");
    SetStrap(57, "1\n");
    SetStrap(56, "1\n");
    SetStrap(55, "0\n");
    LogCapture log(kUtils);
    EXPECT_EQ(GetHardwareVersion(), 8);
    EXPECT_TRUE(log.contains("hardware version: 0x8"));
    SetStrap(55, "1\n");
    EXPECT_EQ(GetHardwareVersion(), 8);
    EXPECT_EQ(Read("/sys/class/gpio/export"), "59575655");
}

// Runs the function on a thread of its own in a fresh network namespace that holds a veth pair,
// so that an interface with a driver exists without touching the host's.
std::string EthPhyInfoOfVeth(std::string& failure) {
    std::string result;
    std::thread thread([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            failure = "unshare(CLONE_NEWNET) failed";
            return;
        }
        const char* ip = nullptr;
        for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
            if (access(candidate, X_OK) == 0) {
                ip = candidate;
                break;
            }
        if (ip == nullptr) {
            failure = "no ip program: install the iproute2 package";
            return;
        }
        pid_t pid = fork();
        if (pid == 0) {
            execl(ip, ip, "link", "add", "tolmv0", "type", "veth", "peer", "name", "tolmv1", (char*)nullptr);
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failure = "ip link add of a veth pair failed";
            return;
        }
        std::ostringstream out;
        GetEthPhyInfo("tolmv0", out);
        result = out.str();
    });
    thread.join();
    return result;
}

TEST(SysInfoTest, EthPhyInfoOfAnInterfaceWithADriver) {
    std::string failure;
    std::string info = EthPhyInfoOfVeth(failure);
    ASSERT_EQ(failure, "");
    EXPECT_TRUE(StartsWith(info, "<driver>veth</driver><version>")) << info;
    EXPECT_NE(info.find("</version><firmware-version>"), std::string::npos) << info;
    EXPECT_NE(info.find("</firmware-version><bus-info>"), std::string::npos) << info;
    EXPECT_EQ(info.substr(info.size() - 11), "</bus-info>") << info;
}

TEST(SysInfoTest, EthPhyInfoFailuresAppendNothing) {
    struct Case {
        const char* interface;
        const char* log;
    } cases[] = {
        {"tolmnosuch0", "Cannot get driver information No such device"},
        {"abcdefghijklmno", "Cannot get driver information No such device"}, // 15: the longest name
        {"abcdefghijklmnop", "Cannot get driver information File name too long"},
        {"", "Cannot get driver information No such device"},
    };
    for (const Case& c : cases) {
        LogCapture log(kUtils);
        std::ostringstream out;
        GetEthPhyInfo(c.interface, out);
        EXPECT_EQ(out.str(), "") << c.interface;
        EXPECT_TRUE(log.contains(c.log)) << c.interface;
        EXPECT_TRUE(log.contains("GetEthPhyInfo")) << c.interface;
        for (const auto& line : log.lines())
            if (line.text == c.log) {
                EXPECT_EQ(line.level, U_LOG_ERR);
            }
    }
}

// The buffer is the running kernel's; its records begin with "<level>", which must come out
// escaped.
TEST(SysInfoTest, KernelMessagesAreAppendedEscaped) {
    LogCapture log(kUtils);
    std::ostringstream out("x", std::ios::ate);
    GetKmsg(out);
    std::string text = out.str();
    ASSERT_TRUE(StartsWith(text, "xkmsg\n")) << text.substr(0, 100);
    EXPECT_TRUE(log.contains("GetKmsg"));
    if (log.contains("Cannot get buffer")) {
        EXPECT_EQ(text, "xkmsg\n");
        return;
    }
    EXPECT_EQ(text.find('<'), std::string::npos);
    if (text.size() > 6) {
        EXPECT_NE(text.find("&lt;"), std::string::npos);
    }
}

} // namespace

} // namespace sys_info_test
