#include "platform/RegulationHelper.h"

#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(RegulationHelperThreshold, NanOrNegativeIsRefusedBeforeAnyLookUp) {
    platform::RegulationHelper helper(12);
    for (double threshold : {std::nan(""), -0.1, -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(helper.computeRegulationSpeed(threshold), UtilsCpp::InvalidArgumentException) << threshold;
        EXPECT_THROW(helper.getMeterStableValue(threshold), UtilsCpp::InvalidArgumentException) << threshold;
        EXPECT_THROW(helper.waitForMeterChange(threshold), UtilsCpp::InvalidArgumentException) << threshold;
    }
}

} // namespace
