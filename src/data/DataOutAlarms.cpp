/*
 * Builds the record of one alarm out file. One constructor moves the given parts in; the other
 * takes both directories from a connection and delegates to the first. A missing connection or
 * server configuration leaves the directories concerned empty, and no file is touched here.
 */
#include "data/DataOutAlarms.h"

#include "data/AlarmListElement.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"

#include <utility>

namespace sidata {

DataOutAlarms::DataOutAlarms(Alarms alarms, std::string fileName, std::string localDirectory,
                             std::string remoteDirectory)
    : m_localDirectory(std::move(localDirectory)), m_fileName(std::move(fileName)),
      m_remoteDirectory(std::move(remoteDirectory)), m_alarms(std::move(alarms)) {}

DataOutAlarms::DataOutAlarms(const std::shared_ptr<platform::FtpConnection>& connection, Alarms alarms,
                             std::string fileName)
    : DataOutAlarms(std::move(alarms), std::move(fileName), connection ? connection->getTmpOutDir() : std::string(),
                    connection && connection->m_serverConfig ? connection->m_serverConfig->m_ftp.m_dir_alarm
                                                             : std::string()) {}

} // namespace sidata
