// The host's reference-data messages: user messages and broadcasts, reports and
// report types, commodities, contract dates, order types, trader accounts,
// exchanges, exchange rates and margin ratings, in both dialects.
//
// One decoder object per frame: construct it with the central object, call
// Receive with the classic body (its code in bytes 0 to 3; the length is the
// body's) or ReceiveFields with the field list, and free it. The decoders keep no
// state; they run on the reading thread of the host link and report failures only
// by throwing.
#pragma once

#include <string_view>

#include "comms/message.h"

namespace ruvo {

class TClassAPI;
class TFieldsList;

class TReferenceMessage : public TReceiveHostMessage {
public:
    explicit TReferenceMessage(TClassAPI& api) : api_(api) {}

protected:
    TClassAPI& api_;
};

#define RUVO_REFERENCE_DECODER(Name)                                    \
    class Name : public TReferenceMessage {                             \
    public:                                                             \
        using TReferenceMessage::TReferenceMessage;                     \
        void Receive(std::string_view body) override;                   \
        void ReceiveFields(const TFieldsList& fields) override;         \
    }

// Classic 2; Quellor 3603.
RUVO_REFERENCE_DECODER(TMUserMessage);
// Classic 23, 24, 25; Quellor 3655, 3656, 3657.
RUVO_REFERENCE_DECODER(TMCommodity);
// Classic 82, 83; Quellor 3658, 3659, 3660.
RUVO_REFERENCE_DECODER(TMContractDate);
// Classic 58 (59 and 60 change nothing); Quellor 3667.
RUVO_REFERENCE_DECODER(TMOrderType);
// Classic 30, 31; Quellor 3679.
RUVO_REFERENCE_DECODER(TMTraderAccount);
// Classic 46, 47; Quellor 3664, 3665 (ignored), 3666.
RUVO_REFERENCE_DECODER(TMExchange);
// Classic 52, 53; Quellor 3661, 3662, 3663.
RUVO_REFERENCE_DECODER(TMExchangeRate);
// Classic 87; Quellor 3673, 3674.
RUVO_REFERENCE_DECODER(TMMarginRating);

#undef RUVO_REFERENCE_DECODER

// Classic 314 and 345.
class TMBroadcastMsg : public TReferenceMessage {
public:
    using TReferenceMessage::TReferenceMessage;
    void Receive(std::string_view body) override;
};

// Classic 48: the text runs to the end of the body.
class TMReport : public TReferenceMessage {
public:
    using TReferenceMessage::TReferenceMessage;
    void Receive(std::string_view body) override;
};

// Classic 54 and 55.
class TMReportType : public TReferenceMessage {
public:
    using TReferenceMessage::TReferenceMessage;
    void Receive(std::string_view body) override;
};

// The trace line of a Quellor contract-date message during the initial download:
// what changed against the previous one. Written whatever the debug switches.
void LogContractDateDelta(TClassAPI& api, const TFieldsList& fields);

}  // namespace ruvo
