// Settings of the central object, each brought into its range; the link switches
// and names take effect only before the link concerned exists.
#include <algorithm>
#include <string>

#include "api/frame.h"
#include "comms/compression.h"
#include "model/classapi.h"
#include "model/log.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Stores an application's settings in the central object. Most exports pass a small body to
// Setting, which runs it inside the central object's frame and answers 0 once it has run.
// SetReconnect and SetHandShake hold the rules that the host and price links share, so a change
// there affects both. Flags count as on for a capital 'Y' alone; any other character, 'y'
// included, switches the setting off. The exports that read a state or set the encryption code
// enter the central object without Setting, as their answers differ.
constexpr std::size_t kTlsNameCapacity = 51;

// low must not be above high, as std::clamp requires.
int32_t Clamp(int32_t value, int32_t low, int32_t high) { return std::clamp(value, low, high); }

// A handshake time-out: never below twice the interval, never above 1800 s; a
// negative time-out switches it off.
int32_t HandShakeTimeout(int32_t interval, int32_t timeout) {
    if (timeout < 0) return 0;
    // Tested before the cap: with an interval of 60, a time-out of 100 becomes 120 and 5000
    // becomes 1800. A time-out of 0 also becomes 120, so it does not switch the time-out off. The
    // interval must already be at most 900, or twice its value would pass the 1800 limit.
    if (timeout < 2 * interval) return 2 * interval;
    return std::min(timeout, 1800);
}

// The switch is tested here, after the caller has already built the line.
void TraceCall(const std::string& line) {
    if (Switch(TraceAppCalls)) LogLine(line);
}

// The frame of every setting export: 1 without a central object, else the body's answer.
template <typename Body>
int32_t Setting(const char* name, Body&& body) {
    return WithCentralObject(name, [&](TClassAPI& api) -> int32_t {
        body(api);
        return 0;
    });
}

// A zero character gives a string of length one, not an empty one.
std::string FlagText(char c) { return std::string(1, c); }

int32_t SetReconnect(const char* name, TPriceSource link, int32_t seconds) {
    return Setting(name, [&](TClassAPI& api) {
        // There is a floor but no ceiling: 0, 3 and negative values all become 5.
        api.Link(link).ReconnectPeriod = std::max(seconds, 5);
        // The parentheses make ' ' join the number's text first; without them name + ' ' would be
        // pointer arithmetic. The line shows the stored period, not the one passed.
        TraceCall(name + (' ' + platform::FormatInt(api.Link(link).ReconnectPeriod)));
    });
}

int32_t SetHandShake(const char* name, TPriceSource link, int32_t intervalGiven, int32_t timeoutGiven) {
    return Setting(name, [&](TClassAPI& api) {
        TLinkSettings& settings = api.Link(link);
        // Clamped before the time-out is worked out, because HandShakeTimeout relies on it: 1000
        // with a time-out of 1700 is stored as 900 and 1800.
        const int32_t interval = Clamp(intervalGiven, 0, 900);
        settings.HandShakeInterval = interval;
        settings.HandShakeTimeout = HandShakeTimeout(interval, timeoutGiven);
        TraceCall(name + (" - Interval=" + platform::FormatInt(interval) + " " +
                          "Time Out=" + platform::FormatInt(settings.HandShakeTimeout)));
    });
}

}  // namespace
}  // namespace ruvo

using namespace ruvo;
using platform::FormatInt;

extern "C" {

RV_API int32_t RV_CALL rvSetHostReconnect(int32_t Seconds) {
    return SetReconnect("rvSetHostReconnect", psHost, Seconds);
}

RV_API int32_t RV_CALL rvSetPriceReconnect(int32_t Seconds) {
    return SetReconnect("rvSetPriceReconnect", psPriceFeed, Seconds);
}

RV_API int32_t RV_CALL rvSetPriceAgeCounter(int32_t Count) {
    return Setting("rvSetPriceAgeCounter", [&](TClassAPI& api) {
        // The clamp must come before the cast to a byte: 300 becomes 255, where the cast alone
        // would wrap it to 44.
        api.PriceAgeCounter = static_cast<uint8_t>(Clamp(Count, 0, 255));
        TraceCall("rvSetPriceAgeCounter " + FormatInt(api.PriceAgeCounter));
    });
}

RV_API int32_t RV_CALL rvSetHandShakePeriod(int32_t Seconds) {
    return Setting("rvSetHandShakePeriod", [&](TClassAPI& api) {
        const int32_t interval = Clamp(Seconds, 0, 900);
        // Rewrites both values in every entry of Links, so a period of 30 leaves 30 and 60
        // everywhere. Time-outs chosen per link should therefore be set after this call.
        for (TLinkSettings& link : api.Links) {
            link.HandShakeInterval = interval;
            link.HandShakeTimeout = 2 * interval;
        }
        TraceCall("rvSetHandShake " + FormatInt(interval));
    });
}

RV_API int32_t RV_CALL rvSetHostHandShake(int32_t Interval, int32_t TimeOut) {
    return SetHandShake("rvSetHostHandShake", psHost, Interval, TimeOut);
}

RV_API int32_t RV_CALL rvSetPriceHandShake(int32_t Interval, int32_t TimeOut) {
    return SetHandShake("rvSetPriceHandShake", psPriceFeed, Interval, TimeOut);
}

RV_API int32_t RV_CALL rvSetOrderCancelFailureDelay(int32_t Seconds) {
    // A negative delay becomes 0 and anything above an hour becomes 3600. The three failure delays
    // share this range and write no trace line.
    return Setting("rvSetOrderCancelFailureDelay",
                   [&](TClassAPI& api) { api.OrderCancelFailureDelay = Clamp(Seconds, 0, 3600); });
}

RV_API int32_t RV_CALL rvSetOrderSentFailureDelay(int32_t Seconds) {
    return Setting("rvSetOrderSentFailureDelay",
                   [&](TClassAPI& api) { api.OrderSentFailureDelay = Clamp(Seconds, 0, 3600); });
}

RV_API int32_t RV_CALL rvSetOrderQueuedFailureDelay(int32_t Seconds) {
    return Setting("rvSetOrderQueuedFailureDelay",
                   [&](TClassAPI& api) { api.OrderQueuedFailureDelay = Clamp(Seconds, 0, 3600); });
}

RV_API int32_t RV_CALL rvSetMemoryWarning(int32_t Percent) {
    return Setting("rvSetMemoryWarning", [&](TClassAPI& api) {
        // Kept as passed; no range is applied here.
        api.MemoryWarningLevel = Percent;
        TraceCall("rvSetMemoryWarning " + FormatInt(Percent));
    });
}

RV_API int32_t RV_CALL rvSetInternetUser(char Flag) {
    return Setting("rvSetInternetUser", [&](TClassAPI& api) {
        api.InternetUser = Flag == 'Y';
        // Logs the character as given, so a 'y' in the log stands for a setting that was switched
        // off.
        TraceCall("rvSetInternetUser " + FlagText(Flag));
    });
}

RV_API int32_t RV_CALL rvNotifyAllMessages(char Flag) {
    return Setting("rvNotifyAllMessages", [&](TClassAPI& api) {
        api.NotifyAllMessages = Flag == 'Y';
        TraceCall("rvNotifyAllMessages: " + FlagText(Flag));
    });
}

RV_API int32_t RV_CALL rvOMIEnabled(char Flag) {
    return Setting("rvOMIEnabled", [&](TClassAPI& api) { api.OMIEnabled = Flag == 'Y'; });
}

RV_API int32_t RV_CALL rvSetSSL(char Flag) {
    return Setting("rvSetSSL", [&](TClassAPI& api) {
        // Logged whatever TraceAppCalls says, and before SetSSL runs, so the line records the
        // request and not its effect.
        LogLine("rvSetSSL " + FlagText(Flag));
        api.SetSSL(Flag == 'Y');
    });
}

RV_API int32_t RV_CALL rvSetQuellor(char Flag) {
    return Setting("rvSetQuellor", [&](TClassAPI& api) {
        TraceCall("rvSetQuellor " + FlagText(Flag));
        api.SetQuellor(Flag == 'Y');
    });
}

RV_API int32_t RV_CALL rvSetSSLCertificateName(const char* Name) {
    return Setting("rvSetSSLCertificateName", [&](TClassAPI& api) {
        const std::string name(platform::FieldText(Name, kTlsNameCapacity));
        TraceCall("rvSetSSLCertificateName " + name);
        api.SetCertName(name);
    });
}

RV_API int32_t RV_CALL rvSetSSLClientAuthName(const char* Name) {
    return Setting("rvSetSSLClientAuthName", [&](TClassAPI& api) {
        // Only the call is traced; the name itself stays out of the log.
        TraceCall("rvSetSSLClientAuthName");
        api.SetClientAuthName(platform::FieldText(Name, kTlsNameCapacity));
    });
}

RV_API int32_t RV_CALL rvSetMDSToken(const char* Token) {
    return Setting("rvSetMDSToken", [&](TClassAPI& api) {
        TraceCall("rvSetMDSToken ");
        // No capacity is passed, so the token is not cut to a field size here and must end with a
        // zero.
        api.SetMDSToken(platform::CText(Token));
    });
}

RV_API int32_t RV_CALL rvQuellorEnabled(void) {
    return WithCentralObject("rvQuellorEnabled", [](const TClassAPI& api) -> int32_t {
        // 0 means enabled, the reverse of a usual truth value, so callers must compare with 0.
        const int32_t result = api.QuellorMode ? 0 : 7;
        TraceCall("rvQuellorEnabled result=" + FormatInt(result));
        return result;
    });
}

RV_API void RV_CALL rvSetEncryptionCode(char Code) {
    WithCentralUse("rvSetEncryptionCode", [&](TClassAPI* api) -> int32_t {
        AddTrace(dkInfo, "rvSetEncryptionCode ", FlagText(Code));
        // The export returns nothing, so a caller cannot tell that no central object existed; both
        // traces still run. With one, the code goes to the object's field and to SetEncryptionCode
        // together, which keeps the two in step.
        if (api != nullptr) {
            api->EncryptionCode = Code;
            SetEncryptionCode(Code);
        }
        TraceCall("rvSetEncryptionCode " + FlagText(Code));
        return 0;
    });
}

// Without a central object no logon has enabled it.
RV_API char RV_CALL rvZephyrnelEnabled(void) {
    // Declared before API() is called and held to the end of the function, so it spans both the
    // lookup and the read of the field.
    const TCentralObjectUse use;
    const TClassAPI* api = API();
    return api != nullptr && api->ZephyrnelEnabled ? 'Y' : 'N';
}

}  // extern "C"
