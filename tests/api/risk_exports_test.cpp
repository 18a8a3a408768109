// The risk exports on the risk set: the figures of each method through the exports'
// texts, the answers of their frames, their trace lines, and all six at once on
// several threads while fills, orders and trades arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/log.h"
#include "model/positions.h"
#include "platform/numtext.h"
#include "ruvoapi.h"
#include "support/order_change_fixture.h"
#include "support/order_fixture.h"
#include "support/repository_fixture.h"
#include "support/risk_fixture.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

constexpr std::size_t kResult = 21;
const char* const kJunk = "junk";  // what a Result holds before an export writes it

struct Answer {
    int32_t code;
    std::string text;
    bool operator==(const Answer&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Answer& answer) {
    return out << answer.code << " \"" << answer.text << "\"";
}

// The contract's texts as a caller passes them.
struct Target {
    const char* exchange = "XEX";
    const char* commodity = "FUT";
    const char* date = "DEC25";
    const char* account = "ACC1";
};

template <typename Call>
Answer Ask(Call call) {
    char result[kResult];
    std::strcpy(result, kJunk);
    const int32_t code = call(result);
    return {code, std::string(result, strnlen(result, kResult))};
}

Answer MarginForTrade(const Target& t, int32_t lots, const char* price = "0", const char* id = "") {
    return Ask([&](char* r) { return rvMarginForTrade(t.exchange, t.commodity, t.date, t.account, &lots, id, price, r); });
}
Answer Burn(const Target& t) {
    return Ask([&](char* r) { return rvPLBurnRate(t.exchange, t.commodity, t.date, t.account, r); });
}
Answer Exposure(const Target& t) {
    return Ask([&](char* r) { return rvOpenPositionExposure(t.exchange, t.commodity, t.date, t.account, r); });
}
Answer Used(const Target& t) {
    return Ask([&](char* r) { return rvBuyingPowerUsed(t.exchange, t.commodity, t.date, t.account, r); });
}
Answer Remaining(const Target& t) {
    return Ask([&](char* r) { return rvBuyingPowerRemaining(t.exchange, t.commodity, t.date, t.account, r); });
}
Answer Premium(const Target& t, char side, const char* price, int32_t lots) {
    return Ask([&](char* r) { return rvGetOptionPremium(t.exchange, t.commodity, t.date, side, price, lots, r); });
}

Target Of(const char* commodity, const char* account = "ACC1") {
    Target t;
    t.commodity = commodity;
    t.account = account;
    return t;
}
// The same with a contract date that names no contract.
Target UnknownDate(Target t) {
    t.date = "JUN99";
    return t;
}

class RiskExportsTest : public test::InitialisedTest {
protected:
    void SetUp() override {
        test::InitialisedTest::SetUp();
        test::LoadRiskFixture(Api());
        Api().Logon.LoggedOn = true;
        book_ = std::make_unique<test::RiskBook>(Api());
    }
    void TearDown() override {
        Debugging = false;
        TraceAppCalls = false;
        test::InitialisedTest::TearDown();
    }
    void Method(bool on) {
        Api().Functions.Set(TFunction::OptionRiskMargin, on);
        Api().TraderAccountQ->ClearAllContractRatings();
    }
    // ACC1 long 3 FUT bought at 125 and marked at 100, working a buy of 2 and a sale of 4.
    void FuturesBook() {
        book_->Fill("ACC1", "FUT", 'B', 5, 125);
        book_->Fill("ACC1", "FUT", 'S', 2, 125);
        book_->LastTrade("FUT", 100);
        book_->Order("W1", "ACC1", "FUT", 'B', 2);
        book_->Order("W2", "ACC1", "FUT", 'S', 4);
    }
    std::vector<std::string> Trace() const { return test::WithoutTimeStamps(test::SplitLines(TraceLog())); }

    std::unique_ptr<test::RiskBook> book_;
};

TEST_F(RiskExportsTest, FuturesFigures) {
    Method(false);
    FuturesBook();
    const Target fut = Of("FUT");
    const Target unknown = UnknownDate(fut);
    // The margin is 500; a sale of 6 or a buy of 2 makes it 700, whatever the price.
    for (const char* price : {"0", "1.5", "200"}) {
        EXPECT_EQ(MarginForTrade(fut, -6, price), (Answer{0, "200"})) << price;
        EXPECT_EQ(MarginForTrade(fut, 2, price), (Answer{0, "200"})) << price;
    }
    EXPECT_EQ(MarginForTrade(fut, 0), (Answer{0, "0"}));
    // A loss of 750 dollars of a limit of 10000 pounds at 1.5.
    EXPECT_EQ(Burn(fut), (Answer{0, "-5"}));
    // The margin of 500 of the limit less the loss in pounds (500).
    EXPECT_EQ(Exposure(fut), (Answer{0, "5.26315789473684"}));
    EXPECT_EQ(Exposure(unknown), (Answer{0, "5.26315789473684"}));
    // (-750 - 500 x 1.5) / 15000, and (-500 - 500) / 10000.
    EXPECT_EQ(Used(fut), (Answer{0, "-10"}));
    EXPECT_EQ(Used(unknown), (Answer{0, "-10"}));
    EXPECT_EQ(Remaining(fut), (Answer{0, "90"}));
    EXPECT_EQ(Remaining(unknown), (Answer{0, "90"}));
    // A balance-cancelled order has nothing left to work.
    book_->Order("W3", "ACC1", "FUT", 'B', 10, osBalCancelled, 4);
    EXPECT_EQ(MarginForTrade(fut, -6), (Answer{0, "200"}));
    EXPECT_EQ(Exposure(fut), (Answer{0, "5.26315789473684"}));
}

TEST_F(RiskExportsTest, DivisorsOfZeroAnswerUnexpected) {
    Method(false);
    FuturesBook();
    const Target fut = Of("FUT");
    const Target unknown = UnknownDate(fut);
    TTraderAccountItem& account = *book_->Account("ACC1");
    account.LossLimit = 0;
    EXPECT_EQ(Burn(fut), (Answer{99, "0"}));
    EXPECT_EQ(Used(fut), (Answer{99, "0"}));
    EXPECT_EQ(Used(unknown), (Answer{99, "0"}));
    EXPECT_EQ(Remaining(fut), (Answer{99, "0"}));
    // A limit of 500 less the loss of 500 pounds.
    account.LossLimit = 500;
    EXPECT_EQ(Exposure(fut), (Answer{99, "0"}));
    EXPECT_EQ(Exposure(unknown), (Answer{99, "0"}));
    // Yen have no rate: no limit in yen.
    EXPECT_EQ(Burn(Of("OPZ")), (Answer{99, "0"}));
    EXPECT_EQ(Premium(Of("OPZ"), 'B', "2", 3), (Answer{99, "0"}));
    EXPECT_EQ(Premium(Of("OPZ"), 'S', "2", 3), (Answer{0, "0"}));
}

TEST_F(RiskExportsTest, OptionFiguresRatedByRisk) {
    Method(true);
    book_->Fill("ACC1", "OPG", 'B', 3, 2.0, fltpEXTERNAL);
    book_->Order("S5", "ACC1", "OPG", 'S', 5);
    const Target opg = Of("OPG");
    // The account's whole margin with the trade: 60 of premiums and 60 more bought,
    // or the 2 lots short of the working sale and 2 more sold, at 50.
    EXPECT_EQ(MarginForTrade(opg, 4, "1.5"), (Answer{0, "120"}));
    EXPECT_EQ(MarginForTrade(opg, -2, "1.5"), (Answer{0, "200"}));
    // A contract the account has nothing in adds its trade alone: 3 x 1000 x 2.5 / 1.5.
    EXPECT_EQ(MarginForTrade(Of("OPT"), 3, "2.32"), (Answer{0, "5100"}));
    EXPECT_EQ(MarginForTrade(UnknownDate(opg), 3, "2"), (Answer{8, "0"}));
    // The buy side's 60 of a limit of 10000 pounds.
    EXPECT_EQ(Burn(opg), (Answer{0, "0.6"}));
    // 2.32 in 64ths is 2.5: 1000 x 3 x 2.5 in dollars at 1.5.
    EXPECT_EQ(Premium(Of("OPT"), 'B', "2.32", 3), (Answer{0, "5000"}));
    EXPECT_EQ(Premium(Of("OPT"), 'S', "2.32", 3), (Answer{0, "0"}));
    EXPECT_EQ(Premium(Of("OPG"), 'B', " 2 ", 3), (Answer{0, "60"}));
}

TEST_F(RiskExportsTest, EveryExportsFrame) {
    Method(false);
    struct Row {
        const char* name;
        std::function<int32_t(const Target&, char*)> call;
        int32_t unknownAccount;   // -1: the export names no account
        int32_t unknownContract;
    };
    const Row rows[] = {
        {"rvMarginForTrade",
         [](const Target& t, char* r) {
             int32_t lots = 1;
             return rvMarginForTrade(t.exchange, t.commodity, t.date, t.account, &lots, "", "1", r);
         },
         9, 22},
        {"rvPLBurnRate", [](const Target& t, char* r) { return rvPLBurnRate(t.exchange, t.commodity, t.date, t.account, r); },
         9, 22},
        {"rvOpenPositionExposure",
         [](const Target& t, char* r) { return rvOpenPositionExposure(t.exchange, t.commodity, t.date, t.account, r); },
         9, 0},
        {"rvBuyingPowerUsed",
         [](const Target& t, char* r) { return rvBuyingPowerUsed(t.exchange, t.commodity, t.date, t.account, r); }, 9, 0},
        {"rvBuyingPowerRemaining",
         [](const Target& t, char* r) { return rvBuyingPowerRemaining(t.exchange, t.commodity, t.date, t.account, r); },
         9, 0},
        {"rvGetOptionPremium",
         [](const Target& t, char* r) { return rvGetOptionPremium(t.exchange, t.commodity, t.date, 'B', "1", 1, r); },
         -1, 22},
    };
    for (const Row& row : rows) {
        const auto ask = [&](const Target& t) { return Ask([&](char* r) { return row.call(t, r); }); };
        const Target known = Of("OPG");
        EXPECT_EQ(ask(known).code, 0) << row.name;
        Target account = known;
        account.account = "NOBODY";
        if (row.unknownAccount >= 0) {
            EXPECT_EQ(ask(account), (Answer{row.unknownAccount, "0"})) << row.name;
        }
        Target contract = known;
        contract.commodity = "NONE";
        const Answer unknown = ask(contract);
        EXPECT_EQ(unknown.code, row.unknownContract) << row.name;
        if (row.unknownContract != 0) {
            EXPECT_EQ(unknown.text, "0") << row.name;
        }
        // Null texts read empty: no such contract, or no such account.
        const Answer nulls = ask(Target{nullptr, nullptr, nullptr, nullptr});
        EXPECT_EQ(nulls.code, row.unknownAccount >= 0 ? row.unknownAccount : row.unknownContract) << row.name;
        EXPECT_EQ(row.call(known, nullptr), 99) << row.name;
        Api().Logon.LoggedOn = false;
        EXPECT_EQ(ask(known), (Answer{4, "0"})) << row.name;
        Api().Logon.LoggedOn = true;
    }
    EXPECT_EQ(rvMarginForTrade("XEX", "FUT", "DEC25", "ACC1", nullptr, "", "1", nullptr), 99);
    char result[kResult];
    std::strcpy(result, kJunk);
    EXPECT_EQ(rvMarginForTrade("XEX", "FUT", "DEC25", "ACC1", nullptr, "", "1", result), 99);
    EXPECT_STREQ(result, "0");
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(RiskExportsTest, AFigureLongerThanItsFieldTakesFewerDigits) {
    Method(false);
    TTraderAccountItem& account = *book_->Account("ACC1");
    account.LossLimit = 2000000000;
    book_->Fill("ACC1", "FUT", 'B', 1, 100);
    book_->LastTrade("FUT", 99.999999);
    double pl = 0;
    int32_t bought = 0, sold = 0;
    GetContractPos(*book_->Contract("FUT"), "ACC1", false, pl, bought, sold);
    const double expected = pl / (2000000000 * 1.5) * 100;
    ASSERT_GT(platform::FormatGeneral(expected).size(), kResult - 1) << platform::FormatGeneral(expected);
    const Answer burn = Burn(Of("FUT"));
    EXPECT_EQ(burn.code, 0);
    EXPECT_LE(burn.text.size(), kResult - 1) << burn.text;
    double read = 0;
    ASSERT_TRUE(platform::TryReadFloat(burn.text, read)) << burn.text;
    EXPECT_NEAR(read, expected, std::fabs(expected) * 1e-12) << burn.text;
}

TEST_F(RiskExportsTest, TraceLines) {
    Method(false);
    FuturesBook();
    Debugging = true;
    TraceAppCalls = true;
    char result[kResult] = "7";
    ASSERT_EQ(rvOpenPositionExposure("XEX", "FUT", "DEC25", "ACC1", result), 0);
    ASSERT_EQ(rvGetOptionPremium("XEX", "OPG", "DEC25", 'B', "2", 3, result), 0);
    const std::vector<std::string> lines = Trace();
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("Start : rvOpenPositionExposure: XEX\\FUT\\DEC25 Trader: ACC1 Exposure 7"));
    EXPECT_TRUE(has("End : rvOpenPositionExposure: XEX\\FUT\\DEC25 Trader: ACC1 Exposure 5.26315789473684"));
    EXPECT_TRUE(has("Currency: USD\r"));  // the rate on the line after
    EXPECT_TRUE(has("     Rate 1.5"));
    EXPECT_TRUE(has("rvGetOptionPremium 60"));
}

// The six on four threads while fills, orders and last trades arrive: every answer
// is a figure, and the sanitizers watch the rest.
TEST_F(RiskExportsTest, ExportsReadWhileTheBookMoves) {
    // A limit no loss here comes near, so that no divisor is 0.
    for (const char* name : {"ACC1", "ACC2"}) book_->Account(name)->LossLimit = 2000000000;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            const char* commodities[] = {"FUT", "OPG", "OPT", "OPG"};
            const Target target = Of(commodities[t], t % 2 == 0 ? "ACC1" : "ACC2");
            while (!done.load()) {
                const Answer answers[] = {MarginForTrade(target, t - 2, "1.5"), Burn(target), Exposure(target),
                                          Used(target), Remaining(target), Premium(target, 'B', "1.5", 2)};
                for (const Answer& answer : answers) {
                    if (answer.code != 0) ++failures;
                }
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        Method(round % 3 == 0);
        const std::string id = "RD" + std::to_string(round);
        for (const char* commodity : {"FUT", "OPG", "OPT"}) {
            for (const char* account : {"ACC1", "ACC2"}) {
                book_->Fill(account, commodity, round % 2 ? 'B' : 'S', 1 + round % 3, 1 + round % 5,
                            round % 4 == 0 ? fltpEXTERNAL : fltpFILL);
                book_->Order(id + account + commodity, account, commodity, round % 2 ? 'S' : 'B', 2);
            }
            book_->LastTrade(commodity, 1 + round % 7);
        }
    }
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(failures.load(), 0);
}

// Without a central object every one of the six answers 1 and leaves "0".
class RiskExportsWithoutLibraryTest : public test::LibraryTest {};

TEST_F(RiskExportsWithoutLibraryTest, EachAnswersNotInitialised) {
    ASSERT_EQ(API(), nullptr);
    const Target fut = Of("FUT");
    for (const Answer& answer : {MarginForTrade(fut, 1), Burn(fut), Exposure(fut), Used(fut), Remaining(fut),
                                 Premium(fut, 'B', "1", 1)}) {
        EXPECT_EQ(answer, (Answer{1, "0"}));
    }
}

// From the test host: ACC1 (rated 650 a lot in FGBL by the test set) buys 2 FGBL
// DEC25 at 100.00, last traded at 100.50: a profit of 1000 euros.
class RiskFromTheHostTest : public test::OrderChangeTest {};

TEST_P(RiskFromTheHostTest, FiguresOfAFillFromTheHost) {
    Target fgbl;
    fgbl.exchange = "Eurex";
    fgbl.commodity = "FGBL";
    std::string orderID;
    if (Quellor()) {
        const NewOrderStruct record = test::LimitBuyRecord("DEC25", 2);
        char id[11] = {};
        ASSERT_EQ(rvAddOrder(&record, id), 0);
        ASSERT_TRUE(Becomes(id, osWorking));
        orderID = id;
        EXPECT_EQ(desk_.Fill(*host_, orderID + " 2 100.00"), "");
    } else {
        EXPECT_EQ(desk_.Fill(*host_, "ACC1|Eurex|FGBL|DEC25|B|2|100.00", "TRADER1"), "");
    }
    const auto contract = API()->ContractQ->FindContract("Eurex", "FGBL", "DEC25");
    ASSERT_TRUE(test::Eventually([&] {
        TAccountPosition record;
        const TTraderPosition* positions = contract->Positions();
        return positions != nullptr && positions->CopyRecord("ACC1", record) && record.Bought == 2;
    }));
    if (Quellor()) {
        ASSERT_TRUE(Becomes(orderID, osFilled));
    }
    contract->SetPrice(5, 1, 100.5);
    EXPECT_EQ(Burn(fgbl), (Answer{0, "10"}));
    EXPECT_EQ(Exposure(fgbl), (Answer{0, "11.8181818181818"}));
    EXPECT_EQ(Used(fgbl), (Answer{0, "-3"}));
    EXPECT_EQ(Remaining(fgbl), (Answer{0, "97"}));
    EXPECT_TRUE(desk_.Problems().empty()) << desk_.Problems().front();
}

INSTANTIATE_TEST_SUITE_P(Dialects, RiskFromTheHostTest,
                         ::testing::Values(test::PeerDialect::Classic, test::PeerDialect::FieldList),
                         test::DialectName);

}  // namespace
}  // namespace ruvo
