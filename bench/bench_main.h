// The main of a benchmark program that prints figures of its own after the runs.
// It runs every selected benchmark once per round, each round in a new random
// order, so that the two sides of a pair meet the same noise; the program's lines
// then come from what each round gave.
//
//   --rounds=N   rounds to run (default 5, or the program's); the library's own flags
//                (filter, min time, repetitions, ...) apply within each round
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ruvo::bench {

// The figures of the runs, by exact benchmark name ("BM_X/4/real_time") and round.
// Within a round, repetitions give their median; where only aggregates are reported
// (--benchmark_report_aggregates_only), the median aggregate stands for the round.
class RunFigures {
public:
    // "real_time" is the real time per iteration in the run's time unit; any other
    // name is one of the run's counters (items_per_second, or a program's own).
    static constexpr const char* kRealTime = "real_time";

    void BeginRound(int round);
    void Record(const benchmark::BenchmarkReporter::Run& run);

    // The figure of each round that has it, in round order.
    std::vector<double> PerRound(const std::string& name, const std::string& figure) const;
    // The median over the rounds; none when no round has it.
    std::optional<double> Median(const std::string& name, const std::string& figure) const;
    // The median over the rounds that have both of a's figure over b's; none when no
    // round has both (or b's is 0).
    std::optional<double> MedianRatio(const std::string& a, const std::string& b, const std::string& figure) const;
    // Those per-round ratios themselves, in round order.
    std::vector<double> RoundRatios(const std::string& a, const std::string& b, const std::string& figure) const;

private:
    struct Samples {
        std::vector<double> repetitions;  // of the round's iteration runs
        std::optional<double> median;     // the round's median aggregate
    };
    // The round's figure of each round that has one.
    std::map<int, double> Rounds(const std::string& name, const std::string& figure) const;
    // name -> figure -> round -> samples
    std::map<std::string, std::map<std::string, std::map<int, Samples>>> figures_;
    int round_ = 0;
};

// A prefix and a number, built without the one-character literal + string that
// GCC 12 warns about at -O3.
std::string Numbered(const char* prefix, int number);

// The one object of each size that a program's rows share: made by `make(size)` (a
// std::unique_ptr<T>) for the first row that asks for it, and kept for the run.
template <class T, class Make>
T& KeptPerSize(int size, Make&& make) {
    static std::vector<std::pair<int, std::unique_ptr<T>>> kept;
    for (auto& [made, object] : kept) {
        if (made == size) return *object;
    }
    kept.emplace_back(size, make(size));
    return *kept.back().second;
}

// The median of a set of figures; none for an empty set.
std::optional<double> MedianOf(std::vector<double> values);

// The smallest, the median and the largest of a set of figures, as the programs print
// the spread of a row's per-round ratios; none for an empty set.
struct Spread {
    double min = 0, median = 0, max = 0;
};
std::optional<Spread> SpreadOf(std::vector<double> values);

// Two sides in alternating batches within one benchmark, in turn first, each timed on
// its own after an untimed `before` of its own: on a shared machine a thread's speed
// can change by half for a second or more at a time, which whole rounds of one side and
// then the other do not share. Sets the counters "ratio" (the median of the pairs' a / b)
// and "a_ns" and "b_ns" (each side's median time per item, `items` a batch).
template <class A, class B, class BeforeA, class BeforeB>
void AlternatingBatches(benchmark::State& state, double items, A&& a, B&& b, BeforeA&& beforeA,
                        BeforeB&& beforeB) {
    using Clock = std::chrono::steady_clock;
    const auto timed = [items](auto&& before, auto&& batch) {
        before();
        const auto start = Clock::now();
        batch();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / items;
    };
    std::vector<double> ratios, aTimes, bTimes;
    bool aFirst = true;
    for (auto _ : state) {
        double x, y;
        if (aFirst) {
            x = timed(beforeA, a);
            y = timed(beforeB, b);
        } else {
            y = timed(beforeB, b);
            x = timed(beforeA, a);
        }
        aFirst = !aFirst;
        ratios.push_back(x / y);
        aTimes.push_back(x);
        bTimes.push_back(y);
    }
    state.counters["ratio"] = MedianOf(ratios).value_or(0);
    state.counters["a_ns"] = MedianOf(aTimes).value_or(0);
    state.counters["b_ns"] = MedianOf(bTimes).value_or(0);
}
// The same with nothing to do before either side.
template <class A, class B>
void AlternatingBatches(benchmark::State& state, double items, A&& a, B&& b) {
    const auto nothing = [] {};
    AlternatingBatches(state, items, std::forward<A>(a), std::forward<B>(b), nothing, nothing);
}

// Runs the benchmarks the command line selects, round after round, then
// `printFigures`; the program's exit status.
int RunAndPrint(int argc, char** argv, void (*printFigures)(const RunFigures& figures), int defaultRounds = 5);

// The same for programs that fill and empty large heaps: the heap keeps what a fill
// frees, so that the next fill does not pay the first touch of pages the last one
// gave back (both sizes then time their own work, where the faults would add the
// same cost per byte to each); and short runs within a round (0.2 s), since the
// rounds give the repetitions; a flag on the command line still decides.
int RunAndPrintKeepingHeap(int argc, char** argv, void (*printFigures)(const RunFigures& figures),
                           int defaultRounds);

}  // namespace ruvo::bench
