// Both exception trees in one translation unit, as the gateway's own code sees them: the utilities'
// typed tree in UtilsCpp and this layer's message-only tree in the global namespace. A header that
// pulled one tree into the other's scope would make `SystemException` ambiguous here and stop the
// build at once.
#include "gateway/Exceptions.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Thread.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace exceptions_test {

// Unqualified, at global scope: only the gateway's class may be found.
static_assert(std::is_same_v<SystemException, ::SystemException>);
static_assert(!std::is_same_v<::SystemException, UtilsCpp::SystemException>);
static_assert(std::is_base_of_v<::SystemException, ::PosixException>);
static_assert(!std::is_base_of_v<UtilsCpp::ExceptionRoot, ::RootException>);
static_assert(!std::is_base_of_v<::RootException, UtilsCpp::ExceptionRoot>);

namespace {

class IdleThread : public Thread {
public:
    IdleThread() : Thread("Idle") {}

protected:
    void EntryPoint() override {}
};

// Which tree's handler catches what the callable throws.
template <class F> std::string CaughtBy(F f) {
    try {
        f();
    } catch (const UtilsCpp::SystemException&) {
        return "UtilsCpp::SystemException";
    } catch (const ::SystemException&) {
        return "::SystemException";
    } catch (...) {
        return "other";
    }
    return "nothing";
}

TEST(ExceptionTrees, EachHandlerCatchesOnlyItsOwnTree) {
    EXPECT_EQ(CaughtBy([] { throw ::PosixException("Thread already running"); }), "::SystemException");
    EXPECT_EQ(CaughtBy([] { throw UtilsCpp::SystemException("open failed", EWINVAL); }), "UtilsCpp::SystemException");
    EXPECT_EQ(CaughtBy([] { throw UtilsCpp::ProcessException("ip", EWTIMEDOUT); }), "UtilsCpp::SystemException");
}

TEST(ExceptionTrees, TheThreadClassThrowsTheGatewayTree) {
    IdleThread thread;
    thread.Start(nullptr, false);
    // Not joined yet: a second start is refused with the gateway's exception.
    EXPECT_EQ(CaughtBy([&] { thread.Start(nullptr, false); }), "::SystemException");
    thread.Join();
}

} // namespace

} // namespace exceptions_test
