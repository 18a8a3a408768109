// The order queue: reconciliation of each new state with its order's history, the
// failure countdown entries, matching of host confirmations to local orders, the id
// index, the cache section, and the queue under several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "support/order_fixture.h"

namespace ruvo {
namespace {

// The few values the reconciliation tests vary. The defaults describe an untouched order of 10
// lots at 97.5, so a row names only what differs: {osPart, 10, 10, 4} is that order with 4 lots
// filled.
struct Shape {
    TOrderStatus status;
    int32_t target = 10, actual = 10, filled = 0;
    double price = 97.5;
};

// What Add does with a new state. Stored puts it in front as the current state, Hidden puts it
// behind the current one, and Refused leaves it out of the history. Add returns true for the first
// two and false only for the last.
enum class Kept { Stored, Hidden, Refused };

// Tests either prepare a history with Seed, which goes straight to the list, or send states
// through the queue so that they are reconciled. LinesSince then shows which trace lines that
// produced, and SaveSection and LoadSection carry the queue through its stream form.
class OrderQTest : public test::OrderQueueTest {
protected:
    std::shared_ptr<TOrderItem> Make(const std::string& id, const Shape& s) {
        return NewState(id, s.status, s.target, s.actual, s.filled, s.price);
    }
    // A history as it stands, oldest first, without reconciling it.
    void Seed(const std::string& id, const std::vector<Shape>& oldestFirst) {
        // The `true` creates the list if there is none, so an empty history still leaves an empty
        // list behind. Each Add puts its state in front, so the last shape becomes the current
        // state. Going past the queue's own Add also means that no countdown entry is made.
        const auto list = Queue().FindOrderList(id, true);
        for (const Shape& s : oldestFirst) list->Add(Make(id, s));
    }
    // The trace lines written from now on.
    std::vector<std::string> LinesSince(std::size_t& mark) {
        const auto lines = TraceLines();
        // The min keeps the start inside the vector when the trace holds fewer lines than the mark
        // remembers.
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines.size())),
                                       lines.end());
        // Moving the mark makes the next call return only lines written after this one. Calling it
        // and dropping the result is how a test skips the lines of its own preparation.
        mark = lines.size();
        return fresh;
    }
    // Matches whole lines, not parts of them.
    static bool Has(const std::vector<std::string>& lines, const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // The queue's section behind one byte, as it stands inside the cache file (never
    // at the stream's start, so without the magic).
    std::string SaveSection() {
        TStreamWriter writer;
        writer.WriteByte(1);
        Queue().SaveToStream(writer);
        return writer.Take();
    }
    void LoadSection(std::string_view data) {
        TStreamReader reader(data);
        // Steps over the leading byte that SaveSection wrote, so the section again starts away
        // from the stream's beginning. The bytes must come from SaveSection or have the same form.
        reader.ReadByte();
        Queue().LoadFromStream(reader, true);
        EXPECT_EQ(reader.Remaining(), 0u);
    }
};

// ---- Reconciliation ----------------------------------------------------------------

TEST_F(OrderQTest, EveryOutcomeOfTheReconciliation) {
    struct Row {
        const char* name;
        std::vector<Shape> history;  // oldest first
        Shape incoming;
        bool quellor;
        Kept kept;
        std::vector<TOrderStatus> after;  // newest first
        std::vector<std::string> lines;   // in this order
        bool replay;                      // the order counts as settled
        // Lines that must not appear, for rows whose point is a step not taken. The default lets
        // the other rows leave it out.
        std::vector<std::string> absent = {};
    };
    // Row names are the numbers of the trace steps a row goes through. Fill volumes decide several
    // outcomes: in 21 the history holds an ORPI fill of 10 against the incoming 6, so the new
    // state is hidden, while in 19 20 it holds 4 against 10, so the ORPI entry gives way to the
    // new state. Rows 8 AP and 8 Quellor have the same history and the same report at a new price,
    // and differ only in the mode.
    const Row rows[] = {
        {"1", {{osFilled, 10, 10, 10}}, {osCancelled}, true, Kept::Stored, {osCancelled, osFilled},
         {"... 1 - C or BC, already filled, ignore"}, true},
        {"2", {{osWorking}}, {osCancelled, 5, 5, 5}, true, Kept::Stored, {osCancelled, osWorking},
         {"... 2 - cancel confirmation"}, true},
        {"3", {{osWorking, 10, 10, 3}}, {osCancelled, 8, 6, 0}, true, Kept::Stored, {osCancelPending, osWorking},
         {"... 3 - mid-cancel, -> cancel pending"}, false},
        {"4", {{osCancelled}}, {osBalCancelled, 10, 8, 0}, true, Kept::Stored, {osBalCancelled, osCancelled},
         {"... 4 - odd *** accept as is"}, true},
        {"5 7", {{osSent}}, {osWorking}, true, Kept::Stored, {osWorking, osSent},
         {"... 5 - rcv working/part", "... 7 - rcvd working", "... 12 - at least 1 prev"}, true},
        {"6", {{osSent}}, {osPart, 10, 10, 4}, true, Kept::Stored, {osPart, osSent},
         {"... 5 - rcv working/part", "... 6 - rcvd part, skip working"}, true},
        {"8 CP", {{osCancelPending}}, {osWorking, 10, 8, 0}, false, Kept::Stored,
         {osCancelPending, osCancelPending}, {"... 7 - rcvd working", "... 8 - -> CP"}, false},
        {"8 AP", {{osWorking}}, {osWorking, 10, 10, 0, 98.0}, false, Kept::Stored, {osAmendPending, osWorking},
         {"... 7 - rcvd working", "... 8 - -> AP"}, false},
        {"8 Quellor", {{osWorking}}, {osWorking, 10, 10, 0, 98.0}, true, Kept::Stored, {osWorking, osWorking},
         {"... 7 - rcvd working"}, true, {"... 8 - -> AP"}},
        {"9", {{osPart, 10, 10, 4}}, {osPart, 10, 10, 4}, true, Kept::Stored, {osPart, osWorking},
         {"... 9 LastOrder -> W"}, true},
        {"10 11", {{osWorking}, {osAmendPending}}, {osWorking, 10, 8, 0}, true, Kept::Stored,
         {osAmendPending, osAmendPending, osWorking},
         {"... 10 - got 2 prev states", "... 11 -> ap ", "... 12 - at least 1 prev", ".. 13 - prev was working"},
         false},
        {"14", {{osAmendPending}}, {osPart, 10, 10, 3}, true, Kept::Stored, {osPart, osAmendPending},
         {".. 13 - prev was working", "... 14 - part filled"}, true},
        {"15", {{osAmendPending}}, {osWorking}, true, Kept::Stored, {osWorking, osAmendPending},
         {".. 13 - prev was working", "... 15 - no fills, working"}, true},
        {"16", {}, {osSent}, true, Kept::Stored, {osSent}, {"... 16 - order conf"}, false, {"... 17 - got prev"}},
        {"17 18", {{osAmendPending}}, {osSent}, true, Kept::Stored, {osAmendPending, osAmendPending},
         {"... 16 - order conf", "... 17 - got prev", "... 18 - must be amending"}, false},
        {"19 20", {{osORPIFilled, 10, 10, 4}}, {osFilled, 10, 10, 10}, true, Kept::Stored, {osFilled},
         {"... 19 found orpi-filled item", "... 20 reset any orpi-filled to filled"}, true},
        {"20 two", {{osORPIFilled, 10, 10, 2}, {osORPIFilled, 10, 10, 4}}, {osFilled, 10, 10, 10}, true,
         Kept::Stored, {osFilled, osFilled}, {"... 20 reset any orpi-filled to filled"}, true},
        {"21", {{osORPIFilled, 10, 10, 10}, {osWorking}}, {osFilled, 10, 10, 6}, true, Kept::Hidden,
         {osWorking, osORPIFilled, osORPIFilled},
         {"... 19 found orpi-filled item", "... 21 hide new as an orpi-fill"}, false},
        {"23 24", {{osORPIPart, 10, 10, 3}}, {osPart, 10, 10, 5}, true, Kept::Stored, {osPart},
         {"... 23 got a prev orpi-part-filled", "... 24 reset to part-filled"}, true},
        {"25", {{osORPIPart, 10, 10, 6}, {osWorking}}, {osPart, 10, 10, 4}, true, Kept::Hidden,
         {osWorking, osORPIPart, osORPIPart},
         {"... 23 got a prev orpi-part-filled", "... 25 hide new as a orpi-part-fill"}, false},
        {"27", {{osFilled, 10, 10, 10}}, {osORPIPart, 10, 8, 4}, true, Kept::Refused, {osFilled},
         {"... 27 already got later status, ignore"}, false},
        {"28", {{osPart, 10, 10, 6}}, {osORPIFilled, 10, 10, 4}, true, Kept::Refused, {osPart},
         {"... 28 already got prev higher vol, ignore"}, false},
    };
    std::size_t mark = 0;
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets an id of its own, from 1001 up, so that no row sees the history left by an
        // earlier one.
        const std::string id = platform::FormatInt(1000 + ++n);
        Api().QuellorMode = row.quellor;
        Seed(id, row.history);
        const auto current = Queue().FindOrder(id);
        // Seed made no countdown entry, so one is added by hand. Whether it is still there after
        // Add is checked at the end of the row. The history may be empty, and then there is no
        // current state to add.
        if (current) Api().SentTimeouts->Add(current);
        replays.clear();
        // Drops the lines written so far, so that the checks below see only what Add traces.
        LinesSince(mark);

        const auto state = Make(id, row.incoming);
        EXPECT_EQ(Queue().Add(state), row.kept != Kept::Refused);
        EXPECT_EQ(History(id), row.after);
        const auto lines = LinesSince(mark);
        EXPECT_TRUE(test::ContainsInOrder(lines, row.lines));
        for (const std::string& line : row.absent) EXPECT_FALSE(Has(lines, line)) << line;
        // Compares the whole list, so a replay that runs twice or for another order fails as well.
        EXPECT_EQ(replays, row.replay ? std::vector<std::string>{id} : std::vector<std::string>{});

        // Where the new state went: in front, behind the current state, or nowhere.
        const auto states = Queue().FindOrderList(id, false)->States();
        // Looks for the same object, not an equal one. A state that is not found gives the size of
        // the history as its position, which is what the refused rows expect.
        const auto at = std::find(states.begin(), states.end(), state) - states.begin();
        EXPECT_EQ(at, row.kept == Kept::Stored   ? 0
                      : row.kept == Kept::Hidden ? 1
                                                 : static_cast<std::ptrdiff_t>(states.size()));
        // Only a stored state settles the countdowns of its order.
        if (current && current->Status != osORPIFilled) {
            EXPECT_EQ(Api().SentTimeouts->Contains(current.get()), row.kept != Kept::Stored);
        }
    }
    // The hidden and refused rows left their current states in this list, as the check above
    // requires, so it is emptied by hand.
    Api().SentTimeouts->Clear();
}

TEST_F(OrderQTest, ReconciliationCopiesAndChangesWhatTheRowsSay) {
    // 3: the cancel report takes the current state's lots and fills.
    Seed("1", {{osWorking, 10, 10, 3}});
    // The report comes with 8, 6 and 0 and leaves with 10, 10 and 3: Add writes the current
    // state's figures into the incoming object itself, which the caller still holds.
    const auto cancel = Make("1", {osCancelled, 8, 6, 0});
    Store(cancel);
    EXPECT_EQ(cancel->TargetLots, 10);
    EXPECT_EQ(cancel->ActualLots, 10);
    EXPECT_EQ(cancel->Filled, 3);

    // 9: the stored part-filled state becomes working without fills and takes the
    // exchange's acknowledgement.
    Seed("2", {{osPart, 10, 10, 4}});
    // Kept from before the store, because the older state is changed in place and no longer stands
    // in front afterwards.
    const auto before = Queue().FindOrder("2");
    const auto part = Make("2", {osPart, 10, 10, 4});
    part->SetText(TOrderText::ExchangeID, "X9");
    part->SetText(TOrderText::TimeExchangeAcknowledged, "101501");
    Store(part);
    EXPECT_EQ(before->Status, osWorking);
    EXPECT_EQ(before->Filled, 0);
    EXPECT_EQ(before->Text(TOrderText::ExchangeID), "X9");
    EXPECT_EQ(before->Text(TOrderText::TimeExchangeAcknowledged), "101501");

    // 27: a refused out-of-order report has its target set to its actual lots.
    Seed("3", {{osFilled, 10, 10, 10}});
    const auto late = Make("3", {osORPIPart, 10, 8, 4});
    // Calls Add directly because the answer is expected to be false. The target still changes from
    // 10 to 8 on the refused object, so a refusal does not mean an untouched argument.
    EXPECT_FALSE(Queue().Add(late));
    EXPECT_EQ(late->TargetLots, 8);
}

TEST_F(OrderQTest, StatesCarryEntryTimesCrossReferenceAndFillCountForward) {
    const auto first = Make("7", {osWorking});
    // The blanks around both values show that entry date and time are trimmed when they are taken
    // from the host's receipt time.
    first->SetText(TOrderText::DateHostReceived, " 20251103 ");
    first->SetText(TOrderText::TimeHostReceived, "101502 ");
    first->XRef = 42;
    Store(first);
    EXPECT_EQ(first->Text(TOrderText::EntryDate), "20251103");
    EXPECT_EQ(first->Text(TOrderText::EntryTime), "101502");
    EXPECT_EQ(first->NoOfFills, 0);
    Queue().IncFillCount("7");
    // An id without a list has to pass without effect.
    Queue().IncFillCount("unknown");

    // The second state brings its own host date and cross reference, 20251104 and 5, and both lose
    // to what the order already has, 20251103 and 42. The fill count of 1 comes from the single
    // counted IncFillCount above.
    const auto second = Make("7", {osPart, 10, 10, 2});
    second->SetText(TOrderText::DateHostReceived, "20251104");
    second->XRef = 5;
    Store(second);
    EXPECT_EQ(second->Text(TOrderText::EntryDate), "20251103");
    EXPECT_EQ(second->XRef, 42);
    EXPECT_EQ(second->NoOfFills, 1);
    // The number counts the states of the order from 1, so the second one gets 2.
    EXPECT_EQ(second->OFSeqNumber, 2);
    EXPECT_GT(second->UpdateSequence, first->UpdateSequence);
}

// The margin is unfilled lots times margin per lot, divided by the rate: (10 - 4) * 2500 / 1 =
// 15000 for FGBL and 3 * 1800 / 0.92, about 5869.57, for ZN. A filled or cancelled state needs
// none, even where its figures leave lots open.
TEST_F(OrderQTest, MarginIsTheUnfilledLotsConvertedByTheCurrencyRate) {
    struct Case {
        const char* exchange;
        const char* commodity;
        const char* date;
        Shape shape;
        double margin;
    };
    // FGBL DEC25 2500 a lot in EUR at 1; ZN DEC25 1800 in USD at 0.92.
    const Case cases[] = {
        {"Eurex", "FGBL", "DEC25", {osWorking, 10, 10, 4}, 2500.0 * 6},
        {"CBOT", "ZN", "DEC25", {osWorking, 3, 3, 0}, 1800.0 * 3 / 0.92},
        {"Eurex", "FGBL", "DEC25", {osFilled, 10, 10, 4}, 0},
        {"Eurex", "FGBL", "DEC25", {osCancelled, 10, 10, 0}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const auto state = Make(platform::FormatInt(300 + ++n), c.shape);
        state->Contract = Contract(c.exchange, c.commodity, c.date);
        // A value that none of the cases expects, so that a result of 0 shows the margin was set
        // and not merely left alone.
        state->MarginRequired = 123;
        Store(state);
        EXPECT_DOUBLE_EQ(state->MarginRequired, c.margin) << c.commodity << " " << n;
    }
    // A commodity without a currency has no rate: no margin.
    Contract("Eurex", "FGBL", "DEC25")->Commodity()->Currency.Set("");
    const auto state = Make("399", {osWorking});
    Store(state);
    // The currency was cleared on the commodity object that the earlier FGBL orders use too. Their
    // margins are still counted in the sum below, so that sum does not depend on the currency as
    // it is now.
    EXPECT_EQ(state->MarginRequired, 0);

    // The live orders of an account, by its exact trimmed name.
    EXPECT_DOUBLE_EQ(Queue().GetOpenOrderMargin(" ACC1 "), 2500.0 * 6 + 1800.0 * 3 / 0.92);
    // The blanks around ACC1 were trimmed, but upper and lower case count as different, so this
    // name has no orders.
    EXPECT_EQ(Queue().GetOpenOrderMargin("acc1"), 0);
}

TEST_F(OrderQTest, HooksSeeAnAccountChangeAndASettledAmendment) {
    Store(Make("11", {osWorking}));
    const auto moved = Make("11", {osWorking});
    // The order's previous state is on the account NewState gave it, so this store is the change
    // the hook has to report.
    moved->SetTraderAccountName("VIEW2");
    Store(moved);
    EXPECT_EQ(accountChanges, 1);

    Api().Logon.InitialDownload = true;
    // This state is on the first account again while the current one is on VIEW2. That is a change
    // as well, but it is not reported while the download flag is set.
    const auto back = Make("11", {osWorking});
    Store(back);
    EXPECT_EQ(accountChanges, 1) << "the download brings accounts as they are";
    // Reset so that the amendment below is handled as in normal running.
    Api().Logon.InitialDownload = false;

    Seed("12", {{osAmendPending}});
    Store(Make("12", {osWorking}));
    EXPECT_EQ(amendsSettled, 1);
}

TEST_F(OrderQTest, ReplaysRunOnceTheOutermostHolderReleasesTheQueue) {
    Seed("21", {{osAmendPending}});
    // The stores below take place on the thread that already holds the lock, so the lock has to
    // allow nested use. Releasing an inner hold must not start the replays; only the last Unlock
    // does.
    Queue().Lock();
    Store(Make("21", {osWorking}));
    Store(Make("22", {osQueued}));
    EXPECT_TRUE(replays.empty());
    Queue().Unlock();
    // Only order 21 is replayed: its pending amendment was answered by a working state, while 22
    // is merely queued.
    EXPECT_EQ(replays, std::vector<std::string>{"21"});
}

TEST_F(OrderQTest, ASecondQueuedStateWithoutAnIDIsRefused) {
    EXPECT_TRUE(Queue().Add(Make("", {osQueued})));
    // Two blanks trim to the empty id, so this is a second state for the same unnumbered order.
    EXPECT_FALSE(Queue().Add(Make("  ", {osQueued})));
    EXPECT_EQ(Queue().Count(), 1);
}

TEST_F(OrderQTest, ListOperations) {
    const auto list = Queue().FindOrderList("31", true);
    list->Add(Make("31", {osQueued, 4}));
    list->Add(Make("31", {osCancelled, 0}));
    list->AddHidden(Make("31", {osORPIFilled}));
    // The answer is 4, the target of the queued state, although the state in front is cancelled
    // with a target of 0.
    EXPECT_EQ(list->WorkingLots(), 4);
    EXPECT_EQ(list->FindOldestStatus(osQueued)->TargetLots, 4);
    EXPECT_FALSE(list->FindOldestStatus(osFilled));
    // The list already has a current state, so the hidden one goes behind it, to position 1. It
    // still gets sequence number 3 as the third state added: the number follows the order of
    // arrival, not the position.
    EXPECT_EQ(list->State(1)->Status, osORPIFilled);
    EXPECT_EQ(list->State(1)->OFSeqNumber, 3);
    // A plain Add ends the list's time as a new list. The list below receives hidden states only
    // and so stays new, which is why its latest hidden state becomes the current one.
    EXPECT_FALSE(list->NewList);

    // A new list keeps every hidden state in front.
    const auto fresh = Queue().FindOrderList("32", true);
    fresh->AddHidden(Make("32", {osWorking}));
    fresh->AddHidden(Make("32", {osSent}));
    EXPECT_TRUE(fresh->NewList);
    EXPECT_EQ(fresh->Current()->Status, osSent);

    // A non-numeric linked order leaves the list's link alone.
    const auto linked = Make("33", {osWorking});
    linked->SetText(TOrderText::LinkedOrder, " 31 ");
    Store(linked);
    const auto other = Make("33", {osWorking});
    other->SetText(TOrderText::LinkedOrder, "ABC");
    Store(other);
    // The first state's " 31 " was trimmed and taken over. "ABC" is not a number, so the later
    // state did not replace it.
    EXPECT_EQ(Queue().FindOrderList("33", false)->LinkedOrderID, "31");
}

TEST_F(OrderQTest, DumpOrderWritesNineLines) {
    const auto state = Make("101", {osPart, 10, 8, 2, 97.25});
    state->XRef = 3;
    state->XRefP = -4;
    // The lines are joined by CR LF with none after the last. The status is written by name, but
    // the side by its ordinal.
    EXPECT_EQ(TOrderQ::DumpOrder(*state),
              "   id:         101\r\n   Status:     osPart\r\n   BuySell:    1\r\n   ActualLots: 8\r\n"
              "   TargetLots: 10\r\n   Filled:     2\r\n   Price:      97.25\r\n   Xref:       3\r\n"
              "   Xrefp:      -4");
}

// ---- Failure countdown entries -----------------------------------------------------

TEST_F(OrderQTest, QueuedAndSentStatesEnterTheirCountdownsAndTheNextStateRemovesThem) {
    // Two different delays, so that a countdown started from the wrong setting would show.
    Api().OrderQueuedFailureDelay = 7;
    Api().OrderSentFailureDelay = 9;
    const auto queued = Make("41", {osQueued});
    Store(queued);
    EXPECT_TRUE(Api().QueuedTimeouts->Contains(queued.get()));
    EXPECT_EQ(queued->QueuedTimeOut.load(), 7);

    const auto sent = Make("41", {osSent});
    Store(sent);
    // Storing the sent state takes the order's older entry out of the queued list and enters the
    // new state in the sent list, so an order waits in one of the two at a time.
    EXPECT_FALSE(Api().QueuedTimeouts->Contains(queued.get()));
    EXPECT_TRUE(Api().SentTimeouts->Contains(sent.get()));
    EXPECT_EQ(sent->SentTimeOut.load(), 9);

    Store(Make("41", {osWorking}));
    EXPECT_EQ(Api().SentTimeouts->Count(), 0);
    EXPECT_EQ(Api().QueuedTimeouts->Count(), 0);
}

TEST_F(OrderQTest, ACountdownFiresOnItsLastTickAndLeaves) {
    // The list is told by a pointer to member which of a state's counters it runs down. The same
    // class can therefore serve different countdowns, each with its own field.
    TOrderTimeouts timeouts(&TOrderItem::SentTimeOut);
    const auto a = Make("51", {osSent});
    const auto b = Make("52", {osSent});
    a->SentTimeOut = 3;
    b->SentTimeOut = 0;
    timeouts.Add(a);
    timeouts.Add(b);
    timeouts.Add(a);
    EXPECT_EQ(timeouts.Count(), 2) << "one entry per state";
    // The counter of 0 fires on the first tick. The counter of 3 goes to 2, then 1, then 0, and
    // fires on the third, so the second tick returns nothing. Fired entries leave the list by
    // themselves.
    EXPECT_EQ(timeouts.CountDown(), std::vector<std::string>{"52"});
    EXPECT_EQ(timeouts.CountDown(), std::vector<std::string>{});
    EXPECT_EQ(timeouts.CountDown(), std::vector<std::string>{"51"});
    EXPECT_EQ(timeouts.Count(), 0);
}

TEST_F(OrderQTest, ACountdownListReusesTheEntriesThatLeftIt) {
    TOrderTimeouts timeouts(&TOrderItem::SentTimeOut);
    const auto a = Make("71", {osSent});
    const auto b = Make("71", {osSent});
    timeouts.Add(a);
    timeouts.Add(b);
    // Both states have the id 71, and one call takes out both entries.
    timeouts.RemoveID("71");
    EXPECT_EQ(timeouts.Count(), 0);
    // Only the test's own pointer is left. An entry that was kept for reuse but still held its
    // state would keep the state alive and show a count of 2.
    EXPECT_EQ(a.use_count(), 1) << "a removed entry lets its state go";

    // The next entries take the nodes the old ones left, under their own ids.
    const auto c = Make("72", {osSent});
    const auto d = Make("74", {osSent});
    c->SentTimeOut = 1;
    d->SentTimeOut = 2;
    timeouts.Add(c);
    timeouts.Add(d);
    EXPECT_FALSE(timeouts.Contains(a.get()));
    EXPECT_TRUE(timeouts.Contains(c.get()));
    // Moves the entry of this one state to another id. Removing 72 then finds nothing, and the
    // tick reports 73, the id of the entry.
    timeouts.Rekey(c.get(), "73");
    timeouts.RemoveID("72");
    EXPECT_TRUE(timeouts.Contains(c.get())) << "the entry left its old id";
    // The counter of 1 reaches 0 on this tick and fires. The other state goes from 2 to 1 and
    // stays in the list until Clear.
    EXPECT_EQ(timeouts.CountDown(), std::vector<std::string>{"73"});
    timeouts.Add(a);
    timeouts.Clear();
    EXPECT_EQ(timeouts.Count(), 0);
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(d.use_count(), 1);
    b->SentTimeOut = 0;
    timeouts.Add(b);
    EXPECT_EQ(timeouts.CountDown(), std::vector<std::string>{"71"}) << "after emptying, entries count down again";
}

TEST_F(OrderQTest, EveryCancelEntryOfAnOrderGoesWithItsAnswer) {
    const auto a = Make("61", {osCancelPending});
    const auto b = Make("61", {osCancelPending});
    // These states are never stored in the queue. Their entries can be found only by order id,
    // which is how an answer to the order removes both of them.
    Api().CancelTimeouts->Add(a);
    Api().CancelTimeouts->Add(b);
    Api().CancelTimeouts->Add(Make("62", {osCancelPending}));
    Store(Make("61", {osWorking}));
    EXPECT_EQ(Api().CancelTimeouts->Count(), 3) << "a working order still waits for its cancel reply";
    Store(Make("61", {osCancelled}));
    // The cancelled state answers the request, so both entries of 61 go and the one of 62 stays.
    EXPECT_EQ(Api().CancelTimeouts->Count(), 1);
}

TEST_F(OrderQTest, EntriesFollowReKeyingAndLeaveWithTheirStates) {
    Api().OrderQueuedFailureDelay = 5;
    const auto queued = Make("N1", {osQueued});
    Store(queued);
    // Re-keying has to reach three places: the state's id, its display id and its countdown entry.
    // If the entry stayed under N1, the sent state stored as 501 below would not remove it, and
    // the order would later be reported as failed.
    Queue().SetOrderID(*Queue().FindOrderList("N1", false), "501");
    EXPECT_EQ(queued->ID.Get(), "501");
    EXPECT_EQ(queued->DisplayID.Get(), "501");
    EXPECT_EQ(Api().QueuedTimeouts->CountDown(), std::vector<std::string>{}) << "5 -> 4";
    Store(Make("501", {osSent}));
    EXPECT_FALSE(Api().QueuedTimeouts->Contains(queued.get()));

    // A list taken out of the queue takes its entries along; emptying takes all.
    const auto other = Make("502", {osSent});
    Store(other);
    // The list leaves the queue, so no later state could settle its countdown. The entry has to go
    // at the same moment.
    ASSERT_TRUE(Queue().ExtractOrder("502"));
    EXPECT_FALSE(Api().SentTimeouts->Contains(other.get()));
    Store(Make("503", {osSent}));
    // Not stored in the queue, so Clear has to empty the countdown lists themselves and not only
    // remove the entries of the states it drops.
    Api().CancelTimeouts->Add(Make("503", {osCancelPending}));
    Queue().Clear();
    EXPECT_EQ(Api().SentTimeouts->Count() + Api().CancelTimeouts->Count() + Api().QueuedTimeouts->Count(), 0);
}

// ---- Matching host confirmations to local orders -------------------------------------

TEST_F(OrderQTest, MatchQueuedOrderAsATable) {
    struct Row {
        const char* name;
        const char* hostID;
        // A plain function pointer, so the lambdas in the table cannot capture. What they need
        // beyond the host's state comes in through `api`.
        void (*change)(TOrderItem& host, TClassAPI& api);
        bool matched;
        const char* localID = "N1";
        TOrderStatus localStatus = osQueued;
    };
    // Local and host state start out alike, so each refused row after the first four matches
    // differs in one respect, and that respect alone has to prevent the match. The second price
    // shows the limit: a difference of 0.9e-8 still matches, and 1e-8 does not. Lists under N and
    // S count as local; one under Z does not.
    const Row rows[] = {
        {"equal", "101", [](TOrderItem&, TClassAPI&) {}, true},
        {"second price within 1e-8", "101", [](TOrderItem& h, TClassAPI&) { h.Price2 = 0.9e-8; }, true},
        {"blanks around the times", "101",
         [](TOrderItem& h, TClassAPI&) { h.SetText(TOrderText::TimeClientSent, " 101500 "); }, true},
        {"a released held order", "101", [](TOrderItem&, TClassAPI&) {}, true, "S2"},
        {"not queued", "101", [](TOrderItem&, TClassAPI&) {}, false, "N1", osSent},
        {"lots", "101", [](TOrderItem& h, TClassAPI&) { h.TargetLots = 11; }, false},
        {"second price 1e-8 off", "101", [](TOrderItem& h, TClassAPI&) { h.Price2 = 1e-8; }, false},
        {"price", "101", [](TOrderItem& h, TClassAPI&) { h.Price += 0.5; }, false},
        {"side", "101", [](TOrderItem& h, TClassAPI&) { h.BuySell = TPurchase::Sell; }, false},
        {"date", "101", [](TOrderItem& h, TClassAPI&) { h.SetText(TOrderText::DateClientSent, "20251104"); },
         false},
        {"time", "101", [](TOrderItem& h, TClassAPI&) { h.SetText(TOrderText::TimeClientSent, "101501"); },
         false},
        {"contract", "101",
         [](TOrderItem& h, TClassAPI& api) { h.Contract = api.ContractQ->FindContract("Eurex", "FGBL", "MAR26"); },
         false},
        {"order type", "101",
         [](TOrderItem& h, TClassAPI& api) { h.OrderType = api.OrderTypeQ->FindOrderType("Eurex", "Market"); },
         false},
        {"linked order", "101", [](TOrderItem& h, TClassAPI&) { h.SetText(TOrderText::LinkedOrder, "9"); },
         false},
        {"second cross reference", "101", [](TOrderItem& h, TClassAPI&) { h.XRefP = 1; }, false},
        {"account", "101", [](TOrderItem& h, TClassAPI&) { h.SetTraderAccountName("VIEW2"); }, false},
        {"a host-numbered list is not local", "101", [](TOrderItem&, TClassAPI&) {}, false, "Z7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Queue().Clear();
        // A list that sorts before the local one, so that the local order stands at index 1, the
        // position the trace line and the last check name.
        Seed("55", {{osWorking}});
        Seed(row.localID, {{row.localStatus}});
        const auto host = Make(row.hostID, {osSent});
        row.change(*host, Api());
        std::size_t mark = TraceLines().size();

        const std::string answer = Queue().MatchQueuedOrder(*host);
        const auto lines = LinesSince(mark);
        const std::string tried = std::string("Trying to Match 101 : ") + row.localID;
        if (row.matched) {
            // On a match the answer is the id the order had locally, while the list itself now has
            // the host's id. The caller learns the old name from the return value only.
            EXPECT_EQ(answer, row.localID);
            EXPECT_TRUE(Has(lines, tried + ": Matched to " + row.localID + " at Index 1"));
            EXPECT_EQ(Queue().IndexOfOrder(row.localID), -1);
            const auto list = Queue().FindOrderList("101", false);
            ASSERT_TRUE(list);
            EXPECT_EQ(list->Current()->ID.Get(), "101");
            EXPECT_EQ(list->Current()->DisplayID.Get(), "101");
            // 101 sorts before 55, so the re-keyed list has to move from index 1 to the front. A
            // list renamed without moving would break searches that rely on the key order.
            EXPECT_EQ(Queue().KeyAt(Queue().IndexOfOrder("101")), "101") << "back in key order";
        } else {
            // Without a match the host's own id comes back, so the caller always receives an id to
            // go on with.
            EXPECT_EQ(answer, "101");
            EXPECT_TRUE(Has(lines, tried + ": Not matched"));
            EXPECT_EQ(Queue().IndexOfOrder(row.localID), 1);
        }
    }
}

TEST_F(OrderQTest, MatchLeavesUnnumberedStatesAndTakenIDsAlone) {
    Seed("N1", {{osQueued}});
    // A host state whose own id is local or empty brings no host number to assign, so it is
    // returned as it is, with a trace line, although N1 would otherwise fit.
    for (const char* id : {"N5", ""}) {
        EXPECT_EQ(Queue().MatchQueuedOrder(*Make(id, {osSent})), id);
        EXPECT_TRUE(Has(TraceLines(), std::string("Not matching ") + id));
    }
    // The host's id has a list already: re-keying onto it would orphan a history.
    Seed("101", {{osWorking}});
    EXPECT_EQ(Queue().MatchQueuedOrder(*Make("101", {osSent})), "101");
    EXPECT_EQ(Queue().IndexOfOrder("N1"), 1);
    EXPECT_EQ(Queue().FindOrder("101")->Status, osWorking);
}

// ---- The id index ------------------------------------------------------------------

TEST_F(OrderQTest, TheIdIndexAgreesWithALinearSearch) {
    // The fixed seed makes a failing run repeatable. Taking the remainder in `pick` keeps the
    // sequence the same across standard libraries, which the library's distributions do not
    // promise. `pick` needs a positive argument.
    std::mt19937 random(7);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // The odd ids test how a search key is formed: " 2" and "3 " trim to ids already in the list,
    // and the eleven-digit one loses its last digit and becomes the same key as the ten-digit one
    // after it.
    std::vector<std::string> ids = {"1", "2", "3", "10", "N1", "N2", "S1", " 2", "3 ", "12345678901", "1234567890"};
    // Enough ids that the index grows, and that freed slots have neighbours to move up.
    for (int i = 0; i < 40; ++i) ids.push_back(std::to_string(4'100'000 + 16 * i));
    const auto linear = [&](const std::string& probe) {
        // Cuts to ten characters first and trims afterwards, then compares with each list's id as
        // it stands and takes the first hit. This is the plain rule the index has to reproduce,
        // including when several lists have the same id.
        const std::string key(platform::Trim(std::string_view(probe).substr(0, 10)));
        for (int i = 0; i < Queue().Count(); ++i) {
            if (Queue().ListAt(i)->OrderID() == key) return i;
        }
        return -1;
    };
    // A list's own operations, which may change its current state behind the queue.
    const auto onList = [&](const std::string& id) {
        // Also keeps `pick` from dividing by zero on an empty queue.
        if (Queue().Count() == 0) return;
        const auto list = Queue().ListAt(pick(Queue().Count()));
        switch (pick(4)) {
            // The id is drawn independently of the list, so a list can receive a state of another
            // order. The index must follow the list's current state and not the id it was created
            // under.
            case 0: list->Add(Make(id, {osPart, 5, 5, 1})); break;
            case 1: list->AddHidden(Make(id, {osCancelled})); break;
            case 2:
                if (list->Count() > 0) list->Remove(list->Current().get());
                break;
            default:
                // Kept rare, like Clear and the reload below, so that the queue has time to fill
                // between resets. The queue's Clear comes up about once in 13 * 20 = 260 steps and
                // a reload about once in 130.
                if (pick(4) == 0) list->Clear();
                break;
        }
    };
    for (int step = 0; step < 4000; ++step) {
        const std::string& id = ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
        switch (pick(13)) {
            case 0:
            case 1:
            case 2: Queue().FindOrderList(id, true); break;
            case 3:
            case 4:
                // The new id may already belong to another list. That leaves two lists with one
                // id, and the index then has to give the one that comes first.
                if (Queue().Count() > 0) Queue().SetOrderID(*Queue().ListAt(pick(Queue().Count())), id);
                break;
            case 5: Queue().ExtractOrder(id); break;
            case 6:
                if (pick(20) == 0) Queue().Clear();
                break;
            case 7: Queue().Add(Make(id, {osWorking})); break;
            case 8:
                if (Queue().Count() > 0) Queue().DeleteIndex(pick(Queue().Count()));
                break;
            case 9:
            case 10: onList(id); break;
            case 11:
                // Loading builds the index anew from the stream. Locally numbered lists are not in
                // the section, so they disappear here.
                if (pick(10) == 0) LoadSection(SaveSection());
                break;
            default: Queue().Add(Make(id, {osQueued})); break;
        }
        // All 51 ids are looked up after each step, not just the one that changed, since removing
        // an entry can disturb the way to another.
        for (const std::string& probe : ids) {
            const int expected = linear(probe);
            ASSERT_EQ(Queue().IndexOfOrder(probe), expected) << "step " << step << " probe '" << probe << "'";
            const auto list = Queue().FindOrderList(probe, false);
            ASSERT_EQ(list, expected < 0 ? nullptr : Queue().ListAt(expected)) << step;
            // An emptied list is still found, but its current state is null, so both sides have to
            // agree on that case too.
            ASSERT_EQ(Queue().FindOrder(probe), list ? list->Current() : nullptr) << "step " << step << " '" << probe << "'";
        }
    }
}

// A list that has left the queue, or outlives it, changes without reaching it.
TEST_F(OrderQTest, AListOutsideTheQueueChangesOnItsOwn) {
    Store(Make("101", {osWorking}));
    const auto extracted = Queue().ExtractOrder("101");
    ASSERT_TRUE(extracted);
    // The list may have been known to the queue's index a moment ago. Adding to it now must not
    // bring the order back.
    extracted->Add(Make("101", {osFilled}));
    EXPECT_EQ(Queue().FindOrder("101"), nullptr);
    Store(Make("102", {osWorking}));
    const auto kept = Queue().FindOrderList("102", false);
    Queue().Clear();
    // The test's pointer keeps the list alive after the queue has let go of it. The change has to
    // stay within the list, with no use of the queue's former entry.
    kept->Add(Make("102", {osFilled}));
    EXPECT_EQ(Queue().FindOrder("102"), nullptr);
    EXPECT_EQ(kept->Current()->Status, osFilled);
}

// ---- The cache section -------------------------------------------------------------

TEST_F(OrderQTest, TheSectionHoldsHostNumberedListsOnly) {
    for (const char* id : {"101", "N3", "S2"}) Store(Make(id, {osWorking}));
    TStreamWriter writer;
    writer.WriteByte(0xEE);  // not at the stream's start: no magic
    Queue().SaveToStream(writer);
    TStreamWriter expected;
    expected.WriteByte(0xEE);
    // The section is the number of lists, then for each its id, one zero byte and the list's own
    // stream. The count is 1 because N3 and S2 are left out before counting.
    StreamWriteVarInt(expected, 1);
    StreamWriteText(expected, "101");
    expected.WriteByte(0);
    Queue().FindOrderList("101", false)->SaveToStream(expected);
    EXPECT_EQ(writer.Data(), expected.Data());
}

TEST_F(OrderQTest, TheSectionRoundTripsByteForByte) {
    Store(Make("101", {osQueued}));
    Store(Make("101", {osSent}));
    Store(Make("101", {osPart, 10, 10, 2}));
    // A list that has received only a hidden state still counts as new. The flag has to survive
    // the round trip, since it decides where the next hidden state goes.
    Queue().AddHidden(Make("202", {osFilled, 5, 5, 5}));
    const std::string first = SaveSection();
    LoadSection(first);
    EXPECT_EQ(History("101"), (std::vector<TOrderStatus>{osPart, osSent, osQueued}));
    EXPECT_TRUE(Queue().FindOrderList("202", false)->NewList);
    EXPECT_FALSE(Queue().FindOrderList("101", false)->NewList);
    // Saving again compares everything the section holds, beyond the statuses and flags checked
    // above.
    EXPECT_EQ(SaveSection(), first);
}

TEST_F(OrderQTest, AStateOfAnUnknownContractIsSkippedAndTheOthersLoad) {
    Seed("101", {{osQueued}, {osSent}, {osWorking}});
    auto stranger = std::make_shared<TContractItem>();
    stranger->SetExchangeStr("Nowhere");
    stranger->SetCommodityStr("XX");
    stranger->SetContractDate("JAN30");
    // Position 1 is the middle one of three states, so the load has to go on correctly after the
    // skipped one to find the last.
    Queue().FindOrderList("101", false)->State(1)->Contract = stranger;
    Seed("102", {{osWorking}});
    LoadSection(SaveSection());
    EXPECT_EQ(History("101"), (std::vector<TOrderStatus>{osWorking, osQueued}));
    EXPECT_EQ(History("102"), (std::vector<TOrderStatus>{osWorking}));
    // The number in the line is the state's place counted from 1, the second of three.
    EXPECT_TRUE(Has(TraceLines(), "unable to add TOrderItem 2"));
}

TEST_F(OrderQTest, ADuplicateListIsDroppedWithTheDuplicateLine) {
    Seed("101", {{osWorking}});
    Seed("202", {{osFilled}});
    // The queue does not refuse an id that is already taken, which is how two lists with the same
    // id get into one section. On loading the first one wins, here the working order.
    Queue().SetOrderID(*Queue().FindOrderList("202", false), "101");
    LoadSection(SaveSection());
    EXPECT_EQ(Queue().Count(), 1);
    EXPECT_EQ(History("101"), std::vector<TOrderStatus>{osWorking});
    EXPECT_TRUE(Has(TraceLines(), "Duplicate String \"101\" in List Order List"));
}

TEST_F(OrderQTest, ListsWhoseIdsTrimAlikeAllLoadBack) {
    // An order re-keyed in place keeps its id as given, blanks and all: the section
    // brings back every list under its own id, whichever of the two sorts first.
    for (const std::string rekeyed : {"101 ", " 101", "101\t"}) {
        Queue().Clear();
        Seed("101", {{osWorking}});
        Seed("202", {{osFilled}});
        // The id is kept untrimmed. " 101" sorts before "101" and the other two sort after it, so
        // both orders of loading are covered.
        Queue().SetOrderID(*Queue().FindOrderList("202", false), rekeyed);
        LoadSection(SaveSection());
        std::vector<std::string> ids;
        for (int i = 0; i < Queue().Count(); ++i) ids.push_back(Queue().ListAt(i)->OrderID());
        // The position of the two lists depends on the blank, so both sides are sorted before they
        // are compared.
        std::sort(ids.begin(), ids.end());
        std::vector<std::string> expected{"101", rekeyed};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected) << '"' << rekeyed << '"';
        ASSERT_NE(Queue().FindOrder("101"), nullptr);
        // The plain id has to reach its own list, the working one, and not the re-keyed neighbour
        // that trims to the same text.
        EXPECT_EQ(Queue().FindOrder("101")->Status, osWorking) << '"' << rekeyed << '"';
    }
}

TEST_F(OrderQTest, ADamagedSectionNeverReadsPastItsBytes) {
    Seed("101", {{osWorking}, {osFilled}});
    const std::string whole = SaveSection();
    // Every cut, and a count far beyond the bytes there are.
    for (std::size_t cut = 2; cut < whole.size(); ++cut) {
        TStreamReader reader(std::string_view(whole).substr(0, cut));
        reader.ReadByte();
        try {
            Queue().LoadFromStream(reader, true);
        } catch (const EStreamError&) {
        }
        // The section holds one list, so more than one would have been made up from missing data.
        EXPECT_LE(Queue().Count(), 1) << cut;
    }
    TStreamWriter huge;
    huge.WriteByte(1);
    // The count claims a billion lists while the data ends after one id. There is no try block
    // here: the load has to return normally, leave nothing behind and not rely on the count for
    // its work.
    StreamWriteVarInt(huge, 1'000'000'000);
    StreamWriteText(huge, "101");
    TStreamReader reader(huge.Data());
    reader.ReadByte();
    Queue().LoadFromStream(reader, true);
    EXPECT_EQ(Queue().Count(), 0);
}

// ---- Several threads at once -------------------------------------------------------

TEST_F(OrderQTest, HostAddsWhileApplicationsLookUpAndTheTickCountsDown) {
    GenerateOrderLog = false;
    constexpr int kOrders = 300;
    // Set by the host thread after its last add; the other two run until they see it.
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < kOrders; ++i) {
            const std::string id = platform::FormatInt(1000 + i);
            // Each order goes through five states, 1500 adds in all, so that lists are created,
            // extended and settled while the other threads read them.
            for (TOrderStatus status : {osQueued, osSent, osWorking, osCancelPending, osCancelled}) {
                const auto state = NewState(id, status);
                // Entered before the state is added, so the tick may already count it down, or
                // even fire it, while Add is running.
                if (status == osCancelPending) Api().CancelTimeouts->Add(state);
                Queue().Add(state);
            }
        }
        done = true;
    });
    std::thread application([&] {
        // A generator of this thread's own, since sharing one between threads would itself be a
        // data race.
        std::mt19937 random(3);
        while (!done) {
            const std::string id = platform::FormatInt(1000 + static_cast<int>(random() % kOrders));
            // Null is a normal answer here, as the host may not have reached this order yet. A
            // state that is found has to belong to the id asked for, even if the queue shifted
            // during the search.
            if (const auto state = Queue().FindOrder(id)) {
                EXPECT_EQ(state->OrderID(), id);
            }
            // The results of these three calls are dropped; they are here to read the queue while
            // it changes.
            Queue().IndexOfOrder(id);
            Queue().CurrentSequence(id);
            Queue().GetOpenOrderMargin("ACC1");
        }
    });
    std::thread tick([&] {
        while (!done) {
            for (TOrderTimeouts* list : {Api().CancelTimeouts.get(), Api().SentTimeouts.get(),
                                         Api().QueuedTimeouts.get()}) {
                // The ids that fire are ignored. What matters is that entries leave through the
                // tick while the host adds and removes others in the same lists.
                list->CountDown();
            }
        }
    });
    // All three joins come before the checks, so the final figures are read with no other thread
    // at work.
    host.join();
    application.join();
    tick.join();
    EXPECT_EQ(Queue().Count(), kOrders);
    // The five states of the first order give it sequence 5, so none was lost or numbered twice.
    EXPECT_EQ(Queue().CurrentSequence("1000"), 5);
}

}  // namespace
}  // namespace ruvo
