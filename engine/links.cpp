/*
 * Makes the host and price connections, sets each to the first step of its connect sequence and
 * runs the timer that steps them. StartLinks arms only the host. StopLinks unsubscribes while the
 * links still exist, then stops the timer, and only then drops the connections.
 */
#include "engine/links.h"

#include <memory>

#include "comms/connection.h"
#include "comms/sslconnection.h"
#include "model/addresses.h"
#include "model/classapi.h"
#include "model/log.h"
#include "model/subscriptions.h"
#include "model/timer.h"

namespace ruvo {
namespace {

void CreateConnection(TClassAPI& api, TPriceSource link) {
    // An existing connection is kept, so a repeated start replaces nothing.
    if (Connection(api, link) || api.Link(link).Addresses.Count() == 0) return;
    TAddressItem entry;
    if (!api.Link(link).Addresses.Item(0, entry)) return;
    api.Link(link).AddressIndex = 0;
    std::shared_ptr<TConnection> connection;
    // TLS applies to the host link alone; the price link is made plain even when SSLEnabled is
    // set.
    if (link == psHost && api.SSLEnabled) {
        auto tls = std::make_shared<TSSLConnection>();
        tls->SetCertificateName(api.SSLCertificateName.Get());
        connection = std::move(tls);
    } else {
        connection = std::make_shared<TConnection>(link);
    }
    connection->SetAddress(entry.Address, entry.Port);
    api.SetConnection(link, std::move(connection));
}

// A link with a session, or an attempt under way, is left as it is by a second rvReady.
bool LinkInUse(const TConnection& connection) {
    const TSocketState state = connection.SocketState();
    return connection.SessionConnected || state == TSocketState::Connecting || state == TSocketState::Connected;
}

void Arm(TConnection& connection, bool armed) {
    if (LinkInUse(connection)) return;
    connection.ReconnectState = prsCreateInit;
    connection.TimerArmed = armed;
}

}  // namespace

int32_t StartLinks(TClassAPI& api) {
    CreateConnection(api, psHost);
    CreateConnection(api, psPriceFeed);
    const std::shared_ptr<TConnection> host = Connection(api, psHost);
    const std::shared_ptr<TConnection> price = Connection(api, psPriceFeed);
    // With one link missing, the other stays made, but nothing is armed and the timer is not
    // started.
    if (!host || !price) return 99;
    Arm(*host, true);
    Arm(*price, false);
    api.Timer->SetEnabled(true);
    return 0;
}

void StopLinks(TClassAPI& api) {
    if (api.Subscriptions) {
        api.Subscriptions->UnsubscribeToAll();
        api.Subscriptions->MarketUnsubscribeToAll();
    }
    // Waits for a running tick, so nothing drives the links while they go.
    api.Timer->SetEnabled(false);
    for (const TPriceSource link : {psPriceFeed, psHost}) {
        // A link without a connection keeps its address list.
        if (!Connection(api, link)) continue;
        api.SetConnection(link, nullptr);
        api.Link(link).Addresses.Clear();
    }
    api.Logon.LoggedOn = false;
}

}  // namespace ruvo
