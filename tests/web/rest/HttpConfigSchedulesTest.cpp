#include "web/rest/HttpConfigSchedules.h"

#include "devices/config/SchedulerConfig.h"
#include "devices/config/SchedulerManager.h"
#include "foundation/json/JsonVal.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace http_config_schedules_test {

namespace {

using tolmtest::CurlReply;

constexpr const char* kPath = "/model/schedulers/0";
constexpr const char* kDay = R"({"type":"everyday","start_time":"08:00","end_time":"18:00","interval":60})";

class HttpConfigSchedulesTest : public tolmtest::RestBoard {
protected:
    // The manager is released before each test's board, never while a server thread may still
    // hold its lists: the previous board's server was stopped by then.
    HttpConfigSchedulesTest() {
        platform::SchedulerManager::releaseInstance();
        manager()->loadConfig();
    }

    static platform::SchedulerManager* manager() { return platform::SchedulerManager::getConcreteInstance(); }
    static std::shared_ptr<platform::SchedulerConfig> list(unsigned server) {
        return manager()->getSchedulerConfig(server);
    }
    static int64_t changeCounter() {
        std::ifstream in("data/config/schedules.json");
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().empty())
            return 0;
        UtilsCpp::JsonVal file;
        file.parse(text.str());
        return file.getNumber("cptModified", -1);
    }
    std::string entry(const std::string& start, const std::string& end, int interval,
                      const std::string& type = "everyday") {
        return R"({"type":")" + type + R"(","start_time":")" + start + R"(","end_time":")" + end + R"(","interval":)" +
               std::to_string(interval) + "}";
    }
};

TEST_F(HttpConfigSchedulesTest, CreatedEntryIsStoredWithItsCountAndAnsweredFromTheStore) {
    const int64_t before = changeCounter();
    CurlReply created = call("POST", kPath, R"({"index":7,"server":1,)" + std::string(kDay + 1));
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_EQ(created.body,
              R"({"end_time":"18:00","index":1,"interval":60,"server":0,"start_time":"08:00","type":"everyday"})")
        << "appended after the default entry, whatever the body's index and server";
    const auto stored = list(0)->getSchedule(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->m_startTime, "08:00:00");
    EXPECT_EQ(stored->m_count, 11) << "08:00 to 18:00 hourly: eleven connections";
    EXPECT_EQ(changeCounter(), before + 1) << "a local change, sent at the next exchange";
    EXPECT_EQ(list(1)->m_schedules.size(), 1u) << "the other server's list stays";

    CurlReply all = get(kPath);
    EXPECT_EQ(all.body, R"([{"end_time":"00:00","index":0,"interval":1440,"server":0,"start_time":"00:00",)"
                        R"("type":"everyday"},)" +
                            created.body + "]");
    EXPECT_EQ(get(std::string(kPath) + "/1").body, created.body);
}

TEST_F(HttpConfigSchedulesTest, WrongUrlsAndIndexes) {
    CurlReply misplaced = call("POST", std::string(kPath) + "/5", kDay);
    EXPECT_EQ(misplaced.status, 404);
    EXPECT_EQ(misplaced.body, R"({"attributes":[],"errorMessage":"Bad URL for creation use /model/schedulers/0"})");
    EXPECT_EQ(call("POST", "/model/schedulers/1/", kDay).body,
              R"({"attributes":[],"errorMessage":"Bad URL for creation use /model/schedulers/1"})");
    for (const char* index : {"1", "-1", "99"}) {
        for (const char* method : {"GET", "PUT", "DELETE"}) {
            CurlReply reply = call(method, std::string(kPath) + "/" + index, kDay);
            EXPECT_EQ(reply.status, 404) << method << index;
            EXPECT_EQ(reply.body, R"({"attributes":[],"errorMessage":"Invalid scheduler index"})") << method << index;
        }
    }
    for (const char* index : {"", "abc", "99999999999999999999"})
        EXPECT_EQ(get(std::string(kPath) + "/" + index).body, R"({"attributes":[],"errorMessage":"Invalid id"})")
            << index;
}

TEST_F(HttpConfigSchedulesTest, ValuesThatCannotBeStoredAreRefusedNamingTheMember) {
    const std::string before = list(0)->toJson();
    const struct {
        std::string body;
        const char* member;
    } cases[] = {
        {entry("25:99", "18:00", 60), "start_time"},
        {entry("8", "18:00", 60), "start_time"},
        {entry("", "18:00", 60), "start_time"},
        {entry("08:00", "25:99", 60), "end_time"},
        {entry("08:00", "", 60), "end_time"},
        {entry("08:00", "07:00", 60), "end_time"},
        {entry("08:00", "18:00", -5), "interval"},
        {entry("08:00", "18:00", 1441), "interval"},
        {entry("08:00", "18:00", 60, "weekend"), "type"},
        {entry("08:00", "18:00", 60, ""), "type"},
        {entry("08:00", "18:00", 60, "monday|x"), "type"},
    };
    for (const auto& c : cases) {
        CurlReply reply = call("POST", kPath, c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_NE(reply.body.find(std::string(R"("attributes":[")") + c.member + "\"]"), std::string::npos)
            << c.body << " " << reply.body;
        EXPECT_EQ(call("PUT", std::string(kPath) + "/0", c.body).status, 400) << c.body;
    }
    // A number outside the entry's bounds, or one that is no number, is answered with the bounds.
    for (const char* interval : {"-1", "1441", "100000", "\"60\""}) {
        const std::string body =
            R"({"type":"everyday","start_time":"08:00","end_time":"18:00","interval":)" + std::string(interval) + "}";
        for (const auto& [method, path] : {std::pair{"POST", std::string(kPath)}, {"PUT", std::string(kPath) + "/0"}}) {
            CurlReply reply = call(method, path, body);
            EXPECT_EQ(reply.status, 400) << method << body;
            EXPECT_EQ(reply.body, R"x({"attributes":["interval"],"errorMessage":"interval out of range (0 to 1440)"})x")
                << method << body;
        }
    }
    // A creation must name its start; a change keeps the stored one.
    CurlReply noStart = call("POST", kPath, R"({"type":"everyday","end_time":"18:00","interval":60})");
    EXPECT_EQ(noStart.status, 400);
    EXPECT_NE(noStart.body.find(R"("attributes":["start_time"])"), std::string::npos) << noStart.body;
    EXPECT_EQ(call("POST", kPath, "{").status, 400);
    EXPECT_EQ(list(0)->toJson(), before);
}

TEST_F(HttpConfigSchedulesTest, EndOfDayAndIntervalOfZero) {
    ASSERT_EQ(call("POST", kPath, entry("00:00", "24:00", 60)).status, 200);
    EXPECT_EQ(list(0)->getSchedule(1)->m_count, 24);
    EXPECT_EQ(get(std::string(kPath) + "/1").body.find(R"("end_time":"23:00")") != std::string::npos, true);
    ASSERT_EQ(call("POST", kPath, entry("10:00", "10:05", 0)).status, 200);
    EXPECT_EQ(list(0)->getSchedule(2)->m_interval, 1);
    EXPECT_EQ(list(0)->getSchedule(2)->m_count, 6);
}

TEST_F(HttpConfigSchedulesTest, ChangeNamesTheEntryByItsUrlAndDeletionRenumbers) {
    ASSERT_EQ(call("POST", kPath, entry("06:00", "07:00", 30, "monday")).status, 200);
    ASSERT_EQ(call("POST", kPath, entry("12:00", "13:00", 30, "first")).status, 200);
    CurlReply changed = call("PUT", std::string(kPath) + "/1", R"({"index":5,"start_time":"8:00","end_time":"9:00"})");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.body,
              R"({"end_time":"09:00","index":1,"interval":30,"server":0,"start_time":"08:00","type":"monday"})");
    EXPECT_EQ(list(0)->getSchedule(1)->m_startTime, "8:00:00");
    EXPECT_EQ(list(0)->getSchedule(1)->m_count, 3) << "08:00, 08:30 and 09:00";

    CurlReply remaining = call("DELETE", std::string(kPath) + "/0");
    ASSERT_EQ(remaining.status, 200) << remaining.body;
    EXPECT_EQ(remaining.body,
              R"([{"end_time":"09:00","index":0,"interval":30,"server":0,"start_time":"08:00","type":"monday"},)"
              R"({"end_time":"13:00","index":1,"interval":30,"server":0,"start_time":"12:00","type":"first"}])");
}

TEST_F(HttpConfigSchedulesTest, SecondServerHasItsOwnListAndConcurrentCreationsAreBothKept) {
    CurlReply first, second;
    std::thread one([&] { first = call("POST", "/model/schedulers/1", entry("06:00", "07:00", 30)); });
    std::thread two([&] { second = call("POST", "/model/schedulers/1", entry("20:00", "21:00", 30)); });
    one.join();
    two.join();
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(list(1)->m_schedules.size(), 3u);
    EXPECT_EQ(list(0)->m_schedules.size(), 1u);
    EXPECT_NE(get("/model/schedulers/1/2").body.find(R"("server":1)"), std::string::npos);
}

} // namespace

} // namespace http_config_schedules_test
