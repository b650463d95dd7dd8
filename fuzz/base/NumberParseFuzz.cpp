// Settings, command parameters and system files reach the strict number parsers; none of them
// may read past the text or trip the sanitizers, whatever the bytes. A text that starts with a
// decimal digit, which unsigned readers take through their own digit loop, must also give the
// value and status the system conversion gives.
#include "foundation/base/Convert.h"
#include "foundation/base/Status.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

template <typename T> void CheckAgainstTheSystem(const char* t, T (*read)(const char*, int, int*)) {
    if (*t < '0' || *t > '9')
        return;
    errno = 0;
    char* end = nullptr;
    unsigned long long system = strtoull(t, &end, 10);
    int expectedStatus = 0;
    if (errno == ERANGE)
        expectedStatus = EWRANGE;
    else if (*end != '\0' && *end != ' ' && (*end < '\t' || *end > '\r'))
        expectedStatus = EWINVAL;
    else if (system > std::numeric_limits<T>::max())
        expectedStatus = EWRANGE;
    const T expected = expectedStatus == 0 ? static_cast<T>(system) : std::numeric_limits<T>::max();
    int status = 12345;
    if (read(t, 10, &status) != expected || status != expectedStatus)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    int radix = data[0] % 40 - 2; // also exercises refused radixes
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* t = text.c_str();
    int status = 0;
    U_StrToUInt8Radix(t, radix, &status);
    U_StrToUInt16Radix(t, radix, &status);
    U_StrToUInt32Radix(t, radix, &status);
    U_StrToUInt64Radix(t, radix, &status);
    U_StrToInt16Radix(t, radix, &status);
    U_StrToInt32Radix(t, radix, &status);
    U_StrToInt64Radix(t, radix, &status);
    U_StrToUInt32Easy(t, &status);
    U_StrToInt64Easy(t, nullptr);
    U_StrToDouble(t, &status);
    U_StrToFloat(t, &status);
    CheckAgainstTheSystem<uint8_t>(t, U_StrToUInt8Radix);
    CheckAgainstTheSystem<uint32_t>(t, U_StrToUInt32Radix);
    CheckAgainstTheSystem<uint64_t>(t, U_StrToUInt64Radix);
    return 0;
}
