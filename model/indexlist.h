// Keyed item lists, the base of every queue: items kept in key order (or in the
// order they came), found by key, saved and loaded as stream sections.
//
// Items are held by shared ownership: a list keeps one share of each item, and
// "freeing" an item means letting go of the list's share. A second index over the
// same items (a plain TIndexList given a key provider) therefore never frees what
// its owner still holds, and an item that another thread still uses lives on.
//
// Each item's key is computed once, when the item is added, and kept. An item whose
// key fields change must be removed and added again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/errors.h"
#include "model/stream.h"
#include "platform/tablememory.h"

namespace ruvo {

// Misuse of a list: no key rule, an index out of range, a missing item streamer.
RUVO_DECLARE_ERROR(EListError);

// The magic number of a section at stream position 0: 7 with every byte XOR 5A.
inline constexpr int32_t kIndexListMagic = 0x5A5A5A5D;

namespace indexdetail {

struct Entry {
    Entry(std::string k, std::shared_ptr<TStreamable> i) : key(std::move(k)), item(std::move(i)) {}
    std::string key;
    std::shared_ptr<TStreamable> item;
};

// The entries in list order, held in blocks so that an insertion or deletion in the
// middle moves at most one block's worth of pointers; positions are counted through
// a Fenwick tree of the block sizes. Every operation is logarithmic in the number
// of blocks plus linear in one block.
class EntrySequence {
public:
    std::size_t Size() const { return size_; }
    Entry& At(std::size_t index) const;
    // The item of the first entry, kept beside the blocks; none when empty.
    const std::shared_ptr<TStreamable>& FrontItem() const { return front_; }
    void Insert(std::size_t index, std::unique_ptr<Entry> entry);
    void Append(std::unique_ptr<Entry> entry);
    std::unique_ptr<Entry> Erase(std::size_t index);
    Entry* Last() const;
    // Every entry in list order; the sequence is left empty.
    std::vector<std::unique_ptr<Entry>> TakeAll();
    void Assign(std::vector<std::unique_ptr<Entry>> entries);
    // A position as its block and place in the block, with its index in the list.
    struct Cursor {
        std::size_t block = 0, offset = 0, index = 0;
    };
    // The first position whose key does not compare below `key` (keys compared with
    // `direction` applied); the sequence must be in that order.
    Cursor LowerBound(std::string_view key, int direction) const;
    // The entry at the cursor; null at the end.
    Entry* EntryAt(const Cursor& cursor) const;
    // The block that holds the key if any entry does (the first whose last key does
    // not compare below it); the count of blocks when none can.
    std::size_t BlockOf(std::string_view key, int direction) const;
    // A place noted for later: the block, the place in it and the block's stamp, which
    // every change of the block's places renews (a stamp is never given twice), so that
    // a note is checked without reading the block's entries, a line far from the cache in
    // a large list. 0 notes nothing, and so does a block's stamp 0, which a sequence
    // gives once it has given every other one (its look-ups then take the long way).
    using Note = uint64_t;
    Note NoteOf(std::size_t block, std::size_t offset) const;
    // The index of the noted place while its block is unchanged since; Size() if not.
    std::size_t IndexOfNote(Note note) const {
        const uint32_t stamp = static_cast<uint32_t>(note >> 32);
        const std::size_t block = static_cast<std::size_t>(note >> kOffsetBits & kBlockMask);
        const std::size_t offset = static_cast<std::size_t>(note & kOffsetMask);
        const bool there = stamp != 0 && block < blocks_.size() && StampOf(block) == stamp;
        return there ? CountBefore(block) + offset : Size();
    }
    // The index of an entry held in the block, looked for at `offset` first (its place
    // when last seen), which `offset` then holds; Size() when it is not there.
    std::size_t IndexInBlock(const Entry* entry, std::size_t block, std::size_t& offset) const;
    // Stamps up to `last` count as given (never back), so that tests reach the last one.
    void SkipStampsTo(uint32_t last) {
        if (last > lastStamp_) lastStamp_ = last;
    }
    void InsertAt(const Cursor& cursor, std::unique_ptr<Entry> entry);
    template <class F>
    void ForEach(F&& visit) const {
        for (const auto& block : blocks_) {
            for (const auto& entry : block) visit(*entry);
        }
    }

private:
    using Block = std::vector<std::unique_ptr<Entry>>;
    // A note: the stamp in the high half, the block and the place in the low one.
    static constexpr unsigned kOffsetBits = 10;
    static constexpr uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;
    static constexpr uint64_t kBlockMask = (uint64_t{1} << (32 - kOffsetBits)) - 1;
    uint32_t NewStamp() { return lastStamp_ == UINT32_MAX ? 0 : ++lastStamp_; }
    uint32_t StampOf(std::size_t block) const { return stamps_.empty() ? singleStamp_ : stamps_[block]; }
    void Restamp(std::size_t block) { (stamps_.empty() ? singleStamp_ : stamps_[block]) = NewStamp(); }
    void Locate(std::size_t index, std::size_t& block, std::size_t& offset) const;
    std::size_t CountBefore(std::size_t block) const;
    void AddToTree(std::size_t block, int64_t delta);
    void RebuildTree();
    void SplitIfFull(std::size_t block);
    void Refront();

    std::vector<Block> blocks_;
    // The last key of each block, side by side, so that finding the block of a key
    // reads one array instead of following three pointers per step; and a Fenwick tree
    // over the block sizes, 1-based. Both are kept once there is a second block: a
    // single block (an order's states) is its own last key, and every entry's position
    // is its place in it.
    std::vector<std::string> lastKeys_;
    std::vector<int64_t> tree_;
    // One stamp per block, renewed whenever an entry's place in the block changes; kept
    // beside the last keys, and a single block's alone.
    std::vector<uint32_t> stamps_;
    uint32_t singleStamp_ = 0;
    uint32_t lastStamp_ = 0;
    std::size_t size_ = 0;
    void SetSize(std::size_t size) { size_ = size; }
    // A share of the first item: reading the front (an order's current state) then
    // costs no walk through the blocks.
    std::shared_ptr<TStreamable> front_;
};

inline uint32_t HashOfKey(std::string_view key) {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// Open addressing with linear probing, after a slot is freed: whether the occupant of
// slot `next`, whose home slot is `home`, may move back into the hole at `hole`, which
// is so when `home` lies cyclically outside (hole, next]. Moving every such occupant
// up keeps each reachable from its home without a stop at a free slot.
inline bool MayFillHole(std::size_t hole, std::size_t next, std::size_t home) {
    return hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
}

// What a slot keeps beside its item: nothing, unless an index asks for more.
struct NoSlotExtra {
    template <class Ptr>
    static NoSlotExtra Of(const Ptr&) {
        return {};
    }
};

// Items by key: open addressing over a table of a power of two slots, each a key's
// hash, the number of items of that key and one of them, whose key (`KeyOf`: a text,
// or a value that compares equal to exactly its text) is the key, and what `Extra`
// keeps of that item (`Extra::Of`). Some 30 bytes a key without extra, where a
// node-based map took over 70, and a look-up reads one slot before it reads a key's text.
template <class Ptr, auto KeyOf, class Extra = NoSlotExtra>
class OpenKeyIndex {
public:
    struct Slot {
        uint32_t hash = 0;
        uint32_t count = 0;  // more than 1 only where a list holds a key twice
        Ptr first{};         // null: a free slot
        [[no_unique_address]] Extra extra{};
        // Another item of the key stands for it.
        void Repoint(Ptr item) {
            extra = Extra::Of(item);
            first = std::move(item);
        }
    };
    OpenKeyIndex() = default;
    OpenKeyIndex(OpenKeyIndex&& other) noexcept { *this = std::move(other); }
    OpenKeyIndex& operator=(OpenKeyIndex&& other) noexcept {
        if (this != &other) {
            slots_ = std::move(other.slots_);
            used_ = other.used_;
            other.slots_.clear();
            other.used_ = 0;
            Publish();
            other.Publish();
        }
        return *this;
    }
    // The slot of the key; null when no item has it.
    const Slot* Find(std::string_view key) const {
        return FindWhere(HashOfKey(key), [key](const Slot& slot) { return KeyOf(slot.first) == key; });
    }
    Slot* Find(std::string_view key) { return const_cast<Slot*>(std::as_const(*this).Find(key)); }
    // The slot of a key of that hash (HashOfKey) for which `isKey` holds, asked of each
    // slot of the hash in turn; null when none. `isKey` may first ask for what the slot
    // leads to from memory, so that it comes while the key is compared.
    template <class IsKey>
    const Slot* FindWhere(uint32_t hash, IsKey&& isKey) const {
        if (used_ == 0) return nullptr;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.first == nullptr) return nullptr;
            if (slot.hash == hash && isKey(slot)) return &slot;
        }
    }
    // One more item of its key; the first of a key stands for it.
    void Add(Ptr item) {
        const std::string_view key = KeyOf(item);
        Place(std::move(item), key, HashOfKey(key), true);
    }
    // The item under its key's text, unless the key is there already: then nothing
    // changes and the answer is false.
    bool AddUnique(Ptr item, std::string_view key) { return Place(std::move(item), key, HashOfKey(key), false); }
    // The same with the key's hash known (HashOfKey).
    bool AddUnique(Ptr item, std::string_view key, uint32_t hash) { return Place(std::move(item), key, hash, false); }
    void Add(Ptr item, uint32_t hash) {
        const std::string_view key = KeyOf(item);
        Place(std::move(item), key, hash, true);
    }
    // Asks the cache for the slot where a search for the hash starts, ahead of adding
    // or finding its key: a run of additions then waits for one slot at a time no longer.
    void Prefetch(uint32_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)], 1);
    }
    // The same for a reader that does not hold the owner's lock yet, so that the slot
    // comes while it waits for the lock.
    void PrefetchUnlocked(uint32_t hash) const { published_.Prefetch(hash); }
    // Frees the key's slot.
    void Erase(Slot* slot) {
        // The slots behind it that could stand in its place move up, so that no search
        // stops early at the hole.
        const std::size_t mask = slots_.size() - 1;
        std::size_t hole = static_cast<std::size_t>(slot - slots_.data());
        for (std::size_t next = (hole + 1) & mask; slots_[next].first != nullptr; next = (next + 1) & mask) {
            if (MayFillHole(hole, next, slots_[next].hash & mask)) {
                slots_[hole] = std::move(slots_[next]);
                hole = next;
            }
        }
        slots_[hole] = Slot{};
        --used_;
    }
    void Clear() {
        slots_.clear();
        slots_.shrink_to_fit();
        used_ = 0;
        Publish();
    }
    std::size_t Used() const { return used_; }
    // Room for `count` keys in all, so that adding them rehashes nothing.
    void Reserve(std::size_t count) {
        std::size_t size = slots_.empty() ? 16 : slots_.size();
        while (count * 4 > size * 3) size *= 2;
        if (size > slots_.size()) Rehash(size);
    }

private:
    bool Place(Ptr item, std::string_view key, uint32_t hash, bool counted) {
        // At most three quarters full, so that a search ends within a few slots.
        if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
        Slot& slot = slots_[FindIndex(key, hash)];
        if (slot.first != nullptr) {
            if (!counted) return false;
            ++slot.count;
            return true;
        }
        Extra extra = Extra::Of(item);
        slot = Slot{hash, 1, std::move(item), std::move(extra)};
        ++used_;
        return true;
    }
    // The slot of the key, or the free one to take.
    std::size_t FindIndex(std::string_view key, uint32_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].first != nullptr && !(slots_[i].hash == hash && KeyOf(slots_[i].first) == key)) {
            i = (i + 1) & mask;
        }
        return i;
    }
    void Grow() { Rehash(slots_.empty() ? 16 : slots_.size() * 2); }
    void Rehash(std::size_t size) {
        std::vector<Slot, platform::TableAllocator<Slot>> old = std::move(slots_);
        slots_.clear();
        slots_.resize(size);
        const std::size_t mask = slots_.size() - 1;
        for (Slot& slot : old) {
            if (slot.first == nullptr) continue;
            std::size_t i = slot.hash & mask;
            while (slots_[i].first != nullptr) i = (i + 1) & mask;
            slots_[i] = std::move(slot);
        }
        Publish();
    }
    void Publish() { published_.Publish(slots_.data(), slots_.size()); }

    // Large (every key of a big queue) and read at random.
    std::vector<Slot, platform::TableAllocator<Slot>> slots_;
    std::size_t used_ = 0;
    platform::PublishedTable<Slot> published_;  // for PrefetchUnlocked
};

inline const std::string& KeyOfEntry(Entry* const& entry) { return entry->key; }

// A list's slot also keeps its entry's item, and the place where the entry stood when
// a look-up last found it (EntrySequence::Note: believed only while its block has not
// changed, and worked out again once it has), so that a look-up in a large list waits
// for the slot and then for the item alone, rather than also for the entry and the
// block's line that hold the place.
struct EntryAhead {
    const TStreamable* item = nullptr;
    // Noted by readers under a shared lock: read and written as an atomic.
    mutable EntrySequence::Note seen = 0;
    static EntryAhead Of(Entry* const& entry) { return {entry != nullptr ? entry->item.get() : nullptr, 0}; }
};
using KeyIndex = OpenKeyIndex<Entry*, &KeyOfEntry, EntryAhead>;

}  // namespace indexdetail

// The lock of a list's entries. Leaving it exclusively publishes their count, so that
// a count read without the lock is one that a writer left whole (never the empty
// sequence of a re-sort halfway): readers of many threads asking for counts would
// otherwise pass the lock's line between their cores on every call.
class TEntriesMutex {
public:
    explicit TEntriesMutex(const indexdetail::EntrySequence& entries) : entries_(entries) {}
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() {
        count_.store(entries_.Size(), std::memory_order_release);
        mutex_.unlock();
    }
    void lock_shared() { mutex_.lock_shared(); }
    bool try_lock_shared() { return mutex_.try_lock_shared(); }
    void unlock_shared() { mutex_.unlock_shared(); }
    std::size_t Count() const { return count_.load(std::memory_order_acquire); }

private:
    std::shared_mutex mutex_;
    const indexdetail::EntrySequence& entries_;
    std::atomic<std::size_t> count_{0};
};

class TIndexList {
public:
    using ItemPtr = std::shared_ptr<TStreamable>;
    using TKeyProvider = std::function<std::string(const TStreamable& item)>;

    explicit TIndexList(std::string name);                               // Create
    TIndexList(std::string name, const TStreamableClass& itemClass);     // CreateWithClass
    virtual ~TIndexList();
    TIndexList(const TIndexList&) = delete;
    TIndexList& operator=(const TIndexList&) = delete;

    // The name in messages and trace texts.
    virtual std::string Name() const { return name_; }
    const TStreamableClass* ItemClass() const { return itemClass_; }
    // Set before the list is shared with other threads.
    void SetKeyProvider(TKeyProvider provider) { keyProvider_ = std::move(provider); }
    // Whether an item's key (as GetKey gave it when the item was added) is the text,
    // read from the item itself: for a queue whose items never change their key fields
    // once added, so that a look-up by key reads the item it needs anyway and not also
    // its entry. Set before the list is shared with other threads.
    using TItemKeyTest = bool (*)(const TStreamable& item, std::string_view key);
    void SetItemKeyTest(TItemKeyTest test) { itemKeyTest_ = test; }

    bool Sorted() const { return sorted_; }
    // Switching it on sorts the list.
    void SetSorted(bool value);
    int Direction() const { return direction_; }
    // +1 or -1; a change re-sorts a sorted list.
    void SetAscending(bool value);
    bool Loading() const { return loading_; }

    // The lock that callers take around a run of operations (and Clear takes). Each
    // operation is safe on its own in any case. Switch it while no thread is between
    // Lock and Unlock.
    void SetThreadSafe(bool value) { threadSafe_ = value; }
    bool ThreadSafe() const { return threadSafe_; }
    virtual void Lock();
    virtual void Unlock();

    // The key of an item: the key provider's, unless a queue has its own rule. Must
    // not call back into the list.
    virtual std::string GetKey(const TStreamable& item) const;

    // Sorted: inserted in key order; a key already there is refused (the caller keeps
    // the item), logged, and the position of the item there is returned. Unsorted or
    // while loading: appended, and 0 is returned.
    virtual int Add(ItemPtr item);
    // As Add, for many items in a row (a download): a sorted list appends the item
    // and puts its key order back, in one sort of what came since, when an operation
    // next reads positions; a key already there is refused and logged alike. 0, or -1
    // for a refused key.
    int AddInBulk(ItemPtr item);
    // Unsorted lists only: at that position (0 to the count).
    void Insert(int index, ItemPtr item);
    // By identity; the position it had, or -1.
    virtual int Remove(const TStreamable* item);
    // Sorted: binary search; `index` is the position of the key or where it would
    // go. Unsorted: the first item of the key, or the count.
    virtual bool Find(std::string_view key, int& index) const;
    virtual int IndexOf(std::string_view key) const;
    // IndexOf and the item there in one look-up: the hash finds the entry, and only
    // its position is searched; -1 (item null) when the key is not held. The item's
    // first `prefetchBytes` are asked for from memory as soon as its slot is read, so
    // that in a large list they come while its entry and position are worked out.
    int FindItem(std::string_view key, ItemPtr& item, std::size_t prefetchBytes = 0) const;
    // The same, calling `visit` with the item and its position under the list's lock,
    // which keeps the item alive without a share (see VisitItem); the position, or -1
    // without a call.
    template <class Visitor>
    int VisitKey(std::string_view key, std::size_t prefetchBytes, Visitor&& visit) const {
        return VisitKey(key, indexdetail::HashOfKey(key), prefetchBytes, std::forward<Visitor>(visit));
    }
    // The key's hash, its slot asked for from memory at once, before the caller takes
    // its locks (the list's own included): a look-up of a large list then waits for the
    // slot while it waits for them. Safe without any lock.
    uint32_t AskForKey(std::string_view key) const {
        const uint32_t hash = indexdetail::HashOfKey(key);
        byKey_.PrefetchUnlocked(hash);
        return hash;
    }
    // VisitKey with the key's hash as AskForKey gave it.
    template <class Visitor>
    int VisitKey(std::string_view key, uint32_t hash, std::size_t prefetchBytes, Visitor&& visit) const {
        std::shared_lock guard = ReadInOrder();
        const Found found = LookUp(key, hash, prefetchBytes);
        if (found.item != nullptr) visit(*found.item, found.position);
        return found.position;
    }
    // Takes the item of the key out of the list; its position, or -1.
    virtual int Extract(std::string_view key, ItemPtr* extracted = nullptr);
    virtual bool Exists(std::string_view key) const;
    // Hash look-up; none when the key is not there.
    virtual ItemPtr ItemByKey(std::string_view key) const;
    virtual int DeleteByKey(std::string_view key);
    // Throws EListError for a position out of range.
    virtual void DeleteIndex(int index);
    virtual void Clear();
    // Room in the indexes for `count` items in all (a section about to be loaded).
    virtual void Reserve(std::size_t count);
    // The stamps that mark where entries stand count as given up to `last` (never back),
    // so that a test reaches their end without four thousand million changes.
    void SkipPlaceStampsTo(uint32_t last);

    int Count() const;
    // None for a position out of range.
    ItemPtr Items(int index) const;
    std::string KeyAt(int index) const;
    std::vector<ItemPtr> Snapshot() const;
    // Calls `visit` with the item at the position under the list's lock, which keeps it
    // alive without a share (a share's count is a line that every reader writes);
    // false for a position out of range. `visit` must be short (writers wait for it)
    // and must not use the list.
    template <class Visitor>
    bool VisitItem(int index, Visitor&& visit) const {
        std::shared_lock guard = ReadInOrder();
        if (index < 0 || static_cast<std::size_t>(index) >= entries_.Size()) return false;
        visit(index == 0 ? *entries_.FrontItem() : *entries_.At(static_cast<std::size_t>(index)).item);
        return true;
    }
    template <class T>
    std::shared_ptr<T> ItemAs(int index) const {
        return std::dynamic_pointer_cast<T>(Items(index));
    }
    template <class T>
    std::shared_ptr<T> ItemByKeyAs(std::string_view key) const {
        return std::dynamic_pointer_cast<T>(ItemByKey(key));
    }

    // A section: the magic (only at stream position 0), the count, then each item.
    virtual void SaveToStream(TStreamWriter& stream) const;
    // Items that cannot be read are dropped with a trace line and the rest are read
    // on; a bad magic or count throws and leaves the list as it is. `stop`, when
    // given and set, ends the loading early. The answer is empty, or the failure of
    // the first item that broke off inside its bytes (the stream is then out of step;
    // an item skipped whole, EItemSkipped, is no such failure).
    std::string LoadFromStream(TStreamReader& stream, bool clearFirst,
                               const std::atomic<bool>* stop = nullptr);
    // The file is replaced whole or not at all; loading clears the list first.
    void SaveToFile(const std::string& path) const;
    void LoadFromFile(const std::string& path);

protected:
    // Off: no hash index of the keys, for an unsorted list whose items are reached by
    // position (their keys all alike): a look-up by key walks the list. Set before the
    // list holds an item.
    void SetKeyIndexed(bool value) { keyIndexed_ = value; }
    // The first item in list order without the list's lock, for a list whose every
    // change happens under a lock of its owner that the caller holds; an unsorted
    // list's only (a sorted one may have to put its key order back first).
    const ItemPtr& FrontItemUnderOwnersLock() const { return entries_.FrontItem(); }
    // The item streamers of a list without an item class.
    virtual ItemPtr ReadItem(TStreamReader& stream);
    virtual void WriteItem(TStreamWriter& stream, const TStreamable& item) const;
    // The items that a section load read, a run at a time, added in their order as Add
    // adds each; a null item is one that could not be read. `failures[i]` is set for
    // each item not added. A queue whose Add does more while loading overrides it.
    virtual void AddLoaded(std::vector<ItemPtr>& items, std::vector<std::exception_ptr>& failures);
    // While a section loads: the entries appended in their order under one hold of the
    // lock and indexed, the hash index's slots asked for ahead. The vector is emptied.
    void AppendLoaded(std::vector<std::unique_ptr<indexdetail::Entry>>& entries);

private:
    int Compare(std::string_view a, std::string_view b) const;
    bool Searchable() const { return sorted_ && inOrder_; }
    // The lock, with the key order of a sorted list put back first unless a section
    // is loading (which puts it back at its end).
    std::shared_lock<TEntriesMutex> ReadInOrder() const;
    std::unique_lock<TEntriesMutex> WriteInOrder() const;
    // Sorts what was appended out of key order and merges it in (mutex_ held).
    void RestoreOrder() const;
    // Appended (mutex_ held); notes where the key order broke. `indexed`: the hash
    // index has it already.
    void AppendEntry(std::unique_ptr<indexdetail::Entry> entry, bool indexed);
    // The first position of the key, or -1 (mutex_ held).
    int PositionOf(std::string_view key) const;
    // The first entry of the key, its item and its position; nulls and -1 when the key is
    // not held (mutex_ held). Where the hash slot names the entry, its item is read from
    // the slot, not from the entry.
    struct Found {
        const indexdetail::Entry* entry = nullptr;
        const TStreamable* item = nullptr;
        int position = -1;
    };
    Found LookUp(std::string_view key, uint32_t hash, std::size_t prefetchBytes) const;
    Found FoundAt(int position) const;
    // Takes the entry out of the sequence and the hash index (mutex_ held).
    std::unique_ptr<indexdetail::Entry> EraseAt(std::size_t position);
    // The first entry of the key out of the list, under the lock; its position or -1.
    int TakeByKey(std::string_view key, std::unique_ptr<indexdetail::Entry>& removed);
    void IndexEntry(indexdetail::Entry* entry);
    void UnindexEntry(indexdetail::Entry* entry);
    void QuickSort() const;
    void LoadItems(TStreamReader& stream, int32_t count, const std::atomic<bool>* stop, std::string& broken);

    const std::string name_;
    const TStreamableClass* const itemClass_;
    TKeyProvider keyProvider_;
    TItemKeyTest itemKeyTest_ = nullptr;
    std::atomic<bool> sorted_{false};
    std::atomic<int> direction_{1};
    std::atomic<bool> loading_{false};
    std::atomic<bool> threadSafe_{false};
    bool keyIndexed_ = true;
    std::recursive_mutex userLock_;

    mutable TEntriesMutex mutex_{entries_};  // the entries and the hash index
    // Mutable: a reader that needs the key order puts it back (under the unique lock).
    mutable indexdetail::EntrySequence entries_;
    indexdetail::KeyIndex byKey_;
    mutable bool inOrder_ = true;  // the entries are in key order (appends may break it)
    mutable std::size_t orderedPrefix_ = 0;  // while not: the leading entries still in order
};

// The trace line of a key that a list already holds.
void LogDuplicateKey(std::string_view key, std::string_view listName);

// The list's lock (Lock and Unlock) for the length of a scope.
class TListLock {
public:
    explicit TListLock(TIndexList& list) : list_(list) { list_.Lock(); }
    ~TListLock() { list_.Unlock(); }
    TListLock(const TListLock&) = delete;
    TListLock& operator=(const TListLock&) = delete;

private:
    TIndexList& list_;
};

}  // namespace ruvo
