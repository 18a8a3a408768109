// The order state: its published properties in their numbered stream order, its
// bytes, and the accessors that do more than store.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/errors.h"
#include "model/orderitem.h"
#include "model/refdata.h"
#include "support/order_fixture.h"

namespace ruvo {
namespace {

using Bytes = std::vector<uint8_t>;
using K = TPropKind;

// This table is the expected side in several tests: one compares it entry by entry with the
// class's property list, FilledBytes walks it to lay out a whole state, and another adds up the
// widths of the entries before a property to find that property's byte. A property added, removed
// or renamed in the class has to change here too, at the same place.
struct NumberedProperty {
    // Only printed in failure messages. The comparison goes by position in the array, so the two
    // have to be kept in step by hand.
    int number;
    const char* name;
    TPropKind kind;
};

// Every property as the cache file holds it, numbered in stream order.
const NumberedProperty kProperties[] = {
    {1, "ActualLots", K::Integer},
    {2, "APIM", K::Char},
    {3, "APIMUser", K::Text},
    {4, "AveragePrice", K::Float},
    {5, "Badge", K::Text},
    {6, "BasisRef", K::Text},
    {7, "BatchCount", K::Integer},
    {8, "BatchID", K::Text},
    {9, "BatchStatus", K::Text},
    {10, "BatchType", K::Text},
    {11, "BigRefField", K::Text},
    {12, "BOFID", K::Text},
    {13, "BuySell", K::Enumeration},
    {14, "CancelSent", K::Enumeration},
    {15, "CancelTimeOut", K::Integer},
    {16, "CashPrice", K::Text},
    {17, "Checked", K::Enumeration},
    {18, "ChildCount", K::Integer},
    {19, "ClientID", K::Text},
    {20, "Contract", K::Unstreamed},
    {21, "CreationDate", K::Text},
    {22, "DateClientSent", K::Text},
    {23, "DateExchangeAcknowledged", K::Text},
    {24, "DateExchangeReceived", K::Text},
    {25, "DateFilled", K::Text},
    {26, "DateHostReceived", K::Text},
    {27, "DisplayID", K::Text},
    {28, "DoneForDay", K::Char},
    {29, "EntryDate", K::Text},
    {30, "EntryTime", K::Text},
    {31, "ESARef", K::Text},
    {32, "ExchangeField", K::Text},
    {33, "ExchangeID", K::Text},
    {34, "ExchangeName", K::Text},
    {35, "ExecutionID", K::Text},
    {36, "Filled", K::Integer},
    {37, "GoodTillDate", K::Text},
    {38, "ICSFarLegPrice", K::Text},
    {39, "ICSNearLegPrice", K::Text},
    {40, "ID", K::Text},
    {41, "ISINCode", K::Text},
    {42, "IsProtectionOrder", K::Enumeration},
    {43, "LastSequence", K::Integer},
    {44, "LinkedOrder", K::Text},
    {45, "LocalBOF", K::Text},
    {46, "LocalEAC", K::Text},
    {47, "LocalOrderID", K::Text},
    {48, "LocalTraderAccount", K::Text},
    {49, "LocalUserName", K::Text},
    {50, "LotsPosted", K::Integer},
    {51, "MarginRequired", K::Float},
    {52, "MaxClipSize", K::Integer},
    {53, "Methodology", K::Char},
    {54, "MinClipSize", K::Integer},
    {55, "NonExecReason", K::Text},
    {56, "NoOfFills", K::Integer},
    {57, "OFSeqNumber", K::Integer},
    {58, "OpenOrClose", K::Char},
    {59, "OPr", K::Float},
    {60, "OrderHistorySeq", K::Integer},
    {61, "OrderType", K::Unstreamed},
    {62, "ParentID", K::Text},
    {63, "Pr1Price", K::Text},
    {64, "Pr1Volume", K::Integer},
    {65, "Pr2Price", K::Text},
    {66, "Pr2Volume", K::Integer},
    {67, "Pr3Price", K::Text},
    {68, "Pr3Volume", K::Integer},
    {69, "Price", K::Float},
    {70, "Price2", K::Float},
    {71, "Priority", K::Integer},
    {72, "ProfitLevel", K::Char},
    {73, "QueuedTimeOut", K::Integer},
    {74, "QuoteID", K::Text},
    {75, "Randomise", K::Char},
    {76, "Rawprice", K::Text},
    {77, "Rawprice2", K::Text},
    {78, "Reference", K::Text},
    {79, "RoutingID1", K::Text},
    {80, "RoutingID2", K::Text},
    {81, "SenderLocationID", K::Text},
    {82, "SentTimeOut", K::Integer},
    {83, "Status", K::Enumeration},
    {84, "StPrice", K::Text},
    {85, "StSteps1", K::Float},
    {86, "StSteps2", K::Float},
    {87, "StType", K::Text},
    {88, "SubState", K::Integer},
    {89, "TargetLots", K::Integer},
    {90, "TicketType", K::Text},
    {91, "TicketVersion", K::Text},
    {92, "TimeClientSent", K::Text},
    {93, "TimeExchangeAcknowledged", K::Text},
    {94, "TimeExchangeReceived", K::Text},
    {95, "TimeFilled", K::Text},
    {96, "TimeHostReceived", K::Text},
    {97, "TimeOut", K::Integer},
    {98, "TraderAccount", K::Unstreamed},
    {99, "TraderAccountName", K::Text},
    {100, "TriggerDate", K::Text},
    {101, "TriggeredDate", K::Text},
    {102, "TriggeredTime", K::Text},
    {103, "TriggerTime", K::Text},
    {104, "UpdateSequence", K::Integer},
    {105, "UserName", K::Text},
    {106, "VokraDateSent", K::Text},
    {107, "VokraStage", K::Char},
    {108, "VokraTimeSent", K::Text},
    {109, "XRef", K::Integer},
    {110, "XRefP", K::Integer},{111, "YDSPAudit", K::Text},
    
};

// Gives the writer's string the same type as the hand-written bytes. The copy goes by iterators,
// so zero bytes inside the data are kept.
Bytes ToBytes(const std::string& data) { return Bytes(data.begin(), data.end()); }

// One length byte, then the characters: "Ref" gives 03 52 65 66. The length is cast to eight bits,
// so this form holds only for texts of up to 255 characters.
Bytes Text(const std::string& text) {
    Bytes bytes;
    bytes.push_back(static_cast<uint8_t>(text.size()));
    for (char c : text) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

// Filled and FilledBytes describe the same state twice, once through the class and once by hand,
// so a value changed in one needs the same change in the other. Load is the way back from bytes to
// a state.
class OrderItemTest : public test::OrderQueueTest {
protected:
    // A state with a value of every stream kind; the rest stay at their defaults.
    std::shared_ptr<TOrderItem> Filled() {
        // FilledBytes also expects a client date and time, an account and a user name. They are
        // not set below, so they come from NewState.
        auto state = NewState("101", osFilled);
        state->ActualLots = 300;
        state->APIM = 'A';
        state->AveragePrice = 1.5;
        state->BuySell = TPurchase::Sell;
        state->CancelSent = true;
        // This value and the -65 below cover negative integers, one that fits a single byte and
        // one that needs two.
        state->CancelTimeOut = -1;
        state->SetReference("Ref");
        state->XRefP = -65;
        // Neither this nor Price is in FilledBytes' map, so both have to be zero to match its
        // default bytes.
        state->TargetLots = 0;
        state->Price = 0;
        return state;
    }
    // Its bytes, written out by hand from the property table.
    Bytes FilledBytes() const {
        // The integers follow one pattern: the first byte holds six value bits, 0x40 for a
        // negative number and 0x80 when more follows. 300 is 4 * 64 + 44, so 0x80 + 44 = 0xAC and
        // then 4. A negative number is stored as its complement: -1 as 0, giving 0x40, and -65 as
        // 64, giving 0xC0 and then 1. AveragePrice is an 80-bit extended float, low byte first:
        // 1.5 sets the top two mantissa bits (0xC0) and has the bare exponent bias 0x3FFF.
        const std::map<std::string, Bytes> values = {
            {"ActualLots", {0xAC, 0x04}},
            {"APIM", {'A'}},
            {"AveragePrice", {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F}},
            {"BuySell", {0x02}},
            {"CancelSent", {0x01}},
            {"CancelTimeOut", {0x40}},
            {"DateClientSent", Text("20251103")},
            {"ID", Text("101")},
            {"Reference", Text("Ref")},
            {"Status", {0x0A}},
            {"TimeClientSent", Text("101500")},
            {"TraderAccountName", Text("ACC1")},
            {"UserName", Text("TRADER1")},
            {"XRefP", {0xC0, 0x01}},
        };
        Bytes bytes;
        // A property missing from the map is written at its default: ten zero bytes for a float,
        // and one zero byte for an integer, a character, an enumeration or a text, where it is the
        // length of an empty text. Unstreamed properties add nothing.
        for (const NumberedProperty& p : kProperties) {
            const auto value = values.find(p.name);
            if (value != values.end()) {
                bytes.insert(bytes.end(), value->second.begin(), value->second.end());
            } else if (p.kind == K::Float) {
                bytes.insert(bytes.end(), 10, 0);
            } else if (p.kind != K::Unstreamed) {
                bytes.push_back(0);
            }
        }
        // Contract and OrderType are unstreamed, so a state stores them as names behind its last
        // property: exchange, commodity, contract date, then order type.
        for (const char* extra : {"Eurex", "FGBL", "DEC25", "Limit"}) {
            const Bytes text = Text(extra);
            bytes.insert(bytes.end(), text.begin(), text.end());
        }
        return bytes;
    }
    std::shared_ptr<TOrderItem> Load(const std::string& data) {
        TStreamReader reader(data);
        std::unique_ptr<TStreamable> item = LoadItem(ClassOf<TOrderItem>(), reader);
        // A leftover byte would mean that reader and writer disagree on the layout, which would
        // shift whatever follows the item in a longer stream.
        EXPECT_EQ(reader.Remaining(), 0u);
        // release() gives up the unique pointer's ownership, so only the shared pointer deletes
        // the object. The cast holds because LoadItem was asked for TOrderItem's class.
        return std::shared_ptr<TOrderItem>(static_cast<TOrderItem*>(item.release()));
    }
};

TEST_F(OrderItemTest, PropertiesStreamInTheirNumberedOrderWithTheirKinds) {
    const auto& props = GetSortedPropList(ClassOf<TOrderItem>()).Items();
    // ASSERT and not EXPECT: the loop indexes kProperties by the class's own count and would run
    // past the array if the class had more properties.
    ASSERT_EQ(props.size(), std::size(kProperties));
    for (std::size_t i = 0; i < props.size(); ++i) {
        EXPECT_EQ(props[i].name, kProperties[i].name) << "number " << kProperties[i].number;
        EXPECT_EQ(props[i].kind, kProperties[i].kind) << kProperties[i].name;
    }
}

// The hand-built bytes catch a change that writer and reader make together, which a round trip
// alone would miss. The second half loads the bytes and saves them again, so a value lost in
// loading shows as a different second save.
TEST_F(OrderItemTest, StateWritesItsGoldenBytesAndReadsThemBack) {
    const auto state = Filled();
    TStreamWriter writer;
    SaveItem(*state, writer);
    EXPECT_EQ(ToBytes(writer.Data()), FilledBytes());

    const auto loaded = Load(writer.Data());
    TStreamWriter again;
    SaveItem(*loaded, again);
    EXPECT_EQ(again.Data(), writer.Data());
    // These compare shared pointers: the loaded state has to point at the very same contract,
    // order type and account objects, not at equal copies.
    EXPECT_EQ(loaded->Contract, state->Contract);
    EXPECT_EQ(loaded->OrderType, state->OrderType);
    EXPECT_EQ(loaded->TraderAccount, state->TraderAccount);
    EXPECT_EQ(loaded->CancelTimeOut.load(), -1);
    EXPECT_EQ(loaded->ID.Get(), "101");
}

TEST_F(OrderItemTest, CloneEqualsItsSourceAndSharesNoState) {
    const auto state = Filled();
    std::unique_ptr<TOrderItem> copy = CloneObject(*state);
    TStreamWriter a, b;
    SaveItem(*state, a);
    SaveItem(*copy, b);
    EXPECT_EQ(a.Data(), b.Data());
    // One value with its own setter and one from the shared block of texts are changed in the
    // copy. Either would show in the source if the two still shared storage.
    copy->ID.Set("202");
    copy->SetText(TOrderText::UserName, "OTHER");
    EXPECT_EQ(state->ID.Get(), "101");
    EXPECT_EQ(state->Text(TOrderText::UserName), "TRADER1");
}

// Every way the library makes a state puts its share's count in the pool, and the
// count goes back when the last share does, from whichever thread drops it.
TEST_F(OrderItemTest, StatesKeepTheirShareCountsInThePool) {
    // The later checks are relative to this baseline, since other states may be alive when the
    // test starts.
    const std::size_t before = TOrderItem::PooledCounts();
    const std::shared_ptr<TOrderItem> made = TOrderItem::MakeShared();
    EXPECT_EQ(TOrderItem::PooledCounts(), before + 1);
    std::shared_ptr<TOrderItem> copied = Filled()->Copy();  // the filled source is dropped
    EXPECT_EQ(TOrderItem::PooledCounts(), before + 2);
    // The class registry hands back a pointer to the base type, yet the count still has to come
    // from the pool.
    const std::shared_ptr<TStreamable> loaded = ClassOf<TOrderItem>().createShared();
    EXPECT_EQ(TOrderItem::PooledCounts(), before + 3);
    std::shared_ptr<TOrderItem> share = made;
    EXPECT_EQ(TOrderItem::PooledCounts(), before + 3);
    std::weak_ptr<TOrderItem> watch = copied;
    EXPECT_EQ(copied->ID.Get(), "101");

    std::vector<std::shared_ptr<TOrderItem>> handed;
    // The 2000 states are made on this thread and 500 go to each worker as copies, so both sides
    // hold them for a while.
    for (int i = 0; i < 4 * 500; ++i) handed.push_back(TOrderItem::MakeShared());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        std::vector<std::shared_ptr<TOrderItem>> mine(handed.begin() + t * 500, handed.begin() + (t + 1) * 500);
        threads.emplace_back([mine = std::move(mine)]() mutable {
            // Each worker also makes 500 of its own, so counts are taken from the pool and given
            // back by several threads at once.
            for (int i = 0; i < 500; ++i) mine.push_back(TOrderItem::MakeShared());
            mine.clear();
        });
    }
    // Cleared while the workers may still run: for each state, whichever side lets go second
    // returns the count, possibly on a thread that did not make it. The figure is settled only
    // after the joins.
    handed.clear();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(TOrderItem::PooledCounts(), before + 3);

    share.reset();
    EXPECT_EQ(TOrderItem::PooledCounts(), before + 3);  // `made` still holds it
    // The last owner goes, so the state is destroyed, but `watch` still needs the count. Once
    // `watch` is reset as well, only `made` and `loaded` remain, hence before + 2.
    copied.reset();
    EXPECT_TRUE(watch.expired());
    // The count outlives the state while a weak reference reads it.
    EXPECT_EQ(TOrderItem::PooledCounts(), before + 3);
    watch.reset();
    EXPECT_EQ(TOrderItem::PooledCounts(), before + 2);
}

TEST_F(OrderItemTest, OrdinalsOutsideTheirEnumerationAreRefused) {
    struct Case {
        const char* property;
        uint8_t ordinal;
        const char* message;
    };
    const Case cases[] = {
        {"Status", 21, "Invalid value 21 for property Status"},
        {"BuySell", 5, "Invalid value 5 for property BuySell"},
    };
    for (const Case& c : cases) {
        TStreamWriter writer;
        SaveItem(*Filled(), writer);
        std::string data = writer.Data();
        // The ordinal's byte follows the bytes of every property before it.
        std::size_t at = 0;
        const auto state = Filled();
        // Each earlier property is written alone and its size added up, so no position is counted
        // by hand. The twelve properties before BuySell take 2 bytes for ActualLots, 10 for
        // AveragePrice and 1 for each of the other ten, which puts its byte at 22.
        for (const NumberedProperty& p : kProperties) {
            if (std::string(p.name) == c.property) break;
            TStreamWriter one;
            const TPropInfo* info = GetSortedPropList(ClassOf<TOrderItem>()).Find(p.name);
            if (info->write != nullptr) info->write(*state, one);
            at += one.Position();
        }
        // Only this byte differs from a valid stream, so the refusal can come from nothing else.
        data[at] = static_cast<char>(c.ordinal);
        TStreamReader reader(data);
        try {
            LoadItem(ClassOf<TOrderItem>(), reader);
            ADD_FAILURE() << c.property;
        } catch (const EStreamError& failure) {
            EXPECT_STREQ(failure.what(), c.message);
        }
    }
}

TEST_F(OrderItemTest, ReferenceKeepsItsFirst25Characters) {
    TOrderItem state;
    // 31 characters go in, and the cut after the 25th leaves a 4 as the last digit.
    state.SetReference("0123456789012345678901234567890");
    EXPECT_EQ(state.Reference(), "0123456789012345678901234");
    state.SetReference("short");
    EXPECT_EQ(state.Reference(), "short");
}

// The texts share one block of bytes: every change (a longer, shorter or equal text,
// a text emptied, a text set from another of the same state) leaves every other text
// as it was, whatever its place in the block.
TEST_F(OrderItemTest, TextsKeepTheirValuesThroughEveryKindOfChange) {
    TOrderItem state;
    // A missing key stands for an empty text, which is why `set` erases the entry instead of
    // storing an empty string.
    std::map<TOrderText, std::string> model;
    const auto set = [&](TOrderText which, std::string_view value) {
        const std::string expected(value);  // the value may be a text of the state itself
        state.SetText(which, value);
        if (expected.empty()) {
            model.erase(which);
        } else {
            model[which] = expected;
        }
    };
    const auto agree = [&](const std::string& step) {
        // The loop relies on the enumerators running from 0 without gaps and on TraderAccountName
        // being the last one. A text placed after it would go unchecked.
        for (unsigned i = 0; i <= static_cast<unsigned>(TOrderText::TraderAccountName); ++i) {
            const auto which = static_cast<TOrderText>(i);
            const auto held = model.find(which);
            EXPECT_EQ(state.Text(which), held == model.end() ? std::string() : held->second) << step << ", text " << i;
            // An absent text still has an address: callers copy its bytes with memcpy.
            EXPECT_NE(state.Text(which).data(), nullptr) << step << ", text " << i;
        }
    };
    const std::string longText(300, 'x');
    struct Step {
        TOrderText which;
        std::string value;
    };
    const Step steps[] = {
        {TOrderText::UserName, "OKAFORJ"},
        {TOrderText::BigRefField, longText},
        {TOrderText::Reference, "DESK7 FGBL roll leg A"},
        {TOrderText::ExchangeID, "X1"},
        {TOrderText::UserName, "SMITHJ"},           // shorter, in front of the others
        {TOrderText::BigRefField, "short now"},     // shorter, in the middle
        {TOrderText::ExchangeID, "X2"},             // as long, at the end
        {TOrderText::Reference, longText.substr(0, 25)},  // longer
        {TOrderText::UserName, ""},                 // emptied
        {TOrderText::UserName, ""},                 // emptied again: nothing there
        {TOrderText::DateClientSent, "20261227"},
        {TOrderText::UserName, "BACK"},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        set(steps[i].which, steps[i].value);
        // Checking every text after each step reports damage to a neighbour at the step that
        // caused it.
        agree("step " + std::to_string(i));
    }
    // From a text of its own, in its place and into another.
    const std::string exchangeID(state.Text(TOrderText::ExchangeID));
    set(TOrderText::ExchangeName, state.Text(TOrderText::ExchangeID));
    agree("a text copied from the same state");
    set(TOrderText::ExchangeID, state.Text(TOrderText::ExchangeID).substr(1));
    // "X2" has become "2" here. The new value was a view into the text being replaced, so it had
    // to be read before its bytes were moved or overwritten.
    agree("a text set from a part of itself");
    EXPECT_EQ(state.Text(TOrderText::ExchangeName), exchangeID);
    // Every text at once, then each emptied again.
    for (unsigned i = 0; i <= static_cast<unsigned>(TOrderText::TraderAccountName); ++i) {
        // At most 25 characters, which a copy keeps of the reference too.
        set(static_cast<TOrderText>(i), "text " + std::to_string(i) + std::string(i % 4 * 6, '-'));
    }
    // The number of dashes is 0, 6, 12 or 18, so a two-digit index gives at most 7 + 18 = 25
    // characters.
    agree("every text");
    for (unsigned i = 0; i <= static_cast<unsigned>(TOrderText::TraderAccountName); i += 2) set(static_cast<TOrderText>(i), "");
    agree("every other text emptied");
    const auto copy = state.Copy();
    for (const auto& [which, value] : model) EXPECT_EQ(copy->Text(which), value);
}

TEST_F(OrderItemTest, TraderAccountNameTrimsLooksUpAndKeepsAnUnknownName) {
    TOrderItem state;
    state.SetTraderAccountName("  ACC1 ");
    ASSERT_TRUE(state.TraderAccount);
    EXPECT_EQ(state.TraderAccountName(), "ACC1");

    // An unknown name clears the account pointer but keeps the text, and the text is what gets
    // streamed, so the name survives a save without a matching account.
    state.SetTraderAccountName("NOBODY");
    EXPECT_FALSE(state.TraderAccount);
    EXPECT_EQ(state.TraderAccountName(), "NOBODY");
    TStreamWriter writer;
    SaveItem(state, writer);
    // The expected piece is the length byte 6 and then the name. N is not a hex digit, so it ends
    // the \x06 escape; a name starting with A to F would be drawn into it.
    EXPECT_NE(writer.Data().find("\x06NOBODY"), std::string::npos);

    // During the initial download an unknown name creates an account instead, and that account is
    // not tradable.
    Api().Logon.InitialDownload = true;
    state.SetTraderAccountName("NEW9");
    ASSERT_TRUE(state.TraderAccount);
    EXPECT_FALSE(state.TraderAccount->Tradable);
}

TEST_F(OrderItemTest, LoadingRaisesTheMessageSequenceAboveTheState) {
    // The expected value is the larger of the sequence before and update + 1: 5 and 9 give 10, 5
    // and 5 give 6, and 12 and 9 leave 12.
    struct Case {
        int32_t before, update, after;
    };
    for (const Case& c : {Case{5, 9, 10}, Case{5, 5, 6}, Case{12, 9, 12}}) {
        auto state = Filled();
        state->UpdateSequence = c.update;
        TStreamWriter writer;
        SaveItem(*state, writer);
        // Set right before the load, so that nothing done while building or saving the state
        // affects the starting value. The loaded state is dropped; only the counter matters.
        Api().MessageSequence = c.before;
        Load(writer.Data());
        EXPECT_EQ(Api().MessageSequence.load(), c.after) << c.before << " " << c.update;
    }
}

TEST_F(OrderItemTest, AnUnknownOrderTypeLoadsWithoutOne) {
    auto state = Filled();
    // A type made here and entered in no queue: its name is written but cannot be found on
    // loading. The load accepts that and leaves the pointer empty, whereas an unknown contract
    // makes it throw.
    state->OrderType = std::make_shared<TOrderTypeItem>();
    state->OrderType->Name = "Vanished";
    TStreamWriter writer;
    SaveItem(*state, writer);
    const auto loaded = Load(writer.Data());
    EXPECT_FALSE(loaded->OrderType);
    EXPECT_EQ(loaded->Contract, state->Contract);
}

TEST_F(OrderItemTest, AnUnknownContractFailsAfterItsWholeExtraIsRead) {
    auto state = Filled();
    auto stranger = std::make_shared<TContractItem>();
    stranger->SetExchangeStr("Nowhere");
    stranger->SetCommodityStr("XX");
    stranger->SetContractDate("JAN30");
    state->Contract = stranger;
    TStreamWriter writer;
    SaveItem(*state, writer);
    // A marker behind the item. Reading 77 after the exception shows that the reader stands
    // exactly at the item's end, so a list loader can drop this state and go on with the next.
    StreamWriteVarInt(writer, 77);
    TStreamReader reader(writer.Data());
    EXPECT_THROW(LoadItem(ClassOf<TOrderItem>(), reader), EItemSkipped);
    EXPECT_EQ(StreamReadVarInt(reader), 77);
}

}  // namespace
}  // namespace ruvo
