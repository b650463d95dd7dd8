// The scheduler manager's part of the two-way exchange of the schedules with a file server: the
// V1 file "<concentrator>_var.ini" holds the "SCHEDULE" lines of server 0 and the "SCHEDULE2"
// lines of server 1.
#include "devices/config/SchedulerManager.h"

#include "devices/config/FetchedV1File.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/StringToNum.h"
#include "settings/ConfigHeader.h"
#include "settings/ConfigManager.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"

namespace platform {

std::string SchedulerManager::getV1FtpPath(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection);
    U_ASSERT(ftpConnection && ftpConnection->m_serverConfig);
    if (!ftpConnection || !ftpConnection->m_serverConfig)
        return rsi::FtpServerConfig().m_dir_config;
    return ftpConnection->m_serverConfig->m_ftp.m_dir_config;
}

std::string SchedulerManager::getV1FtpFileName(ConnectionPtr) {
    return ConfigManager::getConcreteInstance()->getConcentratorId() + "_var.ini";
}

std::shared_ptr<FtpOutFile> SchedulerManager::createV1FtpOutFile(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection);
    LockScope lock(m_mutex);
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    for (const auto& list : m_scheduleConfig) {
        if (list)
            list->saveV1Config(ftpConnection, tree);
    }
    return writeV1IniOutFile(ftpConnection, tree, "_var.ini", logModule());
}

bool SchedulerManager::getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int) {
    U_ASSERT(ftpConnection);
    if (!ftpConnection)
        return false;
    std::shared_ptr<UtilsCpp::JsonVal> tree = ReadFetchedV1IniFile(ftpConnection, getV1FtpFileName(ftpConnection));
    if (!tree)
        return false;
    bool allRead = true;
    for (int s = 0; s < 2; ++s) {
        auto list = std::make_shared<SchedulerConfig>(s, false);
        // A server's lines left out keep its schedules in force: a file that knows one server only
        // must not leave the other without its connections.
        const std::shared_ptr<UtilsCpp::JsonVal> section = tree->getValue(list->getV1SectionName());
        if (!section || section->m_type != UtilsCpp::JsonVal::TYPE_ARRAY) {
            LockScope lock(m_mutex);
            ftpConnection->m_futureSchedulerConfigs[s] = m_scheduleConfig[s];
            continue;
        }
        ftpConnection->m_futureSchedulerConfigs[s] = list;
        // The second list is read even after a failure of the first, so that both are reported.
        allRead = list->loadV1Config(ftpConnection, tree) && allRead;
    }
    return allRead;
}

void SchedulerManager::getFutureConfigFromLocal(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection);
    if (!ftpConnection)
        return;
    LockScope lock(m_mutex);
    for (int s = 0; s < 2; ++s)
        ftpConnection->m_futureSchedulerConfigs[s] = m_scheduleConfig[s];
}

} // namespace platform
