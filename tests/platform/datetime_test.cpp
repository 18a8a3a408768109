/*
 * Checks conversions between calendar parts, day numbers and text, then the replaceable clock and
 * the stamps taken from it. Tests that install a local ManualClock hand back nullptr before it
 * goes out of scope, because SetClock is given its address. The last test uses the real system
 * clock and brackets each stamp between two readings of it.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

#include <chrono>

namespace ruvo::platform {
namespace {

TDateTime Encode(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    TDateTime value = 0;
    // EXPECT, because gtest's ASSERT macros can only be used in functions that return void. A
    // refused date is reported here and the test goes on with the value as it stands.
    EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, ms}, value));
    return value;
}

TEST(DateTime, CountsDaysFromTheEndOf1899) {
    // Day 0 is 30 December 1899, so 1 January 1900 is day 2. The time is the fraction of the day:
    // noon adds 0.5.
    EXPECT_DOUBLE_EQ(Encode(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(Encode(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(Encode(1970, 1, 1), 25569.0);
    EXPECT_DOUBLE_EQ(Encode(2000, 1, 1, 12), 36526.5);
    EXPECT_DOUBLE_EQ(UnixMillisToDateTime(0), 25569.0);
}

TEST(DateTime, DecodesThroughWholeMilliseconds) {
    // The last millisecond of a day, where a slightly inexact fraction could otherwise come out as
    // 998 or as the next day.
    const DateTimeParts p = DecodeDateTime(Encode(2026, 12, 26, 23, 59, 59, 999));
    EXPECT_EQ(p.year, 2026);
    EXPECT_EQ(p.month, 12);
    EXPECT_EQ(p.day, 26);
    EXPECT_EQ(p.hour, 23);
    EXPECT_EQ(p.minute, 59);
    EXPECT_EQ(p.second, 59);
    EXPECT_EQ(p.millisecond, 999);
    // 1:02:03.004 is 3,600,000 + 120,000 + 3,000 + 4 milliseconds into its day.
    EXPECT_EQ(DateTimeToMillis(Encode(2024, 2, 29, 1, 2, 3, 4)) % kMillisPerDay, 3'723'004);
}

TEST(DateTime, RefusesImpossibleDates) {
    TDateTime value = 0;
    EXPECT_FALSE(TryEncodeDateTime({2023, 2, 29}, value));
    EXPECT_TRUE(TryEncodeDateTime({2024, 2, 29}, value));
    // 1900 is divisible by 100 but not by 400, so it has no 29 February; 2024 has one.
    EXPECT_FALSE(TryEncodeDateTime({1900, 2, 29}, value));
    EXPECT_FALSE(TryEncodeDateTime({2000, 13, 1}, value));
    EXPECT_FALSE(TryEncodeDateTime({0, 1, 1}, value));
    EXPECT_FALSE(TryEncodeDateTime({2000, 1, 1, 24}, value));
}

TEST(DateTime, FormatsTheLibraryDefaults) {
    const TDateTime value = Encode(2026, 3, 7, 9, 5, 4, 32);
    EXPECT_EQ(FormatTimeStamp(value), "09:05:04.032");
    EXPECT_EQ(FormatShortDate(value), "07/03/2026");
    EXPECT_EQ(FormatDefaultDateTime(value), "07/03/2026 09:05:04");
    // At exactly midnight the time is left out.
    EXPECT_EQ(FormatDefaultDateTime(Encode(2026, 3, 7)), "07/03/2026");
}

TEST(Clock, LocalTimeUsesTheReplaceableClock) {
    // UTC starts at 0 with a local offset of one hour, hence 01:00 in local time.
    ManualClock clock(0, 3'600'000);
    SetClock(&clock);
    EXPECT_DOUBLE_EQ(NowUtc(), 25569.0);
    EXPECT_EQ(FormatTimeStamp(NowLocal()), "01:00:00.000");
    EXPECT_DOUBLE_EQ(LocalOffsetDays(), 1.0 / 24);
    clock.Advance(1500);
    EXPECT_EQ(FormatTimeStamp(NowLocal()), "01:00:01.500");
    SetClock(nullptr);
}

TEST(Clock, ManualClockSleepsByMovingOn) {
    ManualClock clock(1000);
    Clock& asClock = clock;
    asClock.SleepFor(250);
    EXPECT_EQ(clock.UtcMillis(), 1250);
    // UTC began at 1000 but the monotonic time at 0, so the same sleep gives 1250 and 250.
    EXPECT_EQ(clock.MonotonicMillis(), 250);
    asClock.SleepFor(0);
    asClock.SleepFor(-40);  // no sleep, and never back
    EXPECT_EQ(clock.MonotonicMillis(), 250);
}

TEST(Clock, StampsTakeTheReplaceableClocksTime) {
    ManualClock clock(86'400'123);
    SetClock(&clock);
    const Stamp first = StampNow();
    clock.Advance(7);
    const Stamp second = StampNow();
    SetClock(nullptr);
    EXPECT_EQ(first.utcMillis, 86'400'123);
    EXPECT_EQ(second.utcMillis, 86'400'130);
    // Two stamps may share an order value; it just must not go back.
    EXPECT_LE(first.order, second.order);
}

// The wall time a stamp carries forward from the counter stays within the system
// clock's readings around it, before the counter's rate is known and after.
TEST(Clock, StampsKeepToTheSystemClock) {
    using namespace std::chrono;
    const auto systemMillis = [] {
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
    const auto check = [&](int readings) {
        uint64_t lastOrder = 0;
        for (int i = 0; i < readings; ++i) {
            // The stamp is taken between two system readings, so its time must lie between them.
            const int64_t before = systemMillis();
            const Stamp stamp = StampNow();
            const int64_t after = systemMillis();
            // A millisecond either side: the carried time may round the other way.
            ASSERT_GE(stamp.utcMillis, before - 1);
            ASSERT_LE(stamp.utcMillis, after + 1);
            ASSERT_GE(stamp.order, lastOrder);
            lastOrder = stamp.order;
        }
    };
    check(1000);
    // Keeps checking until stamps come from the counter, so the change of source is covered too.
    // It gives up after 20 seconds, or at once where the counter is not the clock source.
    const auto deadline = steady_clock::now() + seconds(20);
    while (!StampsFromCounter() && steady_clock::now() < deadline && CounterIsTheClockSource()) {
        check(100);
    }
    // The long run follows in whichever state the loop ended.
    check(200'000);
}

}  // namespace
}  // namespace ruvo::platform
