// Events in the manner the library's threads expect: manual or automatic reset,
// waited on with a time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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

}  // namespace ruvo::platform
