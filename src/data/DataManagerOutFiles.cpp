// Pick-up and clean-up of the out files waiting in "./data/ftp1" and "./data/ftp2": the exchange
// takes the first pending file of a kind, puts it to the server, and hands the outcome back here,
// which removes a sent file and gives the next one.
#include "data/DataManager.h"
#include "data/DataOut.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/File.h"
#include "settings/FtpConnection.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>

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

// The object with the first matching name, or empty.
template <class Out> std::shared_ptr<Out> firstPending(std::shared_ptr<Out> out, const std::string& pattern) {
    const std::set<std::string> names = UtilsCpp::File::DirList(out->m_localDirectory.c_str(), pattern.c_str(), 0);
    if (names.empty())
        return nullptr;
    out->m_fileName = *names.begin();
    return out;
}

std::shared_ptr<rsi::ServerConfig> configOf(const std::shared_ptr<platform::FtpConnection>& connection) {
    U_ASSERT(connection);
    return connection ? connection->m_serverConfig : nullptr;
}

// A sent file goes; a failure to remove it only means it is sent again.
void removeSent(const std::shared_ptr<LocalDataOut>& out) {
    if (out)
        (void)std::remove(out->getFileFullName().c_str());
}

} // namespace

std::shared_ptr<DataOutModbus> DataManager::getModbusOut(std::shared_ptr<platform::FtpConnection> connection) {
    auto out = std::make_shared<DataOutModbus>(configOf(connection), STANDARD);
    U_ASSERT(startsWith(MODBUS_PARAMETERS_FILE_NAME, MODBUS_DATA_FILE_NAME));
    return firstPending(out, kModbusPattern);
}

std::shared_ptr<DataOutTic> DataManager::getTicOut(std::shared_ptr<platform::FtpConnection> connection) {
    auto out = std::make_shared<DataOutTic>(configOf(connection), STANDARD);
    U_ASSERT(startsWith(TIC_PARAMETERS_FILE_NAME, TIC_DATA_FILE_NAME));
    return firstPending(out, kTicPattern);
}

std::shared_ptr<DataOutIo> DataManager::getIoOut(std::shared_ptr<platform::FtpConnection> connection) {
    return firstPending(std::make_shared<DataOutIo>(configOf(connection)), kIoPattern);
}

std::shared_ptr<DataOutLog> DataManager::getLogOut(std::shared_ptr<platform::FtpConnection> connection) {
    return firstPending(std::make_shared<DataOutLog>(configOf(connection)), kLogPattern);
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
