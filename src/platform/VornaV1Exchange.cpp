// The data and alarm exchange with a server in the previous generation's file layout. The data
// store builds the out files, picks them up one at a time and deletes each once it reached the
// server; this file decides the order of the kinds, what a failed or cancelled transfer does, and
// when the server's web-services page is told.
//
// A file the server refuses, or that cannot be read, holds back nothing: it is passed over for the
// exchange and the files after it go. Two files failing one after the other say the link is gone:
// the kind ends there, its files wait. A failure is held against the file itself only when the
// very next put went; at the bound of exchanges in a row the data store sets it aside.
//
// Runs on the remote link's connection thread, under its exclusive connection lock: the pick-up
// and clean-up of the out files rely on that thread being the one that built them.
#include "platform/SentFileStays.h"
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
#include <utility>
#include <vector>

namespace platform {

namespace {

// Level of the start lines in the connection's status log (notice).
constexpr int kStatusLevelNotice = 5;
constexpr int kStatusLevelWarning = 4;
// putFile's result for a cancelled connection.
constexpr int kPutCanceled = EWCANCELED;

} // namespace

void SayIfSentFileStays(Tolm2_RSI2Mod::ConnectionStatusManagement* status, const std::string& path, int logModule) {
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
    if (status != nullptr)
        status->log(text, kStatusLevelWarning);
    else
        U_LogWarning(logModule, "%s\n", text.c_str());
}

namespace {

// The log module of the connection the exchange serves, so that its lines sit with the rest of
// that connection's; the module's own without a status log.
int ConnectionLogModule(const FtpConnection& connection, int fallback) {
    return connection.m_statusManagement ? connection.m_statusManagement->getLogModule() : fallback;
}

void SayToConnection(FtpConnection& connection, const std::string& text, int level, int logModule) {
    // The status log writes the trace log too.
    if (connection.m_statusManagement)
        connection.m_statusManagement->log(text, level);
    else if (level <= kStatusLevelWarning)
        U_LogWarning(logModule, "%s\n", text.c_str());
    else
        U_LogNotice(logModule, "%s\n", text.c_str());
}

// What one exchange of data files knows across its kinds.
struct DataExchange {
    // The files that failed at this exchange: passed over by the pick-up.
    std::set<std::string> passedOver;
    // The last put failed; a failure now says the link is gone.
    bool lastFailed = false;
    // The file of that failure, held against it once the next put goes.
    std::shared_ptr<sidata::LocalDataOut> unconfirmed;
    // A kind ended on a lost link.
    bool linkLost = false;
};

// The failure of the file that failed last is its own: the put after it went. At the bound the
// data store sets it aside, said once as a warning.
void HoldFailureAgainstFile(FtpConnection& connection, DataExchange& exchange, int logModule) {
    if (!exchange.unconfirmed)
        return;
    const std::shared_ptr<sidata::LocalDataOut> out = std::exchange(exchange.unconfirmed, nullptr);
    const sidata::DataManager::FailedPut failed = sidata::DataManager::getConcreteInstance()->putFailed(out);
    const std::string path = out->m_localDirectory + "/" + out->m_fileName;
    const std::string count = std::to_string(failed.exchanges);
    if (!failed.setAsidePath.empty()) {
        SayToConnection(connection,
                        "File " + path + " failed at " + count + " exchanges in a row: set aside as " +
                            failed.setAsidePath + ", kept there and no longer sent",
                        kStatusLevelWarning, logModule);
    } else if (failed.setAsideError != 0) {
        const char* name = U_StatusName(failed.setAsideError);
        SayToConnection(connection,
                        "File " + path + " failed at " + count + " exchanges in a row and cannot be set aside (" +
                            (name != nullptr ? name : std::strerror(failed.setAsideError)) +
                            "): it is tried again at the next exchange",
                        kStatusLevelWarning, logModule);
    }
}

// Puts every pending out file of one kind: `pick(passedOver)` gives the first, `transferred(ok,
// out)` cleans up after each and gives the next one on success. True when at least one file
// reached the server. With PassOver, a file that fails is passed over and the next is taken;
// without it (alarms: a failed file is made anew by the next exchange) a failure ends the kind.
// A sent file that stays (its removal failed) is skipped by the data store's pick-up from then
// on, so the files after it still go; handed out again all the same, it would end the kind
// rather than go twice.
template <bool PassOver, typename Out, typename Pick, typename Transferred>
bool PutKind(FtpConnection& connection, const char* operation, int logModule, DataExchange& exchange, Pick pick,
             Transferred transferred) {
    bool sent = false;
    std::set<std::string> sentPaths;
    for (std::shared_ptr<Out> out = pick(exchange.passedOver); out;) {
        const std::string path = out->m_localDirectory + "/" + out->m_fileName;
        if (!sentPaths.insert(path).second)
            return sent;
        int rc = connection.putFile(out->m_remoteDirectory, out->m_localDirectory, out->m_fileName, false);
        if (rc == kPutCanceled)
            throw UtilsCpp::CanceledException(UtilsCpp::GetStdExceptionMsg(operation, __FILE__, __LINE__));
        if (rc != 0) {
            // The local file stays for a later exchange; the transport logged why.
            (void)transferred(false, out);
            if constexpr (!PassOver) {
                return sent;
            } else {
                if (exchange.lastFailed) {
                    // Two files one after the other: the link, not the file.
                    exchange.unconfirmed.reset();
                    exchange.linkLost = true;
                    return sent;
                }
                exchange.lastFailed = true;
                exchange.unconfirmed = out;
                exchange.passedOver.insert(path);
                out = pick(exchange.passedOver);
                continue;
            }
        }
        exchange.lastFailed = false;
        HoldFailureAgainstFile(connection, exchange, logModule);
        sent = true;
        out = transferred(true, out);
        SayIfSentFileStays(connection.m_statusManagement.get(), path, logModule);
        if (out && exchange.passedOver.count(out->m_localDirectory + "/" + out->m_fileName) != 0)
            out = pick(exchange.passedOver);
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

bool Vorna::ftpV1Data(std::shared_ptr<FtpConnection> ftpConnection) {
    U_ASSERT(ftpConnection->m_statusManagement != nullptr);
    if (ftpConnection->m_statusManagement)
        ftpConnection->m_statusManagement->log("Data acquisition management...", kStatusLevelNotice);

    sidata::DataManager* data = sidata::DataManager::getConcreteInstance();
    const auto& c = ftpConnection;
    constexpr const char* op = "ftpV1Data";
    const int logModule = ConnectionLogModule(*ftpConnection, m_logModule);
    using PassedOver = std::set<std::string>;
    DataExchange exchange;
    bool dataSent = false;
    dataSent |= PutKind<true, sidata::DataOutModbus>(
        *c, op, logModule, exchange, [&](const PassedOver& skip) { return data->getModbusOut(c, skip); },
        [&](bool ok, std::shared_ptr<sidata::DataOutModbus> out) { return data->modbusTransferred(ok, c, out); });
    dataSent |= PutKind<true, sidata::DataOutIo>(
        *c, op, logModule, exchange, [&](const PassedOver& skip) { return data->getIoOut(c, skip); },
        [&](bool ok, std::shared_ptr<sidata::DataOutIo> out) { return data->ioTransferred(ok, c, out); });
    dataSent |= PutKind<true, sidata::DataOutTic>(
        *c, op, logModule, exchange, [&](const PassedOver& skip) { return data->getTicOut(c, skip); },
        [&](bool ok, std::shared_ptr<sidata::DataOutTic> out) { return data->ticTransferred(ok, c, out); });
    // Log files are sent, but they are not data the page is told about.
    (void)PutKind<true, sidata::DataOutLog>(
        *c, op, logModule, exchange, [&](const PassedOver& skip) { return data->getLogOut(c, skip); },
        [&](bool ok, std::shared_ptr<sidata::DataOutLog> out) { return data->logTransferred(ok, c, out); });

    // What waits set aside is said at every exchange, so that it is not forgotten.
    const std::string outDirectory = ftpConnection->getPermanentOutDir();
    const size_t setAside = sidata::DataManager::countSetAside(outDirectory);
    if (setAside != 0)
        SayToConnection(*c,
                        std::to_string(setAside) + " file(s) set aside in " +
                            sidata::DataManager::setAsideDirectory(outDirectory) + ", not sent",
                        kStatusLevelNotice, logModule);
    if (dataSent)
        (void)WebServicesSendUrl(WEB_SERVICES_ACTION_UPLOADDATA, ftpConnection, ""); // informative only
    U_LogNotice(logModule, "Data acquisition management -> done\n");
    return !exchange.linkLost;
}

void Vorna::ftpV1Alarms(std::shared_ptr<FtpConnection> ftpConnection) {
    U_ASSERT(ftpConnection->m_statusManagement != nullptr);
    if (ftpConnection->m_statusManagement)
        ftpConnection->m_statusManagement->log("Alarms management...", kStatusLevelNotice);

    sidata::AlarmsManager* alarms = sidata::AlarmsManager::getConcreteInstance();
    const int server = ftpConnection->m_server;
    DataExchange exchange;
    // One file per exchange: alarms filed meanwhile go with the next one.
    bool sent = PutKind<false, sidata::DataOutAlarms>(
        *ftpConnection, "ftpV1Alarms", ConnectionLogModule(*ftpConnection, m_logModule), exchange,
        [&](const std::set<std::string>&) { return alarms->getAlarmsOut(ftpConnection); },
        [&](bool ok, std::shared_ptr<sidata::DataOutAlarms> out) {
            (void)alarms->alarmsTransferred(ok, server, out);
            return std::shared_ptr<sidata::DataOutAlarms>();
        });
    if (sent)
        (void)WebServicesSendUrl(WEB_SERVICES_ACTION_UPLOADALARM, ftpConnection, ""); // informative only
    U_LogNotice(ConnectionLogModule(*ftpConnection, m_logModule), "Alarms management -> done\n");
}

} // namespace platform
