// Conversions between Java's texts and the library's: Java hands out modified UTF-8,
// which the bridge passes on as it is; the library's texts are Windows-1252, which
// Java receives as they are only when they happen to be valid modified UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ruvo::bridge {

// The longest start of `text` of at most maxBytes that ends on a character boundary.
std::size_t CutLength(std::string_view text, std::size_t maxBytes);

// Whether `text` is modified UTF-8 as the virtual machine reads it: no zero byte
// (the zero character is the pair C0 80), no four-byte forms, no stray or missing
// continuation bytes and no overlong forms.
bool IsModifiedUtf8(std::string_view text);

// Each byte as its Windows-1252 character (the five unassigned bytes as themselves).
std::u16string FromWindows1252(std::string_view text);

// Splits at the first ':'; without one the host is empty and the port is all of it.
void GetHostAndPort(std::string_view text, std::string& host, std::string& port);

// Four splits in a row: the fifth field takes whatever is left, ':' and all.
std::array<std::string, 5> Parse(std::string_view text);

}  // namespace ruvo::bridge
