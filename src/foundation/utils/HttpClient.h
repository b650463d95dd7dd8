// One HTTP or HTTPS client record of the base library as an object whose operations throw.
//
// The HTTP twin of FtpClient: the object either prepares and closes its own record (connecting
// constructor) or forwards to a record that its caller owns and destroys (wrapping constructor).
// Every failing status becomes an exception whose text names the operation and the file: a
// cancelled transfer a CanceledException, a resource answered 404, 301 or 302 (Get,
// GetLastModified) a RemoteFileNotFoundException, an answer without date (GetLastModified) a
// RemoteFileHasNoProperty, anything else an IOException with the status as code (63000 plus
// the HTTP status for a refused request).
//
// A download replaces the local file only when complete and answered with success. The server's
// certificate and host name are verified unless SetSslVerifyHostIdentity(false).
//
// Views handed to the object should end on a NUL character, since they go unchanged to the base
// library (the constructor asserts it; a view that does not is copied first). One object is used
// by one thread at a time; another thread may signal the cancel event of a running
// interruptible operation.
#pragma once

#include "foundation/transfer/HttpClient.h"

#include <cstdint>
#include <string_view>

namespace UtilsCpp {

class Event;

class HttpClient {
public:
    // Prepares an own record for the base URL ("http://" or "https://"); port 0 keeps the URL's.
    // An empty login means no credentials. Throws IOException with the status when that fails.
    HttpClient(std::string_view hostname, std::string_view login, std::string_view password, unsigned short port);
    // Works on the caller's record, which must outlive the object. Throws
    // InvalidArgumentException for a null record.
    explicit HttpClient(U_HttpClientImpl* handler);
    // Destroys an own record; never throws.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Verification of the server's certificate and host name, both on or both off.
    void SetSslVerifyHostIdentity(bool verify);

    // False for a resource answered 404, 301 or 302; throws IOException on any other failure.
    bool ContentExists(std::string_view path);
    void Delete(std::string_view path);
    void Put(std::string_view localFilePath, std::string_view remoteFilePath);
    void Put(std::string_view localFilePath, std::string_view remoteFilePath, Event& cancel);
    // Downloads through "<localFilePath>.tmp"; replace allows overwriting an existing local file.
    void Get(std::string_view remoteFilePath, std::string_view localFilePath, bool replace);
    void Get(std::string_view remoteFilePath, std::string_view localFilePath, bool replace, Event& cancel);
    // A download of at most maxBytes (not 0): a larger body throws IOException with EWRANGE, and
    // nothing is put in place; cancellable when cancel is not null.
    void GetBounded(std::string_view remoteFilePath, std::string_view localFilePath, bool replace, uint64_t maxBytes,
                    Event* cancel);
    // The Last-Modified time, seconds since 1970.
    int32_t GetLastModified(std::string_view path);

private:
    U_HttpClientImpl m_impl{};
    U_HttpClientImpl* m_handler = nullptr;
};

} // namespace UtilsCpp
