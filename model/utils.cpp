/*
 * Reads numbers with a leading or trailing minus, converts prices from fractional notation to
 * decimal values, and supplies small record, time and date helpers. The general readers strip the
 * trailing minus and leave the rest to the platform readers; the inline readers in the header fall
 * back on them for text that is not plain. The price functions share one scheme: scale by a power
 * of ten, round to an integer, then split that into whole points and remainder. Typed prices and
 * date parts pass through the inline readers first.
 */
#include "model/utils.h"

#include <cstring>

#include "model/errors.h"
#include "model/log.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// Trimmed text without its trailing minus, and whether it had one.
std::string_view StripTrailingMinus(std::string_view text, bool& negate) {
    // Trimming comes first so that a minus followed by blanks is still the last character. Only
    // one minus is removed, and "-" alone leaves empty text.
    text = platform::Trim(text);
    negate = !text.empty() && text.back() == '-';
    if (negate) text.remove_suffix(1);
    return text;
}

// True where the price needs no conversion. Values of 1 or less count as decimal too, which keeps
// a zero from reaching the division in FractionalToDecimal.
bool IsDecimalTicks(int32_t tpp) {
    switch (tpp) {
        case 10: case 100: case 1000: case 10000: case 100000: case 1000000: return true;
        default: return tpp <= 1;
    }
}

void CopyLeg(int index, const void* block, void* out, std::size_t size) {
    // Clearing before the checks is what leaves zeros for a bad index or a null block. The out
    // buffer must hold size bytes and must not overlap the block.
    std::memset(out, 0, size);
    if (index < 0 || index >= kLegCount || block == nullptr) return;
    std::memcpy(out, static_cast<const unsigned char*>(block) + static_cast<std::size_t>(index) * size,
                size);
}

}  // namespace

double StrToFloatTrailingMinusGeneral(std::string_view text, double defaultValue) {
    bool negate = false;
    const std::string_view rest = StripTrailingMinus(text, negate);
    double value = 0;
    // The default is returned as given, not negated, even when a trailing minus was found.
    if (!platform::TryReadFloat(rest, value)) return defaultValue;
    return negate ? -value : value;
}

int32_t StrToIntTrailingMinusGeneral(std::string_view text, int32_t defaultValue) {
    bool negate = false;
    const std::string_view rest = StripTrailingMinus(text, negate);
    int32_t value = 0;
    if (!platform::TryReadInt32(rest, value)) return defaultValue;
    if (!negate) return value;
    // Negating INT32_MIN would overflow, so "-2147483648-" gives the default.
    return value == INT32_MIN ? defaultValue : -value;
}

// Does not loop back: the inline reader falls back on the general one, never on this function.
double StrToFloatTrailingMinusOutOfLine(std::string_view text, double defaultValue) {
    return StrToFloatTrailingMinus(text, defaultValue);
}

int32_t StrToIntTrailingMinusOutOfLine(std::string_view text, int32_t defaultValue) {
    return StrToIntTrailingMinus(text, defaultValue);
}

int64_t PowerOfTenAtLeast(int32_t ticksPerPoint) {
    // Held in 64 bits because the result can exceed the argument's type: 2147483647 gives
    // 10000000000.
    int64_t p = 1;
    while (p < ticksPerPoint) p *= 10;
    return p;
}

double FractionalToDecimal(int32_t ticksPerPoint, double price) {
    if (IsDecimalTicks(ticksPerPoint)) return price;
    const int64_t p = PowerOfTenAtLeast(ticksPerPoint);
    // Rounding removes the binary error of the product. With 32 ticks, 99.16 gives p 100, n 9916,
    // whole 99 and digits 16, so 99.5. Division truncates toward zero, so for -99.16 both parts
    // are negative and the result is -99.5.
    const int64_t n = platform::RoundHalfEven(static_cast<double>(p) * price);
    const int64_t whole = n / p;
    double digits = static_cast<double>(n - p * whole);
    if (ticksPerPoint == 800) {
        // Eighths of a tick: a last digit of 2, 4 or 6 stands for a further half,
        // whole or one and a half tick, away from zero for a negative price.
        const int64_t last = n % 10;
        // For 99.162, digits is 162 and its last digit 2 adds 0.5, giving 99 + 162.5 / 800 =
        // 99.203125. Other last digits add nothing.
        const double extra = (last == 2 || last == -2) ? 0.5
                             : (last == 4 || last == -4) ? 1.0
                             : (last == 6 || last == -6) ? 1.5 : 0.0;
        digits += n < 0 ? -extra : extra;
    }
    return static_cast<double>(whole) + digits / ticksPerPoint;
}

double FractionalPriceDifference(int32_t ticksPerPoint, double priceA, double priceB) {
    if (IsDecimalTicks(ticksPerPoint)) return priceA - priceB;
    // Each price is converted before subtracting, because ticks do not borrow in tenths: with 32
    // ticks, 100.00 less 99.16 is 0.5, not 0.84.
    return FractionalToDecimal(ticksPerPoint, priceA) - FractionalToDecimal(ticksPerPoint, priceB);
}

double PriceFromStarString(std::string_view text, int32_t ticksPerPoint) {
    const std::size_t star = text.find('*');
    if (star != std::string_view::npos) text = text.substr(0, star);
    if (text.empty()) return 0;
    const double value = StrToFloatTrailingMinus(text, 0);
    const int64_t p = PowerOfTenAtLeast(ticksPerPoint);
    const int64_t n = platform::RoundHalfEven(static_cast<double>(p) * value);
    // The result stays in the contract's notation: "99.16*" with 32 ticks gives 99.16, not 99.5.
    // Unreadable text gives 0, as empty text does.
    return static_cast<double>(n / p) + static_cast<double>(n % p) / static_cast<double>(p);
}

platform::TDateTime ConvertTime(bool localToUtc, platform::TDateTime value) {
    try {
        // The offset is a fraction of a day, so two hours ahead of UTC is 2/24, subtracted on the
        // way to UTC.
        const platform::TDateTime offset = platform::LocalOffsetDays();  // local - UTC
        return localToUtc ? value - offset : value + offset;
    } catch (...) {
        HandleAPIException(std::current_exception(), "ConvertTime");
        return value;
    }
}

// Overwrites raw bytes, so the record must be a plain type without constructors or owned members.
void ClearResultRecord(void* record, std::size_t size) noexcept {
    if (record != nullptr) std::memset(record, 0, size);
}

void GetStrategyLeg(int index, const void* block, void* out) {
    CopyLeg(index, block, out, kStrategyLegSize);
}

void GetPriceLeg(int index, const void* block, void* out) { CopyLeg(index, block, out, kPriceLegSize); }

std::string FillShortString(int count, char c) {
    // Without the check a negative count would convert to a huge size.
    return count > 0 ? std::string(static_cast<std::size_t>(count), c) : std::string{};
}

platform::TDateTime DateFromYYYYMMDD(std::string_view text) {
    const auto part = [&](std::size_t from, std::size_t length) {
        // The check keeps substr from throwing on short text; a missing or unreadable part becomes
        // 0 and is left for the encoder to judge. Characters after the eighth are ignored.
        return from < text.size() ? StrToIntTrailingMinus(text.substr(from, length), 0) : 0;
    };
    platform::DateTimeParts parts;
    parts.year = part(0, 4);
    parts.month = part(4, 2);
    parts.day = part(6, 2);
    platform::TDateTime date = 0;
    if (!platform::TryEncodeDateTime(parts, date)) {
        throw EConvertError('\'' + std::string(text) + "' is not a valid date");
    }
    return date;
}

}  // namespace ruvo
