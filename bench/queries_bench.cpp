// The queries over queues of n items, each visiting the items in a shuffled order.
//
// Contracts (1,000 to 100,000): rvGetContract by position and rvGetContractByName by
// key. calls/s: queries answered per second; the time of one call (the Time column)
// grows with n only as the working set outgrows the caches, where a scan of the queue
// would grow with n itself.
//
// Prices: rvGetPriceForContract and rvGetPrice over 1,000 contracts whose 80 slots all
// hold prices, from 1 and 4 reader threads while a writer stores price arrays into
// them (bid, offer and a last trade, under one hold of each contract's lock). Beside
// them, under the same writer: the contract's lock and a copy of its 80 entries into a
// plain array (the floor), and that plus std::to_chars of each price into a 21-byte
// field of a plain record (the copy-and-format baseline). items/s: records read per
// second over all reader threads.
//
// Fills: rvGetFillByID of random held ids with 1,000 and 100,000 fills queued. Beside
// it, a hash map of the same ids to the same fills: each fill found and its lots read
// (the floor of the growth), and found and read whole (what any copy of a fill costs).
// The physical floor of the goal: a call that takes a lock cannot overlap its memory
// reads with the next call's, so the rows that read a slot and then the whole fill,
// or the fill alone, with one locked step a call, give the memory time any such call
// waits for at 100k; the call's own cost at 1k plus that time, over its cost at 1k, is
// the least ratio the goal can meet unless the call's work overlaps those reads. The
// rows of separate runs meet memory at different speeds on a shared machine, so that
// floor is also taken in alternating batches of the call and the slot-then-fill reads,
// each at 100k and 1k, beside the call's own ratio and its 100k - 1k time over the
// floor's.
//
// Every row runs once per round, each round in a random order (bench_main); each ratio
// printed at the end is the median of the rounds' ratios, rows matched by name.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/bench_main.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "model/indexlist.h"
#include "model/refdata.h"
#include "platform/tablememory.h"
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
        if (GlobalAPI == api_.get()) GlobalAPI = nullptr;
        api_->Logon.LoggedOn = false;
    }
    // The exports read the published central object: this one, from here on.
    void Publish() const { GlobalAPI = api_.get(); }
    const std::vector<Key>& Keys() const { return keys_; }
    const std::vector<int32_t>& Order() const { return order_; }
    int Count() const { return api_->ContractQ->Count(); }

private:
    std::unique_ptr<TClassAPI> api_;
    std::vector<Key> keys_;
    std::vector<int32_t> order_;
};

// The rounds visit the sizes in random orders: every corpus is made once and kept.
const Corpus& CorpusOf(int n) {
    static std::map<int, std::unique_ptr<Corpus>> corpora;
    std::unique_ptr<Corpus>& corpus = corpora[n];
    if (!corpus) corpus = std::make_unique<Corpus>(n);
    corpus->Publish();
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

// ---- Prices ----------------------------------------------------------------------------------

constexpr int kPriceContracts = 1000;

// A logged-on central object with 1,000 contracts, every slot of each holding a price
// and a volume, as a busy market leaves them.
class PriceCorpus {
public:
    PriceCorpus() : api_(std::make_unique<TClassAPI>()) {
        api_->StartupRepository();
        GlobalAPI = api_.get();
        auto commodity = std::make_shared<TCommodity>();
        commodity->Name = "FGBL";
        commodity->SetExchangeName("Eurex");
        commodity->TickSize = 0.01;
        commodity->TicksPerPoint = 100;
        api_->CommodityQ->Add(commodity);
        for (int i = 0; i < kPriceContracts; ++i) {
            auto contract = std::make_shared<TContractItem>();
            contract->SetCommodity(commodity);
            contract->SetContractDate('D' + std::to_string(1000 + i));
            contract->SetLegs(1);
            api_->ContractQ->Add(contract);
            auto access = contract->LockPrices();
            for (int slot = 0; slot < kPriceSlotCount; ++slot) {
                // As a feed's text reads: whole hundredths.
                access.SetPrice(slot, 10 + (slot * 37 + i) % 500, (9716 + (slot * 13 + i) % 300) / 100.0);
            }
        }
        for (int i = 0; i < kPriceContracts; ++i) {
            const auto contract = api_->ContractQ->ItemAs<TContractItem>(i);
            contracts_.push_back(contract);
            keys_.push_back({"Eurex", "FGBL", contract->ContractDate()});
        }
        order_.resize(kPriceContracts);
        std::iota(order_.begin(), order_.end(), 0);
        std::shuffle(order_.begin(), order_.end(), std::mt19937(13));
        api_->Logon.LoggedOn = true;
    }
    ~PriceCorpus() {
        if (GlobalAPI == api_.get()) GlobalAPI = nullptr;
        api_->Logon.LoggedOn = false;
    }
    void Publish() const { GlobalAPI = api_.get(); }
    const std::vector<Key>& Keys() const { return keys_; }
    const std::vector<int32_t>& Order() const { return order_; }
    TContractItem& At(int32_t index) const { return *contracts_[static_cast<std::size_t>(index)]; }

    // The writer runs while any reader thread of a row runs: the first to come starts
    // it, the last to leave stops it.
    void ReaderArrives() {
        std::lock_guard guard(writerLock_);
        if (readers_++ > 0) return;
        stop_ = false;
        writer_ = std::thread([this] { Write(); });
    }
    void ReaderLeaves() {
        std::lock_guard guard(writerLock_);
        if (--readers_ > 0) return;
        stop_ = true;
        writer_.join();
    }

private:
    void Write() {
        uint32_t step = 0;
        while (!stop_.load(std::memory_order_relaxed)) {
            TContractItem& contract = *contracts_[step % kPriceContracts];
            const int move = static_cast<int>(step % 7);
            auto access = contract.LockPrices();
            access.SetPrice(0, 40 + static_cast<int32_t>(step % 60), (9715 + move) / 100.0);
            access.SetPrice(1, 35 + static_cast<int32_t>(step % 50), (9717 + move) / 100.0);
            access.SetPrice(5, 1 + static_cast<int32_t>(step % 9), (9716 + move) / 100.0);
            ++step;
        }
    }

    std::unique_ptr<TClassAPI> api_;
    std::vector<std::shared_ptr<TContractItem>> contracts_;
    std::vector<Key> keys_;
    std::vector<int32_t> order_;
    std::mutex writerLock_;
    int readers_ = 0;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

PriceCorpus& ThePriceCorpus() {
    static PriceCorpus corpus;
    corpus.Publish();
    return corpus;
}

// One reader thread of a price row: its own start in the shuffled order, the writer
// running throughout.
template <typename Read>
void PriceReader(benchmark::State& state, Read read) {
    PriceCorpus& corpus = ThePriceCorpus();
    corpus.ReaderArrives();
    const auto& order = corpus.Order();
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * (order.size() / 4);
    for (auto _ : state) {
        if (!read(corpus, order[i % order.size()])) {
            state.SkipWithError("the read failed");
            break;
        }
        ++i;
    }
    corpus.ReaderLeaves();
    state.SetItemsProcessed(state.iterations());
}

void BM_GetPriceForContract(benchmark::State& state) {
    PriceDetailStruct record;
    PriceReader(state, [&](PriceCorpus& corpus, int32_t index) {
        const Key& key = corpus.Keys()[static_cast<std::size_t>(index)];
        const bool ok = rvGetPriceForContract(key.exchange.c_str(), key.commodity.c_str(), key.date.c_str(),
                                              &record) == 0;
        benchmark::DoNotOptimize(record);
        return ok;
    });
}

void BM_GetPrice(benchmark::State& state) {
    PriceDetailStruct record;
    PriceReader(state, [&](PriceCorpus&, int32_t index) {
        const bool ok = rvGetPrice(index, &record) == 0;
        benchmark::DoNotOptimize(record);
        return ok;
    });
}

// The floor: the contract's lock and its 80 entries copied out.
struct PlainCopy {
    TPriceEntry slots[kPriceSlotCount];
    int32_t status;
    uint32_t mask;
};

void BM_LockAndCopy(benchmark::State& state) {
    PlainCopy copy;
    PriceReader(state, [&](PriceCorpus& corpus, int32_t index) {
        corpus.At(index).TakePriceRecord(copy.slots, copy.status, copy.mask);
        benchmark::DoNotOptimize(copy);
        return true;
    });
}

// The baseline: the same, each entry then into a plain record with its price as the
// shortest decimal text.
struct PlainSlot {
    char price[21];
    int32_t volume;
    uint8_t age, direction, hour, minute, second;
};

void BM_LockCopyAndFormat(benchmark::State& state) {
    PlainCopy copy;
    PlainSlot record[kPriceSlotCount];
    PriceReader(state, [&](PriceCorpus& corpus, int32_t index) {
        corpus.At(index).TakePriceRecord(copy.slots, copy.status, copy.mask);
        for (int slot = 0; slot < kPriceSlotCount; ++slot) {
            const TPriceEntry& entry = copy.slots[slot];
            PlainSlot& out = record[slot];
            const auto result = std::to_chars(out.price, out.price + sizeof out.price - 1, entry.Price);
            *result.ptr = '\0';
            out.volume = entry.Volume;
            out.age = entry.Age;
            out.direction = static_cast<uint8_t>(entry.HourDir >> 6);
            out.hour = static_cast<uint8_t>(entry.HourDir & 63);
            out.minute = entry.Minute;
            out.second = entry.Second;
        }
        benchmark::DoNotOptimize(record);
        return true;
    });
}

#define PRICE_ROW(name) BENCHMARK(name)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kNanosecond)
PRICE_ROW(BM_GetPriceForContract);
PRICE_ROW(BM_GetPrice);
PRICE_ROW(BM_LockAndCopy);
PRICE_ROW(BM_LockCopyAndFormat);
#undef PRICE_ROW

// ---- Fills -----------------------------------------------------------------------------------

// A logged-on central object with n fills of 40 accounts over 200 contracts, ids as a
// host numbers them, and those ids in a shuffled order.
class FillCorpus {
public:
    explicit FillCorpus(int n) : api_(std::make_unique<TClassAPI>()) {
        api_->StartupRepository();
        GlobalAPI = api_.get();
        auto commodity = std::make_shared<TCommodity>();
        commodity->Name = "FGBL";
        commodity->SetExchangeName("Eurex");
        api_->CommodityQ->Add(commodity);
        std::vector<std::shared_ptr<TContractItem>> contracts;
        for (int i = 0; i < 200; ++i) {
            auto contract = std::make_shared<TContractItem>();
            contract->SetCommodity(commodity);
            contract->SetContractDate('D' + std::to_string(1000 + i));
            api_->ContractQ->Add(contract);
            contracts.push_back(contract);
        }
        for (int i = 0; i < 40; ++i) {
            auto account = std::make_shared<TTraderAccountItem>();
            account->TraderAccount = "ACC" + std::to_string(i);
            api_->TraderAccountQ->Add(account);
        }
        for (int i = 0; i < n; ++i) {
            auto fill = TFill::MakeShared();
            fill->FillID = std::to_string(7'300'000 + 3 * i);
            fill->FillType = fltpFILL;
            fill->BuySell = i % 3 == 0 ? TPurchase::Sell : TPurchase::Buy;
            fill->Lots = 1 + i % 9;
            fill->Price = (9716 + i % 40) / 100.0;
            fill->OrderID = std::to_string(4'100'000 + i / 2);
            fill->DateFilled = "20251103";
            fill->TimeFilled = "101502";
            fill->DateHostReceived = "20251103";
            fill->TimeHostReceived = "101503";
            fill->ExchangeOrderID = 'X' + fill->OrderID;
            fill->UserName = "TRADER07";
            fill->ExchangeFillID = "XF" + fill->FillID;
            fill->ExecutionID = 'E' + fill->FillID;
            fill->Contract = contracts[static_cast<std::size_t>(i % 200)];
            fill->SetAccountName("ACC" + std::to_string(i % 40));
            ids_.push_back(fill->FillID);
            fills_.push_back(fill);
            api_->FillQ->Add(fill);
        }
        std::shuffle(ids_.begin(), ids_.end(), std::mt19937(17));
        api_->Logon.LoggedOn = true;
    }
    ~FillCorpus() {
        if (GlobalAPI == api_.get()) GlobalAPI = nullptr;
        api_->Logon.LoggedOn = false;
    }
    void Publish() const { GlobalAPI = api_.get(); }
    const std::vector<std::string>& IDs() const { return ids_; }
    const std::vector<std::shared_ptr<TFill>>& Fills() const { return fills_; }

private:
    std::unique_ptr<TClassAPI> api_;
    std::vector<std::string> ids_;
    std::vector<std::shared_ptr<TFill>> fills_;
};

const FillCorpus& FillCorpusOf(int n) {
    static std::map<int, std::unique_ptr<FillCorpus>> corpora;
    std::unique_ptr<FillCorpus>& corpus = corpora[n];
    if (!corpus) corpus = std::make_unique<FillCorpus>(n);
    corpus->Publish();
    return *corpus;
}

void BM_GetFillByID(benchmark::State& state) {
    const auto& ids = FillCorpusOf(static_cast<int>(state.range(0))).IDs();
    FillStruct record;
    std::size_t i = 0;
    for (auto _ : state) {
        if (rvGetFillByID(ids[i].c_str(), &record) != 0) state.SkipWithError("rvGetFillByID failed");
        benchmark::DoNotOptimize(record);
        if (++i == ids.size()) i = 0;
    }
    SetCounters(state);
}

// `count` calls of rvGetFillByID on the corpus's ids from `next` on, round and round.
void CallsByID(benchmark::State& state, const FillCorpus& corpus, std::size_t& next, int count) {
    const auto& ids = corpus.IDs();
    FillStruct record;
    for (int n = 0; n < count; ++n) {
        if (rvGetFillByID(ids[next].c_str(), &record) != 0) state.SkipWithError("rvGetFillByID failed");
        benchmark::DoNotOptimize(record);
        if (++next == ids.size()) next = 0;
    }
}

// BM_GetFillByID/100000 against /1000 in alternating batches of 2,000 calls, each side
// after publishing its queue's central object; the 1,000 fills' batch after three
// untimed passes over them, so that it meets them in the cache as its own steady state
// does (its time per call then is the whole rounds' own), not where the other side's
// batch left them.
void BM_FillByIDBatches(benchmark::State& state) {
    constexpr int kCalls = 2000;
    const FillCorpus& large = FillCorpusOf(100'000);
    const FillCorpus& small = FillCorpusOf(1'000);
    std::size_t nextLarge = 0, nextSmall = 0;
    bench::AlternatingBatches(
        state, kCalls, [&] { CallsByID(state, large, nextLarge, kCalls); },
        [&] { CallsByID(state, small, nextSmall, kCalls); }, [&] { large.Publish(); },
        [&] {
            small.Publish();
            std::size_t warm = nextSmall;
            CallsByID(state, small, warm, 3 * static_cast<int>(small.IDs().size()));
        });
}

// A hash map of the same ids to the same fills, each fill found and given to `read`.
template <class Read>
void OverMappedFills(benchmark::State& state, Read&& read) {
    const FillCorpus& corpus = FillCorpusOf(static_cast<int>(state.range(0)));
    static std::map<int, std::unordered_map<std::string, std::shared_ptr<TFill>>> maps;
    auto& map = maps[static_cast<int>(state.range(0))];
    if (map.empty()) {
        for (const auto& item : corpus.Fills()) map.emplace(item->FillID, item);
    }
    const auto& ids = corpus.IDs();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto found = map.find(ids[i]);
        read(*found->second);
        if (++i == ids.size()) i = 0;
    }
    SetCounters(state);
}

// The floor: each fill found and its lots read.
void BM_FloorFindFill(benchmark::State& state) {
    OverMappedFills(state, [](const TFill& fill) { benchmark::DoNotOptimize(fill.Lots); });
}

// Each fill found and every byte of it read (a record is filled from nearly all of
// them): the floor of any look-up that copies a whole fill.
void BM_FloorCopyFill(benchmark::State& state) {
    alignas(64) unsigned char copy[sizeof(TFill)];
    OverMappedFills(state, [&copy](const TFill& fill) {
        std::memcpy(copy, static_cast<const void*>(&fill), sizeof copy);
        benchmark::DoNotOptimize(copy);
    });
}

// The physical floor of any call that takes a lock (whose locked step keeps one call's
// memory reads from overlapping the next's) and reads a fill held apart from its index:
// a table of 32-byte slots in table memory, as large as the queue's, from which each
// fill is read whole; or the fill alone, as if its slot were in the cache already.
class FloorTable {
public:
    explicit FloorTable(const FillCorpus& corpus) : ids_(corpus.IDs()) {
        std::size_t size = 16;
        while (corpus.Fills().size() * 4 > size * 3) size *= 2;
        mask_ = size - 1;
        table_.resize(size);
        for (const auto& fill : corpus.Fills()) {
            const uint32_t hash = indexdetail::HashOfKey(fill->FillID);
            std::size_t i = hash & mask_;
            while (table_[i].fill != nullptr) i = (i + 1) & mask_;
            table_[i].hash = hash;
            table_[i].fill = fill.get();
        }
        // The fills in the order of the ids asked for (the corpus numbers them 7,300,000 + 3i).
        for (const auto& id : ids_) {
            byID_.push_back(corpus.Fills()[static_cast<std::size_t>((std::stol(id) - 7'300'000) / 3)].get());
        }
    }
    // One locked read of the i-th id's fill.
    template <bool Slot>
    void Read(std::size_t i) {
        const TFill* fill = nullptr;
        if constexpr (Slot) {
            const std::string_view id = ids_[i];
            const uint32_t hash = indexdetail::HashOfKey(id);
            for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
                const Entry& entry = table_[at];
                if (entry.hash == hash && entry.fill->FillID == id) {
                    fill = entry.fill;
                    break;
                }
            }
        } else {
            fill = byID_[i];
        }
        std::memcpy(copy_, static_cast<const void*>(fill), sizeof copy_);
        benchmark::DoNotOptimize(copy_);
        calls_.fetch_add(1, std::memory_order_acq_rel);
    }
    // `count` reads from the `at`-th id on, round and round.
    template <bool Slot>
    void Reads(std::size_t& at, int count) {
        for (int n = 0; n < count; ++n) {
            Read<Slot>(at);
            if (++at == ids_.size()) at = 0;
        }
    }

private:
    struct Entry {
        uint32_t hash = 0;
        const TFill* fill = nullptr;
        char rest[16] = {};
    };
    static_assert(sizeof(Entry) == 32);
    const std::vector<std::string>& ids_;
    std::vector<Entry, platform::TableAllocator<Entry>> table_;
    std::size_t mask_ = 0;
    std::vector<const TFill*> byID_;
    alignas(64) unsigned char copy_[sizeof(TFill)];
    std::atomic<uint64_t> calls_{0};
};

FloorTable& FloorTableOf(int n) {
    static std::map<int, std::unique_ptr<FloorTable>> tables;
    std::unique_ptr<FloorTable>& table = tables[n];
    if (!table) table = std::make_unique<FloorTable>(FillCorpusOf(n));
    return *table;
}

template <bool Slot>
void FloorLockedReads(benchmark::State& state) {
    FloorTable& table = FloorTableOf(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) table.Reads<Slot>(i, 1);
    SetCounters(state);
}
void BM_FloorSlotThenFill(benchmark::State& state) { FloorLockedReads<true>(state); }
void BM_FloorFillAlone(benchmark::State& state) { FloorLockedReads<false>(state); }

// The floor of the goal in the same alternating batches: rvGetFillByID at 100k and 1k
// and the slot-then-fill floor at 100k and 1k, 2,000 calls a batch, the four in turn,
// each pass starting with the next; each 1k batch after three untimed passes over its
// fills, as in BM_FillByIDBatches. Counters: "ratio" (our 100k / 1k), "floor" (1 + the
// floor's 100k - 1k time over our 1k time) and "memory" (our 100k - 1k time over the
// floor's), each the median of the passes'.
void BM_FillByIDFloorBatches(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kCalls = 2000;
    const FillCorpus& large = FillCorpusOf(100'000);
    const FillCorpus& small = FillCorpusOf(1'000);
    FloorTable& largeFloor = FloorTableOf(100'000);
    FloorTable& smallFloor = FloorTableOf(1'000);
    std::size_t next[4] = {};
    // Side k's calls: rvGetFillByID at 100k (0) and 1k (1), the floor at 100k (2) and 1k (3).
    const auto run = [&](int k, std::size_t& at, int count) {
        if (k < 2) {
            CallsByID(state, k == 0 ? large : small, at, count);
        } else {
            (k == 2 ? largeFloor : smallFloor).Reads<true>(at, count);
        }
    };
    // Side k's batch, its time per call.
    const auto batch = [&](int k) {
        if (k < 2) (k == 0 ? large : small).Publish();
        if (k % 2 == 1) {
            std::size_t warm = next[k];
            run(k, warm, 3 * static_cast<int>(small.IDs().size()));
        }
        const auto start = Clock::now();
        run(k, next[k], kCalls);
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
    };
    std::vector<double> ratios, floors, memory;
    int first = 0;
    for (auto _ : state) {
        double t[4];
        for (int j = 0; j < 4; ++j) {
            const int k = (first + j) % 4;
            t[k] = batch(k);
        }
        first = (first + 1) % 4;
        ratios.push_back(t[0] / t[1]);
        floors.push_back(1 + (t[2] - t[3]) / t[1]);
        memory.push_back((t[0] - t[1]) / (t[2] - t[3]));
    }
    state.counters["ratio"] = bench::MedianOf(ratios).value_or(0);
    state.counters["floor"] = bench::MedianOf(floors).value_or(0);
    state.counters["memory"] = bench::MedianOf(memory).value_or(0);
}

BENCHMARK(BM_GetFillByID)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FillByIDBatches)->Iterations(400);
BENCHMARK(BM_FillByIDFloorBatches)->Iterations(200);
BENCHMARK(BM_FloorSlotThenFill)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FloorFillAlone)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FloorCopyFill)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FloorFindFill)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kNanosecond);

void PrintFigures(const bench::RunFigures& figures) {
    using bench::RunFigures;
    const auto row = [](const char* name, int threads) {
        return std::string(name) + "/real_time/threads:" + std::to_string(threads);
    };
    const auto print = [](const std::string& what, std::optional<double> value, const char* goal, bool met) {
        if (!value) {
            std::printf("  %-58s  (rows missing)\n", what.c_str());
            return;
        }
        std::printf("  %-58s %6.2f  %s%s\n", what.c_str(), *value, goal,
                    *goal == '\0' ? "" : met ? ": met" : ": MISSED");
    };
    std::printf("\nPrice records, 1,000 contracts under a writer (items/s over all readers):\n");
    for (const char* name : {"BM_GetPriceForContract", "BM_GetPrice"}) {
        for (int threads : {1, 4}) {
            const std::string what = std::string(name) + " " + std::to_string(threads) + "r";
            // Time per record is the reciprocal of items/s: baseline items/s over ours.
            const auto format = figures.MedianRatio(row("BM_LockCopyAndFormat", threads), row(name, threads),
                                                    "items_per_second");
            print(what + " / lock+copy+to_chars (time)", format, "goal <= 2", format && *format <= 2);
            const auto copy =
                figures.MedianRatio(row("BM_LockAndCopy", threads), row(name, threads), "items_per_second");
            print(what + " / lock+copy (time)", copy, "", true);
        }
        const auto scaling = figures.MedianRatio(row(name, 4), row(name, 1), "items_per_second");
        print(std::string(name) + " 4 readers / 1 reader (items/s)", scaling, "goal >= 2.5",
              scaling && *scaling >= 2.5);
    }
    for (const char* name : {"BM_LockAndCopy", "BM_LockCopyAndFormat"}) {
        const auto scaling = figures.MedianRatio(row(name, 4), row(name, 1), "items_per_second");
        print(std::string("(") + name + " 4 readers / 1 reader)", scaling, "", true);
    }
    // Four readers find four free cores only on a quiet machine: the baseline's own
    // scaling in the same rounds shows what the machine allowed (1 scales as well as
    // formatting alone does).
    const auto scalingOverBaseline = [&](const char* name) -> std::optional<double> {
        const auto ours4 = figures.PerRound(row(name, 4), "items_per_second");
        const auto ours1 = figures.PerRound(row(name, 1), "items_per_second");
        const auto base4 = figures.PerRound(row("BM_LockCopyAndFormat", 4), "items_per_second");
        const auto base1 = figures.PerRound(row("BM_LockCopyAndFormat", 1), "items_per_second");
        const std::size_t rounds = ours4.size();
        if (rounds == 0 || ours1.size() != rounds || base4.size() != rounds || base1.size() != rounds) return {};
        std::vector<double> ratios;
        for (std::size_t i = 0; i < rounds; ++i) {
            if (ours1[i] <= 0 || base4[i] <= 0 || base1[i] <= 0) continue;
            ratios.push_back(ours4[i] / ours1[i] / (base4[i] / base1[i]));
        }
        return bench::MedianOf(ratios);
    };
    for (const char* name : {"BM_GetPriceForContract", "BM_GetPrice"}) {
        print(std::string("(") + name + " 4r/1r / lock+copy+to_chars 4r/1r)", scalingOverBaseline(name), "", true);
    }
    std::printf("\nFills:\n");
    const auto byID = figures.MedianRatio("BM_GetFillByID/100000", "BM_GetFillByID/1000", RunFigures::kRealTime);
    const char* batches = "BM_FillByIDBatches/iterations:400";
    const auto byIDBatches = figures.Median(batches, "ratio");
    print("rvGetFillByID 100k fills / 1k fills, alternating batches (time)", byIDBatches, "goal <= 2",
          byIDBatches && *byIDBatches <= 2);
    const auto a = figures.Median(batches, "a_ns"), b = figures.Median(batches, "b_ns");
    if (const auto spread = bench::SpreadOf(figures.PerRound(batches, "ratio")); a && b && spread) {
        std::printf("    %.1f / %.1f ns a call; rounds' ratios min / median / max %.2f %.2f %.2f\n", *a, *b,
                    spread->min, spread->median, spread->max);
    }
    print("(the same in whole rounds of each)", byID, "", true);
    print("(hash map floor: 100k / 1k)",
          figures.MedianRatio("BM_FloorFindFill/100000", "BM_FloorFindFill/1000", RunFigures::kRealTime), "", true);
    print("(rvGetFillByID 100k / floor 100k)",
          figures.MedianRatio("BM_GetFillByID/100000", "BM_FloorFindFill/100000", RunFigures::kRealTime), "", true);
    // What finding and reading a whole fill costs at all: beside the goal, that alone
    // at 100k over the export's whole call at 1k.
    print("(hash map + whole fill read: 100k / 1k)",
          figures.MedianRatio("BM_FloorCopyFill/100000", "BM_FloorCopyFill/1000", RunFigures::kRealTime), "", true);
    print("(hash map + whole fill read 100k / rvGetFillByID 1k)",
          figures.MedianRatio("BM_FloorCopyFill/100000", "BM_GetFillByID/1000", RunFigures::kRealTime), "", true);
    print("(rvGetFillByID 100k / hash map + whole fill read 100k)",
          figures.MedianRatio("BM_GetFillByID/100000", "BM_FloorCopyFill/100000", RunFigures::kRealTime), "", true);
    // The floor of the goal: the call's own cost at 1k plus the memory time that any
    // locked call waits for at 100k, the slot's and the fill's or the fill's alone.
    const auto floorOfGoal = [&](const char* floor) -> std::optional<double> {
        const auto ours = figures.PerRound("BM_GetFillByID/1000", RunFigures::kRealTime);
        const auto large = figures.PerRound(std::string(floor) + "/100000", RunFigures::kRealTime);
        const auto small = figures.PerRound(std::string(floor) + "/1000", RunFigures::kRealTime);
        if (ours.empty() || large.size() != ours.size() || small.size() != ours.size()) return {};
        std::vector<double> ratios;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] > 0) ratios.push_back(1 + (large[i] - small[i]) / ours[i]);
        }
        return bench::MedianOf(ratios);
    };
    print("(slot then whole fill, a locked step a call: 100k / 1k)",
          figures.MedianRatio("BM_FloorSlotThenFill/100000", "BM_FloorSlotThenFill/1000", RunFigures::kRealTime), "",
          true);
    print("(floor of the goal: 1 + its 100k - 1k time / rvGetFillByID 1k)", floorOfGoal("BM_FloorSlotThenFill"), "",
          true);
    print("(the same with the fill alone, its slot in the cache)", floorOfGoal("BM_FloorFillAlone"), "", true);
    const char* floorBatches = "BM_FillByIDFloorBatches/iterations:200";
    print("(floor of the goal, alternating batches of all four)", figures.Median(floorBatches, "floor"), "", true);
    print("(rvGetFillByID's 100k - 1k time / the floor's, the same batches)", figures.Median(floorBatches, "memory"),
          "", true);
    print("(rvGetFillByID 100k / 1k, the same batches)", figures.Median(floorBatches, "ratio"), "", true);
    std::printf("\nContracts (time per call, 100k / 1k):\n");
    print("rvGetContract",
          figures.MedianRatio("BM_GetContractByIndex/100000", "BM_GetContractByIndex/1000", RunFigures::kRealTime),
          "", true);
    print("rvGetContractByName",
          figures.MedianRatio("BM_GetContractByName/100000", "BM_GetContractByName/1000", RunFigures::kRealTime),
          "", true);
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrint(argc, argv, PrintFigures); }
