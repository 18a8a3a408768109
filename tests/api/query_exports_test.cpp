// The reference-data queries against the queues that a download from the test host
// filled, in both dialects: each record is compared byte by byte with one built here
// from the item's values at the record's documented offsets; then the result codes of
// empty queues, unknown names, bad positions and blanks round names, and the trace lines.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/log.h"
#include "model/refdata.h"
#include "model/reports.h"
#include "platform/numtext.h"
#include "ruvoapi.h"
#include "support/host_download.h"
#include "support/record_bytes.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

using test::PeerDialect;
using test::Bytes;
using test::BytesOf;
using test::Expected;
using test::Filled;
using test::kFill;
using test::Untouched;
using test::Zeros;

// The records carry some numbers as text, so a tick size or margin that the item holds as a double
// is compared as characters. One formatter serves all the expected records.
std::string Dec(double value) { return platform::FormatGeneral(value); }

// The record is packed: after the eleven-byte name come two one-byte flags, so the four-byte
// StrategyCreator starts at 13 and the next flag at 17. The last flag at 28 makes 29 bytes. Bytes
// that no call sets are expected as 0. The overloads share one name so that ExpectEveryPosition
// can pick the right one from the item type.
Bytes Of(const TExchange& e) {
    return Expected(29)
        .Text(0, 11, e.Name).YN(11, e.QueryEnabled).YN(12, e.AmendEnabled).Int(13, e.StrategyCreator)
        .YN(17, e.CustomDecimal).Int(18, e.Decimals).Byte(22, e.TicketType).YN(23, e.RFQA).YN(24, e.RFQT)
        .YN(25, e.EnableBlock).YN(26, e.EnableBasis).YN(27, e.EnableAA).YN(28, e.EnableCross)
        .bytes();
}

// Two 21-byte texts fill 0 to 41, the flag takes 42 and the loss limit 43 to 46, with no padding
// to align the integer.
Bytes Of(const TTraderAccountItem& a) {
    return Expected(47).Text(0, 21, a.TraderAccount).Text(21, 21, a.BackOfficeID.Get()).YN(42, a.Tradable)
        .Int(43, a.LossLimit).bytes();
}

// TicketType is a three-byte text here, while the exchange record has a single byte for it. Of the
// seven one-byte fields from 26 to 32, only AutoCreated goes through YN; the others are compared
// as raw bytes.
Bytes Of(const TOrderTypeItem& t) {
    return Expected(36)
        .Text(0, 11, t.Name).Text(11, 11, t.ExchangeName()).Int(22, t.OrderTypeID).Byte(26, t.PricesRequired)
        .Byte(27, t.VolumesRequired).Byte(28, t.DatesRequired).YN(29, t.AutoCreated).Byte(30, t.TimeTriggered)
        .Byte(31, t.RealSynthetic).Byte(32, t.GTCFlag).Text(33, 3, t.TicketType)
        .bytes();
}

// OnePoint and TickSize are doubles in the item but eleven-byte texts in the record, with the
// four-byte TicksPerPoint between them: 44 + 11 = 55, 55 + 4 = 59, and the end at 70.
Bytes Of(const TCommodity& c) {
    return Expected(70)
        .Text(0, 11, c.ExchangeName()).Text(11, 11, c.Name).Text(22, 11, c.Currency.Get()).Text(33, 11, c.Group.Get())
        .Text(44, 11, Dec(c.OnePoint)).Int(55, c.TicksPerPoint).Text(59, 11, Dec(c.TickSize))
        .bytes();
}

// The legs argument is the number of leg slots in the record type, not the number of legs the
// contract has, which goes into the field at 91. Two slots give 154 + 110 = 264 bytes and sixteen
// give 154 + 880 = 1034, the sizes the failure checks below use. The commodity is dereferenced, so
// a contract without one cannot be passed here.
Bytes Of(const TContractItem& c, int legs) {
    Expected e(154 + 55 * legs);
    e.Text(0, 11, c.Commodity()->Name).Text(11, 51, c.ContractDate()).Text(62, 11, c.Commodity()->ExchangeName())
        .Text(73, 9, c.ExpiryDate()).Text(82, 9, c.LastTradeDate()).Int(91, c.Legs()).Int(95, c.TicksPerPoint())
        .Text(99, 11, Dec(c.TickSize())).YN(110, c.CanSubscribe()).Int(111, c.GTStatus)
        .Text(115, 21, Dec(c.MarginRequired())).Byte(136, c.ESATemplate()).Text(137, 17, c.MarketReference());
    for (int leg = 1; leg <= legs; ++leg) {
        for (int part = 1; part <= 5; ++part) {
            // Legs and parts count from 1, offsets from 0: leg 2 part 3 lies at 154 + 55 + 22 =
            // 231. A leg the contract lacks must yield an empty text, because the unused slots are
            // filled through the same call.
            e.Text(154 + 55 * (leg - 1) + 11 * (part - 1), 11, c.GetLegField(leg, part));
        }
    }
    return e.bytes();
}

// The contracts of the set, as the tests name them.
struct ContractKey {
    const char* exchange;
    const char* commodity;
    const char* date;
};
const ContractKey kMar26{"Eurex", "FGBL", "MAR26"};
const ContractKey kDec25{"Eurex", "FGBL", "DEC25"};
// No contract of the set has this date, though exchange and commodity exist, so a look-up fails on
// the date alone.
const ContractKey kUnknown{"Eurex", "FGBL", "JUN99"};

// Every item of a queue by position, and the bad positions: zeroed, 8.
template <typename Item, typename Record>
void ExpectEveryPosition(int32_t(RV_CALL* count)(int32_t*), int32_t(RV_CALL* get)(int32_t, Record*),
                         const TIndexList& queue) {
    // Starting at -1 shows up a call that returns 0 without writing the count.
    int32_t n = -1;
    ASSERT_EQ(count(&n), 0);
    ASSERT_EQ(n, queue.Count());
    // An empty queue would let the loop below pass without testing a single record. A failed
    // ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_GT(n, 0);
    for (int32_t i = 0; i < n; ++i) {
        // The record starts full of the fill byte, so a byte the export forgets to write differs
        // from the expected one instead of matching by luck.
        auto record = Filled<Record>();
        ASSERT_EQ(get(i, &record), 0) << i;
        EXPECT_EQ(BytesOf(record), Of(*queue.ItemAs<Item>(i))) << i;
    }
    // Position n is the first one past the end. The two extremes catch an index check that is done
    // in narrower or overflowing arithmetic.
    for (int32_t index : {-1, n, INT32_MAX, INT32_MIN}) {
        auto record = Filled<Record>();
        EXPECT_EQ(get(index, &record), 8) << index;
        EXPECT_EQ(BytesOf(record), Zeros(sizeof record)) << index;
    }
}

// Each test runs once per dialect, on queues filled by a real logon and download against the test
// host. The tests may change the queued items in place, because the exports read the same objects.
class QueryTest : public test::DownloadedTest, public ::testing::WithParamInterface<PeerDialect> {
protected:
    void SetUp() override {
        test::DownloadedTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here. Otherwise the logon would run on a library that never started. Failing in
        // SetUp also makes the framework skip the test body.
        ASSERT_FALSE(HasFatalFailure());
        LogOnAndDownload(GetParam());
    }
    // Returns the queue's own item, not a copy: values set through the pointer show up in the next
    // export call. EXPECT is used because a fatal assertion needs a function returning void, so on
    // an unknown key the failure is recorded and null is still returned.
    std::shared_ptr<TContractItem> Contract(const ContractKey& key) {
        auto contract = API()->ContractQ->FindContract(key.exchange, key.commodity, key.date);
        EXPECT_NE(contract, nullptr) << key.date;
        return contract;
    }
    // The time stamps are removed because they differ from run to run, while the rest of a line
    // can be compared with fixed text.
    std::vector<std::string> TraceLines() const { return test::WithoutTimeStamps(test::SplitLines(TraceLog())); }
};

// ---- Items by position and by key ------------------------------------------------------------

TEST_P(QueryTest, ExchangesByPositionAndName) {
    ExpectEveryPosition<TExchange>(rvCountExchanges, rvGetExchange, *API()->ExchangeQ);
    // The same items are now fetched by name. Comparing against the queue's item and not against
    // the record fetched by position keeps the two exports independent of each other.
    for (const auto& item : API()->ExchangeQ->Snapshot()) {
        const auto& exchange = static_cast<const TExchange&>(*item);
        auto record = Filled<ExchangeStruct>();
        ASSERT_EQ(rvGetExchangeByName(exchange.Name.c_str(), &record), 0);
        EXPECT_EQ(BytesOf(record), Of(exchange)) << exchange.Name;
    }
    // Exchange names are taken as given.
    const struct {
        const char* name;
        // A miss has a different code in each call: 32 from the look-up and 11 from the existence
        // check. "Eurex " with its trailing blank and "EUREX" both miss, so neither trimming nor
        // case folding takes place.
        int32_t byName, exists;
    } names[] = {{"Eurex", 0, 0}, {"CBOT", 0, 0}, {"Eurex ", 32, 11}, {" Eurex", 32, 11}, {"EUREX", 32, 11},
                 {"", 32, 11}, {"Nowhere", 32, 11}};
    for (const auto& c : names) {
        auto record = Filled<ExchangeStruct>();
        EXPECT_EQ(rvGetExchangeByName(c.name, &record), c.byName) << "'" << c.name << "'";
        // Records of the hits were compared in the loop above, so only the misses are left: they
        // must clear all 29 bytes.
        if (c.byName != 0) {
            EXPECT_EQ(BytesOf(record), Zeros(29)) << c.name;
        }
        EXPECT_EQ(rvExchangeExists(c.name), c.exists) << "'" << c.name << "'";
    }
}

TEST_P(QueryTest, ExchangeRates) {
    const struct {
        const char* currency;
        // A currency without a rate answers 19. "USD " and "usd" are misses too, so the currency
        // is matched exactly, blanks and case included.
        int32_t result;
        const char* rate;  // null: untouched
    } cases[] = {
        {"EUR", 0, "1"}, {"USD", 0, "0.92"}, {"USD ", 19, nullptr}, {"usd", 19, nullptr}, {"GBP", 19, nullptr}};
    for (const auto& c : cases) {
        char rate[21];
        // Filling the buffer first makes it possible to tell an untouched rate from one that was
        // set to an empty text.
        std::memset(rate, kFill, sizeof rate);
        EXPECT_EQ(rvGetExchangeRate(c.currency, rate), c.result) << c.currency;
        if (c.rate != nullptr) {
            EXPECT_STREQ(rate, c.rate);
        } else {
            // Unlike the exchange look-up, which zeroes its record on a miss, a failed rate query
            // leaves all 21 bytes of the caller's buffer as they were.
            EXPECT_EQ(Bytes(rate, rate + 21), Untouched(21)) << c.currency;
        }
    }
}

TEST_P(QueryTest, TradersByPositionAndName) {
    ExpectEveryPosition<TTraderAccountItem>(rvCountTraders, rvGetTrader, *API()->TraderAccountQ);
    // rvGetTraderByName takes the account as given, rvTraderExists trims it.
    const struct {
        const char* account;
        // ACC1 and acc1 are two separate accounts, both present, and Acc1 is neither, so case
        // counts. "ACC1 " shows the difference between the two calls: 9 from the look-up, 0 from
        // the existence check.
        int32_t byName, exists;
    } names[] = {{"ACC1", 0, 0}, {"VIEW2", 0, 0}, {"ACC1 ", 9, 0}, {" ACC1\t", 9, 0}, {"acc1", 0, 0}, {"Acc1", 9, 11}, {"NOPE", 9, 11}};
    for (const auto& c : names) {
        auto record = Filled<TraderStruct>();
        EXPECT_EQ(rvGetTraderByName(c.account, &record), c.byName) << "'" << c.account << "'";
        // The conditional evaluates only the branch it picks, so the result of Find is
        // dereferenced just for names that are expected to exist.
        EXPECT_EQ(BytesOf(record), c.byName == 0 ? Of(*API()->TraderAccountQ->Find(c.account)) : Zeros(47));
        EXPECT_EQ(rvTraderExists(c.account), c.exists) << "'" << c.account << "'";
    }
}

TEST_P(QueryTest, OrderTypesByPosition) {
    ExpectEveryPosition<TOrderTypeItem>(rvCountOrderTypes, rvGetOrderType, *API()->OrderTypeQ);
}

// A commodity is identified by exchange and name together. ZN exists at CBOT and FGBL at Eurex,
// yet Eurex with ZN is a miss: 23 from the look-up, 11 from the existence check.
TEST_P(QueryTest, CommoditiesByPositionAndName) {
    ExpectEveryPosition<TCommodity>(rvCountCommodities, rvGetCommodity, *API()->CommodityQ);
    // Commodity look-ups trim both names.
    const struct {
        const char* exchange;
        const char* commodity;
        int32_t byName, exists;
    } names[] = {{"Eurex", "FGBL", 0, 0},    {" Eurex ", "FGBL  ", 0, 0}, {"CBOT", "ZN", 0, 0},
                 {"Eurex", "ZN", 23, 11},    {"CBOT", "zn", 23, 11},      {"", "", 23, 11}};
    for (const auto& c : names) {
        auto record = Filled<CommodityStruct>();
        EXPECT_EQ(rvGetCommodityByName(c.exchange, c.commodity, &record), c.byName) << c.exchange << c.commodity;
        // FindCommodity gets the same untrimmed names as the export, so it too has to find " Eurex
        // " and "FGBL  ". It is dereferenced only for the rows that expect a hit.
        EXPECT_EQ(BytesOf(record),
                  c.byName == 0 ? Of(*API()->CommodityQ->FindCommodity(c.exchange, c.commodity)) : Zeros(70));
        EXPECT_EQ(rvCommodityExists(c.exchange, c.commodity), c.exists) << c.exchange << c.commodity;
    }
}

TEST_P(QueryTest, ContractsByPositionWithTwoAndSixteenLegs) {
    int32_t count = -1;
    ASSERT_EQ(rvCountContracts(&count), 0);
    // Five is the number of contracts the host sends, the same in both dialects. A download that
    // loses one fails here and not in a later comparison.
    ASSERT_EQ(count, 5);
    for (int32_t i = 0; i < count; ++i) {
        const auto contract = API()->ContractQ->ItemAs<TContractItem>(i);
        auto plain = Filled<ContractStruct>();
        ASSERT_EQ(rvGetContract(i, &plain), 0);
        // The plain record has two leg slots and the extended one sixteen; the fixed part of 154
        // bytes is the same, so one builder serves both.
        EXPECT_EQ(BytesOf(plain), Of(*contract, 2)) << i;
        auto extended = Filled<ExtendedContractStruct>();
        ASSERT_EQ(rvGetExtendedContract(i, &extended), 0);
        EXPECT_EQ(BytesOf(extended), Of(*contract, 16)) << i;
        // Legs the contract lacks are empty texts.
        const Bytes bytes = BytesOf(extended);
        // For a contract with one leg the tail runs from 154 + 55 = 209 to 1034, which is 825 zero
        // bytes, or 15 slots of 55. Spelling the zeros out here checks the empty slots without
        // relying on what GetLegField returns for a missing leg.
        EXPECT_EQ(Bytes(bytes.begin() + 154 + 55 * contract->Legs(), bytes.end()), Zeros(55 * (16 - contract->Legs())));
    }
    // Both record types must be cleared to their full size, 264 and 1034 bytes, so that no leg
    // slot keeps old contents.
    for (int32_t index : {-1, count}) {
        auto plain = Filled<ContractStruct>();
        EXPECT_EQ(rvGetContract(index, &plain), 8);
        EXPECT_EQ(BytesOf(plain), Zeros(264));
        auto extended = Filled<ExtendedContractStruct>();
        EXPECT_EQ(rvGetExtendedContract(index, &extended), 8);
        EXPECT_EQ(BytesOf(extended), Zeros(1034));
    }
}

TEST_P(QueryTest, ContractsByName) {
    // Contract look-ups trim all three names.
    const struct {
        ContractKey key;
        const char* date;  // of the contract found; null: none
    } cases[] = {{kMar26, "MAR26"},
                 {{"Eurex", "FGBL", "DEC25-MAR26"}, "DEC25-MAR26"},
                 {{" Eurex ", " FGBL", "DEC25 "}, "DEC25"},
                 {{"Eurex", "OGBL", "DEC25 C 130"}, "DEC25 C 130"},
                 {{"CBOT", "ZN", "DEC25"}, "DEC25"},
                 {kUnknown, nullptr},
                 {{"eurex", "FGBL", "MAR26"}, nullptr},
                 {{"CBOT", "FGBL", "MAR26"}, nullptr}};
    for (const auto& c : cases) {
        // The key is attached to each failure in this block, since the assertions themselves do
        // not say which row was being tried.
        SCOPED_TRACE(std::string(c.key.exchange) + "|" + c.key.commodity + "|" + c.key.date);
        auto plain = Filled<ContractStruct>();
        auto extended = Filled<ExtendedContractStruct>();
        const int32_t plainResult = rvGetContractByName(c.key.exchange, c.key.commodity, c.key.date, &plain);
        const int32_t extendedResult =
            rvGetExtendedContractByName(c.key.exchange, c.key.commodity, c.key.date, &extended);
        // A contract that is not found gives 8 from both look-ups but 11 from the existence check.
        // Case matters ("eurex" misses), and FGBL with MAR26 under CBOT misses although each name
        // exists on its own.
        if (c.date == nullptr) {
            EXPECT_EQ(plainResult, 8);
            EXPECT_EQ(BytesOf(plain), Zeros(264));
            EXPECT_EQ(extendedResult, 8);
            EXPECT_EQ(BytesOf(extended), Zeros(1034));
            EXPECT_EQ(rvContractExists(c.key.exchange, c.key.commodity, c.key.date), 11);
            continue;
        }
        const auto contract = API()->ContractQ->FindContract(c.key.exchange, c.key.commodity, c.key.date);
        ASSERT_NE(contract, nullptr);
        // Without this check the export and FindContract could both land on the same wrong
        // contract and the record comparison would still pass.
        EXPECT_EQ(contract->ContractDate(), c.date);
        EXPECT_EQ(plainResult, 0);
        EXPECT_EQ(BytesOf(plain), Of(*contract, 2));
        EXPECT_EQ(extendedResult, 0);
        EXPECT_EQ(BytesOf(extended), Of(*contract, 16));
        EXPECT_EQ(rvContractExists(c.key.exchange, c.key.commodity, c.key.date), 0);
    }
}

TEST_P(QueryTest, ContractsByTheirLegs) {
    // Each contract of the set is found by its own legs.
    int32_t count = 0;
    ASSERT_EQ(rvCountContracts(&count), 0);
    for (int32_t i = 0; i < count; ++i) {
        // The key starts as the contract's own record, so its legs are right by construction. The
        // steps below then spoil the fields that must not take part in the match.
        ContractStruct key;
        ASSERT_EQ(rvGetContract(i, &key), 0);
        // Only leg 1 X1 to X3 and leg 2 X2 and X3 count, blanks round them aside.
        std::strcpy(key.Leg[0].X4, "other");
        std::strcpy(key.Leg[1].X1, "other");
        std::strcpy(key.ContractDate, "other");
        // The padded text is built in a separate string because strcpy must not copy a field onto
        // itself. With eleven bytes in the field, two blanks and the terminator leave room for
        // eight characters of X1.
        const std::string x1 = std::string(" ") + key.Leg[0].X1 + " ";
        std::strcpy(key.Leg[0].X1, x1.c_str());
        auto found = Filled<ContractStruct>();
        ASSERT_EQ(rvGetContractByExternalID(&key, &found), 0) << i;
        // Finding item i again also shows that no two contracts of the downloaded set share the
        // legs that are compared.
        EXPECT_EQ(BytesOf(found), Of(*API()->ContractQ->ItemAs<TContractItem>(i), 2)) << i;
        // The key and the answer may be one record.
        ASSERT_EQ(rvGetContractByExternalID(&key, &key), 0) << i;
        EXPECT_EQ(BytesOf(key), BytesOf(found));
    }
    ContractStruct key;
    ASSERT_EQ(rvGetContractByName("Eurex", "FGBL", "DEC25-MAR26", &key), 0);
    // Leg 1 stays valid and only X3 of leg 2 changes, to a date that gives no match. A match on
    // the first leg alone would wrongly find the spread, so this shows that the second leg takes
    // part.
    std::strcpy(key.Leg[1].X3, "JUN26");
    auto found = Filled<ContractStruct>();
    EXPECT_EQ(rvGetContractByExternalID(&key, &found), 8);
    EXPECT_EQ(BytesOf(found), Zeros(264));

    // Of two contracts with the same legs the one first in the queue answers.
    const auto original = Contract(kDec25);
    auto twin = std::make_shared<TContractItem>();
    // The twin shares the original's commodity object and copies all five parts of its leg, so the
    // two differ in contract date and expiry date but not in anything the leg look-up compares.
    twin->SetCommodity(original->Commodity());
    twin->SetContractDate("DEC25B");
    twin->SetExpiryDate("20991231");  // sorts after the original
    twin->SetLegs(1);
    for (int part = 1; part <= 5; ++part) twin->SetLegField(1, part, original->GetLegField(1, part));
    // Add reports the place the item took, so the twin can be fetched by position below without
    // assuming that it went to the end of the queue.
    const int twinIndex = API()->ContractQ->Add(twin);
    ASSERT_EQ(rvGetContractByName("Eurex", "FGBL", "DEC25", &key), 0);
    ASSERT_EQ(rvGetContractByExternalID(&key, &found), 0);
    EXPECT_STREQ(found.ContractDate, "DEC25");
    // Fetching the twin by position proves that it really is in the queue; otherwise the answer
    // DEC25 above would say nothing about which of two matches wins.
    ASSERT_EQ(rvGetContract(twinIndex, &found), 0);
    EXPECT_STREQ(found.ContractDate, "DEC25B");
}

TEST_P(QueryTest, ContractTextsAreCutToTheirFields) {
    const auto contract = Contract(kMar26);
    // Twenty letters go into a field of 17 bytes, so sixteen letters, up to P, and a terminator
    // remain.
    contract->SetMarketReference("ABCDEFGHIJKLMNOPQRST");
    contract->GTStatus = -7;
    contract->SetESATemplate('Q');
    ContractStruct record;
    ASSERT_EQ(rvGetContractByName(kMar26.exchange, kMar26.commodity, kMar26.date, &record), 0);
    // Both strings are built with an explicit length of 17 so that the terminator is compared as
    // well. A comparison as C strings would run past the field if it were missing.
    EXPECT_EQ(std::string(record.MarketReference, 17), std::string("ABCDEFGHIJKLMNOP\0", 17));
    const int32_t status = record.GTStatus;  // a packed field: copied, not bound
    EXPECT_EQ(status, -7);
    EXPECT_EQ(record.ESATemplate, 'Q');
    EXPECT_EQ(BytesOf(record), Of(*contract, 2));
}

// A contract that cannot be copied whole is never handed out half-written.
TEST_P(QueryTest, AContractWithoutItsCommodityAnswers99AndAZeroedRecord) {
    auto orphan = std::make_shared<TContractItem>();
    orphan->SetExchangeStr("Nowhere");
    orphan->SetCommodityStr("GONE");
    orphan->SetContractDate("MAR26");
    orphan->SetLegs(1);
    orphan->SetLegField(1, 1, "F");
    const int index = API()->ContractQ->Add(orphan);
    auto plain = Filled<ContractStruct>();
    EXPECT_EQ(rvGetContract(index, &plain), 99);
    EXPECT_EQ(BytesOf(plain), Zeros(264));
    auto extended = Filled<ExtendedContractStruct>();
    EXPECT_EQ(rvGetExtendedContractByName("Nowhere", "GONE", "MAR26", &extended), 99);
    EXPECT_EQ(BytesOf(extended), Zeros(1034));
    // All other leg parts of the key are empty, as they are in the orphan, so X1 alone decides the
    // match.
    ContractStruct key{};
    std::strcpy(key.Leg[0].X1, "F");
    // The record was zeroed by the first call. Without a new fill the check below would pass even
    // if this call wrote nothing.
    plain = Filled<ContractStruct>();
    EXPECT_EQ(rvGetContractByExternalID(&key, &plain), 99);
    EXPECT_EQ(BytesOf(plain), Zeros(264));
    // The trace names the contract as exchange, commodity and date joined by single backslashes,
    // which the literals have to double.
    EXPECT_TRUE(test::ContainsInOrder(TraceLines(), {"ContractToStruct blew up for Nowhere\\GONE\\MAR26",
                                                     "ContractToStruct blew up for Nowhere\\GONE\\MAR26"}));
    // The other contracts are not affected.
    EXPECT_EQ(rvGetContract(index == 0 ? 1 : 0, &plain), 0);
    // The dump has to come before the error log is searched. The text must name the export and the
    // position it was called with.
    EXPECT_EQ(rvDumpLastError(), 0);
    EXPECT_NE(ErrorLog().find("rvGetContract " + std::to_string(index)), std::string::npos) << ErrorLog();
}

// ---- At best and subscriber depth ----------------------------------------------------------

TEST_P(QueryTest, AtBestEntriesOfAContract) {
    // The firm field has four bytes including its terminator, so "LONGFIRM" becomes "LON". The
    // empty third value becomes a zero byte, which is why one row below can leave Byte(8) out and
    // still expect the same record.
    Contract(kMar26)->SetAtBest({{"AB", 5, "B"}, {"LONGFIRM", -7, ""}});
    const struct {
        ContractKey key;
        // Three failures, two codes: a position outside the list and an unknown contract both give
        // 8, while a known contract with no entries gives 10, even for position 0.
        int32_t index, result;
        // On a failure only the first four bytes, the firm, are cleared. The volume and the last
        // byte keep the fill pattern, so the record must not be expected to be all zeros.
        Bytes record;
    } cases[] = {
        {kMar26, 0, 0, Expected(9).Text(0, 4, "AB").Int(4, 5).Byte(8, 'B').bytes()},
        {kMar26, 1, 0, Expected(9).Text(0, 4, "LON").Int(4, -7).Byte(8, '\0').bytes()},
        {{" Eurex", "FGBL ", " MAR26 "}, 1, 0, Expected(9).Text(0, 4, "LON").Int(4, -7).bytes()},
        {kMar26, 2, 8, {0, 0, 0, 0, kFill, kFill, kFill, kFill, kFill}},
        {kMar26, -1, 8, {0, 0, 0, 0, kFill, kFill, kFill, kFill, kFill}},
        {kDec25, 0, 10, {0, 0, 0, 0, kFill, kFill, kFill, kFill, kFill}},
        {kUnknown, 0, 8, {0, 0, 0, 0, kFill, kFill, kFill, kFill, kFill}},
    };
    for (const auto& c : cases) {
        auto record = Filled<AtBestStruct>();
        EXPECT_EQ(rvGetContractAtBest(c.key.exchange, c.key.commodity, c.key.date, c.index, &record), c.result)
            << c.key.date << " " << c.index;
        EXPECT_EQ(BytesOf(record), c.record) << c.key.date << " " << c.index;
    }
    // Counting treats an empty list as success: DEC25 gives 0 with a count of 0, although fetching
    // its first entry gives 10. An unknown contract gives 8, and its count is set to 0 as well.
    const struct {
        ContractKey key;
        int32_t result, count;
    } counts[] = {{kMar26, 0, 2}, {kDec25, 0, 0}, {kUnknown, 8, 0}};
    for (const auto& c : counts) {
        int32_t count = -1;
        EXPECT_EQ(rvCountContractAtBest(c.key.exchange, c.key.commodity, c.key.date, &count), c.result);
        EXPECT_EQ(count, c.count) << c.key.date;
    }
}

TEST_P(QueryTest, AtBestPricesOfAContract) {
    const auto contract = Contract(kMar26);
    // The bid and the offer come back as 21-byte texts, and buyer and seller as four-byte ones, so
    // "BUY1" is cut to "BUY". In all 21 + 21 + 4 + 4 = 50 bytes.
    contract->AtBestBid = 97.16;
    contract->AtBestOffer = -0.5;
    contract->SetLastBuyer("BUY1");
    contract->SetLastSeller("S");
    auto record = Filled<AtBestPricesStruct>();
    ASSERT_EQ(rvGetContractAtBestPrices(kMar26.exchange, kMar26.commodity, kMar26.date, &record), 0);
    EXPECT_EQ(BytesOf(record),
              Expected(50).Text(0, 21, "97.16").Text(21, 21, "-0.5").Text(42, 4, "BUY").Text(46, 4, "S").bytes());
    record = Filled<AtBestPricesStruct>();
    EXPECT_EQ(rvGetContractAtBestPrices(kUnknown.exchange, kUnknown.commodity, kUnknown.date, &record), 8);
    // For an unknown contract this export leaves the whole record alone, whereas the entry queries
    // clear its first four bytes.
    EXPECT_EQ(BytesOf(record), Untouched(50));
}

TEST_P(QueryTest, SubscriberDepthOfAContract) {
    // The first entry shows that the side is reduced to its first letter, "Bid" to 'B'. The second
    // has a price too small for plain decimals in many formats, and empty texts that must end up
    // as zero bytes.
    Contract(kMar26)->SetSubscriberDepth({{97.5, 10, "F1", "Bid"}, {1e-7, 3, "", ""}});
    // The record expected after a failure: four zero bytes and 26 bytes of fill, 30 in all. Only
    // the start of the price text is cleared, which is enough to make it read as empty.
    const Bytes kept{0, 0, 0, 0, kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill,
                     kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill,
                     kFill, kFill};
    const struct {
        ContractKey key;
        // The codes follow the at best entries: 8 for a position past the end or an unknown
        // contract, 10 for a contract without any depth.
        int32_t index, result;
        Bytes record;
    } cases[] = {
        {kMar26, 0, 0, Expected(30).Text(0, 21, "97.5").Int(21, 10).Text(25, 4, "F1").Byte(29, 'B').bytes()},
        {kMar26, 1, 0, Expected(30).Text(0, 21, Dec(1e-7)).Int(21, 3).bytes()},
        {kMar26, 2, 8, kept},
        {kDec25, 0, 10, kept},
        {kUnknown, 0, 8, kept},
    };
    for (const auto& c : cases) {
        auto record = Filled<SubscriberDepthStruct>();
        EXPECT_EQ(rvGetContractSubscriberDepth(c.key.exchange, c.key.commodity, c.key.date, c.index, &record),
                  c.result)
            << c.key.date << " " << c.index;
        EXPECT_EQ(BytesOf(record), c.record) << c.key.date << " " << c.index;
    }
    int32_t count = -1;
    EXPECT_EQ(rvCountContractSubscriberDepth(kMar26.exchange, kMar26.commodity, kMar26.date, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(rvCountContractSubscriberDepth(kUnknown.exchange, kUnknown.commodity, kUnknown.date, &count), 8);
    // The count was 2 from the call before, so the 0 shows that the failing call wrote it.
    EXPECT_EQ(count, 0);
}

// ---- Report types and reports -----------------------------------------------------------------

TEST_P(QueryTest, ReportTypesAndReports) {
    // The two hosts differ here, so this branch tests the empty case and returns before the checks
    // that need a report type.
    if (GetParam() == PeerDialect::FieldList) {
        // The field-list host sends no reports: both queues are empty.
        char type[21];
        std::memset(type, kFill, sizeof type);
        EXPECT_EQ(rvGetReportType(0, type), 8);
        EXPECT_EQ(rvReportTypeExists("Trades"), 10);
        // With no report the size query answers 20 and still sets the size to 0, so a caller never
        // reads back its old value.
        int32_t size = -1;
        EXPECT_EQ(rvGetReportSize("Trades", &size), 20);
        EXPECT_EQ(size, 0);
        char buffer[8];
        // A buffer of size 0 gives 16 even though there are no reports at all. With room in the
        // buffer, the next call gets as far as the empty queue and gives 10.
        EXPECT_EQ(rvGetReport("Trades", 0, buffer), 16);
        EXPECT_EQ(rvGetReport("Trades", sizeof buffer, buffer), 10);
        return;
    }
    int32_t count = -1;
    ASSERT_EQ(rvCountReportTypes(&count), 0);
    ASSERT_EQ(count, 1);
    char type[21];
    std::memset(type, kFill, sizeof type);
    ASSERT_EQ(rvGetReportType(0, type), 0);
    EXPECT_STREQ(type, "Trades");
    std::memset(type, kFill, sizeof type);
    EXPECT_EQ(rvGetReportType(1, type), 8);
    // A position past the end clears only the first four of the 21 bytes, as the at best and depth
    // queries do with their records.
    EXPECT_EQ(Bytes(type, type + 21), (Bytes{0, 0, 0, 0, kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill,
                                             kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill}));
    EXPECT_EQ(rvReportTypeExists("Trades"), 0);
    // The existence check takes the type as given, so the trailing blank makes it a miss, while
    // the size and text queries below accept " Trades ".
    EXPECT_EQ(rvReportTypeExists("Trades "), 11);

    // A second type with two reports of 100 and 50 characters.
    auto big = std::make_shared<TReportType>();
    big->ReportType = "Big";
    API()->ReportTypeQ->Add(big);
    // The sequence orders the two parts. Different letters and lengths make a wrong order or a
    // missing part visible in the joined text.
    for (int sequence : {1, 2}) {
        auto report = std::make_shared<TReportItem>();
        report->ReportType = "Big";
        report->Sequence = sequence;
        report->Text.Set(std::string(sequence == 1 ? 100 : 50, sequence == 1 ? 'a' : 'b'));
        API()->ReportQ->Add(report);
    }
    const std::string first = "First page of the trades report";
    const struct {
        const char* type;
        // The size counts the terminator once for the whole text, not once per report: 100 + 50 +
        // 1 = 151 for Big, and 31 + 1 = 32 for Trades.
        int32_t size, sizeResult;
        std::string text;
    } types[] = {{"Trades", static_cast<int32_t>(first.size() + 1), 0, first},
                 {" Trades ", static_cast<int32_t>(first.size() + 1), 0, first},  // trimmed
                 {"Big", 151, 0, std::string(100, 'a') + std::string(50, 'b')},
                 {"None", 0, 20, ""}};
    for (const auto& c : types) {
        SCOPED_TRACE(c.type);
        int32_t size = -1;
        EXPECT_EQ(rvGetReportSize(c.type, &size), c.sizeResult);
        EXPECT_EQ(size, c.size);
        std::vector<char> buffer(200, static_cast<char>(kFill));
        // An empty text marks the type without reports. Size 0 is refused with 16 before the
        // missing report is noticed, and 200 bytes give 20; the buffer stays as it was in both
        // cases.
        if (c.text.empty()) {
            EXPECT_EQ(rvGetReport(c.type, 200, buffer.data()), 20);
            EXPECT_EQ(rvGetReport(c.type, 0, buffer.data()), 16);
            EXPECT_EQ(buffer, std::vector<char>(200, static_cast<char>(kFill)));
            continue;
        }
        // One byte short: nothing written.
        EXPECT_EQ(rvGetReport(c.type, c.size - 1, buffer.data()), 16);
        EXPECT_EQ(buffer, std::vector<char>(200, static_cast<char>(kFill)));
        // The size returned by rvGetReportSize is exactly enough, so a caller can allocate that
        // many bytes and pass the same number on.
        EXPECT_EQ(rvGetReport(c.type, c.size, buffer.data()), 0);
        EXPECT_EQ(std::string(buffer.data(), c.text.size()), c.text);
        // For Big the terminator sits at index 150 and index 151 must still hold the fill byte,
        // which shows that nothing is written beyond the size passed in.
        EXPECT_EQ(buffer[c.text.size()], '\0');
        EXPECT_EQ(buffer[c.text.size() + 1], static_cast<char>(kFill));
    }
}

// ---- Trace lines --------------------------------------------------------------------------------

TEST_P(QueryTest, TraceLinesOfTheCalls) {
    // Tracing of the calls is switched on after the download, so the calls below are traced
    // without the test depending on the default setting.
    rvEnable(RV_DEBUG_TRACE_APP_CALLS);
    int32_t count = 0;
    ExchangeStruct exchange;
    TraderStruct trader;
    OrderTypeStruct type;
    CommodityStruct commodity;
    ContractStruct contract;
    char rate[21];
    rvCountExchanges(&count);
    rvCountContracts(&count);
    rvGetExchange(0, &exchange);
    rvGetExchangeByName("CBOT", &exchange);
    rvExchangeExists("Nowhere");
    rvGetExchangeRate("USD", rate);
    rvGetTrader(0, &trader);
    rvGetTraderByName("VIEW2", &trader);
    rvTraderExists("ACC1 ");
    rvGetOrderType(0, &type);
    rvGetCommodity(1, &commodity);
    rvCommodityExists("Eurex", "ZN");
    rvGetCommodityByName("CBOT", "ZN", &commodity);
    rvGetContract(0, &contract);
    rvGetExtendedContract(9, nullptr);  // fails: no trace line
    rvContractExists("Eurex", "FGBL", "MAR26");
    rvCountContractAtBest("Eurex", "FGBL", "MAR26", &count);
    // The first order type is read from the queue because its name and exchange are not fixed in
    // this test; the expected line is built from them.
    const auto firstType = API()->OrderTypeQ->ItemAs<TOrderTypeItem>(0);
    // Several lines join their values without a separator: "CBOT0" is the name followed by result
    // 0, "Nowhere11" the name with code 11, and "USD0.92" the currency with its rate. The expected
    // texts must keep those joins. The calls must also be traced in the order in which they were
    // made.
    EXPECT_TRUE(test::ContainsInOrder(
        TraceLines(),
        {"rvCountExchanges 2", "rvCountContracts 5", "rvGetExchange CBOT", "rvGetExchangeByName CBOT0",
         "rvExchangeExists Nowhere11", "rvGetExchangeRate USD0.92", "rvGetTrader acc1BO-3", "rvGetTraderByName VIEW2",
         "rvTraderExists ACC1 0", "rvGetOrderType " + firstType->Name + firstType->ExchangeName(),
         "rvGetCommodity 1 FGBL", "rvCommodityExists ZN 11", "rvGetCommodityByName ZN 1000320.5",
         "GetContract 0 ZN,DEC25", "rvContractExists FGBL MAR26 0", "rvCountContractAtBest 0"}))
        << TraceLog();
}

// Every TEST_P above becomes two tests, one per dialect, and DialectName supplies the suffix that
// tells them apart in the output.
INSTANTIATE_TEST_SUITE_P(BothDialects, QueryTest, ::testing::Values(PeerDialect::Classic, PeerDialect::FieldList),
                         test::DialectName);

// ---- Before the logon and with empty queues -------------------------------------------------------

// Every query, with a record large enough for any of them.
struct Query {
    const char* name;
    // The caller passes raw memory and each entry casts it to the record its export expects.
    // Exports without a record ignore the pointer.
    std::function<int32_t(void*)> call;
};
const std::vector<Query>& Queries() {
    // The table is built on the first call and shared by the tests, so it must not be changed. The
    // names are also the keys of the expectation tables below: a misspelt one would be taken for a
    // plain count in EmptyQueues.
    static const std::vector<Query> queries = {
        {"rvCountExchanges", [](void* r) { return rvCountExchanges(static_cast<int32_t*>(r)); }},
        {"rvCountTraders", [](void* r) { return rvCountTraders(static_cast<int32_t*>(r)); }},
        {"rvCountOrderTypes", [](void* r) { return rvCountOrderTypes(static_cast<int32_t*>(r)); }},
        {"rvCountReportTypes", [](void* r) { return rvCountReportTypes(static_cast<int32_t*>(r)); }},
        {"rvCountCommodities", [](void* r) { return rvCountCommodities(static_cast<int32_t*>(r)); }},
        {"rvCountContracts", [](void* r) { return rvCountContracts(static_cast<int32_t*>(r)); }},
        {"rvGetExchange", [](void* r) { return rvGetExchange(0, static_cast<ExchangeStruct*>(r)); }},
        {"rvGetExchangeByName", [](void* r) { return rvGetExchangeByName("Eurex", static_cast<ExchangeStruct*>(r)); }},
        {"rvExchangeExists", [](void*) { return rvExchangeExists("Eurex"); }},
        {"rvGetExchangeRate", [](void* r) { return rvGetExchangeRate("EUR", static_cast<char*>(r)); }},
        {"rvGetTrader", [](void* r) { return rvGetTrader(0, static_cast<TraderStruct*>(r)); }},
        {"rvGetTraderByName", [](void* r) { return rvGetTraderByName("ACC1", static_cast<TraderStruct*>(r)); }},
        {"rvTraderExists", [](void*) { return rvTraderExists("ACC1"); }},
        {"rvGetOrderType", [](void* r) { return rvGetOrderType(0, static_cast<OrderTypeStruct*>(r)); }},
        {"rvGetReportType", [](void* r) { return rvGetReportType(0, static_cast<char*>(r)); }},
        {"rvReportTypeExists", [](void*) { return rvReportTypeExists("Trades"); }},
        {"rvGetReportSize", [](void* r) { return rvGetReportSize("Trades", static_cast<int32_t*>(r)); }},
        {"rvGetReport", [](void* r) { return rvGetReport("Trades", 100, static_cast<char*>(r)); }},
        {"rvGetCommodity", [](void* r) { return rvGetCommodity(0, static_cast<CommodityStruct*>(r)); }},
        {"rvCommodityExists", [](void*) { return rvCommodityExists("Eurex", "FGBL"); }},
        {"rvGetCommodityByName",
         [](void* r) { return rvGetCommodityByName("Eurex", "FGBL", static_cast<CommodityStruct*>(r)); }},
        {"rvGetContract", [](void* r) { return rvGetContract(0, static_cast<ContractStruct*>(r)); }},
        {"rvGetExtendedContract",
         [](void* r) { return rvGetExtendedContract(0, static_cast<ExtendedContractStruct*>(r)); }},
        {"rvGetContractByName",
         [](void* r) { return rvGetContractByName("Eurex", "FGBL", "MAR26", static_cast<ContractStruct*>(r)); }},
        {"rvGetExtendedContractByName",
         [](void* r) {
             return rvGetExtendedContractByName("Eurex", "FGBL", "MAR26", static_cast<ExtendedContractStruct*>(r));
         }},
        {"rvGetContractByExternalID",
         [](void* r) {
             // The key is all zeros, so its leg texts are empty. It is static and const because it
             // serves each call unchanged.
             static const ContractStruct key{};
             return rvGetContractByExternalID(&key, static_cast<ContractStruct*>(r));
         }},
        {"rvContractExists", [](void*) { return rvContractExists("Eurex", "FGBL", "MAR26"); }},
        {"rvCountContractAtBest",
         [](void* r) { return rvCountContractAtBest("Eurex", "FGBL", "MAR26", static_cast<int32_t*>(r)); }},
        {"rvGetContractAtBest",
         [](void* r) { return rvGetContractAtBest("Eurex", "FGBL", "MAR26", 0, static_cast<AtBestStruct*>(r)); }},
        {"rvGetContractAtBestPrices",
         [](void* r) {
             return rvGetContractAtBestPrices("Eurex", "FGBL", "MAR26", static_cast<AtBestPricesStruct*>(r));
         }},
        {"rvCountContractSubscriberDepth",
         [](void* r) { return rvCountContractSubscriberDepth("Eurex", "FGBL", "MAR26", static_cast<int32_t*>(r)); }},
        {"rvGetContractSubscriberDepth",
         [](void* r) {
             return rvGetContractSubscriberDepth("Eurex", "FGBL", "MAR26", 0, static_cast<SubscriberDepthStruct*>(r));
         }},
    };
    return queries;
}

// The counting exports (and rvGetReportSize) set their count to 0 before the state check.
bool ZeroesItsCountFirst(const std::string& name) {
    // The two counts that belong to a contract, at best and subscriber depth, are absent on
    // purpose: when the state check fails they leave the count untouched. They clear it only
    // later, when the contract is not found.
    static const std::set<std::string> names = {"rvCountExchanges",   "rvCountTraders",     "rvCountOrderTypes",
                                                "rvCountReportTypes", "rvCountCommodities", "rvCountContracts",
                                                "rvGetReportSize"};
    return names.count(name) > 0;
}

// The library is initialised here but nothing has been downloaded, so these tests see the exports
// before a logon and on empty queues.
class QueryStateTest : public test::InitialisedTest {};

TEST_F(QueryStateTest, EveryQueryNeedsTheLibraryAndALoggedOnUser) {
    // A guard against a shortened table: if an export is added to or dropped from Queries, this
    // number has to change with it.
    ASSERT_EQ(Queries().size(), 32u);
    // The order matters. Code 4 is what the initialised library answers while nobody is logged on;
    // the second round first calls rvLogOff, after which each query answers 1. That step cannot be
    // undone within the test, so the 4 must come first.
    for (int32_t expected : {4, 1}) {
        if (expected == 1) {
            ASSERT_EQ(rvLogOff(), 0);
        }
        for (const Query& q : Queries()) {
            // 1100 bytes hold the largest record, the extended contract with 1034, and leave a
            // margin behind it.
            std::vector<uint8_t> record(1100, kFill);
            EXPECT_EQ(q.call(record.data()), expected) << q.name;
            const Bytes head(record.begin(), record.begin() + 4);
            EXPECT_EQ(head, ZeroesItsCountFirst(q.name) ? Zeros(4) : Untouched(4)) << q.name;
        }
    }
}

TEST_F(QueryStateTest, EmptyQueues) {
    // Setting the flag directly gets the queries past the logon check without a host, which keeps
    // the queues empty.
    Api().Logon.LoggedOn = true;
    // The codes are not uniform and are pinned one by one. By position, an empty exchange queue
    // gives 8 with a cleared record, while traders, commodities and contracts give 10 and touch
    // nothing. Contracts looked up by name give 8 and clear 264 or 1034 bytes, yet
    // rvContractExists gives 10. A change that makes these alike would break callers that rely on
    // the difference.
    const std::map<std::string, std::pair<int32_t, std::size_t>> expected = {
        // result, and how many leading bytes of the record are zeroed (the rest untouched)
        {"rvGetExchange", {8, 29}},        {"rvGetExchangeByName", {10, 0}},  {"rvExchangeExists", {10, 0}},
        {"rvGetExchangeRate", {10, 0}},    {"rvGetTrader", {10, 0}},          {"rvGetTraderByName", {10, 0}},
        {"rvTraderExists", {10, 0}},       {"rvGetOrderType", {10, 0}},       {"rvGetReportType", {8, 4}},
        {"rvReportTypeExists", {10, 0}},   {"rvGetReportSize", {20, 4}},      {"rvGetReport", {10, 0}},
        {"rvGetCommodity", {10, 0}},       {"rvCommodityExists", {10, 0}},    {"rvGetCommodityByName", {10, 0}},
        {"rvGetContract", {10, 0}},        {"rvGetExtendedContract", {10, 0}}, {"rvGetContractByName", {8, 264}},
        {"rvGetExtendedContractByName", {8, 1034}}, {"rvGetContractByExternalID", {8, 264}},
        {"rvContractExists", {10, 0}},     {"rvCountContractAtBest", {8, 4}}, {"rvGetContractAtBest", {8, 4}},
        {"rvGetContractAtBestPrices", {8, 0}}, {"rvCountContractSubscriberDepth", {8, 4}},
        {"rvGetContractSubscriberDepth", {8, 4}},
    };
    for (const Query& q : Queries()) {
        std::vector<uint8_t> record(1100, kFill);
        const int32_t result = q.call(record.data());
        const auto found = expected.find(q.name);
        // A name missing from the table is treated as a plain count, which succeeds with 0 on an
        // empty queue.
        if (found == expected.end()) {
            // The six plain counts: 0 items.
            EXPECT_EQ(result, 0) << q.name;
            EXPECT_EQ(Bytes(record.begin(), record.begin() + 4), Zeros(4)) << q.name;
            continue;
        }
        EXPECT_EQ(result, found->second.first) << q.name;
        // The buffer is checked in two parts that together cover all 1100 bytes. For
        // rvGetReportType, 4 bytes must be zero and 1096 still filled, so clearing too much fails
        // just as clearing too little does. With 0 the first comparison is between two empty
        // ranges.
        const std::size_t zeroed = found->second.second;
        EXPECT_EQ(Bytes(record.begin(), record.begin() + zeroed), Zeros(zeroed)) << q.name;
        EXPECT_EQ(Bytes(record.begin() + zeroed, record.end()), Untouched(1100 - zeroed)) << q.name;
    }
    char buffer[4];
    EXPECT_EQ(rvGetReport("Trades", 0, buffer), 16) << "16 comes before 10";
}

TEST_F(QueryStateTest, AMissingRecordAnswers99) {
    // Without a logged-on user the state check would answer first and the missing record would not
    // be reached. The queues are empty here, yet rvGetContract and rvGetExchangeRate answer 99 and
    // not 10, so the missing record is noticed before the empty queue.
    Api().Logon.LoggedOn = true;
    EXPECT_EQ(rvCountExchanges(nullptr), 99);
    EXPECT_EQ(rvGetExchange(0, nullptr), 99);
    EXPECT_EQ(rvGetReportSize("Trades", nullptr), 99);
    EXPECT_EQ(rvGetContract(0, nullptr), 99);
    EXPECT_EQ(rvGetContractByExternalID(nullptr, nullptr), 99);
    EXPECT_EQ(rvGetExchangeRate("EUR", nullptr), 99);
}

}  // namespace
}  // namespace ruvo
