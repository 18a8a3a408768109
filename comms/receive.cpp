#include "comms/receive.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "comms/classic_fields.h"
#include "comms/dispatch.h"
#include "model/classapi.h"
#include "model/errors.h"
#include "model/log.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

constexpr const char* kReassembler = "CopyToMainBuffer";

bool TrafficLogOn(TPriceSource link) {
    return link == psHost ? Switch(GenerateHostLog) : Switch(GeneratePriceFeedLog);
}

const char* LinkName(TPriceSource link) { return link == psHost ? "psHost" : "psPriceFeed"; }

std::string_view Chars(const uint8_t* bytes, std::size_t length) {
    return {reinterpret_cast<const char*>(bytes), length};
}

// The code of a frame: its code text trimmed, as an integer.
int32_t CodeOf(std::string_view codeText) {
    // Four digits, as nearly every classic code stands: read at once.
    if (codeText.size() == 4) {
        int32_t code = 0;
        bool digits = true;
        for (char c : codeText) {
            digits &= c >= '0' && c <= '9';
            code = code * 10 + (c - '0');
        }
        if (digits) return code;
    }
    const std::string_view trimmed = platform::Trim(codeText);
    int32_t code = 0;
    if (!platform::TryReadInt32(trimmed, code)) {
        throw EConvertError('\'' + std::string(trimmed) + "' is not a valid integer value");
    }
    return code;
}

// Everything behind the body is made blank again, so that a decoder reading past a
// short body never meets bytes of an earlier frame. Only what was written is cleared.
void BlankBehind(TReceiveState& state, int32_t length) {
    if (state.DirtyEnd > length) {
        std::memset(state.MainBuffer.data() + length, ' ', static_cast<std::size_t>(state.DirtyEnd - length));
    }
    state.DirtyEnd = length;
}

// A frame that fails the same way again and again is reported once a minute, with
// the number left out (ReceiveFailureReports), so that a peer's flood cannot fill
// the disk. The line that says how many were left out, when any were.
std::string Skipped(int64_t skipped) {
    if (skipped == 0) return {};
    return std::string(platform::kLineEnd) + "Not written since the last report like it: " +
           platform::FormatInt(skipped);
}

void ReportDispatchFailure(std::string_view codeText, TPriceSource link, std::exception_ptr failure) {
    std::string message, className;
    DescribeFailure(failure, message, className);
    AddTrace(dkInfo, "ProcessMessage", "Exception: " + message);
    int64_t skipped = 0;
    const std::string kind = "dispatch|" + std::string(LinkName(link)) + "|" + std::string(codeText) + "|" + className;
    if (!ReceiveFailureReports().Admit(kind, platform::CurrentClock().MonotonicMillis(), skipped)) return;
    const std::string_view end = platform::kLineEnd;
    std::string text = "EXCEPTION error in ProcessMessage";
    text.append(end).append("When: ").append(platform::FormatDefaultDateTime(platform::NowLocal()));
    text.append(end).append("Message no: ").append(codeText);
    text.append(end).append("E.msg: ").append(message);
    text.append(end).append("Source: ").append(LinkName(link));
    text.append(end).append("E.Classname: ").append(className);
    text += Skipped(skipped);
    AppendErrorLog(text);
}

// A code the price link does not take, traced the first time only.
void DropOnPriceLink(TReceiveState& state, int32_t code) {
    const int32_t index = code - kLowestClassicCode;
    if (index >= 0 && static_cast<std::size_t>(index) < state.TracedDrops.size()) {
        if (state.TracedDrops.test(static_cast<std::size_t>(index))) return;
        state.TracedDrops.set(static_cast<std::size_t>(index));
    }
    LogLine("ProcessMessage: message code " + platform::FormatInt(code) +
            " on the price link dropped; later ones are dropped untraced");
}

void DispatchClassic(TClassAPI& api, TReceiveState& state, TPriceSource link, uint16_t length,
                     std::string& codeText) {
    // The block is blank behind the body, so four characters are always there.
    const char* body = reinterpret_cast<const char*>(state.MainBuffer.data());
    codeText.assign(body, 4);
    const int32_t code = CodeOf(codeText);
    if (api.ShuttingDown && code != 67) return;
    if (link == psPriceFeed && !PriceLinkTakes(code)) {
        DropOnPriceLink(state, code);
        return;
    }
    const ClassicHandler handle = FindClassicHandler(code, state.Route);
    if (handle == nullptr) throw ERuvoError("Unhandled Message Code " + platform::FormatInt(code));
    handle(std::string_view(body, kFrameBlockSize), link, length);
}

void DispatchFields(TClassAPI& api, TReceiveState& state, TPriceSource link, uint16_t length,
                    std::string& codeText) {
    TFieldsList& fields = state.Fields;
    fields.SetParseTrace(!(api.Logon.InitialDownload && state.ContractDateFrame));
    fields.SetFieldsFromBuffer(reinterpret_cast<const char*>(state.MainBuffer.data()), length);
    const std::string_view msg = fields.FieldView("Msg");
    codeText.assign(msg.data(), msg.size());
    const int32_t code = CodeOf(codeText);
    if (api.ShuttingDown && code != 3624) return;
    if (IsReferenceDataCode(code)) {
        api.SetHighestID(fields.FieldView("Seq"));
    } else if (IsOrderSequenceCode(code, fields)) {
        api.TradeSequence.Set(fields.FieldView("Seq"));
    }
    const FieldsHandler handle = FindFieldsHandler(code);
    if (handle == nullptr) throw ERuvoError("Unhandled Host Message Code " + platform::FormatInt(code));
    handle(fields, link);
}

// The library's copy, kept out of line: inlined, the compiler makes a string move of
// it, several times slower for the few hundred bytes of a frame.
[[gnu::noinline]] void CopyBytes(uint8_t* to, const uint8_t* from, std::size_t count) {
    std::memcpy(to, from, count);
}

bool QuellorHost(TClassAPI* api, TPriceSource link) { return link == psHost && api != nullptr && api->QuellorMode; }

// One complete frame of `bodyLength` bytes in the frame block: behind its length
// bytes, or (`inPlace`) at the block's start already.
void HandleFrame(TReceiveState& state, TPriceSource link, int32_t bodyLength, bool traffic, bool inPlace) {
    uint8_t* const block = state.MainBuffer.data();
    const uint8_t* const body = inPlace ? block : block + 2;
    TClassAPI* const api = API();
    // A Quellor host's frames are only ever taken with their length bytes.
    const bool encoded = QuellorHost(api, link) ? IsEncodedMessage(block, static_cast<std::size_t>(bodyLength) + 2)
                                                : (body[0] >= 'A' && body[0] <= 'Z');
    int32_t length = bodyLength;
    if (encoded) {
        std::memcpy(state.DecodeBuffer.data(), body, static_cast<std::size_t>(bodyLength));
        length = Decompress(state.DecodeBuffer.data(), bodyLength, block, kFrameBlockSize);
        if (length < 0) {
            // Dropped (Decompress has said why); it may have written anywhere in the block.
            state.DirtyEnd = kFrameBlockSize;
            return;
        }
        state.DirtyEnd = std::max(state.DirtyEnd, length);
        BlankBehind(state, length);
        if (traffic) DebugMsg("Decompress:", block, length);
    } else {
        if (!inPlace) std::memmove(block, block + 2, static_cast<std::size_t>(bodyLength));
        BlankBehind(state, bodyLength);
        state.ContractDateFrame = std::memcmp(block + 4, "3658", 4) == 0;
        if (traffic && !(api != nullptr && api->Logon.InitialDownload && state.ContractDateFrame)) {
            DebugMsg("Recv:", block, bodyLength);
        }
    }
    try {
        ProcessMessage(state, link, static_cast<uint16_t>(length), state.CodeText);
    } catch (...) {
        LogFrameFailure(state.CodeText, block, length);
    }
}

}  // namespace

TReceiveState::TReceiveState() {
    MainBuffer.fill(' ');
    DecodeBuffer.fill(0);
}

void CopyToMainBuffer(const uint8_t* data, int32_t count, TPriceSource link, TReceiveState& state) {
    AddTrace(dkStart, kReassembler, "");
    const int32_t generation = state.SocketGeneration.load(std::memory_order_acquire);
    if (generation != state.FrameGeneration) {
        // A new socket since the last block: what is in hand came from the old one.
        state.RcvIndex = 0;
        state.SkipRemaining = 0;
        state.FrameGeneration = generation;
    }
    const bool traffic = TrafficLogOn(link);
    if (traffic) {
        LogLine("RcvInfo:, " + platform::FormatInt(count) + " bytes, " + platform::FormatInt(state.RcvIndex) +
                " indx, " + platform::FormatInt(generation) + " resets, " +
                platform::FormatInt(state.MainBuffer[0]) + " " + platform::FormatInt(state.MainBuffer[1]) +
                " 1st two.");
    }
    uint8_t* const block = state.MainBuffer.data();
    int32_t pos = 0;
    while (data != nullptr && pos < count) {
        if (state.SocketGeneration.load(std::memory_order_acquire) != generation) {
            state.RcvIndex = 0;
            state.SkipRemaining = 0;
            if (Switch(Debugging)) LogLine("RcvIndx:  indx reset inside loop");
            break;
        }
        if (state.SkipRemaining > 0) {
            const int32_t n = std::min(state.SkipRemaining, count - pos);
            state.SkipRemaining -= n;
            pos += n;
            continue;
        }
        if (state.RcvIndex == 0 && count - pos >= 2) {
            // A whole frame in hand goes to the block's start at once, without its
            // length bytes (which the Quellor host's frames need, so theirs do not).
            const int32_t bodyLength = (data[pos] & 0x7F) * 256 + data[pos + 1];
            if (bodyLength > 0 && bodyLength <= count - pos - 2 && bodyLength <= kMaxReceivedBody &&
                !QuellorHost(API(), link)) {
                CopyBytes(block, data + pos + 2, static_cast<std::size_t>(bodyLength));
                state.DirtyEnd = std::max(state.DirtyEnd, bodyLength);
                pos += 2 + bodyLength;
                state.TicksSinceFrame = 0;
                HandleFrame(state, link, bodyLength, traffic, true);
                continue;
            }
        }
        if (state.RcvIndex < 2) {
            block[state.RcvIndex++] = data[pos++];
            state.DirtyEnd = std::max(state.DirtyEnd, state.RcvIndex);
            continue;
        }
        // Bit 7 of the first length byte is not part of the length.
        const int32_t bodyLength = (block[0] & 0x7F) * 256 + block[1];
        if (bodyLength == 0) {
            state.RcvIndex = 0;
            continue;
        }
        if (bodyLength > kMaxReceivedBody) {
            // Passed over in step with the stream, so that the next frame is found.
            LogLine(std::string(kReassembler) + ": frame of " + platform::FormatInt(bodyLength) +
                    " bytes is longer than the frame block; skipped");
            state.SkipRemaining = bodyLength;
            state.RcvIndex = 0;
            continue;
        }
        const int32_t n = std::min(bodyLength - (state.RcvIndex - 2), count - pos);
        CopyBytes(block + state.RcvIndex, data + pos, static_cast<std::size_t>(n));
        state.RcvIndex += n;
        pos += n;
        state.DirtyEnd = std::max(state.DirtyEnd, state.RcvIndex);
        if (state.RcvIndex - 2 == bodyLength) {
            state.TicksSinceFrame = 0;
            HandleFrame(state, link, bodyLength, traffic, false);
            state.RcvIndex = 0;
        }
    }
    if (state.SocketGeneration.load(std::memory_order_acquire) != generation) {
        state.RcvIndex = 0;
        state.SkipRemaining = 0;
    }
    AddTrace(dkExit, kReassembler, "");
}

void ProcessMessage(TReceiveState& state, TPriceSource link, uint16_t length, std::string& codeText) {
    codeText.clear();
    if (link != psHost && link != psPriceFeed) return;
    // Without a central object there is nothing to apply a frame to.
    TClassAPI* const api = API();
    if (api == nullptr || length > kFrameBlockSize) return;
    try {
        if (link == psHost && api->QuellorMode) {
            DispatchFields(*api, state, link, length, codeText);
            // Nothing of the frame stays in the list once it is handled.
            state.Fields.Clear();
        } else {
            DispatchClassic(*api, state, link, length, codeText);
        }
    } catch (...) {
        state.Fields.Clear();
        ReportDispatchFailure(codeText, link, std::current_exception());
    }
}

void DebugMsg(std::string_view caption, const uint8_t* bytes, int32_t length) {
    AddTrace(dkInfo, caption, "debugmsg");
    // The key and the passwords of a field list are dumped as kMaskedValue.
    const std::size_t size = static_cast<std::size_t>(std::max(length, 0));
    std::string text = MaskSecretValues(std::string_view(reinterpret_cast<const char*>(bytes), size));
    for (char& c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 32 || b > 122) c = '?';
    }
    text += "|";
    text += platform::kLineEnd;
    LockLog();
    LogData(caption, true);
    LogData(text, false);
    UnlockLog();
}

void LogFrameFailure(std::string_view codeText, const uint8_t* body, int32_t length) noexcept {
    try {
        const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
        const void* zero = std::memchr(body, 0, n);
        const std::string_view text =
            Chars(body, zero != nullptr ? static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - body) : n);
        int64_t skipped = 0;
        const std::string kind = "frame|" + std::string(codeText);
        if (!ReceiveFailureReports().Admit(kind, platform::CurrentClock().MonotonicMillis(), skipped)) return;
        std::string entry = "Error: Cannot process message #";
        entry += codeText;
        entry += platform::kLineEnd;
        entry += "Buffer: ";
        entry += text;
        entry += Skipped(skipped);
        LogMessageError(entry);
    } catch (...) {
        // An unwritable message-error log costs the entry; the link goes on.
    }
}

}  // namespace ruvo
