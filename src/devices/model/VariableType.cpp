#include "devices/model/VariableType.h"

#include "foundation/utils/Convert.h"

#include <array>

namespace Common {

namespace {
const std::array<std::string, 15> s_v1Names = {"U8",  "U16", "U32",    "U64",  "I8", "I16",  "I32", "I64",
                                               "F32", "F64", "STRING", "BITS", "IP", "IPV6", "MAC"};
}

const std::string& toStringV1(VariableType2 kind) {
    int v = static_cast<int>(kind);
    if (v < 0 || v >= static_cast<int>(s_v1Names.size()))
        return UtilsCpp::EmptyString;
    return s_v1Names[v];
}

VariableType2 getVariableTypeFromStringV1(std::string_view name) {
    for (size_t i = 0; i < s_v1Names.size(); ++i)
        if (s_v1Names[i] == name)
            return static_cast<VariableType2>(i);
    return VAR2_EOL;
}

} // namespace Common
