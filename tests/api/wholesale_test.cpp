// Wholesale trades through the exports against the test host: the pair message as the
// host reads it with its own group reader, the checks in their order, held pairs, and
// the events of both orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/held_orders.h"
#include "comms/message.h"
#include "model/errors.h"
#include "model/log.h"
#include "model/orderrecord.h"
#include "support/order_change_fixture.h"

namespace ruvo {
namespace {

using test::Eventually;
using test::PeerDialect;
using test::PeerFrame;
using test::PutField;

// These numbers choose a group for the test reader. The order group holds one occurrence per
// order, and the fill group holds one record per order and leg.
constexpr int kOrderGroup = 2;
constexpr int kFillGroup = 0;

// Occurrences count from 1: the primary order is 1 and the secondary is 2.
std::string Order(const PeerFrame& frame, const char* name, int occurrence) {
    return test::wire::GroupValue(frame.body, name, kOrderGroup, occurrence);
}
// Records count from 1 as well. Leg n has its primary record at 2n - 1 and its secondary record at
// 2n, so leg 2 is found at 3 and 4.
std::string Fill(const PeerFrame& frame, const char* name, int record) {
    return test::wire::GroupValue(frame.body, name, kFillGroup, record);
}

// Zeroed first, so that a leg beyond the given list reads as blank. The list is written without a
// bound check and must fit the block; the longest one used here has RV_WHOLESALE_MAX_LEGS entries.
LegPricesStruct Prices(const std::vector<std::string>& prices) {
    LegPricesStruct block;
    std::memset(&block, 0, sizeof block);
    for (std::size_t i = 0; i < prices.size(); ++i) PutField(block.Prices[i], prices[i]);
    return block;
}

// "5 <id> status <n>": an order event without its previous id and sequence.
std::string IdAndStatus(const std::string& event) {
    // "5 H2 from 'N1' status 3 seq 9" becomes "5 H2 status 3": the text up to " from '", then what
    // stands between "' status " and " seq ". The sequence is dropped because a test cannot know
    // its value beforehand.
    const std::size_t from = event.find(" from '");
    const std::size_t status = event.find("' status ");
    const std::size_t seq = event.find(" seq ");
    if (event.rfind("5 ", 0) != 0 || from == std::string::npos || status == std::string::npos ||
        seq == std::string::npos || seq < status) {
        // Any other event comes back whole, so it still shows up in a comparison; the classic test
        // relies on this for its "29 <id>" events. A sequence found before the status also ends
        // here, since the length reckoned below would wrap around.
        return event;
    }
    // The 9 is the length of "' status ", quote and blanks included, so the copy starts at the
    // status number itself.
    return event.substr(0, from) + " status " + event.substr(status + 9, seq - status - 9);
}

class WholesaleTest : public test::OrderChangeTest {
protected:
    void SetUp() override {
        test::OrderChangeTest::SetUp();
        // The held pair and the refusal of one synthetic half both name this order type, so it has
        // to be known on Eurex before either enters an order.
        API()->OrderTypeQ->FindOrAdd("Eurex", "SynStop", {otSyntheticStop, false, 1, "01"});
    }
    // ACC1 buys `lots` of Eurex FGBL `date` at `price`; the secondary is ACC3's sale.
    static NewOrderStruct Buy(const char* date, int32_t lots = 1, const char* price = "97.5") {
        NewOrderStruct record = test::LimitBuyRecord(date, lots);
        PutField(record.Price, price);
        return record;
    }
    // Starts from Buy, so both halves agree on contract, date and lots. The default prices differ,
    // 97.5 against 97.52, which lets a test see whose price stands in which occurrence.
    static NewOrderStruct Sell(const char* date, int32_t lots = 1, const char* price = "97.52") {
        NewOrderStruct record = Buy(date, lots, price);
        record.BuySell = 'S';
        PutField(record.TraderAccount, "ACC3");
        return record;
    }
    // Reads the host's frames afresh on every call, so it can be polled. Code 3310 is the message
    // that carries both orders at once; an order sent alone arrives under 3301.
    std::vector<PeerFrame> Pairs() const { return test::FramesWithCode(*host_, 3310); }
    // The next pair message at the host.
    PeerFrame NextPair() {
        // The position moves on even if the wait fails, so one call belongs to one pair sent, in
        // the order of sending. After a failed wait the caller gets an empty frame, and its field
        // checks fail instead of reading past the end of the list.
        const std::size_t seen = seenPairs_++;
        EXPECT_TRUE(Eventually([&] { return Pairs().size() > seen; }));
        const std::vector<PeerFrame> pairs = Pairs();
        return pairs.size() > seen ? pairs[seen] : PeerFrame{};
    }
    // The order's first state, as the entry made it (the host's answers follow it).
    std::shared_ptr<TOrderItem> State(const std::string& id) {
        // The lock spans the lookup and the copy, because answers from the host may add states to
        // the same order meanwhile. The caller's copy stays as it was after the lock is gone. An
        // unknown id gives null.
        TListLock lock(*API()->OrderQ);
        const auto list = API()->OrderQ->FindOrderList(id, false);
        return list && list->Count() > 0 ? list->States().back()->Copy() : nullptr;
    }
    // Has the library write its last error to the log and returns the log's text. Callers look for
    // a phrase in it and do not compare the whole.
    std::string LastError() {
        EXPECT_EQ(rvDumpLastError(), 0);
        return ErrorLog();
    }
    // A strategy contract of FGBL whose legs are the given single-leg contracts, each
    // added when asked for (`missing` names one that is not).
    void AddStrategy(const std::string& date, const std::vector<std::string>& legDates, bool addLegs = true) {
        // A lambda without a result, as ASSERT_GE inside it needs. A failed assertion leaves only
        // this lambda, and AddStrategy goes on with the next contract.
        const auto add = [&](const std::string& contractDate, const std::vector<std::string>& legs) {
            auto contract = std::make_shared<TContractItem>();
            contract->SetCommodity(API()->CommodityQ->FindCommodity("Eurex", "FGBL"));
            contract->SetContractDate(contractDate);
            contract->SetLegs(static_cast<int32_t>(legs.size()));
            // Legs are numbered from 1, while the vector starts at 0. Each leg names its contract
            // by commodity, date and exchange, which is how a leg date can lead to a contract of
            // its own or, in the refusal test, to none.
            for (std::size_t n = 1; n <= legs.size(); ++n) {
                const int leg = static_cast<int>(n);
                contract->SetLegField(leg, 1, "F");
                contract->SetLegField(leg, 2, "FGBL");
                contract->SetLegField(leg, 3, legs[n - 1]);
                contract->SetLegField(leg, 4, "Eurex");
                // Odd legs get 1 and even legs -1. The sign reaches the fill records: leg 16 of
                // the largest crossing, entered with 999999 lots, is expected as -999999.
                contract->SetLegField(leg, 5, n % 2 == 1 ? "1" : "-1");
            }
            ASSERT_GE(API()->ContractQ->Add(contract), 0) << contractDate;
        };
        if (addLegs) {
            // A leg's own contract has a single leg that names itself. Passing false for addLegs
            // suits dates that are there already, and is also how a test leaves a leg without its
            // contract.
            for (const std::string& leg : legDates) add(leg, {leg});
        }
        add(date, legDates);
    }
    // Two host ids at hand for the next pair: the host's answer to the library's
    // request for more may still be on its way.
    void HostIDsAtHand() { ASSERT_TRUE(Eventually([&] { return HostIDs() >= 2; })); }
    // Index of the pair message NextPair hands out next. It starts at 0 for each test, because
    // googletest builds a new fixture object every time.
    std::size_t seenPairs_ = 0;
};

// The two empty classes exist so that each group of tests can be instantiated with its own dialect
// at the end. The pair message is expected only from the field-list tests; the classic one checks
// that nothing is sent.
class QuellorWholesaleTest : public WholesaleTest {};
class ClassicWholesaleTest : public WholesaleTest {};

// Enters one two-leg crossing and compares the message with the records given and with the first
// states of both orders. Nearly every value that can differ between the halves does, so a value
// placed in the wrong occurrence is noticed.
TEST_P(QuellorWholesaleTest, ACrossingCarriesBothOrdersInTheGroupAndTwoFillRecordsPerLeg) {
    NewOrderStruct primary = Buy("DEC25-MAR26");
    NewOrderStruct secondary = Sell("DEC25-MAR26");
    primary.XRefP = 7;
    secondary.XRefP = 8;
    PutField(primary.Reference, "R1");
    PutField(secondary.Reference, "R2");
    const LegPricesStruct prices = Prices({"0.25", "97.1"});
    OrderIDPairStruct ids;
    // Filled with 'x', so an id the export did not write cannot pass for an empty or a proper one.
    std::memset(&ids, 'x', sizeof ids);
    ASSERT_EQ(rvAddCrossingOrder(&primary, &secondary, &prices, &ids, 'C'), 0);
    // Copied into strings at once, since the ids are used as keys and as expected values all
    // through the test.
    const std::string p = ids.PrimaryOrderID, s = ids.SecondaryOrderID;
    ASSERT_FALSE(p.empty());
    ASSERT_NE(p, s);
    const PeerFrame frame = NextPair();
    const auto ps = State(p), ss = State(s);
    ASSERT_TRUE(ps && ss);

    EXPECT_EQ(test::wire::PlainValue(frame.body, "Msg"), "3310");
    EXPECT_EQ(test::wire::GroupOccurrences(frame.body, kOrderGroup), 2);
    const std::string user = API()->Logon.LogonUserName.Get();
    struct Row {
        const char* field;
        std::string primary, secondary;
    };
    // One row per field, with the value expected in each occurrence. Prices go out with 8
    // decimals, so 97.5 is sent as 97.50000000. The side is 1 for the buy and 2 for the sale. BtID
    // holds the primary's id in both occurrences, which ties the two orders together.
    const Row rows[] = {
        {"OID", p, s},
        {"Usr", user, user},
        {"TA", "ACC1", "ACC3"},
        {"OTy", "Limit", "Limit"},
        {"TID", "2", "2"},
        {"Ex", "Eurex", "Eurex"},
        {"C", "FGBL", "FGBL"},
        {"CD", "DEC25-MAR26", "DEC25-MAR26"},
        {"BS", "1", "2"},
        {"Pr", "97.50000000", "97.52000000"},
        {"Pr2", "0.00000000", "0.00000000"},
        {"TLt", "1", "1"},
        {"CTX", std::string(ps->Text(TOrderText::DateClientSent)).append(ps->Text(TOrderText::TimeClientSent)),
         std::string(ss->Text(TOrderText::DateClientSent)).append(ss->Text(TOrderText::TimeClientSent))},
        {"PnL", "0", "0"},
        {"Mar", "300", "300"},
        {"XR", "7", "8"},
        {"Bid", "0", "0"},
        {"Ofr", "0", "0"},
        {"Ref", "R1", "R2"},
        {"Pri", "0", "0"},
        {"BtID", p, p},
        {"BtTy", "42", "42"},
        {"BtCt", "0", "0"},
        // Nothing to send: no value in either occurrence.
        {"OPr", "", ""},
        {"GTD", "", ""},
        {"ERf", "", ""},
        {"LID", "", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Order(frame, row.field, 1), row.primary) << row.field;
        EXPECT_EQ(Order(frame, row.field, 2), row.secondary) << row.field;
    }
    // The batch texts must stand in the orders' own states as well as in the message, and the
    // secondary's state also names the primary's id.
    EXPECT_EQ(ps->Text(TOrderText::BatchID), p);
    EXPECT_EQ(ss->Text(TOrderText::BatchID), p);
    EXPECT_EQ(ss->Text(TOrderText::BatchType), "42");

    // Leg n: records 2n - 1 (the primary's buy) and 2n (the secondary's sale).
    ASSERT_EQ(test::wire::GroupOccurrences(frame.body, kFillGroup), 4);
    struct FillRow {
        const char *number, *side, *date, *filled, *price, *leg;
        std::string order;
    };
    // Two legs for two orders make four records. Fil is the lots times the leg's sign, so one lot
    // gives 1 on the first leg and -1 on the second, for buyer and seller alike. BS remains the
    // side of the order and does not turn with the leg.
    const FillRow fills[] = {
        {"1", "1", "DEC25", "1", "0.25", "1", p},
        {"2", "2", "DEC25", "1", "0.25", "1", s},
        {"3", "1", "MAR26", "-1", "97.1", "2", p},
        {"4", "2", "MAR26", "-1", "97.1", "2", s},
    };
    for (int k = 1; k <= 4; ++k) {
        const FillRow& f = fills[k - 1];
        SCOPED_TRACE(k);
        EXPECT_EQ(Fill(frame, "Ex", k), "Eurex");
        EXPECT_EQ(Fill(frame, "TdID", k), "OFFMARKET");
        EXPECT_EQ(Fill(frame, "FNo", k), f.number);
        EXPECT_EQ(Fill(frame, "C", k), "FGBL");
        EXPECT_EQ(Fill(frame, "CD", k), f.date);
        EXPECT_EQ(Fill(frame, "BS", k), f.side);
        EXPECT_EQ(Fill(frame, "Fil", k), f.filled);
        EXPECT_EQ(Fill(frame, "Pr", k), f.price);
        EXPECT_EQ(Fill(frame, "OID", k), f.order);
        EXPECT_EQ(Fill(frame, "FTy", k), "52");
        EXPECT_EQ(Fill(frame, "Leg", k), f.leg);
    }
    // The streamed front() is evaluated only if the check fails, that is, when the list has an
    // entry, so an empty list is never read.
    EXPECT_TRUE(desk_.Problems().empty()) << desk_.Problems().front();
}

// Enters the same two-leg pair through each export and compares the batch type in the message and
// in the primary's state. It also settles when fill records are sent at all: crossings and blocks
// have them, basis and against-actual trades do not.
TEST_P(QuellorWholesaleTest, TheBatchTypeNamesTheTradeAndBlankLegPricesSendNoPrice) {
    struct Row {
        const char* name;
        // One signature for four exports with different parameters. Those that take no leg prices
        // ignore the argument.
        std::function<int32_t(NewOrderStruct&, NewOrderStruct&, const LegPricesStruct*, OrderIDPairStruct&)> enter;
        const char* batchType;
        bool legs;
    };
    // The type is captured by value, because the inner function is called long after this outer
    // call has returned.
    const auto crossing = [](char type) {
        return [type](NewOrderStruct& p, NewOrderStruct& s, const LegPricesStruct* prices, OrderIDPairStruct& ids) {
            return rvAddCrossingOrder(&p, &s, prices, &ids, type);
        };
    };
    // 'k' and 'K' give the same batch type 46, and a zero type counts as 'C' with 42. Block, basis
    // and against-actual trades have 44, 43 and 45, whatever the records hold.
    const Row rows[] = {
        {"crossing", crossing('C'), "42", true},
        {"crossing k", crossing('k'), "46", true},
        {"crossing K", crossing('K'), "46", true},
        {"crossing no type", crossing('\0'), "42", true},
        {"block",
         [](NewOrderStruct& p, NewOrderStruct& s, const LegPricesStruct* prices, OrderIDPairStruct& ids) {
             return rvAddBlockOrder(&p, &s, prices, &ids);
         },
         "44", true},
        {"basis",
         [](NewOrderStruct& p, NewOrderStruct& s, const LegPricesStruct*, OrderIDPairStruct& ids) {
             return rvAddBasisOrder(&p, &s, nullptr, &ids);
         },
         "43", false},
        {"against actual",
         [](NewOrderStruct& p, NewOrderStruct& s, const LegPricesStruct*, OrderIDPairStruct& ids) {
             return rvAddAAOrder(&p, &s, "U1", "U2", &ids);
         },
         "45", false},
    };
    // A blank first leg: its records go without Pr, the second leg's carry it.
    const LegPricesStruct prices = Prices({"  ", "96.5"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NewOrderStruct primary = Buy("DEC25-MAR26");
        NewOrderStruct secondary = Sell("DEC25-MAR26");
        OrderIDPairStruct ids{};
        // Each pair uses up two host ids, so the wait belongs inside the loop. Without it a later
        // row could be refused for want of an id.
        HostIDsAtHand();
        ASSERT_EQ(row.enter(primary, secondary, &prices, ids), 0);
        const PeerFrame frame = NextPair();
        EXPECT_EQ(Order(frame, "BtTy", 1), row.batchType);
        EXPECT_EQ(Order(frame, "BtTy", 2), row.batchType);
        EXPECT_EQ(Order(frame, "BtID", 2), ids.PrimaryOrderID);
        EXPECT_EQ(State(ids.PrimaryOrderID)->Text(TOrderText::BatchType), row.batchType);
        // Checked with ASSERT, since the reads below ask for records 1 to 4 and mean nothing if
        // the count is off.
        ASSERT_EQ(test::wire::GroupOccurrences(frame.body, kFillGroup), row.legs ? 4 : 0);
        if (row.legs) {
            const char* expected[] = {"", "", "96.5", "96.5"};
            for (int k = 1; k <= 4; ++k) EXPECT_EQ(Fill(frame, "Pr", k), expected[k - 1]) << k;
            EXPECT_EQ(Fill(frame, "Leg", 2), "1") << "a record without Pr keeps its other fields";
        }
    }
    // No leg prices at all, and a contract of one leg: no records at all.
    NewOrderStruct primary = Buy("DEC25-MAR26");
    NewOrderStruct secondary = Sell("DEC25-MAR26");
    HostIDsAtHand();
    // Null prices do not take the records away: a two-leg block still sends four, each without Pr.
    // The null last argument shows that the caller need not ask for the ids.
    ASSERT_EQ(rvAddBlockOrder(&primary, &secondary, nullptr, nullptr), 0);
    PeerFrame frame = NextPair();
    ASSERT_EQ(test::wire::GroupOccurrences(frame.body, kFillGroup), 4);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(Fill(frame, "Pr", k), "") << k;
    primary = Buy("DEC25");
    secondary = Sell("DEC25");
    HostIDsAtHand();
    // Prices are given here, yet no records follow. The number of legs in the contract decides,
    // not whether a price block was passed.
    ASSERT_EQ(rvAddBlockOrder(&primary, &secondary, &prices, nullptr), 0);
    frame = NextPair();
    EXPECT_EQ(test::wire::GroupOccurrences(frame.body, kFillGroup), 0);
    EXPECT_EQ(Order(frame, "CD", 2), "DEC25");
}

// A value one order has and the other lacks stays in its own order's occurrence, and
// the fields behind it stay in step.
TEST_P(QuellorWholesaleTest, AValueOfOneOrderStandsInThatOrdersOccurrence) {
    API()->Functions.Set(TFunction::OptionRiskMargin, true);
    struct Row {
        const char* field;
        // Gives the order its value when `on`.
        std::function<void(NewOrderStruct&, bool on, int order)> give;
        // The expected text for the primary and for the secondary, used only where that order was
        // given its value.
        std::string value[2];
        bool against = false;  // entered as an against-actual trade (user texts)
    };
    const Row rows[] = {
        {"ERf", [](NewOrderStruct& r, bool on, int k) { if (on) PutField(r.ESARef, k == 1 ? "E1" : "E2"); },
         {"E1", "E2"}},
        {"GTD",
         [](NewOrderStruct& r, bool on, int k) { if (on) PutField(r.GoodTillDate, k == 1 ? "20251231" : "20260130"); },
         {"20251231000000", "20260130000000"}},
        {"Ref", [](NewOrderStruct& r, bool on, int k) { if (on) PutField(r.Reference, k == 1 ? "R1" : "R2"); },
         {"R1", "R2"}},
        // An option on the order's side: its premium for one lot (a sale's is 0).
        {"OPr",
         [](NewOrderStruct& r, bool on, int) {
             // Without its value the order stays the plain future it was, which has no premium to
             // send. With it, 1.5 for one lot of this option is expected as 1500.00000000 on a buy
             // and as 0.00000000 on a sale.
             if (!on) return;
             PutField(r.ContractName, "OGBL");
             PutField(r.ContractDate, "DEC25 C 130");
             PutField(r.Price, "1.5");
         },
         {"1500.00000000", "0.00000000"}},
        {"AUs", {}, {"BUYER", "SELLER"}, true},
    };
    // The value goes to the primary only, the secondary only, both and neither. Run for five
    // fields, that makes twenty pairs, each waiting for its own two ids.
    const std::pair<bool, bool> sides[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const Row& row : rows) {
        for (const auto& [first, second] : sides) {
            SCOPED_TRACE(std::string(row.field) + (first ? " primary" : "") + (second ? " secondary" : ""));
            NewOrderStruct primary = Buy("DEC25");
            NewOrderStruct secondary = Sell("DEC25");
            OrderIDPairStruct ids{};
            HostIDsAtHand();
            if (row.against) {
                // A missing user is given as an empty text on the primary's side and as a null
                // pointer on the secondary's. Both must leave the field empty.
                ASSERT_EQ(rvAddAAOrder(&primary, &secondary, first ? "BUYER" : "", second ? "SELLER" : nullptr, &ids),
                          0);
            } else {
                row.give(primary, first, 1);
                row.give(secondary, second, 2);
                ASSERT_EQ(rvAddBlockOrder(&primary, &secondary, nullptr, &ids), 0);
            }
            const PeerFrame frame = NextPair();
            EXPECT_EQ(test::wire::GroupOccurrences(frame.body, kOrderGroup), 2);
            EXPECT_EQ(Order(frame, row.field, 1), first ? row.value[0] : "");
            EXPECT_EQ(Order(frame, row.field, 2), second ? row.value[1] : "");
            // Fields both orders always have. If a one-sided value had slipped into the other
            // occurrence or shifted what follows it, these would no longer match their order.
            for (int k = 1; k <= 2; ++k) {
                EXPECT_EQ(Order(frame, "OID", k), k == 1 ? ids.PrimaryOrderID : ids.SecondaryOrderID);
                EXPECT_EQ(Order(frame, "BtTy", k), row.against ? "45" : "44");
                EXPECT_EQ(Order(frame, "BtID", k), ids.PrimaryOrderID);
            }
        }
    }
    EXPECT_TRUE(desk_.Problems().empty()) << desk_.Problems().front();
}

// Each order's margin goes in its own occurrence: an option reckoned by risk with 8
// decimals, a future as whole money.
TEST_P(QuellorWholesaleTest, EachOrderCarriesItsMarginInItsOwnForm) {
    // Only the form of the two margins is checked, not the amounts. The option is the primary and
    // the future the secondary, so a form chosen once for the whole message would fail on one of
    // them.
    API()->Functions.Set(TFunction::OptionRiskMargin, true);
    NewOrderStruct primary = Buy("DEC25");
    NewOrderStruct secondary = Sell("DEC25");
    PutField(primary.ContractName, "OGBL");
    PutField(primary.ContractDate, "DEC25 C 130");
    PutField(primary.Price, "1.5");
    OrderIDPairStruct ids{};
    HostIDsAtHand();
    ASSERT_EQ(rvAddBlockOrder(&primary, &secondary, nullptr, &ids), 0);
    const PeerFrame frame = NextPair();
    const std::string option = Order(frame, "Mar", 1), future = Order(frame, "Mar", 2);
    // Keeps the index below from wrapping around on a short text. Eight decimals put the point
    // nine characters from the end: "12.50000000" has 11 characters and its point at index 2.
    ASSERT_GT(option.size(), 9u);
    EXPECT_EQ(option[option.size() - 9], '.') << option;
    EXPECT_FALSE(future.empty());
    EXPECT_EQ(future.find('.'), std::string::npos) << future;
}

TEST_P(QuellorWholesaleTest, ABasisTradeSendsItsDetailsForBothOrdersBehindASecondaryESARef) {
    NewOrderStruct primary = Buy("DEC25");
    NewOrderStruct secondary = Sell("DEC25");
    // Only the secondary has this reference, so the basis fields are sent with a one-sided value
    // in the same message and must still line up.
    PutField(secondary.ESARef, "E2");
    BasisStruct basis;
    std::memset(&basis, 0, sizeof basis);
    PutField(basis.ISINCode, "DE0001102580");
    PutField(basis.CashPrice, "101.25");
    basis.Methodology = 'M';
    PutField(basis.BasisRef, "B-77");
    OrderIDPairStruct ids{};
    ASSERT_EQ(rvAddBasisOrder(&primary, &secondary, &basis, &ids), 0);
    const PeerFrame frame = NextPair();
    EXPECT_EQ(Order(frame, "ERf", 1), "");
    EXPECT_EQ(Order(frame, "ERf", 2), "E2");
    // The caller gives one set of details for the trade, and both occurrences must carry all four
    // values, as must the states of both orders.
    const std::pair<const char*, const char*> details[] = {
        {"ISI", "DE0001102580"}, {"CP", "101.25"}, {"Me", "M"}, {"ReN", "B-77"}};
    for (const auto& [field, value] : details) {
        EXPECT_EQ(Order(frame, field, 1), value) << field;
        EXPECT_EQ(Order(frame, field, 2), value) << field;
    }
    for (const char* id : {ids.PrimaryOrderID, ids.SecondaryOrderID}) {
        const auto state = State(id);
        ASSERT_TRUE(state) << id;
        EXPECT_EQ(state->Text(TOrderText::ISINCode), "DE0001102580");
        EXPECT_EQ(state->Text(TOrderText::CashPrice), "101.25");
        EXPECT_EQ(state->Methodology, 'M');
        EXPECT_EQ(state->Text(TOrderText::BasisRef), "B-77");
    }
    // A basis trade may span exchanges.
    NewOrderStruct zn = Sell("DEC25");
    // The second half moves to another exchange, contract and order type, while the primary is
    // used again as it was.
    PutField(zn.ExchangeName, "CBOT");
    PutField(zn.ContractName, "ZN");
    PutField(zn.OrderType, "Stop");
    HostIDsAtHand();
    // Crossings and blocks refuse the same mix of exchanges with RV_ERR_DIFFERENT_MARKETS, as the
    // table of refusals shows. The null details are accepted too.
    EXPECT_EQ(rvAddBasisOrder(&primary, &zn, nullptr, &ids), 0);
    EXPECT_EQ(Order(NextPair(), "Ex", 2), "CBOT");
}

// The export takes the buying user first and the selling user second, whatever the primary's side.
// The message follows the orders instead, so with a selling primary the first occurrence holds
// SELLER.
TEST_P(QuellorWholesaleTest, AnAgainstActualTradeNamesTheBuyingUserFirstForABuyingPrimary) {
    struct Row {
        char primarySide;
        const char* first;
        const char* second;
    };
    const Row rows[] = {{'B', "BUYERXXXXXB", "SELLER"}, {'S', "SELLER", "BUYERXXXXXB"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.primarySide);
        NewOrderStruct primary = Buy("DEC25");
        NewOrderStruct secondary = Sell("DEC25");
        primary.BuySell = row.primarySide;
        secondary.BuySell = row.primarySide == 'B' ? 'S' : 'B';
        // Each text is read to its zero, and to its eleventh byte without one.
        char buyer[12];
        // Twelve characters fill the array and leave no zero. The text expected at the host stops
        // after the eleventh, BUYERXXXXXB, without the Z. It is copied with memcpy because a
        // string copy would need room for a zero.
        std::memcpy(buyer, "BUYERXXXXXBZ", 12);
        char seller[11];
        // Here the zero comes after six characters, and the X's behind it must not be sent.
        std::memcpy(seller, "SELLER\0XXXX", 11);
        HostIDsAtHand();
        ASSERT_EQ(rvAddAAOrder(&primary, &secondary, buyer, seller, nullptr), 0);
        const PeerFrame frame = NextPair();
        EXPECT_EQ(Order(frame, "AUs", 1), row.first);
        EXPECT_EQ(Order(frame, "AUs", 2), row.second);
    }
}

TEST_P(QuellorWholesaleTest, EachExportTracesItsCallInItsOwnWords) {
    // Tracing is switched on for just these four calls and off before the log is read, so the log
    // has little else to search through.
    TraceAppCalls = true;
    NewOrderStruct primary = Buy("DEC25-MAR26");
    NewOrderStruct secondary = Sell("DEC25-MAR26");
    // The blanks around the first price are there to be trimmed: the trace shows 0.25. In the
    // second block the first leg is blank, which changes the line's wording.
    const LegPricesStruct both = Prices({" 0.25 ", "97.1"});
    const LegPricesStruct second = Prices({"", "96.5"});
    BasisStruct basis;
    std::memset(&basis, 0, sizeof basis);
    PutField(basis.ISINCode, "DE0001102580");
    PutField(basis.CashPrice, "101.25");
    basis.Methodology = 'M';
    PutField(basis.BasisRef, "B-77");
    HostIDsAtHand();
    ASSERT_EQ(rvAddCrossingOrder(&primary, &secondary, &both, nullptr, 'k'), 0);
    HostIDsAtHand();
    ASSERT_EQ(rvAddBlockOrder(&primary, &secondary, &second, nullptr), 0);
    HostIDsAtHand();
    ASSERT_EQ(rvAddBasisOrder(&primary, &secondary, &basis, nullptr), 0);
    HostIDsAtHand();
    ASSERT_EQ(rvAddAAOrder(&primary, &secondary, "U1", "U2", nullptr), 0);
    TraceAppCalls = false;
    const std::vector<std::string> lines = test::WithoutTimeStamps(test::SplitLines(TraceLog()));
    // The lines are compared character by character, so the odd spacing counts. In the block line
    // "S 196.5," is the one lot followed directly by the price 96.5. Basis and against-actual
    // lines describe the primary only.
    const std::vector<std::string> expected = {
        " rvAddCrossingOrder: Primary Order FGBL DEC25-MAR26 B 1 k , Secondary OrderFGBL DEC25-MAR26 S 1 k"
        ", Leg Prices 0.25,97.1,",
        // Without a first leg price, no heading in front of the others.
        "rvAddBlockOrder: Primary Order FGBL DEC25-MAR26 B 1, Secondary Order FGBL DEC25-MAR26 S 196.5,",
        "rvAddBasisOrder: Order FGBL DEC25-MAR26 B 1 DE0001102580 101.25 M B-77",
        "rvAddAAOrder: Order FGBL DEC25-MAR26 B 1 U1 U2",
    };
    // Looks for each line by itself first, so that a failure prints the one that is absent; the
    // check after the loop then tests the order.
    for (const std::string& line : expected) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    EXPECT_TRUE(test::ContainsInOrder(lines, expected));
}

// Each row spoils an otherwise good pair in one way, or in two ways to show which check answers
// first. A refusal must leave no order in the queue, no message at the host, no event, and the
// queued local order under its old id.
TEST_P(QuellorWholesaleTest, TheChecksAnswerInTheirOrderAndARefusalMakesNothing) {
    // No contract is added for the leg JUN27, so a pair on this strategy passes the checks on its
    // records and then fails on its legs.
    AddStrategy("DEC25-JUN27", {"DEC25", "JUN27"}, false);
    // A queued order under a local id that the primary below would confirm: a refusal
    // must leave it as it is.
    const auto local = test::NewOrderState(*API(), "N77", osQueued, 1, 0, 0, 97.5);
    struct Row {
        const char* name;
        std::function<int32_t(NewOrderStruct&, NewOrderStruct&)> enter;
        int32_t result;
        const char* message;  // in the error log, for a 99
    };
    const auto crossing = [](NewOrderStruct& p, NewOrderStruct& s) {
        return rvAddCrossingOrder(&p, &s, nullptr, nullptr, 'C');
    };
    const auto block = [](NewOrderStruct& p, NewOrderStruct& s) { return rvAddBlockOrder(&p, &s, nullptr, nullptr); };
    const auto basis = [](NewOrderStruct& p, NewOrderStruct& s) { return rvAddBasisOrder(&p, &s, nullptr, nullptr); };
    const auto against = [](NewOrderStruct& p, NewOrderStruct& s) {
        return rvAddAAOrder(&p, &s, "U1", "U2", nullptr);
    };
    const auto otherMarket = [](NewOrderStruct& s) {
        PutField(s.ExchangeName, " CBOT");
        PutField(s.ContractName, "ZN");
    };
    const auto badAccount = [](NewOrderStruct& r) { PutField(r.TraderAccount, "NOPE"); };
    // The third row breaks two rules at once, the markets and the primary's account, and the
    // markets must win. The texts are matched as the library words them: "SecondaryOrder" for
    // crossing and block, "Secondary Order" for the other two exports.
    const Row rows[] = {
        {"crossing across exchanges",
         [&](NewOrderStruct& p, NewOrderStruct& s) { otherMarket(s); return crossing(p, s); },
         RV_ERR_DIFFERENT_MARKETS, nullptr},
        {"block across exchanges",
         [&](NewOrderStruct& p, NewOrderStruct& s) { otherMarket(s); return block(p, s); },
         RV_ERR_DIFFERENT_MARKETS, nullptr},
        {"41 before the records",
         [&](NewOrderStruct& p, NewOrderStruct& s) { otherMarket(s); badAccount(p); return crossing(p, s); },
         RV_ERR_DIFFERENT_MARKETS, nullptr},
        {"primary refused",
         [&](NewOrderStruct& p, NewOrderStruct& s) { badAccount(p); return crossing(p, s); },
         RV_ERR_UNEXPECTED, "Error Building Primary Order"},
        {"crossing secondary refused",
         [&](NewOrderStruct& p, NewOrderStruct& s) { PutField(s.Price, "x"); return crossing(p, s); },
         RV_ERR_UNEXPECTED, "Error Building SecondaryOrder"},
        {"block secondary refused",
         [&](NewOrderStruct& p, NewOrderStruct& s) { s.TargetLots = 0; return block(p, s); },
         RV_ERR_UNEXPECTED, "Error Building SecondaryOrder"},
        {"basis secondary refused",
         [&](NewOrderStruct& p, NewOrderStruct& s) { PutField(s.OrderType, "Nope"); return basis(p, s); },
         RV_ERR_UNEXPECTED, "Error Building Secondary Order"},
        {"against-actual secondary refused",
         [&](NewOrderStruct& p, NewOrderStruct& s) { PutField(s.TraderAccount, "VIEW2"); return against(p, s); },
         RV_ERR_UNEXPECTED, "Error Building Secondary Order"},
        {"a leg without its contract",
         [&](NewOrderStruct& p, NewOrderStruct& s) {
             // Both halves name the strategy, so the missing contract of its second leg is the
             // only thing left to refuse.
             PutField(p.ContractDate, "DEC25-JUN27");
             PutField(s.ContractDate, "DEC25-JUN27");
             return crossing(p, s);
         },
         RV_ERR_UNKNOWN_CONTRACT, nullptr},
        {"one synthetic half",
         [&](NewOrderStruct& p, NewOrderStruct& s) { PutField(s.OrderType, "SynStop"); return block(p, s); },
         RV_ERR_DIFFERENT_ORDER_TYPES, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The local order as the primary's state will be: same lots, price, side,
        // account, contract and time.
        NewOrderStruct primary = Buy("DEC25");
        NewOrderStruct secondary = Sell("DEC25");
        {
            // Date and time are set anew because they are part of what would make the primary
            // match this order. With an old time the order could keep its id for the wrong reason.
            auto state = local->Copy();
            state->SetText(TOrderText::DateClientSent, LocalDateText());
            state->SetText(TOrderText::TimeClientSent, LocalTimeText());
            TListLock lock(*API()->OrderQ);
            // Normally just the first row adds the order and the later ones find it still there. A
            // row that lost it fails its own check, and the next row puts it back, so one failure
            // does not spoil the rest.
            if (!Current("N77")) {
                ASSERT_TRUE(API()->OrderQ->Add(state));
            }
        }
        // Taken after the local order is in, so the comparison sees only what the export itself
        // would add.
        const int before = API()->OrderQ->Count();
        // With two ids at hand, a refusal cannot come from a lack of ids and has to come from the
        // check the row is about.
        HostIDsAtHand();
        EXPECT_EQ(row.enter(primary, secondary), row.result);
        if (row.message != nullptr) {
            EXPECT_NE(LastError().find(row.message), std::string::npos);
        }
        EXPECT_EQ(API()->OrderQ->Count(), before) << "nothing entered";
        EXPECT_TRUE(Current("N77")) << "the local order keeps its id";
    }
    // Looked at once for all rows, and after Barrier: checks that nothing came could otherwise
    // pass simply because they were made too early.
    Barrier();
    EXPECT_TRUE(Pairs().empty());
    EXPECT_TRUE(Drain().empty()) << "no events";
}

TEST_P(QuellorWholesaleTest, LocalIdsAnswer40AndNeverGoOutWhenHostIdsCome) {
    // With the ids at hand thrown away and a request marked as out, the export finds no host id
    // for either order.
    API()->ClearNewOrderIDs();
    // A request for ids is out: the ids handed out meanwhile are local ones.
    SetRequestState(2);
    NewOrderStruct primary = Buy("DEC25");
    NewOrderStruct secondary = Sell("DEC25");
    OrderIDPairStruct ids;
    std::memset(&ids, 0, sizeof ids);
    EXPECT_EQ(rvAddBlockOrder(&primary, &secondary, nullptr, &ids), RV_ERR_NO_ORDER_ID);
    // The refusal leaves the caller's record empty and does not give out a local id.
    EXPECT_STREQ(ids.PrimaryOrderID, "");
    // The host's ids arrive; nothing waits for them.
    SetRequestState(-1);
    CheckPreAllocatedOrderIDs(*API());
    // Waits until the new ids are really there. Orders held back for want of an id would have
    // their chance to go out from then on, so the checks for silence come after it.
    ASSERT_TRUE(Eventually([&] { return HostIDs() >= 6; }));
    Barrier();
    EXPECT_TRUE(Pairs().empty());
    // Code 3301 is checked as well as the pair message, since an order kept by mistake might go
    // out alone.
    EXPECT_TRUE(test::FramesWithCode(*host_, 3301).empty());
    EXPECT_TRUE(Drain().empty());
    TListLock lock(*API()->OrderQ);
    // The first two local ids: neither order may have been left in the queue under them.
    EXPECT_EQ(API()->OrderQ->FindOrder("N1"), nullptr);
    EXPECT_EQ(API()->OrderQ->FindOrder("N2"), nullptr);
}

// Follows a crossing from entry to both orders working, and then shows by a refused pair that the
// ids are drawn before the price link is checked.
TEST_P(QuellorWholesaleTest, BothOrdersAreSentThenWorkingAndTheLinkChecksComeAfterTheIds) {
    NewOrderStruct primary = Buy("DEC25");
    NewOrderStruct secondary = Sell("DEC25");
    OrderIDPairStruct ids{};
    ASSERT_EQ(rvAddCrossingOrder(&primary, &secondary, nullptr, &ids, 'C'), 0);
    const std::string p = ids.PrimaryOrderID, s = ids.SecondaryOrderID;
    // Waiting for each order first means that a host which never answers is reported by order,
    // before the events are compared.
    ASSERT_TRUE(Becomes(p, osWorking));
    ASSERT_TRUE(Becomes(s, osWorking));
    // A state the queue holds has its event queued just after: wait for all six.
    std::vector<std::string> events;
    ASSERT_TRUE(Eventually([&] {
        // What each Drain returns is added to the list, so events taken by an earlier poll are
        // kept for the comparison.
        for (const std::string& e : Drain()) events.push_back(IdAndStatus(e));
        return events.size() >= 6;
    })) << events.size();
    // Both orders are announced as queued before either is sent. After that the primary passes
    // through 2 and 3 ahead of the secondary.
    EXPECT_EQ(events, (std::vector<std::string>{"5 " + p + " status 1", "5 " + s + " status 1",
                                                "5 " + p + " status 2", "5 " + p + " status 3",
                                                "5 " + s + " status 2", "5 " + s + " status 3"}));
    EXPECT_EQ(desk_.Accepted(), 2);
    EXPECT_TRUE(desk_.Problems().empty()) << desk_.Problems().front();

    // Orders that need prices on this host: the price link is down.
    API()->Functions.Set(TFunction::EnabledFunction80, true);
    HostIDsAtHand();
    std::vector<std::string> next;
    {
        // The block ends the lock before the export is called, because the export draws ids from
        // this same list. Copying two ids relies on the wait above, which made sure there are at
        // least two.
        std::lock_guard guard(API()->OrderIDs.OrderIDLock);
        const auto& hostIDs = API()->OrderIDs.PreAllocatedOrderIDs;
        next.assign(hostIDs.begin(), hostIDs.begin() + 2);
    }
    EXPECT_EQ(rvAddAAOrder(&primary, &secondary, "U1", "U2", nullptr), RV_ERR_PRICE_LINK_DOWN);
    std::lock_guard guard(API()->OrderIDs.OrderIDLock);
    const auto& left = API()->OrderIDs.PreAllocatedOrderIDs;
    // The pair was refused, yet its two ids are gone from the list: an id once drawn is not put
    // back.
    for (const std::string& id : next) {
        EXPECT_EQ(std::find(left.begin(), left.end(), id), left.end()) << id << " used up";
    }
}

// The message of the largest crossing, every text at its capacity, fits a frame the
// host can read.
TEST_P(QuellorWholesaleTest, ACrossingOfSixteenLegsStaysUnderTheHostsFrame) {
    std::vector<std::string> legs;
    for (int n = 1; n <= RV_WHOLESALE_MAX_LEGS; ++n) {
        std::string date = "LEG" + std::to_string(n);
        // Padded to 50 characters. The number stands before the padding, so the names stay
        // distinct: LEG1 is followed by D's and LEG16 by a 6 after the 1.
        date.resize(50, 'D');
        legs.push_back(date);
    }
    const std::string strategy(50, 'S');
    AddStrategy(strategy, legs);
    // Six-digit lots and twenty-character prices make these values as long as the records are
    // meant to hold.
    NewOrderStruct records[2] = {Buy(strategy.c_str(), 999999, "12345678901234567890"),
                                 Sell(strategy.c_str(), 999999, "12345678901234567890")};
    for (NewOrderStruct& r : records) {
        PutField(r.Reference, std::string(25, 'R'));
        PutField(r.ESARef, std::string(50, 'E'));
        PutField(r.LinkedOrder, std::string(10, 'L'));
        PutField(r.GoodTillDate, "20251231");
        PutField(r.Price2, "12345678901234567890");
        r.OpenOrClose = 'O';
        // The sign and ten digits make 11 characters, the longest text a 32-bit number can have.
        r.XRefP = -2147483647;
        r.Priority = -2147483647;
        r.BatchCount = -2147483647;
    }
    std::vector<std::string> prices(RV_WHOLESALE_MAX_LEGS, std::string(20, '9'));
    const LegPricesStruct block = Prices(prices);
    OrderIDPairStruct ids{};
    ASSERT_EQ(rvAddCrossingOrder(&records[0], &records[1], &block, &ids, 'K'), 0);
    const PeerFrame frame = NextPair();
    // Sixteen legs for two orders make 32 records. The last one belongs to the secondary on leg
    // 16, an even leg, so its lots are negative.
    EXPECT_EQ(test::wire::GroupOccurrences(frame.body, kFillGroup), 2 * RV_WHOLESALE_MAX_LEGS);
    EXPECT_EQ(Fill(frame, "Fil", 32), "-999999");
    // The last leg's date must arrive whole, which shows that the long texts are not cut to make
    // the message fit.
    EXPECT_EQ(Fill(frame, "CD", 32), legs.back());
    EXPECT_LT(frame.body.size(), 8190u);
}

// Both halves are synthetic stops, a buy at 100 and a sale at 90, with the price at 100. The buy's
// trigger is met at once and the sale's is not, so the two must part while keeping their common
// batch.
TEST_P(QuellorWholesaleTest, AHeldPairReleasesEachHalfOnItsOwnTrigger) {
    const auto contract = API()->ContractQ->FindContract("Eurex", "FGBL", "DEC25");
    // Kept as a base, because the set-up may have subscriptions of its own; the checks below look
    // at the difference only.
    const int32_t subscribed = contract->PriceSubscriptionCount;
    contract->SetPrice(5, 1, 100);
    NewOrderStruct primary = Buy("DEC25", 2, "100");
    NewOrderStruct secondary = Sell("DEC25", 2, "90");
    PutField(primary.OrderType, "SynStop");
    PutField(secondary.OrderType, "SynStop");
    // Asked for on the primary alone; the secondary keeps waiting for a later price.
    primary.TriggerNow = 'Y';
    OrderIDPairStruct ids{};
    ASSERT_EQ(rvAddCrossingOrder(&primary, &secondary, nullptr, &ids, 'C'), 0);
    const std::string p = ids.PrimaryOrderID, s = ids.SecondaryOrderID;
    EXPECT_EQ(p[0], 'S');
    EXPECT_EQ(s[0], 'S');
    // The primary's trigger was met at entry: it went out alone as a plain order.
    ASSERT_TRUE(Eventually([&] { return test::FramesWithCode(*host_, 3301).size() == 1; }));
    const PeerFrame release = test::FramesWithCode(*host_, 3301)[0];
    // The released order goes out under a new host id, while BtID still holds the held primary's
    // old id. That is what links it to the half still waiting.
    const std::string released = release.Field("OID");
    EXPECT_EQ(release.Field("BtID"), p);
    EXPECT_EQ(release.Field("BtTy"), "42");
    EXPECT_EQ(release.Field("BS"), "1");
    ASSERT_TRUE(Becomes(released, osWorking));
    EXPECT_EQ(Current(p), nullptr) << "the released half goes on under its host id";
    {
        const auto held = State(s);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->Status, osHeldOrder);
        EXPECT_EQ(held->Text(TOrderText::BatchID), p);
        EXPECT_GT(held->UpdateSequence, 0);
    }
    // One subscription more than at the start: the held secondary still needs prices, and the
    // released primary no longer counts.
    EXPECT_EQ(contract->PriceSubscriptionCount, subscribed + 1);

    // The price falls to the sale's trigger. The test then runs the check for held orders itself
    // and does not wait for a price message to start it.
    contract->SetPrice(5, 1, 90);
    CheckSyntheticOrders(*API(), *contract, "");
    ASSERT_TRUE(Eventually([&] { return test::FramesWithCode(*host_, 3301).size() == 2; }));
    EXPECT_EQ(test::FramesWithCode(*host_, 3301)[1].Field("BS"), "2");
    // With the second half gone the count is back at its start, so neither release left a
    // subscription behind.
    EXPECT_EQ(contract->PriceSubscriptionCount, subscribed);
    EXPECT_FALSE(contract->HasHeldOrders());
    // A held pair never uses the pair message; both halves went out as single orders.
    EXPECT_TRUE(Pairs().empty());
}

// The export still answers 0 and enters both orders, but with local ids and without a message. The
// caller learns of it through the queued-failure events.
TEST_P(ClassicWholesaleTest, AClassicHostIsSentNothingAndTheOrdersStayQueued) {
    ASSERT_EQ(rvSetOrderQueuedFailureDelay(2), 0);
    NewOrderStruct primary = Buy("DEC25");
    NewOrderStruct secondary = Sell("DEC25");
    // Frames from the logon are counted first, so the scan at the end looks only at what came
    // after the pair was entered.
    const std::size_t frames = host_->Frames().size();
    OrderIDPairStruct ids{};
    ASSERT_EQ(rvAddBlockOrder(&primary, &secondary, nullptr, &ids), 0);
    const std::string p = ids.PrimaryOrderID, s = ids.SecondaryOrderID;
    EXPECT_EQ(p[0], 'N');
    EXPECT_EQ(State(p)->Status, osQueued);
    EXPECT_EQ(State(s)->Text(TOrderText::BatchID), p);
    // Moves time on by the 2 set as the failure delay above, so both orders reach it.
    Tick(2);
    std::vector<std::string> events;
    ASSERT_TRUE(Eventually([&] {
        // Events() is read as a whole on each poll, so the list is built anew; without the clear,
        // events would be counted twice.
        events.clear();
        for (const auto& e : test::EventRecorder::Instance().Events()) {
            // Events of other kinds are left out, as they would upset both the count and the
            // comparison.
            if (e.id == RV_EVENT_ORDER || e.id == RV_EVENT_ORDER_QUEUED_FAILURE) {
                events.push_back(IdAndStatus(test::Describe(e)));
            }
        }
        return events.size() >= 4;
    }));
    // The failure delays run out together, in either order.
    std::sort(events.begin() + 2, events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"5 " + p + " status 1", "5 " + s + " status 1", "29 " + p,
                                                "29 " + s}));
    // A status query of a working order goes out after the pair would have: nothing
    // came before it.
    Eurex()->QueryEnabled = true;
    Place("W1", osWorking);
    ASSERT_EQ(rvQueryOrderStatus("W1"), 0);
    ASSERT_TRUE(Eventually([&] { return !test::FramesWithCode(*host_, 81).empty(); }));
    const std::vector<PeerFrame> all = host_->Frames();
    // Stops at the query, code 81. If the pair had been sent, its frame would stand before that
    // one and fail the check.
    for (std::size_t i = frames; i < all.size() && all[i].Code() != 81; ++i) {
        EXPECT_EQ(all[i].Code(), 66) << "only handshakes before the query";
    }
}

// A TEST_P body runs only for the values given here. DialectName supplies the last part of the
// test's name, so a failure shows which dialect it belongs to.
INSTANTIATE_TEST_SUITE_P(Quellor, QuellorWholesaleTest, ::testing::Values(PeerDialect::FieldList),
                         test::DialectName);
INSTANTIATE_TEST_SUITE_P(Classic, ClassicWholesaleTest, ::testing::Values(PeerDialect::Classic), test::DialectName);

// ---- Before the links are up -------------------------------------------------------

class WholesaleStateTest : public test::InitialisedTest {};

// No host is involved. The state is built up step by step, and after each step the answer moves on
// to the next check: not logged on, a missing record, the host link, then the ids.
TEST_F(WholesaleStateTest, TheLibraryStateThenTheIdsThenTheHostLink) {
    const NewOrderStruct primary = test::LimitBuyRecord("DEC25", 1);
    const NewOrderStruct secondary = test::LimitBuyRecord("DEC25", 1);
    const std::function<int32_t(const NewOrderStruct*, const NewOrderStruct*)> exports[] = {
        [](const NewOrderStruct* p, const NewOrderStruct* s) { return rvAddCrossingOrder(p, s, nullptr, nullptr, 'C'); },
        [](const NewOrderStruct* p, const NewOrderStruct* s) { return rvAddBlockOrder(p, s, nullptr, nullptr); },
        [](const NewOrderStruct* p, const NewOrderStruct* s) { return rvAddBasisOrder(p, s, nullptr, nullptr); },
        [](const NewOrderStruct* p, const NewOrderStruct* s) { return rvAddAAOrder(p, s, nullptr, nullptr, nullptr); },
    };
    // Held by reference, so each load below shows how many local ids have been drawn up to that
    // point.
    auto& counter = Api().OrderIDs.LocalOrderCounter;
    // Every message fails to go out: a request for more ids cannot be made.
    SetMessageRoute([](TPriceSource, TRuvoMessage&) { throw ERuvoError("no link"); });
    // Tried with good records, so only the logon can be the reason.
    for (const auto& enter : exports) EXPECT_EQ(enter(&primary, &secondary), RV_ERR_NOT_LOGGED_ON);
    Api().Logon.LoggedOn = true;
    Api().QuellorMode = false;
    for (const auto& enter : exports) {
        // Each record is left out in turn, because a check of the primary alone would miss the
        // second case.
        EXPECT_EQ(enter(nullptr, &secondary), RV_ERR_UNEXPECTED);
        EXPECT_EQ(enter(&primary, nullptr), RV_ERR_UNEXPECTED);
    }
    EXPECT_EQ(counter.load(), 0) << "a missing record takes no id";
    // The link is looked at only after the ids are drawn: four exports with two ids each bring the
    // counter from 0 to 8.
    for (const auto& enter : exports) EXPECT_EQ(enter(&primary, &secondary), RV_ERR_HOST_LINK_DOWN);
    EXPECT_EQ(counter.load(), 8) << "each took both ids";
    // The host has one id left and cannot be asked for more: the second draw fails,
    // and the first id is used up.
    Api().QuellorMode = true;
    Api().SetOrderIDRequestState(1);
    {
        // The block limits the lock to the assignment, as the export called next draws from this
        // list.
        std::lock_guard guard(Api().OrderIDs.OrderIDLock);
        Api().OrderIDs.PreAllocatedOrderIDs.assign({"7001"});
    }
    EXPECT_EQ(exports[0](&primary, &secondary), RV_ERR_NO_ORDER_ID);
    // The one id went to the primary and was not given back when the second draw failed.
    EXPECT_EQ(test::HostIDCount(Api()), 0u);
    // Takes off the route that throws, so that it does not reach into the tear-down or a later
    // test.
    SetMessageRoute(nullptr);
}

// Uses no fixture, so the library has not been initialised for it. Null for every pointer shows
// that the state is checked before any record is looked at.
TEST(WholesaleUninitialised, AnswersOneBeforeReadingAnything) {
    EXPECT_EQ(rvAddCrossingOrder(nullptr, nullptr, nullptr, nullptr, 'C'), RV_ERR_NOT_INITIALISED);
    EXPECT_EQ(rvAddBlockOrder(nullptr, nullptr, nullptr, nullptr), RV_ERR_NOT_INITIALISED);
    EXPECT_EQ(rvAddBasisOrder(nullptr, nullptr, nullptr, nullptr), RV_ERR_NOT_INITIALISED);
    EXPECT_EQ(rvAddAAOrder(nullptr, nullptr, nullptr, nullptr, nullptr), RV_ERR_NOT_INITIALISED);
}

}  // namespace
}  // namespace ruvo
