// 8-bit text helpers. Bytes are unsigned: a blank or control character is a byte
// of 0x20 or below, never a negative char.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ruvo::platform {

inline bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Whether all eight bytes at `p` are blanks or control characters, in one step: a
// byte below 0x80 plus 0x5F reaches bit 7 exactly when it is above 0x20, carrying
// nothing into the next; a byte of 0x80 or more shows in bit 7 itself.
inline bool EightBlanks(const char* p) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    constexpr uint64_t kHigh = 0x8080808080808080u, kAbove20 = 0x5F5F5F5F5F5F5F5Fu;
    return ((x | (x + kAbove20)) & kHigh) == 0;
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

struct KeyLess {
    bool operator()(std::string_view a, std::string_view b) const { return CompareKeys(a, b) < 0; }
};

}  // namespace ruvo::platform
