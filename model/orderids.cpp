// The central object's supply of host order ids: asking the host for more, and
// releasing the orders that waited for one.
#include <string>
#include <utility>
#include <vector>

#include "comms/session.h"
#include "model/classapi.h"
#include "model/log.h"

namespace ruvo {
namespace {

constexpr std::size_t kOrderIDReserve = 6;

}  // namespace

void TClassAPI::CheckPreAllocatedOrderIDs() {
    ScopedTrace trace("TClassAPI.CheckPreAllocatedOrderIDs");
    if (!QuellorMode) return;
    // Held across the request, so that two threads never both ask.
    std::lock_guard guard(OrderIDLock);
    if (PreAllocatedOrderIDs.size() >= kOrderIDReserve || OrderIDRequestState == 2) return;
    try {
        TMOrderIDsRequest request;
        request.Send();
        OrderIDRequestState = 2;
    } catch (...) {
        // The state stays, so the next check asks again.
        ReportThreadException("TClassAPI", std::current_exception());
    }
}

void TClassAPI::CheckQueuedQLOROrders() {
    ScopedTrace trace("TClassAPI.CheckQueuedQLOROrders");
    TQueuedOrderHandler* const orders = QueuedOrders.load();
    // Ids are paired under the lock, so a host id is never given twice; the orders go
    // out after it is left, since an order's send may wait for the order-rate throttle.
    std::vector<std::pair<std::string, std::string>> released;
    {
        std::lock_guard guard(OrderIDLock);
        if (!QueuedOrderIDs.empty()) {
            const bool orderLog = Switch(GenerateOrderLog);
            while (!QueuedOrderIDs.empty() && !PreAllocatedOrderIDs.empty()) {
                std::string queued = std::move(QueuedOrderIDs.front());
                QueuedOrderIDs.pop_front();
                if (orders == nullptr || !orders->HasOrder(queued)) {
                    if (orderLog) LogLine("Queued order " + queued + " NOT found in orderq");
                    continue;
                }
                std::string host = std::move(PreAllocatedOrderIDs.front());
                PreAllocatedOrderIDs.pop_front();
                if (orderLog) {
                    LogLine("Queued order " + queued + " WAS found in orderq");
                    LogLine("OrderID :" + queued + ": assigned to :" + host);
                }
                released.emplace_back(std::move(queued), std::move(host));
            }
            // The host has no ids to give: the orders still waiting never go out.
            if (OrderIDRequestState == 1) {
                for (const std::string& queued : QueuedOrderIDs) {
                    if (orders != nullptr) orders->Reject(queued);
                }
                QueuedOrderIDs.clear();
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
    if (OrderIDRequestState != 1) CheckPreAllocatedOrderIDs();
}

}  // namespace ruvo
