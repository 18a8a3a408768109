// Fills and positions with 1,000 contracts and 100 trader accounts: TFillQ.Add with
// the fill's application to its contract's positions at 10k, 100k and 1M fills (ns
// and heap bytes per fill); the application alone beside a plain map of (contract,
// account) to counts with a FIFO deque of open lots; GetTotalPos of an account in
// 10 contracts, dirty at each call, with 1k and 100k contracts queued, beside its
// 10 GetContractPos summed by hand; RebuildAfterSOD of a pair of 20 fills in a
// queue of 10k and of 1M fills.
//
// Every row runs once per round, each round in a random order (bench_main); each
// ratio printed at the end is the median of the rounds' ratios, rows matched by name.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_main.h"
#include "bench/central_object.h"
#include "bench/counting_new.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "model/positions.h"
#include "model/refdata.h"

namespace {

using namespace ruvo;
using bench::Numbered;
using Clock = std::chrono::steady_clock;

constexpr int kContracts = 1'000;
constexpr int kAccounts = 100;
constexpr int kPairs = kContracts * kAccounts;
constexpr int kDatesPerCommodity = 100;

// A central object with `contracts` contracts over commodities of 100 dates each,
// the accounts and the rate, published as the library's central object.
class Reference : public bench::CentralObject {
public:
    explicit Reference(int contracts) {
        TClassAPI& api = Api();
        std::shared_ptr<TCommodity> commodity;
        for (int c = 0; c < contracts; ++c) {
            if (c % kDatesPerCommodity == 0) {
                commodity = AddCommodity(Numbered("C", c / kDatesPerCommodity),
                                         Numbered("EXCH", c / kDatesPerCommodity % 3), 0.01);
            }
            auto contract = std::make_shared<TContractItem>();
            contract->SetCommodity(commodity);
            contract->SetContractDate(Numbered("D", 1000 + c % kDatesPerCommodity));
            contract->SetMarginRequired(1500);
            contract->SetLegField(1, 1, "F");
            api.ContractQ->Add(contract);
            contracts_.push_back(contract);
        }
        for (int a = 0; a < kAccounts; ++a) {
            accounts_.push_back(Numbered("ACC", 1000 + a));
            api.TraderAccountQ->FindOrAdd(accounts_.back())->Tradable = true;
        }
    }
    const std::shared_ptr<TContractItem>& ContractAt(int i) const {
        return contracts_[static_cast<std::size_t>(i) % contracts_.size()];
    }
    const std::string& AccountAt(int i) const { return accounts_[static_cast<std::size_t>(i) % accounts_.size()]; }

    // Fill i of the traffic: pairs visited in a scattered order, each side in turn
    // for a pass over all pairs, so that the open lots net against each other.
    std::shared_ptr<TFill> Fill(int i) const {
        const int pair = static_cast<int>((static_cast<int64_t>(i) * 7919) % kPairs);
        return MakeFill(i, ContractAt(pair % kContracts), AccountAt(pair / kContracts),
                        (i / kPairs) % 2 == 0 ? TPurchase::Buy : TPurchase::Sell, 1 + i % 5,
                        97.0 + (i % 50) * 0.01);
    }
    static std::shared_ptr<TFill> MakeFill(int i, const std::shared_ptr<TContractItem>& contract,
                                           const std::string& account, TPurchase side, int32_t lots, double price) {
        auto fill = TFill::MakeShared();
        fill->FillID = std::to_string(60'000'000 + i);
        fill->FillType = fltpFILL;
        fill->BuySell = side;
        fill->Lots = lots;
        fill->Price = price;
        fill->OrderID = std::to_string(4'100'000 + i / 3);
        fill->ExchangeFillID = Numbered("XF", 880'000 + i);
        fill->ExchangeOrderID = Numbered("XO", 770'000 + i / 3);
        fill->ExecutionID = Numbered("E", i);
        fill->ExchangeRawPrice = "97.25";
        fill->DateFilled = "20250314";
        fill->DateHostReceived = "20250314";
        fill->TimeFilled = "101500";
        fill->TimeHostReceived = "101501";
        fill->UserName = "TRADER07";
        fill->Status = flNORMAL;
        fill->Contract = contract;
        fill->SetAccountName(account);
        return fill;
    }

private:
    std::vector<std::shared_ptr<TContractItem>> contracts_;
    std::vector<std::string> accounts_;
};

// The fills' pool takes its slabs apart from the heap's lists: its blocks in use count too.
std::size_t HeapInUse() { return mallinfo2().uordblks + TFill::PooledFillBytes(); }

// One iteration: n fills into the fill queue and onto the positions of a fresh
// central object. The fill messages make a fill just before it is added, so the
// fills are made a few hundred at a time, untimed, and then added, timed.
void BM_FillAdd(benchmark::State& state) {
    constexpr int kBatch = 256;
    const int n = static_cast<int>(state.range(0));
    std::vector<std::shared_ptr<TFill>> batch;
    batch.reserve(kBatch);
    double held = 0, made = 0;
    for (auto _ : state) {
        auto reference = std::make_unique<Reference>(kContracts);
        TFillQ& queue = *reference->Api().FillQ;
        malloc_trim(0);
        const std::size_t before = HeapInUse();
        double seconds = 0;
        for (int from = 0; from < n; from += kBatch) {
            batch.clear();
            // The first batch alone is weighed: every fill is made alike, and a
            // heap count walks the allocator's lists.
            const std::size_t beforeBatch = from == 0 ? HeapInUse() : 0;
            for (int i = from; i < std::min(n, from + kBatch); ++i) batch.push_back(reference->Fill(i));
            if (from == 0) made = static_cast<double>(HeapInUse() - beforeBatch) / static_cast<double>(batch.size());
            const auto start = Clock::now();
            for (const auto& fill : batch) {
                queue.Add(fill);
                ApplyFill(*fill);
            }
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        batch.clear();
        held = static_cast<double>(HeapInUse() - before) / n;
        state.SetIterationTime(seconds);
        if (queue.Count() != n) state.SkipWithError("fills lost");
        reference.reset();
    }
    state.counters["held B/fill"] = held;
    // The fill objects as their maker built them, which the queue keeps: the floor
    // of what a fill holds before any index or position.
    state.counters["fill B"] = made;
}

// One iteration: n fills of a fresh central object, made and queued untimed, then
// applied by `apply`, timed.
template <class Apply>
void RunApplications(benchmark::State& state, Apply apply) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto reference = std::make_unique<Reference>(kContracts);
        std::vector<std::shared_ptr<TFill>> fills;
        fills.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) fills.push_back(reference->Fill(i));
        for (const auto& fill : fills) reference->Api().FillQ->Add(fill);
        state.ResumeTiming();
        apply(fills);
        state.PauseTiming();
        fills.clear();
        reference.reset();
        state.ResumeTiming();
    }
    state.counters["ns/fill"] =
        benchmark::Counter(n * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The application alone: the fills already queued, applied to fresh positions.
void BM_AddFillAlone(benchmark::State& state) {
    RunApplications(state, [](const std::vector<std::shared_ptr<TFill>>& fills) {
        for (const auto& fill : fills) ApplyFill(*fill);
    });
}

// The floor: a map of (contract, account name) to bought and sold lots and a FIFO
// deque of open lots, netted the same way.
struct PlainPosition {
    int64_t bought = 0, sold = 0;
    TPurchase side = TPurchase::Buy;
    std::deque<std::pair<int32_t, double>> open;
};
struct PlainKey {
    const TContractItem* contract;
    std::string account;
    bool operator==(const PlainKey&) const = default;
};
struct PlainHash {
    std::size_t operator()(const PlainKey& key) const {
        return std::hash<const void*>()(key.contract) ^ (std::hash<std::string>()(key.account) << 1);
    }
};

void PlainApply(std::unordered_map<PlainKey, PlainPosition, PlainHash>& positions, const TFill& fill) {
    PlainPosition& p = positions[PlainKey{fill.Contract.get(), fill.AccountName()}];
    (fill.BuySell == TPurchase::Buy ? p.bought : p.sold) += fill.Lots;
    if (p.open.empty() || p.side == fill.BuySell) {
        p.open.emplace_back(fill.Lots, fill.Price);
        p.side = fill.BuySell;
        return;
    }
    int64_t left = fill.Lots;
    while (left > 0 && !p.open.empty()) {
        auto& oldest = p.open.front();
        if (oldest.first <= left) {
            left -= oldest.first;
            p.open.pop_front();
        } else {
            oldest.first -= static_cast<int32_t>(left);
            left = 0;
        }
    }
    if (left > 0) {
        p.open.emplace_back(static_cast<int32_t>(left), fill.Price);
        p.side = fill.BuySell;
    }
}

void BM_PlainAddFill(benchmark::State& state) {
    // Freed untimed, as the positions of the other row are (once a round: one iteration).
    std::unordered_map<PlainKey, PlainPosition, PlainHash> positions;
    RunApplications(state, [&positions](const std::vector<std::shared_ptr<TFill>>& fills) {
        positions.clear();
        for (const auto& fill : fills) PlainApply(positions, *fill);
        benchmark::DoNotOptimize(positions.size());
    });
}

// An account with fills in 10 contracts spread over the queue, each with a trade.
struct Totals {
    std::unique_ptr<Reference> reference;
    std::vector<std::shared_ptr<TContractItem>> contracts;
    std::shared_ptr<TTraderAccountItem> account;
};

std::unique_ptr<Totals> MakeTotals(int queued) {
    auto totals = std::make_unique<Totals>();
    totals->reference = std::make_unique<Reference>(queued);
    Reference& ref = *totals->reference;
    for (int k = 0; k < 10; ++k) {
        const auto& contract = ref.ContractAt(k * (queued / 10) + 3);
        for (int f = 0; f < 4; ++f) {
            auto fill = Reference::MakeFill(k * 10 + f, contract, "ACC1000", f % 2 == 0 ? TPurchase::Buy : TPurchase::Sell,
                                            3 - f % 2, 97.0 + f * 0.05);
            ref.Api().FillQ->Add(fill);
            ApplyFill(*fill);
        }
        contract->SetPrice(5, 1, 97.3);
        totals->contracts.push_back(contract);
    }
    totals->account = ref.Api().TraderAccountQ->Find("ACC1000");
    return totals;
}

Totals& TotalsOf(int queued) { return bench::KeptPerSize<Totals>(queued, MakeTotals); }

void BM_TotalPos(benchmark::State& state) {
    Totals& totals = TotalsOf(static_cast<int>(state.range(0)));
    totals.reference->Publish();
    TClassAPI& api = totals.reference->Api();
    double pl = 0;
    int32_t bought = 0, sold = 0;
    for (auto _ : state) {
        totals.account->NotePositionChange();
        GetTotalPos(api, "ACC1000", false, pl, bought, sold);
        benchmark::DoNotOptimize(pl);
    }
    if (bought == 0) state.SkipWithError("no positions");
}

void BM_ContractPosSum(benchmark::State& state) {
    Totals& totals = TotalsOf(static_cast<int>(state.range(0)));
    totals.reference->Publish();
    for (auto _ : state) {
        totals.account->NotePositionChange();
        double sum = 0;
        int64_t boughtSum = 0, soldSum = 0;
        for (const auto& contract : totals.contracts) {
            double pl = 0;
            int32_t bought = 0, sold = 0;
            GetContractPos(*contract, "ACC1000", false, pl, bought, sold);
            sum += pl;
            boughtSum += bought;
            soldSum += sold;
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(boughtSum + soldSum);
    }
}

// A queue of n fills of other pairs and a pair of 20: its start-of-day fill and 19 others.
struct Rebuild {
    std::unique_ptr<Reference> reference;
    std::shared_ptr<TFill> sod;
};

std::unique_ptr<Rebuild> MakeRebuild(int n) {
    auto rebuild = std::make_unique<Rebuild>();
    rebuild->reference = std::make_unique<Reference>(kContracts);
    Reference& ref = *rebuild->reference;
    ref.Api().TraderAccountQ->FindOrAdd("SODACC");
    for (int i = 0; i < n; ++i) ref.Api().FillQ->Add(ref.Fill(i));  // not applied: only the pair is rebuilt
    const auto& contract = ref.ContractAt(17);
    for (int f = 0; f < 20; ++f) {
        auto fill = Reference::MakeFill(90'000'000 + f, contract, "SODACC", f % 3 == 2 ? TPurchase::Sell : TPurchase::Buy,
                                        2, 97.0 + f * 0.01);
        fill->IsSODFill = f == 0;
        ref.Api().FillQ->Add(fill);
        ApplyFill(*fill);
        if (f == 0) rebuild->sod = fill;
    }
    {
        TAccountPositionView view = contract->GetAccountPosition("SODACC");
        view->NetList.SODPosition.Account = "SODACC";
        view->NetList.SODPosition.LongLots = 2;
    }
    return rebuild;
}

Rebuild& RebuildOf(int n) { return bench::KeptPerSize<Rebuild>(n, MakeRebuild); }

void BM_RebuildAfterSOD(benchmark::State& state) {
    Rebuild& rebuild = RebuildOf(static_cast<int>(state.range(0)));
    rebuild.reference->Publish();
    TTraderPosition& positions = *rebuild.sod->Contract->Positions();
    for (auto _ : state) positions.RebuildAfterSOD(*rebuild.sod);
    if (positions.GetOpenLots("SODACC") == 0) state.SkipWithError("nothing rebuilt");
}

BENCHMARK(BM_FillAdd)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_AddFillAlone)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainAddFill)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TotalPos)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_ContractPosSum)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_RebuildAfterSOD)->Arg(10'000)->Arg(1'000'000);

void PrintFigures(const bench::RunFigures& figures) {
    using bench::RunFigures;
    const auto name = [](const char* row, int n) { return std::string(row) + "/" + std::to_string(n); };
    const auto fillAdd = [&](int n) { return name("BM_FillAdd", n) + "/iterations:1/manual_time"; };
    const auto once = [&](const char* row, int n) { return name(row, n) + "/iterations:1"; };
    const auto time = [&](const std::string& row) { return figures.Median(row, RunFigures::kRealTime).value_or(0); };
    const auto ratio = [](const char* what, std::optional<double> value, double goal) {
        if (!value) {
            std::printf("  %-48s  (rows missing)\n", what);
            return;
        }
        std::printf("  %-48s %6.2f  goal <= %g: %s\n", what, *value, goal, *value <= goal ? "met" : "MISSED");
    };
    // Up to 100k fills every fill is its account's first in its contract: each opens
    // a position record; at 1M each pair has 10 fills.
    for (int n : {10'000, 100'000, 1'000'000}) {
        std::printf("  Add + AddFill, %7d fills: %.0f ns/fill, %.0f B/fill held, of which the fill object %.0f "
                    "(goal <= 1024: %s)\n",
                    n, time(fillAdd(n)) * 1e6 / n, figures.Median(fillAdd(n), "held B/fill").value_or(0),
                    figures.Median(fillAdd(n), "fill B").value_or(0),
                    figures.Median(fillAdd(n), "held B/fill").value_or(1e9) <= 1024 ? "met" : "MISSED");
    }
    // Per fill: 1M fills are 100 times the fills of 10k.
    const std::optional<double> growth = figures.MedianRatio(fillAdd(1'000'000), fillAdd(10'000), RunFigures::kRealTime);
    ratio("Add+AddFill per fill, 1M / 10k", growth ? std::optional<double>(*growth / 100) : std::nullopt, 2);
    ratio("AddFill / plain map and deque, 100k fills",
          figures.MedianRatio(once("BM_AddFillAlone", 100'000), once("BM_PlainAddFill", 100'000),
                              RunFigures::kRealTime),
          5);
    std::printf("  GetTotalPos of 10 contracts: %.0f ns with 1k queued, %.0f ns with 100k; 10 GetContractPos %.0f ns\n",
                time(name("BM_TotalPos", 1'000)), time(name("BM_TotalPos", 100'000)),
                time(name("BM_ContractPosSum", 100'000)));
    ratio("GetTotalPos 100k / 1k contracts queued",
          figures.MedianRatio(name("BM_TotalPos", 100'000), name("BM_TotalPos", 1'000), RunFigures::kRealTime), 1.5);
    ratio("GetTotalPos / 10 GetContractPos, 100k queued",
          figures.MedianRatio(name("BM_TotalPos", 100'000), name("BM_ContractPosSum", 100'000),
                              RunFigures::kRealTime),
          1.5);
    std::printf("  RebuildAfterSOD of 20 fills: %.0f ns in 10k, %.0f ns in 1M\n",
                time(name("BM_RebuildAfterSOD", 10'000)), time(name("BM_RebuildAfterSOD", 1'000'000)));
    ratio("RebuildAfterSOD, queue 1M / 10k",
          figures.MedianRatio(name("BM_RebuildAfterSOD", 1'000'000), name("BM_RebuildAfterSOD", 10'000),
                              RunFigures::kRealTime),
          2);
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrintKeepingHeap(argc, argv, PrintFigures, 5); }
