/*
 * Checks the number readers, price conversions, time shift and record helpers, mostly with tables
 * of literal cases. The trailing minus readers get a second check: their fast paths must agree
 * with the general readers on hand-picked edges, on all short texts over a small alphabet and on
 * random price fields. Both random and exhaustive texts go through ExpectSameAsGeneral, which also
 * tries each text that fits as a field inside a larger block.
 */
#include "model/utils.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "model/errors.h"
#include "platform/clock.h"

namespace ruvo {
namespace {

TEST(TrailingMinusReaders, ReadHostNumbers) {
    struct Case {
        const char* text;
        int32_t asInt;
        double asFloat;
    };
    // Both readers get -1 as the default, so -1 marks a refusal. Some texts suit only one of them:
    // 12.5- is -12.5 as a float but no integer. The integer reader also refuses 2147483648-,
    // although the value with its sign would fit.
    const Case cases[] = {
        {" 42- ", -42, -42},   {"42", 42, 42},       {"-42", -42, -42},   {"4x", -1, -1},
        {"-", -1, -1},         {"", -1, -1},         {"   ", -1, -1},      {"12.5-", -1, -12.5},
        {"\t7\r\n", 7, 7},     {"1e2", -1, 100},     {"--5", -1, -1},     {"5--", -1, -1},
        {"inf", -1, -1},       {"nan-", -1, -1},     {"$10", -1, -1},     {"2147483648-", -1, -2147483648.0},
        {"2147483648", -1, 2147483648.0}, {"2147483647-", -2147483647, -2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StrToIntTrailingMinus(c.text, -1), c.asInt) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(StrToFloatTrailingMinus(c.text, -1), c.asFloat) << '"' << c.text << '"';
    }
}

// The one-pass reader of plain fields must give bit for bit what the general
// readers give: the same double (sign of zero included) and the same integer or default.
// The field readers must give the same for the text as a field, whatever bytes
// stand behind it in the block.
void ExpectSameAsGeneral(std::string_view text) {
    const double fast = StrToFloatTrailingMinus(text, -7.25), general = StrToFloatTrailingMinusGeneral(text, -7.25);
    // Compared as bits, since == would take -0.0 and 0.0 for equal.
    EXPECT_EQ(std::bit_cast<uint64_t>(fast), std::bit_cast<uint64_t>(general)) << '"' << text << '"';
    const int32_t generalInt = StrToIntTrailingMinusGeneral(text, -7);
    EXPECT_EQ(StrToIntTrailingMinus(text, -7), generalInt) << '"' << text << '"';
    // Longer text does not fit the width of a field, so only the string readers are compared for
    // it.
    if (text.size() > detail::kFieldReadWidth) return;
    // Bytes that would change the result if a reader took them in: 12 followed by a 9 would become
    // 129, and followed by a minus it would turn negative.
    for (const char behind : {'9', '-', ' ', '.', '\0'}) {
        // Twice the field width, so a read of the full width stays inside the array and meets
        // known filler behind the text.
        std::array<char, 2 * detail::kFieldReadWidth> block;
        block.fill(behind);
        std::memcpy(block.data(), text.data(), text.size());
        const double field = FieldToFloatTrailingMinus(block.data(), text.size(), -7.25);
        EXPECT_EQ(std::bit_cast<uint64_t>(field), std::bit_cast<uint64_t>(general))
            << '"' << text << "\" as a field, '" << behind << "' behind";
        EXPECT_EQ(FieldToIntTrailingMinus(block.data(), text.size(), -7), generalInt)
            << '"' << text << "\" as a field, '" << behind << "' behind";
    }
}

TEST(TrailingMinusReaders, PlainFieldsReadAsTheGeneralReadersDo) {
    // Besides sign and blank mixtures, these sit at limits: the int32 range, 2^53, above which a
    // double no longer holds every integer, and digit counts from 15 to 20. Literals such as the
    // one with byte 1 are split so that the hex escape does not take in the digit after it.
    const char* const edges[] = {
        "0", "-0", "0-", "-0-", "+0-", "+0", ".0", "0.", ".", "-.", "-.5", "5.-", " 18900.5   ", ("\x01" "7\x1f"),
        "00000000012", "000000000.1", "0.000000001", "12345678901", "1234567890.", "9007199254740992",
        "9007199254740993", "90071992547409931", "0.1234567890123456789", "123456789012345678",
        "1234567890123456789", "12345678901234567890", "1.7976931348623157", "2147483647", "2147483648",
        "-2147483648", "-2147483648-", "2147483648-", "-2147483649", "2147483647-", "4294967296", "1e5", "1E-5",
        "1e", "5 5", "5- ", " -5 -", "5--", "--5", "+-5", "-+5", "++5", "1.2.3", "1..2", "0x10", "inf", "nan",
        "\xb9", "5\xb9", "  ", "", "-", "+", "+-", "-+", "0.30000000000000004", "2.675", "0.1", "0.7-",
        "1234567890123456", "123456789012345.", ".123456789012345", "  -12345678.25- ", "9999999999999999",
        "  18915.25 ", "      12345", "12345      ", "-5.-", "5 .5", " 5.5 5", ("\x7f" "5"),
    };
    for (const char* text : edges) ExpectSameAsGeneral(text);

    // Every text of up to five characters over the characters that matter.
    constexpr std::string_view kAlphabet = " -+.0159e";
    std::string text;
    for (std::size_t length = 1; length <= 5; ++length) {
        // One alphabet index for each position, counted up like a number in base 9 with its lowest
        // digit first. Over the five lengths this gives 9 + 81 + 729 + 6561 + 59049 = 66429 texts.
        std::vector<std::size_t> at(length, 0);
        for (;;) {
            text.clear();
            for (std::size_t i : at) text += kAlphabet[i];
            ExpectSameAsGeneral(text);
            // Adds one with carry: for two positions, 8,0 becomes 0,1. After 8,8 both wrap to 0, k
            // reaches the length and this length is done.
            std::size_t k = 0;
            while (k < length && ++at[k] == kAlphabet.size()) at[k++] = 0;
            if (k == length) break;
        }
    }

    // Price-like fields of eleven and sixteen characters: many digits, every position
    // of the point, blanks in front and behind.
    std::mt19937_64 random(84);
    // The generator has a fixed seed, so a failing field comes up again on the next run.
    for (const std::size_t width : {std::size_t{11}, detail::kFieldReadWidth}) {
        for (int i = 0; i < 20000; ++i) {
            const int digits = 1 + static_cast<int>(random() % width);
            // About a third of the fields may start with blanks, at most as many as leave room for
            // the digits: with width 11 and 8 digits, 0 to 3. The added 1 keeps the divisor above
            // zero.
            std::string field(random() % 3 == 0 ? random() % (width - static_cast<std::size_t>(digits) + 1) : 0, ' ');
            if (random() % 8 == 0 && field.size() + static_cast<std::size_t>(digits) < width) field += '-';
            for (int d = 0; d < digits; ++d) field += static_cast<char>('0' + random() % 10);
            // The point may land among the blanks or before the sign, so some fields are no
            // numbers and test that refusals agree as well.
            if (random() % 2 == 0 && field.size() < width) field.insert(random() % (field.size() + 1), 1, '.');
            if (random() % 4 == 0 && field.size() < width) field += '-';
            // Each step above added a character only where there was room, so this pads with
            // blanks and never cuts.
            field.resize(width, ' ');
            ExpectSameAsGeneral(field);
        }
    }
}

TEST(FractionalToDecimal, ConvertsTicksAfterThePoint) {
    struct Case {
        int32_t tpp;
        double price;
        double decimal;
    };
    // The digits after the point count ticks: 99.16 with 32 is 99 + 16/32 = 99.5. With 0, 1 and
    // the powers of ten the price stays as it is. With 800, a last digit of 2, 4 or 6 stands for
    // 2.5, 5 or 7.5, so 99.126 is 99 + 127.5/800, while 0 and 3 are taken as written. A minus
    // applies to the whole price.
    const Case cases[] = {
        {8, 99.3, 99.375},          {32, 99.16, 99.5},          {32, 99.08, 99.25},
        {100, 99.3, 99.3},          {0, 99.3, 99.3},            {1, 99.3, 99.3},
        {10, 5.5, 5.5},             {1000000, 1.25, 1.25},      {800, 99.122, 99 + 122.5 / 800},
        {800, 99.123, 99 + 123.0 / 800}, {800, 99.124, 99 + 125.0 / 800}, {800, 99.126, 99 + 127.5 / 800},
        {800, 99.120, 99 + 120.0 / 800}, {4, 10.3, 10.75},      {32, -1.16, -1.5},
        {800, -99.122, -(99 + 122.5 / 800)},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(FractionalToDecimal(c.tpp, c.price), c.decimal) << c.tpp << " " << c.price;
    }
}

TEST(FractionalPriceDifference, SubtractsDecimalValues) {
    // Both prices are converted before the subtraction: 99.5 - 99.25 = 0.25, not the 0.08 of the
    // written figures.
    EXPECT_DOUBLE_EQ(FractionalPriceDifference(32, 99.16, 99.08), 0.25);
    EXPECT_DOUBLE_EQ(FractionalPriceDifference(100, 99.16, 99.08), 99.16 - 99.08);
    EXPECT_DOUBLE_EQ(FractionalPriceDifference(8, 100.0, 99.4), 0.5);
}

TEST(PriceFromStarString, RoundsTypedPricesToTheNotation) {
    struct Case {
        const char* text;
        int32_t tpp;
        double price;
    };
    // Text from the star on is ignored, and text without a number gives 0. The second value sets
    // the decimals: two for 32 and 100, three for 1000, one for 10, none for 1, 0 or -3. Ties go
    // to the even digit, so 1.25 becomes 1.2 but 1.35 becomes 1.4.
    const Case cases[] = {
        {"101.2345*junk", 32, 101.23}, {"*", 32, 0},    {"7-", 1, -7},     {"", 10, 0},
        {"abc", 10, 0},                {"1.25", 10, 1.2}, {"1.35", 10, 1.4}, {"99.999", 100, 100},
        {"5.5", 0, 6},                 {"4.5", -3, 4},  {"12.3456", 1000, 12.346},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(PriceFromStarString(c.text, c.tpp), c.price) << c.text;
}

TEST(ConvertTime, AppliesTheOffsetOfOneInstant) {
    // The second argument is the local offset in milliseconds, here two hours. Passing true
    // subtracts it and false adds it.
    platform::ManualClock clock(1'700'000'000'000, 2 * 3'600'000);
    platform::SetClock(&clock);
    const double twoHours = 2.0 / 24;
    EXPECT_DOUBLE_EQ(ConvertTime(true, 45000.5), 45000.5 - twoHours);
    EXPECT_DOUBLE_EQ(ConvertTime(false, 45000.5), 45000.5 + twoHours);
    // The clock is a local, so it must be taken out before it goes out of scope.
    platform::SetClock(nullptr);
}

TEST(RecordHelpers, CopyLegsAndClearRecords) {
    std::array<unsigned char, kLegCount * kStrategyLegSize> block{};
    // Every byte of leg i holds i + 1. Leg 15 must therefore read 16 at both ends, which shows the
    // right offset and a copy of full length.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i / kStrategyLegSize + 1);
    std::array<unsigned char, kStrategyLegSize> leg{};
    GetStrategyLeg(15, block.data(), leg.data());
    EXPECT_EQ(leg.front(), 16);
    EXPECT_EQ(leg.back(), 16);
    // An index outside the legs clears the target. It still holds the 16s of the last copy, so
    // zeros can only come from this call.
    GetStrategyLeg(16, block.data(), leg.data());
    EXPECT_EQ(leg, (std::array<unsigned char, kStrategyLegSize>{}));
    GetStrategyLeg(-1, block.data(), leg.data());
    EXPECT_EQ(leg, (std::array<unsigned char, kStrategyLegSize>{}));

    std::array<unsigned char, kLegCount * kPriceLegSize> prices{};
    prices[3 * kPriceLegSize] = 'x';
    std::array<unsigned char, kPriceLegSize> price{};
    // Filled with ones bits, so the zero expected in the second byte must have been copied.
    price.fill(0xff);
    GetPriceLeg(3, prices.data(), price.data());
    EXPECT_EQ(price[0], 'x');
    EXPECT_EQ(price[1], 0);

    unsigned char record[8];
    std::memset(record, 0xaa, sizeof record);
    ClearResultRecord(record, sizeof record);
    EXPECT_EQ(record[7], 0);
    ClearResultRecord(nullptr, 8);  // a bad record address is no failure

    EXPECT_EQ(FillShortString(3, '-'), "---");
    EXPECT_EQ(FillShortString(0, '-'), "");
    EXPECT_EQ(FillShortString(-2, '-'), "");
}

TEST(DateFromYYYYMMDD, ReadsDatesAndRefusesImpossibleOnes) {
    // Days are counted from 30 December 1899. Impossible, short and empty dates throw instead of
    // giving a number.
    EXPECT_DOUBLE_EQ(DateFromYYYYMMDD("20000101"), 36526.0);
    EXPECT_DOUBLE_EQ(DateFromYYYYMMDD("19700101"), 25569.0);
    EXPECT_THROW(DateFromYYYYMMDD("20230229"), EConvertError);
    EXPECT_THROW(DateFromYYYYMMDD("2023"), EConvertError);
    EXPECT_THROW(DateFromYYYYMMDD(""), EConvertError);
}

}  // namespace
}  // namespace ruvo
