#include "foundation/transfer/Curl.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Event.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/Mutex.h"
#include "foundation/base/Status.h"
#include "foundation/base/Strings.h"
#include "foundation/transfer/CurlCall.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace transfer_internal;

namespace {

U_Mutex s_mutexInit = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, U_RECORD_INITIALIZED};
unsigned s_countInit = 0;
// Whether curl_global_init ran for the current uses. It runs at the first handle rather than at
// the first use: it initialises the TLS and SSH libraries and reads the system's TLS settings,
// which keeps about 2 MB resident in a process whose servers may never need libcurl at all (SD
// card, MQTT). The library's initialisation is safe from any thread since 7.84.
bool s_globalDone = false;

constexpr int kMakePathTmp = 1;
constexpr int kMakePathDir = 2;

// The result of a transfer: cancellation and time-out where the operation maps them.
int MapPerform(CURLcode code, bool mapsCancel) {
    if (code == CURLE_OK)
        return 0;
    if (mapsCancel && code == CURLE_ABORTED_BY_CALLBACK)
        return EWCANCELED;
    if (code == CURLE_OPERATION_TIMEDOUT)
        return EWTIMEDOUT;
    return CurlStatus(code);
}

char* MakePath(const char* base, const char* file, int flags) {
    size_t size = (base != nullptr ? strlen(base) : 0) + strlen(file) + 7;
    char* path = static_cast<char*>(malloc(size));
    if (path == nullptr)
        return nullptr;
    // The buffer is sized for the whole result above, so none of these bounded copies can cut.
    if (base != nullptr) {
        (void)U_StrCopy(path, size, base);
        (void)U_PathConcat(path, size, file);
    } else {
        (void)U_StrCopy(path, size, file);
    }
    size_t len = strlen(path);
    if ((flags & kMakePathTmp) != 0)
        (void)U_StrAppend(path, size, ".tmp");
    else if ((flags & kMakePathDir) != 0 && (len == 0 || path[len - 1] != '/'))
        (void)U_StrAppend(path, size, "/");
    return path;
}

int ProgressCallbackInterruptible(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    int handle = static_cast<int>(reinterpret_cast<intptr_t>(clientp));
    return U_WaitNG(handle, 0, nullptr) ? -1 : 0;
}

size_t ReadFromFileCallback(char* buffer, size_t size, size_t count, void* stream) {
    return fread(buffer, size, count, static_cast<FILE*>(stream));
}

// ---- protocol trace without secrets ----------------------------------------------------------

bool StartsWithNoCase(const char* text, size_t len, const char* prefix) {
    size_t n = strlen(prefix);
    return len >= n && strncasecmp(text, prefix, n) == 0;
}

// How many leading bytes of an outgoing protocol line may be shown; the rest is a secret.
size_t VisiblePart(const char* line, size_t len) {
    if (StartsWithNoCase(line, len, "PASS "))
        return 5;
    static const char* const kHeaders[] = {"Authorization:", "Proxy-Authorization:"};
    for (const char* header : kHeaders)
        if (StartsWithNoCase(line, len, header))
            return strlen(header) + 1 <= len ? strlen(header) + 1 : len;
    return len;
}

int TraceCallback(CURL*, curl_infotype type, char* data, size_t size, void*) {
    const char* prefix;
    switch (type) {
    case CURLINFO_TEXT:
        prefix = "* ";
        break;
    case CURLINFO_HEADER_IN:
        prefix = "< ";
        break;
    case CURLINFO_HEADER_OUT:
        prefix = "> ";
        break;
    default:
        return 0; // bodies are not traced, as libcurl's own trace does not show them
    }
    const char* end = data + size;
    for (const char* line = data; line < end;) {
        const char* nl = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
        size_t len = static_cast<size_t>((nl != nullptr ? nl : end) - line);
        size_t shown = len;
        while (shown > 0 && (line[shown - 1] == '\r'))
            --shown;
        size_t visible = type == CURLINFO_HEADER_OUT ? VisiblePart(line, shown) : shown;
        int clip = visible > INT_MAX ? INT_MAX : static_cast<int>(visible);
        fprintf(stderr, "%s%.*s%s\n", prefix, clip, line, visible < shown ? "****" : "");
        line += len + (nl != nullptr ? 1 : 0);
    }
    return 0;
}

int InstallTraceFilter(CURL* curl) {
    int status = SetOpt(curl, CURLOPT_DEBUGFUNCTION, TraceCallback);
    Keep(status, SetOpt(curl, CURLOPT_DEBUGDATA, static_cast<void*>(nullptr)));
    return status;
}

// ---- atomic replacement of a local file --------------------------------------------------------

// The permission bits a newly created file gets from the process's creation mask.
mode_t NewFileMode() {
    mode_t mask = 022;
    FILE* status = fopen("/proc/self/status", "re");
    if (status != nullptr) {
        char line[128];
        while (fgets(line, sizeof line, status) != nullptr) {
            unsigned value;
            if (sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        fclose(status);
    }
    return 0666 & ~mask;
}

// Creates "<target>.tmpXXXXXX" in the target's directory with the permissions the target has
// (or a new file would get). The stream, or null with errno in err.
FILE* CreateTempBeside(const char* target, char** tmpPath, int* err) {
    size_t size = strlen(target) + sizeof(".tmpXXXXXX");
    char* path = static_cast<char*>(malloc(size));
    if (path == nullptr) {
        *err = EWNOMEM;
        return nullptr;
    }
    snprintf(path, size, "%s.tmpXXXXXX", target);
    int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        free(path);
        return nullptr;
    }
    struct stat st {};
    mode_t mode = stat(target, &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : NewFileMode();
    FILE* stream = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) {
        *err = errno;
        close(fd);
        unlink(path);
        free(path);
        return nullptr;
    }
    *tmpPath = path;
    return stream;
}

int SyncDirectoryOf(const char* path) {
    size_t size = strlen(path) + 2;
    char* dir = static_cast<char*>(malloc(size));
    if (dir == nullptr)
        return EWNOMEM;
    (void)U_StrCopy(dir, size, path); // sized to fit
    U_PathTruncToDir(dir);
    int fd = open(dir[0] != '\0' ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    free(dir);
    if (fd < 0)
        return errno;
    int err = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    close(fd);
    return err;
}

// Moves the temporary file onto the target: over it when replace is set, else only when the
// target does not exist (30122).
int MoveIntoPlace(const char* tmpPath, const char* target, bool replace) {
    if (replace)
        return rename(tmpPath, target) == 0 ? 0 : errno;
    if (renameat2(AT_FDCWD, tmpPath, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST)
        return EWEXISTS;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the no-replace flag.
    struct stat st {};
    if (lstat(target, &st) == 0)
        return EWEXISTS;
    return rename(tmpPath, target) == 0 ? 0 : errno;
}

// Flushes, syncs and closes the stream, then moves it into place and syncs the directory. The
// temporary file is removed on every failure.
int CommitTemp(FILE* stream, const char* tmpPath, const char* target, bool replace) {
    int err = 0;
    if (fflush(stream) != 0 || fsync(fileno(stream)) != 0)
        err = errno;
    if (fclose(stream) != 0 && err == 0)
        err = errno;
    if (err == 0)
        err = MoveIntoPlace(tmpPath, target, replace);
    if (err != 0) {
        unlink(tmpPath);
        return err;
    }
    return SyncDirectoryOf(target);
}

// A downloaded file's bytes, written through the stream, with the disk's write-out started after
// every kKick bytes: the sync at the end then waits for the last piece only, and the file's
// dirty pages never pile up in memory. Starting the write-out changes nothing of what survives a
// power cut: only the sync at the end makes the file durable.
// With a limit, the body stops being taken once it would pass it (see U_CurlFileBound).
struct FileBody {
    static constexpr size_t kKick = 1024 * 1024;
    U_CurlFileBound bound;
    size_t sinceKick = 0;
};

size_t WriteFileBodyCallback(char* ptr, size_t size, size_t count, void* userData) {
    FileBody* body = static_cast<FileBody*>(userData);
    const size_t written = U_CurlWriteInFileBoundedCallback(ptr, size, count, &body->bound);
    body->sinceKick += written * size;
    if (body->sinceKick >= FileBody::kKick) {
        body->sinceKick = 0;
        // Only a head start: the sync at the end reports any failure of the write-out.
        (void)sync_file_range(fileno(body->bound.stream), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return written;
}

bool FileExists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

} // namespace

// ---- handles with a multi handle of their own ------------------------------------------------

namespace {

// The result for a failure of the multi handle, as curl_easy_perform gives it.
CURLcode MultiFailure(CURLMcode code) {
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
}

CURLM* MultiOf(CURL* curl) {
    char* multi = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_PRIVATE, &multi) != CURLE_OK)
        return nullptr;
    return reinterpret_cast<CURLM*>(multi);
}

// True when libcurl watches at least one socket for the transfer. A socket beyond FD_SETSIZE is
// not counted: the caller then runs libcurl once more than needed, nothing worse.
bool WatchesASocket(CURLM* multi) {
    fd_set readSet;
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    int maxFd = -1;
    return curl_multi_fdset(multi, &readSet, &writeSet, &exceptSet, &maxFd) == CURLM_OK && maxFd >= 0;
}

// Runs the one transfer of the multi handle to its end: its result.
CURLcode RunToEnd(CURLM* multi) {
    // A round that leaves libcurl nothing to watch is followed by one more at once; a second such
    // round in a row waits as libcurl's own loop would, so no state of libcurl makes this spin.
    bool ranAgain = false;
    for (;;) {
        int running = 0;
        CURLMcode code = curl_multi_perform(multi, &running);
        if (code != CURLM_OK)
            return MultiFailure(code);
        if (running == 0)
            break;
        if (!ranAgain && !WatchesASocket(multi)) {
            ranAgain = true;
            continue;
        }
        ranAgain = false;
        long timeoutMs = -1;
        if (curl_multi_timeout(multi, &timeoutMs) != CURLM_OK || timeoutMs < 0 || timeoutMs > 1000)
            timeoutMs = 1000; // what libcurl's own loop waits at most
        code = curl_multi_poll(multi, nullptr, 0, static_cast<int>(timeoutMs), nullptr);
        if (code != CURLM_OK)
            return MultiFailure(code);
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE)
            return msg->data.result;
    return CURLE_BAD_FUNCTION_ARGUMENT; // a finished transfer always leaves its message
}

} // namespace

namespace {

// curl_global_init once for the uses counted by U_CurlLibInit: 0, the lock's status or 63000
// plus libcurl's code. Without a counted use nothing is done here (curl_easy_init then
// initialises the library itself, as it always does).
int EnsureGlobalInit() {
    int err = 0;
    if (!U_MutexLock(&s_mutexInit, U_INFINITE_TIMEOUT, &err))
        return err;
    if (s_countInit > 0 && !s_globalDone) {
        CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
        if (code == CURLE_OK)
            s_globalDone = true;
        else
            err = CurlStatus(code);
    }
    int unlockErr = U_MutexUnlock(&s_mutexInit);
    return err != 0 ? err : unlockErr;
}

} // namespace

namespace transfer_internal {

CURL* NewEasyHandle() {
    if (EnsureGlobalInit() != 0)
        return nullptr;
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return nullptr;
    CURLM* multi = curl_multi_init();
    if (multi == nullptr || curl_easy_setopt(curl, CURLOPT_PRIVATE, static_cast<void*>(multi)) != CURLE_OK) {
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        curl_easy_cleanup(curl);
        return nullptr;
    }
    return curl;
}

void FreeEasyHandle(CURL* curl) {
    if (curl == nullptr)
        return;
    CURLM* multi = MultiOf(curl);
    curl_easy_cleanup(curl);
    if (multi != nullptr) // closes the connections it keeps, as curl_easy_cleanup does with its own
        curl_multi_cleanup(multi);
}

CURLcode PerformEasy(CURL* curl) {
    CURLM* multi = MultiOf(curl);
    if (multi == nullptr)
        return curl_easy_perform(curl);
    CURLMcode added = curl_multi_add_handle(multi, curl);
    if (added != CURLM_OK)
        return MultiFailure(added);
    CURLcode result = RunToEnd(multi);
    // The handle was added above, so removing it cannot fail in a way that changes the result.
    (void)curl_multi_remove_handle(multi, curl);
    return result;
}

} // namespace transfer_internal

// ---- library and handle set-up --------------------------------------------------------------

int U_CurlLibInit() {
    int err = 0;
    if (!U_MutexLock(&s_mutexInit, U_INFINITE_TIMEOUT, &err))
        return err;
    ++s_countInit;
    return U_MutexUnlock(&s_mutexInit);
}

int U_CurlLibUnInit() {
    if (!U_MutexLock(&s_mutexInit, U_INFINITE_TIMEOUT, nullptr))
        return 0;
    if (s_countInit > 0 && --s_countInit == 0 && s_globalDone) {
        curl_global_cleanup();
        s_globalDone = false;
    }
    return U_MutexUnlock(&s_mutexInit);
}

int U_CurlClientInit(CURL* curl, const char* url, const char* user, const char* password, uint16_t port) {
    U_ASSERT(curl != nullptr);
    U_ASSERT(url != nullptr && *url != '\0');
    int status = InstallTraceFilter(curl);
    if (status == 0 && port != 0)
        status = SetOpt(curl, CURLOPT_PORT, static_cast<long>(port));
    if (status == 0)
        status = SetOpt(curl, CURLOPT_URL, url);
    if (status == 0 && user != nullptr)
        status = SetOpt(curl, CURLOPT_USERNAME, user);
    if (status == 0 && password != nullptr)
        status = SetOpt(curl, CURLOPT_PASSWORD, password);
    return status;
}

int U_CurlClientSetOpTimeout(CURL* curl, long seconds, int isFtp) {
    U_ASSERT(curl != nullptr);
    if (isFtp == 0)
        return SetOpt(curl, CURLOPT_TIMEOUT, seconds);
    int status = SetOpt(curl, CURLOPT_FTP_RESPONSE_TIMEOUT, seconds);
    if (status == 0)
        status = SetOpt(curl, CURLOPT_TIMEOUT, seconds + 5);
    return status;
}

int U_CurlClientSetVerbose(CURL* curl, int verbose) {
    U_ASSERT(curl != nullptr);
    int status = InstallTraceFilter(curl);
    if (status == 0)
        status = SetOpt(curl, CURLOPT_VERBOSE, verbose != 0 ? 1L : 0L);
    return status;
}

int U_CurlClientSetProgressCallbackInterruptible(CURL* curl, int terminate) {
    U_ASSERT(curl != nullptr);
    int status = SetOpt(curl, CURLOPT_XFERINFOFUNCTION, ProgressCallbackInterruptible);
    if (status == 0)
        status = SetOpt(curl, CURLOPT_XFERINFODATA, reinterpret_cast<void*>(static_cast<intptr_t>(terminate)));
    if (status == 0)
        status = SetOpt(curl, CURLOPT_NOPROGRESS, 0L);
    return status;
}

int U_CurlClientResetProgressCallbackInterruptible(CURL* curl) {
    U_ASSERT(curl != nullptr);
    SetOpt(curl, CURLOPT_NOPROGRESS, 1L);
    SetOpt(curl, CURLOPT_XFERINFOFUNCTION, static_cast<curl_xferinfo_callback>(nullptr));
    return SetOpt(curl, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
}

int U_CurlClientSetBasicOptions(CURL* curl, const char* url, U_CurlWriteFunc writeFunction, void* writeData) {
    U_ASSERT(curl != nullptr);
    U_ASSERT(url != nullptr && *url != '\0');
    int status = SetOpt(curl, CURLOPT_WRITEFUNCTION, writeFunction);
    if (status == 0)
        status = SetOpt(curl, CURLOPT_WRITEDATA, writeData);
    if (status == 0)
        status = SetOpt(curl, CURLOPT_URL, url);
    return status;
}

int U_CurlClientResetBasicOptions(CURL* curl, const char* hostname) {
    U_ASSERT(curl != nullptr);
    SetOpt(curl, CURLOPT_WRITEFUNCTION, static_cast<U_CurlWriteFunc>(nullptr));
    SetOpt(curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    return SetOpt(curl, CURLOPT_URL, hostname);
}

char* U_CurlMakePath(const char* base, const char* file, int tmp) {
    U_ASSERT(file != nullptr);
    if (file == nullptr)
        return nullptr;
    return MakePath(base, file, tmp != 0 ? kMakePathTmp : 0);
}

// ---- operations -------------------------------------------------------------------------------

namespace {

// Runs the transfer that `status` says was prepared well (a failed preparation is returned as it
// is), cancellable through `terminate` unless it is U_WAITHANDLE_INVALID.
int PerformPrepared(CURL* curl, int status, int terminate) {
    bool interruptible = status == 0 && terminate != U_WAITHANDLE_INVALID;
    if (interruptible)
        status = U_CurlClientSetProgressCallbackInterruptible(curl, terminate);
    if (status == 0)
        status = MapPerform(PerformEasy(curl), true);
    if (interruptible) // the transfer's status is the one to report; clearing the callback cannot change it
        (void)U_CurlClientResetProgressCallbackInterruptible(curl);
    return status;
}

} // namespace

int U_CurlClientGet(CURL* curl, const char* hostname, const char* remotePath, unsigned type,
                    U_CurlWriteFunc writeFunction, void* writeData, int terminate) {
    U_ASSERT(curl != nullptr);
    U_ASSERT(hostname != nullptr && remotePath != nullptr);
    U_ASSERT(type < GET_TYPE_EOL);
    bool listing = type == GET_TYPE_DIR_LIST || type == GET_TYPE_DIR_NAMES;
    char* path = MakePath(hostname, remotePath, listing ? kMakePathDir : 0);
    if (path == nullptr) {
        (void)U_CurlClientResetBasicOptions(curl, hostname); // the allocation failure is what to report
        return EWNOMEM;
    }
    int status = U_CurlClientSetBasicOptions(curl, path, writeFunction, writeData);
    if (status == 0 && type == GET_TYPE_DIR_NAMES)
        status = SetOpt(curl, CURLOPT_DIRLISTONLY, 1L);
    if (status == 0 && type == GET_TYPE_HTTP_GET)
        status = SetOpt(curl, CURLOPT_HTTPGET, 1L);
    status = PerformPrepared(curl, status, terminate);
    (void)U_CurlClientResetBasicOptions(curl, hostname); // the request's status is the one to report
    SetOpt(curl, CURLOPT_DIRLISTONLY, 0L);
    free(path);
    return status;
}

int U_CurlClientGetToFile(CURL* curl, const char* hostname, const char* remotePath, unsigned type,
                          const char* localFilePath, bool replace, int terminate) {
    return U_CurlClientGetToFileBounded(curl, hostname, remotePath, type, localFilePath, replace, 0, terminate);
}

int U_CurlClientGetToFileBounded(CURL* curl, const char* hostname, const char* remotePath, unsigned type,
                                 const char* localFilePath, bool replace, uint64_t maxBytes, int terminate) {
    U_ASSERT(curl != nullptr);
    U_ASSERT(localFilePath != nullptr && *localFilePath != '\0');
    if (!replace && FileExists(localFilePath))
        return EWEXISTS;
    int err = 0;
    char* tmpPath = nullptr;
    FILE* stream = CreateTempBeside(localFilePath, &tmpPath, &err);
    if (stream == nullptr)
        return err;
    // The stream is closed below, before the buffers go.
    FileBodyBuffers buffers(curl, stream, strncasecmp(hostname, "sftp:", 5) == 0);
    FileBody body{{stream, maxBytes, 0, false}};
    // A size the server announces is checked before any byte comes; the body's count stops the
    // others (a size not announced, or one that lies).
    int status = maxBytes != 0 ? U_CurlClientSetMaxFileSize(curl, maxBytes) : 0;
    if (status == 0)
        status = U_CurlClientGet(curl, hostname, remotePath, type, WriteFileBodyCallback, &body, terminate);
    if (maxBytes != 0)
        (void)U_CurlClientSetMaxFileSize(curl, 0); // the transfer's status is the one to report
    status = U_CurlBoundStatus(status, body.bound);
    if (status == 0) {
        status = CommitTemp(stream, tmpPath, localFilePath, replace);
    } else {
        fclose(stream);
        unlink(tmpPath);
    }
    free(tmpPath);
    return status;
}

namespace {

// A request without a transfer body, or with a custom method; restores what it set.
int PerformPlain(CURL* curl, const char* hostname, const char* remotePath, CURLoption option, const char* request,
                 U_CurlWriteFunc writeFunction, void* writeData) {
    char* path = MakePath(hostname, remotePath, 0);
    if (path == nullptr) {
        (void)U_CurlClientResetBasicOptions(curl, hostname); // the allocation failure is what to report
        return EWNOMEM;
    }
    int status = U_CurlClientSetBasicOptions(curl, path, writeFunction, writeData);
    if (status == 0)
        status = option == CURLOPT_NOBODY ? SetOpt(curl, CURLOPT_NOBODY, 1L) : SetOpt(curl, option, request);
    if (status == 0)
        status = MapPerform(PerformEasy(curl), false);
    (void)U_CurlClientResetBasicOptions(curl, hostname); // the request's status is the one to report
    if (option == CURLOPT_NOBODY)
        SetOpt(curl, CURLOPT_NOBODY, 0L);
    else
        SetOpt(curl, option, static_cast<const char*>(nullptr));
    free(path);
    return status;
}

} // namespace

int U_CurlClientGetNoBody(CURL* curl, const char* hostname, const char* remotePath, U_CurlWriteFunc writeFunction,
                          void* writeData) {
    U_ASSERT(curl != nullptr);
    U_ASSERT(hostname != nullptr && remotePath != nullptr);
    return PerformPlain(curl, hostname, remotePath, CURLOPT_NOBODY, nullptr, writeFunction, writeData);
}

int U_CurlClientCustomRequest(CURL* curl, const char* hostname, const char* remotePath, const char* request,
                              U_CurlWriteFunc writeFunction, void* writeData) {
    U_ASSERT(curl != nullptr);
    U_ASSERT(hostname != nullptr && remotePath != nullptr);
    U_ASSERT(request != nullptr && *request != '\0');
    return PerformPlain(curl, hostname, remotePath, CURLOPT_CUSTOMREQUEST, request, writeFunction, writeData);
}

int U_CurlClientGetLastChangeDate(CURL* curl, const char* hostname, const char* path, int32_t* lastChangeDate) {
    U_ASSERT(curl != nullptr);
    U_ASSERT(lastChangeDate != nullptr);
    int status = SetOpt(curl, CURLOPT_FILETIME, 1L);
    if (status == 0)
        status = U_CurlClientGetNoBody(curl, hostname, path, U_CurlThrowAwayCallback,
                                       const_cast<char*>("U_CurlClientGetLastChangeDate"));
    long fileTime = -1;
    if (status == 0) {
        CURLcode code = curl_easy_getinfo(curl, CURLINFO_FILETIME, &fileTime);
        if (code != CURLE_OK)
            status = CurlStatus(code);
    }
    SetOpt(curl, CURLOPT_FILETIME, 0L);
    if (status != 0)
        return status;
    if (fileTime < 0 || fileTime > INT32_MAX) {
        *lastChangeDate = -1;
        return EWRANGE;
    }
    *lastChangeDate = static_cast<int32_t>(fileTime);
    return 0;
}

int U_CurlClientGetFileSize(CURL* curl, const char* hostname, const char* path, uint32_t* size) {
    U_ASSERT(curl != nullptr);
    U_ASSERT(size != nullptr);
    int status = U_CurlClientGetNoBody(curl, hostname, path, U_CurlThrowAwayCallback,
                                       const_cast<char*>("U_CurlClientGetFileSize"));
    if (status != 0)
        return status;
    curl_off_t length = -1;
    CURLcode code = curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (code != CURLE_OK)
        return CurlStatus(code);
    if (length < 0 || length > static_cast<curl_off_t>(UINT32_MAX)) {
        *size = UINT32_MAX;
        return EWRANGE;
    }
    *size = static_cast<uint32_t>(length);
    return 0;
}

int U_CurlClientUploadFile(CURL* curl, const char* localFilePath, const char* hostname, const char* remoteFilePath,
                           struct curl_slist* postQuote, U_CurlWriteFunc writeFunction, void* writeData,
                           int terminate) {
    U_ASSERT(curl != nullptr);
    U_ASSERT(localFilePath != nullptr && hostname != nullptr && remoteFilePath != nullptr);
    size_t remoteLen = strlen(remoteFilePath);
    U_ASSERT(remoteLen > 0 && remoteFilePath[remoteLen - 1] != '/');
    FILE* file = fopen(localFilePath, "rbe");
    if (file == nullptr)
        return errno == ENOENT ? EWNOFILE : errno;
    int err = 0;
    int64_t fileSize = U_fGetSize(file, &err);
    if (fileSize < 0) {
        fclose(file);
        return err;
    }
    char* path = MakePath(hostname, remoteFilePath, 0);
    if (path == nullptr) {
        fclose(file);
        return EWNOMEM;
    }
    int status = U_CurlClientSetBasicOptions(curl, path, writeFunction, writeData);
    Keep(status, SetOpt(curl, CURLOPT_READFUNCTION, ReadFromFileCallback));
    Keep(status, SetOpt(curl, CURLOPT_READDATA, file));
    Keep(status, SetOpt(curl, CURLOPT_UPLOAD, 1L));
    if (postQuote != nullptr)
        Keep(status, SetOpt(curl, CURLOPT_POSTQUOTE, postQuote));
    Keep(status, SetOpt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(fileSize)));
    status = PerformPrepared(curl, status, terminate);
    (void)U_CurlClientResetBasicOptions(curl, hostname); // the request's status is the one to report
    SetOpt(curl, CURLOPT_READFUNCTION, static_cast<U_CurlWriteFunc>(nullptr));
    SetOpt(curl, CURLOPT_READDATA, static_cast<void*>(nullptr));
    SetOpt(curl, CURLOPT_UPLOAD, 0L);
    SetOpt(curl, CURLOPT_POSTQUOTE, static_cast<curl_slist*>(nullptr));
    SetOpt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
    fclose(file);
    free(path);
    return status;
}

int U_CurlCientConnect(CURL* curl, int terminate) {
    U_ASSERT(curl != nullptr);
    // A request without body on the base URL rather than a connect-only one: libcurl never hands a
    // connect-only connection to a later transfer, which would then log in a second time.
    int status = SetOpt(curl, CURLOPT_NOBODY, 1L);
    Keep(status, SetOpt(curl, CURLOPT_WRITEFUNCTION, U_CurlThrowAwayCallback));
    Keep(status, SetOpt(curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr)));
    status = PerformPrepared(curl, status, terminate);
    SetOpt(curl, CURLOPT_WRITEFUNCTION, static_cast<U_CurlWriteFunc>(nullptr));
    SetOpt(curl, CURLOPT_NOBODY, 0L);
    return status;
}

namespace {

int SendCommands(CURL* curl, struct curl_slist* postQuote, U_CurlWriteFunc writeFunction, void* writeData,
                 U_CurlWriteFunc headerFunction, void* headerData, int terminate) {
    U_ASSERT(curl != nullptr);
    int status = SetOpt(curl, CURLOPT_POSTQUOTE, postQuote);
    Keep(status, SetOpt(curl, CURLOPT_WRITEFUNCTION, writeFunction));
    Keep(status, SetOpt(curl, CURLOPT_WRITEDATA, writeData));
    Keep(status, SetOpt(curl, CURLOPT_HEADERFUNCTION, headerFunction));
    Keep(status, SetOpt(curl, CURLOPT_HEADERDATA, headerData));
    Keep(status, SetOpt(curl, CURLOPT_NOBODY, 1L));
    status = PerformPrepared(curl, status, terminate);
    SetOpt(curl, CURLOPT_POSTQUOTE, static_cast<curl_slist*>(nullptr));
    SetOpt(curl, CURLOPT_WRITEFUNCTION, static_cast<U_CurlWriteFunc>(nullptr));
    SetOpt(curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    SetOpt(curl, CURLOPT_HEADERFUNCTION, static_cast<U_CurlWriteFunc>(nullptr));
    SetOpt(curl, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    SetOpt(curl, CURLOPT_NOBODY, 0L);
    return status;
}

} // namespace

int U_CurlClientSendCommands2(CURL* curl, struct curl_slist* postQuote, U_CurlWriteFunc writeFunction, void* writeData,
                              U_CurlWriteFunc headerFunction, void* headerData) {
    return SendCommands(curl, postQuote, writeFunction, writeData, headerFunction, headerData, U_WAITHANDLE_INVALID);
}

int U_CurlClientSendCommands(CURL* curl, struct curl_slist* postQuote, U_CurlWriteFunc writeFunction, void* writeData) {
    return U_CurlClientSendCommands2(curl, postQuote, writeFunction, writeData, nullptr, nullptr);
}

int U_CurlClientSendCommandsInterruptible(CURL* curl, struct curl_slist* postQuote, U_CurlWriteFunc writeFunction,
                                          void* writeData, U_CurlWriteFunc headerFunction, void* headerData,
                                          int terminate) {
    return SendCommands(curl, postQuote, writeFunction, writeData, headerFunction, headerData, terminate);
}

// ---- callbacks --------------------------------------------------------------------------------

size_t U_CurlThrowAwayCallback(char*, size_t size, size_t count, void*) {
    return size * count;
}

size_t U_CurlThrowAwayCallback2(char* ptr, size_t size, size_t count, void* userData) {
    size_t total = size * count;
    const char* context = userData != nullptr ? static_cast<const char*>(userData) : "<unknown>";
    int shown = total > INT_MAX ? INT_MAX : static_cast<int>(total);
    g_assertImpl("***** [ASSERT] In callback from %s : %.*s in %s (%s, %d)\n", context, shown,
                 ptr != nullptr ? ptr : "", "U_CurlThrowAwayCallback2", __FILE__, __LINE__);
    U_debugbreak();
    return total;
}

size_t U_CurlWriteInFileCallback(char* ptr, size_t size, size_t count, void* stream) {
    return fwrite(ptr, size, count, static_cast<FILE*>(stream));
}

size_t U_CurlWriteInBufCallback(char* ptr, size_t size, size_t count, void* outData) {
    U_CurlOutBuf* out = static_cast<U_CurlOutBuf*>(outData);
    if (out->current >= out->end)
        return 0;
    if (size != 1)
        U_ASSERT_MSG("%s", "size != 1, ce qui peut poser pb dans la multiplication suivante");
    size_t room = static_cast<size_t>(out->end - out->current);
    size_t n = size * count < room ? size * count : room;
    memcpy(out->current, ptr, n);
    out->current += n;
    return n;
}

size_t U_CurlWriteInFileBoundedCallback(char* ptr, size_t size, size_t count, void* boundData) {
    U_CurlFileBound* bound = static_cast<U_CurlFileBound*>(boundData);
    const uint64_t bytes = static_cast<uint64_t>(size) * count;
    if (bound->limit != 0 && bytes > bound->limit - bound->total) {
        bound->over = true;
        return 0;
    }
    bound->total += bytes;
    return fwrite(ptr, size, count, bound->stream);
}

int U_CurlClientSetMaxFileSize(CURL* curl, uint64_t maxBytes) {
    U_ASSERT(curl != nullptr);
    return SetOpt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
}

int U_CurlBoundStatus(int status, const U_CurlFileBound& bound) {
    if (status == CurlStatus(CURLE_FILESIZE_EXCEEDED) || (bound.over && status == CurlStatus(CURLE_WRITE_ERROR)))
        return EWRANGE;
    return status;
}
