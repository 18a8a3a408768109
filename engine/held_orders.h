// Held synthetic orders: orders of the four synthetic types stay in the library, each
// holding its contract, until a last trade reaches the order's trigger; the order is
// then released as a plain order of its exchange (market, limit or market-to-limit)
// and sent, or rejected when it cannot be.
//
// The check runs on the price link's thread after a last trade, and on the caller's
// thread after an entry that asks for it (TriggerNow). The releases are decided under
// the order queue's lock; host ids are taken, and the requests sent, outside it.
#pragma once

#include <string_view>

namespace ruvo {

class TClassAPI;
class TContractItem;

// The held orders of the contract (only the one of `orderID` when it is not empty)
// whose trigger the contract's last trade meets are released.
void CheckSyntheticOrders(TClassAPI& api, TContractItem& contract, std::string_view orderID);
// The price path's check after each last trade; a contract without held orders
// returns at once.
void InstallHeldOrders();

}  // namespace ruvo
