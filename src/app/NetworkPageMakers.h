// The makers of the network and communication pages (Ethernet, serial lines, driver table, date
// and time, servers and their schedules, modem, time zone) and of the definition-file import page.
// Threads: the start step's.
#pragma once

#include "app/WebPageMakers.h"

namespace Tolm2Fw {

// Fills those members of `makers`; the others stay as they are.
void InstallNetworkPageMakers(WebPageMakers& makers);

} // namespace Tolm2Fw
