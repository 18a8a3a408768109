// Wholesale trades: a crossing, a block, a basis or an against-actual trade entered as
// two linked orders, a primary and a secondary. Both are checked before either is
// made; both enter the order queue, their events are queued, and on a Quellor host
// both leave as one wholesale message. A pair of synthetic orders is held, each half
// released on its own trigger as a plain order.
//
// The callers have checked the library's state (1, 4) and the two record pointers.
#pragma once

#include <cstdint>
#include <string_view>

#include "ruvoapi.h"

namespace ruvo {

class TClassAPI;

enum class TWholesaleKind : uint8_t { Crossing, Block, Basis, AgainstActual };

struct TWholesaleEntry {
    TWholesaleKind kind = TWholesaleKind::Crossing;
    const NewOrderStruct* primary = nullptr;
    const NewOrderStruct* secondary = nullptr;
    const LegPricesStruct* legPrices = nullptr;  // crossing and block; null: no prices
    const BasisStruct* basis = nullptr;          // basis; null: blank
    std::string_view buyUser{}, sellUser{};      // against-actual
    char crossingType = '\0';
    OrderIDPairStruct* orderIDs = nullptr;       // null: the ids are not handed back
};

// 0 or the first failing check; a record the order checks refuse throws ERuvoError
// naming the record, which the export answers with 99.
int32_t AddWholesaleOrder(TClassAPI& api, const TWholesaleEntry& entry);

}  // namespace ruvo
