#include "foundation/base/Process.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace process_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::LogCapture;
using tolmtest::SandboxRoot;
using tolmtest::TempDir;

class ProcessTest : public ::testing::Test {
protected:
    ProcessTest() { std::filesystem::create_directories(m_root.host("/tmp")); }

    // A shell script at a board path of the sandbox.
    void Script(const std::string& boardPath, const std::string& body) {
        std::string host = m_root.dir().write(boardPath.substr(1), "#!/bin/sh\n" + body + "\n");
        ASSERT_EQ(chmod(host.c_str(), 0755), 0);
    }
    // A board path of the sandbox that is a link to a program of the host.
    void Link(const std::string& boardPath, const std::string& hostProgram) {
        std::filesystem::path host = m_root.host(boardPath);
        std::filesystem::create_directories(host.parent_path());
        std::filesystem::create_symlink(hostProgram, host);
    }
    std::string Out() const { return TempDir::read(m_root.host(m_out)); }
    void SetOut(const std::string& content) { m_root.dir().write(m_out.substr(1), content); }

    SandboxRoot m_root;
    TempDir m_tmp;
    // The redirection file, a board path.
    const std::string m_out = "/tmp/out.txt";
};

// A program started by the test itself in a session of its own; its pid, or 0.
int SpawnInASessionOfItsOwn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ) != 0)
        pid = 0;
    posix_spawnattr_destroy(&attr);
    return pid;
}

void StartOrFail(U_Process* p, const std::vector<const char*>& argv) {
    ASSERT_EQ(U_ProcessInitEx(p, static_cast<unsigned>(argv.size()), argv.data(), nullptr, 0), 0);
    ASSERT_EQ(U_ProcessStart(p), 0);
}

TEST_F(ProcessTest, ExitStatusesOfBothForms) {
    Script("/bin/ret", "exit \"$1\"");
    for (const char* code : {"0", "1", "7", "255"}) {
        int status = -2;
        std::string line = std::string("/bin/ret ") + code;
        EXPECT_EQ(U_ProcessRunAndWaitFromCmdLineEx(line.c_str(), nullptr, 0, &status, nullptr, nullptr), 0);
        EXPECT_EQ(status, atoi(code)) << line;

        const char* argv[] = {"/bin/ret", code};
        status = -2;
        EXPECT_EQ(U_ProcessRunAndWaitEx(2, argv, nullptr, 0, &status, nullptr, nullptr), 0);
        EXPECT_EQ(status, atoi(code)) << line;
    }
}

TEST_F(ProcessTest, FailuresBeforeTheProgramRunsAreTheExitStatus) {
    Script("/bin/ok", "exit 0");
    m_root.dir().write("bin/plain", "not executable\n");
    std::string garbage = m_root.dir().write("bin/garbage", std::string("\x7f\x01\x02 no program\n"));
    ASSERT_EQ(chmod(garbage.c_str(), 0755), 0);
    std::string orphan = m_root.dir().write("bin/orphan", "#!/nonexistent/interpreter\n");
    ASSERT_EQ(chmod(orphan.c_str(), 0755), 0);
    std::filesystem::create_directories(m_root.host("/bin/folder"));
    struct Case {
        const char* cmdLine;
        const char* workDir;
        int exitStatus;
    } cases[] = {
        {"/bin/none", nullptr, ENOENT},                      // no such program
        {"/bin/plain", nullptr, EACCES},                     // not executable
        {"/bin/folder", nullptr, EACCES},                    // a folder
        {"/bin/garbage", nullptr, ENOEXEC},                  // executable, but no program the kernel knows
        {"/bin/orphan", nullptr, ENOENT},                    // its interpreter is missing
        {"/bin/ok", "/nonexistent-dir-of-the-test", ENOENT}, // no working directory
        {"/bin/ok", nullptr, 0},
    };
    for (const Case& c : cases) {
        LogCapture log(0);
        int status = -2;
        EXPECT_EQ(U_ProcessRunAndWaitFromCmdLineEx(c.cmdLine, c.workDir, 0, &status, nullptr, nullptr), 0);
        EXPECT_EQ(status, c.exitStatus) << c.cmdLine;
        std::string line = std::string("[_InChildStart] Erreur lors du lancement du processus ") + c.cmdLine + " (" +
                           std::to_string(c.exitStatus) + ")";
        EXPECT_EQ(log.contains(line), c.exitStatus != 0) << c.cmdLine;
    }
}

TEST_F(ProcessTest, AbsoluteProgramsComeFromTheBoardRootRelativeOnesFromTheWorkingDirectory) {
    Script("/bin/where", "echo \"$0\"");
    int status = -2;
    EXPECT_EQ(U_ProcessRunAndWaitFromCmdLineEx("/bin/where", nullptr, U_PROCESS_REDIRECT_STDOUT, &status, m_out.c_str(),
                                               nullptr),
              0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Out(), m_root.host("/bin/where") + "\n");

    TempDir work;
    std::string local = work.write("local.sh", "#!/bin/sh\npwd\n");
    ASSERT_EQ(chmod(local.c_str(), 0755), 0);
    EXPECT_EQ(U_ProcessRunAndWaitFromCmdLineEx("./local.sh", work.path().c_str(), U_PROCESS_REDIRECT_STDOUT, &status,
                                               m_out.c_str(), nullptr),
              0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Out(), std::filesystem::canonical(work.path()).string() + "\n");
}

TEST_F(ProcessTest, CommandLinesSplitAtEveryBlankWithoutShell) {
    Script("/bin/args", "echo \"$#:$1:$2:$3\"");
    struct Case {
        std::string cmdLine;
        int result;
        std::string out;
    } cases[] = {
        {"/bin/args a  b", 0, "3:a::b\n"},
        {"/bin/args $HOME;x 'q r'", 0, "3:$HOME;x:'q:r'\n"},
        {"/bin/args" + std::string(254, ' ') + "x", 0, "254:::\n"},
        {"/bin/args" + std::string(255, ' ') + "x", EWRANGE, ""},
    };
    for (const Case& c : cases) {
        SetOut("");
        int status = -2;
        EXPECT_EQ(U_ProcessRunAndWaitFromCmdLineEx(c.cmdLine.c_str(), nullptr, U_PROCESS_REDIRECT_STDOUT, &status,
                                                   m_out.c_str(), nullptr),
                  c.result)
            << c.cmdLine;
        EXPECT_EQ(Out(), c.out) << c.cmdLine;
    }
}

TEST_F(ProcessTest, PreparingRefusesBadArguments) {
    U_Process p;
    const char* good[] = {"/bin/true", "x"};
    const char* empty[] = {"/bin/true", ""};
    const char* null[] = {"/bin/true", nullptr};
    std::vector<const char*> many(256, "a");
    EXPECT_EQ(U_ProcessInitEx(nullptr, 2, good, nullptr, 0), EWINVAL);
    EXPECT_EQ(U_ProcessInitEx(&p, 0, good, nullptr, 0), EWINVAL);
    EXPECT_EQ(U_ProcessInitEx(&p, 2, nullptr, nullptr, 0), EWINVAL);
    EXPECT_EQ(U_ProcessInitEx(&p, 2, empty, nullptr, 0), EWINVAL);
    EXPECT_EQ(U_ProcessInitEx(&p, 2, null, nullptr, 0), EWINVAL);
    EXPECT_EQ(U_ProcessInitEx(&p, 256, many.data(), nullptr, 0), EWRANGE);
    EXPECT_EQ(U_ProcessInitEx(&p, 255, many.data(), nullptr, 0), 0);
    EXPECT_EQ(p.argc, 255);
    EXPECT_EQ(U_ProcessClean(&p), 0);
    EXPECT_EQ(U_ProcessInitFromCmdLineEx(&p, "", nullptr, 0), EWINVAL);
    EXPECT_EQ(U_ProcessInitFromCmdLineEx(&p, nullptr, nullptr, 0), EWINVAL);
    EXPECT_EQ(U_ProcessInitFromCmdLineEx(nullptr, "/bin/true", nullptr, 0), EWINVAL);
    EXPECT_EQ(U_ProcessSetRedirectionStdout(nullptr, "/x"), EWINVAL);
    EXPECT_EQ(U_ProcessStart(nullptr), EWINVAL);
    U_Process zero{};
    EXPECT_EQ(U_ProcessStart(&zero), EWINVAL);
    EXPECT_EQ(U_ProcessClean(nullptr), EWINVAL);
}

TEST_F(ProcessTest, RedirectionTruncatesAppendsOrDiscards) {
    Script("/bin/say", "echo out; echo err >&2");
    struct Case {
        uint32_t flags;
        bool toStderrFile;
        const char* expected;
    } cases[] = {
        {U_PROCESS_REDIRECT_STDOUT | U_PROCESS_STDERR_TO_NULL, false, "out\n"},
        {U_PROCESS_APPEND_STDOUT | U_PROCESS_STDERR_TO_NULL, false, "old\nout\n"},
        {U_PROCESS_REDIRECT_STDOUT | U_PROCESS_APPEND_STDOUT | U_PROCESS_STDERR_TO_NULL, false, "out\n"},
        {U_PROCESS_REDIRECT_STDERR | U_PROCESS_STDOUT_TO_NULL, true, "err\n"},
        {U_PROCESS_APPEND_STDERR | U_PROCESS_STDOUT_TO_NULL, true, "old\nerr\n"},
        {U_PROCESS_REDIRECT_STDOUT | U_PROCESS_STDOUT_TO_NULL | U_PROCESS_STDERR_TO_NULL, false, "old\n"},
        {U_PROCESS_APPEND_STDERR | U_PROCESS_STDERR_TO_NULL | U_PROCESS_STDOUT_TO_NULL, true, "old\n"},
    };
    for (const Case& c : cases) {
        SetOut("old\n");
        int status = -2;
        const char* file = m_out.c_str();
        EXPECT_EQ(U_ProcessRunAndWaitFromCmdLineEx("/bin/say", nullptr, c.flags, &status,
                                                   c.toStderrFile ? nullptr : file, c.toStderrFile ? file : nullptr),
                  0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Out(), c.expected) << std::hex << c.flags;
    }

    // Both streams into one file, which is created.
    const std::string both = "/tmp/both.txt";
    int status = -2;
    EXPECT_EQ(U_ProcessRunAndWaitFromCmdLineEx("/bin/say", nullptr, U_PROCESS_REDIRECT_STDOUT | U_PROCESS_APPEND_STDERR,
                                               &status, both.c_str(), both.c_str()),
              0);
    EXPECT_EQ(TempDir::read(m_root.host(both)), "out\nerr\n");

    // A file that cannot be opened is the child's failure.
    const std::string lost = "/tmp/missing/dir/out.txt";
    EXPECT_EQ(U_ProcessRunAndWaitFromCmdLineEx("/bin/say", nullptr, U_PROCESS_REDIRECT_STDOUT, &status, lost.c_str(),
                                               nullptr),
              0);
    EXPECT_EQ(status, ENOENT);
}

TEST_F(ProcessTest, RedirectionFilesAreBoardPathsPrivateToUsAndNeverFollowALink) {
    Script("/bin/say", "echo out; echo err >&2");
    TempDir work;
    struct Case {
        const char* path;    // as the caller gives it
        std::string host;    // where the output lands
        const char* workDir; // the child's
    } cases[] = {
        // An absolute path is a board path: it lands under the root, never at the host's /tmp.
        {"/tmp/said.txt", m_root.host("/tmp/said.txt"), nullptr},
        // A relative one stays relative to the child's working directory.
        {"said.txt", work.file("said.txt"), work.path().c_str()},
    };
    for (const Case& c : cases) {
        for (uint32_t flags : {U_PROCESS_REDIRECT_STDOUT, U_PROCESS_APPEND_STDOUT}) {
            std::filesystem::remove(c.host);
            int status = -2;
            EXPECT_EQ(U_ProcessRunAndWaitFromCmdLineEx("/bin/say", c.workDir, flags | U_PROCESS_STDERR_TO_NULL, &status,
                                                       c.path, nullptr),
                      0);
            EXPECT_EQ(status, 0) << c.path;
            EXPECT_EQ(TempDir::read(c.host), "out\n") << c.path;
            // Created for this process alone, whatever the creation mask lets through.
            EXPECT_EQ(TempDir::mode(c.host), "600") << c.path;
        }
    }

    // A link planted at the file's name is refused, and what it points to is left as it was.
    const std::string victim = m_tmp.write("victim.txt", "precious\n");
    const std::string link = "/tmp/link.txt";
    struct LinkCase {
        uint32_t flags;
        const char* out;
        const char* err;
    } linkCases[] = {
        {U_PROCESS_REDIRECT_STDOUT, link.c_str(), nullptr},
        {U_PROCESS_APPEND_STDOUT, link.c_str(), nullptr},
        {U_PROCESS_REDIRECT_STDERR | U_PROCESS_STDOUT_TO_NULL, nullptr, link.c_str()},
        {U_PROCESS_APPEND_STDERR | U_PROCESS_STDOUT_TO_NULL, nullptr, link.c_str()},
    };
    for (const LinkCase& c : linkCases) {
        std::filesystem::remove(m_root.host(link));
        std::filesystem::create_symlink(victim, m_root.host(link));
        int status = -2;
        EXPECT_EQ(U_ProcessRunAndWaitFromCmdLineEx("/bin/say", nullptr, c.flags, &status, c.out, c.err), 0);
        EXPECT_EQ(status, ELOOP) << std::hex << c.flags;
        EXPECT_EQ(TempDir::read(victim), "precious\n") << std::hex << c.flags;
    }
}

TEST_F(ProcessTest, InputReachesTheProgramOnItsStandardInput) {
    // The program sees the bytes, then end of file; its exit status says it got no more.
    Script("/bin/echoin", "cat; read -r extra && exit 9; exit 0");
    const char* argv[] = {"/bin/echoin"};
    struct Case {
        std::string input;
    } cases[] = {{"secret\nsecret\n"}, {""}, {std::string(U_PROCESS_MAX_INPUT, 'x')}};
    for (const Case& c : cases) {
        SetOut("old\n");
        int status = -2;
        EXPECT_EQ(U_ProcessRunWithInputAndWaitEx(1, argv, nullptr, U_PROCESS_REDIRECT_STDOUT, c.input.data(),
                                                 c.input.size(), &status, m_out.c_str(), nullptr),
                  0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Out(), c.input) << c.input.size();
    }

    // An input that might not fit the pipe at once runs nothing.
    std::string tooLong(U_PROCESS_MAX_INPUT + 1, 'x');
    SetOut("old\n");
    int status = -2;
    EXPECT_EQ(U_ProcessRunWithInputAndWaitEx(1, argv, nullptr, U_PROCESS_REDIRECT_STDOUT, tooLong.data(),
                                             tooLong.size(), &status, m_out.c_str(), nullptr),
              EWBUF2SHORT);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(Out(), "old\n");
    EXPECT_EQ(U_ProcessRunWithInputAndWaitEx(1, argv, nullptr, 0, nullptr, 1, &status, nullptr, nullptr), EWINVAL);

    // A program that reads nothing still ends, and its status comes back.
    Script("/bin/deaf", "exit 3");
    const char* deaf[] = {"/bin/deaf"};
    EXPECT_EQ(U_ProcessRunWithInputAndWaitEx(1, deaf, nullptr, 0, "abc", 3, &status, nullptr, nullptr), 0);
    EXPECT_EQ(status, 3);
}

TEST_F(ProcessTest, AFileWithoutItsFlagIsAssertedAndIgnored) {
    Script("/bin/say", "echo out");
    SetOut("old\n");
    AssertCapture asserts;
    int status = -2;
    EXPECT_EQ(U_ProcessRunAndWaitFromCmdLineEx("/bin/say", nullptr, U_PROCESS_STDOUT_TO_NULL, &status, m_out.c_str(),
                                               nullptr),
              0);
    EXPECT_EQ(Out(), "old\n");
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find(
                  "p->filepathStdout == NULL || (p->flags & (U_PROCESS_APPEND_STDOUT | U_PROCESS_REDIRECT_STDOUT))"),
              std::string::npos);
}

TEST_F(ProcessTest, DescriptorsOfTheGatewayAreClosedInTheChild) {
    // A descriptor opened without close-on-exec, as another thread or library might hold one.
    int fd = open(m_tmp.write("held.txt", "x").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 200), 200);
    close(fd);
    Script("/bin/fds", "for f in 1 200; do [ -e /proc/$$/fd/$f ] && echo $f; done; exit 0");
    int status = -2;
    EXPECT_EQ(U_ProcessRunAndWaitFromCmdLineEx("/bin/fds", nullptr, U_PROCESS_REDIRECT_STDOUT, &status, m_out.c_str(),
                                               nullptr),
              0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Out(), "1\n");
    EXPECT_EQ(fcntl(200, F_GETFD), 0); // still open in the gateway
    close(200);
}

TEST_F(ProcessTest, AKilledChildEndsWithMinusOne) {
    Script("/bin/hold", "exec sleep 30");
    for (bool force : {true, false}) {
        U_Process p;
        StartOrFail(&p, {"/bin/hold"});
        EXPECT_TRUE(U_ProcessIsRunning(&p));
        EXPECT_GT(U_ProcessGetPid(&p), 0);
        EXPECT_EQ(U_ProcessTerminate(&p, force), 0);
        int status = 0;
        int err = -2;
        EXPECT_TRUE(U_ProcessWaitEx(&p, 5000, &status, &err));
        EXPECT_EQ(err, 0);
        EXPECT_EQ(status, -1);
        EXPECT_FALSE(U_ProcessIsRunning(&p));
        // The pid of a collected child may belong to someone else now: it is not signalled.
        EXPECT_EQ(U_ProcessSignal(&p, SIGKILL), ESRCH);
        // A second wait gives the stored status.
        status = 0;
        EXPECT_TRUE(U_ProcessWaitEx(&p, 0, &status, &err));
        EXPECT_EQ(status, -1);
        EXPECT_EQ(0, U_ProcessClean(&p));
    }
}

// A child asked to end with its parent is killed when the thread that started it ends (the
// process's end by a kill among those ends); one started without the flag runs on.
TEST_F(ProcessTest, AChildStartedToEndWithItsParentEndsWithTheThreadThatStartedIt) {
    Script("/bin/hold", "exec sleep 30");
    U_Process bound;
    U_Process unbound;
    std::thread starter([&] {
        const char* argv[] = {"/bin/hold"};
        ASSERT_EQ(U_ProcessInitEx(&bound, 1, argv, nullptr, U_PROCESS_END_WITH_PARENT), 0);
        ASSERT_EQ(U_ProcessStart(&bound), 0);
        ASSERT_EQ(U_ProcessInitEx(&unbound, 1, argv, nullptr, 0), 0);
        ASSERT_EQ(U_ProcessStart(&unbound), 0);
    });
    starter.join();
    int status = 0;
    int err = -2;
    EXPECT_TRUE(U_ProcessWaitEx(&bound, 10000, &status, &err)) << err;
    EXPECT_EQ(status, -1) << "ended by its signal";
    EXPECT_TRUE(U_ProcessIsRunning(&unbound));
    EXPECT_EQ(U_ProcessTerminate(&unbound, true), 0);
    EXPECT_TRUE(U_ProcessWaitEx(&unbound, 5000, nullptr, nullptr));
    EXPECT_EQ(U_ProcessClean(&bound), 0);
    EXPECT_EQ(U_ProcessClean(&unbound), 0);
}

TEST_F(ProcessTest, WaitingWithTimeLimits) {
    Script("/bin/two", "exec sleep 2");
    U_Process p;
    StartOrFail(&p, {"/bin/two"});
    int err = -2;
    EXPECT_FALSE(U_ProcessWaitEx(&p, 0, nullptr, &err));
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_FALSE(U_ProcessWaitEx(&p, 4294967000u, nullptr, &err));
    EXPECT_EQ(err, EWINVAL);
    uint32_t start = U_GetTickCount();
    EXPECT_FALSE(U_ProcessWaitEx(&p, 1000, nullptr, &err));
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_GE(U_TickElapsed(start, U_GetTickCount()), 1000u);
    int status = -2;
    EXPECT_TRUE(U_ProcessWaitEx(&p, U_INFINITE_TIMEOUT, &status, &err));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(0, U_ProcessClean(&p));

    U_Process none{};
    EXPECT_FALSE(U_ProcessWaitEx(&none, 0, nullptr, &err));
    EXPECT_EQ(err, EWINVAL);
    EXPECT_FALSE(U_ProcessWaitEx(nullptr, 0, nullptr, &err));
    EXPECT_EQ(err, EWINVAL);
    // A process that is not our child cannot be waited for.
    ASSERT_EQ(U_ProcessOpenFromPid(&none, getppid()), 0);
    EXPECT_FALSE(U_ProcessWaitEx(&none, 0, nullptr, &err));
    EXPECT_EQ(err, ECHILD);
}

TEST_F(ProcessTest, RunAndWaitKillsAToolThatOutlivesItsLimit) {
    Script("/bin/stuck", "echo $$ > \"$1\"; exec sleep 30");
    std::string pidFile = m_tmp.file("stuck.pid");
    const char* argv[] = {"/bin/stuck", pidFile.c_str()};
    int status = 0;
    EXPECT_EQ(U_ProcessRunAndWaitEx(2, argv, nullptr, 0, &status, nullptr, nullptr, 4294967000u), EWINVAL);
    EXPECT_FALSE(std::filesystem::exists(pidFile)); // refused before anything ran

    uint32_t start = U_GetTickCount();
    EXPECT_EQ(U_ProcessRunAndWaitEx(2, argv, nullptr, 0, &status, nullptr, nullptr, 300), EWTIMEDOUT);
    uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
    EXPECT_GE(elapsed, 300u);
    EXPECT_LT(elapsed, 10000u);
    EXPECT_EQ(status, -1);
    int pid = atoi(TempDir::read(pidFile).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), -1); // killed and collected: no zombie left
    EXPECT_EQ(errno, ESRCH);
}

// A long archive or firmware script runs well past the limit of the board tools: without a limit
// given, the run waits for its end however long it takes.
TEST_F(ProcessTest, RunAndWaitWithoutLimitOutlastsTheToolLimit) {
    Script("/bin/long", "sleep 150; exit 4");
    const char* argv[] = {"/bin/long", "x"};
    int status = 0;
    uint32_t start = U_GetTickCount();
    EXPECT_EQ(U_ProcessRunAndWaitEx(2, argv, nullptr, 0, &status, nullptr, nullptr), 0);
    EXPECT_GE(U_TickElapsed(start, U_GetTickCount()), 150000u);
    EXPECT_EQ(status, 4);
}

TEST_F(ProcessTest, AStartedRecordIsNotStartedOrRedirectedAgain) {
    Script("/bin/ret", "exit \"$1\"");
    U_Process p;
    StartOrFail(&p, {"/bin/ret", "3"});
    EXPECT_EQ(U_ProcessStart(&p), EWALREADY);
    EXPECT_EQ(U_ProcessSetRedirectionStdout(&p, m_out.c_str()), EWSTATE);
    EXPECT_EQ(U_ProcessSetRedirectionStderr(&p, m_out.c_str()), EWSTATE);
    int status = -2;
    EXPECT_TRUE(U_ProcessWaitEx(&p, U_INFINITE_TIMEOUT, &status, nullptr));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(U_ProcessClean(&p), 0);
    EXPECT_EQ(U_ProcessGetPid(&p), 0);
}

TEST_F(ProcessTest, SeveralThreadsWaitForOneChild) {
    Script("/bin/late", "sleep 0.3; exit 7");
    U_Process p;
    StartOrFail(&p, {"/bin/late"});
    int statuses[3] = {-2, -2, -2};
    bool results[3] = {};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] { results[i] = U_ProcessWaitEx(&p, 5000, &statuses[i], nullptr); });
    }
    for (auto& t : waiters) {
        t.join();
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(results[i]) << i;
        EXPECT_EQ(statuses[i], 7) << i;
    }
    EXPECT_EQ(0, U_ProcessClean(&p));
}

TEST_F(ProcessTest, NamesOfProcesses) {
    char buf[256];
    // Our own process: the first argument of its command line.
    std::ifstream self("/proc/self/cmdline");
    std::string first;
    std::getline(self, first, '\0');
    EXPECT_EQ(U_ProcessGetNameByPid(getpid(), buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), first);
    EXPECT_EQ(U_ProcessGetNameByPid(getpid(), buf, 4), EWBUF2SHORT);

    // A script run by the shell: its short name.
    Script("/bin/scriptname", "while :; do sleep 0.1; done");
    U_Process p;
    StartOrFail(&p, {"/bin/scriptname"});
    // Until the new program has set up its arguments, the command line reads empty.
    int err = EWNOTAUTHORIZED;
    for (int i = 0; i < 100 && err == EWNOTAUTHORIZED; ++i, U_Sleep(20)) {
        err = U_ProcessGetNameByPid(U_ProcessGetPid(&p), buf, sizeof buf);
    }
    EXPECT_EQ(err, 0);
    EXPECT_STREQ(buf, "scriptname");
    EXPECT_EQ(0, U_ProcessTerminate(&p, true));
    U_ProcessWaitEx(&p, 5000, nullptr, nullptr);
    EXPECT_EQ(0, U_ProcessClean(&p));

    EXPECT_EQ(U_ProcessGetNameByPid(0x3FFFFFFF, buf, sizeof buf), EWNOTINIT);
    EXPECT_EQ(U_ProcessGetNameByPid(0, buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_ProcessGetNameByPid(getpid(), nullptr, sizeof buf), EWINVAL);
    EXPECT_EQ(U_ProcessGetNameByPid(getpid(), buf, 0), EWINVAL);
}

TEST_F(ProcessTest, FindingAndSignallingProcessesByName) {
    std::string name = "hN" + std::to_string(getpid());
    Link("/bin/" + name, "/bin/sleep");
    U_Process a;
    U_Process b;
    U_Process elsewhere;
    StartOrFail(&a, {("/bin/" + name).c_str(), "30"});
    StartOrFail(&b, {("/bin/" + name).c_str(), "30"});
    // The same program in a session of its own, as a daemon of the host would be: not seen.
    // (Started here: a child of the process layer leads its group, which cannot open a session.)
    std::string hostPath = m_root.host("/bin/" + name);
    ASSERT_EQ(U_ProcessOpenFromPid(&elsewhere, SpawnInASessionOfItsOwn({hostPath, "30"})), 0);
    // Every program has set up its arguments, and setsid has replaced itself by the program.
    char seen[256];
    const auto named = [&](const U_Process& p) {
        return U_ProcessGetNameByPid(p.pid, seen, sizeof seen) == 0 &&
               std::filesystem::path(seen).filename().string() == name;
    };
    EXPECT_TRUE(tolmtest::WaitFor([&] { return named(a) && named(b) && named(elsewhere); }));
    ASSERT_EQ(U_ProcessGetNameByPid(elsewhere.pid, seen, sizeof seen), 0);
    EXPECT_EQ(std::string(seen), hostPath);

    int pids[4];
    size_t count = 9;
    EXPECT_EQ(U_ProcessGetPidsByName(name.c_str(), pids, 1, &count), EWBUF2SHORT);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(pids[0] == a.pid || pids[0] == b.pid);

    for (const std::string& lookup : {name, "/bin/" + name}) {
        EXPECT_EQ(U_ProcessGetPidsByName(lookup.c_str(), pids, 4, &count), 0) << lookup;
        EXPECT_EQ(count, 2u);
        std::vector<int> found(pids, pids + 2);
        std::sort(found.begin(), found.end());
        std::vector<int> expected = {a.pid, b.pid};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
        EXPECT_EQ(pids[2], -1);
        EXPECT_EQ(pids[3], -1);
    }
    EXPECT_EQ(U_ProcessGetPidsByName("", pids, 4, &count), EWINVAL);
    EXPECT_EQ(U_ProcessGetPidsByName(name.c_str(), nullptr, 4, &count), EWINVAL);
    EXPECT_EQ(U_ProcessGetPidsByName(name.c_str(), pids, 0, &count), EWINVAL);

    EXPECT_EQ(U_ProcessTerminateAll(name.c_str(), true, &count), 0);
    EXPECT_EQ(count, 2u);
    for (U_Process* p : {&a, &b}) {
        int status = 0;
        EXPECT_TRUE(U_ProcessWaitEx(p, 5000, &status, nullptr));
        EXPECT_EQ(status, -1);
        EXPECT_EQ(0, U_ProcessClean(p));
    }
    EXPECT_TRUE(U_ProcessIsRunning(&elsewhere));
    EXPECT_EQ(U_ProcessTerminate(&elsewhere, true), 0);
    EXPECT_TRUE(U_ProcessWaitEx(&elsewhere, 5000, nullptr, nullptr));
    EXPECT_EQ(0, U_ProcessClean(&elsewhere));

    EXPECT_EQ(U_ProcessSignalAll(name.c_str(), SIGKILL, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(ProcessTest, AttachingToAPidFile) {
    struct Case {
        const char* content;
        int result;
        int pid;
    } cases[] = {
        {"1234\n", 0, 1234},
        {"  42 tail", 0, 42},
        {"abc", EWINVAL, 0},
        {"", EWINVAL, 0},
        {"0", EWINVAL, 0},
        {"-5", EWINVAL, 0},
        {"99999999999999999999", EWINVAL, 0},
    };
    for (const Case& c : cases) {
        std::string path = m_tmp.write("p.pid", c.content);
        U_Process p;
        EXPECT_EQ(U_ProcessOpenFromPidFile(&p, path.c_str()), c.result) << c.content;
        if (c.result == 0) {
            EXPECT_EQ(U_ProcessGetPid(&p), c.pid);
        }
    }
    U_Process p;
    EXPECT_EQ(U_ProcessOpenFromPidFile(&p, m_tmp.file("none.pid").c_str()), ENOENT);
    EXPECT_EQ(U_ProcessOpenFromPid(&p, 0), EWINVAL);
    EXPECT_EQ(U_ProcessOpenFromPid(&p, getpid()), 0);
    EXPECT_TRUE(U_ProcessIsRunning(&p));
    EXPECT_EQ(U_ProcessSignal(&p, 0), 0);
    U_Process none{};
    EXPECT_EQ(U_ProcessSignal(&none, 0), EWINVAL);
    EXPECT_FALSE(U_ProcessIsRunning(&none));
}

// ---- a start that shares this process's memory until the program runs ----------------------------

// The name of the thread that starts the child in the signal test: the child carries it (as its
// kernel command name) until its program replaces it.
constexpr const char* kStarterName = "tolm-prestart";

std::atomic<int> s_usr1Runs{0};

void CountUsr1(int) {
    s_usr1Runs.fetch_add(1);
}

// The file that lists the children of one thread of this process.
std::string ChildrenFile(pid_t tid) {
    return "/proc/self/task/" + std::to_string(tid) + "/children";
}

// Read with bare calls: the quicker the look, the likelier a child is seen before its program.
std::vector<int> ChildrenOfThread(pid_t tid) {
    std::vector<int> pids;
    int fd = open(ChildrenFile(tid).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return pids;
    char text[256];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    int pid = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            pid = pid * 10 + (text[i] - '0');
        } else if (pid != 0) {
            pids.push_back(pid);
            pid = 0;
        }
    }
    return pids;
}

// The state letter and the kernel command name of a process ("?" when it cannot be read).
std::pair<char, std::string> StateAndName(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t open = line.find('(');
    size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size())
        return {'?', ""};
    return {line[close + 2], line.substr(open + 1, close - open - 1)};
}

struct CaughtStart {
    bool found = false;         // listed among the starter's children
    bool beforeProgram = false; // stopped while it still carried the starter's name
    int startResult = -2;
    int exitStatus = -2;
};

// Starts `program` from a thread of its own and stops the child with SIGSTOP as soon as it shows
// up. Caught before its program ran, the child is sent SIGUSR1 before it goes on. The child is
// collected only once the signals are sent, so that its pid cannot be someone else's by then.
CaughtStart StartAndCatch(const char* program) {
    CaughtStart caught;
    std::atomic<pid_t> starterTid{0};
    std::atomic<bool> released{false};
    std::thread starter([&] {
        pthread_setname_np(pthread_self(), kStarterName);
        U_Process p;
        caught.startResult = U_ProcessInitEx(&p, 1, &program, nullptr, 0);
        starterTid = gettid();
        if (caught.startResult == 0)
            caught.startResult = U_ProcessStart(&p);
        while (!released)
            std::this_thread::yield();
        if (caught.startResult == 0)
            U_ProcessWaitEx(&p, U_INFINITE_TIMEOUT, &caught.exitStatus, nullptr);
        (void)U_ProcessClean(&p);
    });
    while (starterTid == 0)
        std::this_thread::yield();
    // The child is listed from its birth until it is collected; caught early or late, it is found.
    std::vector<int> children;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (children.empty() && std::chrono::steady_clock::now() < limit)
        children = ChildrenOfThread(starterTid);
    caught.found = !children.empty();
    if (caught.found) {
        int pid = children[0];
        kill(pid, SIGSTOP);
        std::pair<char, std::string> seen;
        tolmtest::WaitFor([&] {
            seen = StateAndName(pid);
            return seen.first == 'T' || seen.first == 'Z' || seen.first == '?';
        });
        caught.beforeProgram = seen.first == 'T' && seen.second == kStarterName;
        if (caught.beforeProgram)
            kill(pid, SIGUSR1);
        kill(pid, SIGCONT);
    }
    released = true;
    starter.join();
    return caught;
}

// The child runs in this process's memory until its program replaces it: a handler of this process
// run there would run on this process's data. A signal that reaches the child before its program
// runs gets its default action, as it would in the program, and the handler never runs.
TEST_F(ProcessTest, ASignalBeforeTheProgramGetsItsDefaultActionNotOurHandler) {
    if (!std::filesystem::exists(ChildrenFile(gettid())))
        GTEST_SKIP() << "this kernel does not list a thread's children in " << ChildrenFile(gettid());
    Link("/bin/true", "/bin/true");
    struct sigaction count {};
    count.sa_handler = CountUsr1;
    sigemptyset(&count.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &count, &previous), 0);
    const std::unique_ptr<struct sigaction, void (*)(struct sigaction*)> restore(
        &previous, [](struct sigaction* action) { sigaction(SIGUSR1, action, nullptr); });
    s_usr1Runs = 0;
    int caughtBefore = 0;
    int attempts = 0;
    for (; attempts < 2000 && caughtBefore < 3; ++attempts) {
        CaughtStart c = StartAndCatch("/bin/true");
        ASSERT_EQ(c.startResult, 0);
        ASSERT_TRUE(c.found) << "attempt " << attempts;
        if (c.beforeProgram) {
            ++caughtBefore;
            EXPECT_EQ(c.exitStatus, -1) << "attempt " << attempts; // ended by SIGUSR1
        } else {
            EXPECT_EQ(c.exitStatus, 0) << "attempt " << attempts;
        }
    }
    EXPECT_EQ(s_usr1Runs, 0);
    EXPECT_GT(caughtBefore, 0) << "no child was caught before its program in " << attempts << " starts";
}

// Opening a FIFO without a reader waits for one. The child waits, as long as it takes; the start
// does not (it gives up waiting for the child's report, as for any child slow to reach its program),
// and the program runs once a reader comes. With a reader already there, nothing waits.
TEST_F(ProcessTest, ARedirectionFileThatWaitsForAReaderHoldsTheChildNotTheStart) {
    Script("/bin/say", "echo out");
    const std::string fifo = "/tmp/fifo";
    ASSERT_EQ(mkfifo(m_root.host(fifo).c_str(), 0600), 0);
    for (bool readerFirst : {true, false}) {
        int reader = readerFirst ? open(m_root.host(fifo).c_str(), O_RDONLY | O_NONBLOCK) : -1;
        U_Process p;
        const char* argv[] = {"/bin/say"};
        ASSERT_EQ(U_ProcessInitEx(&p, 1, argv, nullptr, U_PROCESS_REDIRECT_STDOUT), 0);
        ASSERT_EQ(U_ProcessSetRedirectionStdout(&p, fifo.c_str()), 0);
        std::atomic<bool> started{false};
        int startResult = -2;
        std::thread starter([&] {
            startResult = U_ProcessStart(&p);
            started = true;
        });
        EXPECT_TRUE(tolmtest::WaitFor([&] { return started.load(); }, 30000)) << readerFirst;
        if (reader < 0)
            reader = open(m_root.host(fifo).c_str(), O_RDONLY | O_NONBLOCK); // lets the child (or a stuck start) go on
        ASSERT_GE(reader, 0);
        starter.join();
        EXPECT_EQ(startResult, 0) << readerFirst;
        int status = -2;
        EXPECT_TRUE(U_ProcessWaitEx(&p, 10000, &status, nullptr)) << readerFirst;
        EXPECT_EQ(status, 0) << readerFirst;
        char said[16] = {};
        EXPECT_EQ(read(reader, said, sizeof said - 1), 4) << readerFirst;
        EXPECT_STREQ(said, "out\n") << readerFirst;
        close(reader);
        EXPECT_EQ(U_ProcessClean(&p), 0);
    }
}

// Programs started from several threads at once, beside a thread that allocates, writes and
// checks memory all along (AddressSanitizer watches both): each child runs its own program with
// its own arguments, and no byte of this process changes under it.
TEST_F(ProcessTest, StartsFromSeveralThreadsBesideABusyAllocatorEachRunTheirOwnProgram) {
    Script("/bin/ret", "exit \"$1\"");
    std::atomic<bool> stop{false};
    std::atomic<bool> intact{true};
    std::atomic<long> rounds{0};
    std::thread allocator([&] {
        while (!stop) {
            std::vector<std::unique_ptr<std::string>> held;
            for (int i = 0; i < 64; ++i)
                held.push_back(std::make_unique<std::string>(100 + 37 * i, static_cast<char>('a' + i % 26)));
            for (int i = 0; i < 64; ++i) {
                if (*held[i] != std::string(100 + 37 * i, static_cast<char>('a' + i % 26)))
                    intact = false;
            }
            ++rounds;
        }
    });
    constexpr int kThreads = 4;
    constexpr int kStarts = 50;
    std::atomic<int> wrong{0};
    std::vector<std::thread> starters;
    for (int t = 0; t < kThreads; ++t) {
        starters.emplace_back([&, t] {
            for (int i = 0; i < kStarts; ++i) {
                std::string code = std::to_string((t * kStarts + i) % 250 + 1);
                const char* argv[] = {"/bin/ret", code.c_str()};
                int status = -2;
                if (U_ProcessRunAndWaitEx(2, argv, nullptr, 0, &status, nullptr, nullptr) != 0 ||
                    status != atoi(code.c_str()))
                    ++wrong;
            }
        });
    }
    for (std::thread& s : starters)
        s.join();
    stop = true;
    allocator.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(intact);
    EXPECT_GT(rounds, 0);
}

// Under ThreadSanitizer the process layer starts its children as copies made by fork.
#if defined(__SANITIZE_THREAD__)
constexpr bool kStartsByFork = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kStartsByFork = true;
#else
constexpr bool kStartsByFork = false;
#endif
#else
constexpr bool kStartsByFork = false;
#endif

long MinorFaultsOfThisThread() {
    struct rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// A start copies nothing of this process: memory written after it is written in place. (A copy
// made by fork write-protects every page of this process, so that the next write to each page
// faults, after every start.)
TEST_F(ProcessTest, AStartDoesNotMakeThisProcessCopyItsPagesOnWrite) {
    if (kStartsByFork)
        GTEST_SKIP() << "under ThreadSanitizer a start is a copy made by fork";
    Link("/bin/true", "/bin/true");
    constexpr size_t kTouched = 64 * 1024 * 1024;
    constexpr int kStarts = 50;
    std::unique_ptr<char[]> heap(new char[kTouched]);
    memset(heap.get(), 1, kTouched);
    const long pages = static_cast<long>(kTouched / static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    long faults = 0;
    for (int i = 0; i < kStarts; ++i) {
        int status = -2;
        ASSERT_EQ(U_ProcessRunAndWaitFromCmdLineEx("/bin/true", nullptr, 0, &status, nullptr, nullptr), 0);
        ASSERT_EQ(status, 0);
        long before = MinorFaultsOfThisThread();
        memset(heap.get(), 2 + i, kTouched);
        faults += MinorFaultsOfThisThread() - before;
    }
    // A copy faults on every page after every start: kStarts * pages in all. Without one, the
    // writes find their pages as they were; the bound leaves room for what the kernel itself may
    // do to them meanwhile (NUMA balancing, huge page collapse).
    EXPECT_LT(faults, 5 * pages) << "minor faults while writing " << kTouched << " bytes after each of " << kStarts
                                 << " starts";
}

// ---- the child's process group -------------------------------------------------------------------

volatile sig_atomic_t s_groupInterrupted = 0;

void NoteInterrupt(int) {
    s_groupInterrupted = 1;
}

// In a child of the test that leads a group of its own: a program started through the process
// layer, then a SIGINT to this group and a SIGTERM to the program; what each got, on stderr. The
// child ran the test again from the start, with folders of its own that no destructor removes once
// it ends: `removeFolders` does, before the end.
[[noreturn]] void InterruptTheGroupOfAParentOfAChild(const std::function<void()>& removeFolders) {
    if (setpgid(0, 0) != 0)
        _exit(3);
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    U_Process child;
    const char* argv[] = {"/bin/held", "30"};
    if (U_ProcessInitEx(&child, 2, argv, nullptr, 0) != 0 || U_ProcessStart(&child) != 0)
        _exit(4);
    const bool ownGroup = getpgid(child.pid) == child.pid;
    // The group's signal first: a pending SIGINT would end the child before the SIGTERM.
    kill(0, SIGINT);
    kill(child.pid, SIGTERM);
    int ws = 0;
    waitpid(child.pid, &ws, 0);
    removeFolders();
    fprintf(stderr, "interrupted %d, own group %d, child ended by signal %d\n", static_cast<int>(s_groupInterrupted),
            ownGroup ? 1 : 0, WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
    _exit(0);
}

// A Ctrl-C at the terminal goes to the whole foreground group: it is meant for this process, which
// stops its board programs itself, and never reaches a program it started. (Run in a child that
// leads a group of its own, so that the signal reaches nothing beyond the test.)
TEST_F(ProcessTest, AChildDoesNotGetASignalSentToTheParentsGroup) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Link("/bin/held", "/bin/sleep");
    const auto removeFolders = [this] {
        std::filesystem::remove_all(m_root.path());
        std::filesystem::remove_all(m_tmp.path());
    };
    EXPECT_EXIT(InterruptTheGroupOfAParentOfAChild(removeFolders), ::testing::ExitedWithCode(0),
                "interrupted 1, own group 1, child ended by signal 15\n");
}

} // namespace

} // namespace process_test
