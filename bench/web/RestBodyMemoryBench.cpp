// Peak resident memory of the web server with the real routes (the legacy, login and REST
// endpoints of the start-up) while bodies flood it: route after route, 6 clients with a session
// send at once the largest body the route takes, holding as many JSON values as the route reads,
// while 60 clients without a session keep sending login bodies to "/login". The clients are curl
// programs, so that only the server's own memory is counted. The figure is the peak over the idle
// figure (the server started, every route served once), beside the allowance of 100 MB over idle
// that a board of a few hundred MB gives the web server; each side reports megabytes as its manual
// time in milliseconds, so "speed vs <allowance>" above 1 means the peak stays within it.
#include "foundation/base/BoardRoot.h"
#include "support/Ratio.h"
#include "web/http/AccessManager.h"
#include "web/http/BodyLimit.h"
#include "web/http/Http.h"
#include "web/http/HttpRest.h"
#include "web/rest/RestEndpoints.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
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
    const std::string head = std::string(R"({"fileName":"b.vrn","isFirst":true,"v":[)") + values + R"(],")" + textKey +
                             R"(":")";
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

long RssKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return 0;
}

struct Server {
    Server() {
        char dir[] = "/tmp/tolm-bench-bodies-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            throw std::runtime_error("no working folder");
        work = dir;
        for (const char* sub : {"/root/tmp", "/root/INBOX", "/work/data/config", "/work/www", "/bodies"})
            std::filesystem::create_directories(work + sub);
        setenv("TOLM_ROOT", (work + "/root").c_str(), 1);
        U_BoardRootReload();
        if (chdir((work + "/work").c_str()) != 0)
            throw std::runtime_error("no working folder");
        http::installRestEndpoints();
        server.setPort(0);
        server.Init(17, true, false);
        rest.Init(17, server);
        key = AccessManagerMod::AccessManager::getConcreteInstance()->UpdateKey(3600);
        base = "http://127.0.0.1:" + std::to_string(server.getBoundPort());
        for (size_t i = 0; i < std::size(kRoutes); ++i) {
            const Route& route = kRoutes[i];
            const std::string file = work + "/bodies/" + std::to_string(i) + ".json";
            std::ofstream(file, std::ios::binary) << LargestBody(route.limit, "fileContents");
            files.push_back(file);
            RunCurl({"-X", route.method, "-b", "zxSessionKey=" + key, "--data-binary", "@" + file, base + route.path});
        }
        loginFile = work + "/bodies/login.json";
        std::ofstream(loginFile, std::ios::binary) << LargestBody(http::kLoginBody, "password");
        RunCurl({"--data-binary", "@" + loginFile, base + "/login"});
    }
    ~Server() {
        server.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
    }

    std::string work;
    http::http server;
    http::http_rest rest;
    std::string key;
    std::string base;
    std::vector<std::string> files;
    std::string loginFile;
};

Server& TheServer() {
    static Server server;
    return server;
}

// The flood; the peak resident memory over the idle figure, in MB.
double FloodPeakMb(Server& s) {
    const long idleKb = RssKb("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak from here on
    std::atomic<bool> done{false};
    std::atomic<long> sampledKb{idleKb};
    std::thread sampler([&] {
        while (!done) {
            sampledKb = std::max(sampledKb.load(), RssKb("VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::thread> logins;
    for (int c = 0; c < kLoginClients; ++c) {
        logins.emplace_back([&] {
            std::vector<std::string> args{"--data-binary", "@" + s.loginFile};
            for (int i = 0; i < kLoginsPerClient; ++i)
                args.push_back(s.base + "/login");
            RunCurl(args);
        });
    }
    for (size_t i = 0; i < std::size(kRoutes); ++i) {
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, i] {
                const Route& route = kRoutes[i];
                RunCurl({"-X", route.method, "-b", "zxSessionKey=" + s.key, "--data-binary", "@" + s.files[i],
                         s.base + route.path});
            });
        }
        for (std::thread& client : clients)
            client.join();
    }
    for (std::thread& login : logins)
        login.join();
    done = true;
    sampler.join();
    const long peakKb = std::max({sampledKb.load(), RssKb("VmHWM:")});
    std::printf("web server resident memory: idle %.1f MB, peak %.1f MB, %.1f MB over idle\n", idleKb / 1024.0,
                peakKb / 1024.0, (peakKb - idleKb) / 1024.0);
    return (peakKb - idleKb) / 1024.0;
}

void BM_PeakRssOverIdleUnderBodies(benchmark::State& state) {
    Server& s = TheServer();
    for (auto _ : state)
        state.SetIterationTime(FloodPeakMb(s) / 1000.0);
}

void BM_Allowance(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(kAllowanceMb / 1000.0);
}

} // namespace

BENCHMARK(BM_PeakRssOverIdleUnderBodies)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Allowance)->Name("allowance of 100 MB")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
TOLM_BENCH_RATIO("BM_PeakRssOverIdleUnderBodies", "allowance of 100 MB",
                 "peak resident memory of the web server over idle, 6 clients sending each route's largest body "
                 "and 60 clients without a session sending login bodies (MB shown as ms)",
                 1.0);
