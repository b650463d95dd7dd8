#include "web/http/Http.h"

#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "web/http/AccessManager.h"
#include "web/http/HttpDoc.h"
#include "web/http/LegacyEndpoints.h"
#include "web/http/Login.h"
#include "web/http/Request.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace http {

namespace {

// The first room a chunked body gets; it then doubles up to its limit.
constexpr size_t kFirstRoom = 16 * 1024;
// What a client whose body did not fit the budget is told to wait before it tries again.
constexpr const char* kRetryAfterSeconds = "5";
// The host names an installer adds, one a line, for a board reached by a DNS name.
constexpr const char* kExtraHostsFile = "./data/webHosts";
constexpr const char* kForeignHost = "Host not served";

// What libmicrohttpd keeps for a POST or PUT between the calls of the access handler: the body
// gathered so far with its share of the budget, the handler and the request, made at the first
// call so that the session is checked before any byte of the body is read.
struct PendingRequest {
    // GATHERING: the body comes in. REFUSED: a reply is prepared and the rest of the body is read
    // and dropped, the reply queued at its end (libmicrohttpd takes no reply while a body comes
    // in). ANSWERED: a reply is queued; anything still coming is dropped.
    enum State { GATHERING, REFUSED, ANSWERED };

    explicit PendingRequest(BodyBudget& owner) : budget(owner) {}
    ~PendingRequest() { budget.give(charged); }
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    // Room for `size` bytes of body, taken from the budget before the body grows: doubling up to
    // the limit, or just what is needed when the budget has no more; false when it has not that.
    bool makeRoom(size_t size) {
        if (size <= charged)
            return true;
        size_t wanted = std::min(limit.bytes, std::max({size, 2 * charged, kFirstRoom}));
        if (!budget.take(wanted - charged)) {
            wanted = size;
            if (!budget.take(wanted - charged))
                return false;
        }
        charged = wanted;
        body.reserve(wanted);
        return true;
    }
    // Drops the body and gives its share back.
    void dropBody() {
        std::string().swap(body);
        budget.give(charged);
        charged = 0;
    }

    BodyBudget& budget;
    std::string body;
    iHttp* handler = nullptr;
    BodyLimit limit{};
    std::unique_ptr<iRequest> request;
    size_t charged = 0; // of the budget, for the body's room
    size_t drained = 0; // bytes of a refused body read and dropped
    State state = GATHERING;
};

void RequestCompleted(void*, MHD_Connection*, void** slot, MHD_RequestTerminationCode) {
    delete static_cast<PendingRequest*>(*slot);
    *slot = nullptr;
}

std::string RestErrorJson(const std::string& message) {
    UtilsCpp::JsonVal error;
    error.setAttribString("errorMessage", message);
    error.setAttribArray("attributes");
    return error.toJson(0);
}

// A body refused by the server: in the error form of the handler's route.
void RefuseBody(iHttp* handler, iRequest& request, int status) {
    const std::string message = status == 413 ? "Request body too large" : "Too many request bodies at once";
    request.sendError(status, handler->m_restErrors ? RestErrorJson(message) : "error:" + message);
    if (status == 503)
        request.addHeader("Retry-After", kRetryAfterSeconds);
}

// A file or device failure of the board itself (a full disk, a read-only or failing medium).
bool IsStorageFailure(const UtilsCpp::ExceptionRoot& e) {
    if (dynamic_cast<const UtilsCpp::FileSystemException*>(&e) == nullptr &&
        dynamic_cast<const UtilsCpp::IOException*>(&e) == nullptr)
        return false;
    switch (UtilsCpp::GetError(e, 0)) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EROFS:
    case EIO:
        return true;
    default:
        return false;
    }
}

bool MethodHasBody(const char* method) {
    return std::strcmp(method, "POST") == 0 || std::strcmp(method, "PUT") == 0;
}

// The length the request announces; 0 for none (a chunked body, or no body).
uint64_t AnnouncedLength(MHD_Connection* connection) {
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return length != nullptr ? std::strtoull(length, nullptr, 10) : 0;
}

// The first call of a POST or PUT: the route, then the session, the announced length against
// the route's limit and the announced body's room in the budget, each refusal answered at once.
int StartBody(http* server, MHD_Connection* connection, const char* url, const char* method, const char* version,
              const char* uploadData, size_t* uploadDataSize, void** slot) {
    const http::Route route = server->findRoute(url);
    if (route.handler == nullptr)
        return MHD_NO;
    auto* pending = new PendingRequest(server->bodyBudget());
    *slot = pending;
    pending->handler = route.handler;
    pending->limit = server->limitOf(route);
    pending->request = std::make_unique<iRequest>(server, server, connection, url, method, version, uploadData,
                                                  uploadDataSize, slot, &pending->body);
    iRequest& request = *pending->request;
    request.setValueLimit(pending->limit.values);
    // A refused session has its reply prepared; a client without one learns nothing of limits.
    const uint64_t announced = AnnouncedLength(connection);
    if (server->runCheck(route.handler, request)) {
        if (announced > pending->limit.bytes)
            RefuseBody(route.handler, request, 413);
        else if (!pending->makeRoom(static_cast<size_t>(announced)))
            RefuseBody(route.handler, request, 503);
    }
    if (!request.hasResponse())
        return MHD_YES;
    pending->state = PendingRequest::ANSWERED;
    return server->queueReply(route.handler, request) ? MHD_YES : MHD_NO;
}

// A piece of the body: appended while it fits its limit and the budget; past either the body is
// dropped, the refusal prepared, and the rest read and dropped up to MOST_DRAINED bytes.
int TakeBodyPiece(PendingRequest& pending, const char* uploadData, size_t* uploadDataSize) {
    const size_t piece = *uploadDataSize;
    *uploadDataSize = 0;
    if (pending.state == PendingRequest::GATHERING) {
        const size_t size = pending.body.size() + piece;
        if (size <= pending.limit.bytes && pending.makeRoom(size)) {
            pending.body.append(uploadData, piece);
            return MHD_YES;
        }
        const int status = size > pending.limit.bytes ? 413 : 503;
        pending.dropBody();
        RefuseBody(pending.handler, *pending.request, status);
        pending.state = PendingRequest::REFUSED;
    }
    pending.drained += piece;
    return pending.drained <= http::MOST_DRAINED ? MHD_YES : MHD_NO;
}

} // namespace

std::string iHttp::checkSessionCookie(iRequest& request, int lifetime, bool* hasCookie) {
    const std::string cookie = request.getCookie(iRequest::SESSION_COOKIE);
    *hasCookie = !cookie.empty();
    if (cookie.empty())
        return {};
    const std::string key = AccessManagerMod::AccessManager::getConcreteInstance()->CheckKey(cookie, lifetime);
    if (!key.empty())
        request.setCookie(iRequest::SESSION_COOKIE, key);
    return key;
}

bool iHttp::checkSession(iRequest& request) {
    bool hasCookie = false;
    return !checkSessionCookie(request, AccessManagerMod::AccessManager::LEGACY_LIFETIME, &hasCookie).empty();
}

void iHttp::doGet(iRequest& request) {
    request.sendError(400, "Not implemented");
}
void iHttp::doPost(iRequest& request) {
    request.sendError(400, "Not implemented");
}
void iHttp::doPut(iRequest& request) {
    request.sendError(400, "Not implemented");
}
void iHttp::doDelete(iRequest& request) {
    request.sendError(400, "Not implemented");
}

int answer_to_connection(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* version, const char* uploadData, size_t* uploadDataSize, void** slot) {
    auto* server = static_cast<http*>(cls);
    if (!MethodHasBody(method))
        return server->processConnection(connection, url, method, version, uploadData, uploadDataSize, slot, nullptr);

    auto* pending = static_cast<PendingRequest*>(*slot);
    if (pending == nullptr)
        return StartBody(server, connection, url, method, version, uploadData, uploadDataSize, slot);
    if (*uploadDataSize != 0)
        return TakeBodyPiece(*pending, uploadData, uploadDataSize);
    // The last call: the whole body is here, or the refusal waits for its end.
    const PendingRequest::State state = pending->state;
    pending->state = PendingRequest::ANSWERED;
    if (state == PendingRequest::GATHERING)
        server->runMethod(pending->handler, *pending->request);
    if (state != PendingRequest::ANSWERED && !server->queueReply(pending->handler, *pending->request))
        return MHD_NO;
    return MHD_YES;
}

namespace {

MHD_Result AccessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* version, const char* uploadData, size_t* uploadDataSize, void** slot) {
    return answer_to_connection(cls, connection, url, method, version, uploadData, uploadDataSize, slot) != 0 ? MHD_YES
                                                                                                              : MHD_NO;
}

MHD_Result AdmitConnection(void* cls, const sockaddr* address, socklen_t length) {
    return static_cast<http*>(cls)->addressLimit().admit(address, length) ? MHD_YES : MHD_NO;
}

void ConnectionNotified(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    const MHD_ConnectionInfo* address = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const MHD_ConnectionInfo* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (address == nullptr || socket == nullptr)
        return;
    AddressLimit& limit = static_cast<http*>(cls)->addressLimit();
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        limit.started(address->client_addr, socket->connect_fd);
    else
        limit.closed(address->client_addr, socket->connect_fd);
}

} // namespace

http::http() = default;

http::~http() {
    Stop();
    LockScope lock(m_mutex);
    m_routes.clear();
    m_fallback = nullptr;
}

void http::Stop() {
    if (m_daemon != nullptr) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
}

void http::registerInterface(iHttp* handler, BodyLimit limit) {
    const std::string path = handler->getPath();
    LockScope lock(m_mutex);
    m_routes[path] = Route{handler, limit};
}

void http::registerGenInterface(iHttp* handler) {
    LockScope lock(m_mutex);
    m_fallback = handler;
}

BodyLimit http::limitOf(const Route& route) const {
    return BodyLimit{std::min(route.limit.bytes, m_bodyLimit), route.limit.values};
}

void http::Init(int logModule, bool loopback, bool newWeb) {
    m_logModule = logModule;
    m_ownHandlers.push_back(std::make_unique<iHttpDoc>(logModule, "./www"));
    registerGenInterface(m_ownHandlers.back().get());
    m_ownHandlers.push_back(std::make_unique<iHttpContextStatus>());
    m_ownHandlers.push_back(std::make_unique<iHttpCtrlGet>());
    m_ownHandlers.push_back(std::make_unique<iHttpCtrlCreate>());
    m_ownHandlers.push_back(std::make_unique<iHttpContextRun>());
    m_ownHandlers.push_back(std::make_unique<iHttpContextStart>());
    m_ownHandlers.push_back(std::make_unique<iHttpContextStop>());
    m_ownHandlers.push_back(std::make_unique<iHttpContextLua>());
    for (size_t i = 1; i < m_ownHandlers.size(); ++i)
        registerInterface(m_ownHandlers[i].get(), kLegacyBody);
    m_ownHandlers.push_back(std::make_unique<iHttpLogin>());
    registerInterface(m_ownHandlers.back().get(), kLoginBody);
    m_hostCheck.setExtraNames(HostCheck::readNames(kExtraHostsFile));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    if (loopback && !newWeb) {
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        std::printf("Every where\n");
        std::fflush(stdout);
    }
    // The connections an address holds are counted by the accept policy (AddressLimit), not by the
    // library's own per-address limit, which keeps counting closed connections.
    const unsigned flags =
        m_externalPolling ? MHD_USE_NO_LISTEN_SOCKET : MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
    const unsigned pool = m_externalPolling ? 0u : static_cast<unsigned>(m_poolSize);
    m_daemon = MHD_start_daemon(
        flags, m_port, &AdmitConnection, this, &AccessHandler, this, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<size_t>(262144), MHD_OPTION_CONNECTION_TIMEOUT, 120u, MHD_OPTION_THREAD_POOL_SIZE, pool,
        MHD_OPTION_NOTIFY_COMPLETED, &RequestCompleted, nullptr, MHD_OPTION_NOTIFY_CONNECTION, &ConnectionNotified,
        this, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address), MHD_OPTION_END);
    if (m_daemon == nullptr) {
        U_LogErr(static_cast<unsigned>(logModule), "Web server not started on port %u\n", m_port);
        throw UtilsCpp::SystemException("Web server not started on port " + std::to_string(m_port), EWIO);
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_boundPort = info != nullptr ? info->port : m_port;
}

bool http::addConnection(int fd, const sockaddr* address, socklen_t length) {
    if (m_daemon == nullptr || !m_externalPolling) {
        close(fd);
        return false;
    }
    return MHD_add_connection(m_daemon, fd, address, length) == MHD_YES;
}

void http::runReady() {
    if (m_daemon != nullptr && m_externalPolling)
        (void)MHD_run(m_daemon);
}

http::Route http::findRoute(const char* url) {
    const size_t urlLength = std::strlen(url);
    LockScope lock(m_mutex);
    Route candidate{m_fallback, kLoginBody};
    size_t best = 0;
    for (const auto& [path, route] : m_routes) {
        if (path.empty() || path.size() > urlLength || path.size() <= best)
            continue;
        if (std::memcmp(path.data(), url, path.size()) == 0) {
            candidate = route;
            best = path.size();
        }
    }
    return candidate;
}

void http::answerException(iHttp* handler, iRequest& request, bool fromMethod) {
    try {
        throw;
    } catch (const UtilsCpp::RestException& e) {
        request.sendError(e.GetHttpStatus(), e.getErrorPayload());
    } catch (const UtilsCpp::ExceptionRoot& e) {
        // The client reads what is wrong; the type, code and place in the code go to the trace.
        const std::string message = UtilsCpp::GetUserMsg(e);
        if (fromMethod && handler->m_restErrors && IsStorageFailure(e)) {
            // The request was sound: the board could not keep what it asked for.
            U_LogWarning(static_cast<unsigned>(m_logModule), "Request not carried out : %s\n", e.what());
            request.sendError(500, RestErrorJson(message + ": " + std::strerror(UtilsCpp::GetError(e, EIO))));
            return;
        }
        if (fromMethod && handler->m_restErrors && dynamic_cast<const UtilsCpp::TryAgainException*>(&e) != nullptr) {
            // Another operation holds what the request needs: the request itself is sound.
            request.sendError(503, RestErrorJson(message));
            request.addHeader("Retry-After", "1");
            return;
        }
        if (fromMethod && handler->m_restErrors) {
            U_LogNotice(static_cast<unsigned>(m_logModule), "Request refused : %s\n", e.what());
            request.sendError(400, RestErrorJson(message));
            return;
        }
        U_LogWarning(static_cast<unsigned>(m_logModule), "Exception processing request : %s / aka %s\n", e.what(),
                     message.c_str());
        if (!message.empty())
            request.sendError(500, "error:" + message);
    } catch (const std::exception& e) {
        U_LogWarning(static_cast<unsigned>(m_logModule), "Exception processing request : %s\n", e.what());
        if (*e.what() != '\0')
            request.sendError(500, std::string("error:") + e.what());
    } catch (...) {
        U_LogWarning(static_cast<unsigned>(m_logModule), "Exception processing request : unknown\n");
    }
}

bool http::isForThisBoard(iRequest& request) const {
    MHD_Connection* connection = request.getConnection();
    const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    const char* origin = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin");
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const bool known =
        info != nullptr && getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    return m_hostCheck.accepts(host, origin, known ? reinterpret_cast<const sockaddr*>(&local) : nullptr);
}

bool http::runCheck(iHttp* handler, iRequest& request) {
    if (!isForThisBoard(request)) {
        U_LogWarning(static_cast<unsigned>(m_logModule),
                     "Request for another host than the board refused (a name the board is reached by goes in %s)\n",
                     kExtraHostsFile);
        request.sendError(403,
                          handler->m_restErrors ? RestErrorJson(kForeignHost) : std::string("error:") + kForeignHost);
        return false;
    }
    try {
        if (handler->checkSession(request))
            return true;
        request.sendError(403, "error:Session expired");
    } catch (...) {
        answerException(handler, request, false);
    }
    return false;
}

void http::runMethod(iHttp* handler, iRequest& request) {
    try {
        switch (request.getCommand()) {
        case iRequest::GET:
            handler->doGet(request);
            break;
        case iRequest::POST:
            handler->doPost(request);
            break;
        case iRequest::PUT:
            handler->doPut(request);
            break;
        case iRequest::DELETE:
            handler->doDelete(request);
            break;
        default:
            request.sendError(400, "error:Bad request");
            break;
        }
    } catch (...) {
        answerException(handler, request, true);
    }
}

bool http::queueReply(iHttp* handler, iRequest& request) {
    if (!request.hasResponse()) {
        // Nothing was prepared (a handler that answered nothing, an exception without text):
        // the client still gets an answer.
        if (handler != nullptr && handler->m_restErrors)
            request.sendError(500, RestErrorJson(std::string()));
        else
            request.sendError(500, "error:");
    }
    MHD_Response* response = request.takeResponse();
    if (response == nullptr)
        return false;
    const MHD_Result queued =
        MHD_queue_response(request.getConnection(), static_cast<unsigned>(request.getStatus()), response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

int http::processConnection(MHD_Connection* connection, const char* url, const char* method, const char* version,
                            const char* uploadData, size_t* uploadDataSize, void** slot, std::string* body) {
    const Route route = findRoute(url);
    iHttp* handler = route.handler;
    if (handler == nullptr)
        return 0;
    iRequest request(this, this, connection, url, method, version, uploadData, uploadDataSize, slot, body);
    request.setValueLimit(limitOf(route).values);
    if (runCheck(handler, request))
        runMethod(handler, request);
    return queueReply(handler, request) ? 1 : 0;
}

} // namespace http
