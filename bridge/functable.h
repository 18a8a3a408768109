// The library bound at run time: its module, the table of its exports and the
// bridge's own failure codes. Nothing here links the library; it is opened by
// absolute path and every call goes through the table.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <stdexcept>
#include <string>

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

// A shared hold on the table: the library cannot be unloaded while one exists, so
// every call through it reaches a mapped library. An empty table reads as not loaded.
class TTableUse {
public:
    TTableUse();
    bool Loaded() const;
    // 51 when nothing is loaded.
    const TAPIFunctions& Checked() const;
    const TAPIFunctions& operator*() const { return Checked(); }
    const TAPIFunctions* operator->() const { return &Checked(); }
    // The table as it stands, null slots and all.
    const TAPIFunctions& Raw() const;

private:
    std::shared_lock<std::shared_mutex> lock_;
};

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
