#include "network/modem/WhiteList.h"

#include <gtest/gtest.h>

namespace white_list_test {

using ModemManagerMod::WhiteList;

namespace {

TEST(WhiteListTest, OnlyListedNumbersAreAllowedAndAnEmptyListAllowsNobody) {
    struct Case {
        std::vector<std::string> numbers;
        const char* number;
        bool allowed;
    };
    const Case cases[] = {
        {{}, "+33612345678", false},
        {{}, "", false},
        {{"+33612345678"}, "+33612345678", true},
        {{"+33612345678"}, "0612345678", false},
        {{"+33612345678"}, "+33 612345678", false},
        {{"+33612345678"}, "+336123456789", false},
        {{"+33612345678"}, "", false},
        {{""}, "", false},
        {{"+33612345678", "+441234567890"}, "+441234567890", true},
    };
    for (const Case& c : cases) {
        WhiteList list;
        EXPECT_EQ(list.Replace(c.numbers), c.numbers.size());
        EXPECT_EQ(list.IsAllowed(c.number), c.allowed) << "'" << c.number << "'";
    }
}

TEST(WhiteListTest, ReplaceClearsWhatWasThereAndKeepsDuplicates) {
    WhiteList list;
    EXPECT_EQ(list.Add({"+1", "+2"}), 2u);
    EXPECT_EQ(list.Replace({"+3", "+3"}), 2u);
    EXPECT_FALSE(list.IsAllowed("+1"));
    EXPECT_TRUE(list.IsAllowed("+3"));
    EXPECT_EQ(list.Replace({}), 0u);
    EXPECT_FALSE(list.IsAllowed("+3"));
    list.Add({"+4"});
    list.Clear();
    EXPECT_FALSE(list.IsAllowed("+4"));
}

} // namespace

} // namespace white_list_test
