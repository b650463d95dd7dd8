// Peak resident memory of the web server with the real routes (the legacy, login and REST
// endpoints of the start-up) while bodies flood it: route after route, 6 clients with a session
// send at once the largest body the route takes, holding as many JSON values as the route reads,
// while 60 clients without a session keep sending login bodies to "/login". The clients are curl
// programs and the server is a process of its own, made afresh for each repetition with tolmd's
// allocator settings, so that only the server's memory is counted and each repetition starts
// from the idle figure of a process that no earlier flood has grown (the server started, every
// route served once with a small body). The figure is the peak over that idle figure, beside the
// allowance of 100 MiB over idle that a board of a few hundred MB gives the web server; each side
// reports MiB (1024 * 1024 bytes) as its manual time in milliseconds, so "speed vs <allowance>"
// above 1 means the peak stays within it. The idle figure is taken once the server has given its
// heap's free pages back, as tolmd's main loop does every 10 s; the counters say what stays
// resident over it once every request of the flood has ended (end_MiB), once the free pages are
// given back again (released_MiB), and once the parser's cache of value slabs has gone idle too
// (later_MiB).
#include "app/AllocatorSettings.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/json/JsonNodeSlab.h"
#include "support/Ratio.h"
#include "web/http/AccessManager.h"
#include "web/http/BodyLimit.h"
#include "web/http/Http.h"
#include "web/http/HttpRest.h"
#include "web/rest/RestEndpoints.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr double kAllowanceMb = 100.0;
constexpr int kClients = 6;
constexpr int kLoginClients = 60;
constexpr int kLoginsPerClient = 40;

struct Route {
    const char* method;
    const char* path;
    http::BodyLimit limit;
};

// Every route that reads a body, with the method that reads it.
const Route kRoutes[] = {
    {"PUT", "/model/modem", http::kRecordBody},
    {"PUT", "/model/ethernet/0", http::kRecordBody},
    {"PUT", "/model/serialPorts/0", http::kRecordBody},
    {"PUT", "/model/serverSettings/0", http::kServerSettingsBody},
    {"PUT", "/model/dateTime", http::kRecordBody},
    {"PUT", "/model/schedulers/0/0", http::kRecordBody},
    {"POST", "/model/devices", http::kRecordBody},
    {"PUT", "/model/devices/PV1", http::kRecordBody},
    {"POST", "/model/defFiles", http::kDefinitionFileBody},
    {"POST", "/model/scripts", http::kScriptBody},
    {"PUT", "/actions/firmware/slice", http::kFirmwareSliceBody},
    {"POST", "/actions/scan/createDevices", http::kRecordBody},
    {"PUT", "/actions/setScriptArgs/x", http::kRecordBody},
    {"POST", "/run?config.firmware", http::kLegacyBody},
    {"POST", "/auth", http::kLoginBody},
};

// A JSON object of exactly `limit.bytes` bytes and `limit.values` values: a file record whose
// contents pad it, and an array of zeros for the rest of the values.
std::string LargestBody(const http::BodyLimit& limit, const char* textKey) {
    std::string values;
    for (uint32_t i = 5; i < limit.values; ++i)
        values += values.empty() ? "0" : ",0";
    const std::string head =
        std::string(R"({"fileName":"b.vrn","isFirst":true,"v":[)") + values + R"(],")" + textKey + R"(":")";
    const std::string tail = "\"}";
    if (head.size() + tail.size() > limit.bytes)
        throw std::runtime_error("values do not fit the bytes");
    return head + std::string(limit.bytes - head.size() - tail.size(), 'A') + tail;
}

// Runs curl with the arguments and waits for it.
void RunCurl(std::vector<std::string> args) {
    args.insert(args.begin(), {"curl", "-s", "-o", "/dev/null", "--max-time", "120"});
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The replies of every URL but the first go to the standard output: drop them all.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, "curl", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (started != 0)
        throw std::runtime_error("curl not started");
    int status = 0;
    waitpid(pid, &status, 0);
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
long StatusKb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return 0;
}

// Reads a line from the descriptor, waiting at most `limit`; "" when nothing came.
std::string ReadLine(int fd, std::chrono::seconds limit) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0)
            continue;
        char c = 0;
        if (read(fd, &c, 1) != 1)
            return {};
        if (c == '\n')
            return line;
        line += c;
    }
    return {};
}

// The child's side: tolmd's allocator settings, the web server with the real routes on a port
// the kernel chooses, a session, and one line "<port> <key>" to the parent. Then for each command
// byte the parent writes, the child waits until no body is held any more (every request has
// ended) and answers a line; after 'r' it first gives the heap's free pages back to the system,
// as tolmd's main loop does every 10 s. At the end of the commands it stops.
[[noreturn]] void ServeInChild(const std::string& work, int toParent, int fromParent) {
    Tolm2Fw::applyAllocatorSettings();
    // The pages the parent's heap had free are the parent's, not the server's.
    (void)malloc_trim(0);
    setenv("TOLM_ROOT", (work + "/root").c_str(), 1);
    U_BoardRootReload();
    if (chdir((work + "/work").c_str()) != 0)
        _exit(2);
    http::installRestEndpoints();
    auto* server = new http::http;
    auto* rest = new http::http_rest;
    server->setPort(0);
    server->Init(17, true, false);
    rest->Init(17, *server);
    const std::string key = AccessManagerMod::AccessManager::getConcreteInstance()->UpdateKey(3600);
    const std::string hello = std::to_string(server->getBoundPort()) + " " + key + "\n";
    if (write(toParent, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size()))
        _exit(2);
    char command = 0;
    while (read(fromParent, &command, 1) == 1) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (server->bodyBudget().held() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (command == 'r')
            (void)malloc_trim(0);
        if (write(toParent, "\n", 1) != 1)
            break;
    }
    server->Stop();
    _exit(0);
}

// A fresh web server process for one repetition, so that each one starts from the idle of a
// process that no flood has grown; stopped and reaped by the destructor.
class ServerProcess {
public:
    explicit ServerProcess(const std::string& work) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            throw std::runtime_error("no pipe");
        std::fflush(stdout); // not written twice by the child
        m_pid = fork();
        if (m_pid == 0) {
            close(up[0]);
            close(down[1]);
            ServeInChild(work, up[1], down[0]);
        }
        close(up[1]);
        close(down[0]);
        m_fromChild = up[0];
        m_toChild = down[1];
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        std::istringstream hello(ReadLine(m_fromChild, std::chrono::seconds(60)));
        int port = 0;
        if (!(hello >> port >> m_key))
            throw std::runtime_error("the web server did not start");
        m_base = "http://127.0.0.1:" + std::to_string(port);
    }
    ~ServerProcess() {
        close(m_toChild);
        close(m_fromChild);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Waits until the server holds no body (every request of the flood has ended); with
    // `release`, the server then gives its heap's free pages back as tolmd does every 10 s.
    void settle(bool release) {
        if (write(m_toChild, release ? "r" : "s", 1) != 1 ||
            ReadLine(m_fromChild, std::chrono::seconds(60)).size() != 0)
            throw std::runtime_error("the web server did not answer");
    }
    long kb(const char* field) const { return StatusKb(m_pid, field); }
    // The peak from here on.
    void clearPeak() const { std::ofstream("/proc/" + std::to_string(m_pid) + "/clear_refs") << "5"; }
    const std::string& key() const { return m_key; }
    pid_t pid() const { return m_pid; }
    const std::string& base() const { return m_base; }

private:
    pid_t m_pid = -1;
    int m_fromChild = -1;
    int m_toChild = -1;
    std::string m_key;
    std::string m_base;
};

// The bodies: each route's largest, and a login body, written once to files that curl sends.
struct Bodies {
    Bodies() {
        char dir[] = "/tmp/tolm-bench-bodies-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            throw std::runtime_error("no working folder");
        work = dir;
        std::filesystem::create_directories(work + "/bodies");
        for (size_t i = 0; i < std::size(kRoutes); ++i) {
            const std::string file = work + "/bodies/" + std::to_string(i) + ".json";
            std::ofstream(file, std::ios::binary) << LargestBody(kRoutes[i].limit, "fileContents");
            files.push_back(file);
        }
        loginFile = work + "/bodies/login.json";
        std::ofstream(loginFile, std::ios::binary) << LargestBody(http::kLoginBody, "password");
        smallFile = work + "/bodies/small.json";
        std::ofstream(smallFile, std::ios::binary) << "{}";
    }
    ~Bodies() {
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
    }

    std::string work;
    std::vector<std::string> files;
    std::string loginFile;
    std::string smallFile;
};

Bodies& TheBodies() {
    static Bodies bodies;
    return bodies;
}

struct Figures {
    double peakOverIdleMb;
    double endOverIdleMb;      // once every request of the flood has ended
    double releasedOverIdleMb; // and the heap's free pages have been given back
    double laterOverIdleMb;    // and the parser's cache of value slabs too
};

// A board of its own for each repetition, so that none meets what an earlier one stored.
std::string FreshBoard(const Bodies& b) {
    static int made = 0;
    const std::string board = b.work + "/board" + std::to_string(++made);
    for (const char* sub : {"/root/tmp", "/root/INBOX", "/work/data/config", "/work/www"})
        std::filesystem::create_directories(board + sub);
    return board;
}

// One repetition: a fresh server on a fresh board, every route served once with a small body, its
// idle figure, the flood, the peak resident memory over that idle figure and what stays resident
// once every request has ended.
Figures Flood(const Bodies& b) {
    ServerProcess s(FreshBoard(b));
    for (const Route& route : kRoutes)
        RunCurl({"-X", route.method, "-b", "zxSessionKey=" + s.key(), "--data-binary", "@" + b.smallFile,
                 s.base() + route.path});
    RunCurl({"--data-binary", "@" + b.smallFile, s.base() + "/login"});
    s.settle(true);
    const long idleKb = s.kb("VmRSS:");
    s.clearPeak();
    std::atomic<bool> done{false};
    std::atomic<long> sampledKb{idleKb};
    std::thread sampler([&] {
        while (!done) {
            sampledKb = std::max(sampledKb.load(), s.kb("VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::thread> logins;
    for (int c = 0; c < kLoginClients; ++c) {
        logins.emplace_back([&] {
            std::vector<std::string> args{"--data-binary", "@" + b.loginFile};
            for (int i = 0; i < kLoginsPerClient; ++i)
                args.push_back(s.base() + "/login");
            RunCurl(args);
        });
    }
    for (size_t i = 0; i < std::size(kRoutes); ++i) {
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, i] {
                const Route& route = kRoutes[i];
                RunCurl({"-X", route.method, "-b", "zxSessionKey=" + s.key(), "--data-binary", "@" + b.files[i],
                         s.base() + route.path});
            });
        }
        for (std::thread& client : clients)
            client.join();
    }
    for (std::thread& login : logins)
        login.join();
    s.settle(false);
    done = true;
    sampler.join();
    const long peakKb = std::max({sampledKb.load(), s.kb("VmHWM:")});
    const long endKb = s.kb("VmRSS:");
    s.settle(true);
    const long releasedKb = s.kb("VmRSS:");
    // The parser keeps the slabs of the values it made for its next large document, until none
    // has been asked for during its idle time; the first parse after that gives them back.
    std::this_thread::sleep_for(std::chrono::milliseconds(UtilsCpp::JsonNodeSlab::kCacheIdleMs + 250));
    RunCurl({"--data-binary", "@" + b.smallFile, s.base() + "/login"});
    s.settle(true);
    const long laterKb = s.kb("VmRSS:");
    const auto mb = [idleKb](long kb) { return (kb - idleKb) / 1024.0; };
    std::printf(
        "web server resident memory: idle %.1f MiB; over idle: peak %.1f MiB, at the end of the flood %.1f "
        "MiB, once the free heap pages are given back %.1f MiB, once the parser's cache has gone idle %.1f MiB\n",
        idleKb / 1024.0, mb(peakKb), mb(endKb), mb(releasedKb), mb(laterKb));
    return Figures{mb(peakKb), mb(endKb), mb(releasedKb), mb(laterKb)};
}

void BM_PeakRssOverIdleUnderBodies(benchmark::State& state) {
    const Bodies& bodies = TheBodies();
    Figures figures{};
    for (auto _ : state) {
        figures = Flood(bodies);
        state.SetIterationTime(figures.peakOverIdleMb / 1000.0);
        // The allowance holds for every sequence of requests, so the worst repetition is what
        // it is held against; the ratio below is of the medians.
        static double worst = 0;
        worst = std::max(worst, figures.peakOverIdleMb);
        std::printf("highest peak over idle of the repetitions so far: %.1f MiB, %s the allowance of %.0f MiB\n", worst,
                    worst <= kAllowanceMb ? "within" : "OVER", kAllowanceMb);
    }
    state.counters["end_MiB"] = figures.endOverIdleMb;
    state.counters["released_MiB"] = figures.releasedOverIdleMb;
    state.counters["later_MiB"] = figures.laterOverIdleMb;
}

void BM_Allowance(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(kAllowanceMb / 1000.0);
}

} // namespace

BENCHMARK(BM_PeakRssOverIdleUnderBodies)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Allowance)->Name("allowance of 100 MiB")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
TOLM_BENCH_RATIO("BM_PeakRssOverIdleUnderBodies", "allowance of 100 MiB",
                 "peak resident memory of the web server over idle, 6 clients sending each route's largest body "
                 "and 60 clients without a session sending login bodies (MiB shown as ms)",
                 1.0);
