// Trader accounts as the host sends them, with what the risk figures keep beside
// them: the positions-dirty mark, the cached position totals, the cache of contract
// margin ratings, the contracts the account trades in, and per contract the margin
// entries of its live orders and fills.
//
// Threads: the host's reading thread makes and updates accounts during the download;
// order entry (application threads) and the host's order and fill messages change
// the margin entries while the risk exports read them. The contracts and the margin
// entries of an account are under one lock of the account, the rating cache under
// one of its own, the cached totals under a third. Lock order: a contract's position
// list before an account's lists; nothing but a contract's price lock and the log's
// is taken while an account's lists are locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/indexlist.h"
#include "model/shared.h"
#include "model/stream.h"
#include "model/types.h"

namespace ruvo {

class TClassAPI;
class TContractItem;
class TFill;
class TOrderItem;
class TTraderAccountItem;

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

// One margin entry: a live order or a fill of an account in one contract.
struct TMarginOrderItem {
    std::string OrderID;  // the order id, or the fill id of a fill's entry
    // Not owned: an entry may stand in the lists of the account it names.
    std::weak_ptr<TTraderAccountItem> TraderAccount;
    std::shared_ptr<TContractItem> Contract;
    TPurchase BuySell = TPurchase::Illegal;
    TOrderStatus Status = osIllegal;
    int32_t Lots = 0;
    int32_t Filled = 0;
    double Price = 0;
    // The lots of a sell order that start-of-day long lots covered, and their average price.
    int32_t CoverLots = 0;
    double CoverPrice = 0;
};

// The margin entries of one contract in insertion order, duplicates kept, with an
// index by id beside them.
class TMarginOrderList {
public:
    using Entries = std::list<TMarginOrderItem>;

    const Entries& Items() const { return entries_; }
    std::size_t Count() const { return entries_.size(); }
    // The first entry of the id in list order; none when there is none.
    TMarginOrderItem* FindFirst(const std::string& id);
    void Append(TMarginOrderItem entry);
    // The first entry of the id leaves; false when there is none.
    bool RemoveFirst(const std::string& id);
    // The first entry of the id takes the new one's place at the end of the list, as
    // if removed and appended; appended when there is none.
    void Replace(TMarginOrderItem entry);
    // The entry leaves; the next one in list order is answered.
    Entries::iterator Erase(Entries::iterator entry);
    Entries::iterator begin() { return entries_.begin(); }
    Entries::iterator end() { return entries_.end(); }

private:
    struct Indexed {
        Entries::iterator entry;
        uint64_t order;  // rises with every append: the lowest is the first in the list
    };
    using Index = std::unordered_multimap<std::string, Indexed>;
    Index::iterator FindIndexed(const std::string& id);
    Index::iterator IndexOf(Entries::iterator entry);

    Entries entries_;
    Index byID_;
    uint64_t nextOrder_ = 0;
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

    // ---- Contract margin ratings ----
    // The cached rating of those three texts, compared exactly.
    bool FindContractRating(std::string_view exchange, std::string_view commodity, std::string_view date,
                            TContractRating& out) const;
    // The margin alone of the contract's cached rating (by its own three texts).
    bool FindContractMargin(const TContractItem& contract, double& margin) const;
    // The first rating cached for its three texts stays: one worked out at once on
    // another thread changes nothing. With the contract it was worked out for, that
    // contract finds it again without its texts.
    void AddContractRating(TContractRating rating, const TContractItem* contract = nullptr);
    void ClearContractRatings();
    std::size_t ContractRatingCount() const;

    // ---- Contracts traded and margin entries ----
    // The contracts in which the account has positions or margin entries, in the
    // order of their name keys.
    std::vector<std::shared_ptr<TContractItem>> ContractPositions() const;
    // The same into `out` (emptied first), which keeps its room from call to call.
    void ContractPositions(std::vector<std::shared_ptr<TContractItem>>& out) const;
    // Under its name key unless the key is there already.
    void AddContractPosition(const std::shared_ptr<TContractItem>& contract);
    // A copy of the contract's margin entries in list order; none when the contract
    // has no list.
    std::optional<std::vector<TMarginOrderItem>> FindMarginOrders(const TContractItem& contract) const;
    // The same into `out` (emptied first), which keeps its room from call to call;
    // false when the contract has no list.
    bool CopyMarginOrders(const TContractItem& contract, std::vector<TMarginOrderItem>& out) const;
    // The order's entry follows the state: replaced (and moved to the end) or added
    // while the order is live, removed otherwise; a sell takes over the cover its
    // entry had and covers its new fills with start-of-day long lots.
    void UpdateMarginOrder(const TOrderItem& state);
    // The entry of the state's id leaves the list of the state's contract (a list is
    // made when the contract has none).
    void RemoveMarginOrder(const TOrderItem& state);
    // The fill's entry, netted against the entries of the other side in list order:
    // kept with the lots that are left, if any. An entry of the same fill id goes
    // first, so that a fill sent again does not count twice. The fill's account (this
    // one when it names none known) then trades the contract.
    void AddFillMarginOrder(const TFill& fill);

private:
    TMarginOrderList& ListOf(const TContractItem& contract);  // the lists' lock held
    void AddContractPositionLocked(const std::shared_ptr<TContractItem>& contract);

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
    // By exchange, commodity and contract date joined with the key separator, and the
    // margins of those by the contract they were found for (contracts are retired,
    // never freed, while the account lives).
    std::unordered_map<std::string, TContractRating> ratings_;
    mutable std::unordered_map<const TContractItem*, double> byContract_;

    struct NameKeyLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    mutable std::mutex listsLock_;
    std::map<std::string, std::shared_ptr<TContractItem>, NameKeyLess> contracts_;
    std::map<std::string, TMarginOrderList, NameKeyLess> marginOrders_;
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
