// The central object's supply of host order ids: handing them out, asking the host
// for more, and releasing the orders that waited for one.
#pragma once

#include <string>

namespace ruvo {

class TClassAPI;

// "N" + counter on a classic host; a host id (or a queued "N" id) on a Quellor host;
// empty when the host has none to give.
std::string GetNewOrderID(TClassAPI& api);
// In Quellor mode, with fewer than 6 host ids left and no request outstanding: asks
// the host for more.
void CheckPreAllocatedOrderIDs(TClassAPI& api);
// Gives the orders that wait for a host id the ids the host has sent, oldest first,
// and sends them; then CheckPreAllocatedOrderIDs.
void CheckQueuedQLOROrders(TClassAPI& api);

}  // namespace ruvo
