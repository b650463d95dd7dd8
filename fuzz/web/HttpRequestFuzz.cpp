// Raw bytes from a client of the web server: the server, with the file server, the legacy and
// login endpoints and the REST routes, takes each input as one connection's bytes. Whatever comes,
// the server answers or closes, and keeps serving. The server is made once and runs on this
// thread, with no thread or port of its own: each input goes through a socket pair, one end
// handed to the server, the other written and ended by the target, and the server is run until
// it has closed its end, so that an input costs no wait. The server's board is the target's own
// folder, so that its trace log and files stay there.
#include "../FuzzFolder.h"
#include "foundation/base/BoardRoot.h"
#include "web/http/Http.h"
#include "web/http/HttpRest.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

http::http& Server() {
    static http::http* server = [] {
        const std::string root = tolmfuzz::InOwnFolder("http-request", "root");
        std::filesystem::create_directories(root + "/APP/data/log");
        setenv("TOLM_ROOT", root.c_str(), 1);
        U_BoardRootReload();
        const tolmfuzz::InFolder in(tolmfuzz::OwnFolder("http-request"));
        auto* made = new http::http();
        made->setExternalPolling(true);
        made->setBodyLimit(1 << 20);
        made->Init(17, true, false);
        static http::http_rest rest;
        rest.Init(17, *made);
        return made;
    }();
    return *server;
}

// One connection handed to the server: the client's end, non-blocking. A socket pair, so that no
// loopback TCP is paid for; the server is told the client is at 127.0.0.1, and takes the board's
// loopback name by its interfaces.
int Connect() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        abort();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(40000);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!Server().addConnection(ends[1], reinterpret_cast<sockaddr*>(&peer), sizeof peer))
        abort();
    return ends[0];
}

// Sends the bytes, then the end of the client's writing, and runs the server until it has closed
// its end; the reply is gathered on the way. A server that keeps the connection after its client
// has ended writing and everything is said holds a socket: a finding.
std::string Exchange(const uint8_t* data, size_t size) {
    const int fd = Connect();
    size_t sent = 0;
    std::string reply;
    bool ended = false;
    char buffer[4096];
    // Each round either moves bytes or lets the server take one step; a few thousand are more
    // than any request needs.
    for (int round = 0; round < 100000; ++round) {
        if (sent < size) {
            const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                sent = size; // the server closed first: the rest is never read
        }
        if (sent == size && !ended) {
            shutdown(fd, SHUT_WR);
            ended = true;
        }
        Server().runReady();
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                reply.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                close(fd);
                return reply;
            }
            break;
        }
    }
    fprintf(stderr, "the server kept a connection whose client had ended (%zu of %zu bytes sent)\n", sent, size);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tolmfuzz::InFolder in(tolmfuzz::OwnFolder("http-request"));
    (void)Exchange(data, size);
    // The server still serves a plain request.
    static const std::string probe = "GET /auth HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    const std::string reply = Exchange(reinterpret_cast<const uint8_t*>(probe.data()), probe.size());
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0) {
        fprintf(stderr, "a plain request after the input was answered: %s\n", reply.c_str());
        abort();
    }
    return 0;
}
