// The web log endpoint on the real web server: a log read page by page by its name's end, a new
// run read from its start, the result line, and the empty reply of a name that ends no log.
#include "web/rest/HttpRestLog.h"

#include "foundation/json/JsonVal.h"
#include "gateway/I18nTexts.h"
#include "web/http/RequestLogger.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace http_rest_log_test {

namespace {

using tolmtest::CurlReply;

class RestLogEndpoint : public tolmtest::RestBoard {
protected:
    // The logger comes from a process-wide instance, so lines left by an earlier test would upset
    // the line counts. The member is initialised before this body runs.
    RestLogEndpoint() { ntp->clearWebLog(); }

    std::shared_ptr<UtilsCpp::JsonVal> read(const std::string& id, const std::string& body) {
        CurlReply reply = call("POST", "/log/" + id, body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        auto value = std::make_shared<UtilsCpp::JsonVal>();
        value->parse(reply.body);
        return value;
    }
    static std::string next(const std::shared_ptr<UtilsCpp::JsonVal>& reply) {
        return R"({"logId":)" + reply->getString("logId") + R"(,"logFirstLine":)" + reply->getString("logNextLine") +
               "}";
    }

    std::shared_ptr<Http::RequestLogger> ntp =
        Http::WebLogger::getConcreteInstance()->getWebLogger("status.logs.strategy.ntp");
};

TEST_F(RestLogEndpoint, HeldLinesComeOnceThenOnlyNewOnes) {
    ntp->logWeb("first");
    ntp->logWeb("second");
    auto all = read("ntp", "{}");
    const auto lines = all->getValue("lines");
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->m_items.size(), 2u) << all->toJson();
    // The leading space in the pattern shows that a stored line has something in front of the
    // logged text.
    EXPECT_TRUE(lines->m_items[0]->m_text.str().ends_with(" first"));
    EXPECT_TRUE(lines->m_items[1]->m_text.str().ends_with(" second"));
    EXPECT_EQ(all->getString("logFirstLine"), "0");
    EXPECT_EQ(all->getString("logNextLine"), "2");

    auto none = read("ntp", next(all));
    EXPECT_EQ(none->getValue("lines")->m_items.size(), 0u) << none->toJson();
    EXPECT_EQ(none->getString("logFirstLine"), "2");

    ntp->logWeb("third");
    ntp->setResult(true, i18n::ZX_NTP_CHECK_SERVER_SUCCESS);
    auto added = read("ntp", next(none));
    // One line is the text logged and the other comes from setting the result, which also fills
    // lastStatus.
    ASSERT_EQ(added->getValue("lines")->m_items.size(), 2u) << added->toJson();
    EXPECT_TRUE(added->getValue("lines")->m_items[0]->m_text.str().ends_with(" third"));
    EXPECT_FALSE(added->getString("lastStatus").empty());
    EXPECT_EQ(added->getString("lastStatus").find('#'), std::string::npos) << "the English text, not the label";
}

TEST_F(RestLogEndpoint, ANewRunIsReadFromItsStart) {
    ntp->logWeb("old run");
    auto first = read("ntp", "{}");
    ntp->clearWebLog();
    ntp->logWeb("new run");
    auto again = read("ntp", next(first));
    EXPECT_NE(again->getString("logId"), first->getString("logId"));
    ASSERT_EQ(again->getValue("lines")->m_items.size(), 1u) << again->toJson();
    EXPECT_TRUE(again->getValue("lines")->m_items[0]->m_text.str().ends_with(" new run"));
}

TEST_F(RestLogEndpoint, ANameThatEndsNoLogGetsTheEmptyReply) {
    CurlReply reply = call("POST", "/log/noSuchLog", R"({"logId":3,"logFirstLine":7})");
    EXPECT_EQ(reply.status, 200);
    // The id and line of the request are not echoed: the reply has id 0 and first line -1 whatever
    // was asked.
    EXPECT_EQ(reply.body, R"({"lastStatus":"","lines":[],"logFirstLine":-1,"logId":0,"logNextLine":0})");
    EXPECT_EQ(call("POST", "/log/ntp", "{bad").status, 400);
    EXPECT_EQ(call("GET", "/log/ntp").body, "Not implemented");
}

} // namespace

} // namespace http_rest_log_test
