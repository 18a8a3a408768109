// Who handles a received frame: one table per dialect from message code to handler.
// A code the table of its dialect does not list is unhandled.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "model/fieldslist.h"
#include "model/types.h"

namespace ruvo {

// A classic body with what stands behind it in the frame block: `body` runs to the
// end of the block and is blank past the frame's own `length` bytes, so a decoder
// that reads a fixed offset of a short body sees blanks.
using ClassicHandler = void (*)(std::string_view body, TPriceSource link, uint16_t length);
// A field-list body, parsed.
using FieldsHandler = void (*)(const TFieldsList& fields, TPriceSource link);

template <typename Handler>
struct TRoute {
    int32_t Code;
    Handler Handle;
};
using TClassicRoute = TRoute<ClassicHandler>;
using TFieldsRoute = TRoute<FieldsHandler>;

// Routes in ascending code order.
struct TDispatchTables {
    std::span<const TClassicRoute> Classic;
    std::span<const TFieldsRoute> Fields;
};

const TDispatchTables& DefaultDispatchTables();
// Tests put in tables of their own to watch the dispatch; nullptr restores the
// default. The tables must outlive their use.
void SetDispatchTables(const TDispatchTables* tables);

// nullptr when the code is unhandled.
ClassicHandler FindClassicHandler(int32_t code);
FieldsHandler FindFieldsHandler(int32_t code);

// The handler a reader found for the last classic code it dispatched, and the tables'
// generation it found it in: nearly every frame of a link carries the code of the one
// before.
struct TClassicRouteMemo {
    uint32_t Generation = 0;  // none yet
    int32_t Code = 0;
    ClassicHandler Handle = nullptr;
};
// FindClassicHandler, answered by the memo while the code and the tables stay the same.
ClassicHandler FindClassicHandler(int32_t code, TClassicRouteMemo& memo);

// Whether the price link takes a classic code: the price server's prices, the market
// broadcasts subscribed there and its handshake reply. Any other code on the price
// link is dropped: the price server has no say over reference data, orders or the
// session. The host link takes every code its tables list.
bool PriceLinkTakes(int32_t code);

}  // namespace ruvo
