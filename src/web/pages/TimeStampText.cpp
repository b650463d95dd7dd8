#include "web/pages/TimeStampText.h"

#include "data/AlarmListElement.h"
#include "foundation/base/Time.h"

#include <ctime>

namespace http {

namespace {

// The local date of a time stamp; empty when the calendar cannot hold it.
std::string localDate(long long timeStampMs) {
    const time_t seconds = static_cast<time_t>(timeStampMs / 1000);
    struct tm local {};
    char buffer[50] = {};
    if (localtime_r(&seconds, &local) == nullptr || U_StrPrintTime(buffer, sizeof buffer, "%F", &local) != 0)
        return {};
    return buffer;
}

} // namespace

std::string convertTimeStamp(long long timeStampMs) {
    return convertTimeStamp(timeStampMs, sidata::AlarmTimeNowMs());
}

std::string convertTimeStamp(long long timeStampMs, long long nowMs) {
    if (timeStampMs == 0 || timeStampMs > nowMs)
        return "never";
    // Both ends may lie anywhere in the 64-bit range: the difference of two such values always
    // fits the unsigned range.
    const unsigned long long d = static_cast<unsigned long long>(nowMs) - static_cast<unsigned long long>(timeStampMs);
    if (d / 1000 == 0)
        return "now";
    if (d / 1000 < 120)
        return std::to_string(d / 1000) + " sec ago";
    if (d / 60000 < 120)
        return std::to_string(d / 60000) + " min ago";
    if (d / 3600000 < 120)
        return std::to_string(d / 3600000) + " hours ago";
    if (d / 86400000 >= 10) {
        std::string date = localDate(timeStampMs);
        if (!date.empty())
            return date;
    }
    return std::to_string(d / 86400000) + " days ago";
}

} // namespace http
