// The exports that wait for a price snapshot. Each wait has a record of its own,
// shared between the waiting export and this list: the price link's reading thread
// marks it answered when a price array for its contract has been applied, and the
// central object's destruction marks every open wait as ended without an answer.
// A waiter touches only its record and this list (which it shares), never the
// central object, so it may outlive both the object and a time-out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ruvo {

class TContractItem;

class TSnapshotWaits {
public:
    struct Wait;
    using Ticket = std::shared_ptr<Wait>;

    // A wait for the next price array of `contract`, registered before the request
    // goes out so that no quick answer is missed; null once the list is closed.
    Ticket Begin(const TContractItem& contract);
    // Blocks for at most `milliseconds` and takes the wait off the list. True only
    // when a price array for the contract arrived and the list was not closed first.
    bool Await(const Ticket& ticket, uint32_t milliseconds);
    // The reading thread's hand-off after a price array: every open wait for that
    // contract is answered. One atomic read when nobody waits.
    void HandOff(const TContractItem& contract);
    // The central object goes: every open wait ends at once without an answer, and
    // no new one begins.
    void Close();
    std::size_t Count() const;

private:
    mutable std::mutex lock_;
    std::vector<Ticket> waits_;
    bool closed_ = false;
    std::atomic<std::size_t> open_{0};
};

}  // namespace ruvo
