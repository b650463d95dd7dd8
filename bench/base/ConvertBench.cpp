// Strict number parsing: std::from_chars inside, with the white-space, sign, radix-prefix and
// range checks around it; std::from_chars alone, the fastest standard parser, reads the same
// inputs as the reference.
#include "foundation/base/Convert.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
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

// One pass of a reader over every input, in seconds.
template <class Read> double TimedPass(const std::vector<std::string>& in, Read&& read) {
    auto start = std::chrono::steady_clock::now();
    for (const std::string& text : in)
        read(text);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A call takes some 10 ns, and two benchmarks run one after the other met machine states that
// moved the ratio by a third between runs of the same build: both sides therefore take turns
// within every iteration, a pass over the inputs each, the one that goes first alternating.
template <class Subject, class Reference>
void RunPaired(benchmark::State& state, int kind, Subject&& subject, Reference&& reference) {
    const auto& in = Inputs(kind);
    bool subjectFirst = true;
    for (auto _ : state) {
        double s = 0, r = 0;
        if (subjectFirst) {
            s = TimedPass(in, subject);
            r = TimedPass(in, reference);
        } else {
            r = TimedPass(in, reference);
            s = TimedPass(in, subject);
        }
        subjectFirst = !subjectFirst;
        tolmbench::RecordPair(state, s, r);
    }
}

void BM_ReadUInt32(benchmark::State& state) {
    RunPaired(
        state, 0,
        [](const std::string& text) {
            int err = 0;
            benchmark::DoNotOptimize(U_StrToUInt32Radix(text.c_str(), 10, &err));
            benchmark::DoNotOptimize(err);
        },
        [](const std::string& text) {
            uint32_t v = 0;
            auto r = std::from_chars(text.data(), text.data() + text.size(), v, 10);
            benchmark::DoNotOptimize(v);
            benchmark::DoNotOptimize(r);
        });
}

// The reference makes the same choice of radix as the Easy functions, by hand.
void BM_ReadInt32Easy(benchmark::State& state) {
    RunPaired(
        state, 1,
        [](const std::string& text) {
            int err = 0;
            benchmark::DoNotOptimize(U_StrToInt32Easy(text.c_str(), &err));
            benchmark::DoNotOptimize(err);
        },
        [](const std::string& text) {
            const char* p = text.data();
            const char* end = p + text.size();
            int base = 10;
            if (end - p > 1 && p[0] == '0' && p[1] == 'x') {
                base = 16;
                p += 2;
            }
            int32_t v = 0;
            auto r = std::from_chars(p, end, v, base);
            benchmark::DoNotOptimize(v);
            benchmark::DoNotOptimize(r);
        });
}

void BM_ReadDouble(benchmark::State& state) {
    RunPaired(
        state, 2,
        [](const std::string& text) {
            int err = 0;
            benchmark::DoNotOptimize(U_StrToDouble(text.c_str(), &err));
            benchmark::DoNotOptimize(err);
        },
        [](const std::string& text) {
            double v = 0;
            auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            benchmark::DoNotOptimize(v);
            benchmark::DoNotOptimize(r);
        });
}

void Configure(benchmark::internal::Benchmark* b) {
    b->Iterations(2000)->Repetitions(9)->UseRealTime();
}
BENCHMARK(BM_ReadUInt32)->Apply(Configure);
BENCHMARK(BM_ReadInt32Easy)->Apply(Configure);
BENCHMARK(BM_ReadDouble)->Apply(Configure);

constexpr const char* kFromChars = "std::from_chars, interleaved";
TOLM_BENCH_PAIRED_RATIO("BM_ReadUInt32", kFromChars, "unsigned decimal parsing vs std::from_chars", 0.7);
TOLM_BENCH_PAIRED_RATIO("BM_ReadInt32Easy", kFromChars, "signed decimal/0x parsing vs std::from_chars", 0.7);
TOLM_BENCH_PAIRED_RATIO("BM_ReadDouble", kFromChars, "floating-point parsing vs std::from_chars", 0.7);

} // namespace
