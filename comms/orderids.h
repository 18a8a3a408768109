// The central object's supply of host order ids: handing them out, asking the host
// for more, and releasing the orders that waited for one.
#pragma once

#include <string>
#include <string_view>

namespace ruvo {

class TClassAPI;

// "N" + counter on a classic host; a host id, or a local "N" id, on a Quellor host;
// empty when the host has none to give.
std::string GetNewOrderID(TClassAPI& api);
// A Quellor order under a local "N" id stands in the order queue with its event
// queued: it waits for a host id, and ids already at hand release it at once. Only
// then, so that an id reply can never look for an order not yet there.
void WaitForHostID(TClassAPI& api, std::string_view localID);
// In Quellor mode, with fewer than 6 host ids left and no request outstanding: asks
// the host for more.
void CheckPreAllocatedOrderIDs(TClassAPI& api);
// Gives the orders that wait for a host id the ids the host has sent, oldest first,
// and sends them; then CheckPreAllocatedOrderIDs.
void CheckQueuedQLOROrders(TClassAPI& api);

}  // namespace ruvo
