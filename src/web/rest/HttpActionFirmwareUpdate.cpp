#include "web/rest/HttpActionFirmwareUpdate.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Base64.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/I18nTexts.h"
#include "web/http/Request.h"
#include "web/http/RequestLogger.h"
#include "web/pages/FirmwareUpdateContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace http {

namespace {

using Update::FirmwareUpdateContext;

constexpr const char kInboxDir[] = "/INBOX";
// The bound of the Base64 text of one upload by slices, a build setting.
constexpr size_t kMaxUploadText = TOLM_FIRMWARE_UPLOAD_MAX;

std::mutex& uploadMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Http::RequestLogger> webLog() {
    return Http::WebLogger::getConcreteInstance()->getWebLogger(FirmwareUpdateContext::LOG_NAME);
}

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
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

struct Upload {
    std::string fileName;
    std::string contents;
    bool isFirst = false;
    bool isLast = false;
};

std::string stagingPath(const std::string& fileName) {
    return std::string(FirmwareUpdateContext::STAGING_DIR) + "/" + fileName;
}

// A failure of the package's way to the inbox: the web log ends failed, the client gets 500.
[[noreturn]] void fail(const std::string& message) {
    webLog()->setResult(false, i18n::ZX_UPDATE_MSG_FILE_TRANSFER_ERROR, Http::WebService::Arguments({&message}));
    throw UtilsCpp::RestException(message, 500, {});
}

[[noreturn]] void failOpen(const std::string& boardPath, int error) {
    fail("Error opening firmware file " + boardPath + ". Error code=" + std::to_string(error));
}

[[noreturn]] void failWrite(const std::string& boardPath, int error) {
    fail("Error writing firmware file " + boardPath + ". Error code=" + std::to_string(error));
}

// 0 or errno.
int writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The staging directory, private to this process's user; never reached through a link.
int openStagingDir() {
    const std::string host = U_BoardPath(FirmwareUpdateContext::STAGING_DIR);
    if (::mkdir(host.c_str(), 0700) != 0 && errno != EEXIST)
        failOpen(FirmwareUpdateContext::STAGING_DIR, errno);
    Fd dir(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0)
        failOpen(FirmwareUpdateContext::STAGING_DIR, errno);
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        ((st.st_mode & 0077) != 0 && ::fchmod(dir.get(), 0700) != 0))
        failOpen(FirmwareUpdateContext::STAGING_DIR, EPERM);
    return dir.release();
}

Upload readUpload(iRequest& request, bool slice) {
    const std::shared_ptr<UtilsCpp::JsonVal> body = request.getBodyJsonVal();
    if (body->m_type != UtilsCpp::JsonVal::TYPE_OBJECT)
        throw UtilsCpp::RestException("No parameters", 400, {});
    Upload upload{body->getString("fileName"), body->getString("fileContents")};
    if (slice) {
        upload.isFirst = body->getBool("isFirst", false);
        upload.isLast = body->getBool("isLast", false);
    }
    return upload;
}

void checkName(const std::string& fileName) {
    const std::string refused = Update::FirmwareFileNameError(fileName);
    if (refused.empty())
        return;
    webLog()->logWeb(i18n::ZX_UPDATE_MSG_FILE_TRANSFER_ERROR, refused);
    if (fileName.empty())
        throw UtilsCpp::RestException("error:" + refused, 500, {});
    throw UtilsCpp::RestException(refused, 400, {"fileName"});
}

// Appends the slice to the staged text (a new file for the first slice).
void stage(const Upload& upload) {
    Fd dir(openStagingDir());
    const std::string boardPath = stagingPath(upload.fileName);
    int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
    if (upload.isFirst) {
        // Whatever stood under the name (a link included) goes; nothing appearing meanwhile is
        // written through.
        if (::unlinkat(dir.get(), upload.fileName.c_str(), 0) != 0 && errno != ENOENT)
            failOpen(boardPath, errno);
        flags |= O_CREAT | O_EXCL;
    } else {
        flags |= O_APPEND;
    }
    Fd out(::openat(dir.get(), upload.fileName.c_str(), flags, 0600));
    if (out.get() < 0 && errno == ENOENT)
        throw UtilsCpp::RestException("No upload started for " + upload.fileName, 400, {"isFirst"});
    if (out.get() < 0)
        failOpen(boardPath, errno);
    struct stat st {};
    if (::fstat(out.get(), &st) != 0)
        failWrite(boardPath, errno);
    if (static_cast<size_t>(st.st_size) + upload.contents.size() > kMaxUploadText) {
        (void)::unlinkat(dir.get(), upload.fileName.c_str(), 0);
        fail("Firmware package too large");
    }
    if (const int error = writeAll(out.get(), upload.contents); error != 0)
        failWrite(boardPath, error);
}

// The staged text, removed from the staging directory.
std::string takeStaged(const std::string& fileName) {
    Fd dir(openStagingDir());
    const std::string boardPath = stagingPath(fileName);
    Fd in(::openat(dir.get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        failOpen(boardPath, errno);
    (void)::unlinkat(dir.get(), fileName.c_str(), 0);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("Error reading firmware file " + boardPath + ". Error code=" + std::to_string(errno));
        if (n == 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Decodes the text and puts the package into the inbox in whole.
void deliver(const std::string& fileName, const std::string& base64) {
    const std::string text = withoutWhiteSpace(base64);
    if (!Update::IsStrictBase64(text))
        fail("invalid Base64 data");
    const std::string bytes = UtilsCpp::base64_decode(text);
    const std::string boardPath = std::string(kInboxDir) + "/" + fileName;
    // A dot name, which the intake passes over, renamed in whole.
    std::string tmp = U_BoardPath(std::string(kInboxDir) + "/." + fileName + ".XXXXXX");
    {
        Fd out(::mkostemp(tmp.data(), O_CLOEXEC));
        if (out.get() < 0)
            failOpen(boardPath, errno);
        struct stat st {};
        int error = writeAll(out.get(), bytes);
        if (error == 0 && (::fstat(out.get(), &st) != 0 || static_cast<size_t>(st.st_size) != bytes.size()))
            error = EIO;
        if (error != 0) {
            (void)::unlink(tmp.c_str());
            failWrite(boardPath, error);
        }
    }
    if (const int error = U_FileCommitTmp(tmp.c_str(), U_BoardPath(boardPath).c_str()); error != 0)
        failWrite(boardPath, error);
    webLog()->setResult(true, i18n::ZX_UPDATE_MSG_FINALIZING_UPDATE);
}

void slice(const Upload& upload) {
    checkName(upload.fileName);
    stage(upload);
    if (!upload.isLast)
        return;
    webLog()->logWeb(i18n::ZX_UPDATE_MSG_FILE_TRANSFER_END);
    deliver(upload.fileName, takeStaged(upload.fileName));
}

void file(const Upload& upload) {
    webLog()->logWeb(i18n::ZX_UPDATE_MSG_FILE_TRANSFER_END);
    checkName(upload.fileName);
    webLog()->logWeb(i18n::ZX_UPDATE_MSG_DECODING_FILE);
    deliver(upload.fileName, upload.contents);
}

} // namespace

std::string withoutWhiteSpace(const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text)
        if (std::isspace(static_cast<unsigned char>(c)) == 0)
            kept.push_back(c);
    return kept;
}

void iHttpActionFirmwareUpdate::doPut(iRequest& request) {
    const std::string action = request.getStringId();
    if (action == "start") {
        webLog()->logWeb(i18n::ZX_UPDATE_MSG_START_UPDATE);
        webLog()->logWeb(i18n::ZX_UPDATE_MSG_FILE_TRANSFER);
        request.setResult(std::string("OK"));
        return;
    }
    if (action != "slice" && action != "file")
        throw UtilsCpp::RestException("error:unknown action", 404, {});
    const Upload upload = readUpload(request, action == "slice");
    {
        std::lock_guard<std::mutex> lock(uploadMutex());
        if (action == "slice")
            slice(upload);
        else
            file(upload);
    }
    request.setResult(std::string("OK"));
}

} // namespace http
