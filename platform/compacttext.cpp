#include "platform/compacttext.h"

#include <limits>
#include <ostream>
#include <stdexcept>

namespace ruvo::platform {

void CompactText::Assign(std::string_view text) {
    Reset();
    if (text.size() <= kInline) {
        if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
        bytes_[kInline] = static_cast<char>(kInline - text.size());
        return;
    }
    if (text.size() >= std::numeric_limits<uint32_t>::max()) throw std::length_error("CompactText: text too long");
    char* data = new char[text.size() + 1];
    std::memcpy(data, text.data(), text.size());
    data[text.size()] = '\0';
    const auto size = static_cast<uint32_t>(text.size());
    std::memcpy(bytes_, &data, sizeof data);
    std::memcpy(bytes_ + sizeof data, &size, sizeof size);
    bytes_[kInline] = static_cast<char>(kHeap);
}

std::ostream& operator<<(std::ostream& out, const CompactText& text) { return out << text.View(); }

}  // namespace ruvo::platform
