// Contracts: the price-slot rules, keys and look-ups of the contract queue, legs
// and the values read from the field list, and the contract events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "model/accounts.h"
#include "model/cache.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/fieldslist.h"
#include "model/log.h"
#include "model/refdata.h"
#include "model/repository.h"
#include "platform/clock.h"
#include "support/peer.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

using test::FieldItems;

// The items go through the wire form of a list body, so the result is a list as received, not one
// made with AddField.
TFieldsList FieldList(const FieldItems& items) {
    TFieldsList list;
    list.SetFields(test::wire::FieldListBody(items));
    return list;
}

// Legs as field-list groups: X1 to X5 per leg.
FieldItems WithLegs(FieldItems items, const std::vector<std::vector<std::string>>& legs) {
    for (const auto& leg : legs) {
        // Every leg is a group of its own between "<SG" and "EG>". The parts are numbered by
        // position, so a leg given as three texts gets X1, X2 and X3 and no X4 or X5.
        items.emplace_back("<SG", "1");
        for (std::size_t part = 0; part < leg.size(); ++part) items.emplace_back('X' + std::to_string(part + 1), leg[part]);
        items.emplace_back("EG>", "1");
    }
    return items;
}

// The returned share is the same object the queue holds, so a test can change the commodity after
// queueing it and its contracts see the change.
std::shared_ptr<TCommodity> QueuedCommodity(TClassAPI& api, const char* exchange, const char* name) {
    auto commodity = std::make_shared<TCommodity>();
    commodity->Name = name;
    commodity->SetExchangeName(exchange);
    api.CommodityQ->Add(commodity);
    return commodity;
}

// Every test starts with the commodity FGBL on Eurex queued, with a tick size and ticks per point
// that contracts lacking their own fall back on. Single makes a contract that stays out of the
// queue until a test adds it, while FromFields goes through the queue's AddFromFields.
class ContractTest : public test::RepositoryTest {
protected:
    void SetUp() override {
        test::RepositoryTest::SetUp();
        commodity_ = QueuedCommodity(Api(), "Eurex", "FGBL");
        commodity_->TickSize = 0.01;
        commodity_->TicksPerPoint = 100;
    }

    // The type is stored as the first part of leg 1, which is where ContractType and the sort key
    // find it. A test that wants a strategy raises the leg count afterwards.
    std::shared_ptr<TContractItem> Single(const std::string& date = "DEC25", const std::string& type = "F") {
        auto contract = std::make_shared<TContractItem>();
        contract->SetCommodity(commodity_);
        contract->SetContractDate(date);
        contract->SetLegs(1);
        contract->SetLegField(1, 1, type);
        return contract;
    }

    // The contract comes back through the last argument of AddFromFields. It starts out null, so a
    // caller can tell when none was handed out.
    std::shared_ptr<TContractItem> FromFields(const FieldItems& items, const std::string& date = "DEC25") {
        std::shared_ptr<TContractItem> added;
        Api().ContractQ->AddFromFields("Eurex", "FGBL", FieldList(items), date, &added);
        return added;
    }

    std::shared_ptr<TCommodity> commodity_;
};

// ---- Price slots -------------------------------------------------------------------

TEST_F(ContractTest, ResettingContractPricesBlanksEveryContractOnlyWhileLoggedOn) {
    auto first = Single("DEC25");
    auto second = Single("MAR26");
    Api().ContractQ->Add(first);
    Api().ContractQ->Add(second);
    // The two contracts are priced in different slots, so a reset that reached just the first
    // contract, or just slot 0, would show.
    first->SetPrice(0, 10, 101.25);
    second->SetPrice(1, 5, 101.5);
    Api().ResetContractPrices();  // nobody logged on: nothing changes
    EXPECT_EQ(first->GetPrice(0).Blank, 0);
    Api().Logon.LoggedOn = true;
    Api().ResetContractPrices();
    EXPECT_EQ(first->GetPrice(0).Blank, 1);
    EXPECT_EQ(second->GetPrice(1).Blank, 1);
}

TEST_F(ContractTest, TheFirstStoreOutsideSlot29MakesTheArrayAndKeepsSlot29) {
    auto contract = Single();
    // Slot 29 is kept apart from the array of the other slots: storing there leaves HasPriceSlots
    // false, and reading slot 0 without an array gives a blank entry.
    EXPECT_TRUE(contract->SetPrice(29, 3, 97.5));
    EXPECT_FALSE(contract->HasPriceSlots());
    EXPECT_EQ(contract->GetPrice(29).Price, 97.5);
    EXPECT_EQ(contract->GetPrice(29).Blank, 0);
    EXPECT_EQ(contract->GetPrice(0).Blank, 1);

    EXPECT_TRUE(contract->SetPrice(0, 10, 101.25));
    EXPECT_TRUE(contract->HasPriceSlots());
    EXPECT_EQ(contract->GetPrice(0).Price, 101.25);
    EXPECT_EQ(contract->GetPrice(0).Volume, 10);
    EXPECT_EQ(contract->GetPrice(29).Price, 97.5);
    EXPECT_EQ(contract->GetPrice(29).Volume, 3);
    // Making the array for slot 0 must leave the rest blank with price 0. Slot 29 is passed over
    // because it still holds 97.5.
    for (int slot = 1; slot < kPriceSlotCount; ++slot) {
        if (slot == 29) continue;
        EXPECT_EQ(contract->GetPrice(slot).Blank, 1) << slot;
        EXPECT_EQ(contract->GetPrice(slot).Price, 0) << slot;
    }
    // Slots run from 0 to 79, so 80 is the first number refused.
    EXPECT_FALSE(contract->SetPrice(80, 1, 1.0));
}

TEST_F(ContractTest, EachStoreSetsTheMaskBitOfItsSlot) {
    auto contract = Single();
    struct Range {
        int first, last;
        uint32_t bit;
    };
    // The rows cover slots 0 to 79 without a gap, and each row has the next higher bit. Slots that
    // belong together share one: a store in slot 5 or slot 24 gives 0x20. Slot 29 has its own bit
    // although it lies outside the array.
    const Range ranges[] = {{0, 0, 0x1},      {1, 1, 0x2},       {2, 2, 0x4},       {3, 3, 0x8},
                            {4, 4, 0x10},     {5, 24, 0x20},     {25, 25, 0x40},    {26, 26, 0x80},
                            {27, 27, 0x100},  {28, 28, 0x200},   {29, 29, 0x400},   {30, 49, 0x800},
                            {50, 69, 0x1000}, {70, 74, 0x2000},  {75, 77, 0x4000},  {78, 79, 0x8000}};
    for (const Range& range : ranges) {
        for (int slot = range.first; slot <= range.last; ++slot) {
            // Taking the mask also clears it. Without this call the check below could not tell
            // this store's bit from one left by an earlier store.
            contract->TakeChangeMask();
            contract->SetPrice(slot, 1, 1.0 + slot);
            EXPECT_EQ(contract->TakeChangeMask(), range.bit) << slot;
        }
    }
    // A slot number beyond the last has no bit at all.
    EXPECT_EQ(PriceSlotMask(80), 0u);
}

TEST_F(ContractTest, Slot5ShiftsTheLastTradesAndKeepsDirectionOnAnEqualPrice) {
    // A price that moves gets age 3, and each AgePrices call takes one off. The trace below
    // depends on this number.
    Api().PriceAgeCounter = 3;
    platform::ManualClock clock(0);
    platform::SetClock(&clock);
    auto contract = Single();
    contract->SetPrice(5, 1, 10);
    clock.Advance(60'000);
    contract->SetPrice(5, 2, 11);
    contract->AgePrices();  // the second store's age is now 2
    clock.Advance(60'000);
    contract->SetPrice(5, 3, 11);
    const TPriceEntry last = contract->GetPrice(5);
    EXPECT_EQ(last.Price, 11);
    EXPECT_EQ(last.Volume, 3);
    // Going from 10 to 11 set the direction up with age 3, and one tick made it 2. The second 11
    // is no move, so its entry takes over both the direction and the age 2 and does not start
    // again at 3.
    EXPECT_EQ(last.HourDir & (kDirectionUp | kDirectionDown), kDirectionUp);
    EXPECT_EQ(last.Age, 2);
    EXPECT_EQ(last.Minute, 2);  // the time is that of every store
    EXPECT_EQ(contract->GetPrice(6).Price, 11);
    EXPECT_EQ(contract->GetPrice(6).Volume, 2);
    EXPECT_EQ(contract->GetPrice(7).Price, 10);
    // Three trades fill slots 5, 6 and 7, so slot 8 has nothing shifted into it yet.
    EXPECT_EQ(contract->GetPrice(8).Blank, 1);

    // Twenty more trades: the oldest fall off the end of slot 24.
    for (int i = 0; i < 20; ++i) contract->SetPrice(5, 100 + i, 20.0 + i);
    // The twenty trades have prices 20 to 39. The newest, 39, stands in slot 5 and the oldest, 20,
    // in slot 24, so the three earlier trades at 10, 11 and 11 are gone.
    EXPECT_EQ(contract->GetPrice(5).Price, 39);
    EXPECT_EQ(contract->GetPrice(24).Price, 20);
    EXPECT_EQ(contract->GetPrice(25).Blank, 1);  // total volume slot untouched
}

// However many trades came, every reader finds the last twenty newest first in slots
// 5 to 24, and the slots around them as they were stored; ageing reaches them all.
// The entries are packed: their volumes are read as values, never bound to a reference.
TEST_F(ContractTest, TheLastTradesReadNewestFirstAfterAnyNumberOfTrades) {
    // With a counter of 1 a direction lasts for a single tick, which lets one AgePrices call below
    // clear them all.
    Api().PriceAgeCounter = 1;
    // The counts lie about one and two full rounds of the twenty slots, where a mistake in
    // wrapping or shifting would show; 65 ends in the middle of a later round.
    for (const int trades : {1, 2, 19, 20, 21, 39, 40, 41, 65}) {
        SCOPED_TRACE(trades);
        auto contract = Single();
        // Slots 4 and 25 are the neighbours of the last trades. Their own values show whether a
        // trade was ever written past either end.
        contract->SetPrice(4, 4, 4.0);
        contract->SetPrice(25, 25, 25.0);
        for (int i = 1; i <= trades; ++i) contract->SetPrice(5, i, 100.0 + i);
        TPriceEntry record[kPriceSlotCount];
        int32_t status = 0;
        uint32_t mask = 0;
        contract->TakePriceRecord(record, status, mask);
        for (int slot = 5; slot <= 24; ++slot) {
            // With 21 trades, slot 5 must hold trade 21 and slot 24 trade 21 - 19 = 2. With 2
            // trades, slot 7 works out to 0 and must be blank. Volumes equal the trade numbers,
            // which makes each trade easy to recognise.
            const int trade = trades - (slot - 5);  // the trade that slot must hold, 0 for none
            const TPriceEntry entry = contract->GetPrice(slot);
            EXPECT_EQ(entry.Blank, trade > 0 ? 0 : 1) << slot;
            if (trade > 0) {
                EXPECT_EQ(static_cast<int32_t>(entry.Volume), trade) << slot;
            }
            // The record copy must agree with GetPrice byte for byte, so both ways of reading put
            // the trades in the same order.
            EXPECT_EQ(std::memcmp(&record[slot], &entry, sizeof entry), 0) << slot;
        }
        EXPECT_EQ(static_cast<int32_t>(record[4].Volume), 4);
        EXPECT_EQ(static_cast<int32_t>(record[25].Volume), 25);
        // Every trade rose (the first from a blank slot) and ages out at the first tick.
        EXPECT_TRUE(contract->AgePrices());
        // The record is taken again because the copy above was made before the tick and would
        // still show the old directions.
        contract->TakePriceRecord(record, status, mask);
        for (int slot = 5; slot <= 24; ++slot) EXPECT_EQ(record[slot].HourDir & kDirectionUp, 0) << slot;
    }
}

TEST_F(ContractTest, ALastTradeMarksEveryAccountDirty) {
    bool added = false;
    auto account = Api().TraderAccountQ->FindOrAdd("ACC1", &added);
    // The flag is cleared first so that the two stores can be told apart: slot 0 must leave the
    // account alone, and the trade in slot 5 must mark it.
    account->SetPosDirty(false);
    auto contract = Single();
    contract->SetPrice(0, 1, 1.0);
    EXPECT_FALSE(account->PosDirty());
    contract->SetPrice(5, 1, 1.0);
    EXPECT_TRUE(account->PosDirty());
}

TEST_F(ContractTest, AgeingClearsTheDirectionOnTheLastTickAndMarksTheSlot) {
    // Both slots start with age 3, so two ticks count down to 1 and the third one clears the
    // directions.
    Api().PriceAgeCounter = 3;
    auto contract = Single();
    EXPECT_FALSE(contract->AgePrices());  // no array yet
    contract->SetPrice(0, 1, 100);
    contract->SetPrice(1, 1, 101);
    contract->SetPrice(1, 1, 101);  // equal: no new age
    contract->TakeChangeMask();
    EXPECT_FALSE(contract->AgePrices());
    EXPECT_FALSE(contract->AgePrices());
    // Ticks that merely count down report no change and set no bit, so the mask stays empty until
    // a direction really goes.
    EXPECT_EQ(contract->TakeChangeMask(), 0u);
    EXPECT_NE(contract->GetPrice(0).HourDir & kDirectionUp, 0);
    EXPECT_TRUE(contract->AgePrices());
    EXPECT_EQ(contract->GetPrice(0).HourDir & (kDirectionUp | kDirectionDown), 0);
    EXPECT_EQ(contract->GetPrice(0).Age, 0);
    // Slots 0 and 1 lose their direction on the same tick: 0x1 + 0x2 = 0x3.
    EXPECT_EQ(contract->TakeChangeMask(), 0x3u);
    EXPECT_FALSE(contract->AgePrices());

    // The direction comes from comparing with the stored price, which outlives the ageing: 99 is
    // below the earlier 100, so the entry points down.
    contract->SetPrice(0, 1, 99);
    EXPECT_EQ(contract->GetPrice(0).HourDir & (kDirectionUp | kDirectionDown), kDirectionDown);
}

TEST_F(ContractTest, ZeroPriceAndVolumeAreBlankOnlyForASingleLeg) {
    auto single = Single();
    single->SetPrice(0, 0, 0);
    EXPECT_EQ(single->GetPrice(0).Blank, 1);
    // A volume of zero is not enough for a blank entry; with a price of 1.5 the slot counts as
    // filled.
    single->SetPrice(0, 0, 1.5);
    EXPECT_EQ(single->GetPrice(0).Blank, 0);
    auto strategy = Single("SPREAD", "S");
    // With two legs a price of zero is a real value, since the difference between legs can be
    // zero, so the same store must not blank the slot.
    strategy->SetLegs(2);
    strategy->SetPrice(0, 0, 0);
    EXPECT_EQ(strategy->GetPrice(0).Blank, 0);

    // Legs known only from the field list, not yet read when the slots take their
    // first (non-zero) stores: the zero store still finds them.
    const struct {
        int legs;
        uint8_t zeroBlank;
    } fromFields[] = {{1, 1}, {2, 0}};
    for (const auto& c : fromFields) {
        // Just the number of legs matters to this case, so every leg gets the same texts.
        std::vector<std::vector<std::string>> legs(static_cast<std::size_t>(c.legs), {"Eurex", "FGBL", "DEC25"});
        auto contract = FromFields(WithLegs({}, legs), "L" + std::to_string(c.legs));
        ASSERT_TRUE(contract) << c.legs;
        contract->SetPrice(1, 5, 101.5);
        contract->SetPrice(0, 3, 100.5);
        EXPECT_EQ(contract->GetPrice(0).Blank, 0) << c.legs;
        // The one-leg contract must now turn blank and the two-leg one must not, so the leg count
        // has to be known by the time of this store at the latest.
        contract->SetPrice(0, 0, 0);
        EXPECT_EQ(contract->GetPrice(0).Blank, c.zeroBlank) << c.legs;
        EXPECT_EQ(contract->Legs(), c.legs);
    }
}

TEST_F(ContractTest, BlankingZeroesTheBestPricesAndTheDepthOnly) {
    auto contract = Single();
    contract->BlankPrices(true);  // no array: nothing
    EXPECT_FALSE(contract->HasPriceSlots());
    // Every slot gets a price and volume other than zero, such as 10 and 1 in slot 0, so that a
    // zeroed slot stands out from an untouched one.
    for (int slot = 0; slot < kPriceSlotCount; ++slot) contract->SetPrice(slot, slot + 1, 10.0 + slot);
    contract->TakeChangeMask();
    contract->BlankPrices(false);
    // By the mask table tested above, slots 0 to 4 give 0x1F, slots 30 to 49 give 0x800 and slots
    // 50 to 69 give 0x1000, which makes 0x181F together.
    EXPECT_EQ(contract->TakeChangeMask(), kBlankedSlotsMask);
    for (int slot = 0; slot < kPriceSlotCount; ++slot) {
        const TPriceEntry entry = contract->GetPrice(slot);
        // The last trades in 5 to 24, the slots from 25 to 29 and those from 70 on must keep what
        // they had.
        const bool blanked = slot <= 4 || (slot >= 30 && slot <= 69);
        EXPECT_EQ(entry.Blank, blanked ? 1 : 0) << slot;
        EXPECT_EQ(entry.Price, blanked ? 0 : 10.0 + slot) << slot;
        if (blanked) {
            EXPECT_EQ(entry.HourDir, 0) << slot;
        }
    }
}

TEST_F(ContractTest, FreeingThePricesKeepsSlot29AndTheNextStoreStartsBlank) {
    auto contract = Single();
    contract->SetPrice(0, 1, 5);
    contract->SetPrice(29, 1, 6);
    // A second flag is set beside the array flag to show that freeing the prices drops the array's
    // flag and leaves the others alone.
    contract->PriceFlags = kPriceFlagFirstArray | 1;
    contract->FreePrices();
    EXPECT_FALSE(contract->HasPriceSlots());
    EXPECT_EQ(contract->PriceFlags, 1);
    EXPECT_EQ(contract->GetPrice(0).Blank, 1);
    EXPECT_EQ(contract->GetPrice(29).Price, 6);
    // This store makes a new array. Slot 0 must be blank in it, since the 5 stored before belonged
    // to the array that was freed.
    contract->SetPrice(1, 1, 7);
    EXPECT_EQ(contract->GetPrice(0).Blank, 1);
    EXPECT_EQ(contract->GetPrice(1).Price, 7);
    EXPECT_EQ(contract->GetPrice(29).Price, 6);
}

TEST_F(ContractTest, GenericSlotsStartZeroAndGoBlankOnZeroPriceAndVolume) {
    auto contract = Single();
    // The generic slots differ from the price slots in their start: they read as not blank before
    // anything is stored.
    EXPECT_EQ(contract->GetGenericPrice(0).Blank, 0);
    EXPECT_TRUE(contract->SetGenericPrice(8, 4, 3.5));
    EXPECT_EQ(contract->GetGenericPrice(8).Price, 3.5);
    EXPECT_EQ(contract->GetGenericPrice(8).HourDir & kDirectionUp, kDirectionUp);
    EXPECT_EQ(contract->GetGenericPrice(0).Blank, 0);
    EXPECT_TRUE(contract->SetGenericPrice(8, 0, 0));
    EXPECT_EQ(contract->GetGenericPrice(8).Blank, 1);
    // Generic slots run from 0 to 8, so 9 is refused.
    EXPECT_FALSE(contract->SetGenericPrice(9, 1, 1));
    contract->TakeChangeMask();
    contract->SetGenericPrice(1, 1, 1);
    // Generic prices stay out of the change mask and make no price array, so a caller watching the
    // mask does not hear of them.
    EXPECT_EQ(contract->TakeChangeMask(), 0u);
    EXPECT_FALSE(contract->HasPriceSlots());
}

TEST_F(ContractTest, PricesStayWholeWhileOneThreadWritesAndOthersRead) {
    auto contract = Single();
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    // The readers do more than read: each also ages the prices and takes the mask, so three
    // threads change the contract's state while the main one stores.
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                // Price and volume are written together: volume = price * 10.
                const TPriceEntry entry = contract->GetPrice(5);
                // For price 42 the volume must be 420. An entry that joins a new price with an old
                // volume breaks this and is counted. Blank entries are left out, as they hold no
                // trade.
                if (entry.Blank == 0 && entry.Volume != static_cast<int32_t>(entry.Price * 10)) ++torn;
                contract->AgePrices();
                contract->TakeChangeMask();
            }
        });
    }
    for (int i = 1; i <= 3000; ++i) {
        contract->SetPrice(5, i * 10, i);
        // Freeing and blanking from time to time makes the readers meet an array that has gone or
        // is being made anew, besides plain stores.
        if (i % 500 == 0) contract->FreePrices();
        if (i % 700 == 0) contract->BlankPrices(false);
    }
    // The readers loop until this flag is set, so it must come before the joins, which would
    // otherwise never return. The count of torn entries is final once they are done.
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn, 0);
}

// ---- The queue -------------------------------------------------------------------------

TEST(ContractTypeTest, RanksAndKeyLetters) {
    struct Case {
        const char* code;
        int rank;
    };
    // Calls and puts share one rank, so neither sorts before the other by type. Codes count as a
    // whole: "E" and "FF" are no known types and fall to 16 with the empty code.
    for (const Case& c : {Case{"F", 4}, Case{"C", 10}, Case{"P", 10}, Case{"EF", 15}, Case{"", 16}, Case{"E", 16},
                          Case{"S", 16}, Case{"FF", 16}}) {
        EXPECT_EQ(TContractQ::TypeRank(c.code), c.rank) << c.code;
    }
}

TEST_F(ContractTest, KeysSortFuturesThenOptionsThenEFThenTheRest) {
    TContractQ& contracts = *Api().ContractQ;
    // The expiry date is set before the contract is queued because it is part of the sort key.
    const auto add = [&](const char* date, const char* type, const char* expiry) {
        auto contract = Single(date, type);
        contract->SetExpiryDate(expiry);
        contracts.Add(contract);
    };
    // The first two have the earliest expiry of all and must still come last, since the type is
    // compared before the date. Within a type the expiry decides, and on equal expiry the contract
    // date does: A-SOON before Z-SOON, A-PUT before C-CALL.
    add("Z-OTHER", "S", "20250101");
    add("B-EFP", "EF", "20250101");
    add("C-CALL", "C", "20250301");
    add("A-PUT", "P", "20250301");
    add("B-LATER", "F", "20260101");
    add("A-SOON", "F", "20250601");
    add("Z-SOON", "F", "20250601");
    std::vector<std::string> order;
    for (const auto& item : contracts.Snapshot()) order.push_back(static_cast<TContractItem&>(*item).ContractDate());
    EXPECT_EQ(order, (std::vector<std::string>{"A-SOON", "Z-SOON", "B-LATER", "A-PUT", "C-CALL", "B-EFP", "Z-OTHER"}));
    // The key is exchange, commodity, type letter, expiry and contract date. The literal is split
    // after each \x01 because a hex escape takes in every hex digit that follows, and both F and E
    // would count as one.
    EXPECT_EQ(contracts.KeyAt(0), std::string("Eurex\x01" "FGBL\x01" "E20250601A-SOON"));
}

TEST_F(ContractTest, FindContractTrimsAndRemovalLeavesBothIndexes) {
    TContractQ& contracts = *Api().ContractQ;
    auto contract = Single();
    contracts.Add(contract);
    // Blanks around any of the three names are dropped before the look-up.
    EXPECT_EQ(contracts.FindContract(" Eurex ", "FGBL ", " DEC25"), contract);
    EXPECT_EQ(contracts.FindContract("Eurex", "FGBL", "MAR26"), nullptr);
    // The same key again is refused and stays out of the by-name index.
    auto twin = Single();
    contracts.Add(twin);
    EXPECT_EQ(contracts.ContractCount(), 1);
    EXPECT_EQ(contracts.ByName.Count(), 1);
    EXPECT_EQ(contracts.FindContract("Eurex", "FGBL", "DEC25"), contract);

    // The contract has to leave the by-name index too, or FindContract would go on answering with
    // one no longer queued.
    contracts.Remove(contract.get());
    EXPECT_EQ(contracts.ContractCount(), 0);
    EXPECT_EQ(contracts.ByName.Count(), 0);
    EXPECT_EQ(contracts.FindContract("Eurex", "FGBL", "DEC25"), nullptr);
}

TEST_F(ContractTest, ADownloadAddsInBulkAndReadsInKeyOrderWithEveryIndex) {
    OpenTraceLog();
    TContractQ& contracts = *Api().ContractQ;
    // While this flag is set, contracts are added in bulk, and the answers of Add differ from
    // those given later.
    Api().Logon.InitialDownload = true;
    const std::vector<std::string> dates = {"MAR26", "DEC25", "JUN27", "SEP25", "JUN26", "DEC26"};
    // In bulk an accepted contract gets 0 whatever place it will take: JUN27 ends up at index 3
    // and is still answered with 0.
    for (const std::string& date : dates) EXPECT_EQ(contracts.Add(Single(date)), 0) << date;
    // The same key again is refused; the same name under another key stays out of
    // the by-name index.
    EXPECT_EQ(contracts.Add(Single("DEC25")), -1);
    // The option has the same date as a queued future but another type letter in its key, so the
    // queue takes it. The by-name index has no type and refuses it, which is why the counts are 7
    // and 6.
    auto option = Single("DEC25", "C");
    EXPECT_EQ(contracts.Add(option), 0);
    EXPECT_EQ(contracts.ContractCount(), 7);
    EXPECT_EQ(contracts.ByName.Count(), 6);
    Api().Logon.InitialDownload = false;
    EXPECT_TRUE(test::ContainsInOrder(test::SplitLines(TraceLog()),
                                      {"Duplicate String \"Eurex\x01" "FGBL\x01" "DEC25\" in List Contract Dates By Name"}));

    std::vector<std::string> order;
    for (const auto& item : contracts.Snapshot()) order.push_back(static_cast<TContractItem&>(*item).ContractDate());
    // No expiry dates are set, so the futures sort by the text of their dates, and the option
    // comes after them despite its DEC25.
    EXPECT_EQ(order, (std::vector<std::string>{"DEC25", "DEC26", "JUN26", "JUN27", "MAR26", "SEP25", "DEC25"}));
    EXPECT_EQ(contracts.Items(6), option);
    for (const std::string& date : dates) {
        const auto found = contracts.FindContract("Eurex", "FGBL", date);
        ASSERT_NE(found, nullptr) << date;
        // For DEC25 this shows that the name still leads to the future, not to the option that was
        // added later.
        EXPECT_EQ(found->ContractType(), "F");
        EXPECT_GE(contracts.IndexOf(contracts.GetKey(*found)), 0);
    }
    // After the download one at a time again, into its place.
    EXPECT_EQ(contracts.Add(Single("AUG26")), 0);
    // AUG26 went in at index 0 and moved the option from 6 to 7. Removing the option must leave
    // the by-name entry for DEC25 in place, because that entry belongs to the future.
    EXPECT_EQ(contracts.Remove(option.get()), 7);
    EXPECT_EQ(contracts.FindContract("Eurex", "FGBL", "DEC25")->ContractType(), "F");
}

// A long list is encoded in runs side by side: the file is still every contract's
// bytes in list order, about the length where the runs begin, and nothing once told
// to stop.
TEST_F(ContractTest, AContractsFileOfAnyLengthIsItsContractsInOrder) {
    std::vector<TIndexList::ItemPtr> items;
    for (int i = 0; i < 20'001; ++i) {
        std::string date("D");  // GCC 12 misjudges a one-character literal + std::string
        date += std::to_string(i);
        auto contract = Single(date, i % 3 == 0 ? "F" : "C");
        // Every seventh contract gets an extra leg text of 0 to 89 characters, so the items differ
        // in length and a run placed by a fixed item size would go wrong.
        if (i % 7 == 0) contract->SetLegField(2, 3, std::string(static_cast<std::size_t>(i % 90), 'x'));
        contract->SetPrice(29, 0, i * 0.25);
        items.push_back(std::move(contract));
    }
    for (const std::size_t count : {std::size_t{16'383}, std::size_t{16'384}, std::size_t{20'001}}) {
        SCOPED_TRACE(count);
        const std::vector<TIndexList::ItemPtr> list(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count));
        // The expected file is written plainly in one go: the magic number, the count, then each
        // contract through SaveItem. Encoding in runs must not change a single byte of it.
        TStreamWriter expected;
        StreamWriteVarInt(expected, kIndexListMagic);
        StreamWriteVarInt(expected, static_cast<int32_t>(count));
        for (const TIndexList::ItemPtr& item : list) SaveItem(*item, expected);
        std::string bytes;
        ASSERT_TRUE(EncodeContractsFile(list, bytes));
        ASSERT_EQ(bytes.size(), expected.Data().size());
        EXPECT_TRUE(bytes == expected.Data());  // a failure would print megabytes
        const std::atomic<bool> stop{true};
        std::string stopped = "kept";
        // The stop flag is set before the call starts. The encoder must answer false and leave the
        // caller's string as it was.
        EXPECT_FALSE(EncodeContractsFile(list, stopped, &stop));
        EXPECT_EQ(stopped, "kept");
    }
}

// A load adds its contracts a few dozen at a time, those of a long section on a thread
// beside the reading: names repeated inside one run, across runs and held before the
// load keep the first, and a section cut inside an item keeps every whole one before it.
TEST_F(ContractTest, ALoadedSectionKeepsTheFirstOfEachNameAcrossItsRuns) {
    // Starting from 100000 gives every name six digits, so sorting the names as text gives the
    // same order as sorting the numbers.
    const auto date = [](int i) {
        std::string text("D");
        text += std::to_string(100000 + i);
        return text;
    };
    struct Length {
        int written;
        std::vector<std::pair<int, int>> repeats;  // position, the earlier position whose name it has
        int held;                                   // the position whose name is queued before the load
    };
    // In a short section 20 repeats 10 (the same run) and 40 repeats 5 (an earlier run);
    // in a long one the repeats lie far apart, one of them in the last run.
    const Length lengths[] = {{75, {{20, 10}, {40, 5}}, 50},
                              {6000, {{20, 10}, {3100, 7}, {5990, 2999}}, 4321}};
    for (const Length& length : lengths) {
        const int written = length.written;
        // Gives the name a written position carries: that of an earlier position if it is listed
        // as a repeat, else its own. In the short section position 20 is named like position 10.
        const auto nameAt = [&](int i) {
            for (const auto& [at, earlier] : length.repeats) {
                if (at == i) return date(earlier);
            }
            return date(i);
        };
        std::vector<TIndexList::ItemPtr> items;
        for (int i = 0; i < written; ++i) items.push_back(Single(nameAt(i)));
        std::string whole;
        ASSERT_TRUE(EncodeContractsFile(items, whole));
        std::string firstItems;
        // A file without its last five contracts shows where the fifth from the end begins.
        // Cutting the whole file ten bytes after that leaves 70 of 75 contracts readable, or 5995
        // of 6000.
        ASSERT_TRUE(EncodeContractsFile({items.begin(), items.end() - 5}, firstItems));
        struct Case {
            const char* what;
            std::string bytes;
            int loaded;  // the written items read whole
        };
        const Case cases[] = {{"whole", whole, written},
                              {"cut inside the fifth from the end", whole.substr(0, firstItems.size() + 10), written - 5}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(written) + " contracts, " + c.what);
            OpenTraceLog();
            TContractQ& contracts = *Api().ContractQ;
            // Both cases load into the same queue, so what the case before left is dropped first.
            contracts.Clear();
            const auto held = Single(date(length.held));
            // This contract is queued before the load, so the one of the same name in the file
            // must be refused. The check by pointer below shows that the held object stayed.
            contracts.Add(held);
            TStreamReader reader(c.bytes);
            const std::string broken = contracts.LoadFromStream(reader, false);
            // An empty text means the whole section was read; otherwise the reason it broke off
            // comes back.
            EXPECT_EQ(broken, c.loaded == written ? "" : "Unexpected end of stream");

            // The held contract and the file's but for the names held, in key order.
            std::vector<std::string> wanted{date(length.held)};
            for (int i = 0; i < c.loaded; ++i) {
                // Keeps the positions that carry their own name, apart from the held one. For the
                // short section read whole that is 75 less positions 20, 40 and 50, so 72, and the
                // held contract makes 73.
                if (nameAt(i) == date(i) && i != length.held) wanted.push_back(date(i));
            }
            // All of them are futures without an expiry date, so key order is simply the order of
            // the names.
            std::sort(wanted.begin(), wanted.end());
            const std::vector<TIndexList::ItemPtr> queued = contracts.Snapshot();
            ASSERT_EQ(queued.size(), wanted.size());
            EXPECT_EQ(contracts.ByName.Count(), static_cast<int>(wanted.size()));
            EXPECT_EQ(contracts.ContractCount(), static_cast<int>(wanted.size()));
            EXPECT_EQ(contracts.FindContract("Eurex", "FGBL", date(length.held)), held);
            std::vector<std::string> order;
            for (const auto& item : queued) {
                const auto& contract = static_cast<const TContractItem&>(*item);
                order.push_back(contract.ContractDate());
                ASSERT_TRUE(contract.InQueue) << contract.ContractDate();
                const auto found = contracts.FindContract("Eurex", "FGBL", contract.ContractDate());
                // The by-name index must lead to the very object in the list, not to a refused one
                // of the same name; the look-up by key below checks the same for the list itself.
                ASSERT_EQ(found.get(), &contract) << contract.ContractDate();
                ASSERT_EQ(contracts.ItemByKey(contracts.GetKey(contract)), item) << contract.ContractDate();
            }
            EXPECT_EQ(order, wanted);
            if (c.loaded < written) {
                std::vector<std::string> lines;
                // Each contract that could not be read gets a line with the number still left,
                // counting down: 5, 4, 3, 2, 1.
                for (int left = written - c.loaded; left > 0; --left) {
                    lines.emplace_back("unable to add TContractItem ");
                    lines.back() += std::to_string(left);
                }
                EXPECT_TRUE(test::ContainsInOrder(test::SplitLines(TraceLog()), lines));
            }
        }
    }
}

// A load makes its contracts in the pool: each read whole holds a block until the
// queue and every other share let go of it; a contract refused for a name held gives
// its block back at once. A release while blocks are in use keeps them.
TEST_F(ContractTest, LoadedContractsStandInThePoolUntilTheLastShareGoes) {
    std::vector<TIndexList::ItemPtr> items;
    for (const char* date : {"MAR26", "JUN26", "DEC25", "SEP26"}) items.push_back(Single(date));
    std::string bytes;
    ASSERT_TRUE(EncodeContractsFile(items, bytes));
    TContractQ& contracts = *Api().ContractQ;
    contracts.Clear();
    const auto held = Single("DEC25");  // made on the heap, as a download makes them
    contracts.Add(held);
    // Blocks are counted against this starting number, so contracts still held from elsewhere do
    // not upset the checks.
    const std::size_t before = TContractItem::PooledContracts();
    TStreamReader reader(bytes);
    ASSERT_EQ(contracts.LoadFromStream(reader, false), "");
    ASSERT_EQ(contracts.ContractCount(), 4);
    // Four contracts are read, but DEC25 is refused for the held one and gives its block back, so
    // three remain in use.
    EXPECT_EQ(TContractItem::PooledContracts(), before + 3);
    // The average size of a block must cover a contract and may add at most 64 bytes to it.
    const std::size_t block = TContractItem::PooledContractBytes() / TContractItem::PooledContracts();
    EXPECT_GE(block, sizeof(TContractItem));
    EXPECT_LE(block, sizeof(TContractItem) + 64);
    std::shared_ptr<TContractItem> kept = contracts.FindContract("Eurex", "FGBL", "JUN26");
    ASSERT_NE(kept, nullptr);
    TContractItem::ReleasePooledContracts();
    EXPECT_EQ(std::string(kept->ContractDate()), "JUN26");
    EXPECT_EQ(kept->GetLegField(1, 1), "F");
    // Clearing drops the queue's shares. JUN26 lives on through the share in kept, so one block
    // stays in use and its contents stay readable.
    contracts.Clear();
    EXPECT_EQ(TContractItem::PooledContracts(), before + 1);
    EXPECT_EQ(std::string(kept->ContractDate()), "JUN26");
    {
        const std::weak_ptr<TContractItem> watch = kept;
        kept.reset();
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(TContractItem::PooledContracts(), before + 1);  // the count outlives it while watched
    }
    // The watching pointer has gone out of scope, so the last block is given back as well.
    EXPECT_EQ(TContractItem::PooledContracts(), before);
}

// Under the scope a loaded contract still takes the commodity it names, whether the one
// before named the same, another of the same name on another exchange, another of the
// same exchange, or one not known (kept by name, and found once it is queued).
TEST_F(ContractTest, ContractsLoadedInACommodityScopeTakeEachTheOneTheyName) {
    const auto sameName = QueuedCommodity(Api(), "Xetra", "FGBL");
    const auto sameExchange = QueuedCommodity(Api(), "Eurex", "FGBM");
    struct Written {
        std::shared_ptr<TCommodity> commodity;  // none: not known when loaded
        const char* exchange;
        const char* name;
    };
    // Neighbouring rows change one thing at a time: nothing, then the exchange, then exchange and
    // name, then a name not known. The last two return to known commodities after the unknown one,
    // so a remembered miss must not stick.
    const Written written[] = {{commodity_, "Eurex", "FGBL"},  {commodity_, "Eurex", "FGBL"},
                               {sameName, "Xetra", "FGBL"},    {sameExchange, "Eurex", "FGBM"},
                               {nullptr, "Eurex", "FGBX"},     {nullptr, "Eurex", "FGBX"},
                               {commodity_, "Eurex", "FGBL"},  {sameName, "Xetra", "FGBL"}};
    std::vector<TIndexList::ItemPtr> items;
    for (std::size_t i = 0; i < std::size(written); ++i) {
        auto contract = std::make_shared<TContractItem>();
        // The names are stored as texts and no commodity is set, so each one has to be found by
        // its names after the load.
        contract->SetExchangeStr(written[i].exchange);
        contract->SetCommodityStr(written[i].name);
        contract->SetContractDate("D" + std::to_string(i));
        contract->SetLegs(1);
        contract->SetLegField(1, 1, "F");
        items.push_back(contract);
    }
    std::string bytes;
    ASSERT_TRUE(EncodeContractsFile(items, bytes));
    TContractQ& contracts = *Api().ContractQ;
    contracts.Clear();
    {
        // The scope covers the load alone. The look-ups below run after it has ended.
        const TLoadedCommodityScope scope;
        TStreamReader reader(bytes);
        ASSERT_EQ(contracts.LoadFromStream(reader, false), "");
    }
    ASSERT_EQ(contracts.ContractCount(), static_cast<int>(std::size(written)));
    const auto late = QueuedCommodity(Api(), "Eurex", "FGBX");
    for (std::size_t i = 0; i < std::size(written); ++i) {
        SCOPED_TRACE(i);
        const auto found = contracts.FindContract(written[i].exchange, written[i].name, "D" + std::to_string(i));
        ASSERT_NE(found, nullptr);
        // Rows without a commodity were loaded before theirs existed. They must find the one
        // queued just above, which shows that the miss during the load was not final.
        EXPECT_EQ(found->Commodity(), written[i].commodity ? written[i].commodity : late);
        EXPECT_EQ(found->ExchangeName(), written[i].exchange);
        EXPECT_EQ(found->CommodityName(), written[i].name);
    }
}

TEST_F(ContractTest, AnUnknownContractWaitsForTheCacheReadingAndEveryWaiterSeesIt) {
    TContractQ& contracts = *Api().ContractQ;
    // The flag is set and the event reset before any waiter starts, so a waiter that does not find
    // the contract sees a reading under way.
    Api().ReadingContracts = true;
    Api().ContractsReadEvent.Reset();
    std::atomic<int> found{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (contracts.FindContract("Eurex", "FGBL", "DEC25")) ++found;
        });
    }
    contracts.Add(Single());
    // The contract was added above, before the reading is declared over. A waiter woken by the
    // event therefore finds it, and one that starts late finds it without waiting.
    Api().ReadingContracts = false;
    Api().ContractsReadEvent.Set();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(found, 3);

    // Without a reading under way an unknown contract is answered at once.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(contracts.FindContract("Eurex", "FGBL", "NONE"), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ContractTest, RemovingACommodityRetiresItsContractsFromEveryList) {
    TContractQ& contracts = *Api().ContractQ;
    auto first = Single("DEC25");
    auto second = Single("MAR26");
    contracts.Add(first);
    contracts.Add(second);
    // The first contract stands in a further list, which the removal has to clear as well.
    contracts.KeepList.Add("0", first);
    // A second commodity on the same exchange, with a contract of the same date, shows that the
    // removal goes by commodity.
    auto other = QueuedCommodity(Api(), "Eurex", "OGBL");
    auto kept = std::make_shared<TContractItem>();
    kept->SetCommodity(other);
    kept->SetContractDate("DEC25");
    contracts.Add(kept);

    contracts.RemoveCommodityContracts(commodity_.get());
    EXPECT_EQ(contracts.ContractCount(), 1);
    EXPECT_EQ(contracts.ByName.Count(), 1);
    EXPECT_EQ(contracts.KeepList.Count(), 0);
    // Each removed contract is retired once: the first stood in more lists than the second, yet
    // the count is two.
    EXPECT_EQ(Api().RetiredItems->Count(), 2u);
    EXPECT_EQ(contracts.FindContract("Eurex", "OGBL", "DEC25"), kept);
}

// ---- Values from the field list, legs ----------------------------------------------------

TEST_F(ContractTest, ReferenceValuesComeFromTheFieldsOrTheCommodity) {
    // Some values are longer than what is kept: the expiry is cut to its first eight characters,
    // the template to its first one, and the type " F " loses its blanks.
    auto own = FromFields(WithLegs({{"Msg", "3658"}, {"XD", "20251208XX"}, {"LT", "20251205"}, {"TSz", "0.005"},
                                    {"TPP", "200"}, {"Mar", "2500.5"}, {"MkR", "REF1"}, {"ETe", "TEMPLATE"}},
                                   {{" F ", "FGBL", "DEC25", "Eurex", "1"}}));
    EXPECT_EQ(own->ExpiryDate(), "20251208");
    EXPECT_EQ(own->LastTradeDate(), "20251205");
    EXPECT_EQ(own->TickSize(), 0.005);
    EXPECT_EQ(own->TicksPerPoint(), 200);
    EXPECT_EQ(own->Margin(), "2500.5");
    EXPECT_EQ(own->MarginRequired(), 2500.5);
    EXPECT_EQ(own->MarketReference(), "REF1");
    EXPECT_EQ(own->ESATemplate(), 'T');
    EXPECT_EQ(own->ContractType(), "F");
    EXPECT_EQ(own->Legs(), 1);

    // With no values of its own the contract takes tick size and ticks per point from the
    // commodity. The rest has no such source and reads as 0 or empty.
    auto inherited = FromFields({{"Msg", "3658"}}, "MAR26");
    EXPECT_EQ(inherited->TickSize(), 0.01);
    EXPECT_EQ(inherited->TicksPerPoint(), 100);
    EXPECT_EQ(inherited->MarginRequired(), 0);
    EXPECT_EQ(inherited->ESATemplate(), '\0');
    EXPECT_EQ(inherited->Legs(), 0);
    EXPECT_EQ(inherited->ContractType(), "");
}

// The contract keeps the list as text: a received list and one made field by field
// read back the same, and a blank text stored falls back on the list again.
TEST_F(ContractTest, TheKeptFieldListReadsAsTheListItCameFrom) {
    TFieldsList built;
    built.AddField("Msg", "3658");
    built.AddField("Mar", "2500");
    // Both X1 values go into group 1 here, while the received list has a group for each leg. Legs
    // are told apart by the order of the values, so both forms must give two.
    built.AddGroupField("X1", "F", 1);
    built.AddGroupField("X1", "C", 1);
    built.AddGroupField("X3", "DEC25", 1);
    built.AddGroupField("X3", "MAR26", 1);
    const TFieldsList received = FieldList(WithLegs({{"Msg", "3658"}, {"Mar", "2500"}},
                                                    {{"F", "", "DEC25"}, {"C", "", "MAR26"}}));
    // The cast gives both entries the type of a pointer to const; with two different pointer types
    // the list's element type could not be worked out.
    for (const TFieldsList* list : {static_cast<const TFieldsList*>(&built), &received}) {
        std::shared_ptr<TContractItem> contract;
        // The two contracts get different dates, because both stand in the queue and the same name
        // would clash.
        Api().ContractQ->AddFromFields("Eurex", "FGBL", *list, list == &built ? "B" : "R", &contract);
        const TFieldsList kept = contract->Fields();
        EXPECT_EQ(kept.FieldView("Mar"), "2500");
        EXPECT_EQ(kept.ValueCount("X1"), 2);
        EXPECT_EQ(contract->Legs(), 2);
        EXPECT_EQ(contract->GetLegField(2, 1), "C");
        EXPECT_EQ(contract->GetLegField(2, 3), "MAR26");
        EXPECT_EQ(contract->MarketReference(), "");
        EXPECT_EQ(contract->Margin(), "2500");
        contract->SetMargin("");
        EXPECT_EQ(contract->Margin(), "2500");
        contract->SetMargin("10");
        EXPECT_EQ(contract->Margin(), "10");
        // The leg's other texts stay as they are beside one of any length.
        const std::string longText(70'000, 'x');
        // 70,000 characters are more than a 16-bit length can hold, which ends at 65,535.
        contract->SetLegField(2, 2, longText);
        EXPECT_TRUE(contract->GetLegField(2, 2) == longText);  // a failure would print all of it
        EXPECT_EQ(contract->GetLegField(2, 1), "C");
        EXPECT_EQ(contract->GetLegField(2, 3), "MAR26");
    }
}

TEST_F(ContractTest, TwentyLegsAreCountedButSixteenKept) {
    std::vector<std::vector<std::string>> legs;
    // Every leg's date carries its own number, from L1 to L20, so a text read from the wrong leg
    // would be noticed.
    for (int leg = 1; leg <= 20; ++leg) legs.push_back({"F", "FGBL", 'L' + std::to_string(leg), "Eurex", "1"});
    auto contract = FromFields(WithLegs({{"Msg", "3658"}}, legs));
    EXPECT_EQ(contract->Legs(), 20);
    EXPECT_EQ(contract->GetLegField(16, 3), "L16");
    // Texts are kept for legs 1 to 16 and parts 1 to 5. Anything outside reads as empty, although
    // the leg count still says 20.
    EXPECT_EQ(contract->GetLegField(17, 3), "");
    EXPECT_EQ(contract->GetLegField(1, 6), "");
    EXPECT_EQ(contract->GetLegField(0, 1), "");
    // A store to a leg beyond the sixteenth is dropped without an error.
    contract->SetLegField(17, 1, "ignored");
    EXPECT_EQ(contract->GetLegField(17, 1), "");
}

TEST_F(ContractTest, LegTextsOfEveryLengthReadBackAsStoredAndAcrossACopy) {
    // Lengths about the one-byte mark of the joined texts, each in its own leg and
    // part, with the parts between left empty.
    const std::size_t lengths[] = {0, 1, 15, 254, 255, 256, 300};
    auto contract = Single("DEC27", "F");
    contract->SetLegs(16);
    // The letter depends on the leg, 'c' for leg 2 and 'e' for leg 4, so a text from another leg
    // is caught even where the lengths agree.
    const auto textOf = [](std::size_t length, int leg) { return std::string(length, static_cast<char>('a' + leg)); };
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        // The texts go into the even legs 2 to 14, and the part moves on by one each time and
        // starts over after the last, so empty legs and parts lie between them.
        const int leg = 2 * static_cast<int>(i) + 2, part = static_cast<int>(i) % kLegParts + 1;
        contract->SetLegField(leg, part, textOf(lengths[i], leg));
    }
    const auto copy = CloneObject(*contract);
    for (const TContractItem* held : {contract.get(), copy.get()}) {
        EXPECT_EQ(held->GetLegField(1, 1), "F");
        for (std::size_t i = 0; i < std::size(lengths); ++i) {
            const int leg = 2 * static_cast<int>(i) + 2, part = static_cast<int>(i) % kLegParts + 1;
            EXPECT_EQ(held->GetLegField(leg, part), textOf(lengths[i], leg)) << lengths[i];
            // This is the part after the stored one, going back to 1 after the last. It was never
            // set, so a wrong offset in the joined texts would show here.
            EXPECT_EQ(held->GetLegField(leg, part % kLegParts + 1), "") << lengths[i];
            if (leg - 1 > 1) {  // leg 1 has its type
                EXPECT_EQ(held->GetLegField(leg - 1, part), "") << lengths[i];
            }
        }
    }
}

TEST_F(ContractTest, LegTextsAboutTheStreamsOneByteLengthReadBackAcrossACopy) {
    // Texts below 64 bytes are copied as they are kept; from 64 on each length is
    // written again. Both kinds in one contract, and each alone.
    const std::vector<std::vector<std::size_t>> cases = {{63}, {64}, {62, 63, 64, 65}, {64, 1, 63}, {200, 2}};
    // Each inner list gives one text length per leg. The cases have 63 and 64 alone, both sides of
    // the limit together, and a long text before a short one.
    for (const auto& lengths : cases) {
        auto contract = Single("DEC27", "F");
        contract->SetLegs(static_cast<int32_t>(lengths.size()));
        const auto textOf = [](std::size_t length, std::size_t leg) {
            return std::string(length, static_cast<char>('a' + leg));
        };
        for (std::size_t leg = 0; leg < lengths.size(); ++leg) {
            contract->SetLegField(static_cast<int>(leg) + 1, 2, textOf(lengths[leg], leg));
        }
        const auto copy = CloneObject(*contract);
        for (std::size_t leg = 0; leg < lengths.size(); ++leg) {
            EXPECT_EQ(copy->GetLegField(static_cast<int>(leg) + 1, 2), textOf(lengths[leg], leg)) << lengths[leg];
            EXPECT_EQ(copy->GetLegField(static_cast<int>(leg) + 1, 3), "") << lengths[leg];
        }
        // The leg after the last one must read as empty in the copy, so no text has run over into
        // it.
        EXPECT_EQ(copy->GetLegField(static_cast<int>(lengths.size()) + 1, 2), "");
    }
}

TEST_F(ContractTest, OptionsStrategiesAndTheirSingleLegContracts) {
    TContractQ& contracts = *Api().ContractQ;
    auto dec = FromFields(WithLegs({{"Msg", "3658"}}, {{"F", "FGBL", "DEC25", "Eurex", "1"}}), "DEC25");
    auto mar = FromFields(WithLegs({{"Msg", "3658"}}, {{"F", "FGBL", "MAR26", "Eurex", "1"}}), "MAR26");
    // The spread names MAR26 first and DEC25 second, the reverse of the order in which the single
    // contracts were queued, so a look-up by position would give the wrong ones. Nothing is queued
    // for JUN26.
    auto spread = FromFields(WithLegs({{"Msg", "3658"}}, {{"F", "FGBL", "MAR26", "Eurex", "1"},
                                                           {"F", "FGBL", "DEC25", "Eurex", "-1"},
                                                           {"F", "FGBL", "JUN26", "Eurex", "1"}}),
                             "SPREAD");
    auto call = FromFields(WithLegs({{"Msg", "3658"}}, {{"C", "OGBL", "DEC25", "Eurex", "130"}}), "C130");
    ASSERT_EQ(contracts.ContractCount(), 4);
    EXPECT_EQ(spread->FindSingleLegContract(1), mar.get());
    EXPECT_EQ(spread->FindSingleLegContract(2), dec.get());
    EXPECT_EQ(spread->FindSingleLegContract(3), spread.get());  // no such single leg
    EXPECT_EQ(spread->FindSingleLegContract(4), spread.get());  // beyond its legs
    EXPECT_TRUE(call->IsOption());
    EXPECT_FALSE(dec->IsOption());
    // A contract with an empty type is not an option either.
    EXPECT_FALSE(Single("X", "")->IsOption());
}

TEST_F(ContractTest, SubscriptionIsRefusedOnlyForOptionStrategiesOfTicketTypeE) {
    struct Case {
        bool function80000;
        char ticketType;
        const char* code;
        bool can;
    };
    // Under ticket type E the strategies BC and LP are refused, while single calls and puts,
    // futures and the unknown code XX pass. Another ticket type or the enabled function lifts the
    // refusal for BC.
    const Case cases[] = {{false, 'E', "BC", false}, {false, 'E', "LP", false}, {false, 'E', "C", true},
                          {false, 'E', "P", true},   {false, 'E', "F", true},   {false, 'E', "XX", true},
                          {false, 'C', "BC", true},  {true, 'E', "BC", true}};
    const auto exchange = Api().ExchangeQ->Find("Eurex");
    for (const Case& c : cases) {
        Api().Functions.Set(TFunction::EnabledFunction80000, c.function80000);
        // The ticket type is changed on the queued exchange itself, so the contract made on the
        // next line meets it through its names.
        exchange->TicketType = c.ticketType;
        EXPECT_EQ(Single("D", c.code)->CanSubscribe(), c.can) << c.code << " " << c.ticketType;
    }
}

TEST_F(ContractTest, ACopyKeepsSlot29TheLegsAndTheCommodity) {
    auto contract = Single("DEC25-MAR26", "S");
    contract->SetLegs(2);
    contract->SetLegField(2, 3, "MAR26");
    contract->SetExpiryDate("20251208");
    contract->SetMarginRequired(300);
    // This store makes a price array, which the copy must not take over; of the prices, the one in
    // slot 29 is what it keeps.
    contract->SetPrice(0, 1, 1.0);
    contract->SetPrice(29, 0, 98.75);
    auto copy = CloneObject(*contract);
    EXPECT_EQ(copy->Commodity(), commodity_);
    EXPECT_EQ(copy->ContractDate(), "DEC25-MAR26");
    EXPECT_EQ(copy->Legs(), 2);
    EXPECT_EQ(copy->GetLegField(1, 1), "S");
    EXPECT_EQ(copy->ContractType(), "S");
    EXPECT_EQ(copy->GetLegField(2, 3), "MAR26");
    EXPECT_EQ(copy->ExpiryDate(), "20251208");
    EXPECT_EQ(copy->MarginRequired(), 300);
    EXPECT_EQ(copy->GetPrice(29).Price, 98.75);
    EXPECT_FALSE(copy->HasPriceSlots());

    // A contract whose commodity is unknown keeps its names and asks again later.
    Api().CommodityQ->Clear();
    // The commodity queue is empty at this point, so the copy cannot find its commodity and has
    // the names alone.
    auto orphan = CloneObject(*contract);
    EXPECT_EQ(orphan->Commodity(), nullptr);
    EXPECT_EQ(orphan->ExchangeStr(), "Eurex");
    EXPECT_EQ(orphan->ExchangeName(), "Eurex");
    EXPECT_EQ(orphan->TickSize(), 0.01);  // stored as the source worked it out
    commodity_->MarketSubscriptionCount = 2;
    // The count belongs to the commodity. The copy has none yet and answers 0, although the
    // commodity itself already says 2.
    EXPECT_EQ(orphan->MarketSubscriptionCount(), 0);
    Api().CommodityQ->Add(commodity_);
    // Once the commodity is queued again, the next question finds it by the kept names, and the
    // count follows.
    EXPECT_EQ(orphan->Commodity(), commodity_);
    EXPECT_EQ(orphan->MarketSubscriptionCount(), 2);
}

TEST_F(ContractTest, ItsOwnWriterAndReaderGiveTheBytesOfThePropertiesAndExtraData) {
    // Each case twice, fresh: one written by the contract's own writer, the other
    // property by property; and again once both have read what they read lazily.
    using Make = std::function<std::shared_ptr<TContractItem>()>;
    const std::vector<std::pair<const char*, Make>> cases = {
        {"from the fields",
         [&] {
             return FromFields(WithLegs({{"Msg", "3658"}, {"XD", "20251208XX"}, {"LT", "20251205"}, {"TSz", "0.005"},
                                         {"TPP", "200"}, {"Mar", "2500.5"}, {"MkR", "REF1"}, {"ETe", "T"}},
                                        {{"F", "FGBL", "DEC25", "Eurex", "1"}, {"F", "FGBL", "MAR26", "Eurex", "-1"}}),
                               "DEC25-MAR26");
         }},
         {"fields without numbers",
          [&] { return FromFields(WithLegs({{"Msg", "3658"}}, {{"C", "FGBL", "JUN26", "Eurex", "1"}}), "JUN26 C 1"); }},
        {"set by hand, priced, with a side",
         [&] {
             auto contract = Single("SEP26", "F");
             contract->SetExpiryDate("20260918");
             contract->SetMargin("1200");
             contract->SetPrice(29, 0, 97.25);
             contract->SetPrice(0, 3, 97.5);
             contract->SetLastBuyer("BUYER");
             // A negative number, a set flag and a count of 70 give the writer values away from
             // their defaults and of different encoded sizes.
             contract->GTStatus = -3;
             contract->LastFillPriceEntered = true;
             contract->OwnMarketSubscriptionCount = 70;
             // Leg 3 gets a text while the leg count says 1. Texts beyond the counted legs belong
             // to the contract too and have to be written.
             contract->SetLegField(3, 2, "X");
             return contract;
         }},
        {"leg texts of 255 bytes and more beside short ones",
         [&] {
             auto contract = Single("DEC27", "F");
             contract->SetLegs(3);
             contract->SetLegField(1, 4, std::string(255, 'x'));
             contract->SetLegField(2, 2, std::string(300, 'y'));
             contract->SetLegField(3, 5, "-1");
             contract->SetLegField(1, 2, "FGBL");
             return contract;
         }},
        {"texts of the last legs behind long runs of empty ones",
         [&] {
             auto contract = Single("MAR28", "F");
             contract->SetLegs(16);
             // Legs 9, 11 and 16 have texts and those between have none, so the runs of empty
             // texts differ in length, and the last text sits in the last part of the last leg.
             contract->SetLegField(9, 1, "P");
             contract->SetLegField(11, 3, "JUN28");
             contract->SetLegField(16, 5, "7");
             return contract;
         }},
        {"without a commodity",
         [&] {
             auto contract = std::make_shared<TContractItem>();
             contract->SetExchangeStr("Nowhere");
             contract->SetCommodityStr("NONE");
             contract->SetContractDate("DEC30");
             return contract;
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        const auto own = make();
        const auto generic = make();
        for (int pass = 0; pass < 2; ++pass) {
            TStreamWriter a, b;
            // The contract's own writer must give what WriteProperties and SaveExtra give one
            // after the other. The extra data comes last, and a reader has to take both parts in
            // the same order.
            own->SaveWhole(a);
            WriteProperties(*generic, b);
            generic->SaveExtra(b);
            EXPECT_EQ(a.Data(), b.Data()) << "pass " << pass;
        }
        // Read back by the contract's own reader and property by property: the same
        // contract, whole; and both fail alike on every shortened copy.
        TStreamWriter saved;
        own->SaveWhole(saved);
        TContractItem ownRead, genericRead;
        TStreamReader first(saved.Data()), second(saved.Data());
        ownRead.LoadWhole(first);
        ReadProperties(genericRead, second);
        genericRead.LoadExtra(second);
        // Both readers must stop exactly at the end; bytes left over would be taken for the start
        // of the next item in a file.
        EXPECT_EQ(first.Position(), saved.Data().size());
        EXPECT_EQ(second.Position(), saved.Data().size());
        TStreamWriter again, genericAgain;
        ownRead.SaveWhole(again);
        WriteProperties(genericRead, genericAgain);
        genericRead.SaveExtra(genericAgain);
        // Writing the read contracts again shows that nothing was lost or changed, including
        // values that have no check of their own here.
        EXPECT_EQ(again.Data(), saved.Data());
        EXPECT_EQ(genericAgain.Data(), saved.Data());
        // The lengths 0, 7, 14 and so on all stay below the full size, so each of them must end in
        // an error and not in a contract that is half read.
        for (std::size_t size = 0; size < saved.Data().size(); size += 7) {
            TStreamReader shortOwn(std::string_view(saved.Data()).substr(0, size));
            TContractItem truncated;
            EXPECT_THROW(truncated.LoadWhole(shortOwn), EStreamError) << size;
        }
        // Cases made from fields leave contracts in the queue, which the next case must not meet.
        Api().ContractQ->Clear();
    }
}

// ---- Contract events ---------------------------------------------------------------------

class ContractEventTest : public test::InitialisedTest {};

TEST_F(ContractEventTest, SettlementTypesStoreTheirSlotBeforeTheEvent) {
    auto contract = std::make_shared<TContractItem>();
    contract->SetCommodity(QueuedCommodity(Api(), "Eurex", "FGBL"));
    contract->SetContractDate("DEC25");
    struct Case {
        int32_t type;
        int slot;
    };
    // Types 24 and 25 go to slots 77 and 76, in reverse of their numbers. Type 3 has no slot,
    // which is marked by -1.
    for (const Case& c : {Case{7, 75}, Case{24, 77}, Case{25, 76}, Case{3, -1}}) {
        contract->TakeChangeMask();
        AddSettlementCallback(*contract, c.type, 97.5);
        if (c.slot >= 0) {
            EXPECT_EQ(contract->GetPrice(c.slot).Price, 97.5) << c.type;
            EXPECT_EQ(contract->GetPrice(c.slot).Volume, 0) << c.type;
        }
        // Slots 75 to 77 share one bit, so the three types look the same in the mask. Type 3 must
        // leave it empty, which is why it is cleared at the start of every round.
        EXPECT_EQ(contract->TakeChangeMask(), c.slot >= 0 ? 0x4000u : 0u) << c.type;
    }
    // The type without a slot still gives its event, so there are four, in the order of the calls.
    EXPECT_EQ(DrainedEvents(), (std::vector<std::string>{"22 Eurex|FGBL|DEC25 type 7 price 97.5",
                                                         "22 Eurex|FGBL|DEC25 type 24 price 97.5",
                                                         "22 Eurex|FGBL|DEC25 type 25 price 97.5",
                                                         "22 Eurex|FGBL|DEC25 type 3 price 97.5"}));
}

TEST_F(ContractEventTest, BlankingNotifiesOnlyASubscribedContract) {
    auto contract = std::make_shared<TContractItem>();
    contract->SetExchangeStr(" Liffe ");  // no commodity: its own texts name it
    contract->SetCommodityStr("FLG");
    contract->SetContractDate("DEC25");
    // Blanking does nothing without a price array, so one price is stored first. The first call
    // then shows that it is the missing subscription that keeps it quiet.
    contract->SetPrice(0, 1, 1.0);
    contract->BlankPrices(true);
    contract->PriceSubscriptionCount = 1;
    contract->BlankPrices(false);
    contract->BlankPrices(true);
    // The two events write the exchange differently: event 8 has it without its blanks, and event
    // 21 gives the text as it was stored.
    EXPECT_EQ(DrainedEvents(), (std::vector<std::string>{"8 Liffe|FLG|DEC25", "21  Liffe |FLG|DEC25"}));
}

}  // namespace
}  // namespace ruvo
