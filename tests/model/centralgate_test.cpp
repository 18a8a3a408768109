#include "model/centralgate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace ruvo {
namespace {

// More holders than the count has lines, so that some share one: the wait must end
// only after the last of them has left, wherever it counted itself.
TEST(CentralGateTest, TheWaitEndsOnlyWhenEveryUseOnOtherThreadsHasLeft) {
    constexpr int kHolders = 40;
    std::atomic<int> entered{0};
    std::vector<std::atomic<bool>> left(kHolders);
    std::latch go(1);
    std::vector<std::thread> holders;
    for (int i = 0; i < kHolders; ++i) {
        holders.emplace_back([&, i] {
            const TCentralObjectUse use;
            ++entered;
            go.wait();
            left[static_cast<std::size_t>(i)] = true;
        });
    }
    while (entered.load() < kHolders) std::this_thread::yield();
    std::atomic<bool> waiting{false};
    std::atomic<int> seenLeft{0};
    std::thread destroyer([&] {
        waiting = true;
        WaitForCentralObjectUsers();
        for (const auto& flag : left) seenLeft += flag.load() ? 1 : 0;
    });
    while (!waiting.load()) std::this_thread::yield();
    go.count_down();
    destroyer.join();
    for (auto& holder : holders) holder.join();
    EXPECT_EQ(seenLeft.load(), kHolders);
}

// The destroying thread's own uses (a handler that ends the object) are not waited for.
TEST(CentralGateTest, TheCallersOwnUsesAreNotWaitedFor) {
    const TCentralObjectUse outer;
    {
        const TCentralObjectUse inner;
        WaitForCentralObjectUsers();
    }
    WaitForCentralObjectUsers();
    SUCCEED();
}

}  // namespace
}  // namespace ruvo
