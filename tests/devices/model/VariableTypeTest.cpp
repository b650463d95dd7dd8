#include "devices/model/VariableType.h"

#include <gtest/gtest.h>

namespace variable_type_test {

using namespace Common;

TEST(VariableType, V1Names) {
    EXPECT_EQ(getVariableTypeFromStringV1("u16"), VAR2_EOL);
    EXPECT_EQ(getVariableTypeFromStringV1("U16"), VAR2_UINT16);
    EXPECT_EQ(getVariableTypeFromStringV1(""), VAR2_EOL);
    EXPECT_EQ(toStringV1(VAR2_EOL), "");
    EXPECT_EQ(toStringV1(VAR2_EUI48), "MAC");
    for (int v = 0; v < 15; ++v)
        EXPECT_EQ(getVariableTypeFromStringV1(toStringV1(static_cast<VariableType2>(v))), v);
}

} // namespace variable_type_test
