// The procedural HTTP and HTTPS client.
//
// One client record serves one server, addressed by a base URL beginning with "http://" or
// "https://"; a request URL is the base URL joined with a remote path (one "/" between). The
// record keeps a libcurl easy handle, so successive requests reuse the connection.
//
// Every answer whose status lies outside 200 to 205 is a failure with 63000 plus the status as
// result (3xx and 206 included); transport failures are 63000 plus libcurl's code, or 30025 for a
// cancelled and 30027 for a timed-out GET, PUT, DELETE or request without body.
//
// An answer body goes to "<localPath>.tmp" and is put in place of the local file only when the
// transfer is complete and its status successful; otherwise the temporary file is removed and the
// local file stays as it was. With `replace` false an existing local file gives 30122 before any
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
int U_HttpClientLibInit();
int U_HttpClientLibUnInit();

// Prepares the record for a base URL ("http://" or "https://", case-sensitive, else 30003); port 0
// keeps the URL's port or the scheme's default; user and password may be null. 30001 out of
// memory. On failure the record holds no handle and no URL.
int U_HttpClientInitEx(U_HttpClientImpl* client, const char* url, const char* user, const char* password,
                       uint16_t port);
int U_HttpClientInit(U_HttpClientImpl* client, const char* url);
// Closes the handle and frees the URL copy; 30003 when there is no handle.
int U_HttpClientDestroy(U_HttpClientImpl* client);

// The User-Agent of the POST requests of every client, "Wget/1.9.1" unless set. The pointer is
// kept, not the text: the caller keeps the text alive. Set it once, before clients are used.
void U_HttpClientSetUserAgent(const char* userAgent);
int U_HttpClientSetContentMd5(U_HttpClientImpl* client, bool on);
// 0: redirections are not followed (the 3xx status is the answer); above 0: up to that many are
// followed, a POST staying a POST. 30003 for a negative count.
int U_HttpClientSetAcceptRedirections(U_HttpClientImpl* client, int maxRedirections);
// Verification of the server's certificate and host name, both on or both off.
int U_HttpClientSetSslVerifyHostIdentity(U_HttpClientImpl* client, bool on);
int U_HttpClientSetVerbose(U_HttpClientImpl* client, int verbose);

// GET into localPath (see above).
int U_HttpClientGet(U_HttpClientImpl* client, const char* remotePath, const char* localPath, bool replace);
// The same, cancelled (30025) when terminate becomes readable; 30003 for U_WAITHANDLE_INVALID.
int U_HttpClientGetInterruptible(U_HttpClientImpl* client, const char* remotePath, const char* localPath, bool replace,
                                 int terminate);
// PUT of the local file (30121 when missing); the answer body is discarded. remotePath must not
// end with "/" (30003). terminate may be U_WAITHANDLE_INVALID.
int U_HttpClientPut(U_HttpClientImpl* client, const char* localPath, const char* remotePath);
int U_HttpClientPutInterruptible(U_HttpClientImpl* client, const char* localPath, const char* remotePath,
                                 int terminate);
int U_HttpClientDelete(U_HttpClientImpl* client, const char* remotePath);

// POST of a text (null: an empty body); the answer goes to localPath. A time-out of the POST
// operations is 63028.
int U_HttpClientPostRequest(U_HttpClientImpl* client, const char* remotePath, const char* body, const char* localPath,
                            bool replace);
// POST of a file's content (30121 when missing) with "Content-Type: <contentType>", or
// "application/octet-stream" for a null or empty one; "Content-Encoding: gzip" when a content type
// is given and the file's name ends with ".gz"; "Content-MD5: <32 hexadecimal digits>" when the
// client is set so.
int U_HttpClientPostRequestFile(U_HttpClientImpl* client, const char* remotePath, const char* filePath,
                                const char* contentType, const char* localPath, bool replace);
// POST of a multipart form with one file part named "sentfile" (its file name the file's base name).
int U_HttpClientPostMultipartRequestFile(U_HttpClientImpl* client, const char* remotePath, const char* filePath,
                                         const char* localPath, bool replace);

// The Last-Modified time in seconds since 1970; 30005 when the answer has none.
int U_HttpClientGetLastModified(U_HttpClientImpl* client, const char* remotePath, int32_t* date);
// The Content-Length; 30005 when the answer has none or one of 4 GiB or more.
int U_HttpClientGetContentLength(U_HttpClientImpl* client, const char* remotePath, uint32_t* length);
// A request without body: *exists true for a successful status; false with 0 for 404, 301 and
// 302; false with the status for any other failure.
int U_HttpClientContentExists(U_HttpClientImpl* client, const char* remotePath, bool* exists);

// libcurl's text for a code from 63000 to 63099.
const char* U_HttpClientStrError(int code);
