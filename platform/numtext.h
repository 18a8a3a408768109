// The one place where numbers become text and text becomes numbers. Nothing here
// reads the process locale: '.' is the decimal separator and ',' the thousands
// separator everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ruvo::platform {

// General format: the shortest text with up to `precision` significant digits,
// fixed notation unless the exponent is too large or too small ("97.16", "1E20",
// "1.5E-7").
std::string FormatGeneral(double value, int precision = 15);
// FormatGeneral(value) into `out` (at least kGeneralTextSize bytes, not terminated):
// the text's length. Most numbers take the shortest exact digits at once.
inline constexpr std::size_t kGeneralTextSize = 32;
std::size_t FormatGeneralInto(double value, char* out);
// Fixed notation with exactly `decimals` digits after the point (rounded half away
// from zero on the value's decimal digits, at most 15 significant).
std::string FormatFixed(double value, int decimals);
std::string FormatInt(int64_t value);

// Strict readers: optional sign, decimal digits, for the float form an optional
// '.' and exponent. No blanks, no "inf"/"nan", no hexadecimal; out of range fails.
bool TryReadFloat(std::string_view text, double& out);
bool TryReadInt32(std::string_view text, int32_t& out);
bool TryReadInt64(std::string_view text, int64_t& out);

// Round to the nearest integer, halves to the even neighbour; independent of the
// floating-point rounding mode. Values beyond the 64-bit range saturate.
int64_t RoundHalfEven(double value);

}  // namespace ruvo::platform
