// One HTTP request on its way through its handler: the URL, method, body, query arguments and
// cookies it came with, its body read as JSON, the identifier at the end of its URL, and the
// reply being prepared (body, status, cookies) until the server queues it. Also the table by
// which served files get their content type.
//
// Replies are copied into the response when they are prepared; preparing another reply drops
// the previous one, so a request holds at most one. Cookies recorded with setCookie go out, in
// byte order of their names, with the next setResult or setDeleteResult; the session cookie
// "zxSessionKey" always carries "SameSite=Strict" and "HttpOnly", so that no other site sends it
// and no script of a page reads it.
//
// Threads: a request is used by the one pool thread that serves it; it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct MHD_Connection;
struct MHD_Response;

namespace UtilsCpp {
class JsonVal;
class JsonFields;
class ReadProblems;
} // namespace UtilsCpp

namespace http {

class http;

struct ContentType {
    const char* extension;
    const char* type;
};
// Ended by an empty pair.
extern const ContentType content_type_table[];

std::string str_tolower(std::string text);
// The content type of a file path by its extension; "application/misc" when none applies.
std::string guess_content_type(const std::string& path);
// Replaces every occurrence of `from` by `to`, the search resuming after the replaced text.
void findAndReplaceAll(std::string& text, const std::string& from, const std::string& to);

// What a REST form does with a body member of the wrong JSON kind: most keep the record's value
// and take the other members; a form whose texts it reads itself (numbers shown as texts) refuses
// a text member given another kind, as it refuses a text it cannot read.
enum class WrongKind { KEPT, TEXT_REFUSED };

// Throws UtilsCpp::RestException (400, the member's key as attribute, the problem as message)
// when the problem text of a record's read refuses the value itself (a text that holds a NUL or
// is not UTF-8, a number outside its record's bounds, the answer then giving them); any other
// problem passes.
void RefuseReadProblem(const std::string& problem);
// The same for every problem a collector took, and with TEXT_REFUSED for a text member given
// another kind: each member named once as an attribute, the problems joined by "; " as the
// message. None: nothing.
void RefuseReadProblems(const UtilsCpp::ReadProblems& problems, WrongKind wrongKind = WrongKind::KEPT);

class iRequest {
public:
    enum Command { GET = 0, POST = 1, PUT = 2, DELETE = 3, OTHER = 4 };

    // The session cookie.
    static constexpr const char* SESSION_COOKIE = "zxSessionKey";

    iRequest(http* server, void* closure, MHD_Connection* connection, const char* url, const char* method,
             const char* version, const char* uploadData, size_t* uploadDataSize, void** slot, std::string* body);
    virtual ~iRequest();
    iRequest(const iRequest&) = delete;
    iRequest& operator=(const iRequest&) = delete;

    int getCommand() const;
    const char* getMethod() const { return m_method; }
    // The value of the request cookie; "" when absent.
    std::string getCookie(const std::string& name) const;
    // Reads the query arguments into the query map; the first name in byte order, "" for none.
    std::string uriGetQuery();
    const std::map<std::string, std::string>& getQueryMap() const { return m_query; }
    // The URL path with the five escapes of decodeURI decoded.
    std::string uriGetPath() const;
    static std::string decodeURI(std::string text);
    // The number after the last "/" of the path; RestException "Invalid id" (404) when none.
    int getLongId() const;
    // The text after the last "/" of the path.
    std::string getStringId() const;
    // A new value parsed from the body with the route's value bound; RestException with the
    // parser's text on bad JSON (400) and on more values than the bound (413).
    std::shared_ptr<UtilsCpp::JsonVal> getBodyJsonVal() const;
    // Fills the record from the body; bad JSON as getBodyJsonVal. Every member is read: one of
    // the wrong kind keeps the record's value (refused by a form that says so, WrongKind), and a
    // text that holds a NUL or is not UTF-8, or a number outside its bounds, refuses the body, naming each such member
    // (RefuseReadProblems); the record must then not be used.
    void updateFromBody(const std::shared_ptr<UtilsCpp::JsonFields>& fields,
                        WrongKind wrongKind = WrongKind::KEPT) const;
    // The legacy reading: a non-empty body parsed into `value` (bad JSON answered 400, more
    // values than the bound 413, with the parser's text: false); `query` receives uriGetQuery(). True when the request was read.
    bool checkRequest(const std::shared_ptr<UtilsCpp::JsonVal>& value, std::string* query);
    // The most JSON values the body readers above build (set by the server from the route).
    void setValueLimit(uint32_t values) { m_maxValues = values; }
    uint32_t getValueLimit() const { return m_maxValues; }
    // The body; nullptr for a method without one.
    const std::string* getBody() const { return m_body; }
    // The client's IPv4 or IPv6 address as text; "" when unknown.
    std::string getClientAddress() const;

    void sendError(int status, const std::string& text);
    void setResult(const std::string& text);
    void setResult(const std::shared_ptr<UtilsCpp::JsonFields>& fields);
    void setResult(const std::shared_ptr<UtilsCpp::JsonVal>& value, const std::string& error);
    void setResult(const std::shared_ptr<UtilsCpp::JsonVal>& value);
    void setDeleteResult();
    void setCookie(const std::string& name, const std::string& value);
    // Adds a header to the prepared response; nothing when none is prepared.
    void addHeader(const std::string& name, const std::string& value);
    // Streams the file from the descriptor, which the response takes over; false (descriptor
    // left to the caller) when no response can be made.
    bool setFileResult(int fd, uint64_t size);

    int getStatus() const { return m_status; }
    void setStatus(int status) { m_status = status; }
    bool hasResponse() const { return m_response != nullptr; }
    // The prepared response, handed over to the caller (nullptr when none).
    MHD_Response* takeResponse();
    int getLogModule() const { return m_logModule; }
    http* getServer() const { return m_server; }
    MHD_Connection* getConnection() const { return m_connection; }

private:
    void prepare(const std::string& body);
    void releaseResponse();
    // Adds the recorded cookies with that attribute suffix.
    void addCookies(const char* suffix);

    http* m_server;
    MHD_Connection* m_connection;
    const char* m_url;
    const char* m_method;
    const char* m_version;
    const char* m_uploadData;
    size_t* m_uploadDataSize;
    void** m_slot;
    std::string* m_body;
    std::map<std::string, std::string> m_query;
    std::map<std::string, std::string> m_cookies;
    int m_logModule;
    MHD_Response* m_response = nullptr;
    int m_status = 200;
    uint32_t m_maxValues = UINT32_MAX;
};

} // namespace http
