// Message bases of both dialects and their frames: a 2-byte big-endian body length,
// then the body. A classic body is the 4-digit code and fixed-width blank-padded
// text fields; a field-list body is the encoding of the message's field lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "comms/buffer.h"
#include "model/fieldslist.h"
#include "model/types.h"

namespace ruvo {

// The longest body a frame can announce: the receiving side reads 15 bits.
inline constexpr int32_t kMaxFrameBody = 32767;

class TRuvoMessage;

// Where Send hands a message: the connection of the link. The link connections
// install it; while none is installed no link exists and a message is dropped.
using MessageRoute = void (*)(TPriceSource link, TRuvoMessage& message);
void SetMessageRoute(MessageRoute route);

// How a link connection sends a message: at once, held until the session is up
// (logons), or through the handshake's own buffer.
enum class TSendPath : uint8_t { Ordinary, PendingLogon, Handshake };

class TRuvoMessage {
public:
    // A field-list message: no code, no classic body.
    TRuvoMessage() = default;
    // A classic message: a blank body of `length` bytes under the 4-digit code.
    TRuvoMessage(int32_t code, uint16_t length);
    virtual ~TRuvoMessage() = default;
    TRuvoMessage(const TRuvoMessage&) = delete;
    TRuvoMessage& operator=(const TRuvoMessage&) = delete;

    // Applies a received classic body; the base does nothing.
    virtual void Receive(std::string_view body);
    // Hands the message to the connection of its link (TargetLink); nothing happens
    // when that link has none. The message stays the caller's.
    virtual void Send();
    // Appends the two length bytes, high byte first.
    virtual void FillBuffer(TDynamicBuffer& buffer);
    // True for the price-server codes 201 to 204, 206, 207, 210 and 211.
    virtual bool IsPriceMessage() const;
    // The link the message goes out on, by its code alone.
    TPriceSource TargetLink() const { return IsPriceMessage() ? psPriceFeed : psHost; }
    virtual TSendPath SendPath() const { return TSendPath::Ordinary; }

    uint16_t Length = 0;
    // The classic code as four digits ("0066"); empty for a field-list message.
    std::string Code;

    // The classic body, its code in bytes 0 to 3.
    char* Body() { return body_.get(); }
    const char* Body() const { return body_.get(); }
    std::string_view BodyText() const { return {body_.get(), body_ ? Length : 0u}; }

protected:
    // The whole classic frame: length bytes, code, the rest of the body.
    void WriteClassicFrame(TDynamicBuffer& buffer);

private:
    std::unique_ptr<char[]> body_;
};

// Base of every received message that has a field-list decoder.
class TReceiveHostMessage : public TRuvoMessage {
public:
    using TRuvoMessage::TRuvoMessage;
    // Applies a received field list; the base does nothing.
    virtual void ReceiveFields(const TFieldsList& fields);
};

// Base of every sent field-list message.
class TSendHostMessage : public TRuvoMessage {
public:
    TSendHostMessage() = default;
    // The frame of the header's encoding followed by the body's. A message too long
    // for a frame writes nothing and is logged, so it cannot garble the link.
    void FillBuffer(TDynamicBuffer& buffer) override;

    TFieldsSendList Header;  // "Msg" first, then nearly every field
    TFieldsSendList Body;    // further fields behind the header's

protected:
    // FillBuffer with the encoding built in `scratch`, which the caller owns.
    void WriteFrame(TDynamicBuffer& buffer, std::string& scratch);
};

}  // namespace ruvo
