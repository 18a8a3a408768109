// The price hot path: price arrays (84) for 1,000 contracts, every number field
// filled, fed through the price link's receive path in 8 KB blocks as the socket
// hands them over, decoded into the contracts' slots and queued as ticker and price
// events, which the library's own callback thread delivers to a procedure that
// counts them.
//
//   BM_SlotsOnly        reassembly, decode and slot writes (events off, as during
//                       the initial download)
//   BM_Reference        the yardstick of BM_SlotsOnly, written here: the same
//                       blocks reassembled, each frame split at its fixed offsets,
//                       std::from_chars of every number field, one hash look-up of
//                       the contract's names and the values stored into a plain
//                       array under a plain mutex
//   BM_Memchr           a memchr scan of the same bytes: the physical floor
//   BM_EndToEnd         the whole path to the counting procedure: price updates per
//                       second, callback-thread wake-ups per update
//   BM_ArrivalToCallback one frame at a time to an idle callback thread: the median
//                       and 99th percentile from the frame's arrival to its callback
//   BM_SocketToCallback a peer on 127.0.0.1 sends one frame at a time through a real
//                       socket to a price link connection; the time from the send to
//                       the callback, median and 99th percentile
//   BM_HeldOrders       BM_SlotsOnly/0 with the held orders' last-trade check in place:
//                       /0 no held orders, /1 1,000 held orders on 10 contracts the
//                       stream does not trade, /2 100 held orders that no trade of the
//                       stream triggers on every contract it trades
//   BM_SlotsByReferenceBatches, BM_HeldOrdersBatches
//                       BM_SlotsOnly/500 against BM_Reference, and BM_HeldOrders/1
//                       against /0, in alternating batches of one pass of the stream
//                       each: the goals' rows
//   BM_SocketToRecv     the same bytes to a plain thread blocked in recv: the time
//                       from the send to its return. Both run with the next frame sent
//                       as soon as the last one arrived (/0) and after a pause that lets
//                       every receiver fall asleep (/1)
//   BM_SocketInterleaved BM_SocketToCallback and BM_SocketToRecv in one run, in
//                       alternating batches of 200 hops: the goal's rows
//   BM_SocketToHandOff  the floor of any reader that must hand its frames to another
//                       thread (as the library hands events to its callback thread):
//                       the same bytes to a plain thread blocked in recv, which passes
//                       each frame to a second thread asleep on a condition variable;
//                       the time from the send to the second thread's wake-up, after
//                       the same pause (/1)
//
// Per frame the counters also show heap allocations in steady state and the clock
// reads the library asks for (the slot time once; the traceback a stamp for each of
// its entries, which BM_SlotsOnly/0 leaves out by emptying the traceback), counted
// in one untimed pass through a counting clock: the timed runs read the system
// clock, as the library does. The ratios to the reference are printed after the run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "api/delivery.h"
#include "api/library.h"
#include "bench/bench_main.h"
#include "bench/counting_new.h"
#include "bench/loopback.h"
#include "comms/connection.h"
#include "comms/receive.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/fieldslist.h"
#include "engine/held_orders.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "platform/clock.h"
#include "ruvoapi.h"

namespace {

constexpr int kContracts = 1000;
constexpr int kRounds = 4;  // updates of each contract per stream
constexpr int kFrames = kContracts * kRounds;
constexpr std::size_t kBlock = 8192;

// The system clock, counting its wall-time reads; installed only to count them.
class CountingClock final : public ruvo::platform::Clock {
public:
    int64_t UtcMillis() const override {
        reads.fetch_add(1, std::memory_order_relaxed);
        return ruvo::platform::SystemClock().UtcMillis();
    }
    int64_t MonotonicMillis() const override { return ruvo::platform::SystemClock().MonotonicMillis(); }
    int64_t LocalOffsetMillis(int64_t utc) const override {
        return ruvo::platform::SystemClock().LocalOffsetMillis(utc);
    }
    mutable std::atomic<int64_t> reads{0};
};
CountingClock gClock;

std::atomic<uint64_t> gPriceEvents{0};
std::atomic<int64_t> gLastDelivery{0};

int64_t NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RV_CALL CountPrice(const void*) {
    gLastDelivery.store(NowNanos(), std::memory_order_relaxed);
    gPriceEvents.fetch_add(1, std::memory_order_release);
}
void RV_CALL IgnoreTicker(const void*) {}

std::string DateOf(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "C%04d", i);
    return text;
}

void Put(std::string& body, std::size_t at, const std::string& text) { body.replace(at, text.size(), text); }

std::string Frame(const std::string& body) {
    std::string frame(2, '\0');
    frame[0] = static_cast<char>(body.size() >> 8);
    frame[1] = static_cast<char>(body.size() & 0xFF);
    return frame + body;
}

// The number fields of a price array, 11 bytes each: bid, offer, last, then the
// other prices; the volumes of bid, offer, last, slot 28, the total and the rest.
constexpr std::size_t kPricesAt[] = {94, 105, 116, 127, 138, 149, 160, 248, 270};
constexpr std::size_t kVolumesAt[] = {204, 215, 237, 171, 226, 259, 281, 292};
constexpr std::size_t kNumberWidth = 11;

// Round r of contract i, every number field filled: bid, offer and last move every
// round, so that every frame raises a ticker and a price event.
std::string PriceArray(int i, int r) {
    std::string body = "0084" + std::string(310, ' ');
    Put(body, 4, "BENCHX");
    Put(body, 14, "FDAX");
    Put(body, 24, DateOf(i));
    Put(body, 74, std::string(19, '0'));
    const int tick = (r * 7 + i) % 40;
    char text[16];
    for (std::size_t k = 0; k < std::size(kPricesAt); ++k) {
        std::snprintf(text, sizeof text, "%d.%02d", 18890 + tick + static_cast<int>(k), 25 * (r % 4));
        Put(body, kPricesAt[k], text);
    }
    for (std::size_t k = 0; k < std::size(kVolumesAt); ++k) {
        Put(body, kVolumesAt[k], std::to_string(10 + r + static_cast<int>(k) * 97));
    }
    return Frame(body);
}

const std::string& Stream() {
    static const std::string stream = [] {
        std::string s;
        for (int r = 0; r < kRounds; ++r) {
            for (int i = 0; i < kContracts; ++i) s += PriceArray(i, r);
        }
        return s;
    }();
    return stream;
}

// The library initialised in a scratch directory, with 1,000 contracts and the two
// procedures registered.
struct Library {
    Library() {
        char dir[] = "/tmp/prices_benchXXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        ruvo::LibraryLoad();
        ruvo::SetClientPath(std::string(dir) + "/");
        rvInitialise('C', RV_INTERFACE_VERSION, "Bench", "1.0", 0);
        rvRegisterPriceCallback(RV_EVENT_PRICE_UPDATE, CountPrice);
        rvRegisterTickerCallback(RV_EVENT_TICKER_UPDATE, IgnoreTicker);
        ruvo::TClassAPI* api = ruvo::API();
        api->ReadMemoryStatus = nullptr;
        const ruvo::TFieldsList none;
        for (int i = 0; i < kContracts; ++i) api->ContractQ->AddFromFields("BENCHX", "FDAX", none, DateOf(i));
    }
};

ruvo::TClassAPI& Api() {
    static Library library;
    return *ruvo::API();
}

void Feed(const std::string& stream, ruvo::TReceiveState& state) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    for (std::size_t pos = 0; pos < stream.size(); pos += kBlock) {
        const std::size_t n = std::min(kBlock, stream.size() - pos);
        ruvo::CopyToMainBuffer(bytes + pos, static_cast<int32_t>(n), ruvo::psPriceFeed, state);
    }
}

void WaitForPriceEvents(uint64_t count) {
    while (gPriceEvents.load(std::memory_order_acquire) < count) std::this_thread::yield();
}

struct Totals {
    int64_t allocations;
    ruvo::CallbackQueue::Stats queue;
    static Totals Now() { return {gAllocations.load(), ruvo::CallbackQueueStats()}; }
};

// The wall-clock reads per frame of one more pass of `feed` (which feeds kFrames).
template <typename Feed>
double ClockReadsPerFrame(Feed&& feed) {
    ruvo::platform::SetClock(&gClock);
    const int64_t before = gClock.reads.load();
    feed();
    const int64_t reads = gClock.reads.load() - before;
    ruvo::platform::SetClock(nullptr);
    return static_cast<double>(reads) / kFrames;
}

void PerFrameCounters(benchmark::State& st, const Totals& before, double frames, double clockReads) {
    const Totals after = Totals::Now();
    st.counters["allocs/frame"] = static_cast<double>(after.allocations - before.allocations) / frames;
    st.counters["clock_reads/frame"] = clockReads;
    st.counters["ns/frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The stream into the slots, with that many traceback ring entries.
void RunSlots(benchmark::State& st, int traceDepth) {
    ruvo::TClassAPI& api = Api();
    ruvo::SetTraceDepth(traceDepth);
    api.Logon.InitialDownload = true;  // slots written, no events queued
    ruvo::TReceiveState state;
    Feed(Stream(), state);
    const double clockReads = ClockReadsPerFrame([&] { Feed(Stream(), state); });
    const Totals before = Totals::Now();
    for (auto _ : st) Feed(Stream(), state);
    const double frames = static_cast<double>(st.iterations()) * kFrames;
    PerFrameCounters(st, before, frames, clockReads);
    st.SetItemsProcessed(static_cast<int64_t>(frames));
    api.Logon.InitialDownload = false;
    ruvo::SetTraceDepth(ruvo::kTraceDepth);
}

// range(0): traceback ring entries (500 as the library runs, 0 to leave its stamps out).
void BM_SlotsOnly(benchmark::State& st) { RunSlots(st, static_cast<int>(st.range(0))); }

// ---- Held orders ---------------------------------------------------------------

constexpr int kQuietContracts = 10;

// Buy stops far above any price of the stream: held, never released.
void HoldOrders(ruvo::TClassAPI& api, int held, int firstContract, int contracts) {
    const std::shared_ptr<ruvo::TOrderTypeItem> type =
        api.OrderTypeQ->FindOrAdd("BENCHX", "SynStop", {ruvo::otSyntheticStop, false, 1, "01"});
    ruvo::TOrderQ& queue = *api.OrderQ;
    ruvo::TListLock lock(queue);
    for (int n = 0; n < held; ++n) {
        auto state = ruvo::TOrderItem::MakeShared();
        state->ID.Set(api.NewSyntheticOrderID());
        state->Status = ruvo::osHeldOrder;
        state->BuySell = ruvo::TPurchase::Buy;
        state->Price = 1e9;
        state->TargetLots = 1;
        state->OrderType = type;
        state->Contract = api.ContractQ->FindContract("BENCHX", "FDAX", DateOf(firstContract + n % contracts));
        if (!state->Contract || !queue.Add(state)) std::abort();
        queue.TakeHeldOrder(*state);
    }
}

// The contracts that the stream does not trade, and the check installed.
void PrepareHeldOrders(ruvo::TClassAPI& api) {
    for (int i = 0; i < kQuietContracts; ++i) {
        if (!api.ContractQ->FindContract("BENCHX", "FDAX", DateOf(kContracts + i))) {
            api.ContractQ->AddFromFields("BENCHX", "FDAX", ruvo::TFieldsList(), DateOf(kContracts + i));
        }
    }
    ruvo::InstallHeldOrders();
}

// range(0): 0 none, 1 on quiet contracts, 2 on every traded contract.
void BM_HeldOrders(benchmark::State& st) {
    ruvo::TClassAPI& api = Api();
    PrepareHeldOrders(api);
    if (st.range(0) == 1) HoldOrders(api, 1000, kContracts, kQuietContracts);
    if (st.range(0) == 2) HoldOrders(api, 100 * kContracts, 0, kContracts);
    // The check alone: the synthetic-price trace line, on by default, is a trace line
    // per last trade of a contract with held orders.
    ruvo::SyntheticTrace = false;
    RunSlots(st, 0);
    ruvo::SyntheticTrace = true;
    api.OrderQ->Clear();
}

// ---- The reference decoder ----------------------------------------------------

class ReferenceDecoder {
public:
    ReferenceDecoder() {
        for (int i = 0; i < kContracts; ++i) {
            std::string body = PriceArray(i, 0).substr(2);
            contracts_.emplace(body.substr(4, kNamesWidth), std::make_unique<Slots>());
        }
    }
    // The same reassembly a socket's blocks need: a frame cut by a block's end is
    // kept until the rest comes.
    void Feed(const uint8_t* bytes, std::size_t count) {
        while (count > 0) {
            if (partial_.empty() && count >= 2) {
                const std::size_t size = static_cast<std::size_t>(bytes[0]) << 8 | bytes[1];
                if (count >= 2 + size) {
                    Decode(std::string_view(reinterpret_cast<const char*>(bytes) + 2, size));
                    bytes += 2 + size;
                    count -= 2 + size;
                    continue;
                }
            }
            partial_.push_back(static_cast<char>(*bytes++));
            --count;
            if (partial_.size() >= 2) {
                const std::size_t size = static_cast<std::size_t>(static_cast<uint8_t>(partial_[0])) << 8 |
                                         static_cast<uint8_t>(partial_[1]);
                if (partial_.size() == 2 + size) {
                    Decode(std::string_view(partial_).substr(2));
                    partial_.clear();
                }
            }
        }
    }
    uint64_t Decoded() const { return decoded_; }

private:
    static constexpr std::size_t kNamesAt = 4, kNamesWidth = 70;  // exchange, commodity, date
    struct Slots {
        std::mutex lock;
        double price[std::size(kPricesAt)] = {};
        int32_t volume[std::size(kVolumesAt)] = {};
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    template <typename Number>
    static Number Read(std::string_view body, std::size_t at) {
        const char* first = body.data() + at;
        const char* last = first + kNumberWidth;
        while (first < last && *first == ' ') ++first;
        Number value{};
        std::from_chars(first, last, value);
        return value;
    }

    void Decode(std::string_view body) {
        if (body.size() < 303) return;
        const auto found = contracts_.find(body.substr(kNamesAt, kNamesWidth));
        if (found == contracts_.end()) return;
        double prices[std::size(kPricesAt)];
        int32_t volumes[std::size(kVolumesAt)];
        for (std::size_t k = 0; k < std::size(kPricesAt); ++k) prices[k] = Read<double>(body, kPricesAt[k]);
        for (std::size_t k = 0; k < std::size(kVolumesAt); ++k) volumes[k] = Read<int32_t>(body, kVolumesAt[k]);
        Slots& slots = *found->second;
        {
            std::lock_guard guard(slots.lock);
            std::memcpy(slots.price, prices, sizeof prices);
            std::memcpy(slots.volume, volumes, sizeof volumes);
        }
        ++decoded_;
    }

    std::unordered_map<std::string, std::unique_ptr<Slots>, Hash, std::equal_to<>> contracts_;
    std::string partial_;
    uint64_t decoded_ = 0;
};

// The stream into the reference decoder in the blocks the library gets.
void FeedReference(const std::string& stream, ReferenceDecoder& decoder) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    for (std::size_t pos = 0; pos < stream.size(); pos += kBlock) {
        decoder.Feed(bytes + pos, std::min(kBlock, stream.size() - pos));
    }
}

void BM_Reference(benchmark::State& st) {
    const std::string& stream = Stream();
    ReferenceDecoder decoder;
    const auto feed = [&] { FeedReference(stream, decoder); };
    feed();
    for (auto _ : st) feed();
    if (decoder.Decoded() != static_cast<uint64_t>(st.iterations() + 1) * kFrames) st.SkipWithError("frames lost");
    const double frames = static_cast<double>(st.iterations()) * kFrames;
    st.counters["ns/frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.SetItemsProcessed(static_cast<int64_t>(frames));
}

void BM_Memchr(benchmark::State& st) {
    const std::string& stream = Stream();
    for (auto _ : st) {
        for (std::size_t pos = 0; pos < stream.size(); pos += kBlock) {
            benchmark::DoNotOptimize(std::memchr(stream.data() + pos, 0xFF, std::min(kBlock, stream.size() - pos)));
        }
    }
    const double frames = static_cast<double>(st.iterations()) * kFrames;
    st.counters["ns/frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.SetItemsProcessed(static_cast<int64_t>(frames));
}

// ---- Alternating batches ------------------------------------------------------

// The goals' pairs in alternating batches of one pass of the stream a side (a few
// milliseconds), each pass timed on its own (see AlternatingBatches).

// BM_SlotsOnly with the traceback as the library runs against BM_Reference.
void BM_SlotsByReferenceBatches(benchmark::State& st) {
    ruvo::TClassAPI& api = Api();
    ruvo::SetTraceDepth(ruvo::kTraceDepth);
    api.Logon.InitialDownload = true;
    ruvo::TReceiveState state;
    ReferenceDecoder decoder;
    const std::string& stream = Stream();
    Feed(stream, state);
    FeedReference(stream, decoder);
    ruvo::bench::AlternatingBatches(st, kFrames, [&] { Feed(stream, state); },
                                    [&] { FeedReference(stream, decoder); });
    api.Logon.InitialDownload = false;
}

// BM_HeldOrders/1 against /0: the 1,000 held orders on the quiet contracts are queued
// (untimed) before each pass of the one side and cleared before each of the other.
void BM_HeldOrdersBatches(benchmark::State& st) {
    ruvo::TClassAPI& api = Api();
    PrepareHeldOrders(api);
    ruvo::SyntheticTrace = false;
    ruvo::SetTraceDepth(0);
    api.Logon.InitialDownload = true;
    ruvo::TReceiveState state;
    const std::string& stream = Stream();
    Feed(stream, state);
    const auto pass = [&] { Feed(stream, state); };
    ruvo::bench::AlternatingBatches(
        st, kFrames, pass, pass, [&] { HoldOrders(api, 1000, kContracts, kQuietContracts); },
        [&] { api.OrderQ->Clear(); });
    api.OrderQ->Clear();
    api.Logon.InitialDownload = false;
    ruvo::SetTraceDepth(ruvo::kTraceDepth);
    ruvo::SyntheticTrace = true;
}

// Each iteration feeds the whole stream and waits until its last price event has
// reached the procedure: the time is that of the whole path, delivery included.
void BM_EndToEnd(benchmark::State& st) {
    Api();
    ruvo::TReceiveState state;
    uint64_t delivered = gPriceEvents.load();
    Feed(Stream(), state);  // warm: the queue's buffers have grown to their size
    WaitForPriceEvents(delivered += kFrames);
    const double clockReads = ClockReadsPerFrame([&] {
        Feed(Stream(), state);
        WaitForPriceEvents(delivered += kFrames);
    });
    const Totals before = Totals::Now();
    for (auto _ : st) {
        Feed(Stream(), state);
        WaitForPriceEvents(delivered += kFrames);
    }
    const double frames = static_cast<double>(st.iterations()) * kFrames;
    PerFrameCounters(st, before, frames, clockReads);
    const Totals after = Totals::Now();
    st.counters["wakeups/frame"] = static_cast<double>(after.queue.wakeups - before.queue.wakeups) / frames;
    st.counters["updates/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    st.SetItemsProcessed(static_cast<int64_t>(frames));
}

void BM_ArrivalToCallback(benchmark::State& st) {
    Api();
    ruvo::TReceiveState state;
    const std::string& stream = Stream();
    const std::size_t frameSize = stream.size() / kFrames;
    std::vector<int64_t> latencies;
    latencies.reserve(1 << 16);
    std::size_t next = 0;
    for (auto _ : st) {
        const uint64_t before = gPriceEvents.load(std::memory_order_acquire);
        const int64_t arrival = NowNanos();
        ruvo::CopyToMainBuffer(reinterpret_cast<const uint8_t*>(stream.data()) + next * frameSize,
                               static_cast<int32_t>(frameSize), ruvo::psPriceFeed, state);
        WaitForPriceEvents(before + 1);
        latencies.push_back(gLastDelivery.load(std::memory_order_relaxed) - arrival);
        next = (next + 1) % kFrames;
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        st.counters["median_us"] = static_cast<double>(latencies[latencies.size() / 2]) / 1000.0;
        st.counters["p99_us"] = static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1000.0;
    }
}

// ---- Through a real socket ------------------------------------------------------

constexpr int kSocketHops = 4000;
constexpr auto kAsleep = std::chrono::microseconds(500);

// Waits for the count to pass `seen`, for ten seconds at the most.
bool WaitPast(const std::atomic<uint64_t>& count, uint64_t seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count.load(std::memory_order_acquire) <= seen) {
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

// One frame of the stream (the hop's, in turn) sent from `fd` after the pause if
// asked; the receiver counts each frame in `arrivals` after it has stored its arrival
// time in `arrivedAt`. The time from the send to the arrival, or an error for `st`.
std::optional<int64_t> Hop(benchmark::State& st, int fd, int hop, bool pause, const std::atomic<uint64_t>& arrivals,
                           const std::atomic<int64_t>& arrivedAt) {
    const std::string& stream = Stream();
    const std::size_t frameSize = stream.size() / kFrames;
    if (pause) std::this_thread::sleep_for(kAsleep);
    const char* frame = stream.data() + static_cast<std::size_t>(hop % kFrames) * frameSize;
    const uint64_t seen = arrivals.load(std::memory_order_acquire);
    const int64_t sent = NowNanos();
    if (!ruvo::bench::SendAll(fd, frame, frameSize)) {
        st.SkipWithError("send failed");
        return std::nullopt;
    }
    if (!WaitPast(arrivals, seen)) {
        st.SkipWithError("a frame did not arrive");
        return std::nullopt;
    }
    return arrivedAt.load(std::memory_order_relaxed) - sent;
}

// The 50th and 99th percentiles as counters (name + "p50_us", name + "p99_us").
void Percentiles(benchmark::State& st, std::vector<int64_t> latencies, const std::string& name = "") {
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    st.counters[name + "p50_us"] = static_cast<double>(latencies[latencies.size() / 2]) / 1000.0;
    st.counters[name + "p99_us"] = static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1000.0;
}

// Sends the stream's frames one at a time from `fd` (range(0) 1: each after a pause).
void SendFrames(benchmark::State& st, int fd, const std::atomic<uint64_t>& arrivals,
                const std::atomic<int64_t>& arrivedAt) {
    const bool pause = st.range(0) != 0;
    std::vector<int64_t> latencies;
    latencies.reserve(kSocketHops);
    for (auto _ : st) {
        for (int hop = 0; hop < kSocketHops; ++hop) {
            const std::optional<int64_t> latency = Hop(st, fd, hop, pause, arrivals, arrivedAt);
            if (!latency) return;
            latencies.push_back(*latency);
        }
    }
    Percentiles(st, std::move(latencies));
}

// The library's price link connected to a socket of the benchmark's own on 127.0.0.1.
struct LinkPair {
    LinkPair() {
        Api();
        uint16_t port = 0;
        listener = ruvo::bench::LoopbackListener(port, 1);
        if (listener < 0) return;
        link = std::make_shared<ruvo::TConnection>(ruvo::psPriceFeed, nullptr);
        link->CreateInitSocket();
        link->SetAddress("127.0.0.1", std::to_string(port));
        link->Connect();
        fd = ruvo::bench::AcceptNoDelay(listener);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!link->SessionConnected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    LinkPair(const LinkPair&) = delete;
    LinkPair& operator=(const LinkPair&) = delete;
    ~LinkPair() {
        if (link) link->DestroySocket();
        if (fd >= 0) ::close(fd);
        if (listener >= 0) ::close(listener);
    }
    bool Connected() const { return fd >= 0 && link && link->SessionConnected; }
    int listener = -1, fd = -1;
    std::shared_ptr<ruvo::TConnection> link;
};

void BM_SocketToCallback(benchmark::State& st) {
    const LinkPair pair;
    if (!pair.Connected()) {
        st.SkipWithError("the price link did not connect");
        return;
    }
    const uint64_t wakeups = ruvo::CallbackQueueStats().wakeups;
    SendFrames(st, pair.fd, gPriceEvents, gLastDelivery);
    st.counters["wakeups/frame"] = static_cast<double>(ruvo::CallbackQueueStats().wakeups - wakeups) / kSocketHops;
}

// A connection on 127.0.0.1 for the plain receivers: the sender writes on fd, a
// receiving thread reads client; all three closed when the benchmark ends.
struct PlainPair {
    PlainPair() {
        uint16_t port = 0;
        listener = ruvo::bench::LoopbackListener(port, 1);
        client = listener < 0 ? -1 : ruvo::bench::LoopbackClient(port);
        fd = client < 0 ? -1 : ruvo::bench::AcceptNoDelay(listener);
    }
    PlainPair(const PlainPair&) = delete;
    PlainPair& operator=(const PlainPair&) = delete;
    ~PlainPair() {
        for (const int socket : {fd, client, listener}) {
            if (socket >= 0) ::close(socket);
        }
    }
    int listener = -1, client = -1, fd = -1;
};

// A thread that reads the stream's frames from `client` whole: `onFrame` after each,
// `onEnd` once the reading ends.
template <class OnFrame, class OnEnd>
std::thread ReadFrames(int client, OnFrame onFrame, OnEnd onEnd) {
    return std::thread([client, onFrame, onEnd] {
        std::vector<char> block(Stream().size() / kFrames);
        while (::recv(client, block.data(), block.size(), MSG_WAITALL) == static_cast<ssize_t>(block.size())) {
            onFrame();
        }
        onEnd();
    });
}

// What a plain receiver notes of each frame for SendFrames and Hop to wait on.
struct Arrivals {
    std::atomic<uint64_t> received{0};
    std::atomic<int64_t> arrivedAt{0};
    void Note() {
        arrivedAt.store(NowNanos(), std::memory_order_relaxed);
        received.fetch_add(1, std::memory_order_release);
    }
};

// Sends the stream through a plain pair, read on a thread of its own in frames:
// `onFrame` after each frame read, `onEnd` once when the reading ends (also when
// the pair did not connect); SendFrames waits on `arrivals` and `arrivedAt`.
template <class OnFrame, class OnEnd>
void RunPlainReceiver(benchmark::State& st, const std::atomic<uint64_t>& arrivals,
                      const std::atomic<int64_t>& arrivedAt, OnFrame onFrame, OnEnd onEnd) {
    const PlainPair pair;
    if (pair.client < 0) {
        onEnd();
        st.SkipWithError("connect failed");
        return;
    }
    std::thread receiver = ReadFrames(pair.client, onFrame, onEnd);
    SendFrames(st, pair.fd, arrivals, arrivedAt);
    ::shutdown(pair.fd, SHUT_RDWR);
    receiver.join();
}

void BM_SocketToRecv(benchmark::State& st) {
    Arrivals arrivals;
    RunPlainReceiver(st, arrivals.received, arrivals.arrivedAt, [&arrivals] { arrivals.Note(); }, [] {});
}

// BM_SocketToCallback and BM_SocketToRecv side by side in one run: batches of 200 hops
// through each in turn, the first in turn, each side sending the same frames, so that
// both meet the same machine (a loopback hop's time here drifts by a third from run to
// run). The percentiles of each side ("library_", "recv_").
void BM_SocketInterleaved(benchmark::State& st) {
    constexpr int kBatch = 200;
    const LinkPair library;
    const PlainPair plain;
    if (!library.Connected() || plain.client < 0) {
        st.SkipWithError("a pair did not connect");
        return;
    }
    Arrivals arrivals;
    std::thread receiver = ReadFrames(plain.client, [&arrivals] { arrivals.Note(); }, [] {});
    const bool pause = st.range(0) != 0;
    std::vector<int64_t> ours, theirs;
    int ourHop = 0, theirHop = 0;
    bool oursFirst = true, failed = false;
    for (auto _ : st) {
        for (int done = 0; done < kSocketHops && !failed; done += kBatch) {
            for (int side = 0; side < 2 && !failed; ++side) {
                const bool toLibrary = (side == 0) == oursFirst;
                for (int n = 0; n < kBatch && !failed; ++n) {
                    const std::optional<int64_t> latency =
                        toLibrary ? Hop(st, library.fd, ourHop++, pause, gPriceEvents, gLastDelivery)
                                  : Hop(st, plain.fd, theirHop++, pause, arrivals.received, arrivals.arrivedAt);
                    failed = !latency;
                    if (latency) (toLibrary ? ours : theirs).push_back(*latency);
                }
            }
            oursFirst = !oursFirst;
        }
        if (failed) break;
    }
    ::shutdown(plain.fd, SHUT_RDWR);
    receiver.join();
    Percentiles(st, std::move(ours), "library_");
    Percentiles(st, std::move(theirs), "recv_");
}

void BM_SocketToHandOff(benchmark::State& st) {
    std::mutex lock;
    std::condition_variable arrived;
    uint64_t handed = 0;  // under lock
    bool ended = false;   // under lock
    std::atomic<uint64_t> delivered{0};
    std::atomic<int64_t> deliveredAt{0};
    std::thread deliverer([&] {
        uint64_t seen = 0;
        std::unique_lock guard(lock);
        for (;;) {
            arrived.wait(guard, [&] { return handed != seen || ended; });
            if (handed == seen) return;
            seen = handed;
            deliveredAt.store(NowNanos(), std::memory_order_relaxed);
            delivered.store(seen, std::memory_order_release);
        }
    });
    RunPlainReceiver(
        st, delivered, deliveredAt,
        [&] {
            {
                std::lock_guard guard(lock);
                ++handed;
            }
            arrived.notify_one();
        },
        [&] {
            {
                std::lock_guard guard(lock);
                ended = true;
            }
            arrived.notify_one();
        });
    deliverer.join();
}

BENCHMARK(BM_SlotsOnly)->Arg(ruvo::kTraceDepth)->Arg(0);
BENCHMARK(BM_Reference);
BENCHMARK(BM_Memchr);
BENCHMARK(BM_HeldOrders)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_SlotsByReferenceBatches)->Iterations(200);
BENCHMARK(BM_HeldOrdersBatches)->Iterations(200);
BENCHMARK(BM_EndToEnd)->UseRealTime();
BENCHMARK(BM_ArrivalToCallback)->UseRealTime()->Iterations(20000);
BENCHMARK(BM_SocketToCallback)->Arg(0)->Arg(1)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SocketToRecv)->Arg(0)->Arg(1)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SocketToHandOff)->Arg(1)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SocketInterleaved)->Arg(0)->Arg(1)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void PrintRatios(const ruvo::bench::RunFigures& figures) {
    const std::string traced = "BM_SlotsOnly/" + std::to_string(ruvo::kTraceDepth);
    const auto perFrame = [&](const std::string& name) {
        const auto ns = figures.Median(name, "ns/frame");
        return ns ? *ns * 1e9 : 0.0;
    };
    // A goal's row: both sides in alternating batches; the whole rounds above each can
    // meet a speed of the machine's of their own.
    const auto batches = [&](const char* label, const char* row, const char* goal) {
        const auto ratio = figures.Median(row, "ratio");
        const auto a = figures.Median(row, "a_ns"), b = figures.Median(row, "b_ns");
        if (!ratio || !a || !b) return;
        std::printf("  %-44s %6.1f / %6.1f ns  %5.2fx  (goal: %s)\n", label, *a, *b, *ratio, goal);
        if (const auto spread = ruvo::bench::SpreadOf(figures.PerRound(row, "ratio"))) {
            std::printf("    rounds' ratios min / median / max %5.2f %5.2f %5.2f\n", spread->min, spread->median,
                        spread->max);
        }
    };
    std::printf("\nPrice arrays, every number field filled: time per frame (median ns) and ratio to the reference\n");
    for (const std::string& name : {traced, std::string("BM_SlotsOnly/0"), std::string("BM_Memchr")}) {
        const auto ratio = figures.MedianRatio(name, "BM_Reference", "ns/frame");
        if (ratio) std::printf("  %-22s %8.1f ns  %5.2fx\n", name.c_str(), perFrame(name), *ratio);
    }
    std::printf("  %-22s %8.1f ns\n", "BM_Reference", perFrame("BM_Reference"));
    batches("slots (traced) / reference, alternating batches", "BM_SlotsByReferenceBatches/iterations:200",
            "<= 1.5x");
    std::printf("Held orders' last-trade check: time per frame and ratio to none held\n");
    for (const char* held : {"1", "2"}) {
        const std::string name = std::string("BM_HeldOrders/") + held;
        const auto ratio = figures.MedianRatio(name, "BM_HeldOrders/0", "ns/frame");
        if (ratio) {
            std::printf("  %-22s %8.1f ns  %5.2fx  %s\n", name.c_str(), perFrame(name), *ratio,
                        held[0] == '1' ? "" : "(goal: <= 2x, 100 on every contract)");
        }
    }
    std::printf("  %-22s %8.1f ns\n", "BM_HeldOrders/0", perFrame("BM_HeldOrders/0"));
    batches("/1 / /0, alternating batches", "BM_HeldOrdersBatches/iterations:200", "<= 1.05x, on 10 other contracts");
    std::printf("Socket to callback against a thread blocked in recv, the same bytes (goal: p50 <= 1.3x)\n");
    for (const char* mode : {"0", "1"}) {
        const std::string library = std::string("BM_SocketToCallback/") + mode + "/iterations:1/real_time";
        const std::string plain = std::string("BM_SocketToRecv/") + mode + "/iterations:1/real_time";
        const auto p50 = figures.Median(library, "p50_us"), p99 = figures.Median(library, "p99_us");
        const auto plain50 = figures.Median(plain, "p50_us"), plain99 = figures.Median(plain, "p99_us");
        const auto ratio50 = figures.MedianRatio(library, plain, "p50_us");
        const auto ratio99 = figures.MedianRatio(library, plain, "p99_us");
        if (!p50 || !plain50 || !ratio50 || !ratio99) continue;
        std::printf("  %-26s library p50 %6.1f us p99 %6.1f us; recv p50 %6.1f us p99 %6.1f us; ratio p50 %.2f p99 %.2f\n",
                    mode[0] == '0' ? "next frame at once" : "after a pause (asleep)", *p50, *p99, *plain50,
                    *plain99, *ratio50, *ratio99);
    }
    std::printf("  the same interleaved, batches of 200 hops through each in turn (the goal's rows):\n");
    for (const char* mode : {"0", "1"}) {
        const std::string row = std::string("BM_SocketInterleaved/") + mode + "/iterations:1/real_time";
        const auto ours = figures.PerRound(row, "library_p50_us"), theirs = figures.PerRound(row, "recv_p50_us");
        std::vector<double> ratios;
        for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
            if (theirs[i] > 0) ratios.push_back(ours[i] / theirs[i]);
        }
        const auto p50 = figures.Median(row, "library_p50_us"), p99 = figures.Median(row, "library_p99_us");
        const auto plain50 = figures.Median(row, "recv_p50_us"), plain99 = figures.Median(row, "recv_p99_us");
        const auto ratio = ruvo::bench::MedianOf(ratios);
        if (!p50 || !p99 || !plain50 || !plain99 || !ratio) continue;
        std::printf("  %-26s library p50 %6.1f us p99 %6.1f us; recv p50 %6.1f us p99 %6.1f us; ratio p50 %.2f%s\n",
                    mode[0] == '0' ? "next frame at once" : "after a pause (asleep)", *p50, *p99, *plain50,
                    *plain99, *ratio, mode[0] == '0' ? " (goal <= 1.3)" : "");
    }
    const std::string floor = "BM_SocketToHandOff/1/iterations:1/real_time";
    const auto floor50 = figures.Median(floor, "p50_us");
    const auto floorRatio = figures.MedianRatio(floor, "BM_SocketToRecv/1/iterations:1/real_time", "p50_us");
    if (floor50 && floorRatio) {
        std::printf("  the floor after a pause: recv, then a hand-off to a second sleeping thread, p50 %6.1f us, "
                    "%.2fx recv (no reader that hands over to another thread gets below it)\n",
                    *floor50, *floorRatio);
    }
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrint(argc, argv, PrintRatios); }
