// Strict number parsing: std::from_chars inside, with the white-space, sign, radix-prefix and
// range checks around it; std::from_chars alone, the fastest standard parser, reads the same
// inputs as the reference.
#include "foundation/base/Convert.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kInputs = 1024;

std::vector<std::string> MakeInputs(int kind) {
    std::mt19937 rng(12345);
    std::vector<std::string> inputs;
    char buf[64];
    for (size_t i = 0; i < kInputs; ++i) {
        uint32_t v = rng() >> (rng() % 32); // numbers of every length
        switch (kind) {
        case 0: // unsigned decimal
            snprintf(buf, sizeof buf, "%u", v);
            break;
        case 1: // signed, half of them in the "0x" hexadecimal form
            if (i % 2 == 0)
                snprintf(buf, sizeof buf, "0x%x", v >> 1);
            else
                snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(v) / 2);
            break;
        default: // floating point as configuration files and meters write it
            snprintf(buf, sizeof buf, "%.*f", static_cast<int>(rng() % 7), static_cast<double>(v) / 1000.0);
            break;
        }
        inputs.emplace_back(buf);
    }
    return inputs;
}

const std::vector<std::string>& Inputs(int kind) {
    static const std::vector<std::string> s_inputs[3] = {MakeInputs(0), MakeInputs(1), MakeInputs(2)};
    return s_inputs[kind];
}

void BM_U_StrToUInt32Radix(benchmark::State& state) {
    const auto& in = Inputs(0);
    size_t i = 0;
    for (auto _ : state) {
        int err = 0;
        benchmark::DoNotOptimize(U_StrToUInt32Radix(in[i].c_str(), 10, &err));
        benchmark::DoNotOptimize(err);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_U_StrToUInt32Radix)->Repetitions(5);

void BM_FromCharsUInt32(benchmark::State& state) {
    const auto& in = Inputs(0);
    size_t i = 0;
    for (auto _ : state) {
        uint32_t v = 0;
        auto r = std::from_chars(in[i].data(), in[i].data() + in[i].size(), v, 10);
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_FromCharsUInt32)->Repetitions(5);

void BM_U_StrToInt32Easy(benchmark::State& state) {
    const auto& in = Inputs(1);
    size_t i = 0;
    for (auto _ : state) {
        int err = 0;
        benchmark::DoNotOptimize(U_StrToInt32Easy(in[i].c_str(), &err));
        benchmark::DoNotOptimize(err);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_U_StrToInt32Easy)->Repetitions(5);

// The same choice of radix as the Easy functions, by hand.
void BM_FromCharsInt32(benchmark::State& state) {
    const auto& in = Inputs(1);
    size_t i = 0;
    for (auto _ : state) {
        const char* p = in[i].data();
        const char* end = p + in[i].size();
        int base = 10;
        if (end - p > 1 && p[0] == '0' && p[1] == 'x') {
            base = 16;
            p += 2;
        }
        int32_t v = 0;
        auto r = std::from_chars(p, end, v, base);
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_FromCharsInt32)->Repetitions(5);

void BM_U_StrToDouble(benchmark::State& state) {
    const auto& in = Inputs(2);
    size_t i = 0;
    for (auto _ : state) {
        int err = 0;
        benchmark::DoNotOptimize(U_StrToDouble(in[i].c_str(), &err));
        benchmark::DoNotOptimize(err);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_U_StrToDouble)->Repetitions(5);

void BM_FromCharsDouble(benchmark::State& state) {
    const auto& in = Inputs(2);
    size_t i = 0;
    for (auto _ : state) {
        double v = 0;
        auto r = std::from_chars(in[i].data(), in[i].data() + in[i].size(), v);
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_FromCharsDouble)->Repetitions(5);

TOLM_BENCH_RATIO("BM_U_StrToUInt32Radix", "BM_FromCharsUInt32", "unsigned decimal parsing vs std::from_chars", 0.7);
TOLM_BENCH_RATIO("BM_U_StrToInt32Easy", "BM_FromCharsInt32", "signed decimal/0x parsing vs std::from_chars", 0.7);
TOLM_BENCH_RATIO("BM_U_StrToDouble", "BM_FromCharsDouble", "floating-point parsing vs std::from_chars", 0.7);

} // namespace
