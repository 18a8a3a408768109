// Costs of the diagnostics that sit on every path: a traceback entry, and a trace
// line whose switch is off.
#include <benchmark/benchmark.h>

#include "model/log.h"

namespace {

void BM_AddTrace(benchmark::State& state) {
    ruvo::SetTraceDepth(ruvo::kTraceDepth);
    for (auto _ : state) ruvo::AddTrace(ruvo::dkStart, "TClassAPI.GetNewOrderID", "Started");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddTrace);

void BM_SwitchedOffTraceLine(benchmark::State& state) {
    ruvo::Debugging = false;
    int written = 0;
    for (auto _ : state) {
        if (ruvo::Switch(ruvo::Debugging)) {
            ruvo::LogLine("never built");
            ++written;
        }
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwitchedOffTraceLine);

}  // namespace
