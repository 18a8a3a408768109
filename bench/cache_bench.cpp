// The contracts cache file with 100,000 contracts of one leg, every reference field
// filled:
//   save: encoding plus the atomic write, against the atomic write of the same bytes;
//   load: reading the file, decoding and inserting into a contract queue with its
//         indexes, against reading it and a plain walk that decodes every field into
//         scratch values;
//   the raw read of the file (the floor), and the heap a loaded contract takes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "model/cache.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/refdata.h"
#include "model/stream.h"
#include "platform/files.h"

namespace {

using namespace ruvo;

constexpr int kContracts = 100'000;
constexpr int kCommodities = 100;

std::string Directory() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/ruvo-cache-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp") + "/";
    }();
    return dir;
}

// A prefix and a number (GCC 12 misjudges a short literal + std::string).
std::string Named(const char* prefix, int number) {
    std::string out(prefix);
    out += std::to_string(number);
    return out;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// A central object with the commodities, made once; its contract queue is refilled.
TClassAPI& Central() {
    static TClassAPI* api = [] {
        SetClientPath(Directory());
        auto* made = new TClassAPI;
        made->StartupRepository();
        GlobalAPI = made;
        for (int c = 0; c < kCommodities; ++c) {
            auto commodity = std::make_shared<TCommodity>();
            commodity->Name = Named("C", c);
            commodity->SetExchangeName(Named("EXCH", c % 5));
            commodity->Currency.Set("USD");
            made->CommodityQ->Add(commodity);
        }
        return made;
    }();
    return *api;
}

std::vector<TIndexList::ItemPtr> MakeContracts() {
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::vector<TIndexList::ItemPtr> contracts;
    contracts.reserve(kContracts);
    for (int i = 0; i < kContracts; ++i) {
        const int commodity = i % kCommodities, series = i / kCommodities;
        auto contract = std::make_shared<TContractItem>();
        contract->SetExchangeStr(Named("EXCH", commodity % 5));
        contract->SetCommodityStr(Named("C", commodity));
        std::string date = std::string(kMonths[series % 12]) + std::to_string(25 + series / 12);
        if (series >= 120) date += Named(" C ", series);
        contract->SetContractDate(date);
        contract->SetExpiryDate(Named("20", 25 + series % 10) + "0615");
        contract->SetLastTradeDate(Named("20", 25 + series % 10) + "0614");
        contract->SetMargin("2400");
        contract->SetMarginRequired(2400);
        contract->SetLegs(1);
        contract->SetLegField(1, 1, "F");
        contract->SetLegField(1, 2, contract->CommodityStr());
        contract->SetLegField(1, 3, date);
        contract->SetLegField(1, 4, contract->ExchangeStr());
        contract->SetLegField(1, 5, "1");
        contract->SetTickSize(0.01);
        contract->SetTicksPerPoint(100);
        contract->SetMarketReference(Named("MR", i));
        contract->SetESATemplate('E');
        contract->SetContractType("F");
        contract->SetPrice(29, 0, 97.5 + i % 100);
        contracts.push_back(std::move(contract));
    }
    return contracts;
}

// In the queue's order, as the writer finds them.
const std::vector<TIndexList::ItemPtr>& Contracts() {
    static const std::vector<TIndexList::ItemPtr> contracts = [] {
        TContractQ queue;
        for (TIndexList::ItemPtr& contract : MakeContracts()) queue.Add(std::move(contract));
        return queue.Snapshot();
    }();
    return contracts;
}

const std::string& FileBytes() {
    static const std::string bytes = [] {
        std::string out;
        EncodeContractsFile(Contracts(), out);
        return out;
    }();
    return bytes;
}

std::string Path() { return Directory() + kContractsFileName; }

void BM_SaveContracts(benchmark::State& state) {
    const auto& contracts = Contracts();
    for (auto _ : state) {
        std::string bytes;
        EncodeContractsFile(contracts, bytes);
        if (!platform::WriteFileAtomically(Path(), bytes)) state.SkipWithError("cannot write");
    }
}

void BM_AtomicWrite(benchmark::State& state) {
    const std::string& bytes = FileBytes();
    for (auto _ : state) {
        if (!platform::WriteFileAtomically(Path() + ".plain", bytes)) state.SkipWithError("cannot write");
    }
}

void BM_LoadContracts(benchmark::State& state) {
    TClassAPI& api = Central();
    platform::WriteFileAtomically(Path(), FileBytes());
    std::size_t heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        api.ContractQ->Clear();
        malloc_trim(0);
        const std::size_t before = HeapInUse();
        state.ResumeTiming();
        std::string content;
        platform::ReadWholeFile(Path(), content);
        TStreamReader reader(content);
        api.ContractQ->LoadFromStream(reader, false);
        state.PauseTiming();
        content.clear();
        content.shrink_to_fit();
        heap = HeapInUse() - before;
        if (api.ContractQ->ContractCount() != kContracts) state.SkipWithError("contracts missing");
        state.ResumeTiming();
    }
    state.counters["heap B/contract"] = static_cast<double>(heap) / kContracts;
}

// The plain walk: every field of the item decoded into scratch values, by the
// property order of the stream.
void BM_ReadAndWalk(benchmark::State& state) {
    platform::WriteFileAtomically(Path(), FileBytes());
    for (auto _ : state) {
        std::string content;
        platform::ReadWholeFile(Path(), content);
        TStreamReader reader(content);
        StreamReadVarInt(reader);
        const int32_t count = StreamReadVarInt(reader);
        double number = 0;
        std::size_t text = 0;
        int64_t integer = 0;
        for (int32_t i = 0; i < count; ++i) {
            // AtBestBid AtBestOffer CommodityStr ESATemplate ExchangeStr ExpiryDate
            // FirstFillPrice FirstFillPriceEntered GTStatus LastBuyer LastFillPrice
            // LastFillPriceEntered LastSeller LastTradeDate Legs Margin MarginRequired
            // MarketReference MarketSubscriptionCount TickSize TicksPerPoint
            number += StreamReadExtended(reader) + StreamReadExtended(reader);
            text += StreamReadText(reader).size();
            integer += reader.ReadByte();
            text += StreamReadText(reader).size() + StreamReadText(reader).size();
            number += StreamReadExtended(reader);
            integer += StreamReadVarInt(reader) + StreamReadVarInt(reader);
            text += StreamReadText(reader).size();
            number += StreamReadExtended(reader);
            integer += StreamReadVarInt(reader);
            text += StreamReadText(reader).size() + StreamReadText(reader).size();
            integer += StreamReadVarInt(reader);
            text += StreamReadText(reader).size();
            number += StreamReadExtended(reader);
            text += StreamReadText(reader).size();
            integer += StreamReadVarInt(reader);
            number += StreamReadExtended(reader);
            integer += StreamReadVarInt(reader);
            // Slot 29, the reference, the 80 leg texts.
            number += StreamReadExtended(reader);
            for (int t = 0; t < 83; ++t) text += StreamReadText(reader).size();
        }
        benchmark::DoNotOptimize(number);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(integer);
    }
}

void BM_RawRead(benchmark::State& state) {
    platform::WriteFileAtomically(Path(), FileBytes());
    for (auto _ : state) {
        std::string content;
        platform::ReadWholeFile(Path(), content);
        benchmark::DoNotOptimize(content.data());
    }
}

BENCHMARK(BM_SaveContracts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtomicWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadContracts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);

void PrintSummary(const bench::RunFigures& figures) {
    const auto save = figures.MedianRatio("BM_SaveContracts", "BM_AtomicWrite", bench::RunFigures::kRealTime);
    const auto load = figures.MedianRatio("BM_LoadContracts", "BM_ReadAndWalk", bench::RunFigures::kRealTime);
    const auto floor = figures.Median("BM_RawRead", bench::RunFigures::kRealTime);
    const auto heap = figures.Median("BM_LoadContracts", "heap B/contract");
    std::printf("\nRuvoCont.dat with %d contracts, %zu bytes\n", kContracts, FileBytes().size());
    if (save) std::printf("  save / atomic write of the same bytes   %.2fx (goal <= 2)\n", *save);
    if (load) std::printf("  load / read and plain walk              %.2fx (goal <= 2)\n", *load);
    if (floor) std::printf("  raw read of the file                    %.2f ms\n", *floor);
    if (heap) std::printf("  heap after a load                       %.0f B/contract\n", *heap);
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrint(argc, argv, PrintSummary, 5); }
