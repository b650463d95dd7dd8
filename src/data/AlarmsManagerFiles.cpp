// The alarm out files: every alarm a server has not received yet, written for that server as
// semicolon-separated V1 lines compressed with gzip, or as one MQTT JSON document; and the marks
// set once the server has received them.
//
// The lists and the "servers" masks are read and marked under the manager's lock; the file is
// written and compressed outside it. The two servers' exchanges may run at the same time on
// different connection threads, each in its own local directory.
#include "data/AlarmsManager.h"

#include "data/DataOut.h"
#include "data/DataOutAlarms.h"
#include "devices/model/Tools.h"
#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/base/Process.h"
#include "foundation/json/JsonVal.h"
#include "foundation/json/JsonVector.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "settings/ConfigManager.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace sidata {

namespace {

using UtilsCpp::JsonFields;

// Where gzip's own output goes: fixed work files of the board, kept across runs.
constexpr const char* GZIP_STDOUT_LOG = "/tmp/alarmsgzip_stdout.log";
constexpr const char* GZIP_STDERR_LOG = "/tmp/alarmsgzip_stderr.log";
constexpr const char* GZIP_PROGRAM = "/bin/gzip";
// Marker of the alarm files' names.
constexpr const char* ALARM_FILE_NAME = "_AL_";

// The "servers" bit of a server. Any other index than 0 or 1 gives no bit, so that nothing can be
// marked for a server that does not exist.
long long serverIndexToServerMask(int serverIndex) {
    if (serverIndex != 0 && serverIndex != 1) {
        U_ASSERT(serverIndex == 0 || serverIndex == 1);
        return 0;
    }
    return 1LL << serverIndex;
}

bool receivedBy(const AlarmListElementGeneric& alarm, long long mask) {
    return (alarm.m_servers & mask) != 0;
}

std::string dateText(long long dateTimeMs, bool euroDate) {
    return euroDate ? Tools::timeStampToEuroDate(dateTimeMs, false) : Tools::timeStampToDate(dateTimeMs, false);
}

// A V1 field as it goes into its line: a ";" would shift the fields after it and a CR or LF split
// one alarm into two lines, so each becomes a blank.
std::string v1Field(std::string text) {
    return UtilsCpp::BlankFieldSeparators(std::move(text));
}

// ---- the MQTT document --------------------------------------------------------------------------

class AlarmToFile : public JsonFields {
public:
    AlarmToFile() { bind(); }
    AlarmToFile(const AlarmListElement& alarm, bool euroDate)
        : m_defName(alarm.m_defName), m_deviceName(alarm.m_deviceName), m_source(alarm.m_source),
          m_value(alarm.m_value), m_variableIndex(alarm.m_variableIndex), m_date(dateText(alarm.m_dateTime, euroDate)),
          m_timestamp(alarm.m_dateTime) {
        bind();
    }
    AlarmToFile(const AlarmToFile&) = delete;
    AlarmToFile& operator=(const AlarmToFile&) = delete;

    std::string m_defName;
    std::string m_deviceName;
    std::string m_source;
    std::string m_value;
    long long m_variableIndex = 0;
    std::string m_date;
    long long m_timestamp = 0;

private:
    void bind() {
        m_fields["defName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_defName);
        m_fields["deviceName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_deviceName);
        m_fields["source"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_source);
        m_fields["value"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_value);
        m_fields["variableIndex"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_variableIndex);
        m_fields["date"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_date);
        m_fields["timestamp"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_timestamp);
    }
};

class AlarmDeviceToFile : public JsonFields {
public:
    AlarmDeviceToFile() { bind(); }
    AlarmDeviceToFile(const SystemAlarmListElement& alarm, bool euroDate)
        : m_type(alarm.m_type), m_info(alarm.m_info), m_date(dateText(alarm.m_dateTime, euroDate)),
          m_timestamp(alarm.m_dateTime) {
        bind();
    }
    AlarmDeviceToFile(const AlarmDeviceToFile&) = delete;
    AlarmDeviceToFile& operator=(const AlarmDeviceToFile&) = delete;

    std::string m_type;
    std::string m_info;
    std::string m_date;
    long long m_timestamp = 0;

private:
    void bind() {
        m_fields["type"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_type);
        m_fields["info"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_info);
        m_fields["date"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_date);
        m_fields["timestamp"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_timestamp);
    }
};

class AlarmListToFile : public JsonFields {
public:
    AlarmListToFile() {
        m_fields["alarms"] = std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, &m_alarms);
        m_fields["alarmsDevice"] = std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, &m_alarmsDevice);
    }
    AlarmListToFile(const AlarmListToFile&) = delete;
    AlarmListToFile& operator=(const AlarmListToFile&) = delete;

    UtilsCpp::JsonVector<AlarmToFile> m_alarms;
    UtilsCpp::JsonVector<AlarmDeviceToFile> m_alarmsDevice;
};

std::string documentText(AlarmListToFile& list, const std::string& id) {
    std::shared_ptr<UtilsCpp::JsonVal> document = list.toJsonVal();
    U_ASSERT(document);
    if (!document)
        document = std::make_shared<UtilsCpp::JsonVal>();
    setMqttMetaData(*document, id);
    return document->toJson(0);
}

// Bytes a document grows by when the item (of `itemSize` bytes) is appended to a list: the first
// item of a list turns its "null" (4 bytes) into "[item]"; the next ones add a comma.
size_t growthOf(size_t itemSize, bool firstOfItsList) {
    return firstOfItsList ? itemSize + 2 - 4 : itemSize + 1;
}

// ---- the file on disk ---------------------------------------------------------------------------

// Writes a fixed-name work file afresh: never through a link planted at its name, readable by the
// owner only. 0, or the errno of the failing step (the file is then removed).
int writeWorkFile(const std::string& path, const std::string& content) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int err = 0;
    size_t done = 0;
    while (err == 0 && done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0)
            err = EIO;
        else if (errno != EINTR)
            err = errno;
    }
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        (void)U_FileRemoveEx(path.c_str(), false); // a part of the alarms must never be sent
    return err;
}

// Makes sure a log file that gzip appends to is ours and no link: created 0600 when missing. False
// when it cannot be used (then gzip's output is dropped instead).
bool prepareAppendLog(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

// Compresses the file in place with "/bin/gzip -f". Throws UtilsCpp::ProcessException when gzip
// cannot be run or ends with a failure (a missing program shows as its exit status); the file and
// any part of its compressed form are then removed, so that a broken file never reaches the server
// as the alarms (they stay unmarked for the next file).
void gzipAlarmFile(const std::string& localDirectory, const std::string& fullName) {
    const std::string command = std::string(GZIP_PROGRAM) + " -f " + fullName;
    const char* argv[] = {GZIP_PROGRAM, "-f", fullName.c_str()};
    const std::string outLog = U_BoardPath(GZIP_STDOUT_LOG);
    const std::string errLog = U_BoardPath(GZIP_STDERR_LOG);
    uint32_t flags = 0;
    flags |= prepareAppendLog(outLog) ? U_PROCESS_APPEND_STDOUT : U_PROCESS_STDOUT_TO_NULL;
    flags |= prepareAppendLog(errLog) ? U_PROCESS_APPEND_STDERR : U_PROCESS_STDERR_TO_NULL;
    int status = -1;
    // The process layer forms the host paths of its redirection files itself.
    int err = U_ProcessRunAndWaitEx(3, argv, localDirectory.c_str(), flags, &status, GZIP_STDOUT_LOG, GZIP_STDERR_LOG);
    if (err != 0) {
        std::fprintf(stderr, "Cannot run %s: error %d\n", command.c_str(), err);
        (void)U_FileRemoveEx(fullName.c_str(), false);
        throw UtilsCpp::ProcessException(command, err, UTILS_LOCATION);
    }
    if (status != 0) {
        U_ASSERT(status == 0);
        std::fprintf(stderr, "%s failed with status %d\n", command.c_str(), status);
        (void)U_FileRemoveEx(fullName.c_str(), false);
        (void)U_FileRemoveEx((fullName + ".gz").c_str(), false);
        throw UtilsCpp::ProcessException(command, status, UTILS_LOCATION);
    }
}

} // namespace

std::vector<std::shared_ptr<AlarmListElementGeneric>>
AlarmsManager::writeAlarmsToFileV1(std::ostream& stream, int serverIndex, bool euroDate) {
    const long long mask = serverIndexToServerMask(serverIndex);
    std::vector<std::shared_ptr<AlarmListElementGeneric>> written;
    LockScope lock(m_mutex);
    for (const auto& alarm : m_alarms) {
        if (receivedBy(*alarm, mask))
            continue;
        written.push_back(alarm);
        stream << dateText(alarm->m_dateTime, euroDate) << ';' << v1Field(alarm->m_source) << ';'
               << v1Field(alarm->m_defName) << ';' << v1Field(alarm->m_deviceName) << ';' << alarm->m_variableIndex
               << ';' << v1Field(alarm->m_value) << "\r\n";
    }
    for (const auto& alarm : m_alarmsDevice) {
        if (receivedBy(*alarm, mask))
            continue;
        written.push_back(alarm);
        stream << dateText(alarm->m_dateTime, euroDate) << ';' << v1Field(alarm->m_type) << ';'
               << v1Field(alarm->m_info) << "\r\n";
    }
    return written;
}

std::vector<std::shared_ptr<AlarmListElementGeneric>>
AlarmsManager::writeAlarmsToFileMqtt(std::ostream& stream, int serverIndex, bool euroDate, size_t messageLimit) {
    const long long mask = serverIndexToServerMask(serverIndex);
    std::vector<std::shared_ptr<AlarmListElement>> variables;
    std::vector<std::shared_ptr<SystemAlarmListElement>> systems;
    {
        LockScope lock(m_mutex);
        for (const auto& alarm : m_alarms)
            if (!receivedBy(*alarm, mask))
                variables.push_back(alarm);
        for (const auto& alarm : m_alarmsDevice)
            if (!receivedBy(*alarm, mask))
                systems.push_back(alarm);
    }
    // Only "servers" changes once an alarm is filed: the rest of each record is read without the lock.
    const std::string id = platform::ConfigManager::getConcreteInstance()->getConcentratorId();
    AlarmListToFile list;
    size_t size = documentText(list, id).size();
    std::vector<std::shared_ptr<AlarmListElementGeneric>> written;
    // Oldest first, variable alarms then system alarms, while the document stays below the limit;
    // at least one, so that an alarm too large for any document cannot hold the others back.
    auto fits = [&](const std::shared_ptr<JsonFields>& record, bool firstOfItsList) {
        const size_t grown = size + growthOf(record->toJsonVal()->toJson(0).size(), firstOfItsList);
        if (grown >= messageLimit && !written.empty())
            return false;
        size = grown;
        return true;
    };
    bool full = false;
    for (const auto& alarm : variables) {
        auto record = std::make_shared<AlarmToFile>(*alarm, euroDate);
        if ((full = !fits(record, list.m_alarms.empty())))
            break;
        list.m_alarms.push_back(record);
        written.push_back(alarm);
    }
    for (size_t i = 0; !full && i < systems.size(); ++i) {
        auto record = std::make_shared<AlarmDeviceToFile>(*systems[i], euroDate);
        if ((full = !fits(record, list.m_alarmsDevice.empty())))
            break;
        list.m_alarmsDevice.push_back(record);
        written.push_back(systems[i]);
    }
    const std::string text = documentText(list, id);
    if (text.size() >= messageLimit)
        U_LogWarning(LOG_MODULE, "Alarm document of %zu bytes is not below the message limit of %zu bytes\n",
                     text.size(), messageLimit);
    stream << text;
    return written;
}

std::shared_ptr<DataOutAlarms> AlarmsManager::getAlarmsOut(int serverIndex, OutFormat format, bool euroDate,
                                                           const std::string& localDirectory,
                                                           const std::string& remoteDirectory, size_t messageLimit) {
    // A new file never replaces a pending one: a taken name moves on by a second.
    std::string fileName = LocalDataOut::makeUniqueFileName(localDirectory, ALARM_FILE_NAME, ".csv");
    const std::string fullName = localDirectory + "/" + fileName;
    std::ostringstream content;
    std::vector<std::shared_ptr<AlarmListElementGeneric>> alarms;
    if (format == OutFormat::MQTT) {
        alarms = writeAlarmsToFileMqtt(content, serverIndex, euroDate, messageLimit);
    } else {
        U_ASSERT(format == OutFormat::V1);
        alarms = writeAlarmsToFileV1(content, serverIndex, euroDate);
    }
    if (alarms.empty())
        return {};
    const int err = writeWorkFile(fullName, content.str());
    if (err != 0) {
        std::fprintf(stderr, "Cannot write alarm file %s: %s\n", fullName.c_str(), std::strerror(err));
        return {};
    }
    if (format != OutFormat::MQTT) {
        gzipAlarmFile(localDirectory, fullName);
        fileName += ".gz";
    }
    return std::make_shared<DataOutAlarms>(std::move(alarms), std::move(fileName), localDirectory, remoteDirectory);
}

std::shared_ptr<DataOutAlarms> AlarmsManager::getAlarmsOut(std::shared_ptr<platform::FtpConnection> connection) {
    if (!connection || !connection->m_serverConfig) {
        U_ASSERT(connection && connection->m_serverConfig);
        return {};
    }
    const rsi::FtpServerConfig& ftp = connection->m_serverConfig->m_ftp;
    return getAlarmsOut(connection->m_server, OutFormat::V1, ftp.m_euro_date_format, connection->getTmpOutDir(),
                        ftp.m_dir_alarm);
}

std::shared_ptr<DataOutAlarms> AlarmsManager::alarmsTransferred(bool success, int serverIndex,
                                                                std::shared_ptr<DataOutAlarms> outFile) {
    if (!outFile)
        return {};
    const long long mask = serverIndexToServerMask(serverIndex);
    if (success) {
        LockScope lock(m_mutex);
        for (const auto& alarm : outFile->m_alarms)
            if (alarm)
                alarm->m_servers |= mask;
        setAlarmsPending();
    }
    // The alarms of a failed transfer go again, with any newer ones, into the next file.
    (void)U_FileRemoveEx(outFile->getFullLocalName().c_str(), false);
    return {};
}

} // namespace sidata
