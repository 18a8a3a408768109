/*
 * Frames messages and hands them to their link. Send chooses the link from the code and calls the
 * installed route. Both frame writers emit the length prefix through the base FillBuffer, so
 * Length must be right first: a classic message has it from construction, a field-list message
 * once its lists are encoded.
 */
#include "comms/message.h"

#include <atomic>
#include <cstring>

#include "comms/classic_fields.h"
#include "model/log.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

std::atomic<MessageRoute> messageRoute{nullptr};

}  // namespace

void SetMessageRoute(MessageRoute route) { messageRoute.store(route); }

TRuvoMessage::TRuvoMessage(int32_t code, uint16_t length)
    : Length(length), Code(FormatMessageCode(code)), body_(new char[length > 4 ? length : 4]) {
    // At least 4 bytes are held even for a shorter length, so the code always fits.
    std::memset(body_.get(), ' ', length > 4 ? length : 4);
}

void TRuvoMessage::Receive(std::string_view) {}

void TRuvoMessage::Send() {
    // Loaded once, so the null test and the call see the same route.
    if (const MessageRoute route = messageRoute.load()) route(TargetLink(), *this);
}

void TRuvoMessage::FillBuffer(TDynamicBuffer& buffer) {
    // A Length of 264 goes out as bytes 1 and 8.
    const uint8_t bytes[2] = {static_cast<uint8_t>(Length >> 8), static_cast<uint8_t>(Length & 0xFF)};
    buffer.Write(bytes, 2);
}

bool TRuvoMessage::IsPriceMessage() const {
    int32_t code = 0;
    // An empty Code counts as 0, which sends field-list messages to the host link.
    if (!platform::TryReadInt32(platform::Trim(Code), code)) code = 0;
    switch (code) {
        case 201: case 202: case 203: case 204: case 206: case 207: case 210: case 211:
            return true;
        default:
            return false;
    }
}

void TRuvoMessage::WriteClassicFrame(TDynamicBuffer& buffer) {
    TRuvoMessage::FillBuffer(buffer);
    // Copied at write time, so a Code changed since construction is the one sent.
    std::memcpy(body_.get(), Code.data(), Code.size() < 4 ? Code.size() : 4);
    buffer.Write(body_.get(), Length);
}

void TReceiveHostMessage::ReceiveFields(const TFieldsList&) {}

void TSendHostMessage::FillBuffer(TDynamicBuffer& buffer) {
    // One block per sending thread, reused, so a steady stream of sends allocates nothing.
    thread_local std::string text;
    WriteFrame(buffer, text);
}

void TSendHostMessage::WriteFrame(TDynamicBuffer& buffer, std::string& text) {
    text.clear();
    Header.AppendEncoding(text);
    Body.AppendEncoding(text);
    // Tested before anything is written and before the size is narrowed to 16 bits.
    if (text.size() > static_cast<std::size_t>(kMaxFrameBody)) {
        LogLine("TSendHostMessage.FillBuffer: " + Header.GetField("Msg") + " message of " +
                platform::FormatInt(static_cast<int64_t>(text.size())) + " bytes is too long to send");
        return;
    }
    Length = static_cast<uint16_t>(text.size());
    TRuvoMessage::FillBuffer(buffer);
    buffer.Write(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace ruvo
