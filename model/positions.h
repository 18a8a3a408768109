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

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/types.h"

namespace ruvo {

class TContractItem;
class TFill;

inline constexpr std::size_t kPositionAccountLength = 20;

// An account's start-of-day position in one contract, as the host reports it.
struct TSODPosition {
    std::string Account;  // empty: no start-of-day record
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

// The open lots of one account in one contract, oldest first, all on one side.
class TNettedFillList {
public:
    int64_t SumLots() const;
    // Decimal; 0 without lots.
    double AveragePrice() const;
    // Frees the entries; the start-of-day record and MaxTicksPerPoint stay.
    void ClearFills() { entries_.clear(); }
    const std::deque<TPosFill>& Entries() const { return entries_; }

    int32_t MaxTicksPerPoint = 0;
    TSODPosition SODPosition;

private:
    friend class TTraderPosition;
    std::deque<TPosFill> entries_;
};

// The position of one trader account in one contract.
struct TAccountPosition {
    std::string Account;  // at most 20 characters
    TPurchase Side = TPurchase::Buy;
    TNettedFillList NetList;
    int64_t Bought = 0;
    int64_t Sold = 0;
    double LastFillPrice = 0;
    double BookedPL = 0;    // price points times lots
    double CoverPrice = 0;  // last fill taken while start-of-day long lots covered
    double CarriedPL = 0;   // booked on covered buys, carried into the next normal fill
};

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
    TAccountPositionView GetAccountPosition(std::string_view account);
    int RecordCount() const;

private:
    // Under lock_.
    TAccountPosition* FindLocked(std::string_view account) const;
    TAccountPosition& FindOrAddLocked(std::string_view account);

    TContractItem& contract_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<TAccountPosition>> records_;  // in the order they were made
    std::unordered_map<std::string, TAccountPosition*> byName_;
};

}  // namespace ruvo
