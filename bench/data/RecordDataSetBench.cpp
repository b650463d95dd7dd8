// Recording one data set of a device with 50 and 1 000 variables (new values made from the
// readings, error accounting, statistics, the status table, no listener) beside the cost of
// formatting the same readings' lines "name;value" with snprintf alone. The ratio says how
// many times the bare formatting the recording costs.
#include "data/DataManager.h"
#include "support/FakeDeviceModel.h"
#include "support/FreshDataStore.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRepetitions = 5;

struct Device {
    std::shared_ptr<tolmtest::FakeConfiguredDevice> configured;
    std::vector<std::shared_ptr<si::SiVariable>> readings;
};

// A configured device of `count` tagged U32 variables and one reading of each.
Device MakeDevice(int count) {
    Device d;
    auto modelTemplate = std::make_shared<tolmtest::FakeTemplate>();
    for (int i = 0; i < count; ++i) {
        auto header = std::make_shared<tolmtest::FakeVariableHeader>("V" + std::to_string(i), Common::VAR2_UINT32,
                                                                     "t" + std::to_string(i));
        header->dataIndex = i + 1;
        modelTemplate->headers.push_back(header);
        auto reading = std::make_shared<tolmtest::FakeReading>(header);
        char text[32];
        std::snprintf(text, sizeof text, "%f", 1000.0 + i);
        reading->stringValue = reading->rawValue = text;
        reading->doubleValue = reading->rawDouble = 1000.0 + i;
        reading->timestamp = 1700000000000;
        reading->bytes = {0, 0, 3, 232};
        d.readings.push_back(reading);
    }
    d.configured =
        std::make_shared<tolmtest::FakeConfiguredDevice>("Meter" + std::to_string(count), count, modelTemplate);
    return d;
}

// Each run records into a store of its own that holds this device alone, whatever ran before.
void BM_RecordDataSet(benchmark::State& state) {
    tolmbench::FreshDataStore store;
    const Device d = MakeDevice(static_cast<int>(state.range(0)));
    store.configure(std::vector{d.configured});
    sidata::DataManager& data = store.data();
    // The first record makes the device's stored values; the runs measure the steady state.
    data.recordDataSet(d.configured, d.readings, true, nullptr);
    for (auto _ : state)
        data.recordDataSet(d.configured, d.readings, true, nullptr);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SnprintfLines(benchmark::State& state) {
    const Device d = MakeDevice(static_cast<int>(state.range(0)));
    std::vector<char> buffer(d.readings.size() * 64);
    for (auto _ : state) {
        size_t used = 0;
        for (const auto& reading : d.readings)
            used += static_cast<size_t>(std::snprintf(buffer.data() + used, buffer.size() - used, "%s;%f\n",
                                                      reading->getName().c_str(), reading->getDoubleValue()));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::DoNotOptimize(used);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_RecordDataSet)->Arg(50)->Arg(1000)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_SnprintfLines)->Arg(50)->Arg(1000)->Repetitions(kRepetitions)->UseRealTime();

} // namespace

TOLM_BENCH_RATIO("BM_RecordDataSet/50", "BM_SnprintfLines/50", "recordDataSet of 50 variables");
TOLM_BENCH_RATIO("BM_RecordDataSet/1000", "BM_SnprintfLines/1000", "recordDataSet of 1000 variables");
