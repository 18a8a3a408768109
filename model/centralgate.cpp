#include "model/centralgate.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/nodestructor.h"
#include "platform/sync.h"

namespace ruvo {
namespace {

// Uses are counted with atomics so that a handler takes no lock on its way in or
// out; the lock and condition only serve a destruction that is waiting. The count is
// split over cache lines, each thread keeping to one of them, so that application
// threads querying at once do not pass one line between their cores on every call.
constexpr uint32_t kShards = 16;

struct alignas(64) Shard {
    std::atomic<int32_t> users{0};
};

struct Gate {
    Shard shards[kShards];
    alignas(64) std::atomic<int32_t> waiters{0};  // read by every leaving use: a line of its own
    std::mutex lock;
    std::condition_variable left;
};

Gate& TheGate() {
    static platform::NoDestructor<Gate> gate;  // detached socket threads may still pass
    return *gate;
}

// The thread's own uses. Trivially destructible, so nothing runs at the thread's end
// (the library may be unloaded by then); initial-exec, as the library's other
// thread-local state, so that a use reads it without a call.
thread_local int32_t tOwnUses __attribute__((tls_model("initial-exec"))) = 0;

int32_t UsersNow(const Gate& gate) {
    int32_t sum = 0;
    for (const Shard& shard : gate.shards) sum += shard.users.load();
    return sum;
}

}  // namespace

TCentralObjectUse::TCentralObjectUse() noexcept {
    // Sequentially consistent, as is the read of GlobalAPI that follows (API()); the
    // destruction clears GlobalAPI and then reads every shard, sequentially consistent
    // too: either it sees this use, or this use sees no object.
    TheGate().shards[platform::ThreadShard(kShards)].users.fetch_add(1);
    ++tOwnUses;
}

TCentralObjectUse::~TCentralObjectUse() {
    Gate& gate = TheGate();
    --tOwnUses;
    gate.shards[platform::ThreadShard(kShards)].users.fetch_sub(1);
    if (gate.waiters.load() > 0) {
        // Under the lock, so that the wake-up cannot fall between the waiter's check
        // and its sleep.
        std::lock_guard guard(gate.lock);
        gate.left.notify_all();
    }
}

void WaitForCentralObjectUsers() {
    Gate& gate = TheGate();
    // Every shard holds at least the uses of its threads, the calling thread's
    // shard at least its own: the sum comes down to those only when no other use is
    // left anywhere.
    const int32_t own = tOwnUses;
    gate.waiters.fetch_add(1);
    {
        std::unique_lock guard(gate.lock);
        gate.left.wait(guard, [&] { return UsersNow(gate) == own; });
    }
    gate.waiters.fetch_sub(1);
}

}  // namespace ruvo
