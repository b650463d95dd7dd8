// The slabs that hold the values of large parsed documents: values live as long as their holders,
// a slab as long as any of its values, whatever thread lets the last one go.
#include "foundation/json/JsonNodeSlab.h"
#include "foundation/json/JsonVal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace json_node_slab_test {

using UtilsCpp::JsonParseException;
using UtilsCpp::JsonVal;
using UtilsCpp::JsonNodeSlab::ArenaAllocator;
using UtilsCpp::JsonNodeSlab::CachedSlabs;
using UtilsCpp::JsonNodeSlab::kCachedSlabs;
using UtilsCpp::JsonNodeSlab::LiveSlabs;
using UtilsCpp::JsonNodeSlab::NodeArena;
using UtilsCpp::JsonNodeSlab::SlabsFromHeap;

namespace {

// An array of `rows` objects of six values each: far more values than fit in one slab.
std::string Rows(int rows) {
    std::string text = "[";
    for (int i = 0; i < rows; ++i) {
        if (i > 0)
            text += ',';
        text += R"({"id":)" + std::to_string(i) + R"(,"name":"row number )" + std::to_string(i) + R"(","pair":[)" +
                std::to_string(i) + ",0.5]}";
    }
    return text + "]";
}

std::shared_ptr<JsonVal> Parsed(const std::string& text) {
    auto v = std::make_shared<JsonVal>();
    v->parse(text);
    return v;
}

TEST(JsonNodeSlabTest, ADocumentGivesBackEverySlabWhenDropped) {
    const size_t before = LiveSlabs();
    {
        auto small = Parsed(R"({"a":1,"b":[true,null,"x"]})");
        EXPECT_EQ(LiveSlabs(), before) << "a small document takes no slab";
    }
    auto big = Parsed(Rows(3000));
    ASSERT_EQ(big->m_items.size(), 3000u);
    EXPECT_GT(LiveSlabs(), before + 50);
    EXPECT_EQ(big->m_items[2999]->getValue("name")->m_text, "row number 2999");
    big.reset();
    EXPECT_EQ(LiveSlabs(), before);
}

// A dropped document's slabs wait in the cache, never more than it holds, and the next document
// takes its slabs from there before the heap.
TEST(JsonNodeSlabTest, FreedSlabsAreReusedAndTheCacheIsBounded) {
    const size_t before = LiveSlabs();
    {
        // About 37 rows to a slab of values and containers: a good third more than the cache holds.
        auto huge = Parsed(Rows(static_cast<int>(kCachedSlabs) * 50));
        EXPECT_GT(LiveSlabs(), before + kCachedSlabs) << "more slabs than the cache holds";
    }
    EXPECT_EQ(LiveSlabs(), before);
    EXPECT_EQ(CachedSlabs(), kCachedSlabs);
    const size_t fromHeap = SlabsFromHeap();
    {
        auto doc = Parsed(Rows(3000));
        const size_t used = LiveSlabs() - before;
        EXPECT_GT(used, 50u);
        EXPECT_EQ(SlabsFromHeap(), fromHeap) << "every slab came from the cache";
        EXPECT_EQ(CachedSlabs(), kCachedSlabs - used);
        EXPECT_EQ(doc->m_items[2999]->getValue("name")->m_text, "row number 2999");
    }
    EXPECT_EQ(CachedSlabs(), kCachedSlabs);
    EXPECT_EQ(LiveSlabs(), before);
}

// The members and items of a large document's containers lie in slabs too: a container changed
// after the parse (grown, shrunk, emptied, copied) moves to the heap or gives its block back, and
// one kept after its document keeps only the slabs it lies in.
TEST(JsonNodeSlabTest, ContainersOfALargeDocumentLiveInSlabsAndCanBeChanged) {
    const size_t before = LiveSlabs();
    std::shared_ptr<JsonVal> kept;
    JsonVal copy;
    {
        auto doc = Parsed(Rows(3000));
        auto& rows = doc->m_items;
        ASSERT_EQ(rows.size(), 3000u);
        rows[2000]->addItemNumber(7);            // an object's items: none before
        rows[2001]->setAttribNumber("added", 1); // a member more: the block grows onto the heap
        rows[2002]->removeAttrib("name");
        rows[2003]->getValue("pair")->addItemString("third");
        rows[2004]->getValue("pair")->m_items.shrink_to_fit();
        rows[2005]->getValue("pair")->m_items.clear();
        rows[2006]->getValue("pair")->resizeFifo(1);
        rows[2007]->m_attribs.shrink_to_fit();
        copy.copyFrom(*rows[2008]);
        kept = rows[2999];
        EXPECT_EQ(rows[2000]->m_items.size(), 1u);
        EXPECT_EQ(rows[2001]->toJson(0), R"({"added":1,"id":2001,"name":"row number 2001","pair":[2001,0.5]})");
        EXPECT_EQ(rows[2002]->toJson(0), R"({"id":2002,"pair":[2002,0.5]})");
        EXPECT_EQ(rows[2003]->toJson(0), R"({"id":2003,"name":"row number 2003","pair":[2003,0.5,"third"]})");
        EXPECT_EQ(rows[2004]->toJson(0), R"({"id":2004,"name":"row number 2004","pair":[2004,0.5]})");
        EXPECT_EQ(rows[2005]->toJson(0), R"({"id":2005,"name":"row number 2005","pair":[]})");
        EXPECT_EQ(rows[2006]->toJson(0), R"({"id":2006,"name":"row number 2006","pair":[0.5]})");
        // Every member block of the rows reads back as parsed.
        for (size_t i = 2010; i < 3000; i += 97)
            EXPECT_EQ(rows[i]->getString("name"), "row number " + std::to_string(i));
    }
    EXPECT_GT(LiveSlabs(), before) << "the kept row holds the slabs it lies in";
    EXPECT_EQ(kept->toJson(0), R"({"id":2999,"name":"row number 2999","pair":[2999,0.5]})");
    EXPECT_EQ(copy.toJson(0), R"({"id":2008,"name":"row number 2008","pair":[2008,0.5]})");
    kept.reset();
    EXPECT_EQ(LiveSlabs(), before);
}

// A value kept after its document keeps its own slab (and those of its children), never the rest.
TEST(JsonNodeSlabTest, AKeptValueKeepsOnlyItsOwnSlabs) {
    const size_t before = LiveSlabs();
    struct Case {
        const char* what;
        int row;
        const char* member; // null: the row's object itself
    } cases[] = {
        {"a leaf", 1500, "id"},
        {"a string", 2999, "name"},
        {"an array and its items", 700, "pair"},
        {"an object and its members", 2000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = Parsed(Rows(3000));
        auto row = doc->m_items[static_cast<size_t>(c.row)];
        std::shared_ptr<JsonVal> kept = c.member ? row->getValue(c.member) : row;
        const std::string text = kept->toJson(0);
        row.reset();
        doc.reset();
        // A row's six values are made one after the other: at most two slabs hold them.
        EXPECT_LE(LiveSlabs(), before + 2);
        EXPECT_GE(LiveSlabs(), before + 1);
        EXPECT_EQ(kept->toJson(0), text);
        kept->setAttribString("changed", "after the document went"); // still a value like any other
        kept.reset();
        EXPECT_EQ(LiveSlabs(), before);
    }
}

// Slabs nobody asked for within the idle time go back to the heap at the next parse, even a
// small one, so that one large load does not leave megabytes behind for good.
TEST(JsonNodeSlabTest, AnIdleCacheGoesBackToTheHeapAtTheNextParse) {
    static std::atomic<int64_t> fakeNow;
    fakeNow = UtilsCpp::JsonNodeSlab::SteadyNowMs(); // after the stamps earlier parses left
    auto* const realClock = UtilsCpp::JsonNodeSlab::g_cacheClock.exchange(+[]() noexcept { return fakeNow.load(); });
    struct Restore {
        decltype(realClock) clock;
        ~Restore() { UtilsCpp::JsonNodeSlab::g_cacheClock.store(clock); }
    } restore{realClock};
    using UtilsCpp::JsonNodeSlab::kCacheIdleMs;

    fakeNow += kCacheIdleMs; // whatever earlier tests left in the cache goes first
    (void)Parsed(R"({"a":1})");
    ASSERT_EQ(CachedSlabs(), 0u);
    (void)Parsed(Rows(3000)); // parsed and dropped: its slabs wait in the cache
    const size_t cached = CachedSlabs();
    ASSERT_GT(cached, 50u);

    fakeNow += kCacheIdleMs - 1; // not yet idle: a small parse leaves the cache alone
    (void)Parsed(R"({"a":1})");
    EXPECT_EQ(CachedSlabs(), cached);
    const size_t fromHeap = SlabsFromHeap();
    (void)Parsed(Rows(3000)); // and a large one takes from it
    EXPECT_EQ(SlabsFromHeap(), fromHeap);
    EXPECT_EQ(CachedSlabs(), cached);

    fakeNow += kCacheIdleMs; // idle: the next parse, however small, gives every cached slab back
    (void)Parsed(R"({"a":1})");
    EXPECT_EQ(CachedSlabs(), 0u);

    (void)Parsed(Rows(3000)); // a large parse then cached again, from the heap
    EXPECT_GT(SlabsFromHeap(), fromHeap);
    fakeNow += kCacheIdleMs; // a large parse after an idle spell drops the old slabs before it takes
    const size_t heapBefore = SlabsFromHeap();
    (void)Parsed(Rows(3000));
    EXPECT_EQ(SlabsFromHeap() - heapBefore, cached);
    EXPECT_EQ(CachedSlabs(), cached);
}

TEST(JsonNodeSlabTest, ReleasingTheCacheGivesBackEveryCachedSlabAndNoLiveOne) {
    const size_t liveBefore = LiveSlabs();
    auto kept = Parsed(Rows(3000));
    const size_t slabs = LiveSlabs() - liveBefore; // those of one such document
    ASSERT_GT(slabs, 50u);
    (void)Parsed(Rows(3000)); // parsed and dropped: its slabs wait in the cache, however fresh
    ASSERT_GE(CachedSlabs(), slabs);

    UtilsCpp::JsonNodeSlab::ReleaseCache();
    EXPECT_EQ(CachedSlabs(), 0u);
    EXPECT_EQ(LiveSlabs(), liveBefore + slabs) << "the slabs of a document still held stay";
    EXPECT_EQ(kept->m_items[2999]->toJson(0), R"({"id":2999,"name":"row number 2999","pair":[2999,0.5]})");
    UtilsCpp::JsonNodeSlab::ReleaseCache(); // an empty cache: nothing to do
    EXPECT_EQ(CachedSlabs(), 0u);

    const size_t fromHeap = SlabsFromHeap();
    (void)Parsed(Rows(3000)); // the next large parse takes its slabs from the heap again
    EXPECT_EQ(SlabsFromHeap() - fromHeap, slabs);
    kept.reset();
    EXPECT_EQ(LiveSlabs(), liveBefore);
    EXPECT_EQ(CachedSlabs(), 2 * slabs);
}

TEST(JsonNodeSlabTest, AFailedParseKeepsWhatItReadAndLeaksNothing) {
    const size_t before = LiveSlabs();
    std::string text = Rows(3000);
    text.back() = '}'; // the array is never closed
    auto v = std::make_shared<JsonVal>();
    EXPECT_THROW(v->parse(text), JsonParseException);
    EXPECT_EQ(v->m_items.size(), 3000u);
    EXPECT_EQ(v->m_items[10]->getNumber("id", -1), 10);
    v.reset();
    EXPECT_EQ(LiveSlabs(), before);
}

// Values of one document held by several threads at once and let go in different orders, while
// the document itself is dropped: every count ends at zero once, every slab is freed once.
TEST(JsonNodeSlabTest, ValuesSharedAcrossThreadsAreFreedOnce) {
    const size_t before = LiveSlabs();
    for (int round = 0; round < 3; ++round) {
        auto doc = Parsed(Rows(4000));
        std::vector<std::shared_ptr<JsonVal>> rows(doc->m_items.begin(), doc->m_items.end());
        std::vector<std::thread> threads;
        std::vector<int64_t> sums(4, 0);
        for (int t = 0; t < 4; ++t) {
            auto mine = rows;
            std::shuffle(mine.begin(), mine.end(), std::mt19937(static_cast<unsigned>(round * 4 + t)));
            threads.emplace_back([mine = std::move(mine), &sum = sums[static_cast<size_t>(t)]]() mutable {
                while (!mine.empty()) {
                    sum += mine.back()->getNumber("id", 0) + mine.back()->getValue("pair")->getItem(0)->m_number;
                    mine.pop_back();
                }
            });
        }
        rows.clear();
        doc.reset();
        for (auto& thread : threads)
            thread.join();
        for (const int64_t sum : sums)
            EXPECT_EQ(sum, 2 * (3999 * 4000 / 2));
        EXPECT_EQ(LiveSlabs(), before);
    }
}

// Futures whose shared states come from an arena's slabs, as the MQTT client's do: made ready by
// another thread and read after the arena itself is gone, every slab is given back once.
TEST(JsonNodeSlabTest, FutureStatesOutliveTheArenaAndAreReleasedOnAnyThread) {
    constexpr int kCount = 5000;
    const size_t before = LiveSlabs();
    std::vector<std::future<int>> futures;
    std::vector<std::promise<int>> promises;
    {
        NodeArena arena;
        for (int i = 0; i < kCount; ++i) {
            promises.emplace_back(std::allocator_arg, ArenaAllocator<int>(arena));
            futures.push_back(promises.back().get_future());
        }
        // Both blocks of a promise (its state and its result) in slots: 10,000 slots, 49 slabs.
        EXPECT_GE(LiveSlabs(), before + 49) << "the states are in the arena's slabs";
        // Requests that do not fit a slot (several objects, or one too large) go to the heap.
        ArenaAllocator<int> ints(arena);
        int* several = ints.allocate(3);
        ints.deallocate(several, 3);
        ArenaAllocator<std::array<char, 4096>> large(arena);
        auto* one = large.allocate(1);
        large.deallocate(one, 1);
        EXPECT_TRUE(ints == ArenaAllocator<char>(arena));
    }
    std::thread setter([&] {
        for (int i = 0; i < kCount; ++i)
            promises[static_cast<size_t>(i)].set_value(i);
        promises.clear(); // the setter's references go on this thread
    });
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(futures[static_cast<size_t>(i)].get(), i);
    setter.join();
    futures.clear();
    EXPECT_EQ(LiveSlabs(), before);
}

#ifdef TOLM_JSON_SLAB_ASAN
// A dead value's slot stays in its slab, which a neighbour keeps: reading it must still be caught.
TEST(JsonNodeSlabDeathTest, AValueReadAfterItsDeathIsReported) {
    auto doc = Parsed(Rows(3000));
    const JsonVal* dead = doc->m_items[2000].get();
    auto neighbour = doc->m_items[2000]->getValue("name");
    doc.reset();
    EXPECT_DEATH((void)*static_cast<const volatile int32_t*>(&dead->m_type), "use-after-poison|use-after-free");
}
#endif

} // namespace

} // namespace json_node_slab_test
