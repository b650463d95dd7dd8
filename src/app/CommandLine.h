// The entry of the process tolmd: the command line, the working directories every module
// assumes, and the run of the process frame over the application context.
//
// main() only hands its arguments and the way to build the application context to TolmdMain,
// so that the whole entry runs in tests with a context of their own.
#pragma once

#include "app/AppContext.h"

#include <cstdio>
#include <functional>
#include <memory>

namespace Tolm2Fw {

inline constexpr const char* kTolmdName = "tolmd";
inline constexpr const char* kTolmdVersion = "4.6.5.42288";
inline constexpr const char* kProductPrefix = "ZVN";
// Exactly what invalid use writes on standard error (78 bytes, carriage-return line ends).
inline constexpr const char kInvalidUseMessage[] =
    "ERREUR : parametres invalides !\r\nUtilisez l'option -h pour en savoir plus.\r\n\r\n";
inline constexpr int kExitFailure = 253;
inline constexpr const char* kNoPasswdForDevMarker = "/APP/data/no_passwd_for_dev";
inline constexpr const char* kUpdatePendingMarker = "/APP/data/update_pending";

// What the command line asks besides the flags of CliOptions.
struct CommandLine {
    AppContext::CliOptions options;
    // -l: the script console runs after start-up in place of the inbox watch.
    bool luaInterpreter = false;
};

enum class ParseResult {
    RUN,      // go on with the start
    EXIT_NOW, // -h or -v was served: exit 0
    INVALID,  // unknown option or stray argument: invalid use
};

// Reads the options in order with the standard long-option parser and acts on each: -h and
// --help print the usage on `out`, -v the version and a line end, -l "lua interpreter" and a
// line end. A repeated flag changes nothing. Prints nothing for invalid use (the caller does).
ParseResult ParseCommandLine(int argc, char** argv, CommandLine& commandLine, FILE* out);

// The usage text, with the program name taken from `programPath` after its last "/".
void PrintUsage(const char* programPath, FILE* out);

// What main notes before it creates any directory.
struct StartupNotes {
    // "./data/scripts" is missing, or "/APP/data/update_pending" exists: import the reference
    // scripts at this start.
    bool scriptsMissing = false;
    // "./data/config" is missing.
    bool configMissing = false;
};
StartupNotes NoteStartup();

// Creates each missing working directory ("/tmp/tmpFtpIn1" ... "./data/ack2"): "./data/config"
// and "./data/certificates" for the owner alone (0700), the others 0750, missing parents 0750.
// Failures are not reported: the modules that need a directory report their own errors.
void CreateWorkingDirectories();

using ContextFactory = std::function<std::unique_ptr<UtilsZXB::FwBaseContext>(bool scriptsMissing, bool configMissing,
                                                                              const AppContext::CliOptions& options)>;

// The whole entry; returns the process exit status: 0 for a normal run or -h/-v, 253 for invalid
// use, a frame result other than 0 or a failure, 1 when SIGPIPE cannot be ignored.
int TolmdMain(int argc, char** argv, const ContextFactory& makeContext);

} // namespace Tolm2Fw
