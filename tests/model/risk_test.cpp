// Margin ratings and the margin calculation: the rating look-ups on the test set's
// ratings with the account's cache, ratings loaded back from a stream, the strategy
// margin, and the two methods of the margin calculation on the risk set, with fills,
// orders and start-of-day records put through the model as the host's messages do.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "model/margin.h"
#include "model/orderq.h"
#include "model/positions.h"
#include "model/refdata.h"
#include "model/risk.h"
#include "model/stream.h"
#include "support/order_fixture.h"
#include "support/refdata_fixture.h"
#include "support/repository_fixture.h"
#include "support/risk_fixture.h"

namespace ruvo {
namespace {

// ---- Ratings on the test set -------------------------------------------------------

class RatingTest : public test::RepositoryTest {
protected:
    void SetUp() override {
        RepositoryTest::SetUp();
        test::LoadReferenceItems(Api());
        Contract("Eurex", "OGBL", "DEC25 C 130")->SetLegField(1, 1, "C");
        for (const test::FixtureItem& item : test::LoadReferenceFixture()) {
            if (item.kind == "account") {
                Api().TraderAccountQ->FindOrAdd(item.Value("Name"))->MarginRating.Set(item.Value("MarginRating"));
            } else if (item.kind == "rating") {
                AddRating(item.Value("Rating"), item.Value("Account"), item.Value("Exchange"), item.Value("Commodity"),
                          item.Value("Date"), " ", std::stoi(item.Value("MarginReq")),
                          std::stoi(item.Value("MarginPC")));
            }
        }
    }
    std::shared_ptr<TContractItem> Contract(const std::string& exchange, const std::string& commodity,
                                            const std::string& date) {
        return Api().ContractQ->FindContract(exchange, commodity, date);
    }
    std::shared_ptr<TMarginRating> AddRating(const std::string& rating, const std::string& account,
                                             const std::string& exchange, const std::string& commodity,
                                             const std::string& date, const std::string& indicator, int32_t margin,
                                             int32_t percent) {
        auto item = std::make_shared<TMarginRating>();
        item->Rating = rating;
        if (!account.empty()) item->TraderAccount = Api().TraderAccountQ->FindAccount(account);
        if (!exchange.empty()) item->Exchange = Api().ExchangeQ->FindOrAdd(exchange);
        if (!commodity.empty()) item->Commodity = Api().CommodityQ->FindCommodity(exchange, commodity);
        if (!date.empty()) item->Contract = Contract(exchange, commodity, date);
        item->CommodityIndicator = indicator;
        item->MarginReq = margin;
        item->MarginPC = percent;
        Api().MarginRatingQ->Add(item);
        return item;
    }
    double Rating(const std::string& account, const std::string& exchange, const std::string& commodity,
                  const std::string& date) {
        const auto contract = Contract(exchange, commodity, date);
        EXPECT_NE(contract, nullptr) << commodity << " " << date;
        return contract ? GetContractRating(Api(), account, *contract) : -1;
    }
    void ClearCaches() { Api().TraderAccountQ->ClearAllContractRatings(); }
};

TEST_F(RatingTest, ContractRatingsOfTheTestSet) {
    struct Row {
        const char* account;
        const char* exchange;
        const char* commodity;
        const char* date;
        double margin;
    };
    const Row rows[] = {
        // GOLD gives 500 at 100 %, ACC1's own Eurex FGBL 200 at 50 %: the class's 500 at
        // the own 50 % plus the own 200, plus the own 200 at the class's 100 %.
        {"ACC1", "Eurex", "FGBL", "DEC25", 650},
        {"ACC1", "Eurex", "FGBL", "MAR26", 650},
        {"ACC1", "CBOT", "ZN", "DEC25", 500},
        {"VIEW2", "Eurex", "FGBL", "DEC25", 900},
        {"VIEW2", "Eurex", "FGBL", "MAR26", 0},
        {"NOBODY", "Eurex", "FGBL", "DEC25", 0},
    };
    for (const Row& row : rows) {
        EXPECT_DOUBLE_EQ(Rating(row.account, row.exchange, row.commodity, row.date), row.margin)
            << row.account << " " << row.commodity << " " << row.date;
    }
    EXPECT_EQ(Api().TraderAccountQ->Find("NOBODY"), nullptr);
}

TEST_F(RatingTest, OptionsRatedByRiskTakeTheOptionRatingsFirst) {
    AddRating("GOLD", "", "Eurex", "OGBL", "", "O", 300, 100);
    AddRating("GOLD", "", "Eurex", "OGBL", "DEC25 C 130", " ", 700, 100);
    for (const bool method : {true, false}) {
        Api().Functions.Set(TFunction::OptionRiskMargin, method);
        ClearCaches();
        // The commodity's option rating wins over the contract's own other rating.
        EXPECT_DOUBLE_EQ(Rating("ACC1", "Eurex", "OGBL", "DEC25 C 130"), method ? 300 : 700) << method;
        // A future is never rated by the option ratings.
        EXPECT_DOUBLE_EQ(Rating("ACC1", "CBOT", "ZN", "DEC25"), 500) << method;
    }
}

TEST_F(RatingTest, TheAccountCachesEachContractsRatingUntilCleared) {
    const auto gold = Api().MarginRatingQ->FindByParts("GOLD", "", " ", "", "", "");
    ASSERT_NE(gold, nullptr);
    EXPECT_DOUBLE_EQ(Rating("ACC1", "CBOT", "ZN", "DEC25"), 500);
    gold->MarginReq = 800;
    AddRating("GOLD", "", "CBOT", "", "", " ", 900, 100);
    EXPECT_DOUBLE_EQ(Rating("ACC1", "CBOT", "ZN", "DEC25"), 500);
    // Another account, and another contract of the same account, work theirs out now.
    EXPECT_DOUBLE_EQ(Rating("ACC1", "Eurex", "FGBL", "DEC25"), 200 + 800 * 0.5 + 200);
    EXPECT_EQ(Api().TraderAccountQ->Find("ACC1")->ContractRatingCount(), 2u);
    ClearCaches();
    EXPECT_DOUBLE_EQ(Rating("ACC1", "CBOT", "ZN", "DEC25"), 900);
}

TEST_F(RatingTest, ARatingWhoseReferenceNoLongerResolvesIsLeftOutOfALoad) {
    struct Row {
        const char* what;
        std::function<void()> narrow;  // adds the first rating
        std::function<void()> remove;  // takes away what it names
    };
    const Row rows[] = {
        {"its contract", [this] { AddRating("R", "", "Eurex", "FGBL", "MAR26", " ", 1, 100); },
         [this] { Api().ContractQ->Remove(Contract("Eurex", "FGBL", "MAR26").get()); }},
        {"its commodity", [this] { AddRating("R", "", "CBOT", "ZN", "", " ", 1, 100); },
         [this] { Api().CommodityQ->Remove(Api().CommodityQ->FindCommodity("CBOT", "ZN").get()); }},
        {"its account", [this] { AddRating("R", "VIEW2", "", "", "", " ", 1, 100); },
         [this] { Api().TraderAccountQ->Remove(Api().TraderAccountQ->Find("VIEW2").get()); }},
    };
    for (const Row& row : rows) {
        Api().MarginRatingQ->Clear();
        row.narrow();
        AddRating("S", "", "", "", "", " ", 2, 100);
        TStreamWriter writer;
        Api().MarginRatingQ->SaveToStream(writer);
        row.remove();
        const int exchanges = Api().ExchangeQ->Count();
        TMarginRatingQ loaded;
        TStreamReader reader(writer.Data());
        EXPECT_EQ(loaded.LoadFromStream(reader, true), "") << row.what;
        // The next rating loads; the class-wide one, saved with blanks, names nothing.
        ASSERT_EQ(loaded.Count(), 1) << row.what;
        const auto next = loaded.FindByParts("S", "", " ", "", "", "");
        ASSERT_NE(next, nullptr) << row.what;
        EXPECT_EQ(next->MarginReq.load(), 2) << row.what;
        EXPECT_EQ(next->Exchange, nullptr) << row.what;
        EXPECT_EQ(Api().ExchangeQ->Count(), exchanges) << row.what;
        Api().ContractQ->Clear();
        Api().CommodityQ->Clear();
        test::LoadReferenceItems(Api());
        Api().TraderAccountQ->FindOrAdd("VIEW2");
    }
}

// ---- The risk set -------------------------------------------------------------------

class MarginTest : public test::RepositoryTest {
protected:
    void SetUp() override {
        RepositoryTest::SetUp();
        test::LoadRiskFixture(Api());
        book_ = std::make_unique<test::RiskBook>(Api());
    }
    void Method(bool on) {
        Api().Functions.Set(TFunction::OptionRiskMargin, on);
        Api().TraderAccountQ->ClearAllContractRatings();
    }
    TTraderAccountItem& Acc(const std::string& name) { return *book_->Account(name); }
    const TContractItem* C(const std::string& commodity) { return book_->Contract(commodity).get(); }
    double MarginReq(const std::string& account, const std::string& commodity, int32_t kind, int32_t lots = 0,
                     double price = 0, bool flag = true, const std::string& id = "") {
        return CalcMarginReq(Api(), commodity.empty() ? nullptr : C(commodity), Acc(account), id, kind, lots, price,
                             flag);
    }
    double Strategy(const std::string& commodity, int32_t lots, const std::string& excluded = "", double price = 0) {
        return CalcStrategyMargin(Api(), commodity.empty() ? nullptr : C(commodity), Acc("ACC1"), lots, excluded,
                                  price, false);
    }
    // The increment of a trade as the method without option ratings gives it.
    double Added(int32_t lots) { return Strategy("FUT", lots) - Strategy("FUT", 0); }

    std::unique_ptr<test::RiskBook> book_;
};

TEST_F(MarginTest, FuturesLongShortAndWorking) {
    Method(false);
    book_->Fill("ACC1", "FUT", 'B', 5, 125);
    book_->Fill("ACC1", "FUT", 'S', 2, 125);
    book_->LastTrade("FUT", 100);
    book_->Order("W1", "ACC1", "FUT", 'B', 2);
    book_->Order("W2", "ACC1", "FUT", 'S', 4);
    double pl = 0;
    int32_t bought = 0, sold = 0;
    GetContractPos(*C("FUT"), "ACC1", false, pl, bought, sold);
    EXPECT_DOUBLE_EQ(pl, -750);
    // Long 3 with 2 more bought, or short 1: the rating of 100 times 5.
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "FUT", 0), 500);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "", 0), 500);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "FUT", 2), 0);
    EXPECT_DOUBLE_EQ(Added(-6), 200);
    EXPECT_DOUBLE_EQ(Added(2), 200);
    EXPECT_DOUBLE_EQ(Added(1), 100);
    // A balance-cancelled order has nothing left to work.
    book_->Order("W3", "ACC1", "FUT", 'B', 10, osBalCancelled, 4);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "FUT", 0), 500);
    EXPECT_DOUBLE_EQ(Added(-6), 200);
    // Another account's orders and positions are not this one's.
    book_->Order("X1", "ACC2", "FUT", 'B', 50);
    book_->Fill("ACC2", "FUT", 'S', 9, 100);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "FUT", 0), 500);
    EXPECT_DOUBLE_EQ(MarginReq("ACC2", "FUT", 0), 100 * 50 - 100 * 9);
}

TEST_F(MarginTest, StrategyMarginOfNetLotsAndWorkingOrders) {
    Method(false);
    book_->Fill("ACC1", "FUT", 'B', 3, 100);
    book_->Order("WB", "ACC1", "FUT", 'B', 2);
    book_->Order("WS", "ACC1", "FUT", 'S', 4);
    struct Row {
        const char* what;
        int32_t lots;
        const char* excluded;
        double margin;
    };
    const Row rows[] = {
        {"long 3, buying 2, selling 4", 0, "", 500},
        {"the excluded buy leaves it out", 0, "WB", 300},
        {"the excluded id is trimmed", 0, " WB ", 300},
        {"extra lots bought", 3, "", 800},
        {"extra lots sold", -10, "", 1100},
        {"all contracts", 0, "", 500},
    };
    for (const Row& row : rows) {
        const std::string commodity = std::string(row.what) == "all contracts" ? "" : "FUT";
        EXPECT_DOUBLE_EQ(Strategy(commodity, row.lots, row.excluded), row.margin) << row.what;
    }
}

TEST_F(MarginTest, WhichOrderStatesCountAsWorking) {
    Method(false);
    book_->Fill("ACC1", "FUT", 'B', 3, 100);
    struct Row {
        TOrderStatus status;
        bool strategy;  // counts in the strategy margin
        bool futures;   // counts in the futures method
    };
    const Row rows[] = {
        {osQueued, true, false},        {osSent, true, true},          {osWorking, true, true},
        {osPart, true, true},           {osFilled, true, true},        {osCancelPending, true, true},
        {osAmendPending, true, true},   {osORPIFilled, true, true},    {osORPIPart, true, true},
        {osRejected, false, false},     {osCancelled, false, false},   {osHeldOrder, false, false},
        {osBalCancelled, false, false},  // counts, with nothing left
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::string id = "ST" + std::to_string(++n);
        book_->Order(id, "ACC1", "FUT", 'B', 5, row.status, 1);
        ASSERT_EQ(Api().OrderQ->FindOrder(id)->Status, row.status) << OrderStatusName(row.status);
        // Long 3 and 4 lots left to buy: 7 lots; else 3.
        EXPECT_DOUBLE_EQ(Strategy("FUT", 0), row.strategy ? 700 : 300) << OrderStatusName(row.status);
        EXPECT_DOUBLE_EQ(MarginReq("ACC1", "FUT", 0), row.futures ? 700 : 300) << OrderStatusName(row.status);
        // Out of the way for the next row.
        Api().OrderQ->ExtractOrder(id);
        ASSERT_DOUBLE_EQ(Strategy("FUT", 0), 300) << OrderStatusName(row.status);
    }
}

TEST_F(MarginTest, AnOrderThatMovesToAnotherAccountTakesItsLotsAlong) {
    Method(false);
    book_->Order("M1", "ACC1", "FUT", 'B', 4);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "FUT", 0), 400);
    book_->Order("M1", "ACC2", "FUT", 'B', 4);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "FUT", 0), 0);
    EXPECT_DOUBLE_EQ(MarginReq("ACC2", "FUT", 0), 400);
    Api().OrderQ->ExtractOrder("M1");
    EXPECT_DOUBLE_EQ(MarginReq("ACC2", "FUT", 0), 0);
}

TEST_F(MarginTest, AnOrderStandsForItsTradeLessWhatItFilled) {
    Method(false);
    book_->Order("T1", "ACC1", "FUT", 'B', 6, osPart, 2);
    // A contract the account has no position in yet takes the trade without the order.
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "FUT", 0, 6, 0, true, "T1"), 1000);
    book_->Fill("ACC1", "FUT", 'B', 1, 100);
    // Long 1; the order's own 4 lots stand for a trade of 6 of which 2 filled.
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "FUT", 0, 6, 0, true, "T1"), 500);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "FUT", 0, 6, 0, true, ""), 1100);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "FUT", 0, -6, 0, true, "T1"), 300);
}

TEST_F(MarginTest, OptionsRatedByRisk) {
    Method(true);
    // ACC1 bought 3 OPG at 2.0 outside the platform and works a sale of 5: 2 of them
    // are short, at 50; the long 3 are worth 10 x 3 x 2.0 in pounds at 1.
    book_->Fill("ACC1", "OPG", 'B', 3, 2.0, fltpEXTERNAL);
    book_->Order("S5", "ACC1", "OPG", 'S', 5);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "OPG", 0), 100);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "OPG", 2), 60);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "OPG", 1), 100);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "", 0), 100);
    // A trade adds to its side: 4 bought at 1.5 (60), 2 sold (100).
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "OPG", 0, 4, 1.5, false), 120);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "OPG", 0, -2, 0, false), 200);
    // Without its working sale the long 3 cover a sale of 3.
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "OPG", 0, -3, 0, false, "S5"), 60);
}

TEST_F(MarginTest, OptionsRatedByRiskFromTheStartOfTheDay) {
    Method(true);
    // Short 4 at the start of the day and 1 bought back since: 3 x 50.
    book_->StartOfDay("ACC2", "OPG", 0, 4, 2.0);
    book_->Fill("ACC2", "OPG", 'B', 1, 2.0);
    EXPECT_DOUBLE_EQ(MarginReq("ACC2", "OPG", 0), 150);
    // Long 6 at the start of the day: those lots carry no premium, the 2 bought since do.
    book_->StartOfDay("ACC1", "OPG", 6, 0, 2.0);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "OPG", 0), 0);
    book_->Fill("ACC1", "OPG", 'B', 2, 3.0);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "OPG", 0), 60);
    // A sale that start-of-day lots covered: its premium comes off with the Flag only.
    book_->Order("C1", "ACC1", "OPG", 'S', 5, osWorking, 0, 2.5);
    book_->Order("C1", "ACC1", "OPG", 'S', 5, osPart, 2, 2.5);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "OPG", 0, 0, 0, false) - MarginReq("ACC1", "OPG", 0, 0, 0, true), 50);
}

TEST_F(MarginTest, OptionPremiumsInTheContractsNotationAndCurrency) {
    Method(true);
    // 2.32 in 64ths is 2.5: 1000 x 3 x 2.5 in dollars at 1.5.
    book_->Fill("ACC1", "OPT", 'B', 3, 2.32);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "OPT", 0), 5000);
    EXPECT_DOUBLE_EQ(TradeCalcs(Api(), *C("OPT"), 2.32, 3, "ACC1"), 5000);
    EXPECT_DOUBLE_EQ(TradeCalcs(Api(), *C("OPT"), 2.32, -3, "ACC1"), 300);
    // Yen have no rate: the premium stays in yen rather than failing the part.
    book_->Fill("ACC2", "OPZ", 'B', 3, 2.0);
    EXPECT_DOUBLE_EQ(MarginReq("ACC2", "OPZ", 0), 60);
    EXPECT_DOUBLE_EQ(MarginReq("ACC1", "", 0), 5000);
}

TEST_F(MarginTest, StrategyMarginOfOptionsRatedByRisk) {
    Method(true);
    book_->Fill("ACC1", "OPG", 'B', 3, 2.0, fltpEXTERNAL);
    book_->Order("S5", "ACC1", "OPG", 'S', 5);
    struct Row {
        int32_t lots;
        const char* excluded;
        double price;
        double margin;
    };
    const Row rows[] = {
        {0, "", 0, 250},      // sells 5 x 50 against premiums of 60
        {-2, "", 0, 350},     // 2 more sold
        {10, "", 30, 360},    // 10 x 30 more bought, plus the premiums
        {0, "S5", 0, 60},     // without the sale, the premiums
    };
    for (const Row& row : rows) {
        EXPECT_DOUBLE_EQ(Strategy("OPG", row.lots, row.excluded, row.price), row.margin)
            << row.lots << " " << row.excluded;
    }
}

}  // namespace
}  // namespace ruvo
