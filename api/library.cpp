#include "api/library.h"

#include <mutex>

#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/log.h"
#include "platform/system.h"

namespace ruvo {
namespace {

// LogOffLock: makes a logoff and the unload run one after the other.
std::recursive_mutex& LogOffLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;  // outlives the unload
    return *lock;
}

void MessageToTrace(std::string_view text) { LogLine(text); }

}  // namespace

void LibraryLoad() {
    LogOffLock();
    LockLog();
    UnlockLog();
    platform::SetMessageSink(&MessageToTrace);
}

void DestroyCentralObject() {
    std::lock_guard guard(LogOffLock());
    // Cleared before the destructor runs, so that nothing reaches a half-destroyed object.
    TClassAPI* api = GlobalAPI.exchange(nullptr);
    delete api;
}

void LibraryUnload() {
    DestroyCentralObject();
    platform::SetMessageSink(nullptr);
    ClearClientPath();
    ReleaseLogs();
}

}  // namespace ruvo
