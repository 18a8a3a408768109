// The event queue against two plain designs, with 505-byte items and a consumer
// thread that counts: items per second from one and from four producers, the
// median hand-off latency from producer to consumer, wake-ups per hop and heap
// allocations per item. Ratios of the library's queue to the baselines are
// printed after the run, each the median of the rounds' ratios.
//
//   notify-per-item: mutex + condition variable + deque; every push notifies,
//                    the consumer takes one item per lock.
//   swap-out:        mutex + condition variable + vector; every push notifies,
//                    the consumer swaps out the whole vector per wake-up.
//   library queue:   CallbackQueue, as the callback thread uses it.
//   library path:    the whole path: AddCallback, the callback thread and a
//                    registered procedure (with its traceback entries).
//
// Latency is compared like with like. The library's consumer looks for the next
// item a while before it sleeps: hops back to back find it looking, and are set
// against baselines whose consumer spins (never sleeps); hops spaced past that
// while find it asleep, and are set against the sleeping baselines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "api/delivery.h"
#include "api/library.h"
#include "bench/bench_main.h"
#include "bench/counting_new.h"
#include "model/clientpath.h"
#include "model/events.h"
#include "model/log.h"
#include "ruvoapi.h"


namespace {

using ruvo::CallbackQueue;
using ruvo::TCallbackItem;
using Clock = std::chrono::steady_clock;

constexpr int kItemsPerIteration = 100'000;
constexpr int kLatencyHops = 20'000;

int64_t NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What every consumer does with an item: count it, and for the latency runs note
// how long it took from its producer.
struct Sink {
    std::atomic<uint64_t> consumed{0};
    std::atomic<uint64_t> target{0};  // the waiter is woken only when it is reached
    std::vector<int64_t> latencies;   // written by the consumer only
    bool measureLatency = false;
    void Consume(const uint8_t* data) {
        if (measureLatency) {
            int64_t sent;
            std::memcpy(&sent, data, sizeof sent);
            latencies.push_back(NowNanos() - sent);
        }
        const uint64_t count = consumed.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (count >= target.load(std::memory_order_acquire)) consumed.notify_all();
    }
    // Before the items are pushed: the count the next WaitFor waits for.
    void Expect(uint64_t count) { target.store(count, std::memory_order_release); }
    void WaitFor(uint64_t count) {
        for (uint64_t seen = consumed.load(std::memory_order_acquire); seen < count;
             seen = consumed.load(std::memory_order_acquire)) {
            consumed.wait(seen, std::memory_order_acquire);
        }
    }
};

struct Wakes {
    uint64_t signals = 0;
    uint64_t wakeups = 0;
};

// ---- The queues under test --------------------------------------------------------
// Each has Push, Run (the consumer's loop, on a thread of the harness), Stop and
// GetWakes.

// How a baseline's consumer waits for items: asleep on the condition variable,
// which every push notifies, or spinning on the count, which no push needs to wake.
enum class Waiting { kSleeps, kSpins };

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The part both baselines share.
template <typename Container, Waiting W>
class PlainQueue {
public:
    explicit PlainQueue(Sink&) {}
    void Push(int32_t id, const void* data, std::size_t size) {
        {
            std::lock_guard guard(lock_);
            TCallbackItem& item = items_.emplace_back();
            item.EventID = id;
            std::memcpy(item.Data, data, size);
            std::memset(item.Data + size, 0, sizeof item.Data - size);
            count_.store(items_.size(), std::memory_order_release);
            if constexpr (W == Waiting::kSleeps) ++wakes_.signals;
        }
        if constexpr (W == Waiting::kSleeps) cv_.notify_one();
    }
    void Stop() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        cv_.notify_all();
    }
    Wakes GetWakes() {
        std::lock_guard guard(lock_);
        return wakes_;
    }

protected:
    // Under the lock: false once stopped, else items are there.
    bool WaitForItems(std::unique_lock<std::mutex>& lock) {
        while (items_.empty() && !stop_) {
            if constexpr (W == Waiting::kSleeps) {
                cv_.wait(lock);
                ++wakes_.wakeups;
            } else {
                lock.unlock();
                while (count_.load(std::memory_order_acquire) == 0 && !stop_.load(std::memory_order_relaxed)) Pause();
                lock.lock();
            }
        }
        return !stop_;
    }
    // Under the lock, once items are taken.
    void Taken() { count_.store(items_.size(), std::memory_order_release); }
    std::mutex lock_;
    std::condition_variable cv_;
    Container items_;
    std::atomic<std::size_t> count_{0};  // items_.size(), for the spinning consumer
    std::atomic<bool> stop_{false};
    Wakes wakes_;
};

template <Waiting W>
class NotifyPerItemQueue : public PlainQueue<std::deque<TCallbackItem>, W> {
    using Base = PlainQueue<std::deque<TCallbackItem>, W>;

public:
    using Base::Base;
    void Run(Sink& sink) {
        std::unique_lock lock(this->lock_);
        while (this->WaitForItems(lock)) {
            TCallbackItem item = this->items_.front();
            this->items_.pop_front();
            this->Taken();
            lock.unlock();
            sink.Consume(item.Data);
            lock.lock();
        }
    }
};

template <Waiting W>
class SwapOutQueue : public PlainQueue<std::vector<TCallbackItem>, W> {
    using Base = PlainQueue<std::vector<TCallbackItem>, W>;

public:
    using Base::Base;
    void Run(Sink& sink) {
        std::vector<TCallbackItem> taken;
        std::unique_lock lock(this->lock_);
        while (this->WaitForItems(lock)) {
            taken.swap(this->items_);
            this->Taken();
            lock.unlock();
            for (const TCallbackItem& item : taken) sink.Consume(item.Data);
            taken.clear();
            lock.lock();
        }
    }
};

Wakes WakesOf(const CallbackQueue::Stats& s) { return {s.signals, s.wakeups}; }

class LibraryQueue {
public:
    explicit LibraryQueue(Sink&) { queue_.Open(); }
    void Push(int32_t id, const void* data, std::size_t size) { queue_.Push(id, data, size); }
    void Run(Sink& sink) {
        CallbackQueue::Batch batch;
        while (queue_.Take(batch, stop_)) {
            for (const TCallbackItem& item : batch) sink.Consume(item.Data);
        }
        queue_.Recycle(batch);
    }
    void Stop() {
        stop_ = true;
        queue_.Wake();
    }
    Wakes GetWakes() { return WakesOf(queue_.GetStats()); }

private:
    CallbackQueue queue_;
    std::atomic<bool> stop_{false};
};

// The whole path: the library initialised with a counting procedure for the
// message event; its own callback thread is the consumer.
Sink* gLibrarySink = nullptr;

void RV_CALL CountEvent(const void* record) { gLibrarySink->Consume(static_cast<const uint8_t*>(record)); }

class LibraryPath {
public:
    explicit LibraryPath(Sink& sink) {
        gLibrarySink = &sink;
        ruvo::LibraryLoad();
        ruvo::SetClientPath("/tmp/");
        rvInitialise('C', RV_INTERFACE_VERSION, "Bench", "1.0", 0);
        rvRegisterMsgCallback(RV_EVENT_MESSAGE, CountEvent);
    }
    ~LibraryPath() {
        ruvo::LibraryUnload();
        gLibrarySink = nullptr;
    }
    void Push(int32_t id, const void* data, std::size_t size) { ruvo::AddCallback(id, data, size); }
    void Run(Sink&) {}
    void Stop() {}
    Wakes GetWakes() { return WakesOf(ruvo::CallbackQueueStats()); }
};

// ---- The harness ---------------------------------------------------------------

// Pushes `items` 505-byte items from `producers` threads started together. No
// producer runs more than kWindow items ahead of the consumer, so that the queues
// run in their steady state rather than growing without bound.
constexpr uint64_t kWindow = 2048;

template <typename Queue>
void Produce(Sink& sink, Queue& queue, int producers, int items) {
    const uint64_t start = sink.consumed.load();
    sink.Expect(start + static_cast<uint64_t>(items));
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            uint8_t record[RV_EVENT_DATA_SIZE] = {};
            ready.fetch_add(1);
            while (ready.load() < producers) std::this_thread::yield();
            for (int i = p; i < items; i += producers) {
                while (start + static_cast<uint64_t>(i) > sink.consumed.load(std::memory_order_relaxed) + kWindow) {
                    std::this_thread::yield();
                }
                std::memcpy(record, &i, sizeof i);
                queue.Push(RV_EVENT_MESSAGE, record, RV_EVENT_DATA_SIZE);
            }
        });
    }
    for (auto& t : threads) t.join();
    sink.WaitFor(start + static_cast<uint64_t>(items));
}

// Items per second from range(0) producers. For the library path, range(1) 0 runs
// it with an empty traceback ring, to show what its entries cost.
template <typename Queue>
void Throughput(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    Sink sink;
    Queue queue(sink);
    if (state.range(1) == 0) ruvo::SetTraceDepth(0);
    std::thread consumer([&] { queue.Run(sink); });
    // A first round outside the measurement fills the buffers.
    Produce(sink, queue, producers, kItemsPerIteration);
    const uint64_t allocationsBefore = gAllocations.load();
    const Wakes wakesBefore = queue.GetWakes();
    for (auto _ : state) Produce(sink, queue, producers, kItemsPerIteration);
    const double items = static_cast<double>(state.iterations()) * kItemsPerIteration;
    const Wakes wakes = queue.GetWakes();
    // Thread creation for the producers is counted too; it is the same for all.
    state.counters["allocs_per_item"] = static_cast<double>(gAllocations.load() - allocationsBefore) / items;
    state.counters["wakeups_per_item"] = static_cast<double>(wakes.wakeups - wakesBefore.wakeups) / items;
    state.SetItemsProcessed(static_cast<int64_t>(items));
    queue.Stop();
    consumer.join();
}

// One item at a time: the hand-off latency and its wake-ups. With `idleGap` 0 each
// item follows the last one's arrival at once; otherwise the producer waits that
// long first, so that the consumer has gone to sleep.
template <typename Queue>
void Latency(benchmark::State& state, int hops, std::chrono::microseconds idleGap) {
    Sink sink;
    sink.measureLatency = true;
    sink.latencies.reserve(static_cast<std::size_t>(hops) * 64);
    Queue queue(sink);
    std::thread consumer([&] { queue.Run(sink); });
    uint8_t record[RV_EVENT_DATA_SIZE] = {};
    uint64_t sent = 0;
    Wakes before{};
    for (auto _ : state) {
        before = queue.GetWakes();
        for (int i = 0; i < hops; ++i) {
            if (idleGap.count() > 0) std::this_thread::sleep_for(idleGap);
            const int64_t now = NowNanos();
            std::memcpy(record, &now, sizeof now);
            sink.Expect(++sent);
            queue.Push(RV_EVENT_MESSAGE, record, RV_EVENT_DATA_SIZE);
            sink.WaitFor(sent);
        }
    }
    const Wakes after = queue.GetWakes();
    queue.Stop();
    consumer.join();
    std::vector<int64_t> latencies = sink.latencies;
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    state.counters["median_ns"] = static_cast<double>(latencies[latencies.size() / 2]);
    state.counters["wakeups_per_hop"] = static_cast<double>(after.wakeups - before.wakeups) / hops;
    state.counters["signals_per_hop"] = static_cast<double>(after.signals - before.signals) / hops;
    // A hop whose consumer slept costs exactly one signal and one wake-up when this is 1.
    if (after.signals > before.signals) {
        state.counters["wakeups_per_signal"] =
            static_cast<double>(after.wakeups - before.wakeups) / static_cast<double>(after.signals - before.signals);
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}

// Back to back: the library's consumer is still looking when the next item comes.
template <typename Queue>
void BusyLatency(benchmark::State& state) {
    Latency<Queue>(state, 20'000, std::chrono::microseconds(0));
}
// Well past the library consumer's look before it sleeps (250 us).
template <typename Queue>
void IdleLatency(benchmark::State& state) {
    Latency<Queue>(state, 1'000, std::chrono::microseconds(1000));
}

using SleepingNotify = NotifyPerItemQueue<Waiting::kSleeps>;
using SleepingSwap = SwapOutQueue<Waiting::kSleeps>;
using SpinningNotify = NotifyPerItemQueue<Waiting::kSpins>;
using SpinningSwap = SwapOutQueue<Waiting::kSpins>;

void BM_NotifyPerItemThroughput(benchmark::State& state) { Throughput<SleepingNotify>(state); }
void BM_SwapOutThroughput(benchmark::State& state) { Throughput<SleepingSwap>(state); }
void BM_LibraryQueueThroughput(benchmark::State& state) { Throughput<LibraryQueue>(state); }
void BM_LibraryPathThroughput(benchmark::State& state) { Throughput<LibraryPath>(state); }
void BM_SpinningNotifyBusyLatency(benchmark::State& state) { BusyLatency<SpinningNotify>(state); }
void BM_SpinningSwapBusyLatency(benchmark::State& state) { BusyLatency<SpinningSwap>(state); }
void BM_LibraryQueueBusyLatency(benchmark::State& state) { BusyLatency<LibraryQueue>(state); }
void BM_LibraryPathBusyLatency(benchmark::State& state) { BusyLatency<LibraryPath>(state); }
void BM_SleepingNotifyIdleLatency(benchmark::State& state) { IdleLatency<SleepingNotify>(state); }
void BM_SleepingSwapIdleLatency(benchmark::State& state) { IdleLatency<SleepingSwap>(state); }
void BM_LibraryQueueIdleLatency(benchmark::State& state) { IdleLatency<LibraryQueue>(state); }
void BM_LibraryPathIdleLatency(benchmark::State& state) { IdleLatency<LibraryPath>(state); }

BENCHMARK(BM_NotifyPerItemThroughput)->Args({1, 1})->Args({4, 1})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwapOutThroughput)->Args({1, 1})->Args({4, 1})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryQueueThroughput)->Args({1, 1})->Args({4, 1})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryPathThroughput)->Args({1, 1})->Args({4, 1})->Args({1, 0})->Args({4, 0})->UseRealTime()->Unit(benchmark::kMillisecond);
#define LATENCY(name) BENCHMARK(name)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)
LATENCY(BM_SpinningNotifyBusyLatency);
LATENCY(BM_SpinningSwapBusyLatency);
LATENCY(BM_LibraryQueueBusyLatency);
LATENCY(BM_LibraryPathBusyLatency);
LATENCY(BM_SleepingNotifyIdleLatency);
LATENCY(BM_SleepingSwapIdleLatency);
LATENCY(BM_LibraryQueueIdleLatency);
LATENCY(BM_LibraryPathIdleLatency);

void PrintRatios(const ruvo::bench::RunFigures& figures) {
    const auto ratio = [&](const std::string& a, const std::string& b, const char* figure) {
        const auto r = figures.MedianRatio(a, b, figure);
        return r ? *r : 0.0;
    };
    std::printf("\nItems per second, library / baseline (above 1: more items)\n");
    for (const char* producers : {"1", "4"}) {
        const auto name = [&](const char* bench, const char* ring) {
            return std::string(bench) + "/" + producers + "/" + ring + "/real_time";
        };
        const auto items = [&](const char* a, const char* b, const char* ringA = "1") {
            return ratio(name(a, ringA), name(b, "1"), "items_per_second");
        };
        const auto path = figures.Median(name("BM_LibraryPathThroughput", "1"), "items_per_second");
        const auto swap = figures.Median(name("BM_SwapOutThroughput", "1"), "items_per_second");
        if (!swap) continue;
        std::printf("  %s producer(s): queue/notify %.2f  queue/swap %.2f  path/notify %.2f  path/swap %.2f "
                    "(goal >= 0.5)  path without traceback/swap %.2f\n",
                    producers, items("BM_LibraryQueueThroughput", "BM_NotifyPerItemThroughput"),
                    items("BM_LibraryQueueThroughput", "BM_SwapOutThroughput"),
                    items("BM_LibraryPathThroughput", "BM_NotifyPerItemThroughput"),
                    items("BM_LibraryPathThroughput", "BM_SwapOutThroughput"),
                    items("BM_LibraryPathThroughput", "BM_SwapOutThroughput", "0"));
        if (path && swap) std::printf("    path %.2f M items/s, swap-out %.2f M items/s\n", *path / 1e6, *swap / 1e6);
    }
    std::printf("Median hand-off, library / baseline (below 1: faster)\n");
    const auto latency = [&](const char* label, const char* queue, const char* path, const char* notify,
                             const char* swap) {
        std::printf("  %s: queue/notify %.2f  queue/swap %.2f  path/notify %.2f  path/swap %.2f\n", label,
                    ratio(queue, notify, "median_ns"), ratio(queue, swap, "median_ns"),
                    ratio(path, notify, "median_ns"), ratio(path, swap, "median_ns"));
    };
    latency("back to back, against spinning consumers", "BM_LibraryQueueBusyLatency/iterations:1/real_time",
            "BM_LibraryPathBusyLatency/iterations:1/real_time",
            "BM_SpinningNotifyBusyLatency/iterations:1/real_time",
            "BM_SpinningSwapBusyLatency/iterations:1/real_time");
    latency("after an idle gap, against sleeping consumers", "BM_LibraryQueueIdleLatency/iterations:1/real_time",
            "BM_LibraryPathIdleLatency/iterations:1/real_time",
            "BM_SleepingNotifyIdleLatency/iterations:1/real_time",
            "BM_SleepingSwapIdleLatency/iterations:1/real_time");
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrint(argc, argv, PrintRatios); }
