// Raw bytes from a client of the web server: an in-process server on a loopback port with the
// file server, the legacy and login endpoints and the REST routes takes each input as one
// connection's bytes. Whatever comes, the server answers or closes, and keeps serving. The
// server's board is the target's own folder, so that its trace log and files stay there.
#include "../FuzzFolder.h"
#include "foundation/base/BoardRoot.h"
#include "web/http/Http.h"
#include "web/http/HttpRest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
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
        made->setPort(0);
        made->setBodyLimit(1 << 20);
        made->Init(17, true, false);
        static http::http_rest rest;
        rest.Init(17, *made);
        return made;
    }();
    return *server;
}

int Connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        abort();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint16_t port = Server().getBoundPort();
    const tolmfuzz::InFolder in(tolmfuzz::OwnFolder("http-request"));
    int fd = Connect(port);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0 || recv(fd, buffer, sizeof buffer, 0) <= 0)
            break;
    }
    close(fd);
    // The server still serves a plain request.
    int check = Connect(port);
    const std::string probe = "GET /auth HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(check, probe.data(), probe.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(probe.size()))
        abort();
    std::string reply;
    for (;;) {
        pollfd p{check, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0)
            abort();
        ssize_t n = recv(check, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(check);
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0)
        abort();
    return 0;
}
