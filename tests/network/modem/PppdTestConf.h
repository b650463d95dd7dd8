// The PPP helper as the PPP tests start it: initialised for the modem's log module, one attempt
// without pause, the USB data port, and pppd and chat at their board paths (the tests put a
// recording stub at "/usr/sbin/pppd" under the sandbox root).
#pragma once

#include "network/modem/PppdHelper.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tolmtest {

inline void InitPppdForTests(int logModule) {
    ASSERT_EQ(0, PppdH_Init(logModule));
    PppdH_ModuleConf conf;
    ASSERT_EQ(0, PppdH_GetModuleConf(&conf));
    conf.attempts = 1;
    conf.delayBeforeRetryS = 0;
    snprintf(conf.tty, sizeof conf.tty, "/dev/ttyUSB0");
    snprintf(conf.pppdPath, sizeof conf.pppdPath, "/usr/sbin/pppd");
    snprintf(conf.chatPath, sizeof conf.chatPath, "/usr/sbin/chat");
    ASSERT_EQ(0, PppdH_SetModuleConf(&conf));
}

} // namespace tolmtest
