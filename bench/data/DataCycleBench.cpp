// The one-second data cycle with 100 and 500 devices acquired at every tick (period 1 s, ten
// fresh numeric variables each, one enabled server), beside the cost of formatting the same
// lines with snprintf alone. Ours also takes the device locks, builds the header for the check
// of each file and appends to every file, so the ratio says what the rest of a tick costs on
// top of the bare text formatting.
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "data/DataVariable.h"
#include "devices/model/SiVariableHeader.h"
#include "support/FreshDataStore.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kVariables = 10;

class BenchHeader : public si::SiVariableHeader {
public:
    BenchHeader(std::string name, long long index) : m_name(std::move(name)), m_index(index) {}
    std::string getName() const override { return m_name; }
    std::string getTag() override { return "t" + m_name; }
    long long getDataIndex() override { return m_index; }
    Common::VariableType2 getType() const override { return Common::VAR2_FLOAT32; }
    std::string getUnit() override { return "kWh"; }
    bool isAggregated() override { return false; }
    bool isOnChangeAlarmImmediate() override { return false; }
    bool isOnChangeAlarmDelayed() override { return false; }
    bool isIgnored() override { return false; }
    bool isParameter() override { return false; }
    bool isVariable67() const override { return false; }

private:
    std::string m_name;
    long long m_index;
};

struct Plant {
    explicit Plant(int devices) {
        sidata::DataDevice::setServerEnabledSource([](int server) { return server == 0; });
        for (int d = 0; d < devices; ++d) {
            std::vector<std::shared_ptr<sidata::DataVariable>> vars;
            for (int v = 0; v < kVariables; ++v)
                vars.push_back(sidata::DataVariable::makeFromStructure(
                    std::make_shared<BenchHeader>("v" + std::to_string(v), v + 1)));
            variables.push_back(vars);
            data().updateVirtualDevice(
                sidata::DataDevice::makeVirtualDataDevice("dev" + std::to_string(d), vars, "Calc", "bench.csv", 1));
        }
    }
    ~Plant() { sidata::DataDevice::setServerEnabledSource(nullptr); }
    static sidata::DataManager& data() { return tolmbench::FreshDataStore::data(); }
    void refresh(int64_t second) {
        for (auto& vars : variables)
            for (auto& v : vars) {
                v->setValue(static_cast<double>(second % 100000) + 0.25);
                v->setTimestamp(second * 1000);
                v->setNotWrittenInDataset(true);
            }
    }

    tolmbench::FreshDataStore store;
    std::vector<std::vector<std::shared_ptr<sidata::DataVariable>>> variables;
};

void BM_SecondTick(benchmark::State& state) {
    Plant plant(static_cast<int>(state.range(0)));
    long second = 1700000000;
    for (auto _ : state) {
        state.PauseTiming();
        plant.refresh(second);
        state.ResumeTiming();
        Plant::data().secondTick(second++);
    }
}

// The same lines as text only: time, then per variable index, null flag, time stamp, the two
// "%f" texts, the double and three empty statistics fields, then the refresh count.
void BM_SnprintfLines(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    std::string line;
    char field[128];
    long second = 1700000000;
    for (auto _ : state) {
        for (int d = 0; d < devices; ++d) {
            line.clear();
            snprintf(field, sizeof field, "%lld;", static_cast<long long>(second) * 1000);
            line += field;
            const double value = static_cast<double>(second % 100000) + 0.25;
            for (int v = 0; v < kVariables; ++v) {
                snprintf(field, sizeof field, "%d;0;%lld;%f;%f;%.17g;;;;;;;;;;", v + 1,
                         static_cast<long long>(second) * 1000, value, value, value);
                line += field;
            }
            line += "0\n";
            benchmark::DoNotOptimize(line.data());
        }
        ++second;
    }
}

void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
}

BENCHMARK(BM_SecondTick)->Arg(100)->Apply(Configure);
BENCHMARK(BM_SecondTick)->Arg(500)->Apply(Configure);
BENCHMARK(BM_SnprintfLines)->Arg(100)->Apply(Configure);
BENCHMARK(BM_SnprintfLines)->Arg(500)->Apply(Configure);

TOLM_BENCH_RATIO("BM_SecondTick/100", "BM_SnprintfLines/100", "secondTick, 100 devices of 10 variables");
TOLM_BENCH_RATIO("BM_SecondTick/500", "BM_SnprintfLines/500", "secondTick, 500 devices of 10 variables");

} // namespace
