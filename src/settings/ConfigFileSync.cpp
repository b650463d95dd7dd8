// The two-way exchange of a configuration file with its V1 copy on a file server, driven by the
// change counters of the header and the server-side stamp of the copy last sent or fetched
// ("remoteTimeStamp"):
//
//   remote date | first server and date differs | neverGetRemote | local change | action
//   ------------+-------------------------------+----------------+--------------+---------------
//   not 0       | yes                           | false          | no           | GET_REMOTE
//   not 0       | yes                           | false          | yes          | both changed (**)
//   not 0       | yes                           | true           | yes          | SEND_LOCAL (*)
//   not 0       | no                            | any            | yes          | SEND_LOCAL (*)
//   not 0       | any other row                 |                | no           | NO_ACTION
//   0           | any                           | any            | any          | SEND_LOCAL (*)
//
// (*) when isValidToSendLocal(), else NO_ACTION; and NO_ACTION when no out file is written.
// (**) a local change not sent yet is never lost to the server's copy: the server cannot have
// written it after seeing that change. A file that merges takes the copy (GET_REMOTE) with its
// local changes added, and the merged content is sent when the exchange completes; any other
// file keeps its local change and sends it (*). No local time is compared with the server's:
// the two clocks need not agree. Before the file's first exchange with the server (no stamp
// and no sent counter recorded) the server's copy is taken (GET_REMOTE), unless the file merges
// or counts only the operator's changes.
// "local change" means "cptModified" differs from the connection's server's sent counter.
//
// The file's mutex (getMutex) is held only while deciding and while recording; transfers run without it.
#include "foundation/base/Assert.h"
#include "settings/ConfigCheckResult.h"
#include "settings/ConfigFile.h"
#include "settings/ConfigHeader.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"

#include "foundation/base/File.h"
#include "foundation/utils/Exceptions.h"

namespace platform {

namespace {

constexpr int kNotice = 5;

void Log(const ConfigFile::ConnectionPtr& connection, const std::string& text) {
    if (connection && connection->m_statusManagement)
        connection->m_statusManagement->log(text, kNotice);
}

bool IsFirstServer(const ConfigFile::ConnectionPtr& connection) {
    return connection->m_serverConfig && connection->m_serverConfig->m_serverNumber == 0;
}

int64_t& SentCounter(ConfigHeader& header, const ConfigFile::ConnectionPtr& connection) {
    return connection->m_server == 0 ? header.m_cptSentServer1 : header.m_cptSentServer2;
}

} // namespace

bool ConfigFile::hasLocalChange(const ConnectionPtr& ftpConnection) {
    LockScope lock(getMutex());
    return m_configHeader->m_cptModified != SentCounter(*m_configHeader, ftpConnection);
}

std::shared_ptr<ConfigCheckResult> ConfigFile::checkRemoteChange(ConnectionPtr ftpConnection, unsigned int remoteDate) {
    auto result = std::make_shared<ConfigCheckResult>();
    result->remoteDate = remoteDate;
    result->fileType = getConfigFileType();
    {
        LockScope lock(getMutex());
        const ConfigHeader& header = *m_configHeader;
        const bool localChange = header.m_cptModified != SentCounter(*m_configHeader, ftpConnection);
        const bool remoteChanged = remoteDate != 0 && IsFirstServer(ftpConnection) &&
                                   static_cast<int64_t>(remoteDate) != header.m_remoteTimeStamp;
        const bool mayGetRemote = remoteChanged && !neverGetRemote();
        const bool exchangedBefore = header.m_remoteTimeStamp != 0 || SentCounter(*m_configHeader, ftpConnection) != 0;
        const bool merges = mergesWithRemote();
        result->bothChanged = mayGetRemote && localChange && (exchangedBefore || merges || countsOnlyOperatorChanges());
        if (mayGetRemote && (!result->bothChanged || merges)) {
            result->action = ConfigCheckResult::GET_REMOTE;
            result->merged = result->bothChanged;
        } else if ((remoteDate == 0 || localChange) && isValidToSendLocal()) {
            result->action = ConfigCheckResult::SEND_LOCAL;
        } else {
            result->action = ConfigCheckResult::NO_ACTION;
        }
    }
    if (result->action == ConfigCheckResult::SEND_LOCAL) {
        result->outFile = createV1FtpOutFile(ftpConnection);
        if (!result->outFile)
            result->action = ConfigCheckResult::NO_ACTION;
    }
    return result;
}

namespace {

// Puts the out file written for a send and reads the server copy's time back: 0 when either
// failed. A cancelled transfer throws.
uint32_t PutAndReadStamp(const ConfigFile::ConnectionPtr& connection, const std::string& dir, const std::string& name) {
    const int err = connection->putFile(dir, connection->getTmpOutDir(), name, true);
    if (err == EWCANCELED)
        throw UtilsCpp::CanceledException(std::string_view());
    return err != 0 ? 0 : static_cast<uint32_t>(connection->getLastChangeQuietly(dir, name));
}

// What the web log says of a file changed on both sides.
void LogBothChanged(const ConfigFile::ConnectionPtr& connection, const std::string& name,
                    const ConfigCheckResult& result) {
    const std::string what = name + " changed here and on the server since the last exchange: ";
    if (result.action == ConfigCheckResult::GET_REMOTE)
        Log(connection, what + (result.merged ? "the server's copy is taken with the local changes it lacks, then sent"
                                              : "the server's copy is taken, it lacks none of the local changes"));
    else if (result.action == ConfigCheckResult::SEND_LOCAL)
        Log(connection, what + "the local changes are kept and sent");
    else
        Log(connection, what + "the local changes are kept");
}

} // namespace

std::shared_ptr<ConfigCheckResult> ConfigFile::ftpSynchroV1(ConnectionPtr ftpConnection, bool reportMissingRemote) {
    const std::string name = getV1FtpFileName(ftpConnection);
    const std::string dir = getV1FtpPath(ftpConnection);
    Log(ftpConnection, "Checking " + name);
    unsigned int remoteDate = 0;
    bool missing = false;
    try {
        remoteDate = static_cast<uint32_t>(ftpConnection->getLastChangeThrowing(dir, name));
    } catch (const UtilsCpp::RemoteFileNotFoundException&) {
        missing = true;
    }
    std::shared_ptr<ConfigCheckResult> result = checkRemoteChange(ftpConnection, remoteDate);
    U_ASSERT(!neverGetRemote() || result->action != ConfigCheckResult::GET_REMOTE);
    U_ASSERT(isValidToSendLocal() || result->action != ConfigCheckResult::SEND_LOCAL);
    if (result->bothChanged && result->action != ConfigCheckResult::GET_REMOTE)
        LogBothChanged(ftpConnection, name, *result);
    switch (result->action) {
    case ConfigCheckResult::GET_REMOTE: {
        Log(ftpConnection, "Getting remote changes");
        bool fetched = false;
        try {
            if (isV1FileText())
                ftpConnection->getTextFile(dir, ftpConnection->getTmpInDir(), name);
            else
                ftpConnection->getBinaryFile(dir, ftpConnection->getTmpInDir(), name);
            fetched = true;
        } catch (...) {
            Log(ftpConnection, "Errors in remote connection, keep local");
        }
        if (fetched && !getFutureConfigFromV1File(ftpConnection, result->remoteDate)) {
            Log(ftpConnection, "Errors in remote file, keep local");
            fetched = false;
        }
        if (!fetched) {
            getFutureConfigFromLocal(ftpConnection);
            result->success = false;
        } else if (result->merged) {
            // Nothing added: the server's copy holds every local change, and nothing is sent back.
            result->merged = mergeLocalIntoFutureConfig(ftpConnection);
            LogBothChanged(ftpConnection, name, *result);
        }
        break;
    }
    case ConfigCheckResult::SEND_LOCAL: {
        Log(ftpConnection, "Sending local changes");
        getFutureConfigFromLocal(ftpConnection);
        result->remoteDate = PutAndReadStamp(ftpConnection, dir, name);
        if (result->remoteDate == 0)
            result->success = false;
        break;
    }
    default:
        Log(ftpConnection, missing && reportMissingRemote ? "Remote file not found" : "No change");
        getFutureConfigFromLocal(ftpConnection);
        break;
    }
    ftpConnection->m_configCheckResults[name] = result;
    return result;
}

void ConfigFile::finalizeFtpSynchroV1(ConnectionPtr ftpConnection, std::shared_ptr<ConfigCheckResult> result) {
    U_ASSERT(ftpConnection);
    U_ASSERT(result);
    if (!ftpConnection || !result)
        return;
    const std::string name = getV1FtpFileName(ftpConnection);
    int64_t sentValue = 0;
    if (result->action == ConfigCheckResult::GET_REMOTE) {
        if (!name.empty()) {
            const std::string tmp = ftpConnection->getTmpInDir() + "/" + name;
            (void)U_FileRemoveEx(tmp.c_str(), false); // the copy may never have arrived
        }
    } else if (result->action == ConfigCheckResult::SEND_LOCAL) {
        Log(ftpConnection, "Local changes sent " + name);
        if (result->outFile) {
            const std::string local = result->outFile->m_dir + "/" + result->outFile->m_fileName;
            (void)U_FileRemoveEx(local.c_str(), false); // a leftover is cleaned with the directory
            sentValue = result->outFile->cptModified;
        }
    } else {
        return;
    }
    {
        // The raise and the record are one step under the mutex, so that a save by the owner
        // cannot slip between them.
        LockScope lock(getMutex());
        if (result->action == ConfigCheckResult::GET_REMOTE) {
            const bool inStep =
                !result->merged && m_configHeader->m_cptModified == SentCounter(*m_configHeader, ftpConnection);
            m_configHeader->m_cptModified += 1;
            sentValue = m_configHeader->m_cptModified;
            // A copy refused or not fetched is judged again at the next exchange: this raise is
            // no local change of this server's that would keep that copy out.
            if (!result->success && inStep)
                SentCounter(*m_configHeader, ftpConnection) = sentValue;
        }
        if (!result->success)
            return; // a raised counter then reaches the disk with the next save
        // A merged copy was seen, but what is in force is not on the server yet: the local
        // change stays pending until the send below has been recorded.
        recordExchange(ftpConnection, result->remoteDate, result->merged ? nullptr : &sentValue);
    }
    if (result->merged)
        sendMerged(ftpConnection, name);
}

void ConfigFile::sendMerged(const ConnectionPtr& ftpConnection, const std::string& name) {
    Log(ftpConnection, "Sending merged changes");
    std::shared_ptr<FtpOutFile> out = createV1FtpOutFile(ftpConnection);
    if (!out)
        return;
    const std::string local = out->m_dir + "/" + out->m_fileName;
    uint32_t stamp = 0;
    try {
        stamp = PutAndReadStamp(ftpConnection, getV1FtpPath(ftpConnection), name);
    } catch (...) {
        (void)U_FileRemoveEx(local.c_str(), false);
        throw;
    }
    (void)U_FileRemoveEx(local.c_str(), false);
    if (stamp == 0) {
        Log(ftpConnection, "Sending merged changes failed: they are sent at the next exchange");
        return;
    }
    Log(ftpConnection, "Local changes sent " + name);
    const int64_t sentValue = out->cptModified;
    LockScope lock(getMutex());
    recordExchange(ftpConnection, stamp, &sentValue);
}

void ConfigFile::recordExchange(const ConnectionPtr& ftpConnection, uint32_t remoteDate, const int64_t* sentValue) {
    const int64_t before[] = {m_configHeader->m_remoteTimeStamp, SentCounter(*m_configHeader, ftpConnection)};
    if (IsFirstServer(ftpConnection))
        m_configHeader->m_remoteTimeStamp = remoteDate;
    if (sentValue != nullptr)
        SentCounter(*m_configHeader, ftpConnection) = *sentValue;
    try {
        saveConfig(false);
    } catch (...) {
        // Not recorded: the next connection decides again from the counters as they were.
        m_configHeader->m_remoteTimeStamp = before[0];
        SentCounter(*m_configHeader, ftpConnection) = before[1];
        throw;
    }
}

} // namespace platform
