#include "web/rest/HttpActionFirmwareUpdate.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Base64.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/I18nTexts.h"
#include "web/http/Request.h"
#include "web/http/RequestLogger.h"
#include "web/pages/FirmwareStaging.h"
#include "web/pages/FirmwareUpdateContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

namespace http {

namespace {

using Update::FirmwareFd;
using Update::FirmwareUpdateContext;

constexpr const char kInboxDir[] = "/INBOX";
std::mutex& uploadMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Http::RequestLogger> webLog() {
    return Http::WebLogger::getConcreteInstance()->getWebLogger(FirmwareUpdateContext::LOG_NAME);
}

struct Upload {
    std::string fileName;
    std::string contents;
    bool isFirst = false;
    bool isLast = false;
};

// A failure of the package's way to the inbox: the web log ends failed, the client gets 500.
[[noreturn]] void fail(const std::string& message) {
    webLog()->setResult(false, i18n::ZX_UPDATE_MSG_FILE_TRANSFER_ERROR, Http::WebService::Arguments({&message}));
    throw UtilsCpp::RestException(message, 500, {});
}

[[noreturn]] void failOpen(const std::string& boardPath, int error) {
    fail(Update::FirmwareOpenError(boardPath, error));
}

[[noreturn]] void failWrite(const std::string& boardPath, int error) {
    fail(Update::FirmwareWriteError(boardPath, error));
}

// The staging directory, or the failure.
int openStagingDir() {
    const int dir = Update::OpenFirmwareStagingDir();
    if (dir < 0)
        failOpen(FirmwareUpdateContext::STAGING_DIR, errno);
    return dir;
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
    FirmwareFd dir(openStagingDir());
    const std::string boardPath = Update::FirmwareStagingPath(upload.fileName);
    // A later slice without a first one is refused.
    FirmwareFd out(Update::OpenFirmwareSlice(dir.get(), upload.fileName, upload.isFirst, false));
    if (out.get() < 0 && errno == ENOENT)
        throw UtilsCpp::RestException("No upload started for " + upload.fileName, 400, {"isFirst"});
    if (out.get() < 0)
        failOpen(boardPath, errno);
    struct stat st {};
    if (::fstat(out.get(), &st) != 0)
        failWrite(boardPath, errno);
    if (static_cast<size_t>(st.st_size) + upload.contents.size() > Update::FirmwareUploadMax()) {
        (void)::unlinkat(dir.get(), upload.fileName.c_str(), 0);
        fail(Update::FIRMWARE_TOO_LARGE);
    }
    if (const int error = Update::FirmwareWriteAll(out.get(), upload.contents.data(), upload.contents.size());
        error != 0)
        failWrite(boardPath, error);
}

// Decodes the staged text, removed from the staging directory whatever the outcome, into the
// inbox in whole.
void deliverStaged(const std::string& fileName) {
    FirmwareFd dir(openStagingDir());
    const std::string boardPath = Update::FirmwareStagingPath(fileName);
    FirmwareFd in(::openat(dir.get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        failOpen(boardPath, errno);
    (void)::unlinkat(dir.get(), fileName.c_str(), 0);
    if (const std::string failed = Update::DropStagedFirmwareIntoInbox(in.get(), kInboxDir, fileName, true);
        !failed.empty())
        fail(failed);
    // The intake checks it next: its result ends the log, the restart or the reason it is refused.
    webLog()->logWeb(Update::FIRMWARE_RECEIVED);
}

// Decodes the text and puts the package into the inbox in whole.
void deliver(const std::string& fileName, const std::string& base64) {
    const std::string text = withoutWhiteSpace(base64);
    if (!Update::IsStrictBase64(text))
        fail(Update::FIRMWARE_BAD_BASE64);
    const std::string bytes = UtilsCpp::base64_decode(text);
    // A dot name, which the intake passes over, renamed in whole.
    if (const std::string failed = Update::DropFirmwareIntoInbox(kInboxDir, fileName, bytes); !failed.empty())
        fail(failed);
    // The intake checks it next: its result ends the log, the restart or the reason it is refused.
    webLog()->logWeb(Update::FIRMWARE_RECEIVED);
}

void slice(const Upload& upload) {
    checkName(upload.fileName);
    stage(upload);
    if (!upload.isLast)
        return;
    webLog()->logWeb(i18n::ZX_UPDATE_MSG_FILE_TRANSFER_END);
    deliverStaged(upload.fileName);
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
