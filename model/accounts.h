// Trader accounts as the host sends them, with the positions-dirty mark, the cached
// position totals and the cache of contract margin ratings. The margin-order lists
// and the contract positions of the risk figures are not here yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/indexlist.h"
#include "model/shared.h"
#include "model/stream.h"

namespace ruvo {

class TClassAPI;

// A contract's margin for each of its lots, worked out once for an account.
// The totals over every contract of an account's positions, as last worked out.
struct TPositionTotals {
    double PL = 0;
    int32_t Bought = 0;
    int32_t Sold = 0;
};

// What the totals were worked out against: the generation of the last trades and
// the account's count of position changes, both read before the walk.
struct TPositionEpoch {
    uint64_t generation = 0;
    uint64_t changes = 0;
};

struct TContractRating {
    std::string Exchange;
    std::string Commodity;
    std::string ContractDate;
    double Margin = 0;
};

class TTraderAccountItem : public TStreamable {
public:
    RUVO_STREAMABLE(TTraderAccountItem)
    TTraderAccountItem() = default;
    static const TPropList& PublishedProperties();

    std::string TraderAccount;  // the key
    SharedText BackOfficeID;
    SharedText MarginRating;
    std::atomic<int32_t> LossLimit{0};
    std::atomic<int32_t> MaxOustandingOrders{0};
    std::atomic<bool> ReceivedSOD{false};
    std::atomic<bool> Tradable{false};

    // Dirty when marked so, or when any last trade was stored since it was cleared.
    bool PosDirty() const;
    void SetPosDirty(bool value);

    // Read before the totals are worked out, so that a fill or trade during the
    // walk leaves the account dirty.
    TPositionEpoch PositionEpoch() const;
    // A fill moved the account's positions: dirty, and any walk under way is stale.
    void NotePositionChange();
    // The totals cached for the Flag, when they are still valid.
    bool CachedTotals(bool flag, TPositionTotals& out) const;
    // Kept for the Flag; clean only when nothing moved since `epoch` was read.
    void StoreTotals(bool flag, const TPositionEpoch& epoch, const TPositionTotals& totals);

    // The first cached rating of those three texts, compared exactly.
    bool FindContractRating(std::string_view exchange, std::string_view commodity, std::string_view date,
                            TContractRating& out) const;
    void AddContractRating(TContractRating rating);
    void ClearContractRatings();
    std::size_t ContractRatingCount() const;

private:
    struct CachedTotalsSlot {
        bool valid = false;
        TPositionEpoch epoch;
        TPositionTotals totals;
    };
    std::atomic<bool> dirty_{true};
    std::atomic<uint64_t> cleanGeneration_{0};
    std::atomic<uint64_t> changes_{0};
    mutable std::mutex totalsLock_;
    CachedTotalsSlot totals_[2];  // by Flag; under totalsLock_
    mutable std::mutex ratingsLock_;
    std::vector<TContractRating> ratings_;
};

class TTraderAccountQ : public TIndexList {
public:
    // `owner` decides whether an unknown name makes a new account (during the
    // initial download); it may be null.
    explicit TTraderAccountQ(TClassAPI* owner = nullptr);
    std::string GetKey(const TStreamable& item) const override;

    // By the trimmed name; during the initial download an unknown name is added as
    // a new account that may not trade.
    std::shared_ptr<TTraderAccountItem> FindAccount(std::string_view name);
    using TIndexList::Find;  // the position look-up stays beside the item one
    // By the trimmed name, never adding.
    std::shared_ptr<TTraderAccountItem> Find(std::string_view name) const;
    // By the trimmed name, adding a new account of that name when there is none.
    std::shared_ptr<TTraderAccountItem> FindOrAdd(std::string_view name, bool* added = nullptr);
    // Marks every account's positions dirty in constant time.
    static void SetAllPosDirty();
    void ClearAllContractRatings();

private:
    TClassAPI* owner_;
    std::mutex addLock_;
};

}  // namespace ruvo
