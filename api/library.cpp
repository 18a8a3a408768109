// The library's load and unload, and the end of the central object.
#include "api/library.h"
#include "platform/nodestructor.h"

#include <mutex>

#include "api/delivery.h"
#include "comms/connection.h"
#include "model/centralgate.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/log.h"
#include "model/fill.h"
#include "model/orderitem.h"
#include "platform/system.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

void MessageToTrace(std::string_view text) { LogLine(text); }

}  // namespace

std::recursive_mutex& LogOffLock() {
    static platform::NoDestructor<std::recursive_mutex> lock;  // outlives the unload
    return *lock;
}

void LibraryLoad() {
    LogOffLock();
    FIFOListLock();
    CreateCallbackQueue();
    LockLog();
    UnlockLog();
    platform::SetMessageSink(&MessageToTrace);
}

void DestroyCentralObject() {
    std::lock_guard guard(LogOffLock());
    // Cleared before the destructor runs, so that nothing reaches a half-destroyed object.
    TClassAPI* api = GlobalAPI.exchange(nullptr);
    // A socket handler may still be reading the object through the pointer it took
    // before: the object goes only once every such handler has left (see centralgate.h).
    if (api != nullptr) WaitForCentralObjectUsers();
    delete api;
}

void LibraryUnload() {
    // A procedure still running on an old callback thread may initialise the
    // library again; that central object goes the same way.
    do {
        rvLogOff();
        DestroyCentralObject();  // in case the logoff failed before it got there
        WaitForCallbackThreads();
    } while (API() != nullptr);
    ReleaseCallbackQueue();
    DiscardCallbacks();
    platform::SetMessageSink(nullptr);
    ClearClientPath();
    ReleaseLogs();
    // Every state went with the central object; their counts' memory goes now.
    TOrderItem::ReleasePooledCounts();
    TFill::ReleasePooledFills();
    TContractItem::ReleasePooledContracts();
}

}  // namespace ruvo
