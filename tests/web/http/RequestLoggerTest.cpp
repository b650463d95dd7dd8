// The progress logs of long operations: lines, results, generations, the REST reading, the
// registry and what the web values' context receives.
#include "web/http/RequestLogger.h"

#include "foundation/json/JsonVal.h"
#include "remote/InterfaceTexts.h"
#include "support/RecordingWebValuePublisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace request_logger_test {

namespace {

using Http::RequestLogger;
using UtilsCpp::JsonVal;

constexpr auto kTagWithArg = Tolm2_RSI2Mod::ZX_RSI_MSG_CONNECTION_MODEM; // "Connection to {a1} APN in progress..."
constexpr auto kTagDone = Tolm2_RSI2Mod::ZX_RSI_MSG_CONNECTION_SUCCESS;  // "FTP connection success"

std::shared_ptr<JsonVal> Published(const tolmtest::RecordingWebValuePublisher& publisher, const std::string& name) {
    auto value = std::make_shared<JsonVal>();
    value->parse(publisher.latest(name));
    return value;
}

class RequestLoggerTest : public ::testing::Test {
protected:
    RequestLoggerTest() : previous(jsonCtrl::WebValuePublisher::install(publisher)) {}
    ~RequestLoggerTest() override { jsonCtrl::WebValuePublisher::install(previous); }
    std::shared_ptr<tolmtest::RecordingWebValuePublisher> publisher =
        std::make_shared<tolmtest::RecordingWebValuePublisher>();
    std::shared_ptr<jsonCtrl::WebValuePublisher> previous;
};

TEST_F(RequestLoggerTest, LinesStateAndResultAsPublished) {
    RequestLogger logger("status.logs.test");
    EXPECT_EQ(Published(*publisher, "status.logs.test")->getString("state"), "stopped");
    logger.logWeb("first step");
    auto value = Published(*publisher, "status.logs.test");
    EXPECT_EQ(value->getString("state"), "running");
    auto log = value->getXPathValue("status.log");
    ASSERT_TRUE(log);
    ASSERT_EQ(log->m_items.size(), 1u);
    EXPECT_EQ(log->getItem(0)->getString("message"), "first step");
    EXPECT_EQ(log->getItem(0)->getString("date").size(), 19u);

    logger.logWeb(kTagWithArg, "eth0");
    value = Published(*publisher, "status.logs.test");
    EXPECT_EQ(value->getXPathValue("status.log[1].message")->m_text.str(),
              "#ZX_RSI_MSG_CONNECTION_MODEM/Connection to {a1} APN in progress...");
    EXPECT_EQ(value->getXPathValue("status.log[1].a1")->m_text.str(), "eth0");

    logger.setResult(true, kTagDone);
    value = Published(*publisher, "status.logs.test");
    EXPECT_EQ(value->getString("state"), "stopped");
    EXPECT_TRUE(value->getXPathValue("result.success")->getBool(false));
    EXPECT_EQ(value->getXPathValue("status.log")->m_items.size(), 3u);
    EXPECT_NE(logger.getLogStatus().find(" FTP connection success"), std::string::npos);

    std::list<std::pair<std::string, std::string>> lines;
    logger.getWebLog(lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(std::next(lines.begin())->second, "Connection to eth0 APN in progress...");

    // The first line after a result starts a new log; the counter goes on.
    logger.logWeb("again");
    value = Published(*publisher, "status.logs.test");
    EXPECT_EQ(value->getXPathValue("status.log")->m_items.size(), 1u);
    auto reply = logger.getRestLog(1, 0);
    EXPECT_EQ(reply->m_logNextLine, 4);
    EXPECT_EQ(reply->m_logFirstLine, 3);
}

TEST_F(RequestLoggerTest, RestReadingPagesGenerationsAndClamps) {
    RequestLogger logger("status.logs.rest");
    auto empty = logger.getRestLog(1, 0);
    EXPECT_EQ(empty->m_logId, 0) << "never a line: the reply as created";
    EXPECT_EQ(empty->m_lines->m_items.size(), 0u);
    logger.clearWebLog();
    EXPECT_EQ(logger.getRestLog(1, 0)->m_logId, 0) << "clearing an empty logger changes nothing";

    for (int i = 0; i < 5; ++i)
        logger.logWeb("line " + std::to_string(i));
    struct Case {
        long long logId;
        long long firstLine;
        long long expectedFirst;
        size_t lines;
    } cases[] = {
        {1, 0, 0, 5}, {1, 3, 3, 2}, {1, 5, 5, 0}, {7, 4, 0, 5}, {1, -100, 0, 5}, {1, 999, 5, 0},
    };
    for (const auto& c : cases) {
        auto reply = logger.getRestLog(c.logId, c.firstLine);
        EXPECT_EQ(reply->m_logId, 1) << c.firstLine;
        EXPECT_EQ(reply->m_logNextLine, 5) << c.firstLine;
        EXPECT_EQ(reply->m_logFirstLine, c.expectedFirst) << c.logId << "/" << c.firstLine;
        EXPECT_EQ(reply->m_lines->m_items.size(), c.lines) << c.logId << "/" << c.firstLine;
    }
    EXPECT_NE(logger.getRestLog(1, 4)->m_lines->getItem(0)->m_text.str().find(" line 4"), std::string::npos);

    logger.clearWebLog();
    auto cleared = logger.getRestLog(1, 5);
    EXPECT_EQ(cleared->m_logId, 2);
    EXPECT_EQ(cleared->m_logNextLine, 0);
    logger.logWeb("new generation");
    auto next = logger.getRestLog(1, 5);
    EXPECT_EQ(next->m_logFirstLine, 0);
    EXPECT_EQ(next->m_lines->m_items.size(), 1u);
    EXPECT_EQ(next->toJson().find("\"logId\":2") != std::string::npos, true) << next->toJson();
}

TEST_F(RequestLoggerTest, AtMostAThousandLinesKeptOldestDroppedFirst) {
    RequestLogger logger("status.scripts.log.chatty");
    for (int i = 0; i < 1500; ++i)
        logger.logWeb("line " + std::to_string(i));
    auto reply = logger.getRestLog(1, 0);
    EXPECT_EQ(reply->m_logNextLine, 1500);
    EXPECT_EQ(reply->m_logFirstLine, 500);
    ASSERT_EQ(reply->m_lines->m_items.size(), 1000u);
    EXPECT_NE(reply->m_lines->getItem(0)->m_text.str().find(" line 500"), std::string::npos);
}

TEST_F(RequestLoggerTest, RenderingPutsValuesInByName) {
    JsonVal line;
    line.setAttribString("date", "2026-01-01 00:00:00");
    line.setAttribString("message", "#KEY/Port {a1} of {a2}, {a1} again, {a3}");
    line.setAttribString("a1", "eth0");
    line.setAttribString("a2", "{a1}");
    // What a value puts in is not searched again.
    EXPECT_EQ(RequestLogger::RenderLine(line), "Port eth0 of {a1}, eth0 again, {a3}");
    JsonVal plain;
    plain.setAttribString("message", "no label {a1}");
    EXPECT_EQ(RequestLogger::RenderLine(plain), "no label {a1}");
}

TEST_F(RequestLoggerTest, RegistryByExactNameAndRestSuffix) {
    auto& registry = *Http::WebLogger::getConcreteInstance();
    auto server1 = registry.getWebLogger("status.logs.strategy.connection.server1");
    EXPECT_EQ(registry.getWebLogger("status.logs.strategy.connection.server1"), server1);
    registry.getWebLogger("status.logs.strategy.ntp");
    EXPECT_EQ(registry.getRestLogger("server1"), server1);
    EXPECT_EQ(registry.getRestLogger("ntp")->getName(), "status.logs.strategy.ntp");
    EXPECT_EQ(registry.getRestLogger("nothing"), nullptr);
    EXPECT_NE(registry.getRestLogger(""), nullptr);

    Http::WebLoggerRegistry remote;
    EXPECT_EQ(remote.getWebLogger("status.logs.strategy.ntp"), registry.getWebLogger("status.logs.strategy.ntp"));
    Http::DiagnosticRequestLog diag;
    diag.log("trace started");
    auto reply = registry.getWebLogger("status.logs.diag")->getRestLog(1, 0);
    ASSERT_EQ(reply->m_lines->m_items.size(), 1u);
    diag.clear();
    EXPECT_EQ(registry.getWebLogger("status.logs.diag")->getRestLog(1, 0)->m_logId, 2);
}

TEST_F(RequestLoggerTest, ConcurrentWritersAndReadersOfOneLogger) {
    RequestLogger logger("status.logs.busy");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        long long id = 0, next = 0;
        while (!stop) {
            auto reply = logger.getRestLog(id, next);
            id = reply->m_logId;
            next = reply->m_logNextLine;
            std::list<std::pair<std::string, std::string>> lines;
            logger.getWebLog(lines);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                logger.logWeb(kTagWithArg, std::to_string(t));
                if (i % 50 == 49)
                    logger.setResult(true, kTagDone);
                if (i % 120 == 119)
                    logger.clearWebLog();
            }
        });
    }
    for (auto& w : writers)
        w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(Published(*publisher, "status.logs.busy")->getString("state"), "stopped");
}

} // namespace

} // namespace request_logger_test
