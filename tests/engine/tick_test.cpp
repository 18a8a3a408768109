// The central object's one-second tick; the links it steps have tests of their own
// in tests/comms/connection_test.
#include "engine/tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/classapi.h"
#include "model/contracts.h"
#include "model/log.h"
#include "model/refdata.h"
#include "model/subscriptions.h"
#include "model/timer.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "support/event_recorder.h"
#include "support/repository_fixture.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
// Drives the one-second tick against a manual clock and a fake memory reader, and checks the order
// of its steps, its counters and the events it raises. Tests set the figures in gMemory, advance
// the clock and call OnTimer themselves; one test lets the real timer thread make the call. The
// figures are shared by the fixtures, so each set-up writes them anew. The later fixtures use the
// initialised library instead of a bare central object, because their events travel through it to
// the application. This deadline is real time, since the manual clock moves only when a test moves
// it.
constexpr auto kDeadline = 10s;

// What the fake reader reports and what it saw. The fields are atomic because the tick may run on
// the timer thread while the test thread sets or reads them.
struct MemoryFigures {
    std::atomic<uint64_t> total{100};
    std::atomic<uint64_t> available{4};  // 96% used
    std::atomic<bool> readable{true};
    std::atomic<bool> fail{false};
    std::atomic<int> reads{0};
    // The length of the bandwidth array at the moment of the read, which tells whether the tick
    // had already added its element.
    std::atomic<std::size_t> arraySizeAtRead{0};
    std::atomic<TClassAPI*> api{nullptr};
};
MemoryFigures gMemory;

// Stands in for the system's memory query. It counts the call and notes the array length before it
// can fail, so a failed read is still counted; a throw tests the tick's error path, and false
// means that there are no figures.
bool FakeMemoryStatus(platform::MemoryStatus& status) {
    ++gMemory.reads;
    // Null leaves the array unobserved, as in the tests that do not own a central object.
    if (TClassAPI* api = gMemory.api.load()) {
        std::lock_guard guard(api->Bandwidth.BandwidthLock);
        gMemory.arraySizeAtRead = api->Bandwidth.BandwidthCountsA.size();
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
        // The manual clock must be in place before the central object is made, because the first
        // memory warning interval counts from the creation.
        platform::SetClock(&clock_);
        gMemory.total = 100;
        gMemory.available = 4;
        gMemory.readable = true;
        gMemory.fail = false;
        gMemory.reads = 0;
        api_ = std::make_unique<TClassAPI>();
        InstallTick(*api_);
        api_->ReadMemoryStatus = &FakeMemoryStatus;
        gMemory.api = api_.get();
    }
    void TearDown() override {
        // The reader lets go of the central object before it is destroyed, so that a late read
        // cannot reach a dead object.
        gMemory.api = nullptr;
        api_.reset();
        test::LibraryTest::TearDown();
    }
    std::size_t ArraySize() {
        std::lock_guard guard(api_->Bandwidth.BandwidthLock);
        // Both arrays grow and restart together, so each size check also proves that they are
        // equally long.
        EXPECT_EQ(api_->Bandwidth.BandwidthCountsA.size(), api_->Bandwidth.BandwidthCountsB.size());
        return api_->Bandwidth.BandwidthCountsA.size();
    }
    // Dumps the trace to a file and reads it back as lines. It needs no central object, so it also
    // works after api_ has been destroyed.
    std::vector<std::string> Traceback() {
        const std::string path = dir_.File("traceback.txt");
        std::FILE* file = std::fopen(path.c_str(), "w");
        // A fatal assertion cannot be used in a function that returns a value, hence the plain
        // check followed by an early return.
        EXPECT_NE(file, nullptr);
        if (file == nullptr) return {};
        DumpTraceback(file);
        std::fclose(file);
        return test::SplitLines(test::ReadFile(path));
    }
    platform::ManualClock clock_{test::kClockStartUtc};
    std::unique_ptr<TClassAPI> api_;
};

TEST_F(TickTest, CentralObjectOwnsADisabledOneSecondTimer) {
    ASSERT_NE(api_->Timer, nullptr);
    EXPECT_FALSE(api_->Timer->Enabled());
    EXPECT_EQ(api_->Timer->Interval(), 1000);
    EXPECT_FALSE(api_->Timer->Running());
}

TEST_F(TickTest, MemoryCheckRunsBeforeTheBandwidthCount) {
    OnTimer(*api_);
    EXPECT_EQ(gMemory.reads, 1);
    // One element at the read and two after the tick: the memory check came first, and the count
    // added its element afterwards.
    EXPECT_EQ(gMemory.arraySizeAtRead, 1u);
    EXPECT_EQ(ArraySize(), 2u);
    EXPECT_EQ(api_->Bandwidth.BandwidthTickCount, 1);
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
    // The rows share one central object. The tick count is reset for each, but the arrays carry
    // over, so their length is measured before the ticks.
    for (const Case& c : cases) {
        api_->Bandwidth.BandwidthReportPeriod = c.period;
        api_->Logon.InitialDownload = c.initialDownload;
        api_->Bandwidth.BandwidthTickCount = 0;
        const std::size_t before = ArraySize();
        // A period of zero or less, or a running download, stops the count, and the arrays keep
        // their length.
        const bool counting = c.period > 0 && !c.initialDownload;
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            OnTimer(*api_);
            EXPECT_EQ(api_->Bandwidth.BandwidthTickCount, c.counts[i]) << "period " << c.period << " tick " << i;
        }
        // Each report starts the arrays again at one element.
        bool reported = false;
        for (const int32_t count : c.counts) reported = reported || count == 0;
        // The expected length. With period 3 and seven ticks the last report is at tick 6, which
        // leaves one element, and tick 7 adds another: 1 + 1 = 2. With period 1 each tick reports,
        // so 1 + 0 = 1. The idle rows also show counts of 0, so counting has to be tested before
        // reported.
        const std::size_t expected =
            !counting ? before : reported ? 1 + static_cast<std::size_t>(c.counts.back()) : before + c.counts.size();
        EXPECT_EQ(ArraySize(), expected) << "period " << c.period;
    }
}

TEST_F(TickTest, TheReportStartsANewIntervalAndTheArraysStayBounded) {
    api_->Bandwidth.BandwidthReportPeriod = 2;
    {
        std::lock_guard guard(api_->Bandwidth.BandwidthLock);
        // Old counts that are not zero, so that the report must be seen to clear them as well as
        // to shorten the arrays.
        api_->Bandwidth.BandwidthCountsA.assign(5, 7);
        api_->Bandwidth.BandwidthCountsB.assign(5, 7);
    }
    clock_.Advance(90'000);
    OnTimer(*api_);
    // The second tick completes the period of 2 and reports.
    OnTimer(*api_);
    EXPECT_EQ(ArraySize(), 1u);
    EXPECT_EQ(api_->Bandwidth.BandwidthCountsA[0], 0);
    // Exact equality holds because the manual clock has not moved since the report.
    EXPECT_DOUBLE_EQ(api_->Bandwidth.BandwidthStartTime, platform::NowLocal());
    EXPECT_TRUE(test::ContainsInOrder(Traceback(), {"Start: TClassAPI.MonitorBandwidth Started",
                                                    "Exit:  TClassAPI.MonitorBandwidth Finished"}));

    // A period far beyond a day (the host sets it) lengthens them no further than a day.
    api_->Bandwidth.BandwidthReportPeriod = 2'000'000'000;
    {
        std::lock_guard guard(api_->Bandwidth.BandwidthLock);
        // The arrays start at their limit, so one tick is enough to show that they do not grow
        // past it.
        api_->Bandwidth.BandwidthCountsA.assign(TClassAPI::kMaxBandwidthCounts, 0);
        api_->Bandwidth.BandwidthCountsB.assign(TClassAPI::kMaxBandwidthCounts, 0);
    }
    OnTimer(*api_);
    EXPECT_EQ(ArraySize(), TClassAPI::kMaxBandwidthCounts);
}

TEST_F(TickTest, PeriodLoweredBelowTheCountStartsANewRound) {
    api_->Bandwidth.BandwidthReportPeriod = 10;
    for (int i = 0; i < 5; ++i) OnTimer(*api_);
    api_->Bandwidth.BandwidthReportPeriod = 3;
    // The count stands at 5 and would become 6, already past the new period of 3. The round must
    // end on reaching or passing the period; a test for equality alone would let the count run on.
    OnTimer(*api_);
    EXPECT_EQ(api_->Bandwidth.BandwidthTickCount, 0);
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
        OnTimer(*api_);
        // A warning stores the monotonic time of its tick; otherwise the earlier value must stay.
        if (s.warned) expected = clock_.MonotonicMillis();
        EXPECT_EQ(api_->LastMemoryWarning, expected) << "at " << clock_.MonotonicMillis();
    }
}

TEST_F(TickTest, MemoryWarningIntervalIgnoresTheTimeOfDay) {
    clock_.Advance(60'000);
    OnTimer(*api_);
    const int64_t first = api_->LastMemoryWarning;
    EXPECT_EQ(first, clock_.MonotonicMillis());
    // The wall clock goes back an hour (midnight, or a correction); a minute later
    // by the elapsed time the next warning is due all the same.
    clock_.SetUtc(clock_.UtcMillis() - 3'600'000);
    clock_.Advance(60'000);
    OnTimer(*api_);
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
        // Two minutes pass before each tick, so the one-minute limit is never what holds the
        // warning back.
        clock_.Advance(120'000);
        OnTimer(*api_);
        EXPECT_EQ(api_->LastMemoryWarning, before) << c.total << " " << c.available;
    }
    gMemory.total = 100;
    gMemory.available = 5;  // exactly 95% used reaches the level
    gMemory.readable = true;
    api_->MemoryWarningLevel = 95;
    clock_.Advance(120'000);
    OnTimer(*api_);
    EXPECT_EQ(api_->LastMemoryWarning, clock_.MonotonicMillis());
}

TEST_F(TickTest, AfterADisconnectRequestTicksDoNothingElse) {
    // The request alone is enough: the object still exists and can be ticked, but the memory
    // reader is not called and neither the count nor the arrays move.
    api_->RequestDisconnect();
    for (int i = 0; i < 3; ++i) {
        clock_.Advance(120'000);
        OnTimer(*api_);
    }
    EXPECT_EQ(gMemory.reads, 0);
    EXPECT_EQ(api_->Bandwidth.BandwidthTickCount, 0);
    EXPECT_EQ(ArraySize(), 1u);
}

TEST_F(TickTest, FailureEndsTheTickAndIsReportedAtOnce) {
    gMemory.fail = true;
    OnTimer(*api_);
    // The exception from the reader does not leave OnTimer; it is caught there and written to the
    // error log, so the bandwidth count, which comes later, is skipped.
    EXPECT_EQ(api_->Bandwidth.BandwidthTickCount, 0);  // the rest of the tick did not run
    const std::string report = ErrorLog();
    EXPECT_NE(report.find("Sender      : TClassAPI"), std::string::npos) << report;
    EXPECT_NE(report.find("E.msg       : memory status failed"), std::string::npos) << report;
    gMemory.fail = false;
    // One failed tick does not stop the following ones.
    OnTimer(*api_);
    EXPECT_EQ(api_->Bandwidth.BandwidthTickCount, 1);
}

TEST_F(TickTest, TimerThreadDrivesTheTickAndShutdownStopsIt) {
    api_->Timer->SetEnabled(true);
    clock_.Advance(1000);
    // Moving the manual clock does not by itself rouse the waiting thread, so it is woken to look
    // at the time again.
    api_->Timer->Wake();
    // The tick ran on the timer thread when the count moves.
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (api_->Bandwidth.BandwidthTickCount < 1 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    EXPECT_GE(api_->Bandwidth.BandwidthTickCount, 1);
    // The reader is detached first because the timer thread may still be ticking until the
    // destructor stops it.
    gMemory.api = nullptr;
    api_.reset();
    // The timer is stopped before the connection is closed, so no tick can meet a connection that
    // is being taken down.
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
        // Set before the library is initialised, so that the warning interval starts on the manual
        // clock.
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
    platform::ManualClock clock_{test::kClockStartUtc};
};

TEST_F(TickEventsTest, MemoryWarningQueuesEvent18OncePerMinute) {
    // Ticks at 30, 60 and 90 seconds: only the one at 60 warns. The tick at 150 seconds is 90
    // after that warning and gives the second.
    for (int tick = 0; tick < 3; ++tick) {
        clock_.Advance(30'000);
        OnTimer(*API());
    }
    // The event arrives on the callback thread, so the test has to wait for it.
    ASSERT_TRUE(test::EventRecorder::Instance().WaitFor(1));
    clock_.Advance(60'000);
    OnTimer(*API());
    ASSERT_TRUE(test::EventRecorder::Instance().WaitFor(2));
    // The exact count also shows that the ticks at 30 and 90 seconds queued nothing.
    const auto events = test::EventRecorder::Instance().Events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.id, RV_EVENT_MEMORY_WARNING);
        EXPECT_FALSE(e.hasRecord);
    }
}

// ---- Price ageing ------------------------------------------------------------------

class PriceAgeingTest : public test::InitialisedTest {};

TEST_F(PriceAgeingTest, TheTickAgesSubscribedPricesAfterTheDownload) {
    TClassAPI& api = Api();
    api.ReadMemoryStatus = nullptr;
    api.Bandwidth.BandwidthReportPeriod = 0;
    api.Logon.LoggedOn = true;
    // Prices set from here on are marked for two ticks.
    api.PriceAgeCounter = 2;
    auto commodity = std::make_shared<TCommodity>();
    commodity->Name = "FGBL";
    commodity->SetExchangeName("Eurex");
    api.CommodityQ->Add(commodity);
    const auto make = [&](const char* date) {
        auto contract = std::make_shared<TContractItem>();
        contract->SetCommodity(commodity);
        contract->SetContractDate(date);
        api.ContractQ->Add(contract);
        contract->SetPrice(0, 1, 97.0);
        contract->SetPrice(0, 1, 98.0);  // a rise: marked for two seconds
        return contract;
    };
    const auto subscribed = make("DEC25");
    const auto other = make("MAR26");
    api.Subscriptions->SubscribePrice(subscribed);
    // Removes what the set-up and the prices have queued, so that the later drains show only the
    // ageing.
    DrainEvents();

    api.Logon.InitialDownload = true;
    OnTimer(api);
    OnTimer(api);
    // Two ticks would have used up the mark, but during the download the age does not move.
    EXPECT_EQ(subscribed->GetPrice(0).Age, 2);
    api.Logon.InitialDownload = false;
    // The first counted tick takes the age from 2 to 1 and raises nothing; the next reaches 0,
    // clears the direction and sends the price event.
    OnTimer(api);
    EXPECT_TRUE(DrainedEvents().empty());
    OnTimer(api);
    EXPECT_EQ(subscribed->GetPrice(0).Age, 0);
    EXPECT_EQ(subscribed->GetPrice(0).HourDir & (kDirectionUp | kDirectionDown), 0);
    // The contract without a subscription keeps its mark through the same ticks.
    EXPECT_EQ(other->GetPrice(0).Age, 2);
    EXPECT_EQ(DrainedEvents(), std::vector<std::string>{"8 Eurex|FGBL|DEC25"});
}

}  // namespace
}  // namespace ruvo
