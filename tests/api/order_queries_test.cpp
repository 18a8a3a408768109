// The order queries against an initialised library whose order queue holds orders of
// several states and histories: every field of the detail record at the offset this
// file gives it, the status numbers, the choice of a state by history number and
// position, the refusals with what each leaves in the caller's record, the trace
// lines, and the host's status query in both dialects as the test host receives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/classapi.h"
#include "model/contracts.h"
#include "model/indexlist.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "platform/clock.h"
#include "ruvoapi.h"
#include "support/host_download.h"
#include "support/order_fixture.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

using test::PeerDialect;
using test::PeerFrame;
using Bytes = std::vector<uint8_t>;

constexpr std::size_t kRecordSize = 1406;
constexpr uint8_t kSentinel = 0xA5;  // what the caller's record holds before a call

// The record's layout as this test knows it.
constexpr std::size_t kIndex = 0, kHistoric = 4, kChecked = 5, kID = 6, kBuySell = 175, kTargetLots = 218,
                      kLinkedOrder = 222, kStatus = 262, kTriggerDate = 440, kTriggerTime = 449,
                      kOFSeqNumber = 1267;

OrderDetailStruct Sentinel() {
    OrderDetailStruct record;
    std::memset(&record, kSentinel, sizeof record);
    return record;
}
Bytes BytesOf(const OrderDetailStruct& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof record);
}
Bytes Untouched() { return Bytes(kRecordSize, kSentinel); }
Bytes Refused() {
    Bytes bytes(kRecordSize, 0);
    for (std::size_t i = 0; i < 4; ++i) bytes[kIndex + i] = 0xFF;
    return bytes;
}
int32_t IntAt(const OrderDetailStruct& record, std::size_t offset) {
    int32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const char*>(&record) + offset, sizeof value);
    return value;
}
std::string TextAt(const OrderDetailStruct& record, std::size_t offset, std::size_t capacity = 11) {
    const char* text = reinterpret_cast<const char*>(&record) + offset;
    return std::string(text, strnlen(text, capacity));
}
uint8_t ByteAt(const OrderDetailStruct& record, std::size_t offset) {
    return reinterpret_cast<const uint8_t*>(&record)[offset];
}

// Writes what the record should hold, field by field, at the offsets given.
struct Layout {
    Bytes bytes = Bytes(kRecordSize, 0);
    void Text(std::size_t offset, std::size_t capacity, const std::string& text) {
        const std::size_t n = std::min(text.size(), capacity - 1);
        std::memcpy(bytes.data() + offset, text.data(), n);
    }
    void Int(std::size_t offset, int32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }
    void Char(std::size_t offset, char value) { bytes[offset] = static_cast<uint8_t>(value); }
};

class OrderQueriesTest : public test::InitialisedTest {
protected:
    void SetUp() override {
        test::InitialisedTest::SetUp();
        test::LoadReferenceItems(Api());
        Api().ExchangeQ->Find("Eurex")->QueryEnabled = true;
        Api().Logon.LoggedOn = true;
    }
    TOrderQ& Queue() { return *Api().OrderQ; }
    // An order whose states, oldest first, have these statuses and target lots. Each
    // is stored as sent, which the queue keeps as it is, and then given its status.
    std::vector<std::shared_ptr<TOrderItem>> AddOrder(const std::string& id,
                                                      const std::vector<std::pair<TOrderStatus, int32_t>>& states) {
        std::vector<std::shared_ptr<TOrderItem>> stored;
        for (const auto& [status, lots] : states) {
            auto state = test::NewOrderState(Api(), id, osSent, lots, lots);
            EXPECT_TRUE(Queue().Add(state)) << id;
            TListLock lock(Queue());
            state->Status = status;
            stored.push_back(state);
        }
        return stored;
    }
    std::shared_ptr<TOrderItem> AddWorking(const std::string& id) { return AddOrder(id, {{osWorking, 10}}).back(); }
    int32_t IndexOf(const std::string& id) { return Queue().IndexOfOrder(id); }
    std::vector<std::string> Trace() const { return test::WithoutTimeStamps(test::SplitLines(TraceLog())); }
    // Installed by the tests that need a fixed zone; outlives the library's unload.
    platform::ManualClock clock_{test::kClockStartUtc};
};

// ---- The record ---------------------------------------------------------------------

TEST_F(OrderQueriesTest, EveryFieldStandsAtItsOffset) {
    struct TextField {
        TOrderText text;
        std::size_t offset;
        std::size_t capacity;
        std::string value;
    };
    const std::vector<TextField> texts = {
        {TOrderText::ExchangeID, 28, 31, "EX-4711"},
        {TOrderText::UserName, 59, 11, "TRADER9"},
        {TOrderText::DateClientSent, 264, 9, "20251103"},
        {TOrderText::TimeClientSent, 273, 7, "101500"},
        {TOrderText::DateHostReceived, 280, 9, "20251104"},
        {TOrderText::TimeHostReceived, 289, 7, "101501"},
        {TOrderText::DateExchangeReceived, 296, 9, "20251105"},
        {TOrderText::TimeExchangeReceived, 305, 7, "101502"},
        {TOrderText::DateExchangeAcknowledged, 312, 9, "20251106"},
        {TOrderText::TimeExchangeAcknowledged, 321, 7, "101503"},
        {TOrderText::NonExecReason, 328, 61, std::string(70, 'R')},  // cut to 60
        {TOrderText::GoodTillDate, 401, 9, "20251231"},
        {TOrderText::Reference, 410, 26, "my reference"},
        {TOrderText::BatchID, 460, 11, "B1"},
        {TOrderText::BatchType, 471, 11, "10000"},
        {TOrderText::BatchStatus, 486, 11, "BS"},
        {TOrderText::ParentID, 497, 11, "P77"},
        {TOrderText::BigRefField, 509, 256, std::string(300, 'g')},  // cut to 255
        {TOrderText::QuoteID, 769, 121, "Q-1"},
        {TOrderText::SenderLocationID, 902, 33, "LOC"},
        {TOrderText::Rawprice, 935, 21, "97.125"},
        {TOrderText::Rawprice2, 956, 21, "97*"},
        {TOrderText::ExecutionID, 977, 71, "EXEC"},
        {TOrderText::ClientID, 1048, 21, "CL"},
        {TOrderText::ESARef, 1069, 51, "ESA"},
        {TOrderText::ISINCode, 1120, 21, "DE0001"},
        {TOrderText::CashPrice, 1141, 21, "99.5"},
        {TOrderText::BasisRef, 1163, 21, "BR"},
        {TOrderText::EntryDate, 1184, 9, "20251101"},
        {TOrderText::EntryTime, 1193, 7, "090000"},
        {TOrderText::APIMUser, 1201, 21, "APIMU"},
        {TOrderText::ICSNearLegPrice, 1222, 11, "1.5"},
        {TOrderText::ICSFarLegPrice, 1233, 11, "2.5"},
        {TOrderText::CreationDate, 1244, 9, "20251001"},
        {TOrderText::ExchangeField, 1271, 11, "EAC"},
        {TOrderText::BOFID, 1282, 21, "BOF"},
        {TOrderText::Badge, 1303, 6, "BADGE9"},  // cut to 5
        {TOrderText::LocalUserName, 1309, 11, "LU"},
        {TOrderText::LocalTraderAccount, 1320, 21, "LTA"},
        {TOrderText::LocalBOF, 1341, 21, "LBOF"},
        {TOrderText::LocalOrderID, 1362, 11, "LOID"},
        {TOrderText::LocalEAC, 1373, 11, "LEAC"},
        {TOrderText::RoutingID1, 1384, 11, "R1"},
        {TOrderText::RoutingID2, 1395, 11, "R2"},
    };
    struct IntField {
        int32_t TOrderItem::*member;
        std::size_t offset;
        int32_t value;
    };
    const std::vector<IntField> ints = {
        {&TOrderItem::TargetLots, 218, 12},      {&TOrderItem::Filled, 233, 5},
        {&TOrderItem::NoOfFills, 237, 2},        {&TOrderItem::XRef, 389, 7},
        {&TOrderItem::XRefP, 393, -8},           {&TOrderItem::UpdateSequence, 397, 901},
        {&TOrderItem::Priority, 436, 3},         {&TOrderItem::SubState, 456, 0x10},
        {&TOrderItem::BatchCount, 482, 4},       {&TOrderItem::TimeOut, 765, 30},
        {&TOrderItem::LotsPosted, 890, 11},      {&TOrderItem::ChildCount, 894, 1},
        {&TOrderItem::ActualLots, 898, 13},      {&TOrderItem::OrderHistorySeq, 1253, 6},
        {&TOrderItem::MinClipSize, 1257, 1},     {&TOrderItem::MaxClipSize, 1261, 9},
        {&TOrderItem::OFSeqNumber, 1267, 1},
    };
    struct CharField {
        char TOrderItem::*member;
        std::size_t offset;
        char value;
    };
    const std::vector<CharField> chars = {
        {&TOrderItem::OpenOrClose, 263, 'O'}, {&TOrderItem::DoneForDay, 508, 'D'},
        {&TOrderItem::Methodology, 1162, 'M'}, {&TOrderItem::APIM, 1200, 'A'},
        {&TOrderItem::Randomise, 1265, 'R'},  {&TOrderItem::ProfitLevel, 1266, 'P'},
    };

    AddWorking("100");
    auto state = test::NewOrderState(Api(), "101", osWorking);
    state->SetText(TOrderText::LinkedOrder, "555");
    ASSERT_TRUE(Queue().Add(state));
    {
        // Set once the queue has carried its own values over.
        TListLock lock(Queue());
        state->DisplayID.Set("D101");
        state->Checked = true;
        state->BuySell = TPurchase::Cross;
        state->Price = 97.125;
        state->Price2 = 0.1 + 0.2;
        state->AveragePrice = 1e20;
        for (const TextField& f : texts) state->SetText(f.text, f.value);
        for (const IntField& f : ints) (*state).*f.member = f.value;
        for (const CharField& f : chars) (*state).*f.member = f.value;
    }

    Layout expected;
    expected.Int(kIndex, 1);
    expected.Char(kHistoric, 'N');
    expected.Char(kChecked, 'Y');
    expected.Text(kID, 11, "101");
    expected.Text(17, 11, "D101");
    expected.Text(70, 21, "ACC1");
    expected.Text(91, 11, "Limit");
    expected.Text(102, 11, "Eurex");
    expected.Text(113, 11, "FGBL");
    expected.Text(124, 51, "DEC25");
    expected.Char(kBuySell, 'X');
    expected.Text(176, 21, "97.125");
    expected.Text(197, 21, "0.3");
    expected.Text(kLinkedOrder, 11, "555");
    expected.Text(241, 21, "1E20");
    expected.Char(kStatus, 3);
    for (const TextField& f : texts) expected.Text(f.offset, f.capacity, f.value);
    for (const IntField& f : ints) expected.Int(f.offset, f.value);
    for (const CharField& f : chars) expected.Char(f.offset, f.value);

    OrderDetailStruct byID = Sentinel();
    ASSERT_EQ(rvGetOrderByID("101", &byID, 0), 0);
    EXPECT_EQ(BytesOf(byID), expected.bytes);
    OrderDetailStruct byIndex = Sentinel();
    ASSERT_EQ(rvGetOrder(1, &byIndex), 0);
    EXPECT_EQ(BytesOf(byIndex), expected.bytes);
    // The history export leaves Index as the zeroed record has it.
    OrderDetailStruct history = Sentinel();
    ASSERT_EQ(rvGetOrderHistory(1, 0, &history), 0);
    expected.Int(kIndex, 0);
    EXPECT_EQ(BytesOf(history), expected.bytes);
}

TEST_F(OrderQueriesTest, StatusesReadInTheApplicationsNumbering) {
    const uint8_t numbers[kOrderStatusCount] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 20};
    const auto state = AddWorking("101");
    for (int status = 0; status < kOrderStatusCount; ++status) {
        {
            TListLock lock(Queue());
            state->Status = static_cast<TOrderStatus>(status);
        }
        OrderDetailStruct record = Sentinel();
        ASSERT_EQ(rvGetOrder(0, &record), 0);
        EXPECT_EQ(ByteAt(record, kStatus), numbers[status]) << "status " << status;
    }
}

TEST_F(OrderQueriesTest, ACancelledOrderShowsTheLotsOfItsLastLiveState) {
    struct Row {
        const char* name;
        std::vector<std::pair<TOrderStatus, int32_t>> states;
        int32_t lots;
    };
    const Row rows[] = {
        {"working then cancelled", {{osWorking, 10}, {osCancelled, 0}}, 10},
        {"amended down, then balance cancelled", {{osWorking, 10}, {osPart, 6}, {osBalCancelled, 0}}, 6},
        {"a held order cancelled", {{osQueued, 4}, {osCancHeldOrder, 0}}, 4},
        {"no live state with lots", {{osWorking, 0}, {osCancelled, 0}}, 0},
        {"not cancelled: its own lots", {{osWorking, 10}, {osFilled, 3}}, 3},
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::string id = std::to_string(200 + n++);
        AddOrder(id, row.states);
        OrderDetailStruct record = Sentinel();
        ASSERT_EQ(rvGetOrderByID(id.c_str(), &record, 0), 0) << row.name;
        EXPECT_EQ(IntAt(record, kTargetLots), row.lots) << row.name;
    }
}

TEST_F(OrderQueriesTest, TriggerTimesReadInLocalTimeOfTheFixedZone) {
    struct Row {
        const char* name;
        int64_t offsetMillis;
        const char* date;
        const char* time;
        std::string localDate;
        std::string localTime;
    };
    const Row rows[] = {
        {"two hours east, over the new year", 2 * 3'600'000, "20251231", "233015", "01012026", "013015"},
        {"five hours west, back a day", -5 * 3'600'000, "20260101", "033000", "31122025", "223000"},
        {"no date: both empty whatever the time", 3'600'000, "", "101500", "", ""},
    };
    platform::SetClock(&clock_);
    const auto state = AddWorking("101");
    for (const Row& row : rows) {
        clock_.SetOffset(row.offsetMillis);
        {
            TListLock lock(Queue());
            state->SetText(TOrderText::TriggerDate, row.date);
            state->SetText(TOrderText::TriggerTime, row.time);
        }
        OrderDetailStruct record = Sentinel();
        ASSERT_EQ(rvGetOrder(0, &record), 0) << row.name;
        // Both fields whole: the texts and zeros behind them.
        Layout expected;
        expected.Text(kTriggerDate, 9, row.localDate);
        expected.Text(kTriggerTime, 7, row.localTime);
        const Bytes got = BytesOf(record);
        EXPECT_TRUE(std::equal(got.begin() + kTriggerDate, got.begin() + kTriggerDate + 16,
                               expected.bytes.begin() + kTriggerDate))
            << row.name << ": " << TextAt(record, kTriggerDate, 9) << " " << TextAt(record, kTriggerTime, 7);
    }
}

TEST_F(OrderQueriesTest, ATriggerThatIsNoDateFailsTheCopyAndClearsTheRecord) {
    const std::pair<const char*, const char*> bad[] = {
        {"20251103", "10x500"}, {"20251103", ""}, {"2025AB03", "101500"}, {"20251303", "101500"}};
    const auto state = AddWorking("101");
    for (const auto& [date, time] : bad) {
        {
            TListLock lock(Queue());
            state->SetText(TOrderText::TriggerDate, date);
            state->SetText(TOrderText::TriggerTime, time);
        }
        const std::string name = std::string(date) + " " + time;
        OrderDetailStruct record = Sentinel();
        EXPECT_EQ(rvGetOrder(0, &record), RV_ERR_UNEXPECTED) << name;
        EXPECT_EQ(BytesOf(record), Refused()) << name;
        record = Sentinel();
        EXPECT_EQ(rvGetOrderByID("101", &record, 0), RV_ERR_UNEXPECTED) << name;
        EXPECT_EQ(BytesOf(record), Refused()) << name;
        record = Sentinel();
        EXPECT_EQ(rvGetOrderHistory(0, 0, &record), RV_ERR_UNEXPECTED) << name;
        EXPECT_EQ(BytesOf(record), Refused()) << name;
    }
}

// ---- Choosing the state -------------------------------------------------------------

TEST_F(OrderQueriesTest, HistoryNumbersCountFromTheOldestState) {
    // The states carry 1, 2 and 3 lots, oldest first.
    AddOrder("101", {{osSent, 1}, {osWorking, 2}, {osPart, 3}});
    const struct {
        int32_t historyNo;
        int32_t lots;
        char historic;
    } rows[] = {{1, 1, 'Y'}, {2, 2, 'Y'}, {3, 3, 'N'}, {0, 3, 'N'}, {-1, 3, 'N'}, {4, 3, 'N'}, {7, 3, 'N'}};
    for (const auto& row : rows) {
        OrderDetailStruct record = Sentinel();
        ASSERT_EQ(rvGetOrderByID("101", &record, row.historyNo), 0) << row.historyNo;
        EXPECT_EQ(IntAt(record, kTargetLots), row.lots) << row.historyNo;
        EXPECT_EQ(static_cast<char>(ByteAt(record, kHistoric)), row.historic) << row.historyNo;
        EXPECT_EQ(IntAt(record, kIndex), 0) << row.historyNo;
    }
}

TEST_F(OrderQueriesTest, HistoryPositionsCountFromTheNewestState) {
    AddWorking("100");
    AddOrder("101", {{osSent, 1}, {osWorking, 2}, {osPart, 3}});
    const struct {
        int32_t index;
        int32_t position;
        int32_t result;
        int32_t lots;
    } rows[] = {{1, 0, 0, 3}, {1, 1, 0, 2}, {1, 2, 0, 1}, {1, 3, RV_ERR_INVALID_INDEX, 0},
                {1, -1, RV_ERR_INVALID_INDEX, 0}, {2, 0, RV_ERR_INVALID_INDEX, 0}, {-1, 0, RV_ERR_INVALID_INDEX, 0}};
    for (const auto& row : rows) {
        const std::string name = std::to_string(row.index) + "/" + std::to_string(row.position);
        OrderDetailStruct record = Sentinel();
        ASSERT_EQ(rvGetOrderHistory(row.index, row.position, &record), row.result) << name;
        if (row.result != 0) {
            EXPECT_EQ(BytesOf(record), Refused()) << name;
            continue;
        }
        EXPECT_EQ(IntAt(record, kTargetLots), row.lots) << name;
        EXPECT_EQ(static_cast<char>(ByteAt(record, kHistoric)), row.position == 0 ? 'N' : 'Y') << name;
        EXPECT_EQ(IntAt(record, kOFSeqNumber), 3 - row.position) << name;
    }
    int32_t count = -5;
    EXPECT_EQ(rvCountOrderHistory(1, &count), 0);
    EXPECT_EQ(count, 3);
    count = -5;
    EXPECT_EQ(rvCountOrderHistory(2, &count), RV_ERR_INVALID_INDEX);
    EXPECT_EQ(count, 0);
}

TEST_F(OrderQueriesTest, AnOrderWhoseStatesAllCameAsHistoryShowsEveryStateAsHistoric) {
    for (const int32_t lots : {1, 2}) Queue().AddHidden(test::NewOrderState(Api(), "301", osWorking, lots, lots));
    OrderDetailStruct record = Sentinel();
    ASSERT_EQ(rvGetOrderByID("301", &record, 0), 0);
    EXPECT_EQ(static_cast<char>(ByteAt(record, kHistoric)), 'Y');
    ASSERT_EQ(rvGetOrder(0, &record), 0);
    EXPECT_EQ(static_cast<char>(ByteAt(record, kHistoric)), 'Y');

    // A state of its own makes the order current again.
    ASSERT_TRUE(Queue().Add(test::NewOrderState(Api(), "301", osSent, 3, 3)));
    ASSERT_EQ(rvGetOrderHistory(0, 0, &record), 0);
    EXPECT_EQ(static_cast<char>(ByteAt(record, kHistoric)), 'N');
    ASSERT_EQ(rvGetOrderHistory(0, 1, &record), 0);
    EXPECT_EQ(static_cast<char>(ByteAt(record, kHistoric)), 'Y');
}

TEST_F(OrderQueriesTest, TheLinkedOrderIsTheOrdersNotTheStates) {
    auto first = test::NewOrderState(Api(), "101", osSent);
    first->SetText(TOrderText::LinkedOrder, "555");
    ASSERT_TRUE(Queue().Add(first));
    auto second = test::NewOrderState(Api(), "101", osSent);
    second->SetText(TOrderText::LinkedOrder, "N7");  // no number: the order keeps 555
    ASSERT_TRUE(Queue().Add(second));
    OrderDetailStruct record = Sentinel();
    ASSERT_EQ(rvGetOrder(0, &record), 0);
    EXPECT_EQ(TextAt(record, kLinkedOrder), "555");
}

// ---- Refusals and what they leave --------------------------------------------------

// Each export that reads the queue, with the caller's outputs: its record (all the
// sentinel unless the export writes it) and a number it may write.
struct Call {
    const char* name;
    std::function<int32_t(OrderDetailStruct&, int32_t&)> call;
};
const std::vector<Call>& Calls() {
    static const std::vector<Call> calls = {
        {"rvGetOrder", [](OrderDetailStruct& r, int32_t&) { return rvGetOrder(0, &r); }},
        {"rvGetOrderByID", [](OrderDetailStruct& r, int32_t&) { return rvGetOrderByID("101", &r, 0); }},
        {"rvGetOrderHistory", [](OrderDetailStruct& r, int32_t&) { return rvGetOrderHistory(0, 0, &r); }},
        {"rvGetOrderIndex", [](OrderDetailStruct&, int32_t& n) { return rvGetOrderIndex("101", &n); }},
        {"rvCountOrderHistory", [](OrderDetailStruct&, int32_t& n) { return rvCountOrderHistory(0, &n); }},
        {"rvCountOrders", [](OrderDetailStruct&, int32_t& n) { return rvCountOrders(&n); }},
        {"rvOrderChecked", [](OrderDetailStruct&, int32_t&) { return rvOrderChecked("101", 'Y'); }},
        {"rvQueryOrderStatus", [](OrderDetailStruct&, int32_t&) { return rvQueryOrderStatus("101"); }},
        {"rvNextOrderSequence", [](OrderDetailStruct&, int32_t& n) { return rvNextOrderSequence(&n); }},
    };
    return calls;
}
// What a refusal of the library's state or an empty queue leaves in the number: the
// counts and the sequence are cleared first, the index is left alone.
bool ClearsItsNumber(const std::string& name) { return name.rfind("rvCount", 0) == 0 || name == "rvNextOrderSequence"; }

TEST_F(OrderQueriesTest, WithNoOrdersEachAnswers10AndLeavesItsOutputs) {
    for (const Call& c : Calls()) {
        OrderDetailStruct record = Sentinel();
        int32_t number = 77;
        const int32_t result = c.call(record, number);
        if (std::string(c.name) == "rvCountOrders" || std::string(c.name) == "rvNextOrderSequence") {
            EXPECT_EQ(result, 0) << c.name;  // an empty queue is no refusal for these
            continue;
        }
        EXPECT_EQ(result, RV_ERR_NO_DATA) << c.name;
        EXPECT_EQ(BytesOf(record), Untouched()) << c.name;
        EXPECT_EQ(number, ClearsItsNumber(c.name) ? 0 : 77) << c.name;
    }
}

TEST_F(OrderQueriesTest, BeforeTheLogonEachAnswers4AndAfterTheLogoffEach1) {
    AddWorking("101");
    for (const int32_t expected : {RV_ERR_NOT_LOGGED_ON, RV_ERR_NOT_INITIALISED}) {
        if (expected == RV_ERR_NOT_LOGGED_ON) {
            Api().Logon.LoggedOn = false;
        } else {
            ASSERT_EQ(rvLogOff(), 0);
        }
        for (const Call& c : Calls()) {
            OrderDetailStruct record = Sentinel();
            int32_t number = 77;
            EXPECT_EQ(c.call(record, number), expected) << c.name;
            EXPECT_EQ(BytesOf(record), Untouched()) << c.name;
            EXPECT_EQ(number, ClearsItsNumber(c.name) ? 0 : 77) << c.name;
        }
    }
}

TEST_F(OrderQueriesTest, ABadIndexOrIDLeavesAZeroRecordWithIndexMinusOne) {
    AddWorking("100");
    AddWorking("101");
    const struct {
        const char* name;
        std::function<int32_t(OrderDetailStruct*)> call;
        int32_t result;
    } rows[] = {
        {"index -1", [](OrderDetailStruct* r) { return rvGetOrder(-1, r); }, RV_ERR_INVALID_INDEX},
        {"index = count", [](OrderDetailStruct* r) { return rvGetOrder(2, r); }, RV_ERR_INVALID_INDEX},
        {"unknown id", [](OrderDetailStruct* r) { return rvGetOrderByID("999", r, 0); }, RV_ERR_INVALID_ORDER_ID},
        {"no id", [](OrderDetailStruct* r) { return rvGetOrderByID(nullptr, r, 0); }, RV_ERR_INVALID_ORDER_ID},
        {"history of no order", [](OrderDetailStruct* r) { return rvGetOrderHistory(5, 0, r); }, RV_ERR_INVALID_INDEX},
        {"history past the states", [](OrderDetailStruct* r) { return rvGetOrderHistory(0, 1, r); },
         RV_ERR_INVALID_INDEX},
    };
    for (const auto& row : rows) {
        OrderDetailStruct record = Sentinel();
        EXPECT_EQ(row.call(&record), row.result) << row.name;
        EXPECT_EQ(BytesOf(record), Refused()) << row.name;
        // Without a record to write, the refusal becomes a failure, not a crash.
        EXPECT_EQ(row.call(nullptr), RV_ERR_UNEXPECTED) << row.name;
    }
    EXPECT_EQ(rvGetOrder(0, nullptr), RV_ERR_UNEXPECTED);
    EXPECT_EQ(rvGetOrderIndex("101", nullptr), RV_ERR_UNEXPECTED);
    EXPECT_EQ(rvCountOrders(nullptr), RV_ERR_UNEXPECTED);
}

// ---- Ids, marks, filter and sequence ------------------------------------------------

TEST_F(OrderQueriesTest, TheIndexOfAnIDIsItsPositionInTheQueue) {
    for (const char* id : {"1234567890", "300", "101", "N4"}) AddWorking(id);
    int32_t count = 0;
    ASSERT_EQ(rvCountOrders(&count), 0);
    ASSERT_EQ(count, 4);
    for (int32_t i = 0; i < count; ++i) {
        OrderDetailStruct record = Sentinel();
        ASSERT_EQ(rvGetOrder(i, &record), 0);
        int32_t index = -5;
        ASSERT_EQ(rvGetOrderIndex(TextAt(record, kID).c_str(), &index), 0);
        EXPECT_EQ(index, i) << TextAt(record, kID);
        EXPECT_EQ(IntAt(record, kIndex), i);
    }
    const struct {
        const char* typed;
        const char* found;
    } rows[] = {{" 101 ", "101"}, {"1234567890Z", "1234567890"}, {"999", nullptr}, {"", nullptr}};
    for (const auto& row : rows) {
        int32_t index = -5;
        ASSERT_EQ(rvGetOrderIndex(row.typed, &index), 0) << row.typed;
        EXPECT_EQ(index, row.found != nullptr ? IndexOf(row.found) : -1) << row.typed;
        OrderDetailStruct record = Sentinel();
        EXPECT_EQ(rvGetOrderByID(row.typed, &record, 0), row.found != nullptr ? 0 : RV_ERR_INVALID_ORDER_ID)
            << row.typed;
        EXPECT_EQ(IntAt(record, kIndex), index) << row.typed;
    }
}

TEST_F(OrderQueriesTest, OnlyACapitalYMarksTheCurrentStateChecked) {
    AddOrder("101", {{osSent, 1}, {osWorking, 2}});
    const struct {
        char given;
        char shown;
    } rows[] = {{'Y', 'Y'}, {'y', 'N'}, {'Y', 'Y'}, {'N', 'N'}, {'\0', 'N'}};
    for (const auto& row : rows) {
        ASSERT_EQ(rvOrderChecked("101", row.given), 0);
        OrderDetailStruct record = Sentinel();
        ASSERT_EQ(rvGetOrderByID("101", &record, 0), 0);
        EXPECT_EQ(static_cast<char>(ByteAt(record, kChecked)), row.shown) << int(row.given);
        ASSERT_EQ(rvGetOrderByID("101", &record, 1), 0);
        EXPECT_EQ(static_cast<char>(ByteAt(record, kChecked)), 'N') << "the earlier state keeps its mark";
    }
    EXPECT_EQ(rvOrderChecked("999", 'Y'), RV_ERR_INVALID_ORDER_ID);
}

TEST_F(OrderQueriesTest, TheUserFilterNeedsNoLogonAndTheSequenceCountsOn) {
    Api().Logon.LoggedOn = false;
    EXPECT_EQ(rvSetUserIDFilter('Y'), 0);
    EXPECT_TRUE(Api().UserIDFilter);
    EXPECT_EQ(rvSetUserIDFilter('y'), 0);
    EXPECT_FALSE(Api().UserIDFilter);

    Api().Logon.LoggedOn = true;
    Api().MessageSequence = 41;
    int32_t sequence = 0;
    ASSERT_EQ(rvNextOrderSequence(&sequence), 0);
    EXPECT_EQ(sequence, 41);
    ASSERT_EQ(rvNextOrderSequence(&sequence), 0);
    EXPECT_EQ(sequence, 42);
    // A state stored now sorts after both.
    const auto state = AddWorking("101");
    EXPECT_EQ(state->UpdateSequence, 43);

    ASSERT_EQ(rvLogOff(), 0);
    EXPECT_EQ(rvSetUserIDFilter('Y'), RV_ERR_NOT_INITIALISED);
}

// ---- Trace lines --------------------------------------------------------------------

TEST_F(OrderQueriesTest, TheLookupByIDIsTracedWhateverTheSwitches) {
    AddWorking("101")->XRef = 7;
    OrderDetailStruct record = Sentinel();
    ASSERT_EQ(rvGetOrderByID("101", &record, 0), 0);
    ASSERT_EQ(rvGetOrderByID("999", &record, 0), RV_ERR_INVALID_ORDER_ID);
    const std::vector<std::string> lines = Trace();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "rvGetORderByID, OrderID = 101, XRef = 7"), 1);
    for (const std::string& line : lines) EXPECT_EQ(line.find("rvGetOrderByID ="), std::string::npos) << line;
}

TEST_F(OrderQueriesTest, CallsAreTracedAsTheyAnswer) {
    AddWorking("100");
    const auto state = AddWorking("101");
    state->SetText(TOrderText::BigRefField, "big ref");
    state->SubState = 16;
    rvEnable(RV_DEBUG_TRACE_APP_CALLS | RV_DEBUG_DEBUGGING);
    int32_t number = 0;
    OrderDetailStruct record = Sentinel();
    rvCountOrders(&number);
    rvGetOrder(1, &record);
    rvGetOrder(5, &record);
    rvGetOrderByID("101", &record, 0);
    rvGetOrderByID("999", &record, 0);
    rvGetOrderIndex("101", &number);
    rvGetOrderHistory(1, 0, &record);
    rvOrderChecked("101", 'Y');
    rvQueryOrderStatus("101");
    rvSetUserIDFilter('Y');
    Api().MessageSequence = 9;
    rvNextOrderSequence(&number);
    const std::vector<std::string> lines = Trace();
    EXPECT_TRUE(test::ContainsInOrder(lines, {
                                                 "rvCountOrders 2",
                                                 "rvGetOrder 1 =0: 101 10 FGBLDEC25 3",
                                                 "rvGetOrder 5 =8:  0  0",
                                                 "rvGetORderByID, OrderID = 101, XRef = 0",
                                                 "rvGetOrderByID =0: 101 10 97.5 FGBLDEC25, BgRf =big ref",
                                                 "rvGetOrderByID =25:  0  , BgRf =",
                                                 "rvGetOrderIndex =0: 101 Index = 1",
                                                 "rvGetOrderHistory index1 Status 3 substate 16",
                                                 "rvOrderChecked 101",
                                                 "rvQueryOrderStatus 101",
                                                 "rvSetUserIDFilter: Y",
                                                 "rvNextOrderSequence 9",
                                             }));
}

// ---- Beside the host's reading thread ----------------------------------------------

TEST_F(OrderQueriesTest, AQueryNeverSeesHalfAChangeOfTheQueue) {
    // Another thread adds states and changes the current one under the queue's lock, as
    // the host's reading thread does; each change keeps SubState equal to Priority.
    AddWorking("101");
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int32_t n = 1; n <= 300; ++n) {
            auto state = test::NewOrderState(Api(), "101", osSent, 10 + n, 10 + n);
            if (n % 3 == 0) {
                EXPECT_TRUE(Queue().Add(state));
                continue;
            }
            TListLock lock(Queue());
            const auto current = Queue().FindOrder("101");
            current->SubState = n;
            current->Priority = n;
        }
        done = true;
    });
    int reads = 0;
    while (!done || reads == 0) {
        OrderDetailStruct record = Sentinel();
        int32_t count = 0;
        ASSERT_EQ(rvCountOrderHistory(0, &count), 0);
        ASSERT_EQ(rvGetOrderByID("101", &record, 0), 0);
        EXPECT_EQ(IntAt(record, 456), IntAt(record, 436)) << "SubState and Priority of one change";
        ASSERT_GE(count, 1);
        ASSERT_EQ(rvGetOrderByID("101", &record, 1), 0);
        EXPECT_EQ(IntAt(record, kOFSeqNumber), 1) << "the oldest state stays the oldest";
        ++reads;
    }
    host.join();
}

// ---- The host's status query without a host ---------------------------------------

TEST_F(OrderQueriesTest, TheStatusQueryChecksInItsOrder) {
    const auto cbot = Api().ContractQ->FindContract("CBOT", "ZN", "DEC25");
    const struct {
        const char* id;
        bool onCBOT;  // an exchange that takes no queries
        TOrderStatus status;
        int32_t result;
    } rows[] = {
        {"101", true, osWorking, RV_ERR_QUERY_NOT_ENABLED}, {"102", true, osFilled, RV_ERR_QUERY_NOT_ENABLED},
        {"103", false, osFilled, RV_ERR_INVALID_ORDER_STATE}, {"104", false, osQueued, RV_ERR_INVALID_ORDER_STATE},
        {"105", false, osCancelled, RV_ERR_INVALID_ORDER_STATE},
        {"106", false, osAmendPending, RV_ERR_INVALID_ORDER_STATE},
        // Live orders pass every check; no host link is the last refusal.
        {"107", false, osWorking, RV_ERR_HOST_LINK_DOWN}, {"108", false, osPart, RV_ERR_HOST_LINK_DOWN},
        {"109", false, osORPIPart, RV_ERR_HOST_LINK_DOWN},
    };
    for (const auto& row : rows) {
        const auto state = AddOrder(row.id, {{row.status, 10}}).back();
        if (row.onCBOT) state->Contract = cbot;
    }
    for (const auto& row : rows) EXPECT_EQ(rvQueryOrderStatus(row.id), row.result) << row.id;
    EXPECT_EQ(rvQueryOrderStatus("999"), RV_ERR_INVALID_ORDER_ID);
    EXPECT_EQ(rvQueryOrderStatus(nullptr), RV_ERR_INVALID_ORDER_ID);
    // A contract without its commodity names no exchange.
    auto orphan = std::make_shared<TContractItem>();
    orphan->SetExchangeStr("Eurex");
    orphan->SetCommodityStr("NONE");
    orphan->SetContractDate("DEC25");
    AddWorking("110")->Contract = orphan;
    EXPECT_EQ(rvQueryOrderStatus("110"), RV_ERR_QUERY_NOT_ENABLED);
}

// ---- The host's status query at the test host --------------------------------------

class OrderStatusQueryTest : public test::DownloadedTest, public ::testing::WithParamInterface<PeerDialect> {
protected:
    void SetUp() override {
        test::DownloadedTest::SetUp();
        LogOnAndDownload(GetParam());
    }
    bool Quellor() const { return GetParam() == PeerDialect::FieldList; }
    int QueryCode() const { return Quellor() ? 3304 : 81; }
    std::shared_ptr<TOrderItem> Store(const std::string& id, TOrderStatus status, const char* contractDate = "DEC25",
                                      const char* exchange = "Eurex", const char* commodity = "FGBL") {
        auto state = test::NewOrderState(*API(), id, osSent);
        state->Contract = API()->ContractQ->FindContract(exchange, commodity, contractDate);
        EXPECT_TRUE(API()->OrderQ->Add(state));
        TListLock lock(*API()->OrderQ);
        state->Status = status;
        state->SetText(TOrderText::ExchangeID, "EX" + id);
        return state;
    }
};

TEST_P(OrderStatusQueryTest, TheHostReceivesTheQueryOfALiveOrderOnly) {
    Store("501", osWorking);
    Store("502", osFilled);
    Store("503", osWorking, "DEC25", "CBOT", "ZN");  // its exchange takes no queries
    EXPECT_EQ(rvQueryOrderStatus("502"), RV_ERR_INVALID_ORDER_STATE);
    EXPECT_EQ(rvQueryOrderStatus("503"), RV_ERR_QUERY_NOT_ENABLED);
    ASSERT_EQ(rvQueryOrderStatus(" 501"), 0);

    ASSERT_TRUE(test::Eventually([&] { return !test::FramesWithCode(*host_, QueryCode()).empty(); }));
    const std::vector<PeerFrame> queries = test::FramesWithCode(*host_, QueryCode());
    ASSERT_EQ(queries.size(), 1u) << "the refused queries sent nothing";
    const PeerFrame& frame = queries.front();
    if (Quellor()) {
        const test::FieldItems expected = {{"Msg", "3304"}, {"OID", "501"}, {"EID", "EX501"}};
        EXPECT_EQ(test::wire::ParseFieldList(frame.body), expected);
    } else {
        // By the host's own layout of the request.
        ASSERT_TRUE(host_->MatchesLayout(frame)) << frame.body.size() << " bytes";
        const test::ClassicLayout& layout = *host_->Layout(81);
        // The id as the caller typed it; every other field blank.
        EXPECT_EQ(test::ReadClassic(layout, frame.body, "ID"), " 501      ");
        for (const test::ClassicField& field : layout.fields) {
            if (field.name == "ID") continue;
            EXPECT_EQ(test::ReadClassic(layout, frame.body, field.name), std::string(field.width, ' ')) << field.name;
        }
    }
}

TEST_P(OrderStatusQueryTest, ALinkThatWentDownAnswers35AndSendsNothing) {
    Store("501", osPart);
    host_->Drop();
    ASSERT_TRUE(test::Eventually([&] { return !link_->SessionConnected.load(); }));
    EXPECT_EQ(rvQueryOrderStatus("501"), RV_ERR_HOST_LINK_DOWN);
    EXPECT_TRUE(test::FramesWithCode(*host_, QueryCode()).empty());
}

INSTANTIATE_TEST_SUITE_P(BothDialects, OrderStatusQueryTest,
                         ::testing::Values(PeerDialect::Classic, PeerDialect::FieldList), test::DialectName);

}  // namespace
}  // namespace ruvo
