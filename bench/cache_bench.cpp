// The contracts cache file with 100,000 contracts of one leg, every reference field
// filled:
//   save: encoding plus the atomic write, against the atomic write of the same bytes;
//   load: reading the file, decoding and inserting into a contract queue with its
//         indexes, against reading it and a plain walk that decodes every field into
//         scratch values;
//   the raw read of the file (the floor), and the heap a loaded contract takes;
// and the start of a session with 100,000 contracts in either dialect (0 classic,
// 1 field list), through the exports, until the contracts are counted and a look-up by
// name finds the last of them:
//   from the cache files that the session before left, against the logon and full
//   download of the same contracts from a test host over 127.0.0.1, with the heap a
//   downloaded contract takes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/library.h"
#include "bench/bench_main.h"
#include "comms/connection.h"
#include "comms/download.h"
#include "engine/tick.h"
#include "model/cache.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/refdata.h"
#include "model/stream.h"
#include "model/timer.h"
#include "platform/files.h"
#include "ruvoapi.h"
#include "support/peer.h"
#include "support/refdata_fixture.h"

namespace {

using namespace ruvo;

constexpr int kContracts = 100'000;
constexpr int kCommodities = 100;

// A directory of the run's own, removed with what is in it when the program ends.
std::string Directory() {
    struct Scratch {
        std::string path;
        ~Scratch() {
            if (!path.empty()) std::filesystem::remove_all(path);
        }
    };
    static const Scratch dir = [] {
        char pattern[] = "/tmp/ruvo-cache-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        return made != nullptr ? Scratch{std::string(made) + "/"} : Scratch{};
    }();
    return dir.path.empty() ? std::string("/tmp/") : dir.path;
}

// A prefix and a number (GCC 12 misjudges a short literal + std::string).
std::string Named(const char* prefix, int number) {
    std::string out(prefix);
    out += std::to_string(number);
    return out;
}

// Every byte the heap has handed out, in its arenas or mapped on its own: the slabs of
// the contracts' pool (where a load makes its contracts) and large tables among them.
std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What a new process has: no page of the heap or of the contracts' pool touched, so
// that no load or start finds pages one before it touched. False while a contract of
// the pool is alive (its pages stay).
bool HandMemoryBack() {
    TContractItem::ReleasePooledContracts();
    malloc_trim(0);
    return TContractItem::PooledContracts() == 0;
}

// A central object with the commodities, made once; its contract queue is refilled.
// It is never the library's own (the start-up runs make and free that one): items
// reach it through a TItemOwnerScope.
TClassAPI& Central() {
    static TClassAPI* api = [] {
        SetClientPath(Directory());
        auto* made = new TClassAPI;
        TItemOwnerScope owner(*made);
        made->StartupRepository();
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
        TItemOwnerScope owner(Central());  // their commodities are the central object's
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
    TItemOwnerScope owner(Central());
    for (auto _ : state) {
        std::string bytes;
        EncodeContractsFile(contracts, bytes);
        if (!platform::WriteFileAtomically(Path(), bytes)) state.SkipWithError("cannot write");
    }
}

// Where the save's time goes: the encoding alone, into memory.
void BM_EncodeContracts(benchmark::State& state) {
    const auto& contracts = Contracts();
    TItemOwnerScope owner(Central());
    for (auto _ : state) {
        std::string bytes;
        EncodeContractsFile(contracts, bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void BM_AtomicWrite(benchmark::State& state) {
    const std::string& bytes = FileBytes();
    for (auto _ : state) {
        if (!platform::WriteFileAtomically(Path() + ".plain", bytes)) state.SkipWithError("cannot write");
    }
}

// The heap a loaded contract takes, as the last load found it.
std::atomic<double> gLoadedHeapPerContract{850};

void BM_LoadContracts(benchmark::State& state) {
    TClassAPI& api = Central();
    TItemOwnerScope owner(api);
    platform::WriteFileAtomically(Path(), FileBytes());
    std::size_t heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        api.ContractQ->Clear();
        if (!HandMemoryBack()) state.SkipWithError("pooled contracts still in use");
        const std::size_t before = HeapInUse();
        state.ResumeTiming();
        // Read and loaded as the contracts-file thread does.
        platform::FileBytes content;
        platform::ReadWholeFile(Path(), content);
        TStreamReader reader(content);
        const TLoadedCommodityScope commodities;
        api.ContractQ->LoadFromStream(reader, false);
        state.PauseTiming();
        content.Release();
        heap = HeapInUse() - before;
        if (api.ContractQ->ContractCount() != kContracts) state.SkipWithError("contracts missing");
        state.ResumeTiming();
    }
    state.counters["heap B/contract"] = static_cast<double>(heap) / kContracts;
    gLoadedHeapPerContract = static_cast<double>(heap) / kContracts;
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

// The first touch of as much fresh memory as a load leaves on the heap (the figure of
// the load before, or 850 B a contract): the page faults that no loader escapes, since
// the loaded contracts live in that memory.

void BM_FreshHeapTouch(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(gLoadedHeapPerContract.load() * kContracts);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (auto _ : state) {
        void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            state.SkipWithError("mmap");
            break;
        }
        auto* at = static_cast<volatile char*>(memory);
        for (std::size_t offset = 0; offset < bytes; offset += page) at[offset] = 1;
        state.PauseTiming();
        ::munmap(memory, bytes);
        state.ResumeTiming();
    }
}

// ---- The start of a session ---------------------------------------------------------

using test::PeerDialect;

const char* const kMonthNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::string ContractDate(int i) {
    const int series = i / kCommodities;
    std::string date = std::string(kMonthNames[series % 12]) + std::to_string(25 + series / 12);
    if (series >= 120) date += Named(" C ", series);
    return date;
}

// What the host serves: the exchanges, the commodities and the contracts, in the
// order of their numbers.
std::vector<test::FixtureItem> HostItems() {
    std::vector<test::FixtureItem> items;
    for (int e = 0; e < 5; ++e) {
        items.push_back({"exchange", {{"Name", Named("EXCH", e)}, {"QE", "Y"}, {"Cde", "N"}, {"Dcs", "2"},
                                      {"TicT", "E"}, {"RFQA", "N"}, {"RFQT", "N"}}});
    }
    for (int c = 0; c < kCommodities; ++c) {
        items.push_back({"commodity", {{"Exchange", Named("EXCH", c % 5)}, {"Name", Named("C", c)},
                                       {"Currency", "USD"}, {"Group", "F"}, {"OnePoint", "1000"},
                                       {"TicksPerPoint", "100"}, {"TickSize", "0.01"}}});
    }
    for (int i = 0; i < kContracts; ++i) {
        const int commodity = i % kCommodities, series = i / kCommodities;
        const std::string date = ContractDate(i), expiry = Named("20", 25 + series % 10) + "0615";
        items.push_back({"contract", {{"Exchange", Named("EXCH", commodity % 5)}, {"Commodity", Named("C", commodity)},
                                      {"Date", date}, {"Expiry", expiry}, {"LastTrade", expiry}, {"Margin", "2400"},
                                      {"Leg1", "F," + Named("C", commodity) + "," + date + "," +
                                                   Named("EXCH", commodity % 5) + ",1"}}});
    }
    return items;
}

// The download's frames one after the other, built once by the peer's own codec.
const std::string& DownloadStream(PeerDialect dialect) {
    static std::string streams[2];
    std::string& stream = streams[dialect == PeerDialect::FieldList ? 1 : 0];
    if (stream.empty()) {
        for (const std::string& body : test::ReferenceDownload(HostItems(), dialect)) stream += test::wire::Frame(body);
    }
    return stream;
}

// The host's side of the logon: accepted, then the whole download at once.
void ServeLogon(test::TestPeer& host, const test::PeerFrame& frame) {
    switch (frame.Code()) {
        case 88:
            host.SendClassic(69, {{"Status", "1"}, {"TraderAccount", "ACC1"}, {"StatusText", "Logon accepted"}});
            host.SendRaw(DownloadStream(PeerDialect::Classic));
            host.SendBody("00401         ");
            break;
        case 3361:
            host.SendFields({{"Msg", "3624"}, {"EnT", "K3Y"}});
            break;
        case 3362:
            host.SendFields({{"Msg", "3625"}, {"Txt", "Logon accepted"}, {"TA", "ACC1"}, {"Flg", "000000"}});
            host.SendRaw(DownloadStream(PeerDialect::FieldList));
            host.SendFields({{"Msg", "3620"}});
            break;
        default:
            break;
    }
}

std::atomic<bool> gDownloadComplete{false};
void RV_CALL OnDownloadComplete() { gDownloadComplete = true; }
void RV_CALL IgnoreNotice() {}
// The field-list logon's password encryption, which the TLS library gives a real
// session: this host reads no password.
int32_t EncryptNothing(const char*, const char*, int32_t, char* output, int32_t capacity) {
    if (capacity > 1) std::strcpy(output, "X");
    return 0;
}
void RV_CALL IgnoreRecord(const void*) {}

template <class Condition>
void WaitUntil(Condition done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what);
        std::this_thread::yield();
    }
}

// The session's end of the start: every contract counted and the last found by name,
// as rvCountContracts and rvGetContractByName find them (which answer only once a
// trader is logged on: the queue is asked itself). The look-up waits while the
// contracts file is read.
bool ContractsThere() {
    TClassAPI* api = API();
    if (api == nullptr) return false;
    const int last = kContracts - 1;
    return api->ContractQ->FindContract(Named("EXCH", last % kCommodities % 5), Named("C", last % kCommodities),
                                        ContractDate(last)) != nullptr &&
           api->ContractQ->ContractCount() == kContracts;
}

std::string SessionDirectory(PeerDialect dialect, const char* which) {
    std::string dir = Directory() + which + (dialect == PeerDialect::FieldList ? "-fields/" : "-classic/");
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

void RemoveCacheFiles(const std::string& dir) {
    for (const char* file : {kReferenceFileName, kContractsFileName, "logon.dat"}) platform::DeleteFile(dir + file);
}

// A session in `dir` that logs on to a test host and downloads the contracts; the
// seconds from the logon to the end, and the heap it took. It logs off, which leaves
// the cache files.
struct DownloadFigures {
    double seconds = 0;
    std::size_t heap = 0;
};
DownloadFigures DownloadSession(PeerDialect dialect, const std::string& dir) {
    static const bool loaded = [] {
        LibraryLoad();
        return true;
    }();
    (void)loaded;
    RemoveCacheFiles(dir);
    SetClientPath(dir);
    if (rvInitialise('C', RV_INTERFACE_VERSION, "Bench", "1.0", 0) != 0) throw std::runtime_error("rvInitialise");
    API()->ReadMemoryStatus = nullptr;
    API()->EncryptPasswordProc = &EncryptNothing;
    gDownloadComplete = false;
    // The callbacks rvReady asks for, and the end of the download.
    rvRegisterLinkStateCallback(RV_EVENT_HOST_LINK_STATE, IgnoreRecord);
    rvRegisterCallback(RV_EVENT_LOGON_STATUS, IgnoreNotice);
    rvRegisterCallback(RV_EVENT_FORCED_LOGOUT, IgnoreNotice);
    rvRegisterCallback(RV_EVENT_DATA_DOWNLOAD_COMPLETE, OnDownloadComplete);
    DownloadFigures figures;
    {
        test::OrderHostPeer host(dialect);
        host.OnFrame(ServeLogon);
        if (rvSetQuellor(dialect == PeerDialect::FieldList ? 'Y' : 'N') != 0 ||
            rvSetHostAddress("127.0.0.1", std::to_string(host.Port()).c_str()) != 0 ||
            rvSetPriceAddress("127.0.0.1", "1") != 0 || rvReady() != 0) {
            throw std::runtime_error("the links could not be set up");
        }
        API()->Timer->SetEnabled(false);
        std::shared_ptr<TConnection> link = Connection(*API(), psHost);
        if (!link) throw std::runtime_error("no host link");
        for (int i = 0; i < 3; ++i) OnTimer(*API());
        WaitUntil([&] { return link->SessionConnected.load(); }, "the host link did not connect");
        LogonStruct logon;
        std::memset(&logon, 0, sizeof logon);
        std::strncpy(logon.UserID, "TRADER1", sizeof logon.UserID - 1);
        std::strncpy(logon.Password, "SECRET1", sizeof logon.Password - 1);
        logon.Reset = 'Y';
        logon.Reports = 'N';
        malloc_trim(0);
        const std::size_t heapBefore = HeapInUse();
        const auto start = std::chrono::steady_clock::now();
        if (const int32_t result = rvLogOn(&logon); result != 0) throw std::runtime_error("rvLogOn " + std::to_string(result));
        // The field-list logon goes once the host's key has come with a handshake.
        if (dialect == PeerDialect::FieldList) OnTimer(*API());
        WaitUntil([] { return gDownloadComplete.load() && ContractsThere(); }, "the download did not end");
        figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.heap = HeapInUse() - heapBefore;
        link.reset();
        rvLogOff();
    }
    return figures;
}

// The cache files a download session left, made once per dialect.
const std::string& CacheDirectory(PeerDialect dialect) {
    static std::string dirs[2];
    std::string& dir = dirs[dialect == PeerDialect::FieldList ? 1 : 0];
    if (dir.empty()) {
        dir = SessionDirectory(dialect, "cached");
        DownloadSession(dialect, dir);
    }
    return dir;
}

PeerDialect DialectOf(const benchmark::State& state) {
    return state.range(0) == 1 ? PeerDialect::FieldList : PeerDialect::Classic;
}

void BM_StartFromCache(benchmark::State& state) {
    const std::string& dir = CacheDirectory(DialectOf(state));
    for (auto _ : state) {
        // A start is a new process's: the heap and the contracts' pool handed back
        // first, as the download's session has them, so that no start finds the pages
        // a row before it touched (the loads' contracts go too).
        state.PauseTiming();
        Central().ContractQ->Clear();
        if (!HandMemoryBack()) state.SkipWithError("pooled contracts still in use");
        state.ResumeTiming();
        SetClientPath(dir);
        if (rvInitialise('C', RV_INTERFACE_VERSION, "Bench", "1.0", 0) != 0) state.SkipWithError("rvInitialise");
        WaitUntil(ContractsThere, "the cache did not bring the contracts");
        state.PauseTiming();
        // No logon in this run: the files stay as they are.
        rvLogOff();
        state.ResumeTiming();
    }
}

void BM_StartByDownload(benchmark::State& state) {
    const PeerDialect dialect = DialectOf(state);
    const std::string dir = SessionDirectory(dialect, "downloaded");
    SetDownloadPause(0);  // the host's pause before the end of the download is no work of ours
    DownloadFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        figures = DownloadSession(dialect, dir);
        state.ResumeTiming();
        state.SetIterationTime(figures.seconds);
    }
    SetDownloadPause(1000);
    state.counters["heap B/contract"] = static_cast<double>(figures.heap) / kContracts;
}

BENCHMARK(BM_SaveContracts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtomicWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeContracts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadContracts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshHeapTouch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartFromCache)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StartByDownload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void PrintSummary(const bench::RunFigures& figures) {
    const auto save = figures.MedianRatio("BM_SaveContracts", "BM_AtomicWrite", bench::RunFigures::kRealTime);
    const auto load = figures.MedianRatio("BM_LoadContracts", "BM_ReadAndWalk", bench::RunFigures::kRealTime);
    const auto floor = figures.Median("BM_RawRead", bench::RunFigures::kRealTime);
    const auto heap = figures.Median("BM_LoadContracts", "heap B/contract");
    std::printf("\nRuvoCont.dat with %d contracts, %zu bytes\n", kContracts, FileBytes().size());
    if (save) std::printf("  save / atomic write of the same bytes   %.2fx (goal <= 2)\n", *save);
    if (const auto encode = figures.Median("BM_EncodeContracts", bench::RunFigures::kRealTime)) {
        if (const auto write = figures.Median("BM_AtomicWrite", bench::RunFigures::kRealTime)) {
            std::printf("  encoding alone %.2f ms, atomic write %.2f ms\n", *encode, *write);
        }
    }
    if (load) std::printf("  load / read and plain walk              %.2fx (goal <= 2)\n", *load);
    if (floor) std::printf("  raw read of the file                    %.2f ms\n", *floor);
    if (const auto touch = figures.Median("BM_FreshHeapTouch", bench::RunFigures::kRealTime)) {
        std::printf("  first touch of the heap a load takes    %.2f ms (floor of the load beyond the read)\n", *touch);
    }
    if (const auto walk = figures.Median("BM_ReadAndWalk", bench::RunFigures::kRealTime)) {
        std::printf("  read and plain walk                     %.2f ms\n", *walk);
    }
    if (const auto loaded = figures.Median("BM_LoadContracts", bench::RunFigures::kRealTime)) {
        std::printf("  load                                    %.2f ms\n", *loaded);
    }
    // What no load escapes: the plain walk's reading and decoding, and the first touch
    // of the heap that the loaded contracts take.
    if (const auto walk = figures.Median("BM_ReadAndWalk", bench::RunFigures::kRealTime)) {
        if (const auto touch = figures.Median("BM_FreshHeapTouch", bench::RunFigures::kRealTime)) {
            std::printf("  floor of the load (read and plain walk, first touch of the heap) %.2f ms: %.2fx\n",
                        *walk + *touch, (*walk + *touch) / *walk);
        }
    }
    if (heap) std::printf("  heap after a load                       %.0f B/contract\n", *heap);
    std::printf("\nStart-up with %d contracts until counted and found by name (goal from the cache <= 0.25x)\n",
                kContracts);
    for (const int dialect : {0, 1}) {
        const std::string cache = "BM_StartFromCache/" + std::to_string(dialect) + "/iterations:1";
        const std::string download = "BM_StartByDownload/" + std::to_string(dialect) + "/iterations:1/manual_time";
        const auto cached = figures.Median(cache, bench::RunFigures::kRealTime);
        const auto downloaded = figures.Median(download, bench::RunFigures::kRealTime);
        const auto ratio = figures.MedianRatio(cache, download, bench::RunFigures::kRealTime);
        const auto heapDownloaded = figures.Median(download, "heap B/contract");
        if (!cached || !downloaded || !ratio) continue;
        std::printf("  %-10s from the cache %7.1f ms, logon and download %7.1f ms: %.2fx", dialect == 1 ? "field list" : "classic",
                    *cached, *downloaded, *ratio);
        if (heapDownloaded) std::printf("; heap after the download %.0f B/contract", *heapDownloaded);
        std::printf("\n");
        // What no start from the cache escapes: reading the file and first touching the
        // heap that its contracts take.
        const auto touch = figures.Median("BM_FreshHeapTouch", bench::RunFigures::kRealTime);
        if (floor && touch) {
            std::printf("  %-10s floor of the start from the cache (raw read and first touch of the heap) %.1f ms: %.2fx\n",
                        dialect == 1 ? "field list" : "classic", *floor + *touch, (*floor + *touch) / *downloaded);
        }
        // The load's floor as well (the plain walk decodes every field, which a loader
        // that passes over empty texts at once need not), against the same download.
        const auto walk = figures.Median("BM_ReadAndWalk", bench::RunFigures::kRealTime);
        if (walk && touch) {
            std::printf("  %-10s the load's floor (read and plain walk, first touch of the heap) %.1f ms: %.2fx\n",
                        dialect == 1 ? "field list" : "classic", *walk + *touch, (*walk + *touch) / *downloaded);
        }
        // A round whose start follows a download finds the heap that download trimmed
        // and first touches every page its contracts take; one that follows another
        // start reuses the pages that start freed. The rounds show which was which.
        std::printf("  %-10s the rounds from the cache:", dialect == 1 ? "field list" : "classic");
        for (const double round : figures.PerRound(cache, bench::RunFigures::kRealTime)) std::printf(" %.0f", round);
        std::printf(" ms\n");
    }
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrint(argc, argv, PrintSummary, 5); }
