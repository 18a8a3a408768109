// The order queries: each reads the order queue under its lock, copies what it
// answers, and lets the lock go before anything leaves for the host. The callers
// have checked the library's state (1, 4); each answers its first failing check.
//
// The record workers fill `record` whole (Index included where the query sets it)
// only when they answer 0; the caller decides what a refusal leaves in its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "ruvoapi.h"

namespace ruvo {

class TClassAPI;

int32_t CountOrders(TClassAPI& api);
// The current state of the order at the queue index: 10, 8.
int32_t GetOrder(TClassAPI& api, int32_t index, OrderDetailStruct& record);
// HistoryNo counts from the oldest state (1); 0, below 0 or past the newest gives the
// newest: 10, 25.
int32_t GetOrderByID(TClassAPI& api, std::string_view orderID, int32_t historyNo, OrderDetailStruct& record);
// 10 (index not written); an absent id gives index -1 and 0.
int32_t GetOrderIndex(TClassAPI& api, std::string_view orderID, int32_t& index);
// 10, 8.
int32_t CountOrderHistory(TClassAPI& api, int32_t index, int32_t& count);
// Position 0 is the newest state: 10, 8 (index or position out of range).
int32_t GetOrderHistory(TClassAPI& api, int32_t index, int32_t position, OrderDetailStruct& record);
// The Checked mark of the order's current state: 10, 25.
int32_t SetOrderChecked(TClassAPI& api, std::string_view orderID, bool checked);
// The host's status query for a live order: 10, 25, 31 (its exchange takes no
// queries), 26 (not working or part-filled), 35 (host link down). A Quellor host gets
// the field-list query built from the current state, a classic one the 81 with the id
// as the caller typed it.
int32_t QueryOrderStatus(TClassAPI& api, std::string_view typedID);

}  // namespace ruvo
