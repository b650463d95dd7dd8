// The common layer over libcurl's easy interface on which the FTP/SFTP and HTTP clients stand.
//
// It owns the process-wide libcurl initialisation, prepares an easy handle for a base URL, sets
// time-outs and the protocol trace, builds request URLs from the base URL and a remote path,
// makes transfers interruptible through a wait handle and carries out the transfers. Every
// outcome is one status of the library's code space: a cancelled transfer EWCANCELED, a time-out
// EWTIMEDOUT, every other libcurl result 63000 plus its code.
//
// Between two operations a handle is in its rest state: its URL is the client's base URL, its
// write function and data are cleared. Every operation sets what it needs, performs and puts
// the handle back, also on every failure path. This layer keeps no per-client state: the
// client records own the handles, and one handle is used by one thread at a time.
//
// A download never puts a partial file in place: it writes a temporary file beside the target
// ("<target>.tmp" and a unique suffix), flushes and syncs it, renames it over the target and
// syncs the directory. A failed download removes its temporary file and leaves the previous
// local file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <curl/curl.h>

constexpr unsigned GET_TYPE_FILE = 0;      // plain download (FTP RETR, SFTP read, HTTP GET)
constexpr unsigned GET_TYPE_HTTP_GET = 1;  // download forcing GET after a POST on the handle
constexpr unsigned GET_TYPE_DIR_LIST = 2;  // directory listing: the URL is made to end with "/"
constexpr unsigned GET_TYPE_DIR_NAMES = 3; // names-only listing
constexpr unsigned GET_TYPE_EOL = 4;

// Destination of U_CurlWriteInBufCallback: start <= current <= end. Callers set end one byte
// before the end of their buffer so that the terminating NUL they write afterwards always fits.
struct U_CurlOutBuf {
    char* start;
    char* current;
    char* end;
};

// libcurl's write, read and header callback signature.
using U_CurlWriteFunc = size_t (*)(char* ptr, size_t size, size_t count, void* userData);

// ---- library and handle set-up --------------------------------------------------------------

// One use of libcurl: curl_global_init(CURL_GLOBAL_ALL) on the first. 0, the lock's status, or
// 63000 plus libcurl's code (the use is then not counted). Safe from any thread.
[[nodiscard]] int U_CurlLibInit();
// Releases one use; curl_global_cleanup() when the last one goes. Without uses nothing happens.
[[nodiscard]] int U_CurlLibUnInit();

// CURLOPT_PORT (when port is not 0), CURLOPT_URL, CURLOPT_USERNAME and CURLOPT_PASSWORD (when
// given), stopping at the first failure. Also installs the trace filter that hides passwords.
[[nodiscard]] int U_CurlClientInit(CURL* curl, const char* url, const char* user, const char* password, uint16_t port);
// FTP: server-response time-out `seconds` and whole-operation time-out `seconds` + 5; other
// protocols: whole-operation time-out `seconds`.
[[nodiscard]] int U_CurlClientSetOpTimeout(CURL* curl, long seconds, int isFtp);
// libcurl's protocol trace on standard error, on or off. The trace never shows a password: the
// argument of an FTP "PASS" command and the value of Authorization headers are masked.
[[nodiscard]] int U_CurlClientSetVerbose(CURL* curl, int verbose);
// Makes the transfers of the handle end with EWCANCELED when `terminate` becomes readable.
[[nodiscard]] int U_CurlClientSetProgressCallbackInterruptible(CURL* curl, int terminate);
[[nodiscard]] int U_CurlClientResetProgressCallbackInterruptible(CURL* curl);
// Write function, write data, then the request URL (non-empty).
[[nodiscard]] int U_CurlClientSetBasicOptions(CURL* curl, const char* url, U_CurlWriteFunc writeFunction,
                                              void* writeData);
// The rest state: no write function or data, URL back to the base URL `hostname`.
[[nodiscard]] int U_CurlClientResetBasicOptions(CURL* curl, const char* hostname);
// The base joined with the file (one "/" between), followed by ".tmp" when tmp is non-zero; the
// file alone without a base. Allocated: the caller frees it; null when memory is exhausted.
char* U_CurlMakePath(const char* base, const char* file, int tmp);

// ---- operations: the request URL is `hostname` joined with the remote path ------------------

// Download of one resource of the given get type into the write callback. Interruptible when
// terminate is not U_WAITHANDLE_INVALID.
[[nodiscard]] int U_CurlClientGet(CURL* curl, const char* hostname, const char* remotePath, unsigned type,
                                  U_CurlWriteFunc writeFunction, void* writeData, int terminate);
// Download into a local file, atomically (see above). EWEXISTS before any network activity when
// the file exists and replace is false; the temporary file's creation errno; the transfer's
// status; the errno of flushing, syncing or renaming.
[[nodiscard]] int U_CurlClientGetToFile(CURL* curl, const char* hostname, const char* remotePath, unsigned type,
                                        const char* localFilePath, bool replace, int terminate);
// The same with a limit (0: none): a body larger than maxBytes gives EWRANGE, refused before it
// comes when the server announces its size, else stopped once it passes the limit; nothing is
// put in place then.
[[nodiscard]] int U_CurlClientGetToFileBounded(CURL* curl, const char* hostname, const char* remotePath, unsigned type,
                                               const char* localFilePath, bool replace, uint64_t maxBytes,
                                               int terminate);
// Request without body (FTP/SFTP: existence and properties; HTTP: HEAD). Not interruptible.
[[nodiscard]] int U_CurlClientGetNoBody(CURL* curl, const char* hostname, const char* remotePath,
                                        U_CurlWriteFunc writeFunction, void* writeData);
// Request with a custom method (non-empty). Not interruptible.
[[nodiscard]] int U_CurlClientCustomRequest(CURL* curl, const char* hostname, const char* remotePath,
                                            const char* request, U_CurlWriteFunc writeFunction, void* writeData);
// Modification time in seconds since 1970 UTC; EWRANGE with -1 stored when the server gives none.
[[nodiscard]] int U_CurlClientGetLastChangeDate(CURL* curl, const char* hostname, const char* path,
                                                int32_t* lastChangeDate);
// Size in bytes; EWRANGE with 4294967295 stored when unknown or 4 GiB and more.
[[nodiscard]] int U_CurlClientGetFileSize(CURL* curl, const char* hostname, const char* path, uint32_t* size);
// Upload of a local file (EWNOFILE when missing), followed by the protocol commands of postQuote
// (may be null) after a complete transfer. remoteFilePath must not end with "/".
[[nodiscard]] int U_CurlClientUploadFile(CURL* curl, const char* localFilePath, const char* hostname,
                                         const char* remoteFilePath, struct curl_slist* postQuote,
                                         U_CurlWriteFunc writeFunction, void* writeData, int terminate);
// Connects and logs in on the handle's current URL with a request without body (FTP: the login
// and "PWD"), leaving the connection for the transfers that follow.
[[nodiscard]] int U_CurlCientConnect(CURL* curl, int terminate);
// Sends the protocol commands on the handle's current URL without a body; the server's reply
// lines reach the header function (may be null). A refused command gives 63021.
[[nodiscard]] int U_CurlClientSendCommands2(CURL* curl, struct curl_slist* postQuote, U_CurlWriteFunc writeFunction,
                                            void* writeData, U_CurlWriteFunc headerFunction, void* headerData);
[[nodiscard]] int U_CurlClientSendCommands(CURL* curl, struct curl_slist* postQuote, U_CurlWriteFunc writeFunction,
                                           void* writeData);
// U_CurlClientSendCommands2, cancelled with EWCANCELED when terminate (unless U_WAITHANDLE_INVALID)
// is signalled.
[[nodiscard]] int U_CurlClientSendCommandsInterruptible(CURL* curl, struct curl_slist* postQuote,
                                                        U_CurlWriteFunc writeFunction, void* writeData,
                                                        U_CurlWriteFunc headerFunction, void* headerData,
                                                        int terminate);

// ---- callbacks --------------------------------------------------------------------------------

// Discards the data.
size_t U_CurlThrowAwayCallback(char* ptr, size_t size, size_t count, void* userData);
// Discards the data after reporting it as unexpected through the assertion output; userData is
// a context text (the caller's function name) or null.
size_t U_CurlThrowAwayCallback2(char* ptr, size_t size, size_t count, void* userData);
// fwrite into the FILE* given as userData.
size_t U_CurlWriteInFileCallback(char* ptr, size_t size, size_t count, void* stream);
// Destination of U_CurlWriteInFileBoundedCallback: the stream and a limit (0: none). A body that
// would pass the limit is refused: libcurl ends the transfer with 63023 and `over` is set.
struct U_CurlFileBound {
    FILE* stream;
    uint64_t limit;
    uint64_t total;
    bool over;
};
size_t U_CurlWriteInFileBoundedCallback(char* ptr, size_t size, size_t count, void* bound);
// Sets (maxBytes not 0) or clears (0) the size a body may announce: a larger announced one fails
// with 63063 before any byte comes.
[[nodiscard]] int U_CurlClientSetMaxFileSize(CURL* curl, uint64_t maxBytes);
// EWRANGE for the statuses of a body refused by its limit (63063, or 63023 with the bound's
// `over` set); the status as it is otherwise.
int U_CurlBoundStatus(int status, const U_CurlFileBound& bound);
// Copies into the U_CurlOutBuf given as userData as far as it has room; a full buffer makes
// libcurl stop with 63023 and leaves current at end. Never writes the terminating NUL.
size_t U_CurlWriteInBufCallback(char* ptr, size_t size, size_t count, void* out);
