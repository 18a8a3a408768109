#include "engine/order_queries.h"

#include <memory>

#include "model/classapi.h"
#include "model/orderdetail.h"
#include "model/orderq.h"

namespace ruvo {
namespace {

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
    OrderToStruct(*list, historyNo >= 1 && historyNo <= states ? states - historyNo : 0, record);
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

}  // namespace ruvo
