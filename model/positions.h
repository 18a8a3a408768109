// Positions: per contract, the position of each trader account in it, built from
// the account's fills: the lots bought and sold, the open lots netted first in
// first out, the price of the last fill and the profit booked at each fill.
//
// Threads: fills are applied on the host link's reading thread and inside the cache
// load while exports read the figures; each contract's position list has a lock of
// its own, held for one whole operation, so that nobody sees a half-applied fill.
// Lock order: the order queue, an order list, the fill queue, one contract's
// position list, an account's lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/types.h"
#include "platform/compacttext.h"

namespace ruvo {

class TClassAPI;
class TContractItem;
class TFill;
class TOrderItem;

inline constexpr std::size_t kPositionAccountLength = 20;

// An account's start-of-day position in one contract, as the host reports it.
struct TSODPosition {
    platform::CompactText Account;  // empty: no start-of-day record
    int32_t LongLots = 0;
    int32_t LongLotsLeft = 0;  // long lots not yet taken by covered sell orders
    int32_t ShortLots = 0;
    double Price = 0;
    double Premium = 0;
};

// Open lots at one price.
struct TPosFill {
    int32_t Lots = 0;
    double Price = 0;  // the contract's price notation
    int32_t TicksPerPoint = 0;
    TPurchase BuySell = TPurchase::Illegal;
};

// What applying a fill needs to know beyond the fill, worked out before the
// position lock is taken: the ticks per point of the fill's order (which may wait
// for the order queue) and whether its contract is known and an option.
struct TFillFacts {
    TPurchase BuySell = TPurchase::Illegal;
    int32_t Lots = 0;
    double Price = 0;
    int32_t TicksPerPoint = 0;
    bool IsSODFill = false;
    bool Retained = false;
    bool ContractFound = false;
    bool Option = false;
    uint64_t QueueSequence = 0;
    std::string Account;
    std::shared_ptr<TContractItem> Contract;  // the fill's own
};

// The open lots of one account in one contract, oldest first, all on one side.
class TNettedFillList {
public:
    // FIFO netting of the fill against the open lots.
    void AddFill(const TFillFacts& fill, TPurchase& side);
    int64_t SumLots() const;
    // Decimal; 0 without lots.
    double AveragePrice() const;
    // Frees the entries; the start-of-day record and MaxTicksPerPoint stay.
    void ClearFills() {
        entries_.clear();
        head_ = 0;
    }
    // Oldest first.
    std::span<const TPosFill> Entries() const { return std::span<const TPosFill>(entries_).subspan(head_); }

    int32_t MaxTicksPerPoint = 0;

private:
    // The first entry still open; beside MaxTicksPerPoint, so that the record takes
    // no padding (a record is made for every account and contract traded).
    uint32_t head_ = 0;

public:
    TSODPosition SODPosition;

private:
    bool Empty() const { return head_ == entries_.size(); }
    void PopOldest();
    // The entries from head_ on; those before it were taken and are dropped once
    // they are the greater part. A plain vector: a record costs no block up front.
    std::vector<TPosFill> entries_;
};

// The position of one trader account in one contract.
struct TAccountPosition {
    // At most 20 characters; compact, as a record is kept for every account and
    // contract traded.
    platform::CompactText Account;
    TPurchase Side = TPurchase::Buy;
    TNettedFillList NetList;
    int64_t Bought = 0;
    int64_t Sold = 0;
    double LastFillPrice = 0;
    double BookedPL = 0;    // price points times lots
    double CoverPrice = 0;  // last fill taken while start-of-day long lots covered
    double CarriedPL = 0;   // booked on covered buys, carried into the next normal fill
    // The queue count of the fill queue up to which a rebuild replayed the fills,
    // and the greatest count of a fill applied as it came.
    uint64_t ReplayedUpTo = 0;
    uint64_t LastApplied = 0;
};

// An int64 sum where an int32 leaves.
int32_t ClampLots(int64_t lots);

class TTraderPosition;

// A position record under its contract's position lock, for as long as the view
// lives; empty when the account has no record there. Take it before any lock of
// the account's lists.
class TAccountPositionView {
public:
    TAccountPositionView() = default;
    explicit operator bool() const { return record_ != nullptr; }
    TAccountPosition* operator->() const { return record_; }
    TAccountPosition& operator*() const { return *record_; }

private:
    friend class TTraderPosition;
    std::unique_lock<std::mutex> lock_;
    TAccountPosition* record_ = nullptr;
};

// The position records of one contract, one per account name, in the order they
// were made; made with the contract's first fill.
class TTraderPosition {
public:
    explicit TTraderPosition(TContractItem& contract) : contract_(contract) {}
    TTraderPosition(const TTraderPosition&) = delete;
    TTraderPosition& operator=(const TTraderPosition&) = delete;

    TContractItem& Contract() const { return contract_; }
    // The name as records are matched: cut to 20 characters and trimmed.
    static std::string_view RecordKey(std::string_view account);

    // The record of the account, locked; empty when there is none.
    TAccountPositionView GetAccountPosition(std::string_view account) const;
    // A record of this list (as the position directory holds it), locked.
    TAccountPositionView ViewOf(TAccountPosition& record) const;
    int RecordCount() const;
    // A copy of the account's record, taken under the lock; false when there is none.
    bool CopyRecord(std::string_view account, TAccountPosition& out) const;

    // Applies a fill (a retained one moves nothing).
    void AddFill(const TFill& fill);
    // The record is reset and the account's fills in this contract replayed in
    // queue order.
    void RebuildAccount(std::string_view account);
    // The record of the start-of-day fill's account is reset with all its
    // start-of-day long lots left; then its first start-of-day fill is applied,
    // then its other fills from the last in the queue to the first.
    void RebuildAfterSOD(const TFill& sodFill);

    // The figures of one record; an absent record gives 0. Flag is not used.
    double GetAveragePrice(std::string_view account, bool flag) const;
    int32_t GetSODLots(std::string_view account) const;
    double GetLastFillPrice(std::string_view account) const;
    int32_t GetOpenLots(std::string_view account) const;
    int32_t GetSold(std::string_view account) const;
    TPurchase GetSide(std::string_view account) const;

private:
    enum class Replay { Ascending, SODFirst };
    // Under lock_.
    TAccountPosition* FindLocked(std::string_view account) const;
    TAccountPosition& FindOrAddLocked(std::string_view account);
    void ApplyLocked(TAccountPosition& record, const TFillFacts& fill);
    static void ResetLocked(TAccountPosition& record);
    void Rebuild(std::string_view account, const TFill* sodFill);

    TContractItem& contract_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<TAccountPosition>> records_;  // in the order they were made
    // By the record key of each record's own name: no copy of the name.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>()(key); }
        std::size_t operator()(const TAccountPosition* record) const noexcept { return (*this)(RecordKey(record->Account)); }
    };
    struct NameEqual {
        using is_transparent = void;
        static std::string_view Key(std::string_view key) { return key; }
        static std::string_view Key(const TAccountPosition* record) { return RecordKey(record->Account); }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return Key(a) == Key(b);
        }
    };
    std::unordered_set<TAccountPosition*, NameHash, NameEqual> byName_;
};

// What the fill needs of the other queues, looked up before any position lock.
TFillFacts ResolveFill(const TFill& fill);
// The fill on its contract's position list (made at the contract's first fill).
void ApplyFill(const TFill& fill);

// The profit marked to the last trade and the lots of the account in one contract
// (Flag is not used); 0 figures without a record.
void GetContractPos(const TContractItem& contract, std::string_view account, bool flag, double& pl,
                    int32_t& bought, int32_t& sold);
// The profit and lots of the account's open lots in one contract.
void GetOpenPositionPL(const TContractItem& contract, std::string_view account, bool flag, double& pl,
                       int32_t& longLots, int32_t& shortLots);
// Over the account's options, each profit converted by its currency's rate.
void GetOptionOpenPositions(const TClassAPI& api, std::string_view account, bool flag, double& pl, int32_t& longLots,
                            int32_t& shortLots);
// Over every contract where the account has a record, in queue order, converted by
// rate; cached per Flag in the account until a fill, trade or rate moves it.
void GetTotalPos(const TClassAPI& api, std::string_view account, bool flag, double& pl, int32_t& bought,
                 int32_t& sold);
// The margin of the account's net lots over the contracts where it has a record.
double GetPositionMargin(const TClassAPI& api, std::string_view account);

// Test seam: runs after each contract of GetTotalPos's walk.
inline std::atomic<void (*)()> TotalPosWalkStep{nullptr};

// The contracts in which each account has a position record, in contract queue
// order, each with the record: what the totals walk instead of the whole queue.
class TPositionDirectory {
public:
    struct Entry {
        TContractItem* contract = nullptr;
        // Lives as long as the contract's position list, which the contract owns.
        TAccountPosition* record = nullptr;
    };
    // The account's record in the contract, which stands under the queue key.
    void Add(std::string_view account, const std::shared_ptr<TContractItem>& contract, std::string queueKey,
             TAccountPosition* record);
    // Into `out` (emptied first), in queue order. The directory keeps every contract
    // it was given until it is cleared, so the pointers stay valid as long as it does.
    void EntriesOf(std::string_view account, std::vector<Entry>& out) const;
    void ContractsOf(std::string_view account, std::vector<TContractItem*>& out) const;

private:
    // A contract given, with its queue key (the contract's alone), kept once for all
    // the accounts that have a record in it.
    struct Held {
        std::shared_ptr<TContractItem> contract;
        std::string key;
    };
    // A walk reads the slots alone; the key of a slot's contract is in held_.
    struct Slot {
        TContractItem* contract;
        TAccountPosition* record;
    };
    mutable std::mutex lock_;
    std::unordered_map<const TContractItem*, Held> held_;
    std::unordered_map<std::string, std::vector<Slot>> byAccount_;  // each in queue key order
};

// The order queue's hook when an order moves to another trader account: its fills
// follow, and the positions of both accounts in its contract are rebuilt.
void FillsFollowAccount(TClassAPI& api, const TOrderItem& current, const TOrderItem& state);

}  // namespace ruvo
