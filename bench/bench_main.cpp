#include "bench/bench_main.h"

#include <vector>

namespace ruvo::bench {
namespace {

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

void RunFigures::Record(const benchmark::BenchmarkReporter::Run& run) {
    const std::string name = run.benchmark_name();
    for (const auto& [counter, value] : run.counters) counters_[name][counter] = value.value;
    if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration) realTimes_[name] = run.GetAdjustedRealTime();
}

double RunFigures::Counter(std::string_view prefix, const std::string& counter) const {
    for (auto it = counters_.lower_bound(prefix); it != counters_.end() && it->first.starts_with(prefix); ++it) {
        if (const auto found = it->second.find(counter); found != it->second.end()) return found->second;
    }
    return 0;
}

std::optional<double> RunFigures::RealTime(const std::string& name) const {
    const auto it = realTimes_.find(name);
    if (it == realTimes_.end()) return std::nullopt;
    return it->second;
}

int RunAndPrint(int argc, char** argv, void (*printFigures)(const RunFigures& figures)) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RunFigures figures;
    FigureReporter reporter(figures);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printFigures(figures);
    return 0;
}

}  // namespace ruvo::bench
