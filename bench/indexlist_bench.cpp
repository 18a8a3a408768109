// Keyed lists with contract-like keys: adding in random order, looking up by key
// and by position, and loading a saved section. The counter "per n·log2 n" is the
// time per item divided by log2 n; it stays flat when the cost grows as n log n.
// In random order a million items (some 250 MB with their keys and indexes) no
// longer fit any cache, and each step of a search then waits for memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/indexlist.h"
#include "model/types.h"

namespace {

using namespace ruvo;

class TBenchContract : public TStreamable {
public:
    RUVO_STREAMABLE(TBenchContract)
    std::string Exchange, Commodity, ExpiryDate, ContractDate;
    double TickSize = 0.01;
    int32_t TicksPerPoint = 100;

    static const TPropList& PublishedProperties() {
        static const TPropList list{
            Field<&TBenchContract::Commodity>("CommodityStr"),
            Field<&TBenchContract::Exchange>("ExchangeStr"),
            Field<&TBenchContract::ExpiryDate>("ExpiryDate"),
            Field<&TBenchContract::ContractDate>("ContractDate"),
            Field<&TBenchContract::TickSize>("TickSize"),
            Field<&TBenchContract::TicksPerPoint>("TicksPerPoint"),
        };
        return list;
    }
};

// Exchange, commodity, a type letter, expiry and contract date, as contracts are keyed.
class TBenchQ : public TIndexList {
public:
    TBenchQ() : TIndexList("Contract Dates", ClassOf<TBenchContract>()) { SetSorted(true); }
    std::string GetKey(const TStreamable& item) const override {
        const auto& c = static_cast<const TBenchContract&>(item);
        std::string key;
        key.reserve(c.Exchange.size() + c.Commodity.size() + c.ExpiryDate.size() + c.ContractDate.size() + 3);
        key.append(c.Exchange).append(1, kKeySeparator).append(c.Commodity).append(1, kKeySeparator);
        key.append(1, 'E').append(c.ExpiryDate).append(c.ContractDate);
        return key;
    }
};

struct Fixture {
    std::vector<std::shared_ptr<TBenchContract>> items;  // in random order
    std::vector<std::string> keys;                       // of `items`
};

const Fixture& Contracts(std::size_t n) {
    static std::vector<std::pair<std::size_t, std::unique_ptr<Fixture>>> cache;
    for (const auto& [size, fixture] : cache) {
        if (size == n) return *fixture;
    }
    auto fixture = std::make_unique<Fixture>();
    const TBenchQ keyRule;
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    for (std::size_t i = 0; i < n; ++i) {
        auto c = std::make_shared<TBenchContract>();
        const std::size_t month = i % 120;  // ten years of months per commodity
        const std::size_t commodity = i / 120;
        c->Exchange = "EXCH" + std::to_string(commodity % 12);
        c->Commodity = 'C' + std::to_string(commodity);
        c->ExpiryDate = std::to_string(2025 + month / 12) + (month % 12 < 9 ? "0" : "") +
                        std::to_string(month % 12 + 1) + "15";
        c->ContractDate = std::string(kMonths[month % 12]) + std::to_string(25 + month / 12);
        fixture->items.push_back(std::move(c));
    }
    std::shuffle(fixture->items.begin(), fixture->items.end(), std::mt19937(42));
    for (const auto& c : fixture->items) fixture->keys.push_back(keyRule.GetKey(*c));
    cache.emplace_back(n, std::move(fixture));
    return *cache.back().second;
}

void SetCounters(benchmark::State& state, std::size_t n) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["per n·log2 n"] = benchmark::Counter(
        static_cast<double>(n) * std::log2(static_cast<double>(n)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AddInRandomOrder(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Fixture& f = Contracts(n);
    for (auto _ : state) {
        state.PauseTiming();
        auto queue = std::make_unique<TBenchQ>();
        state.ResumeTiming();
        for (const auto& c : f.items) queue->Add(c);
        state.PauseTiming();
        if (queue->Count() != static_cast<int>(n)) state.SkipWithError("items lost");
        queue.reset();
        state.ResumeTiming();
    }
    SetCounters(state, n);
}

std::unique_ptr<TBenchQ> Loaded(std::size_t n) {
    auto queue = std::make_unique<TBenchQ>();
    for (const auto& c : Contracts(n).items) queue->Add(c);
    return queue;
}

void BM_FindByKey(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto queue = Loaded(n);
    const Fixture& f = Contracts(n);
    for (auto _ : state) {
        for (const std::string& key : f.keys) benchmark::DoNotOptimize(queue->ItemByKey(key));
    }
    SetCounters(state, n);
}

void BM_PositionOfKey(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto queue = Loaded(n);
    const Fixture& f = Contracts(n);
    for (auto _ : state) {
        for (const std::string& key : f.keys) benchmark::DoNotOptimize(queue->IndexOf(key));
    }
    SetCounters(state, n);
}

// The same searches in key order: the memory they touch is mostly in the cache, so
// this shows the cost of the search itself without the misses of random access.
void BM_PositionOfKeyInKeyOrder(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto queue = Loaded(n);
    std::vector<std::string> keys;
    keys.reserve(n);
    for (int i = 0; i < static_cast<int>(n); ++i) keys.push_back(queue->KeyAt(i));
    for (auto _ : state) {
        for (const std::string& key : keys) benchmark::DoNotOptimize(queue->IndexOf(key));
    }
    SetCounters(state, n);
}

void BM_ItemByPosition(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto queue = Loaded(n);
    for (auto _ : state) {
        for (int i = 0; i < static_cast<int>(n); ++i) benchmark::DoNotOptimize(queue->Items(i));
    }
    SetCounters(state, n);
}

// A section saved from a shuffled, unsorted list: loading appends and then sorts once.
void BM_LoadShuffledSection(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    TIndexList shuffled("Shuffled", ClassOf<TBenchContract>());
    const TBenchQ keyRule;
    shuffled.SetKeyProvider([&keyRule](const TStreamable& item) { return keyRule.GetKey(item); });
    for (const auto& c : Contracts(n).items) shuffled.Add(c);
    TStreamWriter writer;
    shuffled.SaveToStream(writer);
    for (auto _ : state) {
        state.PauseTiming();
        auto queue = std::make_unique<TBenchQ>();
        state.ResumeTiming();
        TStreamReader reader(writer.Data());
        queue->LoadFromStream(reader, false);
        state.PauseTiming();
        if (queue->Count() != static_cast<int>(n)) state.SkipWithError("items lost");
        queue.reset();
        state.ResumeTiming();
    }
    state.counters["section MB"] = static_cast<double>(writer.Data().size()) / 1e6;
    SetCounters(state, n);
}

#define SIZES Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_AddInRandomOrder)->SIZES;
BENCHMARK(BM_FindByKey)->SIZES;
BENCHMARK(BM_PositionOfKey)->SIZES;
BENCHMARK(BM_PositionOfKeyInKeyOrder)->SIZES;
BENCHMARK(BM_ItemByPosition)->SIZES;
BENCHMARK(BM_LoadShuffledSection)->SIZES;

}  // namespace
