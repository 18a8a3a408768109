#include "bridge/functable.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/dynlib.h"
#include "platform/nodestructor.h"
#include "platform/system.h"

namespace ruvo::bridge {
namespace {

struct TLoaded {
    std::shared_mutex lock;                       // shared: calls; exclusive: load, unload
    std::unique_ptr<platform::DynamicLibrary> library;
    TAPIFunctions functions;
    std::atomic<bool> loaded{false};
    // Wakes a load that waits for the previous library to go.
    std::mutex unloadMutex;
    std::condition_variable unloaded;
};

// Never destroyed: the bridge's own unload releases the library explicitly.
TLoaded& State() {
    static platform::NoDestructor<TLoaded> state;
    return *state;
}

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

}  // namespace

ERUVO::ERUVO(int32_t code)
    : std::runtime_error("RUVO API Error: " + std::to_string(code)), ErrorCode(code) {}

TTableUse::TTableUse() : lock_(State().lock) {}

bool TTableUse::Loaded() const { return State().loaded.load(std::memory_order_relaxed); }

const TAPIFunctions& TTableUse::Checked() const {
    if (!Loaded()) throw ERUVO(kLibraryNotLoaded);
    return State().functions;
}

const TAPIFunctions& TTableUse::Raw() const { return State().functions; }

bool APILoaded() { return State().loaded.load(std::memory_order_acquire); }

void CheckAPILoaded() {
    if (!APILoaded()) throw ERUVO(kLibraryNotLoaded);
}

void LoadAPILibrary(const std::string& fileName, int waitSteps) {
    TLoaded& state = State();
    // A library still held from an earlier session may be on its way out (a logoff
    // on another thread); it is given waitSteps x 100 ms, woken early by its unload.
    for (int step = 0;; ++step) {
        if (!state.loaded.load(std::memory_order_acquire)) {
            std::unique_lock table(state.lock);
            if (!state.loaded.load(std::memory_order_relaxed)) {
                std::string error;
                auto library = platform::DynamicLibrary::Load(fileName, error);
                if (library == nullptr) throw ERUVO(kCannotLoadLibrary);
                state.functions = TAPIFunctions{};
                if (!BindAll(*library, state.functions)) {
                    state.functions = TAPIFunctions{};
                    table.unlock();
                    library.reset();
                    throw ERUVO(kFunctionNotFound);
                }
                state.library = std::move(library);
                state.loaded.store(true, std::memory_order_release);
                return;
            }
        }
        if (step == waitSteps) throw ERUVO(kLibraryAlreadyLoaded);
        std::unique_lock wait(state.unloadMutex);
        state.unloaded.wait_for(wait, std::chrono::milliseconds(100),
                                [&] { return !state.loaded.load(std::memory_order_acquire); });
    }
}

void UnloadAPILibrary() {
    TLoaded& state = State();
    std::unique_ptr<platform::DynamicLibrary> library;
    {
        std::unique_lock table(state.lock);
        library = std::move(state.library);
        state.functions = TAPIFunctions{};
        state.loaded.store(false, std::memory_order_release);
    }
    if (library == nullptr) return;
    library.reset();
    {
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
    TTableUse use;
    if (use.Raw().rvGetErrorMessage == nullptr) return "Dynamic API Error - rvGetErrorMessage not Assigned";
    // Copied under the hold: the text belongs to the library.
    const char* text = use.Raw().rvGetErrorMessage(code);
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace ruvo::bridge
