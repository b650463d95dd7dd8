// The driver-entry side of one inverter acquisition of 200 variables: the entries filled from the
// variable headers (number, texts, name, type code), handed to a fake driver's collection that
// writes every value area, and each value read back; beside copying the same 200 entries,
// already filled, and reading the same values. The ratio is the cost of building the entries at
// every turn instead of keeping them. Beside them, one whole polling turn of a line's layer over
// the same 200 variables with a scripted driver (device chosen, entries filled, collection, every
// value extracted into its value object, the set handed on), against the same copy.
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceProtocolFields.h"
#include "devices/links/Serial.h"
#include "devices/model/DefVariable2.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/SiVariableHeaderModbus.h"
#include "protocols/inverter/InvDefinitions.h"
#include "protocols/inverter/InvDriverBindings.h"
#include "protocols/inverter/InvHal.h"
#include "protocols/inverter/InvTemplate.h"
#include "support/Ratio.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kVariables = 200;

std::vector<std::shared_ptr<Modbus::SiVariableHeaderModbus>> Headers() {
    std::vector<std::shared_ptr<Modbus::SiVariableHeaderModbus>> out;
    for (int i = 0; i < kVariables; ++i) {
        auto def = std::make_shared<Modbus::DefVariable2>();
        def->m_index = i;
        def->m_info1 = std::to_string(100 + i);
        def->m_info2 = "2";
        def->m_info3 = "96-1";
        def->m_name = "Variable " + std::to_string(i);
        def->m_action = 4;
        def->m_variableType = Common::VAR2_UINT32;
        out.push_back(std::make_shared<Modbus::SiVariableHeaderModbus>(def));
    }
    return out;
}

int FakeCollect(ts_VarList2* entries, int count) {
    for (int i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(entries[i].VarDescription.Champ2) * 3u;
        memcpy(entries[i].value, &v, sizeof(v));
    }
    return count;
}

double ReadBack(const std::vector<ts_VarList2>& entries) {
    double sum = 0;
    for (const auto& e : entries) {
        uint32_t v;
        memcpy(&v, e.value, sizeof(v));
        sum += v;
    }
    return sum;
}

void BM_InvEntriesFilled(benchmark::State& state) {
    const auto headers = Headers();
    std::vector<ts_VarList2> entries;
    for (auto _ : state) {
        inv::fillEntries(inv::EntryForm::Layer, headers, entries, "BENCH", 19);
        FakeCollect(entries.data(), static_cast<int>(entries.size()));
        benchmark::DoNotOptimize(ReadBack(entries));
    }
}

void BM_InvEntriesCopied(benchmark::State& state) {
    const auto headers = Headers();
    std::vector<ts_VarList2> prepared;
    inv::fillEntries(inv::EntryForm::Layer, headers, prepared, "BENCH", 19);
    std::vector<ts_VarList2> entries(prepared.size());
    for (auto _ : state) {
        memcpy(entries.data(), prepared.data(), prepared.size() * sizeof(ts_VarList2));
        FakeCollect(entries.data(), static_cast<int>(entries.size()));
        benchmark::DoNotOptimize(ReadBack(entries));
    }
}

extern "C" int TurnInfo(ts_InvInterface*, const char*, void*, void**) {
    return 1;
}

extern "C" int TurnCollect(ts_InvInterface*, uint32_t, ts_VarList2* entries, int count, void*, unsigned) {
    for (int i = 0; i < count; ++i) {
        const double v = entries[i].VarDescription.Champ2 * 3.0;
        memcpy(entries[i].value, &v, sizeof(v));
    }
    return count;
}

extern "C" int TurnValue(ts_VarList2* entry, double* value, char** text) {
    memcpy(value, entry->value, sizeof(*value));
    *text = nullptr;
    return 1;
}

extern "C" int TurnInit(ts_InvInterface* itf, int) {
    itf->deviceGetInfo = TurnInfo;
    itf->dataCollect = TurnCollect;
    itf->dataGetValue = TurnValue;
    return 1;
}

void BM_InvPollingTurn(benchmark::State& state) {
    const auto previous = inv::installDriverBinding("FRONIUS", inv::DriverBinding{TurnInit, nullptr});
    {
        // The template file is saved under the working directory's "./data/config".
        tolmtest::TempDir work;
        tolmtest::WorkingDirectory cwd(work.path());
        std::filesystem::create_directories(si::TEMPLATE_DEV_DIR);
        auto layer = inv::InvHalCreate(
            "FRONIUS", std::make_shared<Device::Serial>(-1, 0, "/dev/null", "", "", "serial1")); // never opened
        std::vector<std::shared_ptr<Modbus::DefVariable2>> variables;
        for (const auto& header : Headers())
            variables.push_back(header->getDefVariable());
        auto tpl = std::make_shared<Modbus::InvTemplate>("bench.csv", "Inverter", "Acme", "M1", "FRONIUS", true);
        tpl->setVariables(variables);
        auto file = std::make_shared<si::SiTemplateFile>("bench.csv");
        file->setLocalConfig(tpl);
        auto config = std::make_shared<platform::DeviceConfig>();
        config->m_name = "bench";
        config->m_siTemplate = file;
        config->m_fronius.m_slave = 1;
        auto daq = std::make_shared<platform::DaqFileConfig>();
        daq->m_devices.push_back(config);
        layer->apply(daq);
        size_t recorded = 0;
        layer->setRecordSink(
            [&recorded](const std::shared_ptr<si::SiDevice>&,
                        const std::vector<std::shared_ptr<si::SiVariable>>& values,
                        const std::shared_ptr<platform::DeviceConfig>&) { recorded += values.size(); });
        for (auto _ : state)
            layer->managePollingFrames();
        if (recorded != static_cast<size_t>(kVariables) * state.iterations())
            state.SkipWithError("values lost");
    }
    inv::installDriverBinding("FRONIUS", previous);
}

} // namespace

BENCHMARK(BM_InvPollingTurn)->Repetitions(5);
BENCHMARK(BM_InvEntriesFilled)->Repetitions(5);
BENCHMARK(BM_InvEntriesCopied)->Repetitions(5);
TOLM_BENCH_RATIO("BM_InvEntriesFilled", "BM_InvEntriesCopied",
                 "Driver entries of 200 inverter variables filled and collected, against copying them filled");
TOLM_BENCH_RATIO("BM_InvPollingTurn", "BM_InvEntriesCopied",
                 "One polling turn of 200 inverter variables through the layer, against copying the entries filled");
