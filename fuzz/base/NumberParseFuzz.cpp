// Settings, command parameters and system files reach the strict number parsers; none of them
// may read past the text or trip the sanitizers, whatever the bytes.
#include "foundation/base/Convert.h"

#include <cstdint>
#include <string>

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
    return 0;
}
