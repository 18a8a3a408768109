// Number readers for the host's text fields, fractional price notation, and the
// small record helpers of the exports. Pure functions: any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace ruvo {

// The number in the text (trimmed; a trailing '-' negates), or the default.
double StrToFloatTrailingMinus(std::string_view text, double defaultValue);
int32_t StrToIntTrailingMinus(std::string_view text, int32_t defaultValue);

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
