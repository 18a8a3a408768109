// The host's order states: classic 70 to 79 (a 400-byte body) and field-list 3601.
// Each is decoded into a new order state and reconciled by the order queue, with the
// cancel-failure countdown, the ORPI rule, transferred orders, repeated field-list
// states, order types the reference data lacks, and the confirmation and alert user
// messages around it; event 5 tells the application.
//
// One decoder object per frame, on the host link's reading thread; failures throw.
#pragma once

#include <cstdint>
#include <string_view>

#include "comms/message.h"
#include "model/types.h"

namespace ruvo {

class TClassAPI;
class TFieldsList;
class TOrderTypeItem;

class TMOrder : public TReceiveHostMessage {
public:
    explicit TMOrder(TClassAPI& api) : api_(api) {}
    void Receive(std::string_view body) override;
    void ReceiveFields(const TFieldsList& fields) override;

private:
    TClassAPI& api_;
};

// "Order received by host for " and its kin + the id, as a user message (event 4 when
// every message is notified and the download is over).
void SendConfirmMsg(TClassAPI& api, std::string_view orderID, TOrderStatus kind);
// A refusal as an alert user message, queued as event 4 in every phase. Nothing for
// a previous status of osIllegal.
void SendAlertToUser(TClassAPI& api, std::string_view orderID, std::string_view text, TOrderStatus previous,
                     int32_t flags, const TOrderTypeItem* orderType);

}  // namespace ruvo
