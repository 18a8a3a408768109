// The host's fills over the host link in both dialects: the fills fixture served in
// the download, and fills the test host's order desk makes of working orders (a
// Quellor host's of the library's own orders, a classic host's of an order of its own).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "model/orderq.h"
#include "model/positions.h"
#include "platform/numtext.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/fill_book.h"
#include "support/host_download.h"
#include "support/order_change_fixture.h"
#include "support/order_fixture.h"

namespace ruvo {
namespace {

using test::FixtureItem;
using test::PeerDialect;

// Checks fills on both ways they reach the library, each test run once per peer dialect. The
// download suite has the host serve the fills fixture, builds each queue key with KeyOf, and
// compares the held fills, the contract positions and one order's fill count with it. The desk
// suite enters orders or gives the desk commands, waits for the fill event, then reads the fill
// from the queue. All of it goes through the shared API() object and the event recorder, and the
// desk numbers its fills in turn from F9001, so the steps of a desk test depend on their order.
std::shared_ptr<TFill> Held(const std::string& key) { return API()->FillQ->ItemByKeyAs<TFill>(key); }

// Types 3 and 5 are queued under the byte 0xFF followed by the fill's id, so such a fill cannot be
// taken for an ordinary fill with the same id. For example, FID "A" of type 3 is looked up as
// "\xFFA", and of another type as "A".
std::string KeyOf(const FixtureItem& fill) {
    const std::string type = fill.Value("FTy");
    std::string key;
    if (type == "3" || type == "5") key.push_back('\xFF');
    return key.append(fill.Value("FID"));
}

// Lots bought and sold by the account in the contract; -1, -1 without a record.
std::pair<int64_t, int64_t> Traded(const std::string& account, const std::string& exchange,
                                   const std::string& commodity, const std::string& date) {
    TAccountPosition record;
    const auto contract = API()->ContractQ->FindContract(exchange, commodity, date);
    // An unknown contract and a contract without positions both come out as null here, so one
    // check below covers them.
    const TTraderPosition* positions = contract ? contract->Positions() : nullptr;
    // A record that exists with nothing traded gives 0, 0, so -1 tells a caller that the account
    // has no record at all.
    if (positions == nullptr || !positions->CopyRecord(account, record)) return {-1, -1};
    return {record.Bought, record.Sold};
}

// Returns the whole recorded history in delivery order and clears nothing; a caller that wants
// only the new events keeps its own offset, as NewFillEvents does.
std::vector<std::string> FillEvents() {
    std::vector<std::string> out;
    for (const test::DeliveredEvent& event : test::EventRecorder::Instance().Events()) {
        if (event.id == RV_EVENT_FILL) out.push_back(test::Describe(event));
    }
    return out;
}

class DownloadedFillsTest : public test::DownloadedTest, public ::testing::WithParamInterface<PeerDialect> {};

TEST_P(DownloadedFillsTest, TheFixturesFillsStandInTheQueueAtTheEndOfTheDownload) {
    // Must be set before the log-on, because the download runs inside LogOnAndDownload.
    serveFills_ = true;
    LogOnAndDownload(GetParam(), true);
    const bool classic = GetParam() == PeerDialect::Classic;
    int fills = 0;
    for (const FixtureItem& fill : test::LoadFillFixture()) {
        if (fill.kind != "fill") continue;
        ++fills;
        SCOPED_TRACE(fill.Value("FID"));
        const auto held = Held(KeyOf(fill));
        ASSERT_TRUE(held);
        // Keyed by the fixture's field names, so a name listed in FillFieldNames but absent here
        // makes read.at throw. Date and time are held apart and joined here, as the fixture has
        // them in one value.
        const std::map<std::string, std::string> read = {
            {"Ex", held->Contract->ExchangeName()}, {"C", held->Contract->CommodityName()},
            {"CD", held->Contract->ContractDate()}, {"BS", std::to_string(static_cast<int>(held->BuySell))},
            {"Fil", std::to_string(held->Lots)},   {"OID", held->OrderID},
            {"DF", held->DateFilled + held->TimeFilled}, {"HRx", held->DateHostReceived + held->TimeHostReceived},
            {"EID", held->ExchangeOrderID},        {"FTy", std::to_string(held->FillType)},
            {"TA", held->AccountName()},           {"Usr", held->UserName},
            {"EFID", held->ExchangeFillID},        {"ErPr", held->ExchangeRawPrice},
            {"XcnId", held->ExecutionID},          {"FID", held->FillID}};
        for (const auto& [name, classicFields] : test::FillFieldNames()) {
            if (name == "Pr") continue;  // a number: below
            // An empty classic name means that the classic dialect has no such field, so there the
            // held value must be empty even though the fixture gives one.
            const bool carried = !classic || !classicFields.empty();
            EXPECT_EQ(read.at(name), carried ? fill.Value(name) : "") << name;
        }
        double price = 0;
        // Compared as numbers, since the held price is a double and equal prices may be written
        // with different trailing zeros.
        ASSERT_TRUE(platform::TryReadFloat(fill.Value("Pr"), price));
        EXPECT_DOUBLE_EQ(held->Price, price);
    }
    // The start-of-day position, a Quellor host's alone, as its netted fill.
    const auto sod = Held("\xFF" "OP,ACC1,FGBL,DEC25");
    EXPECT_EQ(sod != nullptr, !classic);
    // Catches a fill queued twice or under a second key, which the lookups above would miss.
    EXPECT_EQ(API()->FillQ->Count(), fills + (classic ? 0 : 1));
    // Applied once each, a retained fill not at all; no event 9 for any of them.
    EXPECT_EQ(Traded("ACC1", "Eurex", "FGBL", "DEC25"), std::make_pair(int64_t{classic ? 2 : 7}, int64_t{1}));
    EXPECT_EQ(Traded("ACC1", "Eurex", "FGBL", "MAR26"), std::make_pair(int64_t{0}, int64_t{8}));
    EXPECT_EQ(Traded("VIEW2", "CBOT", "ZN", "DEC25"), std::make_pair(int64_t{-1}, int64_t{-1}));
    {
        // The order found may be read only while the queue is locked; the braces let the lock go
        // before the events are read.
        TListLock lock(*API()->OrderQ);
        EXPECT_EQ(API()->OrderQ->FindOrder("202")->NoOfFills, 1);
    }
    EXPECT_EQ(FillEvents(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Dialects, DownloadedFillsTest,
                         ::testing::Values(PeerDialect::Classic, PeerDialect::FieldList), test::DialectName);

// The desk's fills after the download.
class DeskFillsTest : public test::OrderChangeTest {
protected:
    // Waits for the fill events and returns those since the last call.
    std::vector<std::string> NewFillEvents(std::size_t count) {
        // The count is a minimum to wait for, and whatever has arrived by then is returned. With
        // seen_ at 1 and a count of 1 it waits for two events in total and returns from the second
        // on, so a surplus event makes the caller's comparison fail.
        std::vector<std::string> fresh;
        EXPECT_TRUE(test::Eventually([&] { return FillEvents().size() >= seen_ + count; }));
        const std::vector<std::string> all = FillEvents();
        for (std::size_t i = seen_; i < all.size(); ++i) fresh.push_back(all[i]);
        seen_ = all.size();
        return fresh;
    }
    bool Filled(const std::string& id, int32_t lots) {
        // The lock is taken anew for each try, so the thread that applies the fill can get in
        // between.
        return test::Eventually([&] {
            TListLock lock(*API()->OrderQ);
            const auto current = Current(id);
            return current && current->Filled == lots;
        });
    }
    // Number of fill events that NewFillEvents has already returned.
    std::size_t seen_ = 0;
};

TEST_P(DeskFillsTest, TheDesksFillsReachTheApplication) {
    if (Quellor()) {
        // Filled at once: the order's filled state, then its fill.
        desk_.SetFillOrders(true);
        const std::string whole = NewOrder();
        EXPECT_EQ(NewFillEvents(1), std::vector<std::string>{"9 " + whole + " F9001"});
        EXPECT_TRUE(Becomes(whole, osFilled));
        // In parts, on the desk's command: 3 of 10 at the price given, then the rest.
        desk_.SetFillOrders(false);
        // With filling at once switched off, this order stays working with its 10 lots open for
        // the commands below.
        const NewOrderStruct record = test::LimitBuyRecord("MAR26", 10);
        char id[11] = {};
        ASSERT_EQ(rvAddOrder(&record, id), 0);
        ASSERT_TRUE(Becomes(id, osWorking));
        // An empty answer means the desk took the command; otherwise the answer is the reason for
        // the refusal.
        EXPECT_EQ(desk_.Fill(*host_, std::string(id) + " 3 97.25"), "");
        EXPECT_EQ(NewFillEvents(1), std::vector<std::string>{"9 " + std::string(id) + " F9002"});
        EXPECT_TRUE(Filled(id, 3));
        // 3 of 10 are filled, so 8 exceeds the 7 left. The refusal uses up no fill id: the next
        // fill is F9003.
        EXPECT_EQ(desk_.Fill(*host_, std::string(id) + " 8"), "7 lot(s) left of " + std::string(id));
        EXPECT_EQ(desk_.Fill(*host_, std::string(id) + " 7"), "");
        EXPECT_EQ(NewFillEvents(1), std::vector<std::string>{"9 " + std::string(id) + " F9003"});
        EXPECT_TRUE(Becomes(id, osFilled));
        EXPECT_DOUBLE_EQ(Held("F9002")->Price, 97.25);
        // The second command named no price, and the 97.25 of the first part does not carry over
        // to it.
        EXPECT_DOUBLE_EQ(Held("F9003")->Price, 97.5);
        EXPECT_EQ(Held("F9003")->Lots, 7);
        // A market order at the feed's last trade.
        desk_.SetLastTrade([](const std::string& exchange, const std::string& commodity, const std::string& date) {
            // Other contracts have no last trade here. 98.75 differs from the prices above, so
            // F9004 can have taken it only from this function.
            return exchange == "Eurex" && commodity == "FGBL" && date == "MAR26" ? std::optional<double>(98.75)
                                                                                  : std::nullopt;
        });
        desk_.SetFillOrders(true);
        NewOrderStruct market = test::LimitBuyRecord("MAR26", 2);
        test::PutField(market.OrderType, "Market");
        // The record starts as a limit order, so its price has to be blanked for a market order.
        test::PutField(market.Price, "");
        char marketID[11] = {};
        ASSERT_EQ(rvAddOrder(&market, marketID), 0);
        EXPECT_EQ(NewFillEvents(1), std::vector<std::string>{"9 " + std::string(marketID) + " F9004"});
        EXPECT_DOUBLE_EQ(Held("F9004")->Price, 98.75);
        TListLock lock(*API()->OrderQ);
        EXPECT_EQ(Current(id)->NoOfFills, 2);
        EXPECT_EQ(Current(whole)->NoOfFills, 1);
    } else {
        // The classic command describes the whole order, as account, exchange, commodity, date,
        // side, lots and price; the user name is passed separately.
        EXPECT_EQ(desk_.Fill(*host_, "ACC1|Eurex|FGBL|DEC25|S|2|100.25", "TRADER1"), "");
        const std::vector<std::string> events = NewFillEvents(1);
        // Stops the test here, as front() on an empty vector is undefined and the wait in
        // NewFillEvents does not stop it.
        ASSERT_EQ(events.size(), 1u);
        const auto fill = Held("F9001");
        ASSERT_TRUE(fill);
        // The desk chose the order's id, so the test learns it from the fill.
        EXPECT_EQ(events.front(), "9 " + fill->OrderID + " F9001");
        EXPECT_TRUE(Becomes(fill->OrderID, osFilled));
        EXPECT_EQ(fill->BuySell, TPurchase::Sell);
        EXPECT_EQ(fill->Lots, 2);
        EXPECT_DOUBLE_EQ(fill->Price, 100.25);
        EXPECT_EQ(fill->UserName, "TRADER1");
        TListLock lock(*API()->OrderQ);
        EXPECT_EQ(Current(fill->OrderID)->NoOfFills, 1);
    }
    // The message after << is evaluated only on failure, when there is a first problem to show.
    EXPECT_TRUE(desk_.Problems().empty()) << desk_.Problems().front();
}

TEST_P(DeskFillsTest, CommandsTheDeskRefuses) {
    // Nothing at all, no lots, lots that are not a number, zero lots, an unknown order, and a
    // price that is not a number.
    const std::vector<std::string> quellor = {"", "501", "501 x", "501 0", "unknown 1", "501 1 cheap"};
    // Nothing at all, a missing price, an unknown side, negative lots, and a price that is not a
    // number.
    const std::vector<std::string> classic = {"",
                                              "ACC1|Eurex|FGBL|DEC25|B|1",
                                              "ACC1|Eurex|FGBL|DEC25|X|1|100",
                                              "ACC1|Eurex|FGBL|DEC25|B|-1|100",
                                              "ACC1|Eurex|FGBL|DEC25|B|1|cheap"};
    for (const std::string& arguments : Quellor() ? quellor : classic) {
        EXPECT_NE(desk_.Fill(*host_, arguments), "") << arguments;
    }
    // A refusal leaves no fill behind, not even a used id.
    EXPECT_TRUE(desk_.FillIDs().empty());
}

INSTANTIATE_TEST_SUITE_P(Dialects, DeskFillsTest, ::testing::Values(PeerDialect::Classic, PeerDialect::FieldList),
                         test::DialectName);

}  // namespace
}  // namespace ruvo
