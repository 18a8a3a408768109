// The deferred amendments and cancellations: a request for an order that has not
// settled yet (queued, sent, or with a change still pending at the host) waits here
// until the order's next state replays it, a newer request of the same order replaces
// it, or five ticks pass without a replay.
//
// Threads: the exports and the replays (application threads, the host link's reading
// thread) add and take entries, the timer thread counts them down. The list's lock is
// the last one taken: the order queue's lock may be held around any call here, and
// nothing is called while the list's lock is held.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ruvoapi.h"

namespace ruvo {

enum class TAmendAction : uint8_t { Amend = 1, Cancel = 2 };

// One deferred request.
struct TAmendingOrderEntry {
    static constexpr int32_t kCountdown = 5;
    // Trimmed and cut to 10 characters, as the order queue keys the order.
    std::string OrderID;
    TAmendAction Action = TAmendAction::Amend;
    // The amendment as the caller gave it; all zero for a cancel.
    AmendOrderStruct Amendment{};
    // Who asked: the replay acts for the same user.
    std::string UserName;
    int32_t Countdown = kCountdown;
};

class TAmendingOrdersList {
public:
    TAmendingOrdersList() = default;
    TAmendingOrdersList(const TAmendingOrdersList&) = delete;
    TAmendingOrdersList& operator=(const TAmendingOrdersList&) = delete;

    // The entry replaces any entry of its order, whatever either asked for, and is
    // appended.
    void Add(TAmendingOrderEntry entry);
    // The entry of the order leaves the list into `entry`; false when there is none.
    bool Take(std::string_view orderID, TAmendingOrderEntry& entry);
    bool Contains(std::string_view orderID) const;
    int Count() const;
    void Clear();
    // One tick: from the last entry to the first, each countdown less one; the ids of
    // the entries that reached 0 leave, in that order.
    std::vector<std::string> CountDown();

private:
    using Entries = std::list<TAmendingOrderEntry>;
    mutable std::mutex lock_;
    Entries entries_;  // oldest first
    std::unordered_map<std::string, Entries::iterator> byID_;
};

}  // namespace ruvo
