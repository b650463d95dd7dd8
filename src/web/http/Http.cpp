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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace http {

namespace {

// What libmicrohttpd keeps for a POST or PUT between the calls of the access handler: the body
// gathered so far, the handler and the request, made at the first call so that the session is
// checked before any byte of the body is read.
struct PendingRequest {
    std::string body;
    iHttp* handler = nullptr;
    std::unique_ptr<iRequest> request;
    size_t limit = 0;
    // A reply was queued before the body ended (refused session, body too large): the rest of
    // the body is dropped unread.
    bool answered = false;
};

void RequestCompleted(void*, MHD_Connection*, void** slot, MHD_RequestTerminationCode) {
    delete static_cast<PendingRequest*>(*slot);
    *slot = nullptr;
}

const char* kPayloadTooLarge = "error:Payload too large";

std::string RestErrorJson(const std::string& message) {
    UtilsCpp::JsonVal error;
    error.setAttribString("errorMessage", message);
    error.setAttribArray("attributes");
    return error.toJson(0);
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
    if (pending == nullptr) {
        iHttp* handler = server->findHandler(url);
        if (handler == nullptr)
            return MHD_NO;
        pending = new PendingRequest;
        *slot = pending;
        pending->handler = handler;
        pending->limit = server->bodyLimitFor(handler);
        pending->request = std::make_unique<iRequest>(server, cls, connection, url, method, version, uploadData,
                                                      uploadDataSize, slot, &pending->body);
        iRequest& request = *pending->request;
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length != nullptr && std::strtoull(length, nullptr, 10) > pending->limit) {
            request.sendError(413, kPayloadTooLarge);
            pending->answered = true;
        } else if (!server->runCheck(handler, request)) {
            pending->answered = true;
        }
        if (pending->answered && !server->queueReply(handler, request))
            return MHD_NO;
        return MHD_YES;
    }
    if (*uploadDataSize != 0) {
        if (!pending->answered) {
            if (*uploadDataSize > pending->limit - pending->body.size()) {
                pending->body.clear();
                pending->body.shrink_to_fit();
                pending->request->sendError(413, kPayloadTooLarge);
                pending->answered = true;
                // Past the first call libmicrohttpd may refuse a reply while the body comes in:
                // the connection is then closed, which drops the rest of the body too.
                if (!server->queueReply(pending->handler, *pending->request))
                    return MHD_NO;
            } else {
                pending->body.append(uploadData, *uploadDataSize);
            }
        }
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (!pending->answered) {
        server->runMethod(pending->handler, *pending->request);
        server->queueReply(pending->handler, *pending->request);
        pending->answered = true;
    }
    return MHD_YES;
}

namespace {

MHD_Result AccessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* version, const char* uploadData, size_t* uploadDataSize, void** slot) {
    return answer_to_connection(cls, connection, url, method, version, uploadData, uploadDataSize, slot) != 0 ? MHD_YES
                                                                                                              : MHD_NO;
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

void http::registerInterface(iHttp* handler) {
    const std::string path = handler->getPath();
    LockScope lock(m_mutex);
    m_routes[path] = handler;
}

void http::registerGenInterface(iHttp* handler) {
    LockScope lock(m_mutex);
    m_fallback = handler;
}

size_t http::bodyLimitFor(iHttp* handler) {
    bool fallback = false;
    {
        LockScope lock(m_mutex);
        fallback = handler == m_fallback;
    }
    if (fallback || dynamic_cast<iHttpLogin*>(handler) != nullptr || dynamic_cast<iHttpAuth*>(handler) != nullptr)
        return SMALL_BODY_LIMIT;
    return m_bodyLimit;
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
    m_ownHandlers.push_back(std::make_unique<iHttpLogin>());
    for (size_t i = 1; i < m_ownHandlers.size(); ++i)
        registerInterface(m_ownHandlers[i].get());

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
    m_daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, m_port, nullptr, nullptr,
                                &AccessHandler, this, MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(262144),
                                MHD_OPTION_PER_IP_CONNECTION_LIMIT, 64u, MHD_OPTION_CONNECTION_TIMEOUT, 120u,
                                MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(m_poolSize),
                                MHD_OPTION_NOTIFY_COMPLETED, &RequestCompleted, nullptr, MHD_OPTION_SOCK_ADDR,
                                reinterpret_cast<sockaddr*>(&address), MHD_OPTION_END);
    if (m_daemon == nullptr) {
        U_LogErr(static_cast<unsigned>(logModule), "Web server not started on port %u\n", m_port);
        throw UtilsCpp::SystemException("Web server not started on port " + std::to_string(m_port), EWIO);
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_boundPort = info != nullptr ? info->port : m_port;
}

iHttp* http::findHandler(const char* url) {
    const size_t urlLength = std::strlen(url);
    LockScope lock(m_mutex);
    iHttp* candidate = m_fallback;
    size_t best = 0;
    for (const auto& [path, handler] : m_routes) {
        if (path.empty() || path.size() > urlLength || path.size() <= best)
            continue;
        if (std::memcmp(path.data(), url, path.size()) == 0) {
            candidate = handler;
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
        const std::string message = e.GetWebMessage().empty() ? e.GetMessage() : e.GetWebMessage();
        if (fromMethod && handler->m_restErrors && IsStorageFailure(e)) {
            // The request was sound: the board could not keep what it asked for.
            U_LogWarning(static_cast<unsigned>(m_logModule), "Request not carried out : %s\n", e.what());
            request.sendError(500, RestErrorJson(message + ": " + std::strerror(UtilsCpp::GetError(e, EIO))));
            return;
        }
        if (fromMethod && handler->m_restErrors) {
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

bool http::runCheck(iHttp* handler, iRequest& request) {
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
    iHttp* handler = findHandler(url);
    if (handler == nullptr)
        return 0;
    iRequest request(this, this, connection, url, method, version, uploadData, uploadDataSize, slot, body);
    if (runCheck(handler, request))
        runMethod(handler, request);
    return queueReply(handler, request) ? 1 : 0;
}

} // namespace http
