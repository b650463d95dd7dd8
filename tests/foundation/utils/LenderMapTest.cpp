#include "foundation/utils/LenderMap.h"

#include "foundation/base/IOGeneric.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace lender_map_test {

namespace {

using UtilsCpp::LenderMap;

// An object that counts its destructions and checks that it is used by one borrower at a time.
struct Store {
    explicit Store(int id = 0, std::atomic<int>* destroyed = nullptr) : id(id), destroyed(destroyed) {}
    ~Store() {
        if (destroyed != nullptr)
            ++*destroyed;
    }
    int id;
    std::atomic<int>* destroyed;
    std::atomic<bool> inUse{false};
    long uses = 0; // written by the borrower only, never under any lock of the test
};

using Map = LenderMap<int, Store>;

// The milliseconds of a refusal text, which must otherwise match `pattern` (one "(\d+)").
std::optional<unsigned> Millis(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_match(text, m, std::regex(pattern)))
        return std::nullopt;
    return static_cast<unsigned>(std::stoul(m[1]));
}

TEST(LenderMapTest, ALentObjectIsRefusedAtOnceWithTheHolderAndTheHoldTime) {
    Map map;
    map.Insert(0, std::make_unique<Store>(1));
    auto handle = map.Preempt(0, 0, "ModemTask");
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->id, 1);
    U_Sleep(120);
    uint32_t start = U_GetTickCount();
    try {
        map.Preempt(0, 0, "WebHandler");
        FAIL() << "a lent object was lent again";
    } catch (const UtilsCpp::TryAgainException& e) {
        EXPECT_EQ(e.GetCode(), EWTRYAGAIN);
        auto ms =
            Millis(e.GetMessage(), "Preempt by WebHandler failed because item is owned by ModemTask since (\\d+) ms");
        ASSERT_TRUE(ms) << e.GetMessage();
        EXPECT_GE(*ms, 115u);
    }
    EXPECT_LT(U_TickElapsed(start, U_GetTickCount()), 500u) << "refused without waiting";

    // Erasing a lent entry is refused the same way, in the form without a borrower.
    try {
        map.Erase(0, 0);
        FAIL() << "a lent entry was erased";
    } catch (const UtilsCpp::TryAgainException& e) {
        EXPECT_TRUE(Millis(e.GetMessage(), "Operation failed because item is owned by ModemTask since (\\d+) ms"))
            << e.GetMessage();
    }
    EXPECT_TRUE(map.Has(0));
    EXPECT_EQ(handle->id, 1);
}

TEST(LenderMapTest, AKeyWithoutEntryFailsAtOnceWhateverTheLimit) {
    Map map;
    for (unsigned limit : {0u, 5000u, U_INFINITE_TIMEOUT}) {
        uint32_t start = U_GetTickCount();
        try {
            map.Preempt(7, limit, "RemoteCommand");
            FAIL() << limit;
        } catch (const UtilsCpp::IndexOutOfRangeException& e) {
            EXPECT_EQ(e.GetCode(), EWINDEX);
            EXPECT_STREQ(e.GetMessage(),
                         "Index out of range Preempt by RemoteCommand failed because item for key 7 is not set");
        }
        try {
            map.Erase(7, limit);
            FAIL() << limit;
        } catch (const UtilsCpp::IndexOutOfRangeException& e) {
            EXPECT_STREQ(e.GetMessage(), "Index out of range");
        }
        EXPECT_LT(U_TickElapsed(start, U_GetTickCount()), 1000u) << limit;
    }
    EXPECT_FALSE(map.Has(7));
}

TEST(LenderMapTest, ASecondBorrowerWaitsUpToItsLimitAndTheHolderKeepsTheObject) {
    Map map;
    map.Insert(0, std::make_unique<Store>());
    auto handle = map.Preempt(0, U_INFINITE_TIMEOUT, "DeviceScanner");
    std::string refusal;
    uint32_t waited = 0;
    std::thread second([&] {
        uint32_t start = U_GetTickCount();
        try {
            map.Preempt(0, 300, "RestEndpoint");
        } catch (const UtilsCpp::TryAgainException& e) {
            refusal = e.GetMessage();
        }
        waited = U_TickElapsed(start, U_GetTickCount());
    });
    second.join();
    EXPECT_GE(waited, 295u);
    EXPECT_LT(waited, 5000u);
    auto ms = Millis(refusal, "Preempt by RestEndpoint failed because item is owned by DeviceScanner since (\\d+) ms");
    ASSERT_TRUE(ms) << refusal;
    EXPECT_GE(*ms, 295u);
    EXPECT_TRUE(handle);

    // With no limit the borrower gets the object once it comes back.
    std::atomic<bool> got{false};
    std::thread patient([&] {
        auto h = map.Preempt(0, U_INFINITE_TIMEOUT, "Migration");
        got = static_cast<bool>(h);
    });
    U_Sleep(200);
    EXPECT_FALSE(got);
    handle.reset();
    patient.join();
    EXPECT_TRUE(got);
}

TEST(LenderMapTest, OneGiveBackServesExactlyOneOfTwoWaiters) {
    Map map;
    map.Insert(0, std::make_unique<Store>());
    auto handle = map.Preempt(0, 0, "Holder");
    std::atomic<int> winners{0};
    std::atomic<int> finished{0};
    std::string losers[2];
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&, i] {
            const std::string name = "Waiter" + std::to_string(i);
            try {
                auto h = map.Preempt(0, 1500, name);
                ++winners;
                // Hold it until the other one has given up.
                while (finished == 0)
                    U_Sleep(5);
            } catch (const UtilsCpp::TryAgainException& e) {
                losers[i] = e.GetMessage();
                ++finished;
            }
        });
    U_Sleep(200);
    handle.reset();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(finished, 1);
    // The loser went on waiting within its own limit and names the winner.
    for (int i = 0; i < 2; ++i) {
        if (losers[i].empty())
            continue;
        EXPECT_TRUE(Millis(losers[i], "Preempt by Waiter" + std::to_string(i) +
                                          " failed because item is owned by Waiter" + std::to_string(1 - i) +
                                          " since (\\d+) ms"))
            << losers[i];
    }
}

TEST(LenderMapTest, ErasingTheEntryWakesItsWaitersAtOnce) {
    std::atomic<int> destroyed{0};
    int conclusive = 0;
    // The give-back and the erase are two steps: when the waiter happens to get in between (and
    // borrows the object, even briefly), the round proves nothing and is played again.
    for (int round = 0; round < 20 && conclusive == 0; ++round) {
        // Objects of inconclusive rounds have gone with their maps.
        const int destroyedBefore = destroyed;
        Map map;
        map.Insert(3, std::make_unique<Store>(3, &destroyed));
        auto handle = map.Preempt(3, 0, "MqttService");
        std::string refusal;
        uint32_t wokenAfter = 0;
        std::atomic<bool> erased{false};
        std::atomic<bool> gotIt{false};
        uint32_t erasedAt = 0;
        std::thread waiter([&] {
            try {
                auto h = map.Preempt(3, 10000, "RemoteLink");
                gotIt = true;
            } catch (const UtilsCpp::IndexOutOfRangeException& e) {
                refusal = e.GetMessage();
                wokenAfter = U_TickElapsed(erasedAt, U_GetTickCount());
            }
        });
        U_Sleep(100);
        erasedAt = U_GetTickCount();
        handle.reset();
        Map::ItemPtr object;
        try {
            object = map.Erase(3, 0);
            erased = true;
        } catch (const UtilsCpp::TryAgainException&) {
        }
        waiter.join();
        if (!erased || gotIt)
            continue;
        ++conclusive;
        ASSERT_TRUE(object);
        EXPECT_EQ(object->id, 3);
        EXPECT_FALSE(map.Has(3));
        EXPECT_EQ(refusal, "Index out of range Preempt by RemoteLink failed because item for key 3 is not set");
        EXPECT_LT(wokenAfter, 2000u);
        EXPECT_EQ(destroyed, destroyedBefore) << "the erase hands the object over";
    }
    EXPECT_EQ(conclusive, 1);
}

TEST(LenderMapTest, InsertRefusesNullAndDuplicatesDisposingOfTheRefusedObject) {
    std::atomic<int> destroyed{0};
    {
        Map map;
        map.Insert(0, std::make_unique<Store>(1, &destroyed));
        EXPECT_THROW(map.Insert(1, nullptr), UtilsCpp::InvalidArgumentException);
        try {
            map.Insert(0, std::make_unique<Store>(2, &destroyed));
            FAIL() << "a duplicate key was inserted";
        } catch (const UtilsCpp::DataExistsException& e) {
            EXPECT_EQ(e.GetCode(), EWDATAEXISTS);
            EXPECT_STREQ(e.GetMessage(), "Data exists");
        }
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(map.Preempt(0, 0, "Check")->id, 1);
        // A lent entry cannot be inserted again either.
        auto h = map.Preempt(0, 0, "Holder");
        EXPECT_THROW(map.Insert(0, std::make_unique<Store>(3, &destroyed)), UtilsCpp::DataExistsException);
        EXPECT_EQ(destroyed, 2);
    }
    // The map owned the remaining object.
    EXPECT_EQ(destroyed, 3);

    // With CNoop the objects belong to whoever inserted them.
    Store store(9, &destroyed);
    {
        LenderMap<unsigned, Store, UtilsCpp::CNoop> map;
        map.Insert(0u, std::unique_ptr<Store, UtilsCpp::CNoop>(&store));
        EXPECT_THROW(map.Insert(0u, std::unique_ptr<Store, UtilsCpp::CNoop>(&store)), UtilsCpp::DataExistsException);
        EXPECT_EQ(map.Preempt(0u, 0, "Io")->id, 9);
    }
    EXPECT_EQ(destroyed, 3);
}

TEST(LenderMapTest, AGiveBackLeavesTheEntryAvailableWithNoOwnerAndItsEventSignalled) {
    Map map;
    map.Insert(0, std::make_unique<Store>());
    U_Sleep(120);
    Store* object = nullptr;
    decltype(map.CreateAndGetEventAvailableOrErased(0)) event;
    const uint32_t lentAt = U_GetTickCount();
    {
        auto h = map.Preempt(0, 0, "First");
        object = h.get();
        // The event a waiter waits on stays reset while the object is lent.
        event = map.CreateAndGetEventAvailableOrErased(0);
        EXPECT_FALSE(event->WaitQuietly(0));
        EXPECT_THROW(map.Preempt(0, 10, "Second"), UtilsCpp::TryAgainException);
        EXPECT_FALSE(event->WaitQuietly(0)) << "a waiter giving up signals nothing";
    }
    EXPECT_TRUE(event->WaitQuietly(0));
    EXPECT_EQ(map.CreateAndGetEventAvailableOrErased(0), event) << "the entry keeps its event";
    // The give-back of an entry that is not lent is refused: no owner, the time since the lending.
    try {
        map.Release(object, 0);
        FAIL();
    } catch (const UtilsCpp::TryAgainException& e) {
        auto ms = Millis(e.GetMessage(), "Operation failed because item is owned by  since (\\d+) ms");
        ASSERT_TRUE(ms) << e.GetMessage();
        EXPECT_LE(*ms, U_TickElapsed(lentAt, U_GetTickCount())) << "counted from the lending, not the insertion";
    }
    // A lending resets the event.
    auto h = map.Preempt(0, 0, "Third");
    EXPECT_FALSE(event->WaitQuietly(0));
}

TEST(LenderMapTest, BeforeTheFirstLendingTheTimeCountsFromTheInsertion) {
    Map map;
    map.Insert(0, std::make_unique<Store>());
    U_Sleep(150);
    try {
        map.Release(nullptr, 0);
        FAIL();
    } catch (const UtilsCpp::TryAgainException& e) {
        auto ms = Millis(e.GetMessage(), "Operation failed because item is owned by  since (\\d+) ms");
        ASSERT_TRUE(ms) << e.GetMessage();
        EXPECT_GE(*ms, 145u);
    }
    EXPECT_THROW(map.Release(nullptr, 5), UtilsCpp::IndexOutOfRangeException);
}

TEST(LenderMapTest, ManyBorrowersUseTheObjectOneAtATime) {
    constexpr int THREADS = 8;
    constexpr int EACH = 200;
    Map map;
    map.Insert(0, std::make_unique<Store>());
    std::atomic<int> overlaps{0};
    std::atomic<int> refusals{0};
    std::atomic<long> done{0};
    std::vector<std::thread> borrowers;
    for (int t = 0; t < THREADS; ++t)
        borrowers.emplace_back([&, t] {
            const std::string name = "Borrower" + std::to_string(t);
            for (int n = 0; n < EACH; ++n) {
                try {
                    // Half of them wait without limit, the others briefly.
                    auto h = map.Preempt(0, t % 2 == 0 ? U_INFINITE_TIMEOUT : 2, name);
                    if (h->inUse.exchange(true))
                        ++overlaps;
                    ++h->uses;
                    h->inUse = false;
                    ++done;
                } catch (const UtilsCpp::TryAgainException&) {
                    ++refusals;
                }
            }
        });
    for (auto& b : borrowers)
        b.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(done + refusals, THREADS * EACH);
    EXPECT_GE(done, THREADS / 2 * EACH);
    auto h = map.Preempt(0, 0, "Count");
    EXPECT_EQ(h->uses, done.load());
}

} // namespace

} // namespace lender_map_test
