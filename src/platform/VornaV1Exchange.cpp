// The data and alarm exchange with a server in the previous generation's file layout. The data
// store builds the out files, picks them up one at a time and deletes each once it reached the
// server; this file decides the order of the kinds, what a failed or cancelled transfer does, and
// when the server's web-services page is told.
//
// Runs on the remote link's connection thread, under its exclusive connection lock: the pick-up
// and clean-up of the out files rely on that thread being the one that built them.
#include "platform/Vorna.h"

#include "data/AlarmsManager.h"
#include "data/DataManager.h"
#include "data/DataOut.h"
#include "data/DataOutAlarms.h"
#include "devices/config/ScriptManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform {

namespace {

// Level of the start lines in the connection's status log (notice).
constexpr int kStatusLevelNotice = 5;
constexpr int kStatusLevelWarning = 4;
// putFile's result for a cancelled connection.
constexpr int kPutCanceled = EWCANCELED;

// The log module of the connection the exchange serves, so that its lines sit with the rest of
// that connection's; the module's own without a status log.
int ConnectionLogModule(const FtpConnection& connection, int fallback) {
    return connection.m_statusManagement ? connection.m_statusManagement->getLogModule() : fallback;
}

// After a file reached the server and its clean-up ran: a file still there (its removal failed,
// and a second try too) is said with the path and the reason, once, as it is sent once.
void SayIfSentFileStays(FtpConnection& connection, const std::string& path, int logModule) {
    if (!U_FileExists(path.c_str()))
        return;
    const int err = U_FileRemoveEx(path.c_str(), false);
    if (err == 0 || err == ENOENT)
        return;
    const char* name = U_StatusName(err);
    const std::string text = "Sent file " + path + " cannot be removed (" +
                             (name != nullptr ? name : std::strerror(err)) + ", " + std::to_string(err) +
                             "): it is not sent again, the files after it go on";
    // The status log writes the trace log too.
    if (connection.m_statusManagement)
        connection.m_statusManagement->log(text, kStatusLevelWarning);
    else
        U_LogWarning(logModule, "%s\n", text.c_str());
}

// Puts every pending out file of one kind: `pick` gives the first, `transferred(ok, out)` cleans
// up after each and gives the next one on success. True when at least one file reached the server.
// A sent file that stays (its removal failed) is skipped by the data store's pick-up from then
// on, so the files after it still go; handed out again all the same, it would end the kind
// rather than go twice.
template <typename Out, typename Pick, typename Transferred>
bool PutKind(FtpConnection& connection, const char* operation, int logModule, Pick pick, Transferred transferred) {
    bool sent = false;
    std::set<std::string> sentPaths;
    for (std::shared_ptr<Out> out = pick(); out;) {
        const std::string path = out->m_localDirectory + "/" + out->m_fileName;
        if (!sentPaths.insert(path).second)
            return sent;
        int rc = connection.putFile(out->m_remoteDirectory, out->m_localDirectory, out->m_fileName, false);
        if (rc == kPutCanceled)
            throw UtilsCpp::CanceledException(UtilsCpp::GetStdExceptionMsg(operation, __FILE__, __LINE__));
        if (rc != 0) {
            // The local file stays for the next connection; the transport logged why.
            (void)transferred(false, out);
            return sent;
        }
        sent = true;
        out = transferred(true, out);
        SayIfSentFileStays(connection, path, logModule);
    }
    return sent;
}

} // namespace

void Vorna::ftpV1CreateDataFiles(std::shared_ptr<rsi::ServerConfig> serverConfig) {
    U_ASSERT(m_scriptManager != nullptr);
    std::vector<std::string> scriptNames;
    if (m_scriptManager)
        scriptNames = m_scriptManager->getSortedScriptNames();
    sidata::DataManager::getConcreteInstance()->createTransferFiles(serverConfig, scriptNames);
}

void Vorna::ftpV1Data(std::shared_ptr<FtpConnection> ftpConnection) {
    U_ASSERT(ftpConnection->m_statusManagement != nullptr);
    if (ftpConnection->m_statusManagement)
        ftpConnection->m_statusManagement->log("Data acquisition management...", kStatusLevelNotice);

    sidata::DataManager* data = sidata::DataManager::getConcreteInstance();
    const auto& c = ftpConnection;
    constexpr const char* op = "ftpV1Data";
    const int logModule = ConnectionLogModule(*ftpConnection, m_logModule);
    bool dataSent = false;
    dataSent |= PutKind<sidata::DataOutModbus>(
        *c, op, logModule, [&] { return data->getModbusOut(c); },
        [&](bool ok, std::shared_ptr<sidata::DataOutModbus> out) { return data->modbusTransferred(ok, c, out); });
    dataSent |= PutKind<sidata::DataOutIo>(
        *c, op, logModule, [&] { return data->getIoOut(c); },
        [&](bool ok, std::shared_ptr<sidata::DataOutIo> out) { return data->ioTransferred(ok, c, out); });
    dataSent |= PutKind<sidata::DataOutTic>(
        *c, op, logModule, [&] { return data->getTicOut(c); },
        [&](bool ok, std::shared_ptr<sidata::DataOutTic> out) { return data->ticTransferred(ok, c, out); });
    // Log files are sent, but they are not data the page is told about.
    (void)PutKind<sidata::DataOutLog>(
        *c, op, logModule, [&] { return data->getLogOut(c); },
        [&](bool ok, std::shared_ptr<sidata::DataOutLog> out) { return data->logTransferred(ok, c, out); });

    if (dataSent)
        (void)WebServicesSendUrl(WEB_SERVICES_ACTION_UPLOADDATA, ftpConnection, ""); // informative only
    U_LogNotice(ConnectionLogModule(*ftpConnection, m_logModule), "Data acquisition management -> done\n");
}

void Vorna::ftpV1Alarms(std::shared_ptr<FtpConnection> ftpConnection) {
    U_ASSERT(ftpConnection->m_statusManagement != nullptr);
    if (ftpConnection->m_statusManagement)
        ftpConnection->m_statusManagement->log("Alarms management...", kStatusLevelNotice);

    sidata::AlarmsManager* alarms = sidata::AlarmsManager::getConcreteInstance();
    const int server = ftpConnection->m_server;
    // One file per exchange: alarms filed meanwhile go with the next one.
    bool sent = PutKind<sidata::DataOutAlarms>(
        *ftpConnection, "ftpV1Alarms", ConnectionLogModule(*ftpConnection, m_logModule),
        [&] { return alarms->getAlarmsOut(ftpConnection); },
        [&](bool ok, std::shared_ptr<sidata::DataOutAlarms> out) {
            (void)alarms->alarmsTransferred(ok, server, out);
            return std::shared_ptr<sidata::DataOutAlarms>();
        });
    if (sent)
        (void)WebServicesSendUrl(WEB_SERVICES_ACTION_UPLOADALARM, ftpConnection, ""); // informative only
    U_LogNotice(ConnectionLogModule(*ftpConnection, m_logModule), "Alarms management -> done\n");
}

} // namespace platform
