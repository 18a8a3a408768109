// Held synthetic orders against the test host in both dialects: which last trades
// release them, what a release sends and makes of the order, the refusals, and what
// the held order takes of its contract and gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comms/receive.h"
#include "engine/held_orders.h"
#include "model/log.h"
#include "model/subscriptions.h"
#include "support/order_change_fixture.h"
#include "support/price_fixture.h"

namespace ruvo {
namespace {

using test::PeerDialect;
using test::PeerFrame;
using test::PutField;

// Takes held orders through entry, amendment, cancel and release, and checks the order queue, the
// contract, the events and the frames sent to the host. Hold enters an order and returns its id,
// LastTrade stores a trade on the contract without releasing anything, and CheckSyntheticOrders
// then compares the held orders with that trade, so the tests call them in this order. One test
// sends a price frame through the receive code instead, which runs the check itself. Held reads
// the outcome from the queue. The derived class at the end covers the field-list dialect alone: a
// release without host ids, and several threads at work together.
class HeldOrderTest : public test::OrderChangeTest {
protected:
    void SetUp() override {
        test::OrderChangeTest::SetUp();
        // The synthetic types that Hold enters, and MLM as the plain type that a released SynMLM
        // needs. They are added after the base set-up, which the use of API() relies on.
        const std::pair<const char*, TOrderTypes> types[] = {
            {"SynStop", otSyntheticStop}, {"SynStopLim", otSyntheticStopLimit}, {"SynMIT", otSyntheticMIT},
            {"SynMLM", otSyntheticMLM},   {"MLM", otMLM},
        };
        for (const auto& [name, id] : types) {
            // A stop-limit and a synthetic MLM have a trigger and a second price that becomes the
            // order's price on release; the others have one price.
            const uint8_t prices = id == otSyntheticStopLimit || id == otSyntheticMLM ? 2 : 1;
            API()->OrderTypeQ->FindOrAdd("Eurex", name, {id, false, prices, "01"});
        }
        // CBOT gets the synthetic stop and no plain market type, which the test of a rejected
        // release relies on.
        API()->OrderTypeQ->FindOrAdd("CBOT", "SynStop", {otSyntheticStop, false, 1, "02"});
    }
    std::shared_ptr<TContractItem> Dec25() { return API()->ContractQ->FindContract("Eurex", "FGBL", "DEC25"); }

    // A held order of ACC1 in Eurex FGBL DEC25; its id.
    std::string Hold(const char* type, char side, const char* price, const char* price2 = "",
                     const char* exchange = "Eurex", const char* commodity = "FGBL", char triggerNow = 'N') {
        // Starts from a valid limit order for 2 lots and overwrites what makes it synthetic, so
        // the remaining fields stay acceptable to rvAddOrder.
        NewOrderStruct record = test::LimitBuyRecord("DEC25", 2);
        record.TriggerNow = triggerNow;
        PutField(record.OrderType, type);
        PutField(record.ExchangeName, exchange);
        PutField(record.ContractName, commodity);
        record.BuySell = side;
        PutField(record.Price, price);
        PutField(record.Price2, price2);
        char id[11] = {};
        EXPECT_EQ(rvAddOrder(&record, id), 0) << type;
        // Held orders get ids beginning with S. After a failed entry the zeroed buffer gives an
        // empty id, and this check fails too.
        EXPECT_EQ(id[0], 'S') << type;
        return id;
    }
    // Price slot 5 is the last trade. The trade is only stored: the orders are not looked at until
    // CheckSyntheticOrders runs.
    void LastTrade(TContractItem& contract, double price, int32_t volume) { contract.SetPrice(5, volume, price); }
    // False means "no longer waiting", not "released": a cancelled or rejected order gives false,
    // and so does an id that a release has replaced.
    bool Held(const std::string& id) {
        TListLock lock(*API()->OrderQ);
        const auto current = Current(id);
        return current && current->Status == osHeldOrder;
    }
    // Looks at the first id in store without taking it, so a test can tell in advance which id the
    // next release will get. Empty when there is none.
    std::string NextHostID() {
        std::lock_guard guard(API()->OrderIDs.OrderIDLock);
        const auto& ids = API()->OrderIDs.PreAllocatedOrderIDs;
        return ids.empty() ? std::string() : ids.front();
    }
};

TEST_P(HeldOrderTest, ALastTradeReleasesTheOrdersItsTriggerMeets) {
    // Buy stops release at or above the trigger and sell stops at or below it, and SynStopLim and
    // SynMLM follow the same rule; SynMIT is the reverse. A buy stop at 100 thus goes at 100 and
    // stays at 99.99, while a buy SynMIT goes at 99 and stays at 100.01. A trade with no volume or
    // a price of zero releases nothing, as the last two rows show.
    struct Row {
        const char* type;
        char side;
        double last;
        int32_t volume;
        bool released;
    };
    // Every trigger at 100 (a stop-limit's limit at 101).
    const Row rows[] = {
        {"SynStop", 'B', 100, 1, true},       {"SynStop", 'B', 99.99, 1, false},  {"SynStop", 'S', 100, 1, true},
        {"SynStop", 'S', 100.01, 1, false},   {"SynMIT", 'B', 100, 1, true},      {"SynMIT", 'B', 99, 1, true},
        {"SynMIT", 'B', 100.01, 1, false},    {"SynMIT", 'S', 100.01, 1, true},   {"SynMIT", 'S', 99.99, 1, false},
        {"SynStopLim", 'B', 100.5, 1, true},  {"SynStopLim", 'S', 100.5, 1, false}, {"SynMLM", 'S', 99, 1, true},
        {"SynMLM", 'B', 99, 1, false},        {"SynStop", 'B', 101, 0, false},    {"SynStop", 'B', 0, 1, false},
    };
    const auto contract = Dec25();
    for (const Row& row : rows) {
        const std::string id = Hold(row.type, row.side, "100", "101");
        LastTrade(*contract, row.last, row.volume);
        CheckSyntheticOrders(*API(), *contract, id);
        EXPECT_EQ(!Held(id), row.released) << row.type << ' ' << row.side << " at " << row.last << " x "
                                           << row.volume;
        // Out of the way of the next row.
        if (Held(id)) {
            EXPECT_EQ(rvCancelOrder(id.c_str()), 0);
        }
    }
    // Given an id, only that order is looked at.
    const std::string first = Hold("SynStop", 'B', "100");
    const std::string second = Hold("SynStop", 'B', "100");
    LastTrade(*contract, 100, 1);
    // Both stops are met by the trade at 100, so the first stays held only because its id was not
    // named.
    CheckSyntheticOrders(*API(), *contract, second);
    EXPECT_TRUE(Held(first));
    EXPECT_FALSE(Held(second));
    // An empty id looks at all held orders of the contract.
    CheckSyntheticOrders(*API(), *contract, "");
    EXPECT_FALSE(Held(first));
    // An entry that asks for it is checked at once.
    LastTrade(*contract, 100, 1);
    const std::string late = Hold("SynStop", 'B', "101");
    LastTrade(*contract, 100, 1);
    EXPECT_TRUE(Held(late));
    // No call of CheckSyntheticOrders follows: TriggerNow 'Y' makes the entry itself compare the
    // trigger with the trade at 100. The order with the trigger at 101 is not met and stays.
    const std::string now = Hold("SynStop", 'B', "100", "", "Eurex", "FGBL", 'Y');
    EXPECT_FALSE(Held(now));
    EXPECT_TRUE(Held(late));
    // An amended trigger counts from the amendment on.
    const std::string amended = Hold("SynStop", 'B', "105");
    // Takes over the order's present values, so the amendment changes the trigger alone.
    AmendOrderStruct lower = Own(amended);
    PutField(lower.Price, "100.5");
    ASSERT_EQ(rvAmendOrder(amended.c_str(), &lower), 0);
    // The last trade of 100 is still short of the new trigger of 100.5, so the amendment by itself
    // releases nothing.
    EXPECT_TRUE(Held(amended));
    // 100.75 lies between the amended trigger of 100.5 and the other order's 101, so exactly one
    // of the two may go.
    LastTrade(*contract, 100.75, 1);
    CheckSyntheticOrders(*API(), *contract, "");
    EXPECT_FALSE(Held(amended));
    EXPECT_TRUE(Held(late));
    // Its trigger of 101 would otherwise be met by the trades below.
    ASSERT_EQ(rvCancelOrder(late.c_str()), 0);

    // Several orders on both sides of the market: each trade releases what it reaches,
    // and a trigger moved by an amendment counts at once.
    const std::string high = Hold("SynStop", 'B', "102");
    const std::string low = Hold("SynStop", 'B', "100");
    const std::string below = Hold("SynStop", 'S', "95");
    const std::string dip = Hold("SynMIT", 'B', "94");
    // The orders still held after the trade. A released order does not come back, so each list is
    // contained in the one before.
    struct Trade {
        double last;
        std::vector<std::string> held;
    };
    // 98 lies below both buy stops and above the sell stop and the buy SynMIT, so nothing goes.
    // 101 releases the stop at 100, 101.5 falls short of 102, and 95 reaches the sell stop but not
    // the SynMIT at 94.
    const Trade trades[] = {
        {98, {high, low, below, dip}},
        {101, {high, below, dip}},
        {101.5, {high, below, dip}},
        {95, {high, dip}},
    };
    for (const Trade& trade : trades) {
        LastTrade(*contract, trade.last, 1);
        CheckSyntheticOrders(*API(), *contract, "");
        for (const std::string& id : {high, low, below, dip}) {
            const bool expected = std::find(trade.held.begin(), trade.held.end(), id) != trade.held.end();
            EXPECT_EQ(Held(id), expected) << id << " after a trade at " << trade.last;
        }
    }
    AmendOrderStruct nearer = Own(high);
    // Moves the trigger from 102 to 99, so the trade at 99.5 now meets it. The buy SynMIT at 94
    // needs a trade at or below its own price and waits for the 93.
    PutField(nearer.Price, "99");
    ASSERT_EQ(rvAmendOrder(high.c_str(), &nearer), 0);
    LastTrade(*contract, 99.5, 1);
    CheckSyntheticOrders(*API(), *contract, "");
    EXPECT_FALSE(Held(high));
    EXPECT_TRUE(Held(dip));
    LastTrade(*contract, 93, 1);
    CheckSyntheticOrders(*API(), *contract, "");
    EXPECT_FALSE(Held(dip));
}

TEST_P(HeldOrderTest, AReleasedOrderGoesOutAsThePlainOrderOfItsKind) {
    struct Row {
        const char* type;
        const char* plain;
        double price, price2;  // after the release
    };
    // A stop or SynMIT becomes a market order: its trigger is cleared from Price, and Price2 stays
    // as entered. For SynStopLim and SynMLM the second price moves up, so 100 and 101 become a
    // Price of 101 and a Price2 of 0.
    const Row rows[] = {
        {"SynStop", "Market", 0, 101},
        {"SynMIT", "Market", 0, 101},
        {"SynStopLim", "Limit", 101, 0},
        {"SynMLM", "MLM", 101, 0},
    };
    const auto contract = Dec25();
    for (const Row& row : rows) {
        const std::string held = Hold(row.type, 'B', "100", "101");
        // A Quellor release takes the next host id, which has to be read before the release uses
        // it up; a classic release goes on under the held id.
        const std::string next = Quellor() ? NextHostID() : held;
        // Told to the desk before the release, since the order may reach the host at once and the
        // checks below expect it still queued, with a single state.
        if (Quellor()) desk_.Hold(next);
        // Each release gives the contract's price subscription back, which blanks its prices.
        LastTrade(*contract, 100, 1);
        // On a classic host the held id stays until the host's 74 re-keys the order:
        // the release's 70 leaves only once this lock is released.
        std::optional<TListLock> classic;
        if (!Quellor()) classic.emplace(*API()->OrderQ);
        CheckSyntheticOrders(*API(), *contract, held);
        const auto state = Current(next);
        ASSERT_TRUE(state) << row.type << " under " << next;
        // On a classic host this thread already holds the same lock, so this works only because
        // the lock can be taken again by its owner.
        TListLock lock(*API()->OrderQ);
        EXPECT_EQ(state->Status, osQueued) << row.type;
        EXPECT_EQ(state->OrderType->Name, row.plain) << row.type;
        EXPECT_EQ(state->Price, row.price) << row.type;
        EXPECT_EQ(state->Price2, row.price2) << row.type;
        EXPECT_EQ(HistoryLength(next), 1u) << "a release adds no state";
        if (Quellor()) {
            EXPECT_FALSE(Current(held)) << "re-keyed to the host's id";
        }
    }
    const auto events = Drain();
    std::vector<std::string> releases;
    for (const std::string& event : events) {
        // Picks the events that report the queued state, and cuts off the sequence number so that
        // the texts can be compared.
        if (event.find(" status 1 ") != std::string::npos) releases.push_back(event.substr(0, event.rfind(" seq ")));
    }
    ASSERT_EQ(releases.size(), 4u);
    if (Quellor()) {
        // The id in front is the host's and is not fixed, so the comparison starts at the old id.
        EXPECT_EQ(releases[0].substr(releases[0].find(" from ")), " from 'S1' status 1");
        ASSERT_TRUE(test::Eventually([&] { return test::FramesWithCode(*host_, 3301).size() >= 4; }));
        // The first frame belongs to the first row, a stop held with a trigger at 100; the trigger
        // must not go out as the price of the market order.
        const PeerFrame market = test::FramesWithCode(*host_, 3301).at(0);
        EXPECT_EQ(market.Field("OTy"), "Market");
        EXPECT_EQ(market.Field("TID"), "1");
        EXPECT_EQ(market.Field("Pr"), "0.00000000");
    } else {
        // The classic release keeps its id; the host's acknowledgement names its own.
        EXPECT_EQ(releases[0], "5 S1 from 'S1' status 1");
        ASSERT_TRUE(test::Eventually([&] { return test::FramesWithCode(*host_, 70).size() == 4; }));
        // The classic order leaves without an id, and its local one is not sent.
        EXPECT_EQ(host_->Read(test::FramesWithCode(*host_, 70)[0], "ID"), "");
        ASSERT_TRUE(test::Eventually([&] {
            TListLock lock(*API()->OrderQ);
            // The lock is taken for each try, so the receiving thread can re-key the order in
            // between.
            return API()->OrderQ->IndexOfOrder("S1") == -1;
        })) << "the host's 74 re-keys the released order";
        EXPECT_TRUE(desk_.Problems().empty()) << desk_.Problems().front();
    }
}

TEST_P(HeldOrderTest, WhatAHeldOrderTakesOfItsContractItGivesBackOnce) {
    const auto contract = Dec25();
    // The counts below are relative to this one, as the contract may already have subscriptions of
    // its own.
    const int32_t subscribed = contract->PriceSubscriptionCount;
    // Exchange, commodity and date joined without a separator, as the order queue keys the
    // contracts with held orders.
    const std::string key = "EurexFGBLDEC25";
    const std::string released = Hold("SynStop", 'B', "100");
    const std::string cancelled = Hold("SynStop", 'B', "100");
    const std::string rejected = Hold("SynStop", 'S', "100");
    // One subscription for each held order, not one for the contract.
    EXPECT_EQ(contract->PriceSubscriptionCount, subscribed + 3);
    EXPECT_TRUE(contract->HasHeldOrders());
    EXPECT_TRUE(API()->OrderQ->HasHeldOrderContract(key));

    ASSERT_EQ(rvCancelOrder(cancelled.c_str()), 0);
    EXPECT_EQ(Current(cancelled)->Status, osCancHeldOrder);
    EXPECT_EQ(contract->PriceSubscriptionCount, subscribed + 2);
    EXPECT_EQ(rvCancelOrder(cancelled.c_str()), 0) << "a second cancel gives nothing back";
    EXPECT_EQ(contract->PriceSubscriptionCount, subscribed + 2);

    LastTrade(*contract, 100, 1);
    // The sell stop at 100 is met by this trade as well; naming the id keeps it held for the
    // refusal below.
    CheckSyntheticOrders(*API(), *contract, released);
    EXPECT_FALSE(Held(released));
    EXPECT_EQ(contract->PriceSubscriptionCount, subscribed + 1);

    // The account may no longer trade when its trigger trades: the order is refused.
    API()->TraderAccountQ->FindAccount("ACC1")->Tradable = false;
    // No new trade is needed, as the one at 100 still stands and meets the sell stop.
    CheckSyntheticOrders(*API(), *contract, rejected);
    // Restored before the checks, so a failing one cannot leave the account barred.
    API()->TraderAccountQ->FindAccount("ACC1")->Tradable = true;
    {
        TListLock lock(*API()->OrderQ);
        const auto state = Current(rejected);
        EXPECT_EQ(state->Status, osRejected);
        EXPECT_EQ(state->Text(TOrderText::NonExecReason), "Trader account ACC1 is not tradable");
    }
    // A refused release gives its subscription back like a cancel or a successful one. With the
    // last held order gone, the contract's flag and the queue's entry for it must clear too.
    EXPECT_EQ(contract->PriceSubscriptionCount, subscribed);
    EXPECT_FALSE(contract->HasHeldOrders());
    EXPECT_FALSE(API()->OrderQ->HasHeldOrderContract(key));
}

TEST_P(HeldOrderTest, AnExchangeWithoutThePlainTypeRejectsTheRelease) {
    const auto zn = API()->ContractQ->FindContract("CBOT", "ZN", "DEC25");
    ASSERT_TRUE(zn);
    const std::string id = Hold("SynStop", 'B', "100", "", "CBOT", "ZN");
    // Counted after the entry, so any frame beyond this number comes from the release.
    const std::size_t frames = host_->Frames().size();
    LastTrade(*zn, 101, 1);
    CheckSyntheticOrders(*API(), *zn, "");
    {
        TListLock lock(*API()->OrderQ);
        EXPECT_EQ(Current(id)->Status, osRejected);
        EXPECT_EQ(Current(id)->Text(TOrderText::NonExecReason), "No otMarket order type for exchange CBOT");
    }
    std::vector<std::string> mine;
    for (const std::string& event : Drain()) {
        // The spaces around the id keep S1 from matching S10, and also pass over the id in quotes
        // after "from".
        if (event.find(" " + id + " ") != std::string::npos) mine.push_back(event.substr(0, event.rfind(" seq ")));
    }
    // One event from the entry and one from the rejection, with no queued state between them: the
    // missing type is found before the order changes.
    EXPECT_EQ(mine, (std::vector<std::string>{"5 " + id + " from '" + id + "' status 15",
                                              "5 " + id + " from '" + id + "' status 4"}));
    EXPECT_EQ(host_->Frames().size(), frames) << "nothing sent";
}

TEST_P(HeldOrderTest, APriceArraysLastTradeReleasesAStop) {
    const std::string id = Hold("SynStop", 'B', "100");
    const std::string untouched = Hold("SynStop", 'B', "105");
    // On Eurex a price array keeps the last trade's volume as it stands.
    LastTrade(*Dec25(), 99, 3);
    // Switches on the trace line that is looked for at the end.
    SyntheticTrace = true;
    const auto body = test::PriceBody(84, {{"Exchange", "Eurex"},
                                           {"Commodity", "FGBL"},
                                           {"ContractDate", "DEC25"},
                                           {"Flags", std::string(19, '1')},
                                           {"Bid", "100.25"},
                                           {"Offer", "100.50"},
                                           {"Last", "100.25"},
                                           {"LastVolume", "3"},
                                           {"TotalVolume", "40"}});
    const std::string frame = test::wire::Frame(body);
    // A receive state of its own, so the frame is not joined to bytes left over from other data.
    const auto state = std::make_unique<TReceiveState>();
    // The test does not call CheckSyntheticOrders: taking in the price array has to do it. The
    // last price moves from 99 to 100.25, which meets the stop at 100 and not the one at 105.
    CopyToMainBuffer(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int32_t>(frame.size()), psPriceFeed,
                     *state);
    EXPECT_EQ(Dec25()->GetPrice(5).Price, 100.25);
    EXPECT_FALSE(Held(id));
    EXPECT_TRUE(Held(untouched));
    EXPECT_NE(TraceLog().find("Synthetic Price Update for Eurex\\FGBL\\DEC25 Last Price\\Volume 100.25"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothDialects, HeldOrderTest, ::testing::Values(PeerDialect::Classic, PeerDialect::FieldList),
                         test::DialectName);

// A Quellor release without a host id at hand waits for the host's ids.
class QuellorHeldOrderTest : public HeldOrderTest {};

TEST_P(QuellorHeldOrderTest, AReleaseWithALocalIDLeavesOnceTheHostSendsIDs) {
    const std::string held = Hold("SynStop", 'B', "100");
    // Cleared after the entry, so the release finds no host id in store and has to make do with a
    // local one.
    API()->ClearNewOrderIDs();
    const auto contract = Dec25();
    LastTrade(*contract, 100, 1);
    CheckSyntheticOrders(*API(), *contract, held);
    // The release took a local id and asked the host for more; their answer sends it.
    ASSERT_TRUE(test::Eventually([&] { return !test::FramesWithCode(*host_, 3301).empty(); }));
    const std::string hostID = test::FramesWithCode(*host_, 3301).back().Field("OID");
    // Local ids begin with N, and none may reach the host.
    EXPECT_NE(hostID.substr(0, 1), "N");
    std::vector<std::string> releases;
    for (const std::string& event : Drain()) {
        if (event.find(" status 1 ") != std::string::npos) releases.push_back(event.substr(0, event.rfind(" seq ")));
    }
    // The order is re-keyed twice, from the held id to a local N id and from that to the host's
    // id, with an event for each.
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[0].substr(0, 3), "5 N");
    EXPECT_EQ(releases[0].substr(releases[0].find(" from ")), " from '" + held + "' status 1");
    EXPECT_EQ(releases[1].substr(0, 2 + hostID.size()), "5 " + hostID);
}

// Several threads change orders while the host answers and last trades release held
// orders: every request leaves, and nothing waits on anything for good.
TEST_P(QuellorHeldOrderTest, ChangesAnswersAndReleasesSideBySide) {
    // Even so that the orders pair up below: those at even places in the working list are
    // cancelled and those at odd places amended, while the held ones at odd places are cancelled
    // as the releaser works through the list.
    constexpr int kOrders = 12;
    std::vector<std::string> working, held;
    for (int i = 0; i < kOrders; ++i) {
        // Host ids for both entries, so that neither waits under a local id.
        ASSERT_TRUE(test::Eventually([&] { return HostIDs() >= 2; }));
        // The working orders are in MAR26 and the held ones in DEC25, so the trades set below
        // concern the held orders alone.
        const NewOrderStruct record = test::LimitBuyRecord("MAR26", 2);
        char id[11] = {};
        ASSERT_EQ(rvAddOrder(&record, id), 0);
        working.push_back(id);
        held.push_back(Hold("SynStop", 'B', "100"));
    }
    const auto contract = Dec25();
    // Set by the main thread and read by the amender, hence atomic.
    std::atomic<bool> stop{false};
    std::thread amender([&] {
        for (int round = 0; !stop; ++round) {
            // The odd ones: an amendment after a deferred cancel would replace it.
            for (std::size_t i = 1; i < working.size(); i += 2) {
                const std::string& id = working[i];
                // Filled in under the lock, which is released before rvAmendOrder, so the amender
                // does not keep the queue from the other threads during the call.
                AmendOrderStruct a{};
                {
                    TListLock lock(*API()->OrderQ);
                    a = AmendmentOf(*Current(id));
                }
                // A new reference each round makes each amendment a real change to the order.
                std::string reference = "R";
                reference += std::to_string(round);
                PutField(a.Reference, reference);
                const int32_t result = rvAmendOrder(id.c_str(), &a);
                // An amendment may overlap the host's answer to an earlier one, so being deferred
                // or refused for the order's state is a valid outcome as well.
                EXPECT_TRUE(result == 0 || result == RV_ERR_ORDER_DEFERRED || result == RV_ERR_INVALID_ORDER_STATE)
                    << result;
            }
        }
    });
    std::thread releaser([&] {
        for (int i = 0; i < kOrders; ++i) {
            // Set again for each order, because a release can blank the contract's prices. An
            // order that the main thread has already cancelled is simply not released.
            LastTrade(*contract, 100, 1);
            CheckSyntheticOrders(*API(), *contract, held[static_cast<std::size_t>(i)]);
        }
    });
    for (int i = 0; i < kOrders; i += 2) {
        EXPECT_EQ(rvCancelOrder(working[static_cast<std::size_t>(i)].c_str()), 0);
        // A held order released meanwhile stands under its host id.
        const int32_t result = rvCancelOrder(held[static_cast<std::size_t>(i + 1)].c_str());
        // Either the cancel came first and succeeds, or the release did and the held id is no
        // longer known.
        EXPECT_TRUE(result == 0 || result == RV_ERR_INVALID_ORDER_ID) << result;
    }
    // The releaser ends by itself, while the amender runs until stop is set. This order keeps
    // amendments going through all the releases, and joining the amender before setting stop would
    // wait for good.
    releaser.join();
    stop = true;
    amender.join();
    for (int i = 0; i < kOrders; i += 2) {
        // A cancel may have been deferred, so the final state is waited for.
        EXPECT_TRUE(Becomes(working[static_cast<std::size_t>(i)], osCancelled)) << working[static_cast<std::size_t>(i)];
    }
    EXPECT_FALSE(contract->HasHeldOrders()) << "every held order released or cancelled";
    EXPECT_TRUE(desk_.Problems().empty()) << desk_.Problems().front();
}

// Only the tests written for this derived fixture run here; those of HeldOrderTest are not
// repeated.
INSTANTIATE_TEST_SUITE_P(Quellor, QuellorHeldOrderTest, ::testing::Values(PeerDialect::FieldList), test::DialectName);

}  // namespace
}  // namespace ruvo
