// The links' set-up and tear-down: server addresses, rvReady and rvDisconnect.
#include <string>

#include "api/frame.h"
#include "engine/links.h"
#include "model/classapi.h"
#include "model/events.h"
#include "model/log.h"
#include "platform/datetime.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Sets up, starts and stops the links. The two address exports add to their own link through
// AddAddress, rvReady starts the links once its checks pass, and rvDisconnect stops them. Each
// runs inside a use of the central object and answers 1 without one. Addresses are reached through
// that object, so they are set after rvInitialise, which replaces it.
int32_t AddAddress(TPriceSource link, const char* exportName, const char* traceText, const char* address,
                   const char* port) {
    const std::string addressText(platform::CText(address));
    const std::string portText(platform::CText(port));
    return WithCentralUse(exportName, [&](TClassAPI* api) -> int32_t {
        AddTrace(dkInfo, exportName, traceText + addressText + ", " + portText);
        if (api == nullptr) return 1;
        api->Link(link).Addresses.AddAddress(addressText, portText);
        if (Switch(TraceAppCalls)) {
            TAddressItem entry;
            // Logs entry 0 as the list now holds it, not the arguments.
            api->Link(link).Addresses.Item(0, entry);
            LogLine(std::string(exportName) + " : " + entry.Address + "," + entry.Port);
        }
        return 0;
    });
}

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API int32_t RV_CALL rvSetHostAddress(const char* Address, const char* Port) {
    return AddAddress(psHost, "rvSetHostAddress", "Host address = ", Address, Port);
}

RV_API int32_t RV_CALL rvSetPriceAddress(const char* Address, const char* Port) {
    return AddAddress(psPriceFeed, "rvSetPriceAddress", "Price Feed address = ", Address, Port);
}

RV_API int32_t RV_CALL rvReady(void) {
    return WithCentralObject("rvReady", [](TClassAPI& api) -> int32_t {
        // rvInitialise publishes the object even on a version mismatch, so the refusal is repeated
        // here before any link starts.
        if (api.VersionMismatch) return 13;
        AddTrace(dkInfo, "rvReady", "Setting connect state and enabling timer");
        if (Switch(Debugging) || Switch(TraceAppCalls))
            LogLine("rvReady: Starting API processing on " + platform::FormatShortDate(platform::NowLocal()));

        int32_t result = 0;
        // All three must be registered: one missing gives 2 and StartLinks is not called. The
        // application can register it and call rvReady again.
        if (!IsCallbackRegistered(RV_EVENT_HOST_LINK_STATE) || !IsCallbackRegistered(RV_EVENT_LOGON_STATUS) ||
            !IsCallbackRegistered(RV_EVENT_FORCED_LOGOUT)) {
            result = 2;
        } else if (StartLinks(api) != 0) {
            // Leaves before the closing log line, which therefore shows only 0 or 2.
            return 99;
        }
        if (Switch(TraceAppCalls)) LogLine("rvReady " + platform::FormatInt(result));
        return result;
    });
}

RV_API int32_t RV_CALL rvDisconnect(void) {
    return WithCentralUse("rvDisconnect", [](TClassAPI* api) -> int32_t {
        AddTrace(dkStart, "rvDisconnect", "Closing Connections");
        if (api == nullptr) {
            AddTrace(dkExit, "rvDisconnect", "Connections Closed");
            return 1;
        }
        StopLinks(*api);
        AddTrace(dkExit, "rvDisconnect", "Connections Closed");
        return 0;
    });
}

}  // extern "C"
