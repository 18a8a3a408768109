// The order detail record: one state of an order as the order queries hand it to the
// application, with the status in the application's numbering.
#pragma once

#include <cstdint>

#include "model/types.h"
#include "ruvoapi.h"

namespace ruvo {

class TOrderList;

// The record's Status byte. It differs from the raw status that event 5 carries; the
// states the application has no number for read as 0.
uint8_t InterfaceStatus(TOrderStatus status);

// Every field but Index from state `version` of the list (0 the current one); the
// record is zeroed first, so no byte of it is left from before. Runs under the order
// queue's lock. Throws for a version the list does not hold and for a trigger date or
// time that is not made of digits.
void OrderToStruct(const TOrderList& list, int version, OrderDetailStruct& record);

}  // namespace ruvo
