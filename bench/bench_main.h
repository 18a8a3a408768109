// The main of a benchmark program that prints figures of its own after the runs: the
// console's report as usual, then the program's lines from what each run gave.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::bench {

// The figures of the runs by benchmark name; a name run again keeps its last figures.
class RunFigures {
public:
    void Record(const benchmark::BenchmarkReporter::Run& run);
    // The counter (items_per_second, or a program's own) of the first run in name
    // order whose name starts with `prefix` and that has it; 0 when none has.
    double Counter(std::string_view prefix, const std::string& counter) const;
    // The real time per iteration of the run of exactly that name, aggregates of
    // repetitions aside; none when there was no such run.
    std::optional<double> RealTime(const std::string& name) const;

private:
    std::map<std::string, std::map<std::string, double>, std::less<>> counters_;
    std::map<std::string, double, std::less<>> realTimes_;
};

// Runs the benchmarks the command line selects, then `printFigures`; the program's
// exit status.
int RunAndPrint(int argc, char** argv, void (*printFigures)(const RunFigures& figures));

}  // namespace ruvo::bench
