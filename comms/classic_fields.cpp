/*
 * Builds and reads the fixed-width text of classic bodies and sorts messages by their code or
 * text, with no state of its own.
 */
#include "comms/classic_fields.h"

#include <cstring>

#include "model/utils.h"
#include "platform/numtext.h"

namespace ruvo {

std::string FormatMessageCode(int32_t code) {
    // Three zeros and at least one digit make four characters, so the cut never starts before the
    // text; 12345 gives "2345".
    const std::string text = "000" + platform::FormatInt(code);
    return text.substr(text.size() - 4);
}

std::string ExtractField(std::string_view body, std::size_t offset, std::size_t length) {
    std::string field(length, ' ');
    // Tested first because the sizes are unsigned: body.size() - offset would wrap for an offset
    // past the end.
    if (offset < body.size()) {
        const std::size_t n = std::min(length, body.size() - offset);
        std::memcpy(field.data(), body.data() + offset, n);
    }
    return field;
}

void PutField(char* field, std::size_t width, std::string_view text) {
    const std::size_t n = std::min(width, text.size());
    if (n > 0) std::memcpy(field, text.data(), n);  // an empty view may have no data
}

bool IsReferenceDataCode(int32_t code) {
    return (code >= 3655 && code <= 3667) || code == 3670 || code == 3673 || code == 3676 ||
           code == 3677 || code == 3679 || code == 3688;
}

bool IsOrderSequenceCode(int32_t code, const TFieldsList& fields) {
    if (code == 3602) return true;
    return code == 3601 && StrToIntTrailingMinus(fields.FieldView("Flg"), 0) != 4;
}

bool IsEncodedMessage(const uint8_t* frame, std::size_t frameLength) {
    // Bytes behind the first zero are not searched; a frame that starts with a zero byte gives
    // false.
    const void* zero = std::memchr(frame, 0, frameLength);
    const std::string_view text(reinterpret_cast<const char*>(frame),
                                zero != nullptr ? static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - frame)
                                                : frameLength);
    return text.find("Enc") != std::string_view::npos;
}

}  // namespace ruvo
