// The host's fills in both dialects and a Quellor host's start-of-day positions, built
// from the test host's own tables: what the fill queue keeps, what the positions,
// order counts and margin entries take, and the events and user messages that follow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comms/fill_messages.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fieldslist.h"
#include "model/fill.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/positions.h"
#include "model/refdata.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "support/fill_book.h"
#include "support/host_download.h"
#include "support/order_fixture.h"
#include "support/peer.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

using test::PeerDialect;
using Values = std::map<std::string, std::string>;

// A fill of ACC1 in Eurex FGBL DEC25, by the field-list names, with `more` over it.
Values Fill(const std::string& id, const std::string& type, Values more = {}) {
    // These defaults describe a buy of two lots at 97.5 for order 501. DF and HRx are date and
    // time run together in 14 digits, one second apart, so a mix-up of the filled and received
    // stamps shows in the checks.
    Values fill = {{"FID", id},         {"Ex", "Eurex"},  {"C", "FGBL"},         {"CD", "DEC25"},
                   {"BS", "1"},         {"Fil", "2"},     {"Pr", "97.5"},        {"OID", "501"},
                   {"DF", "20251103101510"}, {"HRx", "20251103101511"}, {"EID", "EX501"}, {"FTy", type},
                   {"TA", "ACC1"},      {"Usr", "TRADER1"}};
    // Values in `more` replace a default of the same name, and names without a default, such as
    // EFID, are added. A test therefore spells out only what matters to it.
    for (auto& [name, value] : more) fill[name] = value;
    return fill;
}

// The items are first encoded as a message body and then parsed back by SetFields, so the handlers
// get a list that came through the parser and not one filled by hand.
TFieldsList Fields(const test::FieldItems& items) {
    TFieldsList list;
    list.SetFields(test::wire::FieldListBody(items));
    return list;
}

class FillMessagesTest : public test::InitialisedTest {
protected:
    void SetUp() override {
        test::InitialisedTest::SetUp();
        SetTraceDepth(kTraceDepth);
        OpenTraceLog();
        // A fill whose contract cannot be found is dropped, so the reference items have to be in
        // place before the first Send.
        test::LoadReferenceItems(Api());
        // Fills that arrive during the initial download raise no events, so the flag is cleared
        // here. Tests of the download set it themselves.
        Api().Logon.InitialDownload = false;
        // The start-of-day fields carry no user, yet the fill made from them is expected to name
        // TRADER1, the logon user set here.
        Api().Logon.LogonUserName.Set("TRADER1");
        Api().NotifyAllMessages = true;
        // Discards what the set-up itself raised. The tests compare the complete list of events,
        // so anything left over would make them fail.
        DrainEvents();
    }
    void Send(PeerDialect dialect, const Values& fill) {
        if (dialect == PeerDialect::Classic) {
            TMFill(Api()).Receive(test::ClassicFillBody(fill));
        } else {
            TMFill(Api()).ReceiveFields(Fields(test::FillFieldList(fill)));
        }
    }
    // The lots, Psl and Pss, have no default, so each caller gives the ones it needs. The message
    // code can be 3676 or 3677, and the tests expect the same handling for both.
    void StartOfDay(Values position, int code = 3676) {
        Values all = {{"Ex", "Eurex"}, {"C", "FGBL"}, {"CD", "DEC25"}, {"TA", "ACC1"}, {"Pr", "97.2"}};
        for (auto& [name, value] : position) all[name] = value;
        TMSODPosition(Api()).ReceiveFields(Fields(test::StartOfDayFieldList(all, code)));
    }
    std::shared_ptr<TContractItem> Contract(const std::string& date = "DEC25") {
        return Api().ContractQ->FindContract("Eurex", "FGBL", date);
    }
    // The fill under its queue key.
    std::shared_ptr<TFill> Held(const std::string& key) { return Api().FillQ->ItemByKeyAs<TFill>(key); }
    // Lots bought and sold by ACC1 in the contract; -1, -1 without a record.
    std::pair<int64_t, int64_t> Traded(const std::string& account = "ACC1", const std::string& date = "DEC25") {
        TAccountPosition record;
        const TTraderPosition* positions = Contract(date)->Positions();
        // Positions() is null until something has been applied to the contract, so it is tested
        // before the lookup. The -1 pair keeps "no record" apart from a record that holds 0 lots.
        if (positions == nullptr || !positions->CopyRecord(account, record)) return {-1, -1};
        return {record.Bought, record.Sold};
    }
    // Without a record this returns the start-of-day part of a fresh TAccountPosition, not an
    // error, so a caller should compare fields that a fresh one would not match.
    TSODPosition SODRecord(const std::string& account = "ACC1") {
        TAccountPosition record;
        const TTraderPosition* positions = Contract()->Positions();
        if (positions != nullptr) positions->CopyRecord(account, record);
        return record.NetList.SODPosition;
    }
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const auto& item : Api().UserMessageQ->Snapshot()) {
            out.push_back(static_cast<const TUserMessage&>(*item).Content);
        }
        return out;
    }
    std::size_t MarginEntries(const std::string& account = "ACC1") {
        // The account must exist, because the result of FindAccount is used unchecked. A missing
        // list of margin orders counts as 0 entries.
        const auto entries = Api().TraderAccountQ->FindAccount(account)->FindMarginOrders(*Contract());
        return entries ? entries->size() : 0;
    }
    // The order has to be in the queue before its fill is sent, or FillCount has nothing to look
    // up.
    void StoreOrder(const std::string& id) { ASSERT_TRUE(Api().OrderQ->Add(test::NewOrderState(Api(), id, osWorking))); }
    int32_t FillCount(const std::string& id) { return Api().OrderQ->FindOrder(id)->NoOfFills; }
    // Time stamps differ from run to run, so they are stripped to let whole lines be compared.
    std::vector<std::string> TraceLines() const { return test::WithoutTimeStamps(test::SplitLines(TraceLog())); }
    bool Traced(const std::string& text) const {
        for (const std::string& line : TraceLines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

class FillDialectTest : public FillMessagesTest, public ::testing::WithParamInterface<PeerDialect> {
protected:
    // This one-argument Send hides the base's two-argument one inside the class, which is why the
    // call is qualified. It supplies the dialect of the current run.
    void Send(const Values& fill) { FillMessagesTest::Send(GetParam(), fill); }
    // In these tests the field-list dialect stands for the Quellor host and the classic one for
    // the other kind of host.
    bool Quellor() const { return GetParam() == PeerDialect::FieldList; }
};

TEST_P(FillDialectTest, FillReachesTheQueueWithEveryField) {
    StoreOrder("501");
    // The blanks around the fill id, exchange order id and account are deliberate: the checks
    // below expect all three trimmed. BS 2 makes it a sell, unlike the default.
    Send(Fill(" 501-1 ", "1", {{"BS", "2"}, {"Fil", "3"}, {"Pr", "97.25"}, {"EID", " EX501 "}, {"TA", " ACC1 "},
                                {"EFID", "EF9"}, {"ErPr", "9725"}, {"XcnId", "X9"}}));
    const auto fill = Held("501-1");
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->FillID, "501-1");
    EXPECT_EQ(fill->Contract, Contract());
    EXPECT_EQ(fill->BuySell, TPurchase::Sell);
    EXPECT_EQ(fill->Lots, 3);
    EXPECT_DOUBLE_EQ(fill->Price, 97.25);
    EXPECT_EQ(fill->OrderID, "501");
    // The 14-digit stamp is split after the eighth digit: 20251103101510 becomes date 20251103 and
    // time 101510.
    EXPECT_EQ(fill->DateFilled, "20251103");
    EXPECT_EQ(fill->TimeFilled, "101510");
    EXPECT_EQ(fill->DateHostReceived, "20251103");
    EXPECT_EQ(fill->TimeHostReceived, "101511");
    EXPECT_EQ(fill->ExchangeOrderID, "EX501");
    EXPECT_EQ(fill->FillType, fltpFILL);
    EXPECT_EQ(fill->AccountName(), "ACC1");
    EXPECT_EQ(fill->TraderAccount(), Api().TraderAccountQ->FindAccount("ACC1"));
    EXPECT_EQ(fill->UserName, "TRADER1");
    EXPECT_FALSE(fill->IsSODFill);
    // The classic body has no room for the exchange's fill id, raw price and execution.
    EXPECT_EQ(fill->ExchangeFillID, Quellor() ? "EF9" : "");
    EXPECT_EQ(fill->ExchangeRawPrice, Quellor() ? "9725" : "");
    EXPECT_EQ(fill->ExecutionID, Quellor() ? "X9" : "");
    // The pair is bought, then sold, so a sell of three lots leaves the first at 0.
    EXPECT_EQ(Traded(), std::make_pair(int64_t{0}, int64_t{3}));
    EXPECT_EQ(FillCount("501"), 1);
    EXPECT_TRUE(Api().ContractQ->KeepList.Contains(Contract().get()));
    // A field-list fill tells the user first.
    std::vector<std::string> events = {"9 501 501-1"};
    // The event "4 0" belongs to the user message with local id 0 and has to come before "9 501
    // 501-1", which names the order and then the fill.
    if (Quellor()) events.insert(events.begin(), "4 0");
    EXPECT_EQ(DrainedEvents(), events);
    EXPECT_EQ(Messages(), Quellor() ? std::vector<std::string>{"Fill received for order 501"}
                                    : std::vector<std::string>{});
}

TEST_P(FillDialectTest, NettedAndRetainedFillsStandBesideAnOrdinaryOneAndRepeatInPlace) {
    for (const char* type : {"3", "5"}) {
        SCOPED_TRACE(type);
        Api().FillQ->Clear();
        // The queue was just emptied, so rebuilding the account from it brings the totals back to
        // zero for the second type. On the first pass there are no positions yet and nothing needs
        // resetting.
        if (TTraderPosition* positions = Contract()->Positions()) positions->RebuildAccount("ACC1");
        // An ordinary fill with the same id goes in first. Its key is plain "77", while the netted
        // or retained one is kept under "77" with a 0xFF byte in front, so neither overwrites the
        // other.
        Send(Fill("77", "1", {{"OID", "0"}}));
        Send(Fill("77", type, {{"Fil", "4"}}));
        // The prefix and the digits are separate strings because a hex escape takes in every hex
        // digit that follows it, so "\xFF77" would not be the byte 0xFF and then 77.
        const auto first = Held(std::string("\xFF") + "77");
        ASSERT_TRUE(first);
        ASSERT_TRUE(Held("77"));
        EXPECT_EQ(Api().FillQ->Count(), 2);
        EXPECT_EQ(Held("77")->Lots, 2);
        const bool applied = std::string(type) == "3";  // a retained fill moves no position
        // The ordinary fill bought 2 lots. A netted fill adds its 4 to make 6, while a retained
        // one leaves the total at 2.
        EXPECT_EQ(Traded(), std::make_pair(int64_t{applied ? 6 : 2}, int64_t{0}));

        // Again, other figures: the same place in the queue takes them, nothing is applied twice.
        Send(Fill("77", type, {{"Fil", "9"}, {"Pr", "98"}, {"EFID", "EF2"}}));
        EXPECT_EQ(Api().FillQ->Count(), 2);
        const auto again = Held(std::string("\xFF") + "77");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->Lots, 9);
        EXPECT_DOUBLE_EQ(again->Price, 98);
        // The repeat is a new object that takes over the old one's sequence number, so the fill
        // keeps its place in the queue order.
        EXPECT_EQ(again->QueueSequence(), first->QueueSequence());
        EXPECT_EQ(first->Lots, 4);  // what a reader held stays whole
        EXPECT_EQ(Traded(), std::make_pair(int64_t{applied ? 6 : 2}, int64_t{0}));
        // The event of a netted fill shows the word NETTED where others show the order id. A
        // retained fill still shows order 501.
        const std::string label = applied ? "NETTED" : "501";
        std::vector<std::string> events;
        for (const std::string& event : DrainedEvents()) {
            // Only the fill events are compared, since the field-list dialect also raises "4"
            // events for its user messages.
            if (event.rfind("9 ", 0) == 0) events.push_back(event);
        }
        // Three sends give three events: a repeat is announced again although it moves no
        // position.
        EXPECT_EQ(events, (std::vector<std::string>{"9 0 77", "9 " + label + " 77", "9 " + label + " 77"}));
    }
}

TEST_P(FillDialectTest, TypeDigitsAndTheirLabels) {
    struct Case {
        const char* digit;
        TFillType stored;
        const char* label;  // nullptr: no event
        bool moves;         // the position takes it
        bool counted;       // the order's fill count
    };
    // Digits outside the known range and characters that are not digits are stored as fltpIllegal.
    // Such fills still move the position, but they raise no event and do not count towards the
    // order.
    const Case cases[] = {
        {"0", fltpIllegal, nullptr, true, false},     {"1", fltpFILL, "501", true, true},
        {"2", fltpEXTERNAL, "EXTERNAL", true, false}, {"3", fltpNETTED, "NETTED", true, false},
        {"4", fltpUNDEFINED, nullptr, true, false},   {"5", fltpRETAINED, "501", false, false},
        {"x", fltpIllegal, nullptr, true, false},     {"7", fltpIllegal, nullptr, true, false},
    };
    StoreOrder("501");
    int fills = 0;
    int64_t bought = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digit);
        // Each case has its own fill id, so none is taken for a repeat of an earlier one.
        const std::string id = std::string("T") + c.digit;
        Send(Fill(id, c.digit));
        const bool keyed = c.stored == fltpNETTED || c.stored == fltpRETAINED;
        const auto fill = Held(keyed ? "\xFF" + id : id);
        ASSERT_TRUE(fill);
        EXPECT_EQ(fill->FillType, c.stored);
        // Each fill buys the default 2 lots and only the retained one is left out, so seven of the
        // eight cases bring the total to 14.
        if (c.moves) bought += 2;
        EXPECT_EQ(Traded().first, bought);
        if (c.counted) ++fills;
        EXPECT_EQ(FillCount("501"), fills);
        std::vector<std::string> expected;
        if (c.label != nullptr) {
            // The message is already queued when the expected id is worked out. With one message
            // the id is 1 - 1 = 0, with two it is 1 - 2 = -1.
            if (Quellor()) {
                // Local message ids count down from 0.
                expected.push_back("4 " + std::to_string(1 - static_cast<int>(Messages().size())));
            }
            expected.push_back("9 " + std::string(c.label) + " " + id);
        }
        EXPECT_EQ(DrainedEvents(), expected);
    }
}

TEST_P(FillDialectTest, NettedExchangeOrderIdRebuildsThePositionBeforeTheFillIsAdded) {
    // A fill in the queue that the position never took: only a rebuild counts it.
    auto unapplied = std::make_shared<TFill>();
    unapplied->FillID = "U1";
    unapplied->Contract = Contract();
    unapplied->BuySell = TPurchase::Buy;
    unapplied->Lots = 5;
    unapplied->Price = 97;
    unapplied->FillType = fltpFILL;
    unapplied->SetAccountName("ACC1");
    Send(Fill("A1", "1", {{"OID", "0"}}));
    // Adding straight to the queue goes round the handler, so U1 is stored while the position
    // stays at the 2 lots of A1.
    Api().FillQ->Add(unapplied);
    ASSERT_EQ(Traded().first, 2);

    Send(Fill("N1", "3", {{"EID", "AVERAGED"}}));
    EXPECT_EQ(Traded().first, 4) << "any other exchange order id: only added";
    // The rebuild finds A1 with 2 lots, U1 with 5 and N1 with 2, which makes 9, and N2 then adds
    // its own 2 for 11. Were N2 queued before the rebuild and then added as well, the result would
    // be 13.
    Send(Fill("N2", "3", {{"EID", "NETTED"}}));
    EXPECT_EQ(Traded().first, 11) << "the rebuild counts the queue, the new fill once";
    // Both the netted type and the exchange order id NETTED are needed for a rebuild. Here the
    // type is ordinary, so 11 just grows by 2.
    Send(Fill("N3", "1", {{"EID", "NETTED"}, {"OID", "0"}}));
    EXPECT_EQ(Traded().first, 13) << "an ordinary fill with that id rebuilds nothing";
}

TEST_P(FillDialectTest, DuringTheDownloadNeitherEventNorConfirmationButPositionsMove) {
    Api().Logon.InitialDownload = true;
    StoreOrder("501");
    Send(Fill("D1", "1"));
    Send(Fill("D2", "2", {{"TA", "NEWACC"}}));
    // D2 went to NEWACC, so ACC1 holds only the 2 lots of D1.
    EXPECT_EQ(Traded().first, 2);
    EXPECT_EQ(FillCount("501"), 1);
    EXPECT_TRUE(Messages().empty());
    // An account the download has not brought yet is made for the fill.
    ASSERT_TRUE(Held("D2")->TraderAccount());
    Api().Logon.InitialDownload = false;
    EXPECT_EQ(DrainedEvents(), std::vector<std::string>{});
}

TEST_P(FillDialectTest, ExternalFillTakesAMarginEntryOnAQuellorHostOnly) {
    StoreOrder("501");
    Send(Fill("X1", "2"));
    // The external fill names order 501 but leaves that order's fill count at 0. What it gets
    // instead, in the field-list dialect, is a margin entry.
    EXPECT_EQ(MarginEntries(), Quellor() ? 1u : 0u);
    EXPECT_EQ(FillCount("501"), 0);
    Send(Fill("X1", "2"));  // a repeat makes no second entry
    EXPECT_EQ(MarginEntries(), Quellor() ? 1u : 0u);
    Send(Fill("F1", "1"));
    EXPECT_EQ(MarginEntries(), Quellor() ? 1u : 0u);
    EXPECT_EQ(FillCount("501"), 1);
}

TEST_P(FillDialectTest, FillsThatAreDropped) {
    Send(Fill("", "1"));
    // An id made only of blanks is empty once trimmed and is dropped like an empty one.
    Send(Fill("   ", "1"));
    Send(Fill("M1", "1", {{"CD", "JUN99"}}));
    EXPECT_EQ(Api().FillQ->Count(), 0);
    EXPECT_TRUE(Traced("Cannot find Contract Eurex \\ FGBL \\ JUN99 for Fill M1"));
    EXPECT_EQ(DrainedEvents(), std::vector<std::string>{});
    // An account the library does not know: the fill is kept without one.
    Send(Fill("M2", "1", {{"TA", "NOBODY"}}));
    ASSERT_TRUE(Held("M2"));
    // Outside the download no account is created for an unknown name, unlike NEWACC in the
    // download test. The fill keeps the name and a null account, so code that reads
    // TraderAccount() must allow for null.
    EXPECT_FALSE(Held("M2")->TraderAccount());
    EXPECT_EQ(Held("M2")->AccountName(), "NOBODY");
}

TEST_P(FillDialectTest, DebuggingWritesTheFill) {
    Debugging = true;
    Send(Fill("G1", "1"));
    // Switched off again at once, so that tracing covers this one fill and not what runs later.
    Debugging = false;
    // The two entry points write different headings, which shows which of them handled the fill.
    const std::string heading = Quellor() ? "Fill.ReceiveFields: " : "Fill: ";
    const std::vector<std::string> lines = TraceLines();
    EXPECT_TRUE(test::ContainsInOrder(lines, {heading, "   FillID:           G1", "   Lots:             2"}));
}

INSTANTIATE_TEST_SUITE_P(Dialects, FillDialectTest,
                         ::testing::Values(PeerDialect::Classic, PeerDialect::FieldList), test::DialectName);

TEST_F(FillMessagesTest, ShortAndOddBodies) {
    // Cut off inside the contract date: blanks read on, so the contract is found.
    std::string body = test::ClassicFillBody(Fill("S1", "1"));
    // Only the first 100 characters are passed on. The lots and the type digit lie beyond the cut
    // and read as blanks, which gives 0 lots and an illegal type, but the fill is still stored.
    TMFill(Api()).Receive(body.substr(0, 100));
    ASSERT_TRUE(Held("S1"));
    EXPECT_EQ(Held("S1")->Lots, 0);
    EXPECT_EQ(Held("S1")->FillType, fltpIllegal);
    // Numbers that are none read 0.
    TMFill(Api()).Receive(test::ClassicFillBody(Fill("S2", "1", {{"Fil", "many"}, {"Pr", "x"}, {"BS", "9"}})));
    ASSERT_TRUE(Held("S2"));
    EXPECT_EQ(Held("S2")->Lots, 0);
    EXPECT_EQ(Held("S2")->Price, 0);
    // BS 9 is neither buy (1) nor sell (2). The side becomes Illegal and the fill is kept, not
    // rejected.
    EXPECT_EQ(Held("S2")->BuySell, TPurchase::Illegal);
    // A long field-list id is kept whole.
    const std::string longID(200, '7');
    TMFill(Api()).ReceiveFields(Fields(test::FillFieldList(Fill(longID, "1"))));
    EXPECT_TRUE(Held(longID));
}

TEST_F(FillMessagesTest, FillsArriveWhileOtherThreadsReadThem) {
    // The host's thread sends new fills, repeats and start-of-day positions while
    // readers walk the queue's fills and the positions.
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<int64_t> reads{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            // Readers run until `done` is set. Nothing between starting and joining them may leave
            // the test early, as destroying a thread that is still joinable ends the program.
            while (!done.load()) {
                int64_t lots = 0;
                {
                    // The lock is held over the whole walk, so that the count and the indexes used
                    // with it belong to the same state of the queue.
                    TListLock lock(*Api().FillQ);
                    for (int i = 0; i < Api().FillQ->Count(); ++i) {
                        const auto fill = Api().FillQ->ItemAs<TFill>(i);
                        // The string sizes are added so that each fill's text is read too, not
                        // just its number of lots.
                        if (fill) lots += fill->Lots + static_cast<int64_t>(fill->FillID.size() + fill->AccountName().size());
                    }
                }
                double pl = 0;
                int32_t bought = 0, sold = 0;
                GetContractPos(*Contract(), "ACC1", false, pl, bought, sold);
                reads.fetch_add(lots >= 0 && bought >= 0 ? 1 : 0);
            }
        });
    }
    // The readers are walking before the first fill arrives, however busy the machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reads.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    int64_t expectBought = 0;
    std::set<std::string> keys;
    for (int i = 0; i < 400; ++i) {
        // There are 40 ids, and over the 400 rounds each arrives both as a netted and as an
        // ordinary fill, which makes 80 keys. As 40 is a multiple of 4, an id has the same lots
        // every time: C5 carries 2 in rounds 5, 45 and 85.
        const std::string id = std::string("C").append(std::to_string(i % 40));
        const bool netted = i % 3 == 0;
        Send(i % 2 == 0 ? PeerDialect::Classic : PeerDialect::FieldList,
             Fill(id, netted ? "3" : "1", {{"OID", "0"}, {"Fil", std::to_string(1 + i % 4)}}));
        // insert() reports true only for a key not seen before, so repeats add nothing to the
        // expected total, which ends at 200.
        if (keys.insert(netted ? "\xFF" + id : id).second) expectBought += 1 + i % 4;
        // Long lots stay 0, so these positions become sells of 0 to 7 lots. They replace one
        // another while the readers run and leave the bought total alone.
        if (i % 50 == 0) StartOfDay({{"Psl", "0"}, {"Pss", std::to_string(i / 50)}});
    }
    // Must come before the joins, because the readers loop until they see it.
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_GT(reads.load(), 0);
    // Each key applied once (its repeats carry the same lots, so a rebuild agrees).
    EXPECT_EQ(Traded().first, expectBought);
}

// ---- Start-of-day positions ----------------------------------------------------------

class StartOfDayTest : public FillMessagesTest {
protected:
    void SetUp() override {
        FillMessagesTest::SetUp();
        SetLocalDate(2026, 3, 2);
        // The clock is handed over by address, so later calls to SetLocalDate take effect without
        // installing it again.
        platform::SetClock(&clock_);
    }
    void SetLocalDate(int year, int month, int day) {
        platform::TDateTime date = 0;
        ASSERT_TRUE(platform::TryEncodeDateTime({year, month, day, 10, 30, 0, 0}, date));
        // The date is encoded as local time, so the offset is taken away to get UTC: 10:30 local
        // at +5 h is 05:30 UTC.
        clock_.SetUtc(platform::DateTimeToUnixMillis(date) - clock_.LocalOffsetMillis(0));
    }
    std::shared_ptr<TFill> Synthetic(const std::string& account = "ACC1") {
        // The fill made from a position has the id "OP", account, contract and date joined by
        // commas. It is netted, so its queue key has the 0xFF byte in front.
        return Held("\xFF" "OP," + account + ",FGBL,DEC25");
    }
    platform::ManualClock clock_{test::kClockStartUtc, 5 * 60 * 60 * 1000};  // local is UTC + 5 h
};

TEST_F(StartOfDayTest, YesterdayByTheLocalCalendar) {
    const struct {
        int year, month, day;
        const char* yesterday;
    } cases[] = {{2026, 3, 2, "20260301"}, {2027, 1, 1, "20261231"}, {2028, 3, 1, "20280229"},
                 {2027, 3, 1, "20270228"}, {2026, 5, 1, "20260430"}};
    for (const auto& c : cases) {
        SetLocalDate(c.year, c.month, c.day);
        EXPECT_EQ(YesterdayText(), c.yesterday) << c.year << "-" << c.month << "-" << c.day;
    }
    // Late in the local evening the UTC date is already the next one.
    clock_.SetOffset(-5 * 60 * 60 * 1000);
    // Has to follow the change of offset, since SetLocalDate uses the current offset to work out
    // UTC.
    SetLocalDate(2026, 3, 2);
    // 22:30 local at -5 h is 03:30 UTC on 3 March. Counting back from the UTC date would give
    // 20260302 and not the expected 20260301.
    clock_.SetUtc(clock_.UtcMillis() + 12 * 60 * 60 * 1000);  // 22:30 local
    EXPECT_EQ(YesterdayText(), "20260301");
}

TEST_F(StartOfDayTest, PositionBecomesOneNettedFillDatedYesterday) {
    StartOfDay({{"TA", "ACC1"}, {"Psl", "5"}, {"Pss", "3"}, {"Pr", "97.2"}, {"OPr", "1.5"}});
    const auto fill = Synthetic();
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->FillID, "OP,ACC1,FGBL,DEC25");
    EXPECT_EQ(fill->Contract, Contract());
    EXPECT_EQ(fill->OrderID, "0");
    EXPECT_EQ(fill->DateFilled, "20260301");
    EXPECT_EQ(fill->DateHostReceived, "20260301");
    EXPECT_EQ(fill->TimeFilled, "000000");
    EXPECT_EQ(fill->TimeHostReceived, "000000");
    EXPECT_EQ(fill->ExchangeOrderID, "NETTED");
    EXPECT_EQ(fill->FillType, fltpNETTED);
    EXPECT_EQ(fill->AccountName(), "ACC1");
    EXPECT_EQ(fill->UserName, "TRADER1");
    EXPECT_TRUE(fill->IsSODFill);
    EXPECT_DOUBLE_EQ(fill->Price, 97.2);
    const TSODPosition record = SODRecord();
    EXPECT_EQ(record.Account, "ACC1");
    EXPECT_EQ(record.LongLots, 5);
    // No long lots have been used up yet, so the number left equals the number brought in.
    EXPECT_EQ(record.LongLotsLeft, 5);
    EXPECT_EQ(record.ShortLots, 3);
    EXPECT_DOUBLE_EQ(record.Price, 97.2);
    EXPECT_DOUBLE_EQ(record.Premium, 1.5);
    EXPECT_EQ(MarginEntries(), 1u);
    // A start-of-day position raises only the fill event and, unlike a field-list fill, no user
    // message.
    EXPECT_EQ(DrainedEvents(), std::vector<std::string>{"9 NETTED OP,ACC1,FGBL,DEC25"});
    EXPECT_TRUE(Messages().empty());
}

TEST_F(StartOfDayTest, SideAndLotsFromLongAndShort) {
    const struct {
        const char* account;
        const char* longLots;
        const char* shortLots;
        TPurchase side;
        int32_t lots;
    } cases[] = {{"ACC1", "5", "3", TPurchase::Buy, 5},
                 {"acc1", "0", "3", TPurchase::Sell, 3},
                 {"VIEW2", "0", "0", TPurchase::Sell, 0}};
    for (const auto& c : cases) {
        StartOfDay({{"TA", c.account}, {"Psl", c.longLots}, {"Pss", c.shortLots}});
        const auto fill = Synthetic(c.account);
        ASSERT_TRUE(fill) << c.account;
        EXPECT_EQ(fill->BuySell, c.side) << c.account;
        EXPECT_EQ(fill->Lots, c.lots) << c.account;
        const auto [bought, sold] = Traded(c.account);
        // Only the side of the fill is compared, because the lots of the other side do not reach
        // the bought and sold totals here.
        EXPECT_EQ(c.side == TPurchase::Buy ? bought : sold, c.lots) << c.account;
    }
}

TEST_F(StartOfDayTest, SecondPositionReplacesTheFillAndTheRecord) {
    Send(PeerDialect::FieldList, Fill("F1", "1", {{"OID", "0"}, {"BS", "2"}, {"Fil", "1"}}));
    StartOfDay({{"Psl", "5"}, {"Pss", "0"}}, 3677);
    // The 5 bought come from the position and the 1 sold from the day's fill F1.
    EXPECT_EQ(Traded(), std::make_pair(int64_t{5}, int64_t{1}));
    const auto first = Synthetic();
    ASSERT_TRUE(first);
    // Clears the events of F1 and the first position, so the last check sees only what the second
    // position raises.
    DrainEvents();

    StartOfDay({{"Psl", "8"}, {"Pss", "2"}, {"Pr", "97.3"}});
    const auto second = Synthetic();
    ASSERT_TRUE(second);
    // F1 and one start-of-day fill: the second position took the first one's key and did not add a
    // third entry.
    EXPECT_EQ(Api().FillQ->Count(), 2);
    EXPECT_EQ(second->Lots, 8);
    EXPECT_DOUBLE_EQ(second->Price, 97.3);
    EXPECT_EQ(second->QueueSequence(), first->QueueSequence());
    // Rebuilt around the new figures, the day's fill after them, nothing counted twice.
    EXPECT_EQ(Traded(), std::make_pair(int64_t{8}, int64_t{1}));
    const TSODPosition record = SODRecord();
    EXPECT_EQ(record.LongLots, 8);
    EXPECT_EQ(record.LongLotsLeft, 8);
    // The 2 short lots are kept in the record only. The sold total stays at 1, since the fill
    // itself is a buy of 8.
    EXPECT_EQ(record.ShortLots, 2);
    EXPECT_DOUBLE_EQ(record.Price, 97.3);
    EXPECT_EQ(MarginEntries(), 1u);  // the entry of the same fill id replaced
    EXPECT_EQ(DrainedEvents(), std::vector<std::string>{"9 NETTED OP,ACC1,FGBL,DEC25"});
}

TEST_F(StartOfDayTest, PositionsThatAreDropped) {
    // A price that is no number, or is empty, throws out of ReceiveFields. The conversion happens
    // before anything is stored, as the empty queue and null positions below show.
    EXPECT_THROW(StartOfDay({{"Psl", "5"}, {"Pr", "cheap"}}), EConvertError);
    EXPECT_THROW(StartOfDay({{"Psl", "5"}, {"Pr", ""}}), EConvertError);
    StartOfDay({{"Psl", "5"}, {"CD", "JUN99"}});
    EXPECT_EQ(Api().FillQ->Count(), 0);
    // Still null, so none of the three attempts even started a position record for the contract.
    EXPECT_EQ(Contract()->Positions(), nullptr);
    EXPECT_TRUE(Traced("Cannot find Contract Eurex \\ FGBL \\ JUN99 for SOD Position"));
    EXPECT_EQ(DrainedEvents(), std::vector<std::string>{});
    // During the download: stored and applied, no event.
    Api().Logon.InitialDownload = true;
    StartOfDay({{"Psl", "2"}});
    Api().Logon.InitialDownload = false;
    // Only the 2 lots sent during the download count. The attempts that failed before it left
    // nothing behind.
    EXPECT_EQ(Traded().first, 2);
    EXPECT_EQ(DrainedEvents(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ruvo
