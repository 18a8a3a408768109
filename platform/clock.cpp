#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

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

#if defined(__x86_64__) || defined(__i386__)
// The kernel takes the counter as its clock source only once it has found it
// constant and in step on every core.
bool CounterIsClockSource() {
    std::FILE* file = std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");
    if (file == nullptr) return false;
    char name[32] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    return read && std::strncmp(name, "tsc", 3) == 0 && (name[3] == '\n' || name[3] == '\0');
}
#endif

}  // namespace

void Clock::SleepFor(int64_t millis) {
    if (millis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

Clock& SystemClock() { return gSystemClock; }

uint64_t OrderingTicks() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool counter = CounterIsClockSource();
    if (counter) {
        // The fence keeps the reading behind what this thread did before it, so a
        // reading taken after a hand-over from another thread never sorts before it.
        _mm_lfence();
        return __rdtsc();
    }
#endif
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

Clock& CurrentClock() {
    Clock* clock = gCurrentClock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : gSystemClock;
}

void SetClock(Clock* clock) { gCurrentClock.store(clock, std::memory_order_release); }

}  // namespace ruvo::platform
