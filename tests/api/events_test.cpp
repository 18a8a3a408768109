// The event queue, the record helpers and the callback thread, seen from the
// procedures that an application registers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/delivery.h"
#include "api/library.h"
#include "model/classapi.h"
#include "model/events.h"
#include "model/log.h"
#include "platform/numtext.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::DeliveredEvent;
using test::EventRecorder;
using namespace std::chrono_literals;

// The expected data area of an event: zero except for the fields given, placed at
// their offsets.
struct Field {
    // Counted from the start of the data area, not from the end of the previous field.
    std::size_t offset;
    // Without a terminating zero: the zero-filled area around it supplies that.
    std::string bytes;
};

// Lowest byte first, whatever the byte order of the machine: 0x01020304 gives 04 03 02 01 and -3
// gives FD FF FF FF. The conversion to unsigned keeps the shifts free of sign bits. The string is
// built from a list of four characters, so zero bytes are kept and its size is always 4.
std::string Int32LE(int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    return {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF), static_cast<char>((u >> 16) & 0xFF),
            static_cast<char>(u >> 24)};
}

// The copy has no bounds check, so offset plus length has to stay within RV_EVENT_DATA_SIZE. Bytes
// that no field covers remain zero and are compared too, which exposes leftovers in a reused
// record.
std::array<uint8_t, RV_EVENT_DATA_SIZE> Expected(const std::vector<Field>& fields) {
    std::array<uint8_t, RV_EVENT_DATA_SIZE> data{};
    for (const Field& f : fields) std::memcpy(data.data() + f.offset, f.bytes.data(), f.bytes.size());
    return data;
}

// Trailing zeros are left out to keep failure messages short, while zeros between fields appear as
// 00. As both arrays have the same size, equal texts still mean equal data. An area of zeros gives
// an empty text.
std::string Hex(const std::array<uint8_t, RV_EVENT_DATA_SIZE>& data) {
    std::string out;
    std::size_t last = data.size();
    while (last > 0 && data[last - 1] == 0) --last;
    // Two digits, a blank and the terminating zero.
    char byte[4];
    for (std::size_t i = 0; i < last; ++i) {
        std::snprintf(byte, sizeof byte, "%02X ", data[i]);
        out += byte;
    }
    return out;
}

// Other kinds of event give an empty text, so a hook can compare the result without checking the
// id first. The text is read up to its first zero byte.
std::string MsgID(const DeliveredEvent& e) {
    return e.id == RV_EVENT_MESSAGE ? std::string(reinterpret_cast<const char*>(e.data.data())) : "";
}

const ContractKey kKey{"EX", "COM", "D1"};

class EventTest : public test::LibraryTest {
protected:
    // Registration comes after rvInitialise because the register calls answer 1 while there is no
    // central object. The order lookup is cleared so that one left by another test cannot fill in
    // sequence numbers.
    void SetUp() override {
        test::LibraryTest::SetUp();
        Recorder().Reset();
        SetOrderSequenceLookup(nullptr);
        ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
        ASSERT_TRUE(Recorder().RegisterAll());
    }
    // Release comes first: if a test stops early while a procedure sits in Hold, the join below
    // would otherwise wait until that hold times out. The recorder is reset after the join, when
    // the callback thread can no longer add to it.
    void TearDown() override {
        Release();
        test::LibraryTest::TearDown();  // joins the callback thread
        Recorder().Reset();
        SetOrderSequenceLookup(nullptr);
    }
    static EventRecorder& Recorder() { return EventRecorder::Instance(); }
    std::vector<std::string> TraceLines() const { return test::WithoutTimeStamps(test::SplitLines(TraceLog())); }
    // Keeps one entry per event, an empty one for an event that is not a message, so positions
    // agree with the recorder's list.
    std::vector<std::string> MessageIDs() {
        std::vector<std::string> ids;
        for (const DeliveredEvent& e : Recorder().Events()) ids.push_back(MsgID(e));
        return ids;
    }

    // A latch that a procedure waits on while the test queues more events.
    void Hold() {
        // One condition variable serves both directions: held_ tells the test that the procedure
        // has arrived, released_ lets the procedure go on. The predicate is checked before
        // waiting, so a Hold after the release passes straight through. The time limit keeps a
        // failed test from hanging.
        std::unique_lock lock(latchLock_);
        held_ = true;
        latchChanged_.notify_all();
        latchChanged_.wait_for(lock, 10s, [&] { return released_; });
    }
    // False means that no procedure reached Hold within ten seconds. The tests assert on it, since
    // events queued before that point might be delivered too early.
    bool WaitUntilHeld() {
        std::unique_lock lock(latchLock_);
        return latchChanged_.wait_for(lock, 10s, [&] { return held_; });
    }
    // Opens the latch for the rest of the test, as nothing sets released_ back. A second call,
    // such as the one in TearDown, changes nothing.
    void Release() {
        std::lock_guard guard(latchLock_);
        released_ = true;
        latchChanged_.notify_all();
    }

private:
    std::mutex latchLock_;
    std::condition_variable latchChanged_;
    bool held_ = false;
    bool released_ = false;
};

TEST_F(EventTest, EveryHelperBuildsItsRecordByteForByte) {
    // Answers only for the id in its cut form. The case that passes "  1234567890123 " therefore
    // also shows that the id is trimmed and cut to "1234567890" before the lookup; "99" gets 0.
    SetOrderSequenceLookup([](std::string_view id) -> int32_t { return id == "1234567890" ? 0x01020304 : 0; });
    // raise queues the event, id and fields describe the expected delivery, and what names the
    // case in a failure message.
    struct Case {
        const char* what;
        std::function<void()> raise;
        int32_t id;
        std::vector<Field> fields;
    };
    const std::string d60(60, 'd');
    // Static, so that the lambda below can use it without a capture. The texts mix blanks and a
    // tab in front, a blank behind, and lengths above the limits of their fields.
    static const std::array<std::string, 10> texts = {
        ' ' + std::string(40, 'a'), " bbbbb",           "ccccc ",          "\tdddd",          std::string(25, 'e'),
        std::string(300, 'f'),      std::string(22, 'g'), std::string(21, 'h'), std::string(16, 'i'), std::string(12, 'j')};
    const Case cases[] = {
        // The largest record first: the pooled items after it must come back zeroed.
        {"connectivity, trimmed and cut",
         [] {
             // The first text loses its leading blank and is then cut from 40 to 36 characters.
             // Each following field begins one byte after the longest possible text before it,
             // which leaves room for a zero: 0 + 36 + 1 = 37, 37 + 3 + 1 = 41, and later 70 + 255
             // + 1 = 326.
             AddConnectivityCallback({texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7],
                                      texts[8], texts[9]});
         },
         14,
         {{0, std::string(36, 'a')},
          {37, "bbb"},
          {41, "ccc"},
          {45, "ddd"},
          {49, std::string(20, 'e')},
          {70, std::string(255, 'f')},
          {326, std::string(20, 'g')},
          {347, std::string(20, 'h')},
          {368, std::string(14, 'i')},
          {383, std::string(10, 'j')}}},
        {"host link state", [] { AddStateCallback(1, 4, 3); }, 1, {{0, "\x04\x03"}}},
        {"price link state", [] { AddStateCallback(2, 2, 5); }, 2, {{0, "\x02\x05"}}},
        {"message, cut but not trimmed", [] { AddMessageCallback(" 1234567890123"); }, 4, {{0, " 123456789"}}},
        {"order with a known id",
         [] { AddOrderCallback("  1234567890123 ", " N17 ", osWorking); },
         5,
         {{0, "1234567890"}, {11, "N17"}, {22, "\x03"}, {23, "\x04\x03\x02\x01"}}},
        {"order no longer known", [] { AddOrderCallback("99", "", osTransferred); }, 5, {{0, "99"}, {22, "\x14"}}},
        {"fill",
         [] { AddFillCallback(" EXTERNAL ", " OP,ACC1,FTSE,20240315" + std::string(60, 'x')); },
         9,
         {{0, "EXTERNAL"}, {11, "OP,ACC1,FTSE,20240315" + std::string(49, 'x')}}},
        {"contract added, trimmed",
         [] { AddContractCallback(11, {" LIFFE ", "\tFTSE ", " 20240315 "}); },
         11,
         {{0, "LIFFE"}, {11, "FTSE"}, {22, "20240315"}}},
        {"contract deleted, cut",
         [d60] { AddContractCallback(12, {"ABCDEFGHIJKLMNOP", "QRSTUVWXYZ123", d60}); },
         12,
         {{0, "ABCDEFGHIJ"}, {11, "QRSTUVWXYZ"}, {22, std::string(50, 'd')}}},
        {"price", [] { AddPriceCallback({" EX ", " COM ", " D1 "}); }, 8, {{0, "EX"}, {11, "COM"}, {22, "D1"}}},
        {"at best", [] { AddAtBestCallback({" EX", "COM", "D1 "}); }, 16, {{0, "EX"}, {11, "COM"}, {22, "D1"}}},
        {"subscriber depth",
         [] { AddSubscriberDepthCallback({"EX ", " COM", " D1"}); },
         19,
         {{0, "EX"}, {11, "COM"}, {22, "D1"}}},
        {"blank prices", [] { AddBlankPriceCallback({" EX ", "COM", "D1"}); }, 27, {{0, "EX"}, {11, "COM"}, {22, "D1"}}},
        {"market depth, not trimmed",
         [] { AddDOMCallback({" EX ", " COM", "D1 "}); },
         21,
         {{0, " EX "}, {11, " COM"}, {22, "D1 "}}},
        {"status change, not trimmed",
         [] { AddStatusChangeCallback({" EX", "COM ", "D1"}, 0x1234ABCD); },
         10,
         {{0, " EX"}, {11, "COM "}, {22, "D1"}, {73, Int32LE(0x1234ABCD)}}},
        {"generic price",
         [] { AddGenericPriceCallback({" EX ", " COM ", " D1 "}, 28, 'B'); },
         26,
         {{0, "EX"}, {11, "COM"}, {22, "D1"}, {73, Int32LE(28)}, {77, "B"}}},
        {"exchange rate", [] { AddExchangeRateCallback(" GBP "); }, 13, {{0, "GBP"}}},
        {"exchange rate with a zero byte inside",
         [] { AddExchangeRateCallback(std::string_view("EU\0RX", 5)); },
         13,
         {{0, "EU"}}},
        {"cancel failure", [] { AddOrderCancelFailureCallback(" N12 "); }, 15, {{0, "N12"}}},
        {"amend failure", [] { AddAmendFailureCallback("123456789012"); }, 25, {{0, "1234567890"}}},
        {"sent failure", [] { AddOrderSentFailureCallback("N13"); }, 28, {{0, "N13"}}},
        {"queued failure", [] { AddOrderQueuedFailureCallback("\tN14"); }, 29, {{0, "N14"}}},
        {"ticker",
         [] {
             // Prices travel as text of at most 20 characters in 21 bytes, each followed by a
             // four-byte volume: the price at 73 puts its volume at 73 + 21 = 94 and the next
             // price at 98. The third price is longer than that and is expected cut after "E-1".
             // The three flags become "YNY" at 148.
             AddTickerCallback({" EX", "COM ", "D1"}, {97.16, 5}, {97.1875, 7}, {-1.23456789012345e-100, -3}, true,
                               false, true);
         },
         17,
         {{0, " EX"},
          {11, "COM "},
          {22, "D1"},
          {73, "97.16"},
          {94, Int32LE(5)},
          {98, "97.1875"},
          {119, Int32LE(7)},
          {123, "-1.23456789012345E-1"},
          {144, Int32LE(-3)},
          {148, "YNY"}}},
        {"settlement",
         [] { AddSettlementCallback({" EX ", " COM", "D1 "}, 24, 1234.56789012); },
         22,
         {{0, "EX"}, {11, "COM"}, {22, "D1"}, {73, Int32LE(24)}, {77, "1234.56789"}}},
        {"strategy created",
         [] { AddStrategyCreateSuccessCallback(" trader ", {" EX ", " COM ", " 20240315 "}, " 20240315-20240615 "); },
         23,
         {{0, "trader"}, {11, "EX"}, {22, "COM"}, {33, "20240315"}, {84, "20240315-20240615"}}},
        {"strategy refused",
         [d60] { AddStrategyCreateFailureCallback("trader123456", {"EX", "COM", "D1"}, d60); },
         24,
         {{0, "trader1234"}, {11, "EX"}, {22, "COM"}, {33, "D1"}, {84, std::string(50, 'd')}}},
        {"memory warning", [] { AddMemoryWarningCallback(); }, 18, {}},
        {"order book reset", [] { AddCallback(RV_EVENT_ORDER_BOOK_RESET); }, 30, {}},
    };
    // Everything is raised from this one thread, so delivery follows the order of the table and
    // event i belongs to case i.
    for (const Case& c : cases) c.raise();
    ASSERT_TRUE(Recorder().WaitFor(std::size(cases)));
    const std::vector<DeliveredEvent> events = Recorder().Events();
    ASSERT_EQ(events.size(), std::size(cases));
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(events[i].id, c.id) << c.what;
        // Plain notifications reach their procedure without a record, so there is no data to
        // compare for them.
        EXPECT_EQ(events[i].hasRecord, !IsNotifyEvent(c.id)) << c.what;
        if (events[i].hasRecord) {
            EXPECT_EQ(Hex(events[i].data), Hex(Expected(c.fields))) << c.what;
        }
    }
}

TEST_F(EventTest, EventsWithoutADeliverableIdOrChangeArePassedOver) {
    // Switched on first, because the missing lines checked below prove something only while
    // tracing would write them.
    TraceAppCalls = true;
    // All three change flags are false, so there is nothing to tell the application, although
    // prices are given.
    AddTickerCallback(kKey, {1, 1}, {2, 2}, {3, 3}, false, false, false);
    for (int32_t id : {0, 20, 31, -1, -7, 1000}) AddCallback(id);
    // Delivery keeps the queue's order, so once the marker has arrived, any earlier event that was
    // going to be delivered would be recorded as well. That makes a fixed waiting time
    // unnecessary.
    AddMessageCallback("marker");
    ASSERT_TRUE(Recorder().WaitFor(1));
    EXPECT_EQ(MessageIDs(), std::vector<std::string>{"marker"});
    for (const std::string& line : TraceLines()) {
        EXPECT_EQ(line.find("Invalid"), std::string::npos) << line;
        EXPECT_EQ(line.find("rvVTSUpdate"), std::string::npos) << line;
        EXPECT_EQ(line.find("rvTickerUpdate"), std::string::npos) << line;
    }
}

TEST_F(EventTest, EventsFromThreeProducersArriveInQueueOrderOnOneOtherThread) {
    constexpr int kPerThread = 400;
    std::mutex order;
    int next = 0;
    std::thread::id producers[3];
    // All three threads are joined before it returns, so the 1200 events of the first run are in
    // the queue before the second run starts.
    auto run = [&](auto&& body) {
        std::vector<std::thread> threads;
        for (int k = 0; k < 3; ++k) threads.emplace_back([&, k] { body(k); });
        for (auto& t : threads) t.join();
    };
    // First the list receives them in a known order, from three threads at once.
    run([&](int k) {
        producers[k] = std::this_thread::get_id();
        for (int i = 0; i < kPerThread; ++i) {
            // The lock covers both taking the number and queueing it. Otherwise a thread could
            // take 5, be overtaken by the one with 6, and the queue would rightly hold them the
            // other way round.
            std::lock_guard guard(order);
            AddMessageCallback(platform::FormatInt(next++));
        }
    });
    // Then unordered: each producer's events keep their own order.
    run([&](int k) {
        // The text names producer and position, such as "2:17" for the eighteenth event of the
        // third thread.
        for (int i = 0; i < kPerThread; ++i) AddMessageCallback(platform::FormatInt(k) + ":" + platform::FormatInt(i));
    });
    ASSERT_TRUE(Recorder().WaitFor(6 * kPerThread));
    const std::vector<DeliveredEvent> events = Recorder().Events();
    ASSERT_EQ(events.size(), 6u * kPerThread);
    for (int i = 0; i < 3 * kPerThread; ++i) ASSERT_EQ(MsgID(events[i]), platform::FormatInt(i));
    int seen[3] = {0, 0, 0};
    for (std::size_t i = 3 * kPerThread; i < events.size(); ++i) {
        const std::string id = MsgID(events[i]);
        // The first character is the producer, which works because there are fewer than ten of
        // them.
        const int k = id[0] - '0';
        // seen[k] is the next number due from producer k, so a lost, repeated or overtaken event
        // fails at once, while the mixture between producers stays free.
        ASSERT_EQ(id, platform::FormatInt(k) + ":" + platform::FormatInt(seen[k]));
        ++seen[k];
    }
    // One thread has to deliver everything, and it must be neither the test's own thread nor a
    // producer.
    const std::thread::id deliverer = events.front().thread;
    EXPECT_NE(deliverer, std::this_thread::get_id());
    for (const auto& producer : producers) EXPECT_NE(deliverer, producer);
    for (const DeliveredEvent& e : events) ASSERT_EQ(e.thread, deliverer);
}

TEST_F(EventTest, IssuingLinesNameTheRecordsFields) {
    TraceAppCalls = true;
    AddStateCallback(1, 4, 3);
    AddCallback(RV_EVENT_LOGON_STATUS);
    AddMessageCallback("77");
    AddOrderCallback("N1", "N0", osWorking);
    AddPriceCallback(kKey);
    AddFillCallback("N1", "F9");
    // The status is written as eight hexadecimal digits: 0xAB appears as 000000AB and the -1 of
    // the next call as FFFFFFFF.
    AddStatusChangeCallback(kKey, 0xAB);
    AddStatusChangeCallback(kKey, -1);
    AddExchangeRateCallback("GBP");
    AddConnectivityCallback({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    AddAmendFailureCallback("N5");
    // One change flag is true, as a ticker event without any change would be passed over and the
    // count of 16 never reached.
    AddTickerCallback(kKey, {}, {}, {}, true, false, false);
    AddSettlementCallback(kKey, 7, 97.5);
    AddStrategyCreateFailureCallback("u", kKey, "No such leg");
    AddGenericPriceCallback(kKey, 28, 'B');
    AddMemoryWarningCallback();
    // Tracing happens on the callback thread. When the last procedure has recorded its event, the
    // issuing lines before it are in the log.
    ASSERT_TRUE(Recorder().WaitFor(16));
    EXPECT_TRUE(test::ContainsInOrder(TraceLines(), {
                                                        "Issuing callback rvHostLinkStateChange 4",
                                                        "Issuing callback rvLogonStatus",
                                                        "Issuing callback rvMessage 77",
                                                        "Issuing callback rvOrder N1",
                                                        "Issuing callback rvPriceUpdate EX \\ COM \\ D1",
                                                        "Issuing callback rvFill N1, F9",
                                                        "Issuing callback rvStatusChange EX \\ COM \\ D1: 000000AB",
                                                        "Issuing callback rvStatusChange EX \\ COM \\ D1: FFFFFFFF",
                                                        "Issuing callback rvExchangeRate GBP",
                                                        "Issuing callback rvConnectivityStatus a b c d e f g h i j",
                                                        "Issuing callback rvAmendFailureCallback N5",
                                                        "Issuing callback rvTickerUpdate EX \\ COM \\ D1",
                                                        "Issuing callback rvSettlementCallback EX \\ COM \\ D1 : 97.5type 7",
                                                        "Issuing callback rvStrategyCreateFailure EX \\ COM \\ D1 : No such leg",
                                                        "Issuing callback rvGenericPriceUpdate EX \\ COM \\ D1",
                                                        "Issuing callback rvMemoryWarning",
                                                    }));
}

TEST_F(EventTest, TheOrderLogNamesEveryOrderEvent) {
    // The order lines must appear with this flag alone; the test does not switch on TraceAppCalls.
    GenerateOrderLog = true;
    AddOrderCallback(" N1 ", "N0", osWorking);
    // Status 21 has no name, so the expected line ends after "status= ".
    AddOrderCallback("7", "N1", 21);
    ASSERT_TRUE(Recorder().WaitFor(2));
    // The line for adding shows the id as it was passed, blanks included, while the one for
    // issuing shows the trimmed id from the record. The two kinds are checked separately because
    // queueing and delivery run on different threads and their lines can interleave.
    const auto lines = TraceLines();
    EXPECT_TRUE(test::ContainsInOrder(lines, {"Adding Order Callback  N1 , Old ID=N0 status= osWorking",
                                              "Adding Order Callback 7, Old ID=N1 status= "}));
    EXPECT_TRUE(test::ContainsInOrder(lines, {"Issuing callback rvOrder N1", "Issuing callback rvOrder 7"}));
}

TEST_F(EventTest, MissingProceduresDropTheirEventsWithTheirLines) {
    // Removes what SetUp registered. Only the message procedure comes back, and its events serve
    // as markers behind the dropped ones.
    DiscardCallbacks();
    ASSERT_EQ(rvRegisterMsgCallback(4, EventRecorder::RecordProc(4)), 0);
    // Eight events whose procedures are missing. They must vanish without holding up the message
    // queued after them.
    auto raiseAll = [] {
        AddStateCallback(1, 1, 2);
        AddStateCallback(2, 1, 2);
        AddCallback(RV_EVENT_LOGON_STATUS);
        AddCallback(RV_EVENT_FORCED_LOGOUT);
        AddCallback(RV_EVENT_DATA_DOWNLOAD_COMPLETE);
        AddCallback(RV_EVENT_ORDER_BOOK_RESET);
        AddMemoryWarningCallback();
        AddOrderCallback("N1", "N1", osQueued);
    };
    raiseAll();
    AddMessageCallback("first");
    ASSERT_TRUE(Recorder().WaitFor(1));
    std::vector<std::string> lines = TraceLines();
    const auto cant = [](const char* name) { return "Cant issued callback: " + std::string(name) + " is not defined"; };
    // Call tracing off: only the memory warning says so.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cant("rvMemoryWarning")), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cant("rvHostLinkStateChange")), 0);

    // The same events once more, now with tracing, so that the difference in the log comes from
    // this flag.
    TraceAppCalls = true;
    raiseAll();
    AddMessageCallback("second");
    ASSERT_TRUE(Recorder().WaitFor(2));
    EXPECT_EQ(MessageIDs(), (std::vector<std::string>{"first", "second"}));
    lines = TraceLines();
    // The first entry is the memory warning of the first round; the others come from the second
    // one, in queue order.
    EXPECT_TRUE(test::ContainsInOrder(lines, {cant("rvMemoryWarning"), cant("rvHostLinkStateChange"),
                                              cant("rvLogonStatus"), cant("rvForcedLogout"), cant("rvOrderBookReset"),
                                              cant("rvMemoryWarning"), "Issuing callback rvMessage second"}));
    // For these three the event is dropped without a line even while tracing is on.
    for (const char* silent : {"rvPriceStateChange", "rvDataDLComplete", "rvOrder"}) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), cant(silent)), 0) << silent;
    }
}

// Global because a registered procedure is a plain function and cannot capture state; atomic
// because the callback thread counts while the test thread resets.
std::atomic<int> FailingCalls{0};

// Throws on its first call before anything is recorded, so the failed delivery leaves no event
// behind. Later calls record normally.
void RV_CALL FailOnce(const void* record) {
    if (FailingCalls++ == 0) throw std::runtime_error("application failure");
    EventRecorder::Instance().Add(RV_EVENT_ORDER, record);
}

TEST_F(EventTest, AFailingProcedureLosesOnlyItsOwnDelivery) {
    // Starts the count afresh, so that the first delivery fails again when the test is repeated in
    // one process.
    FailingCalls = 0;
    TraceAppCalls = true;
    ASSERT_EQ(rvRegisterOrderCallback(5, FailOnce), 0);
    AddOrderCallback("N1", "N1", osQueued);
    AddOrderCallback("N2", "N2", osQueued);
    // One event is enough: N1 is lost in the exception, and the arrival of N2 shows that the
    // callback thread caught it and carried on.
    ASSERT_TRUE(Recorder().WaitFor(1));
    const std::vector<DeliveredEvent> events = Recorder().Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(events[0].data.data()), "N2");
    EXPECT_TRUE(test::ContainsInOrder(TraceLines(), {"Issuing callback rvOrder N1", "Error executing rvOrder",
                                                     "Issuing callback rvOrder N2"}));
}

TEST_F(EventTest, ReplacedAndClearedProceduresApplyFromTheNextEvent) {
    std::atomic<int> replaced{0};
    Recorder().SetHook([&](const DeliveredEvent& e) {
        // Replaced from inside the delivery of the first order event.
        if (e.id == RV_EVENT_ORDER && replaced++ == 0) rvRegisterOrderCallback(5, EventRecorder::RecordProc(9));
    });
    AddOrderCallback("N1", "", osQueued);
    AddOrderCallback("N2", "", osQueued);  // through the procedure of id 9 now
    // Both orders must be delivered before the procedure is cleared, or N2 might find none and be
    // dropped.
    ASSERT_TRUE(Recorder().WaitFor(2));
    ASSERT_EQ(rvRegisterOrderCallback(5, nullptr), 0);
    // Nothing is registered for it any more. The marker behind it shows that it has been passed
    // over and is not merely late.
    AddOrderCallback("N3", "", osQueued);
    AddMessageCallback("marker");
    ASSERT_TRUE(Recorder().WaitFor(3));
    const std::vector<DeliveredEvent> events = Recorder().Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].id, RV_EVENT_ORDER);
    EXPECT_EQ(events[1].id, RV_EVENT_FILL);  // recorded under the id of its procedure
    EXPECT_STREQ(reinterpret_cast<const char*>(events[1].data.data()), "N2");
    EXPECT_EQ(MsgID(events[2]), "marker");
}

TEST_F(EventTest, EventsOfADestroyedCentralObjectAreNeverDelivered) {
    FlushBugBuster = true;
    // Queued behind a procedure that is still running when the object goes.
    Recorder().SetHook([&](const DeliveredEvent& e) {
        if (MsgID(e) == "Z") Hold();
    });
    // Occupies the callback thread, so that the next message is certain to be still in the queue
    // when the object is destroyed.
    AddMessageCallback("Z");
    ASSERT_TRUE(WaitUntilHeld());
    AddMessageCallback("queued before");
    // Has to return while the procedure is still held, since the release comes only afterwards.
    // Waiting for the procedure here would last until Hold times out.
    DestroyCentralObject();
    // Raised while there is no central object; it must not be kept for the one created below.
    AddMessageCallback("queued after");
    Release();
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    ASSERT_TRUE(Recorder().RegisterAll());
    AddMessageCallback("new");
    // Counts "Z" and "new". The further round with "last" gives a stray old event time to show up
    // before the names are counted.
    ASSERT_TRUE(Recorder().WaitFor(2));
    AddMessageCallback("last");
    ASSERT_TRUE(Recorder().WaitFor(3));
    const auto ids = MessageIDs();
    EXPECT_EQ(ids.front(), "Z");
    EXPECT_EQ(ids.back(), "last");
    for (const char* dropped : {"queued before", "queued after"}) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), dropped), 0) << dropped;
    }
    // The shutdown stops the callback thread between its first step and the links.
    const auto errors = test::WithoutTimeStamps(test::SplitLines(ErrorLog()));
    // Two separate comparisons, because lines of the shutdown and lines of the callback thread
    // have no fixed order between them.
    EXPECT_TRUE(test::ContainsInOrder(errors, {"TClassAPI.Destroy Started", "TClassAPI.Destroy Callback Thread Stopped",
                                               "TClassAPI.Destroy PriceFeed Connection Closed"}));
    EXPECT_TRUE(test::ContainsInOrder(errors, {"AddCallback  - rvMessage", "!TCallbackThread.Execute Routine rvMessage"}));
}

TEST_F(EventTest, LogOffFromInsideACallbackDropsTheRest) {
    std::atomic<bool> loggedOff{false};
    Recorder().SetHook([&](const DeliveredEvent& e) {
        const std::string id = MsgID(e);
        // Holding here lets the test queue A, B and C together. B and C are then already in the
        // thread's hands when A destroys the object, and must be dropped all the same.
        if (id == "Z") Hold();
        if (id == "A") {
            // Runs on the callback thread itself, so the shutdown cannot wait for that thread to
            // end.
            DestroyCentralObject();
            loggedOff = true;
        }
    });
    AddMessageCallback("Z");
    ASSERT_TRUE(WaitUntilHeld());
    // Taken by the thread in one go, behind the procedure that logs off.
    for (const char* id : {"A", "B", "C"}) AddMessageCallback(id);
    Release();
    ASSERT_TRUE(Recorder().WaitFor(2));
    // The recorder can count A before its hook has finished, so the test waits separately until
    // the destruction has returned.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !loggedOff && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(loggedOff);
    EXPECT_EQ(API(), nullptr);
    // Without a central object registration is refused with 1, which is why the procedures are
    // registered anew after the next rvInitialise.
    EXPECT_EQ(rvRegisterMsgCallback(4, EventRecorder::RecordProc(4)), 1);
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    ASSERT_TRUE(Recorder().RegisterAll());
    AddMessageCallback("D");
    ASSERT_TRUE(Recorder().WaitFor(3));
    EXPECT_EQ(MessageIDs(), (std::vector<std::string>{"Z", "A", "D"}));
}

TEST_F(EventTest, InitialiseFromInsideACallbackNeverDeliversTwiceOrSideBySide) {
    std::atomic<bool> firstReturned{false};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> reinitialised{false};
    Recorder().SetHook([&](const DeliveredEvent& e) {
        const std::string id = MsgID(e);
        if (id == "A") {
            // Replaces the central object while a procedure of the old one is still on the stack.
            // From here on two callback threads can exist for a while.
            EXPECT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
            EXPECT_TRUE(Recorder().RegisterAll());
            AddMessageCallback("N");
            reinitialised = true;
            // The new thread must not deliver "N" while this procedure still runs.
            Recorder().WaitFor(4, 100ms);
            // Set only after the pause. Z, A and N make three events at most, so the wait for a
            // fourth simply lasts its 100 ms, and an "N" delivered meanwhile finds this flag still
            // false and is reported as an overlap.
            firstReturned = true;
        }
        if (id == "N" && !firstReturned) overlapped = true;
        if (id == "Z") Hold();
    });
    AddMessageCallback("Z");
    ASSERT_TRUE(WaitUntilHeld());
    // Taken in one go behind "Z"; "B" belongs to the old central object and is dropped.
    AddMessageCallback("A");
    AddMessageCallback("B");
    Release();
    ASSERT_TRUE(Recorder().WaitFor(3));
    const std::vector<DeliveredEvent> events = Recorder().Events();
    ASSERT_TRUE(reinitialised);
    EXPECT_FALSE(overlapped);
    // Exactly three: "B" is gone and "N" came once, although both threads were running for a time.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(MsgID(events[1]), "A");
    EXPECT_EQ(MsgID(events[2]), "N");
    // The new central object delivers on a thread of its own; the old one ends with the procedure
    // it was running.
    EXPECT_NE(events[1].thread, events[2].thread);
    // Shows that the new thread goes on working after the old one has finished.
    AddMessageCallback("after");
    ASSERT_TRUE(Recorder().WaitFor(4));
    EXPECT_EQ(MessageIDs(), (std::vector<std::string>{"Z", "A", "N", "after"}));
}

TEST_F(EventTest, UnloadFromInsideACallbackDoesNotWaitForItself) {
    std::atomic<bool> unloaded{false};
    Recorder().SetHook([&](const DeliveredEvent& e) {
        if (MsgID(e) == "A") {
            // Unloading normally ends the callback thread, but here the caller is that thread, and
            // waiting for its end would block forever.
            LibraryUnload();
            unloaded = true;
        }
    });
    AddMessageCallback("A");
    // Whether this is queued before or after the unload takes effect, it must not be delivered.
    AddMessageCallback("B");
    ASSERT_TRUE(Recorder().WaitFor(1));
    // A is recorded before its hook is through, so its arrival does not yet mean that
    // LibraryUnload has returned.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !unloaded && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(unloaded);
    EXPECT_EQ(API(), nullptr);
    // The unload also forgets the registered procedures, so they are registered again after the
    // reload.
    EXPECT_FALSE(IsCallbackRegistered(4));
    // Loaded again, the library works as before.
    LibraryLoad();
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    ASSERT_TRUE(Recorder().RegisterAll());
    AddMessageCallback("C");
    ASSERT_TRUE(Recorder().WaitFor(2));
    EXPECT_EQ(MessageIDs(), (std::vector<std::string>{"A", "C"}));
}

TEST_F(EventTest, ABusyThreadTakesABurstInOneGoAndBuffersAreReused) {
    Recorder().SetHook([&](const DeliveredEvent& e) {
        if (MsgID(e) == "Z") Hold();
    });
    AddMessageCallback("Z");
    ASSERT_TRUE(WaitUntilHeld());
    constexpr int kBurst = 1000;
    // Read while the thread is held, so that the wake-up for "Z" is not part of the difference.
    const CallbackQueue::Stats before = CallbackQueueStats();
    for (int i = 0; i < kBurst; ++i) AddMessageCallback(platform::FormatInt(i));
    Release();
    ASSERT_TRUE(Recorder().WaitFor(kBurst + 1));
    // Sent after the burst is finished, when the thread may be asleep again. It accounts for the
    // one signal and one wake-up that the limits below allow.
    AddMessageCallback("marker");
    ASSERT_TRUE(Recorder().WaitFor(kBurst + 2));
    const CallbackQueue::Stats afterBurst = CallbackQueueStats();
    // The thread was busy: nobody was woken, and it took the burst without waiting.
    EXPECT_EQ(afterBurst.queued - before.queued, kBurst + 1u);
    EXPECT_LE(afterBurst.signals - before.signals, 1u);  // the marker may find it asleep
    EXPECT_LE(afterBurst.wakeups - before.wakeups, 1u);
    // Further bursts reuse the buffers: a few allocations while they grow to the
    // burst's size (more where a slow consumer holds one while the next fills, as
    // under a sanitizer on a busy machine), never one per event.
    for (int round = 1; round <= 5; ++round) {
        for (int i = 0; i < kBurst; ++i) AddMessageCallback(platform::FormatInt(i));
        // The recorder counts from the start of the test: "Z", the marker and the first burst are
        // already in it, so round 1 waits for 2 * 1000 + 2 = 2002 events. Waiting in each round
        // lets the thread empty the queue before the next burst.
        ASSERT_TRUE(Recorder().WaitFor((round + 1) * kBurst + 2));
    }
    // The limit covers all five rounds together, 5000 events, so an allocation per event would
    // exceed it by far.
    EXPECT_LE(CallbackQueueStats().allocated - afterBurst.allocated, 16u);
}

}  // namespace
}  // namespace ruvo
