/*
 * Turns doubles and integers into text and back without the locale. FormatGeneral and FormatFixed
 * share one path: ToDecimal splits the value into digits and a power of ten, RoundDigits shortens
 * them, and the formatter places the point. FormatGeneralInto repeats the general form on stack
 * buffers for speed, so its thresholds and rounding must stay in step with FormatGeneral at 15
 * digits. The readers check the whole text and write their result only on success.
 */
#include "platform/numtext.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace ruvo::platform {
namespace {

// A decimal view of a finite double: value = 0.digits * 10^exponent.
struct Decimal {
    bool negative = false;
    std::string digits;  // no leading zeros; empty for zero
    int exponent = 0;
};

// Into a decimal of the thread's own, whose digit buffer is reused: formatting a
// number on the price path allocates nothing.
Decimal& ToDecimal(double value) {
    // The next call on the same thread overwrites this, so a caller must finish with one decimal
    // before asking for another.
    thread_local Decimal d;
    d.digits.clear();
    d.exponent = 0;
    // signbit also reports -0.0 as negative; the formatters drop the sign once no digits are left.
    d.negative = std::signbit(value);
    if (value == 0) return d;
    // 17 significant digits identify every double exactly.
    char buffer[40];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                   std::chars_format::scientific, 16);
    (void)ec;
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    d.digits.push_back(text[0]);
    // Skips the point at index 1. 1234.5 arrives as "1.2345000000000000e+03" and ends as digits
    // "12345" with exponent 4, that is 0.12345 x 10^4.
    d.digits.append(text.substr(2, e - 2));
    int exp10 = 0;
    // from_chars accepts a leading '-' but not a '+', so the plus is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exp10);
    d.exponent = exp10 + 1;
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Keeps `count` significant digits, rounding half away from zero.
void RoundDigits(Decimal& d, int count) {
    // A negative count means the value is less than a tenth of the last kept place, so it rounds
    // to zero. A count of 0 goes on, since the first digit can still round up: 0.5 to no decimals
    // becomes 1.
    if (count < 0) {
        d.digits.clear();
        return;
    }
    if (static_cast<int>(d.digits.size()) <= count) return;
    const bool up = d.digits[static_cast<std::size_t>(count)] >= '5';
    d.digits.resize(static_cast<std::size_t>(count));
    // The carry runs left through the nines: "12995" kept to 4 digits is "1299", then "1300", and
    // the zeros are stripped to "13" with the exponent unchanged.
    if (up) {
        int i = count - 1;
        while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
            d.digits[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        if (i < 0) {
            // Every kept digit carried over: 0.999.. becomes 0.1 one place up.
            d.digits.clear();
            d.digits.push_back('1');
            ++d.exponent;
        } else {
            ++d.digits[static_cast<std::size_t>(i)];
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

std::string NonFinite(double value) {
    if (std::isnan(value)) return "NAN";
    return value < 0 ? "-INF" : "INF";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string FormatGeneral(double value, int precision) {
    if (!std::isfinite(value)) return NonFinite(value);
    if (precision < 1) precision = 1;
    if (precision > 17) precision = 17;
    Decimal& d = ToDecimal(value);
    RoundDigits(d, precision);
    if (d.digits.empty()) return "0";
    std::string out = d.negative ? "-" : "";
    // With precision 15, 1E14 has exponent 15 and is written out in full, while 1E15 has 16 and
    // goes scientific. At the low end 0.0001 has exponent -3 and stays fixed, while 0.00001
    // becomes "1E-5".
    if (d.exponent > precision || d.exponent < -3) {
        out += d.digits[0];
        if (d.digits.size() > 1) {
            out += '.';
            out.append(d.digits, 1);
        }
        out += 'E';
        // The stored exponent puts the point before the first digit; the text has it after, hence
        // one less.
        out += FormatInt(d.exponent - 1);
        return out;
    }
    if (d.exponent <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent), '0');
        out += d.digits;
        return out;
    }
    const auto whole = static_cast<std::size_t>(d.exponent);
    // Trailing zeros were stripped, so a whole number may need them back: 1200 is "12" with
    // exponent 4.
    if (d.digits.size() <= whole) {
        out += d.digits;
        out.append(whole - d.digits.size(), '0');
    } else {
        out.append(d.digits, 0, whole);
        out += '.';
        out.append(d.digits, whole);
    }
    return out;
}

std::size_t FormatGeneralInto(double value, char* out) {
    if (!std::isfinite(value) || value == 0) {
        const std::string text = FormatGeneral(value);
        std::memcpy(out, text.data(), text.size());
        return text.size();
    }
    // The shortest digits that read back as the value: where they are 15 or fewer,
    // rounding the value to 15 digits gives them too (a normal value lies within half a
    // unit of the 16th digit of them). Otherwise, as FormatGeneral does, 17 digits
    // rounded half up to 15. Subnormal values hold fewer digits and take that way too.
    char buffer[kGeneralTextSize];
    const double magnitude = std::fabs(value);
    auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    // "d.ddde+XX": the exponent is the text's end.
    const auto exponentMark = [&] {
        // Captures `result` by reference, so it also works on the text of the second conversion
        // below.
        const char* e = result.ptr - 1;
        while (*e != 'e') --e;
        return static_cast<std::size_t>(e - buffer);
    };
    std::size_t e = exponentMark();
    // With a point in the text there are e - 1 digits before the mark; a single digit such as
    // "5e+00" has no point and e is 1.
    const bool shortest = std::isnormal(value) && (e > 2 ? e - 1 : e) <= 15;
    if (!shortest) {
        result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 16);
        e = exponentMark();
    }
    char digits[18];
    std::size_t n = 0;
    digits[n++] = buffer[0];
    for (std::size_t i = 2; i < e; ++i) digits[n++] = buffer[i];
    int exp10 = 0;
    // Starts past the 'e' and the sign, which to_chars writes in either direction.
    for (const char* c = buffer + e + 2; c < result.ptr; ++c) exp10 = exp10 * 10 + (*c - '0');
    if (buffer[e + 1] == '-') exp10 = -exp10;
    int exponent = exp10 + 1;  // value = 0.digits x 10^exponent
    // Only the 17-digit form gets here, so digits[15] exists and decides the rounding.
    if (n > 15) {
        const bool up = digits[15] >= '5';
        n = 15;
        if (up) {
            std::size_t i = n;
            while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
            if (i == 0) {
                // Every kept digit carried over: 0.999.. becomes 0.1 one place up.
                digits[0] = '1';
                n = 1;
                ++exponent;
            } else {
                ++digits[i - 1];
            }
        }
    }
    while (n > 1 && digits[n - 1] == '0') --n;
    char* p = out;
    if (value < 0) *p++ = '-';
    // The same limits as in FormatGeneral at precision 15. The longest result is a sign, 15
    // digits, a point, 'E' and a four-character exponent: 22 bytes, within kGeneralTextSize.
    if (exponent > 15 || exponent < -3) {
        *p++ = digits[0];
        if (n > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, n - 1);
            p += n - 1;
        }
        *p++ = 'E';
        p = std::to_chars(p, out + kGeneralTextSize, exponent - 1).ptr;
    } else if (exponent <= 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < -exponent; ++i) *p++ = '0';
        std::memcpy(p, digits, n);
        p += n;
    } else {
        const auto whole = static_cast<std::size_t>(exponent);
        if (n <= whole) {
            std::memcpy(p, digits, n);
            p += n;
            for (std::size_t i = n; i < whole; ++i) *p++ = '0';
        } else {
            std::memcpy(p, digits, whole);
            p += whole;
            *p++ = '.';
            std::memcpy(p, digits + whole, n - whole);
            p += n - whole;
        }
    }
    return static_cast<std::size_t>(p - out);
}

std::string FormatFixed(double value, int decimals) {
    if (!std::isfinite(value)) return NonFinite(value);
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    Decimal& d = ToDecimal(value);
    // Exponent plus decimals is the number of significant digits down to the last wanted place.
    // 0.125 to two decimals keeps 2 of "125", which rounds to "13" and prints "0.13". Past 15
    // digits the remaining places are filled with zeros.
    const int keep = d.exponent + decimals < 15 ? d.exponent + decimals : 15;
    RoundDigits(d, keep);
    std::string out;
    // Tested after rounding, so -0.001 to two decimals prints "0.00" and not "-0.00".
    if (d.negative && !d.digits.empty()) out += '-';
    // Integer part.
    if (d.exponent <= 0 || d.digits.empty()) {
        out += '0';
    } else {
        const auto whole = static_cast<std::size_t>(d.exponent);
        out.append(d.digits, 0, whole < d.digits.size() ? whole : d.digits.size());
        if (whole > d.digits.size()) out.append(whole - d.digits.size(), '0');
    }
    if (decimals == 0) return out;
    out += '.';
    for (int i = 0; i < decimals; ++i) {
        // A negative index is a zero between the point and the first digit: for 0.05 the exponent
        // is -1, so the first decimal is '0' and the second is digits[0]. Indexes past the end are
        // stripped zeros.
        const int index = d.exponent + i;  // position in digits of the i-th decimal
        const bool has = !d.digits.empty() && index >= 0 && index < static_cast<int>(d.digits.size());
        out += has ? d.digits[static_cast<std::size_t>(index)] : '0';
    }
    return out;
}

std::string FormatInt(int64_t value) {
    // The longest value, the int64 minimum, takes 20 characters.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

// The shape is checked by hand first because from_chars would take "inf" and "nan" and refuse a
// leading '+'. The sign is therefore read here and applied at the end.
bool TryReadFloat(std::string_view text, double& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t start = i;
    std::size_t mantissaDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++mantissaDigits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++mantissaDigits;
    }
    // Digits on both sides of the point are counted together, so ".5" gets past this check and a
    // lone "." does not.
    if (mantissaDigits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < text.size() && IsDigit(text[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (i != text.size()) return false;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value,
                                     std::chars_format::general);
    // Out-of-range text such as "1e999" fails here instead of yielding infinity.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return false;
    }
    out = negative ? -value : value;
    return true;
}

bool TryReadInt64(std::string_view text, int64_t& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Refuses the empty text and a lone sign.
    if (i == text.size()) return false;
    for (std::size_t j = i; j < text.size(); ++j) {
        if (!IsDigit(text[j])) return false;
    }
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), magnitude, 10);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The negative range reaches one further, so "-9223372036854775808" is accepted. Its magnitude
    // doesn't fit int64_t, which is why the negation below is done unsigned.
    if (magnitude > kMaxPositive + (negative ? 1 : 0)) return false;
    out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool TryReadInt32(std::string_view text, int32_t& out) {
    int64_t value = 0;
    if (!TryReadInt64(text, value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

int64_t RoundHalfEven(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kLimit = 9.2233720368547758e18;
    // The limit is 2^63. Both ends must be caught before the cast, which is undefined for values
    // out of range.
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
    const double floor = std::floor(value);
    const double diff = value - floor;
    auto result = static_cast<int64_t>(floor);
    // 2.5 has floor 2, which is even, and stays 2; 3.5 goes to 4. For -2.5 the floor is -3, odd,
    // so the result is -2.
    if (diff > 0.5 || (diff == 0.5 && (result % 2 != 0))) ++result;
    return result;
}

}  // namespace ruvo::platform
