// Price stepping on arbitrary arguments: any doubles, any counts, never a trap.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model/pricestep.h"

// Decodes four arguments from the raw input bytes for two pricing calls, whose results are
// discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    double price = 0, tickSize = 0;
    int32_t ticks = 0, ticksPerPoint = 0;
    // The copies below read 8 + 8 + 4 + 4 = 24 bytes; further bytes are ignored.
    if (size < sizeof price + sizeof tickSize + sizeof ticks + sizeof ticksPerPoint) return 0;
    // Copying bytes needs no alignment of data and lets NaN and infinities through.
    std::memcpy(&price, data, sizeof price);
    std::memcpy(&tickSize, data + 8, sizeof tickSize);
    std::memcpy(&ticks, data + 16, sizeof ticks);
    std::memcpy(&ticksPerPoint, data + 20, sizeof ticksPerPoint);
    (void)ruvo::PriceStep(price, tickSize, ticks, ticksPerPoint);
    (void)ruvo::DecimalFraction(price);
    return 0;
}
