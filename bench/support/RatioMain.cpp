#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace tolmbench {
namespace {

struct Pair {
    std::string subject, reference, what;
    double goal;
};

std::vector<Pair>& Pairs() {
    static std::vector<Pair> s_pairs;
    return s_pairs;
}

// Keeps the time per iteration of every run beside the usual console output.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                m_times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& times() const { return m_times; }

private:
    std::map<std::string, double> m_times;
};

} // namespace

RatioRegistrar::RatioRegistrar(const char* subject, const char* reference, const char* what, double goal) {
    Pairs().push_back({subject, reference, what, goal});
}

} // namespace tolmbench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tolmbench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& times = reporter.times();
    bool header = false;
    for (const auto& p : tolmbench::Pairs()) {
        auto s = times.find(p.subject);
        auto r = times.find(p.reference);
        if (s == times.end() || r == times.end() || r->second <= 0)
            continue;
        if (!header) {
            std::printf("\nRatios (subject / reference, time per iteration):\n");
            header = true;
        }
        std::printf("  %-60s %8.2f  (%s / %s)\n", p.what.c_str(), s->second / r->second, p.subject.c_str(),
                    p.reference.c_str());
    }
    return 0;
}
