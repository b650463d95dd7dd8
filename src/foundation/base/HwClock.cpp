#include "foundation/base/HwClock.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/Process.h"
#include "foundation/base/Status.h"
#include "foundation/base/SystemClock.h"

namespace {

constexpr size_t kBufferSize = 2048;
// The part of the layout that carries the date: glibc's strptime knows no "%f", so the fraction
// and the word after it are never matched.
constexpr const char* kDateLayout = "%a %b %d %H:%M:%S %Y";

// Runs the command line with its standard output to `outFile` (a board path) when one is given,
// with the extra process flags `flags`.
int RunHwClock(const char* cmdLine, const char* outFile, uint32_t flags = 0) {
    int status = -1;
    flags |= outFile != nullptr ? U_PROCESS_REDIRECT_STDOUT : 0;
    int err = U_ProcessRunAndWaitFromCmdLineEx(cmdLine, nullptr, flags, &status, outFile, nullptr);
    if (err != 0) {
        return err;
    }
    if (status < 0) {
        return EWIO;
    }
    U_ASSERT(status < 1000);
    return status == 0 ? 0 : U_ERR_BAND_HWCLOCK + status;
}

// Runs the command line and parses the first line it prints into tm. *complete tells whether the
// line held the whole date and time.
int ReadHwClock(const char* cmdLine, struct tm* tm, bool* complete, uint32_t flags = 0) {
    *complete = false;
    char tmp[kBufferSize];
    int err = U_FileTmpCreate(tmp, sizeof tmp, nullptr);
    if (err != 0) {
        return err;
    }
    // The process layer forms the host path of its redirection file itself.
    err = RunHwClock(cmdLine, U_BoardPathOfHostPath(tmp).c_str(), flags);
    if (err == 0) {
        FILE* f = U_fOpen(tmp, U_FOPEN_READ, nullptr);
        if (f != nullptr) {
            char line[kBufferSize];
            if (U_fReadNextLine(f, line, sizeof line) == 0) {
                *complete = strptime(line, kDateLayout, tm) != nullptr;
            }
            fclose(f);
        }
    }
    unlink(tmp);
    return err;
}

} // namespace

int U_SyncHwClockFromSysTime() {
    return RunHwClock("/sbin/hwclock -wu", nullptr);
}

int U_SyncSysTimeFromHwClock() {
    struct tm tm {};
    bool complete = false;
    // The program prints the clock's time in the zone of its environment: in UTC, so that the hour
    // a local clock repeats in the autumn still reads as one time, and the text goes back to a
    // time without any zone.
    int err = ReadHwClock("/sbin/hwclock -ru", &tm, &complete, U_PROCESS_ENV_UTC);
    if (err != 0) {
        return err;
    }
    if (!complete) {
        return EWMALFORMED;
    }
    time_t t = timegm(&tm);
    if (t == static_cast<time_t>(-1)) {
        return EWMALFORMED;
    }
    struct timespec ts = {t, 0};
    return U_SetSystemClock(&ts);
}

int U_HwClockGetTm(struct tm* tm) {
    U_ASSERT(tm != NULL);
    if (tm == nullptr) {
        return EWINVAL;
    }
    bool complete = false;
    return ReadHwClock("/sbin/hwclock", tm, &complete);
}
