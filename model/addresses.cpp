/*
 * Keeps the addresses in a vector under one mutex that each call takes for itself, so a count from
 * Count may be out of date by the time Item is called.
 */
#include "model/addresses.h"

namespace ruvo {

void TAddressQ::AddAddress(std::string_view address, std::string_view port) {
    TAddressItem item{std::string(address.substr(0, TAddressItem::kCapacity)),
                      std::string(port.substr(0, TAddressItem::kCapacity))};
    std::lock_guard guard(lock_);
    // Inserting in front shifts the rest: the entry at index 0 moves to 1.
    items_.insert(items_.begin(), std::move(item));
}

int TAddressQ::Count() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(items_.size());
}

bool TAddressQ::Item(int index, TAddressItem& out) const {
    std::lock_guard guard(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return false;
    out = items_[static_cast<std::size_t>(index)];
    return true;
}

void TAddressQ::Clear() {
    std::lock_guard guard(lock_);
    items_.clear();
}

}  // namespace ruvo
