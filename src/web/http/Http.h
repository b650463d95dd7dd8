// The web server of the system: one process-wide object that runs libmicrohttpd on TCP port
// 5555, gathers request bodies, hands each complete request to the handler registered under the
// longest matching path prefix (the file server when none matches), checks the session through
// the handler, calls its operation for the method and turns exceptions into error replies; and
// the abstract handler `iHttp` every endpoint derives from.
//
// Every request is answered: a handler that prepares no reply, or an exception without text,
// gets 500 "error:" (a JSON error object on REST endpoints). For POST and PUT the session is
// checked at the first call, before the body is read: a refused request is answered at once and
// its body never gathered. Each route takes a body of its own size (BodyLimit.h): a longer one is
// answered 413 before it is gathered (announced by its length at once; chunked, when it grows
// past the limit, its rest read and dropped), and its JSON is read with the route's value bound.
// The bodies held at once share one budget; a body that does not fit is answered 503 with
// "Retry-After", since the same request succeeds once the others are served. A body half
// gathered when its client goes is freed when libmicrohttpd reports the request complete.
//
// Handlers are created once by the code that registers them and live as long as the process; the
// server deletes only the ones its own Init made, when it goes. Threads: the pool of libmicrohttpd (20 threads) runs
// the handlers, several at a time; the server's mutex guards only the route map and the fallback
// handler; the body budget is an atomic counter.
#pragma once

#include "gateway/Mutex.h"
#include "gateway/Singleton.h"
#include "web/http/AddressLimit.h"
#include "web/http/BodyBudget.h"
#include "web/http/BodyLimit.h"
#include "web/http/HostCheck.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;

namespace http {

class iRequest;

class iHttp {
public:
    virtual ~iHttp() = default;
    // True lets the request through to its method operation; default: the legacy session check
    // (cookie "zxSessionKey", 600 s, the current key set back as reply cookie).
    virtual bool checkSession(iRequest& request);
    // Default of the four: 400 "Not implemented".
    virtual void doGet(iRequest& request);
    virtual void doPost(iRequest& request);
    virtual void doPut(iRequest& request);
    virtual void doDelete(iRequest& request);
    virtual std::string getPath() = 0;

    // Errors of the method operations answered as JSON objects (REST endpoints).
    bool m_restErrors = false;

protected:
    // The session check of both forms: no cookie "" (refused by the server), else the access
    // manager's answer for that lifetime, set back as the reply cookie when it is a key.
    static std::string checkSessionCookie(iRequest& request, int lifetime, bool* hasCookie);
};

// The access handler given to libmicrohttpd; `cls` is the server.
int answer_to_connection(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* version, const char* uploadData, size_t* uploadDataSize, void** slot);

class http : public Singleton<http> {
public:
    static constexpr uint16_t DEFAULT_PORT = 5555;
    static constexpr int DEFAULT_POOL_SIZE = 20;
    // Connections one client address may hold open at once; the ones past it are closed at once.
    static constexpr unsigned kConnectionsPerAddress = 64;
    // Read and dropped of a chunked body past its limit, so that its client gets the answer;
    // a client that sends more is taken for a flood and its connection closed.
    static constexpr size_t MOST_DRAINED = 64 * 1024 * 1024;

    // A registered handler and what it takes in a body.
    struct Route {
        iHttp* handler = nullptr;
        BodyLimit limit = kRecordBody;
    };

    http();
    virtual ~http();
    http(const http&) = delete;
    http& operator=(const http&) = delete;

    // Under the handler's path, with the body its route takes.
    void registerInterface(iHttp* handler, BodyLimit limit = kRecordBody);
    // The fallback (the file server), which reads no body.
    void registerGenInterface(iHttp* handler);

    // Creates the file server of "./www" and the legacy endpoints, reads the host names the
    // installer added ("./data/webHosts", HostCheck), then starts the daemon on 127.0.0.1 when
    // `loopback` and not `newWeb`, else on every address ("Every where" on the standard output).
    // A daemon that cannot start (port in use) is logged and thrown (UtilsCpp::SystemException);
    // the handlers stay registered.
    void Init(int logModule, bool loopback, bool newWeb);

    // Serves one complete request; 1 when dispatched, 0 when no handler exists.
    int processConnection(MHD_Connection* connection, const char* url, const char* method, const char* version,
                          const char* uploadData, size_t* uploadDataSize, void** slot, std::string* body);

    int getLogModule() const { return m_logModule; }

    // Seams: the port to listen on (0: one the kernel chooses), set before Init; the port bound.
    void setPort(uint16_t port) { m_port = port; }
    uint16_t getBoundPort() const { return m_boundPort; }
    // Seams of the tests: a cap over every route's own body limit; the capacity of the budget
    // the bodies held at once share, set before Init.
    void setBodyLimit(size_t bytes) { m_bodyLimit = bytes; }
    void setBodyBudget(size_t bytes) { m_budget.setCapacity(bytes); }
    BodyBudget& bodyBudget() { return m_budget; }
    AddressLimit& addressLimit() { return m_addressLimit; }
    // What the route takes in a body, the cap applied.
    BodyLimit limitOf(const Route& route) const;
    // Stops the daemon (the destructor does it too).
    void Stop();

    // Seam of the fuzz target, set before Init: the daemon runs no thread of its own and listens
    // on no port (no pool, nothing bound); connections are handed to it, and every handler runs
    // on the thread that calls runReady, which does the work that is ready and returns at once.
    void setExternalPolling(bool external) { m_externalPolling = external; }
    // Takes the connected socket over as a client's connection (closed by the daemon); false when
    // refused (the socket then closed too).
    bool addConnection(int fd, const sockaddr* address, socklen_t length);
    void runReady();

    // The route of the URL: the longest registered prefix, else the fallback; no handler for none.
    Route findRoute(const char* url);
    iHttp* findHandler(const char* url) { return findRoute(url).handler; }
    // Refuses a request sent to another host than the board (HostCheck) with 403, then runs the
    // handler's session check; false when refused or failed, the reply then prepared.
    bool runCheck(iHttp* handler, iRequest& request);
    // Runs the method operation of the request on the handler, exceptions turned into replies.
    void runMethod(iHttp* handler, iRequest& request);
    // Queues the prepared reply (500 "error:" when none was prepared) on the connection; false
    // when libmicrohttpd refused it.
    bool queueReply(iHttp* handler, iRequest& request);

private:
    void answerException(iHttp* handler, iRequest& request, bool fromMethod);
    bool isForThisBoard(iRequest& request) const;

    int m_logModule = 0;
    MHD_Daemon* m_daemon = nullptr;
    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    std::map<std::string, Route> m_routes;
    iHttp* m_fallback = nullptr;
    uint16_t m_port = DEFAULT_PORT;
    uint16_t m_boundPort = 0;
    int m_poolSize = DEFAULT_POOL_SIZE;
    bool m_externalPolling = false;
    size_t m_bodyLimit = SIZE_MAX;
    BodyBudget m_budget{kBodyBudgetBytes};
    // Set by Init, before the daemon runs; read only afterwards.
    HostCheck m_hostCheck;
    // Connections one client address may hold open at once.
    AddressLimit m_addressLimit{kConnectionsPerAddress};
    // The file server and the legacy endpoints made by Init.
    std::vector<std::unique_ptr<iHttp>> m_ownHandlers;
};

} // namespace http
