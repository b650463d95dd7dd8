// The scheduler manager's part of the two-way exchange of the schedules with a file server: the
// V1 file "<concentrator>_var.ini" holds the "SCHEDULE" lines of server 0 and the "SCHEDULE2"
// lines of server 1.
#include "devices/config/SchedulerManager.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/StringToNum.h"
#include "settings/ConfigHeader.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"

#include <sys/stat.h>

#include <fstream>

namespace platform {

namespace {

constexpr int kNotice = 5;

void StatusLog(const ConfigFile::ConnectionPtr& connection, const std::string& text) {
    if (connection && connection->m_statusManagement)
        connection->m_statusManagement->log(text, kNotice);
}

bool IsReadableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && std::ifstream(path).is_open();
}

} // namespace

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
    auto outFile = std::make_shared<FtpOutFile>(ftpConnection, "_var.ini");
    U_ASSERT(UtilsCpp::IsNumberInRangeOf<int>(m_configHeader->m_cptModified));
    outFile->cptModified = static_cast<int32_t>(m_configHeader->m_cptModified);
    convertJonValToV1IniFile(ftpConnection, tree, outFile->m_dir, outFile->m_fileName);
    U_LogDebug(logModule(), "File created %s %s\n", outFile->m_dir.c_str(), outFile->m_fileName.c_str());
    return outFile;
}

bool SchedulerManager::getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int) {
    U_ASSERT(ftpConnection);
    if (!ftpConnection)
        return false;
    const std::string dir = ftpConnection->getTmpInDir();
    const std::string name = getV1FtpFileName(ftpConnection);
    // The reader gives an empty tree for a file it cannot open, which would read as "no schedules"
    // and leave both servers without any.
    if (!IsReadableFile(dir + "/" + name)) {
        StatusLog(ftpConnection, "Cannot open input file " + dir + "/" + name);
        return false;
    }
    std::shared_ptr<UtilsCpp::JsonVal> tree = convertV1IniFileToJsonVal(ftpConnection, dir, name);
    bool allRead = true;
    for (int s = 0; s < 2; ++s) {
        auto list = std::make_shared<SchedulerConfig>(s, false);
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
