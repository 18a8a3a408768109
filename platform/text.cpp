#include "platform/text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace ruvo::platform {

// Fixed-width fields are mostly padding: it is passed over eight bytes at a step.
std::string_view TrimLeft(std::string_view text) {
    std::size_t i = 0;
    while (i + 8 <= text.size() && EightBlanks(text.data() + i)) i += 8;
    while (i < text.size() && IsBlankOrControl(text[i])) ++i;
    return text.substr(i);
}

std::string_view TrimRight(std::string_view text) {
    std::size_t n = text.size();
    while (n >= 8 && EightBlanks(text.data() + n - 8)) n -= 8;
    while (n > 0 && IsBlankOrControl(text[n - 1])) --n;
    return text.substr(0, n);
}

std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string_view FieldText(const char* field, std::size_t capacity) {
    if (field == nullptr) return {};
    const void* zero = std::memchr(field, 0, capacity);
    const std::size_t n =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : capacity;
    return {field, n};
}

std::string_view CText(const char* text) { return text == nullptr ? std::string_view{} : text; }

void CopyToField(char* field, std::size_t capacity, std::string_view text) {
    if (field == nullptr || capacity == 0) return;
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    if (n > 0) std::memcpy(field, text.data(), n);  // an empty view may have no data
    field[n] = '\0';
}

namespace {

// Three weights per byte: primary (the letter or symbol), secondary (accent) and
// tertiary (case: lower before upper, as the locale order puts them).
struct Weights {
    std::array<uint16_t, 256> primary{};
    std::array<uint8_t, 256> accent{};
    std::array<uint8_t, 256> upper{};
};

constexpr Weights BuildWeights() {
    Weights w;
    uint16_t next = 0;
    auto assign = [&](unsigned char c) { w.primary[c] = next++; };

    // The separator lowest, then the other control bytes, then blanks.
    assign(1);
    for (unsigned c = 0; c < 0x20; ++c) {
        if (c != 1) assign(static_cast<unsigned char>(c));
    }
    assign(0x7F);
    const unsigned char unassigned1252[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
    for (unsigned char c : unassigned1252) assign(c);
    assign(' ');
    assign(0xA0);

    // Symbols and punctuation, in code order.
    const char* ascii = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    for (const char* p = ascii; *p != '\0'; ++p) assign(static_cast<unsigned char>(*p));
    const unsigned char symbols1252[] = {0x80, 0x82, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8B,
                                         0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
                                         0x9B};
    for (unsigned char c : symbols1252) assign(c);
    for (unsigned c = 0xA1; c <= 0xBF; ++c) {
        if (c != 0xAA && c != 0xBA && c != 0xB2 && c != 0xB3 && c != 0xB9) {
            assign(static_cast<unsigned char>(c));
        }
    }
    assign(0xD7);
    assign(0xF7);

    // Digits, with the superscripts as accented forms of theirs.
    for (unsigned c = '0'; c <= '9'; ++c) assign(static_cast<unsigned char>(c));
    auto same = [&](unsigned char c, unsigned char base, uint8_t accent, bool upper) {
        w.primary[c] = w.primary[base];
        w.accent[c] = accent;
        w.upper[c] = upper ? 1 : 0;
    };
    same(0xB9, '1', 1, false);
    same(0xB2, '2', 1, false);
    same(0xB3, '3', 1, false);

    // Letters: each base letter one primary weight for both cases and every accent.
    for (unsigned c = 'a'; c <= 'z'; ++c) {
        assign(static_cast<unsigned char>(c));
        same(static_cast<unsigned char>(c - 'a' + 'A'), static_cast<unsigned char>(c), 0, true);
        if (c == 's') {
            same(0xDF, 's', 9, false);  // sharp s after the s forms
        }
    }
    struct Accented {
        unsigned char lower, upper, base, accent;
    };
    const Accented accented[] = {
        {0xE0, 0xC0, 'a', 1}, {0xE1, 0xC1, 'a', 2}, {0xE2, 0xC2, 'a', 3}, {0xE3, 0xC3, 'a', 4},
        {0xE4, 0xC4, 'a', 5}, {0xE5, 0xC5, 'a', 6}, {0xE6, 0xC6, 'a', 7}, {0xE7, 0xC7, 'c', 1},
        {0xE8, 0xC8, 'e', 1}, {0xE9, 0xC9, 'e', 2}, {0xEA, 0xCA, 'e', 3}, {0xEB, 0xCB, 'e', 5},
        {0xEC, 0xCC, 'i', 1}, {0xED, 0xCD, 'i', 2}, {0xEE, 0xCE, 'i', 3}, {0xEF, 0xCF, 'i', 5},
        {0xF0, 0xD0, 'd', 1}, {0xF1, 0xD1, 'n', 4}, {0xF2, 0xD2, 'o', 1}, {0xF3, 0xD3, 'o', 2},
        {0xF4, 0xD4, 'o', 3}, {0xF5, 0xD5, 'o', 4}, {0xF6, 0xD6, 'o', 5}, {0xF8, 0xD8, 'o', 6},
        {0x9C, 0x8C, 'o', 7}, {0xF9, 0xD9, 'u', 1}, {0xFA, 0xDA, 'u', 2}, {0xFB, 0xDB, 'u', 3},
        {0xFC, 0xDC, 'u', 5}, {0xFD, 0xDD, 'y', 2}, {0xFF, 0x9F, 'y', 5}, {0x9A, 0x8A, 's', 8},
        {0x9E, 0x8E, 'z', 8},
    };
    for (const Accented& a : accented) {
        same(a.lower, a.base, a.accent, false);
        same(a.upper, a.base, a.accent, true);
    }
    same(0x83, 'f', 1, false);
    same(0xAA, 'a', 8, false);
    same(0xBA, 'o', 8, false);
    // Thorn after z.
    assign(0xFE);
    same(0xDE, 0xFE, 0, true);
    return w;
}

constexpr Weights kWeights = BuildWeights();

// KeyOrderWord keeps each primary weight, plus one, in a byte.
constexpr bool PrimaryWeightsFitAByte() {
    for (const uint16_t weight : kWeights.primary) {
        if (weight >= 255) return false;
    }
    return true;
}
static_assert(PrimaryWeightsFitAByte());

// From byte `from` on, over the common length.
template <typename Table>
int CompareLevel(std::string_view a, std::string_view b, std::size_t from, const Table& table) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = from; i < n; ++i) {
        const auto wa = table[static_cast<unsigned char>(a[i])];
        const auto wb = table[static_cast<unsigned char>(b[i])];
        if (wa != wb) return wa < wb ? -1 : 1;
    }
    return 0;
}

// The first byte in which the texts differ within their common length; that length
// when they do not.
std::size_t FirstDifference(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t wa = 0, wb = 0;
        std::memcpy(&wa, a.data() + i, 8);
        std::memcpy(&wb, b.data() + i, 8);
        if (wa != wb) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

int CompareKeys(std::string_view a, std::string_view b) {
    // Equal bytes weigh the same at every level: each level is decided from the first
    // byte that differs (keys of one list often share most of their length).
    const std::size_t from = FirstDifference(a, b);
    if (from == a.size() || from == b.size()) return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    if (int r = CompareLevel(a, b, from, kWeights.primary); r != 0) return r;
    // Equal primaries over the common length: the shorter text comes first.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    if (int r = CompareLevel(a, b, from, kWeights.accent); r != 0) return r;
    if (int r = CompareLevel(a, b, from, kWeights.upper); r != 0) return r;
    // Totality: what the weights cannot tell apart, the bytes do.
    return static_cast<unsigned char>(a[from]) < static_cast<unsigned char>(b[from]) ? -1 : 1;
}

uint64_t KeyOrderWord(std::string_view key, std::size_t from) {
    uint64_t word = 0;
    for (std::size_t i = from; i < from + 8; ++i) {
        const uint64_t weight = i < key.size() ? kWeights.primary[static_cast<unsigned char>(key[i])] + 1u : 0u;
        word = (word << 8) | weight;
    }
    return word;
}

}  // namespace ruvo::platform
