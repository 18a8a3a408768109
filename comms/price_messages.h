// The price server's messages: price arrays (84), settlement-type prices (85, 86 and
// the Quellor host's 3688), market depth of ten levels (56) and of up to twenty a
// side (65), at-best prices (57), subscriber depth (807), connectivity status (340),
// generic prices (810) and price blanking (806).
//
// One decoder object per frame, as the reference decoders: construct it with the
// central object and the link the frame came from, call Receive with the frame's own
// body bytes (its code in bytes 0 to 3; fields past a short body read as blanks) or
// ReceiveFields with the field list, and free it. They run on the reading thread of
// that link; every contract's slots are written under its own lock, taken once per
// frame, and the events are queued after it is left.
#pragma once

#include <cstdint>
#include <string_view>

#include "comms/message.h"
#include "model/types.h"

namespace ruvo {

class TClassAPI;
class TContractItem;
class TFieldsList;

class TPriceMessage : public TReceiveHostMessage {
public:
    TPriceMessage(TClassAPI& api, TPriceSource link) : api_(api), link_(link) {}

protected:
    TClassAPI& api_;
    const TPriceSource link_;
};

#define RUVO_PRICE_DECODER(Name)                          \
    class Name : public TPriceMessage {                   \
    public:                                               \
        using TPriceMessage::TPriceMessage;               \
        void Receive(std::string_view body) override;     \
    }

// Classic 84.
RUVO_PRICE_DECODER(TMPriceArray);
// Classic 56; only from the price link while depth is enabled.
RUVO_PRICE_DECODER(TMDOM);
// Classic 65; only from the price link while depth is enabled.
RUVO_PRICE_DECODER(TMVarDOM);
// Classic 57; only from the price link.
RUVO_PRICE_DECODER(TMAtBest);
// Classic 807; only from the price link.
RUVO_PRICE_DECODER(TMSubscriberDepth);
// Classic 340; only from the price link.
RUVO_PRICE_DECODER(TMConnectivityStatus);
// Classic 810.
RUVO_PRICE_DECODER(TMGenericPrice);
// Classic 806.
RUVO_PRICE_DECODER(TMBlankPrices);

#undef RUVO_PRICE_DECODER

// Classic 85 and 86 (a body of exactly 99 bytes is the untyped form); Quellor 3688.
class TMSettlementPrice : public TPriceMessage {
public:
    using TPriceMessage::TPriceMessage;
    void Receive(std::string_view body) override;
    void ReceiveFields(const TFieldsList& fields) override;
};

// The generic slot (1 to 8) of a generic price of type "26" or "27" and side 1 to 4;
// 0 for any other pair, which has no slot.
int GenericPriceIndex(std::string_view priceType, int side);

// What runs when a price array has applied a new last trade: the release check of
// the held synthetic orders, installed by the order queue that keeps them. None is
// installed until there are held orders; it runs on the price link's thread, outside
// every contract lock.
using LastTradeCheck = void (*)(TContractItem& contract);
void SetLastTradeCheck(LastTradeCheck check);

}  // namespace ruvo
