// The home page: who the logger is, the time of its last update as the user reads it, the site
// identifier that follows the concentrator settings, the reboot action with its exact name, and
// the alarm flag that never changes.
#include "web/pages/HomeData.h"

#include "PagesBoard.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "support/LogCapture.h"
#include "support/ScopedTz.h"
#include "support/ToolStub.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace home_data_test {

namespace {

class FixedFirmware : public Modbus::FirmwareInfoServices {
public:
    explicit FixedFirmware(int64_t lastUpdate, bool fails = false) : m_lastUpdate(lastUpdate), m_fails(fails) {}
    Modbus::FirmwareInfos FwBase_GetInfos() override {
        if (m_fails)
            throw std::runtime_error("no process information");
        Modbus::FirmwareInfos infos;
        infos.uniqueId = "A1B2C3";
        infos.firmwareVersion = "2.4.1";
        infos.kernelVersion = "5.10.0";
        infos.productId = "board";
        infos.lastUpdateTime = m_lastUpdate;
        return infos;
    }

private:
    int64_t m_lastUpdate;
    bool m_fails;
};

TEST(HomeLastUpdate, ThefirstYearAfterTheEpochReadsUnknown) {
    tolmtest::ScopedTz utc("UTC");
    struct Case {
        int64_t stamp;
        const char* text;
    } cases[] = {
        {0, "Unknown"},
        {-5, "Unknown"},
        {31535999, "Unknown"},
        {31536000, "1971-01-01 00:00:00"},
        {1700000000, "2023-11-14 22:13:20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Home::LastUpdateText(c.stamp), c.text) << c.stamp;
}

class HomePage : public tolmtest::PagesBoard {
protected:
    std::shared_ptr<Home::HomeData> make(FixedFirmware firmware) {
        auto page = std::make_shared<Home::HomeData>(17, &firmware);
        registerPage(page);
        return page;
    }
    std::string act(const std::shared_ptr<Home::HomeData>& page, const std::string& name) {
        return page->getOwner()->actionRequest(std::make_shared<UtilsCpp::JsonVal>(), name, page,
                                               tolmtest::JsonOf("{}"));
    }
};

TEST_F(HomePage, ShowsTheProcessInformationAndTheSite) {
    tolmtest::ScopedTz utc("UTC");
    auto page = make(FixedFirmware(31536000));
    auto record = tolmtest::JsonOf(published("config.home"));
    EXPECT_EQ(record->getString("firmwareVersion"), "2.4.1");
    EXPECT_EQ(record->getString("kernelVersion"), "5.10.0");
    EXPECT_EQ(record->getString("serialNumber"), "A1B2C3");
    EXPECT_EQ(record->getString("lastUpdate"), "1971-01-01 00:00:00");
    EXPECT_EQ(record->getString("idsite"), manager()->getConcentratorId());
    ASSERT_TRUE(record->getValue("pac") && record->getValue("etotal"));
    EXPECT_EQ(record->getString("pac"), "");
    EXPECT_EQ(record->getString("etotal"), "");

    auto config = std::make_shared<platform::ConcentratorConfig>();
    config->m_identifier = "SITE-02";
    const long long before = changeCountOf("config.home");
    page->apply(config);
    EXPECT_EQ(member("config.home", "idsite"), "SITE-02");
    EXPECT_GT(changeCountOf("config.home"), before);
}

TEST_F(HomePage, MissingProcessInformationIsLoggedAndReadsUnknown) {
    tolmtest::LogCapture logs(17);
    make(FixedFirmware(0, true));
    EXPECT_TRUE(logs.contains("no process information"));
    EXPECT_EQ(member("config.home", "lastUpdate"), "Unknown");
    EXPECT_EQ(member("config.home", "firmwareVersion"), "");
}

TEST_F(HomePage, OnlyTheExactRebootNameReboots) {
    tolmtest::ToolStub reboot(sandbox, "/sbin/reboot");
    tolmtest::LogCapture logs(17);
    auto page = make(FixedFirmware(0));
    for (const char* name : {"##REBOOT##", "##reboot## ", "reboot", "", "##start##"})
        EXPECT_EQ(act(page, name), "error:unknown action") << name;
    EXPECT_TRUE(reboot.Calls().empty());
    EXPECT_FALSE(logs.contains("Reboot requested"));
    EXPECT_EQ(act(page, "##reboot##"), "");
    EXPECT_EQ(reboot.Calls().size(), 1u);
    EXPECT_TRUE(logs.contains("Reboot requested"));
}

TEST_F(HomePage, SetAndEraseRequestsChangeNothing) {
    auto page = make(FixedFirmware(0));
    const std::string before = published("config.home");
    EXPECT_EQ(page->getOwner()->setRequest(page, tolmtest::JsonOf(R"({"idsite":"X"})")), "error:not implemented");
    EXPECT_EQ(page->getOwner()->setRequest(page, tolmtest::JsonOf(R"({"idsite":5})")), "idsite non 'string'");
    EXPECT_EQ(page->getOwner()->eraseRequest(page), "error:not implemented");
    EXPECT_EQ(published("config.home"), before);
}

TEST_F(HomePage, TheAlarmFlagReadsEmpty) {
    Home::HomeAlarm alarm(17);
    EXPECT_EQ(published("config.alarm"), R"({"timesync":""})");
    alarm.OnChange();
    EXPECT_EQ(published("config.alarm"), R"({"timesync":""})");
}

// Through the web server, as the home page sends them.
TEST_F(HomePage, CurlRebootsOnceAndRefusesTheCapitalName) {
    tolmtest::ToolStub reboot(sandbox, "/sbin/reboot");
    make(FixedFirmware(0));
    startServer();
    EXPECT_EQ(run("config.home", "##REBOOT##", "{}").body, "error:unknown action");
    EXPECT_TRUE(reboot.Calls().empty());
    auto done = run("config.home", "##reboot##", "{}");
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, "null") << "the empty answer";
    EXPECT_EQ(reboot.Calls().size(), 1u);
}

} // namespace

} // namespace home_data_test
