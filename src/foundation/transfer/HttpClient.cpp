#include "foundation/transfer/HttpClient.h"

#include "foundation/base/Event.h"
#include "foundation/base/File.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/Internal.h"
#include "foundation/base/Status.h"
#include "foundation/base/Strings.h"
#include "foundation/transfer/Crypt.h"
#include "foundation/transfer/Curl.h"
#include "foundation/transfer/CurlCall.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace base_internal;
using namespace transfer_internal;

namespace {

constexpr int kOpTimeoutSec = 90;
constexpr size_t kHeaderSize = 256;

// Shared by every client; see U_HttpClientSetUserAgent.
const char* s_userAgent = "Wget/1.9.1";

bool EndsWith(const char* text, const char* suffix) {
    size_t len = strlen(text);
    size_t n = strlen(suffix);
    return len >= n && strcmp(text + len - n, suffix) == 0;
}

// 200 to 205 are successes; any other status, 206 and 3xx included, is 63000 plus the status.
int CheckResponseStatus(CURL* curl) {
    long code = 0;
    int status = ResponseCode(curl, &code);
    if (status != 0)
        return status;
    if (code >= 200 && code <= 205)
        return 0;
    return ReplyStatus(code);
}

// The answer of a request, written to "<localPath>.tmp" and put in place of the local file only
// when complete and successful.
class AnswerFile {
public:
    AnswerFile(const AnswerFile&) = delete;
    AnswerFile& operator=(const AnswerFile&) = delete;
    AnswerFile() = default;
    ~AnswerFile() { Discard(); }

    // Creates or empties the temporary file (never through a link). 0, 30001 or errno.
    int Open(const char* localPath) {
        m_tmpPath = U_CurlMakePath(nullptr, localPath, 1);
        if (m_tmpPath == nullptr)
            return EWNOMEM;
        int fd = open(m_tmpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, U_FILE_DEFAULT_MODE);
        if (fd < 0)
            return errno;
        m_stream = fdopen(fd, "wb");
        if (m_stream == nullptr) {
            int err = errno;
            close(fd);
            unlink(m_tmpPath);
            return err;
        }
        return 0;
    }

    FILE* stream() const { return m_stream; }

    // With a successful request: closes the file and puts it in place (a local file that appeared
    // meanwhile is kept when replace is false: 30122). Otherwise, or when that fails, the temporary
    // file is removed. The request's status, else the status of putting the answer in place.
    int Finish(int status, const char* localPath, bool replace) {
        int err = 0;
        if (fflush(m_stream) != 0)
            err = errno;
        if (fclose(m_stream) != 0 && err == 0)
            err = errno;
        m_stream = nullptr;
        if (status == 0)
            status = err;
        if (status == 0 && !replace && U_FileExists(localPath))
            status = EWEXISTS;
        if (status == 0) {
            status = U_FileCommitTmp(m_tmpPath, localPath); // removes the temporary file on failure
            free(m_tmpPath);
            m_tmpPath = nullptr;
        }
        Discard();
        return status;
    }

private:
    void Discard() {
        if (m_stream != nullptr) {
            fclose(m_stream);
            m_stream = nullptr;
        }
        if (m_tmpPath != nullptr) {
            unlink(m_tmpPath);
            free(m_tmpPath);
            m_tmpPath = nullptr;
        }
    }

    char* m_tmpPath = nullptr;
    FILE* m_stream = nullptr;
};

size_t ReadFromFileCallback(char* buffer, size_t size, size_t count, void* stream) {
    return fread(buffer, size, count, static_cast<FILE*>(stream));
}

int SeekCallback(void* stream, curl_off_t offset, int origin) {
    if (offset < 0 || static_cast<unsigned long long>(offset) > static_cast<unsigned long long>(LONG_MAX))
        return CURL_SEEKFUNC_FAIL;
    return fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                                       : CURL_SEEKFUNC_FAIL;
}

int Perform(CURL* curl) {
    return CurlStatus(PerformEasy(curl));
}

// Carries out a prepared request when its preparation succeeded (`status` 0), then checks the
// reply's code; the first failure.
int PerformChecked(CURL* curl, int status) {
    if (status == 0)
        status = Perform(curl);
    if (status == 0)
        status = CheckResponseStatus(curl);
    return status;
}

int SetUserAgent(CURL* curl) {
    return s_userAgent != nullptr ? SetOpt(curl, CURLOPT_USERAGENT, s_userAgent) : 0;
}

// What every POST puts back: no answer callback, the base URL, and GET as the next method.
void ResetAfterPost(U_HttpClientImpl* client) {
    // The POST's status is the one to report; a failed reset shows in the next request's set-up.
    (void)U_CurlClientResetBasicOptions(client->curl, client->url);
    SetOpt(client->curl, CURLOPT_HTTPGET, 1L);
}

int DoGet(U_HttpClientImpl* client, const char* remotePath, const char* localPath, bool replace, uint64_t maxBytes,
          int terminate) {
    if (!Usable(client) || remotePath == nullptr || IsEmpty(localPath))
        return EWINVAL;
    if (!replace && U_FileExists(localPath))
        return EWEXISTS;
    AnswerFile answer;
    int status = answer.Open(localPath);
    if (status != 0)
        return status;
    U_CurlFileBound bound{answer.stream(), maxBytes, 0, false};
    status = maxBytes != 0 ? U_CurlClientSetMaxFileSize(client->curl, maxBytes) : 0;
    if (status == 0)
        status = U_CurlClientGet(client->curl, client->url, remotePath, GET_TYPE_HTTP_GET,
                                 U_CurlWriteInFileBoundedCallback, &bound, terminate);
    if (maxBytes != 0)
        (void)U_CurlClientSetMaxFileSize(client->curl, 0); // the transfer's status is the one to report
    status = U_CurlBoundStatus(status, bound);
    if (status == 0)
        status = CheckResponseStatus(client->curl);
    return answer.Finish(status, localPath, replace);
}

// Checks common to the POST operations; opens the answer file and builds the request URL.
int PreparePost(U_HttpClientImpl* client, const char* remotePath, const char* localPath, bool replace,
                AnswerFile& answer, char** url) {
    if (!Usable(client) || IsEmpty(remotePath) || IsEmpty(localPath))
        return EWINVAL;
    if (!replace && U_FileExists(localPath))
        return EWEXISTS;
    int status = answer.Open(localPath);
    if (status != 0)
        return status;
    *url = U_CurlMakePath(client->url, remotePath, 0);
    return *url != nullptr ? 0 : EWNOMEM;
}

int AppendHeader(curl_slist** headers, const char* format, const char* value) {
    char line[kHeaderSize];
    int status = U_StrPrintf(line, sizeof line, format, value);
    if (status != 0)
        return status;
    curl_slist* grown = curl_slist_append(*headers, line);
    if (grown == nullptr)
        return EWNOMEM;
    *headers = grown;
    return 0;
}

// The headers of a file POST.
int BuildFileHeaders(const U_HttpClientImpl* client, const char* filePath, const char* contentType,
                     curl_slist** headers) {
    bool typed = !IsEmpty(contentType);
    // A line break would let the caller's text add headers of its own.
    if (typed && strpbrk(contentType, "\r\n") != nullptr)
        return EWINVAL;
    int status = AppendHeader(headers, "Content-Type: %s", typed ? contentType : "application/octet-stream");
    if (status == 0 && typed && EndsWith(filePath, ".gz"))
        status = AppendHeader(headers, "%s", "Content-Encoding: gzip");
    if (status == 0 && client->contentMd5) {
        char md5[U_MD5_HEXA_LEN + 1];
        status = U_Md5sumAsHexaStrForFile(filePath, md5, sizeof md5);
        if (status == 0)
            status = AppendHeader(headers, "Content-MD5: %s", md5);
    }
    return status;
}

} // namespace

int U_HttpClientLibInit() {
    return U_CurlLibInit();
}

int U_HttpClientLibUnInit() {
    return U_CurlLibUnInit();
}

int U_HttpClientInitEx(U_HttpClientImpl* client, const char* url, const char* user, const char* password,
                       uint16_t port) {
    if (client == nullptr || url == nullptr)
        return EWINVAL;
    bool https = StartsWith(url, "https://");
    if (!https && !StartsWith(url, "http://"))
        return EWINVAL;
    *client = U_HttpClientImpl{};
    client->curl = NewEasyHandle();
    if (client->curl == nullptr)
        return EWNOMEM;
    client->opTimeoutSec = kOpTimeoutSec;
    client->url = strdup(url);
    int status = client->url != nullptr ? 0 : EWNOMEM;
    Keep(status, U_CurlClientInit(client->curl, url, user, password, port));
    Keep(status, U_CurlClientSetVerbose(client->curl, 0));
    Keep(status, U_CurlClientSetOpTimeout(client->curl, kOpTimeoutSec, 0));
    // Only HTTP and HTTPS, and a redirection never leaves TLS once the base URL uses it.
    Keep(status, SetOpt(client->curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    Keep(status, SetOpt(client->curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https"));
    Keep(status, U_HttpClientSetSslVerifyHostIdentity(client, true));
    if (status != 0) {
        FreeEasyHandle(client->curl);
        free(client->url);
        client->curl = nullptr;
        client->url = nullptr;
    }
    return status;
}

int U_HttpClientInit(U_HttpClientImpl* client, const char* url) {
    return U_HttpClientInitEx(client, url, nullptr, nullptr, 0);
}

int U_HttpClientDestroy(U_HttpClientImpl* client) {
    if (!Usable(client))
        return EWINVAL;
    FreeEasyHandle(client->curl);
    client->curl = nullptr;
    free(client->url);
    client->url = nullptr;
    return 0;
}

void U_HttpClientSetUserAgent(const char* userAgent) {
    s_userAgent = userAgent;
}

int U_HttpClientSetContentMd5(U_HttpClientImpl* client, bool on) {
    if (client == nullptr)
        return EWINVAL;
    client->contentMd5 = on;
    return 0;
}

int U_HttpClientSetAcceptRedirections(U_HttpClientImpl* client, int maxRedirections) {
    if (!Usable(client) || maxRedirections < 0)
        return EWINVAL;
    if (maxRedirections == 0)
        return SetOpt(client->curl, CURLOPT_FOLLOWLOCATION, 0L);
    int status = SetOpt(client->curl, CURLOPT_FOLLOWLOCATION, 1L);
    Keep(status, SetOpt(client->curl, CURLOPT_MAXREDIRS, static_cast<long>(maxRedirections)));
    Keep(status, SetOpt(client->curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL)));
    return status;
}

int U_HttpClientSetSslVerifyHostIdentity(U_HttpClientImpl* client, bool on) {
    if (!Usable(client))
        return EWINVAL;
    int status = SetOpt(client->curl, CURLOPT_SSL_VERIFYPEER, on ? 1L : 0L);
    // 2 is the full host name check; libcurl takes 1 as 2 as well.
    Keep(status, SetOpt(client->curl, CURLOPT_SSL_VERIFYHOST, on ? 2L : 0L));
    return status;
}

int U_HttpClientSetVerbose(U_HttpClientImpl* client, int verbose) {
    if (!Usable(client))
        return EWINVAL;
    return U_CurlClientSetVerbose(client->curl, verbose);
}

int U_HttpClientGet(U_HttpClientImpl* client, const char* remotePath, const char* localPath, bool replace) {
    return DoGet(client, remotePath, localPath, replace, 0, U_WAITHANDLE_INVALID);
}

int U_HttpClientGetInterruptible(U_HttpClientImpl* client, const char* remotePath, const char* localPath, bool replace,
                                 int terminate) {
    if (terminate == U_WAITHANDLE_INVALID)
        return EWINVAL;
    return DoGet(client, remotePath, localPath, replace, 0, terminate);
}

int U_HttpClientGetBounded(U_HttpClientImpl* client, const char* remotePath, const char* localPath, bool replace,
                           uint64_t maxBytes, int terminate) {
    return DoGet(client, remotePath, localPath, replace, maxBytes, terminate);
}

int U_HttpClientPut(U_HttpClientImpl* client, const char* localPath, const char* remotePath) {
    return U_HttpClientPutInterruptible(client, localPath, remotePath, U_WAITHANDLE_INVALID);
}

int U_HttpClientPutInterruptible(U_HttpClientImpl* client, const char* localPath, const char* remotePath,
                                 int terminate) {
    if (!Usable(client) || IsEmpty(localPath) || IsEmpty(remotePath) || EndsWith(remotePath, "/"))
        return EWINVAL;
    int status = U_CurlClientUploadFile(client->curl, localPath, client->url, remotePath, nullptr,
                                        U_CurlThrowAwayCallback, nullptr, terminate);
    return status != 0 ? status : CheckResponseStatus(client->curl);
}

int U_HttpClientDelete(U_HttpClientImpl* client, const char* remotePath) {
    if (!Usable(client) || IsEmpty(remotePath))
        return EWINVAL;
    int status =
        U_CurlClientCustomRequest(client->curl, client->url, remotePath, "DELETE", U_CurlThrowAwayCallback, nullptr);
    return status != 0 ? status : CheckResponseStatus(client->curl);
}

int U_HttpClientPostRequest(U_HttpClientImpl* client, const char* remotePath, const char* body, const char* localPath,
                            bool replace) {
    AnswerFile answer;
    char* url = nullptr;
    int status = PreparePost(client, remotePath, localPath, replace, answer, &url);
    if (status != 0) {
        free(url);
        return status;
    }
    const char* text = body != nullptr ? body : "";
    CURL* curl = client->curl;
    status = U_CurlClientSetBasicOptions(curl, url, U_CurlWriteInFileCallback, answer.stream());
    Keep(status, SetOpt(curl, CURLOPT_POST, 1L));
    Keep(status, SetUserAgent(curl));
    Keep(status, SetOpt(curl, CURLOPT_POSTFIELDS, text));
    Keep(status, SetOpt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(strlen(text))));
    status = PerformChecked(curl, status);
    SetOpt(curl, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    SetOpt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    ResetAfterPost(client);
    free(url);
    return answer.Finish(status, localPath, replace);
}

int U_HttpClientPostRequestFile(U_HttpClientImpl* client, const char* remotePath, const char* filePath,
                                const char* contentType, const char* localPath, bool replace) {
    if (!Usable(client) || IsEmpty(remotePath) || IsEmpty(filePath) || IsEmpty(localPath))
        return EWINVAL;
    if (!U_FileExists(filePath))
        return EWNOFILE;
    if (!replace && U_FileExists(localPath))
        return EWEXISTS;
    curl_slist* headers = nullptr;
    int status = BuildFileHeaders(client, filePath, contentType, &headers);
    if (status != 0) {
        curl_slist_free_all(headers);
        return status;
    }
    FILE* body = fopen(filePath, "rbe");
    if (body == nullptr) {
        curl_slist_free_all(headers);
        return errno == ENOENT ? EWNOFILE : errno;
    }
    int64_t size = U_fGetSize(body, &status);
    AnswerFile answer;
    char* url = nullptr;
    if (size >= 0)
        status = PreparePost(client, remotePath, localPath, replace, answer, &url);
    if (status != 0) {
        free(url);
        fclose(body);
        curl_slist_free_all(headers);
        return status;
    }
    CURL* curl = client->curl;
    status = U_CurlClientSetBasicOptions(curl, url, U_CurlWriteInFileCallback, answer.stream());
    Keep(status, SetOpt(curl, CURLOPT_POST, 1L));
    Keep(status, SetOpt(curl, CURLOPT_HTTPHEADER, headers));
    Keep(status, SetOpt(curl, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr)));
    Keep(status, SetOpt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)));
    Keep(status, SetOpt(curl, CURLOPT_READFUNCTION, ReadFromFileCallback));
    Keep(status, SetOpt(curl, CURLOPT_READDATA, body));
    Keep(status, SetOpt(curl, CURLOPT_SEEKFUNCTION, SeekCallback));
    Keep(status, SetOpt(curl, CURLOPT_SEEKDATA, body));
    Keep(status, SetUserAgent(curl));
    status = PerformChecked(curl, status);
    SetOpt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    SetOpt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    SetOpt(curl, CURLOPT_READFUNCTION, static_cast<U_CurlWriteFunc>(nullptr));
    SetOpt(curl, CURLOPT_READDATA, static_cast<void*>(nullptr));
    SetOpt(curl, CURLOPT_SEEKFUNCTION, static_cast<curl_seek_callback>(nullptr));
    SetOpt(curl, CURLOPT_SEEKDATA, static_cast<void*>(nullptr));
    ResetAfterPost(client);
    SetUserAgent(curl);
    curl_slist_free_all(headers);
    fclose(body);
    free(url);
    return answer.Finish(status, localPath, replace);
}

int U_HttpClientPostMultipartRequestFile(U_HttpClientImpl* client, const char* remotePath, const char* filePath,
                                         const char* localPath, bool replace) {
    if (!Usable(client) || IsEmpty(remotePath) || IsEmpty(filePath) || IsEmpty(localPath))
        return EWINVAL;
    if (!U_FileExists(filePath))
        return EWNOFILE;
    AnswerFile answer;
    char* url = nullptr;
    int status = PreparePost(client, remotePath, localPath, replace, answer, &url);
    if (status != 0) {
        free(url);
        return status;
    }
    CURL* curl = client->curl;
    curl_mime* form = curl_mime_init(curl);
    curl_mimepart* part = form != nullptr ? curl_mime_addpart(form) : nullptr;
    if (part == nullptr)
        status = EWNOMEM;
    if (status == 0) {
        // The part's file name is the file's base name.
        CURLcode code = curl_mime_name(part, "sentfile");
        if (code == CURLE_OK)
            code = curl_mime_filedata(part, filePath);
        if (code != CURLE_OK)
            status = CurlStatus(code);
    }
    Keep(status, U_CurlClientSetBasicOptions(curl, url, U_CurlWriteInFileCallback, answer.stream()));
    Keep(status, SetOpt(curl, CURLOPT_MIMEPOST, form));
    Keep(status, SetUserAgent(curl));
    status = PerformChecked(curl, status);
    SetOpt(curl, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
    ResetAfterPost(client);
    curl_mime_free(form);
    free(url);
    return answer.Finish(status, localPath, replace);
}

// The outcome of a HEAD query: its own failure; else a failing reply status; else its result
// (0, or 30005 when the server did not give the property).
static int HeadOutcome(U_HttpClientImpl* client, int result) {
    if (result != 0 && result != EWRANGE)
        return result;
    int status = CheckResponseStatus(client->curl);
    return status != 0 ? status : result;
}

int U_HttpClientGetLastModified(U_HttpClientImpl* client, const char* remotePath, int32_t* date) {
    if (!Usable(client) || remotePath == nullptr || date == nullptr)
        return EWINVAL;
    return HeadOutcome(client, U_CurlClientGetLastChangeDate(client->curl, client->url, remotePath, date));
}

int U_HttpClientGetContentLength(U_HttpClientImpl* client, const char* remotePath, uint32_t* length) {
    if (!Usable(client) || remotePath == nullptr || length == nullptr)
        return EWINVAL;
    return HeadOutcome(client, U_CurlClientGetFileSize(client->curl, client->url, remotePath, length));
}

int U_HttpClientContentExists(U_HttpClientImpl* client, const char* remotePath, bool* exists) {
    if (!Usable(client) || remotePath == nullptr || exists == nullptr)
        return EWINVAL;
    *exists = false;
    int status = U_CurlClientGetNoBody(client->curl, client->url, remotePath, U_CurlThrowAwayCallback2,
                                       const_cast<char*>("U_HttpClientContentExists"));
    if (status == 0)
        status = CheckResponseStatus(client->curl);
    if (status == 0) {
        *exists = true;
        return 0;
    }
    if (status == ReplyStatus(404) || status == ReplyStatus(301) || status == ReplyStatus(302))
        return 0;
    return status;
}

const char* U_HttpClientStrError(int code) {
    return CurlStrError(code);
}
