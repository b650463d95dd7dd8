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
//
// Paired sides: two benchmarks run one after the other meet different states of a shared machine
// (other builds, frequency, where the scheduler puts the threads), and a reference that swings
// between repetitions swings the ratio with it. A benchmark that runs its subject and its
// reference itself, as interleaved halves of every iteration, hands the two times of each
// iteration to RecordPair and is declared with TOLM_BENCH_PAIRED_RATIO(benchmark, reference,
// what[, goal]), where `reference` only names the reference in the printed line. Its speed is
// the median over the repetitions of each repetition's reference time / subject time; the
// console shows both sides' time per iteration as the counters "subject" and "reference".
// One benchmark may measure more than one pair in the same iterations: a named pair is recorded
// with RecordPair(state, s, r, "<name>") (counters "subject@<name>" and "reference@<name>") and
// declared with TOLM_BENCH_PAIRED_RATIO("<benchmark>@<name>", reference, what[, goal]).
// With two repetitions or more, a paired line is followed by each repetition's speed in the order
// they ran, then the median repetition and the worst (the lowest speed), each with the load of the
// machine beside it when the benchmark set the counter "load_1min" in that repetition:
//
//       each repetition: 0.78 x at load 9.2, 0.71 x at load 14.0, ...
//       median: 0.78 x at load 9.2; worst: 0.71 x at load 14.0
//
// Families apart: by default the repetitions of every benchmark of a program run in one shuffled
// order, so that a subject and its reference meet the same load. A benchmark whose setup is a
// whole board (minutes to start, processes and loops that load the machine) keeps it over its
// repetitions in a FamilySetup instead, and its program says TOLM_BENCH_FAMILIES_APART(): each
// family (the benchmarks of one function name) then runs on its own, its repetitions together,
// and its setups end before the next family starts, so that no figure is taken beside another
// family's boards. The option --tolm_family_order=registered|reverse|shuffled:<seed> runs the
// families apart in that order, in any program (the first for a program that runs them apart
// unless told): two runs in different orders show whether a figure depends on what ran before it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace benchmark {
class State;
} // namespace benchmark

namespace tolmbench {

struct RatioRegistrar {
    RatioRegistrar(const char* subject, const char* reference, const char* what, double goal = 0);
    // A paired benchmark (see above): `benchmark` is the name of the benchmark that measured both.
    struct Paired {};
    RatioRegistrar(Paired, const char* benchmark, const char* reference, const char* what, double goal = 0);
};

// Adds one iteration's wall-clock seconds of the subject and of the reference to the counters of a
// paired benchmark (of its pair named `pair`, when not empty). Called at least once per
// iteration, or once at the end with the totals.
void RecordPair(benchmark::State& state, double subjectSeconds, double referenceSeconds, const std::string& pair = "");

// Registers an end of a family's setups, run once the family's repetitions are done (with the
// families apart) or once every benchmark has run.
void OnFamilyEnd(std::function<void()> end);

// The setup of one benchmark family, made at its first use and ended with the family (see
// "Families apart" above); a function-local static of the benchmark:
//     static tolmbench::FamilySetup<Board> s_board;
//     Board& board = s_board.get(100, 60);
template <class T> class FamilySetup {
public:
    FamilySetup() {
        OnFamilyEnd([this] { m_value.reset(); });
    }
    FamilySetup(const FamilySetup&) = delete;
    FamilySetup& operator=(const FamilySetup&) = delete;

    // The setup, made from `args` when the family has none yet.
    template <class... Args> T& get(Args&&... args) {
        if (!m_value)
            m_value = std::make_unique<T>(std::forward<Args>(args)...);
        return *m_value;
    }

private:
    std::unique_ptr<T> m_value;
};

// Says that the program runs its benchmark families apart unless its command line gives another
// order (see above); once, at namespace scope of one of its files.
struct FamiliesApartRegistrar {
    FamiliesApartRegistrar();
};

} // namespace tolmbench

#define TOLM_BENCH_RATIO_CAT2(a, b) a##b
#define TOLM_BENCH_RATIO_CAT(a, b) TOLM_BENCH_RATIO_CAT2(a, b)
#define TOLM_BENCH_RATIO(subject, reference, ...)                                                                      \
    static ::tolmbench::RatioRegistrar TOLM_BENCH_RATIO_CAT(s_ratio_, __LINE__)(subject, reference, __VA_ARGS__)
#define TOLM_BENCH_PAIRED_RATIO(benchmark, reference, ...)                                                             \
    static ::tolmbench::RatioRegistrar TOLM_BENCH_RATIO_CAT(s_ratio_, __COUNTER__)(                                    \
        ::tolmbench::RatioRegistrar::Paired{}, benchmark, reference, __VA_ARGS__)
#define TOLM_BENCH_FAMILIES_APART() static ::tolmbench::FamiliesApartRegistrar s_familiesApart
