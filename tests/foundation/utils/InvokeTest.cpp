#include "foundation/utils/Invoke.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/MsgQueue.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace invoke_test {

namespace {

constexpr int kModule = 21;

using namespace UtilsCpp;

TEST(InvokeQuietlyTest, TurnsExceptionsIntoCodes) {
    tolmtest::LogCapture log(kModule);
    int seen = 0;
    EXPECT_EQ(InvokeQuietly(
                  kModule, [&](int a, int b) { seen = a + b; }, 2, 3),
              0);
    EXPECT_EQ(seen, 5);
    EXPECT_TRUE(log.lines().empty());

    EXPECT_EQ(InvokeQuietly(kModule, [] { throw TimeoutException("too slow"); }), EWTIMEDOUT);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, U_LOG_ERR);
    EXPECT_NE(log.lines()[0].text.find("Exception invoking quietly : [TimeoutException] <30027> too slow"),
              std::string::npos)
        << log.lines()[0].text;

    EXPECT_EQ(InvokeQuietly(kModule, [] { throw std::runtime_error("plain"); }), -1);
    EXPECT_TRUE(log.contains("Exception invoking quietly : plain"));

    log.clear();
    EXPECT_EQ(InvokeQuietly(-1, [] { throw std::runtime_error("silent"); }), -1);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ForEachFunctorTest, AListenerThatThrowsDoesNotStopTheOthers) {
    tolmtest::LogCapture log(kModule);
    std::vector<int> calls;
    std::vector<std::function<void(int)>> listeners{
        [&](int v) { calls.push_back(v); },
        [&](int) { throw IOException("broken listener", EWIO); },
        nullptr, // an empty function throws too
        [&](int v) { calls.push_back(v * 10); },
    };
    ForEachFunctor(kModule, listeners, 4);
    EXPECT_EQ(calls, (std::vector<int>{4, 40}));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, U_LOG_WARNING);
    EXPECT_NE(lines[0].text.find("Exception from listener : [IOException] <30100> broken listener"), std::string::npos);
    EXPECT_NE(lines[1].text.find("Exception from listener : "), std::string::npos);
}

TEST(PopAndInvokeEachFunctorTest, CallsEveryQueuedFunctionIncludingThoseItPushes) {
    tolmtest::LogCapture log(kModule);
    MsgQueue<std::function<void(int)>> queue(8);
    std::vector<std::string> calls;
    queue.Push([&](int v) { calls.push_back("first " + std::to_string(v)); });
    queue.Push([&](int) { throw std::runtime_error("bad message"); });
    queue.Push([&](int v) {
        calls.push_back("third " + std::to_string(v));
        queue.Push([&](int w) { calls.push_back("pushed " + std::to_string(w)); });
    });
    PopAndInvokeEachFunctor(kModule, queue, 7);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "third 7", "pushed 7"}));
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_FALSE(queue.GetEvent().WaitQuietly(0));
    EXPECT_TRUE(log.contains("Exception from callable message : bad message"));

    PopAndInvokeEachFunctor(kModule, queue, 8); // empty queue: nothing
    EXPECT_EQ(calls.size(), 3u);
}

} // namespace

} // namespace invoke_test
