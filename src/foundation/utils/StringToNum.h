// Checked numbers: whether an integer fits another type, and decimal text to a number with the
// base library's strict parsers, a refused text being thrown as ConvertException. No state.
#pragma once

#include "foundation/base/Assert.h"
#include "foundation/base/Convert.h"
#include "foundation/utils/Strings.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace UtilsCpp {

// True when the value can be represented in T.
template <class T, class V> constexpr bool IsNumberInRangeOf(V value) {
    static_assert(std::is_integral_v<T> && std::is_integral_v<V>);
    return std::in_range<T>(value);
}

namespace Internal {
[[noreturn]] void ThrowStringToNum(int err, const char* file, int line);
} // namespace Internal

// Parses the decimal text with the base library's strict parser of T. The view must be followed
// by a NUL (asserted; another view is copied first rather than read past its end). A parser
// status throws ConvertException with that status as code.
template <class T> T StringToNum(std::string_view str) {
    U_ASSERT(IsNullTerminated(str));
    std::string copy;
    const char* text = Internal::TerminatedText(str, copy);
    int err = 0;
    T value{};
    if constexpr (std::is_same_v<T, bool>) {
        static_assert(!std::is_same_v<T, bool>, "no parser for bool; use StringToBool");
    } else if constexpr (std::is_floating_point_v<T>) {
        static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>, "no parser for this type");
        if constexpr (std::is_same_v<T, double>)
            value = U_StrToDouble(text, &err);
        else
            value = U_StrToFloat(text, &err);
    } else if constexpr (std::is_unsigned_v<T>) {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "no parser for this type");
        if constexpr (sizeof(T) == 1)
            value = U_StrToUInt8Radix(text, 10, &err);
        else if constexpr (sizeof(T) == 2)
            value = U_StrToUInt16Radix(text, 10, &err);
        else if constexpr (sizeof(T) == 4)
            value = U_StrToUInt32Radix(text, 10, &err);
        else
            value = static_cast<T>(U_StrToUInt64Radix(text, 10, &err));
    } else {
        static_assert(std::is_signed_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8),
                      "no parser for this type");
        if constexpr (sizeof(T) == 2)
            value = U_StrToInt16Radix(text, 10, &err);
        else if constexpr (sizeof(T) == 4)
            value = U_StrToInt32Radix(text, 10, &err);
        else
            value = static_cast<T>(U_StrToInt64Radix(text, 10, &err));
    }
    if (err != 0)
        Internal::ThrowStringToNum(err, __FILE__, __LINE__);
    return value;
}

} // namespace UtilsCpp
