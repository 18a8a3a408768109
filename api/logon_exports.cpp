// The logon state as the host's reply left it: status record, enabled functions
// and client roles.
#include <string>

#include "model/classapi.h"
#include "model/errors.h"
#include "model/log.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

char YesNo(bool value) { return value ? 'Y' : 'N'; }

// The logon reply's flags as the bits of the first integer; 0x8, 0x10 and every
// bit above 0x400000 stay clear.
int32_t FunctionalityBits(const TClassAPI& api) {
    const std::pair<const Flag*, int32_t> bits[] = {
        {&api.DepthEnabled, 0x1},           {&api.PostTradeAmend, 0x2},
        {&api.EnabledFunction4, 0x4},       {&api.EnabledFunction20, 0x20},
        {&api.EnabledFunction40, 0x40},     {&api.EnabledFunction80, 0x80},
        {&api.EnabledFunction100, 0x100},   {&api.OptionRiskMargin, 0x200},
        {&api.EnabledFunction400, 0x400},   {&api.EnabledFunction800, 0x800},
        {&api.EnabledFunction1000, 0x1000}, {&api.EnabledFunction2000, 0x2000},
        {&api.EnabledFunction4000, 0x4000}, {&api.EnabledFunction8000, 0x8000},
        {&api.EnabledFunction10000, 0x10000}, {&api.EnabledFunction20000, 0x20000},
        {&api.EnabledFunction40000, 0x40000}, {&api.EnabledFunction80000, 0x80000},
        {&api.EnabledFunction100000, 0x100000}, {&api.EnabledFunction200000, 0x200000},
        {&api.EnabledFunction400000, 0x400000},
    };
    int32_t result = 0;
    for (const auto& [flag, bit] : bits) {
        if (*flag) result |= bit;
    }
    return result;
}

// 0 when the flag is set, 7 otherwise, after the library-state check.
int32_t EnabledAnswer(const char* name, const char* traceText, Flag TClassAPI::*flag) {
    return Guarded(name, [&]() -> int32_t {
        if (const int32_t state = CheckAPIState(); state != 0) return state;
        const int32_t result = (API()->*flag) ? 0 : 7;
        if (Switch(TraceAppCalls)) LogLine(traceText + platform::FormatInt(result));
        return result;
    });
}

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API int32_t RV_CALL rvGetLogonStatus(LogonStatusStruct* Status) {
    return Guarded("rvGetLogonStatus", [&]() -> int32_t {
        TClassAPI* api = API();
        if (api == nullptr) return 1;
        LogonStatusStruct& record = Required(Status, "rvGetLogonStatus");
        const std::string reason = api->Logon.LogonStatusText.Get();
        const std::string account = api->Logon.DefaultTraderAccount.Get();
        record.Status = static_cast<uint8_t>(api->Logon.LogonStatus.load());
        platform::CopyToField(record.Reason, sizeof record.Reason, reason);
        platform::CopyToField(record.DefaultTraderAccount, sizeof record.DefaultTraderAccount, account);
        record.ReasonFlag = YesNo(api->LogonReasonFlag);
        record.PostTradeAmend = YesNo(api->PostTradeAmend);
        platform::CopyToField(record.UserName, sizeof record.UserName, api->Logon.LogonUserName.Get());
        if (Switch(TraceAppCalls)) {
            LogLine("rvGetLogonStatus " + platform::FormatInt(record.Status) + " " + reason + " " + account);
        }
        return 0;
    });
}

RV_API int32_t RV_CALL rvDOMEnabled(void) {
    return EnabledAnswer("rvDOMEnabled", "rvDOMEnabled result=", &TClassAPI::DepthEnabled);
}

RV_API int32_t RV_CALL rvPostTradeAmendEnabled(void) {
    return EnabledAnswer("rvPostTradeAmendEnabled", "rvPostTradeAmendEnabled Result=", &TClassAPI::PostTradeAmend);
}

RV_API int32_t RV_CALL rvEnabledFunctionality(int32_t* Functionality, int32_t* Roles) {
    return Guarded("rvEnabledFunctionality", [&]() -> int32_t {
        LogLine("rvEnabledFunctionality");
        if (const int32_t state = CheckAPIState(); state != 0) return state;
        int32_t& functions = Required(Functionality, "rvEnabledFunctionality");
        int32_t& roles = Required(Roles, "rvEnabledFunctionality");
        const TClassAPI& api = *API();
        functions = FunctionalityBits(api);
        roles = 0;
        const Flag* roleFlags[] = {&api.EnableClientRole1, &api.EnableClientRole2, &api.EnableClientRole3,
                                   &api.EnableClientRole4};
        for (int i = 0; i < 4; ++i) {
            if (*roleFlags[i]) roles |= 1 << i;
            LogLine("EnableClientRole" + platform::FormatInt(i + 1) + " := " + YesNo(*roleFlags[i]));
        }
        LogLine("SoftwareEnabled^ := " + platform::FormatInt(roles));
        LogLine("rvEnabledFunctionality2");
        LogLine("rvEnabledFunctionality3");
        return 0;
    });
}

}  // extern "C"
