#include "comms/classic_fields.h"

#include <cstring>

#include "platform/numtext.h"

namespace ruvo {

std::string FormatMessageCode(int32_t code) {
    const std::string text = "000" + platform::FormatInt(code);
    return text.substr(text.size() - 4);
}

std::string ExtractField(std::string_view body, std::size_t offset, std::size_t length) {
    std::string field(length, ' ');
    if (offset < body.size()) {
        const std::size_t n = std::min(length, body.size() - offset);
        std::memcpy(field.data(), body.data() + offset, n);
    }
    return field;
}

void PutField(char* field, std::size_t width, std::string_view text) {
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

bool IsReferenceDataCode(int32_t code) {
    return (code >= 3655 && code <= 3667) || code == 3670 || code == 3673 || code == 3676 ||
           code == 3677 || code == 3679 || code == 3688;
}

}  // namespace ruvo
