// GET "/model/devices/PV1" through the whole stack (access handler, route lookup, session
// check, device lookup, the record built from the stored device and its template, the reply with
// its cookie) against a bare libmicrohttpd handler with the same daemon settings that answers
// the same bytes, both driven by one libcurl client over a kept-alive loopback connection.
#include "devices/config/DeviceConfigFile.h"
#include "devices/config/DeviceParams.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "support/BareMicrohttpd.h"
#include "support/DefFileTree.h"
#include "support/MinimalTemplate.h"
#include "support/Ratio.h"
#include "support/TempDir.h"
#include "web/http/AccessManager.h"
#include "web/http/Http.h"
#include "web/http/HttpRest.h"
#include "web/rest/RestEndpoints.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr int kRequests = 200;
constexpr int kRepetitions = 9;

size_t Collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// A working folder of its own with the template "tcp" and the device PV1 stored.
void LayOutDevice() {
    static tolmtest::InstalledMakers makers; // the device models are those of the tests
    // Removed with the program's statics at its end (a list: its folders stay where they are).
    static std::list<tolmtest::TempDir> folders;
    const tolmtest::TempDir& dir = folders.emplace_back("tolm-bench-rest-");
    if (chdir(dir.path().c_str()) != 0)
        throw std::runtime_error("no working folder");
    std::filesystem::create_directories("data/config");
    std::filesystem::create_directories(si::TEMPLATE_DEV_DIR);
    std::filesystem::create_directories(tolmtest::referenceDir());
    auto* manager = platform::TemplateManager::getConcreteInstance();
    manager->loadConfig(tolmtest::referenceDir(), 12);
    tolmtest::writeUserTemplate("tcp", "modbusTCP");
    auto file = std::make_shared<si::SiTemplateFile>("TmpName");
    file->loadFromFile(std::string(si::TEMPLATE_DEV_DIR) + "/tcp.json");
    manager->updateTemplate(file);
    auto params = std::make_shared<Devices::RestDeviceParams>();
    if (!params
             ->fromJson(R"({"name":"PV1","interfaceId":"ethernet","ipAddress":"127.0.0.1","ipPort":1502,)"
                        R"("address":1,"acqPeriod":60,"defFileName":"tcp"})")
             .empty())
        throw std::runtime_error("bad record");
    platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("bench", 0)->createRestDevice(params);
}

struct Tolm {
    Tolm() {
        LayOutDevice();
        http::installRestEndpoints();
        server.setPort(0);
        server.Init(17, true, false);
        rest.Init(17, server);
        key = AccessManagerMod::AccessManager::getConcreteInstance()->UpdateKey(3600);
        url = "http://127.0.0.1:" + std::to_string(server.getBoundPort()) + "/model/devices/PV1";
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_COOKIE, ("zxSessionKey=" + key).c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK ||
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            throw std::runtime_error("PV1 not answered");
        curl_easy_cleanup(curl);
    }
    http::http server;
    http::http_rest rest;
    std::string key;
    std::string url;
    std::string answer;
};

Tolm& TolmServer() {
    static Tolm tolm;
    return tolm;
}

tolmbench::BareMicrohttpd& BareServer() {
    static tolmbench::BareMicrohttpd bare(TolmServer().answer);
    return bare;
}

void Drive(benchmark::State& state, const std::string& url, const std::string& cookie) {
    tolmbench::DriveKeptAlive(state, url, cookie, kRequests);
}

void BM_TolmDeviceGet(benchmark::State& state) {
    Tolm& tolm = TolmServer();
    Drive(state, tolm.url, "zxSessionKey=" + tolm.key);
}

void BM_BareMicrohttpdDevice(benchmark::State& state) {
    Drive(state, "http://127.0.0.1:" + std::to_string(BareServer().port()) + "/model/devices/PV1", "");
}

} // namespace

BENCHMARK(BM_TolmDeviceGet)->Repetitions(kRepetitions)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMicrohttpdDevice)
    ->Name("bare libmicrohttpd")
    ->Repetitions(kRepetitions)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
TOLM_BENCH_RATIO("BM_TolmDeviceGet", "bare libmicrohttpd",
                 "GET /model/devices/PV1 through the whole stack, 200 per connection");
