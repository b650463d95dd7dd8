#include "data/DataVariable.h"

#include <gtest/gtest.h>

namespace {

TEST(DataVariableTest, DefaultVariableHasNoKindAndIsNull) {
    sidata::DataVariable variable;
    EXPECT_TRUE(variable.isNull());
    EXPECT_EQ(variable.getVariableType(), Common::VAR2_EOL);
}

} // namespace
