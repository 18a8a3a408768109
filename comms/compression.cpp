/*
 * Encodes outgoing classic frames and decodes received bodies with substitution tables built at
 * compile time. WireFrame asks LinkCompresses whether a frame changes at all and, if so, runs
 * Compress, which picks its table by the sending letter and writes that letter into the frame.
 * Decompress takes the letter from the body itself, records it and picks the inverse table.
 * Compress emits copy items for runs of blanks and '=' only, while Decompress also accepts copies
 * of text it has already produced. The two atomic letters are the only mutable shared state.
 */
#include "comms/compression.h"

#include <atomic>
#include <cstring>
#include <string>

#include "model/log.h"
#include "platform/numtext.h"

namespace ruvo {
namespace {

constexpr int kLetterTables = 6;  // 'A' to 'E', then the identity table of 'Z'

// A fixed shuffle per letter (Fisher-Yates driven by xorshift with the letter's own
// seed). Both ends of a link must use these very tables: never change them.
constexpr SubstitutionTable Identity() {
    SubstitutionTable table{};
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
    return table;
}

// Entries are only swapped, so each byte value stays in the table exactly once and Inverted has
// one answer for each. The seed must not be 0, since xorshift would then stay at 0.
constexpr SubstitutionTable Shuffled(uint32_t seed) {
    SubstitutionTable table = Identity();
    uint32_t state = seed;
    for (int i = 255; i > 0; --i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const auto j = static_cast<std::size_t>(state % static_cast<uint32_t>(i + 1));
        const uint8_t swap = table[static_cast<std::size_t>(i)];
        table[static_cast<std::size_t>(i)] = table[j];
        table[j] = swap;
    }
    return table;
}

constexpr SubstitutionTable Inverted(const SubstitutionTable& table) {
    SubstitutionTable inverse{};
    for (int i = 0; i < 256; ++i) inverse[table[static_cast<std::size_t>(i)]] = static_cast<uint8_t>(i);
    return inverse;
}

// The order must match TableIndex: 'A' is entry 0, 'E' entry 4, and entry 5 serves every other
// letter.
constexpr std::array<SubstitutionTable, kLetterTables> kEncodeTables = {
    Shuffled(0x5A17C0DEu), Shuffled(0x1B2C3D4Eu), Shuffled(0x9E3779B9u),
    Shuffled(0x7F4A7C15u), Shuffled(0x2545F491u), Identity(),
};

constexpr std::array<SubstitutionTable, kLetterTables> kDecodeTables = {
    Inverted(kEncodeTables[0]), Inverted(kEncodeTables[1]), Inverted(kEncodeTables[2]),
    Inverted(kEncodeTables[3]), Inverted(kEncodeTables[4]), Inverted(kEncodeTables[5]),
};

constexpr int TableIndex(char letter) { return letter >= 'A' && letter <= 'E' ? letter - 'A' : 5; }

constexpr char kPresetBlanks[] = "                  ";  // 18 blanks: copy items with position 1
constexpr char kPresetEquals[] = "==================";  // 18 "=": copy items with position 2
static_assert(sizeof kPresetBlanks == 19 && sizeof kPresetEquals == 19);

constexpr int32_t HashOf(uint8_t b0, uint8_t b1, uint8_t b2) {
    // Different triples can share one of the 4096 slots, so a matching slot is only a hint and
    // Compress compares the bytes as well.
    const uint32_t x = ((((static_cast<uint32_t>(b0) << 4) ^ b1) << 4) ^ b2);
    return static_cast<int32_t>(((x * 40543u) >> 4) & 0xFFFu);
}
constexpr int32_t kBlankSlot = HashOf(' ', ' ', ' ');
constexpr int32_t kEqualsSlot = HashOf('=', '=', '=');
static_assert(kBlankSlot != kEqualsSlot, "each preset needs a slot of its own");

std::atomic<char> gEncryptionCode{' '};
std::atomic<char> gDecodeLetter{'\0'};

int32_t Damaged(const char* reason, int32_t position) {
    LogLine(std::string("Decompress: damaged frame dropped, ") + reason + " at byte " +
            platform::FormatInt(position));
    return -1;
}

}  // namespace

const SubstitutionTable& EncodeTableOf(char letter) {
    return kEncodeTables[static_cast<std::size_t>(TableIndex(letter))];
}

const SubstitutionTable& DecodeTableOf(char letter) {
    return kDecodeTables[static_cast<std::size_t>(TableIndex(letter))];
}

char EffectiveLetter(char letter) { return letter >= 'A' && letter <= 'E' ? letter : 'Z'; }

char EncryptionCode() { return gEncryptionCode.load(std::memory_order_acquire); }

void SetEncryptionCode(char letter) {
    // Compares the raw letter, so a blank is ignored while none is set. After 'C', a blank
    // differs, is stored as 'Z', and frames are still compressed, with the identity table.
    if (letter == gEncryptionCode.load(std::memory_order_acquire)) return;
    gEncryptionCode.store(EffectiveLetter(letter), std::memory_order_release);
}

char DecodeLetter() { return gDecodeLetter.load(std::memory_order_acquire); }

void SetDecodeLetter(char letter) {
    if (letter == gDecodeLetter.load(std::memory_order_acquire)) return;
    gDecodeLetter.store(EffectiveLetter(letter), std::memory_order_release);
}

void ResetCompressionState() {
    gEncryptionCode.store(' ');
    gDecodeLetter.store('\0');
}

int32_t HashTriple(uint8_t b0, uint8_t b1, uint8_t b2) { return HashOf(b0, b1, b2); }

int32_t Compress(const uint8_t* in, int32_t len, uint8_t* out, int32_t outCapacity) {
    // Six bytes are the two length bytes and the code. Refusing a frame longer than the block here
    // means the plain fallback below always fits.
    if (in == nullptr || out == nullptr || len < 6 || len > outCapacity) return 0;

    // The code right-aligned without its trailing blanks; its first byte then makes
    // room for the letter (or a blank).
    std::memset(out + 2, ' ', 4);
    int codeLength = 4;
    while (codeLength > 1 && in[2 + codeLength - 1] == ' ') --codeLength;
    // "88" with two blanks behind it becomes two blanks and "88"; "0088" stays, and its first
    // digit is then overwritten by the letter or a blank.
    std::memcpy(out + 2 + (4 - codeLength), in + 2, static_cast<std::size_t>(codeLength));

    // Can be called at any point: it overwrites whatever was compressed so far, restores the
    // original length bytes and sets the blank that tells Decompress the body is plain.
    auto plain = [&]() -> int32_t {
        std::memcpy(out + 6, in + 6, static_cast<std::size_t>(len - 6));
        out[2] = ' ';
        out[0] = in[0];
        out[1] = in[1];
        return len;
    };

    // Read once, so that the table used and the letter written into the frame agree even if
    // another thread changes it.
    const char letter = EncryptionCode();
    if (letter == ' ') return plain();
    const SubstitutionTable& table = EncodeTableOf(letter);
    out[2] = static_cast<uint8_t>(letter);

    // Bytes 6 and 7 are reserved for the first flag word, which is known only after its 16 items;
    // the items start at 8.
    int32_t flagAt = 6;
    int32_t o = 8;
    uint32_t flags = 0;
    int items = 0;
    int32_t i = 6;
    while (i < len) {
        if (o > len) return plain();
        // One item and the next flag word take at most four bytes.
        if (o + 4 > outCapacity) return plain();
        bool copied = false;
        // The match loop may look at 16 bytes, so no copy item starts within the last 15 bytes of
        // the frame.
        if (i <= len - 16) {
            const int32_t slot = HashTriple(in[i], in[i + 1], in[i + 2]);
            const char* preset = slot == kBlankSlot ? kPresetBlanks : slot == kEqualsSlot ? kPresetEquals : nullptr;
            if (preset != nullptr && in[i] == static_cast<uint8_t>(preset[0]) &&
                in[i + 1] == static_cast<uint8_t>(preset[1]) && in[i + 2] == static_cast<uint8_t>(preset[2])) {
                int m = 3;
                while (m < 16 && in[i + m] == static_cast<uint8_t>(preset[m])) ++m;
                const int position = preset == kPresetBlanks ? 1 : 2;
                // The high nibble holds the upper position bits, the low nibble the count less
                // one: 16 blanks give 0x0F 0x01, five '=' give 0x04 0x02.
                out[o++] = static_cast<uint8_t>(((position >> 8) << 4) | (m - 1));
                out[o++] = static_cast<uint8_t>(position & 0xFF);
                i += m;
                // Each item enters at the top bit and moves down, so after 16 items the first one
                // sits in bit 0, where Decompress starts.
                flags = (flags >> 1) | 0x8000u;
                copied = true;
            }
        }
        if (!copied) {
            out[o++] = table[in[i++]];
            flags >>= 1;
        }
        if (++items == 16) {
            out[flagAt] = static_cast<uint8_t>(flags & 0xFF);
            out[flagAt + 1] = static_cast<uint8_t>(flags >> 8);
            flagAt = o;
            o += 2;
            items = 0;
            flags = 0;
        }
    }
    if (items > 0) {
        // Brings a short group's first item down to bit 0: a copy and two literals leave 0x2000,
        // and shifting by 13 gives 1.
        flags >>= (16 - items);
        out[flagAt] = static_cast<uint8_t>(flags & 0xFF);
        out[flagAt + 1] = static_cast<uint8_t>(flags >> 8);
    } else {
        o -= 2;  // the reserved flag word of an empty group is not written
    }
    // The last item may still have made the frame longer than it was.
    if (o > len) return plain();
    // The length does not count its own two bytes and goes high byte first: 300 bytes in all give
    // 298, sent as 1 and 42.
    const int32_t bodyLength = o - 2;
    out[0] = static_cast<uint8_t>(bodyLength >> 8);
    out[1] = static_cast<uint8_t>(bodyLength & 0xFF);
    return o;
}

int32_t Decompress(const uint8_t* in, int32_t len, uint8_t* out, int32_t outCapacity) {
    // An empty body decodes to nothing, even with null pointers; a negative length or a missing
    // block is an error.
    if (in == nullptr || out == nullptr || len <= 0) return len == 0 ? 0 : -1;
    if (in[0] == ' ') {
        if (len > outCapacity) return Damaged("plain body longer than the block", outCapacity);
        // Unlike memcpy, memmove allows the two blocks to overlap.
        std::memmove(out, in, static_cast<std::size_t>(len));
        return len;
    }
    if (len < 4 || outCapacity < 4) return Damaged("body shorter than its code", len);
    const char letter = static_cast<char>(in[0]);
    SetDecodeLetter(letter);
    // Read once: another thread may change the letter meanwhile.
    const SubstitutionTable& table = DecodeTableOf(letter);
    // A blank replaces the letter, so a decoded body begins like a plain one.
    out[0] = ' ';
    out[1] = in[1];
    out[2] = in[2];
    out[3] = in[3];

    int32_t r = 4;
    int32_t w = 4;
    uint32_t flags = 0;
    int bits = 0;
    while (r < len) {
        if (bits == 0) {
            if (r + 2 > len) return Damaged("flag word cut off", r);
            flags = static_cast<uint32_t>(in[r]) | (static_cast<uint32_t>(in[r + 1]) << 8);
            r += 2;
            bits = 16;
            if (r >= len) break;  // a flag word with no items behind it
        }
        const bool copy = (flags & 1u) != 0;
        flags >>= 1;
        --bits;
        if (copy) {
            if (r + 2 > len) return Damaged("copy item cut off", r);
            const uint8_t b0 = in[r];
            const uint8_t b1 = in[r + 1];
            const int32_t count = (b0 & 0x0F) + 1;
            // 0x34 0x10 means 5 bytes from position 784, counted from the start of the decoded
            // body.
            const int32_t position = (b0 & 0xF0) * 16 + b1;
            if (w + count > outCapacity) return Damaged("output beyond the block", r);
            // Positions 1 and 2 name the presets, not places in the body; their 18 characters
            // cover the largest count of 16.
            if (position == 1) {
                std::memcpy(out + w, kPresetBlanks, static_cast<std::size_t>(count));
            } else if (position == 2) {
                std::memcpy(out + w, kPresetEquals, static_cast<std::size_t>(count));
            } else {
                // Only the start must already be decoded: position w - 1 with count 5 repeats the
                // last byte five times.
                if (position >= w) return Damaged("copy item beyond the decoded body", r);
                // Byte by byte: a copy may overlap the bytes it produces.
                for (int32_t k = 0; k < count; ++k) out[w + k] = out[position + k];
            }
            r += 2;
            w += count;
        } else {
            if (w >= outCapacity) return Damaged("output beyond the block", r);
            out[w++] = table[in[r++]];
        }
    }
    return w;
}

bool LinkCompresses(TPriceSource link, bool quellorMode) { return link == psHost && !quellorMode; }

std::span<const uint8_t> WireFrame(TPriceSource link, bool quellorMode, std::span<const uint8_t> frame,
                                   std::span<uint8_t> block) {
    if (!LinkCompresses(link, quellorMode)) return frame;
    const int32_t n = Compress(frame.data(), static_cast<int32_t>(frame.size()), block.data(),
                               static_cast<int32_t>(block.size()));
    // The span points into the caller's block, so it holds only until that block is reused; a
    // result of 0 becomes an empty span.
    return std::span<const uint8_t>(block.data(), static_cast<std::size_t>(n > 0 ? n : 0));
}

}  // namespace ruvo
