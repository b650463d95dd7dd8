#include "app/CommandLine.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/File.h"

#include <getopt.h>
#include <sys/stat.h>

#include <mosquittopp.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <string>

namespace Tolm2Fw {

namespace {

constexpr int kAppLogModule = AppContext::LOG_MODULE;

// The long flags, in the order of the usage text, with the byte of CliOptions each sets.
struct LongFlag {
    const char* name;
    bool AppContext::CliOptions::*field;
};
constexpr LongFlag kLongFlags[] = {
    {"no_pwd_for_root", &AppContext::CliOptions::noPwdForRoot},
    {"disable_all_net_conf", &AppContext::CliOptions::disableAllNetConf},
    {"disable_startup_net_conf", &AppContext::CliOptions::disableStartupNetConf},
    {"no_low_power", &AppContext::CliOptions::noLowPower},
    {"no_detect_crash", &AppContext::CliOptions::noDetectCrash},
    {"no_ntp", &AppContext::CliOptions::noNtp},
    {"cmd_reboot_is_only_restart", &AppContext::CliOptions::cmdRebootIsOnlyRestart},
    {"sim_periodic_change_for_pulse", &AppContext::CliOptions::simPeriodicChangeForPulse},
    {"log_all_modbus_frames", &AppContext::CliOptions::logAllModbusFrames},
    {"log_diag", &AppContext::CliOptions::logDiag},
};
constexpr int kFlagCount = static_cast<int>(sizeof kLongFlags / sizeof kLongFlags[0]);
// getopt_long answers a long flag with its index plus this base, clear of every character.
constexpr int kLongFlagBase = 0x100;

struct WorkingDirectory {
    const char* path;
    mode_t mode;
};
// Settings and certificates hold secrets: for the owner alone.
constexpr WorkingDirectory kWorkingDirectories[] = {
    {"/tmp/tmpFtpIn1", 0750},
    {"/tmp/tmpFtpOut1", 0750},
    {"/tmp/tmpFtpIn2", 0750},
    {"/tmp/tmpFtpOut2", 0750},
    {"/tmp/tmpFtpIn3", 0750},
    {"/tmp/tmpFtpIn4", 0750},
    {"/tmp/tmpMqttOut1", 0750},
    {"/tmp/tmpMqttOut2", 0750},
    {"./data/config", 0700},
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
    {"./data/certificates", 0700},
    {"./data/config/certificates", 0750},
    {"./data/log", 0750},
    {"./data/log1", 0750},
    {"./data/log2", 0750},
    {"./data/ack1", 0750},
    {"./data/ack2", 0750},
};
constexpr mode_t kParentMode = 0750;

// Releases the MQTT client library on every way out of the entry.
class MqttLibrary {
public:
    MqttLibrary() { mosqpp::lib_init(); }
    ~MqttLibrary() { mosqpp::lib_cleanup(); }
    MqttLibrary(const MqttLibrary&) = delete;
    MqttLibrary& operator=(const MqttLibrary&) = delete;
};

const char* ProgramName(const char* programPath) {
    if (programPath == nullptr)
        return "";
    const char* slash = std::strrchr(programPath, '/');
    return slash != nullptr ? slash + 1 : programPath;
}

int RunContext(const StartupNotes& notes, const CommandLine& commandLine, const ContextFactory& makeContext) {
    std::unique_ptr<UtilsZXB::FwBaseContext> context;
    try {
        context = makeContext(notes.scriptsMissing, notes.configMissing, commandLine.options);
        int result = UtilsZXB::FwBase_main(kTolmdName, kTolmdVersion, kProductPrefix, nullptr, *context,
                                           commandLine.luaInterpreter, kAppLogModule, false);
        context.reset();
        return result == 0 ? 0 : kExitFailure;
    } catch (const UtilsCpp::ExceptionRoot& e) {
        fprintf(stderr, "Failure : %s\n", e.GetMessage());
        context.reset();
        return e.GetCode() == 0 ? 0 : kExitFailure;
    } catch (const std::exception& e) {
        fprintf(stderr, "Failure : %s\n", e.what());
        context.reset();
        return kExitFailure;
    } catch (...) {
        // Whatever else escapes still ends the process with its failure status, not an abort.
        fprintf(stderr, "Failure : unknown exception\n");
        context.reset();
        return kExitFailure;
    }
}

} // namespace

void PrintUsage(const char* programPath, FILE* out) {
    const char* name = ProgramName(programPath);
    fprintf(out, "Usage : %s [options]\n", name);
    fprintf(out, "        %s -v\n", name);
    fprintf(out, "\n");
    fprintf(out, "Options :\n");
    for (const LongFlag& flag : kLongFlags)
        fprintf(out, "\t--%s\n", flag.name);
    fprintf(out, "\n");
}

ParseResult ParseCommandLine(int argc, char** argv, CommandLine& commandLine, FILE* out) {
    option longOptions[kFlagCount + 2] = {};
    for (int i = 0; i < kFlagCount; ++i)
        longOptions[i] = option{kLongFlags[i].name, no_argument, nullptr, kLongFlagBase + i};
    longOptions[kFlagCount] = option{"help", no_argument, nullptr, 'h'};

    // The parser keeps its place between calls: start afresh, and let invalid use be reported
    // by the caller alone.
    optind = 0;
    opterr = 0;
    for (;;) {
        int c = getopt_long(argc, argv, "vlh", longOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'h':
            PrintUsage(argc > 0 ? argv[0] : nullptr, out);
            return ParseResult::EXIT_NOW;
        case 'v':
            fprintf(out, "%s\n", kTolmdVersion);
            return ParseResult::EXIT_NOW;
        case 'l':
            fprintf(out, "lua interpreter\n");
            commandLine.luaInterpreter = true;
            break;
        default:
            if (c >= kLongFlagBase && c < kLongFlagBase + kFlagCount) {
                commandLine.options.*(kLongFlags[c - kLongFlagBase].field) = true;
                break;
            }
            return ParseResult::INVALID;
        }
    }
    return optind < argc ? ParseResult::INVALID : ParseResult::RUN;
}

StartupNotes NoteStartup() {
    StartupNotes notes;
    notes.scriptsMissing = !U_DirExists("./data/scripts") || U_FileExists(U_BoardPath(kUpdatePendingMarker).c_str());
    notes.configMissing = !U_DirExists("./data/config");
    return notes;
}

void CreateWorkingDirectories() {
    for (const WorkingDirectory& dir : kWorkingDirectories) {
        const std::string path = U_BoardPath(dir.path);
        if (U_DirExists(path.c_str()))
            continue;
        const std::string parent = path.substr(0, path.find_last_of('/'));
        if (!parent.empty() && !U_DirExists(parent.c_str()))
            (void)U_DirCreateEx(parent.c_str(), kParentMode);
        (void)U_DirCreateEx(path.c_str(), dir.mode);
    }
}

int TolmdMain(int argc, char** argv, const ContextFactory& makeContext) {
    const StartupNotes notes = NoteStartup();
    CreateWorkingDirectories();
    MqttLibrary mqtt;

    CommandLine commandLine;

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) != 0) {
        perror("failed to ignore SIGPIPE; sigaction");
        return 1;
    }

    switch (ParseCommandLine(argc, argv, commandLine, stdout)) {
    case ParseResult::EXIT_NOW:
        fflush(stdout);
        return 0;
    case ParseResult::INVALID:
        fwrite(kInvalidUseMessage, 1, sizeof kInvalidUseMessage - 1, stderr);
        fflush(stderr);
        return kExitFailure;
    case ParseResult::RUN:
        break;
    }
    fflush(stdout);

    if (commandLine.options.noPwdForRoot) {
        const std::string marker = U_BoardPath(kNoPasswdForDevMarker);
        if (!U_FileExists(marker.c_str())) {
            try {
                UtilsCpp::File::FileCreate(marker.c_str());
            } catch (const std::exception& e) {
                // The first start then changes the password as without the option.
                U_LogErr(kAppLogModule, "Cannot create %s: %s", kNoPasswdForDevMarker, e.what());
            }
        }
    }

    U_LogWarning(kAppLogModule, "=====================================\n");
    return RunContext(notes, commandLine, makeContext);
}

} // namespace Tolm2Fw
