#include "engine/tick.h"

#include <memory>

#include "comms/connection.h"
#include "comms/subscription_messages.h"
#include "model/addresses.h"
#include "model/amending.h"
#include "model/classapi.h"
#include "model/events.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/subscriptions.h"
#include "model/timer.h"

namespace ruvo {
namespace {

// Steps 2 and 3: the link's current address into its connection, then its step.
void TickConnection(TClassAPI& api, TPriceSource link) {
    const std::shared_ptr<TConnection> connection = Connection(api, link);
    if (!connection) return;
    TAddressQ& addresses = api.Link(link).Addresses;
    TAddressItem entry;
    if (addresses.Count() == 0) return;
    // An index the list no longer covers starts the rotation again.
    if (!addresses.Item(api.Link(link).AddressIndex, entry)) {
        api.Link(link).AddressIndex = 0;
        if (!addresses.Item(0, entry)) return;
    }
    connection->SetAddress(entry.Address, entry.Port);
    connection->TimerTick();
}

// Step 4c: the orders whose reply did not come in time, each list in turn.
void CountDownFailures(TClassAPI& api) {
    const std::pair<TOrderTimeouts*, void (*)(std::string_view)> lists[] = {
        {api.CancelTimeouts.get(), &AddOrderCancelFailureCallback},
        {api.SentTimeouts.get(), &AddOrderSentFailureCallback},
        {api.QueuedTimeouts.get(), &AddOrderQueuedFailureCallback},
    };
    for (const auto& [timeouts, raise] : lists) {
        if (timeouts == nullptr) continue;
        for (const std::string& orderID : timeouts->CountDown()) raise(orderID);
    }
    // The changes that waited for an order to settle and were not replayed in time.
    if (api.AmendingOrders) {
        for (const std::string& orderID : api.AmendingOrders->CountDown()) AddAmendFailureCallback(orderID);
    }
}

}  // namespace

void OnTimer(TClassAPI& api) {
    try {
        // A socket thread found its socket unusable: both links go, and from now on
        // this is all a tick does. Each connection's last share is released here,
        // outside the central object's lock.
        if (api.DisconnectRequested) {
            if (api.TakeConnection(psHost)) {
                AddStateCallback(RV_EVENT_HOST_LINK_STATE, RV_LINK_CONNECTED, RV_LINK_CLOSED);
            }
            if (api.TakeConnection(psPriceFeed)) {
                AddStateCallback(RV_EVENT_PRICE_LINK_STATE, RV_LINK_CONNECTED, RV_LINK_CLOSED);
            }
            return;
        }

        TickConnection(api, psHost);
        TickConnection(api, psPriceFeed);

        if (api.Subscriptions && api.Logon.LoggedOn && !api.Logon.InitialDownload) {
            SendPriceRequests(*api.Subscriptions);
            SendMarketRequests(*api.Subscriptions);
            api.Subscriptions->AgeSubscribedPrices();
            CountDownFailures(api);
        }

        if (api.CheckMemoryWarning()) AddMemoryWarningCallback();

        if (!api.Logon.InitialDownload && api.Bandwidth.BandwidthReportPeriod > 0) {
            ++api.Bandwidth.BandwidthTickCount;
            api.IncreaseBandwidthArrays();
            // A period lowered below the count starts a new round at once.
            if (api.Bandwidth.BandwidthTickCount >= api.Bandwidth.BandwidthReportPeriod) {
                api.Bandwidth.BandwidthTickCount = 0;
                MonitorBandwidth(api);
            }
        }
    } catch (...) {
        ReportThreadException("TClassAPI", std::current_exception());
    }
}

void InstallTick(TClassAPI& api) {
    api.Timer->SetOnTimer([&api] { OnTimer(api); });
}

}  // namespace ruvo
