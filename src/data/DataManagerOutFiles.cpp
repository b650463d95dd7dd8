// Pick-up and clean-up of the out files waiting in "./data/ftp1" and "./data/ftp2": the exchange
// takes the first pending file of a kind, puts it to the server, and hands the outcome back here,
// which removes a sent file and gives the next one. A sent file that cannot be removed is skipped
// from then on, so that it is sent once and never holds back the files after it; a file whose
// put keeps failing is set aside into the folder "failed" beside its kind's folder.
#include "data/DataManager.h"
#include "data/DataOut.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/File.h"
#include "settings/FtpConnection.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace sidata {

namespace {

const char* const kModbusPattern = ".*_MODBUS_.*";
const char* const kTicPattern = ".*_TIC_.*";
const char* const kIoPattern = ".*_IO_.*";
const char* const kMqttPattern = ".*_MQTT_.*";
// A whole name holding "." or "_" and ending in any character, "log", any character and "gz":
// every compressed log export file, and no data file.
const std::string kLogPattern = std::string(".*") + "[\\._].*" + ".log" + ".gz";

bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

std::shared_ptr<rsi::ServerConfig> configOf(const std::shared_ptr<platform::FtpConnection>& connection) {
    U_ASSERT(connection);
    return connection ? connection->m_serverConfig : nullptr;
}

// The identity of the file at the path; false when there is none.
template <class Identity> bool identityOf(const std::string& path, Identity& identity) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                static_cast<uint64_t>(st.st_mtim.tv_sec), static_cast<uint64_t>(st.st_mtim.tv_nsec)};
    return true;
}

} // namespace

bool DataManager::isSentNotRemoved(const std::string& path) {
    LockScope lock(m_sentNotRemovedMutex);
    const auto it = m_sentNotRemoved.find(path);
    if (it == m_sentNotRemoved.end())
        return false;
    FileIdentity identity;
    if (!identityOf(path, identity) || identity != it->second) {
        m_sentNotRemoved.erase(it); // gone, or another file of that name: that one is sent
        return false;
    }
    if (std::remove(path.c_str()) == 0)
        m_sentNotRemoved.erase(it);
    return true;
}

void DataManager::removeSent(const std::shared_ptr<LocalDataOut>& out) {
    if (!out)
        return;
    const std::string path = out->getFileFullName();
    {
        LockScope lock(m_failedPutsMutex);
        m_failedPuts.erase(path);
    }
    FileIdentity identity;
    if (std::remove(path.c_str()) == 0 || !identityOf(path, identity))
        return;
    LockScope lock(m_sentNotRemovedMutex);
    m_sentNotRemoved[path] = identity;
}

// The object with the first matching name that is not a file already sent nor passed over, or
// empty.
template <class Out>
std::shared_ptr<Out> DataManager::firstPending(std::shared_ptr<Out> out, const std::string& pattern,
                                               const std::set<std::string>& passedOver) {
    const std::set<std::string> names = UtilsCpp::File::DirList(out->m_localDirectory.c_str(), pattern.c_str(), 0);
    for (const std::string& name : names) {
        out->m_fileName = name;
        const std::string path = out->getFileFullName();
        if (passedOver.count(path) == 0 && !isSentNotRemoved(path))
            return out;
    }
    return nullptr;
}

namespace {

// The folder without the "/" that may end it.
std::string withoutEndSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

std::string DataManager::setAsideDirectory(const std::string& localDirectory) {
    // Out of the folder the exchanges walk, and one folder per server under "failed", so that
    // the two servers' files stay apart.
    const std::string folder = withoutEndSlash(localDirectory);
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return "failed/" + folder;
    return folder.substr(0, slash + 1) + "failed" + folder.substr(slash);
}

size_t DataManager::countSetAside(const std::string& localDirectory) {
    std::error_code ec;
    size_t count = 0;
    for (std::filesystem::directory_iterator it(setAsideDirectory(localDirectory), ec), end; !ec && it != end;
         it.increment(ec)) {
        // Whatever was set aside: a file, or the link that stood in its place.
        if (!std::filesystem::is_directory(it->symlink_status(ec)))
            ++count;
    }
    return count;
}

namespace {

// Moves the file into the folder, under its own name, or with ".1", ".2", ... after it when a file
// set aside earlier holds that name (one is never put over another). Returns the new path, or
// empty with errno set.
std::string moveInto(const std::string& path, const std::string& folder, const std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        errno = ec.value();
        return std::string();
    }
    constexpr unsigned kMaxSuffix = 1000;
    for (unsigned suffix = 0; suffix <= kMaxSuffix; ++suffix) {
        const std::string target = folder + "/" + name + (suffix == 0 ? "" : "." + std::to_string(suffix));
        struct stat st {};
        if (lstat(target.c_str(), &st) == 0)
            continue;
        if (std::rename(path.c_str(), target.c_str()) != 0)
            return std::string();
        return target;
    }
    errno = EEXIST;
    return std::string();
}

} // namespace

size_t DataManager::moveEarlierSetAside(const std::string& localDirectory) {
    // An earlier build kept them in a folder "failed" inside the directory itself.
    const std::string earlier = withoutEndSlash(localDirectory) + "/failed";
    const std::string target = setAsideDirectory(localDirectory);
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(earlier, ec), end; !ec && it != end; it.increment(ec))
        if (!std::filesystem::is_directory(it->symlink_status(ec)))
            names.push_back(it->path().filename().string());
    size_t moved = 0;
    for (const std::string& name : names) {
        const std::string path = earlier + "/" + name;
        if (moveInto(path, target, name).empty()) {
            U_LogErr(kLogModule, "File %s set aside by an earlier build not moved to %s (%s): it stays there\n",
                     path.c_str(), target.c_str(), std::strerror(errno));
            continue;
        }
        ++moved;
    }
    std::filesystem::remove(earlier, ec); // only when nothing is left in it
    if (moved != 0)
        U_LogNotice(kLogModule, "%zu file(s) set aside in %s moved to %s\n", moved, earlier.c_str(), target.c_str());
    return moved;
}

DataManager::FailedPut DataManager::putFailed(const std::shared_ptr<LocalDataOut>& out) {
    FailedPut result;
    if (!out)
        return result;
    const std::string path = out->getFileFullName();
    FileIdentity identity{};
    const bool exists = identityOf(path, identity);
    {
        LockScope lock(m_failedPutsMutex);
        // Files gone meanwhile (removed by hand, or too old) are forgotten.
        for (auto it = m_failedPuts.begin(); it != m_failedPuts.end();) {
            struct stat st {};
            it = lstat(it->first.c_str(), &st) != 0 ? m_failedPuts.erase(it) : std::next(it);
        }
        if (!exists)
            return result;
        PutFailures& failures = m_failedPuts[path];
        if (failures.identity != identity)
            failures = PutFailures{identity, 0};
        result.exchanges = ++failures.exchanges;
        if (result.exchanges < kFailedPutExchanges)
            return result;
    }
    result.setAsidePath = moveInto(path, setAsideDirectory(out->m_localDirectory), out->m_fileName);
    if (result.setAsidePath.empty()) {
        result.setAsideError = errno != 0 ? errno : EIO;
        return result;
    }
    LockScope lock(m_failedPutsMutex);
    m_failedPuts.erase(path);
    return result;
}

std::shared_ptr<DataOutModbus> DataManager::getModbusOut(std::shared_ptr<platform::FtpConnection> connection,
                                                         const std::set<std::string>& passedOver) {
    auto out = std::make_shared<DataOutModbus>(configOf(connection), STANDARD);
    U_ASSERT(startsWith(MODBUS_PARAMETERS_FILE_NAME, MODBUS_DATA_FILE_NAME));
    return firstPending(out, kModbusPattern, passedOver);
}

std::shared_ptr<DataOutTic> DataManager::getTicOut(std::shared_ptr<platform::FtpConnection> connection,
                                                   const std::set<std::string>& passedOver) {
    auto out = std::make_shared<DataOutTic>(configOf(connection), STANDARD);
    U_ASSERT(startsWith(TIC_PARAMETERS_FILE_NAME, TIC_DATA_FILE_NAME));
    return firstPending(out, kTicPattern, passedOver);
}

std::shared_ptr<DataOutIo> DataManager::getIoOut(std::shared_ptr<platform::FtpConnection> connection,
                                                 const std::set<std::string>& passedOver) {
    return firstPending(std::make_shared<DataOutIo>(configOf(connection)), kIoPattern, passedOver);
}

std::shared_ptr<DataOutLog> DataManager::getLogOut(std::shared_ptr<platform::FtpConnection> connection,
                                                   const std::set<std::string>& passedOver) {
    return firstPending(std::make_shared<DataOutLog>(configOf(connection)), kLogPattern, passedOver);
}

std::shared_ptr<DataOutMqtt> DataManager::getMqttOut(int serverIndex) {
    return firstPending(std::make_shared<DataOutMqtt>(serverIndex), kMqttPattern);
}

std::shared_ptr<DataOutModbus> DataManager::modbusTransferred(bool ok,
                                                              std::shared_ptr<platform::FtpConnection> connection,
                                                              std::shared_ptr<DataOutModbus> out) {
    if (!ok)
        return nullptr;
    removeSent(out);
    return getModbusOut(connection);
}

std::shared_ptr<DataOutTic> DataManager::ticTransferred(bool ok, std::shared_ptr<platform::FtpConnection> connection,
                                                        std::shared_ptr<DataOutTic> out) {
    if (!ok)
        return nullptr;
    removeSent(out);
    return getTicOut(connection);
}

std::shared_ptr<DataOutIo> DataManager::ioTransferred(bool ok, std::shared_ptr<platform::FtpConnection> connection,
                                                      std::shared_ptr<DataOutIo> out) {
    if (!ok)
        return nullptr;
    removeSent(out);
    return getIoOut(connection);
}

std::shared_ptr<DataOutLog> DataManager::logTransferred(bool ok, std::shared_ptr<platform::FtpConnection> connection,
                                                        std::shared_ptr<DataOutLog> out) {
    if (!ok)
        return nullptr;
    removeSent(out);
    return getLogOut(connection);
}

std::shared_ptr<DataOutMqtt> DataManager::mqttTransferred(bool ok, int serverIndex, std::shared_ptr<DataOutMqtt> out) {
    if (!ok)
        return nullptr;
    removeSent(out);
    return getMqttOut(serverIndex);
}

} // namespace sidata
