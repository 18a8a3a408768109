// The logon state as the host's reply left it: status record, enabled functions
// and client roles.
#include <string>

#include "api/frame.h"
#include "model/classapi.h"
#include "model/errors.h"
#include "model/log.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Answers questions about what the logon left in the central object: the status record, two
// function tests, and the raw function and role bits. Each export passes a lambda to a frame,
// which hands it the central object. The two function tests share one helper and differ only in
// the flag they ask for. Where a frame may hand over null, the lambda runs the state check itself
// before it touches the object.
char YesNo(bool value) { return value ? 'Y' : 'N'; }

// 0 when the flag is set, 7 otherwise, after the library-state check.
int32_t EnabledAnswer(const char* name, const char* traceText, TFunction function) {
    return WhenLoggedOn(name, [&](const TClassAPI& api) -> int32_t {
        const int32_t result = api.Functions.Has(function) ? 0 : 7;
        if (Switch(TraceAppCalls)) LogLine(traceText + platform::FormatInt(result));
        return result;
    });
}

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API int32_t RV_CALL rvGetLogonStatus(LogonStatusStruct* Status) {
    return WithCentralObject("rvGetLogonStatus", [&](const TClassAPI& api) -> int32_t {
        LogonStatusStruct& record = Required(Status, "rvGetLogonStatus");
        // Reason and account are each read once into a local, so the record and the trace line
        // show the same text even if the logon changes between them.
        const std::string reason = api.Logon.LogonStatusText.Get();
        const std::string account = api.Logon.DefaultTraderAccount.Get();
        record.Status = static_cast<uint8_t>(api.Logon.LogonStatus.load());
        platform::CopyToField(record.Reason, sizeof record.Reason, reason);
        platform::CopyToField(record.DefaultTraderAccount, sizeof record.DefaultTraderAccount, account);
        record.ReasonFlag = YesNo(api.LogonReasonFlag);
        record.PostTradeAmend = YesNo(api.Functions.Has(TFunction::PostTradeAmend));
        platform::CopyToField(record.UserName, sizeof record.UserName, api.Logon.LogonUserName.Get());
        if (Switch(TraceAppCalls)) {
            LogLine("rvGetLogonStatus " + platform::FormatInt(record.Status) + " " + reason + " " + account);
        }
        return 0;
    });
}

RV_API int32_t RV_CALL rvDOMEnabled(void) {
    return EnabledAnswer("rvDOMEnabled", "rvDOMEnabled result=", TFunction::DepthEnabled);
}

RV_API int32_t RV_CALL rvPostTradeAmendEnabled(void) {
    return EnabledAnswer("rvPostTradeAmendEnabled", "rvPostTradeAmendEnabled Result=", TFunction::PostTradeAmend);
}

RV_API int32_t RV_CALL rvEnabledFunctionality(int32_t* Functionality, int32_t* Roles) {
    return WithCentralUse("rvEnabledFunctionality", [&](const TClassAPI* central) -> int32_t {
        LogLine("rvEnabledFunctionality");
        // WithCentralUse hands over a pointer that may be null, so this check has to come before
        // the dereference below. The line above is logged even for a refused call.
        if (const int32_t state = CheckAPIState(central); state != 0) return state;
        int32_t& functions = Required(Functionality, "rvEnabledFunctionality");
        // Both pointers go through Required before either output is written, so a refused Roles
        // leaves Functionality as it was.
        int32_t& roles = Required(Roles, "rvEnabledFunctionality");
        const TClassAPI& api = *central;
        functions = static_cast<int32_t>(api.Functions.Bits());
        roles = static_cast<int32_t>(api.ClientRoles.Bits());
        for (int i = 0; i < 4; ++i) {
            // Roles 1 to 4 are bits 0 to 3: a value of 5 logs Y, N, Y, N. Higher bits show only in
            // the number logged next.
            LogLine("EnableClientRole" + platform::FormatInt(i + 1) + " := " + YesNo((roles & (1 << i)) != 0));
        }
        LogLine("SoftwareEnabled^ := " + platform::FormatInt(roles));
        LogLine("rvEnabledFunctionality2");
        LogLine("rvEnabledFunctionality3");
        return 0;
    });
}

}  // extern "C"
