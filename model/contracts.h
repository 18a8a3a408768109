// Contracts: one tradable contract date of a commodity with its legs, its 80
// numbered price slots, 9 generic price slots and its market-depth side lists; and
// the contract queue with its second index by name and its keep list.
//
// Threads: the host's reading thread creates and updates contracts, the price
// link's thread writes prices, the timer thread ages them and application threads
// read everything. Each contract has one small lock for whatever may change once it
// is queued (price slots, legs, cached texts, side lists); numbers that stand alone
// are atomics. Identity texts and the field list are set before it is queued.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/fieldslist.h"
#include "model/indexlist.h"
#include "model/stream.h"
#include "platform/compacttext.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace ruvo {

class TClassAPI;
class TCommodity;
class TCommodityQ;
class TRetiredItems;
class TTraderPosition;
class TAccountPositionView;

#pragma pack(push, 1)
struct TPriceEntry {
    double Price;
    int32_t Volume;
    uint8_t Age;      // seconds left of the change mark; 0: not ageing
    uint8_t HourDir;  // bits 0-5 the hour of the last store; 64 raised, 128 lowered
    uint8_t Minute;
    uint8_t Second;
    uint8_t Blank;    // 1: no price
};
#pragma pack(pop)
static_assert(sizeof(TPriceEntry) == 17);

inline constexpr int kPriceSlotCount = 80;
// Slot 5 holds the last trade, the 19 slots behind it the trades before, newest first.
inline constexpr int kLastTradeSlot = 5;
inline constexpr int kLastTradeSlots = 20;
inline constexpr int kGenericSlotCount = 9;
inline constexpr int kMaxLegs = 16;
inline constexpr int kLegParts = 5;
inline constexpr uint8_t kDirectionUp = 64;
inline constexpr uint8_t kDirectionDown = 128;
inline constexpr uint32_t kBlankedSlotsMask = 0x181F;
// PriceFlags: bid, offer and last applied from a price array; a first array came.
inline constexpr uint8_t kPriceFlagFirstArray = 8;

// The change-mask bit that a store into the slot sets; 0 beyond slot 79.
constexpr uint32_t PriceSlotMask(int slot) {
    if (slot < 0 || slot >= kPriceSlotCount) return 0;
    if (slot <= 4) return 1u << slot;
    if (slot <= 24) return 0x20;
    if (slot <= 29) return 0x40u << (slot - 25);
    if (slot <= 49) return 0x800;
    if (slot <= 69) return 0x1000;
    if (slot <= 74) return 0x2000;
    if (slot <= 77) return 0x4000;
    return 0x8000;
}
// The same, looked up on every store.
inline constexpr auto kPriceSlotMasks = [] {
    std::array<uint32_t, kPriceSlotCount> masks{};
    for (int slot = 0; slot < kPriceSlotCount; ++slot) masks[static_cast<std::size_t>(slot)] = PriceSlotMask(slot);
    return masks;
}();
TPriceEntry BlankPriceEntry();

struct TAtBest {
    std::string Firm;
    int32_t Volume = 0;
    std::string Side;
};

struct TSubscriberDepth {
    double Price = 0;
    int32_t Volume = 0;
    std::string Firm;
    std::string Side;
};

class TContractItem : public TStreamable {
public:
    RUVO_STREAMABLE(TContractItem)
    TContractItem();
    ~TContractItem() override;
    // A contract as a cache file's load makes them, by the hundred thousand at once:
    // it and its share's count in one block of a pool in 2 MB slabs of table memory
    // (huge pages where offered), so that a load faults its contracts in a slab at a
    // time rather than page by page. The blocks in use and their bytes, the slabs'
    // bytes held; the release of the slabs once no block is in use, which the
    // library's unload calls.
    static std::shared_ptr<TContractItem> MakeShared();
    static std::size_t PooledContracts();
    static std::size_t PooledContractBytes();
    static std::size_t PooledContractSlabBytes();
    static void ReleasePooledContracts();
    static const TPropList& PublishedProperties();
    void SaveExtra(TStreamWriter& stream) const override;
    void LoadExtra(TStreamReader& stream) override;
    void SaveWhole(TStreamWriter& stream) const override;
    void LoadWhole(TStreamReader& stream) override;

    // ---- Identity (set before the contract is queued) ----
    const platform::CompactText& ExchangeStr() const { return exchangeStr_; }
    const platform::CompactText& CommodityStr() const { return commodityStr_; }
    const platform::CompactText& ContractDate() const { return contractDate_; }
    void SetExchangeStr(std::string_view value) { exchangeStr_ = value; }
    void SetCommodityStr(std::string_view value) { commodityStr_ = value; }
    void SetContractDate(std::string_view value) { contractDate_ = value; }
    // The field list of the Quellor contract message, parsed again from the text the
    // contract keeps; empty for the classic host.
    TFieldsList Fields() const;
    // Keeps the text of the list (set before the contract is queued).
    void SetFields(const TFieldsList& fields);

    // The commodity, looked up by the two texts until it is found; none while the
    // commodity is unknown. Attaching one also sets the two texts.
    std::shared_ptr<TCommodity> Commodity() const;
    void SetCommodity(std::shared_ptr<TCommodity> commodity);
    // The exchange name of its commodity, falling back on its own text.
    std::string ExchangeName() const;
    std::string CommodityName() const;

    // ---- Reference data (getters read the field list once and keep the value) ----
    std::string ExpiryDate() const;
    void SetExpiryDate(std::string_view value);
    std::string LastTradeDate() const;
    void SetLastTradeDate(std::string_view value);
    double MarginRequired() const;
    void SetMarginRequired(double value) { marginRequired_ = value; }
    int32_t Legs() const;
    void SetLegs(int32_t value);
    double TickSize() const;
    void SetTickSize(double value) { tickSize_ = value; }
    int32_t TicksPerPoint() const;
    void SetTicksPerPoint(int32_t value) { ticksPerPoint_ = value; }
    std::string Margin() const;
    void SetMargin(std::string_view value);
    std::string MarketReference() const;
    void SetMarketReference(std::string_view value);
    char ESATemplate() const;
    void SetESATemplate(char value);
    std::string ContractType() const;
    void SetContractType(std::string_view value);
    // Leg 1 to 16, part 1 to 5; anything else reads empty and stores nothing.
    std::string GetLegField(int leg, int part) const;
    void SetLegField(int leg, int part, std::string text);

    // ---- Market state ----
    std::string LastBuyer() const;
    void SetLastBuyer(std::string value);
    std::string LastSeller() const;
    void SetLastSeller(std::string value);
    std::atomic<double> AtBestBid{0};
    std::atomic<double> AtBestOffer{0};
    std::atomic<double> FirstFillPrice{0};
    std::atomic<double> LastFillPrice{0};
    std::atomic<bool> FirstFillPriceEntered{false};
    std::atomic<bool> LastFillPriceEntered{false};
    std::atomic<int32_t> GTStatus{0};
    std::atomic<int32_t> ContractStatus{-1};
    std::atomic<int32_t> PriceSubscriptionCount{0};
    std::atomic<int32_t> OwnMarketSubscriptionCount{0};
    // Its own market subscriptions and its commodity's.
    int32_t MarketSubscriptionCount() const;
    void SetMarketSubscriptionCount(int32_t value) { OwnMarketSubscriptionCount = value; }
    std::atomic<uint8_t> PriceFlags{0};
    // The mask bits of the slots stored since the last read; reading clears it. A
    // reader that goes on to read the slots takes it under the contract's lock (as
    // TakePriceRecord does): a store finding its bits up leaves them to that reader.
    uint32_t TakeChangeMask() { return ChangeMask.exchange(0); }
    std::atomic<uint32_t> ChangeMask{0};

private:
    // What every price store touches, side by side with the flags and mask above, so
    // that a price array waits for the fewest lines of a contract cold in cache.
    mutable platform::SmallMutex lock_;  // four bytes: there are contracts by the hundred thousand
    mutable int32_t legs_ = -1;  // under lock_; -1 until known
    // The slot array, allocated by the first store and kept once made. Made and used
    // under lock_; its address is read without it for prefetching alone.
    class SlotArray {
    public:
        SlotArray() = default;
        SlotArray(const SlotArray&) = delete;
        SlotArray& operator=(const SlotArray&) = delete;
        ~SlotArray() { delete[] get(); }
        TPriceEntry* get() const { return array_.load(std::memory_order_relaxed); }
        TPriceEntry& operator[](int slot) const { return get()[slot]; }
        explicit operator bool() const { return get() != nullptr; }
        void Make() { array_.store(new TPriceEntry[kPriceSlotCount](), std::memory_order_relaxed); }

    private:
        std::atomic<TPriceEntry*> array_{nullptr};
    };
    SlotArray slots_;
    bool slotsLive_ = false;
    // The last trades, slots 5 to 24, newest first, are a ring that each last trade
    // turns by one instead of shifting the nineteen before it: slot 5 stands at
    // 5 + tradesTurn_ in the array. Under lock_.
    uint8_t tradesTurn_ = 0;
    std::atomic<int32_t> heldOrders_{0};

public:
    // Side lists, replaced whole by the price messages.
    void SetAtBest(std::vector<TAtBest> entries);
    std::vector<TAtBest> AtBest() const;
    std::size_t AtBestCount() const;
    void SetSubscriberDepth(std::vector<TSubscriberDepth> entries);
    std::vector<TSubscriberDepth> SubscriberDepth() const;
    std::size_t SubscriberDepthCount() const;

    // ---- Price slots ----
    // Several stores and reads under one taking of the contract's lock, with one
    // reading of the clock (or none, when the caller has read it).
    class PriceAccess {
    public:
        bool SetPrice(int slot, int32_t volume, double price);  // inline: a price array stores eleven
        TPriceEntry GetPrice(int slot) const;  // inline: a price array reads eight
        bool SetGenericPrice(int slot, int32_t volume, double price);
        TPriceEntry GetGenericPrice(int slot) const;
        PriceAccess(const PriceAccess&) = delete;
        PriceAccess& operator=(const PriceAccess&) = delete;
        ~PriceAccess();

    private:
        friend class TContractItem;
        PriceAccess(TContractItem& contract, int64_t utcMillis);
        TContractItem& contract_;
        std::unique_lock<platform::SmallMutex> lock_;
        uint8_t hour_, minute_, second_, ageStart_;
        uint32_t changed_ = 0;  // change-mask bits of the stores so far
    };
    PriceAccess LockPrices();
    // The same with the stores' time (the current clock's UTC milliseconds) read already.
    PriceAccess LockPrices(int64_t utcMillis);
    // Hints to the cache: the lock, flags and slot pointer that a price store touches
    // and the lines of slots 0 to `lastSlot`, asked for before the frame's fields are
    // read, so that the misses of a contract cold in cache overlap with the reading.
    // Reads the slot array's address alone.
    void PrefetchPriceState(int lastSlot) const;
    // The addresses PrefetchPriceState asks for, taken while the contract is known to
    // live, so that a look-up that remembers them can ask for the lines before it has
    // made sure of the contract (a prefetch of memory freed since is harmless). The
    // slot array's address is none until its first store.
    struct PriceLines {
        const void* lock = nullptr;
        const void* flags = nullptr;
        const void* legs = nullptr;
        const void* slots = nullptr;
    };
    PriceLines PriceLineAddresses() const;
    static void PrefetchPriceLines(const PriceLines& lines, int lastSlot);
    // Ahead of writing contracts whole, in two steps some contracts apart, so that a
    // walk over contracts all over the heap waits for few of them: the contract's own
    // bytes (from its address alone: nothing of it is read), then its legs' texts
    // (under the lock, which the first step brought near).
    static void PrefetchWhole(const void* contract);
    void PrefetchLegTexts() const;

    bool SetPrice(int slot, int32_t volume, double price);
    TPriceEntry GetPrice(int slot) const;
    bool SetGenericPrice(int slot, int32_t volume, double price);
    TPriceEntry GetGenericPrice(int slot) const;
    // The 80 slots as GetPrice gives them, the status and the change mask, under one
    // taking of the lock; the mask is cleared, so each change reaches one reader.
    void TakePriceRecord(TPriceEntry (&slots)[kPriceSlotCount], int32_t& status, uint32_t& mask);
    // Whether the slot array is in use (created by a store into a slot but 29).
    bool HasPriceSlots() const;
    // One second of ageing; true when a slot's change mark ran out.
    bool AgePrices();
    // Blanks the best prices and the depth; with `notify` and a price subscription,
    // queues a price and a market-depth event.
    void BlankPrices(bool notify);
    // The slot array goes out of use (its memory is kept for the next store); slot
    // 29 is kept.
    void FreePrices();

    // ---- Positions ----
    // The accounts' positions in the contract; none before its first fill.
    TTraderPosition* Positions() const { return positions_.load(std::memory_order_acquire); }
    TTraderPosition& MakePositions();
    // The account's record, locked for as long as the view lives; an empty view
    // when the account has none.
    TAccountPositionView GetAccountPosition(std::string_view account) const;
    // Set while the contract queue holds it: positions of a removed contract no
    // longer count in an account's totals.
    mutable std::atomic<bool> InQueue{false};

    // ---- Questions ----
    bool IsOption() const;
    // The first single-leg contract whose leg 1 has this leg's parts 4, 2 and 3;
    // this contract itself for a leg outside its legs or when none matches.
    const TContractItem* FindSingleLegContract(int leg) const;
    bool CanSubscribe() const;
    // How many held orders wait for the contract's last trade: read on every last
    // trade without a lock, so that a contract without any costs one load.
    bool HasHeldOrders() const { return heldOrders_.load(std::memory_order_acquire) > 0; }
    void CountHeldOrder(int32_t delta) { heldOrders_.fetch_add(delta, std::memory_order_acq_rel); }
    // "exchange \ commodity \ date" for trace lines.
    std::string TraceName() const;
    // The contract queue's key: exchange, commodity, the letter of the type's rank,
    // expiry and date (TContractQ::GetKey), read under one taking of the lock.
    std::string QueueKey() const;

private:
    // Every leg's five texts in one text, leg after leg, each text behind its length
    // in a byte (255 and four bytes more for a longer one): one block for all the legs
    // of a contract, where a string a leg in a vector took three.
    // A text in a table of the legs: made without clearing, so that a table of 80
    // costs nothing until its texts are set.
    struct LegText {
        const char* data;
        std::size_t size;
        LegText& operator=(std::string_view text) {
            data = text.data();
            size = text.size();
            return *this;
        }
        operator std::string_view() const { return {data, size}; }  // NOLINT: reads as a text
        bool empty() const { return size == 0; }
    };
    using LegTable = std::array<std::array<LegText, kLegParts>, kMaxLegs>;
    // The legs' texts as views of `joined`; the number of legs (the legs after them
    // are left as they were).
    static std::size_t SplitLegs(std::string_view joined, LegTable& legs);
    static platform::CompactText JoinLegs(const LegTable& legs, std::size_t count);
    // What few contracts have: the last buyer and seller and the side lists.
    struct MarketSide {
        std::string lastBuyer, lastSeller;
        std::vector<TAtBest> atBest;
        std::vector<TSubscriberDepth> subscriberDepth;
    };
    // Under lock_: the contract's side, made on first use.
    MarketSide& SideLocked();
    int32_t LegsLocked() const;
    // A text kept once read from the field list (at most `limit` characters of it);
    // `readBit` marks it read, so that an absent field costs one parse, not one a read.
    std::string CachedText(platform::CompactText& cache, uint8_t readBit, std::string_view field,
                           std::size_t limit) const;
    // The same under lock_, from the field list that `fields()` gives.
    template <class FieldsOf>
    std::string_view CachedTextLocked(platform::CompactText& cache, uint8_t readBit, std::string_view field,
                                      std::size_t limit, const FieldsOf& fields) const;
    // ESATemplate under lock_.
    char ESATemplateLocked() const;
    // The getters' values from a field list that `fields()` gives and the commodity,
    // kept once known.
    template <class FieldsOf>
    double TickSizeFrom(const FieldsOf& fields, const TCommodity* commodity) const;
    template <class FieldsOf>
    int32_t TicksPerPointFrom(const FieldsOf& fields, const TCommodity* commodity) const;
    void WriteLegTextsLocked(TStreamWriter& stream) const;
    // The same into room made ahead: at most LegTextsMostLocked() bytes.
    std::size_t LegTextsMostLocked() const;
    char* PutLegTextsLocked(char* to) const;
    // SaveWhole's bytes under lock_, from the field list that `fields()` gives.
    template <class FieldsOf>
    void SaveWholeLocked(TStreamWriter& stream, const FieldsOf& fields) const;
    void StoreText(platform::CompactText& target, std::string_view value);
    // A blank text stored falls back on the field list again, as before any read.
    void StoreCachedText(platform::CompactText& target, uint8_t readBit, std::string_view value);
    bool StoreLocked(int slot, int32_t volume, double price, uint8_t hour, uint8_t minute, uint8_t second,
                     uint8_t ageStart, uint32_t& changed);
    // StoreLocked's work where it is more than a store into a live slot.
    bool StoreLockedSlow(int slot, int32_t volume, double price, uint8_t hour, uint8_t minute, uint8_t second,
                         uint8_t ageStart, uint32_t& changed);
    static void StoreEntry(TPriceEntry& entry, int32_t volume, double price, uint8_t hour, uint8_t minute,
                           uint8_t second, uint8_t ageStart);
    TPriceEntry* SlotsLocked();
    TPriceEntry* GenericLocked();
    // Where slot `slot` (0 to kPriceSlotCount - 1) stands in the array. Under lock_.
    int SlotIndexLocked(int slot) const {
        const auto trade = static_cast<unsigned>(slot - kLastTradeSlot);
        if (trade >= kLastTradeSlots) return slot;
        const unsigned at = trade + tradesTurn_;
        return kLastTradeSlot + static_cast<int>(at < kLastTradeSlots ? at : at - kLastTradeSlots);
    }

    // Texts of a few characters each, in place up to 15 of them (contracts come by
    // the hundred thousand: a std::string each took twice the room).
    platform::CompactText exchangeStr_;
    platform::CompactText commodityStr_;
    platform::CompactText contractDate_;
    // The text of the contract message's field list (see Fields): some 200 bytes,
    // where the parsed list took over a kilobyte a contract.
    std::unique_ptr<char[]> fieldsText_;
    uint32_t fieldsLength_ = 0;
    mutable uint8_t readFromFields_ = 0;  // the readBits of the texts read so far; under lock_

    mutable std::shared_ptr<TCommodity> commodity_;
    mutable platform::CompactText expiry_;
    mutable platform::CompactText lastTrade_;
    mutable platform::CompactText margin_;
    mutable platform::CompactText marketRef_;
    std::unique_ptr<MarketSide> side_;  // none until a market value is stored
    platform::CompactText contractType_;
    mutable platform::CompactText legTexts_;  // as many legs as the highest leg stored (see SplitLegs)
    TPriceEntry slot29Kept_;
    std::unique_ptr<TPriceEntry[]> generic_;

    std::atomic<TTraderPosition*> positions_{nullptr};  // owned; made once, freed with the contract
    mutable std::atomic<double> marginRequired_{-1.0};
    mutable std::atomic<double> tickSize_{-1.0};
    mutable std::atomic<int32_t> ticksPerPoint_{-1};
    mutable std::atomic<char> esaTemplate_{'\0'};
};

inline void TContractItem::StoreEntry(TPriceEntry& entry, int32_t volume, double price, uint8_t hour,
                                      uint8_t minute, uint8_t second, uint8_t ageStart) {
    if (price > entry.Price) {
        entry.HourDir = static_cast<uint8_t>((entry.HourDir | kDirectionUp) & ~kDirectionDown);
        entry.Age = ageStart;
    } else if (price < entry.Price) {
        entry.HourDir = static_cast<uint8_t>((entry.HourDir | kDirectionDown) & ~kDirectionUp);
        entry.Age = ageStart;
    }
    entry.Price = price;
    entry.Volume = volume;
    entry.HourDir = static_cast<uint8_t>((entry.HourDir & (kDirectionUp | kDirectionDown)) | (hour & 0x3F));
    entry.Minute = minute;
    entry.Second = second;
}

inline bool TContractItem::StoreLocked(int slot, int32_t volume, double price, uint8_t hour, uint8_t minute,
                                       uint8_t second, uint8_t ageStart, uint32_t& changed) {
    // A live slot other than the last trade's (which shifts the trades before it): the
    // store alone. Only a zero price and volume needs the number of legs (a strategy's
    // zero price is a price), so only then must they be known already.
    const bool zero = price == 0 && volume == 0;
    if (slot < 0 || slot >= kPriceSlotCount || slot == kLastTradeSlot || !slotsLive_ || (zero && legs_ < 0)) {
        return StoreLockedSlow(slot, volume, price, hour, minute, second, ageStart, changed);
    }
    TPriceEntry& entry = slots_[SlotIndexLocked(slot)];
    StoreEntry(entry, volume, price, hour, minute, second, ageStart);
    entry.Blank = zero && legs_ == 1 ? 1 : 0;
    changed |= kPriceSlotMasks[static_cast<std::size_t>(slot)];
    return true;
}

inline bool TContractItem::PriceAccess::SetPrice(int slot, int32_t volume, double price) {
    return contract_.StoreLocked(slot, volume, price, hour_, minute_, second_, ageStart_, changed_);
}

inline TPriceEntry TContractItem::PriceAccess::GetPrice(int slot) const {
    if (slot < 0 || slot >= kPriceSlotCount) return BlankPriceEntry();
    if (contract_.slotsLive_) return contract_.slots_[contract_.SlotIndexLocked(slot)];
    return slot == 29 ? contract_.slot29Kept_ : BlankPriceEntry();
}

// A contract as the by-name index compares it: equal to exactly the text of its
// name key (TContractQ::NameKey), without that text being made.
struct TContractName {
    const TContractItem* contract;
    friend bool operator==(const TContractName& name, std::string_view key);
};
inline TContractName ContractNameOf(const std::shared_ptr<TContractItem>& contract) {
    return TContractName{contract.get()};
}

// Contracts by name key: a hash table alone, since nothing reads an order of names.
// It holds a share of each contract; a second contract of a name held is refused
// with the lists' duplicate line.
class TContractNameIndex {
public:
    explicit TContractNameIndex(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }
    int Count() const;
    // False for a name already held, and logged with `logDuplicate`.
    bool Add(std::shared_ptr<TContractItem> contract, bool logDuplicate = true);
    // The contract leaves, if it is the one under its name.
    void Remove(const TContractItem* contract);
    bool Exists(std::string_view key) const;
    // Contracts that a section load read, in their order, each under its name unless
    // the name is held (`accepted[i]` false, nothing logged): one hold of the lock, and
    // each slot asked for before the first is filled.
    void AddLoaded(const std::vector<std::shared_ptr<TContractItem>>& contracts, std::vector<char>& accepted);
    void Reserve(std::size_t count);
    // None for a key not held.
    std::shared_ptr<TContractItem> Find(std::string_view key) const;
    // Calls `visit` with the contract of the key, under the index's lock, which keeps
    // it alive without a share (a share's count is a line that every reader writes);
    // false for a key not held. `visit` must not use the index.
    template <class Visitor>
    bool Visit(std::string_view key, Visitor&& visit) const {
        std::shared_lock guard(mutex_);
        const Table::Slot* slot = table_.Find(key);
        if (slot == nullptr) return false;
        visit(*slot->first);
        return true;
    }
    void Clear();

private:
    using Table = indexdetail::OpenKeyIndex<std::shared_ptr<TContractItem>, &ContractNameOf>;
    const std::string name_;
    // Every look-up by name (each price frame, each query by key) reads it; contracts
    // come and go far more rarely.
    mutable platform::ReadMostlySharedMutex mutex_;
    Table table_;
};

// The contracts that the reference cache keeps, by a text key; a key already there
// is not added again, while one contract may stand under several keys.
class TKeepList {
public:
    void Add(const std::string& key, std::shared_ptr<TContractItem> contract);
    void Remove(const TContractItem* contract);
    bool Contains(const TContractItem* contract) const;
    int Count() const;
    std::vector<std::shared_ptr<TContractItem>> Snapshot() const;
    void Clear();

private:
    mutable platform::SmallMutex lock_;  // four bytes: there are contracts by the hundred thousand
    std::map<std::string, std::shared_ptr<TContractItem>, platform::KeyLess> entries_;
};

class TContractQ : public TIndexList {
public:
    // `owner` supplies the contracts-read wait and keeps removed contracts alive;
    // it may be null.
    explicit TContractQ(TClassAPI* owner = nullptr);
    ~TContractQ() override;

    std::string GetKey(const TStreamable& item) const override;
    // The sort rank of a contract type: F 4, C and P 10, EF 15, anything else 16.
    static int TypeRank(std::string_view code);
    static std::string NameKey(std::string_view exchange, std::string_view commodity, std::string_view date);
    static std::string NameKeyOf(const TContractItem& contract);
    // The same key into a buffer the caller keeps, so that a look-up need not allocate.
    static void NameKeyInto(std::string& key, std::string_view exchange, std::string_view commodity,
                            std::string_view date);

    // By the three trimmed texts; while the contracts cache is read, an unknown
    // contract is looked for again once the reading has ended (at most 120 s).
    std::shared_ptr<TContractItem> FindContract(std::string_view exchange, std::string_view commodity,
                                                std::string_view date);
    // The same look-up, `visit` called with the contract under the by-name index's
    // lock (see TContractNameIndex::Visit); false for a contract not found.
    template <class Visitor>
    bool VisitContract(std::string_view exchange, std::string_view commodity, std::string_view date,
                       Visitor&& visit) {
        const std::string& key = NameLookUpKey(exchange, commodity, date);
        if (ByName.Visit(key, visit)) return true;
        return AwaitContractsRead() && ByName.Visit(key, visit);
    }
    // Clears the fill-price marks, adds the contract and indexes it by name. A
    // contract whose key is already held is refused: the index of the one held.
    // While a section loads, a contract whose name is held is left out (-1): the one
    // held came from the newer file; and a loaded contract has no subscriptions.
    // During the initial download contracts are added in bulk (AddInBulk): the
    // answer is 0, or -1 for a refused key.
    int Add(ItemPtr item) override;
    // The reference cache's section: the keep list's contracts in its order, each once.
    void SaveToStream(TStreamWriter& stream) const override;
    // Out of the list and the by-name index, without freeing.
    int Remove(const TStreamable* item) override;
    // Every contract of the commodity leaves the by-name index, the keep list and the
    // list; they stay alive (retired) until the central object goes.
    void RemoveCommodityContracts(const TCommodity* commodity);
    void Clear() override;
    void Reserve(std::size_t count) override;
    // A new contract with the three texts and its own copy of the fields.
    int AddFromFields(std::string_view exchange, std::string_view commodity, const TFieldsList& fields,
                      std::string_view date, std::shared_ptr<TContractItem>* added = nullptr);
    int ContractCount() const { return Count(); }

    TContractNameIndex ByName;
    TKeepList KeepList;

    // A count of the changes to which contracts any queue holds, raised after each
    // add, removal or clearing: a look-up remembered with it still stands while the
    // count is the same. Never 0.
    static uint64_t Membership() { return membership_.load(std::memory_order_acquire); }

protected:
    // A run of loaded contracts as Add takes each while a section loads, by name first.
    void AddLoaded(std::vector<ItemPtr>& items, std::vector<std::exception_ptr>& failures) override;

private:
    // The look-ups by name: the key in a buffer of the thread's own, so that a price
    // message's look-up allocates nothing; and, for a name not found while the
    // contracts cache is read, the wait for the reading to end (true: look again).
    const std::string& NameLookUpKey(std::string_view exchange, std::string_view commodity, std::string_view date);
    bool AwaitContractsRead() const;
    static void MembershipChanged() { membership_.fetch_add(1, std::memory_order_acq_rel); }
    static inline std::atomic<uint64_t> membership_{1};
    TClassAPI* owner_;
};

// While one lives on a thread, the contracts that the thread loads look up a commodity
// only when it is not the one the contract before named: a cache file keeps the
// contracts of a commodity together. A commodity the host retires during the load may
// be taken for the contracts of it that follow, as it is for one looked up just before.
class TLoadedCommodityScope {
public:
    TLoadedCommodityScope();
    ~TLoadedCommodityScope();
    TLoadedCommodityScope(const TLoadedCommodityScope&) = delete;
    TLoadedCommodityScope& operator=(const TLoadedCommodityScope&) = delete;

    struct Last {
        const TCommodityQ* queue = nullptr;
        std::string exchange, name;  // as the file names it
        std::shared_ptr<TCommodity> commodity;
        std::string exchangeName;  // the commodity's
    };

private:
    Last last_;
    Last* outer_;
};

// Item references in extra data: a commodity by exchange and name; a contract by
// its commodity reference and its contract date.
void WriteCommodityRef(TStreamWriter& stream, std::string_view exchange, std::string_view commodity);
std::shared_ptr<TCommodity> ReadCommodityRef(TStreamReader& stream, std::string* exchange = nullptr,
                                             std::string* commodity = nullptr);
void WriteContractRef(TStreamWriter& stream, const TContractItem& contract);
std::shared_ptr<TContractItem> ReadContractRef(TStreamReader& stream);

}  // namespace ruvo
