// Out files: names, directories and compression.
#include "data/DataOut.h"

#include "data/DataClock.h"
#include "devices/model/Tools.h"
#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Log.h"
#include "foundation/base/Process.h"
#include "foundation/utils/Exceptions.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

namespace sidata {

namespace {

// symlink_status does not follow links, so a link whose target is gone still counts as a taken
// name. The error code keeps a failing query from throwing.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// A missing configuration is reported and then treated as server index 0, so its file belongs to
// "./data/ftp1".
int serverIndexOf(const std::shared_ptr<rsi::ServerConfig>& conf) {
    U_ASSERT(conf);
    return conf ? conf->m_serverNumber : 0;
}

// Gives an empty remote directory for a missing configuration without a report of its own: the
// constructors that call this also call serverIndexOf, which reports it.
std::string dirData(const std::shared_ptr<rsi::ServerConfig>& conf) {
    return conf ? conf->m_ftp.m_dir_data : std::string();
}

std::string dirLog(const std::shared_ptr<rsi::ServerConfig>& conf) {
    return conf ? conf->m_ftp.m_dir_log : std::string();
}

// The marker of a data kind by dataset type; an unknown type gives the standard library's
// failure of a string built from a null pointer, after the assertion line.
std::string markerOf(DatasetType type, const char* standard, const char* parameters, const char* variables67) {
    switch (type) {
    case STANDARD:
        return standard;
    case FOR_PARAMETERS:
        return parameters;
    case FOR_VARIABLES_67:
        return variables67;
    default:
        U_ASSERT(false);
        throw std::logic_error("basic_string: construction from null is not valid");
    }
}

// The name is tested in the directory of the configuration's server. The constructors below pass
// the same directory to DataOut, otherwise the test would say nothing about the place where the
// file ends up.
std::string uniqueDataName(const std::shared_ptr<rsi::ServerConfig>& conf, const std::string& marker,
                           const std::string& extension) {
    return LocalDataOut::makeUniqueFileName(OutDirectoryForServer(serverIndexOf(conf)), marker, extension);
}

} // namespace

std::string OutDirectoryForServer(int serverIndex) {
    // The paths are relative, so they depend on the working directory of the process.
    return serverIndex == 0 ? "./data/ftp1" : "./data/ftp2";
}

std::string LocalDataOut::getFileFullName() const {
    return m_localDirectory + "/" + m_fileName;
}

// No file is created here, so the name is not reserved: two calls before the first file appears in
// the directory give the same name.
std::string LocalDataOut::makeUniqueFileName(const std::string& directory, const std::string& marker,
                                             const std::string& extension, std::time_t now) {
    // A day of names is more than any directory holds; the bound only keeps a broken
    // directory listing from looping for ever.
    for (int step = 0; step < 86400; ++step) {
        const std::string name = Tools::v1CompatibleMakeUniqueFileName(marker, now + step) + extension;
        const std::string path = directory + "/" + name;
        // The compressed form counts too, as a pending file may already be zipped. If the name of
        // second 100 exists only with ".gz", step 1 tries the name of second 101.
        if (!exists(path) && !exists(path + ".gz"))
            return name;
    }
    // Reached when all 86400 names were found taken: the name of the starting second is given back
    // all the same.
    return Tools::v1CompatibleMakeUniqueFileName(marker, now) + extension;
}

std::string LocalDataOut::makeUniqueFileName(const std::string& directory, const std::string& marker,
                                             const std::string& extension) {
    // The clock counts milliseconds and names have a resolution of one second: 1700000000999
    // becomes 1700000000.
    return makeUniqueFileName(directory, marker, extension, static_cast<std::time_t>(DataNowMs() / 1000));
}

bool DataOut::gzip() {
    return gzipIn(m_localDirectory);
}

// The child runs in `directory`, so the bare file name is enough and m_localDirectory plays no
// part. With -f gzip replaces an existing ".gz" without asking, and on success it removes the
// plain file.
bool DataOut::gzipIn(const std::string& directory) {
    // argv points into m_fileName, which therefore must not change until the child has ended.
    const char* argv[] = {"/bin/gzip", "-f", m_fileName.c_str()};
    // Two results are kept apart: `err` tells whether the runner worked, `status` how the child
    // ended. Starting at -1 makes a status that was not filled in count as a failure.
    int status = -1;
    const int err = U_ProcessRunAndWaitEx(
        3, argv, directory.c_str(), U_PROCESS_STDOUT_TO_NULL | U_PROCESS_STDERR_TO_NULL, &status, nullptr, nullptr);
    if (err != 0)
        throw UtilsCpp::ProcessException(std::string("/bin/gzip -f ") + m_fileName, err, "RunAndWait", __FILE__,
                                         __LINE__);
    // The process layer reports a program it could not start as the child's exit status 2; a
    // missing program is told apart by its absence, so that the caller knows nothing ran.
    if (status != 0) {
        if (access(U_BoardPath("/bin/gzip").c_str(), X_OK) != 0)
            throw UtilsCpp::ProcessException(std::string("/bin/gzip -f ") + m_fileName, EWNOFILE, "RunAndWait",
                                             __FILE__, __LINE__);
    }
    U_ASSERT(status == 0);
    // The name follows the file only once it is compressed: a failed run leaves the plain file
    // under its own name, for the caller to move or remove.
    const bool compressed = status == 0 && exists(directory + "/" + m_fileName + ".gz");
    U_ASSERT(compressed);
    // Only this object's name changes. createDataFile compresses through a separate DataOut for
    // the work file and therefore appends ".gz" to its own `out` itself.
    if (compressed)
        m_fileName += ".gz";
    return compressed;
}

// The name is chosen at construction, before the file exists. An unknown dataset type throws out
// of markerOf, so no object comes into being.
DataOutModbus::DataOutModbus(std::shared_ptr<rsi::ServerConfig> conf, DatasetType type)
    : DataOut(OutDirectoryForServer(serverIndexOf(conf)),
              uniqueDataName(
                  conf,
                  markerOf(type, MODBUS_DATA_FILE_NAME, MODBUS_PARAMETERS_FILE_NAME, MODBUS_VARIABLES_67_FILE_NAME),
                  ".csv"),
              dirData(conf)) {}

DataOutTic::DataOutTic(std::shared_ptr<rsi::ServerConfig> conf, DatasetType type)
    : DataOut(OutDirectoryForServer(serverIndexOf(conf)),
              uniqueDataName(conf,
                             markerOf(type, TIC_DATA_FILE_NAME, TIC_PARAMETERS_FILE_NAME, TIC_VARIABLES_67_FILE_NAME),
                             ".csv"),
              dirData(conf)) {}

// IO data has a single marker and takes no dataset type, unlike the Modbus and TIC files.
DataOutIo::DataOutIo(std::shared_ptr<rsi::ServerConfig> conf)
    : DataOut(OutDirectoryForServer(serverIndexOf(conf)), uniqueDataName(conf, IO_DATA_FILE_NAME, ".csv"),
              dirData(conf)) {}

// Until a file name is set, getFileFullName gives just the directory followed by a slash.
DataOutLog::DataOutLog(std::shared_ptr<rsi::ServerConfig> conf)
    : DataOut(OutDirectoryForServer(serverIndexOf(conf)), std::string(), dirLog(conf)) {}

DataOutLog::DataOutLog(std::shared_ptr<rsi::ServerConfig> conf, std::string marker)
    : DataOut(OutDirectoryForServer(serverIndexOf(conf)), uniqueDataName(conf, marker, ".log"), dirLog(conf)) {
    U_LogDebug(0, "DataOutLog(): m_fileName=%s\n", m_fileName.c_str());
}

DataOutWebLog::DataOutWebLog(std::string localDirectory, std::string remoteDirectory) {
    Init(localDirectory, remoteDirectory);
}

// A null connection is reported and leaves the names and directories empty; a connection without a
// server configuration gets its local name but an empty remote directory.
DataOutWebLog::DataOutWebLog(std::shared_ptr<platform::FtpConnection> connection) {
    U_ASSERT(connection);
    if (!connection)
        return;
    Init(connection->getTmpOutDir(), connection->m_serverConfig ? connection->m_serverConfig->m_ftp.m_dir_log : "");
}

void DataOutWebLog::Init(const std::string& localDirectory, const std::string& remoteDirectory) {
    m_fileName = makeUniqueFileName(localDirectory, WEB_LOG_FILE_NAME, ".log");
    // The slash is added after the name was tested in the plain directory. getFileFullName adds
    // another, and the resulting "dir//name" is the same path to the system.
    m_localDirectory = localDirectory + "/";
    m_remoteDirectory = remoteDirectory;
}

// Based on LocalDataOut, so it has neither a remote directory nor gzip, yet the file shares the
// out directory with the V1 files of that server.
DataOutMqtt::DataOutMqtt(int serverIndex)
    : LocalDataOut(OutDirectoryForServer(serverIndex),
                   makeUniqueFileName(OutDirectoryForServer(serverIndex), MQTT_DATA_FILE_NAME, ".json")) {}

} // namespace sidata
