// Out files: files the data store prepares in a local directory for one of the two remote servers,
// with the place on the server where each is to be put. Every kind of exported data has its class,
// which gives the file's directory, name and remote directory; DataOut::gzip compresses a finished
// file with the board's gzip.
//
// Names: the concentrator identifier, the kind's marker, the local date and time as
// yymmdd_hhmmss, then the extension. A new name never replaces a pending file: when the name of
// this second (or that name with ".gz") is already in the directory, the time is advanced by one
// second until neither exists, so two files of one kind made within a second both survive.
//
// Objects are made on the heap and owned through std::shared_ptr; the file on disk outlives the
// object. Nothing here locks: a directory is filled and emptied by the connection of its server.
#pragma once

#include "data/DatasetType.h"
#include "devices/model/V1DataType.h"

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <memory>
#include <string>

namespace rsi {
class ServerConfig;
}

namespace platform {
class FtpConnection;
}

namespace sidata {

// Markers of the data and parameters files; each parameters marker begins with its data marker,
// so one pick-up pattern finds both.
constexpr const char* MODBUS_DATA_FILE_NAME = "_MODBUS_";
constexpr const char* MODBUS_PARAMETERS_FILE_NAME = "_MODBUS_P_";
constexpr const char* MODBUS_VARIABLES_67_FILE_NAME = "_MODBUS_I_";
constexpr const char* TIC_DATA_FILE_NAME = "_TIC_";
constexpr const char* TIC_PARAMETERS_FILE_NAME = "_TIC_P_";
constexpr const char* TIC_VARIABLES_67_FILE_NAME = "_TIC_I_";
constexpr const char* IO_DATA_FILE_NAME = "_IO_";
constexpr const char* MQTT_DATA_FILE_NAME = "_MQTT_";
constexpr const char* WEB_LOG_FILE_NAME = "_LOG_";

// "./data/ftp1" for server index 0, "./data/ftp2" for any other.
std::string OutDirectoryForServer(int serverIndex);

// A file of a local directory.
class LocalDataOut {
public:
    LocalDataOut() = default;
    LocalDataOut(std::string localDirectory, std::string fileName)
        : m_localDirectory(std::move(localDirectory)), m_fileName(std::move(fileName)) {}
    virtual ~LocalDataOut() = default;

    // m_localDirectory + "/" + m_fileName.
    std::string getFileFullName() const;

    // The unique name of the marker and extension in that directory at the given epoch second,
    // advanced second by second past every name that exists there, alone or with ".gz".
    static std::string makeUniqueFileName(const std::string& directory, const std::string& marker,
                                          const std::string& extension, std::time_t now);
    // The same at the data store's clock.
    static std::string makeUniqueFileName(const std::string& directory, const std::string& marker,
                                          const std::string& extension);

    std::string m_localDirectory;
    std::string m_fileName;
};

// A file to be put into a directory of a server.
class DataOut : public LocalDataOut {
public:
    DataOut() = default;
    DataOut(std::string localDirectory, std::string fileName, std::string remoteDirectory)
        : LocalDataOut(std::move(localDirectory), std::move(fileName)), m_remoteDirectory(std::move(remoteDirectory)) {}

    // Runs "/bin/gzip -f <m_fileName>" in m_localDirectory and waits for it. True when gzip exited
    // 0 and the compressed file exists (both checks print the assertion line when they fail); then
    // only ".gz" is appended to m_fileName. UtilsCpp::ProcessException (the command line, the runner's
    // code, "RunAndWait") when gzip cannot be run: m_fileName is then unchanged.
    bool gzip();
    // The same in another directory of the same file (a work directory beside the local one).
    bool gzipIn(const std::string& directory);

    std::string m_remoteDirectory;
    // Data lines written into the file; a file still at 0 after writing is deleted.
    int32_t m_nbOfLines = 0;
};

class DataOutModbus : public DataOut {
public:
    // Marker "_MODBUS_", "_MODBUS_P_" or "_MODBUS_I_" by dataset type; another type prints the
    // assertion line for "false" and throws std::logic_error.
    DataOutModbus(std::shared_ptr<rsi::ServerConfig> conf, DatasetType type);
};

class DataOutTic : public DataOut {
public:
    // Marker "_TIC_", "_TIC_P_" or "_TIC_I_" by dataset type; another type as DataOutModbus.
    DataOutTic(std::shared_ptr<rsi::ServerConfig> conf, DatasetType type);
};

class DataOutIo : public DataOut {
public:
    explicit DataOutIo(std::shared_ptr<rsi::ServerConfig> conf);
    ~DataOutIo() override = default;
};

class DataOutLog : public DataOut {
public:
    // Directories only, no file name: the pick-up sets it.
    explicit DataOutLog(std::shared_ptr<rsi::ServerConfig> conf);
    // The unique name of the marker with ".log".
    DataOutLog(std::shared_ptr<rsi::ServerConfig> conf, std::string marker);
    ~DataOutLog() override = default;

    // ---- log export (DataManagerLogExport.cpp) ----
    // Converts the raw application log at `rawLogPath` (of kind `type`) into `os`: one dated line
    // per logged line. 0, or EWMALFORMED (30050) when its header is bad; every problem is written
    // on the standard error stream and a line without time stamp is left out.
    static int exportLog(std::ofstream& os, V1DataType type, std::shared_ptr<rsi::ServerConfig> conf,
                         std::string rawLogPath, bool euroDateFormat);
};

class DataOutLogDeviceCommunication : public DataOutLog {
public:
    using DataOutLog::DataOutLog;
    ~DataOutLogDeviceCommunication() override = default;
};

class DataOutLogScripts : public DataOutLog {
public:
    using DataOutLog::DataOutLog;
    ~DataOutLogScripts() override = default;
};

class DataOutLogSunSpec : public DataOutLog {
public:
    using DataOutLog::DataOutLog;
    ~DataOutLogSunSpec() override = default;
};

// The log of one connection, written by the remote link into its temporary outbound directory.
class DataOutWebLog : public DataOut {
public:
    DataOutWebLog() = default;
    DataOutWebLog(std::string localDirectory, std::string remoteDirectory);
    // The connection's temporary outbound directory and its server's "dir_log".
    explicit DataOutWebLog(std::shared_ptr<platform::FtpConnection> connection);
    ~DataOutWebLog() override = default;

    // The unique "_LOG_" name with ".log"; the local directory ends with "/".
    void Init(const std::string& localDirectory, const std::string& remoteDirectory);
};

class DataOutMqtt : public LocalDataOut {
public:
    explicit DataOutMqtt(int serverIndex);
};

} // namespace sidata
