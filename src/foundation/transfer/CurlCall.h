// The libcurl call helpers that the transfer clients' sources share: statuses of libcurl results
// and server replies, option setting, the first failure of a chain, and the easy handles with
// their own multi handle that every transfer runs on. Not part of the library's interface.
//
// Functions of no state of their own; each works on the handle it is given, which one thread
// uses at a time.
#pragma once

#include "foundation/base/Status.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>

namespace transfer_internal {

// The status of a libcurl result: 0 for CURLE_OK, otherwise 63000 plus libcurl's code.
inline int CurlStatus(CURLcode code) {
    return code == CURLE_OK ? 0 : U_ERR_BAND_CURL + static_cast<int>(code);
}

// The status of a server reply that is not the one wanted: 63000 plus the reply's code.
inline int ReplyStatus(long code) {
    return U_ERR_BAND_CURL + static_cast<int>(code);
}

// Sets one option of the handle; its status as CurlStatus gives it.
template <typename T> int SetOpt(CURL* curl, CURLoption option, T value) {
    return CurlStatus(curl_easy_setopt(curl, option, value));
}

// The code of the last reply of the server into `code` (0 when there was none); the status of
// the query as CurlStatus gives it.
inline int ResponseCode(CURL* curl, long* code) {
    *code = 0;
    return CurlStatus(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, code));
}

// The text libcurl gives for a status of its band (63000 plus a code below 100); "Unknown
// error" for any other status.
inline const char* CurlStrError(int status) {
    if (status < U_ERR_BAND_CURL || status > U_ERR_BAND_CURL + 99)
        return "Unknown error";
    return curl_easy_strerror(static_cast<CURLcode>(status - U_ERR_BAND_CURL));
}

// A file body received in large pieces. libcurl's default 16 KB buffer makes the download wake
// for every 16 KB that the socket holds, and a stream's own buffer (4 KB) splits each piece into
// two writes; a file of megabytes then costs several times the system calls it needs. While this
// lives the handle reads up to kBytes at a time and the stream writes in pieces of kBytes; the
// handle's default comes back when it goes. The stream must be closed before it goes (it holds
// the stream's buffer) and not have been written to yet. Without memory for the buffer, or when
// libcurl refuses the size, the transfer runs as it would without it: only slower.
class FileBodyBuffers {
public:
    static constexpr long kBytes = 128 * 1024;

    // Over SFTP the handle keeps its own buffer: the SSH layer reads the file ahead in pieces of
    // its own, and a larger buffer there only lets a receive speed limit be overrun.
    FileBodyBuffers(CURL* curl, FILE* stream, bool sftp)
        : m_curl(sftp ? nullptr : curl), m_buffer(static_cast<char*>(malloc(kBytes))) {
        if (m_buffer != nullptr && setvbuf(stream, m_buffer, _IOFBF, kBytes) != 0) {
            free(m_buffer);
            m_buffer = nullptr;
        }
        if (m_curl != nullptr)
            (void)SetOpt(m_curl, CURLOPT_BUFFERSIZE, kBytes); // see above: only slower without it
    }
    ~FileBodyBuffers() {
        if (m_curl != nullptr)
            (void)SetOpt(m_curl, CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_WRITE_SIZE)); // the default
        free(m_buffer);
    }
    FileBodyBuffers(const FileBodyBuffers&) = delete;
    FileBodyBuffers& operator=(const FileBodyBuffers&) = delete;

private:
    CURL* m_curl; // null: the handle's buffer is left as it is
    char* m_buffer;
};

// ---- handles whose transfers run on a multi handle of their own ---------------------------------
//
// libcurl's blocking perform waits up to a second whenever its state machine is left with no
// socket to watch and no timer. An FTP transfer on a reused control connection meets that when
// the EPSV/PASV reply is already there as the command goes out: libcurl reads it at once, ends
// the command phase and only opens the data connection on its next round, a second later. A
// handle made by NewEasyHandle runs each transfer on a multi handle of its own, which runs libcurl
// again at once when a round leaves it nothing to watch. The multi handle keeps the connections
// between transfers, as the blocking perform's own does, and closes them when the handle goes.
// The multi handle is the easy handle's private pointer (CURLOPT_PRIVATE), which nothing else
// may set.

// A new easy handle with its multi handle; null without memory.
CURL* NewEasyHandle();

// Frees a handle of NewEasyHandle (or of curl_easy_init) and its multi handle; null is allowed.
void FreeEasyHandle(CURL* curl);

// Carries out the prepared transfer: libcurl's result, CURLE_OUT_OF_MEMORY or
// CURLE_BAD_FUNCTION_ARGUMENT when the multi handle fails. A handle of curl_easy_init runs
// through curl_easy_perform.
CURLcode PerformEasy(CURL* curl);

// Keeps the first failure of a chain of calls.
inline void Keep(int& status, int next) {
    if (status == 0)
        status = next;
}

// True when the client record is there and holds its easy handle.
template <typename Record> bool Usable(const Record* client) {
    return client != nullptr && client->curl != nullptr;
}

} // namespace transfer_internal
