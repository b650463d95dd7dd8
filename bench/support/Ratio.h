// Benchmarks compare against a reference measured in the same run. A benchmark file declares
// its pairs with TOLM_BENCH_RATIO(subject, reference); after the run, the main prints the ratio
// of their times per iteration.
#pragma once

#include <string>

namespace tolmbench {

struct RatioRegistrar {
    RatioRegistrar(const char* subject, const char* reference, const char* what);
};

} // namespace tolmbench

#define TOLM_BENCH_RATIO_CAT2(a, b) a##b
#define TOLM_BENCH_RATIO_CAT(a, b) TOLM_BENCH_RATIO_CAT2(a, b)
#define TOLM_BENCH_RATIO(subject, reference, what)                                                                     \
    static ::tolmbench::RatioRegistrar TOLM_BENCH_RATIO_CAT(s_ratio_, __LINE__)(subject, reference, what)
