// The fill, position and price queries over queues filled item by item: fills put in
// through the fill queue and applied to the positions as the fill messages do, prices
// stored into the contracts' slots. Records are compared byte by byte with ones built
// here at their documented offsets; then the result codes, the option method's rule,
// figures that are no numbers, trace lines, and all of it under threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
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
#include "platform/clock.h"
#include "platform/numtext.h"
#include "ruvoapi.h"
#include "support/order_fixture.h"
#include "support/record_bytes.h"

namespace ruvo {
namespace {

using test::Bytes;
using test::BytesOf;
using test::Expected;
using test::Filled;
using test::kFill;
using test::Untouched;
using test::Zeros;

// What rvGetFill leaves in the record for a bad index, and what both fill queries leave when they
// answer 99: zeros apart from -1 in the Index field at offset 0. An id that rvGetFillByID does not
// find leaves plain zeros instead, so the two expectations can't be swapped.
Bytes RefusedFill() { return Expected(444).Int(0, -1).bytes(); }

// strnlen stops at the capacity, so a field filled to its last byte without a terminator is still
// read inside its bounds.
std::string Text(const char* field, std::size_t capacity) { return std::string(field, strnlen(field, capacity)); }
// The capacity comes from the array type, so a caller can't give a wrong size. A plain pointer
// does not match this overload and needs the one above, with its size spelled out.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
    return Text(field, N);
}

// Appended, not added: GCC 12 warns on a one-character literal plus a string.
std::string Id(const char* prefix, int n) {
    std::string id = prefix;
    id += std::to_string(n);
    return id;
}

// The figure that can't be written as a number. Stored as a price it makes the exports answer 99,
// which is how the tests reach the failure path without damaging any object.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The tests start from a logged-on library with reference items loaded, a clock that stands still
// and a point value of 1. A test that needs another state, such as logged off or without
// contracts, changes it in its own body.
class FillQueryTest : public test::OrderQueueTest {
protected:
    void SetUp() override {
        // The clock goes in before the base set-up and comes out after the base tear-down, so the
        // library's whole life in a test runs on the same clock. Prices stored in the tests take
        // their time stamps from it.
        platform::SetClock(&clock_);
        test::OrderQueueTest::SetUp();
        // One point is worth 1, so that a position's profit is its price move times lots.
        for (const auto& item : Api().CommodityQ->Snapshot()) static_cast<TCommodity&>(*item).OnePoint = 1;
        Option()->SetLegField(1, 1, "C");
        // Without this the queries answer 4 and never reach the queues, as
        // EveryQueryNeedsTheLibraryAndALoggedOnUser shows.
        Api().Logon.LoggedOn = true;
    }
    void TearDown() override {
        test::OrderQueueTest::TearDown();
        // clock_ is a member and dies with the fixture. The platform must stop pointing at it
        // first, but not before the base tear-down has finished.
        platform::SetClock(nullptr);
    }
    // The contract is asked for again on each call and not kept. That matters in
    // TheOptionMethodDecidesByTheOpenLots, where the contract queue is cleared and loaded again
    // for each row, and a stored pointer would name an item that is no longer in the queue.
    std::shared_ptr<TContractItem> Fgbl() { return Contract("Eurex", "FGBL", "DEC25"); }
    std::shared_ptr<TContractItem> Zn() { return Contract("CBOT", "ZN", "DEC25"); }
    std::shared_ptr<TContractItem> Option() { return Contract("Eurex", "OGBL", "DEC25 C 130"); }

    // Only builds the fill. A test may still change its type, side or texts before handing it to
    // Apply or to FillQ->Add.
    std::shared_ptr<TFill> MakeFill(const std::string& id, const std::shared_ptr<TContractItem>& contract, char side,
                                    int32_t lots, double price, const std::string& account = "ACC1") {
        return test::MakeFill(id, contract, side, lots, price, account);
    }
    // Puts the fill into the queue and also books it on the account's position. Tests that call
    // FillQ->Add directly skip the booking, which suffices when only the fill record is looked at.
    std::shared_ptr<TFill> Apply(const std::shared_ptr<TFill>& fill) { return test::QueueAndApply(Api(), fill); }
    // Numbers the fills F1, F2 and so on, for tests that don't care about ids. A test that names a
    // fill "F1" itself should not mix in this overload, or two fills would claim one id.
    std::shared_ptr<TFill> Apply(const std::shared_ptr<TContractItem>& contract, char side, int32_t lots,
                                 double price, const std::string& account = "ACC1") {
        return Apply(MakeFill(Id("F", ++fills_), contract, side, lots, price, account));
    }
    // Slot 5 holds the last trade, the price the profits are marked to. The store also sets bit
    // 0x20 of the contract's change mask. SetPrice takes the volume before the price, so the 1
    // here is a volume.
    static void LastTrade(TContractItem& contract, double price) { contract.SetPrice(5, 1, price); }
    void OptionRiskMethod(bool on) { Api().Functions.Set(TFunction::OptionRiskMargin, on); }

    // The time does not move on its own, so the hour, minute and second bytes of a price record
    // can be compared exactly: 22, 13, 20.
    platform::ManualClock clock_{test::kClockStartUtc, 0};  // 22:13:20 local
    int fills_ = 0;
};

// ---- Fills -----------------------------------------------------------------------------------

TEST_F(FillQueryTest, AFillRecordHoldsEveryFieldAtItsOffset) {
    // The record's id field has 71 bytes, 70 characters and the terminator, so 20 of these 90
    // characters must be dropped.
    const std::string longID(90, '7');  // the queue keeps it whole; the record only 70
    auto fill = MakeFill(longID, Zn(), 'S', 12, 99.16, "ACC1");
    fill->OrderID = "40123";
    fill->DateFilled = "20251103";
    fill->TimeFilled = "101502";
    fill->DateHostReceived = "20251103";
    fill->TimeHostReceived = "101503";
    // 39 characters for a field of 31 bytes. The record keeps the first 30, which end just before
    // "-TOO-LONG".
    fill->ExchangeOrderID = "EX-ORDER-0123456789-0123456789-TOO-LONG";
    fill->FillType = fltpEXTERNAL;
    fill->UserName = "TRADER1";
    fill->ExchangeFillID = "XF-55";
    fill->ExchangeRawPrice = "99 5/32";
    fill->ExecutionID = "EXE-9";
    Apply(fill);
    // The fields follow one another without padding, each offset being the last one plus its size:
    // 4 + 71 = 75, 75 + 11 = 86, up to 373 + 71 = 444. The lots therefore sit at the odd offset
    // 149. A field added or resized in the struct moves everything behind it and breaks callers
    // built against this layout.
    const Bytes expected = Expected(444)
                               .Int(0, 0)
                               .Text(4, 71, longID)
                               .Text(75, 11, "CBOT")
                               .Text(86, 11, "ZN")
                               .Text(97, 51, "DEC25")
                               .Byte(148, 'S')
                               .Int(149, 12)
                               .Text(153, 21, "99.16")
                               .Text(174, 11, "40123")
                               .Text(185, 9, "20251103")
                               .Text(194, 7, "101502")
                               .Text(201, 9, "20251103")
                               .Text(210, 7, "101503")
                               .Text(217, 31, "EX-ORDER-0123456789-0123456789-TOO-LONG")
                               .Byte(248, 2)
                               .Text(249, 21, "ACC1")
                               .Text(270, 11, "TRADER1")
                               .Text(281, 71, "XF-55")
                               .Text(352, 21, "99 5/32")
                               .Text(373, 71, "EXE-9")
                               .bytes();
    // The record starts out full of a known pattern, so a byte the export forgets to write shows
    // up in the comparison instead of passing as a zero.
    auto record = Filled<FillStruct>();
    ASSERT_EQ(rvGetFill(0, &record), 0);
    EXPECT_EQ(BytesOf(record), expected);
    record = Filled<FillStruct>();
    ASSERT_EQ(rvGetFillByID(longID.c_str(), &record), 0) << "the whole id finds it";
    EXPECT_EQ(BytesOf(record), expected);
    record = Filled<FillStruct>();
    EXPECT_EQ(rvGetFillByID(longID.substr(0, 70).c_str(), &record), 8) << "the id as the record cuts it is another";
    EXPECT_EQ(BytesOf(record), Zeros(444));
}

TEST_F(FillQueryTest, SidesAndFillTypesAsTheRecordWritesThem) {
    // Only Buy and Sell have letters. The other sides, including the value 9 that names no
    // enumerator, must come out as a blank and not as a stray character.
    const struct {
        TPurchase side;
        char letter;
    } sides[] = {{TPurchase::Buy, 'B'},      {TPurchase::Sell, 'S'},  {TPurchase::Illegal, ' '},
                 {TPurchase::TwoSided, ' '}, {TPurchase::Cross, ' '}, {static_cast<TPurchase>(9), ' '}};
    // The byte is not simply the enumerator passed through: fltpUNDEFINED and the unknown value
    // 200 are written as 0, the same as fltpIllegal, while fltpRETAINED is written as 5.
    const struct {
        TFillType type;
        uint8_t byte;
    } types[] = {{fltpIllegal, 0}, {fltpFILL, 1},   {fltpEXTERNAL, 2},
                 {fltpNETTED, 3},  {fltpUNDEFINED, 0}, {fltpRETAINED, 5}, {static_cast<TFillType>(200), 0}};
    int n = 0;
    for (const auto& s : sides) {
        auto fill = MakeFill(Id("S", ++n), Fgbl(), 'B', 1, 100);
        fill->BuySell = s.side;
        // Added to the queue without being applied: a side such as Illegal says nothing about
        // which way a position should move, and only the record is under test here.
        Api().FillQ->Add(fill);
        FillStruct record;
        ASSERT_EQ(rvGetFillByID(fill->FillID.c_str(), &record), 0);
        EXPECT_EQ(record.BuySell, s.letter) << static_cast<int>(s.side);
    }
    for (const auto& t : types) {
        // n runs on from the first loop, so these ids are T7 to T13. They stay distinct from the S
        // ids and from one another, as each lookup has to find exactly the fill just added.
        auto fill = MakeFill(Id("T", ++n), Fgbl(), 'B', 1, 100);
        fill->FillType = t.type;
        Api().FillQ->Add(fill);
        FillStruct record;
        ASSERT_EQ(rvGetFillByID(fill->FillID.c_str(), &record), 0);
        EXPECT_EQ(record.FillType, t.byte) << static_cast<int>(t.type);
    }
}

TEST_F(FillQueryTest, FillsByPositionInTheQueuesOrder) {
    // Added in an order that is neither rising nor falling, so the result can't come from the
    // order of arrival. The ids all have two digits, so greatest first means the same whether they
    // are compared as text or as numbers.
    for (const char* id : {"10", "30", "20"}) Apply(MakeFill(id, Fgbl(), 'B', 1, 100));
    int32_t count = -1;
    ASSERT_EQ(rvCountFills(&count), 0);
    ASSERT_EQ(count, 3);
    const char* const greatestFirst[] = {"30", "20", "10"};
    for (int32_t i = 0; i < count; ++i) {
        FillStruct record;
        ASSERT_EQ(rvGetFill(i, &record), 0);
        // The braces copy the field into a plain int32_t. gtest takes its arguments by reference,
        // and a reference can't be bound to a field of a packed record.
        EXPECT_EQ(int32_t{record.Index}, i);
        EXPECT_EQ(Text(record.FillID), greatestFirst[i]);
    }
    // One below the first index, the first one past the end (the count is 3), and the smallest
    // value, which would go wrong if the index were used in arithmetic before its range check.
    for (int32_t bad : {-1, 3, INT32_MIN}) {
        auto record = Filled<FillStruct>();
        EXPECT_EQ(rvGetFill(bad, &record), 8) << bad;
        EXPECT_EQ(BytesOf(record), RefusedFill()) << bad;
    }
}

TEST_F(FillQueryTest, FillsByID) {
    auto netted = MakeFill("N5", Fgbl(), 'B', 4, 100);
    netted->FillType = fltpNETTED;
    Api().FillQ->Add(netted);
    Apply(MakeFill("F1", Fgbl(), 'S', 2, 101));
    // Both fills carry the id 77, but the netted one is queued under a key that starts with the
    // byte FF, so they can stand side by side. The netted one is added first: a lookup that took
    // the earlier arrival would return 9 lots instead of 7.
    auto both = MakeFill("77", Fgbl(), 'B', 7, 102);
    auto nettedBoth = MakeFill("77", Fgbl(), 'B', 9, 103);
    nettedBoth->FillType = fltpNETTED;
    Api().FillQ->Add(nettedBoth);
    Api().FillQ->Add(both);
    auto retained = MakeFill("R3", Fgbl(), 'S', 5, 104);
    retained->FillType = fltpRETAINED;
    Api().FillQ->Add(retained);
    auto nettedLong = MakeFill("NETTED-LONG-ID-0042", Fgbl(), 'B', 6, 105);  // past a compact text's inline room
    nettedLong->FillType = fltpNETTED;
    Api().FillQ->Add(nettedLong);
    // In the rows below, the FF byte and the text after it are separate literals on purpose. A hex
    // escape takes in as many hex digits as follow, so written as one literal the 77, or the F of
    // F1, would become part of the escape.
    const struct {
        const char* id;
        int32_t result;
        int32_t lots;  // of the fill found
        uint8_t type;
    } rows[] = {
        {"N5", 0, 4, 3},    // a netted fill by its plain id
        {" F1 ", 0, 2, 1},  // blanks round the id
        {"77", 0, 7, 1},    // the ordinary fill before the netted one of the same id
        {"\xFF" "77", 0, 9, 3},  // the netted one by its queue key
        {"R3", 0, 5, 5},          // a retained fill by its plain id
        {"NETTED-LONG-ID-0042", 0, 6, 3},
        {"NETTED-LONG-ID-004", 8, 0, 0},
        {"\xFF" "F1", 8, 0, 0},  // an ordinary fill is not under the netted form
        {"F2", 8, 0, 0},    // not held
        {"", 8, 0, 0},
    };
    for (const auto& row : rows) {
        auto record = Filled<FillStruct>();
        EXPECT_EQ(rvGetFillByID(row.id, &record), row.result) << row.id;
        if (row.result != 0) {
            EXPECT_EQ(BytesOf(record), Zeros(444)) << row.id;
            continue;
        }
        EXPECT_EQ(int32_t{record.Lots}, row.lots) << row.id;
        EXPECT_EQ(record.FillType, row.type) << row.id;
        // Reading again by the Index just returned shows that the two lookups agree on the place
        // as well as on the contents.
        FillStruct byIndex;
        ASSERT_EQ(rvGetFill(record.Index, &byIndex), 0);
        EXPECT_EQ(BytesOf(byIndex), BytesOf(record)) << row.id << ": Index is its place in the queue";
    }
    auto record = Filled<FillStruct>();
    EXPECT_EQ(rvGetFillByID(nullptr, &record), 8) << "a null id reads empty";
}

// ---- Positions -------------------------------------------------------------------------------

TEST_F(FillQueryTest, ContractPositionProfitIsCutAfterFourDecimals) {
    // One lot bought at 0 by ACC1 and one sold at 0 by acc1: the profit is the last
    // trade itself, or its negative.
    const struct {
        const char* account;
        double last;
        const char* profit;
        int32_t buys, sells;
    } rows[] = {
        {"ACC1", 12.345678, "12.3456", 1, 0}, {"acc1", 7.00009, "-7", 0, 1},  {"ACC1", 1.005, "1.005", 1, 0},
        {"ACC1", 0.57, "0.57", 1, 0},         {"ACC1", 0.00004, "0", 1, 0},   {"acc1", 0.00004, "0", 0, 1},
        {"acc1", 1234.5, "-1234.5", 0, 1},    {"ACC1", 1e17, "1E17", 1, 0},   {"ACC1", 0, "0", 1, 0},
    };
    // The two accounts differ only in case and must keep separate positions: were they one, the
    // row for ACC1 would show a sale as well and the profits would cancel out.
    Apply(Fgbl(), 'B', 1, 0, "ACC1");
    Apply(Fgbl(), 'S', 1, 0, "acc1");
    // Cut, not rounded: 12.345678 gives 12.3456, where rounding gives 12.3457. The doubles nearest
    // to 1.005 and 0.57 lie just below them, yet must not lose their last digit to the cut. A loss
    // of 0.00004 reads "0" and not "-0". 1e17 times 10000 is 1e21, more than a 64-bit integer
    // holds, so the cut can't go through one.
    for (const auto& row : rows) {
        LastTrade(*Fgbl(), row.last);
        auto record = Filled<PositionStruct>();
        ASSERT_EQ(rvGetContractPosition("Eurex", "FGBL", "DEC25", row.account, &record), 0) << row.last;
        EXPECT_EQ(BytesOf(record), Expected(29).Text(0, 21, row.profit).Int(21, row.buys).Int(25, row.sells).bytes())
            << row.account << " " << row.last;
    }
}

TEST_F(FillQueryTest, PositionsOfAnAccount) {
    // Three bought at 100 and one sold at 101 leave 2 lots open. The contract now has both a
    // booked profit and an open one, so the queries below must give different answers.
    Apply(Fgbl(), 'B', 3, 100);
    Apply(Fgbl(), 'S', 1, 101);
    LastTrade(*Fgbl(), 112.345678);
    Apply(Zn(), 'S', 2, 99);
    // Without a trade the profit is 0, the lots are true.
    auto record = Filled<PositionStruct>();
    ASSERT_EQ(rvGetContractPosition("CBOT", "ZN", "DEC25", "ACC1", &record), 0);
    EXPECT_EQ(BytesOf(record), Expected(29).Text(0, 21, "0").Int(21, 0).Int(25, 2).bytes());
    // The open position's profit is not cut: 2 lots open at 100 marked to 112.345678.
    record = Filled<PositionStruct>();
    // The account is passed with a blank behind it and must still be found as ACC1.
    ASSERT_EQ(rvGetOpenPosition("Eurex", "FGBL", "DEC25", "ACC1 ", &record), 0);
    EXPECT_EQ(BytesOf(record), Expected(29).Text(0, 21, "24.691356").Int(21, 2).Int(25, 0).bytes());
    record = Filled<PositionStruct>();
    ASSERT_EQ(rvGetOpenPosition("CBOT", "ZN", "DEC25", "ACC1", &record), 0);
    EXPECT_EQ(BytesOf(record), Expected(29).Text(0, 21, "0").Int(21, 0).Int(25, 2).bytes());
    // 3 booked by the sale at 101 and 2 lots marked from 101 to 112.345678, over both
    // contracts.
    record = Filled<PositionStruct>();
    // The same figure by another way: the sale books (101 - 100) * 1 = 1, and the open lots add
    // 24.691356. ZN has no trade and adds no profit, but its 2 sold lots count, so the sells are 1
    // + 2 = 3.
    ASSERT_EQ(rvGetTotalPosition("ACC1", &record), 0);
    EXPECT_EQ(BytesOf(record), Expected(29).Text(0, 21, "25.691356").Int(21, 3).Int(25, 3).bytes());
    char average[21];
    std::memset(average, kFill, sizeof average);
    // The sale at 101 does not move the average of the lots still open. The comparison covers all
    // 21 bytes, so the export has to clear the rest of the buffer behind the text.
    ASSERT_EQ(rvGetAveragePrice("Eurex", "FGBL", "DEC25", "ACC1", average), 0);
    EXPECT_EQ(BytesOf(average), Expected(21).Text(0, 21, "100").bytes());
    ASSERT_EQ(rvGetAveragePrice("CBOT", "ZN", "DEC25", "ACC1", average), 0);
    EXPECT_EQ(Text(average), "99");
    ASSERT_EQ(rvGetAveragePrice("Eurex", "FGBL", "MAR26", "ACC1", average), 0) << "no position there";
    EXPECT_EQ(Text(average), "0");
}

TEST_F(FillQueryTest, PositionRefusals) {
    Apply(Fgbl(), 'B', 1, 100);
    using Call = int32_t (*)(void* record, const char* account, const char* date);
    // The four exports are brought to one signature so that the same checks run over each of them.
    // rvGetTotalPosition has no contract to name and drops the date, which is why the checks with
    // an unknown contract leave it out.
    const struct {
        const char* name;
        Call call;
        std::size_t size;
    } exports[] = {
        {"rvGetContractPosition",
         [](void* r, const char* a, const char* d) {
             return rvGetContractPosition("Eurex", "FGBL", d, a, static_cast<PositionStruct*>(r));
         },
         29},
        {"rvGetOpenPosition",
         [](void* r, const char* a, const char* d) {
             return rvGetOpenPosition("Eurex", "FGBL", d, a, static_cast<PositionStruct*>(r));
         },
         29},
        {"rvGetAveragePrice",
         [](void* r, const char* a, const char* d) {
             return rvGetAveragePrice("Eurex", "FGBL", d, a, static_cast<char*>(r));
         },
         21},
        {"rvGetTotalPosition",
         [](void* r, const char* a, const char*) { return rvGetTotalPosition(a, static_cast<PositionStruct*>(r)); },
         29},
    };
    for (const auto& e : exports) {
        std::vector<uint8_t> record(e.size, kFill);
        // The refusals differ in what they do to the output: an unknown account (9) leaves it as
        // it was, an unknown contract (22) clears it. The clearing thus begins only after the
        // account has been found.
        EXPECT_EQ(e.call(record.data(), "NOBODY", "DEC25"), 9) << e.name;
        EXPECT_EQ(record, Untouched(e.size)) << e.name;
        if (std::string(e.name) != "rvGetTotalPosition") {
            EXPECT_EQ(e.call(record.data(), "ACC1", "JUN99"), 22) << e.name;
            EXPECT_EQ(record, Zeros(e.size)) << e.name;
            EXPECT_EQ(e.call(record.data(), "NOBODY", "JUN99"), 9) << e.name << ": the account comes first";
        }
        EXPECT_EQ(e.call(nullptr, "ACC1", "DEC25"), 99) << e.name;
    }
    // Null texts read empty: an account of that name is not held.
    PositionStruct none;
    EXPECT_EQ(rvGetContractPosition(nullptr, nullptr, nullptr, nullptr, &none), 9);
    EXPECT_EQ(rvGetOpenPosition(nullptr, nullptr, nullptr, nullptr, &none), 9);
    EXPECT_EQ(rvGetTotalPosition(nullptr, &none), 9);
    // Profit is the record's first field and has 21 bytes, just the room an average price needs.
    EXPECT_EQ(rvGetAveragePrice(nullptr, nullptr, nullptr, nullptr, none.Profit), 9);
    EXPECT_EQ(rvGetContractPosition(nullptr, nullptr, nullptr, "ACC1", &none), 22);
    // With no contracts at all the answer is 10 even for an unknown account, so this check comes
    // before the account check that would give 9.
    Api().ContractQ->Clear();
    for (const auto& e : exports) {
        std::vector<uint8_t> record(e.size, kFill);
        EXPECT_EQ(e.call(record.data(), "NOBODY", "DEC25"), 10) << e.name;
        EXPECT_EQ(record, Untouched(e.size)) << e.name;
    }
}

TEST_F(FillQueryTest, ContractPositionAddsAnAccountTheDownloadHasNotSent) {
    int32_t before = 0, after = 0;
    ASSERT_EQ(rvCountTraders(&before), 0);
    PositionStruct record;
    EXPECT_EQ(rvGetContractPosition("Eurex", "FGBL", "DEC25", " NEW9 ", &record), 9) << "outside the download";
    ASSERT_EQ(rvCountTraders(&after), 0);
    EXPECT_EQ(after, before);
    // The same call as before, but now during the initial download. The call that adds the account
    // still answers 9; the next one finds it and answers 0. The account is stored without the
    // blanks round it, as NEW9.
    Api().Logon.InitialDownload = true;
    EXPECT_EQ(rvGetOpenPosition("Eurex", "FGBL", "DEC25", " NEW9 ", &record), 9);
    ASSERT_EQ(rvCountTraders(&after), 0);
    EXPECT_EQ(after, before) << "only the contract position adds it";
    EXPECT_EQ(rvGetContractPosition("Eurex", "FGBL", "DEC25", " NEW9 ", &record), 9);
    ASSERT_EQ(rvCountTraders(&after), 0);
    EXPECT_EQ(after, before + 1);
    EXPECT_TRUE(Api().TraderAccountQ->Exists("NEW9"));
    EXPECT_EQ(rvGetContractPosition("Eurex", "FGBL", "DEC25", "NEW9", &record), 0);
}

TEST_F(FillQueryTest, TheOptionMethodDecidesByTheOpenLots) {
    // Two fills at 10 and 12 open 2 lots at an average of 11 with a last fill of 12, so
    // that the open profit of the option method is not 0.
    const struct {
        const char* what;
        bool optionMethod;
        bool option;
        char side;
        const char* rule;  // "P", "P-O", "P+O"
    } rows[] = {
        {"a long option", true, true, 'B', "P-O"},
        {"a short option", true, true, 'S', "P"},
        {"a long future", true, false, 'B', "P"},
        {"a long option without the method", false, true, 'B', "P"},
    };
    for (const auto& row : rows) {
        // The rows start from empty queues and reloaded items, so that the lots of one row don't
        // add to the next. The reload makes new items, so the point value and the option's leg
        // field have to be set again.
        Api().FillQ->Clear();
        Api().ContractQ->Clear();
        test::LoadReferenceItems(Api());
        for (const auto& item : Api().CommodityQ->Snapshot()) static_cast<TCommodity&>(*item).OnePoint = 1;
        Option()->SetLegField(1, 1, "C");
        OptionRiskMethod(row.optionMethod);
        const auto contract = row.option ? Option() : Fgbl();
        Apply(contract, row.side, 1, 10);
        Apply(contract, row.side, 1, 12);
        LastTrade(*contract, 15);
        double p = 0, o = 0;
        int32_t b = 0, s = 0, l = 0, sh = 0;
        // The parts are taken from the model's own functions, so this test checks how the export
        // combines them and not the figures themselves. For the long future they are (15 - 10) +
        // (15 - 12) = 8 in all and 2 * (15 - 11) = 8 open.
        GetContractPos(*contract, "ACC1", row.optionMethod, p, b, s);
        GetOpenPositionPL(*contract, "ACC1", row.optionMethod, o, l, sh);
        if (std::string(row.rule) != "P") {
            ASSERT_NE(o, 0) << row.what;
        }
        const double expected = std::string(row.rule) == "P-O" ? p - o : std::string(row.rule) == "P+O" ? p + o : p;
        PositionStruct record;
        ASSERT_EQ(rvGetContractPosition("Eurex", row.option ? "OGBL" : "FGBL", row.option ? "DEC25 C 130" : "DEC25",
                                        "ACC1", &record),
                  0)
            << row.what;
        EXPECT_EQ(Text(record.Profit), platform::FormatGeneral(expected)) << row.what;
        EXPECT_EQ(int32_t{record.Buys}, b) << row.what;
        EXPECT_EQ(int32_t{record.Sells}, s) << row.what;
        // Where the open profit must not be taken off, it has to differ from 0; otherwise an
        // export that wrongly subtracted it would pass.
        if (std::string(row.rule) == "P") {
            EXPECT_NE(p, p - o) << row.what << ": the rule shows";
        }
    }
}

// ---- Prices ----------------------------------------------------------------------------------

TEST_F(FillQueryTest, APriceRecordHoldsEverySlotTheStatusAndTheMask) {
    const auto contract = Fgbl();
    Api().PriceAgeCounter = 7;
    contract->ContractStatus = 3;
    // The first store raises the slot from 0 and the second lowers it from 101 to 100, so the
    // record must show direction 2 together with the later volume, 25.
    contract->SetPrice(0, 20, 101);
    contract->SetPrice(0, 25, 100);  // lower: direction 2
    contract->SetPrice(1, 30, 102);
    contract->SetPrice(5, 4, 100.5);
    contract->SetPrice(79, 8, 0.25);
    // 80 slots of 30 bytes make 2400, then come 4 bytes of status and 4 of change mask. An unused
    // slot holds the text "0", not an empty one.
    Expected expected(2408);
    for (int slot = 0; slot < 80; ++slot) expected.Text(30 * slot, 21, "0");
    // 22:13:20 local; age 7; direction: 0 none, 1 up, 2 down
    const auto slotBytes = [&](int slot, const char* price, int32_t volume, uint8_t direction) {
        expected.Text(30 * slot, 21, price).Int(30 * slot + 21, volume).Byte(30 * slot + 25, 7);
        expected.Byte(30 * slot + 26, direction).Byte(30 * slot + 27, 22).Byte(30 * slot + 28, 13);
        expected.Byte(30 * slot + 29, 20);
    };
    slotBytes(0, "100", 25, 2);
    slotBytes(1, "102", 30, 1);
    slotBytes(5, "100.5", 4, 1);
    slotBytes(79, "0.25", 8, 1);
    // Slots 0, 1 and 5 set the bit of their own number, but slot 79 sets bit 15: a 32-bit mask has
    // no room for 80 slots, so bit and slot number must not be taken as equal.
    expected.Int(2400, 3).Int(2404, 0x1 | 0x2 | 0x20 | 0x8000);
    auto record = Filled<PriceDetailStruct>();
    ASSERT_EQ(rvGetPriceForContract("Eurex", "FGBL", "DEC25", &record), 0);
    EXPECT_EQ(BytesOf(record), expected.bytes());
    // The read took the mask: the next one reports no change.
    expected.Int(2404, 0);
    const int32_t index = Api().ContractQ->IndexOf(Api().ContractQ->GetKey(*contract));
    record = Filled<PriceDetailStruct>();
    ASSERT_EQ(rvGetPrice(index, &record), 0);
    EXPECT_EQ(BytesOf(record), expected.bytes());
    // Blanking marks the best prices and the depth changed.
    EXPECT_EQ(rvBlankPrices(), 0);
    ASSERT_EQ(rvGetPrice(index, &record), 0);
    // Bits 0 to 4, 11 and 12. Bit 5, the last trade's, is absent because blanking leaves that slot
    // alone.
    EXPECT_EQ(int32_t{record.ChangeMask}, 0x181F);
    EXPECT_EQ(Text(record.Prices[0].Price), "0");
    EXPECT_EQ(int32_t{record.Prices[0].Volume}, 0);
    EXPECT_EQ(Text(record.Prices[5].Price), "100.5") << "the last trade stays";
}

TEST_F(FillQueryTest, AContractWithoutPricesReadsBlankSlots) {
    const auto contract = Zn();
    auto record = Filled<PriceDetailStruct>();
    ASSERT_EQ(rvGetPriceForContract("CBOT", "ZN", "DEC25", &record), 0);
    Expected expected(2408);
    for (int slot = 0; slot < 80; ++slot) expected.Text(30 * slot, 21, "0");
    // -1 is the status of a contract that has not been given one. The mask stays 0, as nothing was
    // stored.
    expected.Int(2400, -1);
    EXPECT_EQ(BytesOf(record), expected.bytes());
}

TEST_F(FillQueryTest, PriceRefusals) {
    auto record = Filled<PriceDetailStruct>();
    // The count is the first index past the end. Refusals for a bad index (8) or an unknown
    // contract (22) clear the record, while an empty contract queue (10), tested further down,
    // leaves it untouched.
    EXPECT_EQ(rvGetPrice(Api().ContractQ->Count(), &record), 8);
    EXPECT_EQ(BytesOf(record), Zeros(2408));
    record = Filled<PriceDetailStruct>();
    EXPECT_EQ(rvGetPrice(-1, &record), 8);
    EXPECT_EQ(BytesOf(record), Zeros(2408));
    record = Filled<PriceDetailStruct>();
    EXPECT_EQ(rvGetPriceForContract("Eurex", "FGBL", "JUN99", &record), 22);
    EXPECT_EQ(BytesOf(record), Zeros(2408));
    auto generic = Filled<PriceStruct>();
    EXPECT_EQ(rvGetGenericPrice("Eurex", "FGBL", "JUN99", 26, 1, &generic), 22);
    EXPECT_EQ(BytesOf(generic), Zeros(30));
    EXPECT_EQ(rvGetPriceForContract(nullptr, nullptr, nullptr, &record), 22) << "null texts read empty";
    EXPECT_EQ(rvGetGenericPrice(nullptr, nullptr, nullptr, 26, 1, &generic), 22);
    EXPECT_EQ(rvGetPrice(0, nullptr), 99);
    EXPECT_EQ(rvGetPriceForContract("Eurex", "FGBL", "DEC25", nullptr), 99);
    EXPECT_EQ(rvGetGenericPrice("Eurex", "FGBL", "DEC25", 26, 1, nullptr), 99);
    Api().ContractQ->Clear();
    record = Filled<PriceDetailStruct>();
    EXPECT_EQ(rvGetPrice(0, &record), 10);
    EXPECT_EQ(rvGetPriceForContract("Eurex", "FGBL", "DEC25", &record), 10);
    EXPECT_EQ(BytesOf(record), Untouched(2408));
    generic = Filled<PriceStruct>();
    EXPECT_EQ(rvGetGenericPrice("Eurex", "FGBL", "DEC25", 26, 1, &generic), 10);
    EXPECT_EQ(BytesOf(generic), Untouched(30));
}

TEST_F(FillQueryTest, GenericPricesByTypeAndSide) {
    const auto contract = Fgbl();
    Api().PriceAgeCounter = 5;
    // Slot n gets volume 10n and price 90 + n, so a wrong slot shows in both figures: slot 3 must
    // read 93 with volume 30.
    for (int slot = 1; slot <= 8; ++slot) contract->SetGenericPrice(slot, 10 * slot, 90 + slot);
    const struct {
        int32_t type, side;
        int slot;  // 0: none
    } rows[] = {
        {26, 1, 1}, {26, 2, 2}, {26, 3, 3}, {26, 4, 4}, {27, 1, 5}, {27, 2, 6}, {27, 3, 7}, {27, 4, 8},
        {26, 5, 0}, {26, 0, 0}, {27, -1, 0}, {28, 1, 0}, {25, 4, 0},
    };
    // The slot is side + 4 * (type - 26), for types 26 and 27 and sides 1 to 4. Anything outside
    // still answers 0, with the text "0.000", which sets it apart from the "0" of a valid slot
    // that holds no price.
    for (const auto& row : rows) {
        auto record = Filled<PriceStruct>();
        ASSERT_EQ(rvGetGenericPrice("Eurex", "FGBL", "DEC25", row.type, row.side, &record), 0)
            << row.type << "/" << row.side;
        const Bytes expected =
            row.slot == 0 ? Expected(30).Text(0, 21, "0.000").bytes()
                          : Expected(30)
                                .Text(0, 21, std::to_string(90 + row.slot))
                                .Int(21, 10 * row.slot)
                                .Byte(25, 5)
                                .Byte(26, 1)
                                .Byte(27, 22)
                                .Byte(28, 13)
                                .Byte(29, 20)
                                .bytes();
        EXPECT_EQ(BytesOf(record), expected) << row.type << "/" << row.side;
    }
    // A contract whose generic slots were never made reads zeros.
    auto record = Filled<PriceStruct>();
    ASSERT_EQ(rvGetGenericPrice("CBOT", "ZN", "DEC25", 27, 4, &record), 0);
    EXPECT_EQ(BytesOf(record), Expected(30).Text(0, 21, "0").bytes());
}

// ---- Every export ----------------------------------------------------------------------------

struct Query {
    const char* name;
    int32_t (*call)(void* record);
};

// The fixed arguments expect fill F1, account ACC1 and contract FGBL to be there. The size of the
// output is not passed on, so a caller must bring a buffer large enough for the queries it runs,
// up to 2408 bytes for the price records.
const std::vector<Query>& Queries() {
    static const std::vector<Query> queries = {
        {"rvCountFills", [](void* r) { return rvCountFills(static_cast<int32_t*>(r)); }},
        {"rvGetFill", [](void* r) { return rvGetFill(0, static_cast<FillStruct*>(r)); }},
        {"rvGetFillByID", [](void* r) { return rvGetFillByID("F1", static_cast<FillStruct*>(r)); }},
        {"rvGetContractPosition",
         [](void* r) {
             return rvGetContractPosition("Eurex", "FGBL", "DEC25", "ACC1", static_cast<PositionStruct*>(r));
         }},
        {"rvGetOpenPosition",
         [](void* r) { return rvGetOpenPosition("Eurex", "FGBL", "DEC25", "ACC1", static_cast<PositionStruct*>(r)); }},
        {"rvGetTotalPosition", [](void* r) { return rvGetTotalPosition("ACC1", static_cast<PositionStruct*>(r)); }},
        {"rvGetAveragePrice",
         [](void* r) { return rvGetAveragePrice("Eurex", "FGBL", "DEC25", "ACC1", static_cast<char*>(r)); }},
        {"rvGetPrice", [](void* r) { return rvGetPrice(0, static_cast<PriceDetailStruct*>(r)); }},
        {"rvGetPriceForContract",
         [](void* r) { return rvGetPriceForContract("Eurex", "FGBL", "DEC25", static_cast<PriceDetailStruct*>(r)); }},
        {"rvGetGenericPrice",
         [](void* r) { return rvGetGenericPrice("Eurex", "FGBL", "DEC25", 26, 1, static_cast<PriceStruct*>(r)); }},
    };
    return queries;
}

TEST_F(FillQueryTest, EveryQueryNeedsTheLibraryAndALoggedOnUser) {
    Apply(MakeFill("F1", Fgbl(), 'B', 1, 100));
    Fgbl()->SetPrice(0, 5, 99);
    Api().Logon.LoggedOn = false;
    for (int32_t expected : {4, 1}) {
        // Without the central object: as before rvInitialise or after rvLogOff.
        TClassAPI* const central = expected == 1 ? GlobalAPI.exchange(nullptr) : nullptr;
        for (const Query& q : Queries()) {
            std::vector<uint8_t> record(2408, kFill);
            EXPECT_EQ(q.call(record.data()), expected) << q.name;
            // rvCountFills sets its count to 0 even when it refuses. The other queries check the
            // state before they touch the output.
            const Bytes head(record.begin(), record.begin() + 4);
            EXPECT_EQ(head, std::string(q.name) == "rvCountFills" ? Zeros(4) : Untouched(4)) << q.name;
        }
        // Answers 0 in both states although it does nothing, so the result code alone can't prove
        // that the prices were left alone; the check after the loop does.
        EXPECT_EQ(rvBlankPrices(), 0);
        if (central != nullptr) GlobalAPI = central;
    }
    EXPECT_EQ(Fgbl()->GetPrice(0).Price, 99) << "nothing was blanked";
}

TEST_F(FillQueryTest, AFigureThatIsNoNumberAnswers99WithTheOutputCleared) {
    // The infinite price also enters the position, and so the average, which is why
    // rvGetAveragePrice fails below as well.
    Apply(MakeFill("F1", Fgbl(), 'B', 1, kInf));
    auto fill = Filled<FillStruct>();
    EXPECT_EQ(rvGetFill(0, &fill), 99);
    EXPECT_EQ(BytesOf(fill), RefusedFill());
    fill = Filled<FillStruct>();
    EXPECT_EQ(rvGetFillByID("F1", &fill), 99);
    EXPECT_EQ(BytesOf(fill), RefusedFill());
    // The fill queue's lock was let go on the failure.
    Apply(MakeFill("F2", Zn(), 'B', 1, 99));
    EXPECT_EQ(rvGetFillByID("F2", &fill), 0);

    // An infinite price: the records that show it, and every figure it enters.
    LastTrade(*Fgbl(), kInf);
    auto detail = Filled<PriceDetailStruct>();
    EXPECT_EQ(rvGetPriceForContract("Eurex", "FGBL", "DEC25", &detail), 99);
    EXPECT_EQ(BytesOf(detail), Zeros(2408));
    EXPECT_NE(Fgbl()->ChangeMask.load() & 0x20, 0u) << "a failed read leaves the changes to the next";
    int fgblIndex = 0;
    while (fgblIndex < Api().ContractQ->Count() && Api().ContractQ->ItemAs<TContractItem>(fgblIndex) != Fgbl()) {
        ++fgblIndex;
    }
    detail = Filled<PriceDetailStruct>();
    EXPECT_EQ(rvGetPrice(fgblIndex, &detail), 99);
    EXPECT_EQ(BytesOf(detail), Zeros(2408));
    EXPECT_NE(Fgbl()->ChangeMask.load() & 0x20, 0u) << "by position too";
    for (const char* name : {"rvGetContractPosition", "rvGetOpenPosition", "rvGetAveragePrice"}) {
        for (const Query& q : Queries()) {
            if (std::string(q.name) != name) continue;
            // One buffer of 29 bytes serves the position records and the average price, which
            // writes only 21; the comparison is cut to the size of the export at hand.
            std::vector<uint8_t> record(29, kFill);
            EXPECT_EQ(q.call(record.data()), 99) << q.name;
            const std::size_t size = std::string(name) == "rvGetAveragePrice" ? 21 : 29;
            EXPECT_EQ(Bytes(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(size)), Zeros(size))
                << q.name;
        }
    }
    auto total = Filled<PositionStruct>();
    EXPECT_EQ(rvGetTotalPosition("ACC1", &total), 99);
    EXPECT_EQ(BytesOf(total), Zeros(29));
    Fgbl()->SetGenericPrice(1, 1, -kInf);
    auto generic = Filled<PriceStruct>();
    EXPECT_EQ(rvGetGenericPrice("Eurex", "FGBL", "DEC25", 26, 1, &generic), 99);
    EXPECT_EQ(BytesOf(generic), Zeros(30));
}

TEST_F(FillQueryTest, TraceLinesOfTheCalls) {
    Apply(MakeFill("F1", Fgbl(), 'B', 2, 100));
    auto fill = Api().FillQ->ItemAs<TFill>(0);
    LastTrade(*Fgbl(), 101.5);
    rvEnable(RV_DEBUG_TRACE_APP_CALLS | RV_DEBUG_DEBUGGING);
    std::vector<uint8_t> record(2408);
    for (const Query& q : Queries()) q.call(record.data());
    // An index past the single fill, so that a refused call gets its trace line too: "rec 5=8",
    // the index and then the result.
    rvGetFill(5, reinterpret_cast<FillStruct*>(record.data()));
    rvDisable(RV_DEBUG_TRACE_APP_CALLS | RV_DEBUG_DEBUGGING);
    // The 3 in these lines is the profit, 2 lots times (101.5 - 100). In the total's line it
    // follows the account without a gap, so "ACC13" is ACC1 and then 3.
    EXPECT_TRUE(test::ContainsInOrder(
        TraceLines(), {"rvCountFills 1", "rvGetFill rec 0=0:  ",
                       "Start : rvGetContractPosition: Eurex\\FGBL\\DEC25 Trader: ACC1",
                       "End : rvGetContractPosition FGBL DEC25 3",
                       "Start : rvGetOpenPosition: Eurex\\FGBL\\DEC25 Trader: ACC1",
                       "End : rvGetOpenPosition FGBL DEC25 3", "rvGetTotalPosition ACC13",
                       "rvGetAveragePrice FGBL DEC25 100", "rvGetPrice 0 0",
                       "rvGetPriceForContract FGBL DEC25 101.5", "rvGetGenericPrice FGBL DEC25 0",
                       "rvGetFill rec 5=8:  "}))
        << TraceLog();
}

// ---- Threads ---------------------------------------------------------------------------------

TEST_F(FillQueryTest, FillsAndPricesArriveWhileFourThreadsQuery) {
    constexpr int kFills = 400;
    constexpr int kReaders = 4;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int64_t> reads{0};
    const auto fgbl = Fgbl();
    // Every price store puts the same number into the bid and the offer under one
    // taking of the lock: a record that shows two numbers was torn.
    std::thread prices([&] {
        for (int i = 1; !done; ++i) {
            // The lock lasts as long as this object, one turn of the loop. Both stores fall under
            // it, and readers get their chance between turns.
            auto access = fgbl->LockPrices();
            access.SetPrice(0, i, 100 + i % 50);
            access.SetPrice(1, i, 100 + i % 50);
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            while (!done) {
                PriceDetailStruct detail;
                if (rvGetPriceForContract("Eurex", "FGBL", "DEC25", &detail) == 0 &&
                    (Text(detail.Prices[0].Price) != Text(detail.Prices[1].Price) ||
                     detail.Prices[0].Volume != detail.Prices[1].Volume)) {
                    ++torn;
                }
                // The result is not looked at: these reads go by position, possibly past the end,
                // to add load while the queues change.
                rvGetPrice(r, &detail);
                int32_t count = 0;
                rvCountFills(&count);
                FillStruct fill;
                // The main thread gives fill i exactly i % 7 + 1 lots, so a record can be checked
                // against its own id: fill 10 must show 4. A record put together from two fills
                // would most often break this.
                if (count > 0 && rvGetFill(count - 1, &fill) == 0 && fill.Lots != std::stoi(Text(fill.FillID)) % 7 + 1) {
                    ++torn;
                }
                if (rvGetFillByID(std::to_string(count).c_str(), &fill) == 0 &&
                    fill.Lots != std::stoi(Text(fill.FillID)) % 7 + 1) {
                    ++torn;
                }
                PositionStruct position;
                rvGetContractPosition("Eurex", "FGBL", "DEC25", "ACC1", &position);
                rvGetOpenPosition("Eurex", "FGBL", "DEC25", "ACC1", &position);
                rvGetTotalPosition("ACC1", &position);
                char average[21];
                rvGetAveragePrice("Eurex", "FGBL", "DEC25", "ACC1", average);
                ++reads;
            }
        });
    }
    for (int i = 1; i <= kFills; ++i) {
        Apply(MakeFill(std::to_string(i), i % 2 == 0 ? Fgbl() : Zn(), i % 3 == 0 ? 'S' : 'B', i % 7 + 1, 100 + i % 5));
    }
    // The fills may all be in before the readers have done much. Waiting for 16 rounds, counted
    // over the readers together, makes sure that queries really ran before they are stopped.
    ASSERT_TRUE(test::Eventually([&] { return reads.load() >= 4 * kReaders; }));
    done = true;
    prices.join();
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    // The figures after the storm are those of the fills alone.
    int64_t bought = 0, sold = 0;
    // The conditional picks the variable to add to: every third fill is a sale, as in the loop
    // above. The total spans both contracts, so the split into FGBL and ZN does not matter; bought
    // and sold together come to 57 * 28 + 2 = 1598 lots.
    for (int i = 1; i <= kFills; ++i) (i % 3 == 0 ? sold : bought) += i % 7 + 1;
    PositionStruct total;
    ASSERT_EQ(rvGetTotalPosition("ACC1", &total), 0);
    EXPECT_EQ(int64_t{total.Buys}, bought);
    EXPECT_EQ(int64_t{total.Sells}, sold);
}

}  // namespace
}  // namespace ruvo
