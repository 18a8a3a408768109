/*
 * Checks rvPriceStep, which moves a price by a number of ticks, and DecimalFraction, which yields
 * the signed part of a price after the decimal point. Depending on the ticks per point, a step is
 * a plain decimal sum or is counted in fractions of a point. A table pins worked results as text,
 * a sweep of extreme arguments checks that the call returns, and exact comparisons pin when a
 * price comes back unchanged.
 */
#include "model/pricestep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/numtext.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Fifteen significant digits hide the binary noise of a sum, so results can be compared with short
// decimal text.
std::string Text(double value) { return platform::FormatGeneral(value, 15); }

TEST(PriceStep, HandComputedSteps) {
    struct Case {
        double price, tickSize;
        int32_t ticks, ticksPerPoint;
        const char* result;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With 32, 97.16 means 97 16/32, so 20 ticks give 36/32 and carry to 98.04. With 128, a third
    // digit holds quarters of a 32nd: 97.162 is 65/128 past 97, and 3 ticks more make 68/128,
    // written 97.17. The 128 rows move one unit per tick even for tick sizes 7, 0 and -1.
    const Case cases[] = {
        {101.25, 0.01, 3, 100, "101.28"},   {101.25, 0.25, 3, 1, "102"},       {97.16, 0.01, 1, 0, "97.17"},
        {101.25, 0.25, 2, 10, "101.75"},    {101.25, 0.25, -1, 1000, "101"},
        {97.16, 0.01, 20, 32, "98.04"},     {97.16, 0.01, -20, 32, "96.28"},    {97.16, -0.01, 20, 32, "96.28"},
        {-97.16, 0.01, 20, 32, "-96.28"},   {97.40, 0.01, 0, 32, "98.08"},      {97.63, 0.01, 1, 64, "98"},
        {97.3, 0.1, 1, 4, "98"},            {97.16, 0.001, 1, 32, "97.16"},     {97.16, 0.5, 1, 32, "97.16"},
        {97.16, 0, 1, 32, "97.16"},
        {97.162, 0.01, 3, 128, "97.17"},    {97.31, 7, 1, 128, "97.312"},       {97, -1, -1, 128, "96.317"},
        {97.1625, 0, 0, 128, "97.162"},     {97.29, 0, 0, 128, "97.29"},        {97.29, 0, 1, 128, "97.292"},
        {97.57, 0, 0, 128, "98.25"},        {-0.162, 0, 0, 128, "-0.162"},      {-0.162, 0, 1, 128, "-0.16"},
        {97.1225, 0.0025, 1, 800, "97.125"}, {97.3975, 0.0025, 1, 800, "97.4"}, {97, 0.0025, -1, 800, "96.9975"},
        {97.122, 0.0025, 0, 800, "97.1225"}, {-97.1225, 0.0025, 1, 800, "-97.12"},
        {97.1225, 0, 1, 800, "97.1225"},    {10000000, 0.0025, 1, 800, "10000000.0025"},
        {nan, 0.01, 1, 32, "NAN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(rvPriceStep(c.price, c.tickSize, c.ticks, c.ticksPerPoint)), c.result)
            << c.price << " " << c.tickSize << " " << c.ticks << " " << c.ticksPerPoint;
    }
}

// Whatever the arguments, an answer and no trap: prices far outside any notation
// come back unchanged.
TEST(PriceStep, AnyArgumentsGiveAnAnswer) {
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double prices[] = {0, -0.0, 1e300, -1e300, tiny, 5e-5, inf, -inf, 97.16};
    const double ticks[] = {0, 0.01, -0.01, 1e300, tiny, inf, -inf};
    // The smallest int32_t has no positive counterpart, so negating the count in 32 bits would
    // overflow.
    const int32_t counts[] = {0, 1, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
    const int32_t notations[] = {-5, 0, 1, 7, 32, 128, 800, 1000, std::numeric_limits<int32_t>::max()};
    for (const double p : prices) {
        for (const double t : ticks) {
            for (const int32_t n : counts) {
                for (const int32_t tpp : notations) (void)rvPriceStep(p, t, n, tpp);
            }
        }
    }
    EXPECT_EQ(rvPriceStep(1e300, 0.01, 1, 32), 1e300);
    EXPECT_EQ(rvPriceStep(1e300, 0, 1, 128), 1e300);
    EXPECT_EQ(rvPriceStep(97.16, inf, 1, 32), 97.16);
    EXPECT_EQ(rvPriceStep(97.1225, inf, 1, 800), 97.1225);
    // A decimal sum with a tick size that is no number leaves the price as it is.
    for (const int32_t tpp : {0, -3, 1, 100}) {
        EXPECT_EQ(rvPriceStep(97.16, inf, 1, tpp), 97.16) << tpp;
        // Zero times infinity is NaN, so even a step of no ticks must not reach the plain sum.
        EXPECT_EQ(rvPriceStep(97.16, -inf, 0, tpp), 97.16) << tpp;
        EXPECT_EQ(rvPriceStep(97.16, std::numeric_limits<double>::quiet_NaN(), 1, tpp), 97.16) << tpp;
    }
}

TEST(PriceStep, TheFractionComesFromTheDecimalText) {
    // 97.16 - 97 would keep the rounding error of the larger number, and EXPECT_EQ allows no
    // tolerance.
    EXPECT_EQ(DecimalFraction(97.16), 0.16);
    EXPECT_EQ(DecimalFraction(-97.16), -0.16);
    EXPECT_EQ(DecimalFraction(97), 0);
    EXPECT_EQ(DecimalFraction(5e-5), 0.00005);
    EXPECT_EQ(DecimalFraction(1.5e20), 0);
    EXPECT_EQ(DecimalFraction(5e-300), 5e-300);
    EXPECT_EQ(DecimalFraction(12.0000000000001), 0.0000000000001);
    EXPECT_EQ(DecimalFraction(0.1 + 0.2), 0.3);
}

}  // namespace
}  // namespace ruvo
