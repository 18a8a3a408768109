// The contract queries over a queue of n contracts (100,000 for the figures asked of
// them): rvGetContract by position and rvGetContractByName by key, each visiting the
// contracts in a shuffled order. Counters:
//   calls/s       queries answered per second; the time of one call (the Time column)
//                 grows with n only as the working set outgrows the caches, where a scan
//                 of the queue would grow with n itself
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "model/classapi.h"
#include "model/contracts.h"
#include "model/refdata.h"
#include "ruvoapi.h"

namespace {

using namespace ruvo;

constexpr int kCommodities = 100;

struct Key {
    std::string exchange, commodity, date;
};

// A logged-on central object whose contract queue holds n futures and options.
class Corpus {
public:
    explicit Corpus(int n) : api_(std::make_unique<TClassAPI>()) {
        api_->StartupRepository();
        GlobalAPI = api_.get();
        std::vector<std::shared_ptr<TCommodity>> commodities;
        for (int i = 0; i < kCommodities; ++i) {
            auto commodity = std::make_shared<TCommodity>();
            commodity->Name = 'C' + std::to_string(i);
            commodity->SetExchangeName("EXCH" + std::to_string(i % 5));
            commodity->TickSize = 0.01;
            commodity->TicksPerPoint = 100;
            api_->CommodityQ->Add(commodity);
            commodities.push_back(commodity);
        }
        for (int i = 0; i < n; ++i) {
            const auto& commodity = commodities[static_cast<std::size_t>(i % kCommodities)];
            const int series = i / kCommodities;
            const std::string date =
                'M' + std::to_string(series % 120) + (series >= 120 ? " C " + std::to_string(series) : "");
            auto contract = std::make_shared<TContractItem>();
            contract->SetCommodity(commodity);
            contract->SetContractDate(date);
            contract->SetExpiryDate("2026" + std::to_string(1000 + series % 120).substr(1) + "1");
            contract->SetLastTradeDate("20260101");
            contract->SetMarginRequired(2500);
            contract->SetLegs(1);
            const char* const legs[] = {series >= 120 ? "C" : "F", commodity->Name.c_str(), date.c_str(), "EXCH", "1"};
            for (int part = 1; part <= kLegParts; ++part) contract->SetLegField(1, part, legs[part - 1]);
            api_->ContractQ->Add(contract);
            keys_.push_back({commodity->ExchangeName(), commodity->Name, date});
        }
        std::shuffle(keys_.begin(), keys_.end(), std::mt19937(7));
        order_.resize(static_cast<std::size_t>(n));
        std::iota(order_.begin(), order_.end(), 0);
        std::shuffle(order_.begin(), order_.end(), std::mt19937(11));
        api_->Logon.LoggedOn = true;
    }
    ~Corpus() {
        GlobalAPI = nullptr;
        api_->Logon.LoggedOn = false;
    }
    const std::vector<Key>& Keys() const { return keys_; }
    const std::vector<int32_t>& Order() const { return order_; }
    int Count() const { return api_->ContractQ->Count(); }

private:
    std::unique_ptr<TClassAPI> api_;
    std::vector<Key> keys_;
    std::vector<int32_t> order_;
};

// The benchmark runs each function several times: the corpus of the last n is kept.
const Corpus& CorpusOf(int n) {
    static std::unique_ptr<Corpus> corpus;
    if (!corpus || corpus->Count() != n) {
        corpus.reset();
        corpus = std::make_unique<Corpus>(n);
    }
    return *corpus;
}

void SetCounters(benchmark::State& state) {
    const auto calls = static_cast<double>(state.iterations());
    state.counters["calls/s"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
}

void BM_GetContractByIndex(benchmark::State& state) {
    const Corpus& corpus = CorpusOf(static_cast<int>(state.range(0)));
    const auto& order = corpus.Order();
    ContractStruct record;
    std::size_t i = 0;
    for (auto _ : state) {
        if (rvGetContract(order[i], &record) != 0) state.SkipWithError("rvGetContract failed");
        benchmark::DoNotOptimize(record);
        if (++i == order.size()) i = 0;
    }
    SetCounters(state);
}

void BM_GetContractByName(benchmark::State& state) {
    const Corpus& corpus = CorpusOf(static_cast<int>(state.range(0)));
    const auto& keys = corpus.Keys();
    ContractStruct record;
    std::size_t i = 0;
    for (auto _ : state) {
        const Key& key = keys[i];
        if (rvGetContractByName(key.exchange.c_str(), key.commodity.c_str(), key.date.c_str(), &record) != 0) {
            state.SkipWithError("rvGetContractByName failed");
        }
        benchmark::DoNotOptimize(record);
        if (++i == keys.size()) i = 0;
    }
    SetCounters(state);
}

BENCHMARK(BM_GetContractByIndex)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_GetContractByName)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kNanosecond);

}  // namespace
