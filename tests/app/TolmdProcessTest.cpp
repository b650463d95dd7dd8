// The real program, run as a child under a sandbox board root with a working directory of its
// own.
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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
    const std::string usage = "Usage : tolmd [options]\n"
                              "        tolmd -v\n"
                              "\n"
                              "Options :\n"
                              "\t--no_pwd_for_root\n"
                              "\t--disable_all_net_conf\n"
                              "\t--disable_startup_net_conf\n"
                              "\t--no_low_power\n"
                              "\t--no_detect_crash\n"
                              "\t--no_ntp\n"
                              "\t--cmd_reboot_is_only_restart\n"
                              "\t--sim_periodic_change_for_pulse\n"
                              "\t--log_all_modbus_frames\n"
                              "\t--log_diag\n"
                              "\n";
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

} // namespace
