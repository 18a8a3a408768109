// The function table's lock: a load or an unload waits for the calls inside, holds
// off new ones until it is done, and a call may take its hold again while one waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bridge/functable.h"

namespace ruvo::bridge {
namespace {

const std::string kFull = std::string(RUVO_FAKE_DIR) + "full/libRUVOAPI.so";

// Waits with a generous deadline for what another thread is about to do.
template <class Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class TableGateTest : public ::testing::Test {
protected:
    void TearDown() override { UnloadAPILibrary(); }
};

TEST_F(TableGateTest, ALoadWaitsForTheCallsInsideAndHoldsOffNewOnes) {
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    std::thread caller([&] {
        TTableUse use;
        held = true;
        while (!release) std::this_thread::yield();
    });
    ASSERT_TRUE(Eventually([&] { return held.load(); }));

    std::atomic<bool> loaded{false};
    std::thread loader([&] {
        LoadAPILibrary(kFull, 0);
        loaded = true;
    });
    ASSERT_TRUE(Eventually([&] { return TableGate().Closing(); }));
    // A call that comes now waits for the load and finds the library.
    std::atomic<int> sawLoaded{-1};
    std::thread late([&] {
        TTableUse use;
        sawLoaded = use.Loaded() ? 1 : 0;
    });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(sawLoaded, -1);
    release = true;
    caller.join();
    loader.join();
    late.join();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(sawLoaded, 1);
    EXPECT_FALSE(TableGate().Closing());
}

TEST_F(TableGateTest, AHoldInsideAHoldGoesOnWhileAnUnloadWaits) {
    LoadAPILibrary(kFull, 0);
    std::thread unloader;
    {
        TTableUse outer;
        unloader = std::thread([] { UnloadAPILibrary(); });
        ASSERT_TRUE(Eventually([] { return TableGate().Closing(); }));
        TTableUse inner;
        int32_t count = -1;
        EXPECT_EQ(inner->rvCountContracts(&count), 0);
        EXPECT_TRUE(APILoaded());
    }
    unloader.join();
    EXPECT_FALSE(APILoaded());
}

// Calls through the table on several threads while another loads and unloads: a call
// that finds the library loaded reaches it mapped, whatever the timing.
TEST_F(TableGateTest, CallsWhileTheLibraryComesAndGoes) {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reached{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            while (!stop) {
                TTableUse use;
                if (!use.Loaded()) continue;
                int32_t count = -1;
                if (use->rvCountContracts(&count) == 0) ++reached;
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        LoadAPILibrary(kFull, 0);
        const int64_t before = reached;
        ASSERT_TRUE(Eventually([&] { return reached > before; }));
        UnloadAPILibrary();
    }
    stop = true;
    for (std::thread& caller : callers) caller.join();
    EXPECT_FALSE(APILoaded());
}

}  // namespace
}  // namespace ruvo::bridge
