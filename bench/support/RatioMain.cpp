// The main of every benchmark executable: runs the benchmarks with the usual console output,
// keeps the wall-clock time per iteration of every run, and prints the speed of each registered
// pair with its goal (see Ratio.h).
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace tolmbench {
namespace {

struct Pair {
    std::string subject, reference, what;
    double goal;
    bool paired; // subject names a benchmark that measured both sides (see RecordPair)
    // A named pair of that benchmark ("<benchmark>@<name>"): its counters carry the name.
    std::string pairName;
};

constexpr const char* kSubjectCounter = "subject";
constexpr const char* kReferenceCounter = "reference";
// The machine's load over a repetition, when the benchmark says it: printed beside the median and
// the worst repetition of its paired sides.
constexpr const char* kLoadCounter = "load_1min";

// The counter of one side of a pair: "subject" or "reference", "subject@<name>" for a named pair.
std::string PairCounter(const char* side, const std::string& pairName) {
    return pairName.empty() ? std::string(side) : std::string(side) + "@" + pairName;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<Pair>& Pairs() {
    static std::vector<Pair> s_pairs;
    return s_pairs;
}

// The times of one benchmark instance, in seconds per iteration.
struct Times {
    std::vector<double> runs; // one per repetition
    double median = -1;       // the library's median aggregate, when it reported one
    size_t medianOf = 0;      // the repetitions behind that median
    // A paired benchmark: reference / subject time of each repetition, and the same ratio of the
    // counters' median aggregates (-1 when not reported), for a run that reported aggregates only;
    // by pair name ("" for the benchmark's unnamed pair).
    std::map<std::string, std::vector<double>> pairSpeeds;
    std::map<std::string, double> medianPairSpeed;
    // The counter kLoadCounter of each repetition, beside pairSpeeds (-1 when it set none).
    std::map<std::string, std::vector<double>> pairLoads;

    // The median of the repetitions, or -1 when nothing was measured.
    double value() const {
        if (median >= 0)
            return median;
        if (runs.empty())
            return -1;
        return Median(runs);
    }
    size_t count() const { return median >= 0 ? medianOf : runs.size(); }

    // The median of the repetitions' speeds of a pair of a paired benchmark, or -1 when it
    // recorded none.
    double pairSpeed(const std::string& pair) const {
        auto speeds = pairSpeeds.find(pair);
        if (speeds != pairSpeeds.end() && !speeds->second.empty())
            return Median(speeds->second);
        auto median = medianPairSpeed.find(pair);
        return median != medianPairSpeed.end() ? median->second : -1;
    }
    size_t pairCount(const std::string& pair) const {
        auto speeds = pairSpeeds.find(pair);
        return speeds != pairSpeeds.end() && !speeds->second.empty() ? speeds->second.size() : medianOf;
    }
};

// reference / subject of the counters of each pair a paired benchmark recorded, by pair name.
std::map<std::string, double> PairSpeeds(const benchmark::BenchmarkReporter::Run& r) {
    std::map<std::string, double> speeds;
    const std::string subject = kSubjectCounter;
    for (const auto& [name, counter] : r.counters) {
        if (name.rfind(subject, 0) != 0 || (name.size() > subject.size() && name[subject.size()] != '@'))
            continue;
        const std::string pair = name.size() > subject.size() ? name.substr(subject.size() + 1) : "";
        auto ref = r.counters.find(PairCounter(kReferenceCounter, pair));
        if (ref != r.counters.end() && counter.value > 0 && ref->second.value > 0)
            speeds[pair] = ref->second.value / counter.value;
    }
    return speeds;
}

// The name a pair may use without the suffixes the library adds: function and arguments.
std::string ShortName(const benchmark::BenchmarkName& name) {
    return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
}

// Keeps the wall-clock time per iteration of every run beside the usual console output, under
// the full name and under the short one. The short name of two instances that differ only in
// the library's suffixes is ambiguous and kept for neither.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            Record(r);
        ConsoleReporter::ReportRuns(runs);
    }

    // True when a run of the registered name failed.
    bool failed(const std::string& name) const { return m_failed.count(StripAggregate(name)) != 0; }

    // The times of a registered name, or null when it was not measured (or is ambiguous).
    const Times* find(const std::string& registered) const {
        const std::string name = StripAggregate(registered);
        auto full = m_byFullName.find(name);
        if (full != m_byFullName.end())
            return &full->second;
        auto shortName = m_shortToFull.find(name);
        if (shortName == m_shortToFull.end() || shortName->second.empty())
            return nullptr;
        return &m_byFullName.at(shortName->second);
    }

private:
    static std::string StripAggregate(std::string name) {
        for (const char* suffix : {"_median", "_mean"}) {
            std::string s(suffix);
            if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
                name.resize(name.size() - s.size());
                break;
            }
        }
        return name;
    }

    void Record(const Run& r) {
        if (r.error_occurred || r.iterations <= 0) {
            m_failed.insert(r.run_name.str());
            m_failed.insert(ShortName(r.run_name));
            return;
        }
        const bool isMedian =
            r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && r.aggregate_unit == benchmark::kTime;
        if (r.run_type == Run::RT_Aggregate && !isMedian)
            return;
        const std::string full = r.run_name.str();
        const std::string shortName = ShortName(r.run_name);
        auto known = m_shortToFull.find(shortName);
        if (known == m_shortToFull.end())
            m_shortToFull[shortName] = full;
        else if (known->second != full)
            known->second.clear(); // ambiguous
        // real_accumulated_time is in seconds whatever the display unit: sides with different
        // units compare right.
        const double perIteration = r.real_accumulated_time / static_cast<double>(r.iterations);
        Times& t = m_byFullName[full];
        const std::map<std::string, double> pairSpeeds = PairSpeeds(r);
        if (isMedian) {
            t.median = perIteration;
            t.medianOf = static_cast<size_t>(r.repetitions);
            for (const auto& [pair, speed] : pairSpeeds)
                t.medianPairSpeed[pair] = speed;
        } else {
            t.runs.push_back(perIteration);
            const auto load = r.counters.find(kLoadCounter);
            for (const auto& [pair, speed] : pairSpeeds) {
                t.pairSpeeds[pair].push_back(speed);
                t.pairLoads[pair].push_back(load != r.counters.end() ? load->second.value : -1);
            }
        }
    }

    std::set<std::string> m_failed; // full and short names of the runs that failed
    std::map<std::string, Times> m_byFullName;
    std::map<std::string, std::string> m_shortToFull;
};

// "<speed> x" with two decimals, or three significant digits for a ratio too small for them.
std::string SpeedText(double speed) {
    char text[32];
    std::snprintf(text, sizeof text, speed >= 0.1 ? "%.2f x" : "%.3g x", speed);
    return text;
}

// The repetitions of a paired pair one by one, in the order they ran, then its median and its
// worst (the lowest speed), each with the load of its repetition when the benchmark gave it: a
// median alone hides the one minute that missed, and a figure means little without its load.
void PrintRepetitions(const Times& times, const std::string& pair) {
    const auto speeds = times.pairSpeeds.find(pair);
    if (speeds == times.pairSpeeds.end() || speeds->second.size() < 2)
        return;
    const std::vector<double>& each = speeds->second;
    const std::vector<double>& loads = times.pairLoads.at(pair);
    auto withLoad = [&](size_t i) {
        std::string text = SpeedText(each[i]);
        if (loads[i] >= 0) {
            char load[32];
            std::snprintf(load, sizeof load, " at load %.1f", loads[i]);
            text += load;
        }
        return text;
    };
    std::string line;
    for (size_t i = 0; i < each.size(); ++i)
        line += (i == 0 ? "" : ", ") + withLoad(i);
    std::printf("      each repetition: %s\n", line.c_str());
    // The median repetition itself (the upper of the two middle ones for an even count), so that
    // its load is that of a repetition that ran.
    std::vector<size_t> order(each.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return each[a] < each[b]; });
    std::printf("      median: %s; worst: %s\n", withLoad(order[order.size() / 2]).c_str(),
                withLoad(order.front()).c_str());
}

// Prints every pair whose sides both ran; returns the number of goals not met (a failed side
// misses its goal).
int PrintSpeeds(const RecordingReporter& reporter) {
    bool header = false;
    int missed = 0, goals = 0;
    for (const Pair& p : Pairs()) {
        const Times* s = reporter.find(p.subject);
        const Times* r = p.paired ? s : reporter.find(p.reference);
        const bool failed = reporter.failed(p.subject) || (!p.paired && reporter.failed(p.reference));
        if ((s == nullptr || r == nullptr) && !failed)
            continue; // filtered out of this run
        if (!header) {
            std::printf("\nSpeeds (reference time / subject time, wall-clock medians over the repetitions):\n");
            header = true;
        }
        std::printf("  %s\n", p.what.c_str());
        const bool measured = p.paired ? s != nullptr && s->pairSpeed(p.pairName) > 0
                                       : s != nullptr && r != nullptr && s->value() > 0 && r->value() > 0;
        if (!measured) {
            std::printf("    speed vs %s: not measured (%s missing or failed)\n", p.reference.c_str(),
                        p.paired || s == nullptr || s->value() <= 0 ? p.subject.c_str() : p.reference.c_str());
            if (p.goal > 0) {
                ++goals;
                ++missed;
            }
            continue;
        }
        const double speed = p.paired ? s->pairSpeed(p.pairName) : r->value() / s->value();
        // Two decimals, or three significant digits for a ratio too small for them to show.
        if (speed >= 0.1)
            std::printf("    speed vs %s: %.2f x (more than 1: tolmd is faster)", p.reference.c_str(), speed);
        else
            std::printf("    speed vs %s: %.3g x (more than 1: tolmd is faster)", p.reference.c_str(), speed);
        if (p.goal > 0) {
            ++goals;
            const bool met = speed >= p.goal;
            missed += met ? 0 : 1;
            std::printf("   goal %.2f: %s", p.goal, met ? "met" : "NOT met");
        }
        if (p.paired) {
            std::printf("   [median of %zu interleaved pairs]\n", s->pairCount(p.pairName));
            PrintRepetitions(*s, p.pairName);
        } else
            std::printf("   [medians of %zu / %zu runs]\n", s->count(), r->count());
    }
    if (goals > 0)
        std::printf("  goals met: %d of %d\n", goals - missed, goals);
    return missed;
}

std::vector<std::function<void()>>& FamilyEnds() {
    static std::vector<std::function<void()>> s_ends;
    return s_ends;
}

void EndFamilySetups() {
    for (const auto& end : FamilyEnds())
        end();
}

bool& FamiliesApartByDefault() {
    static bool s_apart = false;
    return s_apart;
}

// The names of the benchmark instances the command line selects, in the order they are
// registered: this program run again with the library's own listing (a run lists its
// instances only from the command line).
std::vector<std::string> ListInstances(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    copy.emplace_back("--benchmark_list_tests=true");
    std::vector<char*> argv;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) {
        std::perror("families apart: no pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t child = -1;
    const int failed = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n = 0; failed == 0 && ((n = read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR));)
        if (n > 0)
            text.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    int status = -1;
    if (failed == 0)
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    if (failed != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "families apart: the list of the benchmarks could not be had\n");
        std::exit(1);
    }
    std::vector<std::string> names;
    for (size_t at = 0, end = 0; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            names.push_back(text.substr(at, end - at));
    }
    return names;
}

// A regular expression that matches exactly the names given.
std::string ExactlyThese(const std::vector<std::string>& names) {
    std::string spec = "^(";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            spec += '|';
        for (char c : names[i]) {
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
                spec += '\\';
            spec += c;
        }
    }
    return spec + ")$";
}

// The instances grouped by family (the function name, before the first '/'), the families in
// the order `order` says: "registered", "reverse" or "shuffled:<seed>"; false for another order.
bool FamiliesInOrder(const std::vector<std::string>& instances, const std::string& order,
                     std::vector<std::vector<std::string>>& families) {
    std::vector<std::string> names;
    std::map<std::string, std::vector<std::string>> byName;
    for (const std::string& instance : instances) {
        const std::string family = instance.substr(0, instance.find('/'));
        if (byName.count(family) == 0)
            names.push_back(family);
        byName[family].push_back(instance);
    }
    const std::string shuffled = "shuffled:";
    if (order == "reverse") {
        std::reverse(names.begin(), names.end());
    } else if (order.rfind(shuffled, 0) == 0 && order.size() > shuffled.size() &&
               order.find_first_not_of("0123456789", shuffled.size()) == std::string::npos) {
        std::mt19937 generator(static_cast<std::mt19937::result_type>(std::stoul(order.substr(shuffled.size()))));
        std::shuffle(names.begin(), names.end(), generator);
    } else if (order != "registered") {
        return false;
    }
    families.clear();
    for (const std::string& name : names)
        families.push_back(byName[name]);
    return true;
}

} // namespace

void OnFamilyEnd(std::function<void()> end) {
    FamilyEnds().push_back(std::move(end));
}

FamiliesApartRegistrar::FamiliesApartRegistrar() {
    FamiliesApartByDefault() = true;
}

RatioRegistrar::RatioRegistrar(const char* subject, const char* reference, const char* what, double goal) {
    Pairs().push_back({subject, reference, what, goal, false, ""});
}

RatioRegistrar::RatioRegistrar(Paired, const char* benchmark, const char* reference, const char* what, double goal) {
    const std::string name = benchmark;
    const size_t at = name.find('@');
    Pairs().push_back({name.substr(0, at), reference, what, goal, true,
                       at == std::string::npos ? std::string() : name.substr(at + 1)});
}

void RecordPair(benchmark::State& state, double subjectSeconds, double referenceSeconds, const std::string& pair) {
    // Totals of the repetition, shown per iteration; only their ratio makes the speed.
    auto add = [&state](const std::string& name, double seconds) {
        benchmark::Counter& c = state.counters[name];
        c.value += seconds;
        c.flags = benchmark::Counter::kAvgIterations;
    };
    add(PairCounter(kSubjectCounter, pair), subjectSeconds);
    add(PairCounter(kReferenceCounter, pair), referenceSeconds);
}

} // namespace tolmbench

int main(int argc, char** argv) {
    // The repetitions of all benchmarks run in a shuffled order unless the command line says
    // otherwise: a subject and its reference then share the same load of the machine, where one
    // block after the other would each meet a different one. With the families apart the
    // shuffle is within each family.
    std::vector<std::string> given;
    std::string order = tolmbench::FamiliesApartByDefault() ? "registered" : "";
    const std::string orderOption = "--tolm_family_order=";
    bool interleaveGiven = false, listing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(orderOption, 0) == 0) {
            order = arg.substr(orderOption.size());
            continue;
        }
        interleaveGiven = interleaveGiven || arg.rfind("--benchmark_enable_random_interleaving", 0) == 0;
        listing = listing || arg.rfind("--benchmark_list_tests", 0) == 0;
        given.push_back(arg);
    }
    if (!interleaveGiven)
        given.emplace_back("--benchmark_enable_random_interleaving=true");
    std::vector<std::string> kept = given;
    kept.insert(kept.begin(), argv[0]);
    std::vector<char*> args;
    for (std::string& arg : kept)
        args.push_back(arg.data());
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tolmbench::RecordingReporter reporter;
    if (order.empty() || listing) {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        std::vector<std::string> listArgs(kept.begin(), kept.end());
        std::vector<std::vector<std::string>> families;
        if (!tolmbench::FamiliesInOrder(tolmbench::ListInstances(listArgs), order, families)) {
            std::fprintf(stderr, "%s: --tolm_family_order takes registered, reverse or shuffled:<seed>, not \"%s\"\n",
                         kept[0].c_str(), order.c_str());
            return 1;
        }
        std::printf("Families apart, in the %s order:", order.c_str());
        for (const auto& family : families)
            std::printf(" %s", family.front().substr(0, family.front().find('/')).c_str());
        std::printf("\n");
        for (const auto& family : families) {
            benchmark::RunSpecifiedBenchmarks(&reporter, tolmbench::ExactlyThese(family));
            tolmbench::EndFamilySetups();
        }
    }
    tolmbench::EndFamilySetups();
    benchmark::Shutdown();
    // A missed goal is a figure to read, not a failed run: the exit status stays 0.
    (void)tolmbench::PrintSpeeds(reporter);
    return 0;
}
