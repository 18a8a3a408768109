// Cancellation: one order by id, a trader's orders in one contract (by side) and all
// of a trader's orders, nearest the market first. Each order ends in CancelOrderWorker,
// which sends the host's cancel request, cancels a held order in the library, defers
// the cancel of an order the host has not settled yet, or leaves the order alone.
//
// The callers have checked the library's state (1, 4). The requests are built under
// the order queue's lock and leave once it is released.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ruvo {

class TClassAPI;
class TOrderItem;

// The order given by its current state, for `userName`; the caller holds the order
// queue's lock. 0 whether the cancel left, waits or was not needed; 34, 48, 35.
int32_t CancelOrderWorker(TClassAPI& api, TOrderItem& state, std::string_view userName);
// By id: 10, 25, or the worker's answer.
int32_t CancelOrder(TClassAPI& api, std::string_view orderID, std::string_view userName);
// The account's working orders of the contract on the side (1 buys, 2 sells, 3
// every side): 35, 10, else 0.
int32_t CancelOrdersWorker(TClassAPI& api, std::string_view traderAccount, std::string_view exchangeName,
                           std::string_view contractName, std::string_view contractDate, int side,
                           std::string_view userName);
// The account's working orders of every contract; `exportName` names the export in
// the trace lines.
int32_t CancelAll(TClassAPI& api, std::string_view traderAccount, std::string_view userName,
                  std::string_view exportName);
// The order's nearness to the market as text: 100 at the market, less further away
// ("0000099.00" for 1% off with a tick size of 0.01); empty without a contract.
std::string NearMarketKey(const TOrderItem& state);

}  // namespace ruvo
