// The margin calculation of an account with positions in 20 futures contracts and a
// working order in each: CalcMarginReq over all its contracts while the order queue
// holds 1,000 and 100,000 working orders of other accounts in the same contracts;
// beside it the same figure from a plain loop over those 20 orders and the
// account's 20 position records (the rating of each contract read from an array).
//
// Every row runs once per round, each round in a random order (bench_main); each
// ratio printed at the end is the median of the rounds' ratios, rows matched by name.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/central_object.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "model/margin.h"
#include "model/orderitem.h"
#include "model/orderq.h"
#include "model/positions.h"
#include "model/refdata.h"
#include "model/risk.h"

namespace {

using namespace ruvo;
using bench::Numbered;

constexpr int kContracts = 20;
constexpr const char* kAccount = "ACC1000";

std::shared_ptr<TOrderItem> WorkingOrder(const std::string& id, const std::shared_ptr<TContractItem>& contract,
                                         const std::string& account, TPurchase side, int32_t lots) {
    auto state = TOrderItem::MakeShared();
    state->ID.Set(id);
    state->Status = osWorking;
    state->TargetLots = lots;
    state->ActualLots = lots;
    state->Filled = 1;
    state->Price = 97.5;
    state->BuySell = side;
    state->Contract = contract;
    state->SetTraderAccountName(account);
    state->SetText(TOrderText::UserName, "TRADER07");
    return state;
}

// The account's 20 contracts with a fill and a working order each, and `others`
// working orders of 100 other accounts in the same contracts.
class Book : public bench::CentralObject {
public:
    explicit Book(int others) {
        TClassAPI& api = Api();
        const std::shared_ptr<TCommodity> commodity = AddCommodity("FGBL", "Eurex");
        auto rating = std::make_shared<TMarginRating>();
        rating->Rating = "R1";
        rating->MarginReq = 2500;
        rating->MarginPC = 100;
        api.MarginRatingQ->Add(rating);
        for (int a = 0; a < 101; ++a) {
            const auto account = api.TraderAccountQ->FindOrAdd(a == 0 ? std::string(kAccount) : Numbered("OTH", a));
            account->MarginRating.Set("R1");
            account->Tradable = true;
        }
        account_ = api.TraderAccountQ->Find(kAccount);
        for (int c = 0; c < kContracts; ++c) {
            auto contract = std::make_shared<TContractItem>();
            contract->SetCommodity(commodity);
            contract->SetContractDate(Numbered("D", 1000 + c));
            contract->SetLegField(1, 1, "F");
            api.ContractQ->Add(contract);
            contract->SetPrice(5, 1, 97.3);
            contracts_.push_back(contract);
            auto fill = TFill::MakeShared();
            fill->FillID = Numbered("FL", c);
            fill->FillType = fltpFILL;
            fill->BuySell = c % 2 == 0 ? TPurchase::Buy : TPurchase::Sell;
            fill->Lots = 3 + c % 4;
            fill->Price = 97.0;
            fill->Contract = contract;
            fill->SetAccountName(kAccount);
            api.FillQ->Add(fill);
            ApplyFill(*fill);
            auto order = WorkingOrder(Numbered("", 5'000'000 + c), contract, kAccount,
                                      c % 3 == 0 ? TPurchase::Sell : TPurchase::Buy, 2 + c % 5);
            api.OrderQ->Add(order);
            orders_.push_back(api.OrderQ->FindOrderList(order->ID.Get(), false));
        }
        for (int i = 0; i < others; ++i) {
            api.OrderQ->Add(WorkingOrder(Numbered("", 6'000'000 + i), contracts_[static_cast<std::size_t>(i % kContracts)],
                                         Numbered("OTH", 1 + i % 100), i % 2 ? TPurchase::Buy : TPurchase::Sell,
                                         1 + i % 7));
        }
        // The ratings the plain loop reads, as the account has them cached.
        for (const auto& contract : contracts_) ratings_.push_back(GetContractRating(api, kAccount, *contract));
    }
    TTraderAccountItem& Account() { return *account_; }

    // The futures method by hand: each contract's rating times the larger of its worst
    // long and worst short, from the account's order of that contract and its record.
    double Plain() const {
        double sum = 0;
        for (std::size_t c = 0; c < contracts_.size(); ++c) {
            int64_t net = 0;
            {
                TAccountPositionView view = contracts_[c]->GetAccountPosition(kAccount);
                if (view) net = view->Bought - view->Sold;
            }
            int64_t buys = 0, sells = 0;
            const std::shared_ptr<TOrderItem> order = orders_[c]->Current();
            (order->BuySell == TPurchase::Buy ? buys : sells) += int64_t{order->TargetLots} - order->Filled;
            sum += ratings_[c] * static_cast<double>(std::max<int64_t>(std::max<int64_t>(buys + net, 0),
                                                                       -std::min<int64_t>(net - sells, 0)));
        }
        return sum;
    }

private:
    std::shared_ptr<TTraderAccountItem> account_;
    std::vector<std::shared_ptr<TContractItem>> contracts_;
    std::vector<std::shared_ptr<TOrderList>> orders_;
    std::vector<double> ratings_;
};

Book& BookOf(int others) {
    return bench::KeptPerSize<Book>(others, [](int n) { return std::make_unique<Book>(n); });
}

void BM_CalcMarginReq(benchmark::State& state) {
    Book& book = BookOf(static_cast<int>(state.range(0)));
    book.Publish();
    double margin = 0;
    for (auto _ : state) {
        margin = CalcMarginReq(book.Api(), nullptr, book.Account(), {}, 0, 0, 0, true);
        benchmark::DoNotOptimize(margin);
    }
    if (margin != book.Plain() || margin == 0) state.SkipWithError("the two figures differ");
}

void BM_PlainLoop(benchmark::State& state) {
    Book& book = BookOf(static_cast<int>(state.range(0)));
    book.Publish();
    for (auto _ : state) benchmark::DoNotOptimize(book.Plain());
}

BENCHMARK(BM_CalcMarginReq)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_PlainLoop)->Arg(1'000)->Arg(100'000);

void PrintFigures(const bench::RunFigures& figures) {
    using bench::RunFigures;
    const auto name = [](const char* row, int n) { return std::string(row) + "/" + std::to_string(n); };
    const auto time = [&](const std::string& row) { return figures.Median(row, RunFigures::kRealTime).value_or(0); };
    const auto ratio = [](const char* what, std::optional<double> value, double goal) {
        if (!value) {
            std::printf("  %-52s  (rows missing)\n", what);
            return;
        }
        std::printf("  %-52s %6.2f  goal <= %g: %s\n", what, *value, goal, *value <= goal ? "met" : "MISSED");
    };
    std::printf("  CalcMarginReq, 20 contracts and orders: %.0f ns with 1k others queued, %.0f ns with 100k;"
                " plain loop %.0f ns\n",
                time(name("BM_CalcMarginReq", 1'000)), time(name("BM_CalcMarginReq", 100'000)),
                time(name("BM_PlainLoop", 100'000)));
    ratio("CalcMarginReq 100k / 1k others queued",
          figures.MedianRatio(name("BM_CalcMarginReq", 100'000), name("BM_CalcMarginReq", 1'000),
                              RunFigures::kRealTime),
          1.5);
    ratio("CalcMarginReq / plain loop, 100k queued",
          figures.MedianRatio(name("BM_CalcMarginReq", 100'000), name("BM_PlainLoop", 100'000),
                              RunFigures::kRealTime),
          3);
    ratio("CalcMarginReq / plain loop, 1k queued",
          figures.MedianRatio(name("BM_CalcMarginReq", 1'000), name("BM_PlainLoop", 1'000), RunFigures::kRealTime),
          3);
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrint(argc, argv, PrintFigures, 5); }
