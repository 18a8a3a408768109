// The test host's order book, downloaded in either dialect and read back through the
// order queries field by field against the fixture file the host sent it from; the
// host's answer to a status query of a downloaded order; and a Quellor re-logon whose
// host resends the orders and fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "model/classapi.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/host_download.h"
#include "support/order_book.h"
#include "support/order_desk.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

using test::FixtureItem;
using test::PeerDialect;

// How a fixture value reads in the record.
enum class Kind { Text, Date, Time, Int, Number, Side, Status, Char };

struct Column {
    const char* name;  // the fixture's (the field-list host's) name
    Kind kind;
    std::string (*read)(const OrderDetailStruct&);
};

template <std::size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}
std::string Number(int32_t value) { return std::to_string(value); }
std::string Letter(char value) { return std::string(1, value); }

#define RUVO_TEXT(member) [](const OrderDetailStruct& r) { return Text(r.member); }
#define RUVO_INT(member) [](const OrderDetailStruct& r) { return Number(r.member); }
#define RUVO_CHAR(member) [](const OrderDetailStruct& r) { return Letter(r.member); }
const Column kColumns[] = {
    {"OID", Kind::Text, RUVO_TEXT(ID)},
    {"OID", Kind::Text, RUVO_TEXT(DisplayID)},
    {"EID", Kind::Text, RUVO_TEXT(ExchangeID)},
    {"Usr", Kind::Text, RUVO_TEXT(UserName)},
    {"TA", Kind::Text, RUVO_TEXT(TraderAccountName)},
    {"OTy", Kind::Text, RUVO_TEXT(OrderType)},
    {"Ex", Kind::Text, RUVO_TEXT(ExchangeName)},
    {"C", Kind::Text, RUVO_TEXT(ContractName)},
    {"CD", Kind::Text, RUVO_TEXT(ContractDate)},
    {"BS", Kind::Side, RUVO_CHAR(BuySell)},
    {"Pr", Kind::Number, RUVO_TEXT(Price)},
    {"Pr2", Kind::Number, RUVO_TEXT(Price2)},
    {"TLt", Kind::Int, RUVO_INT(TargetLots)},
    {"ALt", Kind::Int, RUVO_INT(ActualLots)},
    {"Sts", Kind::Status, [](const OrderDetailStruct& r) { return Number(r.Status); }},
    {"Fil", Kind::Int, RUVO_INT(Filled)},
    {"AvP", Kind::Number, RUVO_TEXT(AveragePrice)},
    {"CTX", Kind::Date, RUVO_TEXT(DateClientSent)},
    {"CTX", Kind::Time, RUVO_TEXT(TimeClientSent)},
    {"HRx", Kind::Date, RUVO_TEXT(DateHostReceived)},
    {"HRx", Kind::Time, RUVO_TEXT(TimeHostReceived)},
    {"ERx", Kind::Date, RUVO_TEXT(DateExchangeReceived)},
    {"ERx", Kind::Time, RUVO_TEXT(TimeExchangeReceived)},
    {"EAk", Kind::Date, RUVO_TEXT(DateExchangeAcknowledged)},
    {"EAk", Kind::Time, RUVO_TEXT(TimeExchangeAcknowledged)},
    {"OC", Kind::Char, RUVO_CHAR(OpenOrClose)},
    {"Txt", Kind::Text, RUVO_TEXT(NonExecReason)},
    {"XR", Kind::Int, RUVO_INT(XRefP)},
    {"GTD", Kind::Date, RUVO_TEXT(GoodTillDate)},
    {"Ref", Kind::Text, RUVO_TEXT(Reference)},
    // The field-list host's alone.
    {"Pri", Kind::Int, RUVO_INT(Priority)},
    {"BgRf", Kind::Text, RUVO_TEXT(BigRefField)},
    {"CID", Kind::Text, RUVO_TEXT(ClientID)},
    {"DFD", Kind::Char, RUVO_CHAR(DoneForDay)},
    {"SbS", Kind::Int, RUVO_INT(SubState)},
};
#undef RUVO_TEXT
#undef RUVO_INT
#undef RUVO_CHAR

// The host's status ordinals of the book and the application's numbers for them.
const std::map<std::string, std::string> kStatusNumbers = {
    {"2", "2"}, {"3", "3"}, {"5", "5"}, {"7", "7"}, {"12", "10"}};

// What the record should show of the fixture's value, "" for a value the dialect does
// not carry (not checked).
bool Expected(const FixtureItem& state, const Column& column, PeerDialect dialect, std::string& out) {
    const std::string value = state.Value(column.name);
    const bool classic = dialect == PeerDialect::Classic;
    const bool carried = !classic || !test::ClassicOrderFields(column.name).empty();
    if (!carried) return false;
    switch (column.kind) {
        case Kind::Text: out = value; break;
        case Kind::Date: out = value.substr(0, 8); break;
        case Kind::Time: out = value.size() > 8 ? value.substr(8) : ""; break;
        case Kind::Int: out = value.empty() ? "0" : value; break;
        case Kind::Number: out = value.empty() ? "0" : value; break;
        case Kind::Side: out = value == "1" ? "B" : value == "2" ? "S" : "?"; break;
        case Kind::Status: out = kStatusNumbers.at(value); break;
        case Kind::Char:
            // An absent character: the field-list defaults, a classic blank.
            out = !value.empty() ? value.substr(0, 1) : classic ? " " : column.name == std::string("OC") ? "O" : "N";
            break;
    }
    return true;
}

class OrderBookTest : public test::DownloadedTest, public ::testing::WithParamInterface<PeerDialect> {
protected:
    void SetUp() override {
        test::DownloadedTest::SetUp();
        LogOnAndDownload(GetParam(), true);
    }
    // The order's states as the host sent them, oldest first.
    std::vector<FixtureItem> StatesOf(const std::string& id) const {
        std::vector<FixtureItem> states;
        for (const FixtureItem& state : OrderBook()) {
            if (state.Value("OID") == id) states.push_back(state);
        }
        return states;
    }
    std::vector<std::string> OrderIDs() const {
        std::vector<std::string> ids;
        for (const FixtureItem& state : OrderBook()) {
            if (ids.empty() || ids.back() != state.Value("OID")) ids.push_back(state.Value("OID"));
        }
        return ids;
    }
    void ExpectState(const OrderDetailStruct& record, const FixtureItem& state, const std::string& where) {
        for (const Column& column : kColumns) {
            std::string expected;
            if (!Expected(state, column, GetParam(), expected)) continue;
            // A cancelled order shows the lots it was working for.
            if (std::string(column.name) == "TLt" && state.Value("Sts") == "5") expected = cancelledLots_;
            EXPECT_EQ(column.read(record), expected) << where << " " << column.name;
        }
    }
    std::string cancelledLots_;
    test::OrderDesk desk_;  // outlives the peer, whose script may use it
};

TEST_P(OrderBookTest, TheDownloadedOrdersReadBackFieldByField) {
    int32_t count = -1;
    ASSERT_EQ(rvCountOrders(&count), 0);
    ASSERT_EQ(count, static_cast<int32_t>(OrderIDs().size()));
    for (const std::string& id : OrderIDs()) {
        const std::vector<FixtureItem> sent = StatesOf(id);
        // The newest live state of the order with lots, for a cancelled current state.
        cancelledLots_.clear();
        for (const FixtureItem& state : sent) {
            if (state.Value("Sts") == "3" || state.Value("Sts") == "7") cancelledLots_ = state.Value("TLt");
        }
        int32_t index = -1;
        ASSERT_EQ(rvGetOrderIndex(id.c_str(), &index), 0);
        ASSERT_GE(index, 0) << id;
        int32_t states = -1;
        ASSERT_EQ(rvCountOrderHistory(index, &states), 0);
        ASSERT_EQ(states, static_cast<int32_t>(sent.size())) << id;

        OrderDetailStruct current{};
        ASSERT_EQ(rvGetOrderByID(id.c_str(), &current, 0), 0) << id;
        const int32_t currentIndex = current.Index;
        EXPECT_EQ(currentIndex, index);
        EXPECT_EQ(current.Historic, 'N') << id;
        ExpectState(current, sent.back(), id + " current");
        OrderDetailStruct byIndex{};
        ASSERT_EQ(rvGetOrder(index, &byIndex), 0);
        EXPECT_EQ(std::memcmp(&byIndex, &current, sizeof current), 0) << id;

        // Position 0 is the newest state; history number 1 the oldest.
        for (int32_t position = 0; position < states; ++position) {
            const FixtureItem& state = sent[sent.size() - 1 - static_cast<std::size_t>(position)];
            const std::string where = id + " position " + std::to_string(position);
            OrderDetailStruct record{};
            ASSERT_EQ(rvGetOrderHistory(index, position, &record), 0) << where;
            ExpectState(record, state, where);
            EXPECT_EQ(record.Historic, position == 0 ? 'N' : 'Y') << where;
            const int32_t sequence = record.OFSeqNumber;  // a packed field: not bound by reference
            EXPECT_EQ(sequence, states - position) << where;
            OrderDetailStruct numbered{};
            ASSERT_EQ(rvGetOrderByID(id.c_str(), &numbered, states - position), 0) << where;
            numbered.Index = record.Index;  // the history export reads 0 there
            EXPECT_EQ(std::memcmp(&numbered, &record, sizeof record), 0) << where;
        }
    }
    // What the book holds besides, by the rules that read it.
    OrderDetailStruct linked{};
    ASSERT_EQ(rvGetOrderByID("204", &linked, 0), 0);
    EXPECT_STREQ(linked.LinkedOrder, "203");
    if (GetParam() == PeerDialect::FieldList) {
        OrderDetailStruct quoted{};
        ASSERT_EQ(rvGetOrderByID("201", &quoted, 0), 0);
        EXPECT_STREQ(quoted.QuoteID, "Q201");
        const int32_t timeOut = quoted.TimeOut;
        EXPECT_EQ(timeOut, 45);
    }
    // The download queues no order event.
    for (const test::DeliveredEvent& event : test::EventRecorder::Instance().Events()) {
        EXPECT_NE(event.id, RV_EVENT_ORDER);
    }
}

// The host's order desk, holding the book it downloaded, answers the status query of
// a live order with the order as it stands: one more state, equal to the current one.
TEST_P(OrderBookTest, TheDeskAnswersAStatusQueryWithTheOrdersCurrentState) {
    desk_.LoadBook(OrderBook());
    host_->OnFrame([this](test::TestPeer& peer, const test::PeerFrame& frame) { desk_.Handle(peer, frame); });
    const int code = GetParam() == PeerDialect::Classic ? 81 : 3304;
    for (const std::string& id : {std::string("201"), std::string("202")}) {
        const std::vector<FixtureItem> sent = StatesOf(id);
        int32_t index = -1;
        ASSERT_EQ(rvGetOrderIndex(id.c_str(), &index), 0);
        const std::size_t queries = test::FramesWithCode(*host_, code).size();
        const std::size_t seen = test::EventRecorder::Instance().Count();
        ASSERT_EQ(rvQueryOrderStatus(id.c_str()), 0) << id;
        ASSERT_TRUE(test::Eventually([&] { return test::FramesWithCode(*host_, code).size() == queries + 1; }));
        EXPECT_EQ(host_->Read(test::FramesWithCode(*host_, code).back(), GetParam() == PeerDialect::Classic ? "ID" : "OID"),
                  id);
        // The answer's event: the order's id both ways and its status as the host gives it.
        std::string event;
        ASSERT_TRUE(test::Eventually([&] {
            const std::vector<test::DeliveredEvent> events = test::EventRecorder::Instance().Events();
            for (std::size_t i = seen; i < events.size(); ++i) {
                if (events[i].id == RV_EVENT_ORDER) event = test::Describe(events[i]);
            }
            return !event.empty();
        })) << id;
        EXPECT_EQ(event, "5 " + id + " from '" + id + "' status " + sent.back().Value("Sts") + " seq " +
                             std::to_string(sent.size() + 1));
        int32_t states = -1;
        ASSERT_EQ(rvCountOrderHistory(index, &states), 0);
        EXPECT_EQ(states, static_cast<int32_t>(sent.size() + 1)) << id;
        cancelledLots_.clear();
        OrderDetailStruct current{};
        ASSERT_EQ(rvGetOrderByID(id.c_str(), &current, 0), 0);
        ExpectState(current, sent.back(), id + " after the query");
    }
    EXPECT_TRUE(desk_.Problems().empty()) << desk_.Problems().front();
}

class OrderBookQuellorTest : public test::DownloadedTest {};

// A Quellor host that says it resends the orders and fills (FODw): the application's
// order book is reset first, and the resent states stand once each, as they did.
TEST_F(OrderBookQuellorTest, AResendAfterAReLogonResetsTheBookAndDoublesNoHistory) {
    LogOnAndDownload(PeerDialect::FieldList, true);
    const auto histories = [] {
        std::map<std::string, int32_t> counts;
        int32_t orders = 0;
        rvCountOrders(&orders);
        for (int32_t index = 0; index < orders; ++index) {
            OrderDetailStruct record{};
            int32_t states = -1;
            if (rvGetOrder(index, &record) == 0 && rvCountOrderHistory(index, &states) == 0) counts[record.ID] = states;
        }
        return counts;
    };
    const std::map<std::string, int32_t> before = histories();
    ASSERT_EQ(before.size(), 4u);
    host_->OnFrame([this](test::TestPeer& peer, const test::PeerFrame& frame) {
        test::ServeLogon(peer, frame, Fixture(), OrderBook(), {{"FODw", "Y"}});
    });
    const std::size_t seen = test::EventRecorder::Instance().Count();

    LogonStruct logon = test::LogonRecord("TRADER1", "SECRET1");
    ASSERT_EQ(rvLogOn(&logon), 0);
    // Logged on already, the library takes the resent states as live ones: one order
    // event each.
    const auto since = [&] {
        const std::vector<test::DeliveredEvent> events = test::EventRecorder::Instance().Events();
        return std::vector<test::DeliveredEvent>(events.begin() + static_cast<std::ptrdiff_t>(seen), events.end());
    };
    const auto orderEvents = [&] {
        std::size_t n = 0;
        for (const test::DeliveredEvent& event : since()) n += event.id == RV_EVENT_ORDER ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(test::Eventually([&] { return orderEvents() >= OrderBook().size(); })) << orderEvents();
    // One reset, before every order event of the resend.
    std::vector<int32_t> ids;
    for (const test::DeliveredEvent& event : since()) {
        if (event.id == RV_EVENT_ORDER_BOOK_RESET || event.id == RV_EVENT_ORDER) ids.push_back(event.id);
    }
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), RV_EVENT_ORDER_BOOK_RESET);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), RV_EVENT_ORDER_BOOK_RESET), 1);
    EXPECT_EQ(histories(), before);
}

INSTANTIATE_TEST_SUITE_P(BothDialects, OrderBookTest, ::testing::Values(PeerDialect::Classic, PeerDialect::FieldList),
                         test::DialectName);

}  // namespace
}  // namespace ruvo
