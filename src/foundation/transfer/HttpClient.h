// The procedural HTTP and HTTPS client.
//
// One client record serves one server, addressed by a base URL beginning with "http://" or
// "https://"; a request URL is the base URL joined with a remote path (one "/" between). The
// record keeps a libcurl easy handle, so successive requests reuse the connection.
//
// Every answer whose status lies outside 200 to 205 is a failure with 63000 plus the status as
// result (3xx and 206 included); transport failures are 63000 plus libcurl's code, or EWCANCELED for a
// cancelled and EWTIMEDOUT for a timed-out GET, PUT, DELETE or request without body.
//
// An answer body goes to "<localPath>.tmp" and is put in place of the local file only when the
// transfer is complete and its status successful; otherwise the temporary file is removed and the
// local file stays as it was. With `replace` false an existing local file gives EWEXISTS before any
// request is sent.
//
// The server's certificate and host name are verified unless U_HttpClientSetSslVerifyHostIdentity
// turns that off. Followed redirections stay within HTTP and HTTPS, and a client whose base URL is
// "https://" follows only to "https://". libcurl's trace never shows a password or the value of an
// Authorization header.
//
// A record is used by one thread at a time; another thread may cancel an interruptible
// operation by signalling its terminate handle.
#pragma once

#include <cstdint>
#include <curl/curl.h>

struct U_HttpClientImpl {
    CURL* curl;       // owned; null when not initialised or destroyed
    int opTimeoutSec; // operation time-out in seconds, 90 after initialisation
    char* url;        // owned copy of the base URL
    bool contentMd5;  // U_HttpClientPostRequestFile adds a Content-MD5 header
};

// One use of the libcurl library each.
[[nodiscard]] int U_HttpClientLibInit();
[[nodiscard]] int U_HttpClientLibUnInit();

// Prepares the record for a base URL ("http://" or "https://", case-sensitive, else EWINVAL); port 0
// keeps the URL's port or the scheme's default; user and password may be null. EWNOMEM out of
// memory. On failure the record holds no handle and no URL.
[[nodiscard]] int U_HttpClientInitEx(U_HttpClientImpl* client, const char* url, const char* user, const char* password,
                                     uint16_t port);
[[nodiscard]] int U_HttpClientInit(U_HttpClientImpl* client, const char* url);
// Closes the handle and frees the URL copy; EWINVAL when there is no handle.
[[nodiscard]] int U_HttpClientDestroy(U_HttpClientImpl* client);

// The User-Agent of the POST requests of every client, "Wget/1.9.1" unless set. The pointer is
// kept, not the text: the caller keeps the text alive. Set it once, before clients are used.
void U_HttpClientSetUserAgent(const char* userAgent);
[[nodiscard]] int U_HttpClientSetContentMd5(U_HttpClientImpl* client, bool on);
// 0: redirections are not followed (the 3xx status is the answer); above 0: up to that many are
// followed, a POST staying a POST. EWINVAL for a negative count.
[[nodiscard]] int U_HttpClientSetAcceptRedirections(U_HttpClientImpl* client, int maxRedirections);
// Verification of the server's certificate and host name, both on or both off.
[[nodiscard]] int U_HttpClientSetSslVerifyHostIdentity(U_HttpClientImpl* client, bool on);
[[nodiscard]] int U_HttpClientSetVerbose(U_HttpClientImpl* client, int verbose);

// GET into localPath (see above).
[[nodiscard]] int U_HttpClientGet(U_HttpClientImpl* client, const char* remotePath, const char* localPath,
                                  bool replace);
// The same, cancelled (EWCANCELED) when terminate becomes readable; EWINVAL for U_WAITHANDLE_INVALID.
[[nodiscard]] int U_HttpClientGetInterruptible(U_HttpClientImpl* client, const char* remotePath, const char* localPath,
                                               bool replace, int terminate);
// The same with a limit (maxBytes not 0): a larger body gives EWRANGE, refused on the length the
// server announces, else stopped once it passes the limit; nothing is put in place. terminate
// may be U_WAITHANDLE_INVALID.
[[nodiscard]] int U_HttpClientGetBounded(U_HttpClientImpl* client, const char* remotePath, const char* localPath,
                                         bool replace, uint64_t maxBytes, int terminate);
// PUT of the local file (EWNOFILE when missing); the answer body is discarded. remotePath must not
// end with "/" (EWINVAL). terminate may be U_WAITHANDLE_INVALID.
[[nodiscard]] int U_HttpClientPut(U_HttpClientImpl* client, const char* localPath, const char* remotePath);
[[nodiscard]] int U_HttpClientPutInterruptible(U_HttpClientImpl* client, const char* localPath, const char* remotePath,
                                               int terminate);
[[nodiscard]] int U_HttpClientDelete(U_HttpClientImpl* client, const char* remotePath);

// POST of a text (null: an empty body); the answer goes to localPath. A time-out of the POST
// operations is 63028.
[[nodiscard]] int U_HttpClientPostRequest(U_HttpClientImpl* client, const char* remotePath, const char* body,
                                          const char* localPath, bool replace);
// POST of a file's content (EWNOFILE when missing) with "Content-Type: <contentType>", or
// "application/octet-stream" for a null or empty one; "Content-Encoding: gzip" when a content type
// is given and the file's name ends with ".gz"; "Content-MD5: <32 hexadecimal digits>" when the
// client is set so.
[[nodiscard]] int U_HttpClientPostRequestFile(U_HttpClientImpl* client, const char* remotePath, const char* filePath,
                                              const char* contentType, const char* localPath, bool replace);
// POST of a multipart form with one file part named "sentfile" (its file name the file's base name).
[[nodiscard]] int U_HttpClientPostMultipartRequestFile(U_HttpClientImpl* client, const char* remotePath,
                                                       const char* filePath, const char* localPath, bool replace);

// The Last-Modified time in seconds since 1970; EWRANGE when the answer has none.
[[nodiscard]] int U_HttpClientGetLastModified(U_HttpClientImpl* client, const char* remotePath, int32_t* date);
// The Content-Length; EWRANGE when the answer has none or one of 4 GiB or more.
[[nodiscard]] int U_HttpClientGetContentLength(U_HttpClientImpl* client, const char* remotePath, uint32_t* length);
// A request without body: *exists true for a successful status; false with 0 for 404, 301 and
// 302; false with the status for any other failure.
[[nodiscard]] int U_HttpClientContentExists(U_HttpClientImpl* client, const char* remotePath, bool* exists);

// libcurl's text for a code from 63000 to 63099.
const char* U_HttpClientStrError(int code);
