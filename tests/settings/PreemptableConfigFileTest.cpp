/*
 * Checks the exclusive loan of a writable configuration object: one borrower at a time, with the
 * loan ending when the returned pointer is released. A second borrower waits up to the given
 * number of milliseconds and then gets a TryAgainException with a retry text. Each borrower passes
 * a name, which the exception uses to tell who asked and who holds the object.
 */
#include "settings/PreemptableConfigFile.h"

#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace preemptable_config_file_test {

namespace {

// The writable form of a file: the lender lends the object itself, as the device file does.
class Writable : public platform::PreemptableConfigFile<Writable> {
public:
    Writable() : PreemptableConfigFile<Writable>(this) {}
    int changes = 0;
};

TEST(PreemptableConfigFile, HeldLendRefusesAZeroWaitAtOnceWithTheRetryText) {
    Writable file;
    auto held = file.preemptToChangeConfig("Vorna::ftpV1Config()", 0);
    ASSERT_EQ(&file, held.get());
    // Timing starts after the first loan, so the limit of 1000 ms covers only the refusal, which
    // must not wait.
    const uint32_t start = U_GetTickCount();
    try {
        (void)file.preemptToChangeConfig("WebDevices", 0);
        FAIL() << "lent twice";
    } catch (const UtilsCpp::TryAgainException& e) {
        EXPECT_EQ(EWTRYAGAIN, e.GetCode());
        EXPECT_EQ("Failure because a concurrent operation is in progress. Try again...", e.GetWebMessage());
        EXPECT_STREQ("Failure because a concurrent operation is in progress. Try again...", UtilsCpp::GetWebMsg(e));
        EXPECT_NE(std::string::npos,
                  std::string(e.GetMessage())
                      .find("Preempt by WebDevices failed because item is owned by Vorna::ftpV1Config() since "));
    }
    EXPECT_LT(U_TickElapsed(start, U_GetTickCount()), 1000u);
}

TEST(PreemptableConfigFile, WaitingBorrowerGetsTheFileWhenTheHolderReleasesIt) {
    Writable file;
    auto held = file.preemptToChangeConfig("Holder", 0);
    // The promise keeps the holder from starting its 200 ms before the main thread is about to
    // borrow; otherwise the loan could end early and nothing would wait.
    std::promise<void> waiting;
    std::thread holder([&] {
        waiting.get_future().wait();
        U_Sleep(200);
        held->changes = 1;
        held.reset();
    });
    waiting.set_value();
    auto next = file.preemptToChangeConfig("Discovery", 15000);
    // Joined before the assertion, because an ASSERT that fails returns at once, and destroying a
    // thread that is still joinable ends the process.
    holder.join();
    ASSERT_EQ(&file, next.get());
    EXPECT_EQ(1, next->changes);
}

TEST(PreemptableConfigFile, WaitThatRunsOutIsRefusedWithTheRetryText) {
    Writable file;
    auto held = file.preemptToChangeConfig("Holder", 0);
    try {
        (void)file.preemptToChangeConfig("Waiter", 50);
        FAIL() << "lent twice";
    } catch (const UtilsCpp::TryAgainException& e) {
        EXPECT_EQ("Failure because a concurrent operation is in progress. Try again...", e.GetWebMessage());
    }
    // After the release the same name borrows with a zero wait, so the timed-out attempt must
    // leave no claim behind.
    held.reset();
    EXPECT_EQ(&file, file.preemptToChangeConfig("Waiter", 0).get());
}

class NullWritable : public platform::PreemptableConfigFile<NullWritable> {
public:
    NullWritable() : PreemptableConfigFile<NullWritable>(nullptr) {}
};

TEST(PreemptableConfigFile, NullWritableIsRefused) {
    EXPECT_THROW(NullWritable(), UtilsCpp::InvalidArgumentException);
}

} // namespace

} // namespace preemptable_config_file_test
