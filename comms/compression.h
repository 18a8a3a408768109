// Compression of classic frames: an LZ variant with groups of 16 items behind a
// 16-bit flag word, literals mapped through a substitution table chosen by a code
// letter, and two-byte copy items of 3 to 16 bytes.
//
// The tables are immutable data shared by both links; only the two letters are
// process-wide state, so compression, decompression and a change of letter may run
// on different threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "model/types.h"

namespace ruvo {

// The compressor's output block and the receive path's frame block.
inline constexpr int32_t kCompressBlockSize = 8192;
inline constexpr int32_t kFrameBlockSize = 8192;

using SubstitutionTable = std::array<uint8_t, 256>;

// 'A' to 'E' select a table of their own, every other letter the identity table.
const SubstitutionTable& EncodeTableOf(char letter);
// The inverse of EncodeTableOf(letter).
const SubstitutionTable& DecodeTableOf(char letter);
// The letter a code letter travels as: itself for 'A' to 'E', 'Z' for any other.
char EffectiveLetter(char letter);

// The letter used for sending; blank while frames go out plain.
char EncryptionCode();
// Selects the letter's table for sending. A blank while no letter is set changes
// nothing; once a letter is set, compression stays on.
void SetEncryptionCode(char letter);
// The letter whose inverse table the receiving side holds (byte 0 at first).
char DecodeLetter();
void SetDecodeLetter(char letter);
// Back to the state at load: no letter for sending or receiving.
void ResetCompressionState();

int32_t HashTriple(uint8_t b0, uint8_t b1, uint8_t b2);

// Compresses one frame (its two length bytes included) into `out`; the length of the
// frame written there. The frame goes out plain, with its first code digit blanked,
// when no letter is set or compression would not make it shorter. 0 when even the
// plain frame does not fit `outCapacity` or the frame has no 4-digit code.
int32_t Compress(const uint8_t* in, int32_t len, uint8_t* out, int32_t outCapacity = kCompressBlockSize);

// Decodes a received body (without its length bytes) into `out`; the decoded length.
// -1, with a trace line, for a body that is damaged: a copy item that reaches outside
// what is decoded so far, an item cut off at the end, or output beyond `outCapacity`.
int32_t Decompress(const uint8_t* in, int32_t len, uint8_t* out, int32_t outCapacity = kFrameBlockSize);

// Only classic frames on the host link are compressed; the price link and a
// field-list host get their frames as they are.
bool LinkCompresses(TPriceSource link, bool quellorMode);

// The bytes that go on the wire for one frame: on a link that compresses, the
// compressed frame in `block`; otherwise the frame itself. Empty when the frame
// cannot be sent (see Compress).
std::span<const uint8_t> WireFrame(TPriceSource link, bool quellorMode, std::span<const uint8_t> frame,
                                   std::span<uint8_t> block);

}  // namespace ruvo
