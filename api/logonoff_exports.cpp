// Logon and logoff (the logon's work is comms/logon.h).
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include "api/frame.h"
#include "api/library.h"
#include "comms/logon.h"
#include "model/classapi.h"
#include "model/log.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Passes a logon to LogOn and carries out the logoff in a fixed order under LogOffLock: tell the
// host if logged on, forget a held logon, destroy the central object. The object must go last,
// since the steps before it still use it or the logon state.
std::string ThreadIDText() {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(::gettid()));
    return text;
}

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API int32_t RV_CALL rvLogOn(LogonStruct* Logon) {
    // The logon reads the central object itself, once, inside this use of it.
    return WithCentralUse("rvLogOn", [&](TClassAPI*) -> int32_t { return LogOn(Logon); });
}

RV_API int32_t RV_CALL rvLogOff(void) {
    return Guarded("rvLogOff", []() -> int32_t {
        int32_t result = 0;
        {
            std::lock_guard guard(LogOffLock());
            AddTrace(dkStart, "rvLogoff", "Started");
            if (Switch(TraceAppCalls)) LogLine("rvLogOff - start: Thread ID = " + ThreadIDText());
            // Only state 1 counts as a failure here; other states give 0, unless LogOffHost then
            // answers with a code of its own.
            result = CheckAPIState() == 1 ? 1 : 0;
            if (TClassAPI* api = API()) {
                if (api->Logon.LoggedOn) {
                    if (const int32_t saved = LogOffHost(*api); saved != 0) result = saved;
                }
                ForgetHeldLogon();
                DestroyCentralObject();
            }
            AddTrace(dkExit, "rvLogoff", "Message sent");
        }
        // Written after the lock is released.
        if (Switch(TraceAppCalls)) LogLine("rvLogOff Complete");
        return result;
    });
}

}  // extern "C"
