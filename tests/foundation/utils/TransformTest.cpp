#include "foundation/utils/Transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace transform_test {

TEST(TransformToSharedPtrs, AppendsIndependentCopiesInOrder) {
    std::vector<std::string> source = {"a", "b", "c"};
    std::vector<std::shared_ptr<std::string>> results = {std::make_shared<std::string>("x")};
    UtilsCpp::TransformToSharedPtrs(source, results);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(*results[0], "x");
    EXPECT_EQ(*results[1], "a");
    EXPECT_EQ(*results[3], "c");
    source[0] = "changed";
    EXPECT_EQ(*results[1], "a");
}

TEST(TransformToSharedPtrs, EmptySourceLeavesDestination) {
    std::vector<int> source;
    std::vector<std::shared_ptr<int>> results;
    UtilsCpp::TransformToSharedPtrs(source, results);
    EXPECT_TRUE(results.empty());
}

} // namespace transform_test
