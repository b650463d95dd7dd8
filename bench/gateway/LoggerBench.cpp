// Lines per second into the rotating trace file, beside the plain stdio path that writes the
// same bytes: fwrite of the finished line and a flush per line (the logger flushes every line
// so that the file is complete when the process dies), the file cut back at the same size.
// The difference is the cost of the header (a clock read; the date is formatted once a second),
// the lock, the stream, the size check and the rotation into older files.
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Log.h"
#include "gateway/Logger.h"
#include "support/Interleaved.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The board root of the run: a temporary folder with the trace folder in it, removed at exit.
struct BenchBoard {
    BenchBoard() {
        path = (std::filesystem::temp_directory_path() / "tolm-bench-XXXXXX").string();
        if (mkdtemp(path.data()) == nullptr)
            std::abort();
        std::filesystem::create_directories(path + "/APP/data/log");
        setenv("TOLM_ROOT", path.c_str(), 1);
        U_BoardRootReload();
        trivial_logger::detail::init_tri_logger_impl();
    }
    ~BenchBoard() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

BenchBoard& Board() {
    static BenchBoard s_board;
    return s_board;
}

// The reference: the finished line written with fwrite and flushed, the file cut back at the
// logger's size. The size is counted, as the logger counts its own: asking the stream (ftell)
// would cost a system call per line that the logger does not make.
class FwriteLines {
public:
    explicit FwriteLines(const char* name) : m_out(fopen((Board().path + "/" + name).c_str(), "w")) {}
    ~FwriteLines() {
        if (m_out != nullptr)
            fclose(m_out);
    }
    FwriteLines(const FwriteLines&) = delete;
    FwriteLines& operator=(const FwriteLines&) = delete;
    bool ok() const { return m_out != nullptr; }

    // False when the file cannot be cut back.
    bool line(int i) {
        // The same length as a logger line: header of 43 characters and the message.
        char text[160];
        int n = snprintf(text, sizeof text, "[2024-05-03 14:02:07.004512][2][Diag    ] value %d of device %s at %g\n", i,
                         "inverter", 3.25);
        fwrite(text, 1, static_cast<size_t>(n), m_out);
        fflush(m_out);
        m_size += n;
        if (m_size <= trivial_logger::rotate_size)
            return true;
        m_size = 0;
        rewind(m_out);
        return ftruncate(fileno(m_out), 0) == 0;
    }

private:
    FILE* m_out;
    long m_size = 0;
};

void LoggerLine(int i) {
    TRI_LOG(LOG_MODULE_DIAG, LOG_LEVEL_INFO,
            "value " << i << " of device "
                     << "inverter"
                     << " at " << 3.25);
}

void BridgedLine(int i) {
    U_LogInfo(24, "value %d of device %s at %g", i, "inverter", 3.25);
}

// A line costs a few microseconds, most of it the write: the machine's state (other processes,
// the file system's journal) moves both sides by more than their difference from one run to the
// next. The two sides therefore take turns of kTurnLines lines inside every repetition, the side
// that goes first alternating, and each repetition gives the ratio of its two sums.
constexpr int kTurnLines = 2000;
constexpr int kTurns = 20;

template <class Subject> void RunPairedWithFwrite(benchmark::State& state, Subject&& subject) {
    Board();
    FwriteLines reference("fwrite.log");
    if (!reference.ok()) {
        state.SkipWithError("cannot open the reference file");
        return;
    }
    int i = 0;
    bool cut = true;
    auto fwriteSide = [&](int line) { cut = reference.line(line) && cut; };
    auto turnOf = [&i](auto& side) {
        return [&i, &side] {
            return tolmbench::Timed([&i, &side] {
                for (int n = 0; n < kTurnLines; ++n)
                    side(++i);
            });
        };
    };
    tolmbench::RunInterleaved(state, kTurns, turnOf(subject), turnOf(fwriteSide));
    if (!cut)
        state.SkipWithError("cannot cut the reference file");
    state.SetItemsProcessed(state.iterations() * kTurns * kTurnLines);
}

void BM_LoggerLine(benchmark::State& state) {
    RunPairedWithFwrite(state, LoggerLine);
}
BENCHMARK(BM_LoggerLine)->Iterations(1)->Repetitions(9)->UseRealTime();

void BM_LoggerBridgedLine(benchmark::State& state) {
    RunPairedWithFwrite(state, BridgedLine);
}
BENCHMARK(BM_LoggerBridgedLine)->Iterations(1)->Repetitions(9)->UseRealTime();

// The fwrite reference against itself in the same turns: the floor under which a ratio above
// tells nothing.
void BM_FwriteAgainstItself(benchmark::State& state) {
    Board();
    FwriteLines other("fwrite-other.log");
    if (!other.ok()) {
        state.SkipWithError("cannot open the second reference file");
        return;
    }
    RunPairedWithFwrite(state, [&other](int i) { (void)other.line(i); });
}
BENCHMARK(BM_FwriteAgainstItself)->Iterations(1)->Repetitions(9)->UseRealTime();

void BM_LoggerFilteredLine(benchmark::State& state) {
    Board();
    int i = 0;
    for (auto _ : state)
        TRI_LOG(LOG_MODULE_DIAG, LOG_LEVEL_DEBUG,
                "value " << ++i << " of device "
                         << "inverter"
                         << " at " << 3.25);
    benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_LoggerFilteredLine);

TOLM_BENCH_PAIRED_RATIO("BM_LoggerLine", "fwrite and flush of the same line, interleaved",
                        "logger line vs fwrite and flush of the same line", 0.8);
TOLM_BENCH_PAIRED_RATIO("BM_LoggerBridgedLine", "fwrite and flush of the same line, interleaved",
                        "base-library line through the bridge vs fwrite and flush", 0.8);
TOLM_BENCH_PAIRED_RATIO("BM_FwriteAgainstItself", "fwrite and flush of the same line, interleaved",
                        "fwrite and flush vs itself (the reference's own spread)");

} // namespace
