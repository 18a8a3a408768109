// The order queue: every order the library knows, each a list of its states newest
// first, with the reconciliation of a new state against the order's history, the
// matching of host confirmations to orders queued under local ids, the central
// object's three failure countdown lists, and the queue's cache-file section.
//
// Threads: application threads (order exports) and the host link's reading thread
// (order messages) use the queue at once; the timer thread counts the failure lists
// down. Lock order: the queue's lock, then one order list's lock, then one failure
// list's lock. Every operation here takes the queue's lock itself (it is re-entrant).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/indexlist.h"
#include "model/orderitem.h"

namespace ruvo {

class TClassAPI;
class TContractItem;
class TOrderQ;
class TTraderAccountItem;

// One of the central object's failure countdowns: the states waiting for a reply of
// one kind, each counting down in its own time-out property. An entry holds a share
// of its state, and a state has at most one entry.
class TOrderTimeouts {
public:
    using Countdown = std::atomic<int32_t> TOrderItem::*;
    explicit TOrderTimeouts(Countdown countdown) : countdown_(countdown) {}
    TOrderTimeouts(const TOrderTimeouts&) = delete;
    TOrderTimeouts& operator=(const TOrderTimeouts&) = delete;

    // Under the state's order id (cut and trimmed) as it stands now.
    void Add(std::shared_ptr<TOrderItem> state);
    // Every entry of the id.
    void RemoveID(std::string_view id);
    void Remove(const TOrderItem* state);
    // The state's order id changed: its entry follows.
    void Rekey(const TOrderItem* state, std::string_view id);
    void Clear();
    int Count() const;
    bool Contains(const TOrderItem* state) const;
    // One tick: from the last entry to the first, each countdown less one; the
    // entries whose countdown fell below 1 leave, and their order ids are answered
    // in that order.
    std::vector<std::string> CountDown();

private:
    struct Entry {
        std::shared_ptr<TOrderItem> state;
        std::string id;
    };
    using Entries = std::list<Entry>;
    using ByState = std::unordered_map<const TOrderItem*, Entries::iterator>;
    using ByID = std::unordered_multimap<std::string, const TOrderItem*>;
    // Takes the entry out of the list and both indexes; its nodes are kept for reuse.
    void Erase(Entries::iterator entry);
    void EraseIDNode(ByID::iterator node);
    void KeepStateNode(ByState::node_type node);

    const Countdown countdown_;
    mutable std::mutex lock_;
    Entries entries_;  // oldest first
    ByState byState_;
    ByID byID_;
    // Nodes of entries that left, reused by the next ones, so that a steady flow of
    // orders through the list allocates nothing. At most kSpareNodes of each kind.
    static constexpr std::size_t kSpareNodes = 4096;
    Entries spareEntries_;
    std::vector<ByState::node_type> spareStateNodes_;
    std::vector<ByID::node_type> spareIDNodes_;
};

// The states of one order, newest (current) first. It is itself an item of the
// order queue, which streams it with its own reader and writer.
class TOrderList : public TStreamable, public TIndexList {
public:
    RUVO_STREAMABLE(TOrderList)
    explicit TOrderList(std::string_view id = {});
    static const TPropList& PublishedProperties();
    // States are reached by position only, so the list keeps no index of their keys.
    std::string GetKey(const TStreamable&) const override { return {}; }
    // "Order List " and the id it was made with.
    std::string Name() const override;
    // In front, which clears NewList; while the list is loaded from a stream,
    // appended, so that it keeps the saved order.
    int Add(ItemPtr item) override;
    // Behind the current state (in front while NewList is set), numbered count + 1.
    void AddHidden(std::shared_ptr<TOrderItem> state);

    std::shared_ptr<TOrderItem> State(int index) const;
    std::shared_ptr<TOrderItem> Current() const { return State(0); }
    // The same under the queue's lock, under which alone the states change: no lock
    // of the list, no share of the state taken.
    const TOrderItem* CurrentUnderQueueLock() const {
        return static_cast<const TOrderItem*>(FrontItemUnderOwnersLock().get());
    }
    std::vector<std::shared_ptr<TOrderItem>> States() const;
    // From the newest state on, the target lots of the first live state that has any.
    int32_t WorkingLots() const;
    // From the oldest state on.
    std::shared_ptr<TOrderItem> FindOldestStatus(TOrderStatus status) const;
    // The oldest state in `oldStatus` leaves (it is answered); the others in it become
    // osPart and the newest of them is made current, osFilled when `newStatus` is.
    std::shared_ptr<TOrderItem> ResetStatus(TOrderStatus oldStatus, TOrderStatus newStatus);

    // Each operation that may change the current state lets the queue that holds the
    // list know, so that the queue's id index keeps the current state beside the id.
    void Insert(int index, ItemPtr item);
    int Remove(const TStreamable* item) override;
    int Extract(std::string_view key, ItemPtr* extracted = nullptr) override;
    int DeleteByKey(std::string_view key) override;
    void DeleteIndex(int index) override;
    void Clear() override;

    // These three change under the queue's lock only.
    const std::string& OrderID() const { return orderID_; }
    // Set while every state was added hidden: the order query shows them all as history.
    bool NewList = true;
    std::string LinkedOrderID;

private:
    friend class TOrderQ;
    void SetOrderID(std::string_view id);
    // The current state may have changed.
    void Restate();

    // The queue whose id index holds the list, or none; set and cleared under that
    // queue's lock, read by the list's own operations, which may run without it.
    std::atomic<TOrderQ*> queue_{nullptr};
    // The id the list was made with, for its name, made only when it is asked for.
    const std::string madeID_;
    std::string orderID_;
    std::string queueKey_;  // what it stands under in the queue
    // Where the queue's index by account and contract files the list (its current
    // state's), under the queue's lock; no account or contract: not filed. Accounts
    // and contracts outlive the queue's use of them (they are retired, never freed).
    const TTraderAccountItem* filedAccount_ = nullptr;
    const TContractItem* filedContract_ = nullptr;
};

// The order queue's lists by id. An id has at most kOrderIDLength characters, so each
// slot carries its text beside its hash and a probe compares inside the slot, reading
// no list; and the slot holds a share of its list's current state, which the queue
// keeps in step, so that finding an order reads one slot and then its answer. Open
// addressing with linear probing over a power of two slots, at most three quarters
// used; 32 bytes a slot.
class TOrderIDIndex {
public:
    static constexpr uint8_t kUsed = 1;
    // Other lists of the id wait in the queue's overflow (after an in-place re-key
    // onto an id in use); the queue then answers from the lists themselves.
    static constexpr uint8_t kCrowded = 2;
    // The id's hash and text, zero-padded: a probe compares it as two words.
    struct Head {
        uint32_t hash = 0;
        uint8_t length = 0;
        char id[kOrderIDLength] = {};
        uint8_t flags = 0;  // none: a free slot
    };
    // 32 bytes, two to a cache line; the lists stand in a table of their own beside,
    // which only the operations that answer a list read.
    struct alignas(32) Slot {
        Head head;
        std::shared_ptr<TOrderItem> current;
        bool Used() const { return (head.flags & kUsed) != 0; }
        bool Crowded() const { return (head.flags & kCrowded) != 0; }
        void SetCrowded(bool crowded) {
            head.flags = static_cast<uint8_t>(crowded ? head.flags | kCrowded : head.flags & ~kCrowded);
        }
    };
    const Slot* Find(std::string_view id) const;
    Slot* Find(std::string_view id) { return const_cast<Slot*>(std::as_const(*this).Find(id)); }
    // An id's head as the two words a probe compares, made in registers from the id's
    // text. A head copied byte by byte and read back as words makes the reads wait
    // until those stores have left, behind every earlier look-up's cache misses: look-ups
    // one after another would never overlap their misses.
    struct Key {
        uint64_t low = 0;   // the hash, the length and the first three characters
        uint64_t high = 0;  // the other seven and the flags (kUsed)
        uint32_t Hash() const { return static_cast<uint32_t>(low); }
    };
    // The key of an id of at most kOrderIDLength characters (a longer one is cut).
    static Key KeyOf(std::string_view id);
    const Slot* Find(Key key) const;
    // Asks for the home slot of the key from memory. Safe without the queue's lock.
    void Prefetch(Key key) const { published_.Prefetch(key.Hash()); }
    // The list of a used slot.
    const std::shared_ptr<TOrderList>& ListOf(const Slot* slot) const { return lists_[Position(slot)]; }
    std::shared_ptr<TOrderList>& ListOf(const Slot* slot) { return lists_[Position(slot)]; }
    // The slot of an id that is not held yet, given its list.
    Slot& Insert(std::string_view id, std::shared_ptr<TOrderList> list);
    void Erase(Slot* slot);
    void Clear();
    std::size_t Used() const { return used_; }
    template <class F>
    void ForEachList(F&& visit) const {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].Used()) visit(*lists_[i]);
        }
    }

private:
    std::size_t Position(const Slot* slot) const { return static_cast<std::size_t>(slot - slots_.data()); }
    // The slot of the key's id, or the free one where it would go.
    std::size_t Probe(Key key) const;
    void Rehash(std::size_t size);

    // Large (every order id of the day) and read at random.
    std::vector<Slot, platform::TableAllocator<Slot>> slots_;
    std::vector<std::shared_ptr<TOrderList>> lists_;  // beside the slots, by position
    std::size_t mask_ = 0;                            // slots less one
    std::size_t used_ = 0;
    platform::PublishedTable<Slot> published_;  // for Prefetch
};

// What other parts of the library do when the queue reconciles a state; the
// repository installs those that exist when it makes the queue.
struct TOrderQHooks {
    // Current and the new state name different trader accounts (outside the
    // download): the order's fills follow, and the account it left is rebuilt.
    void (*AccountChanged)(TClassAPI& api, const TOrderItem& current, const TOrderItem& state) = nullptr;
    // A working state replaced an amend-pending one: the account's margin entries follow.
    void (*AmendSettled)(TClassAPI& api, const TOrderItem& current, const TOrderItem& state) = nullptr;
    // The order settled: an amendment or cancellation that waited for it goes out.
    // Runs once the outermost holder has released the queue's lock.
    void (*ReplayPendingAmend)(TClassAPI& api, const std::string& orderID) = nullptr;
    // The outermost holder has just released the queue's lock, before any replay: what
    // it built under the lock for the host may leave now. Failures are reported here.
    void (*LockReleased)(TClassAPI& api) = nullptr;
    // The account's margin entry of the order leaves, or follows the state.
    void (*RemoveMarginOrder)(TClassAPI& api, TTraderAccountItem& account, const TOrderItem& state) = nullptr;
    void (*UpdateMarginOrder)(TClassAPI& api, TTraderAccountItem& account, const TOrderItem& state) = nullptr;
};

class TOrderQ : public TIndexList {
public:
    // `owner` gives the failure lists, the delays and the other queues; it may be null.
    explicit TOrderQ(TClassAPI* owner = nullptr);
    ~TOrderQ() override;

    // Set before the queue is shared.
    TOrderQHooks Hooks;

    std::string GetKey(const TStreamable& item) const override;
    void Lock() override;
    void Unlock() override;
    // Whether the calling thread holds the queue's lock.
    bool HeldByCurrentThread() const { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // The deferred request of the order, if any, is replayed once the outermost holder
    // of the lock has released it (at once when nobody holds it).
    void ReplayPendingAmend(std::string_view id);

    // Reconciles a new state with its order's history and stores it. False: the
    // state was refused and stays the caller's.
    bool Add(std::shared_ptr<TOrderItem> state);
    // Behind the current state of its order.
    void AddHidden(std::shared_ptr<TOrderItem> state);
    // By the id cut to 10 characters and trimmed: the first list of it in queue order.
    std::shared_ptr<TOrderList> FindOrderList(std::string_view id, bool create);
    // In key order; none when the queue already holds a list under that key.
    std::shared_ptr<TOrderList> NewOrderList(std::string_view id);
    int IndexOfOrder(std::string_view id);
    std::shared_ptr<TOrderItem> FindOrder(std::string_view id);
    // The list of the id leaves the queue (its failure entries with it) and is the
    // caller's; none for an unknown id.
    std::shared_ptr<TOrderList> ExtractOrder(std::string_view id);
    int Extract(std::string_view id, ItemPtr* extracted = nullptr) override;
    void IncFillCount(std::string_view id);
    // The margin of the live orders of the trimmed account name.
    double GetOpenOrderMargin(std::string_view account);
    // The unfilled lots of the account's orders in the contract, by their current
    // states: those whose id is not `excludedID` and which are sent,
    // working, balance-cancelled, part-filled, filled, cancel- or amend-pending or
    // filled or part-filled by the host's resend (and queued, with `withQueued`). Buys
    // (side Buy) and sells (any other side) apart; a balance-cancelled order has no
    // lots left. Read from the queue's index by account and contract.
    void WorkingLots(const TTraderAccountItem& account, const TContractItem& contract, std::string_view excludedID,
                     bool withQueued, int64_t& buys, int64_t& sells);
    // A host-numbered state that confirms an order queued under a local id re-keys
    // that order to its own id: the answer is then the local id, else the state's id.
    std::string MatchQueuedOrder(const TOrderItem& state);
    // Re-keys the list in place: it keeps its position and its key in the queue.
    void SetOrderID(TOrderList& list, std::string_view id);
    // OFSeqNumber of the order's current state; 0 for an unknown order.
    int32_t CurrentSequence(std::string_view id);
    std::shared_ptr<TOrderList> ListAt(int index) const;

    // The base list operations, with the id index kept in step.
    int Add(ItemPtr list) override;
    int Remove(const TStreamable* item) override;
    int DeleteByKey(std::string_view key) override;
    void DeleteIndex(int index) override;
    // The failure lists are emptied with the queue.
    void Clear() override;

    // The cache section: the lists of host-numbered orders only.
    void SaveToStream(TStreamWriter& stream) const override;

    // Nine lines: id, status, side, lots, fills, price and the cross references.
    static std::string DumpOrder(const TOrderItem& state);

    // A state the queue has just taken in osHeldOrder holds its contract: a price
    // subscription, an entry in HeldOrderContracts, a place in the contract's held
    // index and its count. Under the queue's lock.
    void TakeHeldOrder(const TOrderItem& state);
    // The order of the id stops being held: what TakeHeldOrder took is given back,
    // once; false when the id holds nothing. Under the queue's lock.
    bool GiveBackHeldOrder(std::string_view id);
    // What the last-trade check reads of a held order without its state.
    struct THeldOrder {
        std::string id;
        TOrderTypes type = otIllegal;
        TPurchase side = TPurchase::Illegal;
        double trigger = 0;
    };
    // The contract's held orders in the order they were taken; none when it has none.
    // Valid under the queue's lock until a held order is taken, changed or given back.
    const std::vector<THeldOrder>* HeldOrdersOf(const TContractItem& contract) const;
    // Which way a held order's trigger fires: at a last trade at or above it (Rise),
    // at or below it (Fall), or never.
    enum class TTriggerWay : uint8_t { Never, Rise, Fall };
    static TTriggerWay TriggerWay(TOrderTypes type, TPurchase side);
    // Whether a last trade at `last` reaches the trigger of any held order of the
    // contract, from two bounds kept per contract: a trade away from every trigger
    // reads no order. Under the queue's lock.
    bool HeldMayTrigger(const TContractItem& contract, double last) const;
    // A held order's new state (an amendment's) gives its index entry its trigger.
    void UpdateHeldOrder(const TOrderItem& state);

    // The contracts that have held orders: one entry per held order entered.
    void AddHeldOrderContract(std::string_view key);
    // One entry of the key; false when there is none.
    bool RemoveHeldOrderContract(std::string_view key);
    bool HasHeldOrderContract(std::string_view key) const;

protected:
    ItemPtr ReadItem(TStreamReader& stream) override;
    void WriteItem(TStreamWriter& stream, const TStreamable& item) const override;

private:
    friend class TOrderList;  // its operations keep the id index's current state in step
    enum class Settled { Stored, Hidden, Refused };
    // The queue's lock for a look-up that changes nothing and builds nothing: the
    // mutex alone, without the holder's bookkeeping, since its release has nothing
    // to run (what an outermost release runs was queued under a hold of its own).
    class TLookUpHold {
    public:
        explicit TLookUpHold(TOrderQ& queue) : queue_(queue) { queue_.TIndexList::Lock(); }
        ~TLookUpHold() { queue_.TIndexList::Unlock(); }
        TLookUpHold(const TLookUpHold&) = delete;
        TLookUpHold& operator=(const TLookUpHold&) = delete;

    private:
        TOrderQ& queue_;
    };
    // The first list of the id in queue order, as the index holds it; null for none.
    const std::shared_ptr<TOrderList>* FirstList(std::string_view key) const;
    std::shared_ptr<TOrderList> FindList(std::string_view key) const;
    void IndexList(std::shared_ptr<TOrderList> list);
    // The index's share of the list, or none when the list is not in the queue.
    std::shared_ptr<TOrderList> UnindexList(const TOrderList& list);
    // The id index's share of the list's current state follows the list.
    void Restate(const TOrderList& list);
    // Every list the id index holds forgets the queue.
    void ReleaseIndexedLists();
    void ForgetTimeouts(const TOrderItem* state);
    // The list's place in the index by account and contract follows its current state.
    void Refile(TOrderList& list);
    void Unfile(TOrderList& list);
    void RekeyTimeouts(const TOrderItem* state, std::string_view id);
    double MarginOf(const TOrderItem& state) const;
    Settled Settle(TOrderList& list, const std::shared_ptr<TOrderItem>& state, TOrderStatus current);
    void RunReplays(std::vector<std::string> ids);

    TClassAPI* const owner_;
    // Guarded by the queue's lock: the lists by id as it stands (one in its slot, any
    // others of that id, only after an in-place re-key onto an id in use, beside it),
    // the holder's depth and the replays due. The slots lie side by side, so a
    // look-up in a large queue reads one of them and then the list it names.
    TOrderIDIndex byID_;
    std::unordered_multimap<std::string, std::shared_ptr<TOrderList>> sameID_;
    int lockDepth_ = 0;
    std::vector<std::string> replaysDue_;
    // The thread that holds the lock, or none; set and cleared by that thread.
    std::atomic<std::thread::id> holder_{};

    // Under the queue's lock: the lists by their current state's account and contract.
    struct AccountContract {
        const TTraderAccountItem* account = nullptr;
        const TContractItem* contract = nullptr;
        bool operator==(const AccountContract&) const = default;
    };
    struct AccountContractHash {
        std::size_t operator()(const AccountContract& key) const noexcept;
    };
    std::unordered_map<AccountContract, std::vector<TOrderList*>, AccountContractHash> byAccountContract_;

    mutable std::mutex heldLock_;
    // The entries of HeldOrderContracts, each key with the number of its entries.
    std::unordered_map<std::string, int> heldOrderContracts_;
    // Under the queue's lock: the held orders by contract, and the contract of each.
    // A contract's held orders with the lowest trigger that fires rising and the
    // highest that fires falling.
    struct THeldSet {
        std::vector<THeldOrder> orders;
        double riseFrom = 0;
        double fallFrom = 0;
        bool anyRise = false;
        bool anyFall = false;
        void Bound();
    };
    std::unordered_map<const TContractItem*, THeldSet> heldByContract_;
    std::unordered_map<std::string, std::shared_ptr<TContractItem>> heldContracts_;
};

// Event 5's OFSeqNumber: the central object's queue, answered through the events'
// look-up hook.
int32_t OrderSequenceOf(std::string_view orderID);

}  // namespace ruvo
