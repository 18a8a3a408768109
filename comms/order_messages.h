// The order requests sent to the host, built from one state of an order: the classic
// fixed-width request (70 new order, 72 cancellation, 81 status query) and the
// field-list request (3301 new order, 3302 amendment, 3303 cancellation, 3304 status
// query). Both send through the order-rate throttle.
//
// Calling order: create, build, Send, all on the caller's thread; the caller may
// change a field after building and before sending.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "comms/message.h"
#include "model/risk.h"  // GetContractValue, for the callers of the option value
#include "model/types.h"

namespace ruvo {

class TClassAPI;
class TContractItem;
class TOrderItem;

// The classic request.
class TMSendOrder : public TRuvoMessage {
public:
    static constexpr uint16_t kLength = 389;
    // A blank body; BuildOrder or BuildStatusQuery sets the code.
    TMSendOrder();
    // 70 or 72 from the state. Throws ERuvoError for another code and for a state
    // without a contract or an order type.
    void BuildOrder(int32_t code, const TOrderItem& order);
    // 81: the code and the order id; every other byte stays blank.
    void BuildStatusQuery(std::string_view orderID);
    void FillBuffer(TDynamicBuffer& buffer) override;
    // The order-rate throttle (which a cancellation passes at once), then the host
    // link; needs the central object.
    void Send() override;
};

// The field-list request.
class TMQLORSendOrder : public TSendHostMessage {
public:
    TMQLORSendOrder() = default;
    // The fields of 3301 to 3304 from the state, in the host's order; any other code
    // gives Msg alone. 3301 and 3302 throw ERuvoError for a state without a contract
    // or an order type; every code needs the central object.
    void BuildOrder(int32_t code, const TOrderItem& order);
    // The order-rate throttle (which a cancellation passes at once), then the host link.
    void Send() override;
    // A request that BuildOrder made is already encoded: its bytes go into the frame
    // as they stand, followed by the body's fields.
    void FillBuffer(TDynamicBuffer& buffer) override;
    // The value of a field of the request (the header's for a wholesale order); empty
    // when absent. A walk of the request: for traces.
    std::string_view FieldView(std::string_view name) const;

    // The wholesale order (3310): two orders, each field in the group once per order.
    static constexpr int32_t kWholesaleOrderCode = 3310;
    static constexpr int32_t kWholesaleGroup = 2;

protected:
    // One order's fields of a wholesale order, each a member of the group at
    // `occurrence` (the primary 1, the secondary 2); Msg first when the header is
    // empty. Throws ERuvoError for a state without a contract or an order type.
    void AddWholesaleOrder(const TOrderItem& order, int32_t occurrence);

private:
    int32_t code_ = 0;
    // BuildOrder's request as it goes on the wire, reused from one build to the next.
    std::string encoded_;
    bool encodedBuild_ = false;
};

// The margin of the order's trader account with the order: the margin of its live
// orders and net positions, or, where the platform rates strategies, the strategy
// margins with the order's lots at `price`.
double GetOrderMarginRequired(const TClassAPI& api, const TOrderItem& order, double price);

}  // namespace ruvo
