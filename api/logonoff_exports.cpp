// Logon and logoff (the logon's work is comms/logon.h).
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include "api/library.h"
#include "comms/connection.h"
#include "comms/logon.h"
#include "comms/session.h"
#include "model/classapi.h"
#include "model/log.h"
#include "model/refdata.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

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
    return Guarded("rvLogOn", [&]() -> int32_t { return LogOn(Logon); });
}

RV_API int32_t RV_CALL rvLogOff(void) {
    return Guarded("rvLogOff", []() -> int32_t {
        int32_t result = 0;
        {
            std::lock_guard guard(LogOffLock());
            AddTrace(dkStart, "rvLogoff", "Started");
            if (Switch(TraceAppCalls)) LogLine("rvLogOff - start: Thread ID = " + ThreadIDText());
            result = CheckAPIState() == 1 ? 1 : 0;
            if (TClassAPI* api = API()) {
                if (api->Logon.LoggedOn) {
                    const std::shared_ptr<TConnection> host = Connection(*api, psHost);
                    if (host && host->SessionConnected) {
                        if (Switch(Debugging)) LogLine("rvLogOff - sending log off message");
                        if (api->QuellorMode) {
                            TMQLORLogOff logoff;
                            logoff.Send();
                        } else {
                            TMDisconnect logoff;
                            logoff.SetApplicationShutdown();
                            logoff.Send();
                        }
                    }
                    if (Switch(Debugging)) LogLine("rvLogOff - saving data");
                    if (api->QuellorMode) {
                        if (const std::shared_ptr<TUserLogon> saved = api->UserLogonQ->Current()) {
                            // Logons are replaced whole, never changed in place.
                            auto logon = std::make_shared<TUserLogon>();
                            logon->Sequence = saved->Sequence;
                            logon->UserName = saved->UserName;
                            logon->LastDate = saved->LastDate;
                            logon->DBIdentifier = saved->DBIdentifier;
                            logon->DBSequence = api->TradeSequence.Get();
                            logon->RefSequence = api->GetHighestID();
                            api->UserLogonQ->SetLogon(std::move(logon));
                        }
                    }
                    // A logon file that cannot be written is reported; the logoff goes on.
                    try {
                        api->UserLogonQ->SaveLogon();
                    } catch (...) {
                        result = HandleAPIException(std::current_exception(), "rvLogOff");
                    }
                }
                ForgetHeldLogon();
                DestroyCentralObject();
            }
            AddTrace(dkExit, "rvLogoff", "Message sent");
        }
        if (Switch(TraceAppCalls)) LogLine("rvLogOff Complete");
        return result;
    });
}

}  // extern "C"
