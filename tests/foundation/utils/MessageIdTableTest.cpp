#include "foundation/utils/MessageIdTable.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace message_id_table_test {

namespace {

using UtilsCpp::MessageIdTable;

// A value that counts the live ones, so that every value made is destroyed exactly once.
struct Counted {
    static inline int live = 0;
    explicit Counted(std::string t) : text(std::move(t)) { ++live; }
    Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++live; }
    Counted& operator=(Counted&&) = default;
    ~Counted() { --live; }
    std::string text;
};

// Against a std::map, in bursts of consecutive keys that cross pages, wrap at the top of the key
// range and drain in any order, with sweeps: the same entries, the same values, and no value or
// page left once the table is empty.
TEST(MessageIdTableTest, BehavesAsAMapThroughBurstsAndSweeps) {
    std::mt19937 random(7);
    {
        MessageIdTable<Counted> table;
        std::map<int, std::string> model;
        int next = 65000; // wraps past 65535 to 1, as message identifiers do
        for (int round = 0; round < 40; ++round) {
            int burst = static_cast<int>(random() % 300);
            for (int i = 0; i < burst; ++i) {
                int key = next;
                next = next == MessageIdTable<Counted>::kMaxKey ? 1 : next + 1;
                std::string text = "v" + std::to_string(key) + "." + std::to_string(round);
                auto [value, made] = table.Emplace(key, Counted(text));
                ASSERT_EQ(made, model.count(key) == 0);
                if (made)
                    model[key] = text;
                ASSERT_EQ(value->text, model[key]);
            }
            // Drain part of it, in random order, then sweep a random share.
            for (int i = 0; i < burst / 2 && !model.empty(); ++i) {
                auto it = model.begin();
                std::advance(it, random() % model.size());
                ASSERT_TRUE(table.Erase(it->first));
                ASSERT_FALSE(table.Erase(it->first));
                model.erase(it);
            }
            unsigned share = random() % 4;
            size_t swept = table.EraseIf([&](int key, Counted& value) {
                EXPECT_EQ(value.text, model.at(key));
                return static_cast<unsigned>(key) % 4 < share;
            });
            size_t modelSwept = 0;
            for (auto it = model.begin(); it != model.end();) {
                if (static_cast<unsigned>(it->first) % 4 < share) {
                    it = model.erase(it);
                    ++modelSwept;
                } else {
                    ++it;
                }
            }
            ASSERT_EQ(swept, modelSwept);
            ASSERT_EQ(table.Size(), model.size());
            ASSERT_EQ(Counted::live, static_cast<int>(model.size()));
            std::map<int, std::string> seen;
            table.ForEach([&](int key, Counted& value) { seen[key] = value.text; });
            ASSERT_EQ(seen, model);
            for (int probe : {0, 1, 63, 64, 65000, 65535})
                ASSERT_EQ(table.Find(probe) != nullptr, model.count(probe) == 1) << probe;
        }
        table.EraseIf([](int, Counted&) { return true; });
        EXPECT_TRUE(table.Empty());
        EXPECT_EQ(table.Pages(), 0u); // every page given back
        EXPECT_EQ(Counted::live, 0);

        table.Emplace(5, Counted("left"));
        table.Emplace(70, Counted("in the table"));
    } // destroyed with entries in it
    EXPECT_EQ(Counted::live, 0);
}

TEST(MessageIdTableTest, KeysOutsideTheRangeAndExistingKeys) {
    MessageIdTable<std::unique_ptr<int>> table;
    EXPECT_EQ(table.Find(0), nullptr); // nothing made yet
    for (int key : {-1, 65536, 1 << 30}) {
        EXPECT_EQ(table.Find(key), nullptr);
        EXPECT_FALSE(table.Erase(key));
        EXPECT_THROW(table.Emplace(key, std::make_unique<int>(1)), std::out_of_range);
    }
    EXPECT_TRUE(table.Empty());

    // An existing key keeps its value, and the offered one is left to the caller.
    auto [first, made] = table.Emplace(65535, std::make_unique<int>(1));
    ASSERT_TRUE(made);
    auto offered = std::make_unique<int>(2);
    auto [again, madeAgain] = table.Emplace(65535, std::move(offered));
    EXPECT_FALSE(madeAgain);
    EXPECT_EQ(again, first);
    EXPECT_EQ(**again, 1);
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(*offered, 2);

    // Values never move: a pointer holds across other changes of its page and of other pages.
    int* held = first->get();
    for (int key = 65472; key < 65535; ++key)
        table.Emplace(key, std::make_unique<int>(key));
    for (int key = 1; key < 2000; ++key)
        table.Emplace(key, std::make_unique<int>(key));
    for (int key = 65472; key < 65535; key += 2)
        table.Erase(key);
    EXPECT_EQ(table.Find(65535), first);
    EXPECT_EQ(first->get(), held);
    EXPECT_EQ(**table.Find(1999), 1999);
}

// FindOrMake makes a value only for an absent key. Pages emptied by a drain (more of them than
// the table keeps for reuse) serve the next ranges with no value of before in them.
TEST(MessageIdTableTest, FindOrMakeAndPagesReusedAfterADrain) {
    {
        MessageIdTable<Counted> table;
        int makes = 0;
        auto make = [&makes](int key) {
            return [&makes, key] {
                ++makes;
                return Counted("v" + std::to_string(key));
            };
        };
        for (int round = 0; round < 3; ++round) {
            const int first = 1 + round * 3000; // 40 pages a round, at another place each time
            for (int key = first; key < first + 2560; ++key)
                ASSERT_TRUE(table.FindOrMake(key, make(key)).second);
            auto [found, made] = table.FindOrMake(first, make(-1));
            EXPECT_FALSE(made);
            EXPECT_EQ(found->text, "v" + std::to_string(first));
            EXPECT_EQ(table.Pages(), 41u); // the range starts inside a page
            for (int key = first; key < first + 2560; ++key) {
                Counted* value = table.Find(key);
                ASSERT_NE(value, nullptr);
                ASSERT_EQ(value->text, "v" + std::to_string(key));
                ASSERT_TRUE(table.Erase(key));
            }
            EXPECT_TRUE(table.Empty());
            EXPECT_EQ(table.Pages(), 0u);
            EXPECT_EQ(Counted::live, 0);
            for (int key : {first - 1, first + 2560, first + 3000 - 1})
                EXPECT_EQ(table.Find(key), nullptr) << key;
        }
        EXPECT_EQ(makes, 3 * 2560);
        table.FindOrMake(7, make(7)); // destroyed with an entry and spare pages
    }
    EXPECT_EQ(Counted::live, 0);
}

} // namespace

} // namespace message_id_table_test
