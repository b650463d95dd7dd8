/*
 * Drives the command line parser, the start-up notes, the making of the working directories and
 * the whole entry function, checking exit statuses, output and the options record byte by byte.
 * Parser cases go through Parse, which catches the output in memory. Entry cases go through
 * RunMain, which points descriptors 1 and 2 at files and gives TolmdMain a factory that builds a
 * FakeContext. That context notes its steps in a Built record owned by the fixture, so they can
 * still be read once the context is gone. The stop flag, signal handlers, hooks and status manager
 * belong to the process: the fixture resets them, and a test that starts the entry again after a
 * full run clears the flag first.
 */
#include "app/CommandLine.h"

#include "foundation/utils/Exceptions.h"
#include "gateway/StopFlag.h"
#include "settings/StatusManager.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/TolmdUsage.h"
#include "support/ToolStub.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace command_line_test {

namespace {

using Tolm2Fw::AppContext;
using Tolm2Fw::CommandLine;
using Tolm2Fw::ParseResult;

using tolmtest::kTolmdUsage;

// argv as the parser wants it: writable words and a null at the end.
class Args {
public:
    // The pointers in m_argv lead into the strings of m_words, so the words must be in their final
    // place before the loop and must not be resized later. A copied Args would still point at the
    // words of its source; the callers pass a temporary, which is built directly in the parameter.
    Args(std::vector<std::string> words) : m_words(std::move(words)) {
        for (std::string& w : m_words)
            m_argv.push_back(w.data());
        m_argv.push_back(nullptr);
    }
    // Counts the words only: the null that ends m_argv is not part of argc.
    int argc() const { return static_cast<int>(m_words.size()); }
    char** argv() { return m_argv.data(); }

private:
    std::vector<std::string> m_words;
    std::vector<char*> m_argv;
};

// The record's twelve bytes, in layout order.
std::string Bytes(const AppContext::CliOptions& options) {
    // Each character stands for the byte at the same offset, and any nonzero byte becomes '1': a
    // record with only byte 6 set gives "000000100000". The length follows sizeof, so a record
    // that grows or shrinks no longer matches the twelve-character strings expected below.
    std::string bytes(sizeof options, '\0');
    std::memcpy(bytes.data(), &options, sizeof options);
    for (char& b : bytes)
        b = b != 0 ? '1' : '0';
    return bytes;
}

struct Parsed {
    ParseResult result;
    std::string out;
    CommandLine commandLine;
};

// Runs the parser alone, with a memory stream in place of stdout, and returns everything it
// produced by value, so nothing in the result refers to args.
Parsed Parse(Args args) {
    Parsed parsed{};
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    parsed.result = Tolm2Fw::ParseCommandLine(args.argc(), args.argv(), parsed.commandLine, out);
    // The buffer and size of open_memstream are only settled by a flush or a close, so the stream
    // is closed before they are read. The buffer then belongs to the caller, who copies it out and
    // frees it.
    fclose(out);
    parsed.out.assign(buffer, size);
    free(buffer);
    return parsed;
}

TEST(CommandLineTest, OptionsAreReadInOrderAndActedOn) {
    struct Case {
        std::vector<std::string> args;
        ParseResult result;
        std::string out;
        std::string bytes;
        bool lua;
    };
    const std::string none = "000000000000";
    // The order of the words matters: "-v --no_ntp" stops at the version and leaves the record at
    // zero, while "--no_ntp -v" has already set byte 6. "-l" prints its line as soon as it is
    // read, so "-l -h" shows that line ahead of the usage. A flag given twice sets the same byte
    // once more.
    const std::vector<Case> cases = {
        {{"tolmd"}, ParseResult::RUN, "", none, false},
        {{"tolmd", "-v"}, ParseResult::EXIT_NOW, "4.6.5.42288\n", none, false},
        {{"tolmd", "-v", "--no_ntp"}, ParseResult::EXIT_NOW, "4.6.5.42288\n", none, false},
        {{"tolmd", "--no_ntp", "-v"}, ParseResult::EXIT_NOW, "4.6.5.42288\n", "000000100000", false},
        {{"/usr/bin/tolmd", "-l", "-h"}, ParseResult::EXIT_NOW, "lua interpreter\n" + kTolmdUsage, none, true},
        {{"tolmd", "--help"}, ParseResult::EXIT_NOW, kTolmdUsage, none, false},
        // -h ends the reading: what follows is not looked at.
        {{"tolmd", "-h", "--bogus"}, ParseResult::EXIT_NOW, kTolmdUsage, none, false},
        {{"tolmd", "-l"}, ParseResult::RUN, "lua interpreter\n", none, true},
        {{"tolmd", "--log_diag", "--log_diag"}, ParseResult::RUN, "", "000000000010", false},
        {{"tolmd", "--no_pwd_for_root", "--disable_all_net_conf", "--disable_startup_net_conf", "--no_low_power",
          "--no_detect_crash", "--no_ntp", "--cmd_reboot_is_only_restart", "--sim_periodic_change_for_pulse",
          "--log_all_modbus_frames", "--log_diag"},
         ParseResult::RUN,
         "",
         "111011111110",
         false},
        {{"tolmd", "--bogus"}, ParseResult::INVALID, "", none, false},
        {{"tolmd", "-x"}, ParseResult::INVALID, "", none, false},
        {{"tolmd", "stray"}, ParseResult::INVALID, "", none, false},
        {{"tolmd", "--no_ntp", "stray"}, ParseResult::INVALID, "", "000000100000", false},
        {{"tolmd", "--no_ntp=1"}, ParseResult::INVALID, "", none, false},
        {{"tolmd", "--bogus", "-v"}, ParseResult::INVALID, "", none, false},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        Parsed parsed = Parse(Args(c.args));
        EXPECT_EQ(parsed.result, c.result);
        EXPECT_EQ(parsed.out, c.out);
        // After an invalid use the record is not compared, so the bytes column of those rows has
        // no effect. The result, the output and the lua flag are checked for every row.
        if (c.result != ParseResult::INVALID) {
            EXPECT_EQ(Bytes(parsed.commandLine.options), c.bytes);
        }
        EXPECT_EQ(parsed.commandLine.luaInterpreter, c.lua);
    }
}

TEST(CommandLineTest, EachLongFlagSetsItsOwnByte) {
    // Bytes 3 and 11 have no flag in this list, which is why giving all ten flags above yields
    // "111011111110".
    const std::vector<std::pair<std::string, int>> flags = {
        {"no_pwd_for_root", 0},
        {"disable_all_net_conf", 1},
        {"disable_startup_net_conf", 2},
        {"no_low_power", 4},
        {"no_detect_crash", 5},
        {"no_ntp", 6},
        {"cmd_reboot_is_only_restart", 7},
        {"sim_periodic_change_for_pulse", 8},
        {"log_all_modbus_frames", 9},
        {"log_diag", 10},
    };
    for (const auto& [name, byte] : flags) {
        SCOPED_TRACE(name);
        Parsed parsed = Parse(Args({"tolmd", "--" + name}));
        EXPECT_EQ(parsed.result, ParseResult::RUN);
        // Comparing the whole record, not just the one byte, also catches a flag that writes to a
        // neighbour: "no_low_power" must give exactly "000010000000".
        std::string expected(12, '0');
        expected[static_cast<size_t>(byte)] = '1';
        EXPECT_EQ(Bytes(parsed.commandLine.options), expected);
    }
}

TEST(CommandLineTest, UsageNamesTheProgramAfterItsLastSlash) {
    // The same usage text is expected for all three paths, so no part of the directory may show in
    // it.
    for (const char* path : {"tolmd", "/usr/local/bin/tolmd", "./tolmd"}) {
        SCOPED_TRACE(path);
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        Tolm2Fw::PrintUsage(path, out);
        fclose(out);
        EXPECT_EQ(std::string(buffer, size), kTolmdUsage);
        free(buffer);
    }
    // sizeof counts the closing null of the array, hence the minus one; this works only while the
    // message is an array and not a pointer.
    EXPECT_EQ(sizeof Tolm2Fw::kInvalidUseMessage - 1, 78u);
}

// ---- the working directories and the notes taken before them ---------------------------------

class StartupTest : public ::testing::Test {
protected:
    // The mask takes bits away from the mode of every directory made, so the test fixes it: 0750
    // and 0700 pass through 022 unchanged, whereas a caller's mask of 077 would turn 0750 into
    // 0700. The mask belongs to the whole process and is put back in the destructor.
    StartupTest() { m_previousMask = umask(022); }
    ~StartupTest() override { umask(m_previousMask); }

    // Keeps the permission bits with the set-id and sticky bits and drops the file type. If stat
    // fails, the zeroed record gives mode 0, so the caller's comparison fails as well.
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    tolmtest::SandboxRoot m_root;
    // Must stay below m_root: members are initialised in the order of their declaration and this
    // one reads m_root.path(). Destruction runs the other way round, so it ends while the root
    // still exists.
    tolmtest::WorkingDirectory m_work{m_root.path() + "/work"};
    mode_t m_previousMask;
};

TEST_F(StartupTest, NotesAreTakenFromWhatExistsBeforeAnyDirectoryIsMade) {
    struct Case {
        const char* what;
        bool scriptsDir;
        bool updatePending;
        bool configDir;
        // Expected true when the scripts directory is absent or an update is pending, even if the
        // directory is there (the "update pending" row). configMissing depends on the config
        // directory alone.
        bool scriptsMissing;
        bool configMissing;
    };
    for (Case c : {Case{"fresh board", false, false, false, true, true},
                   Case{"empty scripts directory", true, false, true, false, false},
                   Case{"update pending", true, true, true, true, false},
                   Case{"update pending, no scripts", false, true, false, true, true},
                   Case{"config only", false, false, true, true, false}}) {
        SCOPED_TRACE(c.what);
        // Each row starts from nothing; otherwise directories or the update marker of the row
        // before would change the notes.
        std::filesystem::remove_all("./data");
        std::filesystem::remove_all(m_root.host("/APP"));
        if (c.scriptsDir)
            std::filesystem::create_directories("./data/scripts");
        if (c.configDir)
            std::filesystem::create_directories("./data/config");
        if (c.updatePending) {
            std::filesystem::create_directories(m_root.host("/APP/data"));
            // The temporary stream creates an empty file and closes it at once: the note depends
            // on the file being there, not on any content.
            std::ofstream(m_root.host("/APP/data/update_pending"));
        }
        Tolm2Fw::StartupNotes notes = Tolm2Fw::NoteStartup();
        EXPECT_EQ(notes.scriptsMissing, c.scriptsMissing);
        EXPECT_EQ(notes.configMissing, c.configMissing);
    }
}

TEST_F(StartupTest, WorkingDirectoriesAreMadeWithSecretsForTheOwnerAlone) {
    Tolm2Fw::CreateWorkingDirectories();

    for (const char* dir : {"/tmp/tmpFtpIn1", "/tmp/tmpFtpOut1", "/tmp/tmpFtpIn2", "/tmp/tmpFtpOut2", "/tmp/tmpFtpIn3",
                            "/tmp/tmpFtpIn4", "/tmp/tmpMqttOut1", "/tmp/tmpMqttOut2"}) {
        SCOPED_TRACE(dir);
        // Under the board root, never the host's own /tmp.
        EXPECT_EQ(Mode(m_root.host(dir)), 0750u);
    }
    // The two certificates directories differ: "./data/certificates" is itself 0700, while
    // "./data/config/certificates" is 0750 but lies below the 0700 of "./data/config".
    const std::vector<std::pair<std::string, mode_t>> local = {
        {"./data", 0750},
        {"./data/config", 0700},
        {"./data/certificates", 0700},
        {"./data/config/template_dev", 0750},
        {"./data/config/template_tic", 0750},
        {"./data/config/modbus_slave", 0750},
        {"./data/acq1", 0750},
        {"./data/acq2", 0750},
        {"./data/ftp1", 0750},
        {"./data/ftp2", 0750},
        {"./data/scripts", 0750},
        {"./data/config/scripts", 0750},
        {"./data/scriptData", 0750},
        {"./data/dataset", 0750},
        {"./data/config/certificates", 0750},
        {"./data/log", 0750},
        {"./data/log1", 0750},
        {"./data/log2", 0750},
        {"./data/ack1", 0750},
        {"./data/ack2", 0750},
    };
    for (const auto& [dir, mode] : local) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(Mode(dir), mode);
    }
    // Nothing else appears beside them.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::recursive_directory_iterator("./data"))
        ++entries;
    // The iterator does not yield "./data" itself, which is in the list, so twenty listed
    // directories mean nineteen entries.
    EXPECT_EQ(entries, local.size() - 1);

    // The next start makes only what is missing and leaves the rest as it is.
    chmod("./data/acq1", 0711);
    std::filesystem::remove("./data/acq2");
    Tolm2Fw::CreateWorkingDirectories();
    // No directory in the list is made with 0711, so finding it again shows that an existing
    // directory keeps its mode.
    EXPECT_EQ(Mode("./data/acq1"), 0711u);
    EXPECT_EQ(Mode("./data/acq2"), 0750u);
    EXPECT_EQ(Mode("./data/config"), 0700u);
}

// ---- the whole entry over a context of the test's own ---------------------------------------

template <typename F> std::pair<std::string, std::string> CaptureOutputs(F body) {
    // Works on the descriptors, so it catches both stdio output and direct writes to 1 and 2.
    tolmtest::TempDir dir;
    const std::string outPath = dir.file("out.txt");
    const std::string errPath = dir.file("err.txt");
    // Text already buffered must go to the real outputs now, or it would be flushed into the files
    // after the switch.
    fflush(stdout);
    fflush(stderr);
    int savedOut = dup(STDOUT_FILENO);
    int savedErr = dup(STDERR_FILENO);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out);
    close(err);
    body();
    // Flushed while the files are still in place; text left in the buffers would otherwise reach
    // the restored outputs and be missing from the result.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    // Both files are read before dir is destroyed on return.
    return {tolmtest::TempDir::read(outPath), tolmtest::TempDir::read(errPath)};
}

// What the factory and the context saw during a run. It lives outside the context, since TolmdMain
// destroys the context before the test can look.
struct Built {
    int count = 0;
    bool scriptsMissing = false;
    bool configMissing = false;
    AppContext::CliOptions options;
    bool destroyed = false;
    std::vector<std::string> steps;
};

// A context whose steps only record themselves; the start step can fail.
class FakeContext : public UtilsZXB::FwBaseContext {
public:
    FakeContext(Built& built, std::function<void()> onStart) : m_built(built), m_onStart(std::move(onStart)) {}
    ~FakeContext() override { m_built.destroyed = true; }
    void DoInitModules() override { m_built.steps.push_back("init"); }
    void DoStartModules() override {
        // Recorded before onStart is called, so a start that throws still leaves "init", "start".
        m_built.steps.push_back("start");
        if (m_onStart)
            m_onStart();
    }
    void DoStopModules() override { m_built.steps.push_back("stop"); }
    void DoUnInitModules() override { m_built.steps.push_back("uninit"); }
    void OnStartUpgrade() override {}
    void OnStopUpgrade() override {}
    void LastGasp() override { m_built.steps.push_back("lastGasp"); }

private:
    Built& m_built;
    std::function<void()> m_onStart;
};

class TolmdMainTest : public StartupTest {
protected:
    TolmdMainTest() {
        g_ZODereAppStopAsked.store(0);
        // The console, stubbed, ends at once: a run goes straight from start to stop.
        UtilsZXB::FwBaseHooks hooks;
        hooks.runConsole = [] {};
        UtilsZXB::FwBase_SetHooks(hooks);
    }
    ~TolmdMainTest() override {
        UtilsZXB::FwBase_SetHooks({});
        // Handlers stay installed for the process after a run, so the default actions are put back
        // for the tests that follow.
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        platform::StatusManager::releaseInstance();
        g_ZODereAppStopAsked.store(0);
    }

    struct Run {
        int status;
        std::string out;
        std::string err;
    };
    // onBuild runs inside the factory, before a context exists, and onStart inside the context's
    // start step; a throw from either one makes the run fail at that point. m_built is not cleared
    // here, so a test that runs more than once and needs fresh records assigns a new Built first.
    Run RunMain(Args args, std::function<void()> onStart = {}, std::function<void()> onBuild = {}) {
        Run run{};
        auto outputs = CaptureOutputs([&] {
            run.status = Tolm2Fw::TolmdMain(
                args.argc(), args.argv(),
                [&](bool scriptsMissing, bool configMissing,
                    const AppContext::CliOptions& options) -> std::unique_ptr<UtilsZXB::FwBaseContext> {
                    // Counted before onBuild can throw, so a failed build still counts as one call
                    // of the factory.
                    m_built.count++;
                    m_built.scriptsMissing = scriptsMissing;
                    m_built.configMissing = configMissing;
                    m_built.options = options;
                    if (onBuild)
                        onBuild();
                    // What the configuration manager does at init.
                    platform::StatusManager::releaseInstance();
                    platform::StatusManager::getConcreteInstance()->loadConfig();
                    return std::make_unique<FakeContext>(m_built, onStart);
                });
        });
        run.out = outputs.first;
        run.err = outputs.second;
        return run;
    }

    Built m_built;
    // A first start changes the root password: through a stub, never the host's tool.
    tolmtest::ToolStub m_passwd{m_root, "/usr/bin/passwd"};
};

TEST_F(TolmdMainTest, InvalidUseAndServedOptionsNeverBuildTheContext) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::string invalid(Tolm2Fw::kInvalidUseMessage);
    const std::vector<Case> cases = {
        {{"tolmd", "--bogus"}, 253, "", invalid},
        {{"tolmd", "stray"}, 253, "", invalid},
        {{"tolmd", "-v"}, 0, "4.6.5.42288\n", ""},
        {{"tolmd", "-l", "-h"}, 0, "lua interpreter\n" + kTolmdUsage, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Run run = RunMain(Args(c.args));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        // m_built is never reset in this loop, so the count stays 0 only if none of the rows so
        // far reached the factory.
        EXPECT_EQ(m_built.count, 0);
    }
    // The working directories are made on every way through.
    EXPECT_TRUE(std::filesystem::is_directory("./data/config"));
}

TEST_F(TolmdMainTest, NormalRunHandsTheNotesAndOptionsToTheContextAndDestroysIt) {
    tolmtest::LogCapture log(AppContext::LOG_MODULE);
    Run run = RunMain(Args({"tolmd", "-l", "--no_ntp", "--log_diag"}));
    EXPECT_EQ(run.status, 0);
    // rfind with position 0 tests for a prefix: other output may follow the line of "-l".
    EXPECT_EQ(run.out.rfind("lua interpreter\n", 0), 0u) << run.out;
    EXPECT_EQ(m_built.count, 1);
    // Noted before the directories were made.
    EXPECT_TRUE(m_built.scriptsMissing);
    EXPECT_TRUE(m_built.configMissing);
    EXPECT_EQ(Bytes(m_built.options), "000000100010");
    // The last gasp comes after uninit, and each step happens exactly once.
    EXPECT_EQ(m_built.steps, (std::vector<std::string>{"init", "start", "stop", "uninit", "lastGasp"}));
    EXPECT_TRUE(m_built.destroyed);
    EXPECT_TRUE(log.contains("====================================="));

    // The next start finds them.
    m_built = Built{};
    // Cleared so that the second run does not begin with a stop already asked for.
    g_ZODereAppStopAsked.store(0);
    EXPECT_EQ(RunMain(Args({"tolmd", "-l"})).status, 0);
    EXPECT_FALSE(m_built.scriptsMissing);
    EXPECT_FALSE(m_built.configMissing);
}

TEST_F(TolmdMainTest, NoPasswordOptionCreatesTheMarkerOnceAndNeverTouchesAnExistingOne) {
    const std::string marker = m_root.host("/APP/data/no_passwd_for_dev");
    std::filesystem::create_directories(m_root.host("/APP/data"));
    EXPECT_EQ(RunMain(Args({"tolmd", "-l"})).status, 0);
    EXPECT_FALSE(std::filesystem::exists(marker));

    g_ZODereAppStopAsked.store(0);
    EXPECT_EQ(RunMain(Args({"tolmd", "-l", "--no_pwd_for_root"})).status, 0);
    ASSERT_TRUE(std::filesystem::is_regular_file(marker));
    EXPECT_EQ(std::filesystem::file_size(marker), 0u);

    // The stream closes at the end of the statement, so the text is on disk before the run; a run
    // that reopened the marker for writing with truncation would lose it.
    std::ofstream(marker) << "kept";
    g_ZODereAppStopAsked.store(0);
    EXPECT_EQ(RunMain(Args({"tolmd", "-l", "--no_pwd_for_root"})).status, 0);
    EXPECT_EQ(tolmtest::TempDir::read(marker), "kept");
    // Without the option the process never removes it.
    g_ZODereAppStopAsked.store(0);
    EXPECT_EQ(RunMain(Args({"tolmd", "-l"})).status, 0);
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(TolmdMainTest, FailuresAreReportedWithTheirExitStatus) {
    struct Case {
        const char* what;
        bool whileBuilding;
        std::function<void()> fail;
        // An error with code 0 ends with status 0 yet still prints its failure line, while code
        // 30003 and a plain standard exception both end with 253.
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"error with code 0 at start", false, [] { throw UtilsCpp::ExceptionRoot("all is well", 0, ""); }, 0,
         "Failure : all is well\n"},
        {"error with a code at start", false, [] { throw UtilsCpp::ExceptionRoot("bad start", 30003, ""); }, 253,
         "Failure : bad start\n"},
        {"standard exception at start", false, [] { throw std::runtime_error("broken"); }, 253, "Failure : broken\n"},
        {"failure while building", true, [] { throw std::runtime_error("no context"); }, 253, "Failure : no context\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_built = Built{};
        g_ZODereAppStopAsked.store(0);
        // The same throwing function goes in as onBuild or as onStart, depending on the row.
        Run run = c.whileBuilding ? RunMain(Args({"tolmd"}), {}, c.fail) : RunMain(Args({"tolmd"}), c.fail);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        if (c.whileBuilding) {
            EXPECT_TRUE(m_built.steps.empty());
            // No context was ever made in this case, so there is none to destroy.
            EXPECT_FALSE(m_built.destroyed);
        } else {
            // No stop steps after a failed start, but the context is destroyed.
            EXPECT_EQ(m_built.steps, (std::vector<std::string>{"init", "start"}));
            EXPECT_TRUE(m_built.destroyed);
        }
    }
}

} // namespace

} // namespace command_line_test
