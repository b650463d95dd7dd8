// The web server against curl and raw sockets on loopback: routing, methods, bodies, exceptions,
// refusals before the body is read, limits, and where it listens.
#include "web/http/Http.h"

#include "foundation/utils/Exceptions.h"
#include "support/ClientProgram.h"
#include "support/CurlPeer.h"
#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/NetNamespace.h"
#include "support/WaitFor.h"
#include "support/WebServerBoard.h"
#include "web/http/HttpRest.h"
#include "web/http/Request.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace http_server_test {

namespace {

using tolmtest::Curl;
using tolmtest::CurlReply;

// A handler of a test: no session unless asked, answers with its name, the path and the body.
class NamedHandler : public http::iHttp {
public:
    NamedHandler(std::string path, std::string name, bool rest = false)
        : m_path(std::move(path)), m_name(std::move(name)) {
        m_restErrors = rest;
    }
    bool checkSession(http::iRequest& request) override {
        if (checkThrows)
            throw UtilsCpp::InvalidStateException("check failed", EWSTATE, "[Test]");
        return sessionFree ? true : iHttp::checkSession(request);
    }
    void doGet(http::iRequest& request) override {
        ++gets;
        std::function<void(http::iRequest&)> get;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            get = m_onGet;
        }
        if (get) {
            get(request);
            return;
        }
        request.setResult(m_name + ":" + request.uriGetPath());
    }
    // The test's answer; the server's threads read it under the lock (curl's exit is no
    // synchronisation the thread checker sees).
    void setOnGet(std::function<void(http::iRequest&)> get) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onGet = std::move(get);
    }
    void doPost(http::iRequest& request) override {
        ++posts;
        request.setResult(m_name + ":" + (request.getBody() ? *request.getBody() : std::string("<none>")));
    }
    std::string getPath() override { return m_path; }

    std::atomic<bool> sessionFree{true};
    std::atomic<bool> checkThrows{false};
    std::atomic<int> posts{0};
    std::atomic<int> gets{0};

private:
    std::mutex m_mutex;
    std::function<void(http::iRequest&)> m_onGet;
    std::string m_path;
    std::string m_name;
};

class HttpServerTest : public ::testing::Test {
protected:
    // The test handlers take bodies larger than any of these tests send.
    static constexpr http::BodyLimit kWideBody{64 * 1024 * 1024, UINT32_MAX};

    void start() {
        board.server->registerInterface(&a, kWideBody);
        board.server->registerInterface(&ab);
        board.server->registerInterface(&rest);
        board.start(true, false, false);
    }
    // The pool's threads end before the handlers of the fixture and of the tests go.
    void TearDown() override { board.server->Stop(); }
    std::string url(const std::string& path) const { return board.url(path); }
    std::string session() { return AccessManagerMod::AccessManager::getConcreteInstance()->UpdateKey(600); }

    tolmtest::WebServerBoard board;
    NamedHandler a{"/a", "A"};
    NamedHandler ab{"/ab", "AB"};
    NamedHandler rest{"/rest", "REST", true};
};

TEST_F(HttpServerTest, LongestRegisteredPrefixServesWithoutSlashBoundaryAndTheFileServerTheRest) {
    start();
    struct Case {
        const char* path;
        const char* body;
    } cases[] = {
        {"/abc", "AB:/abc"},          {"/ab", "AB:/ab"},           {"/a/x", "A:/a/x"},
        {"/a?ab=1", "A:/a"},          {"/", "<html>index</html>"}, {"/zzz", "<html>index</html>"},
        {"/A", "<html>index</html>"},
    };
    for (const auto& c : cases) {
        CurlReply reply = Curl({url(c.path)});
        EXPECT_EQ(reply.status, 200) << c.path;
        EXPECT_EQ(reply.body, c.body) << c.path;
    }
    // The legacy endpoints of Init need the session, with a query or letters after the path.
    for (const char* path : {"/status?x.y", "/statusXYZ", "/status"}) {
        CurlReply reply = Curl({url(path)});
        EXPECT_EQ(reply.status, 403) << path;
        EXPECT_EQ(reply.body, "error:Session expired") << path;
    }
    // A later registration under the same path takes it over.
    NamedHandler other{"/ab", "OTHER"};
    board.server->registerInterface(&other);
    EXPECT_EQ(Curl({url("/abc")}).body, "OTHER:/abc");
    board.server->Stop();
}

TEST_F(HttpServerTest, MethodsOutsideTheFourAreBadRequestsAfterTheSessionCheck) {
    start();
    CurlReply lower = Curl({"-X", "get", url("/a")});
    EXPECT_EQ(lower.status, 400);
    EXPECT_EQ(lower.body, "error:Bad request");
    CurlReply headNoCookie = Curl({"-I", url("/status")});
    EXPECT_EQ(headNoCookie.status, 403);
    CurlReply headCookie = Curl({"-I", "-b", "zxSessionKey=" + session(), url("/status")});
    EXPECT_EQ(headCookie.status, 400);
    CurlReply headFiles = Curl({"-I", url("/index.html")});
    EXPECT_EQ(headFiles.status, 400);
    CurlReply put = Curl({"-X", "PUT", "-d", "x", url("/a")});
    EXPECT_EQ(put.status, 400);
    EXPECT_EQ(put.body, "Not implemented");
    CurlReply del = Curl({"-X", "DELETE", url("/a")});
    EXPECT_EQ(del.status, 400);
    EXPECT_EQ(del.body, "Not implemented");
}

TEST_F(HttpServerTest, BodiesAreJoinedInOrderAndDispatchedOnce) {
    start();
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += std::to_string(i) + ",";
    const std::string file = board.dir().write("body.txt", big);
    CurlReply chunked = Curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + file, url("/a")});
    EXPECT_EQ(chunked.status, 200);
    EXPECT_EQ(chunked.body, "A:" + big);
    CurlReply plain = Curl({"--data-binary", "@" + file, url("/a")});
    EXPECT_EQ(plain.body, "A:" + big);
    CurlReply empty = Curl({"-X", "POST", url("/a")});
    EXPECT_EQ(empty.body, "A:");
    EXPECT_EQ(a.posts.load(), 3);
    // A GET has no body: one sent with it is not read, and the request is served once.
    CurlReply getWithBody = Curl({"-X", "GET", "--data-binary", "@" + file, url("/a")});
    EXPECT_EQ(getWithBody.body, "A:/a");
    EXPECT_EQ(a.gets.load(), 1);
    EXPECT_EQ(Curl({url("/a")}).body, "A:/a");
}

TEST_F(HttpServerTest, ExceptionsBecomeRepliesByKindAndOrigin) {
    start();
    struct Case {
        const char* name;
        std::function<void(http::iRequest&)> get;
        bool restHandler;
        int status;
        std::string body;
    } cases[] = {
        {"program exception, legacy",
         [](http::iRequest&) { throw UtilsCpp::InvalidStateException("bad state", EWSTATE, "[T]"); }, false, 500,
         "error:bad state"},
        {"program exception, REST",
         [](http::iRequest&) { throw UtilsCpp::InvalidStateException("bad state", EWSTATE, "[T]"); }, true, 400,
         R"({"attributes":[],"errorMessage":"bad state"})"},
        {"web message first",
         [](http::iRequest&) {
             UtilsCpp::InvalidStateException e("plain", EWSTATE, "[T]");
             e.SetWebMsg("for the user");
             throw e;
         },
         false, 500, "error:for the user"},
        {"full disk, REST",
         [](http::iRequest&) {
             throw UtilsCpp::FileSystemException("Saving configuration file ./data/config/config.json failed", ENOSPC);
         },
         true, 500,
         R"({"attributes":[],"errorMessage":"Saving configuration file ./data/config/config.json failed: No space left on device"})"},
        {"missing file, REST", [](http::iRequest&) { throw UtilsCpp::FileSystemException("No such entry", ENOENT); },
         true, 400, R"({"attributes":[],"errorMessage":"No such entry"})"},
        {"standard exception, legacy", [](http::iRequest&) { throw std::runtime_error("boom"); }, false, 500,
         "error:boom"},
        {"standard exception, REST", [](http::iRequest&) { throw std::runtime_error("boom"); }, true, 500,
         "error:boom"},
        {"REST exception", [](http::iRequest&) { throw UtilsCpp::RestException("nope", 409, {"x"}); }, false, 409,
         R"({"attributes":["x"],"errorMessage":"nope"})"},
        {"no reply, legacy", [](http::iRequest&) {}, false, 500, "error:"},
        {"no reply, REST", [](http::iRequest&) {}, true, 500, R"({"attributes":[],"errorMessage":""})"},
        {"empty text", [](http::iRequest&) { throw std::runtime_error(""); }, false, 500, "error:"},
    };
    NamedHandler legacy{"/x", "X", false};
    NamedHandler restful{"/y", "Y", true};
    board.server->registerInterface(&legacy);
    board.server->registerInterface(&restful);
    for (const auto& c : cases) {
        NamedHandler& handler = c.restHandler ? restful : legacy;
        handler.setOnGet(c.get);
        CurlReply reply = Curl({url(c.restHandler ? "/y" : "/x")});
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.body) << c.name;
        EXPECT_EQ(reply.header("content-type"), "") << c.name;
    }
    // An exception of the session check is answered the legacy way, also on a REST handler.
    rest.checkThrows = true;
    CurlReply check = Curl({url("/rest")});
    EXPECT_EQ(check.status, 500);
    EXPECT_EQ(check.body, "error:check failed");
    board.server->Stop();
}

TEST_F(HttpServerTest, RefusedPostIsAnsweredBeforeItsBodyIsRead) {
    start();
    a.sessionFree = false;
    // 50 MB that curl would send after the server's go-ahead: the refusal comes first.
    const std::string file = board.dir().write("big.bin", std::string(50 * 1000 * 1000, 'x'));
    CurlReply reply = Curl({"--data-binary", "@" + file, url("/a")});
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "error:Session expired");
    EXPECT_EQ(a.posts.load(), 0);
    CurlReply chunked = Curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + file, url("/status")});
    EXPECT_EQ(chunked.status, 403);
    // The server goes on.
    a.sessionFree = true;
    EXPECT_EQ(Curl({url("/a")}).body, "A:/a");
}

TEST_F(HttpServerTest, BodiesAboveTheirLimitAreRefused413) {
    board.server->setBodyLimit(1024 * 1024);
    start();
    const std::string big = board.dir().write("big.bin", std::string(2 * 1024 * 1024, 'y'));
    CurlReply announced = Curl({"--data-binary", "@" + big, url("/a")});
    EXPECT_EQ(announced.status, 413);
    const std::string login = board.dir().write("login.bin", std::string(65 * 1024, 'z'));
    CurlReply loginReply = Curl({"--data-binary", "@" + login, url("/login")});
    EXPECT_EQ(loginReply.status, 413);
    // A chunked body that grows past the limit is refused too, answered once its rest is read.
    CurlReply chunked = Curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + big, url("/a")});
    EXPECT_EQ(chunked.status, 413) << chunked.raw.substr(0, 200);
    EXPECT_EQ(a.posts.load(), 0);
    const std::string small = board.dir().write("small.bin", std::string(1000, 's'));
    EXPECT_EQ(Curl({"--data-binary", "@" + small, url("/a")}).body, "A:" + std::string(1000, 's'));
}

int ConnectLoopback(uint16_t port, const char* address = "127.0.0.1") {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address, &addr.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

// What the peer sent until it closed or sent `until`, at most `ms` milliseconds per read.
std::string ReadUntilClosed(int fd, int ms, const std::string& until = "") {
    std::string out;
    char buffer[4096];
    for (;;) {
        if (!until.empty() && out.find(until) != std::string::npos)
            return out;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return out;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

TEST_F(HttpServerTest, VanishedClientsAndAbortedUploadsLeaveTheServerServing) {
    start();
    for (int i = 0; i < 20; ++i) {
        int fd = ConnectLoopback(board.port);
        ASSERT_GE(fd, 0);
        SendAll(fd, "POST /a HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n" + std::string(5000, 'q'));
        close(fd);
        int chunked = ConnectLoopback(board.port);
        SendAll(chunked, "PUT /a HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" +
                             std::string(2000, 'q'));
        close(chunked);
    }
    EXPECT_TRUE(tolmtest::WaitFor([&] { return Curl({url("/a")}).body == "A:/a"; }, 60000));
    EXPECT_EQ(a.posts.load(), 0);
    // Leaks of half-gathered bodies show in the sanitizer's report at the end of the run.
}

// True when the server has closed the connection (end of stream or reset), without waiting.
bool ClosedByPeer(int fd) {
    char byte = 0;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(HttpServerTest, SeventyConnectionsFromOneAddressGetSixtyFourServedAndTheServerGoesOn) {
    start();
    // The connections stay idle first: a served one is closed after its reply (the reply is
    // queued at the first call for a request without body), which would free its place, so the
    // limit shows on connections that hold their places. The six past 64 are closed at once.
    std::vector<int> fds;
    for (int i = 0; i < 70; ++i) {
        int fd = ConnectLoopback(board.port);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    auto closedCount = [&] { return std::count_if(fds.begin(), fds.end(), ClosedByPeer); };
    EXPECT_TRUE(tolmtest::WaitFor([&] { return closedCount() >= 6; }, 60000)) << closedCount();
    int answered = 0;
    for (int fd : fds)
        SendAll(fd, "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    for (int fd : fds) {
        if (ReadUntilClosed(fd, 30000, "A:/a").find("A:/a") != std::string::npos)
            ++answered;
    }
    for (int fd : fds)
        close(fd);
    EXPECT_EQ(answered, 64);
    EXPECT_TRUE(tolmtest::WaitFor([&] { return Curl({url("/a")}).body == "A:/a"; }, 60000));
}

// The limit is on connections open at once: one the server has closed after its reply no longer
// holds a place, even while the server thread that served it has not come round to forget it.
// Fifty clients at once, each request on a new connection, stay under the 64.
TEST_F(HttpServerTest, ConnectionsTheServerHasClosedNoLongerCountAgainstTheirAddress) {
    start();
    const tolmtest::ClientRun run = tolmtest::RunClientProgram(
        "/usr/bin/ab", {"-n", "4000", "-c", "50", "-s", "60", url("/a")}, "apache2-utils", 300000);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("Complete requests:      4000"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Failed requests:        0"), std::string::npos) << run.output;
}

TEST_F(HttpServerTest, LongPathsAreServedOrRefusedWithoutHarm) {
    start();
    CurlReply eightK = Curl({url("/" + std::string(8192, 'p'))});
    EXPECT_EQ(eightK.status, 200);
    EXPECT_EQ(eightK.body, "<html>index</html>");
    // Longer than one program argument may be, so sent by hand: refused or cut off, never served.
    const int fd = ConnectLoopback(board.port);
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET /a" + std::string(300 * 1024, 'p') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string huge = ReadUntilClosed(fd, 10000);
    close(fd);
    EXPECT_EQ(huge.find("HTTP/1.1 200"), std::string::npos) << huge.substr(0, 200);
    EXPECT_EQ(Curl({url("/a")}).body, "A:/a");
}

// A page of another site whose name was made to resolve to the board (DNS rebinding) sends that
// name as Host, and its own origin as Origin: such a request reaches no route, the login least of
// all. The board's own addresses, "localhost" and the names an installer listed pass.
TEST_F(HttpServerTest, RequestsForAnotherHostOrFromAnotherOriginAreRefusedOnEveryRoute) {
    board.dir().write("data/webHosts", "# names of this logger\n  Logger.Plant.example \n\n");
    board.server->registerInterface(&a, kWideBody);
    board.server->registerInterface(&rest);
    board.start(true, false, true);
    const std::string port = std::to_string(board.port);
    const std::string login = R"({"user":"admin","password":"secret"})";
    auto send = [&](const std::string& method, const std::string& path, std::vector<std::string> headers) {
        std::vector<std::string> args{"-X", method};
        for (const std::string& header : headers)
            args.insert(args.end(), {"-H", header});
        if (method == "POST")
            args.insert(args.end(), {"-d", login});
        args.push_back(url(path));
        return Curl(args);
    };
    const std::vector<std::vector<std::string>> foreign = {
        {"Host: evil.example"},
        {"Host: evil.example:" + port, "Origin: http://evil.example:" + port},
        {"Host: 127.0.0.2:" + port},
        {"Host: localhost.evil.example"},
        {"Host: [::ffff:10.9.9.9]"},
        {"Host: 127.0.0.1:" + port + "x"},
        {"Host: 127.0.0.1:" + port, "Origin: http://evil.example:" + port},
        {"Host: 127.0.0.1:" + port, "Origin: null"},
        {"Host: 127.0.0.1:" + port, "Origin: http://127.0.0.1:1"},
    };
    for (const auto& headers : foreign) {
        SCOPED_TRACE(headers.back());
        for (const char* path : {"/a", "/rest", "/", "/login"}) {
            CurlReply reply = send("GET", path, headers);
            EXPECT_EQ(reply.status, 403) << path;
        }
        CurlReply auth = send("POST", "/auth", headers);
        EXPECT_EQ(auth.status, 403) << auth.body;
        EXPECT_EQ(auth.body, R"({"attributes":[],"errorMessage":"Host not served"})");
        EXPECT_EQ(auth.count("set-cookie"), 0u);
    }
    EXPECT_EQ(a.gets.load(), 0);
    EXPECT_EQ(rest.gets.load(), 0);

    const std::vector<std::vector<std::string>> board = {
        {},
        {"Host: 127.0.0.1"},
        {"Host: localhost:" + port},
        {"Host: LOCALHOST:" + port, "Origin: http://localhost:" + port},
        {"Host: logger.plant.example:" + port, "Origin: https://LOGGER.plant.example:" + port},
        {"Host: 127.0.0.1:" + port, "Origin: http://127.0.0.1:" + port},
    };
    for (const auto& headers : board) {
        SCOPED_TRACE(headers.empty() ? "curl's own" : headers.back());
        EXPECT_EQ(send("GET", "/a", headers).body, "A:/a");
        EXPECT_EQ(send("POST", "/auth", headers).status, 200);
    }
}

TEST_F(HttpServerTest, LoopbackOnlyByDefault) {
    start();
    int fd = ConnectLoopback(board.port);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_LT(ConnectLoopback(board.port, "127.0.0.2"), 0) << "bound to 127.0.0.1 alone";
}

TEST_F(HttpServerTest, NewWebListensOnEveryAddressInsideANamespace) {
    tolmtest::RunInNetNamespace([&](const std::string& netns) {
        ASSERT_EQ(tolmtest::RunIp(netns, {"link set lo up"}), 0);
        board.server->registerInterface(&a);
        testing::internal::CaptureStdout();
        board.start(true, true, false);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Every where"), std::string::npos);
        CurlReply reply = Curl({"http://127.0.0.2:" + std::to_string(board.port) + "/a"});
        EXPECT_EQ(reply.body, "A:/a");
        board.server->Stop();
    });
}

// The fuzz target's server: no thread and no port of its own; a connection handed to it is
// served on the thread that runs it, by the same routes, body gathering and closing.
TEST_F(HttpServerTest, ExternalPollingServesHandedConnectionsOnTheCallersThreadAndListensNowhere) {
    board.server->setExternalPolling(true);
    board.server->registerInterface(&a, kWideBody);
    board.start(true, false, false);
    EXPECT_EQ(board.port, 0) << "nothing bound";
    std::thread::id servedOn;
    a.setOnGet([&](http::iRequest& request) {
        servedOn = std::this_thread::get_id();
        request.setResult("A:" + request.uriGetPath());
    });
    // Runs the server until it closes its end of the pair; the bytes it wrote.
    auto exchange = [&](const std::string& sent) {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends), 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_TRUE(board.server->addConnection(ends[1], reinterpret_cast<sockaddr*>(&peer), sizeof peer));
        EXPECT_EQ(send(ends[0], sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
        shutdown(ends[0], SHUT_WR);
        std::string reply;
        char buffer[4096];
        for (int round = 0; round < 10000; ++round) {
            board.server->runReady();
            const ssize_t n = recv(ends[0], buffer, sizeof buffer, 0);
            if (n > 0)
                reply.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EAGAIN)
                break;
        }
        close(ends[0]);
        return reply;
    };
    const std::string get = exchange("GET /a/x HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(get.compare(0, 15, "HTTP/1.1 200 OK"), 0) << get;
    EXPECT_NE(get.find("A:/a/x"), std::string::npos) << get;
    EXPECT_EQ(servedOn, std::this_thread::get_id());
    const std::string post = exchange("POST /a HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n\r\nbody");
    EXPECT_NE(post.find("A:body"), std::string::npos) << post;
    // A request cut short is closed once its client has ended, with no wait for the time limit.
    EXPECT_EQ(exchange("GET /a HTTP/1.1\r\nHost: loc"), "");
    EXPECT_EQ(a.gets, 1);
}

TEST_F(HttpServerTest, PortInUseIsLoggedAndThrown) {
    uint16_t taken = 0;
    int fd = tolmtest::BindLoopback(&taken, 4);
    board.server->setPort(taken);
    tolmtest::LogCapture log(17);
    EXPECT_THROW(board.server->Init(17, true, false), UtilsCpp::SystemException);
    EXPECT_TRUE(log.contains("Web server not started on port " + std::to_string(taken)));
    close(fd);
}

} // namespace

} // namespace http_server_test
