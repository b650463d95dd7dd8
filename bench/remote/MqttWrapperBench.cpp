// A server's MQTT connection publishing data files: 100 kB messages at QoS 1, each waited for
// until the broker acknowledged it, as a connection run sends its pending files. The wrapper adds
// the settings' topic, QoS, size check and user log to the client; compare it with the bare
// library object publishing the same messages and waiting for each publication callback, on the
// same broker, the two taking turns. The central module sends its files through the permanent
// service of the server when one runs: publishToDataOrAlarmTopic borrows the service's
// connection, hands the message over and waits for the acknowledgement once the connection went
// back; it is read against the bare library object run on its own, without a goal.
#include "remote/MqttWebService.h"
#include "remote/MqttWrapper.h"
#include "settings/ServerConfig.h"
#include "support/BareMqtt.h"
#include "support/Interleaved.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr int kMessages = 200;
constexpr int kKeepAlive = 60;
constexpr int kRepetitions = 9;
constexpr int kQos = 1;
constexpr const char* kTopic = "bench/data";
const std::string kPayload(100 * 1024, 'x');

using tolmbench::Broker;

std::shared_ptr<rsi::ServerConfig> Settings() {
    auto s = std::make_shared<rsi::ServerConfig>(0);
    s->m_serverType = "mqtt";
    s->m_mqtt.m_address = Broker().host();
    s->m_mqtt.m_port = Broker().port();
    s->m_mqtt.m_clientId = "bench-wrapper";
    s->m_mqtt.m_keepAlive = kKeepAlive;
    s->m_mqtt.m_data_topic = kTopic;
    s->m_mqtt.m_data_qos = kQos;
    return s;
}

// The connection and a bare library client, both connected at once, take turns inside every
// iteration (the side that goes first alternating) and each repetition gives the ratio of its two
// sums. Run one after the other, each side's repetitions spread by a fifth to a third (where the
// scheduler put the threads, what else the machine ran), and the ratio of the two medians read
// anything from 0.77 to 1.67 over five runs of the same build.
constexpr int kTurns = 10; // per side and iteration, kMessages / kTurns messages each

void BM_MqttWrapperPublishData(benchmark::State& state) {
    tolmbench::EnsureMosquittoLibrary();
    Tolm2_RSI2Mod::MqttWrapper wrapper(Settings(), nullptr, 1, -1);
    if (wrapper.connectTo() != 0)
        throw std::runtime_error("wrapper connect failed");
    tolmbench::BareMqttClient bare("bench-bare-paired", false, kKeepAlive);
    constexpr int kPerTurn = kMessages / kTurns;
    tolmbench::RunInterleaved(
        state, kTurns,
        [&] {
            return tolmbench::Timed([&] {
                for (int i = 0; i < kPerTurn; ++i)
                    wrapper.publishData(kPayload);
            });
        },
        [&] {
            return tolmbench::Timed([&] {
                for (int i = 0; i < kPerTurn; ++i)
                    bare.publishAndWait(kTopic, kPayload, kQos);
            });
        });
    wrapper.disconnectFrom();
    state.SetBytesProcessed(state.iterations() * kMessages * static_cast<int64_t>(kPayload.size()));
}

// The service of server 1 with its thread, connected (no start delay) and stopped at the end.
class RunningService {
public:
    RunningService() : m_service(0, nullptr, false, -1, Maker(), Timing()), m_thread([this] { m_service.Run(); }) {
        auto settings = Settings();
        settings->m_mqtt.m_clientId = "bench-service";
        // Alarms posted: the service is needed, and no control topic is subscribed to.
        settings->m_mqtt.m_enableAlarmPost = true;
        m_service.apply(settings);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_service.isConnected()) {
            if (std::chrono::steady_clock::now() > deadline) {
                stop();
                throw std::runtime_error("permanent service not connected");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~RunningService() { stop(); }
    Tolm2_RSI2Mod::MqttWebService& get() { return m_service; }

private:
    static Tolm2_RSI2Mod::MqttWebServiceWrapperMaker Maker() {
        return Tolm2_RSI2Mod::MqttWebServiceWrappersOf<Tolm2_RSI2Mod::MqttWrapper>(
            [](std::shared_ptr<rsi::ServerConfig> config, int logId) {
                return std::make_unique<Tolm2_RSI2Mod::MqttWrapper>(std::move(config), nullptr, 1, logId);
            });
    }
    static Tolm2_RSI2Mod::MqttWebServiceTiming Timing() {
        Tolm2_RSI2Mod::MqttWebServiceTiming timing;
        timing.startDelayMs = 0;
        return timing;
    }
    void stop() {
        if (!m_thread.joinable())
            return;
        m_service.stop();
        m_thread.join();
    }

    Tolm2_RSI2Mod::MqttWebService m_service;
    std::thread m_thread;
};

void BM_PublishToDataOrAlarmTopic(benchmark::State& state) {
    tolmbench::EnsureMosquittoLibrary();
    RunningService service;
    for (auto _ : state)
        for (int i = 0; i < kMessages; ++i)
            service.get().publishToDataOrAlarmTopic(kPayload, false);
    state.SetBytesProcessed(state.iterations() * kMessages * static_cast<int64_t>(kPayload.size()));
}

void BM_BareMosquittoPublishAndWait(benchmark::State& state) {
    tolmbench::EnsureMosquittoLibrary();
    tolmbench::BareMqttClient client("bench-bare", false, kKeepAlive);
    for (auto _ : state)
        for (int i = 0; i < kMessages; ++i)
            client.publishAndWait(kTopic, kPayload, kQos);
    state.SetBytesProcessed(state.iterations() * kMessages * static_cast<int64_t>(kPayload.size()));
}

// Wall-clock time: the work is shared with the library's network thread and the broker.
void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(kRepetitions)->UseRealTime();
}
BENCHMARK(BM_MqttWrapperPublishData)->Apply(Configure);
BENCHMARK(BM_PublishToDataOrAlarmTopic)->Apply(Configure);
BENCHMARK(BM_BareMosquittoPublishAndWait)->Apply(Configure);

TOLM_BENCH_PAIRED_RATIO("BM_MqttWrapperPublishData", "the bare library, interleaved",
                        "200 data messages of 100 kB at QoS 1, each acknowledged, connection vs bare library", 0.9);
TOLM_BENCH_RATIO("BM_PublishToDataOrAlarmTopic", "BM_BareMosquittoPublishAndWait",
                 "200 data files of 100 kB at QoS 1, each acknowledged, through the permanent service's "
                 "publishToDataOrAlarmTopic vs bare library");

} // namespace
