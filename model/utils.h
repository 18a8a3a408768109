// Number readers for the host's text fields, fractional price notation, and the
// small record helpers of the exports. Pure functions: any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "platform/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The widest fixed-width field read a whole field at a time (ReadUsualField), with
// that many bytes readable at its start; what lies behind the field is never looked
// at. A price frame's eleven-byte fields are classified in a few vector steps and
// their digits joined in a few multiplications, without a step per character.
inline constexpr std::size_t kFieldReadWidth = 16;

#if defined(__SSE2__)
// Eight digit values (0 to 9), the first in the lowest byte, as one number.
inline uint64_t EightDigits(uint64_t bytes) {
    bytes = (bytes * 2561) >> 8;  // 10 * 256 + 1: each pair of digits in the lower byte
    bytes = ((bytes & 0x00FF00FF00FF00FFu) * 6553601) >> 16;  // 100 * 65536 + 1: each four
    return ((bytes & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;  // 10000 * 2^32 + 1: all eight
}
#endif

// The sixteen-byte masks of the bytes in front of byte n (n from 0 to 16), with which
// the digits in front of a point move up into its byte.
struct alignas(16) BytesInFront {
    uint8_t bytes[17][16];
};
inline constexpr BytesInFront kBytesInFront = [] {
    BytesInFront masks{};
    for (int n = 0; n <= 16; ++n) {
        for (int i = 0; i < n; ++i) masks.bytes[n][i] = 0xFF;
    }
    return masks;
}();

// The usual field, read at once: blanks alone, or one run of digits with at most
// one point among them (`number` and `decimals` as ReadPlain gives them). Signs,
// blanks inside and anything else are Other, for ReadPlain to settle.
inline TextForm ReadUsualField(const char* field, std::size_t width, bool allowPoint, uint64_t& number,
                               int& decimals) {
#if defined(__SSE2__)
    if (width > kFieldReadWidth) return TextForm::Other;
    // A bit per byte of the field: blanks and controls (0x20 and below), digits, points.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field));
    const auto bitsOf = [](__m128i lanes) { return static_cast<uint32_t>(_mm_movemask_epi8(lanes)); };
    const uint32_t inField = (uint32_t{1} << width) - 1;
    const uint32_t text = ~bitsOf(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x20)), bytes)) & inField;
    if (text == 0) return TextForm::Blank;
    const __m128i values = _mm_xor_si128(bytes, _mm_set1_epi8('0'));  // a digit's value, 0 to 9
    const __m128i digitLanes = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
    const uint32_t digits = bitsOf(digitLanes) & text;
    const uint32_t point = allowPoint ? bitsOf(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))) & text : 0;
    const uint32_t run = text >> __builtin_ctz(text);
    if (text != (digits | point) || digits == 0 || (point & (point - 1)) != 0 || (run & (run + 1)) != 0) {
        return TextForm::Other;
    }
    // The digits alone: those in front of the point move up into its byte, so that
    // all of them stand side by side, zeros in front; the last one is then at `end`.
    const int lastDigit = 31 - __builtin_clz(digits);
    const int at = point != 0 ? __builtin_ctz(point) : -1;
    const __m128i kept = _mm_and_si128(values, digitLanes);
    const __m128i inFront = _mm_load_si128(reinterpret_cast<const __m128i*>(kBytesInFront.bytes[at + 1]));
    const __m128i joined = _mm_or_si128(_mm_and_si128(inFront, _mm_slli_si128(kept, 1)), _mm_andnot_si128(inFront, kept));
    const int end = at > lastDigit ? at : lastDigit;
    // Moved to the top of the sixteen bytes, the last digit in byte 15: the first
    // eight bytes hold the upper digits, the second eight the lower.
    const int shift = 8 * (15 - end);  // 0 to 120 bits
    uint64_t upper = static_cast<uint64_t>(_mm_cvtsi128_si64(joined));
    uint64_t lower = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(joined, joined)));
    if (shift >= 64) {
        lower = upper << (shift - 64);
        upper = 0;
    } else if (shift > 0) {
        lower = (lower << shift) | (upper >> (64 - shift));
        upper <<= shift;
    }
    number = EightDigits(upper) * 100000000u + EightDigits(lower);
    decimals = at >= 0 && at < lastDigit ? lastDigit - at : 0;  // digits alone stand between
    return TextForm::Plain;
#else
    (void)field, (void)width, (void)allowPoint, (void)number, (void)decimals;
    return TextForm::Other;
#endif
}

}  // namespace detail

// The double a plain number stands for, or the general reader's answer for `text`.
inline double FloatOfPlain(detail::TextForm form, const detail::PlainNumber& n, std::string_view text,
                           double defaultValue) {
    if (form == detail::TextForm::Blank) return defaultValue;
    // A mantissa up to 2^53 and a power of ten up to 10^22 are both exact doubles, so
    // their quotient is correctly rounded: the very double the general reader gives.
    if (form == detail::TextForm::Plain && n.digits <= (uint64_t{1} << 53)) {
        const double magnitude = static_cast<double>(n.digits) / detail::kExactPowersOfTen[n.decimals];
        return n.signMinus != n.trailingMinus ? -magnitude : magnitude;
    }
    return StrToFloatTrailingMinusGeneral(text, defaultValue);
}

// The same for a 32-bit integer.
inline int32_t IntOfPlain(detail::TextForm form, const detail::PlainNumber& n, std::string_view text,
                          int32_t defaultValue) {
    if (form == detail::TextForm::Blank) return defaultValue;
    if (form == detail::TextForm::Other) return StrToIntTrailingMinusGeneral(text, defaultValue);
    // The signed text must fit 32 bits before the trailing minus negates it.
    const int64_t value = n.signMinus ? -static_cast<int64_t>(n.digits) : static_cast<int64_t>(n.digits);
    if (value < INT32_MIN || value > INT32_MAX) return defaultValue;
    if (!n.trailingMinus) return static_cast<int32_t>(value);
    return value == INT32_MIN ? defaultValue : static_cast<int32_t>(-value);
}

inline double StrToFloatTrailingMinus(std::string_view text, double defaultValue) {
    detail::PlainNumber n;
    return FloatOfPlain(detail::ReadPlain(text, true, n), n, text, defaultValue);
}

inline int32_t StrToIntTrailingMinus(std::string_view text, int32_t defaultValue) {
    detail::PlainNumber n;
    return IntOfPlain(detail::ReadPlain(text, false, n), n, text, defaultValue);
}

// The two readers, not inlined: where the field readers leave a field to them.
double StrToFloatTrailingMinusOutOfLine(std::string_view text, double defaultValue);
int32_t StrToIntTrailingMinusOutOfLine(std::string_view text, int32_t defaultValue);

// The same readers for a fixed-width field of at most detail::kFieldReadWidth bytes
// with that many bytes readable at `field` (a frame block's bytes behind the field).
inline double FieldToFloatTrailingMinus(const char* field, std::size_t width, double defaultValue) {
    uint64_t number = 0;
    int decimals = 0;
    const detail::TextForm form = detail::ReadUsualField(field, width, true, number, decimals);
    if (form == detail::TextForm::Blank) return defaultValue;
    // Exact, as in FloatOfPlain.
    if (form == detail::TextForm::Plain && number <= (uint64_t{1} << 53)) {
        return static_cast<double>(number) / detail::kExactPowersOfTen[decimals];
    }
    return StrToFloatTrailingMinusOutOfLine(std::string_view(field, width), defaultValue);
}

inline int32_t FieldToIntTrailingMinus(const char* field, std::size_t width, int32_t defaultValue) {
    uint64_t number = 0;
    int decimals = 0;
    const detail::TextForm form = detail::ReadUsualField(field, width, false, number, decimals);
    if (form == detail::TextForm::Blank) return defaultValue;
    if (form == detail::TextForm::Plain) return number > INT32_MAX ? defaultValue : static_cast<int32_t>(number);
    return StrToIntTrailingMinusOutOfLine(std::string_view(field, width), defaultValue);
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
