// The driver-entry side of one inverter acquisition of 200 variables: the entries filled from the
// variable headers (number, texts, name, type code), handed to a fake driver's collection that
// writes every value area, and each value read back; beside copying the same 200 entries,
// already filled, and reading the same values. The ratio is the cost of building the entries at
// every turn instead of keeping them.
#include "devices/model/DefVariable2.h"
#include "devices/model/SiVariableHeaderModbus.h"
#include "protocols/inverter/InvDefinitions.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <cstring>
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

} // namespace

BENCHMARK(BM_InvEntriesFilled)->Repetitions(5);
BENCHMARK(BM_InvEntriesCopied)->Repetitions(5);
TOLM_BENCH_RATIO("BM_InvEntriesFilled", "BM_InvEntriesCopied",
                 "Driver entries of 200 inverter variables filled and collected, against copying them filled");
