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

// The same debug line under a mask up to `maskUpTo`, handed to the formatting sink when it passes.
void LogDebugLines(benchmark::State& state, int maskUpTo) {
    if (U_LogSetMaskUpTo(kModule, maskUpTo) != 0 || U_LogSetFunction2(kModule, NullFormattingSink) != 0) {
        state.SkipWithError("log module set-up refused");
        return;
    }
    int i = 0;
    for (auto _ : state)
        U_LogDebug(kModule, "value %d of device %s at %f", ++i, "inverter", 3.25);
    (void)U_LogSetFunction2(kModule, nullptr); // the module was accepted above, so this cannot be refused
}

void BM_LogFiltered(benchmark::State& state) {
    LogDebugLines(state, U_LOG_WARNING);
}
BENCHMARK(BM_LogFiltered);

void BM_LogPassingToNullSink(benchmark::State& state) {
    LogDebugLines(state, U_LOG_DEBUG);
}
BENCHMARK(BM_LogPassingToNullSink);

TOLM_BENCH_RATIO("BM_LogFiltered", "BM_LogPassingToNullSink", "filtered log line vs a passing line into a null sink");

} // namespace
