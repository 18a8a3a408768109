// Cancellation through the exports against the test host in both dialects: what the
// order's state makes of a cancel, the deferred cancels and their replacement, and
// the order in which the cancel-many exports go, nearest the market first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/order_cancel.h"
#include "model/amending.h"
#include "support/order_change_fixture.h"

namespace ruvo {
namespace {

using test::PeerDialect;
using test::PeerFrame;
using test::PutField;

// Each cancel is judged from two sides: the order's state inside the library, read under the
// queue's lock, and the request frames recorded at the test host. A request that should not exist
// cannot be waited for, so tests that expect none send a barrier first and count afterwards.
class CancelTest : public test::OrderChangeTest {
protected:
    int CancelCode() const { return Quellor() ? 3303 : 72; }
    std::vector<PeerFrame> Cancels(const std::string& id) const { return Requests(CancelCode(), id); }
    // A cancel of a fresh working order, waited for at the host: every request sent
    // before it has arrived by then.
    void CancelBarrier() {
        // Every barrier needs an order of its own: with an id used before, Cancels(id) would
        // already hold the earlier request and the wait would end at once.
        const std::string id = std::to_string(++barriers_);
        Place(id, osWorking);
        ASSERT_EQ(rvCancelOrder(id.c_str()), 0);
        ASSERT_TRUE(test::Eventually([&] { return !Cancels(id).empty(); }));
    }
    // An exchange named IFX with one contract, LL MAR26.
    std::shared_ptr<TContractItem> IFXContract() {
        API()->ExchangeQ->FindOrAdd("IFX");
        auto commodity = std::make_shared<TCommodity>();
        commodity->Name = "LL";
        commodity->SetExchangeName("IFX");
        commodity->TicksPerPoint = 100;
        commodity->TickSize = 0.01;
        API()->CommodityQ->Add(commodity);
        auto contract = std::make_shared<TContractItem>();
        // The commodity, and below it the contract, is looked up again after Add, so the contract
        // refers to the object the library itself finds and the caller gets the one in the queue.
        contract->SetCommodity(API()->CommodityQ->FindCommodity("IFX", "LL"));
        contract->SetContractDate("MAR26");
        API()->ContractQ->Add(contract);
        return API()->ContractQ->FindContract("IFX", "LL", "MAR26");
    }
};

// Each row places an order of its own, cancels it and checks the library's state at once. What
// reached the host is counted in a second pass after the barrier, and the events are compared
// last.
TEST_P(CancelTest, TheOrdersStatusDecidesWhatACancelDoes) {
    const auto ifx = IFXContract();
    ASSERT_TRUE(ifx);
    // Sends and CancelsHeld both set CancelSent, but a held order ends inside the library without
    // a request. Defers parks the order in AmendingOrders. Nothing leaves the order as it was,
    // whatever the result code.
    enum class Does { Sends, CancelsHeld, Defers, Nothing };
    struct Row {
        TOrderStatus status;
        const char* account;
        bool onIFX;
        int32_t result;
        Does does;
    };
    // The result is 0 for a sent, a deferred and a pointless cancel alike, so the effect has to be
    // read from the state. The two osRejected rows differ in their exchange alone: a rejected
    // order on IFX still gets its cancel sent.
    const Row rows[] = {
        {osWorking, "ACC1", false, 0, Does::Sends},
        {osPart, "ACC1", false, 0, Does::Sends},
        {osORPIPart, "ACC1", false, 0, Does::Sends},
        {osHeldOrder, "ACC1", false, 0, Does::CancelsHeld},
        {osRejected, "ACC1", false, 0, Does::Nothing},
        {osRejected, "ACC1", true, 0, Does::Sends},
        {osQueued, "ACC1", false, 0, Does::Defers},
        {osSent, "ACC1", false, 0, Does::Defers},
        {osCancelPending, "ACC1", false, 0, Does::Defers},
        {osAmendPending, "ACC1", false, 0, Does::Defers},
        {osCancelled, "ACC1", false, 0, Does::Nothing},
        {osFilled, "ACC1", false, 0, Does::Nothing},
        {osWorking, "VIEW2", false, RV_ERR_VIEW_ONLY_ACCOUNT, Does::Nothing},
    };
    int n = 0;
    std::vector<std::string> expectedEvents;
    for (const Row& row : rows) {
        // The row's position, counted from 1, makes the id: the first row is 751, the held order
        // in the fourth is S754, the last is 7513. The counting loop below rebuilds the ids by the
        // same rule, so the two must change together.
        std::string id = row.status == osHeldOrder ? "S75" : "75";
        id += std::to_string(++n);
        const auto state = Place(id, row.status, row.account);
        if (row.onIFX) {
            TListLock lock(*API()->OrderQ);
            state->Contract = ifx;
        }
        // The host's answers to a cancel it gets wait, so that the history below is the
        // library's own.
        if (row.does == Does::Sends) desk_.Hold(id);
        EXPECT_EQ(rvCancelOrderEx(id.c_str(), "DESK7"), row.result) << id;
        TListLock lock(*API()->OrderQ);
        EXPECT_EQ(state->CancelSent, row.does == Does::Sends || row.does == Does::CancelsHeld) << id;
        EXPECT_EQ(API()->AmendingOrders->Contains(id), row.does == Does::Defers) << id;
        // Cancelling a held order adds a second state to its history. A sent cancel adds none by
        // itself; its next states come with the host's answers, which are held back here.
        EXPECT_EQ(HistoryLength(id), row.does == Does::CancelsHeld ? 2u : 1u) << id;
        if (row.does == Does::Sends) {
            EXPECT_EQ(state->Text(TOrderText::UserName), "DESK7") << id;
        }
        if (row.does == Does::CancelsHeld) {
            EXPECT_EQ(Current(id)->Status, osCancHeldOrder);
            expectedEvents.push_back("5 " + id + " from '" + id + "' status 16");
        }
    }
    // A second cancel before the host's answer sends nothing.
    EXPECT_EQ(rvCancelOrder("751"), 0);
    EXPECT_EQ(rvCancelOrder("4711"), RV_ERR_INVALID_ORDER_ID);
    EXPECT_EQ(rvCancelOrder(nullptr), RV_ERR_UNEXPECTED);
    // The order exists, so it is the null user name that is refused.
    EXPECT_EQ(rvCancelOrderEx("751", nullptr), RV_ERR_UNEXPECTED);
    // Without the barrier a count of 0 below could mean that a request is still on its way.
    CancelBarrier();
    for (int i = 1; i <= n; ++i) {
        const Row& row = rows[i - 1];
        std::string id = row.status == osHeldOrder ? "S75" : "75";
        id += std::to_string(i);
        // 751 has been through three cancel calls by now and must still show a single request.
        EXPECT_EQ(Cancels(id).size(), row.does == Does::Sends ? 1u : 0u) << id;
    }
    if (Quellor()) {
        const PeerFrame cancel = Cancels("751").at(0);
        // The whole body is compared, so an extra field would fail too: this dialect's cancel
        // carries no user name, while the classic frame below does.
        EXPECT_EQ(test::wire::ParseFieldList(cancel.body),
                  (test::FieldItems{{"Msg", "3303"}, {"OID", "751"}, {"EID", "EX751"}}));
    } else {
        // The classic host answers a 72 with cancel pending, then cancelled.
        EXPECT_EQ(host_->Read(Cancels("751").at(0), "UserName"), "DESK7");
        desk_.Release(*host_, "751");
        ASSERT_TRUE(Becomes("751", osCancelled));
        // The three states are working, cancel pending and cancelled.
        EXPECT_EQ(HistoryLength("751"), 3u);
    }
    std::vector<std::string> events;
    for (const std::string& event : Drain()) {
        // Placing, the barrier and the host's answers raise events of their own, so the comparison
        // keeps status 16, the cancelled held order. The sequence number is cut off, which leaves
        // "5 S754 from 'S754' status 16".
        if (event.find("status 16") != std::string::npos) events.push_back(event.substr(0, event.rfind(" seq ")));
    }
    EXPECT_EQ(events, expectedEvents);
}

TEST_P(CancelTest, WithTheHostLinkDownOnlyAHeldOrderIsCancelled) {
    const auto working = Place("761", osWorking);
    Place("S762", osHeldOrder);
    // The link goes down after both orders are in place, so the cancels meet orders that could
    // otherwise be cancelled.
    API()->TakeConnection(psHost);
    EXPECT_EQ(rvCancelOrder("761"), RV_ERR_HOST_LINK_DOWN);
    {
        TListLock lock(*API()->OrderQ);
        // Had the refused cancel set CancelSent, a repeat once the link is back would count as a
        // second cancel and send nothing.
        EXPECT_FALSE(working->CancelSent) << "a later cancel may still go";
    }
    EXPECT_EQ(rvCancelOrder("S762"), 0);
    EXPECT_EQ(Current("S762")->Status, osCancHeldOrder);
    EXPECT_EQ(rvCancelAll("ACC1"), RV_ERR_HOST_LINK_DOWN);
    EXPECT_EQ(rvCancelBuys("ACC1", "Eurex", "FGBL", "MAR26"), RV_ERR_HOST_LINK_DOWN);
}

// Tests of a derived suite are not run by this line; QuellorCancelTest has an instantiation of its
// own below.
INSTANTIATE_TEST_SUITE_P(BothDialects, CancelTest, ::testing::Values(PeerDialect::Classic, PeerDialect::FieldList),
                         test::DialectName);

// Only a Quellor host answers the cancels of the orders it took.
class QuellorCancelTest : public CancelTest {};

TEST_P(QuellorCancelTest, ACancelOfAQueuedOrderLeavesOnceTheHostSaysItWorks) {
    const std::string id = HeldBackOrder();
    ASSERT_EQ(rvCancelOrder(id.c_str()), 0);
    // Checked before the release, since the host's answers set off the replay and the entry may be
    // gone at any moment after that.
    EXPECT_TRUE(API()->AmendingOrders->Contains(id));
    desk_.Release(*host_, id);
    ASSERT_TRUE(Becomes(id, osCancelled)) << "sent, working, the cancel, cancel pending, cancelled";
    // A count of one shows that the deferred cancel was not also sent at the time of the call.
    EXPECT_EQ(Cancels(id).size(), 1u);
    EXPECT_TRUE(desk_.Problems().empty()) << desk_.Problems().front();
}

TEST_P(QuellorCancelTest, TheLaterOfACancelAndAnAmendmentIsTheOneReplayed) {
    struct Row {
        const char* name;
        bool cancelFirst;
    };
    for (const Row row : {Row{"an amendment, then a cancel", false}, Row{"a cancel, then an amendment", true}}) {
        const std::string id = HeldBackOrder();
        AmendOrderStruct amendment = Own(id);
        PutField(amendment.Reference, "LATER");
        if (row.cancelFirst) {
            ASSERT_EQ(rvCancelOrder(id.c_str()), 0) << row.name;
            // A deferred amendment reports RV_ERR_ORDER_DEFERRED, whereas a deferred cancel
            // reports 0.
            ASSERT_EQ(rvAmendOrder(id.c_str(), &amendment), RV_ERR_ORDER_DEFERRED) << row.name;
        } else {
            ASSERT_EQ(rvAmendOrder(id.c_str(), &amendment), RV_ERR_ORDER_DEFERRED) << row.name;
            ASSERT_EQ(rvCancelOrder(id.c_str()), 0) << row.name;
        }
        // One entry means the later request replaced the earlier one. The count covers the whole
        // list, so the second round also depends on the first round's entry having left it.
        EXPECT_EQ(API()->AmendingOrders->Count(), 1) << row.name;
        desk_.Release(*host_, id);
        // The host's answer to the replayed request: the working state the released
        // answers bring comes before the amendment goes, so only its reference tells.
        ASSERT_TRUE(test::Eventually([&] {
            TListLock lock(*API()->OrderQ);
            const auto current = Current(id);
            if (!current) return false;
            return row.cancelFirst ? current->Status == osWorking && current->Reference() == "LATER"
                                   : current->Status == osCancelled;
        })) << row.name;
        // One of the two counts below is 0 in either round, which means something only once
        // earlier requests have arrived.
        CancelBarrier();
        EXPECT_EQ(Cancels(id).size(), row.cancelFirst ? 0u : 1u) << row.name;
        EXPECT_EQ(Amendments(id).size(), row.cancelFirst ? 1u : 0u) << row.name;
    }
}

TEST_P(QuellorCancelTest, TheOrdersNearestTheMarketGoFirst) {
    const auto mar26 = API()->ContractQ->FindContract("Eurex", "FGBL", "MAR26");
    mar26->SetPrice(0, 5, 100.0);
    mar26->SetPrice(1, 5, 100.5);
    struct Order {
        const char* id;
        TPurchase side;
        double price;
        const char* date;
        const char* user;
    };
    // Collected from the last queue index to the first: 7705 before 7702 at one key.
    const Order orders[] = {
        {"7701", TPurchase::Buy, 98, "MAR26", "TRADER1"},   {"7702", TPurchase::Buy, 99, "MAR26", "TRADER1"},
        {"7703", TPurchase::Buy, 250, "MAR26", "TRADER1"},  {"7704", TPurchase::Buy, 100, "MAR26", "TRADER1"},
        {"7705", TPurchase::Buy, 99, "MAR26", "TRADER1"},   {"7706", TPurchase::Sell, 101, "MAR26", "TRADER1"},
        {"7707", TPurchase::Buy, 50, "DEC25", "TRADER1"},   {"7708", TPurchase::Buy, 99.8, "MAR26", "OTHER"},
    };
    for (const Order& order : orders) {
        const auto state = Place(order.id, osWorking);
        TListLock lock(*API()->OrderQ);
        state->BuySell = order.side;
        state->Price = order.price;
        state->Contract = API()->ContractQ->FindContract("Eurex", "FGBL", order.date);
        state->SetText(TOrderText::UserName, order.user);
    }
    {
        TListLock lock(*API()->OrderQ);
        // The key is 100 less the order's distance from the market, and the highest goes first. A
        // buy at 99 against 100 is 1 away, giving 99.00; one at 250 is 150 away, giving -50.00.
        // The zero padding lets keys be compared as text, where a minus sign sorts below the
        // digits.
        EXPECT_EQ(NearMarketKey(*Current("7702")), "0000099.00");
        EXPECT_EQ(NearMarketKey(*Current("7703")), "-0000050.00") << "150% off the market";
        EXPECT_EQ(NearMarketKey(*Current("7706")), "0000099.50") << "a sale against the offer";
        EXPECT_EQ(NearMarketKey(*Current("7707")), "0000100.00") << "no market";
    }
    // The ids come in the order of arrival and add up over the whole test, so the second
    // comparison repeats the first five.
    const auto sequence = [&] {
        std::vector<std::string> ids;
        for (const PeerFrame& frame : test::FramesWithCode(*host_, 3303)) ids.push_back(frame.Field("OID"));
        return ids;
    };
    // With the filter on, TRADER1's call passes over 7708, which belongs to OTHER. The sale 7706
    // and the DEC25 order 7707 stay behind because of their side and contract.
    API()->UserIDFilter = true;
    ASSERT_EQ(rvCancelBuysEx("ACC1", "Eurex", "FGBL", "MAR26", "TRADER1"), 0);
    ASSERT_TRUE(test::Eventually([&] { return sequence().size() == 5; }));
    EXPECT_EQ(sequence(), (std::vector<std::string>{"7704", "7705", "7702", "7701", "7703"}));
    API()->UserIDFilter = false;
    EXPECT_EQ(rvCancelBuys("ACC1", "Eurex", "FGBL", "JAN99"), 0) << "an unknown contract cancels nothing";
    EXPECT_EQ(rvCancelSells("NOBODY", "Eurex", "FGBL", "MAR26"), 0);
    ASSERT_EQ(rvCancelAll("ACC1"), 0);
    ASSERT_TRUE(test::Eventually([&] { return sequence().size() == 8; }));
    // The last three follow their keys across contracts and sides: 7707 with 100.00, 7708 with
    // 99.80, 7706 with 99.50. A request from the two calls that match nothing would show up here
    // as well.
    EXPECT_EQ(sequence(), (std::vector<std::string>{"7704", "7705", "7702", "7701", "7703", "7707", "7708", "7706"}))
        << "the cancelled ones are not sent again";
}

INSTANTIATE_TEST_SUITE_P(Quellor, QuellorCancelTest, ::testing::Values(PeerDialect::FieldList), test::DialectName);

}  // namespace
}  // namespace ruvo
