#include "data/SunSpecLogSource.h"

#include <mutex>
#include <utility>

namespace sidata {

namespace {

std::mutex& SourceMutex() {
    static std::mutex s_mutex;
    return s_mutex;
}

SunSpecLogSource& Installed() {
    static SunSpecLogSource s_source;
    return s_source;
}

} // namespace

SunSpecLogSource installSunSpecLogSource(SunSpecLogSource source) {
    std::lock_guard<std::mutex> lock(SourceMutex());
    return std::exchange(Installed(), std::move(source));
}

std::shared_ptr<UtilsCpp::LogFileTee> sunSpecLog() {
    SunSpecLogSource source;
    {
        std::lock_guard<std::mutex> lock(SourceMutex());
        source = Installed();
    }
    return source ? source() : nullptr;
}

} // namespace sidata
