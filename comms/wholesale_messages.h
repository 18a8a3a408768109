// The wholesale order (field-list 3310): a primary and a secondary order in one
// message, every order field a member of group 2 with the primary's value in the
// first occurrence and the secondary's in the second; the legs form adds, for a
// primary on a strategy contract, two fill records per leg in group 0 of the body.
//
// Built and sent on the application thread inside the wholesale exports, through the
// order-rate throttle (the new-order request's Send).
#pragma once

#include <cstdint>
#include <string_view>

#include "comms/order_messages.h"
#include "ruvoapi.h"

namespace ruvo {

class TOrderItem;

class TMQLORSendWholesaleOrder : public TMQLORSendOrder {
public:
    TMQLORSendWholesaleOrder() = default;
    // Msg, then both orders' fields. Throws ERuvoError for a state without a contract
    // or an order type; needs the central object.
    void BuildOrders(const TOrderItem& primary, const TOrderItem& secondary);
    // A field of the caller's own behind the order fields, one value per order.
    void AddPairField(std::string_view name, std::string_view primaryValue, std::string_view secondaryValue);
};

class TMQLORSendWholesaleOrderWithLegs : public TMQLORSendWholesaleOrder {
public:
    static constexpr int32_t kFillGroup = 0;
    using TMQLORSendWholesaleOrder::BuildOrders;
    // The same, then two fill records per leg of the primary's contract when it has
    // more than one: leg n's prices from `legPrices` (none when null or blank).
    void BuildOrders(const TOrderItem& primary, const TOrderItem& secondary, const LegPricesStruct* legPrices);
};

// The leg field 5 of a strategy leg as the lots of one lot of the strategy: the text
// read as an integer, 1 when it is none.
int32_t LegRatio(std::string_view legField5);

}  // namespace ruvo
