// The debug tools: a web change checked, stored and handed to the communication trace, whose start
// line reaches "status.logs.diag"; changes from other writers shown; and a trace that ends on its
// own while the web changes the settings, which must never lock the two against each other.
#include "web/pages/DebugToolsWeb.h"

#include "PagesBoard.h"
#include "devices/links/DeviceCommunicationLog.h"
#include "support/WaitFor.h"
#include "web/http/RequestLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace debug_tools_web_test {

namespace {

Device::DeviceCommunicationLog* Trace() {
    return Device::DeviceCommunicationLog::getConcreteInstance();
}

class DebugToolsPage : public tolmtest::PagesBoard {
protected:
    DebugToolsPage() {
        Trace()->reset();
        Trace()->setWebLog(std::make_shared<Http::DiagnosticRequestLog>());
        diag()->clearWebLog();
        page = platform::DebugToolsWeb::create(17);
        registerPage(page);
        manager()->registerDebugToolsConfigListener(page);
        EXPECT_TRUE(page->waitHandedOver(10000));
    }
    ~DebugToolsPage() override {
        page.reset();
        Trace()->setWebLog(nullptr);
        Trace()->reset();
    }
    static std::shared_ptr<Http::RequestLogger> diag() {
        return Http::WebLogger::getConcreteInstance()->getWebLogger(Http::DiagnosticRequestLog::NAME);
    }
    static std::vector<std::string> diagLines() { return tolmtest::LogLines(Http::DiagnosticRequestLog::NAME); }
    std::string set(const std::string& data) { return page->getOwner()->setRequest(page, tolmtest::JsonOf(data)); }
    static std::string storedInterface() {
        return manager()->getDebugToolsConfig()->m_deviceCommunicationDebugInterface;
    }

    std::shared_ptr<platform::DebugToolsWeb> page;
};

TEST_F(DebugToolsPage, AWebChangeStartsTheTraceAndKeepsWhatItDoesNotName) {
    ASSERT_EQ(set(R"({"ioCommunicationDebug":true,"deviceCommunicationDebugInterfaceDuration":25})"), "");
    ASSERT_TRUE(page->waitHandedOver(10000));
    diag()->clearWebLog();
    EXPECT_EQ(set(R"({"deviceCommunicationDebugInterface":"serial1"})"), "");
    ASSERT_TRUE(page->waitHandedOver(10000));
    EXPECT_EQ(diagLines(), std::vector<std::string>{"Start diagnostic for 25 minutes on serial1"});
    EXPECT_EQ(Trace()->GetLoggingInterface(), "serial1");
    auto shown = tolmtest::JsonOf(published("config.debugTools"));
    EXPECT_EQ(shown->getString("deviceCommunicationDebugInterface"), "serial1");
    EXPECT_TRUE(shown->getBool("ioCommunicationDebug", false));
    EXPECT_EQ(shown->getNumber("deviceCommunicationDebugInterfaceDuration", 0), 25);

    EXPECT_EQ(set(R"({"deviceCommunicationDebugInterface":""})"), "");
    ASSERT_TRUE(page->waitHandedOver(10000));
    EXPECT_EQ(Trace()->GetLoggingInterface(), "");
}

TEST_F(DebugToolsPage, WhatTheTraceCannotTakeIsRefusedAndNothingIsStored) {
    ASSERT_EQ(set(R"({"deviceCommunicationDebugInterface":"tic"})"), "");
    const std::string before = tolmtest::ReadWhole("data/config/config.json");
    struct Case {
        const char* data;
        const char* answer;
    } cases[] = {
        {R"({"deviceCommunicationDebugInterface":"serial9"})", "error:unknown interface serial9"},
        {R"({"deviceCommunicationDebugInterface":"../x"})", "error:unknown interface ../x"},
        {R"({"deviceCommunicationDebugInterfaceDuration":0})", "error:duration must be positive"},
        {R"({"deviceCommunicationDebugInterfaceDuration":-3})", "error:duration must be positive"},
        {R"({"deviceCommunicationDebugInterfaceDuration":1441})", "error:duration must be at most 1440 minutes"},
        {R"({"deviceCommunicationDebugInterfaceDuration":"ten"})",
         "deviceCommunicationDebugInterfaceDuration non numérique"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(set(c.data), c.answer) << c.data;
    EXPECT_EQ(tolmtest::ReadWhole("data/config/config.json"), before);
    EXPECT_EQ(storedInterface(), "tic");
    EXPECT_EQ(member("config.debugTools", "deviceCommunicationDebugInterface"), "tic");
    EXPECT_EQ(page->getOwner()->eraseRequest(page), "error:not implemented");
    EXPECT_EQ(page->getOwner()->actionRequest(nullptr, "x", page, nullptr), "error:not implemented");
}

// A duration past the limit that a server file or an older board stored must not keep a trace
// running: the page's request with no interface ends it.
TEST_F(DebugToolsPage, NoInterfaceEndsATraceWhoseStoredDurationIsPastTheLimit) {
    auto record = std::make_shared<platform::DebugToolsConfig>();
    record->m_deviceCommunicationDebugInterface = "tic";
    record->m_deviceCommunicationDebugInterfaceDuration = 5000;
    manager()->setDebugToolsConfig(record);
    ASSERT_TRUE(page->waitHandedOver(10000));
    ASSERT_EQ(Trace()->GetLoggingInterface(), "tic");
    EXPECT_EQ(set(R"({"deviceCommunicationDebugInterface":""})"), "");
    ASSERT_TRUE(page->waitHandedOver(10000));
    EXPECT_EQ(Trace()->GetLoggingInterface(), "");
    EXPECT_EQ(storedInterface(), "");
}

TEST_F(DebugToolsPage, AChangeByAnotherWriterIsShownAndTraced) {
    auto record = std::make_shared<platform::DebugToolsConfig>();
    record->m_deviceCommunicationDebugInterface = "ethernet";
    record->m_deviceCommunicationDebugInterfaceDuration = 3;
    manager()->setDebugToolsConfig(record);
    EXPECT_EQ(member("config.debugTools", "deviceCommunicationDebugInterface"), "ethernet");
    ASSERT_TRUE(page->waitHandedOver(10000));
    EXPECT_EQ(Trace()->GetLoggingInterface(), "ethernet");
    // An interface stored by a writer that does not check it is logged and kept.
    record = std::make_shared<platform::DebugToolsConfig>();
    record->m_deviceCommunicationDebugInterface = "bogus";
    manager()->setDebugToolsConfig(record);
    ASSERT_TRUE(page->waitHandedOver(10000));
    EXPECT_EQ(member("config.debugTools", "deviceCommunicationDebugInterface"), "bogus");
    EXPECT_EQ(Trace()->GetLoggingInterface(), "ethernet");
}

TEST_F(DebugToolsPage, ATraceEndingWhileTheWebChangesItLocksNothing) {
    std::atomic<int> done{0};
    std::thread ender([&] {
        for (int i = 0; i < 40; ++i)
            Trace()->DisableLogging();
        ++done;
    });
    std::thread web([&] {
        for (int i = 0; i < 40; ++i)
            (void)set(i % 2 == 0 ? R"({"deviceCommunicationDebugInterface":"serial2"})"
                                 : R"({"deviceCommunicationDebugInterface":""})");
        ++done;
    });
    const bool ended = tolmtest::WaitFor([&] { return done.load() == 2; }, 60000);
    if (!ended) {
        ender.detach();
        web.detach();
        FAIL() << "the trace and the page locked each other";
    }
    ender.join();
    web.join();
    EXPECT_TRUE(page->waitHandedOver(10000));
}

TEST_F(DebugToolsPage, CurlStartsADiagnosticOnSerial1) {
    startServer();
    diag()->clearWebLog();
    auto reply = run("config.debugTools", "", R"({"deviceCommunicationDebugInterface":"serial1"})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "null") << "the empty answer";
    EXPECT_TRUE(tolmtest::WaitFor(
        [] { return diagLines() == std::vector<std::string>{"Start diagnostic for 10 minutes on serial1"}; }));
}

} // namespace

} // namespace debug_tools_web_test
