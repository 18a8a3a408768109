// Fills: one execution of an order, or a start-of-day position that the host sends
// as a fill, and the fill queue that holds them greatest key first.
//
// Threads: a fill's properties are set by its creator before it is queued and are
// not changed afterwards (a fill sent again replaces the one held, see Replace), but
// for its trader account, which follows its order to another account; that part is
// guarded by the fill's own small lock. The queue
// is taken with its list lock (Lock/Unlock) around every run of uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/indexlist.h"
#include "model/stream.h"
#include "model/types.h"
#include "platform/compacttext.h"
#include "platform/sync.h"

namespace ruvo {

class TContractItem;
class TTraderAccountItem;

class TFill : public TStreamable {
public:
    RUVO_STREAMABLE(TFill)
    TFill() = default;
    // A new fill, as the library makes every one: the fill and its share's count in
    // one block of at most five cache lines from a pool of such blocks in huge pages, so
    // that a look-up among the day's fills asks for those lines at once and waits for
    // no page-table walk on top of them.
    static std::shared_ptr<TFill> MakeShared();
    // The blocks in use (a fill from MakeShared each) and their size; the release of
    // the pool's memory once none is, which the library's unload calls.
    static std::size_t PooledFills();
    static std::size_t PooledFillBytes();
    static void ReleasePooledFills();
    static const TPropList& PublishedProperties();
    // The contract reference.
    void SaveExtra(TStreamWriter& stream) const override;
    // Reads the contract reference and applies the fill to its contract's
    // positions; a contract no longer known fails the fill after its bytes.
    void LoadExtra(TStreamReader& stream) override;

    // The texts are compact: the queue keeps every fill of the day. The one-byte
    // fields stand together, so that a fill with its share's count fills five lines.
    platform::CompactText DateFilled;
    platform::CompactText DateHostReceived;
    platform::CompactText ExchangeFillID;
    platform::CompactText ExchangeOrderID;
    platform::CompactText ExchangeRawPrice;
    platform::CompactText ExecutionID;
    platform::CompactText FillID;
    platform::CompactText OrderID;
    platform::CompactText TimeFilled;
    platform::CompactText TimeHostReceived;
    platform::CompactText UserName;
    double Price = 0;
    int32_t Lots = 0;
    TPurchase BuySell = TPurchase::Illegal;
    TFillType FillType = fltpIllegal;
    TFillStatus Status = flIllegal;
    bool IsSODFill = false;

    std::shared_ptr<TContractItem> Contract;

    // The trader account's name; the name as received while the account is
    // unknown, so that neither the fill nor a save loses it.
    std::string AccountName() const;
    // The same for a reader that holds the fill queue's lock, under which a queued fill
    // changes its account (TFillQ::MoveOrderFills), read without the fill's own lock: a
    // look-up then writes no line of a fill far from the cache. Valid while that lock is held.
    std::string_view AccountNameInQueue() const;
    // Trims the text and looks the account up (during the initial download an
    // unknown account is created).
    void SetAccountName(std::string value);
    std::shared_ptr<TTraderAccountItem> TraderAccount() const;
    // The fill follows its order to that account.
    void SetTraderAccount(std::shared_ptr<TTraderAccountItem> account);

    // The queue's count at the fill's insertion (0 until it is queued): the
    // positions tell by it whether a rebuild has replayed the fill already.
    uint64_t QueueSequence() const { return sequence_.load(std::memory_order_acquire); }

private:
    friend class TFillQ;
    mutable platform::SmallMutex accountLock_;
    // The name as received while no account is known (a fill seldom waits for one,
    // so it costs a pointer); under accountLock_.
    std::unique_ptr<std::string> receivedAccount_;
    std::shared_ptr<TTraderAccountItem> account_;  // under accountLock_
    std::atomic<uint64_t> sequence_{0};
};

// The fills, greatest key at index 0. A netted or retained fill stands under the
// character 255 and its id, so that it and the ordinary fill of that id are both kept.
class TFillQ : public TIndexList {
public:
    TFillQ();
    std::string GetKey(const TStreamable& item) const override;
    static std::string KeyOf(const TFill& fill);
    // The contract's fill-price marks first (while it has no last trade), then the
    // sorted insertion: a fill whose key is held stays the caller's (the list
    // logs the duplicate). The position of the fill, or of the one held.
    int Add(ItemPtr item) override;
    // The fill held under a key gives way to one with new values under the same key,
    // which keeps the held one's insertion count and is not applied to the positions
    // again; readers that hold the old one keep it whole. The new one's position.
    int Replace(const std::shared_ptr<TFill>& held, std::shared_ptr<TFill> replacement);
    // The count of insertions so far; a fill queued after this has a greater one.
    uint64_t Sequence() const { return sequence_.load(std::memory_order_acquire); }

    // The fills of the trimmed account name in the contract, in queue order, into
    // `out` (emptied first); the queue count they were read at.
    uint64_t FillsOf(const TContractItem* contract, std::string_view account,
                     std::vector<std::shared_ptr<TFill>>& out);
    // The fills of the order (trimmed id) go to the account, or to the name while the
    // account is unknown; how many moved.
    int MoveOrderFills(std::string_view orderID, const std::shared_ptr<TTraderAccountItem>& account,
                       std::string_view name);

    // The base list operations, with the indexes kept in step.
    int Remove(const TStreamable* item) override;
    int Extract(std::string_view key, ItemPtr* extracted = nullptr) override;
    int DeleteByKey(std::string_view key) override;
    void DeleteIndex(int index) override;
    void Clear() override;

private:
    // One account's fills in one contract, least key first: the reverse of the
    // queue's order, so that a fill of a greater key than any before is appended.
    using Bucket = std::vector<std::shared_ptr<TFill>>;
    struct PositionKey {
        const TContractItem* contract;
        std::string account;
        bool operator==(const PositionKey&) const = default;
    };
    struct PositionHash {
        // Not throwing, so that the map keeps no hash in each bucket's node.
        std::size_t operator()(const PositionKey& key) const noexcept;
    };
    // Under the queue's lock.
    void IndexFill(const std::shared_ptr<TFill>& fill);
    void UnindexFill(const TFill* fill);

    std::atomic<uint64_t> sequence_{0};
    // Under the queue's lock. A fill costs a share in each, and a bucket or an order
    // one node for all of its fills.
    std::unordered_map<PositionKey, Bucket, PositionHash> byPosition_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<TFill>>> byOrder_;
};

}  // namespace ruvo
