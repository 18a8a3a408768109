// Wall time, monotonic time, the local-time offset and sleeping, behind one interface
// that tests can replace.
#pragma once

#include <atomic>
#include <cstdint>

namespace ruvo::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01 00:00:00 UTC.
    virtual int64_t UtcMillis() const = 0;
    // Milliseconds on a clock that never goes back; its origin is arbitrary.
    virtual int64_t MonotonicMillis() const = 0;
    // Local time minus UTC, in milliseconds, at the given instant.
    virtual int64_t LocalOffsetMillis(int64_t utcMillis) const = 0;
    // Blocks the calling thread for so many milliseconds; nothing for 0 or less. A
    // test's clock moves on instead, so that waits cost no real time.
    virtual void SleepFor(int64_t millis);
};

Clock& SystemClock();

// A reading whose order is the order of events across threads, far cheaper than the
// clocks: the processor's time-stamp counter where the kernel keeps it as its clock
// source (the same on every core then), else the monotonic clock in nanoseconds.
// Only comparisons between readings of one process mean anything.
uint64_t OrderingTicks();

// One moment as the traceback records it: its ordering reading and the current
// clock's wall time. With the system clock current and the counter the kernel's
// clock source, both come from one reading of the counter: the wall time is carried
// forward from the system clock, read again once a millisecond on each thread, at
// the counter's rate as measured against the monotonic clock. Until that rate is
// known (a fraction of a second after the first reading), and for any other clock,
// the clock itself is read. The counter is read without OrderingTicks' fence: a
// thread's stamps never go back, and between threads they keep the order of events
// to within the few dozen nanoseconds by which a reading may run ahead of the loads
// before it.
struct Stamp {
    uint64_t order;
    int64_t utcMillis;
};
Stamp StampNow();
// Whether the counter is the kernel's clock source, and whether StampNow carries the
// wall time forward from it yet.
bool CounterIsTheClockSource();
bool StampsFromCounter();

// The clock every part of the library reads. Tests install their own and restore
// the system clock with nullptr; the caller keeps the installed clock alive.
Clock& CurrentClock();
void SetClock(Clock* clock);

// A clock that stands still until a test moves it; safe to read from any thread
// (the library's threads read it while the test moves it).
class ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t utcMillis = 0, int64_t offsetMillis = 0)
        : utc_(utcMillis), offset_(offsetMillis) {}
    int64_t UtcMillis() const override { return utc_; }
    int64_t MonotonicMillis() const override { return mono_; }
    int64_t LocalOffsetMillis(int64_t) const override { return offset_; }
    void Advance(int64_t millis) {
        utc_ += millis;
        mono_ += millis;
    }
    // Returns at once, the clock that much later.
    void SleepFor(int64_t millis) override {
        if (millis > 0) Advance(millis);
    }
    void SetUtc(int64_t utcMillis) { utc_ = utcMillis; }
    void SetOffset(int64_t offsetMillis) { offset_ = offsetMillis; }

private:
    std::atomic<int64_t> utc_;
    std::atomic<int64_t> mono_{0};
    std::atomic<int64_t> offset_;
};

}  // namespace ruvo::platform
