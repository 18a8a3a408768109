#include "platform/blockpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/tablememory.h"

namespace ruvo::platform {
namespace {

// Blocks of each size are aligned, never overlap, hold what is written across a
// slab's end, come back from the free list before a new slab is cut, and the slabs go
// only once no block is in use.
TEST(BlockPool, BlocksAreAlignedApartReusedAndReleasedWhenNoneIsInUse) {
    struct Case {
        std::size_t block, slab, alignment;
    };
    for (const Case& c : {Case{32, 2048 * 32, 32}, Case{320, kHugePageBytes, 64}, Case{48, 1000, 16},
                          Case{24, 100, 8}}) {
        BlockPool pool(c.block, c.slab);
        ASSERT_EQ(pool.Alignment(), c.alignment) << c.block;
        const std::size_t perSlab = c.slab / c.block;
        std::vector<char*> taken;
        for (std::size_t i = 0; i < 2 * perSlab + 3; ++i) {
            auto* block = static_cast<char*>(pool.Take());
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % c.alignment, 0u) << c.block;
            std::memset(block, static_cast<int>(i & 0x7F), c.block);
            taken.push_back(block);
        }
        EXPECT_EQ(pool.InUse(), taken.size());
        EXPECT_EQ(pool.SlabBytesHeld(), 3 * c.slab) << c.block;
        std::vector<char*> sorted = taken;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            ASSERT_GE(static_cast<std::size_t>(sorted[i] - sorted[i - 1]), c.block) << c.block;
        }
        for (std::size_t i = 0; i < taken.size(); ++i) {
            ASSERT_EQ(taken[i][0], static_cast<char>(i & 0x7F));
            ASSERT_EQ(taken[i][c.block - 1], static_cast<char>(i & 0x7F));
        }
        // Every other block back: the next ones taken are those, not new memory.
        std::set<char*> given;
        for (std::size_t i = 0; i < taken.size(); i += 2) {
            pool.Give(taken[i]);
            given.insert(taken[i]);
        }
        pool.Release();  // blocks in use: nothing goes
        EXPECT_EQ(pool.SlabBytesHeld(), 3 * c.slab);
        for (std::size_t i = 0; i < given.size(); ++i) {
            ASSERT_EQ(given.count(static_cast<char*>(pool.Take())), 1u) << c.block;
        }
        EXPECT_EQ(pool.SlabBytesHeld(), 3 * c.slab);
        for (char* block : taken) pool.Give(block);
        EXPECT_EQ(pool.InUse(), 0u);
        pool.Release();
        EXPECT_EQ(pool.SlabBytesHeld(), 0u);
        // A released pool cuts a new slab.
        pool.Give(pool.Take());
        EXPECT_EQ(pool.SlabBytesHeld(), c.slab);
        pool.Release();
    }
}

// Threads take and give blocks of one pool at once; none is handed out twice.
TEST(BlockPool, ThreadsTakeAndGiveWithoutSharingABlock) {
    BlockPool pool(64, 64 * 256);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, t] {
            std::vector<unsigned char*> mine;
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < 100; ++i) {
                    auto* block = static_cast<unsigned char*>(pool.Take());
                    std::memset(block, t, 64);
                    mine.push_back(block);
                }
                for (unsigned char* block : mine) {
                    ASSERT_EQ(block[0], t);
                    ASSERT_EQ(block[63], t);
                    pool.Give(block);
                }
                mine.clear();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(pool.InUse(), 0u);
    pool.Release();
}

}  // namespace
}  // namespace ruvo::platform
