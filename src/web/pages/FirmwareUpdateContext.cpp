#include "web/pages/FirmwareUpdateContext.h"

#include "foundation/base/FilePath.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Base64.h"
#include "gateway/I18nTexts.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "web/http/RequestLogger.h"
#include "web/pages/FirmwareStaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <utility>

namespace Update {

namespace {

constexpr const char* kSuffix = ".vrn";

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
    return deliverStaged(request.m_fileName);
}

std::string FirmwareUpdateContext::file(const FirmwareUploadRequest& request) {
    Log()->logWeb(i18n::ZX_UPDATE_MSG_FILE_TRANSFER_END);
    if (std::string refused = FirmwareFileNameError(request.m_fileName); !refused.empty())
        return refuseName(refused);
    Log()->logWeb(i18n::ZX_UPDATE_MSG_DECODING_FILE);
    return deliver(request.m_fileName, request.m_fileContents);
}

std::string FirmwareUpdateContext::stage(const std::string& fileName, const std::string& text, bool first) {
    FirmwareFd dir(OpenFirmwareStagingDir());
    if (dir.get() < 0)
        return FirmwareOpenError(FirmwareStagingPath(fileName), errno);
    // A later slice without a first one starts the file.
    FirmwareFd out(OpenFirmwareSlice(dir.get(), fileName, first, true));
    if (out.get() < 0)
        return FirmwareOpenError(FirmwareStagingPath(fileName), errno);
    struct stat st {};
    int error = ::fstat(out.get(), &st) != 0 ? errno : 0;
    if (error == 0 && static_cast<size_t>(st.st_size) + text.size() > FirmwareUploadMax()) {
        (void)::unlinkat(dir.get(), fileName.c_str(), 0);
        return fail(FIRMWARE_TOO_LARGE);
    }
    if (error == 0)
        error = FirmwareWriteAll(out.get(), text.data(), text.size());
    if (error != 0) {
        // A part of a slice is no upload to go on with.
        (void)::unlinkat(dir.get(), fileName.c_str(), 0);
        return FirmwareWriteError(FirmwareStagingPath(fileName), error);
    }
    return "";
}

std::string FirmwareUpdateContext::deliverStaged(const std::string& fileName) {
    FirmwareFd dir(OpenFirmwareStagingDir());
    if (dir.get() < 0)
        return FirmwareOpenError(FirmwareStagingPath(fileName), errno);
    FirmwareFd in(::openat(dir.get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        return FirmwareOpenError(FirmwareStagingPath(fileName), errno);
    // Delivered or refused, the upload is over: its text is of no further use.
    (void)::unlinkat(dir.get(), fileName.c_str(), 0);
    const std::string failed = DropStagedFirmwareIntoInbox(in.get(), m_inboxDir, fileName, false);
    if (failed == FIRMWARE_BAD_BASE64)
        return fail(failed);
    if (!failed.empty())
        return failed;
    // The intake checks it next: its result ends the log, the restart or the reason it is refused.
    Log()->logWeb(FIRMWARE_RECEIVED);
    return "";
}

std::string FirmwareUpdateContext::fail(const std::string& message) {
    Log()->setResult(false, i18n::ZX_UPDATE_MSG_FILE_TRANSFER_ERROR, Http::WebService::Arguments({&message}));
    return "error:" + message;
}

std::string FirmwareUpdateContext::deliver(const std::string& fileName, const std::string& base64) {
    if (!IsStrictBase64(base64))
        return fail(FIRMWARE_BAD_BASE64);
    // Written under a dot name, which the intake passes over, and renamed in whole.
    if (std::string failed = DropFirmwareIntoInbox(m_inboxDir, fileName, UtilsCpp::base64_decode(base64));
        !failed.empty())
        return failed;
    // The intake checks it next: its result ends the log, the restart or the reason it is refused.
    Log()->logWeb(FIRMWARE_RECEIVED);
    return "";
}

} // namespace Update
