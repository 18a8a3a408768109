// Order entry through the exports against the test host in both dialects: the
// checks in their order, the ids, what reaches the host, and the events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "comms/orderids.h"
#include "engine/tick.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "platform/clock.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/order_fixture.h"
#include "support/host_download.h"
#include "support/order_desk.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

using test::PeerDialect;
using test::PeerFrame;

using test::PutField;

// The sound record the tests start from. They change single fields of it, so that a refusal can be
// put down to those fields.
NewOrderStruct LimitBuy(int32_t lots = 3) { return test::LimitBuyRecord("MAR26", lots); }

// Logs on, completes the download and then swaps the host's script for one that hands out order
// ids and leaves other frames unanswered. Time stands still unless Tick moves it. Tests on a
// Quellor host start with exactly one batch of ids in stock, which makes the id of the next order
// predictable.
class OrderEntryTest : public test::DownloadedTest, public ::testing::WithParamInterface<PeerDialect> {
protected:
    void SetUp() override {
        // Installed before the library starts, so that its times come from the test's clock from
        // the beginning.
        platform::SetClock(&clock_);
        test::DownloadedTest::SetUp();
        LogOnAndDownload(GetParam());
        // The host's order desk from here on: fresh ids for every request.
        const std::size_t framesBefore = host_->OnFrame([this](test::TestPeer& peer, const PeerFrame& frame) {
            // Code 3341 is the request for ids. A test clears answerIDs_ to play a host that stays
            // silent.
            if (frame.Code() != 3341 || !answerIDs_) return;
            test::FieldItems reply = {{"Msg", "3622"}};
            // One answer carries a whole batch as repeated OID fields: 1001 to 1008 first, then
            // 1009 to 1016.
            for (std::size_t i = 0; i < kIDsPerAnswer; ++i) reply.emplace_back("OID", std::to_string(nextID_++));
            reply.emplace_back("Sts", "0");
            peer.SendFields(reply);
        });
        if (Quellor()) {
            // The download's own request for ids is answered here when it came after
            // this script took over; the download's script left it unanswered when it
            // came before, so ask again. Either way one answer is due, and the test
            // starts once all of it is in: a second one landing later would hand the
            // test's orders ids it does not expect.
            ASSERT_TRUE(test::Eventually([&] { return !test::FramesWithCode(*host_, 3341).empty(); }));
            const std::vector<PeerFrame> frames = host_->Frames();
            const auto request = std::find_if(frames.begin(), frames.end(),
                                              [](const PeerFrame& frame) { return frame.Code() == 3341; });
            // framesBefore counts the frames that arrived before the script was swapped, so a
            // smaller index means the old script received the request. The search cannot come up
            // empty, because the wait above has already seen such a frame.
            if (static_cast<std::size_t>(request - frames.begin()) < framesBefore) {
                // State 2 stands while a request is out, and -1 lets CheckPreAllocatedOrderIDs
                // send a new one. Resetting before the library has reached 2 could see the reset
                // overwritten.
                ASSERT_TRUE(test::Eventually([&] { return RequestState() == 2; }));
                SetRequestState(-1);
                CheckPreAllocatedOrderIDs(*API());
            }
            // Both conditions are needed: state 0 says that no request is out, and the count says
            // that one batch came in, not two.
            ASSERT_TRUE(test::Eventually([&] { return RequestState() == 0 && HostIDs() == kIDsPerAnswer; }));
        }
    }
    void TearDown() override {
        // The library goes down first, because it may read the clock until then; clock_ itself
        // lives as long as the fixture.
        test::DownloadedTest::TearDown();
        platform::SetClock(nullptr);
    }
    bool Quellor() const { return GetParam() == PeerDialect::FieldList; }
    int32_t RequestState() { return test::OrderIDRequestState(*API()); }
    void SetRequestState(int32_t state) { test::SetOrderIDRequestState(*API(), state); }
    std::size_t HostIDs() { return test::HostIDCount(*API()); }
    // Looks at the front id without taking it, so it has to be called before the order that will
    // use it. The lock is needed because the host's answers fill the list while the test runs. An
    // empty list gives an empty string.
    std::string NextHostID() {
        std::lock_guard guard(API()->OrderIDs.OrderIDLock);
        const auto& ids = API()->OrderIDs.PreAllocatedOrderIDs;
        return ids.empty() ? std::string() : ids.front();
    }
    // Each round is one second on the clock and one timer call made by hand, so a delay of 2 has
    // run out after Tick(2).
    void Tick(int count) {
        for (int i = 0; i < count; ++i) {
            clock_.Advance(1000);
            OnTimer(*API());
        }
    }
    // The order events (5) and queued failures (29) delivered, once there are `count`.
    std::vector<std::string> OrderEvents(std::size_t count) {
        // The list is rebuilt on every poll. Running out of time is not reported here: the caller
        // gets what has arrived, and its comparison shows the difference. More than `count` events
        // may come back, so a surplus event fails an exact comparison as well.
        std::vector<std::string> out;
        test::Eventually([&] {
            out.clear();
            for (const auto& e : test::EventRecorder::Instance().Events()) {
                if (e.id == RV_EVENT_ORDER || e.id == RV_EVENT_ORDER_QUEUED_FAILURE) out.push_back(test::Describe(e));
            }
            return out.size() >= count;
        });
        return out;
    }
    std::vector<PeerFrame> NewOrdersAtHost() const { return test::FramesWithCode(*host_, 3301); }
    // The id an order gets when none of the checks refuses it.
    std::string Expected(int classicCounter) { return Quellor() ? NextHostID() : "N" + std::to_string(classicCounter); }

    // The table of refusals has eight rows and uses up exactly one batch, so the sound order after
    // it draws on the second. A change here also moves that test's wait.
    static constexpr std::size_t kIDsPerAnswer = 8;
    platform::ManualClock clock_{test::kClockStartUtc};
    // Atomic, like the counter below, because the host's script reads them while the test changes
    // or reads them.
    std::atomic<bool> answerIDs_{true};
    std::atomic<int> nextID_{1001};
};

// A row's name gives result codes. Where it gives two, the record breaks both rules and the result
// shows which check comes first: an unknown account together with an unknown contract answers 9,
// not 22. Read together, the rows fix the order of the checks.
TEST_P(OrderEntryTest, ChecksAnswerInTheirOrderAndARefusedOrderUsesItsID) {
    struct Row {
        const char* name;
        void (*change)(NewOrderStruct&);
        int32_t result;
    };
    const Row rows[] = {
        {"9 before 22",
         [](NewOrderStruct& r) {
             PutField(r.TraderAccount, "NOPE");
             PutField(r.ContractDate, "JAN99");
         },
         RV_ERR_TRADER_NOT_FOUND},
        {"34 before 21",
         [](NewOrderStruct& r) {
             PutField(r.TraderAccount, "VIEW2");
             PutField(r.OrderType, "Nope");
         },
         RV_ERR_VIEW_ONLY_ACCOUNT},
        {"22 before 25",
         [](NewOrderStruct& r) {
             PutField(r.ContractDate, "JAN99");
             PutField(r.ParentID, "999");
         },
         RV_ERR_UNKNOWN_CONTRACT},
        {"25 before 21",
         [](NewOrderStruct& r) {
             PutField(r.ParentID, " 999 ");
             PutField(r.OrderType, "Nope");
         },
         RV_ERR_INVALID_ORDER_ID},
        {"21 before 24",
         [](NewOrderStruct& r) {
             PutField(r.OrderType, "Nope");
             PutField(r.Price, "");
         },
         RV_ERR_UNKNOWN_ORDER_TYPE},
        {"24 before 29",
         [](NewOrderStruct& r) {
             // A blank price counts as none given and answers 24, while "12,5" in the next row is
             // given but unreadable and answers 27.
             PutField(r.Price, " ");
             r.TargetLots = 0;
         },
         RV_ERR_PRICE_REQUIRED},
        {"27 before 29",
         [](NewOrderStruct& r) {
             PutField(r.Price, "12,5");
             r.TargetLots = 0;
         },
         RV_ERR_INVALID_PRICE},
        {"29", [](NewOrderStruct& r) { r.TargetLots = 0; }, RV_ERR_INVALID_LOTS},
    };
    int counter = 0;
    for (const Row& row : rows) {
        NewOrderStruct record = LimitBuy();
        row.change(record);
        // Room for ten characters and the terminator. The text shows that a refused order leaves
        // the caller's buffer alone.
        char id[11] = "untouched";
        EXPECT_EQ(rvAddOrder(&record, id), row.result) << row.name;
        EXPECT_STREQ(id, "untouched") << row.name;
        ++counter;
    }
    // Each refusal took an id: the next order gets the one after (the host's ids rise
    // from 1001; once the refusals have drawn the next batch).
    if (Quellor()) {
        // The eighth refusal took the last id in stock. An order entered before the next batch is
        // in could get a local id in place of 1009.
        ASSERT_TRUE(test::Eventually([&] { return HostIDs() > 0 && API()->OrderIDs.OrderIDRequestState != 2; }));
    }
    // With eight refusals this is 1009 on a Quellor host and N9 on a classic one.
    const std::string expected = Quellor() ? std::to_string(1000 + counter + 1) : "N" + std::to_string(counter + 1);
    const NewOrderStruct good = LimitBuy();
    char id[11] = {};
    ASSERT_EQ(rvAddOrder(&good, id), 0);
    EXPECT_EQ(std::string(id), expected);
    // The sound order's event is the only one: the refusals before it raised none. Status 1 is
    // osQueued.
    EXPECT_EQ(OrderEvents(1), std::vector<std::string>{"5 " + expected + " from '" + expected + "' status 1 seq 1"});
}

TEST_P(OrderEntryTest, AMarketOrderReadsNoPriceAndAHeldOrderTakesAnIDOfItsOwn) {
    NewOrderStruct market = LimitBuy();
    PutField(market.OrderType, "Market");
    // The text would fail as a price, so the order passes only because the type needs no price.
    // Price2 is read all the same.
    PutField(market.Price, "anything");
    PutField(market.Price2, "12.5");
    char id[11] = {};
    ASSERT_EQ(rvAddOrder(&market, id), 0);
    const auto state = API()->OrderQ->FindOrder(id);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->Price, 0);
    EXPECT_EQ(state->Price2, 12.5);

    auto held = std::make_shared<TOrderTypeItem>();
    held->Name = "SynStop";
    held->SetExchangeName("Eurex");
    // The record names the type by its text, and this entry ties that name on Eurex to
    // otSyntheticStop, which makes the order a held one.
    held->OrderTypeID = otSyntheticStop;
    API()->OrderTypeQ->Add(held);
    NewOrderStruct synthetic = LimitBuy();
    PutField(synthetic.OrderType, "SynStop");
    ASSERT_EQ(rvAddOrder(&synthetic, id), 0);
    EXPECT_STREQ(id, "S1") << "the host id it took is not used";
    EXPECT_EQ(API()->OrderQ->FindOrder(id)->Status, osHeldOrder);
    // A held order is not sent: the market order after it arrives alone.
    char next[11] = {};
    ASSERT_EQ(rvAddOrder(&market, next), 0);
    if (Quellor()) {
        // Three orders were entered and two arrive. The second market order was entered after the
        // held one, so S1 would have had its chance to arrive by then.
        ASSERT_TRUE(test::Eventually([&] { return NewOrdersAtHost().size() == 2; }));
        for (const PeerFrame& frame : NewOrdersAtHost()) EXPECT_NE(frame.Field("OID"), "S1");
    }
}

TEST_P(OrderEntryTest, TheOrderReachesTheHostOrWaitsAsItsHostSays) {
    // Read before the entry, because the order takes this id from the front of the list.
    const std::string first = Expected(1);
    NewOrderStruct record = LimitBuy(4);
    record.BuySell = 'S';
    char id[11] = {};
    ASSERT_EQ(rvAddOrder(&record, id), 0);
    EXPECT_EQ(std::string(id), first);
    EXPECT_EQ(OrderEvents(1), std::vector<std::string>{"5 " + first + " from '" + first + "' status 1 seq 1"});
    if (Quellor()) {
        ASSERT_TRUE(test::Eventually([&] { return NewOrdersAtHost().size() == 1; }));
        const PeerFrame order = NewOrdersAtHost()[0];
        EXPECT_EQ(order.Field("OID"), first);
        EXPECT_EQ(order.Field("TA"), "ACC1");
        EXPECT_EQ(order.Field("TLt"), "4");
        // The side 'S' of the record travels as "2".
        EXPECT_EQ(order.Field("BS"), "2");
        EXPECT_EQ(order.Field("CD"), "MAR26");
    } else {
        // The classic host takes no new orders from order entry: the order stays
        // queued and its failure delay reports it.
        ASSERT_EQ(rvSetOrderQueuedFailureDelay(2), 0);
        ASSERT_EQ(rvAddOrder(&record, id), 0);
        EXPECT_STREQ(id, "N2");
        Tick(2);
        EXPECT_EQ(OrderEvents(4), (std::vector<std::string>{"5 N1 from 'N1' status 1 seq 1",
                                                            "5 N2 from 'N2' status 1 seq 1", "29 N1", "29 N2"}));
        // Code 70 would be the classic frame for a new order.
        for (const PeerFrame& frame : host_->Frames()) EXPECT_NE(frame.Code(), 70);
    }
}

// Only a Quellor host sends order ids.
class QuellorOrderEntryTest : public OrderEntryTest {
protected:
    // The test host's order desk in place of the ids-only script; it outlives the peer.
    void UseOrderDesk() {
        host_->OnFrame([this](test::TestPeer& peer, const PeerFrame& frame) { desk_.Handle(peer, frame); });
    }
    // The desk's ids start at 5001, clear of the script's 1001, so an id tells which of the two
    // handed it out.
    test::OrderDesk desk_{5001};
};

TEST_P(QuellorOrderEntryTest, TheHostsAnswersMoveTheOrderOnInTheirOrder) {
    UseOrderDesk();
    // The ids the earlier script sent are thrown away and new ones requested from the desk.
    // Waiting for 5001 at the front, and not just for a count, proves that the stock is the
    // desk's.
    API()->ClearNewOrderIDs();
    SetRequestState(-1);
    CheckPreAllocatedOrderIDs(*API());
    ASSERT_TRUE(test::Eventually([&] { return HostIDs() >= 6 && NextHostID() == "5001"; }));
    const NewOrderStruct record = LimitBuy(2);
    char id[11] = {};
    ASSERT_EQ(rvAddOrder(&record, id), 0);
    EXPECT_STREQ(id, "5001");
    // The statuses 1, 2 and 3 are osQueued, osSent and osWorking. The host's two answers each add
    // a state and raise the sequence number by one.
    EXPECT_EQ(OrderEvents(3), (std::vector<std::string>{"5 5001 from '5001' status 1 seq 1",
                                                        "5 5001 from '5001' status 2 seq 2",
                                                        "5 5001 from '5001' status 3 seq 3"}));
    EXPECT_TRUE(desk_.Problems().empty()) << desk_.Problems().front();
    // The lock is held while the states are read, since the host's answers could add to the list.
    TListLock lock(*API()->OrderQ);
    const auto list = API()->OrderQ->FindOrderList("5001", false);
    ASSERT_TRUE(list);
    std::vector<TOrderStatus> history;
    for (const auto& state : list->States()) history.push_back(state->Status);
    // States() runs from the newest to the oldest, the reverse of the events above.
    EXPECT_EQ(history, (std::vector<TOrderStatus>{osWorking, osSent, osQueued}));
    EXPECT_EQ(list->Current()->Text(TOrderText::ExchangeID), "EX5001");
}

TEST_P(QuellorOrderEntryTest, AnOrderAboveTheDesksLimitIsRejectedWithAnAlert) {
    UseOrderDesk();
    // Switched on before the order goes in, so that the alert further down is reported as event 4.
    ASSERT_EQ(rvNotifyAllMessages('Y'), 0);
    API()->ClearNewOrderIDs();
    SetRequestState(-1);
    CheckPreAllocatedOrderIDs(*API());
    ASSERT_TRUE(test::Eventually([&] { return HostIDs() >= 6 && NextHostID() == "5001"; }));
    // Taken from the desk itself, so that limit + 1 is the smallest order it refuses.
    const int32_t limit = test::OrderDesk::LotLimit("Eurex", "FGBL");
    ASSERT_GT(limit, 0);
    const NewOrderStruct record = LimitBuy(limit + 1);
    char id[11] = {};
    ASSERT_EQ(rvAddOrder(&record, id), 0);
    EXPECT_EQ(OrderEvents(3), (std::vector<std::string>{"5 5001 from '5001' status 1 seq 1",
                                                        "5 5001 from '5001' status 2 seq 2",
                                                        "5 5001 from '5001' status 4 seq 3"}));
    // An empty list of problems shows that the lot limit caused the rejection and not a malformed
    // request.
    EXPECT_TRUE(desk_.Problems().empty()) << "a sound request";
    EXPECT_EQ(desk_.Accepted(), 0);
    // The host's text reaches the user as an alert, after the confirmation of receipt.
    const std::string text = "Lots " + std::to_string(limit + 1) + " above the limit of " + std::to_string(limit);
    std::shared_ptr<TUserMessage> alert;
    ASSERT_TRUE(test::Eventually([&] {
        for (const auto& item : API()->UserMessageQ->Snapshot()) {
            const auto message = std::static_pointer_cast<TUserMessage>(item);
            // The match is exact, including the two spaces after "Sent".
            if (message->Content == "Order ID: 5001 Sent  rejected due to " + text) alert = message;
        }
        return alert != nullptr;
    }));
    EXPECT_EQ(alert->IsAlert.load(), alAlert);
    ASSERT_TRUE(test::Eventually([&] {
        for (const auto& e : test::EventRecorder::Instance().Events()) {
            // Event 4 names the message by its sequence, which ties the event to this alert and
            // not to another message.
            if (test::Describe(e) == "4 " + alert->Sequence) return true;
        }
        return false;
    })) << "event 4 for " << alert->Sequence;
    OrderDetailStruct detail{};
    ASSERT_EQ(rvGetOrderByID("5001", &detail, 0), 0);
    EXPECT_EQ(detail.Status, RV_STATUS_REJECTED);
    // The order keeps the host's bare reason; the words around it belong to the alert.
    EXPECT_STREQ(detail.NonExecReason, text.c_str());
}

TEST_P(QuellorOrderEntryTest, AnOrderWithALocalIDLeavesOnceTheHostSendsIDs) {
    // With the host silent and the stock emptied, the order has to fall back on a local id, N1.
    answerIDs_ = false;
    API()->ClearNewOrderIDs();
    SetRequestState(-1);
    const NewOrderStruct record = LimitBuy();
    char id[11] = {};
    ASSERT_EQ(rvAddOrder(&record, id), 0);
    EXPECT_STREQ(id, "N1");
    EXPECT_TRUE(NewOrdersAtHost().empty());
    // The request for ids went out with the id; its answer releases the order.
    const int host = nextID_;
    // The next host id was read before answers are switched on again. Read later, it could already
    // have moved on by a batch of eight.
    answerIDs_ = true;
    // The unanswered request would otherwise still count as out, and the check would not ask
    // again.
    SetRequestState(-1);
    CheckPreAllocatedOrderIDs(*API());
    ASSERT_TRUE(test::Eventually([&] { return NewOrdersAtHost().size() == 1; }));
    EXPECT_EQ(NewOrdersAtHost()[0].Field("OID"), std::to_string(host));
    // The change of id is an event of its own with the old id after "from", so a caller can follow
    // the order. Status and sequence stay at 1 because no state was added.
    EXPECT_EQ(OrderEvents(2), (std::vector<std::string>{"5 N1 from 'N1' status 1 seq 1",
                                                        "5 " + std::to_string(host) + " from 'N1' status 1 seq 1"}));
    // The order is moved to its new id, not copied: the old one no longer finds it.
    EXPECT_EQ(API()->OrderQ->IndexOfOrder("N1"), -1);
    EXPECT_TRUE(API()->OrderQ->FindOrder(std::to_string(host)));
}

TEST_P(OrderEntryTest, AnOptionOrderTakesItsMarginEntryUnderTheOptionRiskMethod) {
    const auto option = API()->ContractQ->FindContract("Eurex", "OGBL", "DEC25 C 130");
    ASSERT_TRUE(option && option->IsOption());
    const auto account = API()->TraderAccountQ->Find("ACC1");
    ASSERT_TRUE(account);
    // Tells whether the account lists the contract among its positions, which an order can bring
    // about without a fill.
    const auto trades = [&](const std::shared_ptr<TContractItem>& contract) {
        const auto contracts = account->ContractPositions();
        return std::find(contracts.begin(), contracts.end(), contract) != contracts.end();
    };
    NewOrderStruct call = test::LimitBuyRecord("DEC25 C 130", 2);
    PutField(call.ContractName, "OGBL");
    char id[11] = {};
    ASSERT_EQ(rvAddOrder(&call, id), 0);
    // No value means the account has no entry for the option at all. That differs from the empty
    // list expected further down, where the entry exists without a live order in it.
    EXPECT_FALSE(account->FindMarginOrders(*option).has_value()) << "the method is off";

    API()->Functions.Set(TFunction::OptionRiskMargin, true);
    const NewOrderStruct future = LimitBuy();
    ASSERT_EQ(rvAddOrder(&future, id), 0);
    // The method is on by now, so it is the kind of contract that keeps the future out.
    EXPECT_FALSE(trades(API()->ContractQ->FindContract("Eurex", "FGBL", "MAR26"))) << "futures take none";
    ASSERT_EQ(rvAddOrder(&call, id), 0);
    // A queued order is not live yet: its list holds nothing, but the account trades the option.
    const auto entries = account->FindMarginOrders(*option);
    ASSERT_TRUE(entries.has_value());
    EXPECT_TRUE(entries->empty());
    EXPECT_TRUE(trades(option));
}

// The bad record is the last of three: a batch entered one by one would leave two orders in the
// queue before reaching it.
TEST_P(OrderEntryTest, ABatchIsVerifiedWholeAndCarriesTheFirstID) {
    NewOrderStruct batch[3] = {LimitBuy(1), LimitBuy(2), LimitBuy(3)};
    char ids[3][11] = {};
    PutField(batch[2].OrderType, "Nope");
    // The ids go back through one flat buffer with a slot of 11 characters for each order.
    EXPECT_EQ(rvAddBatchOrder(3, batch, &ids[0][0]), RV_ERR_UNKNOWN_ORDER_TYPE);
    EXPECT_EQ(API()->OrderQ->Count(), 0) << "nothing entered";

    PutField(batch[2].OrderType, "Limit");
    // Text left in the field by the caller must not survive: the first record is blanked and the
    // others get the first order's id.
    for (NewOrderStruct& record : batch) PutField(record.BatchID, "stale");
    const std::string first = Expected(1);
    ASSERT_EQ(rvAddBatchOrder(3, batch, &ids[0][0]), 0);
    EXPECT_EQ(std::string(ids[0]), first);
    EXPECT_STREQ(batch[0].BatchID, "");
    EXPECT_EQ(std::string(batch[1].BatchID), first);
    EXPECT_EQ(std::string(batch[2].BatchID), first);
    EXPECT_EQ(API()->OrderQ->FindOrder(ids[2])->Text(TOrderText::BatchID), first);
    EXPECT_EQ(API()->OrderQ->Count(), 3);
    // A count of 0 succeeds without the pointers being needed, while with a count of 1 a null
    // batch is refused.
    EXPECT_EQ(rvAddBatchOrder(0, nullptr, nullptr), 0);
    EXPECT_EQ(rvAddBatchOrder(1, nullptr, &ids[0][0]), RV_ERR_UNEXPECTED);
}

// One bad level among sound ones is enough to refuse the order before it enters the queue. Once
// that level is corrected, the same record goes through.
TEST_P(OrderEntryTest, ProtectionLevelsAreCheckedAndCarried) {
    NewOrderStruct record = LimitBuy();
    ProtectionStruct protection{};
    PutField(protection.Pr1Price, "98");
    PutField(protection.Pr2Price, "1.2.3");
    PutField(protection.Pr3Price, "99");
    PutField(protection.StPrice, "96");
    PutField(protection.StSteps1, "2");
    PutField(protection.StSteps2, "0.5");
    protection.Pr1Volume = 1;
    char id[11] = {};
    EXPECT_EQ(rvAddProtectionOrder(&record, &protection, id), RV_ERR_INVALID_PRICE);
    EXPECT_EQ(API()->OrderQ->Count(), 0);
    PutField(protection.Pr2Price, "98.5");
    ASSERT_EQ(rvAddProtectionOrder(&record, &protection, id), 0);
    const auto state = API()->OrderQ->FindOrder(id);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->IsProtectionOrder);
    // The level's price is kept as the text that was given, whereas the steps are turned into
    // numbers.
    EXPECT_EQ(state->Text(TOrderText::Pr2Price), "98.5");
    EXPECT_EQ(state->Pr1Volume, 1);
    EXPECT_EQ(state->StSteps2, 0.5);
    // A level that passes the character test but is no number ends the entry.
    PutField(protection.Pr3Price, "-");
    EXPECT_EQ(rvAddProtectionOrder(&record, &protection, id), RV_ERR_UNEXPECTED);
}

TEST_P(OrderEntryTest, TheNamedUserAndTheTriggerTime) {
    NewOrderStruct record = LimitBuy();
    char id[11] = {};
    ASSERT_EQ(rvAddOrderEx(&record, id, "DESK9 "), 0);
    // The trailing blank shows that the name is stored as given, without trimming.
    EXPECT_EQ(API()->OrderQ->FindOrder(id)->Text(TOrderText::UserName), "DESK9 ");
    // The last character is no digit, so the trigger date cannot be read and the order is refused.
    PutField(record.TriggerDate, "3112202x");
    PutField(record.TriggerTime, "120000");
    EXPECT_EQ(rvAddOrder(&record, id), RV_ERR_UNEXPECTED);
}

// The table needs two possible parents: an aggregate order and a plain order that exists in the
// queue but is not an aggregate.
TEST_P(OrderEntryTest, CustomerRequestsNeedAMatchingAggregateParent) {
    AggOrderStruct aggregate{};
    PutField(aggregate.TraderAccount, "ACC1");
    PutField(aggregate.ExchangeName, "Eurex");
    PutField(aggregate.ContractName, "FGBL");
    PutField(aggregate.ContractDate, "MAR26");
    aggregate.BuySell = 'B';
    char parent[11] = {};
    ASSERT_EQ(rvAddAggregateOrder(&aggregate, parent), 0);
    const auto aggState = API()->OrderQ->FindOrder(parent);
    ASSERT_TRUE(aggState && aggState->OrderType);
    EXPECT_EQ(aggState->OrderType->OrderTypeID.load(), otAggregateOrder);
    // The aggregate record names no order type; the library supplies one and marks it as its own
    // creation.
    EXPECT_TRUE(aggState->OrderType->AutoCreated);
    const NewOrderStruct plain = LimitBuy();
    char plainID[11] = {};
    ASSERT_EQ(rvAddOrder(&plain, plainID), 0);

    const auto request = [&](void (*change)(CustRequestStruct&), const std::string& parentID) {
        CustRequestStruct r{};
        PutField(r.TraderAccount, "ACC1");
        PutField(r.ExchangeName, "Eurex");
        PutField(r.ContractName, "FGBL");
        PutField(r.ContractDate, "MAR26");
        r.BuySell = 'B';
        PutField(r.Price, "97.5");
        PutField(r.ParentID, parentID);
        r.Lots = 2;
        // The row's change comes last, so it can override the matching values set above.
        change(r);
        char id[11] = {};
        return rvAddCustRequest(&r, id);
    };
    struct Row {
        const char* name;
        void (*change)(CustRequestStruct&);
        std::string parent;
        int32_t result;
    };
    // A request without a parent is accepted, but a parent that is named must exist, be an
    // aggregate and match the contract. The last row answers with the view-only code, so the
    // account is checked before the parent is compared.
    const Row rows[] = {
        {"matching", [](CustRequestStruct&) {}, parent, 0},
        {"no parent", [](CustRequestStruct&) {}, "", 0},
        {"unknown parent", [](CustRequestStruct&) {}, "999", RV_ERR_INVALID_PARENT},
        {"not an aggregate", [](CustRequestStruct&) {}, plainID, RV_ERR_INVALID_PARENT},
        {"other date", [](CustRequestStruct& r) { PutField(r.ContractDate, "DEC25"); }, parent, RV_ERR_INVALID_PARENT},
        {"other account", [](CustRequestStruct& r) { PutField(r.TraderAccount, "VIEW2"); }, parent,
         RV_ERR_VIEW_ONLY_ACCOUNT},
    };
    for (const Row& row : rows) EXPECT_EQ(request(row.change, row.parent), row.result) << row.name;
}

INSTANTIATE_TEST_SUITE_P(BothDialects, OrderEntryTest, ::testing::Values(PeerDialect::Classic, PeerDialect::FieldList),
                         test::DialectName);
// Its tests rely on ids from the host, so the classic dialect is left out. The tests inherited
// from OrderEntryTest are not run a second time.
INSTANTIATE_TEST_SUITE_P(Quellor, QuellorOrderEntryTest, ::testing::Values(PeerDialect::FieldList), test::DialectName);

// ---- Before the links are up -------------------------------------------------------

class OrderEntryStateTest : public test::InitialisedTest {};

// The state is set by hand and no connection is made, so each step lifts one obstacle and meets
// the next.
TEST_F(OrderEntryStateTest, TheLibraryStateAndTheHostLinkComeFirst) {
    const NewOrderStruct record = LimitBuy();
    char id[11] = {};
    EXPECT_EQ(rvAddOrder(&record, id), RV_ERR_NOT_LOGGED_ON);
    Api().Logon.LoggedOn = true;
    Api().QuellorMode = false;
    EXPECT_EQ(rvAddOrder(&record, id), RV_ERR_HOST_LINK_DOWN);
    EXPECT_EQ(rvAddOrder(&record, id), RV_ERR_HOST_LINK_DOWN);
    // The two calls with the link down each drew a local id before they were refused, while the
    // first call, made before the logon, drew none.
    EXPECT_EQ(Api().OrderIDs.LocalOrderCounter.load(), 2) << "each took an id";
    AggOrderStruct aggregate{};
    // The record is empty, yet the link is what gets reported: it is checked before the fields, as
    // for the customer request below.
    EXPECT_EQ(rvAddAggregateOrder(&aggregate, id), RV_ERR_HOST_LINK_DOWN);
    CustRequestStruct request{};
    EXPECT_EQ(rvAddCustRequest(&request, id), RV_ERR_HOST_LINK_DOWN);
    NewOrderStruct batch[1] = {LimitBuy()};
    EXPECT_EQ(rvAddBatchOrder(1, batch, id), RV_ERR_HOST_LINK_DOWN);
    // The host has no ids to give.
    Api().QuellorMode = true;
    Api().SetOrderIDRequestState(1);
    // The link is still down here, so the id is sought before the link is looked at.
    EXPECT_EQ(rvAddOrder(&record, id), RV_ERR_NO_ORDER_ID);
}

// The null records would be fatal if they were read, so the answers show that the library's state
// is checked first.
TEST(OrderEntryUninitialised, AnswersOneBeforeReadingAnything) {
    char id[11] = {};
    EXPECT_EQ(rvAddOrder(nullptr, id), RV_ERR_NOT_INITIALISED);
    EXPECT_EQ(rvAddBatchOrder(5, nullptr, nullptr), RV_ERR_NOT_INITIALISED);
    EXPECT_EQ(rvAddCustRequest(nullptr, nullptr), RV_ERR_NOT_INITIALISED);
}

}  // namespace
}  // namespace ruvo
