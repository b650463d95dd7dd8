/*
 * Sorts the reasons for a connection run into families and turns reasons and final states into
 * English text. The three predicates do not overlap, and ON_ALARM belongs to none of them, so code
 * that tests the families in turn has to treat it separately. GetConnectionReasonMsg takes its
 * wording from ReasonText and prints the number of a value that has none.
 */
#include "remote/ExecutionMode.h"

namespace RSI2Mod {

bool IsModeLikeOnSchedule(ExecutionMode mode) {
    return mode == ON_SCHEDULE || mode == ON_SCHEDULE_RETRY;
}

bool IsModeLikeOnRequest(ExecutionMode mode) {
    return mode == ON_REQUEST_COMMAND || mode == ON_REQUEST_STARTUP || mode == ON_REQUEST_MIGRATION_V1V2 ||
           mode == ON_REQUEST_WEB;
}

bool IsModeNtp(ExecutionMode mode) {
    return mode == NTP_FORCE_SYNC || mode == NTP_TEST_SERVER1 || mode == NTP_TEST_SERVER2;
}

namespace {

const char* ReasonText(ExecutionMode mode) {
    switch (mode) {
    case ON_ALARM:
        return "on alarm";
    case ON_SCHEDULE:
        return "on schedule";
    case NTP_FORCE_SYNC:
        return "NTP force sync";
    case NTP_TEST_SERVER1:
        return "NTP test server 1";
    case NTP_TEST_SERVER2:
        return "NTP test server 2";
    case ON_REQUEST_COMMAND:
        return "on request (command)";
    case ON_REQUEST_STARTUP:
        return "on request (device startup)";
    case ON_REQUEST_MIGRATION_V1V2:
        return "on request (migrating V1 to V2)";
    case ON_REQUEST_WEB:
        return "on request (web)";
    case ON_SCHEDULE_RETRY:
        return "schedule retry";
    }
    // Reached only by a value that is no enumerator, such as 0 cast to ExecutionMode; the null
    // pointer is how GetConnectionReasonMsg recognises it.
    return nullptr;
}

} // namespace

std::string GetConnectionReasonMsg(ExecutionMode mode) {
    std::string text = "Connection reason : ";
    const char* reason = ReasonText(mode);
    if (reason == nullptr)
        return text + "unknown reason : " + std::to_string(static_cast<int>(mode));
    return text + reason;
}

const char* GetConnectionStatusMessage(RSI2_Status status) {
    switch (status) {
    case FAILED:
        return "failed";
    case SUCCESS:
        return "success";
    case ABORTED:
        return "aborted";
    // States without a text, IDLE among them, yield an empty string, never a null pointer.
    default:
        return "";
    }
}

} // namespace RSI2Mod
