// Number readers for the host's text fields, fractional price notation, and the
// small record helpers of the exports. Pure functions: any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "platform/text.h"

namespace ruvo {

// StrToFloatTrailingMinus, StrToIntTrailingMinus (below): the number in the text
// (trimmed; a trailing '-' negates), or the default.
//
// The same readers through the strict platform readers alone, for every text; the
// two take them for any text that is not plain.
double StrToFloatTrailingMinusGeneral(std::string_view text, double defaultValue);
int32_t StrToIntTrailingMinusGeneral(std::string_view text, int32_t defaultValue);

namespace detail {

// Nearly every fixed-width field of a price frame is plain: blanks alone, or blanks,
// an optional sign, at most 18 digits with at most one '.', an optional trailing
// '-', blanks. The readers take that form in one pass, inline, since a price array
// holds some twenty such fields; any other text goes to the general readers.
enum class TextForm { Blank, Plain, Other };
struct PlainNumber {
    uint64_t digits = 0;  // every digit, the point left out
    int decimals = 0;     // digits after the point
    bool signMinus = false, trailingMinus = false;
};

inline TextForm ReadPlain(std::string_view text, bool allowPoint, PlainNumber& out) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (end - p >= 8 && platform::EightBlanks(p)) p += 8;
    while (p < end && platform::IsBlankOrControl(*p)) ++p;
    if (p == end) return TextForm::Blank;
    const bool signMinus = *p == '-';
    if (signMinus || *p == '+') ++p;
    // Kept in locals, so that the loop runs in registers.
    uint64_t digits = 0;
    const char* const first = p;
    const char* point = nullptr;
    for (; p < end; ++p) {
        const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
        if (d <= 9) {
            digits = digits * 10 + d;
        } else if (*p == '.' && allowPoint && point == nullptr) {
            point = p;
        } else {
            break;
        }
    }
    const auto count = (p - first) - (point != nullptr ? 1 : 0);
    const int decimals = point != nullptr ? static_cast<int>(p - point - 1) : 0;
    const bool trailingMinus = p < end && *p == '-';
    if (trailingMinus) ++p;
    while (end - p >= 8 && platform::EightBlanks(p)) p += 8;
    while (p < end && platform::IsBlankOrControl(*p)) ++p;
    if (p != end || count == 0 || count > 18) return TextForm::Other;
    out = {digits, decimals, signMinus, trailingMinus};
    return TextForm::Plain;
}

inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace detail

inline double StrToFloatTrailingMinus(std::string_view text, double defaultValue) {
    detail::PlainNumber n;
    const detail::TextForm form = detail::ReadPlain(text, true, n);
    if (form == detail::TextForm::Blank) return defaultValue;
    // A mantissa up to 2^53 and a power of ten up to 10^22 are both exact doubles, so
    // their quotient is correctly rounded: the very double the general reader gives.
    if (form == detail::TextForm::Plain && n.digits <= (uint64_t{1} << 53)) {
        const double magnitude = static_cast<double>(n.digits) / detail::kExactPowersOfTen[n.decimals];
        return n.signMinus != n.trailingMinus ? -magnitude : magnitude;
    }
    return StrToFloatTrailingMinusGeneral(text, defaultValue);
}

inline int32_t StrToIntTrailingMinus(std::string_view text, int32_t defaultValue) {
    detail::PlainNumber n;
    const detail::TextForm form = detail::ReadPlain(text, false, n);
    if (form == detail::TextForm::Blank) return defaultValue;
    if (form == detail::TextForm::Other) return StrToIntTrailingMinusGeneral(text, defaultValue);
    // The signed text must fit 32 bits before the trailing minus negates it.
    const int64_t value = n.signMinus ? -static_cast<int64_t>(n.digits) : static_cast<int64_t>(n.digits);
    if (value < INT32_MIN || value > INT32_MAX) return defaultValue;
    if (!n.trailingMinus) return static_cast<int32_t>(value);
    return value == INT32_MIN ? defaultValue : static_cast<int32_t>(-value);
}

// A price in the contract's notation as a decimal value: with ticks per point not a
// power of ten, the digits after the point count ticks (TPP 32: 99.16 is 99 16/32).
double FractionalToDecimal(int32_t ticksPerPoint, double price);
double FractionalPriceDifference(int32_t ticksPerPoint, double priceA, double priceB);
// A typed price: cut at the first '*', read, and rounded to the notation's decimals.
double PriceFromStarString(std::string_view text, int32_t ticksPerPoint);

// Set: local to UTC; clear: UTC to local. The offset comes from one instant.
platform::TDateTime ConvertTime(bool localToUtc, platform::TDateTime value);

void ClearResultRecord(void* record, std::size_t size) noexcept;
inline constexpr std::size_t kStrategyLegSize = 78;
inline constexpr std::size_t kPriceLegSize = 21;
inline constexpr int kLegCount = 16;
// Copies record `index` (0 to 15) of a block of 16; outside that range the out
// record is left all zero.
void GetStrategyLeg(int index, const void* block, void* out);
void GetPriceLeg(int index, const void* block, void* out);
// `count` copies of `c`; nothing for a count of 0 or less.
std::string FillShortString(int count, char c);
// "yyyymmdd" as a date; throws EConvertError for an impossible date.
platform::TDateTime DateFromYYYYMMDD(std::string_view text);

// Smallest power of ten that is at least `ticksPerPoint` (1 for values below 1).
int64_t PowerOfTenAtLeast(int32_t ticksPerPoint);

}  // namespace ruvo
