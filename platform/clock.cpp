#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace ruvo::platform {
namespace {

class SystemClockImpl final : public Clock {
public:
    int64_t UtcMillis() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    int64_t MonotonicMillis() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    int64_t LocalOffsetMillis(int64_t utcMillis) const override {
        // The time zone database, never the process locale, decides the offset. It
        // changes only on a whole second, so each thread keeps the last second's
        // answer: the price path asks once per frame, and the look-up takes a lock.
        struct LastAnswer {
            std::time_t seconds = -1;
            int64_t offset = 0;
            bool known = false;
        };
        thread_local LastAnswer last;
        std::time_t seconds = static_cast<std::time_t>(utcMillis / 1000);
        if (last.known && last.seconds == seconds) return last.offset;
        std::tm local{};
        if (localtime_r(&seconds, &local) == nullptr) return 0;
        last = {seconds, static_cast<int64_t>(local.tm_gmtoff) * 1000, true};
        return last.offset;
    }
};

SystemClockImpl gSystemClock;
std::atomic<Clock*> gCurrentClock{nullptr};

}  // namespace

void Clock::SleepFor(int64_t millis) {
    if (millis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

Clock& SystemClock() { return gSystemClock; }

Clock& CurrentClock() {
    Clock* clock = gCurrentClock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : gSystemClock;
}

void SetClock(Clock* clock) { gCurrentClock.store(clock, std::memory_order_release); }

}  // namespace ruvo::platform
