// Benchmarks compare against a reference measured in the same run. A benchmark file declares
// its pairs with TOLM_BENCH_RATIO(subject, reference, what[, goal]); after the run, the main
// prints the speed of the subject against the reference (reference time / subject time: more
// than 1 means tolmd is faster) and, when given, the goal that speed must reach.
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
