/*
 * These tests pin the binary format of the property stream from the single encodings up to a whole
 * item. Values go through TStreamWriter into a byte string, a TStreamReader takes them out again,
 * and many tests also require that no byte is left over. The item tests share one filled object
 * and one fixed array of its bytes, so any change to the order or width of a property shows there.
 * The number tests compare bit patterns rather than values, and where long double is the x87
 * format the processor's own conversions serve as the reference.
 */
#include "model/stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model/types.h"

namespace ruvo {
namespace {

using Bytes = std::vector<uint8_t>;

// Going through uint8_t makes a byte such as 0xC0 compare equal to the same number in the expected
// arrays, whether or not char is signed on the platform.
Bytes ToBytes(const std::string& data) { return Bytes(data.begin(), data.end()); }

std::string FromBytes(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An item with a property of every kind, declared out of name order, and extra data.
class TSampleItem : public TStreamable {
public:
    RUVO_STREAMABLE(TSampleItem)

    bool Active = false;
    double Amount = 0;
    char Code = ' ';
    int32_t CodePage = 0;
    int32_t Count = 0;
    uint32_t Flags = 0;
    std::string Name;
    int64_t Serial = 0;
    TOrderStatus Status = osIllegal;
    std::vector<std::string> Children;  // extra data

    double GetTick() const { return tick_; }
    void SetTick(double value) { tick_ = value; }

    // The list is built once, on the first call. Its declaration order is deliberately not the
    // stream order: TPropList sorts by name, so Active comes first in the bytes although Serial is
    // declared first. The names given here decide the place, not the C++ member names, which is
    // why Count sorts as "count" and the accessor pair sorts as "tick".
    static const TPropList& PublishedProperties() {
        static const TPropList list{
            Field<&TSampleItem::Serial>("Serial"),
            Field<&TSampleItem::Name>("Name"),
            Field<&TSampleItem::Active>("Active"),
            Property<&TSampleItem::GetTick, &TSampleItem::SetTick>("tick"),
            Field<&TSampleItem::Amount>("Amount"),
            Field<&TSampleItem::CodePage>("CodePage"),
            Field<&TSampleItem::Code>("Code"),
            Unstreamed("Children"),
            Field<&TSampleItem::Flags>("Flags", TPropKind::Set),
            Field<&TSampleItem::Status>("Status"),
            Field<&TSampleItem::Count>("count"),
        };
        return list;
    }

    // Children is listed as unstreamed, so nothing stands for it between Amount and Code; its
    // contents travel only through this pair of methods, after the last property. The format is a
    // count followed by that many texts, and LoadExtra must read exactly what is written here or
    // the reader ends up at the wrong position.
    void SaveExtra(TStreamWriter& stream) const override {
        StreamWriteVarInt(stream, static_cast<int32_t>(Children.size()));
        for (const std::string& child : Children) StreamWriteText(stream, child);
    }
    void LoadExtra(TStreamReader& stream) override {
        // Clearing first makes a load replace the list instead of adding to it. A count of zero or
        // below then leaves it empty, because the loop runs only while n is positive.
        Children.clear();
        for (int32_t n = StreamReadVarInt(stream); n > 0; --n) Children.push_back(StreamReadText(stream));
    }

private:
    double tick_ = 0;
};

// Each value differs from the member's default, so a property that is not streamed or not cloned
// fails the comparison. CodePage 300 and Count -65 are chosen to need two bytes each in the
// variable-length form, one positive and one negative.
TSampleItem FilledSample() {
    TSampleItem item;
    item.Active = true;
    item.Amount = 1.5;
    item.Code = 'Z';
    item.CodePage = 300;
    item.Count = -65;
    item.Flags = 5;
    item.Name = "AB";
    item.Serial = 0x0102030405060708;
    item.Status = osFilled;
    item.SetTick(0.25);
    item.Children = {"x"};
    return item;
}

// The expected stream of FilledSample, 42 bytes in sorted property order. The 32-bit integers are
// variable-length, the 64-bit Serial is eight fixed bytes with the lowest first, and a double
// takes ten bytes. There are no names or tags between the values, so a property that is added,
// renamed into another place or given another width moves everything after it.
const Bytes kSampleBytes = {
    0x01,                                                        // Active
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xFF, 0x3F,  // Amount 1.5
    0x5A,                                                        // Code
    0xAC, 0x04,                                                  // CodePage 300
    0xC0, 0x01,                                                  // count -65
    0x05,                                                        // Flags
    0x02, 'A', 'B',                                              // Name
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,              // Serial
    0x0A,                                                        // Status osFilled
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFD, 0x3F,  // tick 0.25
    0x01, 0x01, 'x',                                             // extra: one child
};

void ExpectSameItem(const TSampleItem& a, const TSampleItem& b) {
    EXPECT_EQ(a.Active, b.Active);
    // Comparing bits tells 0.0 from -0.0, which a plain comparison of doubles calls equal.
    EXPECT_EQ(std::bit_cast<uint64_t>(a.Amount), std::bit_cast<uint64_t>(b.Amount));
    EXPECT_EQ(a.Code, b.Code);
    EXPECT_EQ(a.CodePage, b.CodePage);
    EXPECT_EQ(a.Count, b.Count);
    EXPECT_EQ(a.Flags, b.Flags);
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Serial, b.Serial);
    EXPECT_EQ(a.Status, b.Status);
    EXPECT_EQ(a.GetTick(), b.GetTick());
    EXPECT_EQ(a.Children, b.Children);
}

TEST(PropertyStream, ItemWritesGoldenBytes) {
    TStreamWriter writer;
    SaveItem(FilledSample(), writer);
    EXPECT_EQ(ToBytes(writer.Data()), kSampleBytes);
}

TEST(PropertyStream, ItemReadsBackFromGoldenBytes) {
    const std::string data = FromBytes(kSampleBytes);
    TStreamReader reader(data);
    std::unique_ptr<TStreamable> loaded = LoadItem(ClassOf<TSampleItem>(), reader);
    // Zero bytes remaining shows that the properties and the extra data together consumed exactly
    // what the writer produced.
    EXPECT_EQ(reader.Remaining(), 0u);
    ExpectSameItem(*static_cast<TSampleItem*>(loaded.get()), FilledSample());
}

TEST(PropertyStream, EveryCutOfAnItemIsAnUnexpectedEnd) {
    // The cut stops one short of the full length, so each proper prefix is tried, the empty one
    // included. Cuts fall inside numbers, between properties and inside the extra data; a cut
    // after 39 bytes, for example, has every property but no child count.
    for (std::size_t cut = 0; cut < kSampleBytes.size(); ++cut) {
        const std::string data = FromBytes(Bytes(kSampleBytes.begin(), kSampleBytes.begin() + cut));
        TStreamReader reader(data);
        try {
            LoadItem(ClassOf<TSampleItem>(), reader);
            ADD_FAILURE() << "no failure for a cut after " << cut << " bytes";
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.what(), "Unexpected end of stream") << cut;
            EXPECT_STREQ(e.ClassName(), "EStreamError");
        }
    }
}

TEST(PropertyStream, OrdinalThatDoesNotFitItsTypeIsRefused) {
    Bytes bytes = kSampleBytes;
    // Status is one byte wide: 256 (80 04) cannot be one of its values.
    const std::size_t status = 28;
    // The offset is the sum of what precedes Status: Active 1, Amount 10, Code 1, CodePage 2,
    // count 2, Flags 1, Name 3 and Serial 8 make 28. The assertion stops the test if the layout
    // has moved, before a wrong byte is patched.
    ASSERT_EQ(bytes[status], 0x0A);
    bytes[status] = 0x80;
    // The value grows from one byte to two, so the second is inserted rather than written over the
    // first byte of tick. The stream stays well formed, and only the size of the ordinal can be
    // the reason for the refusal.
    bytes.insert(bytes.begin() + status + 1, 0x04);
    const std::string data = FromBytes(bytes);
    TStreamReader reader(data);
    try {
        LoadItem(ClassOf<TSampleItem>(), reader);
        ADD_FAILURE() << "an ordinal of 256 was accepted";
    } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "Invalid value 256 for property Status");
    }
}

// The comparison includes Children, so a clone has to carry the extra data as well as the
// published properties. Different buffers and the later change to one copy show that the list is
// duplicated, not shared.
TEST(PropertyStream, CloneEqualsItsSourceAndSharesNothing) {
    const TSampleItem source = FilledSample();
    std::unique_ptr<TSampleItem> copy = CloneObject(source);
    ASSERT_NE(copy, nullptr);
    ExpectSameItem(*copy, source);
    ASSERT_EQ(copy->Children.size(), 1u);
    EXPECT_NE(copy->Children.data(), source.Children.data());
    copy->Children[0] = "changed";
    EXPECT_EQ(source.Children[0], "x");
}

// The order decides where each property lies in a stream, so a change in the comparison would make
// existing streams unreadable. Case is ignored and a name precedes its own extensions: "Currency"
// comes before "currencyCode", which a plain byte comparison would put last, after "VTSList".
TEST(PropertyOrder, NamesSortWithoutCaseAndPrefixFirst) {
    auto orderOf = [](const TPropList& list) {
        std::vector<std::string> names;
        for (const TPropInfo& info : list.Items()) names.emplace_back(info.name);
        return names;
    };
    const TPropList exchange{
        Unstreamed("TicketType"),  Unstreamed("RFQT"),       Unstreamed("Name"),
        Unstreamed("EnableBlock"), Unstreamed("Decimals"),   Unstreamed("StrategyCreator"),
        Unstreamed("EnableAA"),    Unstreamed("RFQA"),       Unstreamed("AmendEnabled"),
        Unstreamed("EnableCross"), Unstreamed("QueryEnabled"), Unstreamed("CustomDecimal"),
        Unstreamed("EnableBasis"),
    };
    EXPECT_EQ(orderOf(exchange),
              (std::vector<std::string>{"AmendEnabled", "CustomDecimal", "Decimals", "EnableAA",
                                        "EnableBasis", "EnableBlock", "EnableCross", "Name",
                                        "QueryEnabled", "RFQA", "RFQT", "StrategyCreator",
                                        "TicketType"}));
    const TPropList commodity{
        Unstreamed("VTSList"), Unstreamed("TicksPerPoint"), Unstreamed("TickSize"),
        Unstreamed("OnePoint"), Unstreamed("Name"), Unstreamed("MarketSubscriptionCount"),
        Unstreamed("Group"), Unstreamed("ExchangeName"), Unstreamed("Currency"),
    };
    EXPECT_EQ(orderOf(commodity),
              (std::vector<std::string>{"Currency", "ExchangeName", "Group",
                                        "MarketSubscriptionCount", "Name", "OnePoint", "TickSize",
                                        "TicksPerPoint", "VTSList"}));
    // An inherited list merges into the same order.
    const TPropList derived(commodity, {Unstreamed("Legs"), Unstreamed("currencyCode")});
    EXPECT_EQ(orderOf(derived)[1], "currencyCode");
    EXPECT_EQ(orderOf(derived)[4], "Legs");
    // Names the order cannot tell apart are a programming error.
    EXPECT_THROW(TPropList({Unstreamed("Name"), Unstreamed("NAME")}), std::logic_error);
}

// The first byte holds six value bits, with 0x40 as the sign and 0x80 saying that more follows;
// each later byte adds seven bits, lowest first. So 300 gives its low six bits 0x2C with 0x80
// added, 0xAC, and then 300 >> 6 = 4. A negative number is stored as its complement under the sign
// bit: -65 becomes 64, hence 0xC0 0x01, and -1 becomes 0, hence 0x40.
TEST(VarInt, EncodesThePublishedExamples) {
    struct Case {
        int32_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {63, {0x3F}},
        {64, {0x80, 0x01}},
        {300, {0xAC, 0x04}},
        {-1, {0x40}},
        {-64, {0x7F}},
        {-65, {0xC0, 0x01}},
        {2147483647, {0xBF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {-2147483647 - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {1515870813, {0x9D, 0xE9, 0xD2, 0xA5, 0x0B}},
    };
    for (const Case& c : cases) {
        TStreamWriter writer;
        StreamWriteVarInt(writer, c.value);
        EXPECT_EQ(ToBytes(writer.Data()), c.bytes) << c.value;
        TStreamReader reader(writer.Data());
        EXPECT_EQ(StreamReadVarInt(reader), c.value);
        EXPECT_EQ(reader.Remaining(), 0u);
    }
}

TEST(VarInt, RoundTripsAcrossEveryByteBoundary) {
    std::vector<int32_t> values;
    // An encoding grows by a byte when the value no longer fits 6, 13, 20 or 27 bits: 63 takes one
    // byte and 64 takes two. Since negatives are stored as complements, their boundary lies one
    // further out, at -64 and -65, which is why ~v is tried beside -v.
    for (int bits : {6, 13, 20, 27}) {
        const int32_t edge = int32_t{1} << bits;
        for (int32_t v : {edge - 1, edge, edge + 1}) {
            values.push_back(v);
            values.push_back(-v);
            values.push_back(~v);
        }
    }
    values.push_back(std::numeric_limits<int32_t>::max());
    values.push_back(std::numeric_limits<int32_t>::min());
    for (int32_t v : values) {
        TStreamWriter writer;
        StreamWriteVarInt(writer, v);
        TStreamReader reader(writer.Data());
        EXPECT_EQ(StreamReadVarInt(reader), v);
        EXPECT_EQ(reader.Remaining(), 0u) << v;
    }
}

TEST(VarInt, RefusesTruncatedAndOverlongForms) {
    struct Case {
        Bytes bytes;
        const char* message;
    };
    // Five bytes offer 6 + 4 * 7 = 34 bits, but an int32_t needs only 31 beside its sign, so the
    // fifth byte may use its low four bits. 0x10 there sets one bit too many, and 0x8F asks for a
    // sixth byte. The shorter inputs end while the last byte still announces another, which counts
    // as a missing end and not as a bad number.
    const Case cases[] = {
        {{}, "Unexpected end of stream"},
        {{0x80}, "Unexpected end of stream"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "Unexpected end of stream"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x10}, "Invalid variable-length integer"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x01}, "Invalid variable-length integer"},
    };
    for (const Case& c : cases) {
        const std::string data = FromBytes(c.bytes);
        TStreamReader reader(data);
        try {
            StreamReadVarInt(reader);
            ADD_FAILURE() << "accepted " << c.bytes.size() << " bytes";
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Texts, RoundTripEmptyAndLongTexts) {
    const std::string long255(255, 'q');
    // The last text holds a zero byte in the middle and needs its explicit length of 4, since
    // construction from a plain literal would stop at the zero. It shows that texts are bounded by
    // their length prefix and not by a terminator.
    for (const std::string& text : {std::string(), std::string("A"), long255, std::string("\x01\xFF\0x", 4)}) {
        TStreamWriter writer;
        StreamWriteText(writer, text);
        TStreamReader reader(writer.Data());
        EXPECT_EQ(StreamReadText(reader), text);
        EXPECT_EQ(reader.Remaining(), 0u);
    }
    TStreamWriter writer;
    StreamWriteText(writer, long255);
    // The length is a variable-length integer: 255 is 3 * 64 + 63, so the first byte is 63 with
    // the continuation bit, 0xBF, and the second is 3.
    EXPECT_EQ(static_cast<uint8_t>(writer.Data()[0]), 0xBF);
    EXPECT_EQ(static_cast<uint8_t>(writer.Data()[1]), 0x03);
    TStreamWriter date;
    StreamWriteText(date, "20240315");
    EXPECT_EQ(ToBytes(date.Data()), (Bytes{0x08, '2', '0', '2', '4', '0', '3', '1', '5'}));
}

TEST(Texts, EveryShortLengthIsWrittenWholeAfterTheOneBefore) {
    // One writer, texts of every length up to past the small copies, each of its own
    // bytes: a copy too short, too long or misplaced shows in the bytes that follow.
    TStreamWriter writer;
    std::string expected;
    // Lengths up to 40 stay below 64, so each prefix is a single byte equal to the length. The
    // contents start at length * 7 + 1 and count up: length 1 gives 0x08, length 2 gives 0x0F
    // 0x10. For the longest texts the sum passes 255 and the cast keeps its low byte.
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(length * 7 + i + 1));
        StreamWriteText(writer, text);
        expected.push_back(static_cast<char>(length));
        expected += text;
    }
    EXPECT_EQ(ToBytes(writer.Data()), ToBytes(expected));
}

TEST(Texts, NegativeLengthIsEmptyAndLengthPastTheEndFails) {
    // 0x40 decodes to -1. The text is then empty and only the prefix is consumed, so the 'x' is
    // still unread at position 1.
    const std::string negative = FromBytes({0x40, 'x'});
    TStreamReader reader(negative);
    EXPECT_EQ(StreamReadText(reader), "");
    EXPECT_EQ(reader.Position(), 1u);
    // A length of two billion with two bytes behind it: refused before anything is allocated.
    const std::string huge = FromBytes({0xBF, 0xFF, 0xFF, 0xFF, 0x07, 'a', 'b'});
    TStreamReader hugeReader(huge);
    EXPECT_THROW(StreamReadText(hugeReader), EStreamError);
}

// The expected count is the smallest of three: the length of the zero run, the limit and the bytes
// left. The cases place the end of the run before, on and after an eight-byte boundary and also
// start off a boundary, where a scan by words could count too many or too few.
TEST(Reader, SkipsRunsOfZeroBytesUpToTheLimitAndTheEnd) {
    struct Case {
        const char* what;
        Bytes data;
        std::size_t from, most;
        std::size_t skipped;  // and the position is from + skipped
    };
    const Bytes twenty(20, 0);
    Bytes zerosThenOne(19, 0);
    zerosThenOne.push_back(0x05);
    const Case cases[] = {
        {"nothing to skip", {0x01, 0x00}, 0, 80, 0},
        {"a run shorter than a word", {0x00, 0x00, 0x00, 0x07, 0x00}, 0, 80, 3},
        {"a run ending in the second word", zerosThenOne, 0, 80, 19},
        {"a run ending at the last byte of a word", {0, 0, 0, 0, 0, 0, 0, 0x09, 0}, 0, 80, 7},
        {"a run from inside the data", zerosThenOne, 5, 80, 14},
        {"all zero to the end", twenty, 0, 80, 20},
        {"all zero, limited", twenty, 0, 13, 13},
        {"limited to a word", twenty, 3, 8, 8},
        {"limited to none", twenty, 0, 0, 0},
        {"at the end", twenty, 20, 80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = FromBytes(c.data);
        TStreamReader reader(data);
        // This only moves the reader to the starting offset; the view it returns is not needed.
        reader.ReadView(c.from);
        EXPECT_EQ(reader.SkipZeroBytes(c.most), c.skipped);
        EXPECT_EQ(reader.Position(), c.from + c.skipped);
        // What follows is read from where the run ended.
        if (reader.Remaining() > 0) {
            EXPECT_EQ(reader.ReadByte(), c.data[c.from + c.skipped]);
        }
    }
}

// This checks the width and the value, including both extremes. The byte order itself is pinned by
// the Serial bytes in kSampleBytes.
TEST(Int64, LittleEndianRoundTrip) {
    for (int64_t v : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max(), int64_t{0x1122334455667788}}) {
        TStreamWriter writer;
        StreamWriteInt64(writer, v);
        ASSERT_EQ(writer.Data().size(), 8u);
        TStreamReader reader(writer.Data());
        EXPECT_EQ(StreamReadInt64(reader), v);
    }
}

// The ten bytes are a 64-bit mantissa, lowest byte first, then a 15-bit exponent biased by 16383
// with the sign on top. Unlike in a double, the leading one of the mantissa is stored: 1.5 is
// binary 1.1, so its top byte is 0xC0 and its exponent 0x3FFF. For 2^-1074 the exponent is 16383 -
// 1074 = 15309, or 0x3BCD.
TEST(Extended, EncodesPublishedAndEdgeValues) {
    struct Case {
        double value;
        TExtended bytes;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1.5, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F}},
        {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {1.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
        {-2.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
        {inf, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
        {-inf, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}},
        // The smallest subnormal double, 2^-1074, is a normal extended value.
        {std::numeric_limits<double>::denorm_min(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DoubleToExtended(c.value), c.bytes) << c.value;
        const double back = ExtendedToDouble(c.bytes);
        EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(c.value)) << c.value;
    }
}

TEST(Extended, TheReaderAgreesWithTheConversionOnEveryZeroMantissa) {
    // The reader answers a zero mantissa itself: whatever the sign and exponent, its
    // number has the conversion's bits (a NaN for the highest exponent).
    for (const uint32_t top : {0x0000u, 0x8000u, 0x0001u, 0x3FFFu, 0xBFFFu, 0x7FFEu, 0x7FFFu, 0xFFFFu, 0x00FFu,
                               0x7F00u}) {
        TExtended bytes{};
        bytes[8] = static_cast<uint8_t>(top & 0xFF);
        bytes[9] = static_cast<uint8_t>(top >> 8);
        const std::string data(bytes.begin(), bytes.end());
        TStreamReader reader(data);
        const double read = StreamReadExtended(reader), converted = ExtendedToDouble(bytes);
        EXPECT_EQ(reader.Remaining(), 0u);
        // NaNs are matched by kind only, as their bits may differ between the two paths.
        if (std::isnan(converted)) {
            EXPECT_TRUE(std::isnan(read)) << std::hex << top;
        } else {
            EXPECT_EQ(std::bit_cast<uint64_t>(read), std::bit_cast<uint64_t>(converted)) << std::hex << top;
        }
    }
}

// The wider mantissa and exponent hold each finite double without rounding, subnormals included,
// so the way back has to restore the same bits.
TEST(Extended, RoundTripsDoublesExactly) {
    const double values[] = {
        3.141592653589793, -97.16, 1e300, -1e-300, std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min() / 3, 4.9e-322, 2.2250738585072009e-308,
        123456789.123456789, std::numeric_limits<double>::epsilon(),
    };
    for (double v : values) {
        TStreamWriter writer;
        StreamWriteExtended(writer, v);
        ASSERT_EQ(writer.Data().size(), 10u);
        TStreamReader reader(writer.Data());
        EXPECT_EQ(std::bit_cast<uint64_t>(StreamReadExtended(reader)), std::bit_cast<uint64_t>(v)) << v;
    }
    TStreamWriter nan;
    StreamWriteExtended(nan, std::numeric_limits<double>::quiet_NaN());
    TStreamReader nanReader(nan.Data());
    EXPECT_TRUE(std::isnan(StreamReadExtended(nanReader)));
}

TEST(Extended, TheWriterGivesTheConversionsBytesOneNumberAfterAnother) {
    // Normal numbers and zeros are written from their bits, the others through the
    // conversion: every kind, one after the other in one writer, so that a number
    // written wrong or in the wrong place shows.
    std::mt19937_64 random(20261227);
    std::vector<double> values = {0.0, -0.0, 1.5, -2.0, std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (int i = 0; i < 5000; ++i) values.push_back(std::bit_cast<double>(random()));
    // The mask keeps the sign and the 52 fraction bits and clears the exponent, which yields
    // subnormals. Among the fully random patterns above only about one in 2048 has a zero
    // exponent, too few to exercise that path well.
    for (int i = 0; i < 500; ++i) values.push_back(std::bit_cast<double>(random() & 0x800FFFFFFFFFFFFFull));
    TStreamWriter writer;
    std::string expected;
    for (const double value : values) {
        StreamWriteExtended(writer, value);
        const TExtended bytes = DoubleToExtended(value);
        expected.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // Equal sizes are required first because the loop below cuts ten bytes from both strings at
    // each step. Since each number takes exactly ten, at / 10 is the index of the value that
    // failed.
    ASSERT_EQ(writer.Data().size(), expected.size());
    for (std::size_t at = 0; at < expected.size(); at += 10) {
        ASSERT_EQ(writer.Data().substr(at, 10), expected.substr(at, 10)) << values[at / 10];
    }
}

// The x87 format is this machine's long double: the hardware conversions are the
// reference for ours, rounding and subnormals included.
TEST(Extended, AgreesWithTheHardwareConversions) {
    // A 64-bit mantissa identifies the x87 format. Outside a template, if constexpr still compiles
    // both branches, so the code below must stay valid on platforms where it never runs.
    if constexpr (std::numeric_limits<long double>::digits != 64) {
        GTEST_SKIP() << "long double is not the x87 extended format here";
    } else {
        std::mt19937_64 random(20240315);
        auto hardwareBytes = [](long double v) {
            TExtended bytes;
            // A long double usually occupies 12 or 16 bytes in memory, but only the first ten
            // carry the value; the rest is padding and must stay out of the comparison.
            std::memcpy(bytes.data(), &v, bytes.size());
            return bytes;
        };
        for (int i = 0; i < 20000; ++i) {
            const double d = std::bit_cast<double>(random());
            if (std::isnan(d)) continue;
            EXPECT_EQ(DoubleToExtended(d), hardwareBytes(static_cast<long double>(d))) << d;
        }
        for (int i = 0; i < 50000; ++i) {
            TExtended bytes;
            uint64_t mantissa = random();
            // Exponents around the double range (rounding into subnormals and to
            // infinity), the far ends, and exact halfway cases.
            const int pick = i % 4;
            // The four ranges are any exponent at all; 2^-1100 to 2^1099, past both ends of the
            // double range; 2^-1080 to 2^-1011, around the subnormals and the point where results
            // vanish to zero; and 2^-1022 to 2^1023, exactly the normal doubles.
            uint32_t exponent = pick == 0   ? static_cast<uint32_t>(random() % 0x8000)
                                : pick == 1 ? static_cast<uint32_t>(16383 - 1100 + random() % 2200)
                                : pick == 2 ? static_cast<uint32_t>(16383 - 1080 + random() % 70)
                                            : static_cast<uint32_t>(16383 - 1022 + random() % 2046);
            // A double keeps 53 of the 64 mantissa bits, so 11 are dropped. Setting those to
            // 0x400, half of 0x800, puts the number exactly between two doubles, where rounding
            // goes to the even neighbour: down if bit 11 is clear, up if it is set.
            if (pick == 3) mantissa = (mantissa & ~uint64_t{0x7FF}) | 0x400;
            // Normal extended numbers need their leading one stored, and the hardware treats a
            // pattern without it as invalid. Exponent 0 and the highest exponent keep the random
            // bit, since zeros, subnormals, infinities and NaNs live there.
            if (exponent != 0 && exponent != 0x7FFF) mantissa |= uint64_t{1} << 63;
            std::memcpy(bytes.data(), &mantissa, 8);
            const uint32_t top = exponent | (random() & 1 ? 0x8000u : 0u);
            bytes[8] = static_cast<uint8_t>(top);
            bytes[9] = static_cast<uint8_t>(top >> 8);
            long double hardware;
            // Clearing the whole object first gives the padding beyond the ten copied bytes a
            // defined content.
            std::memset(&hardware, 0, sizeof hardware);
            std::memcpy(&hardware, bytes.data(), bytes.size());
            const double expected = static_cast<double>(hardware);
            const double ours = ExtendedToDouble(bytes);
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(ours));
            } else {
                // Comparing bits also checks the sign of results that round to zero.
                EXPECT_EQ(std::bit_cast<uint64_t>(ours), std::bit_cast<uint64_t>(expected))
                    << "exponent " << exponent << " mantissa " << mantissa;
            }
        }
    }
}

}  // namespace
}  // namespace ruvo
