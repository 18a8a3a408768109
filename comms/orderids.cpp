#include "comms/orderids.h"

#include <string>
#include <utility>
#include <vector>

#include "comms/session.h"
#include "model/classapi.h"
#include "model/log.h"
#include "platform/numtext.h"

namespace ruvo {
namespace {

constexpr std::size_t kOrderIDReserve = 6;

}  // namespace

std::string GetNewOrderID(TClassAPI& api) {
    ScopedTrace trace("TClassAPI.GetNewOrderID");
    if (!api.QuellorMode) return 'N' + platform::FormatInt(++api.OrderIDs.LocalOrderCounter);
    std::lock_guard guard(api.OrderIDs.OrderIDLock);
    std::string id;
    if (!api.OrderIDs.PreAllocatedOrderIDs.empty()) {
        id = std::move(api.OrderIDs.PreAllocatedOrderIDs.front());
        api.OrderIDs.PreAllocatedOrderIDs.pop_front();
    } else if (api.OrderIDs.OrderIDRequestState != 1) {
        id = 'N' + platform::FormatInt(++api.OrderIDs.LocalOrderCounter);
    }
    CheckPreAllocatedOrderIDs(api);
    return id;
}

void WaitForHostID(TClassAPI& api, std::string_view localID) {
    {
        std::lock_guard guard(api.OrderIDs.OrderIDLock);
        api.OrderIDs.QueuedOrderIDs.emplace_back(localID);
    }
    CheckQueuedQLOROrders(api);
}

void CheckPreAllocatedOrderIDs(TClassAPI& api) {
    ScopedTrace trace("TClassAPI.CheckPreAllocatedOrderIDs");
    if (!api.QuellorMode) return;
    // Held across the request, so that two threads never both ask.
    std::lock_guard guard(api.OrderIDs.OrderIDLock);
    if (api.OrderIDs.PreAllocatedOrderIDs.size() >= kOrderIDReserve || api.OrderIDs.OrderIDRequestState == 2) return;
    try {
        TMOrderIDsRequest request;
        request.Send();
        api.OrderIDs.OrderIDRequestState = 2;
    } catch (...) {
        // The state stays, so the next check asks again.
        ReportThreadException("TClassAPI", std::current_exception());
    }
}

void CheckQueuedQLOROrders(TClassAPI& api) {
    ScopedTrace trace("TClassAPI.CheckQueuedQLOROrders");
    TQueuedOrderHandler* const orders = api.OrderIDs.QueuedOrders.load();
    // Ids are paired under the lock, so a host id is never given twice; the orders go
    // out after it is left, since an order's send may wait for the order-rate throttle.
    std::vector<std::pair<std::string, std::string>> released;
    {
        std::lock_guard guard(api.OrderIDs.OrderIDLock);
        if (!api.OrderIDs.QueuedOrderIDs.empty()) {
            const bool orderLog = Switch(GenerateOrderLog);
            while (!api.OrderIDs.QueuedOrderIDs.empty() && !api.OrderIDs.PreAllocatedOrderIDs.empty()) {
                std::string queued = std::move(api.OrderIDs.QueuedOrderIDs.front());
                api.OrderIDs.QueuedOrderIDs.pop_front();
                if (orders == nullptr || !orders->HasOrder(queued)) {
                    if (orderLog) LogLine("Queued order " + queued + " NOT found in orderq");
                    continue;
                }
                std::string host = std::move(api.OrderIDs.PreAllocatedOrderIDs.front());
                api.OrderIDs.PreAllocatedOrderIDs.pop_front();
                if (orderLog) {
                    LogLine("Queued order " + queued + " WAS found in orderq");
                    LogLine("OrderID :" + queued + ": assigned to :" + host);
                }
                released.emplace_back(std::move(queued), std::move(host));
            }
            // The host has no ids to give: the orders still waiting never go out.
            if (api.OrderIDs.OrderIDRequestState == 1) {
                for (const std::string& queued : api.OrderIDs.QueuedOrderIDs) {
                    if (orders != nullptr) orders->Reject(queued);
                }
                api.OrderIDs.QueuedOrderIDs.clear();
            }
        }
    }
    for (const auto& [queued, host] : released) {
        // One order that cannot be sent does not hold back the others.
        try {
            orders->Release(queued, host);
        } catch (...) {
            ReportThreadException("TClassAPI", std::current_exception());
        }
    }
    // Asking again right after the host said it has none would make each answer draw
    // the next request; the next order or download complete asks instead.
    if (api.OrderIDs.OrderIDRequestState != 1) CheckPreAllocatedOrderIDs(api);
}

}  // namespace ruvo
