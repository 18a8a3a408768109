// The daily trade report: its text helpers, an order's line and its price picture,
// the sections of a report and their rendering, and the queue's reports by trade date.
#include "model/reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/refdata.h"
#include "model/stream.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "support/order_fixture.h"

namespace ruvo {
namespace {

// One order detail in compact form. Order splits filledAt by position; an empty filledAt stands
// for an order with no fill time.
struct Detail {
    const char* id;
    const char* account;
    TPurchase side;
    int32_t filled;
    double averagePrice;
    const char* filledAt;  // "yyyymmdd hhnnss"
    const char* reference;
};

class TradeReportTest : public test::OrderQueueTest {
protected:
    // ASSERT_TRUE returns from SetUp if the date cannot be encoded, so the clock is never set to a
    // half-made value.
    void SetUp() override {
        test::OrderQueueTest::SetUp();
        Api().ExchangeQ->FindOrAdd("Eurex")->Decimals = 2;
        // Entered in lower case while the tests also use ACC1; the golden report expects both
        // spellings in a single section.
        Api().TraderAccountQ->FindOrAdd("acc1");
        // 19 December 2006, 07:05:09 local time.
        platform::TDateTime produced = 0;
        ASSERT_TRUE(platform::TryEncodeDateTime({2006, 12, 19, 7, 5, 9, 0}, produced));
        clock_.SetUtc(platform::DateTimeToUnixMillis(produced));
        // The clock is passed by address, so a later clock_.Advance moves the time printed in the
        // Produced line of reports rendered after it.
        platform::SetClock(&clock_);
    }
    TReportQ& Reports() { return *Api().ReportQ; }

    // A Eurex FGBL DEC25 order detail as the host sends one.
    std::shared_ptr<TOrderItem> Order(const Detail& d) {
        // The status is osFilled even when the detail has no lots filled. Whether a line shows a
        // price and time is therefore not decided by the status given here.
        auto state = NewState(d.id, osFilled, 10, 10, d.filled, 97.5);
        state->SetTraderAccountName(d.account);
        state->SetText(TOrderText::ExchangeName, "Eurex");
        state->BuySell = d.side;
        state->AveragePrice = d.averagePrice;
        const std::string at = d.filledAt;
        state->SetText(TOrderText::DateFilled, at.substr(0, 8));
        // In "20061218 093015" the date is characters 0 to 7 and the time starts at 9. The length
        // test keeps substr(9) from throwing on an empty or date-only text.
        state->SetText(TOrderText::TimeFilled, at.size() > 9 ? at.substr(9) : "");
        state->SetReference(d.reference);
        return state;
    }
    // The trade date picks the report and is independent of the fill date in the detail; the
    // default is the Monday that most tests look up.
    void Add(const Detail& d, const char* tradeDate = "20061218") {
        Reports().AddOrderToReport(*Order(d), tradeDate, "Eurex", "FGBL", "DEC25");
    }
    std::shared_ptr<TReportItem> Report(const char* label) { return Reports().FindReport(label, 0); }
    // Compares whole lines, so an expected trace must match exactly, including its leading and
    // inner spaces.
    bool Traced(const std::string& line) const {
        const std::vector<std::string> lines = TraceLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    platform::ManualClock clock_{test::kClockStartUtc, 0};
};

// The parentheses matter: braces would make a two-character string from the list instead of 100
// equals signs.
const std::string kSeparator(100, '=');
const std::string kColumns =
    "Order ID  Exchange  Contract Maturity                   Fills  Average Price  Date/Time Filled      Reference";

// PadText's last argument says whether the text stands at the left. A text longer than the width
// is cut to its first characters on either setting, so "abcdef" at 4 gives "abcd".
TEST(TradeReportText, HelpersAsTables) {
    EXPECT_EQ(PadText("abc", 5, true), "abc  ");
    EXPECT_EQ(PadText("abc", 5, false), "  abc");
    EXPECT_EQ(PadText("abcdef", 4, false), "abcd");
    EXPECT_EQ(PadText("", 2, true), "  ");
    EXPECT_EQ(BuySellText(TPurchase::Buy), "Buy");
    // Every side other than Buy reads "Sell", even TwoSided and Illegal.
    for (const TPurchase side : {TPurchase::Sell, TPurchase::TwoSided, TPurchase::Cross, TPurchase::Illegal}) {
        EXPECT_EQ(BuySellText(side), "Sell");
    }

    const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m) {
        const std::string date = "2006" + std::string(m < 10 ? "0" : "") + std::to_string(m) + "07";
        EXPECT_EQ(FormatReportDate(date), "07-" + std::string(months[m - 1]) + "-2006") << date;
    }
    EXPECT_EQ(FormatReportDate("00010101"), "01-Jan-0001");
    // Covers a day the month lacks, month 13, day 0, seven and nine digits, and two texts of the
    // right length that are not all digits: one with dashes, one with a letter O for a zero.
    for (const char* bad : {"20060230", "20061301", "20061200", "2006121", "200612181", "2006-1-1", "", "20O61218"}) {
        EXPECT_EQ(FormatReportDate(bad), std::nullopt) << bad;
        EXPECT_EQ(ReportDayLabel(bad), std::nullopt) << bad;
    }

    EXPECT_EQ(FormatReportTime("093015"), "09:30.15");
    EXPECT_EQ(FormatReportTime("235959"), "23:59.59");
    // Hour 24, minute 60 and second 60 are just past their ranges; "09:301" has the right length
    // but holds a colon.
    for (const char* bad : {"240000", "096000", "093060", "0930", "0930150", "09:301", ""}) {
        EXPECT_EQ(FormatReportTime(bad), std::nullopt) << bad;
    }

    // A week from Sunday, and the first day of the calendar count and of year 1.
    const char* const week[][2] = {{"20061217", "Sun 17-Dec-2006"}, {"20061218", "Mon 18-Dec-2006"},
                                   {"20061219", "Tue 19-Dec-2006"}, {"20061220", "Wed 20-Dec-2006"},
                                   {"20061221", "Thu 21-Dec-2006"}, {"20061222", "Fri 22-Dec-2006"},
                                   {"20061223", "Sat 23-Dec-2006"}, {"18991230", "Sat 30-Dec-1899"},
                                   {"00010101", "Mon 01-Jan-0001"}, {"20000229", "Tue 29-Feb-2000"}};
    // The year 1 row lies before 30 December 1899, where the day count is negative, so a weekday
    // taken as a remainder of that count must hold there too.
    for (const auto& [date, label] : week) EXPECT_EQ(ReportDayLabel(date), label) << date;
}

// Hand-written from the layout: one report of 18 December 2006, one section for acc1
// and ACC1 (headed by the name first seen, in capitals), lines in id text order.
TEST_F(TradeReportTest, GoldenReport) {
    // The orders go in as 99, 101, 100, so the expected 100, 101, 99 cannot come from the order of
    // arrival. Order 101 has nothing filled: its line stays, with the price and fill time blank.
    Add({"99", "acc1", TPurchase::Buy, 5, 97.125, "20061218 093015", "R99"});
    Add({"101", "ACC1", TPurchase::Buy, 0, 0, "", ""});
    Add({"100", "ACC1", TPurchase::Sell, 3, 97.5, "20061218 101500", "R100"});
    ASSERT_EQ(Reports().Count(), 1);
    const auto report = Report("Mon 18-Dec-2006");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->ReportDate, "20061218");
    // Adding orders only collects them; the text appears when BuildText runs.
    EXPECT_TRUE(report->Text.Empty());
    report->BuildText();

    // Compared byte for byte, so the trailing spaces count: the reference column is padded to its
    // full width. The totals are lots, 5 bought less 3 sold leaving 2, and the Produced time comes
    // from the fixture's clock.
    const std::string expected =
        kSeparator + "\r\n" +
        "Trade Report for Mon 18-Dec-2006 18-Dec-2006\r\n" +
        kSeparator + "\r\n"
        "\r\n"
        "TRADER ACCOUNT: ACC1\r\n"
        "\r\n" +
        kColumns + "\r\n"
        "\r\n"
        "100       Eurex     FGBL     DEC25               Sell          3         97.500  18-Dec-2006 10:15.00  R100                     \r\n"
        "101       Eurex     FGBL     DEC25               Buy           0                                                                \r\n"
        "99        Eurex     FGBL     DEC25               Buy           5         97.125  18-Dec-2006 09:30.15  R99                      \r\n"
        "\r\n"
        "Total Bought = 5  Total Sold = 3  Todays Position = 2\r\n"
        "\r\n" +
        kSeparator + "\r\n"
        "\r\n"
        "==== End of Report ====\r\n"
        "\r\n"
        "==== Produced: 19-Dec-2006 07:05.09 ====\r\n";
    EXPECT_EQ(report->Text.Get(), expected);
    EXPECT_EQ(Reports().GetReport("Mon 18-Dec-2006"), expected);
}

TEST_F(TradeReportTest, LineColumnsAndPricePictures) {
    // Ids cut to 9 characters, references to 25.
    auto order = Order({"1234567890", "ACC1", TPurchase::Buy, 1, 2.5, "20061218 093015",
                        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"});
    const std::optional<std::string> line = ReportOrderLine(*order, "", "");
    ASSERT_TRUE(line);
    // The columns add up to 128: id 10, exchange 10, commodity 9, maturity 20, side and fills 15,
    // price 15, a gap of 2, fill time 20, a gap of 2, reference 25. The offsets 20, 64 and 103
    // used below follow from these widths.
    EXPECT_EQ(line->size(), 128u);
    EXPECT_EQ(line->substr(0, 10), "123456789 ");
    EXPECT_EQ(line->substr(103), "ABCDEFGHIJKLMNOPQRSTUVWXY");

    // The places: those of the tick size as written, or one below the exchange's
    // Decimals when that is larger; rounded half away from zero on the decimal digits.
    struct Picture {
        double tick;
        int32_t decimals;
        double price;
        const char* text;
    };
    // The rows show a tick of 0.1 giving two places, 0.01 and 0.25 three, and a whole tick none;
    // with tick 0.5 the Decimals of 5 win with four. 2.135 is stored slightly below its decimal
    // value, so 2.14 needs rounding on the digits. -0.0004 rounds to zero and loses its minus
    // sign, and 1e20 is beyond a 64-bit integer.
    const Picture pictures[] = {
        {0.01, 2, 97.5, "97.500"},   {0.5, 5, 97.5, "97.5000"},  {0.1, 0, 2.125, "2.13"},
        {0.1, 0, -2.125, "-2.13"},   {0.1, 0, 2.135, "2.14"},    {1, 0, 2.5, "3"},
        {0.25, 3, 0.0005, "0.001"},  {5, 1, 97.4, "97"},       {0.01, 2, 99.9995, "100.000"},
        {0.01, 2, -0.0004, "0.000"}, {1, 0, 0.5, "1"},          {1, 0, 1e20, "100000000000000000000"},
    };
    auto exchange = Api().ExchangeQ->FindOrAdd("Pictures");
    auto commodity = std::make_shared<TCommodity>();
    commodity->Name = "PIC";
    commodity->SetExchangeName("Pictures");
    auto contract = std::make_shared<TContractItem>();
    contract->SetCommodity(commodity);
    contract->SetContractDate("JUN07");
    order->Contract = contract;
    // One order, contract and exchange serve all rows, so each row must set the tick, the decimals
    // and the price before the line is made.
    for (const Picture& p : pictures) {
        contract->SetTickSize(p.tick);
        exchange->Decimals = p.decimals;
        order->AveragePrice = p.price;
        const std::optional<std::string> priced = ReportOrderLine(*order, "IGNORED", "IGNORED");
        ASSERT_TRUE(priced);
        // The expected price goes through PadText as well, so the 21 digits of 1e20 are compared
        // as the first 15, which is all the column holds.
        EXPECT_EQ(priced->substr(64, 15), PadText(p.text, 15, false)) << p.tick << " " << p.decimals;
        // The contract names the commodity and date, not the texts given.
        EXPECT_EQ(priced->substr(20, 29), PadText("PIC", 9, true) + PadText("JUN07", 20, true));
    }

    // Without a contract: the texts given, and the whole number without a point.
    order->Contract = nullptr;
    // 2.5 and -2.5 tell rounding away from zero from rounding to even, which would give 2 and -2.
    for (const auto& [price, text] : {std::pair{2.5, "3"}, std::pair{97.4, "97"}, std::pair{-2.5, "-3"}}) {
        order->AveragePrice = price;
        const std::optional<std::string> bare = ReportOrderLine(*order, "FGBL", "DEC25");
        ASSERT_TRUE(bare);
        EXPECT_EQ(bare->substr(20, 29), PadText("FGBL", 9, true) + PadText("DEC25", 20, true));
        EXPECT_EQ(bare->substr(64, 15), PadText(text, 15, false)) << price;
    }
}

TEST_F(TradeReportTest, LinesSortIgnoringCaseWithTheBytesBreakingTies) {
    // Plain byte order would put B0 before a2. Ignoring case groups A2 with a2, and the tie goes
    // to A2 because capitals have the lower byte values.
    for (const char* id : {"b1", "B0", "a2", "A2", "100", "99"}) Add({id, "ACC1", TPurchase::Buy, 0, 0, "", ""});
    const auto report = Report("Mon 18-Dec-2006");
    ASSERT_TRUE(report);
    report->BuildText();
    const std::string text = report->Text.Get();
    std::vector<std::string> ids;
    // Starts after the blank line under the column heads and steps one line at a time. It stops at
    // the blank line before the totals, where the text at the position is itself a line end.
    for (std::size_t at = text.find("\r\n\r\n", text.find(kColumns)) + 4; text.compare(at, 2, "\r\n") != 0;
         at = text.find("\r\n", at) + 2) {
        // The id column is padded with spaces, so the id ends at the first one.
        ids.push_back(text.substr(at, text.find(' ', at) - at));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"100", "99", "A2", "a2", "B0", "b1"}));
}

TEST_F(TradeReportTest, ARepeatedDetailReplacesItsLineAndLots) {
    // Order 100 is sent three times, with 3, 4 and 4 lots. Its section must end at 4 sold, not 11,
    // so a repeat has to take the old lots off before adding the new.
    Add({"100", "ACC1", TPurchase::Sell, 3, 97.5, "20061218 101500", "R100"});
    Add({"101", "ACC1", TPurchase::Buy, 5, 97.5, "20061218 101500", ""});
    // The download again, one of them filled further and one moved to another account.
    Add({"100", "ACC1", TPurchase::Sell, 4, 97.5, "20061218 111500", "R100"});
    // The move must take the 5 lots out of ACC1's section as well as enter them in VIEW2's;
    // otherwise ACC1 would still show 5 bought.
    Add({"101", "VIEW2", TPurchase::Buy, 5, 97.5, "20061218 101500", ""});
    Add({"100", "acc1", TPurchase::Sell, 4, 97.5, "20061218 111500", "R100"});
    const auto report = Report("Mon 18-Dec-2006");
    ASSERT_TRUE(report);
    report->BuildText();
    const std::string text = report->Text.Get();
    EXPECT_NE(text.find("Total Bought = 0  Total Sold = 4  Todays Position = -4\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Total Bought = 5  Total Sold = 0  Todays Position = 5\r\n"), std::string::npos) << text;
    // The first and last find meet when the time is not repeated. Order 100's earlier 10:15 line
    // must be gone for this to hold.
    EXPECT_EQ(text.find("10:15.00"), text.rfind("10:15.00"));  // 101's line, once
    EXPECT_NE(text.find("11:15.00"), std::string::npos);
    // The line end in front ties the search to the start of a line, where the id stands.
    EXPECT_EQ(text.find("\r\n100 "), text.rfind("\r\n100 "));
}

TEST_F(TradeReportTest, ReportsByTradeDateAndDetailsLeftOut) {
    Add({"100", "ACC1", TPurchase::Sell, 3, 97.5, "20061218 101500", ""});
    Add({"200", "ACC1", TPurchase::Buy, 2, 97.5, "20061219 101500", ""}, "20061219");
    // An impossible trade date or fill time: left out, after the trace of its columns.
    Add({"300", "ACC1", TPurchase::Buy, 1, 97.5, "20061218 101500", ""}, "20061232");
    Add({"301", "ACC1", TPurchase::Buy, 1, 97.5, "20061218 251500", ""});
    // A blank fill time is refused here because a lot is filled; in the golden report an order
    // with no fills and no time keeps its line.
    Add({"302", "ACC1", TPurchase::Buy, 1, 97.5, "", ""});
    ASSERT_EQ(Reports().Count(), 2);
    const auto monday = Report("Mon 18-Dec-2006");
    const auto tuesday = Report("Tue 19-Dec-2006");
    ASSERT_TRUE(monday && tuesday);
    EXPECT_EQ(tuesday->ReportDate, "20061219");
    // The key is the label, a byte of value 1 and a ten-digit number. The literal is split because
    // the hex escape would otherwise take the following zeros as its own digits.
    EXPECT_EQ(Reports().KeyAt(0), std::string("Mon 18-Dec-2006\x01" "0000000000"));
    for (const auto& report : {monday, tuesday}) report->BuildText();
    // The label is found despite the spaces around it. The searches include the padding and
    // exchange because a bare "200" would also match inside "2006".
    EXPECT_NE(Reports().GetReport(" Mon 18-Dec-2006 ").find("100       Eurex"), std::string::npos);
    EXPECT_EQ(Reports().GetReport("Mon 18-Dec-2006").find("200       Eurex"), std::string::npos);
    EXPECT_NE(Reports().GetReport("Tue 19-Dec-2006").find("200       Eurex"), std::string::npos);
    for (const char* id : {"300", "301", "302"}) {
        // The traced text is the line's first 64 columns behind four spaces, ending at the fills,
        // so a bad fill time does not keep it from being traced.
        EXPECT_TRUE(Traced("    " + PadText(id, 9, true) + " Eurex     FGBL     DEC25               Buy           1"))
            << id;
        EXPECT_EQ(Reports().GetReport("Mon 18-Dec-2006").find(std::string(id) + "  "), std::string::npos) << id;
    }
}

TEST_F(TradeReportTest, RebuildingRendersOnlyReportsWithNewOrders) {
    // A report from the cache: its text, and no sections.
    auto cached = std::make_shared<TReportItem>();
    cached->ReportType = "Fri 15-Dec-2006";
    cached->ReportDate = "20061215";
    cached->Text.Set("cached text");
    Reports().Add(cached);
    Add({"100", "ACC1", TPurchase::Sell, 3, 97.5, "20061218 101500", ""});
    Api().RebuildReportTypes();
    const auto monday = Report("Mon 18-Dec-2006");
    ASSERT_TRUE(monday);
    // Kept as a copy to compare after later rebuilds.
    const std::string first = monday->Text.Get();
    EXPECT_NE(first.find("==== Produced: 19-Dec-2006 07:05.09 ====\r\n"), std::string::npos);
    EXPECT_EQ(cached->Text.Get(), "cached text");
    ASSERT_EQ(Api().ReportTypeQ->Count(), 2);
    EXPECT_TRUE(Api().ReportTypeQ->Exists("Fri 15-Dec-2006"));
    EXPECT_TRUE(Api().ReportTypeQ->Exists("Mon 18-Dec-2006"));

    // Later, orders for another day only: Monday keeps its text, each type once.
    clock_.Advance(60'000);
    Add({"200", "ACC1", TPurchase::Buy, 2, 97.5, "20061219 101500", ""}, "20061219");
    Api().RebuildReportTypes();
    EXPECT_EQ(monday->Text.Get(), first);
    EXPECT_NE(Report("Tue 19-Dec-2006")->Text.Get().find("Produced: 19-Dec-2006 07:06.09"), std::string::npos);
    EXPECT_EQ(Api().ReportTypeQ->Count(), 3);

    // A classic host renders nothing of its own and enters no types.
    Add({"101", "ACC1", TPurchase::Buy, 1, 97.5, "20061218 101500", ""});
    Api().QuellorMode = false;
    Api().RebuildReportTypes();
    EXPECT_EQ(monday->Text.Get(), first);
}

// The sections live in memory only: a report read back from the cache has its text.
TEST_F(TradeReportTest, TheCacheKeepsTheTextNotTheSections) {
    Add({"100", "ACC1", TPurchase::Sell, 3, 97.5, "20061218 101500", ""});
    Api().RebuildReportTypes();
    TStreamWriter writer;
    Reports().SaveToStream(writer);
    // A separate queue, so whatever it finds can only have come from the stream.
    TReportQ loaded;
    TStreamReader reader(writer.Data());
    loaded.LoadFromStream(reader, true);
    const auto report = loaded.FindReport("Mon 18-Dec-2006", 0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->Text.Get(), Report("Mon 18-Dec-2006")->Text.Get());
    EXPECT_EQ(report->ReportDate, "20061218");
    // With no new orders flagged, a rebuild leaves the loaded text alone instead of rendering it
    // from sections it does not have.
    EXPECT_FALSE(report->HasNewOrders());
}

}  // namespace
}  // namespace ruvo
