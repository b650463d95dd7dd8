/*
 * Carries one request from the raw libmicrohttpd arguments to a reply ready for queueing. Path,
 * query, cookies and body are read only when asked for. The body has two reading styles:
 * getBodyJsonVal and updateFromBody throw RestException, while checkRequest prepares the error
 * reply itself and returns false. Replies go through prepare or setFileResult, which replace
 * m_response, and takeResponse hands the result over. Cookies must be recorded before the
 * setResult that is to send them, and headers added after it.
 */
#include "web/http/Request.h"

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/json/JsonValueBound.h"
#include "foundation/utils/Exceptions.h"
#include "web/http/Http.h"

#include <algorithm>
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace http {

// Extensions must be written in lower case, because guess_content_type lowers the path's extension
// before comparing. The empty pair ends the search loop and has to stay last.
const ContentType content_type_table[] = {
    {"txt", "text/plain"},
    {"c", "text/plain"},
    {"h", "text/plain"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"csv", "text/plain"},
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"pdf", "application/pdf"},
    {"js", "application/javascript"},
    {"ps", "application/postscript"},
    {"lua", "text/plain"},
    {nullptr, nullptr},
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string str_tolower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extension is what follows the last dot, in any letter case: "a/b.HTML" gives "text/html".
std::string guess_content_type(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return "application/misc";
    const std::string extension = path.substr(dot + 1);
    // A slash after the last dot means the dot belongs to a directory: "v1.2/readme" yields
    // "2/readme", which is no extension.
    if (extension.find('/') != std::string::npos)
        return "application/misc";
    const std::string lower = str_tolower(extension);
    for (const ContentType* row = content_type_table; row->extension != nullptr; ++row) {
        if (lower == row->extension)
            return row->type;
    }
    return "application/misc";
}

void findAndReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty search text matches at every position without advancing, so the loop below would
    // not end.
    if (from.empty())
        return;
    size_t at = text.find(from);
    while (at != std::string::npos) {
        text.replace(at, from.size(), to);
        at = text.find(from, at + from.size());
    }
}

namespace {

// Called by libmicrohttpd once per argument. A name given twice keeps the later value, and one
// without a value is stored with "". Returning MHD_YES keeps the iteration going.
MHD_Result QueryIterator(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* query = static_cast<std::map<std::string, std::string>*>(cls);
    if (key != nullptr)
        (*query)[key] = value != nullptr ? value : "";
    return MHD_YES;
}

UtilsCpp::RestException InvalidId() {
    return UtilsCpp::RestException("Invalid id", 404, {});
}

// A path ending in "/" gives "", which getLongId refuses and getStringId returns as it is.
std::string LastSegment(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// The pointers are stored without copying what they point to, so URL, method and body must outlive
// the request. Without a server the log module is 0.
iRequest::iRequest(http* server, void*, MHD_Connection* connection, const char* url, const char* method,
                   const char* version, const char* uploadData, size_t* uploadDataSize, void** slot, std::string* body)
    : m_server(server), m_connection(connection), m_url(url), m_method(method), m_version(version),
      m_uploadData(uploadData), m_uploadDataSize(uploadDataSize), m_slot(slot), m_body(body),
      m_logModule(server != nullptr ? server->getLogModule() : 0) {}

// Frees a reply that was prepared but not fetched with takeResponse.
iRequest::~iRequest() {
    releaseResponse();
}

// The comparison is case-sensitive; a null method and other methods such as HEAD give OTHER.
int iRequest::getCommand() const {
    if (m_method == nullptr)
        return OTHER;
    if (std::strcmp(m_method, "GET") == 0)
        return GET;
    if (std::strcmp(m_method, "POST") == 0)
        return POST;
    if (std::strcmp(m_method, "PUT") == 0)
        return PUT;
    if (std::strcmp(m_method, "DELETE") == 0)
        return DELETE;
    return OTHER;
}

std::string iRequest::getCookie(const std::string& name) const {
    if (m_connection == nullptr)
        return {};
    const char* value = MHD_lookup_connection_value(m_connection, MHD_COOKIE_KIND, name.c_str());
    return value != nullptr ? value : "";
}

// Returns an argument's name, not its value: "?b=1&a=2" gives "a". The query map stays empty until
// this has run, so call it before getQueryMap.
std::string iRequest::uriGetQuery() {
    if (m_connection != nullptr)
        MHD_get_connection_values(m_connection, MHD_GET_ARGUMENT_KIND, QueryIterator, &m_query);
    return m_query.empty() ? std::string() : m_query.begin()->first;
}

// Only these five sequences with upper-case hex digits are looked for; "%2f" or "%20" stays as it
// is.
std::string iRequest::decodeURI(std::string text) {
    findAndReplaceAll(text, "%2B", "+");
    findAndReplaceAll(text, "%2F", "/");
    findAndReplaceAll(text, "%3D", "=");
    findAndReplaceAll(text, "%26", "&");
    findAndReplaceAll(text, "%23", "#");
    return text;
}

std::string iRequest::uriGetPath() const {
    return decodeURI(m_url != nullptr ? m_url : "");
}

// Reads the leading decimal number of the last segment; text after the digits is ignored, so
// "42.json" gives 42.
int iRequest::getLongId() const {
    const std::string segment = LastSegment(uriGetPath());
    const char* begin = segment.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // Where long has 64 bits, 3000000000 parses without ERANGE, so the int range is checked
    // separately before the cast.
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw InvalidId();
    return static_cast<int>(value);
}

std::string iRequest::getStringId() const {
    try {
        return LastSegment(uriGetPath());
    } catch (const std::exception&) {
        throw InvalidId();
    }
}

// A missing body is parsed as empty text, not skipped as in checkRequest.
std::shared_ptr<UtilsCpp::JsonVal> iRequest::getBodyJsonVal() const {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    try {
        UtilsCpp::ParseWithValueBound(*value, m_body != nullptr ? std::string_view(*m_body) : std::string_view(),
                                      m_maxValues);
    } catch (const UtilsCpp::JsonTooManyValuesException& e) {
        throw UtilsCpp::RestException(UtilsCpp::GetUserMsg(e), 413, {});
    } catch (const UtilsCpp::JsonParseException& e) {
        throw UtilsCpp::RestException(UtilsCpp::GetUserMsg(e), 400, {});
    }
    return value;
}

// The refusal comes after the whole record has been read, so that one answer can name several bad
// members. The fields are already changed by then.
void iRequest::updateFromBody(const std::shared_ptr<UtilsCpp::JsonFields>& fields, WrongKind wrongKind) const {
    auto value = getBodyJsonVal();
    UtilsCpp::ReadProblems problems;
    (void)fields->fromJsonVal(value);
    RefuseReadProblems(problems, wrongKind);
}

void RefuseReadProblem(const std::string& problem) {
    // A text that holds a NUL would be stored with what follows it unseen by every check made on
    // the text, and one that is not UTF-8 would break every page, file and broker it reaches; a
    // number outside its record's bounds is refused with them.
    if (UtilsCpp::IsRefusedValueProblem(problem))
        throw UtilsCpp::RestException(problem, 400, {std::string(UtilsCpp::ProblemKey(problem))});
}

// Problems with keys a, b, a that are all refused give the message "p1; p2; p3" and the attributes
// a, b.
void RefuseReadProblems(const UtilsCpp::ReadProblems& problems, WrongKind wrongKind) {
    // Matched against the end of the problem text, so it must agree with the wording the JSON
    // reader uses, leading blank included.
    constexpr std::string_view kNotAText = " non 'string'";
    std::string message;
    std::vector<std::string> attributes;
    for (const auto& problem : problems.list()) {
        const bool refused = UtilsCpp::IsRefusedValueProblem(problem.text) ||
                             (wrongKind == WrongKind::TEXT_REFUSED && problem.text.ends_with(kNotAText));
        if (!refused)
            continue;
        message += (message.empty() ? "" : "; ") + problem.text;
        if (std::find(attributes.begin(), attributes.end(), problem.key) == attributes.end())
            attributes.push_back(problem.key);
    }
    // Each refused problem leaves its key in the list, so an empty list means that nothing was
    // refused.
    if (!attributes.empty())
        throw UtilsCpp::RestException(message, 400, std::move(attributes));
}

// On false the error reply is already prepared and `query` is untouched; the caller only has to
// return. An empty or missing body counts as success and leaves `value` as it was.
bool iRequest::checkRequest(const std::shared_ptr<UtilsCpp::JsonVal>& value, std::string* query) {
    if (m_body != nullptr && !m_body->empty()) {
        try {
            UtilsCpp::ParseWithValueBound(*value, *m_body, m_maxValues);
        } catch (const UtilsCpp::JsonTooManyValuesException& e) {
            sendError(413, e.what());
            return false;
        } catch (const UtilsCpp::JsonParseException& e) {
            sendError(400, e.what());
            return false;
        }
    }
    if (query != nullptr)
        *query = uriGetQuery();
    return true;
}

std::string iRequest::getClientAddress() const {
    if (m_connection == nullptr)
        return {};
    const MHD_ConnectionInfo* info = MHD_get_connection_info(m_connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr)
        return {};
    // The buffer is large enough for either address family and starts zeroed, so another family or
    // a failed conversion gives "".
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* addr = info->client_addr;
    if (addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    else if (addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
    return text;
}

// Clearing the pointer keeps a later call, or the destructor, from destroying the same response
// twice.
void iRequest::releaseResponse() {
    if (m_response != nullptr) {
        MHD_destroy_response(m_response);
        m_response = nullptr;
    }
}

// The body is copied because callers pass temporaries, such as the text from toJson, which are
// gone before the server sends the reply. The status is not touched, so setStatus works before or
// after.
void iRequest::prepare(const std::string& body) {
    releaseResponse();
    m_response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
}

// With the suffix "; Path=/", a session value abc goes out as "zxSessionKey=abc; Path=/;
// SameSite=Strict; HttpOnly". The suffix is searched first so that SameSite is not written twice.
// The recorded cookies are kept and go out again if another result replaces this one.
void iRequest::addCookies(const char* suffix) {
    if (m_response == nullptr)
        return;
    for (const auto& [name, value] : m_cookies) {
        std::string header = name + "=" + value + suffix;
        if (name == SESSION_COOKIE && std::strstr(suffix, "SameSite") == nullptr)
            header += "; SameSite=Strict";
        if (name == SESSION_COOKIE)
            header += "; HttpOnly";
        MHD_add_response_header(m_response, MHD_HTTP_HEADER_SET_COOKIE, header.c_str());
    }
}

// Headers belong to the current response and are lost when another reply is prepared.
void iRequest::addHeader(const std::string& name, const std::string& value) {
    if (m_response != nullptr)
        MHD_add_response_header(m_response, name.c_str(), value.c_str());
}

// Recorded cookies are not added to an error reply.
void iRequest::sendError(int status, const std::string& text) {
    prepare(text);
    m_status = status;
}

void iRequest::setResult(const std::string& text) {
    prepare(text);
    addCookies("; Path=/");
}

void iRequest::setResult(const std::shared_ptr<UtilsCpp::JsonFields>& fields) {
    setResult(fields->toJson());
}

// A non-empty error becomes a 500 reply without cookies, and `value` is then ignored. A null value
// is sent as the JSON text "null". Unlike the plain text overload, this one gives SameSite=Strict
// to every cookie, not just the session cookie.
void iRequest::setResult(const std::shared_ptr<UtilsCpp::JsonVal>& value, const std::string& error) {
    if (!error.empty()) {
        sendError(500, error);
        return;
    }
    prepare(value ? value->toJson(0) : std::string("null"));
    addCookies("; Path=/; SameSite=Strict");
}

void iRequest::setResult(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    setResult(value, std::string());
}

// Answers 204 with an empty body, still carrying the cookies.
void iRequest::setDeleteResult() {
    prepare(std::string());
    m_status = 204;
    addCookies("; Path=/");
}

// Recording a name again replaces its value. A reply that is already prepared does not change.
void iRequest::setCookie(const std::string& name, const std::string& value) {
    m_cookies[name] = value;
}

// The new response is made before the old one is released, so on failure an earlier reply stays in
// place. Cookies are not added here.
bool iRequest::setFileResult(int fd, uint64_t size) {
    MHD_Response* response = MHD_create_response_from_fd64(size, fd);
    if (response == nullptr)
        return false;
    releaseResponse();
    m_response = response;
    return true;
}

// Forgetting the pointer passes ownership on: the destructor no longer frees the response, so the
// caller must destroy it.
MHD_Response* iRequest::takeResponse() {
    MHD_Response* response = m_response;
    m_response = nullptr;
    return response;
}

} // namespace http
