#include "settings/VornaConfigGroup.h"

#include "foundation/base/Assert.h"
#include "settings/AccessConfig.h"
#include "settings/ConcentratorConfig.h"
#include "settings/DebugToolsConfig.h"
#include "settings/FirmwareUpdateConfig.h"
#include "settings/LogConfig.h"
#include "settings/NtpConfig.h"

namespace platform {

VornaConfigGroup::VornaConfigGroup() : JsonConfig("configs") {
    m_concentratorConfig = std::make_shared<ConcentratorConfig>();
    for (int i = 0; i < rsi::NB_SERVERS; ++i)
        m_serverConfigs[i] = std::make_shared<rsi::ServerConfig>(i);
    m_ntpConfig = std::make_shared<NtpConfig>();
    m_firmwareUpdateConfig = std::make_shared<FirmwareUpdateConfig>();
    m_accessConfig = std::make_shared<AccessConfig>();
    m_debugToolsConfig = std::make_shared<DebugToolsConfig>();
    m_logConfig = std::make_shared<LogConfig>();
}

VornaConfigGroup::~VornaConfigGroup() = default;

void VornaConfigGroup::loadConfig(std::shared_ptr<ConfigHeader> header) {
    U_ASSERT(m_accessConfig);
    U_ASSERT(m_logConfig);
    m_concentratorConfig->loadConfig(header);
    m_serverConfigs[0]->loadConfig(header);
    m_serverConfigs[1]->loadConfig(header);
    m_ntpConfig->loadConfig(header);
    m_firmwareUpdateConfig->loadConfig(header);
    m_debugToolsConfig->loadConfig(header);
    m_accessConfig->loadConfig(header);
    m_logConfig->loadConfig(header);
}

void VornaConfigGroup::saveConfig(std::shared_ptr<ConfigHeader> header) {
    U_ASSERT(m_accessConfig);
    U_ASSERT(m_logConfig);
    m_concentratorConfig->saveConfig(header);
    m_serverConfigs[0]->saveConfig(header);
    m_serverConfigs[1]->saveConfig(header);
    m_ntpConfig->saveConfig(header);
    m_debugToolsConfig->saveConfig(header);
    m_firmwareUpdateConfig->saveConfig(header);
    m_accessConfig->saveConfig(header);
    m_logConfig->saveConfig(header);
}

bool VornaConfigGroup::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                                    std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    U_ASSERT(m_accessConfig);
    U_ASSERT(m_logConfig);
    // Every record is read even after a refusal, so that the status log lists every problem of
    // the server's file at once.
    bool ok = m_concentratorConfig->loadV1Config(ftpConnection, configV1);
    ok = m_serverConfigs[0]->loadV1Config(ftpConnection, configV1) && ok;
    ok = m_serverConfigs[1]->loadV1Config(ftpConnection, configV1) && ok;
    ok = m_ntpConfig->loadV1Config(ftpConnection, configV1) && ok;
    ok = m_firmwareUpdateConfig->loadV1Config(ftpConnection, configV1) && ok;
    ok = m_accessConfig->loadV1Config(ftpConnection, configV1) && ok;
    ok = m_logConfig->loadV1Config(ftpConnection, configV1) && ok;
    return ok;
}

void VornaConfigGroup::saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                                    std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    U_ASSERT(m_accessConfig);
    U_ASSERT(m_logConfig);
    m_concentratorConfig->saveV1Config(ftpConnection, configV1);
    m_serverConfigs[0]->saveV1Config(ftpConnection, configV1);
    m_serverConfigs[1]->saveV1Config(ftpConnection, configV1);
    m_ntpConfig->saveV1Config(ftpConnection, configV1);
    m_firmwareUpdateConfig->saveV1Config(ftpConnection, configV1);
    m_accessConfig->saveV1Config(ftpConnection, configV1);
    m_logConfig->saveV1Config(ftpConnection, configV1);
}

void VornaConfigGroup::copyInForce(const VornaConfigGroup& inForce) {
    m_concentratorConfig->copyFrom(*inForce.m_concentratorConfig);
    for (int server = 0; server < rsi::NB_SERVERS; ++server)
        m_serverConfigs[server]->copyFrom(*inForce.m_serverConfigs[server]);
    m_ntpConfig->copyFrom(*inForce.m_ntpConfig);
    m_firmwareUpdateConfig->copyFrom(*inForce.m_firmwareUpdateConfig);
    m_accessConfig->copyFrom(*inForce.m_accessConfig);
    m_logConfig->copyFrom(*inForce.m_logConfig);
    m_debugToolsConfig->copyFrom(*inForce.m_debugToolsConfig);
}

std::vector<V1Key> VornaConfigGroup::v1Keys() const {
    std::vector<V1Key> keys;
    const JsonConfig* records[] = {m_concentratorConfig.get(), m_serverConfigs[0].get(),     m_serverConfigs[1].get(),
                                   m_ntpConfig.get(),          m_firmwareUpdateConfig.get(), m_accessConfig.get(),
                                   m_logConfig.get()};
    for (const JsonConfig* record : records) {
        std::vector<V1Key> own = record->v1Keys();
        keys.insert(keys.end(), own.begin(), own.end());
    }
    return keys;
}

void VornaConfigGroup::setRemoteConfigs(std::shared_ptr<VornaConfigGroup> remoteGroup) {
    if (!remoteGroup)
        return;
    m_serverConfigs[0] = remoteGroup->m_serverConfigs[0];
    m_serverConfigs[1] = remoteGroup->m_serverConfigs[1];
    m_concentratorConfig = remoteGroup->m_concentratorConfig;
    m_ntpConfig = remoteGroup->m_ntpConfig;
    m_firmwareUpdateConfig = remoteGroup->m_firmwareUpdateConfig;
    m_accessConfig = remoteGroup->m_accessConfig;
    m_logConfig = remoteGroup->m_logConfig;
}

} // namespace platform
