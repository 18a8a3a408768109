// The host's order states in both dialects, built from the test's own tables: what
// the order queue keeps, the events and user messages, and the frames it drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "comms/order_replies.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/fieldslist.h"
#include "model/orderq.h"
#include "model/log.h"
#include "model/refdata.h"
#include "support/order_fixture.h"
#include "support/peer.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

using test::ClassicField;
using test::ClassicLayout;
using test::FieldItems;

// The classic order body, 400 bytes, as the host writes it.
const ClassicLayout kOrderBody{74, 400,
                               {{"Code", 0, 4},          {"ID", 4, 10},          {"ExchangeID", 14, 30},
                                {"User", 44, 10},        {"Account", 54, 20},    {"OrderType", 74, 10},
                                {"Exchange", 87, 10},    {"Commodity", 97, 10},  {"Date", 107, 50},
                                {"Side", 157, 1},        {"Price", 158, 10},     {"Price2", 168, 10},
                                {"Target", 178, 10},     {"Actual", 188, 10},    {"Status", 198, 2},
                                {"Filled", 200, 10},     {"AvgPrice", 210, 10},  {"ClientDate", 220, 8},
                                {"ClientTime", 228, 6},  {"HostDate", 234, 8},   {"HostTime", 242, 6},
                                {"OpenClose", 277, 1},   {"Linked", 281, 10},    {"Reason", 291, 60},
                                {"XRefP", 351, 10},      {"GoodTill", 361, 8},   {"Reference", 375, 25}}};

// Builds a classic frame from a full set of defaults overlaid with the caller's values. ID and
// Status have no default, so a test has to pass them. The code gets a fixed "00" in front, so 73
// becomes "0073" and fills the four-byte Code field; a three-digit code would give five characters
// and no longer fit.
std::string ClassicOrder(int code, std::map<std::string, std::string> values) {
    std::map<std::string, std::string> all = {
        {"Code", "00" + std::to_string(code)}, {"User", "TRADER1"}, {"Account", "ACC1"},
        {"OrderType", "Limit"},                 {"Exchange", "Eurex"}, {"Commodity", "FGBL"},
        {"Date", "DEC25"},                      {"Side", "1"},       {"Price", "97.5"},
        {"Target", "10"},                       {"Actual", "10"},    {"ClientDate", "20251103"},
        {"ClientTime", "101500"},               {"GoodTill", "00010101"}};
    // The caller's value wins over a default of the same name, and a name without a default is
    // added, which is how Status or Filled get into the frame.
    for (auto& [name, value] : values) all[name] = value;
    return test::BuildClassic(kOrderBody, all);
}

// Takes the items through their wire form and back through SetFields, so the tests exercise the
// same parsing as a received body instead of filling the list directly.
TFieldsList Fields(const FieldItems& items) {
    TFieldsList list;
    list.SetFields(test::wire::FieldListBody(items));
    return list;
}

// Builds the items of a field-list order state for one order and status. Entries in `more` replace
// a default in place or are appended at the end, so the leading items keep their positions; the
// download test relies on this when it addresses Flg by index.
FieldItems Update(const std::string& id, int status, FieldItems more = {}) {
    FieldItems items = {{"Msg", "3601"}, {"Flg", "1"},  {"OID", id},      {"TA", "ACC1"},        {"OTy", "Limit"},
                        {"Ex", "Eurex"}, {"C", "FGBL"}, {"CD", "DEC25"},  {"BS", "1"},           {"Pr", "97.5"},
                        {"TLt", "10"},   {"ALt", "10"}, {"Sts", std::to_string(status)}, {"CTX", "20251103101500"},
                        {"HRx", "20251103101501"}};
    // Overlays by linear search because the items are an ordered list, not a map. For example,
    // {"TA", "VIEW2"} overwrites ACC1 where it stands, while {"Seq", "7"} finds no match and goes
    // to the end.
    for (auto& item : more) {
        bool replaced = false;
        for (auto& existing : items) {
            if (existing.first == item.first) {
                existing.second = item.second;
                replaced = true;
            }
        }
        if (!replaced) items.push_back(item);
    }
    return items;
}

// Fixture that feeds frames of both dialects to the order handler and reads the effects back as
// plain strings and status lists. The state under test lives in the shared Api(): its order queue,
// user messages, timeouts and accounts.
class OrderRepliesTest : public test::InitialisedTest {
protected:
    // The base set-up runs first because the remaining steps work on Api(). The initial download
    // is switched off since it holds back events and cancel countdowns. Draining comes last, so
    // that events raised while loading the reference items don't show up in a test's first
    // Events() call.
    void SetUp() override {
        test::InitialisedTest::SetUp();
        SetTraceDepth(kTraceDepth);
        OpenTraceLog();
        test::LoadReferenceItems(Api());
        Api().Logon.InitialDownload = false;
        DrainEvents();
    }
    TOrderQ& Queue() { return *Api().OrderQ; }
    // Makes the state without putting it in the queue, so a test can still set fields such as the
    // client's sent time before calling Store.
    std::shared_ptr<TOrderItem> NewState(const std::string& id, TOrderStatus status) {
        return test::NewOrderState(Api(), id, status);
    }
    // The assertion is fatal for this helper only: a failed Add is reported and returns from here,
    // but the calling test carries on.
    void Store(const std::shared_ptr<TOrderItem>& state) { ASSERT_TRUE(Queue().Add(state)); }
    // Lists the statuses an order has gone through, newest first: a queued order that is then sent
    // reads {osSent, osQueued}. An unknown ID gives an empty list, not a failure.
    std::vector<TOrderStatus> History(const std::string& id) {
        std::vector<TOrderStatus> statuses;
        if (const auto list = Queue().FindOrderList(id, false)) {
            for (const auto& state : list->States()) statuses.push_back(state->Status);
        }
        return statuses;
    }
    std::shared_ptr<TContractItem> Contract(const std::string& e, const std::string& c, const std::string& d) {
        return Api().ContractQ->FindContract(e, c, d);
    }
    // Time stamps are stripped so that Has can compare whole lines for equality.
    std::vector<std::string> TraceLines() const { return test::WithoutTimeStamps(test::SplitLines(TraceLog())); }
    static bool Has(const std::vector<std::string>& lines, const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // Each frame gets a fresh TMOrder, so whatever links one frame to the next has to come from
    // Api() and not from the handler object.
    void Classic(int code, std::map<std::string, std::string> values) {
        TMOrder(Api()).Receive(ClassicOrder(code, std::move(values)));
    }
    void FieldList(const FieldItems& items) { TMOrder(Api()).ReceiveFields(Fields(items)); }
    // The events delivered since the last call: "5 id from 'old' status n seq m", "4 seq".
    std::vector<std::string> Events() { return DrainedEvents(); }
    // Renders each user message as its IsAlert number, a space and its content. Unlike Events(),
    // this reads a snapshot and removes nothing, so messages pile up until a test clears the
    // queue. The cast relies on the queue holding TUserMessage items.
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const auto& item : Api().UserMessageQ->Snapshot()) {
            const auto& message = static_cast<const TUserMessage&>(*item);
            out.push_back(std::to_string(static_cast<int>(message.IsAlert.load())) + " " + message.Content);
        }
        return out;
    }
};

TEST_F(OrderRepliesTest, ClassicStatesReachTheQueueWithTheirFields) {
    // The reason is padded on both sides to show that it is trimmed to "note". Side "2" and
    // OpenClose "C" differ from the usual buy and open, so a handler that ignored them would be
    // noticed.
    Classic(73, {{"ID", "501"}, {"ExchangeID", "EX501"}, {"Status", "3"}, {"Side", "2"}, {"OpenClose", "C"},
                 {"Reason", "  note  "}, {"XRefP", "12"}, {"GoodTill", "20251231"}, {"Reference", "my ref"},
                 {"HostDate", "20251103"}, {"HostTime", "101501"}, {"Filled", "0"}, {"AvgPrice", "0"}});
    const auto state = Queue().FindOrder("501");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->Status, osWorking);
    EXPECT_EQ(state->BuySell, TPurchase::Sell);
    EXPECT_EQ(state->Text(TOrderText::ExchangeID), "EX501");
    EXPECT_EQ(state->DisplayID.Get(), "501");
    EXPECT_EQ(state->OpenOrClose, 'C');
    EXPECT_EQ(state->Text(TOrderText::NonExecReason), "note");
    EXPECT_EQ(state->XRefP, 12);
    EXPECT_EQ(state->Text(TOrderText::GoodTillDate), "20251231");
    EXPECT_EQ(state->Reference(), "my ref");
    EXPECT_EQ(state->Text(TOrderText::EntryDate), "20251103");
    EXPECT_EQ(state->Contract, Contract("Eurex", "FGBL", "DEC25"));
    // For an order's first state the old ID in the event equals the new one; compare the re-keyed
    // order in the next test, which reports 'N5' there.
    EXPECT_EQ(Events(), std::vector<std::string>{"5 501 from '501' status 3 seq 1"});

    // "00010101" is no good-till date; an unknown account or contract drops the frame.
    Classic(73, {{"ID", "502"}, {"Status", "3"}});
    EXPECT_EQ(Queue().FindOrder("502")->Text(TOrderText::GoodTillDate), "");
    Classic(73, {{"ID", "503"}, {"Status", "3"}, {"Account", "NOBODY"}});
    Classic(73, {{"ID", "504"}, {"Status", "3"}, {"Date", "JAN99"}});
    EXPECT_FALSE(Queue().FindOrder("503"));
    EXPECT_FALSE(Queue().FindOrder("504"));
}

// The host's frame names only its own ID, 777, and not the local N5, so the match has to come from
// other fields. The client date and time set on the queued order equal the defaults of
// ClassicOrder.
TEST_F(OrderRepliesTest, AClassicAcknowledgementReKeysTheLocalOrder) {
    Api().QuellorMode = false;
    const auto queued = NewState("N5", osQueued);
    queued->SetText(TOrderText::DateClientSent, "20251103");
    queued->SetText(TOrderText::TimeClientSent, "101500");
    Store(queued);
    // Discards what Store raised, so the later comparison sees the acknowledgement's event alone.
    Events();
    Classic(74, {{"ID", "777"}, {"Status", "2"}});
    EXPECT_EQ(Queue().IndexOfOrder("N5"), -1);
    // The local state moves along with the new ID instead of being lost: the queued state now sits
    // behind the sent one under 777.
    EXPECT_EQ(History("777"), (std::vector<TOrderStatus>{osSent, osQueued}));
    EXPECT_EQ(Events(), std::vector<std::string>{"5 777 from 'N5' status 2 seq 2"});
}

TEST_F(OrderRepliesTest, CancelCountdownOnlyAfterTheDownloadAndOncePerState) {
    // The delay is set to a distinct value so that the countdown read back below can be traced to
    // this setting.
    Api().OrderCancelFailureDelay = 4;
    Store(NewState("601", osWorking));
    Api().Logon.InitialDownload = true;
    Classic(73, {{"ID", "601"}, {"Status", "11"}});
    EXPECT_EQ(Api().CancelTimeouts->Count(), 0);
    Api().Logon.InitialDownload = false;
    // The same frame as during the download; only the flag differs, so the count going from 0 to 1
    // is due to the flag.
    Classic(73, {{"ID", "601"}, {"Status", "11"}});
    EXPECT_EQ(Api().CancelTimeouts->Count(), 1);
    EXPECT_EQ(Queue().FindOrderList("601", false)->State(1)->CancelTimeOut.load(), 4);
    // A cancel-pending state for an order the queue does not hold arms nothing.
    Classic(73, {{"ID", "602"}, {"Status", "11"}});
    EXPECT_EQ(Api().CancelTimeouts->Count(), 1);
}

// Both orders receive the same status 13 with 4 filled, so the outcome depends on the stored state
// alone. The sent order becomes working and the fill of 4 is not taken over; the working order
// gets no new state at all.
TEST_F(OrderRepliesTest, TheOrpiRuleOfTheGEnvironments) {
    Api().Environment = 'G';
    Store(NewState("701", osSent));
    Store(NewState("702", osWorking));
    Classic(73, {{"ID", "701"}, {"Status", "13"}, {"Filled", "4"}});
    Classic(73, {{"ID", "702"}, {"Status", "13"}, {"Filled", "4"}});
    EXPECT_EQ(Queue().FindOrder("701")->Status, osWorking);
    EXPECT_EQ(Queue().FindOrder("701")->Filled, 0);
    EXPECT_EQ(History("702"), std::vector<TOrderStatus>{osWorking}) << "dropped";
}

TEST_F(OrderRepliesTest, ATransferredOrderLeavesTheQueue) {
    const auto sent = NewState("801", osSent);
    Store(sent);
    // Confirms that storing a sent state arms its timeout; without this the later check that the
    // timeout is gone would prove nothing.
    ASSERT_TRUE(Api().SentTimeouts->Contains(sent.get()));
    Events();
    Classic(73, {{"ID", "801"}, {"Status", "20"}});
    EXPECT_FALSE(Queue().FindOrder("801"));
    // The test's own shared pointer keeps the state alive after the queue has let go of it, so its
    // address can still be looked up here.
    EXPECT_FALSE(Api().SentTimeouts->Contains(sent.get()));
    Store(NewState("802", osWorking));
    Events();
    FieldList(Update("802", 20, {{"Txt", "moved to desk 2"}}));
    EXPECT_FALSE(Queue().FindOrder("802"));
    EXPECT_EQ(Events(), (std::vector<std::string>{"5 802 from '' status 20 seq 0", "4 0"}));
    // Messages are not cleared in between, so the single entry also shows that the classic
    // transfer of 801 posted none. The text in Txt arrives as an alert, and its event is the "4 0"
    // above.
    EXPECT_EQ(Messages(), std::vector<std::string>{"1 moved to desk 2"});
}

TEST_F(OrderRepliesTest, FieldListStatesReachTheQueueWithTheirFields) {
    // Present but empty codes fall back to a default: OC to 'O', DFD and PfLv to 'N', RAN to a
    // blank. BgRf is a list split at '|', from which QUOTEID and TIMEOUT are picked and the bare X
    // is passed over. A BtID of "0" counts as no batch.
    FieldList(Update("901", 3, {{"EID", " E9 "}, {"OC", ""}, {"DFD", ""}, {"PfLv", ""}, {"RAN", ""},
                                {"BgRf", "X|QUOTEID=AB12|TIMEOUT=30|"}, {"BtID", "0"}, {"GTD", "20251231000000"},
                                {"EAk", ""}, {"Ref", "0123456789012345678901234567"}, {"Seq", "7"},
                                {"EAc", "ACC-X"}}));
    const auto state = Queue().FindOrder("901");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->Text(TOrderText::ExchangeID), "E9");
    EXPECT_EQ(state->OpenOrClose, 'O');
    EXPECT_EQ(state->DoneForDay, 'N');
    EXPECT_EQ(state->ProfitLevel, 'N');
    EXPECT_EQ(state->Randomise, ' ');
    EXPECT_EQ(state->Text(TOrderText::QuoteID), "AB12");
    EXPECT_EQ(state->TimeOut, 30);
    EXPECT_EQ(state->Text(TOrderText::BatchID), "");
    EXPECT_EQ(state->Text(TOrderText::GoodTillDate), "20251231");
    EXPECT_EQ(state->Text(TOrderText::DateExchangeAcknowledged), "");
    EXPECT_EQ(state->Text(TOrderText::TimeClientSent), "101500");
    // The reference sent has 28 characters and is cut to 25, the width the classic body gives the
    // same field.
    EXPECT_EQ(state->Reference().size(), 25u);
    EXPECT_EQ(state->LastSequence, 7);
    EXPECT_EQ(Api().ContractQ->KeepList.Count(), 1);
    // The exchange's fields that a later state leaves out stay as they were.
    FieldList(Update("901", 7, {{"Fil", "2"}, {"Seq", "8"}}));
    EXPECT_EQ(Queue().FindOrder("901")->Text(TOrderText::ExchangeField), "ACC-X");
}

TEST_F(OrderRepliesTest, RepeatedSequencesAreDropped) {
    struct Row {
        const char* seq;  // nullptr: no Seq field
        bool applied;
    };
    // Against a stored sequence of 7, an equal or lower number is dropped and 8 is applied. A Seq
    // of 0 or no Seq at all is applied too, so neither is treated as an old message.
    const Row rows[] = {{"7", false}, {"6", false}, {"8", true}, {"0", true}, {nullptr, true}};
    for (const Row& row : rows) {
        // Each row starts from a single stored state, so a history size of 2 means applied and 1
        // means dropped.
        Queue().Clear();
        Store(NewState("1001", osWorking));
        Queue().FindOrder("1001")->LastSequence = 7;
        FieldItems extra = {{"Pr", "98"}};
        FieldItems items = Update("1001", 3, extra);
        if (row.seq != nullptr) items.emplace_back("Seq", row.seq);
        FieldList(items);
        EXPECT_EQ(History("1001").size(), row.applied ? 2u : 1u) << (row.seq ? row.seq : "none");
    }
    EXPECT_TRUE(Has(TraceLines(), "Order message previously received.  Order ID : 1001, Sequence : 7"));
}

TEST_F(OrderRepliesTest, ConfirmationsDuringTheDownloadHistoryHiddenDetailsAside) {
    Api().Logon.InitialDownload = true;
    FieldList(Update("1101", 2));
    // The download silences events but not the confirmation, which still reaches the user
    // messages.
    EXPECT_EQ(Messages(), std::vector<std::string>{"0 Order received by host for 1101"});
    EXPECT_TRUE(Events().empty()) << "no events during the download";
    Api().Logon.InitialDownload = false;

    // An amendment history entry goes behind the current state.
    FieldList(Update("1101", 3));
    FieldItems history = Update("1101", 12);
    // Index 1 is Flg in the list made by Update. Reordering its leading items would make this line
    // change another field.
    history[1].second = "3";
    FieldList(history);
    // The amendment lands between the two existing states, so the working state stays at the front
    // as the current one.
    EXPECT_EQ(History("1101"), (std::vector<TOrderStatus>{osWorking, osAmendPending, osSent}));

    // An order detail of the trade report: never the queue, no event, even for a
    // contract nobody knows.
    Events();
    FieldItems detail = Update("1102", 10, {{"Flg", "4"}, {"CD", "JAN99"}});
    FieldList(detail);
    EXPECT_FALSE(Queue().FindOrder("1102"));
    EXPECT_TRUE(Events().empty());
}

TEST_F(OrderRepliesTest, FieldListStatesMoveTheAccountsMarginEntries) {
    struct Step {
        const char* id;
        int status;
        FieldItems more;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::string acc1, view2;  // the order's entries: "status lots/filled"
    };
    // An entry reads status, lots and filled. With 10 lots by default, a part fill of 4 gives "7
    // 10/4", whereas cancelling the balance leaves only what was filled: "6 4/4". The rows use
    // distinct IDs because nothing is cleared between them.
    const Row rows[] = {
        {"working, then part filled", {{"1301", 3, {}}, {"1301", 7, {{"Fil", "4"}}}}, "7 10/4", ""},
        {"cancelled while working", {{"1302", 3, {}}, {"1302", 5, {}}}, "", ""},
        {"rejected", {{"1303", 4, {}}}, "", ""},
        {"balance cancelled: its fills", {{"1304", 6, {{"Fil", "4"}}}}, "6 4/4", ""},
        {"moved to another account", {{"1305", 3, {}}, {"1305", 3, {{"TA", "VIEW2"}}}}, "", "3 10/0"},
    };
    const auto contract = Contract("Eurex", "FGBL", "DEC25");
    // Collects the account's entries for one order and joins them with commas, so a duplicate
    // entry would show up as a mismatch. No list for the contract and no entry for the order both
    // give an empty string.
    const auto entriesOf = [&](const char* account, const std::string& id) {
        std::string out;
        const auto entries = Api().TraderAccountQ->Find(account)->FindMarginOrders(*contract);
        if (!entries) return out;
        for (const TMarginOrderItem& entry : *entries) {
            if (entry.OrderID != id) continue;
            if (!out.empty()) out += ", ";
            out += std::to_string(entry.Status) + ' ' + std::to_string(entry.Lots) + '/' + std::to_string(entry.Filled);
        }
        return out;
    };
    for (const Row& row : rows) {
        // All steps are applied before anything is checked, so the expectations describe the end
        // result, such as the move to VIEW2 having removed the entry from ACC1.
        for (const Step& step : row.steps) FieldList(Update(step.id, step.status, step.more));
        const std::string id = row.steps.front().id;
        EXPECT_EQ(entriesOf("ACC1", id), row.acc1) << row.name;
        EXPECT_EQ(entriesOf("VIEW2", id), row.view2) << row.name;
    }
    // Several orders in the same contract still give one position: the contract is listed once.
    const auto positions = Api().TraderAccountQ->Find("ACC1")->ContractPositions();
    EXPECT_EQ(positions, std::vector<std::shared_ptr<TContractItem>>{contract});
}

TEST_F(OrderRepliesTest, UnknownAccountOrContractDropsTheStateWithItsLine) {
    FieldList(Update("1201", 3, {{"TA", "NOBODY"}}));
    FieldList(Update("1202", 3, {{"CD", "JAN99"}}));
    EXPECT_FALSE(Queue().FindOrder("1201"));
    EXPECT_FALSE(Queue().FindOrder("1202"));
    EXPECT_TRUE(Has(TraceLines(), "No Such Account NOBODY"));
    EXPECT_TRUE(Has(TraceLines(), "No Such Contract Eurex\\FGBL\\JAN99"));
    // An order type the reference data lacks is made.
    FieldList(Update("1203", 3, {{"OTy", "Iceberg9"}}));
    const auto type = Api().OrderTypeQ->FindOrderType("Eurex", "Iceberg9");
    ASSERT_TRUE(type);
    EXPECT_TRUE(type->AutoCreated);
    EXPECT_EQ(type->TicketType, "00");
    EXPECT_EQ(Queue().FindOrder("1203")->OrderType, type);
}

TEST_F(OrderRepliesTest, RejectionAlertsAsATable) {
    Api().NotifyAllMessages = true;
    struct Row {
        const char* name;
        FieldItems extra;
        std::vector<std::string> messages;
    };
    // OSt carries the previous status, here 2, which reads as "Sent" in the text. A leading 1 is a
    // normal alert; a text starting with "*:*:" or the sub-state 16 turns it into 3 with the text
    // unchanged. Without OSt or without Txt there is no message.
    const Row rows[] = {
        {"rejected after sent", {{"OSt", "2"}, {"Txt", "T"}}, {"1 Order ID: 1301 Sent  rejected due to T"}},
        {"suppressed by its text", {{"OSt", "2"}, {"Txt", "*:*:quiet"}},
         {"3 Order ID: 1301 Sent  rejected due to *:*:quiet"}},
        {"suppressed by the sub-state", {{"OSt", "2"}, {"Txt", "T"}, {"SbS", "16"}},
         {"3 Order ID: 1301 Sent  rejected due to T"}},
        {"no previous status", {{"Txt", "T"}}, {}},
        {"no text", {{"OSt", "2"}}, {}},
    };
    for (const Row& row : rows) {
        // The rows share one order ID and messages accumulate, so both queues are emptied before
        // each row.
        Queue().Clear();
        Api().UserMessageQ->Clear();
        Store(NewState("1301", osSent));
        FieldList(Update("1301", 4, row.extra));
        EXPECT_EQ(Messages(), row.messages) << row.name;
    }
    // A request for quotes reads as submitted.
    Queue().Clear();
    Api().UserMessageQ->Clear();
    // The type is registered before the frame arrives, because a type missing from the reference
    // data would be made on the spot without the otRFQ identifier.
    auto rfq = std::make_shared<TOrderTypeItem>();
    rfq->Name = "RFQ";
    rfq->SetExchangeName("Eurex");
    rfq->OrderTypeID = otRFQ;
    Api().OrderTypeQ->Add(rfq);
    FieldList(Update("1302", 4, {{"OTy", "RFQ"}, {"OSt", "2"}, {"Txt", "T"}}));
    EXPECT_EQ(Messages(), std::vector<std::string>{"1 RFQ submitted to Market 1302"});
}

TEST_F(OrderRepliesTest, ConfirmationTextsAndTheirEvent) {
    struct Row {
        TOrderStatus kind;
        const char* text;
    };
    const Row rows[] = {{osSent, "Order received by host for 12345"},
                        {osCancelPending, "Cancellation received by host for order 12345"},
                        {osAmendPending, "Amendment received by host for order 12345"},
                        {osFilled, "Fill received for order 12345"}};
    for (const Row& row : rows) {
        Api().UserMessageQ->Clear();
        SendConfirmMsg(Api(), "12345", row.kind);
        EXPECT_EQ(Messages(), std::vector<std::string>{std::string("0 ") + row.text});
        // Local sequences count down from 0, so they never meet the host's.
        const auto message = std::static_pointer_cast<TUserMessage>(Api().UserMessageQ->Items(0));
        EXPECT_LE(std::stoi(message->Sequence), 0);
    }
    EXPECT_TRUE(Events().empty()) << "only when every message is notified";
    Api().NotifyAllMessages = true;
    SendConfirmMsg(Api(), "12345", osSent);
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(OrderRepliesTest, HostileFramesNeverOverrun) {
    const std::string whole = ClassicOrder(73, {{"ID", "1401"}, {"Status", "3"}});
    // Feeds prefixes of a valid frame, starting with the empty one and growing by 37 bytes, so the
    // cuts fall at varied places within the fields. There is no expectation on the result; the
    // point is that Receive returns.
    for (std::size_t cut = 0; cut < whole.size(); cut += 37) TMOrder(Api()).Receive(whole.substr(0, cut));
    // Unreadable values do not drop the frame: the order is stored with an illegal status and
    // side, and the non-numeric target becomes 0.
    Classic(73, {{"ID", "1402"}, {"Status", "99"}, {"Side", "9"}, {"Target", "x"}});
    const auto odd = Queue().FindOrder("1402");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->Status, osIllegal);
    EXPECT_EQ(odd->BuySell, TPurchase::Illegal);
    EXPECT_EQ(odd->TargetLots, 0);
    FieldList({{"Msg", "3601"}, {"Flg", "1"}});
    // QUOTEID without '=' yields no quote ID, and the status is the largest signed 32-bit value.
    // The lookup below dereferences its result directly, so it also depends on the order having
    // been queued despite these values.
    FieldList(Update("1403", 3, {{"BgRf", "QUOTEID"}, {"BS", "-1"}, {"Sts", "2147483647"}}));
    EXPECT_EQ(Queue().FindOrder("1403")->Text(TOrderText::QuoteID), "");
}

}  // namespace
}  // namespace ruvo
