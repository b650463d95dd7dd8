// Why a connection run to a remote server is started, and what it reports back.
//
// A run is started for a reason (ExecutionMode): the reason decides how a request is queued
// while a run is in progress, how long the strategy waits for its family's lock, whether the
// clock is synchronised and what is exchanged. The states and results of a run are the
// RSI2_Status values of the settings layer, which stores the latest one of each connection in
// the status file; a run's result pairs a status with a text (empty on success, the cause
// otherwise).
//
// Everything here is plain data and pure functions: callable from any thread.
#pragma once

#include "settings/ConnectionStatusSetter.h"

#include <cstdint>
#include <string>
#include <utility>

namespace RSI2Mod {

// Values 0 and 1 are not used.
enum ExecutionMode : int {
    ON_ALARM = 2,                  // alarms wait to be sent
    ON_SCHEDULE = 3,               // the connection scheduler's minute tick
    NTP_FORCE_SYNC = 4,            // clock synchronisation asked from the web or at start-up
    NTP_TEST_SERVER1 = 5,          // test of the first time server from the web
    NTP_TEST_SERVER2 = 6,          // test of the second time server from the web
    ON_REQUEST_COMMAND = 7,        // a remote command
    ON_REQUEST_STARTUP = 8,        // the start-up connection
    ON_REQUEST_MIGRATION_V1V2 = 9, // the migration from the previous generation's settings
    ON_REQUEST_WEB = 10,           // the web interface or a REST action
    ON_SCHEDULE_RETRY = 11,        // the scheduler's retry after a failed scheduled run
};

// The connection ids of the two download slots; 1 and 2 are the two servers.
inline constexpr unsigned RSI_UPDATE_FIRMWARE_CONNECTION = 3;
inline constexpr unsigned RSI_SCRIPT_SET_KEY_CONNECTION = 4;

// The result of a run, as its future delivers it.
using ConnectionResult = std::pair<RSI2_Status, std::string>;

// ON_SCHEDULE and ON_SCHEDULE_RETRY.
bool IsModeLikeOnSchedule(ExecutionMode mode);
// ON_REQUEST_COMMAND, ON_REQUEST_STARTUP, ON_REQUEST_MIGRATION_V1V2 and ON_REQUEST_WEB.
bool IsModeLikeOnRequest(ExecutionMode mode);
// NTP_FORCE_SYNC, NTP_TEST_SERVER1 and NTP_TEST_SERVER2: never queued behind a running run.
bool IsModeNtp(ExecutionMode mode);

// "Connection reason : " and the reason's text ("on alarm", "schedule retry", ...); for a value
// outside 2 to 11, "Connection reason : unknown reason : " and the value in signed decimal.
std::string GetConnectionReasonMsg(ExecutionMode mode);

// "aborted", "failed", "success" for the three final states that carry a text; empty otherwise.
const char* GetConnectionStatusMessage(RSI2_Status status);

// The stored status of one connection, as the status command reads it.
struct LastConnectionStatus {
    uint32_t id = 0;
    // Seconds since 1970-01-01 UTC (the low 32 bits of the stored time).
    int32_t datetime = 0;
    RSI2_Status status = IDLE;
    std::string message;
};

} // namespace RSI2Mod
