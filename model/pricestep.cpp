#include "model/pricestep.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "platform/numtext.h"

namespace ruvo {
namespace {

constexpr double kMaxTicks = 9'007'199'254'740'992.0;  // 2^53: every count below is exact

// A magnitude's decimal text in fixed notation: its integer digits and the digits
// after the point (no trailing zeros), from the 15 significant digits the library
// writes. An exponent form ("5E-5", "1.5E20") is spelt out.
struct Digits {
    std::string whole;
    std::string fraction;
};

Digits DigitsOf(double magnitude) {
    const std::string text = platform::FormatGeneral(magnitude, 15);
    Digits d;
    const std::size_t e = text.find_first_of("Ee");
    if (e == std::string::npos) {
        const std::size_t point = text.find('.');
        d.whole = text.substr(0, point);
        if (point != std::string::npos) d.fraction = text.substr(point + 1);
    } else {
        std::string mantissa;
        for (const char c : std::string_view(text).substr(0, e)) {
            if (c != '.') mantissa.push_back(c);
        }
        int32_t exponent = 0;
        if (!platform::TryReadInt32(std::string_view(text).substr(e + 1), exponent)) return Digits{"0", ""};
        // The first mantissa digit stands at 10^exponent.
        if (exponent >= 0) {
            const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
            d.whole = mantissa.substr(0, std::min(mantissa.size(), wholeDigits));
            d.whole.resize(wholeDigits, '0');
            if (mantissa.size() > wholeDigits) d.fraction = mantissa.substr(wholeDigits);
        } else {
            d.whole.assign(1, '0');
            d.fraction.assign(static_cast<std::size_t>(-exponent - 1), '0');
            d.fraction += mantissa;
        }
    }
    while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.pop_back();
    if (d.whole.empty()) d.whole.assign(1, '0');
    return d;
}

// The digits are ours: a text the strict reader refuses cannot occur, and reads 0.
double ReadNumber(std::string_view text) {
    double value = 0;
    return platform::TryReadFloat(text, value) ? value : 0;
}

// "0." and the digits, read back; 0 without digits. At most 15 digits are
// significant, so a longer run is cut where it no longer counts.
double FractionOf(std::string_view digits) {
    if (digits.empty()) return 0;
    char text[64] = {'0', '.'};
    const std::size_t n = std::min(digits.size(), sizeof text - 2);
    digits.copy(text + 2, n);
    return ReadNumber(std::string_view(text, 2 + n));
}

// The digit at `at` of the fraction, 0 past its end.
int DigitAt(const std::string& fraction, std::size_t at) { return at < fraction.size() ? fraction[at] - '0' : 0; }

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
    const Digits digits = DigitsOf(std::fabs(price));
    const double counted = d * ReadNumber(digits.whole) + FractionOf(digits.fraction) / tickSize;
    if (!(counted < kMaxTicks)) return price;
    const auto magnitude = static_cast<double>(platform::RoundHalfEven(counted));
    double moved = 0;
    if (!Move(std::signbit(price), magnitude, ticks, moved)) return price;
    const double n = std::fabs(moved);
    const double q = std::trunc(n / d);
    return WithSign(moved, q + (n - d * q) * tickSize);
}

double ThirtySecondsAndQuarters(double price, int64_t ticks) {
    const Digits digits = DigitsOf(std::fabs(price));
    const double whole = ReadNumber(digits.whole);
    if (!(whole * 128 < kMaxTicks)) return price;
    // Two digits of 32nds, then the quarter digit: 2, 5 or 7 for 1, 2 or 3 quarters.
    double magnitude = 128 * whole + 4 * (10 * DigitAt(digits.fraction, 0) + DigitAt(digits.fraction, 1));
    switch (DigitAt(digits.fraction, 2)) {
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
    const Digits digits = DigitsOf(std::fabs(price));
    const double whole = ReadNumber(digits.whole);
    if (!(whole * 400 < kMaxTicks)) return price;
    // The first digit after the point counts 40 units, the second 4, and the rest is
    // counted in units of a hundred ticks.
    const std::string_view rest = std::string_view(digits.fraction).substr(std::min<std::size_t>(2, digits.fraction.size()));
    const double units = 400 * whole + 40 * DigitAt(digits.fraction, 0) + 4 * DigitAt(digits.fraction, 1) +
                         FractionOf(rest) / (tickSize * 100);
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
    const double fraction = FractionOf(DigitsOf(std::fabs(value)).fraction);
    return std::signbit(value) ? -fraction : fraction;
}

double PriceStep(double price, double tickSize, int32_t numTicks, int32_t ticksPerPoint) noexcept {
    try {
        if (!std::isfinite(price)) return price;
        const int64_t ticks = numTicks;
        if (ticksPerPoint == 800) return FourHundredUnits(price, tickSize, ticks);
        if (ticksPerPoint == 128) return ThirtySecondsAndQuarters(price, ticks);
        if (ticksPerPoint < 1) return price + static_cast<double>(ticks) * tickSize;
        double power = 1;
        while (power <= ticksPerPoint) {
            if (power == ticksPerPoint) return price + static_cast<double>(ticks) * tickSize;
            power *= 10;
        }
        return PointsAndTicks(price, tickSize, ticks, ticksPerPoint, power);
    } catch (...) {
        // Only the digit text allocates; a price that cannot be spelt stays as it is.
        return price;
    }
}

}  // namespace ruvo
