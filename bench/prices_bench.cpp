// The price hot path: price arrays (84) for 1,000 contracts fed through the price
// link's receive path in 8 KB blocks as the socket hands them over, decoded into the
// contracts' slots and queued as ticker and price events, which the library's own
// callback thread delivers to a procedure that counts them.
//
//   BM_SlotsOnly        reassembly, decode and slot writes (events off, as during
//                       the initial download)
//   BM_Memchr           a memchr scan of the same bytes: the floor
//   BM_EndToEnd         the whole path to the counting procedure: price updates per
//                       second, callback-thread wake-ups per update
//   BM_ArrivalToCallback one frame at a time to an idle callback thread: the median
//                       and 99th percentile from the frame's arrival to its callback
//
// Per frame the counters also show heap allocations in steady state and clock reads
// (the slot time is read once; the traceback ring stamps each of its entries, which
// BM_SlotsOnly/0 leaves out by emptying the ring).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "api/delivery.h"
#include "api/library.h"
#include "bench/counting_new.h"
#include "comms/receive.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/fieldslist.h"
#include "model/log.h"
#include "platform/clock.h"
#include "ruvoapi.h"

namespace {

constexpr int kContracts = 1000;
constexpr int kRounds = 4;  // updates of each contract per stream
constexpr int kFrames = kContracts * kRounds;
constexpr std::size_t kBlock = 8192;

// The system clock, counting its wall-time reads.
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

// Round r of contract i: bid, offer and last move every round, so that every frame
// raises a ticker and a price event.
std::string PriceArray(int i, int r) {
    std::string body = "0084" + std::string(310, ' ');
    Put(body, 4, "BENCHX");
    Put(body, 14, "FDAX");
    Put(body, 24, DateOf(i));
    Put(body, 74, std::string(19, '0'));
    const int tick = (r * 7 + i) % 40;
    Put(body, 94, std::to_string(18900 + tick) + ".5");
    Put(body, 105, std::to_string(18901 + tick) + ".5");
    Put(body, 116, std::to_string(18900 + tick) + ".5");
    Put(body, 204, std::to_string(10 + r));
    Put(body, 215, std::to_string(12 + r));
    Put(body, 226, std::to_string(1000 + r * 3));
    Put(body, 237, std::to_string(1 + r));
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
        ruvo::platform::SetClock(&gClock);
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
    int64_t allocations, clockReads;
    ruvo::CallbackQueue::Stats queue;
    static Totals Now() { return {gAllocations.load(), gClock.reads.load(), ruvo::CallbackQueueStats()}; }
};

void PerFrameCounters(benchmark::State& st, const Totals& before, double frames) {
    const Totals after = Totals::Now();
    st.counters["allocs/frame"] = static_cast<double>(after.allocations - before.allocations) / frames;
    st.counters["clock_reads/frame"] = static_cast<double>(after.clockReads - before.clockReads) / frames;
    st.counters["ns/frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// range(0): traceback ring entries (500 as the library runs, 0 to leave its stamps out).
void BM_SlotsOnly(benchmark::State& st) {
    ruvo::TClassAPI& api = Api();
    ruvo::SetTraceDepth(static_cast<int>(st.range(0)));
    api.Logon.InitialDownload = true;  // slots written, no events queued
    ruvo::TReceiveState state;
    Feed(Stream(), state);
    const Totals before = Totals::Now();
    for (auto _ : st) Feed(Stream(), state);
    const double frames = static_cast<double>(st.iterations()) * kFrames;
    PerFrameCounters(st, before, frames);
    st.SetItemsProcessed(static_cast<int64_t>(frames));
    api.Logon.InitialDownload = false;
    ruvo::SetTraceDepth(ruvo::kTraceDepth);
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

// Each iteration feeds the whole stream and waits until its last price event has
// reached the procedure: the time is that of the whole path, delivery included.
void BM_EndToEnd(benchmark::State& st) {
    Api();
    ruvo::TReceiveState state;
    uint64_t delivered = gPriceEvents.load();
    Feed(Stream(), state);  // warm: the queue's buffers have grown to their size
    WaitForPriceEvents(delivered += kFrames);
    const Totals before = Totals::Now();
    for (auto _ : st) {
        Feed(Stream(), state);
        WaitForPriceEvents(delivered += kFrames);
    }
    const double frames = static_cast<double>(st.iterations()) * kFrames;
    PerFrameCounters(st, before, frames);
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

BENCHMARK(BM_SlotsOnly)->Arg(ruvo::kTraceDepth)->Arg(0);
BENCHMARK(BM_Memchr);
BENCHMARK(BM_EndToEnd)->UseRealTime();
BENCHMARK(BM_ArrivalToCallback)->UseRealTime()->Iterations(20000);

}  // namespace
