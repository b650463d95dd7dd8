// Setting values and web tables: a set request merges the browser's members into a copy of the
// record, requests reach the value itself or its table's row hooks, and what is not implemented
// says so.
#include "web/model/WebSetting.h"

#include "web/model/SampleValues.h"
#include "web/model/WebSettingTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace web_setting_test {

namespace {

using tolmtest::Json;
using tolmtest::SamplePage;
using tolmtest::SampleTable;

// Only count is sent, yet the page receives the whole record: 42 from the request, "kept" and true
// from its present settings.
TEST(WebSetting, ASetMergesOneMemberIntoACopyOfTheRecord) {
    auto page = std::make_shared<SamplePage>("config.sample.merge");
    page->m_settings.m_name = "kept";
    page->m_settings.m_on = true;
    auto owner = page->getOwner();
    // Owners are compared by address, so repeated calls must hand out the same object.
    EXPECT_EQ(owner, page->getOwner()) << "one forwarding owner";
    EXPECT_EQ(owner->setRequest(page, Json(R"({"count":42})")), "");
    // Comparing the whole list also proves that the page was called exactly once.
    EXPECT_EQ(page->sets(), (std::vector<std::string>{R"({"count":42,"name":"kept","on":true})"}));
}

// The member is read into the copy, so a value of the wrong type ends the request before the page
// hears of it, and the record keeps its count of 1.
TEST(WebSetting, ARefusedMemberGivesTheReaderTextAndSetIsNotCalled) {
    auto page = std::make_shared<SamplePage>("config.sample.bad");
    EXPECT_EQ(page->getOwner()->setRequest(page, Json(R"({"count":"many"})")), "count non numérique");
    EXPECT_TRUE(page->sets().empty());
    EXPECT_EQ(page->m_settings.m_count, 1);
}

TEST(WebSetting, WhatAPageDoesNotOverrideIsNotImplemented) {
    // With false as second argument the sample page behaves like one that overrides none of the
    // request methods.
    auto page = std::make_shared<SamplePage>("config.sample.plain", false);
    auto owner = page->getOwner();
    auto result = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(owner->setRequest(page, Json(R"({"count":2})")), "error:not implemented");
    EXPECT_EQ(owner->actionRequest(result, "##reboot##", page, Json("{}")), "error:not implemented");
    EXPECT_EQ(owner->eraseRequest(page), "error:not implemented");
    // An owner without a target gives the same refusal instead of following the null pointer.
    EXPECT_EQ(jsonCtrl::WebSettingOwner(nullptr).setRequest(page, Json("{}")), "error:not implemented");
    EXPECT_FALSE(page->isNew());
}

TEST(WebSetting, AnActionReachesThePageWithItsNameDataAndResult) {
    auto page = std::make_shared<SamplePage>("config.sample.action");
    auto result = std::make_shared<UtilsCpp::JsonVal>();
    // The sample page writes what it was given into the result, so the next line checks the name,
    // the data and the result object together.
    EXPECT_EQ(page->getOwner()->actionRequest(result, "##reboot##", page, Json(R"({"now":true})")), "");
    EXPECT_EQ(result->toJson(0), R"({"did":"##reboot##","with":{"now":true}})");
}

// Each set on the _new row makes a row under the next number and starts from the template's
// values. The second row therefore has count 1, not the 5 sent for the first.
TEST(WebSettingTable, ASetOnTheTemplateRowCreatesAndLeavesItUnchanged) {
    SampleTable table("config.sampleA.");
    auto templateRow = table.row("_new");
    ASSERT_TRUE(templateRow && templateRow->isNew());
    auto owner = templateRow->getOwner();
    EXPECT_EQ(owner->setRequest(templateRow, Json(R"({"count":5})")), "");
    EXPECT_EQ(owner->setRequest(templateRow, Json(R"({"name":"second"})")), "");
    // Checked first, because the lines below dereference both rows.
    ASSERT_TRUE(table.row("_1") && table.row("_2"));
    EXPECT_EQ(table.row("_1")->m_settings.toJson(), R"({"count":5,"name":"new row","on":false})");
    EXPECT_EQ(table.row("_2")->m_settings.toJson(), R"({"count":1,"name":"second","on":false})");
    EXPECT_EQ(templateRow->m_settings.toJson(), R"({"count":1,"name":"new row","on":false})");
    // The new mark belongs to the template and is not carried over to a row made from it.
    EXPECT_FALSE(table.row("_1")->isNew());
}

TEST(WebSettingTable, ASetOnARowMergesItsMembersAndActionsAndErasesReachTheHooks) {
    SampleTable table("config.sampleB.");
    auto templateRow = table.row("_new");
    // One owner serves all rows of the table; the row passed with each call decides which one is
    // meant.
    auto owner = templateRow->getOwner();
    ASSERT_EQ(owner->setRequest(templateRow, Json(R"({"name":"row"})")), "");
    auto row = table.row("_1");
    EXPECT_EQ(owner->setRequest(row, Json(R"({"on":true})")), "");
    // The name given at creation survives a set that sends just "on".
    EXPECT_EQ(row->m_settings.toJson(), R"({"count":1,"name":"row","on":true})");
    EXPECT_EQ(owner->setRequest(row, Json(R"({"count":"x"})")), "count non numérique");
    auto result = std::make_shared<UtilsCpp::JsonVal>();
    // An action may come without data. The sample hook counts the rows, and 2 means the template
    // and _1.
    EXPECT_EQ(owner->actionRequest(result, "count", row, nullptr), "");
    EXPECT_EQ(result->toJson(0), R"({"rows":2})");
    EXPECT_EQ(owner->eraseRequest(row), "");
    // The local pointer still holds the row object; what has gone is the table's entry for it.
    EXPECT_FALSE(table.row("_1"));
}

TEST(WebSettingTable, HooksNotOverriddenAndRowsOfAnotherTypeAnswerTheirTexts) {
    tolmtest::PlainTable plain;
    // A row of a type that the plain table does not hold. The type is checked before any hook is
    // reached, and the null row below fails the same check.
    auto foreign = std::make_shared<tolmtest::SampleRow>(plain.m_owner, "config.other.", "_1");
    auto result = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(plain.setRequest(foreign, Json("{}")), "error:bad row type");
    EXPECT_EQ(plain.eraseRequest(nullptr), "error:bad row type");

    // Overrides no hook, so each request ends in the base's own text. The using line makes m_owner
    // public here, which the rows below need for their construction.
    struct Hooks : jsonCtrl::WebSettingTable<tolmtest::SampleRow, tolmtest::SampleFields> {
        using WebSettingTable::m_owner;
    } hooks;
    auto row = std::make_shared<tolmtest::SampleRow>(hooks.m_owner, "config.hooks.", "_1");
    auto templateRow = std::make_shared<tolmtest::SampleRow>(hooks.m_owner, "config.hooks.", "_new");
    // This mark decides where a set goes: the same empty request reaches rowSetRequest for the
    // plain row and rowCreateRequest for the marked one.
    templateRow->setNew();
    EXPECT_EQ(hooks.eraseRequest(row), "error:not implemented (rowEraseRequest)");
    EXPECT_EQ(hooks.setRequest(row, Json("{}")), "error:not implemented (rowSetRequest)");
    EXPECT_EQ(hooks.setRequest(templateRow, Json("{}")), "error:not implemented (rowCreateRequest)");
    EXPECT_EQ(hooks.actionRequest(result, "x", row, nullptr), "error:not implemented (rowActionRequest)");
}

} // namespace

} // namespace web_setting_test
