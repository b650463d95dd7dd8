#include "foundation/utils/Cancel.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace UtilsCpp;

TEST(CancelTest, ThrowRaisesCanceledWithTheMessage) {
    Cancel cancel("Connection closed by the remote link");
    EXPECT_FALSE(cancel.GetEvent().WaitQuietly(0));
    cancel.GetEvent().SignalAll();
    ASSERT_TRUE(cancel.GetEvent().WaitQuietly(0));
    try {
        cancel.Throw();
        FAIL() << "no exception";
    } catch (const CanceledException& e) {
        EXPECT_EQ(e.GetCode(), EWCANCELED);
        EXPECT_STREQ(e.GetMessage(), "Connection closed by the remote link");
    }
}

} // namespace
