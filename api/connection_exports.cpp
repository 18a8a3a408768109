// The links' set-up and tear-down: server addresses, rvReady and rvDisconnect.
#include <memory>
#include <string>

#include "comms/connection.h"
#include "model/classapi.h"
#include "model/events.h"
#include "model/log.h"
#include "model/subscriptions.h"
#include "model/timer.h"
#include "platform/datetime.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

int32_t AddAddress(TPriceSource link, const char* exportName, const char* traceText, const char* address,
                   const char* port) {
    const std::string addressText(platform::CText(address));
    const std::string portText(platform::CText(port));
    return Guarded(exportName, [&]() -> int32_t {
        AddTrace(dkInfo, exportName, traceText + addressText + ", " + portText);
        TClassAPI* api = API();
        if (api == nullptr) return 1;
        api->Addresses(link).AddAddress(addressText, portText);
        if (Switch(TraceAppCalls)) {
            TAddressItem entry;
            api->Addresses(link).Item(0, entry);
            LogLine(std::string(exportName) + " : " + entry.Address + "," + entry.Port);
        }
        return 0;
    });
}

// A connection for a link that has none, on the first entry of its address list.
void CreateConnection(TClassAPI& api, TPriceSource link) {
    if (api.Connection(link) || api.Addresses(link).Count() == 0) return;
    TAddressItem entry;
    if (!api.Addresses(link).Item(0, entry)) return;
    api.AddressIndex(link) = 0;
    if (link == psHost && api.SSLEnabled) {
        // The TLS link is not part of this build; a plain link in its place would send
        // the logon unprotected where the application asked for TLS.
        AddTrace(dkInfo, "rvReady", "SSL connection not available");
        return;
    }
    auto connection = std::make_shared<TConnection>(link);
    connection->SetAddress(entry.Address, entry.Port);
    api.SetConnection(link, std::move(connection));
}

// A link with a session, or an attempt under way, is left as it is by a second rvReady.
bool LinkInUse(const TConnection& connection) {
    const TSocketState state = connection.SocketState();
    return connection.SessionConnected || state == TSocketState::Connecting || state == TSocketState::Connected;
}

// Steps the state machine from the start again: the host at the next tick, the
// price link once the end of the download arms it.
void Arm(TConnection& connection, bool armed) {
    if (LinkInUse(connection)) return;
    connection.ReconnectState = prsCreateInit;
    connection.TimerArmed = armed;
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
    return Guarded("rvReady", []() -> int32_t {
        TClassAPI* api = API();
        if (api == nullptr) return 1;
        if (api->VersionMismatch) return 13;
        AddTrace(dkInfo, "rvReady", "Setting connect state and enabling timer");
        if (Switch(Debugging) || Switch(TraceAppCalls))
            LogLine("rvReady: Starting API processing on " + platform::FormatShortDate(platform::NowLocal()));

        int32_t result = 0;
        if (!IsCallbackRegistered(RV_EVENT_HOST_LINK_STATE) || !IsCallbackRegistered(RV_EVENT_LOGON_STATUS) ||
            !IsCallbackRegistered(RV_EVENT_FORCED_LOGOUT)) {
            result = 2;
        } else {
            CreateConnection(*api, psHost);
            CreateConnection(*api, psPriceFeed);
            const std::shared_ptr<TConnection> host = api->Connection(psHost);
            const std::shared_ptr<TConnection> price = api->Connection(psPriceFeed);
            if (!host || !price) return 99;
            Arm(*host, true);
            Arm(*price, false);
            api->Timer->SetEnabled(true);
        }
        if (Switch(TraceAppCalls)) LogLine("rvReady " + platform::FormatInt(result));
        return result;
    });
}

RV_API int32_t RV_CALL rvDisconnect(void) {
    return Guarded("rvDisconnect", []() -> int32_t {
        AddTrace(dkStart, "rvDisconnect", "Closing Connections");
        TClassAPI* api = API();
        if (api == nullptr) {
            AddTrace(dkExit, "rvDisconnect", "Connections Closed");
            return 1;
        }
        if (api->Subscriptions) {
            api->Subscriptions->UnsubscribeToAll();
            api->Subscriptions->MarketUnsubscribeToAll();
        }
        // Waits for a running tick, so nothing drives the links while they go.
        api->Timer->SetEnabled(false);
        // Price first; each pointer is cleared before its connection is freed.
        for (const TPriceSource link : {psPriceFeed, psHost}) {
            if (!api->Connection(link)) continue;
            api->SetConnection(link, nullptr);
            api->Addresses(link).Clear();
        }
        api->LoggedOn = false;
        AddTrace(dkExit, "rvDisconnect", "Connections Closed");
        return 0;
    });
}

}  // extern "C"
