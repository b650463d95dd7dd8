// The NTP side of the time module: synchronising the clock with the configured servers, and
// testing one server, through the board's ntpdate run by the process layer.
#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/HwClock.h"
#include "foundation/base/Log.h"
#include "foundation/base/Process.h"
#include "foundation/base/SockAddr.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Containers.h"
#include "foundation/utils/File.h"
#include "foundation/utils/Mutex.h"
#include "gateway/HostRoutes.h"
#include "gateway/I18nTexts.h"
#include "gateway/Logger.h"
#include "gateway/NtpOutput.h"
#include "gateway/Time.h"
#include "gateway/WebService.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace TimeMod {

namespace {

// Used in two forms: RunNtpDate maps it with U_BoardPath for its own access check, but hands it
// unmapped to the process layer as the first argument.
constexpr const char* kNtpDate = "/usr/sbin/ntpdate";

// For log and exception texts only: nothing is quoted, and ntpdate itself gets the argument
// vector. {"-q", "--", "ntp.lan"} gives "-q -- ntp.lan".
std::string CommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv)
        line += (line.empty() ? "" : " ") + arg;
    return line;
}

// A file that cannot be opened reads as "", the same text RunNtpDate returns for a run that was
// killed.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A null ws makes this a no-op, so the callers report each outcome without testing for a web
// session.
void LogWeb(const std::shared_ptr<Http::WebService>& ws, i18n::langTags tag) {
    if (ws)
        ws->logWeb(tag);
}

void LogWeb(const std::shared_ptr<Http::WebService>& ws, i18n::langTags tag, const std::string& a1) {
    if (ws)
        ws->logWeb(tag, a1);
}

} // namespace

void Time::TimeManagement(std::shared_ptr<Http::WebService> ws, e_timeManagemementMode mode, bool quiet) {
    switch (mode) {
    case TIME_MANAGEMENT_SYNC:
        Sync(ws, false, quiet);
        return;
    case TIME_MANAGEMENT_SYNC_FORCED:
        Sync(ws, true, quiet);
        return;
    case TIME_MANAGEMENT_TEST_NTP1:
    case TIME_MANAGEMENT_TEST_NTP2: {
        // Before the first settings the server name stays empty and is left to the host check of
        // Ntp_ServerTest.
        std::shared_ptr<const TimeSettings> current = settings();
        std::string server;
        if (current)
            server = mode == TIME_MANAGEMENT_TEST_NTP1 ? current->ntp1 : current->ntp2;
        Ntp_ServerTest(ws, server);
        return;
    }
    }
    // Reached only by a value outside the four enumerators, since each case above returns.
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "TimeManagement: Unknown mode");
    throw InvalidConfigException("TimeManagement unknown mode");
}

void Time::Sync(std::shared_ptr<Http::WebService> ws, bool forced, bool quiet) {
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "Sync()");
    // Done before the NTP checks, so the zone follows the settings even with NTP disabled, and the
    // local time formatted after a run uses it.
    UpdateTimeZone();
    std::shared_ptr<const TimeSettings> current = settings();
    if (!current || !current->isEnabled() || m_noNtp) {
        // quiet matters only on this path: it keeps the previous outcome and the web log
        // untouched. Once a run is made, its result is recorded and shown whatever quiet says.
        if (!quiet) {
            SetLastSync(false, "");
            if (ws)
                ws->logWeb("NTP disabled, synchronisation canceled");
        }
        TRI_LOG(m_logId, LOG_LEVEL_NOTICE, "Time sync -> canceled : NTP disabled");
        return;
    }
    // The check and the run under one lock: of two connections asking at once, the second finds
    // the first one's synchronisation.
    LockScope serialised(m_syncMutex);
    // The interval comes from the snapshot taken before the wait for the lock;
    // ExecuteSyncCmdLocked reads the settings again, so servers changed during that wait are the
    // ones used.
    if (!forced && SyncedWithin(current->minSynInterval)) {
        TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "Do not sync, last sync: " << m_lastSyncText);
        return;
    }
    // An exception from here, such as a busy clock, leaves Sync before either outcome is recorded:
    // LastSync and the interval's start keep their values.
    if (ExecuteSyncCmdLocked()) {
        std::string now;
        formatDateTime(&now);
        SetLastSync(true, now);
        m_synced = true;
        // Taken after the run, so the interval counts from its end and the time ntpdate needed is
        // not part of it.
        m_lastSyncTickMs = U_GetTickCount64();
        m_lastSyncText = now;
        LogWeb(ws, i18n::ZX_RSI_MSG_CONNECTION_TIMESYNC_SUCCESS);
        return;
    }
    // Only the shown outcome is reset; m_synced and its tick stay. With an interval of 3600 s, a
    // success followed 10 minutes later by a failed forced run still makes an unforced request at
    // 20 minutes a skip.
    SetLastSync(false, "");
    LogWeb(ws, i18n::ZX_RSI_MSG_CONNECTION_TIMESYNC_FAILED);
    throw NTPSyncException();
}

std::vector<std::string> Time::getNtpAddressListFromRouteManagement(const TimeSettings& current) {
    std::shared_ptr<HostRoutes> routes;
    {
        // Only the pointer is copied under the lock. The shared reference keeps the routes alive
        // during the lookup, and neither settings() nor SetHostRoutes has to wait for it.
        LockScope lock(m_mutex);
        routes = m_routes;
    }
    std::vector<std::string> addresses;
    for (const std::string* host : {&current.ntp1, &current.ntp2}) {
        if (host->empty() || !IsValidNtpHost(*host))
            continue;
        // The try is inside the loop, so a missing route for the first server does not stop the
        // lookup of the second. Having no routes source at all takes the same path, through the
        // throw below.
        try {
            if (!routes)
                throw UtilsCpp::IndexOutOfRangeException(*host);
            for (const U_Route4& route : routes->GetRoutes(*host)) {
                char text[U_IP4ADDR_BUF_SZ];
                if (U_In4AddrToStr(&route.dest, text, sizeof text) != nullptr)
                    addresses.emplace_back(text);
            }
        } catch (const UtilsCpp::IndexOutOfRangeException&) {
            // A literal IPv4 address needs no name lookup, so it can be used without a route.
            if (U_In4AddrIsStrValid(host->c_str())) {
                U_LogNotice(static_cast<unsigned>(m_logId), "No route for address %s. I suppose it's a local one.\n",
                            host->c_str());
                addresses.push_back(*host);
            } else {
                // A name no permanent route was made for (no DNS server answered for it): ntpdate
                // is given the name itself, as when no route is known at all.
                U_LogNotice(static_cast<unsigned>(m_logId), "No route for %s: its name is used as it stands.\n",
                            host->c_str());
            }
        }
    }
    return addresses;
}

std::string Time::RunNtpDate(const std::vector<std::string>& args, int* exitStatus, bool* started) {
    *exitStatus = -1;
    *started = false;
    // Tested before the temporary file is created. The outputs already say "not started", which
    // lets Ntp_ServerTest tell this from a run that gave no answer.
    if (access(U_BoardPath(kNtpDate).c_str(), X_OK) != 0)
        return "ERROR";
    std::string out = UtilsCpp::File::FileTmpCreate(".ntpdate.out");
    auto remover = UtilsCpp::MakeFileRemover(out, false);
    // Holds bare pointers into args, whose strings must stay unchanged until the run is over. The
    // count is passed along, so no closing null is added.
    std::vector<const char*> argv{kNtpDate};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    // The process layer forms the host path of its redirection file itself.
    const std::string boardOut = U_BoardPathOfHostPath(out);
    int err = U_ProcessRunAndWaitEx(static_cast<unsigned>(argv.size()), argv.data(), nullptr,
                                    U_PROCESS_REDIRECT_STDOUT | U_PROCESS_REDIRECT_STDERR, exitStatus, boardOut.c_str(),
                                    boardOut.c_str(), m_ntpDateTimeLimitMs);
    // A killed run did start, hence the flag. Its partial output is dropped, so a half-written
    // answer is never scanned for an offset.
    if (err == EWTIMEDOUT) {
        *started = true;
        TRI_LOG(m_logId, LOG_LEVEL_ERROR,
                "ntpdate did not end within " << m_ntpDateTimeLimitMs.load() << " ms: killed");
        return "";
    }
    if (err != 0)
        return "ERROR";
    *started = true;
    return ReadWhole(out);
}

bool Time::SyncedWithin(int64_t seconds) const {
    // A zero or negative interval turns the skip off. The test must precede the cast below, where
    // -1 would become a huge unsigned value and every later request would be skipped.
    if (!m_synced || seconds <= 0)
        return false;
    // Whole seconds, rounded down: with 3600, an age of 3599999 ms gives 3599 and is within;
    // 3600000 ms gives 3600 and is not.
    return (U_GetTickCount64() - m_lastSyncTickMs) / 1000 < static_cast<uint64_t>(seconds);
}

// For callers that do not hold m_syncMutex; Sync already does and calls the locked form. The
// result is only returned: LastSync and the start of the interval are left to Sync.
bool Time::ExecuteSyncCmd() {
    LockScope serialised(m_syncMutex);
    return ExecuteSyncCmdLocked();
}

bool Time::ExecuteSyncCmdLocked() {
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "ExecuteSyncCmd()");
    std::shared_ptr<const TimeSettings> current = settings();
    if (!current)
        return false;
    // The warning is given here because the address lookup and the fallback below pass over such
    // names silently.
    for (const std::string* host : {&current->ntp1, &current->ntp2}) {
        if (!host->empty() && !IsValidNtpHost(*host))
            TRI_LOG(m_logId, LOG_LEVEL_WARNING, "NTP server ignored, not a host name or address: " << *host);
    }
    std::vector<std::string> addresses = getNtpAddressListFromRouteManagement(*current);
    // With no address found, the valid names themselves go to ntpdate, which resolves them.
    if (addresses.empty()) {
        for (const std::string* host : {&current->ntp1, &current->ntp2}) {
            if (!host->empty() && IsValidNtpHost(*host))
                addresses.push_back(*host);
        }
    }
    if (addresses.empty()) {
        TRI_LOG(m_logId, LOG_LEVEL_WARNING, "Sync failed : no NTP server configures");
        return false;
    }
    (void)UtilsCpp::Normalize(addresses); // the count of duplicates is of no use here
    // The servers come after "--": none can read as an option.
    std::vector<std::string> args{"--"};
    args.insert(args.end(), addresses.begin(), addresses.end());
    TRI_LOG(m_logId, LOG_LEVEL_NOTICE, "Clock synchronization : " << kNtpDate << " " << CommandLine(args));

    // Taken only now, so that a slow route lookup does not keep other clock writers waiting.
    if (!UtilsCpp::TryLockFor(m_clockMutex, kClockLockTimeoutMs))
        throw ConcurrentOperationRunningException(UtilsCpp::GetStdExceptionMsg(UTILS_LOCATION));
    std::string text;
    {
        // TryLockFor already locked the mutex; the guard adopts it and releases it on every way
        // out, exceptions included. The block ends before the scan, which needs no clock.
        std::lock_guard<std::recursive_timed_mutex> held(m_clockMutex, std::adopt_lock);
        int exitStatus = -1;
        bool started = false;
        text = RunNtpDate(args, &exitStatus, &started);
        TRI_LOG(m_logId, LOG_LEVEL_INFO, text);
        // Under the same hold as the run: otherwise the hardware-clock task could step in between
        // and copy the old hardware time over the one ntpdate has just set. A failure is logged
        // and does not change the result.
        int err = U_SyncHwClockFromSysTime();
        if (err != 0)
            U_LogWarning(static_cast<unsigned>(m_logId), "Hardware clock not set (%d)\n", err);
    }

    double offset = 0;
    std::string rest;
    // The text alone decides. "ERROR" from a run that never started and "" from a killed one are
    // scanned like any other output.
    switch (ScanNtpOffset(text, &offset, &rest)) {
    case NtpScan::EMPTY:
        return false;
    case NtpScan::NO_OFFSET:
        TRI_LOG(m_logId, LOG_LEVEL_ERROR, "Invalid ntp ret val: " << text);
        return false;
    case NtpScan::NO_NUMBER:
        TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "Ret val not empty");
        TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "handle string: " << rest);
        TRI_LOG(m_logId, LOG_LEVEL_MAJOR, "NTP connection failure");
        return false;
    case NtpScan::OK:
        break;
    }
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "Ret val not empty");
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "handle string: " << rest);
    // "%f" keeps six decimals, where a stream at its default precision keeps six digits in all:
    // 1234.567891 would be logged as 1234.57.
    char number[64];
    (void)snprintf(number, sizeof number, "%f", offset); // fits: the offset of a clock, in seconds
    TRI_LOG(m_logId, LOG_LEVEL_MAJOR, "Clock synchronization delta=" << number);
    AdjustTime(offset);
    return true;
}

void Time::AdjustTime(double offset) {
    // Only logs: ntpdate has already applied the offset, and applying it here would shift the
    // clock twice.
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "AdjustTime( " << offset << ")");
}

// Takes neither m_syncMutex nor m_clockMutex, as a query writes no clock. The server is passed as
// given, without the route lookup a synchronisation makes.
void Time::Ntp_ServerTest(std::shared_ptr<Http::WebService> ws, const std::string& server) {
    if (!IsValidNtpHost(server)) {
        TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "NTP Check: server " << server << " not found");
        LogWeb(ws, i18n::ZX_NTP_CHECK_SERVER_FAILED, server);
        throw InvalidConfigException("server not found");
    }
    std::vector<std::string> args{"-q", "--", server};
    const std::string line = std::string(kNtpDate) + " " + CommandLine(args);
    TRI_LOG(m_logId, LOG_LEVEL_NOTICE, line);
    int exitStatus = -1;
    bool started = false;
    std::string text = RunNtpDate(args, &exitStatus, &started);
    if (!started)
        throw UtilsCpp::ProcessException(line, EWNOFILE);
    if (exitStatus != 0) {
        TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "NTP Check: server " << server << " not found");
        LogWeb(ws, i18n::ZX_NTP_CHECK_SERVER_FAILED, server);
        throw InvalidConfigException("server not found");
    }
    std::istringstream in(text);
    for (std::string response; std::getline(in, response);) {
        // One such line fails the whole test, though the lines before it are already in the web
        // log. The all-zero text is what ntpdate prints for a server that did not answer; "stratum
        // 2, offset 0.001250, delay 0.02600" passes.
        if (response.find("stratum 0, offset 0.000000, delay 0.00000") != std::string::npos ||
            response.find("Error") != std::string::npos) {
            TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "NTP Check: server " << server << " on error");
            LogWeb(ws, i18n::ZX_NTP_CHECK_SERVER_FAILED, server);
            throw InvalidConfigException("server error");
        }
        LogWeb(ws, i18n::ZX_NTP_SERVER_RESPONSE, response);
    }
    std::string now;
    // This is the board's own local time, not the server's: the query leaves the clock unadjusted.
    formatDateTime(&now);
    LogWeb(ws, i18n::ZX_NTP_SERVER_RESULT_DATETIME, now);
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "NTP Check: server " << server << " found");
    LogWeb(ws, i18n::ZX_NTP_CHECK_SERVER_SUCCESS, server);
}

} // namespace TimeMod
