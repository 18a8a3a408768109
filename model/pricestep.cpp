#include "model/pricestep.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/numtext.h"

namespace ruvo {
namespace {

constexpr double kMaxTicks = 9'007'199'254'740'992.0;  // 2^53: every count below is exact

// A magnitude's decimal digits as the library writes numbers: 15 significant
// digits, rounded half away from zero from the 17 that identify the double. The
// value is 0.d1d2...dn x 10^exponent; no trailing zeros. Held in place, so reading
// a price allocates nothing.
class Digits {
public:
    explicit Digits(double magnitude) {
        if (magnitude == 0) return;
        char text[32];
        const auto written = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 16);
        const char* e = std::find(text, written.ptr, 'e');
        digits_[0] = text[0];
        count_ = 1;
        for (const char* c = text + 2; c < e && count_ < static_cast<int>(sizeof digits_); ++c) digits_[count_++] = *c;
        int exp10 = 0;
        std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), written.ptr, exp10);
        exponent_ = exp10 + 1;
        if (count_ > kSignificant) {
            const bool up = digits_[kSignificant] >= '5';
            count_ = kSignificant;
            int at = count_ - 1;
            for (; up && at >= 0 && digits_[at] == '9'; --at) digits_[at] = '0';
            if (up && at >= 0) {
                ++digits_[at];
            } else if (up) {
                digits_[0] = '1';
                count_ = 1;
                ++exponent_;
            }
        }
        while (count_ > 0 && digits_[count_ - 1] == '0') --count_;
    }

    // The integer part; beyond 2^53 only roughly, which every notation refuses.
    double Whole() const {
        if (exponent_ > 20) return 1e21;
        double whole = 0;
        for (int i = 0; i < exponent_; ++i) whole = whole * 10 + (i < count_ ? digits_[i] - '0' : 0);
        return whole;
    }
    // Digit `i` after the point (from 0); 0 past the last.
    int FractionDigit(int i) const {
        const int at = exponent_ + i;
        return at >= 0 && at < count_ ? digits_[at] - '0' : 0;
    }
    // "0." and the digits after the point from the `first`, read as a number.
    double FractionFrom(int first) const {
        const int from = exponent_ + first;  // position of that digit in digits_
        const int significant = std::max(from, 0);
        if (significant >= count_) return 0;
        // The significant digits as an integer, scaled by their places after the point.
        char text[32];
        char* out = std::copy(digits_ + significant, digits_ + count_, text);
        *out++ = 'e';
        *out++ = '-';
        const int places = (count_ - significant) + (significant - from);
        out = std::to_chars(out, text + sizeof text, places).ptr;
        double value = 0;
        std::from_chars(text, out, value);
        return value;
    }

private:
    static constexpr int kSignificant = 15;
    char digits_[17] = {};
    int count_ = 0;
    int exponent_ = 0;
};

// A count near a whole number within 1e-9 counts as that number.
double Whole(double value) {
    const double nearest = std::round(value);
    return std::fabs(value - nearest) <= 1e-9 ? nearest : std::trunc(value);
}

// The magnitude's count moved by `ticks` with the price's sign; false beyond 2^53.
bool Move(bool negative, double magnitudeTicks, int64_t ticks, double& moved) {
    if (!(magnitudeTicks < kMaxTicks)) return false;
    moved = (negative ? -magnitudeTicks : magnitudeTicks) + static_cast<double>(ticks);
    return std::fabs(moved) < kMaxTicks;
}

double WithSign(double moved, double magnitude) { return moved < 0 ? -magnitude : magnitude; }

double PointsAndTicks(double price, double tickSize, int64_t ticks, int32_t ticksPerPoint, double power) {
    if (!std::isfinite(tickSize)) return price;
    if (tickSize < 0) {
        tickSize = -tickSize;
        ticks = -ticks;
    }
    const double perTick = Whole(power * tickSize);
    if (perTick < 1 || perTick > ticksPerPoint) return price;
    const double d = std::trunc(ticksPerPoint / perTick);
    const Digits digits(std::fabs(price));
    const double counted = d * digits.Whole() + digits.FractionFrom(0) / tickSize;
    if (!(counted < kMaxTicks)) return price;
    const auto magnitude = static_cast<double>(platform::RoundHalfEven(counted));
    double moved = 0;
    if (!Move(std::signbit(price), magnitude, ticks, moved)) return price;
    const double n = std::fabs(moved);
    const double q = std::trunc(n / d);
    return WithSign(moved, q + (n - d * q) * tickSize);
}

double ThirtySecondsAndQuarters(double price, int64_t ticks) {
    const Digits digits(std::fabs(price));
    const double whole = digits.Whole();
    if (!(whole * 128 < kMaxTicks)) return price;
    // Two digits of 32nds, then the quarter digit: 2, 5 or 7 for 1, 2 or 3 quarters.
    double magnitude = 128 * whole + 4 * (10 * digits.FractionDigit(0) + digits.FractionDigit(1));
    switch (digits.FractionDigit(2)) {
        case 2: magnitude += 1; break;
        case 5: magnitude += 2; break;
        case 7: magnitude += 3; break;
        default: break;
    }
    double moved = 0;
    if (!Move(std::signbit(price), magnitude, ticks, moved)) return price;
    const auto n = static_cast<int64_t>(std::fabs(moved));
    const int64_t q = n / 128;
    const int64_t r = n - 128 * q;
    constexpr double kQuarters[] = {0, 0.002, 0.005, 0.007};
    return WithSign(moved, static_cast<double>(q) + static_cast<double>(r / 4) / 100 + kQuarters[r % 4]);
}

double FourHundredUnits(double price, double tickSize, int64_t ticks) {
    if (tickSize == 0 || !std::isfinite(tickSize)) return price;
    if (tickSize < 0) {
        tickSize = -tickSize;
        ticks = -ticks;
    }
    const Digits digits(std::fabs(price));
    const double whole = digits.Whole();
    if (!(whole * 400 < kMaxTicks)) return price;
    // The first digit after the point counts 40 units, the second 4, and the rest is
    // counted in units of a hundred ticks.
    const double units = 400 * whole + 40 * digits.FractionDigit(0) + 4 * digits.FractionDigit(1) +
                         digits.FractionFrom(2) / (tickSize * 100);
    if (!(units < kMaxTicks)) return price;
    double moved = 0;
    if (!Move(std::signbit(price), static_cast<double>(platform::RoundHalfEven(units)), ticks, moved)) return price;
    const auto n = static_cast<int64_t>(std::fabs(moved));
    const int64_t q = n / 400;
    int64_t r = n - 400 * q;
    const int64_t tenths = r / 40;
    r %= 40;
    const int64_t hundredths = r / 4;
    r %= 4;
    return WithSign(moved, static_cast<double>(q) + static_cast<double>(tenths) / 10 +
                               static_cast<double>(hundredths) / 100 + static_cast<double>(r) * tickSize);
}

}  // namespace

double DecimalFraction(double value) noexcept {
    if (!std::isfinite(value)) return 0;
    const double fraction = Digits(std::fabs(value)).FractionFrom(0);
    return std::signbit(value) ? -fraction : fraction;
}

double PriceStep(double price, double tickSize, int32_t numTicks, int32_t ticksPerPoint) noexcept {
    if (!std::isfinite(price)) return price;
    const int64_t ticks = numTicks;
    if (ticksPerPoint == 800) return FourHundredUnits(price, tickSize, ticks);
    if (ticksPerPoint == 128) return ThirtySecondsAndQuarters(price, ticks);
    // Decimal prices (and a TicksPerPoint below 1, which has no points and ticks):
    // the plain sum.
    const auto sum = [&] { return std::isfinite(tickSize) ? price + static_cast<double>(ticks) * tickSize : price; };
    if (ticksPerPoint < 1) return sum();
    double power = 1;
    while (power <= ticksPerPoint) {
        if (power == ticksPerPoint) return sum();
        power *= 10;
    }
    return PointsAndTicks(price, tickSize, ticks, ticksPerPoint, power);
}

}  // namespace ruvo
