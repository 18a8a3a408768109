// Fills and the fill queue: the stream form of a fill, the queue's keys and order,
// the contracts' fill-price marks, and a fill loaded back from a section.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "support/order_fixture.h"

namespace ruvo {
namespace {

class FillTest : public test::OrderQueueTest {
protected:
    TFillQ& Fills() { return *Api().FillQ; }
    // Makes a fill that no queue holds yet. Account and contract have defaults, so a test that
    // passes only an id and a type varies just the two things the queue key is built from.
    std::shared_ptr<TFill> NewFill(const std::string& id, TFillType type = fltpFILL, int32_t lots = 3,
                                   double price = 97.5, const std::string& date = "DEC25") {
        auto fill = std::make_shared<TFill>();
        fill->FillID = id;
        fill->FillType = type;
        fill->Lots = lots;
        fill->Price = price;
        fill->BuySell = TPurchase::Buy;
        fill->OrderID = "101";
        fill->Contract = Contract("Eurex", "FGBL", date);
        fill->SetAccountName("ACC1");
        return fill;
    }
    // Counts whole lines, not parts of lines, so a check against 1 also proves that the message
    // was not traced twice.
    int CountOf(const std::string& line) {
        const auto lines = TraceLines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
};

// Every way the library makes a fill puts it in the pool, in a block that ends within
// five lines wherever it starts,
// and the block goes back when the last reference does, weak ones included.
TEST(FillPoolTest, FillsTheLibraryMakesStandInThePool) {
    // The pool's count covers every pooled fill alive in the process, so the test compares with
    // the count at its start instead of expecting 1 and 2.
    const std::size_t before = TFill::PooledFills();
    std::shared_ptr<TFill> made = TFill::MakeShared();
    EXPECT_EQ(TFill::PooledFills(), before + 1);
    const std::shared_ptr<TStreamable> loaded = ClassOf<TFill>().createShared();
    EXPECT_EQ(TFill::PooledFills(), before + 2);
    EXPECT_NE(dynamic_cast<TFill*>(loaded.get()), nullptr);
    EXPECT_GE(TFill::PooledFillBytes() / TFill::PooledFills(), sizeof(TFill));
    // Five lines of 64 bytes are 320. A block that starts 48 bytes into a line, the furthest a
    // 16-byte aligned start can be, has 320 - 48 = 272 bytes left before it would touch a sixth.
    EXPECT_LE(TFill::PooledFillBytes() / TFill::PooledFills(), std::size_t{5 * 64 - 48});
    made->FillID = "a fill id longer than fifteen";
    made->Lots = 7;
    std::shared_ptr<TFill> share = made;
    std::weak_ptr<TFill> watch = made;
    made.reset();
    EXPECT_EQ(share->Lots, 7);
    EXPECT_EQ(share->FillID, "a fill id longer than fifteen");
    share.reset();
    EXPECT_TRUE(watch.expired());
    // The count outlives the fill while a weak reference reads it.
    EXPECT_EQ(TFill::PooledFills(), before + 2);
    // With the last weak reference gone the block itself goes back. The one fill still counted is
    // the one held by loaded.
    watch.reset();
    EXPECT_EQ(TFill::PooledFills(), before + 1);
}

TEST(FillStreamTest, PropertiesStreamInNameOrder) {
    std::vector<std::string> names;
    for (const TPropInfo& info : GetSortedPropList(ClassOf<TFill>()).Items()) names.emplace_back(info.name);
    // The stream holds values without names, so this order is part of its format. FillBytes below
    // writes in the same order, and a property added or renamed here would shift what follows it
    // in saved data.
    EXPECT_EQ(names, (std::vector<std::string>{"AccountName", "BuySell", "DateFilled", "DateHostReceived",
                                               "ExchangeFillID", "ExchangeOrderID", "ExchangeRawPrice",
                                               "ExecutionID", "FillID", "FillType", "IsSODFill", "Lots",
                                               "OrderID", "Price", "Status", "TimeFilled", "TimeHostReceived",
                                               "UserName"}));
}

TEST_F(FillTest, KeysKeepNettedBesideOrdinaryAndRefuseDuplicates) {
    struct Row {
        const char* id;
        TFillType type;
        std::string key;
        bool kept;
    };
    // All rows go into one queue, so their order matters: a row is refused because an earlier one
    // took its key. The literals are split after \xFF because a hex escape swallows the hex digits
    // behind it, and 77 would become part of the escape.
    const Row rows[] = {
        {"77", fltpFILL, "77", true},
        {"77", fltpNETTED, "\xFF" "77", true},
        {"77", fltpRETAINED, "\xFF" "77", false},  // the netted one holds the key
        {"77", fltpEXTERNAL, "77", false},
        {"78", fltpRETAINED, "\xFF" "78", true},
        {"9", fltpFILL, "9", true},
        {"10", fltpFILL, "10", true},
    };
    std::vector<std::shared_ptr<TFill>> refused;
    for (const Row& row : rows) {
        const auto fill = NewFill(row.id, row.type);
        EXPECT_EQ(TFillQ::KeyOf(*fill), row.key) << row.id << " " << int(row.type);
        const int before = Fills().Count();
        const int index = Fills().Add(fill);
        EXPECT_EQ(Fills().Count(), before + (row.kept ? 1 : 0)) << row.id << " " << int(row.type);
        // Add gives an index back for a refused fill too, but the item there is not that fill. The
        // index alone does not tell a caller that the fill was taken.
        EXPECT_EQ(Fills().Items(index) == fill, row.kept) << row.id;
        EXPECT_EQ(fill->QueueSequence() != 0, row.kept);
        if (!row.kept) {
            EXPECT_EQ(fill.use_count(), 1) << "a refused fill stays the caller's alone";
            refused.push_back(fill);
        }
    }
    EXPECT_EQ(CountOf("Duplicate String \"77\" in List Fill"), 1);
    EXPECT_EQ(CountOf("Duplicate String \"\xFF" "77\" in List Fill"), 1);
    // Greatest key first, in the key collation: the 255 keys, then 9, 78... as the list sorts.
    std::vector<std::string> keys;
    for (int i = 0; i < Fills().Count(); ++i) keys.push_back(Fills().KeyAt(i));
    // Each neighbour must be strictly greater than the next, which rules out equal keys as well as
    // a wrong order.
    for (std::size_t i = 1; i < keys.size(); ++i) {
        EXPECT_GT(platform::CompareKeys(keys[i - 1], keys[i]), 0) << keys[i - 1] << " / " << keys[i];
    }
    EXPECT_EQ(Fills().KeyAt(0).front(), '\xFF');
    EXPECT_EQ(Fills().KeyAt(Fills().Count() - 1), "10");  // 10 sorts before 9
}

// The fills of one account in one contract, as a rebuild reads them, stay in the
// queue's order whatever order the keys come and leave in.
TEST_F(FillTest, AnAccountsFillsInAContractFollowTheQueueOrder) {
    struct Step {
        const char* id;
        TFillType type;
        bool add;  // else the fill of that key leaves
    };
    // The steps add at the front, in the middle and at the back, then remove and add again. Id 700
    // comes as two fills with different keys. After the fifth step ACC1 must read \xFF700, 700,
    // 640, 600, 500, 100, the last two in text order.
    const Step steps[] = {
        {"500", fltpFILL, true},   {"700", fltpFILL, true},   {"600", fltpFILL, true},
        {"100", fltpFILL, true},   {"700", fltpNETTED, true}, {"650", fltpFILL, true},
        {"600", fltpFILL, false},  {"100", fltpFILL, false},  {"800", fltpFILL, true},
        {"700", fltpNETTED, false}, {"50", fltpFILL, true},
    };
    // Another account's fills in between, which must not be read.
    Fills().Add(NewFill("640"));
    auto other = NewFill("645");
    other->SetAccountName("VIEW2");
    // 645 falls between ACC1's 640 and 650, so a read that ran along neighbouring keys without
    // looking at the account would pick it up.
    Fills().Add(other);
    std::vector<std::shared_ptr<TFill>> read;
    for (const Step& step : steps) {
        if (step.add) {
            Fills().Add(NewFill(step.id, step.type));
        } else {
            // The fill made here only serves to form the key; the type is needed because netted
            // 700 and ordinary 700 have different keys.
            EXPECT_GE(Fills().DeleteByKey(TFillQ::KeyOf(*NewFill(step.id, step.type))), 0) << step.id;
        }
        std::vector<std::string> expected;
        // The expected answer comes from a walk over the whole queue by position. Filtering by
        // account is enough, since the fills here are all in one contract.
        for (int i = 0; i < Fills().Count(); ++i) {
            const auto& fill = static_cast<const TFill&>(*Fills().Items(i));
            if (fill.AccountName() == "ACC1") expected.push_back(Fills().KeyAt(i));
        }
        // The blanks around the name must not matter. The same vector is passed at each step, so
        // FillsOf has to replace its contents, not append to them.
        Fills().FillsOf(Contract("Eurex", "FGBL", "DEC25").get(), " ACC1 ", read);
        std::vector<std::string> keys;
        for (const auto& fill : read) keys.push_back(TFillQ::KeyOf(*fill));
        EXPECT_EQ(keys, expected) << "after " << (step.add ? "adding " : "removing ") << step.id;
    }
    Fills().FillsOf(Contract("Eurex", "FGBL", "DEC25").get(), "VIEW2", read);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], other);
}

TEST_F(FillTest, PriceMarksOnlyWhileTheContractHasNoTrade) {
    struct Row {
        const char* name;
        bool traded;
        std::vector<double> prices;
        double first, last;
        bool entered;
    };
    const Row rows[] = {
        {"first fill sets both", false, {97.5}, 97.5, 97.5, true},
        {"later fills move the last only", false, {97.5, 97.8, 97.6}, 97.5, 97.6, true},
        {"a trade holds both", true, {97.5, 97.8}, 0, 0, false},
    };
    // Ids run on across the rows so that no fill repeats an earlier key, and the price marks are
    // tested apart from the refusal of duplicates.
    int id = 1;
    for (const Row& row : rows) {
        // Fresh contracts for each row, or the marks left by the row before would still be set.
        // The contract is looked up only after the reload, so that it is the one the new fills
        // refer to.
        Api().ContractQ->Clear();
        test::LoadReferenceItems(Api());
        const auto contract = Contract("Eurex", "FGBL", "DEC25");
        if (row.traded) contract->SetPrice(5, 2, 97.4);
        for (double price : row.prices) Fills().Add(NewFill(std::to_string(id++), fltpFILL, 1, price));
        EXPECT_EQ(contract->FirstFillPrice.load(), row.first) << row.name;
        EXPECT_EQ(contract->LastFillPrice.load(), row.last) << row.name;
        EXPECT_EQ(contract->FirstFillPriceEntered.load(), row.entered) << row.name;
        EXPECT_EQ(contract->LastFillPriceEntered.load(), row.entered) << row.name;
    }
    // A refused duplicate still moves the last mark.
    const auto contract = Contract("Eurex", "FGBL", "MAR26");
    Fills().Add(NewFill("500", fltpFILL, 1, 96.0, "MAR26"));
    // Same id and type as the fill before, so key 500 is taken and this one is refused. The first
    // mark stays at 96.0 while the last goes to 96.5.
    Fills().Add(NewFill("500", fltpFILL, 1, 96.5, "MAR26"));
    EXPECT_EQ(contract->FirstFillPrice.load(), 96.0);
    EXPECT_EQ(contract->LastFillPrice.load(), 96.5);
}

// Every property filled, in stream order, then the contract reference.
std::string FillBytes(const std::string& account, const std::string& date) {
    // The expected bytes are put together by hand, without TStreamWriter, so that a change in the
    // writer shows as a difference instead of changing both sides.
    std::string b;
    const auto text = [&](const std::string& t) {
        // One length byte stands before each text, which is enough here because no text is longer
        // than eight characters.
        b += static_cast<char>(t.size());
        b += t;
    };
    text(account);                              // AccountName
    b += '\x02';                                // BuySell: Sell
    text("20251103");                           // DateFilled
    text("20251104");                           // DateHostReceived
    text("XF1");                                // ExchangeFillID
    text("XO1");                                // ExchangeOrderID
    text("97.5");                               // ExchangeRawPrice
    text("E1");                                 // ExecutionID
    text("77");                                 // FillID
    b += '\x05';                                // FillType: retained
    b += '\x01';                                // IsSODFill
    b += '\x07';                                // Lots
    text("101");                                // OrderID
    // Ten bytes, the 80-bit extended format with the lowest byte first. 97.5 is 1.5234375 * 2^6,
    // so the exponent is 16383 + 6 = 0x4005 and the mantissa starts with 0xC3. The length is given
    // because the text would otherwise end at the first zero.
    b += std::string("\0\0\0\0\0\0\0\xC3\x05\x40", 10);  // Price 97.5
    b += '\x02';                                // Status: ORPI
    text("101500");                             // TimeFilled
    text("101501");                             // TimeHostReceived
    text("TRADER1");                            // UserName
    // The contract is written as three texts and looked up again on loading, so a fill can only be
    // loaded when its contract is known.
    text("Eurex");
    text("FGBL");
    text(date);
    return b;
}

TEST_F(FillTest, BytesOfAFillAndBack) {
    TFill fill;
    fill.SetAccountName(" ACC1 ");
    fill.BuySell = TPurchase::Sell;
    fill.DateFilled = "20251103";
    fill.DateHostReceived = "20251104";
    fill.ExchangeFillID = "XF1";
    fill.ExchangeOrderID = "XO1";
    fill.ExchangeRawPrice = "97.5";
    fill.ExecutionID = "E1";
    fill.FillID = "77";
    fill.FillType = fltpRETAINED;
    fill.IsSODFill = true;
    fill.Lots = 7;
    fill.OrderID = "101";
    fill.Price = 97.5;
    fill.Status = flORPI;
    fill.TimeFilled = "101500";
    fill.TimeHostReceived = "101501";
    fill.UserName = "TRADER1";
    fill.Contract = Contract("Eurex", "FGBL", "DEC25");
    TStreamWriter writer;
    SaveItem(fill, writer);
    EXPECT_EQ(writer.Data(), FillBytes("ACC1", "DEC25"));

    TStreamReader reader(writer.Data());
    const auto loaded = LoadItem(ClassOf<TFill>(), reader);
    const auto& back = static_cast<const TFill&>(*loaded);
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_EQ(back.AccountName(), "ACC1");
    EXPECT_EQ(back.TraderAccount(), Api().TraderAccountQ->Find("ACC1"));
    // Compares pointers: the loaded fill must share the queue's contract, not carry an equal one
    // of its own.
    EXPECT_EQ(back.Contract, fill.Contract);
    TStreamWriter again;
    SaveItem(back, again);
    EXPECT_EQ(again.Data(), writer.Data());
}

TEST_F(FillTest, AnUnknownAccountKeepsTheNameAsReceived) {
    const std::string bytes = FillBytes("NOBODY", "DEC25");
    TStreamReader reader(bytes);
    const auto loaded = LoadItem(ClassOf<TFill>(), reader);
    const auto& fill = static_cast<const TFill&>(*loaded);
    // An unknown account does not stop the load, unlike an unknown contract. The fill has no
    // account object, but keeps the name and writes the same bytes again.
    EXPECT_EQ(fill.TraderAccount(), nullptr);
    EXPECT_EQ(fill.AccountName(), "NOBODY");
    TStreamWriter writer;
    SaveItem(fill, writer);
    EXPECT_EQ(writer.Data(), bytes);
}

TEST_F(FillTest, ASectionSkipsAFillOfAnUnknownContractAndLoadsTheNext) {
    std::string section = "\x01";  // behind a byte: no magic
    section += '\x03';             // three fills
    section += FillBytes("ACC1", "JUN99");
    std::string second = FillBytes("ACC1", "MAR26");
    // The first 77 in the bytes is the FillID. Changing one character keeps the length byte right
    // and gives this fill a recognisable id.
    second[second.find("77")] = '8';  // FillID "87"
    section += second;
    // Twenty bytes are 5 for the account, 1 for BuySell, 9 for DateFilled and 5 of the 9 for
    // DateHostReceived, so the cut falls inside a text.
    section += FillBytes("ACC1", "DEC25").substr(0, 20);  // cut inside the third
    TStreamReader reader(section);
    // Moves the reader off the start of the stream, since only a section at the very start begins
    // with the magic.
    reader.ReadByte();
    Fills().LoadFromStream(reader, true);
    ASSERT_EQ(Fills().Count(), 1);
    const auto fill = Fills().ItemAs<TFill>(0);
    EXPECT_EQ(fill->FillID, "87");
    EXPECT_EQ(fill->Contract, Contract("Eurex", "FGBL", "MAR26"));
    // The number traced is how many fills were still due, counting down from 3: the first fill
    // reports 3 and the cut one 1. The second can load only if the refused first was read to its
    // end, contract texts included.
    EXPECT_EQ(CountOf("unable to add TFill 3"), 1);
    EXPECT_EQ(CountOf("unable to add TFill 1"), 1);
}

}  // namespace
}  // namespace ruvo
