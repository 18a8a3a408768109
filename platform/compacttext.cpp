/*
 * Fills a text that is empty: Room picks the place and writes the length, and the caller copies
 * the bytes in.
 */
#include "platform/compacttext.h"

#include <limits>
#include <ostream>
#include <stdexcept>

namespace ruvo::platform {

void CompactText::Assign(std::string_view text) {
    Reset();
    char* room = Room(text.size());
    if (!text.empty()) std::memcpy(room, text.data(), text.size());
}

char* CompactText::Room(std::size_t size) {
    if (size <= kInline) {
        // A text of 3 stores 12 here; its ending zero is one Reset left.
        bytes_[kInline] = static_cast<char>(kInline - size);
        return bytes_;
    }
    if (size >= std::numeric_limits<uint32_t>::max()) throw std::length_error("CompactText: text too long");
    char* data = new char[size + 1];
    data[size] = '\0';
    const auto length = static_cast<uint32_t>(size);
    std::memcpy(bytes_, &data, sizeof data);
    std::memcpy(bytes_ + sizeof data, &length, sizeof length);
    // Marked last, so if the allocation throws, the text is still empty and owns no block.
    bytes_[kInline] = static_cast<char>(kHeap);
    return data;
}

std::ostream& operator<<(std::ostream& out, const CompactText& text) { return out << text.View(); }

}  // namespace ruvo::platform
