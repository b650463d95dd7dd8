/*
 * Checks that a cancel token ties a message to an event, either its own or one borrowed from
 * outside: signalling the event marks the token as cancelled, and Throw() turns the message into
 * an exception.
 */
#include "foundation/utils/Cancel.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

#include <string>

namespace cancel_test {

namespace {

using namespace UtilsCpp;

TEST(CancelTest, ThrowRaisesCanceledWithTheMessage) {
    Cancel cancel("Connection closed by the remote link");
    // A wait of 0 only polls the state, so the test cannot block.
    EXPECT_FALSE(cancel.GetEvent().WaitQuietly(0));
    cancel.GetEvent().SignalAll();
    // The signal came before this wait, so it must be remembered.
    ASSERT_TRUE(cancel.GetEvent().WaitQuietly(0));
    try {
        cancel.Throw();
        FAIL() << "no exception";
    } catch (const CanceledException& e) {
        EXPECT_EQ(e.GetCode(), EWCANCELED);
        EXPECT_STREQ(e.GetMessage(), "Connection closed by the remote link");
    }
}

// A token made over a connection's event sees that event, and only it: signalling the connection
// cancels the token's user.
TEST(CancelTest, ATokenOverAnOutsideEventFollowsThatEvent) {
    Event connection;
    Cancel token(connection, "Interruption requested for connection");
    Cancel other("other");
    // The token refers to the caller's event instead of copying it, so the event must outlive the
    // token.
    EXPECT_EQ(&token.GetEvent(), &connection);
    EXPECT_FALSE(token.GetEvent().WaitQuietly(0));
    connection.SignalAll();
    EXPECT_TRUE(token.GetEvent().WaitQuietly(0));
    EXPECT_FALSE(other.GetEvent().WaitQuietly(0));
    EXPECT_EQ(token.GetMessage(), "Interruption requested for connection");
}

} // namespace

} // namespace cancel_test
