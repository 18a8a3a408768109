// The receive path of one link: the bytes its socket delivers are cut into frames
// (two length bytes, then the body), decoded when compressed or encoded, and each
// frame is dispatched by its message code.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "comms/compression.h"
#include "comms/dispatch.h"
#include "model/fieldslist.h"
#include "model/types.h"

namespace ruvo {

// A body fills the frame block behind its two length bytes.
inline constexpr int32_t kMaxReceivedBody = kFrameBlockSize - 2;

// The codes that four characters of a classic body can give.
inline constexpr int32_t kLowestClassicCode = -999;
inline constexpr int32_t kHighestClassicCode = 9999;

// What the receive path keeps for one link between blocks. The link's connection
// owns it and feeds it from one reading thread at a time; only SocketGeneration and
// TicksSinceFrame are touched by other threads.
struct TReceiveState {
    TReceiveState();
    TReceiveState(const TReceiveState&) = delete;
    TReceiveState& operator=(const TReceiveState&) = delete;

    // The current frame, its two length bytes first; once complete, its body alone
    // from the first byte, blank behind it to the end of the block.
    std::array<uint8_t, kFrameBlockSize> MainBuffer;
    // Where an encoded body waits while it is decoded back into MainBuffer.
    std::array<uint8_t, kFrameBlockSize> DecodeBuffer;
    // Bytes of the current frame in MainBuffer; 0 between frames.
    int32_t RcvIndex = 0;
    // Raised by the connection whenever it replaces the link's socket: the bytes in
    // hand then no longer belong to the current frame. The connection never resets
    // RcvIndex itself; the next block finds the generation changed and drops them.
    std::atomic<int32_t> SocketGeneration{0};
    // Ticks since the last whole frame: cleared here at every frame, counted up by the
    // link's tick, which drops a link whose peer stays silent past its time-out.
    std::atomic<int32_t> TicksSinceFrame{0};
    // The frame in hand is a Quellor contract-date message (code 3658).
    bool ContractDateFrame = false;

    // Body bytes of a frame too long for the block, still to be passed over.
    int32_t SkipRemaining = 0;
    // The generation under which the bytes in hand were received.
    int32_t FrameGeneration = 0;
    // MainBuffer is blank from here to its end.
    int32_t DirtyEnd = 0;
    // Reused for every field-list frame, so that a frame allocates nothing.
    TFieldsList Fields;
    std::string CodeText;
    // Codes this link has dropped and traced, offset by kLowestClassicCode: each is
    // traced once, so that a flood of them cannot fill the trace.
    std::bitset<kHighestClassicCode - kLowestClassicCode + 1> TracedDrops;
    TClassicRouteMemo Route;
};

// Consumes `count` received bytes and handles every frame they complete; a partial
// frame stays in the state for the next block. A bad frame is logged and dropped.
void CopyToMainBuffer(const uint8_t* data, int32_t count, TPriceSource link, TReceiveState& state);

// Decodes and applies the frame whose body (`length` bytes) stands in the state's
// frame block. The frame's code as text goes to `codeText`, for the caller's log.
// Every failure is reported to the error log and the frame dropped.
void ProcessMessage(TReceiveState& state, TPriceSource link, uint16_t length, std::string& codeText);

// One traffic dump in the trace log: the caption, then every byte as itself when it
// is 32 to 122 and as "?" otherwise, then "|".
void DebugMsg(std::string_view caption, const uint8_t* bytes, int32_t length);

// The message-error log entry of a frame that could not be processed. A log that
// cannot be written costs the entry, never the link.
void LogFrameFailure(std::string_view codeText, const uint8_t* body, int32_t length) noexcept;

}  // namespace ruvo
