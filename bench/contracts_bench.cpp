// A download of contracts into an empty queue, as the host's reading thread makes
// it: field-list contract messages and classic 82 leg messages, framed and fed to
// the host link's receive path in 8 KB blocks (reassembly, parsing, the download
// trace, dispatch, decoding); then 83 deletes the same way, then look-ups by
// exchange, commodity and date. Counters:
//   contracts/s        contracts downloaded (or deleted, or looked up) per second
//   per n·log2 n       nanoseconds per contract over log2 n: flat while the download is O(n log n)
//   heap B/contract    heap bytes in use per contract after the download (allocator statistics)
//   priced B/contract  the same once every contract holds a price (its slot array made)
//   RSS B/contract     growth of the resident size per contract
//   slots B/priced     heap bytes per contract of one stored price (the slot array is made on first use)
// After the runs: per dialect, the time and memory of 100,000 contracts against their
// goals, and the growth of the time per n·log2 n from the smallest to the largest n.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "comms/receive.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/refdata.h"

namespace {

using namespace ruvo;

constexpr int kExchanges = 5;
constexpr int kCommodities = 100;  // spread over the exchanges
constexpr char kSoh = '\x01';

struct ContractName {
    std::string exchange, commodity, date, expiry;
};

std::vector<ContractName> Names(std::size_t n) {
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::vector<ContractName> names;
    names.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t commodity = i % kCommodities;
        const std::size_t series = i / kCommodities;  // futures months, then option strikes
        const std::size_t month = series % 120;
        ContractName name;
        name.exchange = "EXCH" + std::to_string(commodity % kExchanges);
        name.commodity = 'C' + std::to_string(commodity);
        name.date = std::string(kMonths[month % 12]) + std::to_string(25 + month / 12);
        if (series >= 120) name.date += " C " + std::to_string(series);
        const std::size_t m = month % 12 + 1;
        name.expiry = std::to_string(2025 + month / 12) + (m < 10 ? "0" : "") + std::to_string(m) + "15";
        names.push_back(std::move(name));
    }
    // The host sends them in no useful order.
    std::shuffle(names.begin(), names.end(), std::mt19937(42));
    return names;
}

void Field(std::string& out, const char* name, const std::string& value) {
    out.append(name).append("=").append(value).push_back(kSoh);
}

// A Quellor contract-date message of one leg, some 220 bytes.
std::string ContractFields(const ContractName& c, std::size_t sequence) {
    std::string body;
    Field(body, "Msg", "3658");
    Field(body, "Seq", std::to_string(sequence));
    Field(body, "Ex", c.exchange);
    Field(body, "C", c.commodity);
    Field(body, "CD", c.date);
    Field(body, "XD", c.expiry + "170000");
    Field(body, "LT", c.expiry + "120000");
    Field(body, "TSz", "0.01");
    Field(body, "TPP", "100");
    Field(body, "Mar", "2500");
    Field(body, "MkR", "MR" + std::to_string(sequence));
    Field(body, "ETe", "S");
    Field(body, "CS", "1");
    Field(body, "<SG", "1");
    Field(body, "X1", c.date.size() > 5 ? "C" : "F");
    Field(body, "X2", c.commodity);
    Field(body, "X3", c.date.substr(0, 5));
    Field(body, "X4", c.exchange);
    Field(body, "X5", "1");
    Field(body, "EG>", "1");
    return body;
}

std::string Padded(const std::string& text, std::size_t width) {
    std::string field = text.substr(0, width);
    field.resize(width, ' ');
    return field;
}

// A classic 82 (leg 1) or 83 body of 154 bytes.
std::string ContractBody(const ContractName& c, int code) {
    std::string body = code == 82 ? "0082" : "0083";
    body += Padded(c.exchange, 10) + Padded(c.commodity, 10) + Padded(c.date, 50) + Padded("1", 4);
    body += Padded(c.expiry, 8) + Padded(c.expiry, 8) + Padded("2500", 10);
    body += Padded(c.date.size() > 5 ? "C" : "F", 10) + Padded(c.commodity, 10) + Padded(c.date.substr(0, 5), 10);
    body += Padded(c.exchange, 10) + Padded("1", 10);
    return body;
}

struct Corpus {
    std::vector<ContractName> names;
    // Every frame one after the other, as the link delivers them.
    std::string fieldFrames;
    std::string addFrames;
    std::string deleteFrames;
};

void AppendFrame(std::string& stream, const std::string& body) {
    stream.push_back(static_cast<char>(body.size() >> 8));
    stream.push_back(static_cast<char>(body.size() & 0xFF));
    stream += body;
}

// The bytes in blocks of the size a socket read delivers.
void FeedHostLink(const std::string& stream) {
    constexpr std::size_t kBlock = 8192;
    const auto state = std::make_unique<TReceiveState>();
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    for (std::size_t at = 0; at < stream.size(); at += kBlock) {
        const std::size_t count = std::min(kBlock, stream.size() - at);
        CopyToMainBuffer(bytes + at, static_cast<int32_t>(count), psHost, *state);
    }
}

const Corpus& CorpusOf(std::size_t n) {
    static std::vector<std::pair<std::size_t, std::unique_ptr<Corpus>>> cache;
    for (const auto& [size, corpus] : cache) {
        if (size == n) return *corpus;
    }
    auto corpus = std::make_unique<Corpus>();
    corpus->names = Names(n);
    for (std::size_t i = 0; i < n; ++i) {
        AppendFrame(corpus->fieldFrames, ContractFields(corpus->names[i], i + 1));
        AppendFrame(corpus->addFrames, ContractBody(corpus->names[i], 82));
        AppendFrame(corpus->deleteFrames, ContractBody(corpus->names[i], 83));
    }
    cache.emplace_back(n, std::move(corpus));
    return *cache.back().second;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

std::size_t ResidentBytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A central object with its queues and the commodities of the corpus, in the
// initial download of a host of the dialect.
std::unique_ptr<TClassAPI> FreshCentralObject(bool quellor = false) {
    auto api = std::make_unique<TClassAPI>();
    api->QuellorMode = quellor;
    api->StartupRepository();
    GlobalAPI = api.get();
    for (int i = 0; i < kCommodities; ++i) {
        auto commodity = std::make_shared<TCommodity>();
        commodity->Name = 'C' + std::to_string(i);
        commodity->SetExchangeName("EXCH" + std::to_string(i % kExchanges));
        commodity->TickSize = 0.01;
        commodity->TicksPerPoint = 100;
        api->CommodityQ->Add(commodity);
    }
    api->Logon.InitialDownload = true;
    return api;
}

void Release(std::unique_ptr<TClassAPI>& api) {
    GlobalAPI = nullptr;
    api.reset();
    malloc_trim(0);
}

void SetDownloadCounters(benchmark::State& state, std::size_t n, std::size_t heapBytes, std::size_t pricedBytes,
                         std::size_t rssBytes) {
    state.counters["contracts/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["per n·log2 n"] = benchmark::Counter(
        static_cast<double>(n) * std::log2(static_cast<double>(n)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["heap B/contract"] = static_cast<double>(heapBytes) / static_cast<double>(n);
    state.counters["priced B/contract"] = static_cast<double>(pricedBytes) / static_cast<double>(n);
    state.counters["RSS B/contract"] = static_cast<double>(rssBytes) / static_cast<double>(n);
}

// Downloads the corpus into a fresh central object once per iteration; only the
// feeding is timed.
void RunDownload(benchmark::State& state, bool quellor) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Corpus& corpus = CorpusOf(n);
    std::size_t heap = 0, priced = 0, rss = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const std::size_t heapBefore = HeapInUse(), rssBefore = ResidentBytes();
        auto api = FreshCentralObject(quellor);
        state.ResumeTiming();
        FeedHostLink(quellor ? corpus.fieldFrames : corpus.addFrames);
        // The download is over once the queue is in key order: a first read by
        // position pays for whatever order the queue left to put back.
        benchmark::DoNotOptimize(api->ContractQ->Items(0));
        state.PauseTiming();
        if (api->ContractQ->ContractCount() != static_cast<int>(n)) state.SkipWithError("contracts missing");
        heap = HeapInUse() - heapBefore;
        rss = ResidentBytes() - rssBefore;
        for (const auto& item : api->ContractQ->Snapshot()) static_cast<TContractItem&>(*item).SetPrice(0, 1, 100.5);
        priced = HeapInUse() - heapBefore;
        Release(api);
        state.ResumeTiming();
    }
    SetDownloadCounters(state, n, heap, priced, rss);
}

void BM_FieldListDownload(benchmark::State& state) { RunDownload(state, true); }

void BM_ClassicDownload(benchmark::State& state) { RunDownload(state, false); }

void BM_ClassicDelete(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Corpus& corpus = CorpusOf(n);
    for (auto _ : state) {
        state.PauseTiming();
        auto api = FreshCentralObject();
        FeedHostLink(corpus.addFrames);
        state.ResumeTiming();
        FeedHostLink(corpus.deleteFrames);
        state.PauseTiming();
        if (api->ContractQ->ContractCount() != 0) state.SkipWithError("contracts left");
        Release(api);
        state.ResumeTiming();
    }
    state.counters["contracts/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FindContract(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Corpus& corpus = CorpusOf(n);
    auto api = FreshCentralObject();
    FeedHostLink(corpus.addFrames);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::size_t found = 0;
    for (auto _ : state) {
        for (std::size_t i : order) {
            const ContractName& c = corpus.names[i];
            found += api->ContractQ->FindContract(c.exchange, c.commodity, c.date) != nullptr;
        }
    }
    if (found != n * static_cast<std::size_t>(state.iterations())) state.SkipWithError("contract not found");
    state.counters["contracts/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
    Release(api);
}

// What the price slots cost: nothing for contracts that never get a price, one
// array for each that does.
void BM_PriceSlotsOnFirstUse(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Corpus& corpus = CorpusOf(n);
    auto api = FreshCentralObject();
    FeedHostLink(corpus.addFrames);
    const auto contracts = api->ContractQ->Snapshot();
    const std::size_t priced = n / 100;
    double perPriced = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const std::size_t before = HeapInUse();
        for (std::size_t i = 0; i < priced; ++i) static_cast<TContractItem&>(*contracts[i]).SetPrice(0, 1, 100.5);
        perPriced = static_cast<double>(HeapInUse() - before) / static_cast<double>(priced);
        state.PauseTiming();
        for (std::size_t i = 0; i < priced; ++i) static_cast<TContractItem&>(*contracts[i]).FreePrices();
        state.ResumeTiming();
    }
    state.counters["slots B/priced"] = perPriced;
    state.counters["priced"] = static_cast<double>(priced);
    Release(api);
}

#define DOWNLOAD_SIZES Arg(10'000)->Arg(30'000)->Arg(100'000)->Arg(300'000)->Unit(benchmark::kMillisecond)->Iterations(1)
BENCHMARK(BM_FieldListDownload)->DOWNLOAD_SIZES;
BENCHMARK(BM_ClassicDownload)->DOWNLOAD_SIZES;
BENCHMARK(BM_ClassicDelete)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FindContract)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PriceSlotsOnFirstUse)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

void PrintSummary(const bench::RunFigures& figures) {
    std::printf("\nDownloads (goals at 100,000: < 0.5 s, <= 1 KB/contract without prices; growth from "
                "10,000 to 300,000 per n·log2 n <= 1.5x)\n");
    for (const char* dialect : {"BM_FieldListDownload", "BM_ClassicDownload"}) {
        const auto name = [&](int n) { return std::string(dialect) + "/" + std::to_string(n) + "/iterations:1"; };
        const auto time = figures.Median(name(100'000), bench::RunFigures::kRealTime);
        const auto heap = figures.Median(name(100'000), "heap B/contract");
        const auto priced = figures.Median(name(100'000), "priced B/contract");
        const auto growth = figures.MedianRatio(name(300'000), name(10'000), "per n·log2 n");
        if (!time || !heap || !priced) continue;
        std::printf("  %-22s %7.3f s  %6.2f KB/contract, %6.2f KB/contract with prices", dialect, *time / 1000,
                    *heap / 1000, *priced / 1000);
        if (growth) std::printf("  growth %.2fx", *growth);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrint(argc, argv, PrintSummary, 3); }
