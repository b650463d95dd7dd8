#include "web/pages/FirmwareUpdateContext.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Base64.h"
#include "gateway/I18nTexts.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "web/http/RequestLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <utility>

namespace Update {

namespace {

constexpr const char* kSuffix = ".vrn";

// A descriptor closed with its scope.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string OpenError(const std::string& boardPath, int error) {
    return "Error opening firmware file " + boardPath + ". Error code=" + std::to_string(error);
}

std::string WriteError(const std::string& boardPath, int error) {
    return "Error writing firmware file " + boardPath + ". Error code=" + std::to_string(error);
}

// 0 or errno.
int WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// 0 and the whole content, or errno.
int ReadAll(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        out.append(buffer, static_cast<size_t>(n));
    }
}

// The staging directory, made private to this process's user on first use; never reached
// through a link. -1 with errno set.
int OpenStagingDir() {
    const std::string host = U_BoardPath(FirmwareUpdateContext::STAGING_DIR);
    if (::mkdir(host.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::string StagingPath(const std::string& fileName) {
    return std::string(FirmwareUpdateContext::STAGING_DIR) + "/" + fileName;
}

std::shared_ptr<Http::RequestLogger> Log() {
    return Http::WebLogger::getConcreteInstance()->getWebLogger(FirmwareUpdateContext::LOG_NAME);
}

} // namespace

FirmwareSettings::FirmwareSettings() {
    m_fields["version"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_version);
}

FirmwareUploadRequest::FirmwareUploadRequest() {
    m_fields["fileName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_fileName);
    m_fields["fileContents"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_fileContents);
    m_fields["isFirst"] = std::make_shared<JsonField>(UtilsCpp::FIELD_BOOL, &m_isFirst);
    m_fields["isLast"] = std::make_shared<JsonField>(UtilsCpp::FIELD_BOOL, &m_isLast);
}

std::string FirmwareFileNameError(std::string_view name) {
    if (name.empty())
        return "no file name";
    if (name.size() < 4 || name.find('/') != std::string_view::npos)
        return "Invalid file name";
    if (!name.ends_with(kSuffix))
        return "Invalid file name (.vrn only)";
    // A dot name would be hidden from the inbox's intake (".vrn" among them).
    if (name.size() > FirmwareUpdateContext::MAX_NAME_LENGTH || name.front() == '.' || !U_FileNameIsPlain(name))
        return "Invalid file name";
    return "";
}

bool IsStrictBase64(std::string_view text) {
    size_t end = text.size();
    size_t padding = 0;
    while (end > 0 && text[end - 1] == '=' && padding < 2) {
        --end;
        ++padding;
    }
    for (size_t i = 0; i < end; ++i) {
        const char c = text[i];
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!alphabet)
            return false;
    }
    if (end % 4 == 1)
        return false;
    // Padding completes the last group of four, and only then.
    return padding == 0 || text.size() % 4 == 0;
}

// The upload's outcome goes to its own web log; the page keeps no log module of its own.
FirmwareUpdateContext::FirmwareUpdateContext(int /*logModule*/, Modbus::FirmwareInfoServices* firmware,
                                             std::string inboxDir)
    : Pages::GuardedSettingRw<FirmwareSettings>(PATH), m_inboxDir(std::move(inboxDir)) {
    if (firmware != nullptr) {
        const std::string version = firmware->FwBase_GetInfos().firmwareVersion;
        LockScope lock(m_mutex);
        m_settings.m_version = version;
    }
    publish();
}

std::string FirmwareUpdateContext::set(FirmwareSettings*) {
    return "readOnly";
}

std::string FirmwareUpdateContext::action(jsonCtrl::JsonPtr, std::string name, jsonCtrl::JsonPtr data) {
    if (name == "##start##")
        return start();
    if (name != "##slice##" && name != "##file##")
        return "error:unknown action";
    FirmwareUploadRequest request;
    if (std::string answer = read(data, request); !answer.empty())
        return answer;
    std::lock_guard<std::mutex> lock(m_uploadMutex);
    return name == "##slice##" ? slice(request) : file(request);
}

std::string FirmwareUpdateContext::read(const jsonCtrl::JsonPtr& data, FirmwareUploadRequest& request) {
    if (!data || data->m_type != UtilsCpp::JsonVal::TYPE_OBJECT)
        return "No parameters";
    return request.fromJsonVal(data);
}

std::string FirmwareUpdateContext::start() {
    auto log = Log();
    log->logWeb(i18n::ZX_UPDATE_MSG_START_UPDATE);
    log->logWeb(i18n::ZX_UPDATE_MSG_FILE_TRANSFER);
    return "";
}

std::string FirmwareUpdateContext::refuseName(const std::string& message) {
    Log()->logWeb(i18n::ZX_UPDATE_MSG_FILE_TRANSFER_ERROR, message);
    return "error:" + message;
}

std::string FirmwareUpdateContext::slice(const FirmwareUploadRequest& request) {
    if (std::string refused = FirmwareFileNameError(request.m_fileName); !refused.empty())
        return refuseName(refused);
    if (std::string failed = stage(request.m_fileName, request.m_fileContents, request.m_isFirst); !failed.empty())
        return failed;
    if (!request.m_isLast)
        return "";
    Log()->logWeb(i18n::ZX_UPDATE_MSG_FILE_TRANSFER_END);
    std::string error;
    const std::string text = staged(request.m_fileName, error);
    if (!error.empty())
        return error;
    std::string answer = deliver(request.m_fileName, text);
    if (answer.empty()) {
        // The package is in the inbox; its slices are of no further use.
        if (Fd dir(OpenStagingDir()); dir.get() >= 0)
            (void)::unlinkat(dir.get(), request.m_fileName.c_str(), 0);
    }
    return answer;
}

std::string FirmwareUpdateContext::file(const FirmwareUploadRequest& request) {
    Log()->logWeb(i18n::ZX_UPDATE_MSG_FILE_TRANSFER_END);
    if (std::string refused = FirmwareFileNameError(request.m_fileName); !refused.empty())
        return refuseName(refused);
    Log()->logWeb(i18n::ZX_UPDATE_MSG_DECODING_FILE);
    return deliver(request.m_fileName, request.m_fileContents);
}

std::string FirmwareUpdateContext::stage(const std::string& fileName, const std::string& text, bool first) {
    Fd dir(OpenStagingDir());
    if (dir.get() < 0)
        return OpenError(StagingPath(fileName), errno);
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (first) {
        // A new upload starts from a new file: whatever stood under the name (a link included)
        // goes, and nothing that appears meanwhile is written through.
        if (::unlinkat(dir.get(), fileName.c_str(), 0) != 0 && errno != ENOENT)
            return OpenError(StagingPath(fileName), errno);
        flags |= O_EXCL;
    } else {
        flags |= O_APPEND;
    }
    Fd out(::openat(dir.get(), fileName.c_str(), flags, 0600));
    if (out.get() < 0)
        return OpenError(StagingPath(fileName), errno);
    if (const int error = WriteAll(out.get(), text.data(), text.size()); error != 0)
        return WriteError(StagingPath(fileName), error);
    return "";
}

std::string FirmwareUpdateContext::staged(const std::string& fileName, std::string& error) {
    Fd dir(OpenStagingDir());
    if (dir.get() < 0) {
        error = OpenError(StagingPath(fileName), errno);
        return "";
    }
    Fd in(::openat(dir.get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string text;
    const int failed = in.get() < 0 ? errno : ReadAll(in.get(), text);
    if (failed != 0)
        error = OpenError(StagingPath(fileName), failed);
    return text;
}

std::string FirmwareUpdateContext::deliver(const std::string& fileName, const std::string& base64) {
    if (!IsStrictBase64(base64)) {
        const std::string message = "invalid Base64 data";
        Log()->setResult(false, i18n::ZX_UPDATE_MSG_FILE_TRANSFER_ERROR, Http::WebService::Arguments({&message}));
        return "error:" + message;
    }
    const std::string bytes = UtilsCpp::base64_decode(base64);
    const std::string boardPath = m_inboxDir + "/" + fileName;
    // Written under a dot name, which the intake passes over, and renamed in whole.
    std::string tmp = U_BoardPath(m_inboxDir + "/." + fileName + ".XXXXXX");
    Fd out(::mkostemp(tmp.data(), O_CLOEXEC));
    if (out.get() < 0)
        return OpenError(boardPath, errno);
    if (const int error = WriteAll(out.get(), bytes.data(), bytes.size()); error != 0) {
        (void)::unlink(tmp.c_str());
        return WriteError(boardPath, error);
    }
    if (const int error = U_FileCommitTmp(tmp.c_str(), U_BoardPath(boardPath).c_str()); error != 0)
        return WriteError(boardPath, error);
    Log()->setResult(true, i18n::ZX_UPDATE_MSG_FINALIZING_UPDATE);
    return "";
}

} // namespace Update
