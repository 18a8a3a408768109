// Order entry: each kind of new order checked in its fixed order (the first failure
// answers), its first state built, and the state handed to the order queue, to the
// application (event 5) and to the host.
//
// The callers have checked the library's state (1 without a central object, 4
// before the logon). An order of a synthetic type is held in the library
// (engine/held_orders) under an "S" id.
#pragma once

#include <cstdint>
#include <string_view>

#include "ruvoapi.h"

namespace ruvo {

class TClassAPI;

// One order for `userName`; `protection` all zero for a plain order. `orderID`, when
// not null, receives the id (at most 10 characters and a zero).
int32_t AddOrderWorker(TClassAPI& api, const NewOrderStruct& record, const ProtectionStruct& protection,
                       char* orderID, std::string_view userName);
// Every record verified first, then each entered; `orders` and `orderIDs` are not null.
int32_t AddBatchOrder(TClassAPI& api, int32_t count, NewOrderStruct* orders, char* orderIDs);
int32_t AddAggregateOrder(TClassAPI& api, const AggOrderStruct& record, char* orderID);
int32_t AddCustRequest(TClassAPI& api, const CustRequestStruct& record, char* orderID);

// The link checks every entry makes once it has its ids: 0, 35 (host link down) or 36
// (orders need prices on this host and the price link is down).
int32_t CheckOrderLinks(TClassAPI& api);

// The order queue's side of the host order ids (the orders that wait for one), and
// its hooks for what follows its lock (the requests built under it, the replays of
// deferred changes), made part of the central object before it is published.
void InstallOrderEntry(TClassAPI& api);

}  // namespace ruvo
