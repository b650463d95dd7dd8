#include "remote/RSI2.h"

#include "devices/config/RemoteLinkService.h"
#include "foundation/base/SystemClock.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/RemoteLinkServices.h"
#include "settings/StatusManager.h"
#include "support/FakeConnectionStrategy.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace rsi2_status_test {

namespace {

using namespace RSI2Mod;

// The real status manager, on a status file of a working directory of its own.
class ConnectionStatusFile : public testing::Test {
protected:
    ConnectionStatusFile() : work(dir.path()) {
        std::filesystem::create_directories("data/config");
        platform::StatusManager::getConcreteInstance()->loadConfig();
    }
    ~ConnectionStatusFile() override { RSI2::releaseInstance(); }

    // The "connections" record of the file, as written.
    static std::shared_ptr<UtilsCpp::JsonVal> Record(unsigned index) {
        auto file = std::make_shared<UtilsCpp::JsonVal>();
        file->parse(tolmtest::TempDir::read("data/config/status.json"));
        return file->getXPathValue("configs.status.connections")->m_items.at(index);
    }

    tolmtest::TempDir dir;
    tolmtest::WorkingDirectory work;
    std::vector<std::pair<unsigned, RSI2_Status>> told;
};

TEST_F(ConnectionStatusFile, EveryStatusIsShownWithItsTextAndToldToEveryListener) {
    RSI2* rsi2 = RSI2::getConcreteInstance();
    // A listener that fails (the LEDs' lock not obtained, say) neither hides the status from the
    // next one nor reaches the caller.
    rsi2->m_statusListeners.push_back([](unsigned, RSI2_Status) { throw UtilsCpp::LockException("LED lock"); });
    rsi2->m_statusListeners.push_back([this](unsigned id, RSI2_Status status) { told.emplace_back(id, status); });

    // A step of a run (connected) is told and shown but not stored: the file keeps what it held.
    const struct {
        unsigned id;
        RSI2_Status status;
        const char* message;
        bool stored;
    } cases[] = {
        {1, SUCCESS, "success", true}, {2, CONNECTED, "", false},   {3, SUCCESS, "success", true},
        {4, ABORTED, "aborted", true}, {1, FAILED, "failed", true}, {2, SDCARD_WRITE_FAILED, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The clock the stamp is read from: a test before this one may have left it off the host's.
        time_t before = U_Time();
        ASSERT_NO_THROW(rsi2->SetConnectionStatus(c.id, c.status));
        auto record = Record(c.id - 1);
        if (c.stored) {
            EXPECT_EQ(c.status, record->getNumber("code", -1));
            EXPECT_EQ(c.message, record->getString("message"));
            EXPECT_GE(record->getNumber("datetime", -1), before);
        } else {
            EXPECT_EQ(IDLE, record->getNumber("code", -1));
        }
        EXPECT_EQ(std::make_pair(c.id, c.status), told.back());

        LastConnectionStatus last = rsi2->GetConnectionStatus(c.id);
        EXPECT_EQ(c.id, last.id);
        EXPECT_EQ(c.status, last.status);
        EXPECT_EQ(c.message, last.message);
        EXPECT_GE(last.datetime, before);
    }
    EXPECT_EQ(std::size(cases), told.size());

    // Ids outside 1 to 4 are refused by the store and told to nobody.
    for (unsigned id : {0u, 5u}) {
        EXPECT_THROW(rsi2->SetConnectionStatus(id, FAILED), UtilsCpp::InvalidArgumentException) << id;
        EXPECT_THROW(rsi2->GetConnectionStatus(id), UtilsCpp::InvalidArgumentException) << id;
    }
    EXPECT_EQ(std::size(cases), told.size());
}

TEST_F(ConnectionStatusFile, TheInstalledServicesReachTheModule) {
    RSI2* rsi2 = RSI2::getConcreteInstance();
    auto factory = std::make_shared<tolmtest::FactoryLog>();
    rsi2->Init(
        std::make_unique<tolmtest::FakeConnectionFactory>(factory), [] {}, 6);
    rsi2->StartModule();
    factory->control->release.SignalAll();
    rsi2->m_statusListeners.push_back([this](unsigned id, RSI2_Status status) { told.emplace_back(id, status); });

    installRemoteLinkServices();
    installRemoteLinkServices(); // a second install changes nothing
    ReportConnectionStatus(2, CONNECTED);
    EXPECT_EQ(CONNECTED, rsi2->GetConnectionStatus(2).status);
    EXPECT_EQ((std::vector<std::pair<unsigned, RSI2_Status>>{{2, CONNECTED}}), told);

    platform::RemoteLinkService::getInstance()->ApplyStrategyQuietly(2, platform::kExecutionModeOnSchedule);
    EXPECT_TRUE(tolmtest::WaitFor([&] { return factory->control->ended.load() == 1; }));
    platform::RemoteLinkService::getInstance()->ApplyStrategiesOnAlarmQuietly();
    EXPECT_TRUE(tolmtest::WaitFor([&] { return factory->control->ended.load() == 3; }));
    EXPECT_EQ(3u, factory->calls().size());
    // The start that reports: a run, then the link's refusal of a connection it has not.
    platform::RemoteLinkService::getInstance()->ApplyStrategy(1, ON_REQUEST_WEB);
    EXPECT_TRUE(tolmtest::WaitFor([&] { return factory->control->ended.load() == 4; }));
    EXPECT_THROW(platform::RemoteLinkService::getInstance()->ApplyStrategy(3, ON_REQUEST_WEB),
                 UtilsCpp::InvalidArgumentException);
    EXPECT_EQ(4u, factory->calls().size());
    EXPECT_EQ("", platform::RemoteLinkService::getInstance()->stopService(1));

    uninstallRemoteLinkServices();
    ReportConnectionStatus(1, FAILED);
    EXPECT_EQ(1u, told.size());
    platform::RemoteLinkService::getInstance()->ApplyStrategyQuietly(1, platform::kExecutionModeOnSchedule);
    EXPECT_THROW(platform::RemoteLinkService::getInstance()->ApplyStrategy(1, ON_REQUEST_WEB),
                 UtilsCpp::InvalidStateException);
    EXPECT_EQ("", platform::RemoteLinkService::getInstance()->stopService(1));
    EXPECT_EQ(4u, factory->calls().size());
    rsi2->StopModule();
}

} // namespace

} // namespace rsi2_status_test
