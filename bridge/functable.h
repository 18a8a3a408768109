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

    struct TSlot {
        std::atomic<int32_t> depth{0};  // written by its own thread only
    };
    // The shared hold as a native takes it: the calling thread's slot, marked, handed
    // back to LeaveShared on the same thread, so that the slot is looked up once.
    TSlot& EnterShared();
    void LeaveShared(TSlot& slot);
    // A slot for the calling thread, taken back when the thread ends.
    TSlot* Acquire();
    void Release(TSlot* slot);
    // Whether a load or an unload has closed it (it may still wait for calls to leave).
    bool Closing() const { return closing_.load(std::memory_order_acquire); }

private:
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

// A shared hold on the table: the library cannot be unloaded while one exists, so
// every call through it reaches a mapped library. An empty table reads as not loaded.
class TTableUse {
public:
    TTableUse();
    ~TTableUse();
    TTableUse(const TTableUse&) = delete;
    TTableUse& operator=(const TTableUse&) = delete;
    // Read once the hold is taken: no load or unload comes while it lasts.
    bool Loaded() const { return loaded_; }
    // 51 when nothing is loaded.
    const TAPIFunctions& Checked() const {
        if (!loaded_) throw ERUVO(kLibraryNotLoaded);
        return functions_;
    }
    const TAPIFunctions& operator*() const { return Checked(); }
    const TAPIFunctions* operator->() const { return &Checked(); }
    // The table as it stands, null slots and all.
    const TAPIFunctions& Raw() const { return functions_; }

private:
    TGate& gate_;
    TGate::TSlot& slot_;
    const TAPIFunctions& functions_;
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
