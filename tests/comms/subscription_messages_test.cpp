// The subscription requests and the bandwidth report as frames, read back through
// the test peers' own tables.
#include "comms/subscription_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/classapi.h"
#include "model/contracts.h"
#include "model/refdata.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "support/peer.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

using test::PeerFrame;

// 2024-03-05 07:08:09 UTC; the tests run with a local offset of 0.
constexpr int64_t kNowUtc = 1'709'622'489'000;

// The frame a message writes, checked for its length bytes, as the peer sees it.
PeerFrame Written(TRuvoMessage& message, test::PeerDialect dialect = test::PeerDialect::Classic) {
    // The message writes its whole frame into the buffer. The bytes are copied out, so the
    // returned frame does not depend on the buffer.
    TDynamicBuffer buffer;
    message.FillBuffer(buffer);
    int32_t length = 0;
    const uint8_t* data = buffer.Peek(length);
    std::string bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    PeerFrame frame;
    EXPECT_GE(bytes.size(), 2u);
    // EXPECT_GE records a failure but does not stop, so this return keeps the reads of the two
    // length bytes within the string.
    if (bytes.size() < 2) return frame;
    // High byte first; the casts to uint8_t stop a byte of 0x80 or more from being extended as a
    // negative number. The length leaves out its own two bytes, hence the size minus 2 below.
    const std::size_t announced =
        static_cast<std::size_t>(static_cast<uint8_t>(bytes[0])) << 8 | static_cast<uint8_t>(bytes[1]);
    EXPECT_EQ(announced, bytes.size() - 2);
    // Both members get the bytes after the length, since the peers' tables describe the frame from
    // there.
    frame.wire = frame.body = bytes.substr(2);
    frame.dialect = dialect;
    return frame;
}

// Fixture with a fixed clock, one commodity and a logged-on user name. The two peers serve as
// independent readers: the price peer for subscriptions, the host peer for the classic bandwidth
// report.
class SubscriptionMessagesTest : public test::RepositoryTest {
protected:
    void SetUp() override {
        test::RepositoryTest::SetUp();
        platform::SetClock(&clock_);
        commodity_ = std::make_shared<TCommodity>();
        commodity_->Name = "FGBL";
        commodity_->SetExchangeName("Eurex");
        Api().CommodityQ->Add(commodity_);
        Api().Logon.LogonUserName.Set("TRADER0001X");
    }
    // The clock is a member of the fixture, so the platform must give up its pointer before the
    // fixture is destroyed.
    void TearDown() override {
        platform::SetClock(nullptr);
        test::RepositoryTest::TearDown();
    }

    std::shared_ptr<TContractItem> Contract(std::shared_ptr<TCommodity> commodity, const std::string& date) {
        auto contract = std::make_shared<TContractItem>();
        contract->SetCommodity(std::move(commodity));
        contract->SetContractDate(date);
        return contract;
    }

    // Never advanced by these tests, so "now" is the same instant when a test sets a start time
    // and when the message reads the clock.
    platform::ManualClock clock_{kNowUtc, 0};
    std::shared_ptr<TCommodity> commodity_;
    test::PriceServerPeer price_;
    test::OrderHostPeer host_;
};

// A request made from a contract carries its date; one made from a commodity leaves the date
// blank, which stands for all its contracts. Names longer than their places are cut: 10 characters
// for exchange and commodity, 50 for the date.
TEST_F(SubscriptionMessagesTest, PriceRequestsNameTheContractOrTheWholeCommodity) {
    auto longCommodity = std::make_shared<TCommodity>();
    longCommodity->Name = "COMMODITY-LONG";
    longCommodity->SetExchangeName("EXCHANGE-LONG");
    // Ten characters more than the date's place holds, so the cut is visible.
    const std::string longDate(60, 'D');
    const auto contract = Contract(commodity_, "DEC25");
    const auto cut = Contract(longCommodity, longDate);

    const struct {
        const char* name;
        std::unique_ptr<TMPriceSubscription> message;
        int code;
        std::string exchange, commodity, date;
    } cases[] = {
        {"prices", std::make_unique<TMPriceSubscription>(kSubscribePrices, *contract), 202, "Eurex", "FGBL", "DEC25"},
        {"unsubscribe", std::make_unique<TMPriceSubscription>(kUnsubscribePrices, *contract), 203, "Eurex", "FGBL",
         "DEC25"},
        {"snapshot", std::make_unique<TMPriceSubscription>(kPriceSnapshot, *contract), 204, "Eurex", "FGBL", "DEC25"},
        {"commodity depth", std::make_unique<TMPriceSubscription>(kSubscribeMarket, *commodity_), 210, "Eurex", "FGBL",
         ""},
        {"contract depth off", std::make_unique<TMPriceSubscription>(kUnsubscribeMarket, *contract), 211, "Eurex",
         "FGBL", "DEC25"},
        {"cut at the widths", std::make_unique<TMPriceSubscription>(kSubscribePrices, *cut), 202, "EXCHANGE-L",
         "COMMODITY-", std::string(50, 'D')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.message->IsPriceMessage());
        const PeerFrame frame = Written(*c.message);
        EXPECT_EQ(frame.Code(), c.code);
        EXPECT_TRUE(price_.MatchesLayout(frame));
        EXPECT_EQ(price_.Read(frame, "Exchange"), c.exchange);
        EXPECT_EQ(price_.Read(frame, "Commodity"), c.commodity);
        EXPECT_EQ(price_.Read(frame, "ContractDate"), c.date);
        // Padded with blanks, not left as zeros.
        EXPECT_EQ(frame.body.find('\0'), std::string::npos);
    }
}

// The exchange is given as plain text here and is cut at 10 characters as well: "EUREX-EXCHANGE"
// arrives as "EUREX-EXCH".
TEST_F(SubscriptionMessagesTest, BroadcastRequestsNameTheExchange) {
    for (const int code : {kSubscribeBroadcast, kUnsubscribeBroadcast}) {
        TMBroadcastSubscription message(code, "EUREX-EXCHANGE");
        EXPECT_TRUE(message.IsPriceMessage());
        const PeerFrame frame = Written(message);
        EXPECT_EQ(frame.Code(), code);
        EXPECT_TRUE(price_.MatchesLayout(frame));
        EXPECT_EQ(price_.Read(frame, "Exchange"), "EUREX-EXCH");
    }
}

TEST_F(SubscriptionMessagesTest, BandwidthFiguresUseTheWholeIntervalAndRoundHalvesToEven) {
    const platform::TDateTime start = platform::NowLocal();
    // A TDateTime counts in days, so milliseconds are divided by the 86,400,000 in a day.
    const auto after = [&](int64_t millis) { return start + static_cast<double>(millis) / 86'400'000.0; };
    const struct {
        const char* name;
        std::vector<int32_t> a, b;
        int64_t elapsedMillis;
        TBandwidthFigures expected;
    } cases[] = {
        {"empty arrays", {}, {}, 10'000, {0, 0, 0, 0}},
        {"only zeros", {0}, {0}, 10'000, {0, 0, 0, 0}},
        {"under a second", {9, 9}, {5}, 999, {9, 5, 0, 0}},
        {"halves to even", {5}, {15}, 2'000, {5, 15, 2, 8}},
        {"halves up to even", {3, 4}, {1}, 2'000, {4, 1, 4, 0}},
        {"milliseconds dropped", {10}, {0}, 4'999, {10, 0, 2, 0}},
        {"negative only", {-4, -2}, {-3}, 1'000, {0, 0, -6, -3}},
        // A day and a half: the whole days count too.
        {"over a day", {129'600 * 3}, {64'800}, 129'600'000, {388'800, 64'800, 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TBandwidthFigures f = BandwidthFigures(c.a, c.b, start, after(c.elapsedMillis));
        EXPECT_EQ(f.PeakA, c.expected.PeakA);
        EXPECT_EQ(f.PeakB, c.expected.PeakB);
        EXPECT_EQ(f.AverageA, c.expected.AverageA);
        EXPECT_EQ(f.AverageB, c.expected.AverageB);
        // Either order of the two ends.
        EXPECT_EQ(BandwidthFigures(c.a, c.b, after(c.elapsedMillis), start).AverageA, c.expected.AverageA);
    }
}

TEST_F(SubscriptionMessagesTest, TheClassicReportFillsItsFixedPlaces) {
    // Has to be set before BuildReport, which measures the interval from here to the fixed clock.
    Api().Bandwidth.BandwidthStartTime = platform::NowLocal() - 4.0 / 86'400.0;  // 4 s ago
    const std::vector<int32_t> a{2, 7, 1}, b{3, 3};
    TMBandWidthMonitor report;
    report.BuildReport(a, b);
    // Unlike the subscription requests, the report is not meant for the price server.
    EXPECT_FALSE(report.IsPriceMessage());
    const PeerFrame frame = Written(report);
    EXPECT_EQ(frame.Code(), 89);
    EXPECT_TRUE(host_.MatchesLayout(frame));
    EXPECT_EQ(host_.Read(frame, "UserName"), "TRADER0001X");  // 11 wide
    EXPECT_EQ(host_.Read(frame, "Date"), "20240305");
    EXPECT_EQ(host_.Read(frame, "Zeros"), "000000");
    EXPECT_EQ(host_.Read(frame, "PeakA"), "7");
    EXPECT_EQ(host_.Read(frame, "PeakB"), "3");
    // Both averages come out as 2, one rounded down and the other up, so the pair shows rounding
    // to even in the frame itself.
    EXPECT_EQ(host_.Read(frame, "AverageA"), "2");  // 10 / 4 = 2.5
    EXPECT_EQ(host_.Read(frame, "AverageB"), "2");  // 6 / 4 = 1.5
}

TEST_F(SubscriptionMessagesTest, TheFieldListReportCarriesItsFieldsInOrder) {
    Api().Bandwidth.BandwidthStartTime = platform::NowLocal() - 2.0 / 86'400.0;
    // The empty second list must still give its two fields, both with "0", rather than leave them
    // out.
    const std::vector<int32_t> a{1, 6}, b{};
    TMQLORBandWidthMonitor report;
    report.BuildReport(a, b);
    const PeerFrame frame = Written(report, test::PeerDialect::FieldList);
    // The comparison covers order as well as content, so a field added to or moved within the
    // message must be changed here too. The time is the fixture's fixed instant as year to second.
    const test::FieldItems expected{{"Msg", "3364"}, {"Usr", "TRADER0001X"}, {"TS", "20240305070809"},
                                    {"PkT", "6"},    {"PkM", "0"},           {"AvT", "4"},  // 7 / 2 = 3.5
                                    {"AvM", "0"}};
    EXPECT_EQ(test::wire::ParseFieldList(frame.body), expected);
}

TEST_F(SubscriptionMessagesTest, CountHelpers) {
    // Hours past 24 are not wrapped and milliseconds are dropped: 90,000 + 120 + 3 = 90,123.
    EXPECT_EQ(TimeToSeconds(25, 2, 3, 999), 25 * 3600 + 2 * 60 + 3);
    EXPECT_EQ(MaxOfCounts(std::vector<int32_t>{}), 0);
    // The maximum starts from 0, so a list of negative counts gives 0 just like an empty one.
    EXPECT_EQ(MaxOfCounts(std::vector<int32_t>{-1, -5}), 0);
    EXPECT_EQ(MaxOfCounts(std::vector<int32_t>{-1, 8, 3}), 8);
    EXPECT_EQ(SumOfCounts(std::vector<int32_t>{}), 0);
    // The sum needs 64 bits: 4,000,000,000 is above the int32_t limit of 2,147,483,647, although
    // each count fits.
    EXPECT_EQ(SumOfCounts(std::vector<int32_t>{2'000'000'000, 2'000'000'000}), 4'000'000'000);
}

}  // namespace
}  // namespace ruvo
