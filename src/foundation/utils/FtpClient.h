// One FTP or SFTP client record of the base library as an object whose operations throw.
//
// The object either prepares and closes its own record (connecting constructor) or forwards to
// a record that its caller owns and destroys (wrapping constructor). Every failing status
// becomes an exception whose text names the operation and the file: a cancelled transfer a
// CanceledException, a file the server does not have (Get, GetLastChangeDate) a
// RemoteFileNotFoundException, anything else an IOException with the status as code.
//
// Views handed to the object must end on a NUL character, because they go unchanged to the
// base library (asserted; a view that does not is copied first). Remote paths are in URL form:
// percent-encoded elements joined by "/". One object is used by one thread at a time; another
// thread may signal the cancel event of a running interruptible operation.
#pragma once

#include "foundation/transfer/FtpClient.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace UtilsCpp {

class Event;

// "[CURL error : <libcurl's text>. ]Thrown in <function>()[ for file <file>|<NULL>]": the libcurl
// part for statuses 63000 to 63099 only, the file part unless noFile.
std::string GetCurlExceptionMsg(const char* function, const char* file, int status, bool noFile);
std::string GetCurlExceptionMsg(const char* function, const std::string& file, int status, bool noFile);

class FtpClient {
public:
    // Prepares an own record for the base URL ("ftp://" or "sftp://"); port 0 keeps the URL's.
    // No connection is made yet. Throws IOException with the status when that fails.
    FtpClient(std::string_view hostname, std::string_view login, std::string_view password, unsigned short port);
    // Works on the caller's record, which must outlive the object. Throws
    // InvalidArgumentException for a null record.
    explicit FtpClient(U_FtpClientImpl* handler);
    // Destroys an own record (a close that takes 2 s or more is reported); never throws.
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    void Connect();
    void Connect(Event& cancel);
    // Ends an open FTP session with "QUIT" under its short limit; returns at once when the last
    // operation lost the session (a cancel, a time-out, a transport failure). The cancel form
    // throws CanceledException when the event ends the wait.
    void Disconnect();
    void Disconnect(Event& cancel);
    void SetSkipTmpFile(bool skip);
    void SetOpTimeout(unsigned seconds);
    // The folder of the SFTP known-hosts files, "./data/known_hosts" unless set; it takes
    // effect for the next connection.
    void SetKnownHostsDir(std::string_view dir);

    // False for a file the server says is absent; throws IOException on any other failure.
    bool FileExists(std::string_view filePath);
    void RemoveFile(std::string_view filePath);
    void Put(std::string_view localFilePath, std::string_view remoteFilePath);
    void Put(std::string_view localFilePath, std::string_view remoteFilePath, Event& cancel);
    // Seconds since 1970.
    int32_t GetLastChangeDate(std::string_view filePath);
    // Downloads through a temporary local file; replace allows overwriting an existing one.
    void Get(std::string_view remoteFilePath, std::string_view localFilePath, bool replace);
    void Get(std::string_view remoteFilePath, std::string_view localFilePath, bool replace, Event& cancel);
    // A download of at most maxBytes (not 0): a larger remote file throws IOException with
    // EWRANGE, and nothing is put in place; cancellable when cancel is not null.
    void GetBounded(std::string_view remoteFilePath, std::string_view localFilePath, bool replace, uint64_t maxBytes,
                    Event* cancel);

private:
    U_FtpClientImpl m_impl{};
    U_FtpClientImpl* m_handler = nullptr;
};

} // namespace UtilsCpp
