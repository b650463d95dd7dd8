#include "gateway/System.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Time.h"
#include "foundation/transfer/Crypt.h"
#include "gateway/StopFlag.h"
#include "gateway/TraceSandbox.h"
#include "support/AssertCapture.h"
#include "support/NetNamespace.h"
#include "support/ScopedTz.h"
#include "support/ToolStub.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace system_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::ToolStub;
using tolmtest::TraceSandbox;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void WriteBoardFile(const TraceSandbox& board, const std::string& boardPath, const std::string& text) {
    std::string path = board.root().host(boardPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadFile(const std::string& path) {
    return TraceSandbox::read(path);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The number of lines of `text` that contain `part`.
size_t CountLines(const std::string& text, const std::string& part) {
    size_t count = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        count += Contains(line, part) ? 1 : 0;
    return count;
}

// The position of the first line holding `part`, or npos.
size_t LineAt(const std::string& text, const std::string& part) {
    return text.find(part);
}

// True once no thread of this process bears the name, within ten seconds: a detached operation
// has ended and touches the board no more.
bool WaitNoThreadNamed(const std::string& name) {
    for (uint32_t start = U_GetTickCount(); U_TickElapsed(start, U_GetTickCount()) < 10000; U_Sleep(10)) {
        bool found = false;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string comm = ReadFile(task.path().string() + "/comm");
            found = found || comm == name + "\n";
        }
        if (!found)
            return true;
    }
    return false;
}

// True once the stub has been run `runs` times, within ten seconds.
bool WaitForRuns(const ToolStub& stub, size_t runs) {
    for (uint32_t start = U_GetTickCount(); U_TickElapsed(start, U_GetTickCount()) < 10000; U_Sleep(10))
        if (stub.Calls().size() >= runs)
            return true;
    return false;
}

const char* RealIp() {
    return access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
}

// ---- factory MAC file -----------------------------------------------------------------------

TEST(SystemMacTest, FactoryFileLines) {
    struct Case {
        std::string content;
        const char* mac;
    } cases[] = {
        {"0011aabbccdd\n", "00:11:AA:BB:CC:DD"},
        // Bytes after a NUL are no address: nothing of them may reach the interfaces file.
        {std::string("0011aabbccdd\0)8", 15), ""},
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

// ---- restart ---------------------------------------------------------------------------------

TEST(SystemRestartTest, NotBlockingRaisesTheStopFlagAndReturns) {
    TraceSandbox board;
    g_ZODereAppStopAsked.store(0);
    RestartAppNotBlocking("x");
    EXPECT_EQ(g_ZODereAppStopAsked.load(), 1);
    EXPECT_EQ(CountLines(board.current(), "[5][Utils   ] === RestartApp x ==="), 1u) << board.current();
    g_ZODereAppStopAsked.store(0); // this process goes on with other tests
}

// The child's assertion reports, into a pipe its parent reads.
int s_childAssertFd = -1;
void ChildAssertSink(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n > 0 && write(s_childAssertFd, buf, std::min(static_cast<size_t>(n), sizeof buf - 1)) < 0)
        _exit(99);
}

// Everything a pipe gives until its writers are gone, `until` has come or `limitMs` has passed.
std::string ReadPipe(int fd, uint32_t limitMs, const std::string& until = {}) {
    std::string got;
    pollfd pfd{fd, POLLIN, 0};
    for (uint32_t start = U_GetTickCount(); U_TickElapsed(start, U_GetTickCount()) < limitMs;) {
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
        if (!until.empty() && Contains(got, until))
            break;
    }
    return got;
}

// A restart whose ordered stop never comes: the guard ends the process 30 seconds after the stop
// flag went up, with exit status 1. Run in a child, which this test lets hang.
TEST(SystemRestartTest, AsyncRestartEndsAStuckProcessWithStatusOne) {
    TraceSandbox board;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    uint64_t started = U_GetTickCount64();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipeFds[0]);
        s_childAssertFd = pipeFds[1];
        g_assertImpl = ChildAssertSink;
        g_ZODereAppStopAsked.store(0);
        RestartAppAsync(300, "button");
        while (g_ZODereAppStopAsked.load() == 0)
            U_Sleep(5);
        if (write(pipeFds[1], "stop\n", 5) != 5)
            _exit(98);
        for (;;)
            pause(); // a stop that never ends
    }
    close(pipeFds[1]);
    std::string report = ReadPipe(pipeFds[0], 5000, "\n");
    uint64_t stopAt = U_GetTickCount64();
    EXPECT_EQ(report, "stop\n");
    EXPECT_GE(stopAt - started, 300u);

    report = ReadPipe(pipeFds[0], 45000);
    close(pipeFds[0]);
    int status = 0;
    pid_t ended = 0;
    for (uint32_t start = U_GetTickCount(); ended == 0 && U_TickElapsed(start, U_GetTickCount()) < 5000; U_Sleep(10))
        ended = waitpid(pid, &status, WNOHANG);
    if (ended != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the guard did not end the child";
    }
    uint64_t endAt = U_GetTickCount64();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_GE(endAt - stopAt, 29900u);
    EXPECT_LT(endAt - stopAt, 40000u);
    EXPECT_TRUE(Contains(report, "***** [ASSERT] false failed in RestartAppLegacy")) << report;

    std::string trace = board.current();
    size_t delayed = LineAt(trace, "[5][Utils   ] === RestartApp button (delayed for 300 ms) ===\n");
    size_t restart = LineAt(trace, "[5][Utils   ] === RestartApp button ===\n");
    ASSERT_NE(delayed, std::string::npos) << trace;
    ASSERT_NE(restart, std::string::npos) << trace;
    EXPECT_LT(delayed, restart);
}

// ---- reboot and factory reset -----------------------------------------------------------------

// A board with "/APP/data", "/tmp" and a reboot stub.
class SystemRebootTest : public ::testing::Test {
protected:
    SystemRebootTest() {
        std::filesystem::create_directories(m_board.root().host("/APP/data"));
        std::filesystem::create_directories(m_board.root().host("/tmp"));
    }
    std::string Host(const std::string& boardPath) const { return m_board.root().host(boardPath); }
    // True when the file exists and is empty.
    bool IsEmptyFile(const std::string& boardPath) const {
        return S_ISREG(ModeOf(Host(boardPath))) && ReadFile(Host(boardPath)).empty();
    }

    TraceSandbox m_board;
    ToolStub m_reboot{m_board.root(), "/sbin/reboot"};
};

TEST_F(SystemRebootTest, RebootMarksRunsTheCommandAndLeavesTheChannel) {
    for (int rebootStatus : {0, 1}) {
        SCOPED_TRACE(rebootStatus);
        m_reboot.SetStatus(rebootStatus);
        m_reboot.Clear();
        std::filesystem::remove(Host("/tmp/zx/reboot"));
        std::ofstream(Host("/APP/data/software_reboot")) << "from an earlier boot";

        RebootSystem("x");
        EXPECT_TRUE(IsEmptyFile("/APP/data/software_reboot"));
        ASSERT_EQ(m_reboot.Calls().size(), 1u);
        EXPECT_TRUE(m_reboot.Calls()[0].empty());
        mode_t fifo = ModeOf(Host("/tmp/zx/reboot"));
        EXPECT_TRUE(S_ISFIFO(fifo));
        EXPECT_EQ(fifo & 07777, 0600u);
        EXPECT_FALSE(std::filesystem::exists(Host("/APP/data/factory")));
    }
    std::string trace = m_board.current();
    EXPECT_EQ(CountLines(trace, "[5][Utils   ] === RebootSystem x ==="), 2u) << trace;
    EXPECT_EQ(CountLines(trace, "reboot failed: 1"), 1u) << trace;
}

TEST_F(SystemRebootTest, FactoryResetMarksBothAndReboots) {
    FactoryReset("web");
    EXPECT_TRUE(IsEmptyFile("/APP/data/factory"));
    EXPECT_TRUE(IsEmptyFile("/APP/data/software_reboot"));
    EXPECT_EQ(m_reboot.Calls().size(), 1u);
    std::string trace = m_board.current();
    size_t factory = LineAt(trace, "[5][Utils   ] === FactoryReset web ===\n");
    size_t reboot = LineAt(trace, "[5][Utils   ] === RebootSystem requested by FactoryReset() ===\n");
    ASSERT_NE(factory, std::string::npos) << trace;
    ASSERT_NE(reboot, std::string::npos) << trace;
    EXPECT_LT(factory, reboot);
}

TEST_F(SystemRebootTest, DelayedOperationsReturnAtOnceAndRunOnTheirThreads) {
    // The stub takes three seconds: a caller that waited for it would be held that long, which
    // even a loaded machine does not come near for two thread starts.
    m_reboot.SleepFirst("3");
    uint32_t start = U_GetTickCount();
    RebootSystemAsync(0, "remote");
    FactoryResetAsync(50, "button");
    EXPECT_LT(U_TickElapsed(start, U_GetTickCount()), 2500u);
    ASSERT_TRUE(WaitForRuns(m_reboot, 2));
    ASSERT_TRUE(WaitNoThreadNamed("RebootSystem"));
    ASSERT_TRUE(WaitNoThreadNamed("FactoryReset"));
    EXPECT_TRUE(IsEmptyFile("/APP/data/factory"));
    std::string trace = m_board.current();
    EXPECT_EQ(CountLines(trace, "=== RebootSystem remote (delayed for 0 ms) ==="), 1u) << trace;
    EXPECT_EQ(CountLines(trace, "=== RebootSystem remote ==="), 1u) << trace;
    EXPECT_EQ(CountLines(trace, "=== FactoryReset button (delayed for 50 ms) ==="), 1u) << trace;
    EXPECT_EQ(CountLines(trace, "=== RebootSystem requested by FactoryReset() ==="), 1u) << trace;
}

// ---- passwords --------------------------------------------------------------------------------

class SystemPasswdTest : public ::testing::Test {
protected:
    SystemPasswdTest() { m_passwd.RecordStdin(); }
    void FactoryMac(const std::string& line) { WriteBoardFile(m_board, "/etc/mac_addr_eth0", line); }

    TraceSandbox m_board;
    ToolStub m_passwd{m_board.root(), "/usr/bin/passwd"};
};

// The password the board derives from its MAC text and the product's build setting.
std::string ExpectedRootPassword(const std::string& mac) {
    std::string seed = mac.substr(0, 9) + TOLM_ROOT_PASSWD_INFIX + mac.substr(9);
    char digest[U_MD5_HEXA_LEN + 1];
    EXPECT_EQ(U_Md5sumAsHexaStr(seed.data(), seed.size(), digest, sizeof digest), 0);
    return std::string(digest, 12);
}

TEST_F(SystemPasswdTest, RootPasswordGoesToTheToolOnlyOnItsInput) {
    FactoryMac("0011aabbccdd\n");
    UpdateRootPasswd("eth0");
    std::string password = ExpectedRootPassword("00:11:AA:BB:CC:DD");
    ASSERT_EQ(password.size(), 12u);
    EXPECT_EQ(password.find_first_not_of("0123456789abcdef"), std::string::npos) << password;

    ASSERT_EQ(m_passwd.Calls().size(), 1u);
    EXPECT_EQ(m_passwd.Calls()[0], std::vector<std::string>{"root"});
    EXPECT_EQ(m_passwd.Stdin(), password + "\n" + password + "\n");
    std::string trace = m_board.current();
    EXPECT_EQ(CountLines(trace, "[5][Utils   ] Update password for user: root"), 1u) << trace;
    EXPECT_FALSE(Contains(trace, password)) << trace;
    EXPECT_FALSE(Contains(trace, "failed")) << trace;
}

TEST_F(SystemPasswdTest, ADifferentBoardGetsADifferentPassword) {
    FactoryMac("0011aabbccde\n");
    UpdateRootPasswd("eth0");
    std::string password = ExpectedRootPassword("00:11:AA:BB:CC:DE");
    EXPECT_NE(password, ExpectedRootPassword("00:11:AA:BB:CC:DD"));
    EXPECT_EQ(m_passwd.Stdin(), password + "\n" + password + "\n");
}

TEST_F(SystemPasswdTest, WithoutMacAddressThePasswordStays) {
    AssertCapture asserts;
    UpdateRootPasswd("nosuchif0");
    EXPECT_TRUE(m_passwd.Calls().empty());
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_TRUE(Contains(asserts.messages()[0], "!mac_addr.empty()")) << asserts.messages()[0];
    EXPECT_TRUE(Contains(m_board.current(), "[4][Utils   ] No hardware address for nosuchif0")) << m_board.current();
}

TEST_F(SystemPasswdTest, AFailingToolIsLoggedWithoutThePassword) {
    m_passwd.SetStatus(1);
    ChangePasswd("root", "s3cret-Pass");
    EXPECT_EQ(m_passwd.Stdin(), "s3cret-Pass\ns3cret-Pass\n");
    std::string trace = m_board.current();
    EXPECT_EQ(CountLines(trace, "Password update failed for user: root (0, exit status 1)"), 1u) << trace;
    EXPECT_FALSE(Contains(trace, "s3cret")) << trace;
}

TEST_F(SystemPasswdTest, AUserNameThatReadsAsAnOptionIsRefused) {
    for (const char* user : {"-d", "", "../root", "ro\not"}) {
        SCOPED_TRACE(user);
        ChangePasswd(user, "pw");
    }
    EXPECT_TRUE(m_passwd.Calls().empty());
    EXPECT_EQ(CountLines(m_board.current(), "Password not updated: invalid user name"), 4u) << m_board.current();
}

// ---- commands ---------------------------------------------------------------------------------

class SystemCommandTest : public ::testing::Test {
protected:
    SystemCommandTest() {
        std::filesystem::create_directories(m_board.root().host("/tmp"));
        tolmtest::LinkIntoSandbox(m_board.root(), "/bin/echo", "/bin/echo");
        tolmtest::LinkIntoSandbox(m_board.root(), "/usr/bin/true", "/bin/true");
    }
    TraceSandbox m_board;
};

TEST_F(SystemCommandTest, OutputOfFixedCommandLines) {
    struct Case {
        const char* line;
        const char* output;
    } cases[] = {
        {"echo a b", "a b\n"},
        {"/bin/echo  two  blanks", "two blanks\n"},
        {"true", ""},
        // No shell: its characters are plain arguments.
        {"echo $HOME;true", "$HOME;true\n"},
        {"nosuchtool x", "ERROR"},
        {"/bin/nosuchtool", "ERROR"},
        {"", "ERROR"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exec_cmd(c.line), c.output) << c.line;
    EXPECT_EQ(exec_argv({"echo", "one arg; with blanks"}), "one arg; with blanks\n");
    EXPECT_EQ(exec_argv({}), "ERROR");
    // The output files are gone.
    EXPECT_TRUE(std::filesystem::is_empty(m_board.root().host("/tmp")));
}

TEST_F(SystemCommandTest, Md5OfAFile) {
    WriteBoardFile(m_board, "/APP/data/abc", "abc");
    EXPECT_EQ(GetMd5Sum("/APP/data/abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(GetMd5Sum("/APP/data/missing"), "");
    EXPECT_EQ(GetMd5Sum("/APP/data"), "");
}

// ---- files ------------------------------------------------------------------------------------

TEST(SystemFileTest, PppUptimeFromItsPidFile) {
    TraceSandbox board;
    EXPECT_EQ(GetPppUptime("ppp0"), 0);
    WriteBoardFile(board, "/var/run/ppp0.pid", "1234\n");
    timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= 100;
    times[1] = times[0];
    ASSERT_EQ(utimes(board.root().host("/var/run/ppp0.pid").c_str(), times), 0);
    long uptime = GetPppUptime("ppp0");
    EXPECT_GE(uptime, 99);
    EXPECT_LE(uptime, 102);
    // A file dated ahead of the clock gives no uptime, not a negative one.
    times[0].tv_sec += 1000;
    times[1] = times[0];
    ASSERT_EQ(utimes(board.root().host("/var/run/ppp0.pid").c_str(), times), 0);
    EXPECT_EQ(GetPppUptime("ppp0"), 0);
}

TEST(SystemFileTest, FsyncOfAFile) {
    TraceSandbox board;
    WriteBoardFile(board, "/APP/data/f", "data");
    FsyncFile("/APP/data/f");
    EXPECT_FALSE(Contains(board.current(), "Cannot")) << board.current();
    FsyncFile("/APP/data/missing");
    EXPECT_FALSE(std::filesystem::exists(board.root().host("/APP/data/missing")));
    EXPECT_EQ(CountLines(board.current(), "[7][Utils   ] "), 1u) << board.current();
    EXPECT_TRUE(Contains(board.current(), "Cannot open: /APP/data/missing\n")) << board.current();
}

TEST(SystemFileTest, FirstLineOfAFile) {
    struct Case {
        const char* content;
        const char* line;
        bool logged;
    } cases[] = {
        {"abc\ndef\n", "abc", false},
        {"abc", "abc", false},
        {"\nabc\n", "", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        TraceSandbox board;
        WriteBoardFile(board, "/APP/data/f", c.content);
        EXPECT_EQ(GetFirstLine("/APP/data/f"), c.line);
        EXPECT_EQ(Contains(board.current(), "Can't read file: /APP/data/f\n"), c.logged) << board.current();
    }
    TraceSandbox board;
    AssertCapture asserts;
    EXPECT_EQ(GetFirstLine("/APP/data/missing"), "");
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_TRUE(Contains(asserts.messages()[0], "***** [ASSERT] Open failed 2 in GetFirstLine ("))
        << asserts.messages()[0];
}

TEST(SystemFileTest, EntriesOfADirectoryByType) {
    namespace fs = std::filesystem;
    TraceSandbox board;
    std::string dir = board.root().host("/APP/data/d");
    fs::create_directories(dir + "/sub");
    std::ofstream(dir + "/file") << "x";
    fs::create_symlink("file", dir + "/to-file");
    fs::create_symlink("sub", dir + "/to-sub");
    fs::create_symlink("nothing", dir + "/broken");
    auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(sorted(GetFilesInDir("/APP/data/d", fs::file_type::regular)),
              (std::vector<std::string>{"file", "to-file"}));
    EXPECT_EQ(sorted(GetFilesInDir("/APP/data/d", fs::file_type::directory)),
              (std::vector<std::string>{"sub", "to-sub"}));
    EXPECT_TRUE(GetFilesInDir("/APP/data/d/file", fs::file_type::regular).empty());
    EXPECT_TRUE(GetFilesInDir("/APP/data/none", fs::file_type::regular).empty());
}

TEST(SystemFileTest, DirectoryAndNameOfAPath) {
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
    } cases[] = {
        {"/tmp/x.log", "/tmp/", "x.log"}, {"x.log", "", "x.log"}, {"/tmp/", "/tmp/", ""}, {"/", "/", ""}, {"", "", ""},
        {"./data/a/b", "./data/a/", "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetDirectory(c.path), c.directory) << c.path;
        EXPECT_EQ(GetFilename(c.path), c.name) << c.path;
    }
}

// ---- time stamps ------------------------------------------------------------------------------

TEST(SystemTimeTest, TimeStampsInLocalTime) {
    tolmtest::ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    const time_t t = 1700000000; // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(GetTimeString(t), "2023-11-14T23:13:20");
    EXPECT_EQ(GetTimeString(t, "%Y%m%d-%H%M%S"), "20231114-231320");
    EXPECT_EQ(__CurrentTime("%H", t), "23");
    // A result that does not fit in 79 characters is empty.
    EXPECT_EQ(__CurrentTime(std::string(79, 'x'), t), std::string(79, 'x'));
    EXPECT_EQ(__CurrentTime(std::string(80, 'x'), t), "");
    EXPECT_EQ(GetCurrentTime().size(), 19u);
    EXPECT_EQ(GetCurrentTime("%Y").size(), 4u);
    std::string fileStamp = FileGetCurrentTime();
    ASSERT_EQ(fileStamp.size(), 15u);
    EXPECT_EQ(fileStamp[8], '-');
}

} // namespace

} // namespace system_test
