// Received bodies that claim to be compressed: decode into the frame block, and
// compress whatever frame the input spells.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "comms/compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > 65535) return 0;
    const auto len = static_cast<int32_t>(size);
    // Exactly the block sizes, so that a write past either block is caught.
    std::vector<uint8_t> block(ruvo::kFrameBlockSize);
    const int32_t n = ruvo::Decompress(data, len, block.data(), ruvo::kFrameBlockSize);
    if (n > ruvo::kFrameBlockSize) __builtin_trap();

    if (size >= 1) ruvo::SetEncryptionCode(static_cast<char>(data[0]));
    std::vector<uint8_t> frame(size + 2);
    frame[0] = static_cast<uint8_t>(size >> 8);
    frame[1] = static_cast<uint8_t>(size & 0xFF);
    if (size > 0) std::memcpy(frame.data() + 2, data, size);
    std::vector<uint8_t> out(ruvo::kCompressBlockSize);
    const int32_t c = ruvo::Compress(frame.data(), len + 2, out.data(), ruvo::kCompressBlockSize);
    if (c > len + 2) __builtin_trap();
    if (c >= 6 && out[2] != ' ') {
        // A compressed frame decodes to the body with its first code digit blanked.
        std::vector<uint8_t> decoded(ruvo::kFrameBlockSize);
        const int32_t d = ruvo::Decompress(out.data() + 2, c - 2, decoded.data(), ruvo::kFrameBlockSize);
        if (d != len) __builtin_trap();
        if (std::memcmp(decoded.data() + 4, data + 4, size - 4) != 0) __builtin_trap();
    }
    return 0;
}
