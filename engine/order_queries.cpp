/*
 * Answers questions about the order queue by index, by id or by history position, and asks the
 * host for the status of one order. Each function holds the queue's lock for its whole lookup, so
 * an index or list that has been checked cannot move before it is used. Apart from the plain
 * count, an empty queue is tested first and wins over a bad index or id. The status query goes
 * further: it checks the order under the lock, lets the lock go, then tests the host link and
 * sends.
 */
#include "engine/order_queries.h"

#include <memory>
#include <optional>

#include "comms/connection.h"
#include "comms/order_messages.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/orderdetail.h"
#include "model/orderq.h"
#include "model/refdata.h"

namespace ruvo {
namespace {

constexpr int32_t kStatusQuery = 3304;

// A missing connection and one whose session is not connected both count as down.
bool HostConnected(TClassAPI& api) {
    const std::shared_ptr<TConnection> connection = Connection(api, psHost);
    return connection && connection->SessionConnected;
}

// Walks from contract to commodity to exchange; a null at any step answers false, so the query is
// refused.
bool QueryEnabled(const TOrderItem& state) {
    const std::shared_ptr<TCommodity> commodity = state.Contract ? state.Contract->Commodity() : nullptr;
    const std::shared_ptr<TExchange> exchange = commodity ? commodity->Exchange() : nullptr;
    return exchange && exchange->QueryEnabled;
}

bool Live(TOrderStatus status) { return status == osWorking || status == osPart || status == osORPIPart; }

// The answer holds only while the caller keeps the queue's lock.
bool InQueue(const TOrderQ& queue, int32_t index) { return index >= 0 && index < queue.Count(); }

}  // namespace

int32_t CountOrders(TClassAPI& api) {
    TListLock lock(*api.OrderQ);
    return api.OrderQ->Count();
}

int32_t GetOrder(TClassAPI& api, int32_t index, OrderDetailStruct& record) {
    TOrderQ& queue = *api.OrderQ;
    TListLock lock(queue);
    if (queue.Count() == 0) return RV_ERR_NO_DATA;
    if (!InQueue(queue, index)) return RV_ERR_INVALID_INDEX;
    OrderToStruct(*queue.ListAt(index), 0, record);
    record.Index = index;
    return 0;
}

int32_t GetOrderByID(TClassAPI& api, std::string_view orderID, int32_t historyNo, OrderDetailStruct& record) {
    TOrderQ& queue = *api.OrderQ;
    TListLock lock(queue);
    if (queue.Count() == 0) return RV_ERR_NO_DATA;
    const std::shared_ptr<TOrderList> list = queue.FindOrderList(orderID, false);
    if (!list) return RV_ERR_INVALID_ORDER_ID;
    const int32_t states = list->Count();
    // List positions run from the newest state and historyNo from the oldest, so the number is
    // turned round: with 5 states, 1 reads position 4 and 5 reads position 0, while 0 or 6 falls
    // back to position 0.
    OrderToStruct(*list, historyNo >= 1 && historyNo <= states ? states - historyNo : 0, record);
    // Looked up under the same hold of the lock as the record, so that the two agree.
    record.Index = queue.IndexOfOrder(orderID);
    return 0;
}

int32_t GetOrderIndex(TClassAPI& api, std::string_view orderID, int32_t& index) {
    TOrderQ& queue = *api.OrderQ;
    TListLock lock(queue);
    if (queue.Count() == 0) return RV_ERR_NO_DATA;
    index = queue.IndexOfOrder(orderID);
    return 0;
}

int32_t CountOrderHistory(TClassAPI& api, int32_t index, int32_t& count) {
    TOrderQ& queue = *api.OrderQ;
    TListLock lock(queue);
    if (queue.Count() == 0) return RV_ERR_NO_DATA;
    if (!InQueue(queue, index)) return RV_ERR_INVALID_INDEX;
    count = queue.ListAt(index)->Count();
    return 0;
}

int32_t GetOrderHistory(TClassAPI& api, int32_t index, int32_t position, OrderDetailStruct& record) {
    TOrderQ& queue = *api.OrderQ;
    TListLock lock(queue);
    if (queue.Count() == 0) return RV_ERR_NO_DATA;
    if (!InQueue(queue, index) || position < 0) return RV_ERR_INVALID_INDEX;
    const std::shared_ptr<TOrderList> list = queue.ListAt(index);
    // The upper bound can be tested only once the list is known; a position equal to the count is
    // already out of range.
    if (position >= list->Count()) return RV_ERR_INVALID_INDEX;
    OrderToStruct(*list, position, record);
    return 0;
}

int32_t SetOrderChecked(TClassAPI& api, std::string_view orderID, bool checked) {
    TOrderQ& queue = *api.OrderQ;
    TListLock lock(queue);
    if (queue.Count() == 0) return RV_ERR_NO_DATA;
    const std::shared_ptr<TOrderItem> state = queue.FindOrder(orderID);
    if (!state) return RV_ERR_INVALID_ORDER_ID;
    state->Checked = checked;
    return 0;
}

int32_t QueryOrderStatus(TClassAPI& api, std::string_view typedID) {
    TOrderQ& queue = *api.OrderQ;
    const bool quellor = api.QuellorMode;
    // Built while the state cannot change; sent once the lock is gone, since the
    // order-rate throttle may make the send wait.
    std::optional<TMQLORSendOrder> fields;
    {
        TListLock lock(queue);
        if (queue.Count() == 0) return RV_ERR_NO_DATA;
        const std::shared_ptr<TOrderItem> state = queue.FindOrder(typedID);
        if (!state) return RV_ERR_INVALID_ORDER_ID;
        if (!QueryEnabled(*state)) return RV_ERR_QUERY_NOT_ENABLED;
        if (!Live(state->Status)) return RV_ERR_INVALID_ORDER_STATE;
        if (quellor) fields.emplace().BuildOrder(kStatusQuery, *state);
    }
    // Tested after the order's own checks, so an unknown or finished order is answered as such
    // even while the link is down.
    if (!HostConnected(api)) return RV_ERR_HOST_LINK_DOWN;
    // Filled only in Quellor mode, so its presence also decides which form of message leaves.
    if (fields) {
        fields->Send();
    } else {
        TMSendOrder classic;
        // This form needs the id alone and not the order's state, so it can be built without the
        // lock.
        classic.BuildStatusQuery(typedID);
        classic.Send();
    }
    return 0;
}

}  // namespace ruvo
