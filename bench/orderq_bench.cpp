// The order queue with 1,000 and 100,000 host-numbered orders, each taken through
// osQueued, osSent and osWorking by TOrderQ::Add, the queued state made by order
// entry's own FromOrderRecord and the host's with the host's and exchange's fields
// added: the Add of one state; FindOrder and IndexOfOrder of random existing
// ids; and, as the floor, a std::unordered_map<std::string, state> find of the same
// ids (beside it, that find with a copy of the state's share, FindOrder's answer, and
// a flat table of the same ids answering the share: the memory floor). Heap bytes per state are read from the allocator (mallinfo2: bytes in use,
// chunk overhead included) before and after the states are made and added.
//
// Every row runs once per round, each round in a random order (bench_main); each
// ratio printed at the end is the median of the rounds' ratios, rows matched by name.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/bench_main.h"
#include "bench/counting_new.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/orderq.h"
#include "model/orderrecord.h"
#include "model/refdata.h"

namespace {

using namespace ruvo;
using Clock = std::chrono::steady_clock;

constexpr int kExchanges = 3;
constexpr int kCommodities = 12;  // spread over the exchanges
constexpr int kDatesPerCommodity = 6;
constexpr int kAccounts = 40;
const char* const kOrderTypes[] = {"Limit", "Market", "Stop", "StopLimit"};
// A day's ids from the host: a high base, not every number ours.
constexpr int kFirstID = 4'100'000;
constexpr int kIDStep = 3;

// The central object with the reference data the orders name.
class Reference {
public:
    Reference() : api_(std::make_unique<TClassAPI>()) {
        SetClientPath("/nonexistent-ruvo-bench/");
        api_->StartupRepository();
        GlobalAPI = api_.get();
        api_->Logon.LogonUserName.Set("TRADER07");
        auto rate = std::make_shared<TExchangeRate>();
        rate->Currency = "EUR";
        rate->Rate = 1.0;
        api_->ExchangeRateQ->Add(rate);
        static const char* const kMonths[] = {"MAR", "JUN", "SEP", "DEC"};
        for (int c = 0; c < kCommodities; ++c) {
            auto commodity = std::make_shared<TCommodity>();
            commodity->Name = "C" + std::to_string(c);
            commodity->SetExchangeName("EXCH" + std::to_string(c % kExchanges));
            commodity->Currency.Set("EUR");
            commodity->TickSize = 0.01;
            commodity->TicksPerPoint = 100;
            api_->CommodityQ->Add(commodity);
            for (int d = 0; d < kDatesPerCommodity; ++d) {
                auto contract = std::make_shared<TContractItem>();
                contract->SetCommodity(commodity);
                contract->SetContractDate(std::string(kMonths[d % 4]) + std::to_string(25 + d / 4));
                contract->SetMarginRequired(1500 + 250 * d);
                api_->ContractQ->Add(contract);
                contracts_.push_back(contract);
            }
        }
        for (int e = 0; e < kExchanges; ++e) {
            const std::shared_ptr<TExchange> exchange = api_->ExchangeQ->FindOrAdd("EXCH" + std::to_string(e));
            std::vector<std::shared_ptr<TOrderTypeItem>> types;
            for (int t = 0; t < 4; ++t) {
                auto type = std::make_shared<TOrderTypeItem>();
                type->SetExchange(exchange);
                type->Name = kOrderTypes[t];
                type->OrderTypeID = static_cast<TOrderTypes>(t + 1);
                type->PricesRequired = t == 1 ? 0 : 1;
                api_->OrderTypeQ->Add(type);
                types.push_back(type);
            }
            orderTypes_.push_back(std::move(types));
        }
        for (int a = 0; a < kAccounts; ++a) {
            auto account = std::make_shared<TTraderAccountItem>();
            account->TraderAccount = "ACC" + std::to_string(1000 + a);
            account->Tradable = true;
            api_->TraderAccountQ->Add(account);
            accounts_.push_back(account->TraderAccount);
        }
    }
    ~Reference() { GlobalAPI = nullptr; }

    TClassAPI& Api() { return *api_; }

    // A state of order i, each a new object, as the queue receives it: the queued one
    // as order entry makes it from the application's record (FromOrderRecord, with
    // its look-ups and checks), the host's reports as that order with the host's and
    // the exchange's fields added.
    std::shared_ptr<TOrderItem> State(int i, TOrderStatus status) const {
        const TContractItem& contract = *contracts_[static_cast<std::size_t>(i * 7) % contracts_.size()];
        NewOrderStruct record{};
        Copy(record.TraderAccount, accounts_[static_cast<std::size_t>(i % kAccounts)]);
        Copy(record.OrderType, kOrderTypes[i % 3 == 2 ? 2 : 0]);
        Copy(record.ExchangeName, contract.ExchangeName());
        Copy(record.ContractName, contract.CommodityName());
        Copy(record.ContractDate, contract.ContractDate());
        record.BuySell = i % 2 == 0 ? 'B' : 'S';
        std::snprintf(record.Price, sizeof record.Price, "%d.%02d", 97 + i % 300 / 100, i % 100);
        record.TargetLots = 1 + i % 25;
        record.OpenOrClose = 'O';
        record.XRef = 700'000 + i;
        Copy(record.Reference, "Client ref " + std::to_string(i));
        auto s = TOrderItem::MakeShared();
        std::string id;
        if (FromOrderRecord(*api_, *s, record, ID(i), id) != 0) std::abort();
        if (status == osQueued) return s;
        s->Status = status;
        s->DisplayID.Set(id);
        s->ActualLots = s->TargetLots;
        s->SetText(TOrderText::DateHostReceived, "20250314");
        s->SetText(TOrderText::TimeHostReceived, ClockText(i, 1));
        if (status == osSent) return s;
        char exchangeID[16];
        std::snprintf(exchangeID, sizeof exchangeID, "X%d", 88'000'000 + i);
        s->SetText(TOrderText::ExchangeID, exchangeID);
        s->SetText(TOrderText::DateExchangeReceived, "20250314");
        s->SetText(TOrderText::TimeExchangeReceived, ClockText(i, 1));
        s->SetText(TOrderText::DateExchangeAcknowledged, "20250314");
        s->SetText(TOrderText::TimeExchangeAcknowledged, ClockText(i, 2));
        return s;
    }

    static std::string ID(int i) { return std::to_string(kFirstID + i * kIDStep); }

private:
    // hhnnss of the order's i-th second after 08:00, plus `later` seconds.
    static std::string ClockText(int i, int later) {
        const int seconds = 8 * 3600 + (i + later) % (10 * 3600);
        char text[16];
        std::snprintf(text, sizeof text, "%02d%02d%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
        return text;
    }

    template <std::size_t N>
    static void Copy(char (&field)[N], const std::string& text) {
        text.copy(field, N - 1);
    }

    std::unique_ptr<TClassAPI> api_;
    std::vector<std::shared_ptr<TContractItem>> contracts_;
    std::vector<std::vector<std::shared_ptr<TOrderTypeItem>>> orderTypes_;
    std::vector<std::string> accounts_;
};

Reference& Ref() {
    static Reference reference;
    return reference;
}

// The states of steps [from, to) of the traffic of n orders, in the order Add
// receives them: order entry and the host keep a few orders in flight, so at step j
// order j is queued while j-1 is confirmed sent and j-2 reported working. The
// traffic has n + 2 steps.
void AppendSteps(std::vector<std::shared_ptr<TOrderItem>>& states, int n, int from, int to) {
    for (int step = from; step < to; ++step) {
        if (step < n) states.push_back(Ref().State(step, osQueued));
        if (step >= 1 && step - 1 < n) states.push_back(Ref().State(step - 1, osSent));
        if (step >= 2) states.push_back(Ref().State(step - 2, osWorking));
    }
}

std::vector<std::shared_ptr<TOrderItem>> AllStates(int n) {
    std::vector<std::shared_ptr<TOrderItem>> states;
    states.reserve(static_cast<std::size_t>(3 * n));
    AppendSteps(states, n, 0, n + 2);
    return states;
}

// An empty queue of the central object's, with the hooks its own queue has.
std::unique_ptr<TOrderQ> NewQueue() {
    auto queue = std::make_unique<TOrderQ>(&Ref().Api());
    queue->Hooks = Ref().Api().OrderQ->Hooks;
    return queue;
}

void AddAll(TOrderQ& queue, const std::vector<std::shared_ptr<TOrderItem>>& states) {
    for (const auto& state : states) {
        if (!queue.Add(state)) std::abort();  // every state of this traffic is stored
    }
}

// The memory floor of a look-up that answers a share of the state, as FindOrder does:
// a flat table of the same ids written here (each id's text inline beside its hash,
// linear probing, at most half full), found and the share copied. With many orders
// both the slot and the state's count are far from the cache, whatever the index.
class FlatTable {
public:
    void Add(const std::string& id, std::shared_ptr<TOrderItem> state) {
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        Slot& slot = slots_[Probe(id, std::hash<std::string_view>{}(id))];
        slot.hash = std::hash<std::string_view>{}(id);
        slot.length = static_cast<uint8_t>(id.copy(slot.id, sizeof slot.id));
        slot.state = std::move(state);
        ++used_;
    }
    std::shared_ptr<TOrderItem> Find(std::string_view id) const {
        return slots_[Probe(id, std::hash<std::string_view>{}(id))].state;
    }

private:
    struct Slot {
        std::size_t hash = 0;
        char id[15] = {};
        uint8_t length = 0;
        std::shared_ptr<TOrderItem> state;
    };
    std::size_t Probe(std::string_view id, std::size_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].state && !(slots_[i].hash == hash && std::string_view(slots_[i].id, slots_[i].length) == id)) {
            i = (i + 1) & mask;
        }
        return i;
    }
    void Grow() {
        std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
        old.swap(slots_);
        used_ = 0;
        for (Slot& slot : old) {
            if (slot.state) Add(std::string(slot.id, slot.length), std::move(slot.state));
        }
    }
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// A queue of n orders taken through the three states, the ids in random order and
// the floor's map of the same ids to their current states.
struct Loaded {
    std::unique_ptr<TOrderQ> queue;
    std::vector<std::string> ids;
    std::unordered_map<std::string, std::shared_ptr<TOrderItem>> floor;
    FlatTable flat;
};

const Loaded& LoadedOf(int n) {
    static std::vector<std::pair<int, std::unique_ptr<Loaded>>> cache;
    for (const auto& [size, loaded] : cache) {
        if (size == n) return *loaded;
    }
    auto loaded = std::make_unique<Loaded>();
    loaded->queue = NewQueue();
    AddAll(*loaded->queue, AllStates(n));
    // The traffic is what it claims: every order working, with its price and items.
    for (int i : {0, n - 1}) {
        const std::shared_ptr<TOrderItem> current = loaded->queue->FindOrder(Reference::ID(i));
        if (!current || current->Status != osWorking || current->Price <= 0 || !current->OrderType ||
            !current->TraderAccount || current->Text(TOrderText::EntryTime).empty()) {
            std::abort();
        }
    }
    for (int i = 0; i < n; ++i) loaded->ids.push_back(Reference::ID(i));
    std::shuffle(loaded->ids.begin(), loaded->ids.end(), std::mt19937(7));
    for (const std::string& id : loaded->ids) loaded->floor.emplace(id, loaded->queue->FindOrder(id));
    for (const std::string& id : loaded->ids) loaded->flat.Add(id, loaded->queue->FindOrder(id));
    cache.emplace_back(n, std::move(loaded));
    return *cache.back().second;
}

// One iteration: n orders' states into an empty queue. Order entry makes a state
// just before the queue takes it, so the states are made a few dozen at a time,
// untimed, and then added, timed: the state in hand is in the cache, as it would be.
void BM_Add(benchmark::State& state) {
    constexpr int kStepsPerBatch = 32;
    const int n = static_cast<int>(state.range(0));
    std::vector<std::shared_ptr<TOrderItem>> batch;
    for (auto _ : state) {
        auto queue = NewQueue();
        double seconds = 0;
        for (int step = 0; step < n + 2; step += kStepsPerBatch) {
            batch.clear();
            AppendSteps(batch, n, step, std::min(n + 2, step + kStepsPerBatch));
            const auto start = Clock::now();
            AddAll(*queue, batch);
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        state.SetIterationTime(seconds);
        if (queue->Count() != n) state.SkipWithError("orders lost");
        batch.clear();
        queue.reset();
    }
    state.counters["states"] = 3.0 * n;
    state.counters["ns/state"] = benchmark::Counter(3.0 * n * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
}

// One iteration: one look-up, the ids visited in a shuffled order.
template <class LookUp>
void RunLookUps(benchmark::State& state, LookUp lookUp) {
    const Loaded& loaded = LoadedOf(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookUp(loaded, loaded.ids[i]));
        if (++i == loaded.ids.size()) i = 0;
    }
}

void BM_FindOrder(benchmark::State& state) {
    RunLookUps(state, [](const Loaded& loaded, const std::string& id) { return loaded.queue->FindOrder(id); });
}

void BM_IndexOfOrder(benchmark::State& state) {
    RunLookUps(state, [](const Loaded& loaded, const std::string& id) { return loaded.queue->IndexOfOrder(id); });
}

void BM_FloorFind(benchmark::State& state) {
    RunLookUps(state, [](const Loaded& loaded, const std::string& id) { return loaded.floor.find(id); });
}

// The floor's find with FindOrder's answer: a share of the state.
void BM_FloorFindShare(benchmark::State& state) {
    RunLookUps(state, [](const Loaded& loaded, const std::string& id) { return loaded.floor.find(id)->second; });
}

void BM_FlatFindShare(benchmark::State& state) {
    RunLookUps(state, [](const Loaded& loaded, const std::string& id) { return loaded.flat.Find(id); });
}

// The flat table under a lock, as a queue shared between threads is read: the lock's
// atomic operations keep one look-up's cache misses from overlapping the next one's.
void BM_FlatFindShareLocked(benchmark::State& state) {
    static std::mutex lock;
    RunLookUps(state, [](const Loaded& loaded, const std::string& id) {
        const std::lock_guard guard(lock);
        return loaded.flat.Find(id);
    });
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// The heap of n orders' states: made as order entry and the host fill them, then
// held by the queue (its lists, entries and indexes included).
void BM_BytesPerState(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double made = 0, held = 0, allocations = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const std::size_t before = HeapInUse();
        const int64_t allocationsBefore = gAllocations.load();
        std::vector<std::shared_ptr<TOrderItem>> states = AllStates(n);
        const std::size_t statesBytes = HeapInUse() - before - states.capacity() * sizeof states[0];
        auto queue = NewQueue();
        AddAll(*queue, states);
        states = {};
        made = static_cast<double>(statesBytes) / (3.0 * n);
        held = static_cast<double>(HeapInUse() - before) / (3.0 * n);
        allocations = static_cast<double>(gAllocations.load() - allocationsBefore) / (3.0 * n);
    }
    state.counters["made B/state"] = made;
    state.counters["held B/state"] = held;
    state.counters["allocs/state"] = allocations;
}

BENCHMARK(BM_Add)->Arg(1'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindOrder)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_IndexOfOrder)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_FloorFind)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_FloorFindShare)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_FlatFindShare)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_FlatFindShareLocked)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_BytesPerState)->Arg(1'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void PrintFigures(const bench::RunFigures& figures) {
    using bench::RunFigures;
    const auto name = [](const char* row, int n) { return std::string(row) + "/" + std::to_string(n); };
    const auto add = [&](int n) { return name("BM_Add", n) + "/manual_time"; };
    const auto time = [&](const std::string& row) { return figures.Median(row, RunFigures::kRealTime).value_or(0); };
    std::printf("  ns per operation:\n");
    for (int n : {1'000, 100'000}) {
        // Add rows are in milliseconds per fill of n orders, three states each.
        std::printf("  %7d orders: Add %.0f/state  FindOrder %.1f  IndexOfOrder %.1f  floor find %.1f\n", n,
                    time(add(n)) * 1e6 / (3.0 * n), time(name("BM_FindOrder", n)),
                    time(name("BM_IndexOfOrder", n)), time(name("BM_FloorFind", n)));
    }
    const auto ratio = [](const char* what, std::optional<double> value, double goal) {
        if (!value) {
            std::printf("  %-36s  (rows missing)\n", what);
            return;
        }
        std::printf("  %-36s %6.2f  goal <= %g: %s\n", what, *value, goal, *value <= goal ? "met" : "MISSED");
    };
    const std::string find100k = name("BM_FindOrder", 100'000);
    ratio("FindOrder@100k / FindOrder@1k",
          figures.MedianRatio(find100k, name("BM_FindOrder", 1'000), RunFigures::kRealTime), 2);
    ratio("FindOrder@100k / floor@100k",
          figures.MedianRatio(find100k, name("BM_FloorFind", 100'000), RunFigures::kRealTime), 3);
    // Per fill, then per state: a fill of 100,000 orders has 100 times the states.
    const std::optional<double> fills = figures.MedianRatio(add(100'000), add(1'000), RunFigures::kRealTime);
    ratio("Add@100k / Add@1k (per state)", fills ? std::optional<double>(*fills / 100) : std::nullopt, 2);
    std::printf("  (IndexOfOrder@100k / IndexOfOrder@1k %.2f, floor@100k / floor@1k %.2f)\n",
                figures.MedianRatio(name("BM_IndexOfOrder", 100'000), name("BM_IndexOfOrder", 1'000),
                                    RunFigures::kRealTime).value_or(0),
                figures.MedianRatio(name("BM_FloorFind", 100'000), name("BM_FloorFind", 1'000),
                                    RunFigures::kRealTime).value_or(0));
    // What the 100k / 1k goal meets in memory: a look-up that answers a share of the
    // state reads the slot and the state's count, both cache misses with many orders.
    const auto growth = [&](const char* row) {
        return figures.MedianRatio(name(row, 100'000), name(row, 1'000), RunFigures::kRealTime).value_or(0);
    };
    std::printf("  memory floor of a look-up answering a share of the state, flat table of the same ids"
                " (ns @1k / @100k %.1f / %.1f; under a mutex %.1f / %.1f):\n",
                time(name("BM_FlatFindShare", 1'000)), time(name("BM_FlatFindShare", 100'000)),
                time(name("BM_FlatFindShareLocked", 1'000)), time(name("BM_FlatFindShareLocked", 100'000)));
    std::printf("    @100k / @1k: flat table %.2f, under a mutex %.2f, unordered_map find + share %.2f\n",
                growth("BM_FlatFindShare"), growth("BM_FlatFindShareLocked"), growth("BM_FloorFindShare"));
    std::printf("    FindOrder@100k / flat table@100k %.2f, / flat table under a mutex@100k %.2f\n",
                figures.MedianRatio(find100k, name("BM_FlatFindShare", 100'000), RunFigures::kRealTime).value_or(0),
                figures.MedianRatio(find100k, name("BM_FlatFindShareLocked", 100'000), RunFigures::kRealTime)
                    .value_or(0));
    // The goal is the state as order entry and the host fill it; what the queue adds
    // for it (its list, the failure entries, the indexes) is shown beside, as information.
    for (int n : {1'000, 100'000}) {
        const std::string row = name("BM_BytesPerState", n) + "/iterations:1";
        const std::optional<double> made = figures.Median(row, "made B/state");
        if (!made) continue;
        std::printf("  heap per state, %d orders: %.0f B as made (goal <= 1024: %s); %.0f B held in the queue,"
                    " its lists, entries and indexes included; %.1f allocations\n",
                    n, *made, *made <= 1024 ? "met" : "MISSED", figures.Median(row, "held B/state").value_or(0),
                    figures.Median(row, "allocs/state").value_or(0));
    }
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrintKeepingHeap(argc, argv, PrintFigures, 9); }
