/*
 * Checks how numbers are written as text, read back from it and rounded. Most tests walk a table
 * of literal cases chosen at limits of digits, range or ties. The price formatter is instead
 * compared with FormatGeneral over fixed and random values, so the table for FormatGeneral vouches
 * for both.
 */
#include "platform/numtext.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace ruvo::platform {
namespace {

TEST(FormatGeneral, WritesUpToFifteenSignificantDigits) {
    struct Case {
        double value;
        const char* text;
    };
    // Fifteen digits hide binary noise: 0.1 + 0.2 is written 0.3, and 0.9999999999999999 carries
    // to 1. A sixteenth whole digit brings in the exponent form, rounded to 1.23456789012346E15.
    // Small values change over between 0.0001 and 1E-5. Negative zero loses its sign.
    const Case cases[] = {
        {97.16, "97.16"},
        {0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.3"},
        {100, "100"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e20, "1E20"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {2.0 / 3.0, "0.666666666666667"},
        {0.9999999999999999, "1"},
        {99.999999999999999, "100"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatGeneral(c.value), c.text) << c.text;
}

// The price records' formatter against the general one: the same text for every value,
// those of 16 and 17 shortest digits, the layout's edges and prices as feeds send them.
TEST(FormatGeneralInto, WritesWhatFormatGeneralWrites) {
    // Includes the smallest and largest doubles as well as infinity and NaN, which the random part
    // filters out.
    std::vector<double> values = {97.16, 0, -0.0, 1, -2.5, 0.1 + 0.2, 100, 123456789012345.0, 1234567890123456.0,
                                  1e20, 0.0001, 0.00001, 1.5e-7, 2.0 / 3.0, 0.9999999999999999, 1e15, 1e16, 9.5e15,
                                  0.001, 0.000999, 1.005, 12.345678, -7.00009, 5e-324, 1.7976931348623157e308,
                                  std::numeric_limits<double>::infinity(), std::nan(""), 123456789012345.6,
                                  -0.00012345678901234};
    std::mt19937_64 random(42);
    for (int i = 0; i < 20000; ++i) {
        // Any 64 bits taken as a double reach every exponent, far beyond the range of prices. The
        // seed is fixed, so each run tests the same values.
        const double bits = std::bit_cast<double>(random());
        if (std::isfinite(bits)) values.push_back(bits);
        // A price of 0 to 6 decimals and up to 7 whole digits, of either sign.
        const int decimals = static_cast<int>(random() % 7);
        // A whole number below 10^13 is divided by 10^6 to 10^12, so the results range from below
        // ten million down to below ten.
        const double price = static_cast<double>(random() % 10'000'000'000'000ULL) / std::pow(10.0, decimals + 6);
        values.push_back(random() % 2 == 0 ? price : -price);
    }
    for (const double value : values) {
        char text[kGeneralTextSize];
        const std::size_t n = FormatGeneralInto(value, text);
        // The text is built from the returned length, so no closing zero byte is relied on. A
        // failure prints the value in hex, which shows the double exactly.
        ASSERT_EQ(std::string(text, n), FormatGeneral(value)) << std::hexfloat << value;
    }
}

TEST(FormatFixed, RoundsHalfAwayFromZeroOnDecimalDigits) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // Rounding follows the value the double really holds. 0.125 is an exact tie and goes up to
    // 0.13, but 2.675 and 1.005 are stored slightly below the tie and go down. 0.005 is stored
    // slightly above and goes up. A negative value that rounds to zero is written without its
    // minus.
    const Case cases[] = {
        {97.16, 2, "97.16"},   {0.125, 2, "0.13"},  {-0.125, 2, "-0.13"}, {2.675, 2, "2.67"},
        {1.005, 2, "1.00"},    {0, 2, "0.00"},      {0.004, 2, "0.00"},   {0.005, 2, "0.01"},
        {9.995, 2, "9.99"},    {9.9951, 2, "10.00"}, {12345, 0, "12345"}, {12.5, 0, "13"},
        {-0.001, 2, "0.00"},   {1e6, 3, "1000000.000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
    }
}

TEST(TryReadFloat, AcceptsDecimalTextOnly) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // One digit on either side of the point is enough, but a lone point, sign or open exponent is
    // refused. So are blanks, commas, hex and the words for infinity and NaN. 1e999 is refused
    // because it overflows a double.
    const Case cases[] = {
        {"12.5", true, 12.5},  {"-3", true, -3},    {"+4.25", true, 4.25}, {".5", true, 0.5},
        {"5.", true, 5},       {"1e3", true, 1000}, {"2E-2", true, 0.02},  {"1e+2", true, 100},
        {"", false, 0},        {"-", false, 0},     {".", false, 0},       {"1e", false, 0},
        {" 1", false, 0},      {"1 ", false, 0},    {"1,5", false, 0},     {"inf", false, 0},
        {"nan", false, 0},     {"0x10", false, 0},  {"1e999", false, 0},   {"--1", false, 0},
        {"infinity", false, 0}, {"1.2.3", false, 0},
    };
    for (const Case& c : cases) {
        double value = -999;
        EXPECT_EQ(TryReadFloat(c.text, value), c.ok) << c.text;
        // The value is compared only after a success; what a refusal leaves in it is not tested.
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

TEST(TryReadInt32, AcceptsDecimalDigitsWithinRange) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // The whole int32 range is read, including -2147483648, whose digits without the minus are one
    // too many and refused.
    const Case cases[] = {
        {"42", true, 42},
        {"-42", true, -42},
        {"+7", true, 7},
        {"2147483647", true, std::numeric_limits<int32_t>::max()},
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"2147483648", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"4a", false, 0},
        {"$FF", false, 0},
        {"0x1F", false, 0},
        {"1.0", false, 0},
        {" 1", false, 0},
    };
    for (const Case& c : cases) {
        int32_t value = -999;
        EXPECT_EQ(TryReadInt32(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        int64_t rounded;
    };
    // Only exact ties look at the neighbour: 2.5 goes to 2, while 2.5001 goes to 3. Negative ties
    // mirror the positive ones, so -1.5 and -2.5 both give -2.
    const Case cases[] = {{0.5, 0},  {1.5, 2},   {2.5, 2},  {-0.5, 0}, {-1.5, -2},
                          {-2.5, -2}, {2.4999, 2}, {2.5001, 3}, {-2.6, -3}, {7, 7}};
    for (const Case& c : cases) EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << c.value;
    EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
    // A value too large for int64 gives the largest int64, while NaN gives 0.
    EXPECT_EQ(RoundHalfEven(1e300), std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace ruvo::platform
