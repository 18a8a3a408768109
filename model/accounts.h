// Trader accounts as the host sends them, with the positions-dirty mark and the
// cache of contract margin ratings. The margin-order lists and the contract
// positions of the risk figures are not here yet.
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

    // The first cached rating of those three texts, compared exactly.
    bool FindContractRating(std::string_view exchange, std::string_view commodity, std::string_view date,
                            TContractRating& out) const;
    void AddContractRating(TContractRating rating);
    void ClearContractRatings();
    std::size_t ContractRatingCount() const;

private:
    std::atomic<bool> dirty_{true};
    std::atomic<uint64_t> cleanGeneration_{0};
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
