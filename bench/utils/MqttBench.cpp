// Publishing through the MQTT client object costs its locks, futures and result store on top of
// the library: compare it with the bare library object (its network thread and a condition
// variable counting the library's publication callbacks) publishing to the same broker, at QoS 0
// and QoS 1, one message at a time (each waited for) and all at once (every outcome collected at
// the end). At QoS 0 the library reports a publication once it is written to the socket; at QoS 1
// once the broker acknowledged it.
#include "foundation/utils/MqttClient.h"
#include "support/BareMqtt.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <mosquitto.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 20000;
constexpr int kKeepAlive = 60;
constexpr int kRepetitions = 9;
constexpr const char* kTopic = "bench/data";
const std::string kPayload(64, 'x');

using tolmbench::Broker;

class OurClient {
public:
    OurClient() : m_client(-1) {
        int version = MQTT_PROTOCOL_V311;
        m_client.opts_set(MOSQ_OPT_PROTOCOL_VERSION, &version);
        m_client.Connect(Broker().host(), Broker().port(), kKeepAlive);
    }
    ~OurClient() { m_client.Disconnect(); }
    UtilsCpp::MqttClient& get() { return m_client; }

private:
    UtilsCpp::MqttClient m_client;
};

void BM_MqttClientPublishOneByOne(benchmark::State& state) {
    tolmbench::EnsureMosquittoLibrary();
    const int qos = static_cast<int>(state.range(0));
    OurClient client;
    for (auto _ : state)
        for (int i = 0; i < kMessages; ++i)
            client.get().Publish(kTopic, static_cast<int>(kPayload.size()), kPayload.data(), qos, false);
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_BareMosquittoPublishOneByOne(benchmark::State& state) {
    tolmbench::EnsureMosquittoLibrary();
    const int qos = static_cast<int>(state.range(0));
    tolmbench::BareMqttClient client(nullptr, true, kKeepAlive);
    for (auto _ : state) {
        client.resetPublished();
        for (int i = 0; i < kMessages; ++i) {
            client.publishOne(kTopic, kPayload, qos);
            client.waitPublished(i + 1);
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// All at once, every outcome collected at the end: at QoS 1 each publication's acknowledgement
// is waited for; at QoS 0 the future of the last one tells that all were written (the library
// writes them in order), as a caller sending many QoS 0 messages does.
void BM_MqttClientPublishAllAtOnce(benchmark::State& state) {
    tolmbench::EnsureMosquittoLibrary();
    const int qos = static_cast<int>(state.range(0));
    OurClient client;
    std::vector<std::future<int>> results(kMessages);
    for (auto _ : state) {
        for (int i = 0; i < kMessages; ++i) {
            bool wanted = qos > 0 || i == kMessages - 1;
            client.get().PublishAsync(kTopic, static_cast<int>(kPayload.size()), kPayload.data(), qos, false,
                                      wanted ? &results[i] : nullptr);
        }
        for (auto& r : results)
            if (r.valid())
                UtilsCpp::MqttClient::FromPublishFutureToException(std::move(r), 30000);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// QoS 0 all at once with a future for every publication: what the futures themselves cost.
void BM_MqttClientPublishAllAtOnceEachFuture(benchmark::State& state) {
    tolmbench::EnsureMosquittoLibrary();
    const int qos = static_cast<int>(state.range(0));
    OurClient client;
    std::vector<std::future<int>> results(kMessages);
    for (auto _ : state) {
        for (int i = 0; i < kMessages; ++i)
            client.get().PublishAsync(kTopic, static_cast<int>(kPayload.size()), kPayload.data(), qos, false,
                                      &results[i]);
        for (auto& r : results)
            UtilsCpp::MqttClient::FromPublishFutureToException(std::move(r), 30000);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_BareMosquittoPublishAllAtOnce(benchmark::State& state) {
    tolmbench::EnsureMosquittoLibrary();
    const int qos = static_cast<int>(state.range(0));
    tolmbench::BareMqttClient client(nullptr, true, kKeepAlive);
    for (auto _ : state) {
        client.resetPublished();
        for (int i = 0; i < kMessages; ++i)
            client.publishOne(kTopic, kPayload, qos);
        client.waitPublished(kMessages);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// Wall-clock time: the work is shared with the library's network thread and the broker.
void Configure(benchmark::internal::Benchmark* b) {
    b->ArgName("qos")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(kRepetitions);
    b->UseRealTime();
}
BENCHMARK(BM_MqttClientPublishOneByOne)->Apply(Configure);
BENCHMARK(BM_BareMosquittoPublishOneByOne)->Apply(Configure);
BENCHMARK(BM_MqttClientPublishAllAtOnce)->Apply(Configure);
BENCHMARK(BM_BareMosquittoPublishAllAtOnce)->Apply(Configure);
BENCHMARK(BM_MqttClientPublishAllAtOnceEachFuture)
    ->ArgName("qos")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(kRepetitions)
    ->UseRealTime();

TOLM_BENCH_RATIO("BM_MqttClientPublishOneByOne/qos:0", "BM_BareMosquittoPublishOneByOne/qos:0",
                 "20000 QoS 0 publications one by one, client vs bare library", 0.9);
TOLM_BENCH_RATIO("BM_MqttClientPublishAllAtOnce/qos:0", "BM_BareMosquittoPublishAllAtOnce/qos:0",
                 "20000 QoS 0 publications all at once, client vs bare library", 0.9);
TOLM_BENCH_RATIO("BM_MqttClientPublishAllAtOnceEachFuture/qos:0", "BM_BareMosquittoPublishAllAtOnce/qos:0",
                 "20000 QoS 0 publications all at once, a future each, client vs bare library");
TOLM_BENCH_RATIO("BM_MqttClientPublishOneByOne/qos:1", "BM_BareMosquittoPublishOneByOne/qos:1",
                 "20000 QoS 1 publications one by one, client vs bare library", 0.9);
TOLM_BENCH_RATIO("BM_MqttClientPublishAllAtOnce/qos:1", "BM_BareMosquittoPublishAllAtOnce/qos:1",
                 "20000 QoS 1 publications all at once, client vs bare library", 0.9);

} // namespace
