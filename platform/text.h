// 8-bit text helpers. Bytes are unsigned: a blank or control character is a byte
// of 0x20 or below, never a negative char.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ruvo::platform {

inline bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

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
