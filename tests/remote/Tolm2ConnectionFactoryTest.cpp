// The strategy of a run, from the server settings to the object built: the name the remote link
// gives the settings (by their index first, then by their type) and the class the factory builds
// for that name.
#include "remote/Tolm2ConnectionFactory.h"

#include "foundation/utils/Exceptions.h"
#include "remote/GetRemoteFileConfig.h"
#include "remote/MqttConnectionStrategy.h"
#include "remote/RSI2.h"
#include "remote/ScriptSetKeyStrategy.h"
#include "remote/Tolm1CompliantConnectionStrategy.h"
#include "remote/UpdateFirmwareStrategy.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/RecordingWebService.h"
#include "support/ScopedConcentratorId.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <memory>
#include <string>
#include <vector>

namespace tolm2_connection_factory_test {

namespace {

using RSI2Mod::ConnectionStrategy;
using Tolm2_RSI2Mod::MqttConnectionStrategy;
using Tolm2_RSI2Mod::Tolm1CompliantConnectionStrategy;
using Tolm2_RSI2Mod::Tolm1CompliantConnectionStrategyBackup;

constexpr int kFactoryLogId = 6;
constexpr const char* kConcentrator = "C42";

// The download sources are described by the remote command that asks for them.
std::shared_ptr<rsi::ServerConfig> Settings(int index, const std::string& type) {
    auto config = index >= 2 ? std::make_shared<Tolm2_RSI2Mod::GetRemoteFileConfig>(index)
                             : std::make_shared<rsi::ServerConfig>(index);
    config->m_serverType = type;
    config->m_ftp.m_address = "127.0.0.1";
    config->m_mqtt.m_address = "127.0.0.1";
    return config;
}

// The exact class of a strategy: the backup strategy is a file-exchange strategy too, so the
// most derived test comes first.
std::string ClassOf(ConnectionStrategy* strategy) {
    if (dynamic_cast<Tolm1CompliantConnectionStrategyBackup*>(strategy) != nullptr)
        return "Tolm1CompliantConnectionStrategyBackup";
    if (dynamic_cast<Tolm1CompliantConnectionStrategy*>(strategy) != nullptr)
        return "Tolm1CompliantConnectionStrategy";
    if (dynamic_cast<MqttConnectionStrategy*>(strategy) != nullptr)
        return "MqttConnectionStrategy";
    if (dynamic_cast<Tolm2_RSI2Mod::UpdateFirmwareStrategy*>(strategy) != nullptr)
        return "UpdateFirmwareStrategy";
    if (dynamic_cast<Tolm2_RSI2Mod::ScriptSetKeyStrategy*>(strategy) != nullptr)
        return "ScriptSetKeyStrategy";
    return strategy == nullptr ? "none" : "other";
}

// Every server type at every index of the settings of the two servers: the index names the
// download sources whatever their type, the type names the strategy of the two servers, and the
// factory builds the class of that name, with the run's web log for the servers only.
TEST(Tolm2ConnectionFactoryTest, SettingsGiveTheStrategyNameAndTheFactoryItsClass) {
    struct Case {
        int index;
        const char* type;
        const char* name;
        const char* className;
    };
    const std::vector<Case> cases{
        {0, "ftp", "strategy_tolm1_compliant", "Tolm1CompliantConnectionStrategy"},
        {0, "sftp", "strategy_tolm1_compliant", "Tolm1CompliantConnectionStrategy"},
        {0, "webdav", "strategy_tolm1_compliant", "Tolm1CompliantConnectionStrategy"},
        {1, "ftp", "strategy_tolm1_compliant_backup", "Tolm1CompliantConnectionStrategyBackup"},
        {1, "sftp", "strategy_tolm1_compliant_backup", "Tolm1CompliantConnectionStrategyBackup"},
        {1, "webdav", "strategy_tolm1_compliant_backup", "Tolm1CompliantConnectionStrategyBackup"},
        {0, "mqtt", "strategy_mqtt", "MqttConnectionStrategy"},
        {1, "mqtts", "strategy_mqtt", "MqttConnectionStrategy"},
        {0, rsi::SERVER_CONFIG_TYPE_MQTTS_FOR_AWS, "strategy_mqtt", "MqttConnectionStrategy"},
        {1, rsi::SERVER_CONFIG_TYPE_MQTTS_FOR_AZURE, "strategy_mqtt", "MqttConnectionStrategy"},
        {0, rsi::SERVER_CONFIG_TYPE_MQTTS_FOR_GCLOUD, "strategy_mqtt", "MqttConnectionStrategy"},
        // The download sources by their index, whatever their type.
        {2, "mqtt", "strategy_update_firmware", "UpdateFirmwareStrategy"},
        {2, "ftp", "strategy_update_firmware", "UpdateFirmwareStrategy"},
        {2, "https", "strategy_update_firmware", "UpdateFirmwareStrategy"},
        {3, "mqtts", "strategy_script_set_key", "ScriptSetKeyStrategy"},
        {3, "sftp", "strategy_script_set_key", "ScriptSetKeyStrategy"},
    };
    Tolm2_RSI2Mod::Tolm2ConnectionFactory factory(kFactoryLogId);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + c.type);
        auto config = Settings(c.index, c.type);
        const std::string name = RSI2Mod::RSI2::GetStrategy(*config);
        EXPECT_EQ(c.name, name);
        auto webLog = std::make_shared<tolmtest::RecordingWebService>();
        std::unique_ptr<ConnectionStrategy> strategy =
            factory.CreateConnectionStrategy(name, kConcentrator, config, webLog);
        EXPECT_EQ(c.className, ClassOf(strategy.get()));
        EXPECT_FALSE(strategy->InProgress());
        // The downloads keep no web log, even when the run has one.
        const bool download = c.index >= 2;
        EXPECT_EQ(download, webLog.use_count() == 1) << webLog.use_count();
    }
}

// A type the link does not know is asserted and taken as the first file-exchange strategy.
TEST(Tolm2ConnectionFactoryTest, UnknownTypeIsAssertedAndGetsTheFirstFileExchange) {
    for (const char* type : {"", "http", "MQTT"}) {
        SCOPED_TRACE(type);
        tolmtest::AssertCapture asserts;
        EXPECT_EQ("strategy_tolm1_compliant", RSI2Mod::RSI2::GetStrategy(*Settings(1, type)));
        EXPECT_TRUE(asserts.contains("false"));
    }
}

// Names are compared exactly: one that differs only in case, or by a blank, or is empty, is
// refused and nothing is built; so is a run without a concentrator identifier.
TEST(Tolm2ConnectionFactoryTest, NamesOutsideTheTableAreRefused) {
    Tolm2_RSI2Mod::Tolm2ConnectionFactory factory(kFactoryLogId);
    auto config = Settings(0, "mqtt");
    for (const char* name : {"Strategy_mqtt", "STRATEGY_MQTT", "strategy_MQTT", "strategy_mqtt ", " strategy_mqtt", "",
                             "strategy", "strategy_tolm1_compliant_Backup", "Strategy_update_firmware"}) {
        SCOPED_TRACE(std::string("'") + name + "'");
        EXPECT_THROW(factory.CreateConnectionStrategy(name, kConcentrator, config, nullptr),
                     UtilsCpp::InvalidArgumentException);
    }
    EXPECT_THROW(factory.CreateConnectionStrategy("strategy_mqtt", "", config, nullptr),
                 UtilsCpp::InvalidArgumentException);
}

// A strategy the factory cannot build is a failed start, not a crash: the caller is told, the
// slot stays free, and the next request of the slot starts its run.
TEST(Tolm2ConnectionFactoryTest, StrategyThatCannotBeBuiltFailsTheStartOnly) {
    RSI2Mod::RSI2* rsi2 = RSI2Mod::RSI2::getConcreteInstance();
    rsi2->Init(
        std::make_unique<Tolm2_RSI2Mod::Tolm2ConnectionFactory>(kFactoryLogId), [] {}, kFactoryLogId);
    rsi2->StartModule();
    tolmtest::LogCapture log(kFactoryLogId);
    // A server without address: its run ends at once, without route.
    auto config = Settings(0, "mqtt");
    config->m_mqtt.m_address.clear();
    {
        // No concentrator identifier: the strategy refuses to be built.
        tolmtest::ScopedConcentratorId id("");
        EXPECT_THROW(rsi2->ApplyStrategy(config, RSI2Mod::ON_REQUEST_WEB), UtilsCpp::InvalidArgumentException);
        EXPECT_TRUE(log.contains("Error starting connection : "));
        EXPECT_FALSE(rsi2->isInProgress(1));
        EXPECT_FALSE(rsi2->GetPendingRequest(1)->IsOpened());
    }
    tolmtest::ScopedConcentratorId id(kConcentrator);
    RSI2Mod::ConnectionFuture future = rsi2->ApplyStrategy(config, RSI2Mod::ON_REQUEST_WEB);
    ASSERT_TRUE(future.valid());
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(RSI2Mod::ConnectionResult(RSI2Mod::FAILED, "Unkonwn state"), future.get());
    EXPECT_TRUE(log.contains("Connection 1 disabled"));
    EXPECT_TRUE(rsi2->WaitForStrategyTerminated(1, 10000));
    rsi2->StopModule();
    RSI2Mod::RSI2::releaseInstance();
}

} // namespace

} // namespace tolm2_connection_factory_test
