/*
 * Pairs a list of waiting requests with a map from order key to list node. Both change together
 * under one lock, so an order has at most one entry. Requests leave by Take, CountDown, Clear or a
 * newer Add.
 */
#include "model/amending.h"

#include <utility>

#include "model/orderitem.h"

namespace ruvo {

void TAmendingOrdersList::Add(TAmendingOrderEntry entry) {
    entry.OrderID = OrderKey(entry.OrderID);
    std::lock_guard guard(lock_);
    if (const auto found = byID_.find(entry.OrderID); found != byID_.end()) {
        entries_.erase(found->second);
        byID_.erase(found);
    }
    entries_.push_back(std::move(entry));
    const auto added = std::prev(entries_.end());
    byID_.emplace(added->OrderID, added);
}

bool TAmendingOrdersList::Take(std::string_view orderID, TAmendingOrderEntry& entry) {
    const std::string key = OrderKey(orderID);
    std::lock_guard guard(lock_);
    const auto found = byID_.find(key);
    if (found == byID_.end()) return false;
    entry = std::move(*found->second);
    entries_.erase(found->second);
    byID_.erase(found);
    return true;
}

bool TAmendingOrdersList::Contains(std::string_view orderID) const {
    const std::string key = OrderKey(orderID);
    std::lock_guard guard(lock_);
    return byID_.contains(key);
}

int TAmendingOrdersList::Count() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(entries_.size());
}

void TAmendingOrdersList::Clear() {
    // Declared before the guard and so destroyed after it: the entries are freed once the lock is
    // released.
    Entries old;
    std::lock_guard guard(lock_);
    byID_.clear();
    old.swap(entries_);
}

std::vector<std::string> TAmendingOrdersList::CountDown() {
    std::vector<std::string> expired;
    std::lock_guard guard(lock_);
    for (auto entry = entries_.end(); entry != entries_.begin();) {
        --entry;
        // An entry added with 5 stays through four ticks and leaves on the fifth.
        if (--entry->Countdown > 0) continue;
        expired.push_back(entry->OrderID);
        byID_.erase(entry->OrderID);
        // The position answered is the one after the removed entry, already passed; the decrement
        // above then steps to the older neighbour.
        entry = entries_.erase(entry);
    }
    return expired;
}

}  // namespace ruvo
