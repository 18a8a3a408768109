/*
 * Drives TRUVOTimer mostly on a manual clock, so tick times can be compared exactly. A test sets a
 * handler, enables the timer and moves time on with Step, which also wakes the timer. The handler
 * runs on the timer's own thread and notes the clock in a TickLog. The test therefore waits for
 * the expected count before it steps again; otherwise a late handler would record the next step's
 * time. The last test runs without the manual clock and only counts ticks.
 */
#include "model/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "model/classapi.h"
#include "model/log.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "support/event_recorder.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
// Real time, not the manual clock's: it only limits how long a failing test hangs, and a passing
// wait returns as soon as its count is there.
constexpr auto kDeadline = 10s;

// Records each call of the handler with the clock's time at its start.
class TickLog {
public:
    void Record(int64_t now) {
        {
            // The lock ends before the notify, so a woken waiter need not block on it again.
            std::lock_guard guard(lock_);
            times_.push_back(now);
        }
        changed_.notify_all();
    }
    bool WaitForCount(std::size_t count) {
        std::unique_lock guard(lock_);
        // The predicate is checked before the first sleep, so ticks recorded earlier count too. It
        // asks for at least the count; surplus ticks come to light when a test compares the whole
        // list.
        return changed_.wait_for(guard, kDeadline, [&] { return times_.size() >= count; });
    }
    std::vector<int64_t> Times() const {
        std::lock_guard guard(lock_);
        return times_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int64_t> times_;
};

// Disables a timer on every way out of a test whose handler uses the test's locals.
class DisableOnExit {
public:
    explicit DisableOnExit(TRUVOTimer& timer) : timer_(timer) {}
    // Declare the guard after the locals the handler captures. Locals go in reverse order, so the
    // timer stops before they do; TearDown would be too late, since it runs after the test body
    // has ended.
    ~DisableOnExit() { timer_.SetEnabled(false); }
    DisableOnExit(const DisableOnExit&) = delete;
    DisableOnExit& operator=(const DisableOnExit&) = delete;

private:
    TRUVOTimer& timer_;
};

class TimerTest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        platform::SetClock(&clock_);
    }
    void TearDown() override {
        timer_.SetEnabled(false);
        test::LibraryTest::TearDown();
    }
    void Step(int64_t millis) {
        // The clock moves first, so the thread woken by the next call finds the new time.
        clock_.Advance(millis);
        timer_.Wake();
    }
    platform::ManualClock clock_{test::kClockStartUtc};
    TickLog ticks_;
    // Declared last and so destroyed first, while the clock and the log its handler uses still
    // exist.
    TRUVOTimer timer_;
};

TEST_F(TimerTest, StartsDisabledWithOneSecond) {
    EXPECT_FALSE(timer_.Enabled());
    EXPECT_EQ(timer_.Interval(), 1000);
    EXPECT_FALSE(timer_.Running());
}

TEST_F(TimerTest, TicksOnScheduleAndCatchesUpMissedTicks) {
    timer_.SetOnTimer([this] { ticks_.Record(clock_.MonotonicMillis()); });
    timer_.SetEnabled(true);
    // One millisecond short of the first due time. A tick here would spoil the list compared at
    // the end.
    Step(999);
    Step(1);
    ASSERT_TRUE(ticks_.WaitForCount(1));
    // Three and a half seconds pass at once: the three missed ticks run back to back.
    Step(3500);
    ASSERT_TRUE(ticks_.WaitForCount(4));
    // The schedule is where it was: the next tick is due at 5000, not 5500.
    Step(500);
    ASSERT_TRUE(ticks_.WaitForCount(5));
    // The ticks due at 2000, 3000 and 4000 all read 4500, because the manual clock stands still
    // while they run.
    EXPECT_EQ(ticks_.Times(), (std::vector<int64_t>{1000, 4500, 4500, 4500, 5000}));
}

TEST_F(TimerTest, OverrunningHandlerIsFollowedByImmediateTicks) {
    std::atomic<int> calls{0};
    DisableOnExit stop(timer_);
    timer_.SetOnTimer([this, &calls] {
        // Read before the clock is advanced, so the list holds the start of each call. The first
        // starts at 1000 and ends at 3500; the ticks due at 2000 and 3000 then both start at 3500.
        const int64_t now = clock_.MonotonicMillis();
        // The first call takes 2.5 seconds.
        if (calls++ == 0) clock_.Advance(2500);
        ticks_.Record(now);
    });
    timer_.SetEnabled(true);
    Step(1000);
    ASSERT_TRUE(ticks_.WaitForCount(3));
    Step(500);  // 4000: the schedule that began at enabling
    ASSERT_TRUE(ticks_.WaitForCount(4));
    EXPECT_EQ(ticks_.Times(), (std::vector<int64_t>{1000, 3500, 3500, 4000}));
}

TEST_F(TimerTest, DisablingWaitsForTheRunningTickAndStopsTheThread) {
    platform::Event entered(true, false), release(true, false);
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    DisableOnExit stop(timer_);
    timer_.SetOnTimer([&] {
        ++calls;
        entered.Set();
        // Bounded, so that disabling in the guard still ends if the test leaves before it sets
        // release.
        release.WaitFor(10'000);
        finished = true;
    });
    timer_.SetEnabled(true);
    Step(1000);
    ASSERT_EQ(entered.WaitFor(10'000), platform::WaitResult::Signaled);
    std::atomic<bool> finishedWhenDisabled{false};
    // Disabling blocks until the handler returns, and the handler waits for release. Called on the
    // test's thread, it would hold up the very Set that frees it.
    std::thread disabler([&] {
        timer_.SetEnabled(false);
        finishedWhenDisabled = finished.load();
    });
    release.Set();
    disabler.join();
    EXPECT_TRUE(finishedWhenDisabled);
    EXPECT_FALSE(timer_.Running());
    Step(5000);
    EXPECT_EQ(calls, 1);
}

TEST_F(TimerTest, ReenablingStartsANewScheduleFromNow) {
    timer_.SetOnTimer([this] { ticks_.Record(clock_.MonotonicMillis()); });
    timer_.SetEnabled(true);
    Step(1000);
    ASSERT_TRUE(ticks_.WaitForCount(1));
    timer_.SetEnabled(false);
    // Time passes while disabled: enabling at 1300 with an interval of 200 makes the next tick due
    // at 1500, where the old schedule would have said 2000.
    clock_.Advance(300);
    timer_.SetInterval(200);
    EXPECT_FALSE(timer_.Running());
    timer_.SetEnabled(true);
    Step(200);
    ASSERT_TRUE(ticks_.WaitForCount(2));
    EXPECT_EQ(ticks_.Times(), (std::vector<int64_t>{1000, 1500}));
    // An interval of zero ends the thread but leaves the setting alone, so Enabled and Running may
    // differ.
    timer_.SetInterval(0);
    EXPECT_FALSE(timer_.Running());
    EXPECT_TRUE(timer_.Enabled());
}

TEST_F(TimerTest, FailingHandlerIsReportedAndTheScheduleGoesOn) {
    timer_.SetOnTimer([this] {
        // Recorded before the throw, so a failing tick is still counted. The second one shows that
        // the exception did not end the thread.
        ticks_.Record(clock_.MonotonicMillis());
        throw std::runtime_error("tick failed");
    });
    timer_.SetEnabled(true);
    Step(1000);
    ASSERT_TRUE(ticks_.WaitForCount(1));
    Step(1000);
    ASSERT_TRUE(ticks_.WaitForCount(2));
    // Disabling waits for the tick in progress, so its report is written before the log is read.
    timer_.SetEnabled(false);
    const std::string report = ErrorLog();
    EXPECT_NE(report.find("Sender      : TTimerThread"), std::string::npos) << report;
    EXPECT_NE(report.find("E.msg       : tick failed"), std::string::npos) << report;
}

TEST_F(TimerTest, HandlerMayStopItsOwnTimer) {
    timer_.SetOnTimer([this] {
        const int64_t now = clock_.MonotonicMillis();
        timer_.SetEnabled(false);
        // Comes after the disabling call, so the count is reached only if that call returns on the
        // timer's own thread.
        ticks_.Record(now);
    });
    timer_.SetEnabled(true);
    Step(1000);
    ASSERT_TRUE(ticks_.WaitForCount(1));
    // The call returned without waiting for its own thread, which the destructor joins.
    EXPECT_FALSE(timer_.Enabled());
    EXPECT_FALSE(timer_.Running());
}

TEST(TimerRealClock, ShortIntervalTicksRepeatedly) {
    TickLog ticks;
    TRUVOTimer timer;
    timer.SetOnTimer([&] { ticks.Record(0); });
    timer.SetInterval(5);
    timer.SetEnabled(true);
    EXPECT_TRUE(ticks.WaitForCount(3));
    timer.SetEnabled(false);
    // Counted after disabling has waited for a running tick, so the number must not grow any more.
    const std::size_t stopped = ticks.Times().size();
    std::this_thread::yield();
    EXPECT_EQ(ticks.Times().size(), stopped);
}

}  // namespace
}  // namespace ruvo
