#include "foundation/utils/FtpClient.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"

namespace UtilsCpp {

namespace {

constexpr int kRemoteAccessDenied = U_ERR_BAND_CURL + 9;
constexpr int kRemoteFileNotFound = U_ERR_BAND_CURL + 78;
constexpr uint32_t kSlowDestroyMs = 2000;

// Each argument is asserted under its own name.
#define UTILS_FTP_ARG(name)                                                                                            \
    std::string name##Copy;                                                                                            \
    U_ASSERT(IsNullTerminated(name));                                                                                  \
    const char* name##Text = Internal::TerminatedText(name, name##Copy)

[[noreturn]] void ThrowIO(const char* function, const char* file, int status, bool noFile) {
    throw IOException(GetCurlExceptionMsg(function, file, status, noFile), status);
}

void Check(const char* function, int status) {
    if (status != 0)
        ThrowIO(function, nullptr, status, true);
}

void CheckFile(const char* function, const char* file, int status) {
    if (status != 0)
        ThrowIO(function, file, status, false);
}

bool IsMissingFile(int status) {
    return status == kRemoteAccessDenied || status == kRemoteFileNotFound;
}

[[noreturn]] void ThrowNotFound(const char* function, const char* file, int status) {
    throw RemoteFileNotFoundException(GetCurlExceptionMsg(function, file, 0, false), status);
}

} // namespace

std::string GetCurlExceptionMsg(const char* function, const char* file, int status, bool noFile) {
    U_ASSERT(function != NULL);
    std::string msg;
    msg.reserve(64);
    if (status >= U_ERR_BAND_CURL && status <= U_ERR_BAND_CURL + 99) {
        msg += "CURL error : ";
        msg += U_FtpClientStrError(status);
        msg += ". ";
    }
    msg += "Thrown in ";
    msg += function != nullptr ? function : "<NULL>";
    msg += "()";
    if (!noFile) {
        msg += " for file ";
        msg += file != nullptr ? file : "<NULL>";
    }
    return msg;
}

std::string GetCurlExceptionMsg(const char* function, const std::string& file, int status, bool noFile) {
    return GetCurlExceptionMsg(function, file.c_str(), status, noFile);
}

FtpClient::FtpClient(std::string_view hostname, std::string_view login, std::string_view password,
                     unsigned short port) {
    UTILS_FTP_ARG(hostname);
    UTILS_FTP_ARG(login);
    UTILS_FTP_ARG(password);
    Check("FtpClient", U_FtpClientInitEx(&m_impl, hostnameText, loginText, passwordText, port));
    m_handler = &m_impl;
}

FtpClient::FtpClient(U_FtpClientImpl* handler) {
    if (handler == nullptr)
        throw InvalidArgumentException(GetStdExceptionMsg("FtpClient", __FILE__, __LINE__));
    U_ASSERT(handler != &m_impl);
    m_handler = handler;
}

FtpClient::~FtpClient() {
    if (m_handler != &m_impl)
        return;
    uint32_t start = U_GetTickCount();
    int err = U_FtpClientDestroy(m_handler);
    U_ASSERT(err == 0);
    uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
    if (elapsed >= kSlowDestroyMs) {
        g_assertImpl("***** [ASSERT] U_FtpClientDestroy() in %u ms -> too long !!! in %s (%s, %d)\n", elapsed,
                     "~FtpClient", __FILE__, __LINE__);
        U_debugbreak();
    }
}

void FtpClient::Connect() {
    Check("Connect", U_FtpClientConnect(m_handler));
}

void FtpClient::Connect(Event& cancel) {
    int status = U_FtpClientConnectInterruptible(m_handler, cancel.GetWaitHandle());
    if (status == EWCANCELED)
        throw CanceledException(GetStdExceptionMsg("Connect", __FILE__, __LINE__));
    Check("Connect", status);
}

void FtpClient::Disconnect() {
    Check("Disconnect", U_FtpClientDisconnect(m_handler));
}

void FtpClient::Disconnect(Event& cancel) {
    int status = U_FtpClientDisconnectInterruptible(m_handler, cancel.GetWaitHandle());
    if (status == EWCANCELED)
        throw CanceledException(GetStdExceptionMsg("Disconnect", __FILE__, __LINE__));
    Check("Disconnect", status);
}

void FtpClient::SetSkipTmpFile(bool skip) {
    Check("SetSkipTmpFile", U_FtpClientSetSkipTmpFile(m_handler, skip));
}

void FtpClient::SetOpTimeout(unsigned seconds) {
    Check("SetOpTimeout", U_FtpClientSetOpTimeout(m_handler, static_cast<int>(seconds)));
}

void FtpClient::SetKnownHostsDir(std::string_view dir) {
    std::string copy(dir);
    Check("SetKnownHostsDir", U_FtpClientSetKnownHostsDir(m_handler, copy.c_str()));
}

bool FtpClient::FileExists(std::string_view filePath) {
    UTILS_FTP_ARG(filePath);
    bool exists = false;
    CheckFile("FileExists", filePathText, U_FtpClientFileExists(m_handler, filePathText, &exists));
    return exists;
}

void FtpClient::RemoveFile(std::string_view filePath) {
    UTILS_FTP_ARG(filePath);
    CheckFile("RemoveFile", filePathText, U_FtpClientRemoveFile(m_handler, const_cast<char*>(filePathText)));
}

void FtpClient::Put(std::string_view localFilePath, std::string_view remoteFilePath) {
    UTILS_FTP_ARG(localFilePath);
    UTILS_FTP_ARG(remoteFilePath);
    int status = U_FtpClientPut(m_handler, localFilePathText, remoteFilePathText);
    if (status != 0)
        ThrowIO("Put", (std::string(localFilePathText) + " -> " + remoteFilePathText).c_str(), status, false);
}

void FtpClient::Put(std::string_view localFilePath, std::string_view remoteFilePath, Event& cancel) {
    UTILS_FTP_ARG(localFilePath);
    UTILS_FTP_ARG(remoteFilePath);
    int status = U_FtpClientPutInterruptible(m_handler, localFilePathText, remoteFilePathText, cancel.GetWaitHandle());
    if (status == EWCANCELED)
        throw CanceledException(GetStdExceptionMsg("Put", __FILE__, __LINE__));
    if (status != 0)
        ThrowIO("Put", (std::string(localFilePathText) + " -> " + remoteFilePathText).c_str(), status, false);
}

int32_t FtpClient::GetLastChangeDate(std::string_view filePath) {
    UTILS_FTP_ARG(filePath);
    int32_t date = 0;
    int status = U_FtpClientGetLastChangeDate(m_handler, filePathText, &date);
    if (IsMissingFile(status))
        ThrowNotFound("GetLastChangeDate", filePathText, status);
    CheckFile("GetLastChangeDate", filePathText, status);
    return date;
}

void FtpClient::Get(std::string_view remoteFilePath, std::string_view localFilePath, bool replace) {
    UTILS_FTP_ARG(remoteFilePath);
    UTILS_FTP_ARG(localFilePath);
    int status = U_FtpClientGet(m_handler, remoteFilePathText, localFilePathText, replace);
    if (IsMissingFile(status))
        ThrowNotFound("Get", remoteFilePathText, status);
    CheckFile("Get", remoteFilePathText, status);
}

void FtpClient::Get(std::string_view remoteFilePath, std::string_view localFilePath, bool replace, Event& cancel) {
    GetBounded(remoteFilePath, localFilePath, replace, 0, &cancel);
}

void FtpClient::GetBounded(std::string_view remoteFilePath, std::string_view localFilePath, bool replace,
                           uint64_t maxBytes, Event* cancel) {
    UTILS_FTP_ARG(remoteFilePath);
    UTILS_FTP_ARG(localFilePath);
    int status = U_FtpClientGetBounded(m_handler, remoteFilePathText, localFilePathText, replace, maxBytes,
                                       cancel != nullptr ? cancel->GetWaitHandle() : U_WAITHANDLE_INVALID);
    if (status == EWCANCELED)
        throw CanceledException(GetStdExceptionMsg("Get", __FILE__, __LINE__));
    if (IsMissingFile(status))
        ThrowNotFound("Get", remoteFilePathText, status);
    if (status == EWRANGE && maxBytes != 0)
        throw IOException("File larger than " + std::to_string(maxBytes) + " bytes refused. " +
                              GetCurlExceptionMsg("Get", remoteFilePathText, status, false),
                          status);
    CheckFile("Get", remoteFilePathText, status);
}

} // namespace UtilsCpp
