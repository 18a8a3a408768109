/*
 * Opens the library, fills the table of its functions and guards that table with a gate: calls
 * share it, while a load or an unload has it alone. A call marks its thread's slot and then looks
 * whether the gate is closing; a closer does the reverse, closing first and then scanning the
 * slots, so at least one of the two notices the other. Slots are handed out once per thread and
 * recycled when it ends. The file itself is unloaded only after the table is empty and the gate
 * open again.
 */
#include "bridge/functable.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <pthread.h>

#include "platform/barrier.h"
#include "platform/dynlib.h"
#include "platform/nodestructor.h"
#include "platform/system.h"

namespace ruvo::bridge {
namespace {

using detail::State;

template <class F>
bool BindAPIFunction(const platform::DynamicLibrary& library, F& slot, const char* name) {
    void* address = library.Symbol(name);
    if (address == nullptr) {
        platform::ShowMessageBox("Error", std::string("Can't find ") + name);
        return false;
    }
    slot = reinterpret_cast<F>(address);
    return true;
}

// Each entry of the export list expands to a lookup or to nothing. The first missing export ends
// the binding with the earlier slots already filled, so the caller has to empty the table.
bool BindAll(const platform::DynamicLibrary& library, TAPIFunctions& table) {
#define RV_BIND_BOUND(name) \
    if (!BindAPIFunction(library, table.name, #name)) return false;
#define RV_BIND_UNBOUND(name)
#define RV_EXPORT(name, result, parameters, arguments, bound, built) RV_BIND_##bound(name)
#include "bridge/exports.inc"
#undef RV_EXPORT
#undef RV_BIND_UNBOUND
#undef RV_BIND_BOUND
    return true;
}

// Unloads at the bridge's own unload, once.
struct TUnloadAtExit {
    ~TUnloadAtExit() { UnloadAPILibrary(); }
} gUnloadAtExit;

// Runs on the ending thread; a later call of its own takes a fresh slot.
void ReleaseSlot(void* slot) {
    detail::threadSlot = nullptr;
    State().lock.Release(static_cast<TGate::TSlot*>(slot));
}

// The key is made once, on first use; if that throws, the static stays uninitialised and the next
// call tries again.
pthread_key_t SlotKey() {
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        if (pthread_key_create(&made, &ReleaseSlot) != 0) throw std::runtime_error("no thread key for the table's lock");
        return made;
    }();
    return key;
}

}  // namespace

TGate::TGate() : processBarrier_(platform::EnableProcessBarrier()) {}

TGate::TSlot& detail::AcquireThreadSlot() {
    threadSlot = State().lock.Acquire();
    // The key's destructor runs at the thread's end only for a value that is not null, so storing
    // the slot here is what gets it returned.
    pthread_setspecific(SlotKey(), threadSlot);
    return *threadSlot;
}

void TGate::lock_shared() { EnterShared(); }

void TGate::unlock_shared() { LeaveShared(detail::ThisThreadsSlot()); }

// A hold inside a hold, the gate closing, or no process-wide barrier.
void TGate::EnterSharedSlowly(TSlot& slot) {
    std::atomic<int32_t>& depth = slot.depth;
    const int32_t outer = depth.load(std::memory_order_relaxed);
    // A hold inside a hold: the closer waits for the outer one anyway.
    if (outer > 0) {
        depth.store(outer + 1, std::memory_order_relaxed);
        return;
    }
    for (;;) {
        if (processBarrier_) {
            depth.store(1, std::memory_order_relaxed);
            // This fence restrains only the compiler. The ordering between processors comes from
            // the closer's ProcessBarrier, which keeps the reader's path cheap.
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            depth.store(1, std::memory_order_seq_cst);
        }
        if (!closing_.load(std::memory_order_seq_cst)) return;
        // The mark has to go before the wait, or the closer would wait for this slot while this
        // thread waits for the closer. After waking, the loop marks and checks afresh, because
        // another closer may have come.
        depth.store(0, std::memory_order_release);
        std::unique_lock hold(mutex_);
        changed_.notify_all();
        changed_.wait(hold, [this] { return !closing_.load(std::memory_order_relaxed); });
    }
}

void TGate::LeaveSharedSlowly(TSlot& slot) {
    std::atomic<int32_t>& depth = slot.depth;
    const int32_t outer = depth.load(std::memory_order_relaxed) - 1;
    if (outer > 0) {
        depth.store(outer, std::memory_order_relaxed);
        return;
    }
    if (processBarrier_) {
        depth.store(0, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        depth.store(0, std::memory_order_seq_cst);
    }
    // Either the closer's scan sees the slot clear, or this sees it closing and wakes it.
    if (closing_.load(std::memory_order_seq_cst)) WakeCloser();
}

void TGate::WakeCloser() {
    // The closer tests the slots while holding the mutex, so taking it here keeps the wake-up from
    // falling between its test and its sleep.
    std::lock_guard hold(mutex_);
    changed_.notify_all();
}

// Needs mutex_ held, since Acquire may be growing slots_ at the same time.
bool TGate::AnyHeld() const {
    for (const auto& slot : slots_)
        if (slot->depth.load(std::memory_order_seq_cst) != 0) return true;
    return false;
}

// The calling thread must have no shared hold of its own, or it would wait for its own slot
// forever. writer_ stays locked until unlock, which keeps a second closer out for the whole time.
void TGate::lock() {
    writer_.lock();
    closing_.store(true, std::memory_order_seq_cst);
    // Comes after closing_ is set: once every thread has passed the barrier, a reader's mark is
    // visible to the scan or the reader will see the gate closing.
    if (processBarrier_) platform::ProcessBarrier();
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [this] { return !AnyHeld(); });
}

void TGate::unlock() {
    {
        std::lock_guard hold(mutex_);
        closing_.store(false, std::memory_order_release);
    }
    // Readers and the closer wait on the same condition, so all are woken and each tests its own
    // predicate.
    changed_.notify_all();
    writer_.unlock();
}

TGate::TSlot* TGate::Acquire() {
    std::lock_guard hold(mutex_);
    if (!free_.empty()) {
        TSlot* slot = free_.back();
        free_.pop_back();
        return slot;
    }
    slots_.push_back(std::make_unique<TSlot>());
    // Room for every slot is made here, so that Release, which runs while a thread is ending,
    // never has to allocate.
    free_.reserve(slots_.size());
    return slots_.back().get();
}

void TGate::Release(TSlot* slot) {
    std::lock_guard hold(mutex_);
    free_.push_back(slot);
}

ERUVO::ERUVO(int32_t code)
    : std::runtime_error("RUVO API Error: " + std::to_string(code)), ErrorCode(code) {}

const TGate& TableGate() { return State().lock; }

bool APILoaded() { return State().loaded.load(std::memory_order_acquire); }

void CheckAPILoaded() {
    if (!APILoaded()) throw ERUVO(kLibraryNotLoaded);
}

void LoadAPILibrary(const std::string& fileName, int waitSteps) {
    detail::TLoaded& state = State();
    // A library still held from an earlier session may be on its way out (a logoff
    // on another thread); it is given waitSteps x 100 ms, woken early by its unload.
    for (int step = 0;; ++step) {
        if (!state.loaded.load(std::memory_order_acquire)) {
            std::unique_lock table(state.lock);
            // Tested again under the lock, because another thread may have finished its load while
            // this one waited for the gate.
            if (!state.loaded.load(std::memory_order_relaxed)) {
                std::string error;
                auto library = platform::DynamicLibrary::Load(fileName, error);
                if (library == nullptr) throw ERUVO(kCannotLoadLibrary);
                state.functions = TAPIFunctions{};
                if (!BindAll(*library, state.functions)) {
                    // No slot may keep an address in the file about to be unloaded. The gate is
                    // opened before the unload, as in UnloadAPILibrary.
                    state.functions = TAPIFunctions{};
                    table.unlock();
                    library.reset();
                    throw ERUVO(kFunctionNotFound);
                }
                state.library = std::move(library);
                // Set last, so that whoever reads true with acquire also sees the filled table.
                state.loaded.store(true, std::memory_order_release);
                return;
            }
        }
        // With waitSteps 3 there are four tries and three waits, up to 300 ms; with 0 a loaded
        // library fails at once.
        if (step == waitSteps) throw ERUVO(kLibraryAlreadyLoaded);
        std::unique_lock wait(state.unloadMutex);
        state.unloaded.wait_for(wait, std::chrono::milliseconds(100),
                                [&] { return !state.loaded.load(std::memory_order_acquire); });
    }
}

void UnloadAPILibrary() {
    detail::TLoaded& state = State();
    std::unique_ptr<platform::DynamicLibrary> library;
    {
        std::unique_lock table(state.lock);
        library = std::move(state.library);
        state.functions = TAPIFunctions{};
        state.loaded.store(false, std::memory_order_release);
    }
    // A second unload, or one with nothing loaded, finds no module and ends here.
    if (library == nullptr) return;
    library.reset();
    {
        // Locked and released for its timing alone: a load that has just found the library still
        // loaded is asleep by the time this passes, so the notification reaches it.
        std::lock_guard wait(state.unloadMutex);
    }
    state.unloaded.notify_all();
}

std::string GetAPIErrorText(int32_t code) {
    switch (code) {
        case kLibraryNotLoaded: return "Library not loaded";
        case kFunctionNotFound: return "Cannot find function in API";
        case kLibraryAlreadyLoaded: return "Library already loaded";
        case kCannotLoadLibrary: return "Cannot load library";
        default: break;
    }
    // The codes above are answered without the table. Raw is used here because Checked would throw
    // 51 with no library loaded, where a text is wanted.
    TTableUse use;
    if (use.Raw().rvGetErrorMessage == nullptr) return "Dynamic API Error - rvGetErrorMessage not Assigned";
    // Copied under the hold: the text belongs to the library.
    const char* text = use.Raw().rvGetErrorMessage(code);
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace ruvo::bridge
