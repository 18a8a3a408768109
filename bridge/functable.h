// The library bound at run time: its module, the table of its exports and the
// bridge's own failure codes. Nothing here links the library; it is opened by
// absolute path and every call goes through the table.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/nodestructor.h"
#include "ruvoapi.h"

namespace ruvo::bridge {

// The bridge's codes beside the library's own.
enum : int32_t {
    kLibraryNotLoaded = 51,
    kFunctionNotFound = 52,
    kLibraryAlreadyLoaded = 53,
    kCannotLoadLibrary = 54,
    kCallbackNotRegistered = 55,
    kUnexpected = 99
};

// A failure that ends a native with its code.
class ERUVO : public std::runtime_error {
public:
    explicit ERUVO(int32_t code);
    int32_t ErrorCode;
};

// One typed slot per bound export, all null while nothing is bound.
struct TAPIFunctions {
#define RV_SLOT_BOUND(name, result, parameters) result(RV_CALL* name) parameters = nullptr;
#define RV_SLOT_UNBOUND(name, result, parameters)
#define RV_EXPORT(name, result, parameters, arguments, bound, built) RV_SLOT_##bound(name, result, parameters)
#include "bridge/exports.inc"
#undef RV_EXPORT
#undef RV_SLOT_UNBOUND
#undef RV_SLOT_BOUND
};

// How many exports the binder looks up.
inline constexpr int kBoundExports = 152;

// The library's name in a folder, for the live and the demonstration variant.
inline constexpr const char* kLibraryFile = "libRUVOAPI.so";
inline constexpr const char* kDemoLibraryFile = "libSIMUAPI.so";

// The table's lock: shared by every call, exclusive for a load or an unload. A call
// marks its own thread's slot, with no atomic read-modify-write and, where the system
// offers a process-wide barrier, no fence (a reader-writer lock cost more than the
// rest of a native's frame); a load or an unload closes the gate, makes every thread
// pass a barrier, waits for the marked slots to clear and holds new calls off until it
// opens again. A thread may hold it shared more than once.
class TGate {
public:
    TGate();
    void lock_shared();
    void unlock_shared();
    void lock();
    void unlock();

    // A line of its own, so that threads calling at once write no line in common.
    struct alignas(64) TSlot {
        std::atomic<int32_t> depth{0};  // written by its own thread only
    };
    // The shared hold as a native takes it: the calling thread's slot, marked, handed
    // back to LeaveShared on the same thread, so that the slot is looked up once. The
    // usual case (an outer hold, the process-wide barrier at hand, the gate open) is
    // inline; everything else takes the paths below.
    TSlot& EnterShared();
    void LeaveShared(TSlot& slot);
    // A slot for the calling thread, taken back when the thread ends.
    TSlot* Acquire();
    void Release(TSlot* slot);
    // Whether a load or an unload has closed it (it may still wait for calls to leave).
    bool Closing() const { return closing_.load(std::memory_order_acquire); }

private:
    void EnterSharedSlowly(TSlot& slot);
    void LeaveSharedSlowly(TSlot& slot);
    void WakeCloser();
    bool AnyHeld() const;

    const bool processBarrier_;
    std::atomic<bool> closing_{false};
    std::mutex writer_;  // one load or unload at a time
    std::mutex mutex_;   // the slots' lists, and the waits of both sides
    std::condition_variable changed_;
    // Every slot ever made (the closer looks at them all) and those free for a new
    // thread: as many as threads ever ran at once.
    std::vector<std::unique_ptr<TSlot>> slots_;
    std::vector<TSlot*> free_;
};

namespace detail {

// Each thread's slot. The pointer has no destructor of its own: a thread-local
// destructor would run under the loader's lock at the thread's end, and threads of the
// library are joined while it is being unloaded, under that same lock. A thread key's
// destructor hands the slot back instead. Initial-exec, as the library's own
// thread-local state, so that a native reads it without a call.
inline thread_local TGate::TSlot* threadSlot __attribute__((tls_model("initial-exec"))) = nullptr;
// Gives the thread its slot on its first call.
TGate::TSlot& AcquireThreadSlot();
inline TGate::TSlot& ThisThreadsSlot() {
    TGate::TSlot* slot = threadSlot;
    if (slot != nullptr) [[likely]] return *slot;
    return AcquireThreadSlot();
}

// The table and its gate. Never destroyed: the bridge's own unload releases the
// library explicitly.
struct TLoaded {
    TGate lock;  // shared: calls; exclusive: load, unload
    std::unique_ptr<platform::DynamicLibrary> library;
    TAPIFunctions functions;
    std::atomic<bool> loaded{false};
    // Wakes a load that waits for the previous library to go.
    std::mutex unloadMutex;
    std::condition_variable unloaded;
};
[[gnu::always_inline]] inline TLoaded& State() {
    static platform::NoDestructor<TLoaded> state;
    return *state;
}

}  // namespace detail

// The reader's side of the two-sided handshake: its mark must be seen before it reads
// `closing_`. The closer's process-wide barrier orders it where there is one; else
// both sides use sequentially consistent accesses, one total order.
[[gnu::always_inline]] inline TGate::TSlot& TGate::EnterShared() {
    TSlot& slot = detail::ThisThreadsSlot();
    if (processBarrier_ && slot.depth.load(std::memory_order_relaxed) == 0) [[likely]] {
        slot.depth.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (!closing_.load(std::memory_order_seq_cst)) [[likely]] return slot;
        slot.depth.store(0, std::memory_order_release);
    }
    EnterSharedSlowly(slot);
    return slot;
}

[[gnu::always_inline]] inline void TGate::LeaveShared(TSlot& slot) {
    if (processBarrier_ && slot.depth.load(std::memory_order_relaxed) == 1) [[likely]] {
        slot.depth.store(0, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // Either the closer's scan sees the slot clear, or this sees it closing.
        if (closing_.load(std::memory_order_seq_cst)) [[unlikely]] WakeCloser();
        return;
    }
    LeaveSharedSlowly(slot);
}

// A shared hold on the table: the library cannot be unloaded while one exists, so
// every call through it reaches a mapped library. An empty table reads as not loaded.
class TTableUse {
public:
    [[gnu::always_inline]] TTableUse()
        : state_(detail::State()),
          slot_(state_.lock.EnterShared()),
          loaded_(state_.loaded.load(std::memory_order_relaxed)) {}
    [[gnu::always_inline]] ~TTableUse() { state_.lock.LeaveShared(slot_); }
    TTableUse(const TTableUse&) = delete;
    TTableUse& operator=(const TTableUse&) = delete;
    // Read once the hold is taken: no load or unload comes while it lasts.
    bool Loaded() const { return loaded_; }
    // 51 when nothing is loaded.
    const TAPIFunctions& Checked() const {
        if (!loaded_) throw ERUVO(kLibraryNotLoaded);
        return state_.functions;
    }
    const TAPIFunctions& operator*() const { return Checked(); }
    const TAPIFunctions* operator->() const { return &Checked(); }
    // The table as it stands, null slots and all.
    const TAPIFunctions& Raw() const { return state_.functions; }

private:
    detail::TLoaded& state_;
    TGate::TSlot& slot_;
    const bool loaded_;
};

// The table's lock, for the tests that watch it close.
const TGate& TableGate();

// True while a library is loaded; read without the lock.
bool APILoaded();
// 51 when nothing is loaded.
void CheckAPILoaded();

// Waits up to waitSteps x 100 ms for an earlier library to go (53 after the last
// wait), loads the file (54), binds every export in list order (52 after the one
// message naming the first missing export, the file unloaded again).
void LoadAPILibrary(const std::string& fileName, int waitSteps);
// Empties the table, then unloads the file outside the lock, since the library's
// own threads may be waiting for it while the file's unload joins them.
void UnloadAPILibrary();

// 51 to 54: the bridge's texts; any other code the library's, when it is loaded.
std::string GetAPIErrorText(int32_t code);

}  // namespace ruvo::bridge
