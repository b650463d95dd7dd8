// What ntpdate prints reaches the offset scan, and server names from the settings reach the host
// check; neither may read past the text or trip the sanitizers, whatever the bytes. A host that
// passes never reads as an option, and an offset read is always a finite number.
#include "gateway/NtpOutput.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    double offset = 0;
    std::string rest;
    TimeMod::NtpScan scan = TimeMod::ScanNtpOffset(text, &offset, &rest);
    if (scan == TimeMod::NtpScan::OK && !std::isfinite(offset))
        abort();
    if ((scan == TimeMod::NtpScan::OK || scan == TimeMod::NtpScan::NO_NUMBER) && rest.size() >= size)
        abort();
    if (TimeMod::IsValidNtpHost(text) && (text.empty() || text.front() == '-' || text.find('\0') != text.npos))
        abort();
    return 0;
}
