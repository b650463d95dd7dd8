// The future of a message's outcome: the calls of the standard pair that the MQTT client and its
// callers rely on, across threads.
#include "foundation/utils/MsgFuture.h"

#include "foundation/utils/MqttClient.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace msg_future_test {

namespace {

using UtilsCpp::MsgFuture;
using UtilsCpp::MsgPromise;
using namespace std::chrono_literals;

std::future_errc ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::future_error& e) {
        return static_cast<std::future_errc>(e.code().value());
    }
    ADD_FAILURE() << "no std::future_error";
    return {};
}

// How the waiting side meets the value: already there, or set by another thread while it waits
// without a limit, with a limit, or in get itself.
enum class Wait { kNone, kWait, kWaitFor, kGet };

TEST(MsgFutureTest, TheValueReachesTheFutureWhenSetBeforeOrDuringTheWait) {
    struct Case {
        const char* name;
        bool setFirst;
        Wait wait;
    };
    const Case cases[] = {
        {"set, then get", true, Wait::kNone},          {"set, then wait_for", true, Wait::kWaitFor},
        {"get while set", false, Wait::kGet},          {"wait while set", false, Wait::kWait},
        {"wait_for while set", false, Wait::kWaitFor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MsgPromise promise;
        MsgFuture future = promise.get_future();
        ASSERT_TRUE(future.valid());
        std::thread setter;
        if (c.setFirst)
            promise.set_value(42);
        else
            setter = std::thread([&promise] {
                std::this_thread::sleep_for(20ms); // the waiter parks first, most of the time
                promise.set_value(42);
            });
        if (c.wait == Wait::kWait)
            future.wait();
        if (c.wait == Wait::kWaitFor) {
            EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        }
        EXPECT_TRUE(future.valid()) << "waiting leaves the value in the future";
        EXPECT_EQ(future.get(), 42);
        EXPECT_FALSE(future.valid());
        if (setter.joinable())
            setter.join();
    }
}

TEST(MsgFutureTest, APromiseDroppedUnsetBreaksItsFutureAndWakesItsWaiter) {
    for (bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "dropped while waited on" : "dropped before the wait");
        auto promise = std::make_unique<MsgPromise>();
        MsgFuture future = promise->get_future();
        std::thread dropper;
        if (waiting)
            dropper = std::thread([&promise] {
                std::this_thread::sleep_for(20ms);
                promise.reset();
            });
        else
            promise.reset();
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(ErrorOf([&] { future.get(); }), std::future_errc::broken_promise);
        EXPECT_FALSE(future.valid()) << "get leaves the future without state, as a standard one";
        if (dropper.joinable())
            dropper.join();
    }
}

TEST(MsgFutureTest, AWaitWithALimitEndsWithoutTheValueAndLeavesTheFutureValid) {
    MsgPromise promise;
    MsgFuture future = promise.get_future();
    EXPECT_EQ(future.wait_for(0ms), std::future_status::timeout);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(future.wait_for(100ms), std::future_status::timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_TRUE(future.valid());
    promise.set_value(-7); // the waiter that gave up left its mark: the value still arrives
    EXPECT_EQ(future.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(future.get(), -7);
}

TEST(MsgFutureTest, MisusesGiveTheStandardErrors) {
    MsgFuture none;
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(ErrorOf([&] { none.get(); }), std::future_errc::no_state);
    EXPECT_EQ(ErrorOf([&] { none.wait(); }), std::future_errc::no_state);
    EXPECT_EQ(ErrorOf([&] { (void)none.wait_for(1ms); }), std::future_errc::no_state);

    MsgPromise promise;
    MsgFuture future = promise.get_future();
    EXPECT_EQ(ErrorOf([&] { (void)promise.get_future(); }), std::future_errc::future_already_retrieved);
    promise.set_value(1);
    EXPECT_EQ(ErrorOf([&] { promise.set_value(2); }), std::future_errc::promise_already_satisfied);
    MsgPromise moved = std::move(promise);
    EXPECT_EQ(ErrorOf([&] { promise.set_value(3); }), std::future_errc::no_state);
    EXPECT_EQ(ErrorOf([&] { (void)promise.get_future(); }), std::future_errc::no_state);

    MsgFuture other = std::move(future);
    EXPECT_FALSE(future.valid());
    EXPECT_EQ(other.get(), 1) << "the first value stands";
}

// Counts the blocks of its allocator that are still held.
template <class T> struct CountingAllocator {
    using value_type = T;
    explicit CountingAllocator(std::atomic<int>* live) : live(live) {}
    template <class U> CountingAllocator(const CountingAllocator<U>& other) : live(other.live) {}
    T* allocate(size_t n) {
        live->fetch_add(1);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) {
        live->fetch_sub(1);
        std::allocator<T>().deallocate(p, n);
    }
    std::atomic<int>* live;
};

TEST(MsgFutureTest, TheStateIsMadeByThePromisesAllocatorAndFreedByWhicheverSideGoesLast) {
    for (bool futureFirst : {false, true}) {
        SCOPED_TRACE(futureFirst ? "future dropped first" : "promise dropped first");
        std::atomic<int> live{0};
        std::optional<MsgPromise> promise(std::in_place, std::allocator_arg, CountingAllocator<int>(&live));
        std::optional<MsgFuture> future(promise->get_future());
        EXPECT_EQ(live.load(), 1);
        promise->set_value(5);
        if (futureFirst)
            future.reset();
        else
            promise.reset();
        EXPECT_EQ(live.load(), 1) << "one side still holds the state";
        promise.reset();
        future.reset();
        EXPECT_EQ(live.load(), 0);
    }
}

// The client's use: one thread sets the values in order while another waits on each in turn,
// parked or not, with waiters of other states parked on the same spots meanwhile.
TEST(MsgFutureTest, ManyValuesSetOnOneThreadReachTheirWaitersOnAnother) {
    constexpr int kCount = 20000;
    std::vector<MsgPromise> promises(kCount);
    std::vector<MsgFuture> futures;
    futures.reserve(kCount);
    for (MsgPromise& p : promises)
        futures.push_back(p.get_future());
    std::thread setter([&promises] {
        for (int i = 0; i < kCount; ++i) {
            if (i % 1000 == 0)
                std::this_thread::yield();
            if (i % 97 == 0)
                promises[i] = MsgPromise(); // dropped unset
            else
                promises[i].set_value(i);
        }
    });
    int broken = 0;
    for (int i = 0; i < kCount; ++i) {
        if (i % 2 == 0) {
            ASSERT_EQ(futures[i].wait_for(30s), std::future_status::ready) << i;
        }
        if (i % 97 == 0) {
            EXPECT_EQ(ErrorOf([&] { futures[i].get(); }), std::future_errc::broken_promise);
            ++broken;
        } else {
            ASSERT_EQ(futures[i].get(), i);
        }
    }
    setter.join();
    EXPECT_EQ(broken, (kCount + 96) / 97);
}

TEST(MsgFutureTest, WaitQuietlyTellsReadyFromTimeOutAndAssertsWithoutState) {
    MsgPromise promise;
    MsgFuture future = promise.get_future();
    EXPECT_FALSE(UtilsCpp::WaitQuietly(future, 0));
    EXPECT_FALSE(UtilsCpp::WaitQuietly(future, 50));
    std::thread setter([&promise] {
        std::this_thread::sleep_for(20ms);
        promise.set_value(3);
    });
    EXPECT_TRUE(UtilsCpp::WaitQuietly(future, 0xFFFFFFFFu));
    setter.join();
    EXPECT_TRUE(UtilsCpp::WaitQuietly(future, 0));
    EXPECT_EQ(future.get(), 3);

    tolmtest::AssertCapture asserts;
    EXPECT_FALSE(UtilsCpp::WaitQuietly(future, 1000)); // no state any more
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("in WaitQuietly"), std::string::npos) << asserts.messages()[0];
}

} // namespace

} // namespace msg_future_test
