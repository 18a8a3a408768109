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
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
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
// price slots): taken at once when free, else after a short spin, else asleep on
// its word. 0 free, 1 held, 2 held with sleepers.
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
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (state_.load(std::memory_order_relaxed) == 0 && try_lock()) return;
        }
        // Marked as slept on, so that the holder's unlock wakes a sleeper.
        while (state_.exchange(2, std::memory_order_acquire) != 0) state_.wait(2, std::memory_order_relaxed);
    }
    std::atomic<uint32_t> state_{0};
};

}  // namespace ruvo::platform
