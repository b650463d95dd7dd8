/*
 * Forwards each operation to the C client record behind m_handler and turns its status into a
 * return value or an exception. Path arguments first become terminated texts, whose copies live
 * until the method returns. The status then passes the special cases of the operation, such as
 * cancelled, too large or missing, before a general check that throws IOException for whatever is
 * left. Both constructors leave m_handler set, and whether it points at m_impl decides if the
 * destructor closes the record.
 */
#include "foundation/utils/HttpClient.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "foundation/utils/Strings.h"

#include <string>

namespace UtilsCpp {

namespace {

// The view's text as the base library takes it: the view itself when a NUL follows it, else a
// terminated copy kept in `copy`.
const char* CStr(std::string_view view, std::string& copy) {
    // The result points into the caller's view or into `copy`, so both must stay alive and
    // unchanged while it is used.
    if (IsNullTerminated(view))
        return view.data();
    copy.assign(view);
    return copy.c_str();
}

// A terminated text for each argument: `<name>Text`.
#define UTILS_HTTP_ARG(name)                                                                                           \
    std::string name##Copy;                                                                                            \
    const char* name##Text = CStr(name, name##Copy)

// With noFile set the file may be null, as it is for the constructor and the SSL setting.
[[noreturn]] void ThrowIO(const char* function, const char* file, int status, bool noFile) {
    throw IOException(GetCurlExceptionMsg(function, file, status, noFile), status);
}

void CheckFile(const char* function, const char* file, int status) {
    if (status != 0)
        ThrowIO(function, file, status, false);
}

// Redirects 301 and 302 count as missing along with 404, which arrives as 63000 + 404 = 63404.
bool IsMissing(int status) {
    return status == U_ERR_BAND_CURL + 404 || status == U_ERR_BAND_CURL + 301 || status == U_ERR_BAND_CURL + 302;
}

// Names both ends of the transfer in the text, for example "a.txt -> dir/b.txt". The joined string
// is a temporary that lasts until ThrowIO has built its message.
void CheckPut(const char* localFilePath, const char* remoteFilePath, int status) {
    if (status != 0)
        ThrowIO("Put", (std::string(localFilePath) + " -> " + remoteFilePath).c_str(), status, false);
}

// The missing test comes first, because CheckFile would report the same status as a plain
// IOException.
void CheckGet(const char* remoteFilePath, int status) {
    if (IsMissing(status))
        throw RemoteFileNotFoundException(std::string(" : ") + remoteFilePath, status, "Get", __FILE__, __LINE__);
    CheckFile("Get", remoteFilePath, status);
}

} // namespace

HttpClient::HttpClient(std::string_view hostname, std::string_view login, std::string_view password,
                       unsigned short port) {
    U_ASSERT(IsNullTerminated(hostname));
    U_ASSERT(IsNullTerminated(login));
    U_ASSERT(IsNullTerminated(password));
    UTILS_HTTP_ARG(hostname);
    UTILS_HTTP_ARG(login);
    UTILS_HTTP_ARG(password);
    // Without a login no Authorization header is sent at all.
    bool credentials = !login.empty();
    // Login and password are passed or dropped together: a password given with an empty login is
    // ignored.
    int status = U_HttpClientInitEx(&m_impl, hostnameText, credentials ? loginText : nullptr,
                                    credentials ? passwordText : nullptr, port);
    if (status != 0)
        ThrowIO("HttpClient", nullptr, status, true);
    // From here on the destructor sees the record as its own.
    m_handler = &m_impl;
}

HttpClient::HttpClient(U_HttpClientImpl* handler) {
    if (handler == nullptr)
        throw InvalidArgumentException("HttpClient", __FILE__, __LINE__);
    // A handler equal to &m_impl would make the destructor close a record the caller owns.
    U_ASSERT(handler != &m_impl);
    m_handler = handler;
}

HttpClient::~HttpClient() {
    // A wrapped record stays open for its owner.
    if (m_handler != &m_impl)
        return;
    // A destructor must not throw, so a failing close is only asserted.
    int err = U_HttpClientDestroy(m_handler);
    U_ASSERT(err == 0);
}

void HttpClient::SetSslVerifyHostIdentity(bool verify) {
    int status = U_HttpClientSetSslVerifyHostIdentity(m_handler, verify);
    if (status != 0)
        ThrowIO("SetSslVerifyHostIdentity", nullptr, status, true);
}

bool HttpClient::ContentExists(std::string_view path) {
    UTILS_HTTP_ARG(path);
    bool exists = false;
    CheckFile("ContentExists", pathText, U_HttpClientContentExists(m_handler, pathText, &exists));
    return exists;
}

void HttpClient::Delete(std::string_view path) {
    UTILS_HTTP_ARG(path);
    CheckFile("Delete", pathText, U_HttpClientDelete(m_handler, pathText));
}

void HttpClient::Put(std::string_view localFilePath, std::string_view remoteFilePath) {
    UTILS_HTTP_ARG(localFilePath);
    UTILS_HTTP_ARG(remoteFilePath);
    CheckPut(localFilePathText, remoteFilePathText, U_HttpClientPut(m_handler, localFilePathText, remoteFilePathText));
}

void HttpClient::Put(std::string_view localFilePath, std::string_view remoteFilePath, Event& cancel) {
    UTILS_HTTP_ARG(localFilePath);
    UTILS_HTTP_ARG(remoteFilePath);
    int status = U_HttpClientPutInterruptible(m_handler, localFilePathText, remoteFilePathText, cancel.GetWaitHandle());
    // Tested before CheckPut, which would turn a cancel into an IOException.
    if (status == EWCANCELED)
        throw CanceledException("Put", __FILE__, __LINE__);
    CheckPut(localFilePathText, remoteFilePathText, status);
}

void HttpClient::Get(std::string_view remoteFilePath, std::string_view localFilePath, bool replace) {
    UTILS_HTTP_ARG(remoteFilePath);
    UTILS_HTTP_ARG(localFilePath);
    CheckGet(remoteFilePathText, U_HttpClientGet(m_handler, remoteFilePathText, localFilePathText, replace));
}

void HttpClient::Get(std::string_view remoteFilePath, std::string_view localFilePath, bool replace, Event& cancel) {
    // A limit of 0 means none was asked for, so an EWRANGE here is reported by the general check.
    GetBounded(remoteFilePath, localFilePath, replace, 0, &cancel);
}

void HttpClient::GetBounded(std::string_view remoteFilePath, std::string_view localFilePath, bool replace,
                            uint64_t maxBytes, Event* cancel) {
    UTILS_HTTP_ARG(remoteFilePath);
    UTILS_HTTP_ARG(localFilePath);
    // Without an event the invalid handle is passed, which leaves the download without a cancel.
    const int status = U_HttpClientGetBounded(m_handler, remoteFilePathText, localFilePathText, replace, maxBytes,
                                              cancel != nullptr ? cancel->GetWaitHandle() : U_WAITHANDLE_INVALID);
    if (status == EWCANCELED)
        throw CanceledException("Get", __FILE__, __LINE__);
    // Only a limited download reads EWRANGE as too large; with maxBytes 1000 the text starts "File
    // larger than 1000 bytes refused".
    if (status == EWRANGE && maxBytes != 0)
        throw IOException("File larger than " + std::to_string(maxBytes) + " bytes refused : " + remoteFilePathText,
                          status);
    CheckGet(remoteFilePathText, status);
}

int32_t HttpClient::GetLastModified(std::string_view path) {
    UTILS_HTTP_ARG(path);
    int32_t date = 0;
    int status = U_HttpClientGetLastModified(m_handler, pathText, &date);
    if (IsMissing(status))
        throw RemoteFileNotFoundException(std::string(" : ") + pathText, status, "GetLastModified", __FILE__, __LINE__);
    // Here EWRANGE stands for an answer without a date, so it needs its own exception before the
    // general check.
    if (status == EWRANGE)
        throw RemoteFileHasNoProperty(std::string(" : ") + pathText, status, "GetLastModified", __FILE__, __LINE__);
    CheckFile("GetLastModified", pathText, status);
    return date;
}

} // namespace UtilsCpp
