// Publishing through the MQTT client object costs its locks, waiters and result store on top of
// the library: compare it with the bare library object (its network thread and a condition
// variable counting the library's publication callbacks) publishing to the same broker, at QoS 0
// and QoS 1, one message at a time (each waited for) and all at once (every outcome collected at
// the end). At QoS 0 the library reports a publication once it is written to the socket; at QoS 1
// once the broker acknowledged it.
//
// A publication one by one is two thread wake-ups and a trip through the broker: its time follows
// the machine's state (other processes, frequency, the cores the scheduler picks), which swung
// the bare library by a third between runs measured one after the other. Both clients are
// therefore connected at once and take turns inside every repetition, the side that goes first
// alternating from turn to turn, and each repetition gives the ratio of its two sums.
//
// Where the scheduler puts the threads weighs more than either client: a publication one by one
// takes some 7 us when the publishing thread and the library's network thread share a core and
// ten times as much when the network thread must be woken on an idle one. That placement is
// drawn when a connection starts its thread and mostly kept, so unpinned repetitions are
// bimodal, one client fast and the other slow. Each benchmark therefore also runs pinned
// ("pinned:1": every thread of the benchmark on the first CPU the process may use; "pinned:2":
// the publishing thread there, both network threads on the second), where both sides meet the
// same placement; "pinned:0" leaves the scheduler free. The broker, started unpinned before any
// of them, runs where the scheduler puts it.
#include "foundation/utils/MqttClient.h"
#include "foundation/utils/MsgFuture.h"
#include "support/BareMqtt.h"
#include "support/Interleaved.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mosquitto.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 20000; // per side and turn (one by one: per side and repetition)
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

// The placement of the publishing thread and of the network threads the clients start (a thread
// inherits the CPUs of the one that creates it, and the client's kept network thread takes those of
// the one that starts its loop); the thread's own CPUs are given back at the end.
class Placement {
public:
    explicit Placement(int pinned) : m_pinned(pinned) {
        pthread_getaffinity_np(pthread_self(), sizeof m_saved, &m_saved);
        for (int cpu = 0; cpu < CPU_SETSIZE && m_cpus.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &m_saved))
                m_cpus.push_back(cpu);
    }
    ~Placement() { pthread_setaffinity_np(pthread_self(), sizeof m_saved, &m_saved); }
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

    // False when the process may not use as many CPUs as the placement needs.
    bool possible() const { return static_cast<int>(m_cpus.size()) >= m_pinned; }
    // Before the clients connect: where their network threads will run.
    void beforeClients() {
        if (m_pinned > 0)
            Pin(m_cpus[static_cast<size_t>(m_pinned) - 1]);
    }
    // Once they are connected: where the publishing thread runs.
    void afterClients() {
        if (m_pinned > 0)
            Pin(m_cpus[0]);
    }

private:
    static void Pin(int cpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
            throw std::runtime_error("cannot pin the benchmark thread");
    }

    int m_pinned;
    cpu_set_t m_saved;
    std::vector<int> m_cpus;
};

// Both clients (or two bare ones), connected with the placement of the benchmark's second argument.
struct Clients {
    enum Kind { kOursAndBare, kTwoBare };
    explicit Clients(benchmark::State& state, Kind kind = kOursAndBare) : placement(static_cast<int>(state.range(1))) {
        tolmbench::EnsureMosquittoLibrary();
        (void)Broker(); // started unpinned
        if (!placement.possible()) {
            state.SkipWithError("not enough CPUs for this placement");
            return;
        }
        placement.beforeClients();
        if (kind == kOursAndBare)
            ours = std::make_unique<OurClient>();
        else
            otherBare = std::make_unique<tolmbench::BareMqttClient>(nullptr, true, kKeepAlive);
        bare = std::make_unique<tolmbench::BareMqttClient>(nullptr, true, kKeepAlive);
        placement.afterClients();
    }
    bool ready() const { return (ours || otherBare) && bare; }

    Placement placement;
    std::unique_ptr<OurClient> ours;
    std::unique_ptr<tolmbench::BareMqttClient> otherBare;
    std::unique_ptr<tolmbench::BareMqttClient> bare;
};

// What a side does after its timed part, off the clock (nothing, or Drained below).
struct NoDrain {
    void operator()() const {}
};

// Runs both sides, `turns` times `count` messages each per repetition, and records their times.
// After each side's timed part its `drain` runs untimed.
template <class Subject, class Reference, class SubjectDrain = NoDrain, class ReferenceDrain = NoDrain>
void RunPaired(benchmark::State& state, int turns, int count, Subject&& subject, Reference&& reference,
               SubjectDrain&& subjectDrain = {}, ReferenceDrain&& referenceDrain = {}) {
    auto turnOf = [count](auto& side, auto& drain) {
        return [count, &side, &drain] {
            const double seconds = tolmbench::Timed([count, &side] { side(count); });
            drain();
            return seconds;
        };
    };
    tolmbench::RunInterleaved(state, turns, turnOf(subject, subjectDrain), turnOf(reference, referenceDrain));
}

// Connects the clients of the benchmark's placement and runs both sides on them as RunPaired does.
template <class Subject, class Reference>
void RunOnClients(benchmark::State& state, Clients::Kind kind, int turns, int count, Subject&& subject,
                  Reference&& reference) {
    Clients clients(state, kind);
    if (!clients.ready())
        return;
    RunPaired(
        state, turns, count, [&](int n) { subject(clients, n); }, [&](int n) { reference(clients, n); });
}

// All at once, the library reports a QoS 0 publication once it is in the socket, well before the
// broker has read it: a burst ends with most of it still queued, and the burst after it, on
// either connection, was measured against the broker still reading the last one (the same bare
// client in both slots then read 1.4 to 2.2 x in favour of one slot). So after each side's burst,
// off the clock, that side publishes one QoS 1 message and waits for its acknowledgement: the
// broker reads a connection in order, so everything before it has been read, and every burst
// starts with the broker idle.
void DrainOurs(Clients& clients) {
    clients.ours->get().Publish(kTopic, static_cast<int>(kPayload.size()), kPayload.data(), 1, false);
}
void DrainBare(tolmbench::BareMqttClient& bare) {
    bare.publishAndWait(kTopic, kPayload, 1);
}

template <class Subject, class Reference, class SubjectDrain, class ReferenceDrain>
void RunDrainedOnClients(benchmark::State& state, Clients::Kind kind, int turns, int count, Subject&& subject,
                         Reference&& reference, SubjectDrain&& subjectDrain, ReferenceDrain&& referenceDrain) {
    Clients clients(state, kind);
    if (!clients.ready())
        return;
    RunPaired(
        state, turns, count, [&](int n) { subject(clients, n); }, [&](int n) { reference(clients, n); },
        [&] { subjectDrain(clients); }, [&] { referenceDrain(clients); });
}

// Sides take turns every kOneByOneTurn messages: the machine changes little within a turn.
constexpr int kOneByOneTurn = 1000;

// QoS 1 and 2 in turn, one by one: each publication waits for the broker's last answer (PUBACK, or
// PUBREC and PUBCOMP around the client's PUBREL), so its time is the latency of the exchange.
// With Nagle's algorithm on the socket, a small segment sent while the one before is not yet
// acknowledged waits for the broker's delayed ACK: about 40 ms every third publication.
constexpr int kInTurnMessages = 2000;
constexpr int kInTurnTurn = 200;

int InTurnQos(int i) {
    return 1 + i % 2;
}

// The time of one publication, in microseconds, of each side (the mean over a repetition), from
// the sides' times that RecordPair keeps.
void RecordLatency(benchmark::State& state, const char* side, const char* name, int messages) {
    benchmark::Counter& c = state.counters[name];
    c.value = state.counters[side].value * 1e6 / messages;
    c.flags = benchmark::Counter::kAvgIterations;
}

void BM_MqttPublishQos12InTurn(benchmark::State& state) {
    RunOnClients(
        state, Clients::kOursAndBare, kInTurnMessages / kInTurnTurn, kInTurnTurn,
        [](Clients& clients, int count) {
            for (int i = 0; i < count; ++i)
                clients.ours->get().Publish(kTopic, static_cast<int>(kPayload.size()), kPayload.data(), InTurnQos(i),
                                            false);
        },
        [](Clients& clients, int count) {
            for (int i = 0; i < count; ++i)
                clients.bare->publishAndWait(kTopic, kPayload, InTurnQos(i));
        });
    RecordLatency(state, "subject", "client_us", kInTurnMessages);
    RecordLatency(state, "reference", "bare_us", kInTurnMessages);
}

void BareOneByOne(tolmbench::BareMqttClient& bare, int qos, int count) {
    bare.resetPublished();
    for (int i = 0; i < count; ++i) {
        bare.publishOne(kTopic, kPayload, qos);
        bare.waitPublished(i + 1);
    }
}

void BM_MqttPublishOneByOne(benchmark::State& state) {
    const int qos = static_cast<int>(state.range(0));
    RunOnClients(
        state, Clients::kOursAndBare, kMessages / kOneByOneTurn, kOneByOneTurn,
        [qos](Clients& clients, int count) {
            for (int i = 0; i < count; ++i)
                clients.ours->get().Publish(kTopic, static_cast<int>(kPayload.size()), kPayload.data(), qos, false);
        },
        [qos](Clients& clients, int count) { BareOneByOne(*clients.bare, qos, count); });
}

// All at once: each side sends bursts of kMessages, every outcome collected at the end of the
// burst; a burst lasts some 80 ms at QoS 0, so a repetition holds kBurstTurns of them per side,
// half of them first, for the ratio to keep within a few percent from run to run.
constexpr int kBurstTurns = 6;
void BareAllAtOnce(tolmbench::BareMqttClient& bare, int qos, int count) {
    bare.resetPublished();
    for (int i = 0; i < count; ++i)
        bare.publishOne(kTopic, kPayload, qos);
    bare.waitPublished(count);
}

// At QoS 1 each publication's acknowledgement is waited for; at QoS 0 the future of the last one
// tells that all were written (the library writes them in order), as a caller sending many QoS 0
// messages does.
void BM_MqttPublishAllAtOnce(benchmark::State& state) {
    const int qos = static_cast<int>(state.range(0));
    std::vector<UtilsCpp::MsgFuture> results(kMessages);
    RunDrainedOnClients(
        state, Clients::kOursAndBare, kBurstTurns, kMessages,
        [&](Clients& clients, int count) {
            for (int i = 0; i < count; ++i) {
                bool wanted = qos > 0 || i == count - 1;
                clients.ours->get().PublishAsync(kTopic, static_cast<int>(kPayload.size()), kPayload.data(), qos, false,
                                                 wanted ? &results[i] : nullptr);
            }
            for (auto& r : results)
                if (r.valid())
                    UtilsCpp::MqttClient::FromPublishFutureToException(std::move(r), 30000);
        },
        [qos](Clients& clients, int count) { BareAllAtOnce(*clients.bare, qos, count); }, DrainOurs,
        [](Clients& clients) { DrainBare(*clients.bare); });
}

// QoS 0 all at once with a future for every publication: what the futures themselves cost.
void BM_MqttPublishAllAtOnceEachFuture(benchmark::State& state) {
    const int qos = static_cast<int>(state.range(0));
    std::vector<UtilsCpp::MsgFuture> results(kMessages);
    RunDrainedOnClients(
        state, Clients::kOursAndBare, kBurstTurns, kMessages,
        [&](Clients& clients, int count) {
            for (int i = 0; i < count; ++i)
                clients.ours->get().PublishAsync(kTopic, static_cast<int>(kPayload.size()), kPayload.data(), qos, false,
                                                 &results[i]);
            for (auto& r : results)
                UtilsCpp::MqttClient::FromPublishFutureToException(std::move(r), 30000);
        },
        [qos](Clients& clients, int count) { BareAllAtOnce(*clients.bare, qos, count); }, DrainOurs,
        [](Clients& clients) { DrainBare(*clients.bare); });
}

// The bare library against itself, in the same turns: how far two identical clients differ, the
// floor under which a ratio above tells nothing.
void BM_MqttBareAgainstItselfOneByOne(benchmark::State& state) {
    const int qos = static_cast<int>(state.range(0));
    RunOnClients(
        state, Clients::kTwoBare, kMessages / kOneByOneTurn, kOneByOneTurn,
        [qos](Clients& clients, int count) { BareOneByOne(*clients.otherBare, qos, count); },
        [qos](Clients& clients, int count) { BareOneByOne(*clients.bare, qos, count); });
}

void BM_MqttBareAgainstItselfAllAtOnce(benchmark::State& state) {
    const int qos = static_cast<int>(state.range(0));
    RunDrainedOnClients(
        state, Clients::kTwoBare, kBurstTurns, kMessages,
        [qos](Clients& clients, int count) { BareAllAtOnce(*clients.otherBare, qos, count); },
        [qos](Clients& clients, int count) { BareAllAtOnce(*clients.bare, qos, count); },
        [](Clients& clients) { DrainBare(*clients.otherBare); }, [](Clients& clients) { DrainBare(*clients.bare); });
}

// Wall-clock time: the work is shared with the library's network threads and the broker.
void Configure(benchmark::internal::Benchmark* b) {
    b->ArgNames({"qos", "pinned"})->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);
    b->UseRealTime();
}
void AllQos(benchmark::internal::Benchmark* b) {
    Configure(b);
    b->ArgsProduct({{0, 1}, {0, 1, 2}});
}
BENCHMARK(BM_MqttPublishOneByOne)->Apply(AllQos);
BENCHMARK(BM_MqttPublishAllAtOnce)->Apply(AllQos);
BENCHMARK(BM_MqttPublishAllAtOnceEachFuture)->Apply(Configure)->ArgsProduct({{0}, {0, 1, 2}});
BENCHMARK(BM_MqttPublishQos12InTurn)->Apply(Configure)->ArgsProduct({{12}, {0, 1, 2}});
BENCHMARK(BM_MqttBareAgainstItselfOneByOne)->Apply(Configure)->ArgsProduct({{0}, {0, 1, 2}});
BENCHMARK(BM_MqttBareAgainstItselfAllAtOnce)->Apply(Configure)->ArgsProduct({{0}, {1, 2}});

constexpr const char* kBare = "the bare library, interleaved";
// The goal stands where both sides meet the same placement. Unpinned, the figure follows where
// the scheduler put each client's network thread (0.59 to 0.94 for QoS 0 one by one over three
// runs of the same build): it is printed for reading, without a goal. A future for every QoS 0
// publication costs 7 to 15 % of one at the client's own floor: that line shows the price, and the
// goal stands on the all-at-once line with one future for the last, as a caller sending many QoS 0
// messages does. The QoS 1 and 2 line shows the latency of one exchange, without a goal either.
#define MQTT_RATIOS(pinned, where, goal)                                                                               \
    TOLM_BENCH_PAIRED_RATIO("BM_MqttPublishOneByOne/qos:0/pinned:" #pinned, kBare,                                     \
                            "20000 QoS 0 publications one by one, " where ", client vs bare library", goal);           \
    TOLM_BENCH_PAIRED_RATIO("BM_MqttPublishAllAtOnce/qos:0/pinned:" #pinned, kBare,                                    \
                            "20000 QoS 0 publications all at once, " where ", client vs bare library", goal);          \
    TOLM_BENCH_PAIRED_RATIO("BM_MqttPublishAllAtOnceEachFuture/qos:0/pinned:" #pinned, kBare,                          \
                            "20000 QoS 0 publications all at once, a future each, " where ", client vs bare library"); \
    TOLM_BENCH_PAIRED_RATIO("BM_MqttPublishQos12InTurn/qos:12/pinned:" #pinned, kBare,                                 \
                            "2000 publications one by one, QoS 1 and 2 in turn, " where                                \
                            ", client vs bare library (latency: client_us, bare_us)");                                 \
    TOLM_BENCH_PAIRED_RATIO("BM_MqttPublishOneByOne/qos:1/pinned:" #pinned, kBare,                                     \
                            "20000 QoS 1 publications one by one, " where ", client vs bare library", goal);           \
    TOLM_BENCH_PAIRED_RATIO("BM_MqttPublishAllAtOnce/qos:1/pinned:" #pinned, kBare,                                    \
                            "20000 QoS 1 publications all at once, " where ", client vs bare library", goal)
MQTT_RATIOS(0, "threads unpinned", 0);
MQTT_RATIOS(1, "one core", 0.9);
MQTT_RATIOS(2, "two cores", 0.9);
// Unpinned, a connection keeps the placement it first gets, and a client whose network thread
// sits on another core than its publisher is about ten times slower one by one: the unpinned
// figures of the client show that placement, as this line shows it for two identical clients.
TOLM_BENCH_PAIRED_RATIO("BM_MqttBareAgainstItselfOneByOne/qos:0/pinned:0", "another bare library client",
                        "20000 QoS 0 publications one by one, threads unpinned, bare library vs itself");
TOLM_BENCH_PAIRED_RATIO("BM_MqttBareAgainstItselfOneByOne/qos:0/pinned:1", "another bare library client",
                        "20000 QoS 0 publications one by one, one core, bare library vs itself");
TOLM_BENCH_PAIRED_RATIO("BM_MqttBareAgainstItselfAllAtOnce/qos:0/pinned:1", "another bare library client",
                        "20000 QoS 0 publications all at once, one core, bare library vs itself");
TOLM_BENCH_PAIRED_RATIO("BM_MqttBareAgainstItselfOneByOne/qos:0/pinned:2", "another bare library client",
                        "20000 QoS 0 publications one by one, two cores, bare library vs itself");
TOLM_BENCH_PAIRED_RATIO("BM_MqttBareAgainstItselfAllAtOnce/qos:0/pinned:2", "another bare library client",
                        "20000 QoS 0 publications all at once, two cores, bare library vs itself");

} // namespace
