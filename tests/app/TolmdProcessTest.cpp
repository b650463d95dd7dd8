// The real program, run as a child under a sandbox board root with a working directory of its
// own.
#include "app/AppContext.h"
#include "foundation/base/Process.h"
#include "foundation/json/JsonVal.h"
#include "settings/ServerConfig.h"
#include "support/ClientProgram.h"
#include "support/LoopbackMqttSettings.h"
#include "support/MosquittoBroker.h"
#include "support/SandboxRoot.h"
#include "support/Sanitizers.h"
#include "support/SilentTcpServer.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/ThreadSleeps.h"
#include "support/TolmdUsage.h"
#include "support/ToolStub.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolmd_process_test {

#ifndef TOLMD_PROGRAM
#error "TOLMD_PROGRAM names the program under test"
#endif

namespace {

// One run of tolmd: started at once, its standard output and error kept in files.
class TolmdChild {
public:
    TolmdChild(const std::string& workDir, const std::vector<std::string>& args, const std::string& outDir)
        : m_outPath(outDir + "/stdout"), m_errPath(outDir + "/stderr") {
        std::filesystem::create_directories(workDir);
        std::vector<std::string> words = {TOLMD_PROGRAM};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        // Everything the child needs is made before the fork: it only redirects and executes.
        int out = open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        m_pid = fork();
        if (m_pid == 0) {
            if (chdir(workDir.c_str()) != 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
                dup2(err, STDERR_FILENO) < 0)
                _exit(120);
            execv(argv[0], argv.data());
            _exit(121);
        }
        close(out);
        close(err);
        close(in);
    }
    ~TolmdChild() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    TolmdChild(const TolmdChild&) = delete;
    TolmdChild& operator=(const TolmdChild&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit status once the child has ended, waited for at most `ms`; -1 when it has not.
    int Wait(int ms = 15000) {
        tolmtest::WaitFor(
            [&] {
                if (m_exited)
                    return true;
                int status = 0;
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_exited = true;
                    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                return m_exited;
            },
            ms);
        return m_exited ? m_status : -1;
    }
    std::string Out() const { return tolmtest::TempDir::read(m_outPath); }
    std::string Err() const { return tolmtest::TempDir::read(m_errPath); }

private:
    std::string m_outPath;
    std::string m_errPath;
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = -1;
};

class TolmdProcessTest : public ::testing::Test {
protected:
    std::string Work() const { return m_root.path() + "/work"; }

    tolmtest::SandboxRoot m_root;
    tolmtest::TempDir m_outputs;
};

TEST_F(TolmdProcessTest, ServedOptionsAndInvalidUseWriteExactlyTheirBytes) {
    const std::string& usage = tolmtest::kTolmdUsage;
    const std::string invalid = "ERREUR : parametres invalides !\r\nUtilisez l'option -h pour en savoir plus.\r\n\r\n";
    ASSERT_EQ(invalid.size(), 78u);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-v"}, 0, "4.6.5.42288\n", ""},
        {{"--no_ntp", "-v"}, 0, "4.6.5.42288\n", ""},
        {{"-v", "--no_ntp"}, 0, "4.6.5.42288\n", ""},
        {{"-l", "-h"}, 0, "lua interpreter\n" + usage, ""},
        {{"--help"}, 0, usage, ""},
        {{"--bogus"}, 253, "", invalid},
        {{"--no_ntp", "stray"}, 253, "", invalid},
        {{"-q"}, 253, "", invalid},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const std::string outDir = m_outputs.path() + "/" + std::to_string(i);
        std::filesystem::create_directories(outDir);
        TolmdChild child(Work(), c.args, outDir);
        EXPECT_EQ(child.Wait(), c.status);
        EXPECT_EQ(child.Out(), c.out);
        EXPECT_EQ(child.Err(), c.err);
    }
    // None of these runs reached the frame: no pid file. The working directories were made.
    EXPECT_FALSE(std::filesystem::exists(m_root.host("/var/run/app.pid")));
    EXPECT_TRUE(std::filesystem::is_directory(Work() + "/data/config"));
    EXPECT_TRUE(std::filesystem::is_directory(m_root.host("/tmp/tmpMqttOut2")));
}

// Whether the process has a handler of its own for the signal (its "SigCgt" mask).
bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1u;
    }
    return false;
}

// The threads of the process but its main one (which lets the stop signals in while it waits)
// that do not hold the signal back, by id and name ("" when all do).
std::string ThreadsLettingIn(pid_t pid, int signal) {
    std::string letting;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        if (task.path().filename() == std::to_string(pid))
            continue;
        std::ifstream status(task.path() / "status");
        std::string name;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(5);
            if (line.rfind("SigBlk:", 0) == 0 && !((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1u))
                letting += task.path().filename().string() + name + " ";
        }
    }
    return letting;
}

std::string SelfName() {
    char name[256] = "";
    EXPECT_EQ(U_ProcessGetNameByPid(getpid(), name, sizeof name), 0);
    return name;
}

class TolmdRunTest : public TolmdProcessTest {
protected:
    TolmdRunTest() {
        for (const char* dir : {"/var/run", "/INBOX", "/APP/data/log", "/tmp", "/dev", "/etc"})
            std::filesystem::create_directories(m_root.host(dir));
        std::ofstream(m_root.host("/etc/mac_addr_eth0")) << "0011aabbccdd\n";
        m_root.layOutFileExchange();
        // The reference files of the firmware image.
        std::filesystem::create_directories(Work() + "/files/def_4.6.5.42288");
        std::filesystem::create_directories(Work() + "/files/scripts_4.6.5.42288");
        // The lines the context opens, as the kernel shows them once exported; the modem's
        // strapping inputs all high.
        std::filesystem::create_directories(m_root.host("/sys/class/gpio"));
        std::ofstream(m_root.host("/sys/class/gpio/export"));
        for (int gpio : {65, 66, 84, 107, 108, 109, 110}) {
            const std::string dir = m_root.host("/sys/class/gpio/gpio" + std::to_string(gpio));
            std::filesystem::create_directories(dir);
            std::ofstream(dir + "/direction") << (gpio == 84 ? "out\n" : "in\n");
            std::ofstream(dir + "/value") << (gpio == 84 ? "" : gpio >= 107 ? "1\n" : "0\n");
            std::ofstream(dir + "/edge") << "none";
        }
        for (const char* led :
             {"activity", "modem1", "modem2", "tx485-1", "rx485-1", "tx485-2", "rx485-2", "tx485-3", "rx485-3"}) {
            const std::string dir = m_root.host(std::string("/sys/class/leds/") + led);
            std::filesystem::create_directories(dir);
            for (const char* attribute : {"trigger", "brightness", "delay_on", "delay_off", "shot"})
                std::ofstream(dir + "/" + attribute) << "none";
        }
        m_passwd.RecordStdin();
    }

    std::string Trace() const { return tolmtest::TempDir::read(m_root.host("/APP/data/log/trace.log")); }
    // The first line of one attribute file of a status LED.
    std::string Led(const std::string& name, const std::string& attribute) const {
        std::ifstream in(m_root.host("/sys/class/leds/" + name + "/" + attribute));
        std::string text;
        std::getline(in, text);
        return text;
    }
    bool Blinks(const std::string& name, const std::string& on, const std::string& off) const {
        return Led(name, "trigger") == "timer" && Led(name, "delay_on") == on && Led(name, "delay_off") == off;
    }

    // Sends tolmd a stop signal and gives its exit status (-1 when it outlives the wait).
    int StopBySignal(TolmdChild& child, int signal) {
        auto asked = [this] { return tolmtest::Occurrences(Trace(), "tolmd stop asked"); };
        const size_t before = asked();
        tolmtest::SendStopSignal([&] { EXPECT_EQ(kill(child.pid(), signal), 0); }, [&] { return asked() > before; });
        return child.Wait();
    }

    // Starts tolmd and waits until it serves its stop signals; false when it does not get there.
    bool StartServing(std::unique_ptr<TolmdChild>& child, const std::vector<std::string>& args, const char* name) {
        const std::string outDir = m_outputs.path() + "/" + name;
        std::filesystem::create_directories(outDir);
        child = std::make_unique<TolmdChild>(Work(), args, outDir);
        const std::string pidFile = m_root.host("/var/run/app.pid");
        return tolmtest::WaitFor(
            [&] {
                return tolmtest::TempDir::read(pidFile) == std::to_string(child->pid()) &&
                       Catches(child->pid(), SIGTERM) && Catches(child->pid(), SIGINT);
            },
            15000);
    }

    tolmtest::ToolStub m_passwd{m_root, "/usr/bin/passwd"};
};

TEST_F(TolmdRunTest, SigtermStopsTheProcessWithTheFrameLinesInOrder) {
    std::unique_ptr<TolmdChild> child;
    ASSERT_TRUE(StartServing(child, {"--no_ntp"}, "first")) << Trace();
    // Every thread holds the stop signals back: the frame's inbox wait alone lets them in.
    EXPECT_EQ(ThreadsLettingIn(child->pid(), SIGTERM), "");
    EXPECT_EQ(ThreadsLettingIn(child->pid(), SIGINT), "");
    EXPECT_EQ(StopBySignal(*child, SIGTERM), 0) << child->Err();

    std::string trace = Trace();
    const std::string signalLine =
        "=== Signal 15 received from process " + SelfName() + " (pid = " + std::to_string(getpid()) + ") ===";
    size_t signalAt = trace.find(signalLine);
    size_t askedAt = trace.find("tolmd stop asked");
    size_t progressAt = trace.find("tolmd termination in progress...");
    ASSERT_NE(signalAt, std::string::npos) << trace;
    ASSERT_NE(askedAt, std::string::npos) << trace;
    ASSERT_NE(progressAt, std::string::npos) << trace;
    EXPECT_LT(signalAt, askedAt);
    EXPECT_LT(askedAt, progressAt);
    EXPECT_NE(trace.find("Starting Version: 4.6.5.42288"), std::string::npos) << trace;
    // The first start changed the root password, through the stub and out of the trace.
    ASSERT_EQ(m_passwd.Calls().size(), 1u);
    EXPECT_EQ(m_passwd.Calls()[0], std::vector<std::string>{"root"});
    EXPECT_EQ(trace.find(m_passwd.Stdin().substr(0, 12)), std::string::npos);

    // The second start never does; SIGINT stops it the same way.
    ASSERT_TRUE(StartServing(child, {"--no_ntp"}, "second")) << Trace();
    EXPECT_EQ(StopBySignal(*child, SIGINT), 0) << child->Err();
    EXPECT_EQ(m_passwd.Calls().size(), 1u);
    EXPECT_NE(Trace().find("=== Signal 2 received from process "), std::string::npos);
}

// Idle, the main thread sleeps in its inbox wait: an inbox event, a stop or the periodic heap
// release (every 10 s) wakes it, never a timer to look at the stop flag. A board of a hundred
// devices has enough threads that wake for their work.
// A board with nothing to read: the main thread sleeps until its heap release, the TIC layer
// until a configuration, a port or the stop; neither wakes on a short timer to find nothing.
TEST_F(TolmdRunTest, TheIdleMainThreadAndLayersSleepUntilAnEvent) {
    constexpr auto kIdleWindow = std::chrono::seconds(3);
    std::unique_ptr<TolmdChild> child;
    ASSERT_TRUE(StartServing(child, {"--no_ntp"}, "idle")) << Trace();
    // The first start changes the password last before the watch loop: its wait that follows
    // is the loop's first, just begun.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return m_passwd.Calls().size() == 1; }, 60000)) << Trace();
    tolmtest::ThreadSleeps mainThread(child->pid(), child->pid());
    const long settled = mainThread.WaitBlockedIn(SYS_ppoll, 60000);
    ASSERT_GE(settled, 0) << "the main thread never waited in its inbox wait";
    // The layers took their configuration before the loop began; a late one may still wake each
    // once. (This board has no I/O layer: its own tests show it idle.)
    struct Layer {
        const char* name;
        std::optional<tolmtest::ThreadSleeps> thread;
        long before = -1;
    };
    std::vector<Layer> layers{{"TIC", {}, -1}};
    for (Layer& layer : layers) {
        ASSERT_TRUE(tolmtest::WaitFor(
            [&] {
                layer.thread = tolmtest::ThreadSleeps::Named(child->pid(), layer.name);
                return layer.thread && layer.thread->Sleeping();
            },
            60000))
            << layer.name;
        layer.before = layer.thread->Switches();
    }
    const long mainBefore = mainThread.Switches();
    std::this_thread::sleep_for(kIdleWindow);
    EXPECT_EQ(mainThread.Switches() - mainBefore, 0) << "the idle main thread woke without any event";
    EXPECT_EQ(mainBefore, settled) << "the idle main thread woke without any event";
    for (const Layer& layer : layers)
        EXPECT_LE(layer.thread->Switches() - layer.before, 1) << "the idle " << layer.name << " layer woke";
    EXPECT_EQ(StopBySignal(*child, SIGTERM), 0) << child->Err();
}

TEST_F(TolmdRunTest, InboxPackagesReachTheRunningProcessWithoutAShell) {
    tolmtest::LinkIntoSandbox(m_root, "/bin/tar", "/usr/bin/tar");
    // The board's installed tree, which a package replaces.
    std::filesystem::create_directories(m_root.host("/UPDATE/old"));
    const std::string inbox = m_root.host("/INBOX");
    std::unique_ptr<TolmdChild> child;
    ASSERT_TRUE(StartServing(child, {"--no_ntp"}, "run")) << Trace();
    // The first start changes the password after the inbox watch is set up: from then on a file
    // dropped is served (one dropped earlier is removed by the start-up emptying).
    ASSERT_TRUE(tolmtest::WaitFor([&] { return m_passwd.Calls().size() == 1; })) << Trace();

    // Not a package: refused, and the process keeps running.
    { std::ofstream(inbox + "/notes.txt") << "not a package"; }
    ASSERT_TRUE(tolmtest::WaitFor([&] {
        return Trace().find("Update failed : Cannot extract update files") != std::string::npos;
    })) << Trace();
    // Still running: the package below is served by this same process, and the activity LED
    // is back to the running pattern after the upgrade's.
    EXPECT_EQ(child->Wait(0), -1);
    EXPECT_TRUE(tolmtest::WaitFor([&] { return Blinks("activity", "1800", "200"); })) << Led("activity", "delay_on");

    // A package whose name would run a command in a shell: installed, and the process stops.
    const std::string content = m_outputs.path() + "/package";
    std::filesystem::create_directories(content + "/bin");
    std::filesystem::create_directories(content + "/update");
    std::ofstream(content + "/bin/app") << "firmware";
    std::ofstream(content + "/update/version.txt") << "base_major=4\nbase_minor=6\nbase_micro=5\n";
    const std::string packed = inbox + "/.writing";
    tolmtest::ClientRun tar = tolmtest::RunClientProgram(
        "/usr/bin/tar", {"-c", "-j", "-f", packed, "--force-local", "-C", content, "."}, "tar and bzip2", 10000);
    ASSERT_EQ(tar.exitStatus, 0) << tar.output;
    const std::string name = "a b'$(touch PWNED)'.vrn";
    // Marked lit: the LEDs write "brightness" only to switch off, so a lit mark left at the end
    // shows that nothing switched the activity LED off.
    std::ofstream(m_root.host("/sys/class/leds/activity/brightness")) << "1";
    std::filesystem::rename(packed, inbox + "/" + name);

    EXPECT_EQ(child->Wait(), 0) << child->Err();
    EXPECT_EQ(tolmtest::TempDir::read(m_root.host("/UPDATE/bin/app")), "firmware");
    // The upgrade pattern outlives the process.
    EXPECT_TRUE(Blinks("activity", "100", "100"));
    EXPECT_EQ(Led("activity", "brightness"), "1");
    std::string trace = Trace();
    EXPECT_NE(trace.find("File detected in /INBOX : " + name), std::string::npos) << trace;
    EXPECT_NE(trace.find("tolmd stop asked"), std::string::npos) << trace;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.path()))
        EXPECT_EQ(entry.path().filename().string().find("PWNED"), std::string::npos) << entry.path();
    EXPECT_FALSE(std::filesystem::exists(Work() + "/PWNED"));
}

// The processes whose parent is `parent` and whose short name is `name`, by id.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        // "<pid> (<comm>) <state> <ppid> ..."
        const pid_t ppid = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == name)
            found.push_back(static_cast<pid_t>(std::stol(id)));
    }
    return found;
}

// Whether the process has ended: gone, or a zombie that nobody has collected yet.
bool Ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return true;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The entries of the board's "/tmp" that an intake or an upload leaves, by name.
std::vector<std::string> IntakeLeftovers(const tolmtest::SandboxRoot& root) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root.host("/tmp"))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("inbox.", 0) == 0 || name.rfind("update", 0) == 0)
            names.push_back(name);
    }
    std::error_code none; // no staging directory: nothing staged
    for (const auto& entry : std::filesystem::directory_iterator(root.host("/tmp/firmwareUpload"), none))
        names.push_back("firmwareUpload/" + entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A kill -9 while a package is being checked: the tar it started ends with tolmd (its
// decompressor with it), and the next start removes the moved package, the work directory and
// its listing files, and the uploads left staged.
TEST_F(TolmdRunTest, ATarCutByAKillEndsWithTolmdAndTheNextStartRemovesWhatTheCheckLeft) {
    tolmtest::ToolStub tar(m_root, "/bin/tar");
    tar.Hang();
    const std::string inbox = m_root.host("/INBOX");
    std::unique_ptr<TolmdChild> child;
    ASSERT_TRUE(StartServing(child, {"--no_ntp"}, "killed")) << Trace();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return m_passwd.Calls().size() == 1; }, 60000)) << Trace();
    { std::ofstream(inbox + "/.writing") << "a package being checked"; }
    std::filesystem::rename(inbox + "/.writing", inbox + "/fw.vrn");
    std::vector<pid_t> hanging;
    ASSERT_TRUE(tolmtest::WaitFor(
        [&] {
            hanging = ChildrenNamed(child->pid(), "sleep");
            return !hanging.empty();
        },
        60000))
        << Trace();
    ASSERT_EQ(kill(child->pid(), SIGKILL), 0);
    EXPECT_EQ(child->Wait(), 128 + SIGKILL);
    const bool tarEnded = tolmtest::WaitFor([&] { return Ended(hanging.front()); }, 10000);
    if (!tarEnded)
        (void)kill(hanging.front(), SIGKILL); // left to itself: this test's own to end
    EXPECT_TRUE(tarEnded) << "the package's tar outlived tolmd";

    // What the check left, and an upload that stopped half-way.
    // The moved package's folder, the work directory and the listing's files.
    const std::vector<std::string> left = IntakeLeftovers(m_root);
    ASSERT_GE(left.size(), 3u) << ::testing::PrintToString(left);
    EXPECT_EQ(left[0].rfind("inbox.", 0), 0u) << left[0];
    EXPECT_TRUE(std::filesystem::exists(m_root.host("/tmp/" + left[0] + "/fw.vrn")));
    EXPECT_EQ(left[1], "update");
    EXPECT_EQ(left[2].rfind("update.members.", 0), 0u) << left[2];
    std::filesystem::create_directories(m_root.host("/tmp/update/update"));
    { std::ofstream(m_root.host("/tmp/update/update/version.txt")) << "base_major=4\n"; }
    { std::ofstream(m_root.host("/tmp/update.progress.Ab12Cd")) << "tar: 128\n"; }
    std::filesystem::create_directories(m_root.host("/tmp/firmwareUpload"));
    { std::ofstream(m_root.host("/tmp/firmwareUpload/half.vrn")) << "QUJD"; }

    tar.Clear();
    ASSERT_TRUE(StartServing(child, {"--no_ntp"}, "after")) << Trace();
    EXPECT_TRUE(tolmtest::WaitFor([&] { return IntakeLeftovers(m_root).empty(); }, 30000))
        << ::testing::PrintToString(IntakeLeftovers(m_root));
    EXPECT_EQ(StopBySignal(*child, SIGTERM), 0) << child->Err();
    EXPECT_TRUE(tar.Calls().empty()) << "nothing left is checked again";
    EXPECT_EQ(tolmtest::Occurrences(Trace(), "Removing /tmp/" + left[0] + ": a package check cut short left it"), 1u)
        << Trace();
}

TEST_F(TolmdRunTest, DiagnosticSignalsAreHandledOnTheSignalExecutor) {
    std::unique_ptr<TolmdChild> child;
    ASSERT_TRUE(StartServing(child, {"--no_ntp"}, "run")) << Trace();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return Catches(child->pid(), SIGUSR1) && Catches(child->pid(), SIGUSR2); }));

    ASSERT_EQ(kill(child->pid(), SIGUSR1), 0);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return Trace().find("SIGUSR1 done") != std::string::npos; })) << Trace();
    std::string trace = Trace();
    ASSERT_NE(trace.find("SIGUSR1 !"), std::string::npos);
    EXPECT_LT(trace.find("SIGUSR1 !"), trace.find("SIGUSR1 done"));

    // The test SMS has no sender, and the white list admits only listed numbers: it is handled
    // but never reaches the central module's SMS command path.
    ASSERT_EQ(kill(child->pid(), SIGUSR2), 0);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return Trace().find("SIGUSR2 done") != std::string::npos; })) << Trace();
    trace = Trace();
    EXPECT_LT(trace.find("SIGUSR2 !"), trace.find("SIGUSR2 done"));
    EXPECT_EQ(trace.find("SMS-like command received from"), std::string::npos) << trace;

    // Still serving its stop signals.
    EXPECT_EQ(StopBySignal(*child, SIGTERM), 0) << child->Err();
}

TEST_F(TolmdRunTest, StatusLedsShowTheProcessRunningAndGoOffWithIt) {
    std::unique_ptr<TolmdChild> child;
    ASSERT_TRUE(StartServing(child, {"--no_ntp"}, "run")) << Trace();
    // Running once the start step has started the modem; no connection yet: WAN LEDs off.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return Blinks("activity", "1800", "200"); })) << Led("activity", "delay_on");
    EXPECT_EQ(Led("modem1", "brightness"), "0");
    EXPECT_EQ(Led("modem2", "brightness"), "0");
    EXPECT_EQ(StopBySignal(*child, SIGTERM), 0) << child->Err();
    for (const char* led : {"activity", "modem1", "modem2"})
        EXPECT_EQ(Led(led, "brightness"), "0") << led;
    const std::string trace = Trace();
    ASSERT_NE(trace.find("Start WanLedTask..."), std::string::npos) << trace;
    EXPECT_LT(trace.find("Start WanLedTask..."), trace.find("Stop WanLedTask"));
}

// The running program finds the scripts at start, the script list enables the listed one with
// its arguments, and the stop of the program runs the script's stop function.
TEST_F(TolmdRunTest, ListedScriptsRunAndStopWithTheProcess) {
    const std::string marks = Work() + "/data/scriptData/beat.txt"; // where scripts may write
    std::filesystem::create_directories(Work() + "/data/scriptData");
    std::filesystem::create_directories(Work() + "/data/scripts");
    std::filesystem::create_directories(Work() + "/data/config");
    std::ofstream(Work() + "/data/scripts/beat.lua") << "header = { version = '1', label = 'beat' }\n"
                                                        "local function mark(w) local f = io.open('"
                                                     << marks
                                                     << "', 'a') f:write(w, '\\n') f:close() end\n"
                                                        "function wsInit(a) mark('init ' .. tostring(a)) end\n"
                                                        "function wsStop() mark('stop') end\n";
    std::ofstream(Work() + "/data/config/scripts.json")
        << R"({"cptModified":1,"configs":{"scripts":{"scripts":[{"scriptFilename":"beat.lua","enable":true,"args":"go"}]}}})";
    std::unique_ptr<TolmdChild> child;
    ASSERT_TRUE(StartServing(child, {"--no_ntp"}, "scripts")) << Trace();
    EXPECT_TRUE(tolmtest::WaitFor([&] { return tolmtest::TempDir::read(marks) == "init go\n"; }, 60000))
        << tolmtest::TempDir::read(marks) << Trace();
    EXPECT_EQ(StopBySignal(*child, SIGTERM), 0) << child->Err();
    EXPECT_EQ(tolmtest::TempDir::read(marks), "init go\nstop\n") << Trace();
}

// Server 2 stored by the last release with a filter as its control topic: the board starts with
// the record as stored, keeps its permanent connection for the data, and leaves commands off
// with one line, never a failed connection retried every five minutes.
TEST_F(TolmdRunTest, AStoredFilterAsControlTopicKeepsTheLinkWithCommandsOff) {
    tolmtest::MosquittoBroker broker;
    std::filesystem::create_directories(Work() + "/data/config");
    auto server = tolmtest::LoopbackMqttSettings(1, broker.port());
    server->m_mqtt.m_ctrl_topic = "plant/cmd/#";
    UtilsCpp::JsonVal file;
    file.setAttribNumber("cptModified", 1);
    file.setAttribObject("configs")->setAttribObject("server2", server->toJsonVal());
    ASSERT_EQ(file.save(Work() + "/data/config/config.json"), 0);

    std::unique_ptr<TolmdChild> child;
    ASSERT_TRUE(StartServing(child, {"--no_ntp"}, "filter")) << Trace();
    // After the service's start delay.
    ASSERT_TRUE(
        tolmtest::WaitFor([&] { return Trace().find("Invoke method is disabled") != std::string::npos; }, 60000))
        << Trace();
    const std::string trace = Trace();
    EXPECT_NE(trace.find("[MqttWebService] Connected in"), std::string::npos) << trace;
    EXPECT_EQ(tolmtest::Occurrences(trace, "Control topic plant/cmd/# refused: a topic without wildcards expected; "
                                           "commands stay off until one is set"),
              1u)
        << trace;
    EXPECT_EQ(trace.find("Error subscribing control topic"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Retry connect in"), std::string::npos) << trace;
    EXPECT_EQ(StopBySignal(*child, SIGTERM), 0) << child->Err();
    // The record is kept as stored: the operator sets a topic of its own.
    UtilsCpp::JsonVal stored;
    ASSERT_EQ(stored.load(Work() + "/data/config/config.json"), 0);
    EXPECT_NE(stored.toJson(0).find("\"ctrl_topic\":\"plant/cmd/#\""), std::string::npos) << stored.toJson(0);
}

// The permanent connection of server 2 lost, its broker's port then dropping every connection
// request (a firewall, a dead cellular path) while a new attempt waits: the stop neither waits
// for the kernel to give that connection up nor reaches the stop alarm.
TEST_F(TolmdRunTest, AStopWhileTheBrokerStaysSilentEndsInTime) {
    tolmtest::MosquittoBroker broker;
    // Server 2 on the broker, commands on; an attempt waits 5 s, the keep-alive is a minute.
    std::filesystem::create_directories(Work() + "/data/config");
    auto server = tolmtest::LoopbackMqttSettings(1, broker.port());
    server->m_mqtt.m_keepAlive = 60;
    UtilsCpp::JsonVal file;
    file.setAttribNumber("cptModified", 1);
    file.setAttribObject("configs")->setAttribObject("server2", server->toJsonVal());
    ASSERT_EQ(file.save(Work() + "/data/config/config.json"), 0);

    std::unique_ptr<TolmdChild> child;
    ASSERT_TRUE(StartServing(child, {"--no_ntp"}, "silent")) << Trace();
    // After the service's start delay.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return Trace().find("Subscribtion in") != std::string::npos; }, 60000))
        << Trace();
    broker.kill();
    tolmtest::SilentTcpServer dropping(tolmtest::SilentTcpServer::Accepting::No, static_cast<uint16_t>(broker.port()));
    dropping.fillBacklog();
    ASSERT_TRUE(tolmtest::WaitFor(
        [&] { return tolmtest::Occurrences(Trace(), "[MqttWebService] Connect to server [1]") >= 2; }, 30000))
        << Trace();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StopBySignal(*child, SIGTERM), 0) << child->Err();
    // The attempt's own limit and the network loop's grace, on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << Trace();
    EXPECT_NE(Trace().find("[MqttWebService] Stopped"), std::string::npos) << Trace();
}

// The stop steps after the central module's, each said in the trace in this order after `at`.
void ExpectEveryLaterStopStep(const std::string& trace, size_t at) {
    for (const char* step :
         {"Vorna stopped in", "Modem stopped in", "Ethernet2Mod stopped in", "LoggingMod stopped in"}) {
        const size_t found = trace.find(step, at);
        EXPECT_NE(found, std::string::npos) << step << "\n" << trace;
        if (found != std::string::npos)
            at = found;
    }
}

// The same path with the longest waits the settings allow a connection: keep-alive and time-out
// of 100 s. The stop ends the attempt at once, and every step after the central module's runs.
TEST_F(TolmdRunTest, AStopDuringALongConnectionAttemptEndsItAndRunsEveryLaterStep) {
    tolmtest::MosquittoBroker broker;
    std::filesystem::create_directories(Work() + "/data/config");
    auto server = tolmtest::LoopbackMqttSettings(1, broker.port());
    server->m_mqtt.m_keepAlive = 100;
    server->m_mqtt.m_timeout = 100;
    UtilsCpp::JsonVal file;
    file.setAttribNumber("cptModified", 1);
    file.setAttribObject("configs")->setAttribObject("server2", server->toJsonVal());
    ASSERT_EQ(file.save(Work() + "/data/config/config.json"), 0);

    std::unique_ptr<TolmdChild> child;
    ASSERT_TRUE(StartServing(child, {"--no_ntp"}, "long-attempt")) << Trace();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return Trace().find("Subscribtion in") != std::string::npos; }, 60000))
        << Trace();
    broker.kill();
    tolmtest::SilentTcpServer dropping(tolmtest::SilentTcpServer::Accepting::No, static_cast<uint16_t>(broker.port()));
    dropping.fillBacklog();
    // The new attempt has begun once its connection lines are out.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return tolmtest::Occurrences(Trace(), "    keepAlive 100") >= 2; }, 30000))
        << Trace();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StopBySignal(*child, SIGTERM), 0) << child->Err();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << Trace();
    const std::string trace = Trace();
    EXPECT_NE(trace.find("[MqttWebService] Stopped"), std::string::npos) << trace;
    const size_t at = trace.find("[MqttWebService] stop()");
    ASSERT_NE(at, std::string::npos) << trace;
    ExpectEveryLaterStopStep(trace, at);
}

// The same stop during a run of the connection's own client (server 1 on MQTT, commands off): the
// run the start asks for waits on a port whose accept queue is full, with the longest waits the
// settings allow; the stop ends that attempt too, and every later step runs.
TEST_F(TolmdRunTest, AStopDuringARunsLongConnectionAttemptEndsItAndRunsEveryLaterStep) {
    tolmtest::SilentTcpServer dropping(tolmtest::SilentTcpServer::Accepting::No);
    dropping.fillBacklog();
    std::filesystem::create_directories(Work() + "/data/config");
    auto server = tolmtest::LoopbackMqttSettings(0, dropping.port());
    server->m_mqtt.m_keepAlive = 100;
    server->m_mqtt.m_timeout = 100;
    server->m_mqtt.m_ctrl_topic.clear();
    server->m_mqtt.m_result_topic.clear();
    server->m_mqtt.m_enableInvokeMethod = false;
    UtilsCpp::JsonVal file;
    file.setAttribNumber("cptModified", 1);
    file.setAttribObject("configs")->setAttribObject("server1", server->toJsonVal());
    ASSERT_EQ(file.save(Work() + "/data/config/config.json"), 0);
    // The previous run asked for a connection at the next start.
    std::filesystem::create_directories(m_root.host("/APP/data"));
    std::ofstream(m_root.host(Tolm2Fw::FILE_FOR_IMMEDIATE_CONNECTION));

    std::unique_ptr<TolmdChild> child;
    ASSERT_TRUE(StartServing(child, {"--no_ntp"}, "run-attempt")) << Trace();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return Trace().find("    keepAlive 100") != std::string::npos; }, 60000))
        << Trace();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StopBySignal(*child, SIGTERM), 0) << child->Err();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << Trace();
    const std::string trace = Trace();
    EXPECT_EQ(trace.find("connection still running"), std::string::npos) << trace;
    const size_t at = trace.find("AbortStrategy 1");
    ASSERT_NE(at, std::string::npos) << trace;
    ExpectEveryLaterStopStep(trace, at);
}

} // namespace

} // namespace tolmd_process_test
