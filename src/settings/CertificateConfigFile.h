// One certificate or key file of the TLS servers, kept in step with the server's certificate
// directory ("dir_cert", "/CERT" by default) by the two-way exchange of configuration files. Its
// configuration file "./data/config/certificates/<name>.json" holds only the framework header
// (the change counters and the remote time stamp); the certificate itself,
// "./data/certificates/<name>", is copied byte for byte and never parsed.
//
// The name comes from the server settings: it must be a plain name, as it becomes part of two
// local paths and of a remote one. Certificate copies written here get mode 0600 (a key is a
// secret).
//
// Ownership and threads: an object lives for one exchange of one file and is used by the thread
// that runs it; the caller serialises the exchanges of one name.
#pragma once

#include "settings/ConfigFile.h"

#include <memory>
#include <string>

namespace platform {

class CertificateConfigFile : public ConfigFile {
public:
    // Throws UtilsCpp::InvalidArgumentException for a name that is not plain (an empty one also
    // reports the assertion "!fileName.empty()"). Nothing is read.
    CertificateConfigFile(std::string fileName, int logModule);

    // "./data/certificates/" + the name.
    std::string getCertificatePath() const;

    // The server's certificate directory, "dir_cert" of the connection's server settings.
    std::string getV1FtpPath(ConnectionPtr ftpConnection) override;
    std::string getV1FtpFileName(ConnectionPtr ftpConnection) override;
    bool isValid() const override { return true; }
    bool isValidToSendLocal() const override { return true; }
    // A copy of the local certificate in the connection's temporary outbound directory, carrying
    // the header's "cptModified"; null (nothing to send) when there is no local certificate. A
    // local certificate that cannot be copied throws UtilsCpp::FileSystemException.
    std::shared_ptr<FtpOutFile> createV1FtpOutFile(ConnectionPtr ftpConnection) override;
    // The downloaded copy is taken as it is: true, unless it is empty (logged; the local copy
    // stays).
    bool getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int remoteDate) override;
    void getFutureConfigFromLocal(ConnectionPtr ftpConnection) override;
    // Creates the folder of the counter files, which the first save of a name needs.
    void preSaveConfig() override;

    // Puts the copy fetched into the connection's temporary inbound directory in place of the
    // local certificate (replaced atomically, mode 0600), when the exchange took the server's
    // copy. Throws UtilsCpp::FileSystemException when it cannot be read or written; the local
    // certificate then stays as it was.
    void takeRemoteCopy(ConnectionPtr ftpConnection);

private:
    std::string m_fileName;
    int m_logModule;
};

} // namespace platform
