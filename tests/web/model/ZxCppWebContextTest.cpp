// Native web contexts: synchronous and background runs of named methods, polls that wait on the
// counter (an injected sleep in place of the one-second waits), stop, and the log lines.
#include "web/model/ZxCppWebContext.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/I18nTexts.h"
#include "support/WaitFor.h"
#include "web/model/SampleValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <stdexcept>
#include <string>

namespace zx_cpp_web_context_test {

namespace {

using tolmtest::Json;
using ZxCpp::JsonPtr;

// A context with a method that blocks until released and one that throws.
class TestContext : public ZxCpp::CppWebContext {
public:
    TestContext() : ZxCpp::CppWebContext("contexts.test.") {
        registerMethod(&m_wait);
        registerMethod(&m_fail);
        registerMethod(&m_echo);
        // Returns at once after checking that a real one-second wait was asked for. The hook needs
        // no lock, as these tests poll from the test thread and the hook is called on that same
        // thread.
        setSleep([this](unsigned ms) {
            EXPECT_EQ(ms, 1000u);
            ++m_sleeps;
            if (m_onSleep)
                m_onSleep();
        });
    }
    // The methods are members: the run ends before they go.
    ~TestContext() override {
        // Released before the stop, because stop waits for the method and a run that is not
        // breakable would otherwise loop for good.
        m_release = true;
        (void)stop(nullptr, nullptr);
    }
    // Tells the test that it has begun, then loops until it is released. With "breakable" set in
    // the parameters it also ends when a stop raises the break flag. The tag comes back in the
    // result and shows which start produced it.
    std::string wait(JsonPtr params, JsonPtr result) {
        m_entered = true;
        while (!m_release && !(params && params->getBool("breakable", false) && isBreak()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result->setAttribString("done", params ? params->getString("tag") : "");
        return {};
    }
    // The type matters to the synchronous run, which passes the exception on as it is; a
    // background run keeps just the message.
    std::string fail(JsonPtr, JsonPtr) { throw UtilsCpp::InvalidArgumentException("the device is gone"); }
    // Fills the result and returns a text as well, so a test can see that both reach the caller.
    std::string echo(JsonPtr params, JsonPtr result) {
        result->setAttribObject("echo", params);
        return "echoed";
    }
    // Shortens a poll to its counter. This name hides the base's status, hence the qualified call
    // inside.
    JsonPtr status(long long cpt) {
        auto out = std::make_shared<UtilsCpp::JsonVal>();
        EXPECT_EQ(CppWebContext::status(Json("{\"cpt\":" + std::to_string(cpt) + "}"), out), "");
        return out;
    }

    std::atomic<bool> m_release{false};
    // Set from inside the method, so once it is true the run's thread has already counted its
    // beginning.
    std::atomic<bool> m_entered{false};
    std::atomic<int> m_sleeps{0};
    // Changed only while no poll is under way.
    std::function<void()> m_onSleep;

private:
    ZxCpp::WebMethod<TestContext> m_wait{this, &TestContext::wait, "wait"};
    ZxCpp::WebMethod<TestContext> m_fail{this, &TestContext::fail, "fail"};
    ZxCpp::WebMethod<TestContext> m_echo{this, &TestContext::echo, "echo"};
};

// The counter of a new context begins at 1, so a poll with 0 is already behind and gets its answer
// without a sleep.
TEST(CppWebContext, AnIdleContextAnswersAtOnce) {
    TestContext context;
    EXPECT_EQ(context.status(0)->toJson(0), R"({"cpt":1,"result":null,"state":"stopped","status":null})");
    EXPECT_EQ(context.m_sleeps, 0);
    EXPECT_EQ(context.stop(nullptr, nullptr), "nothing run");
    // A search from the end limited to position 0 is a test for the beginning of the string.
    EXPECT_EQ(context.getId().rfind("contexts.test.", 0), 0u);
}

// A synchronous run hands the method's return text straight to the caller and leaves the counter
// at 1.
TEST(CppWebContext, ARunCallsTheMethodOnTheCallersThread) {
    TestContext context;
    auto result = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(context.run(Json(R"({"method":"echo","param":{"a":1}})"), result), "echoed");
    EXPECT_EQ(result->toJson(0), R"({"echo":{"a":1}})");
    EXPECT_EQ(context.run(Json(R"({"method":"nope"})"), result), "Method not found");
    EXPECT_EQ(context.run(Json(R"({"method":7})"), result), "method non 'string'");
    // Nothing catches the exception on the way, unlike in a background run, where its message
    // becomes the result.
    EXPECT_THROW(context.run(Json(R"({"method":"fail"})"), result), UtilsCpp::InvalidArgumentException);
    EXPECT_EQ(context.status(0)->getNumber("cpt", 0), 1) << "a synchronous run touches no state";
}

// The counter goes from 1 for a new context to 2 when the thread begins and to 3 with the status
// set during the poll.
TEST(CppWebContext, ABackgroundRunIsPolledUntilItsResult) {
    TestContext context;
    ASSERT_EQ(context.start(Json(R"({"method":"wait","param":{"tag":"t1"}})"), nullptr), "");
    EXPECT_EQ(context.start(Json(R"({"method":"wait","param":{"tag":"t2"}})"), nullptr), "Execution in progress");
    // Waits until the method is running, as the counter would not be sure to stand at 2 before
    // that.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return context.m_entered.load(); }, 30000));
    // The thread counts once when it begins: a poll with that counter waits; a status set
    // meanwhile ends the wait.
    context.m_onSleep = [&] {
        // Acts in the second wait, so the poll has to notice the change right after it and return
        // with two sleeps counted.
        if (context.m_sleeps == 2)
            context.setStatus(Json(R"({"step":1})"));
    };
    JsonPtr running = context.status(2);
    EXPECT_EQ(context.m_sleeps, 2);
    EXPECT_EQ(running->toJson(0), R"({"cpt":3,"result":null,"state":"running","status":{"step":1}})");
    // Nothing new: the poll waits 19 times.
    context.m_onSleep = nullptr;
    // Starts the count afresh, so that the 19 belongs to the one poll that follows.
    context.m_sleeps = 0;
    (void)context.status(3);
    EXPECT_EQ(context.m_sleeps, 19);
    context.m_release = true;
    ASSERT_TRUE(tolmtest::WaitFor([&] { return !context.isRunning(); }, 30000));
    JsonPtr done = context.status(3);
    EXPECT_EQ(done->getString("state"), "stopped");
    EXPECT_EQ(done->getValue("result")->toJson(0), R"({"done":"t1"})") << "the second start changed nothing";
}

TEST(CppWebContext, AnUnknownMethodLeavesThePreviousRunAsItWas) {
    TestContext context;
    // Set before the start, so the method goes straight through its loop and the run is short.
    context.m_release = true;
    ASSERT_EQ(context.start(Json(R"({"method":"wait","param":{"tag":"kept"}})"), nullptr), "");
    ASSERT_TRUE(tolmtest::WaitFor([&] { return !context.isRunning(); }, 30000));
    // The name is looked up before the state of the last run is cleared, so the refusal costs
    // nothing that a poll could still want.
    EXPECT_EQ(context.start(Json(R"({"method":"none"})"), nullptr), "Method not found");
    EXPECT_EQ(context.status(0)->getValue("result")->toJson(0), R"({"done":"kept"})");
}

// The exception is caught on the run's own thread; one that escaped from there would end the whole
// process.
TEST(CppWebContext, AThrownMessageBecomesTheResult) {
    TestContext context;
    ASSERT_EQ(context.start(Json(R"({"method":"fail"})"), nullptr), "");
    ASSERT_TRUE(tolmtest::WaitFor([&] { return !context.isRunning(); }, 30000));
    JsonPtr done = context.status(0);
    EXPECT_EQ(done->getString("state"), "stopped");
    // A failed run leaves a plain string where a successful one leaves an object, which is how a
    // reader can tell them apart.
    EXPECT_EQ(done->getValue("result")->m_type, UtilsCpp::JsonVal::TYPE_STRING);
    EXPECT_EQ(done->getString("result"), "the device is gone");
}

// m_release stays false here, so the break flag is the one thing that can end the loop.
TEST(CppWebContext, StopWaitsForAMethodThatPollsTheBreakFlag) {
    TestContext context;
    ASSERT_EQ(context.start(Json(R"({"method":"wait","param":{"breakable":true,"tag":"b"}})"), nullptr), "");
    ASSERT_TRUE(tolmtest::WaitFor([&] { return context.m_entered.load(); }, 30000));
    // Read after the method has begun, so the beginning is already counted and the stop may add
    // just one step.
    const long long before = context.status(0)->getNumber("cpt", 0);
    EXPECT_EQ(context.stop(nullptr, nullptr), "");
    // Asked without a wait: stop returns after the run has ended.
    EXPECT_FALSE(context.isRunning());
    JsonPtr after = context.status(0);
    EXPECT_EQ(after->getString("state"), "stopped");
    EXPECT_EQ(after->getNumber("cpt", 0), before + 1);
    EXPECT_EQ(context.stop(nullptr, nullptr), "nothing run");
}

// Each line is appended to a log array inside the status and raises the counter by one, from 1 to
// 4 after three lines.
TEST(CppWebContext, LogLinesGrowTheStatusLog) {
    TestContext context;
    context.addStatusLogLine(Json(R"({"message":"one"})"));
    context.addStatusLogLine(Json(R"({"message":"two"})"));
    context.logWeb(i18n::ZX_NTP_CHECK_SERVER_SUCCESS, Json(R"({"a1":"pool"})"));
    JsonPtr status = context.status(0)->getValue("status");
    auto log = status->getValue("log");
    ASSERT_EQ(log->m_type, UtilsCpp::JsonVal::TYPE_ARRAY);
    ASSERT_EQ(log->m_items.size(), 3u);
    EXPECT_EQ(log->getItem(0)->getString("message"), "one");
    // The message carries the key and the text with its {a1} still open. The value travels beside
    // it as a member of the same name, so filling in is left to the reader.
    EXPECT_EQ(log->getItem(2)->getString("message"), "#ZX_NTP_CHECK_SERVER_SUCCESS/NTP Server {a1} OK");
    EXPECT_EQ(log->getItem(2)->getString("a1"), "pool");
    // Only the shape is checked, as the time changes with each run: day and month, a four-digit
    // year, and four digits after the seconds.
    EXPECT_TRUE(
        std::regex_match(log->getItem(2)->getString("date"), std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{4})")))
        << log->getItem(2)->getString("date");
    EXPECT_EQ(context.status(0)->getNumber("cpt", 0), 4);
}

TEST(CppWebContext, ALaterMethodOfTheSameNameReplacesTheFirst) {
    TestContext context;
    // Not related to the context at all; a method object needs an instance and a member function
    // of this signature.
    struct Other {
        std::string answer(JsonPtr, JsonPtr) { return "second"; }
    } other;
    ZxCpp::WebMethod<Other> replacement(&other, &Other::answer, "echo");
    context.registerMethod(&replacement);
    // The name "echo" now leads to the later method, so the text is "second" and no longer
    // "echoed".
    EXPECT_EQ(context.run(Json(R"({"method":"echo"})"), std::make_shared<UtilsCpp::JsonVal>()), "second");
    // A map by itself, with no context around it, answers with its default id and refuses a run
    // before looking at the null parameters.
    ZxCpp::WebMethodMap none;
    EXPECT_EQ(none.getId(), "none");
    EXPECT_EQ(none.run(nullptr, nullptr), "Not implemented");
}

} // namespace

} // namespace zx_cpp_web_context_test
