// The exports' packed records as bytes: one built at the documented offsets, the
// bytes of one an export wrote, and records filled beforehand with a mark so that a
// test sees which bytes the export left untouched.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ruvo::test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kFill = 0xAB;  // what a record holds before the export writes it

// A record built at the documented offsets, zero elsewhere.
class Expected {
public:
    explicit Expected(std::size_t size) : bytes_(size, 0) {}
    // The text cut to capacity - 1 and its terminating zero.
    Expected& Text(std::size_t offset, std::size_t capacity, const std::string& text) {
        const std::size_t n = std::min(text.size(), capacity - 1);
        std::memcpy(bytes_.data() + offset, text.data(), n);
        bytes_[offset + n] = 0;
        return *this;
    }
    // Little-endian.
    Expected& Int(std::size_t offset, int32_t value) {
        for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
        return *this;
    }
    Expected& Byte(std::size_t offset, uint8_t value) {
        bytes_[offset] = value;
        return *this;
    }
    Expected& YN(std::size_t offset, bool value) { return Byte(offset, value ? 'Y' : 'N'); }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

template <typename T>
Bytes BytesOf(const T& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof record);
}
template <typename T>
T Filled() {
    T record;
    std::memset(&record, kFill, sizeof record);
    return record;
}
inline Bytes Zeros(std::size_t n) { return Bytes(n, 0); }
inline Bytes Untouched(std::size_t n) { return Bytes(n, kFill); }

}  // namespace ruvo::test
