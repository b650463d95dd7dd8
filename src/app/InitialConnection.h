// The first connection of a start. A marker left by the previous run asks for one at once (the
// remote link asked for it before the process stopped), and a clock that is not yet plausible
// asks for an NTP synchronisation, which needs a route. IsInitialConnectionNeeded decides once,
// during the start step, what is due and over which route; ManageInitialConnectionAsync hands the
// request to the remote link and returns at once. The application context decides when each is
// called (a modem route waits for the modem's data link, an Ethernet one for the end of the start).
//
// The route follows the interface of the first remote server: "modem" selects the modem, every
// other value counts as Ethernet.
//
// Threads: IsInitialConnectionNeeded runs on the start step's thread; ManageInitialConnectionAsync
// may run on the modem's notification thread and never blocks on the connection.
#pragma once

#include "app/AppContext.h"
#include "app/ModuleHooks.h"

namespace Tolm2Fw {

// The identifiers and reasons handed to the remote link: the link takes 0 and 10 as the first
// server.
inline constexpr unsigned kInitialConnectionId = 0;
inline constexpr unsigned kInitialNtpConnectionId = 10;

// Reads and removes the marker FILE_FOR_IMMEDIATE_CONNECTION (under the board root), the clock,
// the NTP settings and the first server's settings; only `noNtp` of the options is read. The
// first rule that applies gives the state: the marker (IMMEDIATE_VIA_*), a clock in 2019 or later
// (NONE), NTP not configured (NONE), NTP forbidden by --no_ntp (NONE), else NTP_VIA_*. A marker
// that cannot be removed is reported by assertion and the decision goes on. Never throws for the
// board's state; the settings' own lock failures pass on.
InitialConnectionState IsInitialConnectionNeeded(int logId, const AppContext::CliOptions& cliOptions);

// Asks the remote link for the first server's connection: identifier 10 and NTP_FORCE_SYNC with
// `ntpOnly`, identifier 0 and ON_REQUEST_STARTUP without. Returns at once; the link's failures
// (busy, not configured, failed) are swallowed there and nothing is retried from here.
void ManageInitialConnectionAsync(bool ntpOnly, int logId);

// The context's hook record over the two functions above.
InitialConnectionHook MakeInitialConnectionHook();

} // namespace Tolm2Fw
