// Stepping a price by a number of ticks in the three ways the platform writes
// prices: plain decimals, points and ticks (97.16 in 32nds is 97 points and 16/32),
// 32nds with a quarter digit (TicksPerPoint 128) and the 400-unit form (800).
// Pure computations on their arguments, for any thread.
#pragma once

#include <cstdint>

namespace ruvo {

// The price NumTicks ticks away. The digits of the price are read from its decimal
// text (15 significant digits, as the library writes numbers), never from a product
// of doubles, and a negative price is stepped by its magnitude counted in ticks.
// Outside the notation's domain the price comes back unchanged: a tick size that
// gives no whole ticks per point (or more than TicksPerPoint), a tick size of 0 in
// the 800 form, a price or tick size that is not finite, a count beyond 2^53 ticks.
// TicksPerPoint below 1 gives the plain decimal sum.
double PriceStep(double price, double tickSize, int32_t numTicks, int32_t ticksPerPoint) noexcept;

// The fractional part of `value` read from its decimal text: DecimalFraction(97.16)
// is the double nearest 0.16, not 97.16 - 97. Negative for a negative value.
double DecimalFraction(double value) noexcept;

}  // namespace ruvo
