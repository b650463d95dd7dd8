// The web server answering small requests over keep-alive connections: the full road (access
// handler, longest-prefix lookup over the 45 REST routes and the legacy endpoints, request
// object, session check, reply with its cookie) against a bare libmicrohttpd handler with the
// same daemon settings that answers the same text, both driven by one libcurl client on
// loopback.
//
// A second benchmark notes how a request stalls behind a handler that sleeps: every connection
// belongs to one thread of the pool, whose loop a sleeping handler holds.
#include "support/BareMicrohttpd.h"
#include "support/Ratio.h"
#include "web/http/AccessManager.h"
#include "web/http/Http.h"
#include "web/http/HttpRest.h"
#include "web/http/Request.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRequests = 200;
constexpr int kRepetitions = 9;
const std::string kAnswer = "{\"ok\":true}";

class BenchHandler : public http::iHttpRest {
public:
    void doGet(http::iRequest& request) override { request.setResult(kAnswer); }
    std::string getPath() override { return "/views/bench"; }
};

class SleepingHandler : public http::iHttp {
public:
    bool checkSession(http::iRequest&) override { return true; }
    void doGet(http::iRequest& request) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        request.setResult(std::string("slept"));
    }
    std::string getPath() override { return "/sleep"; }
};

struct Tolm {
    Tolm() {
        server.setPort(0);
        server.Init(17, true, false);
        rest.Init(17, server);
        server.registerInterface(&bench);
        server.registerInterface(&sleeping);
        key = AccessManagerMod::AccessManager::getConcreteInstance()->UpdateKey(3600);
    }
    http::http server;
    http::http_rest rest;
    BenchHandler bench;
    SleepingHandler sleeping;
    std::string key;
};

Tolm& TolmServer() {
    static Tolm tolm;
    return tolm;
}

tolmbench::BareMicrohttpd& BareServer() {
    static tolmbench::BareMicrohttpd bare(kAnswer);
    return bare;
}

void Drive(benchmark::State& state, const std::string& url, const std::string& cookie) {
    tolmbench::DriveKeptAlive(state, url, cookie, kRequests);
}

void BM_TolmRestRequest(benchmark::State& state) {
    Tolm& tolm = TolmServer();
    Drive(state, "http://127.0.0.1:" + std::to_string(tolm.server.getBoundPort()) + "/views/bench",
          "zxSessionKey=" + tolm.key);
}

void BM_BareMicrohttpd(benchmark::State& state) {
    Drive(state, "http://127.0.0.1:" + std::to_string(BareServer().port()) + "/views/bench", "");
}

// Fresh connections while one request sleeps in its handler: the slowest of 40 short requests
// shows the stall of those that landed on the sleeping thread.
void BM_StallBehindSleepingHandler(benchmark::State& state) {
    Tolm& tolm = TolmServer();
    const std::string base = "http://127.0.0.1:" + std::to_string(tolm.server.getBoundPort());
    double slowest = 0;
    for (auto _ : state) {
        std::thread sleeper([&] {
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_URL, (base + "/sleep").c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, tolmbench::DiscardBody);
            curl_easy_perform(curl);
            curl_easy_cleanup(curl);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 40; ++i) {
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_URL, (base + "/").c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, tolmbench::DiscardBody);
            const auto start = std::chrono::steady_clock::now();
            curl_easy_perform(curl);
            slowest = std::max(
                slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            curl_easy_cleanup(curl);
        }
        sleeper.join();
    }
    state.counters["slowest_ms"] = slowest;
}

} // namespace

BENCHMARK(BM_TolmRestRequest)->Repetitions(kRepetitions)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMicrohttpd)->Repetitions(kRepetitions)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StallBehindSleepingHandler)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
TOLM_BENCH_RATIO("BM_TolmRestRequest", "BM_BareMicrohttpd",
                 "A REST request through routing, session check and reply, 200 per connection");
