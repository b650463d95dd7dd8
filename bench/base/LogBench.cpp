// A log line that does not pass its module's mask must cost no formatting: compare it with a
// passing line handed to a sink that formats into a buffer and throws the result away.
#include "foundation/base/Log.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr unsigned kModule = 9;

void NullFormattingSink(unsigned, int, unsigned, const char* format, va_list args) {
    char buf[256];
    vsnprintf(buf, sizeof buf, format, args);
    benchmark::DoNotOptimize(buf);
}

void BM_LogFiltered(benchmark::State& state) {
    U_LogSetMaskUpTo(kModule, U_LOG_WARNING);
    U_LogSetFunction2(kModule, NullFormattingSink);
    int i = 0;
    for (auto _ : state)
        U_LogDebug(kModule, "value %d of device %s at %f", ++i, "inverter", 3.25);
    U_LogSetFunction2(kModule, nullptr);
}
BENCHMARK(BM_LogFiltered);

void BM_LogPassingToNullSink(benchmark::State& state) {
    U_LogSetMaskUpTo(kModule, U_LOG_DEBUG);
    U_LogSetFunction2(kModule, NullFormattingSink);
    int i = 0;
    for (auto _ : state)
        U_LogDebug(kModule, "value %d of device %s at %f", ++i, "inverter", 3.25);
    U_LogSetFunction2(kModule, nullptr);
}
BENCHMARK(BM_LogPassingToNullSink);

TOLM_BENCH_RATIO("BM_LogFiltered", "BM_LogPassingToNullSink", "filtered log line vs passing line (lower is better)");

} // namespace
