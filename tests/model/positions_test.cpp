// Positions: FIFO netting, the profit booked at each fill with the option cover
// cases, the rebuilds, the figures marked to the last trade and their totals with
// the account's cache, an order's move to another account, and all of it under
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "model/log.h"
#include "model/positions.h"
#include "model/refdata.h"
#include "support/order_fixture.h"

namespace ruvo {
namespace {

// Sends small trades through the fill queue into the position records and compares the results
// with figures worked out by hand. A Trade becomes a fill with a running id, which is queued and
// applied to its contract, where each account has its own record; rebuilds replay the queued fills
// into that record. Booked profit is kept in price points, and the contract and account figures
// multiply it by the commodity's OnePoint. The account totals add up the contracts, convert by
// exchange rate and are cached until a fill, a trade or a rate marks the account dirty.
struct Trade {
    char side;  // 'B' or 'S'
    int32_t lots;
    double price;
};

class PositionTest : public test::OrderQueueTest {
protected:
    // The base comes first because it supplies the commodities and contracts changed here. With
    // OnePoint at 1000, half a point on two lots is worth 2 x 0.5 x 1000 = 1000, which keeps the
    // expected figures easy to check.
    void SetUp() override {
        test::OrderQueueTest::SetUp();
        for (const auto& item : Api().CommodityQ->Snapshot()) static_cast<TCommodity&>(*item).OnePoint = 1000;
        Option()->SetLegField(1, 1, "C");
    }
    void TearDown() override {
        // The hook is global and outlives a test that stops early on a failed assertion. Left set,
        // it would run in later tests and reach locals that are gone.
        TotalPosWalkStep = nullptr;
        test::OrderQueueTest::TearDown();
    }
    // These look the contract up on every call instead of keeping it, because some tests clear and
    // reload the contract queue and need the new object afterwards.
    std::shared_ptr<TContractItem> Fgbl() { return Contract("Eurex", "FGBL", "DEC25"); }
    std::shared_ptr<TContractItem> Zn() { return Contract("CBOT", "ZN", "DEC25"); }
    std::shared_ptr<TContractItem> Option() { return Contract("Eurex", "OGBL", "DEC25 C 130"); }

    std::shared_ptr<TFill> MakeFill(const std::shared_ptr<TContractItem>& contract, const Trade& trade,
                                    const std::string& account = "ACC1", const std::string& orderID = "") {
        // The counter is raised before use, so the first fill of a test has id 101. Tests that
        // depend on the queue order count on these ids.
        return test::MakeFill(std::to_string(++fillCounter_), contract, trade.side, trade.lots, trade.price, account,
                              orderID);
    }
    // Queued and applied, as the fill messages do.
    std::shared_ptr<TFill> Apply(const std::shared_ptr<TFill>& fill) { return test::QueueAndApply(Api(), fill); }
    std::shared_ptr<TFill> Apply(const std::shared_ptr<TContractItem>& contract, const Trade& trade,
                                 const std::string& account = "ACC1", const std::string& orderID = "") {
        return Apply(MakeFill(contract, trade, account, orderID));
    }
    // Gives a copy, so a test can compare it while the live record moves on. A contract without
    // positions gives an empty record instead of a failure.
    static TAccountPosition Record(const TContractItem& contract, const std::string& account) {
        TAccountPosition record;
        if (const TTraderPosition* positions = contract.Positions()) positions->CopyRecord(account, record);
        return record;
    }
    // Lots and prices in the order of the net list, oldest first, which is the order in which
    // netting uses them up.
    static std::vector<std::pair<int32_t, double>> OpenLots(const TAccountPosition& record) {
        std::vector<std::pair<int32_t, double>> open;
        for (const TPosFill& entry : record.NetList.Entries()) open.emplace_back(entry.Lots, entry.Price);
        return open;
    }
    static void SetSODLongLots(const TContractItem& contract, const std::string& account, int32_t lots) {
        // The record must already exist, so a fill has to be applied for the account before this
        // is called.
        TAccountPositionView view = contract.GetAccountPosition(account);
        ASSERT_TRUE(view);
        view->NetList.SODPosition.Account = account;
        view->NetList.SODPosition.LongLots = lots;
        // Set equal to the full amount, so that none of the start-of-day lots count as used yet.
        view->NetList.SODPosition.LongLotsLeft = lots;
    }
    void OptionRiskMethod(bool on) { Api().Functions.Set(TFunction::OptionRiskMargin, on); }

    int fillCounter_ = 100;
};

using Open = std::vector<std::pair<int32_t, double>>;

// Netting and booking follow different rules. The open lots are matched first in, first out, but
// the profit is the net position before a fill times the move since the previous fill. In the
// first row 5 x (101 - 100) = 5, then 3 x (99 - 101) = -6, which gives -1. In the third row 2 + 5
// + 6 = 13, where matching buys with sells would give 12.
TEST_F(PositionTest, NettingFirstInFirstOut) {
    struct Row {
        const char* name;
        std::vector<Trade> trades;
        Open open;
        // A flat position reports Buy, as the exact close shows, so the side alone does not tell
        // whether lots are open.
        TPurchase side;
        double booked;
        int64_t bought, sold;
    };
    const Row rows[] = {
        {"short after a long is closed", {{'B', 5, 100}, {'S', 2, 101}, {'S', 4, 99}}, {{1, 99}}, TPurchase::Sell,
         -1, 5, 6},
        {"exact close", {{'B', 3, 100}, {'S', 3, 101}}, {}, TPurchase::Buy, 3, 3, 3},
        {"several entries consumed", {{'B', 2, 100}, {'B', 3, 101}, {'B', 1, 102}, {'S', 5, 103}}, {{1, 102}},
         TPurchase::Buy, 13, 6, 5},
        {"part of the oldest", {{'S', 4, 100}, {'S', 2, 99}, {'B', 3, 98}}, {{1, 100}, {2, 99}}, TPurchase::Sell,
         4 + 6, 3, 6},
        {"first fill books nothing", {{'B', 7, 99.5}}, {{7, 99.5}}, TPurchase::Buy, 0, 7, 0},
    };
    for (const Row& row : rows) {
        // Reloading the contracts drops the positions of the row before, so the figures of one row
        // do not run into the next.
        Api().ContractQ->Clear();
        test::LoadReferenceItems(Api());
        for (const Trade& trade : row.trades) Apply(Fgbl(), trade);
        const TAccountPosition record = Record(*Fgbl(), "ACC1");
        EXPECT_EQ(OpenLots(record), row.open) << row.name;
        EXPECT_EQ(record.Side, row.side) << row.name;
        EXPECT_DOUBLE_EQ(record.BookedPL, row.booked) << row.name;
        EXPECT_EQ(record.Bought, row.bought) << row.name;
        EXPECT_EQ(record.Sold, row.sold) << row.name;
        EXPECT_EQ(record.LastFillPrice, row.trades.back().price) << row.name;
    }
}

// The second fill meets a contract the account already lists, and must not add it again.
TEST_F(PositionTest, AFillEntersItsContractAmongTheAccountsContractsOnce) {
    const auto account = Api().TraderAccountQ->FindAccount("ACC1");
    ASSERT_TRUE(account);
    ASSERT_TRUE(account->ContractPositions().empty());
    Apply(Fgbl(), {'B', 2, 100});
    Apply(Fgbl(), {'S', 1, 101});
    EXPECT_EQ(account->ContractPositions(), std::vector<std::shared_ptr<TContractItem>>{Fgbl()});
}

TEST_F(PositionTest, ContractFiguresMarkedToTheLastTrade) {
    // 32nds: 99.08 is 99 8/32, 99.16 is 99 16/32.
    Apply(Zn(), {'B', 2, 99.08});
    // The outputs start at -1, so the zeros expected below must have been written by the call.
    double pl = -1;
    int32_t bought = -1, sold = -1;
    GetContractPos(*Zn(), "ACC1", false, pl, bought, sold);
    EXPECT_EQ(pl, 0) << "no trade yet";
    EXPECT_EQ(bought, 2);
    EXPECT_EQ(sold, 0);
    Zn()->SetPrice(5, 1, 99.16);
    // Blanks around the account name do not matter. The price rose from 99.25 to 99.5 in decimals,
    // so the profit is 2 x 0.25 x 1000 = 500.
    GetContractPos(*Zn(), " ACC1 ", false, pl, bought, sold);
    EXPECT_DOUBLE_EQ(pl, 500);
    int32_t longLots = 0, shortLots = 0;
    GetOpenPositionPL(*Zn(), "ACC1", false, pl, longLots, shortLots);
    EXPECT_DOUBLE_EQ(pl, 500);
    EXPECT_EQ(longLots, 2);
    EXPECT_EQ(shortLots, 0);
    // An account without a record gets zeros and not the figures left from the call before.
    GetContractPos(*Zn(), "NOBODY", false, pl, bought, sold);
    EXPECT_EQ(pl, 0);
    EXPECT_EQ(bought, 0);
    EXPECT_EQ(Zn()->Positions()->GetAveragePrice("ACC1", false), 99.25);
    EXPECT_EQ(Zn()->Positions()->GetSide("NOBODY"), TPurchase::Illegal);
}

TEST_F(PositionTest, StartOfDayLongLotsCoverAnOption) {
    // Switched on before any fill is applied, because the way a fill is booked depends on it at
    // that moment.
    OptionRiskMethod(true);
    auto sod = MakeFill(Option(), {'B', 10, 2.0});
    sod->IsSODFill = true;
    Apply(sod);
    // Comes after the fill above, which creates the record that this changes.
    SetSODLongLots(*Option(), "ACC1", 10);
    struct Step {
        Trade trade;
        double booked, carried, cover, last;
    };
    // The figures are running values after each step, not changes. By the fourth step 10 + 2 + 1 =
    // 13 lots are bought and the sales reach 4 + 8 = 12, more than the 10 that cover them, so 3
    // lots times the move from 2.4 to 3.0 are booked. The last step books the 1 net lot times 0.5
    // and adds the carried 0.4, which ends at 2.7.
    const Step steps[] = {
        {{'S', 4, 2.5}, 0, 0, 2.5, 2.0},            // covered: nothing booked
        {{'B', 2, 2.2}, 0, 0, 2.2, 2.2},            // covered buy, none bought yet beyond the start of day
        {{'B', 1, 2.4}, 0, 2 * 0.2, 2.4, 2.4},      // covered buy: 2 bought since carry the move
        {{'S', 8, 3.0}, 3 * 0.6, 0.4, 2.4, 3.0},    // leaves the cover: 13 - 10 times the move
        {{'B', 1, 3.5}, 1.8 + 1 * 0.5 + 0.4, 0, 2.4, 3.5},  // normal, the carried profit comes in
    };
    for (const Step& step : steps) {
        Apply(Option(), step.trade);
        const TAccountPosition record = Record(*Option(), "ACC1");
        EXPECT_NEAR(record.BookedPL, step.booked, 1e-9) << step.trade.lots << " at " << step.trade.price;
        EXPECT_NEAR(record.CarriedPL, step.carried, 1e-9) << step.trade.lots << " at " << step.trade.price;
        EXPECT_NEAR(record.CoverPrice, step.cover, 1e-9) << step.trade.lots << " at " << step.trade.price;
        EXPECT_NEAR(record.LastFillPrice, step.last, 1e-9) << step.trade.lots << " at " << step.trade.price;
    }
    // Without the method the same fills book normally.
    OptionRiskMethod(false);
    // The setting does not touch records already booked; the rebuild replays the fills under it,
    // and no cover price comes out.
    Option()->Positions()->RebuildAccount("ACC1");
    EXPECT_EQ(Record(*Option(), "ACC1").CoverPrice, 0);
}

TEST_F(PositionTest, RebuildReplaysInQueueOrderAndLeavesOtherAccounts) {
    // Live: buy 5 at 100, then sell 2 at 101 books 5. The queue holds the greater id
    // first, so the replay sells first and books (0 - 2) x (100 - 101) = 2.
    Apply(Fgbl(), {'B', 5, 100});
    Apply(Fgbl(), {'S', 2, 101});
    Apply(Fgbl(), {'B', 1, 100}, "VIEW2");
    EXPECT_DOUBLE_EQ(Record(*Fgbl(), "ACC1").BookedPL, 5);
    // A figure no fill could produce. It is still there at the end only if the rebuild of ACC1
    // leaves the other record alone.
    Fgbl()->GetAccountPosition("VIEW2")->BookedPL = 999;
    auto retained = MakeFill(Fgbl(), {'B', 50, 90});
    // Kept in the queue but left out of the positions, so Bought stays 5 and does not become 55.
    retained->FillType = fltpRETAINED;
    Apply(retained);
    Fgbl()->Positions()->RebuildAccount(" ACC1");
    const TAccountPosition record = Record(*Fgbl(), "ACC1");
    EXPECT_DOUBLE_EQ(record.BookedPL, 2);
    EXPECT_EQ(OpenLots(record), (Open{{3, 100}}));
    EXPECT_EQ(record.Bought, 5) << "a retained fill moves nothing";
    EXPECT_EQ(Record(*Fgbl(), "VIEW2").BookedPL, 999);
    // A record changed behind the fills' back is made whole again.
    Apply(Zn(), {'B', 4, 99}, "VIEW2");
    // Spoils the record directly, so only a rebuild from the queued fills can bring back the 4.
    Zn()->GetAccountPosition("VIEW2")->Bought = 0;
    Zn()->Positions()->RebuildAccount("VIEW2");
    EXPECT_EQ(Record(*Zn(), "VIEW2").Bought, 4);
}

TEST_F(PositionTest, RebuildAfterStartOfDayAppliesItsFillFirstThenTheRestOldestLast) {
    auto sod = MakeFill(Fgbl(), {'B', 10, 2.0});
    sod->FillID = "S1";
    sod->IsSODFill = true;
    Apply(sod);
    Apply(Fgbl(), {'S', 2, 3.0});  // id 101
    Apply(Fgbl(), {'S', 1, 4.0});  // id 102
    SetSODLongLots(*Fgbl(), "ACC1", 10);
    // Pretends that 7 of the start-of-day lots were used. The rebuild has to put back all 10
    // before it replays the sales.
    Fgbl()->GetAccountPosition("ACC1")->NetList.SODPosition.LongLotsLeft = 3;
    Fgbl()->Positions()->RebuildAfterSOD(*sod);
    const TAccountPosition record = Record(*Fgbl(), "ACC1");
    EXPECT_EQ(record.NetList.SODPosition.LongLotsLeft, 10);
    EXPECT_EQ(record.Bought, 10);
    EXPECT_EQ(record.Sold, 3);
    EXPECT_EQ(OpenLots(record), (Open{{7, 2.0}}));
    // The queue order is S1, 102, 101: the others go from the last one up.
    EXPECT_EQ(record.LastFillPrice, 4.0);
    // Tells the replay order apart: 101 before 102 gives 10 x (3 - 2) + 8 x (4 - 3) = 18, while
    // the other way round would give 10 x 2 - 9 x 1 = 11 and end on a last fill price of 3.
    EXPECT_DOUBLE_EQ(record.BookedPL, 10 * 1.0 + 8 * 1.0);
    // Nothing happens for an account without a record.
    auto other = MakeFill(Fgbl(), {'B', 1, 2.0}, "VIEW2");
    // VIEW2 has no record on this contract, and the rebuild must not create one.
    Fgbl()->Positions()->RebuildAfterSOD(*other);
    EXPECT_EQ(Fgbl()->Positions()->RecordCount(), 1);
}

TEST_F(PositionTest, AnOrderMovedToAnotherAccountTakesItsFills) {
    // The order queue reaches the fills only through this hook, so it is set before the state that
    // changes the account arrives.
    Queue().Hooks.AccountChanged = &FillsFollowAccount;
    // Puts the order in the queue first, so that the later state with VIEW2 is a change of account
    // and not a new order.
    Store(NewState("301", osWorking));
    Apply(Fgbl(), {'B', 3, 97.5}, "ACC1", "301");
    Apply(Fgbl(), {'B', 2, 97.6}, "ACC1", "302");
    auto moved = NewState("301", osPart, 10, 10, 3);
    moved->SetTraderAccountName("VIEW2");
    Store(moved);
    EXPECT_EQ(Record(*Fgbl(), "ACC1").Bought, 2);
    EXPECT_EQ(Record(*Fgbl(), "VIEW2").Bought, 3);
    // The fills themselves must name the new account, not just the records, or the next rebuild
    // would move the lots back. The fill of order 302 stays where it was.
    for (const auto& item : Api().FillQ->Snapshot()) {
        const auto& fill = static_cast<const TFill&>(*item);
        EXPECT_EQ(fill.AccountName(), fill.OrderID == "301" ? "VIEW2" : "ACC1");
    }
    std::vector<std::shared_ptr<TFill>> fills;
    Api().FillQ->FillsOf(Fgbl().get(), "VIEW2", fills);
    EXPECT_EQ(fills.size(), 1u);
}

TEST_F(PositionTest, AFillReadBackAppliesItselfARetainedOneNot) {
    Apply(Fgbl(), {'B', 4, 97.5});
    auto retained = Apply(Fgbl(), {'B', 6, 97.0}, "VIEW2");
    // Changed after it was applied, so VIEW2 had a record before the stream was written. After the
    // load it must have none.
    retained->FillType = fltpRETAINED;  // streamed as retained
    TStreamWriter writer;
    writer.WriteByte(0);
    Api().FillQ->SaveToStream(writer);
    // Only the contracts are cleared, so the positions start from nothing and whatever appears
    // later was applied by the load.
    Api().ContractQ->Clear();
    test::LoadReferenceItems(Api());
    TStreamReader reader(writer.Data());
    reader.ReadByte();
    Api().FillQ->LoadFromStream(reader, true);
    // The fill queue was not emptied before the load, so a count of 2 also shows that no fill was
    // doubled.
    EXPECT_EQ(Api().FillQ->Count(), 2);
    EXPECT_EQ(Record(*Fgbl(), "ACC1").Bought, 4);
    EXPECT_EQ(Fgbl()->Positions()->RecordCount(), 1);
    EXPECT_TRUE(Api().ContractQ->KeepList.Contains(Fgbl().get()));
}

// One account with three winning positions: long 2 FGBL up 0.5, short 1 ZN down 0.5 and long 3
// options up 0.1. The prices are set after the fills, so the profit is open and not booked.
class TotalsTest : public PositionTest {
protected:
    void SetUp() override {
        PositionTest::SetUp();
        Apply(Fgbl(), {'B', 2, 97.0});   // EUR, rate 1
        Apply(Zn(), {'S', 1, 99.0});     // USD, rate 0.92
        Apply(Option(), {'B', 3, 1.5});  // an option
        Fgbl()->SetPrice(5, 1, 97.5);
        Zn()->SetPrice(5, 1, 98.16);  // 98 16/32
        Option()->SetPrice(5, 1, 1.6);
    }
    struct Totals {
        double pl;
        int32_t bought, sold;
    };
    Totals Total(bool flag) {
        Totals t{};
        GetTotalPos(Api(), "ACC1", flag, t.pl, t.bought, t.sold);
        return t;
    }
    std::shared_ptr<TTraderAccountItem> Account() { return Api().TraderAccountQ->Find("ACC1"); }
    // Moves a figure without telling anyone, to see whether an answer is the cache's.
    void Nudge() { Fgbl()->GetAccountPosition("ACC1")->BookedPL += 1; }
    void NudgeAll() {
        for (const auto& contract : {Fgbl(), Zn(), Option()}) contract->GetAccountPosition("ACC1")->BookedPL += 1;
    }
};

TEST_F(TotalsTest, ConvertedByRateAndCachedPerFlag) {
    // Amounts are divided by the rate, so the 500 USD on ZN become about 543.48. The whole comes
    // to 1000 + 543.48 + 300.
    const double fgbl = 2 * 0.5 * 1000, zn = -1 * -0.5 * 1000 / 0.92, option = 3 * 0.1 * 1000;
    Totals t = Total(false);
    EXPECT_NEAR(t.pl, fgbl + zn + option, 1e-6);
    EXPECT_EQ(t.bought, 5);
    EXPECT_EQ(t.sold, 1);
    EXPECT_FALSE(Account()->PosDirty());
    // With Flag an option bought more than sold counts no profit; each Flag its own cache.
    EXPECT_NEAR(Total(true).pl, fgbl + zn, 1e-6);

    struct Mover {
        const char* name;
        std::function<void()> move;
    };
    // None of the three changes the total by itself. The fill at 97.5 books 2 x 0.5 = 1 point that
    // was open until then, and the MAR26 contract holds no position of the account. The rise of
    // 1000 is therefore the nudge alone.
    const Mover movers[] = {
        {"a fill of the account", [&] { Apply(Fgbl(), {'B', 1, 97.5}); }},
        {"a trade of any contract", [&] { Contract("Eurex", "FGBL", "MAR26")->SetPrice(5, 1, 96.0); }},
        {"a rate", [&] { TTraderAccountQ::SetAllPosDirty(); }},
    };
    for (const Mover& mover : movers) {
        const double before = Total(false).pl;
        Nudge();
        // The record has changed but nothing marked the account dirty, so the cache must still
        // answer with the old figure.
        EXPECT_EQ(Total(false).pl, before) << mover.name;
        mover.move();
        EXPECT_TRUE(Account()->PosDirty()) << mover.name;
        EXPECT_NEAR(Total(false).pl, before + 1000, 1e-6) << mover.name;
        // The answer for the other flag has to be refreshed too, although the call before has just
        // worked out its own.
        EXPECT_NEAR(Total(true).pl, before + 1000 - option, 1e-6) << mover.name;
    }
    // A contract that left the queue no longer counts.
    const double before = Total(false).pl;
    Api().ContractQ->RemoveCommodityContracts(Zn()->Commodity().get());
    TTraderAccountQ::SetAllPosDirty();
    EXPECT_NEAR(Total(false).pl, before - zn, 1e-6);
    EXPECT_EQ(Total(false).sold, 0);
    double pl = -1;
    int32_t bought = -1, sold = -1;
    GetTotalPos(Api(), "NOBODY", false, pl, bought, sold);
    EXPECT_EQ(pl, 0);
    EXPECT_EQ(bought, 0);
}

TEST_F(TotalsTest, ATradeDuringTheWalkLeavesTheAccountDirty) {
    // The hook is a plain function pointer and cannot carry captures, so the lambda given to it
    // reaches the real step through this static.
    static std::function<void()> step;
    bool once = true;
    step = [&] {
        // Acts on the first call only, since the hook may run again in the same walk and in later
        // ones.
        if (!once) return;
        once = false;
        NudgeAll();  // whichever contract the walk has passed
        // The price is the one already set, so the trade adds nothing to the figures and serves to
        // mark the account dirty in the middle of the walk.
        Zn()->SetPrice(5, 1, 98.16);
    };
    TotalPosWalkStep = [] { step(); };
    const double during = Total(false).pl;
    TotalPosWalkStep = nullptr;
    EXPECT_TRUE(Account()->PosDirty());
    // All three contracts were nudged because the order of the walk is not fixed here. A nudge to
    // one alone could land on a contract not yet read, and the two totals would agree.
    EXPECT_NE(Total(false).pl, during) << "the walk's figures were not kept as clean";
}

TEST_F(TotalsTest, PositionMarginAndOptionOpenPositions) {
    // |2| x 2500 EUR at 1, |-1| x 1800 USD at 0.92, |3| x 150 EUR.
    EXPECT_NEAR(GetPositionMargin(Api(), "ACC1"), 5000 + 1800 / 0.92 + 450, 1e-6);
    // A missing rate is treated in two ways: the margin leaves the ZN position out, while the
    // profit counts its 500 as it stands.
    Api().ExchangeRateQ->DeleteByKey("USD");
    EXPECT_NEAR(GetPositionMargin(Api(), "ACC1"), 5000 + 450, 1e-6) << "no rate: no margin";
    EXPECT_NEAR(Total(false).pl, 2 * 0.5 * 1000 + 500 + 300, 1e-6) << "no rate: unconverted";

    OptionRiskMethod(true);
    double pl = 0;
    int32_t longLots = 0, shortLots = 0;
    // The lots were bought at 1.5 and that is also the last fill, so the profit is 0 although the
    // last trade was at 1.6.
    GetOptionOpenPositions(Api(), "ACC1", true, pl, longLots, shortLots);
    EXPECT_NEAR(pl, 0, 1e-9) << "with the method and Flag the open lots are valued at the last fill";
    EXPECT_EQ(longLots, 3);
    GetOptionOpenPositions(Api(), "ACC1", false, pl, longLots, shortLots);
    EXPECT_EQ(longLots, 0);
    EXPECT_EQ(pl, 0);
    // Valued at the last fill: 4 lots at an average of 1.55, last filled at 1.7.
    Apply(Option(), {'B', 1, 1.7});
    GetOptionOpenPositions(Api(), "ACC1", true, pl, longLots, shortLots);
    // The average is (3 x 1.5 + 1.7) / 4 = 1.55, and the last trade at 1.6 again plays no part.
    EXPECT_NEAR(pl, 0.15 * 4 * 1000, 1e-6);
    EXPECT_EQ(longLots, 4);
}

// Fills, order states moving an order between accounts, trades and readers at
// once: no fill is lost or applied twice, whatever the interleaving.
TEST_F(PositionTest, FillsTradesReadersAndAnAccountChangeAtOnce) {
    Queue().Hooks.AccountChanged = &FillsFollowAccount;
    Store(NewState("401", osWorking));
    constexpr int kFills = 400;
    std::atomic<bool> done{false};
    std::atomic<int> applied{0};
    std::thread filler([&] {
        for (int i = 0; i < kFills; ++i) {
            // Every third fill belongs to the order that changes accounts. The others belong to
            // 402, which stays put, so moved and unmoved fills mix on one contract.
            const bool moving = i % 3 == 0;
            Apply(Fgbl(), {i % 2 == 0 ? 'B' : 'S', 1 + i % 4, 97.0 + (i % 7) * 0.01}, "ACC1", moving ? "401" : "402");
            ++applied;
        }
        done = true;
    });
    // Each move re-points the order's fills and rebuilds both accounts, so the order
    // moves once per fill applied, in among the fills: moving as fast as it can would
    // crowd out the filler and take minutes on a slow build.
    std::thread mover([&] {
        for (int moves = 0, seen = 0; !done;) {
            // Several fills may arrive between two looks, so there is at most one move per fill
            // and sometimes fewer.
            const int now = applied.load();
            if (now == seen) {
                std::this_thread::yield();
                continue;
            }
            seen = now;
            ++moves;
            auto state = NewState("401", osPart, 1000, 1000, moves % 900);
            state->SetTraderAccountName(moves % 2 == 0 ? "VIEW2" : "ACC1");
            Queue().Add(state);
        }
    });
    std::thread trader([&] {
        // Keeps marking the accounts dirty while the reader works out totals.
        for (int i = 0; !done; ++i) Fgbl()->SetPrice(5, 1, 97.0 + (i % 5) * 0.01);
    });
    std::thread reader([&] {
        for (int i = 0; !done; ++i) {
            double pl;
            int32_t bought, sold;
            // Switching the flag makes the reader use both caches of the account.
            GetTotalPos(Api(), "ACC1", i % 2 == 0, pl, bought, sold);
            GetContractPos(*Fgbl(), "VIEW2", false, pl, bought, sold);
            // The exact figure depends on timing, so all that can be asked here is that it is not
            // negative.
            EXPECT_GE(bought, 0);
        }
    });
    filler.join();
    mover.join();
    trader.join();
    reader.join();
    int64_t boughtLots = 0, soldLots = 0;
    // Repeats the filler's pattern: even turns buy 1 or 3 lots and odd turns sell 2 or 4, which
    // makes 400 bought and 600 sold.
    for (int i = 0; i < kFills; ++i) (i % 2 == 0 ? boughtLots : soldLots) += 1 + i % 4;
    const TAccountPosition acc = Record(*Fgbl(), "ACC1"), view = Record(*Fgbl(), "VIEW2");
    // How the lots split between the accounts depends on where the last move fell, but a move only
    // shifts them, so the sum is fixed.
    EXPECT_EQ(acc.Bought + view.Bought, boughtLots);
    EXPECT_EQ(acc.Sold + view.Sold, soldLots);
    // And each account holds exactly what its fills say.
    for (const char* name : {"ACC1", "VIEW2"}) {
        // The sum above would miss lots booked under the wrong account, so each record is also
        // compared with the fills that name its account.
        std::vector<std::shared_ptr<TFill>> fills;
        Api().FillQ->FillsOf(Fgbl().get(), name, fills);
        int64_t bought = 0;
        for (const auto& fill : fills) bought += fill->BuySell == TPurchase::Buy ? fill->Lots : 0;
        EXPECT_EQ(Record(*Fgbl(), name).Bought, bought) << name;
    }
}

}  // namespace
}  // namespace ruvo
