/*
 * Runs an embedded Python script as a child process and reads back, as Request objects, what it
 * recorded. The two sides share only folders and the script's printed port: for each request the
 * script writes a numbered .body file, then the request line and headers to a .tmp file that it
 * renames to .head, and only then answers. requests() lists the .head files and parses each with
 * its body, so it can be called at any time while the server runs.
 */
#include "support/RecordingHttpServer.h"

#include "support/TestCa.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace tolmtest {

namespace {

// Binds port 0 itself and prints the port it got: no race for a free port between tests.
const char* const kScript = R"(import email.utils, http.server, os, ssl, sys, threading, time, urllib.parse

root, records, cert, key = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
lock = threading.Lock()
count = [0]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def record(self, body):
        with lock:
            count[0] += 1
            base = os.path.join(records, "%05d" % count[0])
        with open(base + ".body", "wb") as f:
            f.write(body)
        with open(base + ".tmp", "w", encoding="latin-1", newline="") as f:
            f.write(self.requestline + "\n" + str(self.headers))
        os.rename(base + ".tmp", base + ".head")

    def answer(self, code, body=b"", headers=(), length=True):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def serve_file(self, name, dated):
        path = os.path.join(root, name)
        if self.command == "PUT":
            with open(path, "wb") as f:
                f.write(self.body)
            return self.answer(201, b"created\n")
        if self.command == "DELETE":
            if not os.path.isfile(path):
                return self.answer(404, b"not found\n")
            os.remove(path)
            return self.answer(204)
        if self.command not in ("GET", "HEAD"):
            return self.answer(200, b"received %d bytes\n" % len(self.body))
        if not os.path.isfile(path):
            return self.answer(404, b"not found\n")
        with open(path, "rb") as f:
            data = f.read()
        headers = []
        if dated:
            headers.append(("Last-Modified", email.utils.formatdate(os.path.getmtime(path), usegmt=True)))
        # Without a date, a HEAD tells no length either; a GET then ends with the connection.
        self.answer(200, data, headers, length=dated)

    def trickle(self):
        self.send_response(200)
        self.send_header("Content-Length", str(100 * 1024 * 1024))
        self.end_headers()
        end = time.monotonic() + 60
        try:
            while time.monotonic() < end:
                self.wfile.write(b"x" * 1024)
                self.wfile.flush()
                time.sleep(0.05)
        except OSError:
            pass
        self.close_connection = True

    def route(self):
        self.body = self.read_body()
        self.record(self.body)
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/", 2)
        kind = parts[1] if len(parts) > 1 else ""
        rest = urllib.parse.unquote(parts[2]) if len(parts) > 2 else ""
        if kind in ("files", "bare") and rest and "/" not in rest and not rest.startswith("."):
            return self.serve_file(rest, kind == "files")
        # /status/<code>/<page> answers as /status/<code>: a page beside a failing base URL.
        code_text = rest.split("/", 1)[0]
        if kind == "status" and code_text.isdigit():
            code = int(code_text)
            query = urllib.parse.parse_qs(url.query)
            headers = [("Location", query["to"][0])] if "to" in query else []
            return self.answer(code, b"status %d\n" % code, headers)
        if kind == "slow":
            return self.trickle()
        if self.command in ("POST", "PUT"):
            return self.answer(200, b"received %d bytes\n" % len(self.body))
        self.answer(404, b"not found\n")

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = route

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

server = Server(("127.0.0.1", 0), Handler)
if cert != "-":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # The handshake runs in the request's thread, not in accept.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

std::string Lower(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Strips blanks and carriage returns at both ends: for " text/plain" begin is 1 and end is 10, so
// 10 characters are kept. Text with nothing else in it gives npos, which substr would answer with
// an exception, so it returns an empty string instead.
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r");
    size_t end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

RecordingHttpServer::Request ParseRecord(const std::string& head, std::string body) {
    RecordingHttpServer::Request request;
    request.body = std::move(body);
    std::istringstream in(head);
    std::string line;
    std::getline(in, line);
    std::istringstream first(line);
    // "PUT /files/a.txt HTTP/1.1" gives method "PUT" and target "/files/a.txt"; the version is
    // left unread.
    first >> request.method >> request.target;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon != std::string::npos)
            request.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    return request;
}

} // namespace

// Lowers the name because ParseRecord stores its keys that way. An absent header and one with an
// empty value both give ""; hasHeader tells them apart.
std::string RecordingHttpServer::Request::header(const std::string& name) const {
    auto it = headers.find(Lower(name));
    return it != headers.end() ? it->second : std::string();
}

bool RecordingHttpServer::Request::hasHeader(const std::string& name) const {
    return headers.count(Lower(name)) != 0;
}

// m_root and m_records are built from m_dir, so m_dir must stay declared before them. `ca` is used
// only during construction: the script loads the certificate and key before it prints its port,
// and the pointer is not kept.
RecordingHttpServer::RecordingHttpServer(const TestCa* ca)
    : m_root(m_dir.file("files")), m_records(m_dir.file("records")), m_tls(ca != nullptr) {
    // Both folders must exist before the script starts, since it opens files in them but never
    // creates a folder.
    std::filesystem::create_directories(m_root);
    std::filesystem::create_directories(m_records);
    std::string script = m_dir.write("recorder.py", kScript);
    // The arguments arrive in the script as root, records, cert and key, in this order. A cert of
    // "-" makes it serve plain HTTP.
    m_process = std::make_unique<PeerProcess>("/usr/bin/python3",
                                              std::vector<std::string>{script, m_root, m_records,
                                                                       ca != nullptr ? ca->certFile() : "-",
                                                                       ca != nullptr ? ca->keyFile() : "-"},
                                              m_dir.file("server.log"), "python3", true);
    // The script prints the port once its socket is bound and listening, so a client that connects
    // right after this waits in the socket's queue even if serve_forever has not begun.
    m_port = m_process->readPortAndWait("HTTP recorder", 15000);
}

// Members are destroyed in reverse order of declaration: m_process, which runs the server, goes
// before m_dir, which holds the folders the server writes to.
RecordingHttpServer::~RecordingHttpServer() = default;

// Has no trailing slash, so a target such as "/files/a.txt" can be appended directly. The address
// is the one the script binds.
std::string RecordingHttpServer::url() const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::vector<RecordingHttpServer::Request> RecordingHttpServer::requests() const {
    std::vector<std::string> heads;
    // A .head file appears by rename after its .body file is closed, so both are complete once it
    // is seen. A request still being written has only .body or .tmp files and is left out until a
    // later call.
    for (const auto& entry : std::filesystem::directory_iterator(m_records))
        if (entry.path().extension() == ".head")
            heads.push_back(entry.path().string());
    // Directory iteration has no set order. The names are numbered with five padded digits, so
    // text order is number order ("00002.head" before "00010.head") up to 99999 requests. The
    // script takes the number after reading the body, so of two overlapping requests the one whose
    // body is read first usually comes first.
    std::sort(heads.begin(), heads.end());
    std::vector<Request> out;
    for (const std::string& head : heads) {
        // Cuts the 5 characters of ".head", so "00003.head" leads to "00003.body".
        std::string base = head.substr(0, head.size() - 5);
        out.push_back(ParseRecord(TempDir::read(head), TempDir::read(base + ".body")));
    }
    return out;
}

} // namespace tolmtest
