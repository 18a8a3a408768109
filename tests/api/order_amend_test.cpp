// Amendment, re-parenting and done-for-day through the exports against the test host
// in both dialects: the state rules, the view-only rule, the new state, the deferred
// requests replayed when the host settles the order, and their countdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comms/orderids.h"
#include "engine/order_amend.h"
#include "engine/tick.h"
#include "model/accounts.h"
#include "model/amending.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "platform/clock.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/host_download.h"
#include "support/order_change_fixture.h"
#include "support/order_desk.h"
#include "support/order_fixture.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

using test::PeerDialect;
using test::PeerFrame;
using test::OrderChangeTest;
using test::PutField;

// The event text without its sequence number.
std::string WithoutSequence(const std::string& event) { return event.substr(0, event.rfind(" seq ")); }

// Each row places an order in one status, amends its account and reference, and compares the
// answer, the status afterwards and the length of the history. The rows share one session, so the
// events and frames they cause are collected and checked together at the end. An amendment that is
// accepted adds one state; one that is refused or deferred adds none.
TEST_P(OrderChangeTest, TheOrdersStatusDecidesWhatAnAmendmentDoes) {
    struct Row {
        TOrderStatus status;
        const char* account;  // the amendment's
        bool postTrade;
        int32_t quellor;      // the answer on a Quellor host; a classic one answers 30 but for a held order
        TOrderStatus after;   // the current status afterwards on a Quellor host
    };
    // A filled order appears twice because PostTradeAmend decides its case. Queued and
    // amend-pending orders defer the request, since the host has yet to settle them, while a sent
    // or cancel-pending order refuses it.
    const Row rows[] = {
        {osWorking, "ACC1", false, 0, osAmendPending},
        {osPart, "ACC3", false, 0, osAmendPending},
        {osHeldOrder, "ACC1", false, 0, osHeldOrder},
        {osBalCancelled, "ACC1", false, 0, osAmendPending},
        {osFilled, "ACC3", false, RV_ERR_AMEND_NOT_ENABLED, osFilled},
        {osFilled, "ACC3", true, 0, osAmendPending},
        {osQueued, "ACC1", false, RV_ERR_ORDER_DEFERRED, osQueued},
        {osAmendPending, "ACC1", false, RV_ERR_ORDER_DEFERRED, osAmendPending},
        {osSent, "ACC1", false, RV_ERR_INVALID_ORDER_STATE, osSent},
        {osCancelPending, "ACC1", false, RV_ERR_INVALID_ORDER_STATE, osCancelPending},
        {osRejected, "ACC1", false, RV_ERR_INVALID_ORDER_STATE, osRejected},
        {osCancelled, "ACC1", false, RV_ERR_INVALID_ORDER_STATE, osCancelled},
        {osORPIPart, "ACC1", false, RV_ERR_INVALID_ORDER_STATE, osORPIPart},
    };
    int n = 0;
    std::vector<std::string> sent, expectedEvents;
    for (const Row& row : rows) {
        // The row number makes the id, with an S in front for a held order: the first row is 701,
        // the third S703.
        std::string id = row.status == osHeldOrder ? "S70" : "70";
        id += std::to_string(++n);
        std::string reference = "R";
        reference += std::to_string(n);
        Place(id, row.status);
        // Set for each row, so that no row inherits the switch from the one before.
        API()->Functions.Set(TFunction::PostTradeAmend, row.postTrade);
        // Own fills the amendment with the order's present values, so the two fields written next
        // are the whole change.
        AmendOrderStruct amendment = Own(id);
        PutField(amendment.TraderAccount, row.account);
        PutField(amendment.Reference, reference);
        const bool held = row.status == osHeldOrder;
        // For a working order a Quellor host gives 0 and osAmendPending; a classic one gives
        // RV_ERR_AMEND_NOT_ENABLED and the order stays osWorking. A held order gives 0 on both.
        const int32_t expected = Quellor() || held ? row.quellor : RV_ERR_AMEND_NOT_ENABLED;
        const TOrderStatus after = Quellor() || held ? row.after : row.status;
        const std::size_t before = HistoryLength(id);
        EXPECT_EQ(rvAmendOrder(id.c_str(), &amendment), expected) << id;
        EXPECT_EQ(Current(id)->Status, after) << id;
        // RV_ERR_ORDER_DEFERRED counts as unchanged here: the request is kept aside and the
        // order's history does not grow.
        const bool changed = expected == 0;
        EXPECT_EQ(HistoryLength(id), before + (changed ? 1 : 0)) << id;
        if (changed) {
            EXPECT_EQ(Current(id)->Reference(), reference) << id;
            EXPECT_EQ(Current(id)->TraderAccountName(), row.account) << id;
        }
        // A held order is amended inside the library, so it shows up as an order event and not as
        // a frame to the host. The other accepted rows do the reverse.
        if (changed && !held) sent.push_back(id);
        if (held) expectedEvents.push_back("5 " + id + " from '" + id + "' status 15");
    }
    API()->Functions.Set(TFunction::PostTradeAmend, false);
    // The missing amendment is noticed before the unknown id, as the same id with a valid
    // amendment gives RV_ERR_INVALID_ORDER_ID.
    EXPECT_EQ(rvAmendOrder("4711", nullptr), RV_ERR_UNEXPECTED);
    AmendOrderStruct amendment = Own("701");
    EXPECT_EQ(rvAmendOrder("4711", &amendment), RV_ERR_INVALID_ORDER_ID);
    EXPECT_EQ(rvAmendOrder(nullptr, &amendment), RV_ERR_UNEXPECTED);
    // By now 701 would be deferred on a Quellor host and refused with RV_ERR_AMEND_NOT_ENABLED on
    // a classic one, so this answer also shows that the account is looked up before either rule
    // applies.
    PutField(amendment.TraderAccount, "ACC1 ");
    EXPECT_EQ(rvAmendOrder("701", &amendment), RV_ERR_TRADER_NOT_FOUND) << "the account's key, untrimmed";

    std::vector<std::string> events;
    for (const std::string& event : Drain()) events.push_back(WithoutSequence(event));
    // Comparing the whole list also proves that the refused, deferred and sent rows queued no
    // event.
    EXPECT_EQ(events, expectedEvents);
    if (!Quellor()) return;
    // Some counts below are expected to be zero, which means nothing while frames may still be on
    // their way.
    Barrier();
    for (int i = 1; i <= n; ++i) {
        const std::string id = "70" + std::to_string(i);
        const bool wanted = std::find(sent.begin(), sent.end(), id) != sent.end();
        EXPECT_EQ(Amendments(id).size(), wanted ? 1u : 0u) << id;
    }
    const PeerFrame first = Amendments("701").at(0);
    EXPECT_EQ(first.Field("EID"), "EX701");
    EXPECT_EQ(first.Field("Ref"), "R1");
    EXPECT_EQ(first.Field("OTy"), "") << "an amendment names no order type";
}

TEST_P(OrderChangeTest, WithTheHostLinkDownNothingLeavesAndNothingIsAdded) {
    Place("801", osWorking);
    Place("S802", osHeldOrder);
    Place("803", osQueued);
    // Taken away after the orders are placed, so that the amendments alone meet the missing link.
    API()->TakeConnection(psHost);
    AmendOrderStruct working = Own("801");
    AmendOrderStruct held = Own("S802");
    AmendOrderStruct queued = Own("803");
    // The refusal comes before a state is added; otherwise 801 would show an amendment pending
    // that no host ever received.
    EXPECT_EQ(rvAmendOrder("801", &working), Quellor() ? RV_ERR_HOST_LINK_DOWN : RV_ERR_AMEND_NOT_ENABLED);
    EXPECT_EQ(HistoryLength("801"), 1u);
    EXPECT_EQ(rvAmendOrder("S802", &held), 0) << "a held order changes in the library";
    EXPECT_EQ(HistoryLength("S802"), 2u);
    // Deferring needs no link, because nothing is sent until the host settles the order.
    EXPECT_EQ(rvAmendOrder("803", &queued), Quellor() ? RV_ERR_ORDER_DEFERRED : RV_ERR_AMEND_NOT_ENABLED);
}

INSTANTIATE_TEST_SUITE_P(BothDialects, OrderChangeTest, ::testing::Values(PeerDialect::Classic, PeerDialect::FieldList),
                         test::DialectName);

// A classic host takes no amendment of an order it holds.
class QuellorChangeTest : public OrderChangeTest {};

TEST_P(QuellorChangeTest, AViewOnlyAccountMayOnlySendWhatChangesNothing) {
    struct Row {
        const char* name;
        const char* orderAccount;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*change)(AmendOrderStruct&);
        int32_t result;
    };
    // Values are compared, not texts: "97.50" and " R0 " count as unchanged. The account moved to
    // is checked as well as the one the order has. A price that cannot be read is refused with
    // RV_ERR_UNEXPECTED before the view-only rule has its say.
    const Row rows[] = {
        {"nothing changed", "VIEW2", [](AmendOrderStruct&) {}, 0},
        {"to a view-only account", "ACC1", [](AmendOrderStruct& a) { PutField(a.TraderAccount, "VIEW2"); },
         RV_ERR_VIEW_ONLY_ACCOUNT},
        {"a new price", "VIEW2", [](AmendOrderStruct& a) { PutField(a.Price, "98"); }, RV_ERR_VIEW_ONLY_ACCOUNT},
        {"the price as another text", "VIEW2", [](AmendOrderStruct& a) { PutField(a.Price, "97.50"); }, 0},
        {"new lots", "VIEW2", [](AmendOrderStruct& a) { a.TargetLots = 11; }, RV_ERR_VIEW_ONLY_ACCOUNT},
        {"the reference with blanks", "VIEW2", [](AmendOrderStruct& a) { PutField(a.Reference, " R0 "); }, 0},
        {"a new reference", "VIEW2", [](AmendOrderStruct& a) { PutField(a.Reference, "R9"); },
         RV_ERR_VIEW_ONLY_ACCOUNT},
        {"the trigger as it stands, in local time", "VIEW2", [](AmendOrderStruct&) {}, 0},
        {"a new trigger", "VIEW2",
         [](AmendOrderStruct& a) {
             // Day, month and year in the amendment, whereas the order's state keeps year, month
             // and day.
             PutField(a.TriggerDate, "01012026");
             PutField(a.TriggerTime, "090000");
         },
         RV_ERR_VIEW_ONLY_ACCOUNT},
        {"a batch type, which no amendment applies", "VIEW2", [](AmendOrderStruct& a) { PutField(a.BatchType, "X"); },
         0},
        {"a done-for-day mark", "VIEW2", [](AmendOrderStruct& a) { a.DoneForDay = 'Y'; }, RV_ERR_VIEW_ONLY_ACCOUNT},
        {"a price text that is no number", "VIEW2", [](AmendOrderStruct& a) { PutField(a.Price2, "abc"); },
         RV_ERR_UNEXPECTED},
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::string id = "71" + std::to_string(++n);
        const auto state = Place(id, osWorking, row.orderAccount);
        {
            // The state already belongs to the order queue, so its texts are written under the
            // queue's lock. This has to happen before Own, which turns the trigger into local
            // time; the row that leaves the trigger alone passes only if it is turned back before
            // it is compared.
            TListLock lock(*API()->OrderQ);
            state->SetText(TOrderText::TriggerDate, "20251231");
            state->SetText(TOrderText::TriggerTime, "110000");
        }
        AmendOrderStruct amendment = Own(id);
        row.change(amendment);
        EXPECT_EQ(rvAmendOrder(id.c_str(), &amendment), row.result) << row.name;
        // Even an amendment that changes nothing adds a state once it is accepted, hence 2; a
        // refused one leaves the placed state alone.
        EXPECT_EQ(HistoryLength(id), row.result == 0 ? 2u : 1u) << row.name;
    }
}

TEST_P(QuellorChangeTest, TheNewStateTakesTheAmendmentAsTheHostWillSeeIt) {
    Place("721", osWorking);
    AmendOrderStruct a = Own("721");
    // The contract's price notation has no step at 98.504, so the state and the frame both carry
    // 98.5.
    PutField(a.Price, "98.504");
    PutField(a.Price2, "101.25*stop");
    a.TargetLots = 7;
    // The state keeps the first 25 characters, which cuts this text after "cha".
    PutField(a.Reference, "a reference of thirty characters");
    // Local noon on 31 December is 11:00 UTC. The state holds 20251231 and 110000, and the frame
    // joins them into one TgD value.
    PutField(a.TriggerDate, "31122025");
    PutField(a.TriggerTime, "120000");
    PutField(a.LinkedOrder, "555");
    a.OpenOrClose = 'C';
    a.Priority = 3;
    a.MaxClipSize = 2;
    PutField(a.LocalUserName, "LOCALU");
    PutField(a.RoutingID2, "RT2");
    PutField(a.BigRefField, "BIG");
    PutField(a.ESARef, "not applied");
    // The user named here goes into the new state and into the frame's Usr, so the host sees who
    // asked for the change.
    ASSERT_EQ(rvAmendOrderEx("721", &a, "DESK7"), 0);
    const auto s = Current("721");
    EXPECT_EQ(s->Status, osAmendPending);
    EXPECT_FALSE(s->Checked);
    EXPECT_EQ(s->Price, 98.5) << "in the contract's price notation";
    EXPECT_EQ(s->Price2, 101.25) << "a star ends the number";
    EXPECT_EQ(s->TargetLots, 7);
    EXPECT_EQ(s->Reference(), "a reference of thirty cha");
    EXPECT_EQ(s->Text(TOrderText::TriggerDate), "20251231");
    EXPECT_EQ(s->Text(TOrderText::TriggerTime), "110000") << "an hour east of UTC";
    EXPECT_EQ(s->Text(TOrderText::LinkedOrder), "555");
    EXPECT_EQ(s->OpenOrClose, 'C');
    EXPECT_EQ(s->Priority, 3);
    EXPECT_EQ(s->MaxClipSize, 2);
    EXPECT_EQ(s->Text(TOrderText::LocalUserName), "LOCALU");
    EXPECT_EQ(s->Text(TOrderText::RoutingID2), "RT2");
    EXPECT_EQ(s->Text(TOrderText::BigRefField), "BIG");
    EXPECT_EQ(s->Text(TOrderText::ESARef), "");
    EXPECT_EQ(s->Text(TOrderText::UserName), "DESK7");
    // Fields the amendment does not carry come from the previous state; without the exchange ID
    // the new state would lose its tie to the order at the exchange.
    EXPECT_EQ(s->Text(TOrderText::ExchangeID), "EX721") << "carried from the state it amends";
    // The host's own fields round the amendment back into the same local texts.
    const AmendOrderStruct again = Own("721");
    EXPECT_STREQ(again.TriggerDate, "31122025");
    EXPECT_STREQ(again.TriggerTime, "120000");

    ASSERT_TRUE(test::Eventually([&] { return !Amendments("721").empty(); }));
    const PeerFrame frame = Amendments("721")[0];
    EXPECT_EQ(frame.Field("Pr"), "98.5");
    EXPECT_EQ(frame.Field("Pr2"), "101.25");
    EXPECT_EQ(frame.Field("TLt"), "7");
    EXPECT_EQ(frame.Field("TgD"), "20251231110000");
    EXPECT_EQ(frame.Field("Usr"), "DESK7");
    EXPECT_EQ(frame.Field("TA"), "ACC1");

    // Without amendments on the exchange only what is neither price nor lots may change.
    Place("722", osWorking);
    // Switched off after 721 went through, so the difference in the answers below comes from this
    // switch.
    Eurex()->AmendEnabled = false;
    AmendOrderStruct keep = Own("722");
    PutField(keep.Reference, "NEW");
    EXPECT_EQ(rvAmendOrder("722", &keep), 0);
    Place("723", osWorking);
    AmendOrderStruct price = Own("723");
    PutField(price.Price, "98");
    EXPECT_EQ(rvAmendOrder("723", &price), RV_ERR_AMEND_NOT_ENABLED);
    // Price and lots are left alone here, so the refusal comes from the date that cannot be read
    // and not from the switch.
    AmendOrderStruct bad = Own("723");
    PutField(bad.TriggerDate, "3112202x");
    PutField(bad.TriggerTime, "120000");
    EXPECT_EQ(rvAmendOrder("723", &bad), RV_ERR_UNEXPECTED);
    // Neither refused amendment left a state behind.
    EXPECT_EQ(HistoryLength("723"), 1u);
}

TEST_P(QuellorChangeTest, ReParentingAndDoneForDayAreAmendmentsOfTheirOwn) {
    // Returns a copy of the text, so the result stays valid when a later amendment replaces the
    // current state.
    const auto parentOf = [&](const std::string& id) { return std::string(Current(id)->Text(TOrderText::ParentID)); };
    const auto withParent = [&](const std::string& id, TOrderTypes type, const std::string& parent) {
        const auto state = Place(id, osWorking, "ACC1", type);
        // Taken after Place has returned, because Place hands back a state that is already in the
        // queue; the lock ends with the lambda.
        TListLock lock(*API()->OrderQ);
        state->SetText(TOrderText::ParentID, parent);
        return state;
    };
    // The tree at the start: request 733 sits under aggregate 731, and the limit orders 735 and
    // 737 sit under 733. Request 734 and order 736 have no parent, and 738 is a request moved to
    // another account.
    withParent("731", otAggregateOrder, "");
    withParent("732", otAggregateOrder, "");
    withParent("733", otCustomerRequest, "731");
    withParent("734", otCustomerRequest, "");
    withParent("735", otLimit, "733");
    withParent("736", otLimit, "");
    withParent("737", otLimit, "733");
    {
        // The block ends the lock before the table below calls the exports.
        const auto other = withParent("738", otCustomerRequest, "");
        TListLock lock(*API()->OrderQ);
        other->SetTraderAccountName("ACC3");
    }
    struct Row {
        const char* name;
        int32_t (*call)();
        int32_t result;
        const char* order;
        const char* parent;  // its parent afterwards
    };
    // The rows run in order on the same orders, so each starts from what the last one left.
    // Request 733 moves to 732 in one row, and the refused row after it therefore expects 732 and
    // not 731. A plain order goes under a customer request, and a request under an aggregate.
    const Row rows[] = {
        {"an order without a parent stays", [] { return rvReParent("736", "734"); }, 0, "736", ""},
        {"under another request", [] { return rvReParent("735", "734"); }, 0, "735", "734"},
        {"not under an aggregate", [] { return rvReParent("737", "731"); }, RV_ERR_INVALID_PARENT, "737", "733"},
        {"not under another account's request", [] { return rvReParent("737", "738"); }, RV_ERR_INVALID_PARENT,
         "737", "733"},
        {"not under an unknown parent", [] { return rvReParent("737", "999"); }, RV_ERR_INVALID_PARENT, "737", "733"},
        {"a request under another aggregate", [] { return rvReParent("733", "732"); }, 0, "733", "732"},
        {"a request not under a plain order", [] { return rvReParent("733", "736"); }, RV_ERR_INVALID_PARENT, "733",
         "732"},
        {"an unknown order", [] { return rvReParent("999", "734"); }, RV_ERR_INVALID_ORDER_ID, nullptr, nullptr},
        {"done for day: not a request", [] { return rvDoneForDay("734"); }, RV_ERR_NOT_AGGREGATE, nullptr, nullptr},
        {"done for day: an unknown order", [] { return rvDoneForDay("999"); }, RV_ERR_INVALID_ORDER_ID, nullptr,
         nullptr},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), row.result) << row.name;
        // Rows without an order have no parent to look at, as their call names an unknown order or
        // is a done-for-day.
        if (row.order != nullptr) {
            EXPECT_EQ(parentOf(row.order), row.parent) << row.name;
        }
    }
    // The call on 736 answered 0, yet it added no state: with no parent to replace there was
    // nothing to amend.
    EXPECT_EQ(HistoryLength("736"), 1u);

    // Done-for-day is taken for an aggregate and travels like any other amendment, so the order is
    // pending until the host answers.
    ASSERT_EQ(rvDoneForDay("731"), 0);
    EXPECT_EQ(Current("731")->DoneForDay, 'Y');
    EXPECT_EQ(Current("731")->Status, osAmendPending);

    // "-1": a new customer request of the order's contract and account is made first.
    const int orders = API()->OrderQ->Count();
    ASSERT_EQ(rvReParent("737", "-1"), 0);
    ASSERT_EQ(API()->OrderQ->Count(), orders + 1);
    const std::string made = parentOf("737");
    ASSERT_FALSE(made.empty());
    EXPECT_NE(made, "733");
    const auto request = Current(made);
    ASSERT_TRUE(request && request->OrderType);
    EXPECT_EQ(request->OrderType->OrderTypeID.load(), otCustomerRequest);
    // The request made on the way is sized by the order's ActualLots, so that it covers the one
    // child it is made for.
    EXPECT_EQ(request->TargetLots, Current("737")->ActualLots);
    ASSERT_TRUE(test::Eventually([&] { return !Amendments("737").empty(); }));
    // The host learns the new parent by the id the library has just given it.
    EXPECT_EQ(Amendments("737")[0].Field("POD"), made);
}

// A test belongs to the fixture class it names, so the OrderChangeTest cases are not run again
// here, and this class needs an instantiation of its own.
INSTANTIATE_TEST_SUITE_P(Quellor, QuellorChangeTest, ::testing::Values(PeerDialect::FieldList), test::DialectName);

// ---- Deferred requests against the host's answers ----------------------------------

// The desk holds back the answers of the orders these tests defer changes of.
class DeferredChangeTest : public QuellorChangeTest {};

TEST_P(DeferredChangeTest, AnAmendmentOfAQueuedOrderLeavesOnceTheHostSaysItWorks) {
    // Switched on before the orders are made, so that they count in the throttle's window.
    API()->OrderThrottleEnabled = true;
    const std::string id = HeldBackOrder();
    // Two orders in the throttle's window already: the replayed amendment waits for it.
    NewOrder();
    AmendOrderStruct a = Own(id);
    PutField(a.Price, "98");
    a.TargetLots = 4;
    PutField(a.Reference, "DEFERRED");
    ASSERT_EQ(rvAmendOrderEx(id.c_str(), &a, "DESK7"), RV_ERR_ORDER_DEFERRED);
    EXPECT_EQ(API()->AmendingOrders->Count(), 1);
    // The deferred change is kept in AmendingOrders and not in the order's history, which still
    // holds the one queued state.
    EXPECT_EQ(HistoryLength(id), 1u);

    // Lets out one of the answers held back. The order moves from queued to sent, which must not
    // set off the replay.
    desk_.Release(*host_, id, 1);  // sent
    ASSERT_TRUE(Becomes(id, osSent));
    EXPECT_TRUE(API()->AmendingOrders->Contains(id)) << "a sent order has not settled";
    // Read before the release, so that a later rise can be put down to the replayed amendment.
    const int sleeps = clock_.sleeps;
    desk_.Release(*host_, id);  // working: the amendment goes out, and the host answers it
    ASSERT_TRUE(test::Eventually([&] {
        // Status and lots are read under one lock, so they belong to the same state. Working with
        // 4 lots means the host has already answered the amendment, not just received it.
        TListLock lock(*API()->OrderQ);
        const auto current = Current(id);
        return current && current->Status == osWorking && current->TargetLots == 4;
    }));
    const std::vector<PeerFrame> amendments = Amendments(id);
    ASSERT_EQ(amendments.size(), 1u);
    EXPECT_EQ(amendments[0].Field("Pr"), "98");
    EXPECT_EQ(amendments[0].Field("TLt"), "4");
    EXPECT_EQ(amendments[0].Field("Ref"), "DEFERRED");
    EXPECT_EQ(amendments[0].Field("Usr"), "DESK7") << "the replay acts for the user who asked";
    EXPECT_EQ(API()->AmendingOrders->Count(), 0);
    EXPECT_GT(clock_.sleeps.load(), sleeps) << "the throttle made the replayed amendment wait";
    // A wait under that lock would stall the other threads that need the order queue, the one
    // handling the host's answers included.
    EXPECT_EQ(clock_.underLock.load(), 0) << "no send waits while its thread holds the order queue's lock";
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(desk_.Problems().empty()) << desk_.Problems().front();
    // Order events alone are allowed; an event starting with "25 " would mean the deferred request
    // had been reported as failed.
    for (const std::string& event : Drain()) EXPECT_EQ(event.substr(0, 2), "5 ") << event;
}

TEST_P(DeferredChangeTest, ANewerAmendmentReplacesTheDeferredOne) {
    const std::string id = HeldBackOrder();
    AmendOrderStruct first = Own(id);
    PutField(first.Reference, "FIRST");
    // Both amendments start from the same placed state, so the second does not contain the first
    // one's reference.
    AmendOrderStruct second = Own(id);
    PutField(second.Reference, "SECOND");
    ASSERT_EQ(rvAmendOrder(id.c_str(), &first), RV_ERR_ORDER_DEFERRED);
    ASSERT_EQ(rvAmendOrder(id.c_str(), &second), RV_ERR_ORDER_DEFERRED);
    // One entry per order: the second request takes the place of the first and does not queue
    // behind it.
    EXPECT_EQ(API()->AmendingOrders->Count(), 1);
    desk_.Release(*host_, id);
    ASSERT_TRUE(test::Eventually([&] { return !Amendments(id).empty(); }));
    // Gives a second amendment the time to arrive, so that the count of one below means something.
    Barrier();
    ASSERT_EQ(Amendments(id).size(), 1u);
    EXPECT_EQ(Amendments(id)[0].Field("Ref"), "SECOND");
}

TEST_P(DeferredChangeTest, ADeferredAmendmentNotReplayedInFiveTicksIsReported) {
    const std::string id = HeldBackOrder();
    AmendOrderStruct a = Own(id);
    ASSERT_EQ(rvAmendOrder(id.c_str(), &a), RV_ERR_ORDER_DEFERRED);
    // Drain empties the event queue, so each call sees just the events since the last one.
    const auto failures = [&] {
        std::vector<std::string> out;
        for (const std::string& event : Drain()) {
            // A match at position 0 is a prefix test, which keeps the number from being found
            // further along in another event.
            if (event.rfind("25 ", 0) == 0) out.push_back(event);
        }
        return out;
    };
    // Four ticks use up all but the last of the countdown; the fifth reports the order once and
    // drops the entry.
    Tick(4);
    EXPECT_TRUE(failures().empty());
    Tick(1);
    EXPECT_EQ(failures(), std::vector<std::string>{"25 " + id});
    EXPECT_EQ(API()->AmendingOrders->Count(), 0);
    // The host's late answers replay nothing.
    desk_.Release(*host_, id);
    // The order itself settles as usual, so the empty list below comes from the dropped entry and
    // not from missing answers.
    ASSERT_TRUE(Becomes(id, osWorking));
    Barrier();
    EXPECT_TRUE(Amendments(id).empty());
}

INSTANTIATE_TEST_SUITE_P(Quellor, DeferredChangeTest, ::testing::Values(PeerDialect::FieldList), test::DialectName);

}  // namespace
}  // namespace ruvo
