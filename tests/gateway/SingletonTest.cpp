#include "gateway/Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace singleton_test {

namespace {

using namespace std::chrono_literals;

// Counts constructions and destructions; the constructor is slow, and throws while asked to.
template <int Tag> struct Counters {
    static inline std::atomic<int> built{0};
    static inline std::atomic<int> destroyed{0};
    static inline std::atomic<int> throwsLeft{0};

    static void Construct() {
        std::this_thread::sleep_for(20ms);
        if (throwsLeft > 0) {
            --throwsLeft;
            throw std::runtime_error("constructor failed");
        }
        ++built;
    }
};

template <int Tag> class Plain : public Singleton<Plain<Tag>> {
public:
    using C = Counters<Tag>;
    int value = 42;

private:
    friend class Singleton<Plain<Tag>>;
    Plain() { C::Construct(); }
    ~Plain() { ++C::destroyed; }
};

template <int Tag> class Shared : public SharedSingleton<Shared<Tag>> {
public:
    using C = Counters<Tag>;
    Shared() { C::Construct(); }
    ~Shared() { ++C::destroyed; }
};

// The read-only side names the singleton; the writable form is the object created.
class Store : public Singleton<Store, class WritableStore> {
public:
    virtual ~Store() = default;
    virtual bool writable() const { return false; }
};

class WritableStore : public Store {
public:
    bool writable() const override { return true; }
};

template <class Get> std::set<const void*> RaceOnFirstUse(Get get) {
    constexpr int kThreads = 16;
    std::atomic<bool> go{false};
    std::vector<const void*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            seen[i] = get();
        });
    }
    go = true;
    for (auto& t : threads)
        t.join();
    return {seen.begin(), seen.end()};
}

TEST(Singleton, ThreadsRacingOnFirstUseRunTheConstructorOnce) {
    using S = Plain<1>;
    auto pointers = RaceOnFirstUse([] { return static_cast<const void*>(S::getConcreteInstance()); });
    EXPECT_EQ(pointers.size(), 1u);
    EXPECT_EQ(S::C::built, 1);
    EXPECT_EQ(*pointers.begin(), S::getConcreteInstance());
    EXPECT_EQ(S::getConcreteInstance()->value, 42);
    S::releaseInstance();
}

TEST(Singleton, AThrowingConstructorLeavesTheNextCallAbleToCreateTheInstance) {
    using S = Plain<2>;
    S::C::throwsLeft = 1;
    EXPECT_THROW(S::getConcreteInstance(), std::runtime_error);
    EXPECT_EQ(S::C::built, 0);
    S* instance = S::getConcreteInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(S::C::built, 1);
    EXPECT_EQ(S::getConcreteInstance(), instance);
    S::releaseInstance();
}

TEST(Singleton, ReleaseDestroysTheObjectAndALaterCallBuildsANewOne) {
    using S = Plain<3>;
    S::releaseInstance(); // nothing to release yet
    EXPECT_EQ(S::C::destroyed, 0);
    S::getConcreteInstance()->value = 7;
    S::releaseInstance();
    EXPECT_EQ(S::C::destroyed, 1);
    S::releaseInstance();
    EXPECT_EQ(S::C::destroyed, 1);
    EXPECT_EQ(S::getConcreteInstance()->value, 42);
    EXPECT_EQ(S::C::built, 2);
    S::releaseInstance();
    EXPECT_EQ(S::C::destroyed, 2);
}

TEST(Singleton, CreatesTheImplementationClassBehindTheInterface) {
    WritableStore* store = Store::getConcreteInstance();
    EXPECT_TRUE(store->writable());
    Store* asInterface = store;
    EXPECT_TRUE(asInterface->writable());
    Store::releaseInstance();
}

TEST(SharedSingleton, ThreadsRacingOnFirstUseShareOneObject) {
    using S = Shared<4>;
    auto pointers = RaceOnFirstUse([] { return static_cast<const void*>(S::getInstance().get()); });
    EXPECT_EQ(pointers.size(), 1u);
    EXPECT_EQ(S::C::built, 1);
    EXPECT_EQ(S::getInstance().get(), *pointers.begin());
    S::releaseInstance();
    EXPECT_EQ(S::C::destroyed, 1);
}

TEST(SharedSingleton, ReleaseLeavesAHeldObjectAliveAndALaterCallBuildsASecondOne) {
    using S = Shared<5>;
    std::shared_ptr<S> holder = S::getInstance();
    S::releaseInstance();
    EXPECT_EQ(S::C::destroyed, 0);
    std::shared_ptr<S> second = S::getInstance();
    EXPECT_NE(second.get(), holder.get());
    EXPECT_EQ(S::C::built, 2);
    holder.reset();
    EXPECT_EQ(S::C::destroyed, 1);
    S::releaseInstance();
    EXPECT_EQ(S::C::destroyed, 1);
    second.reset();
    EXPECT_EQ(S::C::destroyed, 2);
}

TEST(SharedSingleton, AThrowingConstructorLeavesTheNextCallAbleToCreateTheInstance) {
    using S = Shared<6>;
    S::C::throwsLeft = 2;
    EXPECT_THROW(S::getInstance(), std::runtime_error);
    EXPECT_THROW(S::getInstance(), std::runtime_error);
    auto instance = S::getInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(S::C::built, 1);
    EXPECT_EQ(S::getInstance(), instance);
    S::releaseInstance();
}

} // namespace

} // namespace singleton_test
