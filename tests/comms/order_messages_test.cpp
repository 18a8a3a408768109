// The order requests: classic bodies byte for byte from this test's own offset table,
// field lists field by field from its own tables, and the order-rate throttle on a
// manual clock.
#include "comms/order_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "comms/buffer.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/errors.h"
#include "model/fill.h"
#include "model/log.h"
#include "model/margin.h"
#include "model/positions.h"
#include "model/refdata.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "support/host_download.h"
#include "support/order_desk.h"
#include "support/order_fixture.h"
#include "support/peer.h"

namespace ruvo {
namespace {

using test::FieldItems;
using test::PeerDialect;

// Runs FillBuffer on a fresh buffer, so the result is exactly one frame with its two length bytes
// still in front; callers that want the body drop them with substr(2).
std::string FrameOf(TRuvoMessage& message) {
    TDynamicBuffer buffer;
    message.FillBuffer(buffer);
    int32_t length = 0;
    const uint8_t* data = buffer.Peek(length);
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), length);
}

// What went to the host link, frame by frame; senders may be several threads.
std::mutex sentLock;
// CaptureSend appends under sentLock. The tests read the list without the lock, so every sending
// thread has to be joined before that.
std::vector<std::string> sent;
void CaptureSend(TPriceSource link, TRuvoMessage& message) {
    if (link != psHost) return;
    // The frame is built here, during Send, because the message usually lives on the sender's
    // stack and cannot be kept for later. It is also built before the lock is taken, which keeps
    // the locked part to the append.
    std::string frame = FrameOf(message);
    std::lock_guard guard(sentLock);
    sent.push_back(std::move(frame));
}

// A classic body from offsets and widths, blank elsewhere.
struct Put {
    // Counted from the start of the body, where the four-character code stands; the frame's length
    // bytes are not included.
    std::size_t offset;
    std::size_t width;
    std::string text;
};
std::string ClassicBody(std::size_t length, const std::vector<Put>& fields) {
    std::string body(length, ' ');
    // The number of characters replaced equals the number put in, so the body keeps its length: a
    // short text leaves blanks behind it and a long one is cut at the width. Where two entries
    // overlap, the later one wins.
    for (const Put& f : fields) body.replace(f.offset, std::min(f.width, f.text.size()), f.text.substr(0, f.width));
    return body;
}

FieldItems FieldsOf(TMQLORSendOrder& message) {
    const std::string frame = FrameOf(message);
    return test::wire::ParseFieldList(std::string_view(frame).substr(2));
}

std::vector<std::string> NamesOf(const FieldItems& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.first);
    return names;
}

// The value of a field sent once; "(absent)" or "(twice)" otherwise.
std::string Sent(const FieldItems& items, const std::string& name) {
    std::string value = "(absent)";
    int count = 0;
    for (const auto& [n, v] : items) {
        // The counter moves only when the name matches, so the first value is kept while further
        // matches are still counted and turn the result into "(twice)".
        if (n == name && count++ == 0) value = v;
    }
    return count > 1 ? "(twice)" : value;
}

// Fixture for the tests that need no connection. It puts a manual clock under the library, gives
// the reference data the values the expected figures rest on, and sends what goes to the host link
// into the sent list. Build and BuildClassic return the finished message without sending it, so
// they do not add to that list.
class OrderMessagesTest : public test::OrderQueueTest {
protected:
    void SetUp() override {
        // The base fixture goes first, because the lines below already look up commodities and
        // contracts through Api() and use the results without a null check.
        OrderQueueTest::SetUp();
        platform::SetClock(&clock_);
        // The point values and the option's leg, which the order states of these tests need.
        for (const char* commodity : {"FGBL", "OGBL"}) Api().CommodityQ->FindCommodity("Eurex", commodity)->OnePoint = 1000;
        Api().CommodityQ->FindCommodity("CBOT", "ZN")->OnePoint = 1000;
        Contract("Eurex", "OGBL", "DEC25 C 130")->SetLegField(1, 1, "C");
        fgbl_ = Contract("Eurex", "FGBL", "DEC25");
        // These two prices are the market that the orders carry: 97.5 is expected as Bid and 97.52
        // as Ofr, and the latter also values a market buy.
        fgbl_->SetPrice(0, 5, 97.5);
        fgbl_->SetPrice(1, 3, 97.52);
        sent.clear();
        SetMessageRoute(&CaptureSend);
    }
    void TearDown() override {
        // The route goes before the base fixture is torn down, so nothing sent during the teardown
        // is captured.
        SetMessageRoute(nullptr);
        OrderQueueTest::TearDown();
    }

    std::shared_ptr<TOrderItem> Order(const std::string& id = "1001") { return NewState(id, osQueued); }
    FieldItems Build(int32_t code, const TOrderItem& order) {
        TMQLORSendOrder message;
        message.BuildOrder(code, order);
        return FieldsOf(message);
    }
    // Drops the two length bytes, so positions in the result are the offsets of the Put tables,
    // with the code at 0.
    std::string BuildClassic(int32_t code, const TOrderItem& order) {
        TMSendOrder message;
        message.BuildOrder(code, order);
        return FrameOf(message).substr(2);
    }

    platform::ManualClock clock_{test::kClockStartUtc};
    std::shared_ptr<TContractItem> fgbl_;
};

// ---- Classic ----

// A new order with every field the body carries.
std::shared_ptr<TOrderItem> FullClassicOrder(std::shared_ptr<TOrderItem> order) {
    // The order passed in is changed and returned, not copied. The price has eight decimals when
    // written, 101.50000000, of which the ten-character field keeps 101.500000.
    order->Price = 101.5;
    order->OpenOrClose = 'O';
    order->SetText(TOrderText::LinkedOrder, "LNK1");
    order->XRefP = 7;
    order->SetText(TOrderText::GoodTillDate, "20251231");
    order->SetReference("REF-A");
    return order;
}

TEST_F(OrderMessagesTest, ClassicNewOrderAndCancellationBodies) {
    const auto order = FullClassicOrder(Order("4711"));
    const std::vector<Put> common = {
        {14, 10, "TRADER1"}, {24, 20, "ACC1"},        {44, 10, "Limit"},    {54, 3, "2"},       {57, 10, "Eurex"},
        {67, 10, "FGBL"},    {77, 50, "DEC25"},       {127, 1, "1"},        {128, 10, "101.500000"},
        {138, 10, "0.00000000"}, {148, 10, "10"},     {158, 8, "20251103"}, {166, 6, "101500"}, {172, 10, "0"},
        {182, 10, "0"},      {193, 1, "O"},
        {197, 10, "LNK1"},   {207, 10, "7"},          {237, 8, "20251231"}, {245, 6, "235959"}, {251, 25, "REF-A"}};
    // Both requests share one table, and the entries added below are the whole difference. Since
    // unlisted positions must be blank, the comparison also proves that a new order has an empty
    // id and a cancellation an empty bid and offer.
    std::vector<Put> newOrder = common, cancellation = common;
    // A new order has no id yet and carries the market; a cancellation names the order.
    newOrder.push_back({0, 4, "0070"});
    newOrder.push_back({217, 10, "97.5"});
    newOrder.push_back({227, 10, "97.52"});
    cancellation.push_back({0, 4, "0072"});
    cancellation.push_back({4, 10, "4711"});
    EXPECT_EQ(BuildClassic(70, *order), ClassicBody(389, newOrder));
    EXPECT_EQ(BuildClassic(72, *order), ClassicBody(389, cancellation));

    TMSendOrder message;
    message.BuildOrder(70, *order);
    const std::string frame = FrameOf(message);
    ASSERT_EQ(frame.size(), 391u);
    // 0x0185 is 256 + 133 = 389, the body without the length bytes themselves. The frame of 391
    // bytes is those two more.
    EXPECT_EQ(frame.substr(0, 2), std::string("\x01\x85", 2));  // 389
}

TEST_F(OrderMessagesTest, ClassicStatusQueryCarriesOnlyTheCodeAndTheId) {
    TMSendOrder message;
    message.BuildStatusQuery("4711");
    // The body keeps its full 389 characters even for a query; everything outside the two fields
    // has to be blank.
    EXPECT_EQ(FrameOf(message).substr(2), ClassicBody(389, {{0, 4, "0081"}, {4, 10, "4711"}}));
}

TEST_F(OrderMessagesTest, ClassicFieldsAreCutAndSidesMapped) {
    struct Case {
        const char* what;
        std::function<void(TOrderItem&)> change;
        Put expected;
    };
    // Text that is too long loses its right end and is not rounded: 12345.67800000 becomes
    // 12345.6780 in ten characters. Only a buy and a sell have side digits of their own, and the
    // other sides tested share 3. The good-till case spans 14 characters, so it covers the date at
    // 237 and the time at 245 together.
    const std::vector<Case> cases = {
        {"a long price loses decimals", [](TOrderItem& o) { o.Price = 12345.678; }, {128, 10, "12345.6780"}},
        {"a sell", [](TOrderItem& o) { o.BuySell = TPurchase::Sell; }, {127, 1, "2"}},
        {"two-sided", [](TOrderItem& o) { o.BuySell = TPurchase::TwoSided; }, {127, 1, "3"}},
        {"cross", [](TOrderItem& o) { o.BuySell = TPurchase::Cross; }, {127, 1, "3"}},
        {"an unknown side", [](TOrderItem& o) { o.BuySell = TPurchase::Illegal; }, {127, 1, "3"}},
        {"no good-till date: both fields blank", [](TOrderItem& o) { o.SetText(TOrderText::GoodTillDate, ""); },
         {237, 14, ""}},
        {"a long account name", [](TOrderItem& o) { o.SetTraderAccountName("ACCOUNT-NAME-LONGER-THAN-20"); },
         {24, 20, "ACCOUNT-NAME-LONGER-"}},
    };
    for (const Case& c : cases) {
        // Each case starts from a new order, so the change made by one cannot reach the next.
        const auto order = FullClassicOrder(Order());
        c.change(*order);
        const std::string body = BuildClassic(70, *order);
        // ClassicBody serves here to pad the expected text with blanks to the width of the field,
        // so the rest of the field is checked as well.
        EXPECT_EQ(body.substr(c.expected.offset, c.expected.width),
                  ClassicBody(c.expected.width, {{0, c.expected.width, c.expected.text}}))
            << c.what;
        EXPECT_EQ(body.size(), 389u) << c.what;
    }
    // A contract date longer than its 50 characters is cut.
    auto contract = std::make_shared<TContractItem>();
    contract->SetCommodity(Api().CommodityQ->FindCommodity("Eurex", "FGBL"));
    contract->SetContractDate(std::string(60, 'D'));
    auto order = Order();
    order->Contract = contract;
    // The date fills 77 to 126, and the 51st character is the side at 127. It must still read 1,
    // which shows that the ten surplus characters did not run into the next field.
    EXPECT_EQ(BuildClassic(70, *order).substr(77, 51), std::string(50, 'D') + "1");
}

// ---- Field lists ----

// A new order as order entry fills one, with the trigger and the market set.
std::shared_ptr<TOrderItem> FullOrder(std::shared_ptr<TOrderItem> order) {
    // Changes the given order and returns the same one. The trigger's date and time are separate
    // texts here but leave as the single field TgD, 20251103091500.
    order->OpenOrClose = 'O';
    order->SetText(TOrderText::TriggerDate, "20251103");
    order->SetText(TOrderText::TriggerTime, "091500");
    order->SetText(TOrderText::GoodTillDate, "20251231");
    order->SetReference("REF-A");
    order->SetText(TOrderText::ExchangeID, "EX77");
    order->SetText(TOrderText::TicketType, "01");
    return order;
}

TEST_F(OrderMessagesTest, NewOrderFieldsInTheHostsOrder) {
    // The comparison covers names, values and order, so a field added, dropped or moved fails it.
    // EX77 is set on the order but no EID is expected, as a new order does not send it. The
    // good-till date gets six zeros for its time, unlike the classic body, which writes 235959.
    const FieldItems expected = {
        {"Msg", "3301"}, {"OID", "1001"},           {"Usr", "TRADER1"},      {"TA", "ACC1"},  {"OTy", "Limit"},
        {"TID", "2"},    {"Ex", "Eurex"},           {"C", "FGBL"},           {"CD", "DEC25"}, {"BS", "1"},
        {"Pr", "97.50000000"}, {"Pr2", "0.00000000"}, {"TLt", "10"},       {"CTX", "20251103101500"},
        {"PnL", "0"},    {"Mar", "0.00000000"},     {"OC", "O"},     {"XR", "0"},               {"Bid", "97.5"},         {"Ofr", "97.52"},
        {"GTD", "20251231000000"}, {"Ref", "REF-A"}, {"Pri", "0"},           {"TgD", "20251103091500"},
        {"BtCt", "0"},   {"MiCS", "0"},             {"MxCS", "0"},           {"TicT", "01"}};
    EXPECT_EQ(Build(3301, *FullOrder(Order())), expected);
}

TEST_F(OrderMessagesTest, NewOrderFieldsThatDependOnTheState) {
    struct Case {
        const char* what;
        std::function<void(TOrderItem&)> change;
        std::vector<std::pair<std::string, std::string>> fields;  // name, value or "(absent)"
    };
    // The side codes differ from the classic ones: a cross is 4 and an unknown side 0, where the
    // classic body has 3 for both. The ClientID case passes an explicit length of 7 because the
    // text contains a zero byte; that byte and the 0x01 separator each become a blank and the
    // outer blanks go, which gives "C D E". Without the replacement a 0x01 in a text would end its
    // field early.
    const std::vector<Case> cases = {
        {"no ESARef: no ERf", [](TOrderItem&) {}, {{"ERf", "(absent)"}}},
        {"an ESARef: ERf once", [](TOrderItem& o) { o.SetText(TOrderText::ESARef, "ESA9"); }, {{"ERf", "ESA9"}}},
        {"eight decimals", [](TOrderItem& o) { o.Price = 101.123456789; }, {{"Pr", "101.12345679"}}},
        {"an unknown side", [](TOrderItem& o) { o.BuySell = TPurchase::Illegal; }, {{"BS", "0"}}},
        {"a cross", [](TOrderItem& o) { o.BuySell = TPurchase::Cross; }, {{"BS", "4"}}},
        {"no good-till date", [](TOrderItem& o) { o.SetText(TOrderText::GoodTillDate, ""); }, {{"GTD", "(absent)"}}},
        {"no trigger", [](TOrderItem& o) { o.SetText(TOrderText::TriggerDate, ""); o.SetText(TOrderText::TriggerTime, ""); },
         {{"TgD", "(absent)"}}},
        {"not protected: its prices stay out",
         [](TOrderItem& o) { o.SetText(TOrderText::Pr1Price, "97.6"); o.Pr1Volume = 2; },
         {{"L1Pr", "(absent)"}, {"L1Vo", "(absent)"}, {"StS1", "(absent)"}}},
        {"protected", [](TOrderItem& o) { o.IsProtectionOrder = true; o.SetText(TOrderText::Pr1Price, "97.6"); o.Pr1Volume = 2; o.StSteps1 = 1.5; },
         {{"L1Pr", "97.6"}, {"L1Vo", "2"}, {"L2Vo", "0"}, {"StS1", "1.5"}, {"StS2", "0"}}},
        {"no option risk margin: no OPr", [](TOrderItem&) {}, {{"OPr", "(absent)"}}},
        {"blank texts are not sent", [](TOrderItem& o) { o.SetText(TOrderText::ClientID, "   "); o.OpenOrClose = ' '; },
         {{"CID", "(absent)"}, {"OC", "(absent)"}}},
        {"texts trimmed, a separator inside one blanked",
         [](TOrderItem& o) { o.SetText(TOrderText::ClientID, std::string(" C\x01" "D\0E ", 7)); },
         {{"CID", "C D E"}}},
        {"the last fields", [](TOrderItem& o) { o.SetText(TOrderText::BOFID, "BOF1"); o.SetText(TOrderText::RoutingID2, "R2"); },
         {{"BOF", "BOF1"}, {"rRID2", "R2"}}},
    };
    for (const Case& c : cases) {
        const auto order = FullOrder(Order());
        c.change(*order);
        const FieldItems items = Build(3301, *order);
        // Sent returns "(twice)" for a repeated name, so every value expected here also proves
        // that the field went out once.
        for (const auto& [name, value] : c.fields) EXPECT_EQ(Sent(items, name), value) << c.what << ": " << name;
    }
}

TEST_F(OrderMessagesTest, ProtectionFieldsStandBetweenTheTicketAndTheRouting) {
    const auto order = FullOrder(Order());
    order->IsProtectionOrder = true;
    order->SetText(TOrderText::ExchangeField, "EAC1");
    const std::vector<std::string> names = NamesOf(Build(3301, *order));
    // If TicT were missing, find would return the end and the tail would be empty, which the
    // comparison below reports.
    const std::vector<std::string> tail(std::find(names.begin(), names.end(), "TicT"), names.end());
    // The protection volumes and steps are sent even when they are zero, while the protection
    // prices, left blank here, are not sent at all.
    const std::vector<std::string> expected = {"TicT", "L1Vo", "L2Vo", "L3Vo", "StS1", "StS2", "EAc"};
    EXPECT_EQ(tail, expected);
}

TEST_F(OrderMessagesTest, OptionValueWithOptionRiskMargin) {
    // OPr is sent only while this function is on; the case table above has it absent with the
    // function off.
    Api().Functions.Set(TFunction::OptionRiskMargin, true);
    struct Case {
        const char* what;
        std::function<void(TOrderItem&)> change;
        std::string value;
    };
    // The contract and the order type are replaced together, since order types are looked up by
    // exchange. The cases hold this lambda by reference, so it must be declared before them and
    // outlive them.
    const auto zn = [this](TOrderItem& o) {
        o.Contract = Contract("CBOT", "ZN", "DEC25");
        o.OrderType = Api().OrderTypeQ->FindOrderType("CBOT", "Stop");
    };
    // The figures are the price times the commodity's 1000 a point, without the order's ten lots.
    // The market buy takes the offer of 97.52 in place of its own price of 97.5. For ZN, 110.5 x
    // 1000 / 0.92 is 120108.69565..., which ten significant digits turn into 120108.6957 before
    // the eight decimals are written.
    const std::vector<Case> cases = {
        {"a sell is worth nothing", [](TOrderItem& o) { o.BuySell = TPurchase::Sell; }, "0.00000000"},
        {"a priced buy: 1000 x 97.5", [](TOrderItem&) {}, "97500.00000000"},
        {"a market buy: at the offer", [this](TOrderItem& o) { o.OrderType = Api().OrderTypeQ->FindOrderType("Eurex", "Market"); },
         "97520.00000000"},
        // 110.16 in 32nds is 110.5; in dollars at 0.92, to 10 significant digits.
        {"32nds, converted and at the currency's rate", [&zn](TOrderItem& o) { zn(o); o.Price = 110.16; },
         "120108.69570000"},
    };
    for (const Case& c : cases) {
        const auto order = FullOrder(Order());
        c.change(*order);
        const FieldItems items = Build(3301, *order);
        EXPECT_EQ(Sent(items, "OPr"), c.value) << c.what;
        // Between the margin and OC, where the host reads it.
        const std::vector<std::string> names = NamesOf(items);
        const auto at = std::find(names.begin(), names.end(), "OPr");
        // This has to stop the test when OPr is absent, because the neighbours are read through
        // the iterator next.
        ASSERT_NE(at, names.end()) << c.what;
        EXPECT_EQ(*(at - 1), "Mar") << c.what;
        EXPECT_EQ(*(at + 1), "OC") << c.what;
    }
}

TEST_F(OrderMessagesTest, AmendmentCancellationAndQueryFieldSets) {
    const auto order = FullOrder(Order());
    order->SetText(TOrderText::ESARef, "ESA9");
    // GTD is set on the order but is not part of an amendment, while EID, which a new order leaves
    // out, is. OPr is missing because the option function is off here.
    const std::vector<std::string> amendment = {"Msg", "OID", "EID", "TA",  "Usr", "Pr",  "Pr2",  "TLt",
                                                "Bid", "Ofr", "PnL", "OC",  "Mar", "Ref", "Pri", "TgD",  "ERf",
                                                "MiCS", "MxCS", "TicT"};
    const FieldItems amended = Build(3302, *order);
    EXPECT_EQ(NamesOf(amended), amendment);
    EXPECT_EQ(Sent(amended, "Pr"), "97.5");  // plain text in an amendment
    EXPECT_EQ(Sent(amended, "Msg"), "3302");
    // Both codes need only the order's two ids; price, side and account stay out although the
    // order has them.
    for (const int32_t code : {3303, 3304}) {
        const FieldItems items = Build(code, *order);
        const FieldItems expected = {{"Msg", std::to_string(code)}, {"OID", "1001"}, {"EID", "EX77"}};
        EXPECT_EQ(items, expected) << code;
    }
    // An unknown code does not throw for a field list: it gives a message with nothing but its
    // code. The classic BuildOrder throws for a code it does not build.
    const FieldItems other = {{"Msg", "3399"}};
    EXPECT_EQ(Build(3399, *order), other);
}

// The account's margin with the order: the rating of the test set's GOLD class for
// ACC1 in FGBL is 650 a lot (500 at ACC1's own 50 % plus its own 200, plus 200 again).
TEST_F(OrderMessagesTest, OrdersCarryTheAccountsMarginWithTheOrder) {
    Api().TraderAccountQ->FindAccount("ACC1")->MarginRating.Set("GOLD");
    // An empty string leaves that part of the rating unset, so the row is not tied to an account,
    // exchange or commodity. A commodity is looked up within its exchange and so needs both names.
    const auto rating = [this](const char* account, const char* exchange, const char* commodity, int32_t margin,
                               int32_t percent) {
        auto item = std::make_shared<TMarginRating>();
        item->Rating = "GOLD";
        if (*account != '\0') item->TraderAccount = Api().TraderAccountQ->FindAccount(account);
        if (*exchange != '\0') item->Exchange = Api().ExchangeQ->FindOrAdd(exchange);
        if (*commodity != '\0') item->Commodity = Api().CommodityQ->FindCommodity(exchange, commodity);
        item->MarginReq = margin;
        item->MarginPC = percent;
        Api().MarginRatingQ->Add(item);
    };
    rating("", "", "", 500, 100);
    // For ACC1 in FGBL this gives 500 x 50 % = 250, plus 200, plus 200 again, the 650 a lot used
    // in the rows below.
    rating("ACC1", "Eurex", "FGBL", 200, 50);
    // A working sell of 4 in the queue: a buy of 10 is then long 10 at worst, a sale
    // of 10 short 14.
    const auto working = NewState("2001", osWorking, 4, 4);
    working->BuySell = TPurchase::Sell;
    Store(working);
    struct Row {
        const char* what;
        TPurchase side;
        bool function80;
        const char* mar;        // field list, 8 decimals
        const char* classic;    // classic 182, no decimals
    };
    // Mar is the worst position times 650: 10 lots make 6500 and 14 lots 9100, with or without
    // strategy margins. The classic field changes with the function: 4 x 2500 = 10000 when it is
    // off, and when it is on the lots added, 6 x 650 = 3900 for the buy and 10 x 650 = 6500 for
    // the sale.
    const Row rows[] = {
        // Without strategy margins the classic figure is the live orders' own margins:
        // the working sell's 4 lots at the contract's 2500 (euros, at 1).
        {"a buy", TPurchase::Buy, false, "6500.00000000", "10000"},
        {"a sale", TPurchase::Sell, false, "9100.00000000", "10000"},
        // With them it is what the order adds to the account's margin (which has no
        // contract with positions yet): 10 - 4 and 14 - 4 lots.
        {"a buy, strategy margins", TPurchase::Buy, true, "6500.00000000", "3900"},
        {"a sale, strategy margins", TPurchase::Sell, true, "9100.00000000", "6500"},
    };
    for (const Row& row : rows) {
        // Set for every row, also to false, because the setting stays from one row to the next.
        Api().Functions.Set(TFunction::EnabledFunction80, row.function80);
        const auto order = FullOrder(Order());
        order->BuySell = row.side;
        EXPECT_EQ(Sent(Build(3301, *order), "Mar"), row.mar) << row.what;
        EXPECT_EQ(BuildClassic(70, *order).substr(182, 10), ClassicBody(10, {{0, 10, row.classic}})) << row.what;
    }
}

TEST_F(OrderMessagesTest, AmendmentCarriesTheOptionValueOnlyForAnOption) {
    Api().Functions.Set(TFunction::OptionRiskMargin, true);
    // A new order carries OPr for this future when the function is on, but an amendment does not.
    // The option is worth 1.25 x 1000 = 1250.
    const auto future = FullOrder(Order());
    EXPECT_EQ(Sent(Build(3302, *future), "OPr"), "(absent)");
    const auto option = FullOrder(Order());
    option->Contract = Contract("Eurex", "OGBL", "DEC25 C 130");
    option->Price = 1.25;
    EXPECT_EQ(Sent(Build(3302, *option), "OPr"), "1250.00000000");
}

TEST_F(OrderMessagesTest, EveryOrderCarriesItsAccountsProfitAndLoss) {
    struct Row {
        const char* what;
        char side;
        double last;
        const char* text;
    };
    // Each figure is the price move from the fill at 97.0, times lots, times 1000: 0.5 x 2 gives
    // 1000, -0.2487 x 2 gives -497.4 and so -497, and the short gains 0.1 x 1 for 100.
    const Row rows[] = {
        {"a profit", 'B', 97.5, "1000"},       // 2 lots, half a point, 1000 a point
        {"a loss", 'B', 96.7513, "-497"},      // rounded to whole units
        {"a short's profit", 'S', 96.9, "100"},
    };
    Api().CommodityQ->FindCommodity("Eurex", "FGBL")->OnePoint = 1000;
    int id = 900;
    for (const Row& row : rows) {
        // Reloading the contracts drops the position left by the row before, which would otherwise
        // add to this row's result. The contract has to be looked up again afterwards, as fgbl_
        // still points to the old one.
        Api().ContractQ->Clear();
        test::LoadReferenceItems(Api());
        const auto contract = Contract("Eurex", "FGBL", "DEC25");
        auto fill = std::make_shared<TFill>();
        fill->FillID = std::to_string(++id);
        fill->FillType = fltpFILL;
        fill->BuySell = row.side == 'B' ? TPurchase::Buy : TPurchase::Sell;
        fill->Lots = row.side == 'B' ? 2 : 1;
        fill->Price = 97.0;
        fill->Contract = contract;
        fill->SetAccountName("ACC1");
        Api().FillQ->Clear();
        // The fill is put into the queue and also applied through ApplyFill before the last price
        // is set and the orders are built.
        Api().FillQ->Add(fill);
        ApplyFill(*fill);
        contract->SetPrice(5, 1, row.last);
        const auto order = FullClassicOrder(Order());
        order->Contract = contract;
        EXPECT_EQ(Sent(Build(3301, *order), "PnL"), row.text) << row.what;
        EXPECT_EQ(Sent(Build(3302, *order), "PnL"), row.text) << row.what;
        // The same figure is checked in all three requests; in the classic body it stands in ten
        // characters from 172, padded with blanks.
        EXPECT_EQ(std::string(platform::Trim(BuildClassic(70, *order).substr(172, 10))), row.text) << row.what;
    }
}

TEST_F(OrderMessagesTest, StatesWithoutContractOrTypeAreRefused) {
    auto noContract = Order(), noType = Order();
    noContract->Contract = nullptr;
    noType->OrderType = nullptr;
    for (const auto& order : {noContract, noType}) {
        TMQLORSendOrder fields;
        EXPECT_THROW(fields.BuildOrder(3301, *order), ERuvoError);
        EXPECT_THROW(fields.BuildOrder(3302, *order), ERuvoError);
        TMSendOrder classic;
        EXPECT_THROW(classic.BuildOrder(70, *order), ERuvoError);
        EXPECT_THROW(classic.BuildOrder(72, *order), ERuvoError);
        // A cancellation names only the order.
        EXPECT_EQ(Build(3303, *order).size(), 2u);
    }
    TMSendOrder classic;
    // 81 is the status query, which has its own BuildStatusQuery; BuildOrder refuses the code even
    // for a complete order.
    EXPECT_THROW(classic.BuildOrder(81, *Order()), ERuvoError);
}

TEST_F(OrderMessagesTest, DebuggingTracesTheBuild) {
    // Built while Debugging is still off, so it must leave no trace. That is why exactly one
    // "Build Order: " line is expected below, the one of the classic cancellation.
    Build(3301, *Order());
    Debugging = true;
    BuildClassic(72, *Order("4711"));
    const std::vector<std::string> lines = TraceLines();
    const auto builds = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& line) { return line.rfind("Build Order: ", 0) == 0; });
    EXPECT_EQ(builds, 1);
    EXPECT_TRUE(test::ContainsInOrder(lines, {"Build Order: ", "   Code:        72", "   ID:          4711"}));
}

// ---- The throttle ----

TEST_F(OrderMessagesTest, ThrottleHoldsTheOrderPastTheLimitOfItsWindow) {
    // Two orders a second; the third waits for the window's end and half a second
    // after the last send, then opens the next window.
    struct Step {
        int64_t advance;  // milliseconds the test lets pass first
        int32_t code;
        // Milliseconds by which Send itself must move the manual clock; 0 means that it returns
        // without waiting.
        int64_t wait;
    };
    // An order that had to wait counts as the first of the window it opens, so one more fits
    // before the next wait. 3303 and 72 neither wait nor use up a place, whereas 3304 is counted
    // like an order. The last lines continue from the window opened at 4900: the 70 is its second
    // order, and the next one waits until 5900.
    const std::vector<Step> steps = {
        {0, 3301, 0},      // opens a window at 0
        {100, 3301, 0},
        {100, 3301, 800},  // third in the window: until its end at 1000
        {0, 3303, 0},      // a cancellation never waits
        {0, 3302, 0},      // second in the window opened at 1000
        {0, 3304, 1000},   // third: until 2000
        {1500, 3301, 0},   // the window lapsed: a new one at 3500
        {900, 3301, 0},    // sent at 4400
        {50, 3301, 450},   // the window ends at 4500, but the gap after 4400 ends at 4900
        {0, 3303, 0},
        {0, 70, 0},        // classic orders count alike
        {0, 72, 0},
        {0, 70, 1000},
    };
    auto order = FullOrder(Order("4711"));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        clock_.Advance(steps[i].advance);
        // Read after the advance, so the difference taken below contains only the time spent in
        // Send.
        const int64_t before = clock_.MonotonicMillis();
        // The codes below 1000 in the table are the classic ones, 70 and 72; the others are field
        // lists.
        if (steps[i].code < 1000) {
            TMSendOrder message;
            message.BuildOrder(steps[i].code, *order);
            message.Send();
        } else {
            TMQLORSendOrder message;
            message.BuildOrder(steps[i].code, *order);
            message.Send();
        }
        EXPECT_EQ(clock_.MonotonicMillis() - before, steps[i].wait) << "step " << i << ", code " << steps[i].code;
    }
    // Waiting delays an order but never drops it: each step has put one frame on the host link.
    EXPECT_EQ(sent.size(), steps.size());
}

// A clock that stands still and records each sleep, so that senders on several
// threads all plan at the same instant.
class SleepRecorder final : public platform::Clock {
public:
    int64_t UtcMillis() const override { return test::kClockStartUtc; }
    // The time stays the same even after a sleep, so later waits can grow only from what the
    // throttle remembers of the sends already planned.
    int64_t MonotonicMillis() const override { return 5000; }
    int64_t LocalOffsetMillis(int64_t) const override { return 0; }
    // Returns at once and only notes the wait. The lock is needed because several senders can get
    // here at the same time.
    void SleepFor(int64_t millis) override {
        std::lock_guard guard(lock_);
        sleeps_.push_back(millis);
    }
    std::vector<int64_t> Sleeps() const {
        std::lock_guard guard(lock_);
        return sleeps_;
    }

private:
    mutable std::mutex lock_;
    std::vector<int64_t> sleeps_;
};

TEST_F(OrderMessagesTest, ThrottleQueuesConcurrentSendersTwoToAWindow) {
    // Nine orders at one instant from three threads: two leave at once and every
    // further pair one window later, whichever thread plans first.
    SleepRecorder recorder;
    platform::SetClock(&recorder);
    const auto order = FullOrder(Order());
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        // The threads share one order, which they only read, and each builds messages of its own.
        // The reference stays valid because the threads are joined before the test ends.
        senders.emplace_back([&order] {
            for (int i = 0; i < 3; ++i) {
                TMQLORSendOrder message;
                message.BuildOrder(3301, *order);
                message.Send();
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    std::vector<int64_t> sleeps = recorder.Sleeps();
    // Which thread gets which place is left to chance, so only the sorted waits can be compared.
    std::sort(sleeps.begin(), sleeps.end());
    // Nine sends give seven sleeps, as the two that leave at once do not call SleepFor at all. The
    // waits count from the same instant: places 3 and 4 wait 1000, 5 and 6 wait 2000, 7 and 8 wait
    // 3000, and the ninth 4000.
    const std::vector<int64_t> expected = {1000, 1000, 2000, 2000, 3000, 3000, 4000};
    EXPECT_EQ(sleeps, expected);
    EXPECT_EQ(sent.size(), 9u);
    // The recorder is a local variable, so the library must be back on the fixture's clock before
    // it is destroyed.
    platform::SetClock(&clock_);
}

TEST_F(OrderMessagesTest, ThrottleSwitchedOffNeverWaits) {
    Api().OrderThrottleEnabled = false;
    const auto order = FullOrder(Order());
    const int64_t before = clock_.MonotonicMillis();
    // Six orders at one instant are three times what a window takes, so with the throttle on they
    // would have to wait.
    for (int i = 0; i < 6; ++i) {
        TMQLORSendOrder message;
        message.BuildOrder(3301, *order);
        message.Send();
    }
    EXPECT_EQ(clock_.MonotonicMillis(), before);
    EXPECT_EQ(sent.size(), 6u);
    // Switched on again, the orders sent meanwhile opened no window.
    Api().OrderThrottleEnabled = true;
    // Two orders are exactly what a new window takes. Had the six before been counted, the first
    // of these would already wait and move the clock.
    for (int i = 0; i < 2; ++i) {
        TMQLORSendOrder message;
        message.BuildOrder(3301, *order);
        message.Send();
    }
    EXPECT_EQ(clock_.MonotonicMillis(), before);
}

TEST_F(OrderMessagesTest, SentFrameIsTheBuiltOne) {
    auto order = FullOrder(Order());
    TMQLORSendOrder message;
    message.BuildOrder(3301, *order);
    message.Send();
    // Stops the test if nothing was captured, because sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(test::wire::ParseFieldList(std::string_view(sent[0]).substr(2)), Build(3301, *order));
}

TEST_F(OrderMessagesTest, ContractValue) {
    const TContractItem& zn = *Contract("CBOT", "ZN", "DEC25");
    // Point value x lots x price / rate is 1000 x 2 x 92 / 0.92, about 200000. The same call for a
    // sell gives 0, whatever the price.
    EXPECT_DOUBLE_EQ(GetContractValue(Api(), zn, 2, TPurchase::Buy, 92), 1000 * 2 * 92 / 0.92);
    EXPECT_DOUBLE_EQ(GetContractValue(Api(), zn, 2, TPurchase::Sell, 92), 0);
    // A currency without a rate leaves the value undivided.
    Api().CommodityQ->FindCommodity("CBOT", "ZN")->Currency.Set("JPY");
    // Without the division 1000 x 2 x 92 = 184000 remains. The contract was fetched before the
    // currency changed and still gives the new result, so the value follows the commodity's
    // current setting.
    EXPECT_DOUBLE_EQ(GetContractValue(Api(), zn, 2, TPurchase::Buy, 92), 184000);
}

// ---- At the test host ----

// Requests the library builds from downloaded reference data, checked by the host's
// order desk against its own tables.
class OrderRequestAtHostTest : public test::DownloadedTest {
protected:
    // Logs on and downloads first, and only then lets the order desk look at the frames. Frames
    // that the desk does not take are ignored, except code 3361, which gets a fixed 3624 reply.
    // Tests must call this before they build orders, since Order() uses the downloaded data.
    void Serve(PeerDialect dialect) {
        LogOnAndDownload(dialect);
        host_->OnFrame([this](test::TestPeer& peer, const test::PeerFrame& frame) {
            if (!desk_.Handle(peer, frame) && frame.Code() == 3361) peer.SendFields({{"Msg", "3624"}, {"EnT", "K3Y"}});
        });
        // The real clock runs here; the throttle's waits are the table's business.
        API()->OrderThrottleEnabled = false;
    }
    std::shared_ptr<TOrderItem> Order(const std::string& id) { return test::NewOrderState(*API(), id, osQueued); }

    test::OrderDesk desk_;
};

TEST_F(OrderRequestAtHostTest, NewOrdersPassTheHostsChecksAndAreAnsweredTwice) {
    Serve(PeerDialect::FieldList);
    API()->Functions.Set(TFunction::OptionRiskMargin, true);
    std::vector<std::shared_ptr<TOrderItem>> orders = {Order("1001"), Order("1002"), Order("1003")};
    orders[1]->BuySell = TPurchase::Sell;
    orders[1]->SetText(TOrderText::ESARef, "ESA9");
    orders[2]->IsProtectionOrder = true;
    orders[2]->SetText(TOrderText::Pr1Price, "97.6");
    orders[2]->SetText(TOrderText::TriggerDate, "20251103");
    orders[2]->SetText(TOrderText::TriggerTime, "091500");
    for (const auto& order : orders) {
        TMQLORSendOrder message;
        message.BuildOrder(3301, *order);
        message.Send();
    }
    // Waits for accepted orders and problems together, so a refused order ends the wait as well
    // and its text then shows up in the next check instead of a timeout.
    ASSERT_TRUE(test::Eventually([&] { return desk_.Accepted() + desk_.Problems().size() == orders.size(); }));
    EXPECT_EQ(desk_.Problems(), std::vector<std::string>());
    const std::vector<test::PeerFrame> requests = test::FramesWithCode(*host_, 3301);
    // The index reads below need all three frames. They also rely on the frames being listed in
    // the order of sending: requests[1] is the sale, whose option value is 0, and requests[2] the
    // protected order.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].Field("OPr"), "0.00000000");
    EXPECT_EQ(requests[1].Field("ERf"), "ESA9");
    EXPECT_EQ(requests[2].Field("L1Pr"), "97.6");
}

TEST_F(OrderRequestAtHostTest, ClassicRequestsHaveTheHostsLayout) {
    Serve(PeerDialect::Classic);
    const auto order = Order("4711");
    for (const int32_t code : {70, 72}) {
        TMSendOrder message;
        message.BuildOrder(code, *order);
        message.Send();
    }
    TMSendOrder query;
    query.BuildStatusQuery("4711");
    query.Send();
    // The query is sent last over the same link, so once it has arrived the 70 and the 72 are
    // there too and can be read without another wait.
    ASSERT_TRUE(test::Eventually([&] { return test::FramesWithCode(*host_, 81).size() == 1; }));
    EXPECT_EQ(desk_.Problems(), std::vector<std::string>());
    const std::vector<test::PeerFrame> cancellations = test::FramesWithCode(*host_, 72);
    ASSERT_EQ(cancellations.size(), 1u);
    EXPECT_EQ(host_->Read(cancellations[0], "ID"), "4711");
    // The price is written as 97.50000000 and cut to the ten characters of its field, which drops
    // the last zero.
    EXPECT_EQ(host_->Read(cancellations[0], "Price"), "97.5000000");
    // The order has the id 4711, but the request for a new order leaves the field blank, unlike
    // the cancellation above.
    EXPECT_EQ(host_->Read(test::FramesWithCode(*host_, 70)[0], "ID"), "");
}

}  // namespace
}  // namespace ruvo
