// The one random source of the library, replaceable in tests.
#pragma once

#include <cstdint>

namespace ruvo::platform {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A value from 0 to bound - 1; 0 when bound is 0.
    virtual uint32_t Below(uint32_t bound) = 0;
};

RandomSource& CurrentRandom();
// nullptr restores the default source; the caller keeps the installed one alive.
void SetRandom(RandomSource* source);

}  // namespace ruvo::platform
