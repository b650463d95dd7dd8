// Benchmarks compare against a reference measured in the same run. A benchmark file declares its
// pairs with TOLM_BENCH_RATIO(subject, reference, what[, goal]); after the run, the main prints for
// each pair
//
//     <what>
//       speed vs <reference>: N x (more than 1: tolmd is faster)   goal G: met | NOT met
//
// where speed = reference time / subject time, both wall-clock (real) time per iteration, so a
// benchmark whose work runs on other threads or processes is measured as a whole. With repetitions
// (->Repetitions(n) or --benchmark_repetitions=n) each side's time is the median over the
// repetitions, never the last one; without, the single run's time. A goal of 0 means none.
//
// Naming the sides: give the benchmark's function name with its arguments, as Google Benchmark
// prints them before its own suffixes: "BM_Parse", "BM_Publish/64", "BM_Publish/qos:1" (ArgName).
// The suffixes the library appends (/iterations:N, /repeats:N, /min_time:..., /real_time,
// /manual_time, /threads:N) and the aggregate names (_median, _mean...) may be left out; a full
// name as printed ("BM_Publish/qos:1/iterations:2/repeats:5/real_time") matches as well. Left out,
// the short name must be unique: two instances differing only in those suffixes (a /threads:1 and
// a /threads:4 run of one function) need the full name.
#pragma once

#include <string>

namespace tolmbench {

struct RatioRegistrar {
    RatioRegistrar(const char* subject, const char* reference, const char* what, double goal = 0);
};

} // namespace tolmbench

#define TOLM_BENCH_RATIO_CAT2(a, b) a##b
#define TOLM_BENCH_RATIO_CAT(a, b) TOLM_BENCH_RATIO_CAT2(a, b)
#define TOLM_BENCH_RATIO(subject, reference, ...)                                                                      \
    static ::tolmbench::RatioRegistrar TOLM_BENCH_RATIO_CAT(s_ratio_, __LINE__)(subject, reference, __VA_ARGS__)
