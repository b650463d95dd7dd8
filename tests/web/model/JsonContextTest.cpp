// The JSON web context: polls by change counter and data-set counter (with an injected sleep in
// place of the 100 ms waits), deltas, full data sets, deletion marks and their purge, run
// requests dispatched to the owners, and bad requests that change nothing.
#include "web/model/JsonContext.h"

#include "foundation/base/SystemClock.h"
#include "foundation/json/JsonVal.h"
#include "support/WaitFor.h"
#include "web/model/SampleValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace json_context_test {

namespace {

using jsonCtrl::JsonPtr;
using jsonCtrl::ZxJsonContext;
using tolmtest::Json;
using tolmtest::SamplePage;

// A context of its own, whose waits are counted instead of slept (each may run a step).
struct Board {
    Board() : context("test.context.") {
        context.setSleep([this](unsigned ms) {
            EXPECT_EQ(ms, 100u);
            const int n = ++sleeps;
            if (onSleep)
                onSleep(n);
        });
    }
    // The reply of a poll with the counters.
    JsonPtr poll(long long cpt, long long dataSetCpt, std::string* error = nullptr) {
        auto out = std::make_shared<UtilsCpp::JsonVal>();
        const std::string text = context.status(
            Json(R"({"cpt":)" + std::to_string(cpt) + R"(,"dataSetCpt":)" + std::to_string(dataSetCpt) + "}"), out);
        if (error != nullptr)
            *error = text;
        else
            EXPECT_EQ(text, "");
        return out;
    }
    // path -> data of a reply's "status".
    static std::map<std::string, std::string> changes(const JsonPtr& reply) {
        std::map<std::string, std::string> found;
        auto status = reply->getValue("status");
        if (!status || status->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
            return found;
        for (const auto& element : status->m_items) {
            EXPECT_EQ(element->getValue("data")->m_type, UtilsCpp::JsonVal::TYPE_STRING);
            found[element->getString("path")] = element->getString("data");
        }
        return found;
    }
    std::string run(const std::string& body, JsonPtr out = std::make_shared<UtilsCpp::JsonVal>()) {
        return context.run(Json(body), std::move(out));
    }
    std::shared_ptr<SamplePage> page(const std::string& path, bool publish = true) {
        auto value = std::make_shared<SamplePage>(path);
        value->m_context = &context;
        if (publish)
            value->publish();
        context.registerWebValue(value);
        return value;
    }

    ZxJsonContext context;
    std::atomic<int> sleeps{0};
    std::function<void(int)> onSleep;
};

TEST(JsonContext, CountersStartAtOneAndAtTheStartTime) {
    const long long before = static_cast<long long>(U_Time());
    Board b;
    EXPECT_EQ(b.context.changeCounter(), 1);
    EXPECT_GE(b.context.dataSetCounter(), before);
    EXPECT_LE(b.context.dataSetCounter(), static_cast<long long>(U_Time()));
    EXPECT_LT(b.context.dataSetCounter(), 1LL << 53);
    EXPECT_EQ(b.context.start(nullptr, nullptr), "No start");
    EXPECT_EQ(b.context.stop(nullptr, nullptr), "No stop");
}

TEST(JsonContext, AFirstPollGetsEverythingAtOnceAndAnUpToDateOneWaits19Times) {
    Board b;
    b.page("config.a");
    b.context.updated("status.b", R"({"x":1})");
    JsonPtr first = b.poll(0, 0);
    EXPECT_EQ(b.sleeps, 0);
    EXPECT_EQ(Board::changes(first),
              (std::map<std::string, std::string>{{"config.a", R"({"count":1,"name":"start","on":false})"},
                                                  {"status.b", R"({"x":1})"}}));
    const long long cpt = first->getNumber("cpt", -1);
    const long long dataSetCpt = first->getNumber("dataSetCpt", -1);
    EXPECT_EQ(cpt, 3);
    EXPECT_EQ(dataSetCpt, b.context.dataSetCounter());

    JsonPtr idle = b.poll(cpt, dataSetCpt);
    EXPECT_EQ(b.sleeps, 19);
    EXPECT_EQ(idle->toJson(0), R"({"cpt":3,"dataSetCpt":)" + std::to_string(dataSetCpt) + R"(,"status":null})");
}

TEST(JsonContext, AChangeDuringTheWaitEndsItWithOnlyThatPath) {
    Board b;
    auto a = b.page("config.a");
    b.page("config.b");
    JsonPtr first = b.poll(0, 0);
    b.onSleep = [&](int n) {
        if (n == 3) {
            a->m_settings.m_name = "changed";
            a->publish();
        }
    };
    JsonPtr delta = b.poll(first->getNumber("cpt", 0), first->getNumber("dataSetCpt", 0));
    EXPECT_EQ(b.sleeps, 3);
    EXPECT_EQ(Board::changes(delta),
              (std::map<std::string, std::string>{{"config.a", R"({"count":1,"name":"changed","on":false})"}}));
}

TEST(JsonContext, APathChangedThriceIsListedOnceWithItsLastText) {
    Board b;
    JsonPtr first = b.poll(0, 0);
    for (int i = 1; i <= 3; ++i)
        b.context.updated("config.c", "{\"n\":" + std::to_string(i) + "}");
    JsonPtr delta = b.poll(first->getNumber("cpt", 0), first->getNumber("dataSetCpt", 0));
    EXPECT_EQ(Board::changes(delta), (std::map<std::string, std::string>{{"config.c", R"({"n":3})"}}));
    EXPECT_EQ(delta->getNumber("cpt", 0), first->getNumber("cpt", 0) + 3);
}

TEST(JsonContext, UnregisteringMarksThePathAndRunsNoLongerFindIt) {
    Board b;
    auto a = b.page("config.rows._1");
    JsonPtr first = b.poll(0, 0);
    b.context.unRegisterWebValue(a);
    JsonPtr delta = b.poll(first->getNumber("cpt", 0), first->getNumber("dataSetCpt", 0));
    EXPECT_EQ(Board::changes(delta), (std::map<std::string, std::string>{{"config.rows._1", "##deleted##"}}));
    EXPECT_EQ(b.run(R"({"path":"config.rows._1","data":{"name":"x"}})"), "Source not found");
}

TEST(JsonContext, ADeletedPathStillReachesItsOwner) {
    Board b;
    auto a = b.page("config.a");
    b.context.deleted("config.a");
    EXPECT_EQ(Board::changes(b.poll(0, 0)), (std::map<std::string, std::string>{{"config.a", "##deleted##"}}));
    EXPECT_EQ(b.run(R"({"path":"config.a","data":{"count":5}})"), "");
    EXPECT_EQ(a->sets().size(), 1u);
    EXPECT_EQ(Board::changes(b.poll(0, 0))["config.a"], R"({"count":5,"name":"start","on":false})")
        << "the next publication replaces the mark";
}

TEST(JsonContext, The31stDeletionPurgesTheMarksAndMakesEveryBrowserStale) {
    Board b;
    b.context.updated("config.kept", "{}");
    for (int i = 0; i < 30; ++i) {
        b.context.updated("config.gone._" + std::to_string(i), "{}");
        b.context.deleted("config.gone._" + std::to_string(i));
    }
    const long long dataSetCpt = b.context.dataSetCounter();
    JsonPtr beforePurge = b.poll(0, 0);
    EXPECT_EQ(Board::changes(beforePurge).size(), 31u) << "a full data set lists the marks not yet purged";
    EXPECT_EQ(beforePurge->getNumber("dataSetCpt", 0), dataSetCpt) << "the 30th deletion purges nothing";

    b.context.updated("config.gone._30", "{}");
    b.context.deleted("config.gone._30");
    EXPECT_EQ(b.context.dataSetCounter(), dataSetCpt + 1);
    JsonPtr afterPurge = b.poll(beforePurge->getNumber("cpt", 0), dataSetCpt);
    EXPECT_EQ(b.sleeps, 0);
    EXPECT_EQ(Board::changes(afterPurge), (std::map<std::string, std::string>{{"config.kept", "{}"}}));
    EXPECT_EQ(afterPurge->getNumber("dataSetCpt", 0), dataSetCpt + 1);
}

TEST(JsonContext, ABrowserAheadOfTheCounterWaitsUntilItIsPassed) {
    Board b;
    b.context.updated("config.a", "{}");
    const long long dataSetCpt = b.context.dataSetCounter();
    JsonPtr ahead = b.poll(100, dataSetCpt);
    EXPECT_EQ(b.sleeps, 19);
    EXPECT_TRUE(Board::changes(ahead).empty());
    EXPECT_EQ(ahead->getNumber("cpt", 0), 2);
}

TEST(JsonContext, TwoBrowsersGetTheirOwnReplies) {
    Board b;
    b.context.updated("config.a", "1");
    const long long dataSetCpt = b.context.dataSetCounter();
    b.context.updated("config.b", "2");
    EXPECT_EQ(Board::changes(b.poll(0, 0)).size(), 2u);
    EXPECT_EQ(Board::changes(b.poll(2, dataSetCpt)), (std::map<std::string, std::string>{{"config.b", "2"}}));
}

TEST(JsonContext, ARegisteredValueThatNeverPublishedIsNotPolledButAnswersRuns) {
    Board b;
    auto a = b.page("config.quiet", false);
    EXPECT_TRUE(Board::changes(b.poll(0, 0)).empty());
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(b.run(R"({"path":"config.quiet","action":"go","data":[1]})", out), "");
    EXPECT_EQ(out->toJson(0), R"({"did":"go","with":[1]})");
}

TEST(JsonContext, RunDispatchesSetEraseAndActions) {
    Board b;
    auto a = b.page("config.a");
    struct Case {
        const char* body;
        std::string answer;
    } cases[] = {
        // A setting value erases nothing.
        {R"({"path":"config.a","action":"##deleted##","data":{"name":"x"}})", "error:not implemented"},
        {R"({"path":"config.a","data":"##deleted##"})", "error:not implemented"},
        {R"({"path":"config.a","action":"##refuse##"})", "page refuses"},
        {R"({"path":"config.a","data":{"count":7}})", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(b.run(c.body), c.answer) << c.body;
    EXPECT_EQ(a->sets(), (std::vector<std::string>{R"({"count":7,"name":"start","on":false})"}));
}

TEST(JsonContext, BadRequestsAnswerAndChangeNothing) {
    Board b;
    auto a = b.page("config.a");
    const long long cpt = b.context.changeCounter();
    struct Case {
        const char* name;
        std::string body;
        std::string answer;
    } cases[] = {
        {"no path", R"({"data":{"count":2}})", "Source not found"},
        {"dots", R"({"path":"..","data":{"count":2}})", "Source not found"},
        {"long path", R"({"path":")" + std::string(100000, 'x') + R"(","data":{}})", "Source not found"},
        {"path not a text", R"({"path":5,"data":{}})", "path non 'string'"},
        {"no data", R"({"path":"config.a"})", "error:no data"},
        {"null data", R"({"path":"config.a","data":null})", "error:no data"},
        {"an array as data", R"({"path":"config.a","data":[{"count":2}]})", "error:data is not an object"},
        {"a number as data", R"({"path":"config.a","data":3})", "error:data is not an object"},
        {"a text for a number", R"({"path":"config.a","data":{"count":"two"}})", "count non numérique"},
        {"an array as body", R"([{"path":"config.a","data":{"count":2}}])", "Source not found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(b.run(c.body), c.answer) << c.name;
    EXPECT_TRUE(a->sets().empty());
    EXPECT_EQ(b.context.changeCounter(), cpt);

    struct PollCase {
        const char* body;
        std::string answer;
    } polls[] = {
        {R"({"cpt":"12","dataSetCpt":0})", "cpt non numérique"},
        {R"({"cpt":0,"dataSetCpt":true})", "dataSetCpt non numérique"},
        {R"({"cpt":1e300,"dataSetCpt":0})", "cpt non numérique"},
    };
    for (const auto& p : polls) {
        auto out = std::make_shared<UtilsCpp::JsonVal>();
        EXPECT_EQ(b.context.status(Json(p.body), out), p.answer) << p.body;
        EXPECT_EQ(out->toJson(0), "null") << p.body;
    }
    // Counters far below or above the context's own: a full data set, at once.
    for (long long counter : {-5LL, 9223372036854775807LL}) {
        JsonPtr reply = b.poll(counter, counter);
        EXPECT_EQ(Board::changes(reply).size(), 1u);
    }
    EXPECT_EQ(b.sleeps, 0);
}

TEST(JsonContext, OnePathIsWaitedForBySecondsUntilItChanges) {
    Board b;
    std::vector<unsigned> waits;
    b.context.setSleep([&](unsigned ms) {
        waits.push_back(ms);
        if (waits.size() == 2)
            b.context.updated("config.p", R"({"v":2})");
    });
    b.context.updated("config.p", R"({"v":1})");
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(b.context.statusForPath(b.context.changeCounter(), "config.p", out), "");
    EXPECT_EQ(waits, (std::vector<unsigned>{1000, 1000}));
    EXPECT_EQ(out->toJson(0), R"({"cpt":3,"dataSetCpt":0,"status":{"v":2}})");
    EXPECT_EQ(b.context.statusForPath(0, "config.none", out), "Cpt not found for this path");
    waits.clear();
    EXPECT_EQ(b.context.statusForPath(99, "config.p", out), "");
    EXPECT_EQ(waits.size(), 19u);
}

TEST(JsonContext, PollersPublishersAndRegistrationsAtOnce) {
    Board b;
    b.context.setSleep([](unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            long long cpt = 0;
            long long dataSetCpt = 0;
            while (!stop) {
                auto out = std::make_shared<UtilsCpp::JsonVal>();
                b.context.status(
                    Json(R"({"cpt":)" + std::to_string(cpt) + R"(,"dataSetCpt":)" + std::to_string(dataSetCpt) + "}"),
                    out);
                cpt = out->getNumber("cpt", 0);
                dataSetCpt = out->getNumber("dataSetCpt", 0);
                (void)t;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            auto page = b.page("config.row._" + std::to_string(i % 40));
            b.run(R"({"path":"config.row._)" + std::to_string(i % 40) + R"(","data":{"count":3}})");
            if (i % 2 == 0)
                b.context.unRegisterWebValue(page);
        }
    });
    threads.back().join();
    threads.pop_back();
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_GT(b.context.changeCounter(), 300);
}

} // namespace

} // namespace json_context_test
