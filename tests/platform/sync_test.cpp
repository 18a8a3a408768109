#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace ruvo::platform {
namespace {

// Readers on more threads than the lock has lines, a writer changing a pair that must
// never be seen half-changed; the sanitizer build reports any read beside a write.
TEST(ReadMostlySharedMutexTest, ReadersNeverSeeAWriteInProgress) {
    ReadMostlySharedMutex lock;
    long first = 0, second = 0;
    std::atomic<bool> done{false};
    std::atomic<long> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 20; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                {
                    std::shared_lock guard(lock);
                    if (first != second) ++torn;
                    ++reads;
                }
                std::this_thread::yield();  // more readers than cores: let the writer's turn come
            }
        });
    }
    for (long i = 1; i <= 5000; ++i) {
        std::unique_lock guard(lock);
        first = i;
        second = i;
    }
    // Readers still get in between the writes.
    const long before = reads.load();
    while (reads.load() < before + 100) std::this_thread::yield();
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
    std::shared_lock guard(lock);
    EXPECT_EQ(first, 5000);
}

// Two writers take turns, each seeing the other's whole change.
TEST(ReadMostlySharedMutexTest, WritersExcludeEachOther) {
    ReadMostlySharedMutex lock;
    long counter = 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                std::unique_lock guard(lock);
                counter = counter + 1;
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(counter, 20000);
}

}  // namespace
}  // namespace ruvo::platform
