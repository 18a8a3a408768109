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
    if (!api.QuellorMode) return "N" + platform::FormatInt(++api.LocalOrderCounter);
    std::lock_guard guard(api.OrderIDLock);
    std::string id;
    if (!api.PreAllocatedOrderIDs.empty()) {
        id = std::move(api.PreAllocatedOrderIDs.front());
        api.PreAllocatedOrderIDs.pop_front();
    } else if (api.OrderIDRequestState != 1) {
        id = "N" + platform::FormatInt(++api.LocalOrderCounter);
        api.QueuedOrderIDs.push_back(id);
    }
    CheckPreAllocatedOrderIDs(api);
    return id;
}

void CheckPreAllocatedOrderIDs(TClassAPI& api) {
    ScopedTrace trace("TClassAPI.CheckPreAllocatedOrderIDs");
    if (!api.QuellorMode) return;
    // Held across the request, so that two threads never both ask.
    std::lock_guard guard(api.OrderIDLock);
    if (api.PreAllocatedOrderIDs.size() >= kOrderIDReserve || api.OrderIDRequestState == 2) return;
    try {
        TMOrderIDsRequest request;
        request.Send();
        api.OrderIDRequestState = 2;
    } catch (...) {
        // The state stays, so the next check asks again.
        ReportThreadException("TClassAPI", std::current_exception());
    }
}

void CheckQueuedQLOROrders(TClassAPI& api) {
    ScopedTrace trace("TClassAPI.CheckQueuedQLOROrders");
    TQueuedOrderHandler* const orders = api.QueuedOrders.load();
    // Ids are paired under the lock, so a host id is never given twice; the orders go
    // out after it is left, since an order's send may wait for the order-rate throttle.
    std::vector<std::pair<std::string, std::string>> released;
    {
        std::lock_guard guard(api.OrderIDLock);
        if (!api.QueuedOrderIDs.empty()) {
            const bool orderLog = Switch(GenerateOrderLog);
            while (!api.QueuedOrderIDs.empty() && !api.PreAllocatedOrderIDs.empty()) {
                std::string queued = std::move(api.QueuedOrderIDs.front());
                api.QueuedOrderIDs.pop_front();
                if (orders == nullptr || !orders->HasOrder(queued)) {
                    if (orderLog) LogLine("Queued order " + queued + " NOT found in orderq");
                    continue;
                }
                std::string host = std::move(api.PreAllocatedOrderIDs.front());
                api.PreAllocatedOrderIDs.pop_front();
                if (orderLog) {
                    LogLine("Queued order " + queued + " WAS found in orderq");
                    LogLine("OrderID :" + queued + ": assigned to :" + host);
                }
                released.emplace_back(std::move(queued), std::move(host));
            }
            // The host has no ids to give: the orders still waiting never go out.
            if (api.OrderIDRequestState == 1) {
                for (const std::string& queued : api.QueuedOrderIDs) {
                    if (orders != nullptr) orders->Reject(queued);
                }
                api.QueuedOrderIDs.clear();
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
    if (api.OrderIDRequestState != 1) CheckPreAllocatedOrderIDs(api);
}

}  // namespace ruvo
