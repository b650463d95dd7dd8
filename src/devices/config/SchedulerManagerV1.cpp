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
    for (int s = 0; s < 2; ++s) {
        // Each list is read over a copy of the one in force: a server's lines left out keep its
        // schedules, and a refused item keeps the entry of its position (named in the status log
        // by the reader) while the rest of the file is taken.
        auto list = std::make_shared<SchedulerConfig>(s, false);
        {
            LockScope lock(m_mutex);
            if (m_scheduleConfig[s])
                list->copyFrom(*m_scheduleConfig[s]);
        }
        (void)list->loadV1Config(ftpConnection, tree);
        ftpConnection->m_futureSchedulerConfigs[s] = list;
    }
    return true;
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
