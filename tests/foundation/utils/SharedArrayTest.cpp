#include "foundation/utils/SharedArray.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>

namespace shared_array_test {

namespace {

using namespace UtilsCpp;

TEST(MakeSharedForArrayTest, AllocatesOrThrowsNoMem) {
    auto a = MakeSharedForArray<int>(100);
    a[99] = 7;
    EXPECT_EQ(a[99], 7);
    try {
        MakeSharedForArray<uint64_t>(SIZE_MAX / 2); // the byte count cannot even be computed
        FAIL() << "no exception";
    } catch (const NoMemException& e) {
        EXPECT_EQ(e.GetCode(), EWNOMEM);
        EXPECT_NE(std::string(e.what()).find("[NoMemException]"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("MakeSharedForArray()"), std::string::npos) << e.what();
    }
}

} // namespace

} // namespace shared_array_test
