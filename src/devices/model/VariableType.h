// The kinds of a variable's value and their names in the V1 definition files.
// Read-only tables built before main; any thread may call. Nothing throws.
#pragma once

#include <string>
#include <string_view>

namespace Common {

enum VariableType2 : int {
    VAR2_UINT8 = 0,
    VAR2_UINT16 = 1,
    VAR2_UINT32 = 2,
    VAR2_UINT64 = 3,
    VAR2_INT8 = 4,
    VAR2_INT16 = 5,
    VAR2_INT32 = 6,
    VAR2_INT64 = 7,
    VAR2_FLOAT32 = 8,
    VAR2_FLOAT64 = 9,
    VAR2_STRING = 10,
    VAR2_BITFIELD = 11,
    VAR2_IPV4 = 12,
    VAR2_IPV6 = 13,
    VAR2_EUI48 = 14,
    VAR2_EOL = 15, // what a failed look-up gives; no kind
};

// U8 to F64.
inline bool isNumericType(VariableType2 kind) {
    return kind >= VAR2_UINT8 && kind <= VAR2_FLOAT64;
}
// The numeric kinds and BITS.
inline bool isNumericOrBitsType(VariableType2 kind) {
    return kind == VAR2_BITFIELD || isNumericType(kind);
}

// The V1 name ("U8"...); "" for a value outside the kinds.
const std::string& toStringV1(VariableType2 kind);
// The kind whose V1 name equals the text exactly; VAR2_EOL when none does.
VariableType2 getVariableTypeFromStringV1(std::string_view name);

} // namespace Common
