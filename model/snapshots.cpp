/*
 * Lets threads block until a price array for their contract arrives. Begin lists a record, HandOff
 * or Close sets its state and wakes the waiter, and Await removes the record and reads the
 * outcome. One lock guards the list and the states.
 */
#include "model/snapshots.h"

#include <algorithm>

#include "platform/sync.h"

namespace ruvo {

struct TSnapshotWaits::Wait {
    enum class State { Open, Answered, Closed };
    explicit Wait(const TContractItem* awaited) : contract(awaited) {}
    const TContractItem* const contract;  // compared, never read
    State state = State::Open;           // under the list's lock
    platform::Event done{true, false};
};

TSnapshotWaits::Ticket TSnapshotWaits::Begin(const TContractItem& contract) {
    auto ticket = std::make_shared<Wait>(&contract);
    std::lock_guard guard(lock_);
    if (closed_) return nullptr;
    waits_.push_back(ticket);
    open_.store(waits_.size(), std::memory_order_release);
    return ticket;
}

bool TSnapshotWaits::Await(const Ticket& ticket, uint32_t milliseconds) {
    if (!ticket) return false;
    ticket->done.WaitFor(milliseconds);
    // The state decides, not the result of the wait: an answer that lands between the time-out and
    // this lock still counts.
    std::lock_guard guard(lock_);
    std::erase(waits_, ticket);
    open_.store(waits_.size(), std::memory_order_release);
    return ticket->state == Wait::State::Answered;
}

void TSnapshotWaits::HandOff(const TContractItem& contract) {
    if (open_.load(std::memory_order_acquire) == 0) return;
    std::lock_guard guard(lock_);
    for (const Ticket& wait : waits_) {
        // Two waits on one contract are both answered by one array, while a closed one stays
        // closed.
        if (wait->contract != &contract || wait->state != Wait::State::Open) continue;
        wait->state = Wait::State::Answered;
        wait->done.Set();
    }
}

void TSnapshotWaits::Close() {
    std::lock_guard guard(lock_);
    closed_ = true;
    // An answer not yet taken counts for nothing once the central object is gone.
    for (const Ticket& wait : waits_) {
        // The records stay listed, and counted, until their own Await erases them.
        wait->state = Wait::State::Closed;
        wait->done.Set();
    }
}

std::size_t TSnapshotWaits::Count() const {
    std::lock_guard guard(lock_);
    return waits_.size();
}

}  // namespace ruvo
