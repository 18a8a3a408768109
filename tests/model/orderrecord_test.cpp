// Order-entry records: the price-and-lots check, the protection price texts, the
// trigger time, and the first state the wholesale entries build from a record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/errors.h"
#include "model/orderrecord.h"
#include "model/refdata.h"
#include "platform/clock.h"
#include "support/order_fixture.h"

namespace ruvo {
namespace {

using test::PutField;

// Checks how the texts and numbers of an order-entry record become the first state of an order.
// The first two tests run the price and number checks on plain tables without a fixture; the
// others use the order queue fixture, whose reference data holds the accounts, contracts and order
// types a record names. Record tests start from the good limit buy made here and change a few
// fields, so a different result comes from that change. FromOrderRecord reports a refused record
// by its return code, while SetTriggerTime and IsNumericText throw EConvertError on texts they
// cannot convert.
NewOrderStruct LimitBuy() { return test::LimitBuyRecord("DEC25", 3); }

// The check stops at its first failure, and the rows with two faults fix the order: prices come
// before lots. A blank or malformed price with 0 lots gives the price error, while "97.5" and "98"
// with 0 lots get as far as the lots error.
TEST(CheckPricesAndLots, FirstFailureAsATable) {
    TOrderTypeItem rfq;
    rfq.OrderTypeID = otRFQi;
    TOrderTypeItem limit;
    limit.OrderTypeID = otLimit;
    struct Case {
        const char* price;
        const char* price2;
        int32_t lots;
        // Zero lots pass under otRFQi but fail under the limit type. The type may be null, and bad
        // lots are then still refused.
        const TOrderTypeItem* type;
        // Decides how many price texts are needed: with 0 even "junk" passes, with 1 an empty
        // second price is fine, and with 2 it is a missing price.
        uint8_t pricesRequired;
        int32_t result;
    };
    const Case cases[] = {
        {"97.5", "", 1, &limit, 1, 0},
        {" 97.5 ", "", 1, &limit, 1, 0},
        {"-1.5e2", "", 1, &limit, 1, 0},
        {"  ", "", 0, &limit, 1, RV_ERR_PRICE_REQUIRED},
        {"12,5", "", 0, &limit, 1, RV_ERR_INVALID_PRICE},
        {"5-", "", 1, &limit, 1, RV_ERR_INVALID_PRICE},
        {"99*16", "", 1, &limit, 1, RV_ERR_INVALID_PRICE},
        {"inf", "", 1, &limit, 1, RV_ERR_INVALID_PRICE},
        {"1.2.3", "", 1, &limit, 1, RV_ERR_INVALID_PRICE},
        {"97.5", "", 1, &limit, 2, RV_ERR_PRICE_REQUIRED},
        {"97.5", "x", 1, &limit, 2, RV_ERR_INVALID_PRICE},
        {"97.5", "98", 0, &limit, 2, RV_ERR_INVALID_LOTS},
        {"junk", "junk", 1, &limit, 0, 0},
        {"", "", 0, &limit, 0, RV_ERR_INVALID_LOTS},
        {"", "", -1, nullptr, 0, RV_ERR_INVALID_LOTS},
        {"", "", 0, &rfq, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckPricesAndLots(c.price, c.price2, c.lots, c.type, c.pricesRequired), c.result)
            << "'" << c.price << "' '" << c.price2 << "' " << c.lots << " " << int(c.pricesRequired);
    }
}

// A text that fails the character test returns false and sets the value to the default passed in,
// 27 here. A trailing blank is enough to fail, although CheckPricesAndLots accepts " 97.5 ".
TEST(IsNumericText, CharacterTestThenConversion) {
    struct Case {
        const char* text;
        bool passes;
        double value;
    };
    const Case cases[] = {
        {"12.5", true, 12.5}, {"+.5", true, 0.5}, {"-3", true, -3},
        {"1.2.3", false, 27}, {"5-", false, 27}, {"a1", false, 27}, {"1 ", false, 27},
    };
    for (const Case& c : cases) {
        // Starts at a number no row expects, so a value that was never written fails the
        // comparison.
        double value = -1;
        EXPECT_EQ(IsNumericText(c.text, value, 27), c.passes) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // No wrong character stops these texts, so they reach the conversion, which finds no number
    // and throws instead of falling back to 27.
    for (const char* noNumber : {"", "-", "."}) {
        double value = 0;
        EXPECT_THROW(IsNumericText(noNumber, value, 27), EConvertError) << "'" << noNumber << "'";
    }
}

class OrderRecordTest : public test::OrderQueueTest {
protected:
    // Outlives the test body: the central object's teardown still reads the clock.
    platform::ManualClock clock_{test::kClockStartUtc, 60 * 60 * 1000};  // local is UTC + 1 h
};

TEST_F(OrderRecordTest, TriggerTimeIsStoredInUtc) {
    platform::SetClock(&clock_);
    TOrderItem state;
    // The date comes in as day, month, year in local time and is kept as year, month, day in UTC.
    // Half past midnight on 1 January, one hour ahead of UTC, is 23:30 on 31 December, so even the
    // year changes.
    SetTriggerTime(state, "01012026", "003000");
    EXPECT_EQ(state.Text(TOrderText::TriggerDate), "20251231");
    EXPECT_EQ(state.Text(TOrderText::TriggerTime), "233000");
    // No date: no trigger, whatever the time says.
    SetTriggerTime(state, "", "120000");
    // The state still held the trigger set above, so this shows that an empty date clears it.
    EXPECT_EQ(state.Text(TOrderText::TriggerDate), "");
    EXPECT_EQ(state.Text(TOrderText::TriggerTime), "");
    // Only a missing date means no trigger. A letter among the digits, a time that is too short
    // and a 32nd day all throw.
    for (const auto& [date, time] : {std::pair{"01x12026", "120000"}, std::pair{"01012026", "12"},
                                     std::pair{"32012026", "120000"}}) {
        EXPECT_THROW(SetTriggerTime(state, date, time), EConvertError) << date << " " << time;
    }
}

// Rows with two faults expect the code of the earlier check, which pins the order down as account,
// contract, order type, then price. A change of that order changes the code a caller sees for the
// same record.
TEST_F(OrderRecordTest, FromOrderRecordChecksInOrder) {
    struct Case {
        const char* name;
        void (*change)(NewOrderStruct&);
        int32_t result;
    };
    const Case cases[] = {
        {"account with a trailing blank", [](NewOrderStruct& r) { PutField(r.TraderAccount, "ACC1 "); },
         RV_ERR_TRADER_NOT_FOUND},
        {"view-only account", [](NewOrderStruct& r) { PutField(r.TraderAccount, "VIEW2"); }, RV_ERR_VIEW_ONLY_ACCOUNT},
        {"account before contract",
         [](NewOrderStruct& r) {
             PutField(r.TraderAccount, "NOPE");
             PutField(r.ContractDate, "JAN99");
         },
         RV_ERR_TRADER_NOT_FOUND},
        {"contract before type",
         [](NewOrderStruct& r) {
             PutField(r.ContractDate, "JAN99");
             PutField(r.OrderType, "Nope");
         },
         RV_ERR_UNKNOWN_CONTRACT},
        {"type before price",
         [](NewOrderStruct& r) {
             PutField(r.OrderType, "Nope");
             PutField(r.Price, "x");
         },
         RV_ERR_UNKNOWN_ORDER_TYPE},
        {"price", [](NewOrderStruct& r) { PutField(r.Price, "x"); }, RV_ERR_INVALID_PRICE},
        {"lots", [](NewOrderStruct& r) { r.TargetLots = 0; }, RV_ERR_INVALID_LOTS},
    };
    for (const Case& c : cases) {
        NewOrderStruct record = LimitBuy();
        c.change(record);
        TOrderItem state;
        // Preset so that a refused record can be seen to leave the caller's id as it was.
        std::string id = "untouched";
        EXPECT_EQ(FromOrderRecord(Api(), state, record, "101", id), c.result) << c.name;
        EXPECT_EQ(id, "untouched") << c.name;
        EXPECT_EQ(state.Status, osIllegal) << c.name << ": left unfilled";
    }
    auto type = Api().OrderTypeQ->FindOrderType("Eurex", "Block");
    // The lookup gives the queue's own item, so the flag set here is what FromOrderRecord finds.
    // The type is known, yet a record may not use it, which is a different code from an unknown
    // type.
    type->AutoCreated = true;
    NewOrderStruct record = LimitBuy();
    PutField(record.OrderType, "Block");
    TOrderItem state;
    std::string id;
    EXPECT_EQ(FromOrderRecord(Api(), state, record, "101", id), RV_ERR_ORDER_TYPE_NOT_ALLOWED);
}

TEST_F(OrderRecordTest, FromOrderRecordFillsTheState) {
    NewOrderStruct record = LimitBuy();
    record.BuySell = 'T';
    // The trailing asterisk is tolerated and the price reads as 98, unlike "99*16" in the table
    // above, which is refused.
    PutField(record.Price2, "98*");
    PutField(record.Reference, "0123456789012345678901234");
    PutField(record.ESARef, "ESA-1");
    PutField(record.LinkedOrder, "77");
    record.XRefP = 9;
    TOrderItem state;
    std::string id;
    // Set before the call, because the state takes its user name from the logon and not from the
    // record.
    Api().Logon.LogonUserName.Set("TRADER1");
    ASSERT_EQ(FromOrderRecord(Api(), state, record, "101", id), 0);
    EXPECT_EQ(id, "101");
    EXPECT_EQ(state.ID.Get(), "101");
    EXPECT_EQ(state.Status, osQueued);
    EXPECT_EQ(state.BuySell, TPurchase::Sell) << "a wholesale record knows only B and the rest";
    EXPECT_EQ(state.Price, 97.5);
    EXPECT_EQ(state.Price2, 98);
    EXPECT_EQ(state.Text(TOrderText::BatchID), "101");
    EXPECT_EQ(state.Text(TOrderText::ESARef), "ESA-1");
    EXPECT_EQ(state.Text(TOrderText::LinkedOrder), "77");
    EXPECT_EQ(state.Text(TOrderText::UserName), "TRADER1");
    EXPECT_EQ(state.Reference().size(), 25u);
    EXPECT_EQ(state.TraderAccountName(), "ACC1");
    EXPECT_EQ(state.Contract, Contract("Eurex", "FGBL", "DEC25"));
    EXPECT_EQ(state.Text(TOrderText::DateClientSent).size(), 8u);
    EXPECT_EQ(state.Text(TOrderText::TimeClientSent).size(), 6u);

    // A type that requires no price reads none, but the second price still counts.
    NewOrderStruct market = LimitBuy();
    PutField(market.OrderType, "Market");
    PutField(market.Price, "not read");
    PutField(market.Price2, "12.25");
    TOrderItem second;
    ASSERT_EQ(FromOrderRecord(Api(), second, market, "102", id), 0);
    // The text in the price field was skipped without an error and the price stays 0, while the
    // second price is converted although the type did not ask for it.
    EXPECT_EQ(second.Price, 0);
    EXPECT_EQ(second.Price2, 12.25);
}

TEST_F(OrderRecordTest, AnOptionRecordReachesItsAccountUnderTheOptionRiskMethod) {
    const auto option = Contract("Eurex", "OGBL", "DEC25 C 130");
    option->SetLegs(1);
    option->SetLegField(1, 1, "C");
    const auto account = Api().TraderAccountQ->Find("ACC1");
    struct Row {
        bool method;
        const char* commodity;
        const char* date;
        bool trades;
    };
    // The account is not reset between rows, so the one row expected to add a contract stands last
    // and the two before it must leave the list empty. It takes both the method and an option
    // contract.
    const Row rows[] = {{false, "OGBL", "DEC25 C 130", false}, {true, "FGBL", "DEC25", false},
                        {true, "OGBL", "DEC25 C 130", true}};
    for (const Row& row : rows) {
        Api().Functions.Set(TFunction::OptionRiskMargin, row.method);
        NewOrderStruct record = test::LimitBuyRecord(row.date, 3);
        PutField(record.ContractName, row.commodity);
        TOrderItem state;
        std::string id;
        ASSERT_EQ(FromOrderRecord(Api(), state, record, "101", id), 0);
        const auto contracts = account->ContractPositions();
        EXPECT_EQ(contracts.size(), row.trades ? 1u : 0u) << row.commodity << ' ' << row.method;
        EXPECT_EQ(account->FindMarginOrders(*state.Contract).has_value(), row.trades);
    }
}

TEST_F(OrderRecordTest, ASyntheticTypeGivesAHeldOrderWithItsOwnID) {
    auto held = std::make_shared<TOrderTypeItem>();
    held->Name = "SynStop";
    held->SetExchangeName("Eurex");
    held->OrderTypeID = otSyntheticStop;
    held->PricesRequired = 1;
    // The record names its type by text, so the new type has to be in the queue before the call.
    Api().OrderTypeQ->Add(held);
    NewOrderStruct record = LimitBuy();
    PutField(record.OrderType, "SynStop");
    TOrderItem state;
    std::string id;
    ASSERT_EQ(FromOrderRecord(Api(), state, record, "101", id), 0);
    // The "101" passed in is not used: the held order gets an id of its own, and the caller learns
    // it through this argument.
    EXPECT_EQ(id, "S1");
    EXPECT_EQ(state.Status, osHeldOrder);
}

}  // namespace
}  // namespace ruvo
