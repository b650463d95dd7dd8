// The TIC frame parser on the largest frame a meter sends (SAPHIR, 4995 bytes, every group at its
// full length) beside that frame's time on the fastest TIC line: 19200 baud, 10 bits a character
// (start, 7 data, parity, stop), 2.6 s. The reference is that physical limit, computed rather than
// slept, so the ratio says how many such lines one parser keeps up with.
#include "protocols/tic/FrameParser.h"
#include "protocols/tic/MeterFactory.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

constexpr double kBitsPerChar = 10.0;
constexpr double kFastestBaud = 19200.0;

void BM_TicParseSaphirMaxFrame(benchmark::State& state) {
    const auto meter = tic::Create("SAPHIR");
    const std::string frame = meter->GetMaxFrame();
    std::vector<uint8_t> storage(5000);
    tic::CircularBuffer ring;
    ring.m_data = storage.data();
    ring.m_capacity = static_cast<uint32_t>(storage.size());
    tic::FrameParser parser;
    const double wireSeconds = static_cast<double>(frame.size()) * kBitsPerChar / kFastestBaud;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tic::Append(ring, reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
        parser.Process(ring, meter.get(), {});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        tolmbench::RecordPair(state, took.count(), wireSeconds);
    }
    if (parser.m_groupCount != meter->m_labels.size() * state.iterations())
        state.SkipWithError("groups were lost");
    state.SetBytesProcessed(static_cast<int64_t>(frame.size()) * state.iterations());
}
BENCHMARK(BM_TicParseSaphirMaxFrame)->Iterations(200)->Repetitions(5)->UseRealTime();

TOLM_BENCH_PAIRED_RATIO("BM_TicParseSaphirMaxFrame", "19200-baud line",
                        "TIC parser on a SAPHIR maximum frame (4995 bytes) vs its 2.6 s on a 19200-baud line");

} // namespace
