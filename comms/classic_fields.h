// Fixed-width text fields of classic bodies: every field is left-aligned, padded
// with blanks and cut on the right to its width; offsets count from the first body
// byte, where the 4-digit code stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/fieldslist.h"

namespace ruvo {

// The last four characters of "000" + the decimal code: 88 gives "0088".
std::string FormatMessageCode(int32_t code);
// Exactly `length` bytes at `offset`, blanks and all; bytes past the end of a short
// body read as blanks.
std::string ExtractField(std::string_view body, std::size_t offset, std::size_t length);
// Copies the first min(width, text length) characters to the start of the field and
// leaves the rest of the field as it was.
void PutField(char* field, std::size_t width, std::string_view text);

// Quellor reference-data codes, whose "Seq" raises the reference watermark.
bool IsReferenceDataCode(int32_t code);
// Quellor order and fill codes whose "Seq" replaces the trade watermark: 3602, and
// 3601 unless its "Flg" reads as 4 (a download of order details).
bool IsOrderSequenceCode(int32_t code, const TFieldsList& fields);

// Whether a Quellor frame is encoded: "Enc" occurs in the zero-terminated text that
// starts at the frame's first length byte. The scan never leaves the frame.
bool IsEncodedMessage(const uint8_t* frame, std::size_t frameLength);

}  // namespace ruvo
