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
constexpr auto kDeadline = 10s;

using test::SteppedClock;

// Records each call of the handler with the clock's time at its start.
class TickLog {
public:
    void Record(int64_t now) {
        {
            std::lock_guard guard(lock_);
            times_.push_back(now);
        }
        changed_.notify_all();
    }
    bool WaitForCount(std::size_t count) {
        std::unique_lock guard(lock_);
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
        clock_.Advance(millis);
        timer_.Wake();
    }
    SteppedClock clock_;
    TickLog ticks_;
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
    Step(999);
    Step(1);
    ASSERT_TRUE(ticks_.WaitForCount(1));
    // Three and a half seconds pass at once: the three missed ticks run back to back.
    Step(3500);
    ASSERT_TRUE(ticks_.WaitForCount(4));
    // The schedule is where it was: the next tick is due at 5000, not 5500.
    Step(500);
    ASSERT_TRUE(ticks_.WaitForCount(5));
    EXPECT_EQ(ticks_.Times(), (std::vector<int64_t>{1000, 4500, 4500, 4500, 5000}));
}

TEST_F(TimerTest, OverrunningHandlerIsFollowedByImmediateTicks) {
    std::atomic<int> calls{0};
    DisableOnExit stop(timer_);
    timer_.SetOnTimer([this, &calls] {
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
        release.WaitFor(10'000);
        finished = true;
    });
    timer_.SetEnabled(true);
    Step(1000);
    ASSERT_EQ(entered.WaitFor(10'000), platform::WaitResult::Signaled);
    std::atomic<bool> finishedWhenDisabled{false};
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
    clock_.Advance(300);
    timer_.SetInterval(200);
    EXPECT_FALSE(timer_.Running());
    timer_.SetEnabled(true);
    Step(200);
    ASSERT_TRUE(ticks_.WaitForCount(2));
    EXPECT_EQ(ticks_.Times(), (std::vector<int64_t>{1000, 1500}));
    timer_.SetInterval(0);
    EXPECT_FALSE(timer_.Running());
    EXPECT_TRUE(timer_.Enabled());
}

TEST_F(TimerTest, FailingHandlerIsReportedAndTheScheduleGoesOn) {
    timer_.SetOnTimer([this] {
        ticks_.Record(clock_.MonotonicMillis());
        throw std::runtime_error("tick failed");
    });
    timer_.SetEnabled(true);
    Step(1000);
    ASSERT_TRUE(ticks_.WaitForCount(1));
    Step(1000);
    ASSERT_TRUE(ticks_.WaitForCount(2));
    timer_.SetEnabled(false);
    const std::string report = ErrorLog();
    EXPECT_NE(report.find("Sender      : TTimerThread"), std::string::npos) << report;
    EXPECT_NE(report.find("E.msg       : tick failed"), std::string::npos) << report;
}

TEST_F(TimerTest, HandlerMayStopItsOwnTimer) {
    timer_.SetOnTimer([this] {
        const int64_t now = clock_.MonotonicMillis();
        timer_.SetEnabled(false);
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
    const std::size_t stopped = ticks.Times().size();
    std::this_thread::yield();
    EXPECT_EQ(ticks.Times().size(), stopped);
}

// ---- The tick of the central object --------------------------------------------

struct MemoryFigures {
    std::atomic<uint64_t> total{100};
    std::atomic<uint64_t> available{4};  // 96% used
    std::atomic<bool> readable{true};
    std::atomic<bool> fail{false};
    std::atomic<int> reads{0};
    std::atomic<std::size_t> arraySizeAtRead{0};
    std::atomic<TClassAPI*> api{nullptr};
};
MemoryFigures gMemory;

bool FakeMemoryStatus(platform::MemoryStatus& status) {
    ++gMemory.reads;
    if (TClassAPI* api = gMemory.api.load()) {
        std::lock_guard guard(api->BandwidthLock);
        gMemory.arraySizeAtRead = api->BandwidthCountsA.size();
    }
    if (gMemory.fail) throw std::runtime_error("memory status failed");
    if (!gMemory.readable) return false;
    status.totalPageFile = gMemory.total;
    status.availPageFile = gMemory.available;
    return true;
}

class TickTest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        SetTraceDepth(kTraceDepth);
        platform::SetClock(&clock_);
        gMemory.total = 100;
        gMemory.available = 4;
        gMemory.readable = true;
        gMemory.fail = false;
        gMemory.reads = 0;
        api_ = std::make_unique<TClassAPI>();
        api_->ReadMemoryStatus = &FakeMemoryStatus;
        gMemory.api = api_.get();
    }
    void TearDown() override {
        gMemory.api = nullptr;
        api_.reset();
        test::LibraryTest::TearDown();
    }
    std::size_t ArraySize() {
        std::lock_guard guard(api_->BandwidthLock);
        EXPECT_EQ(api_->BandwidthCountsA.size(), api_->BandwidthCountsB.size());
        return api_->BandwidthCountsA.size();
    }
    std::vector<std::string> Traceback() {
        const std::string path = dir_.File("traceback.txt");
        std::FILE* file = std::fopen(path.c_str(), "w");
        EXPECT_NE(file, nullptr);
        if (file == nullptr) return {};
        DumpTraceback(file);
        std::fclose(file);
        return test::SplitLines(test::ReadFile(path));
    }
    SteppedClock clock_;
    std::unique_ptr<TClassAPI> api_;
};

TEST_F(TickTest, CentralObjectOwnsADisabledOneSecondTimer) {
    ASSERT_NE(api_->Timer, nullptr);
    EXPECT_FALSE(api_->Timer->Enabled());
    EXPECT_EQ(api_->Timer->Interval(), 1000);
    EXPECT_FALSE(api_->Timer->Running());
}

TEST_F(TickTest, MemoryCheckRunsBeforeTheBandwidthCount) {
    api_->OnTimer();
    EXPECT_EQ(gMemory.reads, 1);
    EXPECT_EQ(gMemory.arraySizeAtRead, 1u);
    EXPECT_EQ(ArraySize(), 2u);
    EXPECT_EQ(api_->BandwidthTickCount, 1);
    EXPECT_TRUE(test::ContainsInOrder(Traceback(), {"Start: TClassAPI.IncreaseBandwidthArrays Started",
                                                    "Exit:  TClassAPI.IncreaseBandwidthArrays Finished"}));
}

TEST_F(TickTest, BandwidthCountCyclesWithThePeriod) {
    struct Case {
        int32_t period;
        bool initialDownload;
        std::vector<int32_t> counts;  // after each tick
    };
    const Case cases[] = {
        {3, false, {1, 2, 0, 1, 2, 0, 1}},
        {1, false, {0, 0, 0}},
        {0, false, {0, 0, 0}},
        {-5, false, {0, 0}},
        {3, true, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        api_->BandwidthReportPeriod = c.period;
        api_->InitialDownload = c.initialDownload;
        api_->BandwidthTickCount = 0;
        const std::size_t before = ArraySize();
        const bool counting = c.period > 0 && !c.initialDownload;
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            api_->OnTimer();
            EXPECT_EQ(api_->BandwidthTickCount, c.counts[i]) << "period " << c.period << " tick " << i;
        }
        // Each report starts the arrays again at one element.
        bool reported = false;
        for (const int32_t count : c.counts) reported = reported || count == 0;
        const std::size_t expected =
            !counting ? before : reported ? 1 + static_cast<std::size_t>(c.counts.back()) : before + c.counts.size();
        EXPECT_EQ(ArraySize(), expected) << "period " << c.period;
    }
}

TEST_F(TickTest, TheReportStartsANewIntervalAndTheArraysStayBounded) {
    api_->BandwidthReportPeriod = 2;
    {
        std::lock_guard guard(api_->BandwidthLock);
        api_->BandwidthCountsA.assign(5, 7);
        api_->BandwidthCountsB.assign(5, 7);
    }
    clock_.Advance(90'000);
    api_->OnTimer();
    api_->OnTimer();
    EXPECT_EQ(ArraySize(), 1u);
    EXPECT_EQ(api_->BandwidthCountsA[0], 0);
    EXPECT_DOUBLE_EQ(api_->BandwidthStartTime, platform::NowLocal());
    EXPECT_TRUE(test::ContainsInOrder(Traceback(), {"Start: TClassAPI.MonitorBandwidth Started",
                                                    "Exit:  TClassAPI.MonitorBandwidth Finished"}));

    // A period far beyond a day (the host sets it) lengthens them no further than a day.
    api_->BandwidthReportPeriod = 2'000'000'000;
    {
        std::lock_guard guard(api_->BandwidthLock);
        api_->BandwidthCountsA.assign(TClassAPI::kMaxBandwidthCounts, 0);
        api_->BandwidthCountsB.assign(TClassAPI::kMaxBandwidthCounts, 0);
    }
    api_->OnTimer();
    EXPECT_EQ(ArraySize(), TClassAPI::kMaxBandwidthCounts);
}

TEST_F(TickTest, PeriodLoweredBelowTheCountStartsANewRound) {
    api_->BandwidthReportPeriod = 10;
    for (int i = 0; i < 5; ++i) api_->OnTimer();
    api_->BandwidthReportPeriod = 3;
    api_->OnTimer();
    EXPECT_EQ(api_->BandwidthTickCount, 0);
}

TEST_F(TickTest, MemoryWarningAtMostOncePerMinute) {
    const int64_t created = api_->LastMemoryWarning;
    struct Step {
        int64_t advance;  // milliseconds before the tick
        bool warned;
    };
    // The minute counts from the creation, then from each warning.
    const Step steps[] = {{0, false}, {59'999, false}, {1, true}, {30'000, false}, {29'999, false},
                          {1, true},  {120'000, true}, {1, false}};
    int64_t expected = created;
    for (const Step& s : steps) {
        clock_.Advance(s.advance);
        api_->OnTimer();
        if (s.warned) expected = clock_.MonotonicMillis();
        EXPECT_EQ(api_->LastMemoryWarning, expected) << "at " << clock_.MonotonicMillis();
    }
}

TEST_F(TickTest, MemoryWarningIntervalIgnoresTheTimeOfDay) {
    clock_.Advance(60'000);
    api_->OnTimer();
    const int64_t first = api_->LastMemoryWarning;
    EXPECT_EQ(first, clock_.MonotonicMillis());
    // The wall clock goes back an hour (midnight, or a correction); a minute later
    // by the elapsed time the next warning is due all the same.
    clock_.SetUtc(clock_.UtcMillis() - 3'600'000);
    clock_.Advance(60'000);
    api_->OnTimer();
    EXPECT_EQ(api_->LastMemoryWarning, first + 60'000);
}

TEST_F(TickTest, NoMemoryWarningWithoutFiguresOrBelowTheLevel) {
    struct Case {
        uint64_t total, available;
        bool readable;
        int32_t level;
    };
    const Case cases[] = {
        {0, 0, true, 95},      // no page file at all (no swap)
        {100, 6, true, 95},    // 94% used
        {100, 4, false, 95},   // figures unavailable
        {100, 50, true, 51},   // 50% used
    };
    for (const Case& c : cases) {
        gMemory.total = c.total;
        gMemory.available = c.available;
        gMemory.readable = c.readable;
        api_->MemoryWarningLevel = c.level;
        const int64_t before = api_->LastMemoryWarning;
        clock_.Advance(120'000);
        api_->OnTimer();
        EXPECT_EQ(api_->LastMemoryWarning, before) << c.total << " " << c.available;
    }
    gMemory.total = 100;
    gMemory.available = 5;  // exactly 95% used reaches the level
    gMemory.readable = true;
    api_->MemoryWarningLevel = 95;
    clock_.Advance(120'000);
    api_->OnTimer();
    EXPECT_EQ(api_->LastMemoryWarning, clock_.MonotonicMillis());
}

TEST_F(TickTest, AfterADisconnectRequestTicksDoNothingElse) {
    api_->RequestDisconnect();
    for (int i = 0; i < 3; ++i) {
        clock_.Advance(120'000);
        api_->OnTimer();
    }
    EXPECT_EQ(gMemory.reads, 0);
    EXPECT_EQ(api_->BandwidthTickCount, 0);
    EXPECT_EQ(ArraySize(), 1u);
}

TEST_F(TickTest, FailureEndsTheTickAndIsReportedAtOnce) {
    gMemory.fail = true;
    api_->OnTimer();
    EXPECT_EQ(api_->BandwidthTickCount, 0);  // the rest of the tick did not run
    const std::string report = ErrorLog();
    EXPECT_NE(report.find("Sender      : TClassAPI"), std::string::npos) << report;
    EXPECT_NE(report.find("E.msg       : memory status failed"), std::string::npos) << report;
    gMemory.fail = false;
    api_->OnTimer();
    EXPECT_EQ(api_->BandwidthTickCount, 1);
}

TEST_F(TickTest, TimerThreadDrivesTheTickAndShutdownStopsIt) {
    api_->Timer->SetEnabled(true);
    clock_.Advance(1000);
    api_->Timer->Wake();
    // The tick ran on the timer thread when the count moves.
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (api_->BandwidthTickCount < 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_GE(api_->BandwidthTickCount, 1);
    gMemory.api = nullptr;
    api_.reset();
    EXPECT_TRUE(test::ContainsInOrder(Traceback(), {"TClassAPI.Destroy Started", "TClassAPI.Destroy Timer Stopped",
                                                    "TClassAPI.Destroy PriceFeed Connection Closed"}));
}

}  // namespace
}  // namespace ruvo

namespace ruvo {
namespace {

// The tick's news reaches the application through the callback thread.
class TickEventsTest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        platform::SetClock(&clock_);
        ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
        test::EventRecorder::Instance().Reset();
        ASSERT_TRUE(test::EventRecorder::Instance().RegisterAll());
        gMemory.total = 100;
        gMemory.available = 4;
        gMemory.readable = true;
        gMemory.fail = false;
        API()->ReadMemoryStatus = &FakeMemoryStatus;
    }
    SteppedClock clock_;
};

TEST_F(TickEventsTest, MemoryWarningQueuesEvent18OncePerMinute) {
    for (int tick = 0; tick < 3; ++tick) {
        clock_.Advance(30'000);
        API()->OnTimer();
    }
    ASSERT_TRUE(test::EventRecorder::Instance().WaitFor(1));
    clock_.Advance(60'000);
    API()->OnTimer();
    ASSERT_TRUE(test::EventRecorder::Instance().WaitFor(2));
    const auto events = test::EventRecorder::Instance().Events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.id, RV_EVENT_MEMORY_WARNING);
        EXPECT_FALSE(e.hasRecord);
    }
}

}  // namespace
}  // namespace ruvo
