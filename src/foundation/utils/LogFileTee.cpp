#include "foundation/utils/LogFileTee.h"

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/File.h"
#include "foundation/utils/FileStream.h"
#include "foundation/utils/Mutex.h"
#include "foundation/utils/Strings.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace UtilsCpp {

namespace {

constexpr uint32_t kLockTimeoutMs = 2000;
constexpr const char* kRestartSuffix = ".tmp.restart";
constexpr unsigned kAppendFlags = U_FOPEN_READ | U_FOPEN_WRITE | U_FOPEN_APPEND;

using Guard = TimedLockGuard<>;

// The size of a regular file; 0 when it is missing or cannot be examined.
unsigned GetFileSizeQuietly(const std::string& path) {
    int64_t size = U_FileGetSize(path.c_str(), nullptr);
    return size < 0 ? 0 : static_cast<unsigned>(size);
}

int ClipLength(unsigned length) {
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

// Removes the file; a missing one is no error.
void RemoveIfPresent(const std::string& path, const char* function, int line) {
    int err = U_FileRemoveEx(path.c_str(), false);
    if (err != 0 && err != ENOENT)
        throw FileSystemException(GetStdExceptionMsgForFile(function, __FILE__, line, path.c_str()), err);
}

std::shared_ptr<FILE> OpenOrThrow(const std::string& path, unsigned flags, const char* function, int line) {
    int err = 0;
    std::shared_ptr<FILE> stream = fOpen(path, flags, &err);
    if (!stream)
        throw IOException(err, function, __FILE__, line, path);
    return stream;
}

} // namespace

LogFileTee::LogFileTee(std::string filePath) {
    if (filePath.empty())
        throw InvalidArgumentException("LogFileTee", __FILE__, __LINE__);
    m_filePaths.push_back(std::move(filePath));
    m_fileStreams.resize(m_filePaths.size());
    m_fileStreamEnabled.resize(m_filePaths.size());
    InitFileStreamEnabled();
}

LogFileTee::LogFileTee(std::string filePath1, std::string filePath2) {
    if (filePath1.empty() || filePath2.empty())
        throw InvalidArgumentException("LogFileTee", __FILE__, __LINE__);
    m_filePaths.push_back(std::move(filePath1));
    m_filePaths.push_back(std::move(filePath2));
    m_fileStreams.resize(m_filePaths.size());
    m_fileStreamEnabled.resize(m_filePaths.size());
    InitFileStreamEnabled();
}

LogFileTee::~LogFileTee() = default;

void LogFileTee::_PostCreateEmptyFile(unsigned, const std::string&) const {}

void LogFileTee::SetFileStreamEnabled(unsigned fsIndex, bool enabled) {
    if (fsIndex >= m_fileStreams.size()) {
        U_ASSERT(fsIndex < m_fileStreams.size());
        return;
    }
    // The flags share one word (vector<bool>): every change and every read is under the lock.
    Guard lock(m_mutex, kLockTimeoutMs, "SetFileStreamEnabled", __FILE__, __LINE__);
    m_fileStreamEnabled[fsIndex] = enabled;
}

void LogFileTee::InitFileStreamEnabled() {
    Guard lock(m_mutex, kLockTimeoutMs, "InitFileStreamEnabled", __FILE__, __LINE__);
    for (size_t i = 0; i < m_fileStreamEnabled.size(); ++i)
        m_fileStreamEnabled[i] = true;
}

void LogFileTee::SetOptionalOutput(bool stdoutCopy) {
    Guard lock(m_mutex, kLockTimeoutMs);
    m_stdoutCopy = stdoutCopy;
}

void LogFileTee::SetOptionalOutput(int logModule, int logLevel) {
    Guard lock(m_mutex, kLockTimeoutMs);
    m_logModule = logModule;
    m_logLevel = logLevel;
}

unsigned LogFileTee::LogRaw(std::string_view str) {
    U_ASSERT(str.size() <= UINT_MAX);
    return LogRaw(str.data() != nullptr ? str.data() : "", static_cast<unsigned>(str.size()));
}

unsigned LogFileTee::LogRaw(const char* str, unsigned strSz) {
    U_ASSERT(str != nullptr);
    if (str == nullptr)
        return 0;
    Guard lock(m_mutex, kLockTimeoutMs, "LogRaw", __FILE__, __LINE__);
    U_ASSERT(m_filePaths.size() == m_fileStreams.size());
    U_ASSERT(m_filePaths.size() == m_fileStreamEnabled.size());
    unsigned failed = 0;
    for (unsigned i = 0; i < m_filePaths.size(); ++i) {
        if (!m_fileStreamEnabled[i])
            continue;
        try {
            if (!WriteOne(i, str, strSz))
                ++failed;
        } catch (const std::exception& e) {
            ++failed;
            g_assertImpl("***** [ASSERT] LogFileTee error writting to %s : %s in %s (%s, %d)\n", m_filePaths[i].c_str(),
                         e.what(), "LogRaw", __FILE__, __LINE__);
            U_debugbreak();
        }
    }
    if (m_stdoutCopy)
        printf("*** %.*s", ClipLength(strSz), str);
    if (m_logModule >= 0)
        U_Log(static_cast<unsigned>(m_logModule), m_logLevel, "%.*s", ClipLength(strSz), str);
    return failed;
}

bool LogFileTee::WriteOne(unsigned fsIndex, const char* str, unsigned strSz) {
    const std::string& path = m_filePaths[fsIndex];
    if (!U_FileExists(path.c_str())) {
        // Deleted since the last write, or never created.
        m_fileStreams[fsIndex].reset();
        File::FileCreate(path.c_str());
        _PostCreateEmptyFile(fsIndex, path);
    }
    if (!m_fileStreams[fsIndex])
        m_fileStreams[fsIndex] = OpenOrThrow(path, kAppendFlags, "LogRaw", __LINE__);
    FILE* stream = m_fileStreams[fsIndex].get();
    if (strSz > 0) {
        // Whole or not at all: a reader of the file (an acknowledgement list, an exported log)
        // must never meet half a text with the next one glued to it.
        int err = U_fAppendWhole(stream, str, strSz);
        if (err != 0) {
            m_fileStreams[fsIndex].reset();
            throw IOException(err, "LogRaw", __FILE__, __LINE__, path);
        }
        return true;
    }
    int err = fflush(stream) == 0 ? 0 : errno;
    U_ASSERT(err == 0);
    if (err != 0)
        m_fileStreams[fsIndex].reset(); // reopened by the next write
    return err == 0;
}

unsigned LogFileTee::GetCurrentFileSize(unsigned fsIndex) const {
    if (fsIndex >= m_filePaths.size())
        throw InvalidArgumentException("GetCurrentFileSize", __FILE__, __LINE__);
    Guard lock(m_mutex, kLockTimeoutMs, "GetCurrentFileSize", __FILE__, __LINE__);
    return GetFileSizeQuietly(m_filePaths[fsIndex]);
}

unsigned LogFileTee::CopyCurrentFile(unsigned fsIndex, std::string_view destFilePath) const {
    if (destFilePath.empty() || fsIndex >= m_filePaths.size())
        throw InvalidArgumentException("CopyCurrentFile", __FILE__, __LINE__);
    U_ASSERT(IsNullTerminated(destFilePath));
    std::string copy(destFilePath);
    return CopyCurrentFile(fsIndex, copy.c_str(), nullptr);
}

unsigned LogFileTee::CopyCurrentFile(unsigned fsIndex, FILE* fDest) const {
    if (fDest == nullptr || fsIndex >= m_filePaths.size())
        throw InvalidArgumentException("CopyCurrentFile", __FILE__, __LINE__);
    return CopyCurrentFile(fsIndex, nullptr, fDest);
}

unsigned LogFileTee::CopyCurrentFile(unsigned fsIndex, const char* destFilePath, FILE* fDest) const {
    U_ASSERT(destFilePath == nullptr || fDest == nullptr);
    U_ASSERT(destFilePath != nullptr || fDest != nullptr);
    Guard lock(m_mutex, kLockTimeoutMs, "CopyCurrentFile", __FILE__, __LINE__);
    const std::string& filePath = m_filePaths[fsIndex];
    int64_t size = U_FileGetSize(filePath.c_str(), nullptr);
    if (size <= 0)
        return 0; // missing, not a regular file, or empty
    unsigned srcSize = static_cast<unsigned>(size);
    if (destFilePath != nullptr) {
        File::Copy(filePath.c_str(), destFilePath, true);
    } else {
        std::shared_ptr<FILE> src = OpenOrThrow(filePath, U_FOPEN_READ, "CopyCurrentFile", __LINE__);
        int err = U_fCopy(src.get(), fDest);
        if (err != 0)
            throw IOException(err, "CopyCurrentFile", __FILE__, __LINE__, filePath);
    }
    // No write can come between the two readings while the lock is held.
    U_ASSERT(srcSize == GetFileSizeQuietly(filePath));
    return srcSize;
}

void LogFileTee::Restart(unsigned fsIndex, unsigned sent) {
    if (sent == 0 || fsIndex >= m_filePaths.size())
        throw InvalidArgumentException("Restart", __FILE__, __LINE__);
    Guard lock(m_mutex, kLockTimeoutMs, "Restart", __FILE__, __LINE__);
    m_fileStreams[fsIndex].reset();
    const std::string& path = m_filePaths[fsIndex];
    int64_t size = U_FileGetSize(path.c_str(), nullptr);
    if (size < 0) {
        (void)U_FileRemoveEx(path.c_str(), false);
        return;
    }
    if (static_cast<uint64_t>(size) <= sent) {
        // The next write creates the file afresh, with its header.
        RemoveIfPresent(path, "Restart", __LINE__);
        return;
    }

    // The new file is built beside the log file and replaces it only when complete.
    std::string tmpPath = path + kRestartSuffix;
    (void)U_FileRemoveEx(tmpPath.c_str(), false);
    File::FileCreate(tmpPath.c_str());
    std::shared_ptr<void> remover = MakeFileRemover(tmpPath, false);
    std::shared_ptr<FILE> dst = OpenOrThrow(tmpPath, kAppendFlags, "Restart", __LINE__);
    // While the header is written, the tee's stream of that file is the new one, so that a hook
    // that writes through LogRaw writes there too.
    m_fileStreams[fsIndex] = dst;
    std::shared_ptr<void> dropStream =
        MakeCleanerFromQuietFunction([this, fsIndex]() noexcept { m_fileStreams[fsIndex].reset(); });
    _PostCreateEmptyFile(fsIndex, tmpPath);

    std::shared_ptr<FILE> src = OpenOrThrow(path, U_FOPEN_READ, "Restart", __LINE__);
    if (fseeko(src.get(), static_cast<off_t>(sent), SEEK_SET) != 0)
        throw IOException(EWIO, "Restart", __FILE__, __LINE__, path);
    int err = U_fCopy(src.get(), dst.get());
    if (err == 0 && fflush(dst.get()) != 0)
        err = errno;
    if (err != 0)
        throw IOException(err, "Restart", __FILE__, __LINE__, tmpPath);
    m_fileStreams[fsIndex].reset();
    dst.reset();
    err = U_FileCommitTmp(tmpPath.c_str(), path.c_str());
    if (err != 0)
        throw FileSystemException(GetStdExceptionMsgForFile("Restart", __FILE__, __LINE__, path.c_str()), err);
}

void LogFileTee::DeleteAll() {
    Guard lock(m_mutex, kLockTimeoutMs, "DeleteAll", __FILE__, __LINE__);
    int firstErr = 0;
    const std::string* failed = nullptr;
    for (size_t i = 0; i < m_filePaths.size(); ++i) {
        m_fileStreams[i].reset();
        int err = U_FileRemoveEx(m_filePaths[i].c_str(), false);
        if (err != 0 && err != ENOENT && firstErr == 0) {
            firstErr = err;
            failed = &m_filePaths[i];
        }
    }
    if (firstErr != 0)
        throw FileSystemException(GetStdExceptionMsgForFile("DeleteAll", __FILE__, __LINE__, failed->c_str()),
                                  firstErr);
}

} // namespace UtilsCpp
