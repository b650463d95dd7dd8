// Lines per second into the rotating trace file, beside the plain stdio path that writes the
// same bytes: fwrite of the finished line and a flush per line (the logger flushes every line
// so that the file is complete when the process dies), the file cut back at the same size.
// The difference is the cost of the header (a clock read; the date is formatted once a second),
// the lock, the stream, the size check and the rotation into older files.
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Log.h"
#include "gateway/Logger.h"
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

void BM_LoggerLine(benchmark::State& state) {
    Board();
    int i = 0;
    for (auto _ : state)
        TRI_LOG(LOG_MODULE_DIAG, LOG_LEVEL_INFO,
                "value " << ++i << " of device "
                         << "inverter"
                         << " at " << 3.25);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerLine)->Repetitions(5);

void BM_LoggerBridgedLine(benchmark::State& state) {
    Board();
    int i = 0;
    for (auto _ : state)
        U_LogInfo(24, "value %d of device %s at %g", ++i, "inverter", 3.25);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerBridgedLine)->Repetitions(5);

void BM_FwriteLine(benchmark::State& state) {
    std::string file = Board().path + "/fwrite.log";
    FILE* out = fopen(file.c_str(), "w");
    if (out == nullptr) {
        state.SkipWithError("cannot open the reference file");
        return;
    }
    // The same length as a logger line: header of 43 characters and the message.
    char line[160];
    int i = 0;
    for (auto _ : state) {
        int n = snprintf(line, sizeof line, "[2024-05-03 14:02:07.004512][2][Diag    ] value %d of device %s at %g\n",
                         ++i, "inverter", 3.25);
        fwrite(line, 1, static_cast<size_t>(n), out);
        fflush(out);
        if (ftell(out) > trivial_logger::rotate_size) {
            if (ftruncate(fileno(out), 0) != 0)
                state.SkipWithError("cannot cut the reference file");
            rewind(out);
        }
    }
    fclose(out);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FwriteLine)->Repetitions(5);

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

TOLM_BENCH_RATIO("BM_LoggerLine", "BM_FwriteLine", "logger line vs fwrite and flush of the same line", 0.8);
TOLM_BENCH_RATIO("BM_LoggerBridgedLine", "BM_FwriteLine", "base-library line through the bridge vs fwrite and flush",
                 0.8);

} // namespace
