// The event queue against two plain designs, with 505-byte items and a consumer
// thread that counts: items per second from one and from four producers, the
// median hand-off latency from producer to consumer, wake-ups per hop and heap
// allocations per item. Ratios of the library's queue to the baselines are
// printed after the run.
//
//   notify-per-item: mutex + condition variable + deque; every push notifies,
//                    the consumer takes one item per lock.
//   swap-out:        mutex + condition variable + vector; every push notifies,
//                    the consumer swaps out the whole vector per wake-up.
//   library queue:   CallbackQueue, as the callback thread uses it.
//   library path:    the whole path: AddCallback, the callback thread and a
//                    registered procedure (with its traceback entries).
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

// The part both baselines share: every push notifies.
template <typename Container>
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
            ++wakes_.signals;
        }
        cv_.notify_one();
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
            cv_.wait(lock);
            ++wakes_.wakeups;
        }
        return !stop_;
    }
    std::mutex lock_;
    std::condition_variable cv_;
    Container items_;
    bool stop_ = false;
    Wakes wakes_;
};

class NotifyPerItemQueue : public PlainQueue<std::deque<TCallbackItem>> {
public:
    using PlainQueue::PlainQueue;
    void Run(Sink& sink) {
        std::unique_lock lock(lock_);
        while (WaitForItems(lock)) {
            TCallbackItem item = items_.front();
            items_.pop_front();
            lock.unlock();
            sink.Consume(item.Data);
            lock.lock();
        }
    }
};

class SwapOutQueue : public PlainQueue<std::vector<TCallbackItem>> {
public:
    using PlainQueue::PlainQueue;
    void Run(Sink& sink) {
        std::vector<TCallbackItem> taken;
        std::unique_lock lock(lock_);
        while (WaitForItems(lock)) {
            taken.swap(items_);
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

// One item at a time to an idle consumer: the hand-off latency and its wake-ups.
template <typename Queue>
void Latency(benchmark::State& state) {
    Sink sink;
    sink.measureLatency = true;
    sink.latencies.reserve(static_cast<std::size_t>(kLatencyHops) * 64);
    Queue queue(sink);
    std::thread consumer([&] { queue.Run(sink); });
    uint8_t record[RV_EVENT_DATA_SIZE] = {};
    uint64_t sent = 0;
    Wakes before{};
    for (auto _ : state) {
        before = queue.GetWakes();
        for (int i = 0; i < kLatencyHops; ++i) {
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
    state.counters["wakeups_per_hop"] = static_cast<double>(after.wakeups - before.wakeups) / kLatencyHops;
    state.counters["signals_per_hop"] = static_cast<double>(after.signals - before.signals) / kLatencyHops;
    // A hop whose consumer slept costs exactly one signal and one wake-up when this is 1.
    state.counters["wakeups_per_signal"] =
        static_cast<double>(after.wakeups - before.wakeups) / static_cast<double>(after.signals - before.signals);
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}

void BM_NotifyPerItemThroughput(benchmark::State& state) { Throughput<NotifyPerItemQueue>(state); }
void BM_SwapOutThroughput(benchmark::State& state) { Throughput<SwapOutQueue>(state); }
void BM_LibraryQueueThroughput(benchmark::State& state) { Throughput<LibraryQueue>(state); }
void BM_LibraryPathThroughput(benchmark::State& state) { Throughput<LibraryPath>(state); }
void BM_NotifyPerItemLatency(benchmark::State& state) { Latency<NotifyPerItemQueue>(state); }
void BM_SwapOutLatency(benchmark::State& state) { Latency<SwapOutQueue>(state); }
void BM_LibraryQueueLatency(benchmark::State& state) { Latency<LibraryQueue>(state); }
void BM_LibraryPathLatency(benchmark::State& state) { Latency<LibraryPath>(state); }

BENCHMARK(BM_NotifyPerItemThroughput)->Args({1, 1})->Args({4, 1})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwapOutThroughput)->Args({1, 1})->Args({4, 1})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryQueueThroughput)->Args({1, 1})->Args({4, 1})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryPathThroughput)->Args({1, 1})->Args({4, 1})->Args({1, 0})->Args({4, 0})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotifyPerItemLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwapOutLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryQueueLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryPathLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void PrintRatios(const ruvo::bench::RunFigures& figures) {
    const auto itemsPerSecond = [&](const std::string& name) { return figures.Counter(name, "items_per_second"); };
    const auto medianNanos = [&](const std::string& name) { return figures.Counter(name, "median_ns"); };
    std::printf("\nRatios (library / baseline; above 1 is better for items/s, below 1 for latency)\n");
    for (const char* producers : {"1", "4"}) {
        const std::string suffix = std::string("/") + producers + "/1/real_time";
        const double notify = itemsPerSecond("BM_NotifyPerItemThroughput" + suffix);
        const double swap = itemsPerSecond("BM_SwapOutThroughput" + suffix);
        const double queue = itemsPerSecond("BM_LibraryQueueThroughput" + suffix);
        const double path = itemsPerSecond("BM_LibraryPathThroughput" + suffix);
        if (notify > 0 && swap > 0) {
            std::printf("  %s producer(s): queue/notify %.2f  queue/swap %.2f  path/notify %.2f  path/swap %.2f\n",
                        producers, queue / notify, queue / swap, path / notify, path / swap);
        }
    }
    const double notify = medianNanos("BM_NotifyPerItemLatency");
    const double swap = medianNanos("BM_SwapOutLatency");
    const double queue = medianNanos("BM_LibraryQueueLatency");
    const double path = medianNanos("BM_LibraryPathLatency");
    if (notify > 0 && swap > 0) {
        std::printf("  median hand-off: queue/notify %.2f  queue/swap %.2f  path/notify %.2f  path/swap %.2f\n",
                    queue / notify, queue / swap, path / notify, path / swap);
    }
}

}  // namespace

int main(int argc, char** argv) { return ruvo::bench::RunAndPrint(argc, argv, PrintRatios); }
