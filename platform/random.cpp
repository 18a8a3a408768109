/*
 * Hands out a replaceable random source: CurrentRandom returns the one last set, or a shared,
 * randomly seeded default while none is.
 */
#include "platform/random.h"
#include "platform/nodestructor.h"

#include <atomic>
#include <mutex>
#include <random>

namespace ruvo::platform {
namespace {

class DefaultRandom final : public RandomSource {
public:
    uint32_t Below(uint32_t bound) override {
        if (bound == 0) return 0;
        // Each draw changes the engine's state, and threads share this instance.
        std::lock_guard lock(mutex_);
        return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine_);
    }

private:
    std::mutex mutex_;
    std::mt19937 engine_{std::random_device{}()};
};

DefaultRandom& Default() {
    static NoDestructor<DefaultRandom> source;  // never destroyed: used at unload
    return *source;
}

std::atomic<RandomSource*> gCurrent{nullptr};

}  // namespace

RandomSource& CurrentRandom() {
    RandomSource* source = gCurrent.load(std::memory_order_acquire);
    return source != nullptr ? *source : Default();
}

// Only the pointer is kept, so the source must outlive its use; null brings back the default.
void SetRandom(RandomSource* source) { gCurrent.store(source, std::memory_order_release); }

}  // namespace ruvo::platform
