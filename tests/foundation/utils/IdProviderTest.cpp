#include "foundation/utils/IdProvider.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace id_provider_test {

namespace {

using namespace UtilsCpp;

TEST(BasicIdProviderTest, WrapsAroundAndRefusesBackwardMoves) {
    BasicIdProvider<int> ids(0, 2);
    IdProvider<int>& provider = ids;
    std::vector<int> got;
    for (int i = 0; i < 5; ++i)
        got.push_back(provider.ReserveNewId());
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 0, 1}));

    EXPECT_FALSE(provider.SetNextAvailableId(1, false)); // next is 2
    EXPECT_FALSE(provider.SetNextAvailableId(2, false)); // not greater
    EXPECT_TRUE(provider.SetNextAvailableId(1, true));
    EXPECT_EQ(provider.ReserveNewId(), 1);
    EXPECT_FALSE(provider.SetNextAvailableId(3, true));
    EXPECT_FALSE(provider.SetNextAvailableId(-1, true));

    // The full int range wraps without overflowing.
    BasicIdProvider<int> tickets(0, INT_MAX);
    EXPECT_TRUE(tickets.SetNextAvailableId(INT_MAX, false));
    EXPECT_EQ(tickets.ReserveNewId(), INT_MAX);
    EXPECT_EQ(tickets.ReserveNewId(), 0);
}

} // namespace

} // namespace id_provider_test
