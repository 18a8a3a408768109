// The server addresses of one link: a short locked list, newest entry first, so the
// address added last is the one tried first.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo {

struct TAddressItem {
    static constexpr std::size_t kCapacity = 50;  // each text is cut to this
    std::string Address;
    std::string Port;
};

class TAddressQ {
public:
    // Inserts a copy at index 0, address and port each cut to 50 characters.
    void AddAddress(std::string_view address, std::string_view port);
    int Count() const;
    // False (and `out` untouched) for an index out of range.
    bool Item(int index, TAddressItem& out) const;
    void Clear();

private:
    mutable std::mutex lock_;
    std::vector<TAddressItem> items_;  // index 0 first
};

}  // namespace ruvo
