// The diagnostic triggers SIGUSR1 and SIGUSR2. The signal handlers only signal an event (an
// eventfd write, safe in a signal handler); the work runs later on an ordinary thread, in an
// event reactor on the application context's signal executor. SIGUSR1 writes two log lines,
// which shows that the process and its signal executor are alive; SIGUSR2 runs one fixed remote
// command through the SMS command path, as a received SMS would, white-list rule included.
//
// Threads: the handlers touch only the two events. HandleSigUsr1 and HandleSigUsr2 run on the
// reactor's thread, one at a time; each resets its event when it ends, so several signals before
// that count as one.
#pragma once

#include "app/ModuleHooks.h"

#include <functional>
#include <memory>
#include <string>

namespace UtilsCpp {
class Event;
class Runnable;
} // namespace UtilsCpp

namespace Tolm2Fw {

// The two process-wide events, living as long as the process.
extern UtilsCpp::Event g_sigusr1;
extern UtilsCpp::Event g_sigusr2;

// The text of the SIGUSR2 test SMS: the command "writeVariable" with its three blank-separated
// parameters.
inline constexpr const char* kSigUsr2TestSms = "writeVariable toto DisplayModel 31";

// The central module's SMS command entry: (sender, second field, text).
using SmsCommandEntry = std::function<void(const std::string&, const std::string&, const std::string&)>;

void Usr1SignalHandler(int signal);
void Usr2SignalHandler(int signal);

// "SIGUSR1 !" then "SIGUSR1 done", notices under the log module.
void HandleSigUsr1(UtilsCpp::Event* sigusr, int logId);
// "SIGUSR2 !", the test SMS handed to the SMS command entry when the installed white list admits
// its empty sender, then "SIGUSR2 done". What the entry or the list throws leaves the call (the
// reactor logs it); the event is reset on every path.
void HandleSigUsr2(UtilsCpp::Event* sigusr, int logId, const SmsCommandEntry& smsCommand);

// The event reactor over SIGUSR2's event, then SIGUSR1's, to run on the signal executor.
std::unique_ptr<UtilsCpp::Runnable> MakeSignalReactor(int logId, SmsCommandEntry smsCommand);

// The hook record with the given SMS command entry.
DiagnosticSignalsHook MakeDiagnosticSignalsHook(SmsCommandEntry smsCommand);

// Puts the record, with the central module's SMS command entry, in place of the diagnostic
// signals' hook; the other modules' hooks are kept.
void installDiagnosticSignalsHook();

} // namespace Tolm2Fw
