// The certificate and key files of the TLS servers: the files handed over with a server's
// settings (by the web page and the REST interface), the web page's Base64 hand-over and the
// certificate step of the V1 configuration exchange. All hold m_configMutex while they write, so a
// file is never written by two at once.
#include "platform/Vorna.h"

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "platform/CertificateText.h"
#include "settings/CertificateConfigFile.h"
#include "settings/ConfigCheckResult.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "settings/VornaConfigGroup.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace platform {

namespace {

constexpr const char* kCertificateDir = "./data/certificates";
constexpr mode_t kPrivateMode = 0600;

// A private key goes from the server to the board, never the other way: the board never offers
// its local copy, so the server's copy is only ever taken.
class ReceiveOnlyCertificateFile : public CertificateConfigFile {
public:
    using CertificateConfigFile::CertificateConfigFile;
    bool isValidToSendLocal() const override { return false; }
};

[[noreturn]] void ThrowNotSaved(const std::string& text) {
    throw UtilsCpp::IOException("Error decoding or saving certificate " + std::string(CertificateTextName(text)), -1);
}

void WriteCertificate(const CertificateText& cert) {
    if (!U_DirExists(kCertificateDir) && U_DirCreate(kCertificateDir) != 0)
        throw UtilsCpp::FileSystemException(std::string("Cannot create ") + kCertificateDir, EWIO);
    const std::string path = std::string(kCertificateDir) + "/" + cert.name;
    int status = U_FileReplaceAtomic(path.c_str(), cert.content.data(), cert.content.size(), kPrivateMode);
    // A file that was there keeps its mode through the replacement: narrow it too.
    if (status == 0)
        status = U_FileSetMode(path.c_str(), kPrivateMode);
    if (status != 0)
        throw UtilsCpp::FileSystemException("Cannot write " + path, status);
}

// Writes the file and raises its change counter, so the next V1 exchange of each server sends it.
void WriteCertificateAndCount(const CertificateText& cert, int logModule) {
    WriteCertificate(cert);
    CertificateConfigFile config(cert.name, logModule);
    config.readConfig();
    config.saveConfig(true);
}

// A file as it stood before a hand-over replaced it: put back when the settings are refused.
struct FileBefore {
    std::string path;
    bool existed = false;
    std::string bytes;
    mode_t mode = kPrivateMode;
};

FileBefore Keep(const std::string& path) {
    FileBefore before;
    before.path = path;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            throw UtilsCpp::FileSystemException("Cannot read " + path, EWIO);
        return before;
    }
    std::ifstream in(path, std::ios::binary);
    before.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        throw UtilsCpp::FileSystemException("Cannot read " + path, EWIO);
    before.existed = true;
    before.mode = info.st_mode & 07777;
    return before;
}

// A failure is only logged: the refusal that led here is what the caller reports.
void PutBack(const FileBefore& before, int logModule) {
    int status = 0;
    if (before.existed) {
        status = U_FileReplaceAtomic(before.path.c_str(), before.bytes.data(), before.bytes.size(), before.mode);
        if (status == 0)
            status = U_FileSetMode(before.path.c_str(), before.mode);
    } else if (U_FileExists(before.path.c_str())) {
        status = U_FileRemoveEx(before.path.c_str(), false);
    }
    if (status != 0)
        U_LogErr(static_cast<unsigned>(logModule), "Putting back %s failed (%d): check it by hand\n",
                 before.path.c_str(), status);
}

void PutBackAll(const std::vector<FileBefore>& files, int logModule) {
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        PutBack(*it, logModule);
}

// The certificate names of the first of the two servers that names some, each with whether it is
// the key of that server.
struct CertificateName {
    std::string name;
    bool privateKey;
};

std::vector<CertificateName> CertificatesOf(const std::shared_ptr<VornaConfigGroup>& group) {
    std::vector<CertificateName> list;
    if (!group)
        return list;
    for (const auto& server : group->m_serverConfigs) {
        if (!server)
            continue;
        const std::vector<std::string> names = server->getCertificateFiles();
        U_ASSERT(names.empty() || list.empty()); // one server only names certificates
        if (!list.empty())
            continue;
        for (const std::string& name : names)
            list.push_back({name, name == server->m_mqtt.m_keyFile});
    }
    return list;
}

std::string Joined(const std::vector<CertificateName>& list) {
    std::string text;
    for (const CertificateName& entry : list)
        text += (text.empty() ? "" : ", ") + entry.name;
    return text;
}

} // namespace

std::string Vorna::saveCertificateFromBase64(const std::string& text, int logModule) {
    LockScope lock(m_configMutex);
    CertificateText cert;
    if (!ParseCertificateText(text, cert))
        ThrowNotSaved(text);
    try {
        WriteCertificateAndCount(cert, logModule);
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(logModule), "Saving certificate %s failed: %s\n", cert.name.c_str(), e.what());
        ThrowNotSaved(text);
    }
    U_LogNotice(static_cast<unsigned>(logModule), "Certificate saved %s\n", cert.name.c_str());
    return cert.name;
}

void Vorna::setServerConfigWithCertificates(int serverIndex, std::shared_ptr<rsi::ServerConfig> record,
                                            const std::vector<CertificateText>& files, int logModule) {
    if (!record)
        throw UtilsCpp::InvalidArgumentException("No server settings");
    record->setCoherentConfig();
    // Refused before any certificate file is written; what the save leaves as in force is not
    // judged.
    record->checkFieldsOver(ConfigManager::getConcreteInstance()->getServerConfig(serverIndex).get());
    for (const std::string* field : {&record->m_mqtt.m_caCertFile, &record->m_mqtt.m_certFile, &record->m_mqtt.m_keyFile})
        if (!rsi::ServerConfig::isCertificateFileName(*field))
            throw UtilsCpp::InvalidArgumentException("Invalid certificate " + std::string(CertificateTextName(*field)));
    // Only the files the coherent record names are written: a type without certificates, or a
    // field its type does not use, takes none.
    const std::vector<std::string> named = record->getCertificateFiles();
    std::vector<const CertificateText*> written;
    for (const CertificateText& file : files) {
        if (std::find(named.begin(), named.end(), file.name) == named.end())
            continue;
        if (!U_FileNameIsPlain(file.name) || file.content.empty() || file.content.size() > kMaxCertificateBytes)
            throw UtilsCpp::InvalidArgumentException("Invalid certificate " + file.name);
        written.push_back(&file);
    }
    std::vector<FileBefore> before;
    {
        LockScope lock(m_configMutex);
        const CertificateText* current = nullptr;
        try {
            for (const CertificateText* file : written) {
                current = file;
                CertificateConfigFile config(file->name, logModule);
                const bool kept = std::any_of(before.begin(), before.end(), [&](const FileBefore& f) {
                    return f.path == config.getCertificatePath();
                });
                if (!kept) {
                    before.push_back(Keep(config.getCertificatePath()));
                    before.push_back(Keep(config.getPath()));
                }
                WriteCertificateAndCount(*file, logModule);
            }
        } catch (const std::exception& e) {
            U_LogErr(static_cast<unsigned>(logModule), "Saving certificate %s failed: %s\n", current->name.c_str(),
                     e.what());
            PutBackAll(before, logModule);
            ThrowNotSaved(current->name);
        }
    }
    try {
        ConfigManager::getConcreteInstance()->setServerConfig(serverIndex, record);
    } catch (...) {
        LockScope lock(m_configMutex);
        PutBackAll(before, logModule);
        throw;
    }
    for (const CertificateText* file : written)
        U_LogNotice(static_cast<unsigned>(logModule), "Certificate saved %s\n", file->name.c_str());
}

void Vorna::synchroCertificates(std::shared_ptr<FtpConnection> connection) {
    U_ASSERT(connection && connection->m_statusManagement);
    const unsigned logModule = static_cast<unsigned>(m_logModule);
    U_LogNotice(logModule, "Sync certificates...\n");
    const std::vector<CertificateName> list = CertificatesOf(connection->m_futureConfigGroup);
    U_LogDebug(logModule, "Certificates to sync : %s\n", Joined(list).c_str());
    LockScope lock(m_configMutex);
    for (const CertificateName& entry : list) {
        U_LogNotice(logModule, "Sync %s ...\n", entry.name.c_str());
        std::unique_ptr<CertificateConfigFile> config;
        try {
            config = entry.privateKey ? std::make_unique<ReceiveOnlyCertificateFile>(entry.name, m_logModule)
                                      : std::make_unique<CertificateConfigFile>(entry.name, m_logModule);
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            // Settings holding such a name are refused on receipt; one kept from before is skipped.
            connection->m_statusManagement->log(e.what(), 5);
            continue;
        }
        // One file's failure ends that file's exchange only: the others and the rest of the
        // configuration step still run.
        try {
            config->readConfig();
            auto result = config->ftpSynchroV1(connection, false);
            if (result->action == ConfigCheckResult::GET_REMOTE && result->success) {
                U_LogDebug(logModule, "Copy ftp certificate %s %s ...\n", connection->getTmpInDir().c_str(),
                           entry.name.c_str());
                try {
                    config->takeRemoteCopy(connection);
                } catch (const std::exception& e) {
                    // The local copy stays; not recorded, so the next exchange takes the server's again.
                    connection->m_statusManagement->log(std::string("Copy of certificate failed: ") + e.what(), 5);
                    result->success = false;
                }
            }
            config->finalizeFtpSynchroV1(connection, result);
        } catch (const UtilsCpp::CanceledException&) {
            throw;
        } catch (const std::exception& e) {
            connection->m_statusManagement->log("Sync of certificate " + entry.name + " failed: " + e.what(), 3);
            U_LogErr(logModule, "Sync %s failed: %s\n", entry.name.c_str(), e.what());
            continue;
        }
        U_LogNotice(logModule, "Sync %s -> done\n", entry.name.c_str());
    }
    U_LogNotice(logModule, "Sync certificates -> done\n");
}

} // namespace platform
