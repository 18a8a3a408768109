#include "model/centralgate.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/nodestructor.h"

namespace ruvo {
namespace {

// Uses are counted with atomics so that a handler takes no lock on its way in or
// out; the lock and condition only serve a destruction that is waiting.
struct Gate {
    std::atomic<int32_t> users{0};
    std::atomic<int32_t> waiters{0};
    std::mutex lock;
    std::condition_variable left;
};

Gate& TheGate() {
    static platform::NoDestructor<Gate> gate;  // detached socket threads may still pass
    return *gate;
}

thread_local int32_t ownUses = 0;

}  // namespace

TCentralObjectUse::TCentralObjectUse() noexcept {
    // Sequentially consistent, as is the read of GlobalAPI that follows (API()); the
    // destruction clears GlobalAPI and then reads the count, both sequentially
    // consistent too: either it sees this use, or this use sees no object.
    TheGate().users.fetch_add(1);
    ++ownUses;
}

TCentralObjectUse::~TCentralObjectUse() {
    Gate& gate = TheGate();
    --ownUses;
    gate.users.fetch_sub(1);
    if (gate.waiters.load() > 0) {
        // Under the lock, so that the wake-up cannot fall between the waiter's check
        // and its sleep.
        std::lock_guard guard(gate.lock);
        gate.left.notify_all();
    }
}

void WaitForCentralObjectUsers() {
    Gate& gate = TheGate();
    gate.waiters.fetch_add(1);
    {
        std::unique_lock guard(gate.lock);
        gate.left.wait(guard, [&] { return gate.users.load() == ownUses; });
    }
    gate.waiters.fetch_sub(1);
}

}  // namespace ruvo
