#include "platform/tablememory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ruvo::platform {
namespace {

// Tables on both sides of the huge-page size hold what is written, and every one goes
// back the way it came (a sanitizer build fails on a release of the wrong kind).
TEST(TableMemory, TablesOfEverySizeHoldTheirValues) {
    for (const std::size_t bytes : {std::size_t{64}, kHugePageBytes - 8, kHugePageBytes, kHugePageBytes + 8,
                                    5 * kHugePageBytes / 2}) {
        std::vector<uint64_t, TableAllocator<uint64_t>> table(bytes / sizeof(uint64_t));
        for (std::size_t i = 0; i < table.size(); ++i) table[i] = i * 2654435761u;
        for (std::size_t i = 0; i < table.size(); i += 4093) ASSERT_EQ(table[i], i * 2654435761u) << bytes;
        ASSERT_EQ(table.back(), (table.size() - 1) * 2654435761u) << bytes;
        if (bytes >= kHugePageBytes) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.data()) % kHugePageBytes, 0u) << bytes;
        }
        table.clear();
        table.shrink_to_fit();
    }
}

// A table of slots aligned beyond what the heap promises keeps their alignment at
// every size: slots laid two to a cache line must not straddle one.
TEST(TableMemory, SlotsKeepTheirAlignment) {
    struct alignas(64) Slot {
        uint64_t word[8];
    };
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{16}, kHugePageBytes / sizeof(Slot)}) {
        std::vector<Slot, TableAllocator<Slot>> table(count);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.data()) % alignof(Slot), 0u) << count;
    }
}

}  // namespace
}  // namespace ruvo::platform
