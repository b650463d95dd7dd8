// An HTTP (or, with a TestCa, HTTPS) server on a free loopback port that records every request it
// receives, so that a test can check from the server side what a client sent: method, target,
// headers and the body byte for byte. A small script run by /usr/bin/python3 with its standard
// library only (http.server, ssl). A request is recorded before it is answered, so once a client
// has its answer the record is there.
//
// What it answers, by the first element of the target's path:
//   /files/<name>      GET and HEAD serve <file(name)> with Last-Modified and Content-Length
//                      (404 when absent); PUT stores the body there; DELETE removes it.
//   /bare/<name>       the same file without Last-Modified; HEAD without Content-Length.
//   /status/<code>     that status with the body "status <code>\n" (and, with ?to=<url>, that
//                      Location).
//   /status/<code>/... the same for any page below it.
//   /slow              200 and a body that trickles 1 KiB every 50 ms until the client leaves.
//   anything else      POST and PUT: 200 with "received <n> bytes\n"; other methods 404.
// Stopped and reaped by the destructor.
#pragma once

#include "support/PeerProcess.h"
#include "support/TempDir.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolmtest {

class TestCa;

class RecordingHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;

        // The value of a header (name in any case), "" when absent.
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
    };

    // Plain HTTP, or HTTPS with the server certificate of `ca`.
    explicit RecordingHttpServer(const TestCa* ca = nullptr);
    ~RecordingHttpServer();
    RecordingHttpServer(const RecordingHttpServer&) = delete;
    RecordingHttpServer& operator=(const RecordingHttpServer&) = delete;

    uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"
    std::string url() const;
    // The folder behind /files/ and /bare/, and a file in it.
    const std::string& root() const { return m_root; }
    std::string file(const std::string& name) const { return m_root + "/" + name; }
    // Every request received so far, in order of arrival.
    std::vector<Request> requests() const;
    // The server's log (one line per request, and any error).
    std::string log() const { return m_process->log(); }

private:
    TempDir m_dir;
    std::string m_root;
    std::string m_records;
    bool m_tls;
    std::unique_ptr<PeerProcess> m_process;
    uint16_t m_port = 0;
};

} // namespace tolmtest
