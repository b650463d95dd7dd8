// The concentrator identifier: the rule of identifiers, a change that reaches both the settings
// and the home page, a refusal while the device store is lent that moves nothing, and two changes
// at once of which each either lands whole or is refused.
#include "web/pages/ConcentratorData.h"

#include "PagesBoard.h"
#include "devices/config/DeviceConfigFile.h"
#include "support/LogCapture.h"
#include "web/pages/HomeData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace concentrator_data_test {

namespace {

using tolmtest::ReadWhole;

class ConcentratorPage : public tolmtest::PagesBoard {
protected:
    ConcentratorPage() {
        platform::DeviceConfigFile::getInstance();
        registerPage(page);
        manager()->registerConcentratorConfigListener(page);
        manager()->registerConcentratorConfigListener(home);
    }
    std::string change(const std::string& identifier) {
        auto data = std::make_shared<UtilsCpp::JsonVal>();
        data->setAttribString("identifier", identifier);
        return page->getOwner()->setRequest(page, data);
    }
    static std::string settingsFile() { return ReadWhole("data/config/config.json"); }

    std::shared_ptr<Concentrator::ConcentratorData> page = std::make_shared<Concentrator::ConcentratorData>(17);
    std::shared_ptr<Home::HomeData> home = std::make_shared<Home::HomeData>(17, nullptr);
};

TEST_F(ConcentratorPage, AnAcceptedIdentifierReachesTheSettingsAndTheHomePage) {
    tolmtest::LogCapture logs(17);
    EXPECT_EQ(member("config.concentrator", "identifier"), manager()->getConcentratorId());
    const long long homeBefore = changeCountOf("config.home");
    EXPECT_EQ(change("SITE-01_a"), "");
    EXPECT_EQ(manager()->getConcentratorId(), "SITE-01_a");
    EXPECT_EQ(member("config.concentrator", "identifier"), "SITE-01_a");
    EXPECT_EQ(member("config.home", "idsite"), "SITE-01_a");
    EXPECT_GT(changeCountOf("config.home"), homeBefore);
    EXPECT_NE(settingsFile().find("SITE-01_a"), std::string::npos);
    EXPECT_TRUE(logs.contains("set concentrator configuration SITE-01_a"));
    EXPECT_EQ(change("-_-"), "");
    // A request without the member submits the identifier shown, checked and stored again.
    EXPECT_EQ(page->getOwner()->setRequest(page, tolmtest::JsonOf("{}")), "");
    EXPECT_EQ(manager()->getConcentratorId(), "-_-");
}

TEST_F(ConcentratorPage, IdentifiersOutsideTheRuleAreRefusedAndNothingChanges) {
    ASSERT_EQ(change("KEPT"), "");
    const std::string before = settingsFile();
    const long long count = changeCountOf("config.concentrator");
    struct Case {
        std::string identifier;
        const char* answer;
    } cases[] = {
        {"", "Identifier is empty"},
        {"a b", "Identifier must be alphanumeric character"},
        {"\xc3\xa9", "Identifier must be alphanumeric character"},
        {"a.b", "Identifier must be alphanumeric character"},
        {"a:b", "Identifier must be alphanumeric character"},
        {"../x", "Identifier must be alphanumeric character"},
        {std::string(33, 'a'), "Identifier must be alphanumeric character"},
        {std::string(10000, 'a'), "Identifier must be alphanumeric character"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(change(c.identifier), c.answer) << c.identifier.size();
    EXPECT_EQ(page->getOwner()->setRequest(page, tolmtest::JsonOf(R"({"identifier":12})")), "identifier non 'string'");
    EXPECT_EQ(settingsFile(), before);
    EXPECT_EQ(manager()->getConcentratorId(), "KEPT");
    EXPECT_EQ(changeCountOf("config.concentrator"), count);
}

TEST_F(ConcentratorPage, WhileTheDeviceStoreIsLentTheChangeIsRefusedAtOnce) {
    ASSERT_EQ(change("BEFORE"), "");
    const std::string before = settingsFile();
    tolmtest::LogCapture logs(17);
    {
        auto held = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test holder", 0);
        EXPECT_EQ(change("AFTER"), "Failure because a concurrent operation is in progress. Try again...");
    }
    EXPECT_TRUE(logs.contains("ERRROR OF SETTING CONCENTRATOR"));
    EXPECT_TRUE(logs.contains("test holder"));
    EXPECT_EQ(settingsFile(), before);
    EXPECT_EQ(manager()->getConcentratorId(), "BEFORE");
    EXPECT_EQ(member("config.concentrator", "identifier"), "BEFORE");
    EXPECT_EQ(member("config.home", "idsite"), "BEFORE");
}

TEST_F(ConcentratorPage, TwoChangesAtOnceLandWholeOrAreRefused) {
    for (int round = 0; round < 20; ++round) {
        std::string answers[2];
        const std::string ids[2] = {"ONE_" + std::to_string(round), "TWO_" + std::to_string(round)};
        std::thread other([&] { answers[1] = change(ids[1]); });
        answers[0] = change(ids[0]);
        other.join();
        int taken = 0;
        for (int i = 0; i < 2; ++i) {
            if (answers[i].empty())
                ++taken;
            else
                EXPECT_EQ(answers[i], "Failure because a concurrent operation is in progress. Try again...");
        }
        ASSERT_GE(taken, 1);
        const std::string now = manager()->getConcentratorId();
        EXPECT_TRUE(now == ids[0] || now == ids[1]) << now;
        EXPECT_EQ(member("config.concentrator", "identifier"), now);
        EXPECT_EQ(member("config.home", "idsite"), now);
    }
}

} // namespace

} // namespace concentrator_data_test
