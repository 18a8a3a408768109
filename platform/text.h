// 8-bit text helpers. Bytes are unsigned: a blank or control character is a byte
// of 0x20 or below, never a negative char.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ruvo::platform {

inline bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The eight bytes at `p` as one word, read at any alignment.
inline uint64_t WordAt(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Bit 7 of each byte of `word` that is zero, and of no other: no carry crosses a byte.
inline uint64_t ZeroBytes(uint64_t word) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// Whether all eight bytes at `p` are blanks or control characters, in one step: a
// byte below 0x80 plus 0x5F reaches bit 7 exactly when it is above 0x20, carrying
// nothing into the next; a byte of 0x80 or more shows in bit 7 itself.
inline bool EightBlanks(const char* p) {
    const uint64_t x = WordAt(p);
    constexpr uint64_t kHigh = 0x8080808080808080u, kAbove20 = 0x5F5F5F5F5F5F5F5Fu;
    return ((x | (x + kAbove20)) & kHigh) == 0;
}

// Case folding of Windows-1252 text, the same on every machine: the capitals A-Z,
// \xC0-\xDE (not the sign \xD7), \x8A, \x8C, \x8E and \x9F become their small
// letters; every other byte stands for itself.
constexpr std::array<uint8_t, 256> MakeCaseFold() {
    std::array<uint8_t, 256> fold{};
    for (int c = 0; c < 256; ++c) fold[static_cast<std::size_t>(c)] = static_cast<uint8_t>(c);
    for (int c = 'A'; c <= 'Z'; ++c) fold[static_cast<std::size_t>(c)] = static_cast<uint8_t>(c + 32);
    for (int c = 0xC0; c <= 0xDE; ++c) {
        if (c != 0xD7) fold[static_cast<std::size_t>(c)] = static_cast<uint8_t>(c + 32);
    }
    fold[0x8A] = 0x9A;
    fold[0x8C] = 0x9C;
    fold[0x8E] = 0x9E;
    fold[0x9F] = 0xFF;
    return fold;
}
inline constexpr std::array<uint8_t, 256> kCaseFold = MakeCaseFold();
inline uint8_t FoldCase(char c) { return kCaseFold[static_cast<uint8_t>(c)]; }

// Whether two texts are the same bytes but for the case of their letters (FoldCase).
// Inline: names are compared so on the field-list look-ups.
inline bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);
std::string_view Trim(std::string_view text);

// A zero-terminated text in a field of fixed capacity: up to the first zero byte,
// never past the capacity. A null pointer reads as empty.
std::string_view FieldText(const char* field, std::size_t capacity);
// A zero-terminated text of unknown capacity; a null pointer reads as empty.
std::string_view CText(const char* text);
// Writes at most capacity - 1 bytes and a terminating zero.
void CopyToField(char* field, std::size_t capacity, std::string_view text);

// The one collation of keys: approximates the user-locale order of Latin-1 text
// (symbols, then digits, then letters with accents and case as weaker levels) and
// is total: two different byte strings never compare equal. The separator byte 1
// sorts below every other byte, so compound keys compare part by part.
int CompareKeys(std::string_view a, std::string_view b);
// Eight bytes of the key from `from` on as one number for sorting: their primary
// weights, each plus one, the first byte highest, 0 past the end. Where two keys'
// numbers of the same bytes differ (and those before are equal), CompareKeys orders
// the keys as the numbers; equal numbers tell nothing.
uint64_t KeyOrderWord(std::string_view key, std::size_t from);

struct KeyLess {
    bool operator()(std::string_view a, std::string_view b) const { return CompareKeys(a, b) < 0; }
};

}  // namespace ruvo::platform
