// Publishing QoS 1 messages through the MQTT client object costs its locks, futures and result
// store on top of the library: compare it with the bare library object (its network thread and a
// condition variable for the acknowledgements) publishing to the same broker, one message at a
// time and all at once.
#include "foundation/utils/MqttClient.h"
#include "support/MosquittoBroker.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mosquitto.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 20000;
constexpr int kKeepAlive = 60;
constexpr const char* kTopic = "bench/data";
const std::string kPayload(64, 'x');

// One broker for the whole run, started from the main thread on first use.
tolmtest::MosquittoBroker& Broker() {
    static tolmtest::MosquittoBroker broker;
    return broker;
}

struct Library {
    Library() { mosqpp::lib_init(); }
    ~Library() { mosqpp::lib_cleanup(); }
};

void EnsureLibrary() {
    static Library library;
}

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

// The bare library object: publish, and count the acknowledgements its network thread reports.
class BareClient : public mosqpp::mosquittopp {
public:
    BareClient() : mosqpp::mosquittopp(nullptr, true) {
        int version = MQTT_PROTOCOL_V311;
        opts_set(MOSQ_OPT_PROTOCOL_VERSION, &version);
        if (connect(Broker().host(), Broker().port(), kKeepAlive) != MOSQ_ERR_SUCCESS ||
            loop_start() != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("bare connect failed");
        waitUntil(m_connected, 1);
    }
    ~BareClient() override {
        disconnect();
        loop_stop(false);
    }

    void publishOne() {
        if (publish(nullptr, kTopic, static_cast<int>(kPayload.size()), kPayload.data(), 1, false) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("bare publish failed");
    }
    void waitAcked(int count) { waitUntil(m_acked, count); }
    void resetAcked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_acked = 0;
    }

    void on_connect(int rc) override {
        if (rc == 0)
            increment(m_connected);
    }
    void on_publish(int) override { increment(m_acked); }

private:
    void increment(int& counter) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++counter;
        m_cond.notify_all();
    }
    void waitUntil(const int& counter, int value) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cond.wait_for(lock, std::chrono::seconds(30), [&] { return counter >= value; }))
            throw std::runtime_error("bare client: no acknowledgement");
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_connected = 0;
    int m_acked = 0;
};

void BM_MqttClientPublishQos1(benchmark::State& state) {
    EnsureLibrary();
    OurClient client;
    for (auto _ : state)
        for (int i = 0; i < kMessages; ++i)
            client.get().Publish(kTopic, static_cast<int>(kPayload.size()), kPayload.data(), 1, false);
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_MqttClientPublishQos1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_BareMosquittoPublishQos1(benchmark::State& state) {
    EnsureLibrary();
    BareClient client;
    for (auto _ : state) {
        client.resetAcked();
        for (int i = 0; i < kMessages; ++i) {
            client.publishOne();
            client.waitAcked(i + 1);
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_BareMosquittoPublishQos1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_MqttClientPublishAsyncQos1(benchmark::State& state) {
    EnsureLibrary();
    OurClient client;
    for (auto _ : state) {
        std::vector<std::future<int>> results(kMessages);
        for (int i = 0; i < kMessages; ++i)
            client.get().PublishAsync(kTopic, static_cast<int>(kPayload.size()), kPayload.data(), 1, false,
                                      &results[i]);
        for (auto& r : results)
            UtilsCpp::MqttClient::FromPublishFutureToException(std::move(r), 30000);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_MqttClientPublishAsyncQos1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_BareMosquittoPublishAllQos1(benchmark::State& state) {
    EnsureLibrary();
    BareClient client;
    for (auto _ : state) {
        client.resetAcked();
        for (int i = 0; i < kMessages; ++i)
            client.publishOne();
        client.waitAcked(kMessages);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_BareMosquittoPublishAllQos1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

TOLM_BENCH_RATIO("BM_MqttClientPublishQos1/iterations:2/real_time",
                 "BM_BareMosquittoPublishQos1/iterations:2/real_time",
                 "20000 QoS 1 publications one by one, client vs bare library");
TOLM_BENCH_RATIO("BM_MqttClientPublishAsyncQos1/iterations:2/real_time",
                 "BM_BareMosquittoPublishAllQos1/iterations:2/real_time",
                 "20000 QoS 1 publications all at once, client vs bare library");

} // namespace
