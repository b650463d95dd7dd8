// What the scripts' variable listeners cost the recording thread: one data set of a 200-variable
// device recorded with 20 running scripts of 10 listeners each (their values change at every
// record, so each watched variable queues its callback on its script's thread), beside the same
// record with no listener. The ratio is the recording thread's time with listeners over without.
#include "data/DataManager.h"
#include "devices/model/AppLogFileTee.h"
#include "scripting/LuaThread.h"
#include "support/FakeDeviceModel.h"
#include "support/FreshDataStore.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRepetitions = 7;
constexpr int kVariables = 200;
constexpr int kScripts = 20;
constexpr int kListenersPerScript = 10;

// The device and two sets of readings whose values all differ from one set to the other.
struct Device {
    std::shared_ptr<tolmtest::FakeConfiguredDevice> configured;
    std::vector<std::shared_ptr<si::SiVariable>> readings[2];
};

Device MakeDevice() {
    Device made;
    auto modelTemplate = std::make_shared<tolmtest::FakeTemplate>();
    for (int i = 0; i < kVariables; ++i) {
        auto header = std::make_shared<tolmtest::FakeVariableHeader>("V" + std::to_string(i), Common::VAR2_UINT32,
                                                                     "t" + std::to_string(i));
        header->dataIndex = i + 1;
        modelTemplate->headers.push_back(header);
        for (int set = 0; set < 2; ++set) {
            auto reading = std::make_shared<tolmtest::FakeReading>(header);
            const double value = 1000.0 + i + set;
            char text[32];
            std::snprintf(text, sizeof text, "%f", value);
            reading->stringValue = reading->rawValue = text;
            reading->doubleValue = reading->rawDouble = value;
            reading->timestamp = 1700000000000;
            reading->bytes = {0, 0, 3, static_cast<uint8_t>(232 + set)};
            made.readings[set].push_back(reading);
        }
    }
    made.configured = std::make_shared<tolmtest::FakeConfiguredDevice>("Meter", 1, modelTemplate);
    return made;
}

// A store of its own for each run, holding the device alone and the scripts' directory, whatever
// ran before in this executable.
struct Board {
    Board() : store({"data/scripts"}), device(MakeDevice()) { store.configure(std::vector{device.configured}); }
    tolmbench::FreshDataStore store;
    Device device;
};

// Script s watches the tags t(s*10) to t(s*10+9) of the device with callbacks that do nothing.
std::vector<std::unique_ptr<ZxLua::LuaThread>> startScripts() {
    std::vector<std::unique_ptr<ZxLua::LuaThread>> threads;
    for (int s = 0; s < kScripts; ++s) {
        const std::string name = "watch" + std::to_string(s);
        const std::string path = fs::absolute("data/scripts/" + name + ".lua").string();
        std::ofstream(path) << "function wsInit()\n"
                            << "  for i = 0, " << kListenersPerScript - 1 << " do\n"
                            << "    zx.onDeviceVarChange('Meter', 't' .. (" << s * kListenersPerScript
                            << " + i), function() end)\n"
                            << "  end\n"
                            << "end\n";
        auto log = std::make_shared<Common::AppLogFileTee>("LUA_" + name + ".log", V1_DATA_SCRIPT_LOG, false);
        threads.push_back(std::make_unique<ZxLua::LuaThread>(name, path, log));
        if (!threads.back()->enableScript("", 15).first.empty())
            abort();
    }
    return threads;
}

void record(benchmark::State& state, Board& board) {
    sidata::DataManager& data = board.store.data();
    Device& d = board.device;
    // The first record makes the device's stored values; the runs measure the steady state.
    data.recordDataSet(d.configured, d.readings[1], true, nullptr);
    int set = 0;
    for (auto _ : state) {
        data.recordDataSet(d.configured, d.readings[set], true, nullptr);
        set ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * kVariables);
}

void BM_RecordWithScriptListeners(benchmark::State& state) {
    Board board;
    auto scripts = startScripts();
    record(state, board);
    for (auto& thread : scripts)
        (void)thread->disableScript();
}

void BM_RecordWithoutListener(benchmark::State& state) {
    Board board;
    record(state, board);
}

BENCHMARK(BM_RecordWithScriptListeners)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_RecordWithoutListener)->Repetitions(kRepetitions)->UseRealTime();

} // namespace

TOLM_BENCH_RATIO("BM_RecordWithScriptListeners", "BM_RecordWithoutListener",
                 "recording thread, 200 variables, 20 scripts x 10 listeners");
