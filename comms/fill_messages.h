// The host's fills, classic 80 (a 264-byte body) and field-list 3602, and a Quellor
// host's start-of-day positions, 3676 and 3677. A fill goes to the fill queue, once to
// its account's position in the contract and to its order's fill count, and reaches
// the application as event 9; a start-of-day position becomes one netted fill per
// account and contract, dated yesterday, around which that position is rebuilt.
//
// One decoder object per frame, on the host link's reading thread; failures throw.
// A fill the queue holds already (same key) is replaced by one with the message's
// values, so that a reader never sees one half-changed; it is not applied again.
#pragma once

#include <string>
#include <string_view>

#include "comms/message.h"
#include "model/types.h"

namespace ruvo {

class TClassAPI;
class TFieldsList;

class TMFill : public TReceiveHostMessage {
public:
    explicit TMFill(TClassAPI& api) : api_(api) {}
    void Receive(std::string_view body) override;
    void ReceiveFields(const TFieldsList& fields) override;

private:
    TClassAPI& api_;
};

class TMSODPosition : public TReceiveHostMessage {
public:
    explicit TMSODPosition(TClassAPI& api) : api_(api) {}
    void ReceiveFields(const TFieldsList& fields) override;

private:
    TClassAPI& api_;
};

// What event 9 names as the fill's order: its order id for a fill or retained fill,
// "EXTERNAL", "NETTED", or "ILLEGAL" for any other type (which gets no event).
std::string FillLabel(TFillType type, std::string_view orderID);

// The local date before today's, "yyyymmdd".
std::string YesterdayText();

}  // namespace ruvo
