#include "platform/clock.h"

#include <algorithm>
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

int64_t SystemUtcMillis();

class SystemClockImpl final : public Clock {
public:
    int64_t UtcMillis() const override { return SystemUtcMillis(); }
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

namespace {

bool CounterIsOrdering() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool counter = CounterIsClockSource();
    return counter;
#else
    return false;
#endif
}

uint64_t ReadCounter() {
#if defined(__x86_64__) || defined(__i386__)
    // The fence keeps the reading behind what this thread did before it, so a
    // reading taken after a hand-over from another thread never sorts before it.
    _mm_lfence();
    return __rdtsc();
#else
    return 0;
#endif
}

int64_t ClockNanos(clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int64_t FloorMillis(int64_t nanos) { return nanos / 1'000'000 - (nanos % 1'000'000 < 0 ? 1 : 0); }

// The counter's rate, measured once between the first reading of the process and one
// at least kRateSpan later on the raw monotonic clock, which no time adjustment bends.
// Zero until then.
constexpr int64_t kRateSpan = 100'000'000;  // nanoseconds
struct CounterRate {
    std::atomic<uint64_t> firstTicks{0};
    std::atomic<int64_t> firstNanos{0};
    std::atomic<bool> started{false};
    std::atomic<double> nanosPerTick{0};
};
CounterRate gRate;

// The rate once known, else zero; `ticks` was read just before.
double RateAt(uint64_t ticks) {
    const double known = gRate.nanosPerTick.load(std::memory_order_relaxed);
    if (known > 0) return known;
    const int64_t raw = ClockNanos(CLOCK_MONOTONIC_RAW);
    if (!gRate.started.load(std::memory_order_acquire)) {
        bool expected = false;
        if (gRate.started.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            gRate.firstTicks.store(ticks, std::memory_order_relaxed);
            gRate.firstNanos.store(raw, std::memory_order_release);
        }
        return 0;
    }
    const int64_t firstNanos = gRate.firstNanos.load(std::memory_order_acquire);
    const uint64_t firstTicks = gRate.firstTicks.load(std::memory_order_relaxed);
    if (firstNanos == 0 || raw - firstNanos < kRateSpan || ticks <= firstTicks) return 0;
    const double rate = static_cast<double>(raw - firstNanos) / static_cast<double>(ticks - firstTicks);
    gRate.nanosPerTick.store(rate, std::memory_order_relaxed);
    return rate;
}

// Each thread's last reading of the system clock with the counter beside it; carried
// forward for at most a millisecond of ticks.
constexpr double kCarryNanos = 1'000'000;
struct CarriedTime {
    uint64_t ticks = 0;
    uint64_t until = 0;  // the counter past which the clock is read again
    int64_t utcNanos = 0;
    double nanosPerTick = 0;
    // The millisecond last answered, and the counter readings known to fall in it:
    // a reading among them answers it without arithmetic.
    int64_t millis = 0;
    uint64_t millisFrom = 1, millisUntil = 0;
    uint64_t lastOrder = 0;  // the thread's last stamp's order
};
thread_local CarriedTime tCarried;

// Notes `millis`, answered for `ticks`, as the answer up to a tick before the
// carried time reaches the next millisecond (or the carrying ends).
void NoteMillis(CarriedTime& c, uint64_t ticks, int64_t millis) {
    c.millis = millis;
    c.millisFrom = ticks;
    c.millisUntil = ticks;
    if (c.nanosPerTick <= 0) return;
    const double toNext = static_cast<double>((millis + 1) * 1'000'000 - c.utcNanos) / c.nanosPerTick;
    if (toNext < 2) return;
    // A tick short of the boundary: the carried time there is a fraction of a tick
    // below it, far more than the rounding of the quotient.
    c.millisUntil = std::min(c.until, c.ticks + static_cast<uint64_t>(toNext) - 1);
}

// Wall time in milliseconds at the counter reading `ticks`.
int64_t UtcMillisAt(uint64_t ticks) {
    CarriedTime& c = tCarried;
    if (ticks >= c.millisFrom && ticks < c.millisUntil) return c.millis;
    if (ticks >= c.ticks && ticks < c.until) {
        const int64_t millis =
            FloorMillis(c.utcNanos + static_cast<int64_t>(static_cast<double>(ticks - c.ticks) * c.nanosPerTick));
        NoteMillis(c, ticks, millis);
        return millis;
    }
    const int64_t utc = ClockNanos(CLOCK_REALTIME);
    const double rate = RateAt(ticks);
    c.ticks = ticks;
    c.utcNanos = utc;
    c.nanosPerTick = rate;
    c.until = rate > 0 ? ticks + static_cast<uint64_t>(kCarryNanos / rate) : ticks;
    NoteMillis(c, ticks, FloorMillis(utc));
    return c.millis;
}

int64_t SystemUtcMillis() {
    // The wall time orders nothing: the reading needs no fence.
#if defined(__x86_64__) || defined(__i386__)
    if (CounterIsOrdering()) return UtcMillisAt(__rdtsc());
#endif
    return FloorMillis(ClockNanos(CLOCK_REALTIME));
}

}  // namespace

uint64_t OrderingTicks() {
    if (CounterIsOrdering()) return ReadCounter();
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

Stamp StampNow() {
    const Clock* current = gCurrentClock.load(std::memory_order_acquire);
    if ((current == nullptr || current == &gSystemClock) && CounterIsOrdering()) {
#if defined(__x86_64__) || defined(__i386__)
        // Unfenced: a fence would wait for every load in flight, the cache misses of
        // the path that records the stamp among them, and the stamps order entries
        // for a dump alone. The reading may run ahead of the loads before it by the
        // processor's window of a few dozen nanoseconds, and never behind the
        // thread's previous stamp.
        CarriedTime& c = tCarried;
        const uint64_t ticks = std::max<uint64_t>(__rdtsc(), c.lastOrder);
        c.lastOrder = ticks;
        return {ticks, UtcMillisAt(ticks)};
#endif
    }
    const uint64_t order = OrderingTicks();
    return {order, CurrentClock().UtcMillis()};
}

bool CounterIsTheClockSource() { return CounterIsOrdering(); }

bool StampsFromCounter() {
    return CounterIsOrdering() && gRate.nanosPerTick.load(std::memory_order_relaxed) > 0;
}

Clock& CurrentClock() {
    Clock* clock = gCurrentClock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : gSystemClock;
}

void SetClock(Clock* clock) { gCurrentClock.store(clock, std::memory_order_release); }

}  // namespace ruvo::platform
