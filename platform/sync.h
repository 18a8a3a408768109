// Events in the manner the library's threads expect: manual or automatic reset,
// waited on with a time-out; the library's locks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace ruvo::platform {

enum class WaitResult { Signaled, Timeout };

// One step of a spin: tells the processor that the thread is waiting, so that it
// lends its core's other thread the time.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// How long a thread that expects more work soon (the callback thread after an item, a
// socket thread after a read) looks for it before it sleeps: the next price of a
// stream comes within microseconds and an order's answer on a nearby link within a
// round trip, while waking a sleeping thread costs a system call and, on a virtual
// machine, an interrupt to another processor, on top of the latency of the wake-up;
// yet short enough that an idle thread costs no core.
inline constexpr std::chrono::microseconds kLookBeforeSleep{250};

// Asks `found` over and over, for kLookBeforeSleep of real time (a test's clock stands
// still) at most; whether it answered true.
template <class Found>
bool LookBeforeSleep(Found&& found) {
    const auto until = std::chrono::steady_clock::now() + kLookBeforeSleep;
    for (uint32_t spin = 1; !found(); ++spin) {
        SpinPause();
        if (spin % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
    }
    return true;
}

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
public:
    Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        if (manual_) cv_.notify_all(); else cv_.notify_one();
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool IsSet() const {
        std::lock_guard lock(mutex_);
        return set_;
    }
    // An automatic-reset event is cleared by the wait that sees it set.
    WaitResult WaitFor(uint32_t milliseconds) {
        std::unique_lock lock(mutex_);
        auto ready = [this] { return set_; };
        if (milliseconds == kInfinite) {
            cv_.wait(lock, ready);
        } else if (!cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
            return WaitResult::Timeout;
        }
        if (!manual_) set_ = false;
        return WaitResult::Signaled;
    }

private:
    const bool manual_;
    bool set_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
};

using RecursiveLock = std::recursive_mutex;

// A re-entrant lock for sections that last a few hundred nanoseconds but are taken
// by busy threads at once (the trace log and the stored failure): a waiter spins
// briefly before it sleeps, since a sleep and a wake-up cost microseconds, far more
// than the wait.
class SpinningRecursiveLock {
public:
    void lock() {
        const std::thread::id self = std::this_thread::get_id();
        // Only this thread ever stores its own id, so the test needs no ordering.
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        bool locked = mutex_.try_lock();
        for (int spin = 0; !locked && spin < kSpins; ++spin) {
            SpinPause();
            locked = mutex_.try_lock();
        }
        if (!locked) mutex_.lock();
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }
    bool try_lock() {
        const std::thread::id self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return true;
        }
        if (!mutex_.try_lock()) return false;
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    void unlock() {
        if (--depth_ > 0) return;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }

private:
    static constexpr int kSpins = 200;
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // touched by the owner alone
};

// A mutex in four bytes, for what is held by the hundred thousand (a contract's
// price slots) and for short sections that two busy threads meet at (the event
// queue): taken at once when free, else after a short spin, else asleep on its word.
// 0 free, 1 held, 2 held with sleepers.
class SmallMutex {
public:
    void lock() {
        uint32_t free = 0;
        if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            LockContended();
        }
    }
    bool try_lock() {
        uint32_t free = 0;
        return state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() {
        if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
    }

private:
    void LockContended() {
        for (int spin = 0; spin < 100; ++spin) {
            SpinPause();
            if (state_.load(std::memory_order_relaxed) == 0 && try_lock()) return;
        }
        // Marked as slept on, so that the holder's unlock wakes a sleeper.
        while (state_.exchange(2, std::memory_order_acquire) != 0) state_.wait(2, std::memory_order_relaxed);
    }
    std::atomic<uint32_t> state_{0};
};

// A small number of the calling thread's own, given out in turn as threads first ask,
// so that counters split over `shards` cache lines are mostly touched by one thread
// each. Initial-exec, as the library's other thread-local state: read without a call.
inline std::atomic<uint32_t> nextThreadShard{0};
inline thread_local int32_t threadShard __attribute__((tls_model("initial-exec"))) = -1;
inline uint32_t ThreadShard(uint32_t shards) {
    if (threadShard < 0) threadShard = static_cast<int32_t>(nextThreadShard.fetch_add(1, std::memory_order_relaxed));
    return static_cast<uint32_t>(threadShard) % shards;
}

// A readers-writer lock for what many threads read at once and few write: a reader
// counts itself on its own thread's cache line, so that readers on several cores do
// not pass one line between them; a writer closes the lock to new readers and waits
// for the counts to drain, which costs it a look at every line. Not re-entrant: a
// thread holding it shared must not take it again.
class ReadMostlySharedMutex {
public:
    void lock_shared() {
        std::atomic<int32_t>& count = readers_[ThreadShard(kShards)].count;
        for (;;) {
            // Both sequentially consistent, as the writer's store and loads: either it
            // sees this count, or this sees it writing.
            count.fetch_add(1);
            if (writing_.load() == 0) return;
            StepAside(count);
            writing_.wait(1);
        }
    }
    void unlock_shared() {
        std::atomic<int32_t>& count = readers_[ThreadShard(kShards)].count;
        StepAside(count);
    }
    void lock() {
        writer_.lock();
        writing_.store(1);
        for (Shard& shard : readers_) {
            for (int32_t n = shard.count.load(); n != 0; n = shard.count.load()) shard.count.wait(n);
        }
    }
    void unlock() {
        writing_.store(0);
        writing_.notify_all();
        writer_.unlock();
    }

private:
    static constexpr uint32_t kShards = 16;
    struct alignas(64) Shard {
        std::atomic<int32_t> count{0};
    };
    // A reader leaves its count; a writer waiting for it to drain is woken.
    void StepAside(std::atomic<int32_t>& count) {
        count.fetch_sub(1);
        if (writing_.load() != 0) count.notify_all();
    }

    Shard readers_[kShards];
    alignas(64) std::atomic<int32_t> writing_{0};  // read by every reader: a line of its own
    std::mutex writer_;                           // one writer at a time
};

}  // namespace ruvo::platform
