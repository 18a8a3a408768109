/*
 * Collects benchmark results round by round and reduces them to medians and ratios. RunAndPrint
 * assembles the arguments, then in each round calls BeginRound before the library runs, because
 * Record files what the reporter passes on under the current round. Rounds boils a round's samples
 * down to one number, and the median and ratio queries build on it. The program's own figures are
 * printed after the last round, when the samples are complete.
 */
#include "bench/bench_main.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ruvo::bench {
namespace {

// Without the call to the base class the usual console table would be missing. The reporter only
// refers to the figures, so they must outlive it.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    explicit FigureReporter(RunFigures& figures) : figures_(figures) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) figures_.Record(run);
        ConsoleReporter::ReportRuns(runs);
    }

private:
    RunFigures& figures_;
};

}  // namespace

std::string Numbered(const char* prefix, int number) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%d", prefix, number);
    return text;
}

// Taken by value, since sorting reorders the set. {4, 1, 3, 2} has mid 2 and gives (2 + 3) / 2 =
// 2.5; {5, 1, 3} has mid 1 and gives 3.
std::optional<double> MedianOf(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::optional<Spread> SpreadOf(std::vector<double> values) {
    const std::optional<double> median = MedianOf(values);
    if (!median) return std::nullopt;
    // MedianOf sorted its own copy, so the extremes still have to be searched for.
    const auto [min, max] = std::minmax_element(values.begin(), values.end());
    return Spread{*min, *median, *max};
}

void RunFigures::BeginRound(int round) { round_ = round; }

void RunFigures::Record(const benchmark::BenchmarkReporter::Run& run) {
    using Run = benchmark::BenchmarkReporter::Run;
    if (run.error_occurred) return;
    const bool aggregate = run.run_type == Run::RT_Aggregate;
    // Other aggregates, such as the mean, would overwrite the median in add.
    if (aggregate && run.aggregate_name != "median") return;
    auto& figures = figures_[run.run_name.str()];
    const auto add = [&](const std::string& figure, double value) {
        Samples& samples = figures[figure][round_];
        if (aggregate) {
            samples.median = value;
        } else {
            samples.repetitions.push_back(value);
        }
    };
    add(kRealTime, run.GetAdjustedRealTime());
    for (const auto& [counter, value] : run.counters) add(counter, value.value);
}

std::map<int, double> RunFigures::Rounds(const std::string& name, const std::string& figure) const {
    std::map<int, double> rounds;
    const auto byName = figures_.find(name);
    if (byName == figures_.end()) return rounds;
    const auto byFigure = byName->second.find(figure);
    if (byFigure == byName->second.end()) return rounds;
    for (const auto& [round, samples] : byFigure->second) {
        if (samples.median) {
            rounds[round] = *samples.median;
        } else if (const auto median = MedianOf(samples.repetitions)) {
            rounds[round] = *median;
        }
    }
    return rounds;
}

std::vector<double> RunFigures::PerRound(const std::string& name, const std::string& figure) const {
    std::vector<double> values;
    for (const auto& [round, value] : Rounds(name, figure)) values.push_back(value);
    return values;
}

std::optional<double> RunFigures::Median(const std::string& name, const std::string& figure) const {
    return MedianOf(PerRound(name, figure));
}

std::vector<double> RunFigures::RoundRatios(const std::string& a, const std::string& b,
                                            const std::string& figure) const {
    const std::map<int, double> ra = Rounds(a, figure), rb = Rounds(b, figure);
    std::vector<double> ratios;
    // With a at 10, 30, 20 in rounds 0 to 2, and b at 5 in round 0 and 0 in round 2, only 10 / 5 =
    // 2 remains: round 1 has no partner and round 2 no usable divisor.
    for (const auto& [round, value] : ra) {
        const auto other = rb.find(round);
        if (other != rb.end() && other->second != 0) ratios.push_back(value / other->second);
    }
    return ratios;
}

std::optional<double> RunFigures::MedianRatio(const std::string& a, const std::string& b,
                                              const std::string& figure) const {
    return MedianOf(RoundRatios(a, b, figure));
}

int RunAndPrint(int argc, char** argv, void (*printFigures)(const RunFigures& figures), int defaultRounds) {
    // Random interleaving shuffles the order within each round; a flag on the command
    // line, which comes later, still decides.
    std::vector<char*> args{argv[0]};
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave);
    int rounds = defaultRounds;
    for (int i = 1; i < argc; ++i) {
        // Taken out here because the library would report the flag as unrecognised and end the
        // program. Text that is no number makes atoi give 0, which max raises to one round.
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else {
            args.push_back(argv[i]);
        }
    }
    // Counted before the closing null pointer is added, so that the library's argument count
    // excludes it.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RunFigures figures;
    FigureReporter reporter(figures);
    for (int round = 0; round < rounds; ++round) {
        std::printf("\n-- round %d of %d\n", round + 1, rounds);
        std::fflush(stdout);
        figures.BeginRound(round);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    std::printf("\nFigures: medians over %d round(s); a ratio is the median of the rounds' ratios\n", rounds);
    printFigures(figures);
    return 0;
}

int RunAndPrintKeepingHeap(int argc, char** argv, void (*printFigures)(const RunFigures& figures),
                           int defaultRounds) {
    // Free memory at the top of the heap is kept up to 1 GiB, and blocks below 32 MiB come from
    // the heap instead of mappings of their own, which free would hand straight back to the
    // system.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    std::vector<char*> args(argv, argv + argc);
    static char minTime[] = "--benchmark_min_time=0.2";
    // Placed right after the program name; RunAndPrint keeps the order, so a minimum time given on
    // the command line comes later and wins.
    args.insert(args.begin() + 1, minTime);
    return RunAndPrint(static_cast<int>(args.size()), args.data(), printFigures, defaultRounds);
}

}  // namespace ruvo::bench
