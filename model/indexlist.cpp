#include "model/indexlist.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "model/classapi.h"
#include "model/log.h"
#include "platform/files.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace ruvo {
namespace indexdetail {
namespace {

constexpr std::size_t kMaxBlock = 512;
// Blocks built from a whole list are half full, so that the next insertions into
// them do not split at once.
constexpr std::size_t kBuiltBlock = kMaxBlock / 2;

std::size_t LowBit(std::size_t i) { return i & (~i + 1); }

}  // namespace

void EntrySequence::Locate(std::size_t index, std::size_t& block, std::size_t& offset) const {
    if (tree_.empty()) {
        block = 0;
        offset = index;
        return;
    }
    // Descend the Fenwick tree: the last block whose preceding entries number at most `index`.
    std::size_t position = 0;
    int64_t rest = static_cast<int64_t>(index);
    for (std::size_t step = std::bit_floor(blocks_.size()); step != 0; step >>= 1) {
        const std::size_t next = position + step;
        if (next <= blocks_.size() && tree_[next] <= rest) {
            position = next;
            rest -= tree_[next];
        }
    }
    block = position;
    offset = static_cast<std::size_t>(rest);
}

std::size_t EntrySequence::CountBefore(std::size_t block) const {
    if (tree_.empty()) return block == 0 ? 0 : Size();
    int64_t sum = 0;
    for (std::size_t i = block; i > 0; i -= LowBit(i)) sum += tree_[i];
    return static_cast<std::size_t>(sum);
}

void EntrySequence::AddToTree(std::size_t block, int64_t delta) {
    if (tree_.empty()) return;
    for (std::size_t i = block + 1; i <= blocks_.size(); i += LowBit(i)) tree_[i] += delta;
}

void EntrySequence::RebuildTree() {
    if (blocks_.size() <= 1) {
        tree_.clear();
        return;
    }
    tree_.assign(blocks_.size() + 1, 0);
    for (std::size_t i = 1; i <= blocks_.size(); ++i) {
        tree_[i] += static_cast<int64_t>(blocks_[i - 1].size());
        const std::size_t parent = i + LowBit(i);
        if (parent <= blocks_.size()) tree_[parent] += tree_[i];
    }
}

Entry& EntrySequence::At(std::size_t index) const {
    // Small lists (an order's states) have one block, and the front of any list is in
    // the first: no walk of the tree, whose memory is one more miss.
    if (!blocks_.empty() && index < blocks_.front().size()) return *blocks_.front()[index];
    std::size_t block = 0, offset = 0;
    Locate(index, block, offset);
    return *blocks_[block][offset];
}

Entry* EntrySequence::Last() const { return Size() == 0 ? nullptr : blocks_.back().back().get(); }

void EntrySequence::SplitIfFull(std::size_t block) {
    if (blocks_[block].size() <= kMaxBlock) return;
    if (lastKeys_.empty()) lastKeys_.assign(1, blocks_[block].back()->key);  // the only block so far
    Block& full = blocks_[block];
    const auto middle = full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2);
    Block upper;
    upper.reserve(kMaxBlock + 1);
    upper.assign(std::make_move_iterator(middle), std::make_move_iterator(full.end()));
    full.erase(middle, full.end());
    const auto at = static_cast<std::ptrdiff_t>(block) + 1;
    lastKeys_.insert(lastKeys_.begin() + at, lastKeys_[block]);
    lastKeys_[block] = full.back()->key;
    blocks_.insert(blocks_.begin() + at, std::move(upper));
    // The blocks behind keep their stamps under new numbers, which no note pairs them with.
    if (stamps_.empty()) stamps_.assign(1, singleStamp_);
    stamps_.insert(stamps_.begin() + at, NewStamp());
    RebuildTree();
}

void EntrySequence::Insert(std::size_t index, std::unique_ptr<Entry> entry) {
    if (index >= Size()) {
        Append(std::move(entry));
        return;
    }
    Cursor cursor;
    cursor.index = index;
    Locate(index, cursor.block, cursor.offset);
    InsertAt(cursor, std::move(entry));
}

void EntrySequence::InsertAt(const Cursor& cursor, std::unique_ptr<Entry> entry) {
    if (cursor.index >= Size()) {
        Append(std::move(entry));
        return;
    }
    // Before an entry of the block: the block's last key stays.
    Block& target = blocks_[cursor.block];
    target.insert(target.begin() + static_cast<std::ptrdiff_t>(cursor.offset), std::move(entry));
    Restamp(cursor.block);
    SetSize(Size() + 1);
    AddToTree(cursor.block, 1);
    SplitIfFull(cursor.block);
    if (cursor.index == 0) Refront();
}

void EntrySequence::Refront() { front_ = Size() == 0 ? nullptr : blocks_.front().front()->item; }

Entry* EntrySequence::EntryAt(const Cursor& cursor) const {
    if (cursor.index >= Size() || cursor.block >= blocks_.size()) return nullptr;
    const Block& block = blocks_[cursor.block];
    return cursor.offset < block.size() ? block[cursor.offset].get() : nullptr;
}

void EntrySequence::Append(std::unique_ptr<Entry> entry) {
    if (blocks_.empty() || blocks_.back().size() >= kMaxBlock) {
        // A list's first block grows as it fills, since most lists stay small (an
        // order's states); a list that needs more blocks takes each whole at once.
        Block& added = blocks_.emplace_back();
        if (blocks_.size() > 1) added.reserve(kMaxBlock + 1);
        // An entry added behind the others moves none: only a new block takes a stamp.
        if (blocks_.size() == 1) {
            singleStamp_ = NewStamp();
        } else if (blocks_.size() == 2) {
            // The second block: from here on the blocks' last keys, stamps and tree are kept.
            lastKeys_.assign(1, blocks_.front().back()->key);
            lastKeys_.emplace_back();
            stamps_.assign({singleStamp_, NewStamp()});
            RebuildTree();
        } else {
            lastKeys_.emplace_back();
            stamps_.push_back(NewStamp());
            // The new tree node covers the blocks (i - lowbit(i), i]; all but the new one
            // are already counted in the nodes below it.
            const std::size_t i = blocks_.size();
            tree_.resize(i + 1);
            tree_[i] = static_cast<int64_t>(CountBefore(i - 1) - CountBefore(i - LowBit(i)));
        }
    }
    if (!lastKeys_.empty()) lastKeys_.back() = entry->key;
    blocks_.back().push_back(std::move(entry));
    SetSize(Size() + 1);
    AddToTree(blocks_.size() - 1, 1);
    if (Size() == 1) Refront();
}

std::unique_ptr<Entry> EntrySequence::Erase(std::size_t index) {
    std::size_t block = 0, offset = 0;
    Locate(index, block, offset);
    Block& target = blocks_[block];
    std::unique_ptr<Entry> taken = std::move(target[offset]);
    target.erase(target.begin() + static_cast<std::ptrdiff_t>(offset));
    SetSize(Size() - 1);
    if (target.empty()) {
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(block));
        if (!lastKeys_.empty()) lastKeys_.erase(lastKeys_.begin() + static_cast<std::ptrdiff_t>(block));
        if (!stamps_.empty()) stamps_.erase(stamps_.begin() + static_cast<std::ptrdiff_t>(block));
        if (blocks_.size() <= 1) {
            lastKeys_.clear();
            // The one block left, if any, now stands at 0: its notes name another place.
            singleStamp_ = NewStamp();
            stamps_.clear();
        }
        RebuildTree();
    } else {
        if (offset == target.size() && !lastKeys_.empty()) lastKeys_[block] = target.back()->key;
        AddToTree(block, -1);
        Restamp(block);
    }
    if (index == 0) Refront();
    return taken;
}

std::vector<std::unique_ptr<Entry>> EntrySequence::TakeAll() {
    std::vector<std::unique_ptr<Entry>> all;
    all.reserve(Size());
    for (Block& block : blocks_) {
        for (auto& entry : block) all.push_back(std::move(entry));
    }
    blocks_.clear();
    lastKeys_.clear();
    tree_.clear();
    stamps_.clear();
    singleStamp_ = 0;
    SetSize(0);
    front_.reset();
    return all;
}

void EntrySequence::Assign(std::vector<std::unique_ptr<Entry>> entries) {
    blocks_.clear();
    lastKeys_.clear();
    stamps_.clear();
    SetSize(entries.size());
    const bool severalBlocks = entries.size() > kBuiltBlock;
    for (std::size_t start = 0; start < entries.size(); start += kBuiltBlock) {
        const std::size_t end = std::min(entries.size(), start + kBuiltBlock);
        Block block;
        block.reserve(entries.size() > kBuiltBlock ? kMaxBlock + 1 : end - start);
        for (std::size_t i = start; i < end; ++i) block.push_back(std::move(entries[i]));
        if (severalBlocks) {
            lastKeys_.push_back(block.back()->key);
            stamps_.push_back(NewStamp());
        } else {
            singleStamp_ = NewStamp();
        }
        blocks_.push_back(std::move(block));
    }
    RebuildTree();
    Refront();
}

std::size_t EntrySequence::BlockOf(std::string_view key, int direction) const {
    const auto below = [&](std::string_view last) { return platform::CompareKeys(last, key) * direction < 0; };
    if (lastKeys_.empty()) return blocks_.empty() || below(blocks_.front().back()->key) ? blocks_.size() : 0;
    const auto block = std::partition_point(lastKeys_.begin(), lastKeys_.end(), below);
    return static_cast<std::size_t>(block - lastKeys_.begin());
}

EntrySequence::Cursor EntrySequence::LowerBound(std::string_view key, int direction) const {
    // The first block whose last key is not below the key holds the position.
    Cursor cursor;
    cursor.block = BlockOf(key, direction);
    if (cursor.block == blocks_.size()) {
        cursor.index = Size();
        return cursor;
    }
    const Block& entries = blocks_[cursor.block];
    const auto found = std::partition_point(entries.begin(), entries.end(), [&](const std::unique_ptr<Entry>& entry) {
        return platform::CompareKeys(entry->key, key) * direction < 0;
    });
    cursor.offset = static_cast<std::size_t>(found - entries.begin());
    cursor.index = CountBefore(cursor.block) + cursor.offset;
    return cursor;
}

EntrySequence::Note EntrySequence::NoteOf(std::size_t block, std::size_t offset) const {
    // A place beyond what a note holds is not noted; its look-ups take the long way.
    if (block >= blocks_.size() || block > kBlockMask || offset > kOffsetMask) return 0;
    return uint64_t{StampOf(block)} << 32 | uint64_t{block} << kOffsetBits | offset;
}

std::size_t EntrySequence::IndexInBlock(const Entry* entry, std::size_t block, std::size_t& offset) const {
    if (block >= blocks_.size()) return Size();
    const Block& entries = blocks_[block];
    if (offset < entries.size() && entries[offset].get() == entry) return CountBefore(block) + offset;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        if (entries[at].get() != entry) continue;
        offset = at;
        return CountBefore(block) + at;
    }
    return Size();
}

}  // namespace indexdetail

using indexdetail::Entry;

namespace {

std::size_t IndexWhere(const indexdetail::EntrySequence& entries, std::string_view key) {
    std::size_t index = 0, found = entries.Size();
    entries.ForEach([&](const Entry& entry) {
        if (found == entries.Size() && entry.key == key) found = index;
        ++index;
    });
    return found;
}

// Clears a flag on every way out.
class FlagScope {
public:
    explicit FlagScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace

TIndexList::TIndexList(std::string name) : name_(std::move(name)), itemClass_(nullptr) {}

TIndexList::TIndexList(std::string name, const TStreamableClass& itemClass)
    : name_(std::move(name)), itemClass_(&itemClass) {}

void TIndexList::SkipPlaceStampsTo(uint32_t last) {
    std::unique_lock guard(mutex_);
    entries_.SkipStampsTo(last);
}

TIndexList::~TIndexList() = default;

void TIndexList::Lock() {
    if (threadSafe_) userLock_.lock();
}

void TIndexList::Unlock() {
    if (threadSafe_) userLock_.unlock();
}

int TIndexList::Compare(std::string_view a, std::string_view b) const {
    return platform::CompareKeys(a, b) * direction_;
}

std::string TIndexList::GetKey(const TStreamable& item) const {
    if (!keyProvider_) throw EListError("Key Provider not assigned in list " + Name());
    return keyProvider_(item);
}

void TIndexList::IndexEntry(Entry* entry) {
    if (keyIndexed_) byKey_.Add(entry);
}

// After the entry has left the sequence and before it is destroyed.
void TIndexList::UnindexEntry(Entry* entry) {
    if (!keyIndexed_) return;
    indexdetail::KeyIndex::Slot* slot = byKey_.Find(entry->key);
    if (slot == nullptr) return;
    if (--slot->count == 0) {
        byKey_.Erase(slot);
        return;
    }
    if (slot->first != entry) return;
    // The slot's key text lives in the departing entry: hand it to another of the key.
    const int other = PositionOf(entry->key);
    if (other < 0) {
        byKey_.Erase(slot);
        return;
    }
    slot->Repoint(&entries_.At(static_cast<std::size_t>(other)));
}

int TIndexList::PositionOf(std::string_view key) const {
    if (Searchable()) {
        const auto cursor = entries_.LowerBound(key, direction_);
        const Entry* entry = entries_.EntryAt(cursor);
        return entry != nullptr && entry->key == key ? static_cast<int>(cursor.index) : -1;
    }
    // The hash answers a miss without the walk.
    if (keyIndexed_ && byKey_.Find(key) == nullptr) return -1;
    const std::size_t position = IndexWhere(entries_, key);
    return position < entries_.Size() ? static_cast<int>(position) : -1;
}

namespace {

// An entry in a sort: the first sixteen bytes of its key as two numbers that
// settle most comparisons without reading the key itself.
struct SortRecord {
    uint64_t head = 0, next = 0;
    Entry* entry = nullptr;
    std::size_t place = 0;  // where it was: equal keys keep their order
};

}  // namespace

void LogDuplicateKey(std::string_view key, std::string_view listName) {
    std::string line = "Duplicate String \"";
    line.append(key).append("\" in List ").append(listName);
    LogLine(line);
}

void TIndexList::QuickSort() const {
    // Stable, so that items of equal keys (a loaded list may hold some) keep their order.
    inOrder_ = false;
    orderedPrefix_ = 0;
    RestoreOrder();
}

void TIndexList::RestoreOrder() const {
    if (inOrder_) return;
    std::vector<std::unique_ptr<Entry>> all = entries_.TakeAll();
    const std::size_t from = std::min(orderedPrefix_, all.size());
    const int direction = direction_;
    const auto less = [direction](const Entry& a, const Entry& b) {
        return platform::CompareKeys(a.key, b.key) * direction < 0;
    };
    std::vector<SortRecord> records;
    records.reserve(all.size() - from);
    for (std::size_t i = from; i < all.size(); ++i) {
        const std::string& key = all[i]->key;
        records.push_back(
            SortRecord{platform::KeyOrderWord(key, 0), platform::KeyOrderWord(key, 8), all[i].get(), i});
    }
    std::sort(records.begin(), records.end(), [&](const SortRecord& a, const SortRecord& b) {
        if (a.head != b.head) return (a.head < b.head) == (direction > 0);
        if (a.next != b.next) return (a.next < b.next) == (direction > 0);
        const int order = platform::CompareKeys(a.entry->key, b.entry->key) * direction;
        return order != 0 ? order < 0 : a.place < b.place;
    });
    // The records now give the tail's order: its entries are put in it.
    std::vector<Entry*> tail;
    tail.reserve(records.size());
    for (const SortRecord& record : records) tail.push_back(record.entry);
    for (std::size_t i = from; i < all.size(); ++i) all[i].release();
    for (std::size_t i = 0; i < tail.size(); ++i) all[from + i].reset(tail[i]);
    if (from > 0) {
        std::inplace_merge(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                           [&](const auto& a, const auto& b) { return less(*a, *b); });
    }
    entries_.Assign(std::move(all));
    inOrder_ = true;
    orderedPrefix_ = 0;
}

std::shared_lock<TEntriesMutex> TIndexList::ReadInOrder() const {
    for (;;) {
        std::shared_lock guard(mutex_);
        if (inOrder_ || !sorted_ || loading_) return guard;
        guard.unlock();
        std::unique_lock writer(mutex_);
        RestoreOrder();
    }
}

std::unique_lock<TEntriesMutex> TIndexList::WriteInOrder() const {
    std::unique_lock guard(mutex_);
    if (sorted_ && !loading_) RestoreOrder();
    return guard;
}

void TIndexList::AppendEntry(std::unique_ptr<Entry> entry, bool indexed) {
    if (sorted_ && inOrder_ && entries_.Size() > 0 && Compare(entries_.Last()->key, entry->key) > 0) {
        inOrder_ = false;
        orderedPrefix_ = entries_.Size();
    }
    Entry* added = entry.get();
    entries_.Append(std::move(entry));
    if (!indexed) IndexEntry(added);
}

int TIndexList::Add(ItemPtr item) {
    if (!item) throw EListError("No item to add to list " + Name());
    auto entry = std::make_unique<Entry>(GetKey(*item), std::move(item));
    std::unique_lock guard(mutex_);
    if (loading_ || !sorted_) {
        AppendEntry(std::move(entry), false);
        return 0;
    }
    RestoreOrder();
    const auto cursor = entries_.LowerBound(entry->key, direction_);
    const Entry* there = entries_.EntryAt(cursor);
    if (there != nullptr && there->key == entry->key) {
        guard.unlock();
        LogDuplicateKey(entry->key, Name());
        return static_cast<int>(cursor.index);
    }
    Entry* added = entry.get();
    entries_.InsertAt(cursor, std::move(entry));
    IndexEntry(added);
    return static_cast<int>(cursor.index);
}

int TIndexList::AddInBulk(ItemPtr item) {
    if (!sorted_ || loading_ || !keyIndexed_) {
        Add(std::move(item));
        return 0;
    }
    if (!item) throw EListError("No item to add to list " + Name());
    auto entry = std::make_unique<Entry>(GetKey(*item), std::move(item));
    std::unique_lock guard(mutex_);
    if (!byKey_.AddUnique(entry.get(), entry->key)) {
        guard.unlock();
        LogDuplicateKey(entry->key, Name());
        return -1;
    }
    AppendEntry(std::move(entry), true);
    return 0;
}

void TIndexList::Insert(int index, ItemPtr item) {
    if (!item) throw EListError("No item to add to list " + Name());
    if (sorted_) throw EListError("Cannot insert into the sorted list " + Name());
    auto entry = std::make_unique<Entry>(GetKey(*item), std::move(item));
    std::unique_lock guard(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) > entries_.Size()) {
        throw EListError("List index out of bounds (" + platform::FormatInt(index) + ")");
    }
    Entry* added = entry.get();
    entries_.Insert(static_cast<std::size_t>(index), std::move(entry));
    IndexEntry(added);
}

int TIndexList::Remove(const TStreamable* item) {
    if (item == nullptr) return -1;
    std::string key;
    bool haveKey = false;
    try {
        key = GetKey(*item);
        haveKey = true;
    } catch (...) {
        // No key rule: found by a walk instead.
    }
    std::unique_ptr<Entry> removed;
    std::unique_lock guard = WriteInOrder();
    std::size_t position = entries_.Size();
    if (haveKey && Searchable()) {
        for (std::size_t i = entries_.LowerBound(key, direction_).index;
             i < entries_.Size() && entries_.At(i).key == key; ++i) {
            if (entries_.At(i).item.get() == item) {
                position = i;
                break;
            }
        }
    }
    if (position == entries_.Size()) {
        // Its key may have changed since it was added.
        std::size_t index = 0;
        entries_.ForEach([&](const Entry& entry) {
            if (position == entries_.Size() && entry.item.get() == item) position = index;
            ++index;
        });
    }
    if (position == entries_.Size()) return -1;
    removed = EraseAt(position);
    guard.unlock();
    return static_cast<int>(position);
}

bool TIndexList::Find(std::string_view key, int& index) const {
    std::shared_lock guard = ReadInOrder();
    if (Searchable()) {
        const auto cursor = entries_.LowerBound(key, direction_);
        index = static_cast<int>(cursor.index);
        const Entry* entry = entries_.EntryAt(cursor);
        return entry != nullptr && entry->key == key;
    }
    const std::size_t position = IndexWhere(entries_, key);
    index = static_cast<int>(position);
    return position < entries_.Size();
}

int TIndexList::IndexOf(std::string_view key) const {
    std::shared_lock guard = ReadInOrder();
    return PositionOf(key);
}

TIndexList::Found TIndexList::LookUp(std::string_view key, uint32_t hash, std::size_t prefetchBytes) const {
    if (!keyIndexed_) return FoundAt(PositionOf(key));
    // Once the slot is read, the item is asked for, and the key is compared (on the
    // item, where the list can). The place comes from the slot's note, whose block's
    // stamp tells whether it still holds, so the block's own line is not waited for.
    const auto isKey = [&](const indexdetail::KeyIndex::Slot& at) {
        // Every line the item's first bytes touch, the last one too where they do not
        // start a line.
        const auto bytes = reinterpret_cast<uintptr_t>(at.extra.item);
        if (prefetchBytes != 0) {
            for (uintptr_t line = bytes & ~uintptr_t{63}; line < bytes + prefetchBytes; line += 64) {
                __builtin_prefetch(reinterpret_cast<const void*>(line));
            }
        }
        return itemKeyTest_ != nullptr ? itemKeyTest_(*at.extra.item, key) : at.first->key == key;
    };
    const indexdetail::KeyIndex::Slot* slot = byKey_.FindWhere(hash, isKey);
    if (slot == nullptr) return {};
    // A key held once is the entry the hash names; several of one key, the first.
    if (slot->count == 1) {
        // Readers under a shared lock may note the place at once: the note is atomic.
        std::atomic_ref<indexdetail::EntrySequence::Note> seen(slot->extra.seen);
        std::size_t found = entries_.IndexOfNote(seen.load(std::memory_order_relaxed));
        // Moved since: its block is the key's, found among the blocks' last keys.
        if (found == entries_.Size() && Searchable()) {
            const std::size_t block = entries_.BlockOf(key, direction_);
            std::size_t offset = 0;
            found = entries_.IndexInBlock(slot->first, block, offset);
            if (found < entries_.Size()) seen.store(entries_.NoteOf(block, offset), std::memory_order_relaxed);
        }
        if (found < entries_.Size()) return {slot->first, slot->extra.item, static_cast<int>(found)};
    }
    return FoundAt(PositionOf(key));
}

TIndexList::Found TIndexList::FoundAt(int position) const {
    if (position < 0) return {};
    const Entry& entry = entries_.At(static_cast<std::size_t>(position));
    return {&entry, entry.item.get(), position};
}

int TIndexList::FindItem(std::string_view key, ItemPtr& item, std::size_t prefetchBytes) const {
    item.reset();
    std::shared_lock guard = ReadInOrder();
    const Found found = LookUp(key, indexdetail::HashOfKey(key), prefetchBytes);
    if (found.entry != nullptr) item = found.entry->item;
    return found.position;
}

bool TIndexList::Exists(std::string_view key) const {
    std::shared_lock guard(mutex_);
    return keyIndexed_ ? byKey_.Find(key) != nullptr : PositionOf(key) >= 0;
}

TIndexList::ItemPtr TIndexList::ItemByKey(std::string_view key) const {
    if (keyIndexed_) {
        std::shared_lock guard(mutex_);
        const indexdetail::KeyIndex::Slot* slot = byKey_.Find(key);
        if (slot == nullptr) return nullptr;
        if (slot->count == 1) return slot->first->item;
    }
    // Several items of the key: the first in list order.
    std::shared_lock guard = ReadInOrder();
    const int position = PositionOf(key);
    return position >= 0 ? entries_.At(static_cast<std::size_t>(position)).item : nullptr;
}

std::unique_ptr<Entry> TIndexList::EraseAt(std::size_t position) {
    std::unique_ptr<Entry> removed = entries_.Erase(position);
    UnindexEntry(removed.get());
    return removed;
}

int TIndexList::TakeByKey(std::string_view key, std::unique_ptr<Entry>& removed) {
    std::unique_lock guard = WriteInOrder();
    const int position = PositionOf(key);
    if (position >= 0) removed = EraseAt(static_cast<std::size_t>(position));
    return position;
}

int TIndexList::Extract(std::string_view key, ItemPtr* extracted) {
    std::unique_ptr<Entry> removed;
    const int position = TakeByKey(key, removed);
    if (removed && extracted != nullptr) *extracted = std::move(removed->item);
    return position;
}

int TIndexList::DeleteByKey(std::string_view key) {
    std::unique_ptr<Entry> removed;  // the list's share goes with it, outside the lock
    return TakeByKey(key, removed);
}

void TIndexList::DeleteIndex(int index) {
    std::unique_ptr<Entry> removed;
    std::unique_lock guard = WriteInOrder();
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.Size()) {
        throw EListError("List index out of bounds (" + platform::FormatInt(index) + ")");
    }
    removed = EraseAt(static_cast<std::size_t>(index));
}

void TIndexList::Clear() {
    std::vector<std::unique_ptr<Entry>> all;
    Lock();
    try {
        {
            std::unique_lock guard(mutex_);
            all = entries_.TakeAll();
            byKey_.Clear();
            inOrder_ = true;
            orderedPrefix_ = 0;
        }
        // The list's shares go from the last item to the first, outside the lock.
        while (!all.empty()) all.pop_back();
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

void TIndexList::Reserve(std::size_t count) {
    std::unique_lock guard(mutex_);
    if (keyIndexed_) byKey_.Reserve(count);
}

int TIndexList::Count() const { return static_cast<int>(mutex_.Count()); }

TIndexList::ItemPtr TIndexList::Items(int index) const {
    std::shared_lock guard = ReadInOrder();
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.Size()) return nullptr;
    if (index == 0) return entries_.FrontItem();
    return entries_.At(static_cast<std::size_t>(index)).item;
}

std::string TIndexList::KeyAt(int index) const {
    std::shared_lock guard = ReadInOrder();
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.Size()) return {};
    return entries_.At(static_cast<std::size_t>(index)).key;
}

std::vector<TIndexList::ItemPtr> TIndexList::Snapshot() const {
    std::shared_lock guard = ReadInOrder();
    std::vector<ItemPtr> items;
    items.reserve(entries_.Size());
    entries_.ForEach([&](const Entry& entry) { items.push_back(entry.item); });
    return items;
}

void TIndexList::SetSorted(bool value) {
    std::unique_lock guard(mutex_);
    const bool was = sorted_.exchange(value);
    if (!value || entries_.Size() == 0) return;
    // A list kept sorted needs only what came out of order since (a bulk) put in.
    if (was && !loading_) {
        RestoreOrder();
    } else {
        QuickSort();
    }
}

void TIndexList::SetAscending(bool value) {
    std::unique_lock guard(mutex_);
    const int direction = value ? 1 : -1;
    if (direction == direction_) return;
    direction_ = direction;
    if (sorted_ && entries_.Size() > 0) QuickSort();
}

TIndexList::ItemPtr TIndexList::ReadItem(TStreamReader&) {
    throw EListError("TIndexList.ReadItem should be overridden");
}

void TIndexList::WriteItem(TStreamWriter&, const TStreamable&) const {
    throw EListError("TIndexList.WriteItem should be overridden");
}

void TIndexList::SaveToStream(TStreamWriter& stream) const {
    const std::string method = "SaveToStream: " + Name();
    AddTrace(dkStart, method, "");
    const std::vector<ItemPtr> items = Snapshot();
    if (stream.Position() == 0) StreamWriteVarInt(stream, kIndexListMagic);
    StreamWriteVarInt(stream, static_cast<int32_t>(items.size()));
    for (const ItemPtr& item : items) {
        if (itemClass_ != nullptr) {
            WriteProperties(*item, GetSortedPropList(*itemClass_), stream);
            item->SaveExtra(stream);
        } else {
            WriteItem(stream, *item);
        }
    }
    AddTrace(dkExit, method, "");
}

std::string TIndexList::LoadFromStream(TStreamReader& stream, bool clearFirst, const std::atomic<bool>* stop) {
    const std::string method = "LoadFromStream: " + Name();
    AddTrace(dkStart, method, "");
    std::string broken;
    {
        FlagScope loading(loading_);
        if (clearFirst) Clear();
        if (stream.Position() == 0) {
            const int32_t magic = StreamReadVarInt(stream);
            if ((magic ^ 0x5A5A5A5A) != 7) throw EStreamError("Invalid IndexList Stream Version");
        }
        const int32_t count = StreamReadVarInt(stream);
        LoadItems(stream, count, stop, broken);
        // A section written in another key order is put in ours, so that searches hold.
        std::unique_lock guard(mutex_);
        if (sorted_) RestoreOrder();
    }
    AddTrace(dkExit, method, "");
    return broken;
}

namespace {

// The first failure that left the stream out of step.
void NoteBroken(std::string& broken, const std::exception_ptr& failure) {
    if (!broken.empty()) return;
    try {
        std::rethrow_exception(failure);
    } catch (const EItemSkipped&) {
    } catch (const std::exception& error) {
        broken = error.what();
        if (broken.empty()) broken = "Unreadable item";
    } catch (...) {
        broken = "Unreadable item";
    }
}

// The items of a section read one after the other, added together.
struct LoadedRun {
    std::vector<TIndexList::ItemPtr> items;
    std::vector<std::exception_ptr> failures;
    int32_t first = 0;  // the items still to read at the run's first
};
constexpr std::size_t kLoadedRun = 32;
constexpr int32_t kAddBesideFrom = 4096;

// Adds runs on a thread of its own, in the order handed over. The runs wait in a ring
// of a few slots made once: the reader swaps its run for the slot's, which gives it
// back an empty one with its room kept, and nothing is allocated or freed on the way
// (a chunk freed on the other thread would take the reader's heap lock).
class RunAdder {
public:
    template <class Add>
    explicit RunAdder(Add add) : owner_(ItemOwner), ring_(kSlots) {
        thread_ = std::thread([this, add]() mutable {
            platform::SetCurrentThreadName("ruvo list adds");
            // The items' references resolve as they do for the reader.
            ItemOwner = owner_;
            std::unique_lock guard(mutex_);
            for (;;) {
                if (used_ == 0 && !finishing_) {
                    adderAsleep_ = true;
                    runHanded_.wait(guard, [&] { return used_ > 0 || finishing_; });
                    adderAsleep_ = false;
                }
                if (used_ == 0) break;
                // The slot stays taken while it is added: the reader fills others.
                LoadedRun& run = ring_[first_];
                guard.unlock();
                // What fails here fails the load, as it would on the reader's thread:
                // the runs after it are not added.
                if (!failure_) {
                    try {
                        add(run);
                    } catch (...) {
                        failure_ = std::current_exception();
                    }
                }
                run.items.clear();
                run.failures.clear();
                guard.lock();
                first_ = (first_ + 1) % kSlots;
                --used_;
                if (readerAsleep_) roomMade_.notify_one();
            }
        });
    }
    ~RunAdder() { Join(); }
    RunAdder(const RunAdder&) = delete;
    RunAdder& operator=(const RunAdder&) = delete;

    // `run` is left empty, its room reserved.
    void Hand(LoadedRun& run) {
        std::unique_lock guard(mutex_);
        if (used_ == kSlots) {
            readerAsleep_ = true;
            roomMade_.wait(guard, [&] { return used_ < kSlots; });
            readerAsleep_ = false;
        }
        std::swap(ring_[(first_ + used_) % kSlots], run);
        ++used_;
        // A wake-up is a system call: only for an adder asleep, and not before a few
        // runs wait, so that it wakes for more than one.
        const bool wake = adderAsleep_ && used_ >= kWakeAt;
        guard.unlock();
        if (wake) runHanded_.notify_one();
        run.items.reserve(kLoadedRun);
        run.failures.reserve(kLoadedRun);
    }

    // Once every run handed over is added; throws what an addition threw.
    void Finish() {
        Join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void Join() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard guard(mutex_);
            finishing_ = true;
        }
        runHanded_.notify_one();
        thread_.join();
    }

    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kWakeAt = 16;
    TClassAPI* const owner_;
    std::mutex mutex_;
    std::condition_variable runHanded_;  // for the adder
    std::condition_variable roomMade_;   // for the reader
    bool adderAsleep_ = false;
    bool readerAsleep_ = false;
    std::vector<LoadedRun> ring_;
    std::size_t first_ = 0, used_ = 0;  // the oldest run's slot, the slots taken
    bool finishing_ = false;
    std::exception_ptr failure_;  // the adder's own until it is joined
    std::thread thread_;
};

}  // namespace

void TIndexList::LoadItems(TStreamReader& stream, int32_t count, const std::atomic<bool>* stop,
                           std::string& broken) {
    if (itemClass_ == nullptr) {
        for (int32_t left = count; left > 0; --left) {
            if (stop != nullptr && *stop) break;
            try {
                if (ItemPtr item = ReadItem(stream)) Add(std::move(item));
            } catch (...) {
                NoteBroken(broken, std::current_exception());
                // Past the end every further item fails alike.
                if (stream.Remaining() == 0) break;
            }
        }
        return;
    }
    const TPropList& props = GetSortedPropList(*itemClass_);
    // Every item takes at least a byte: a count beyond the bytes left is damage, not
    // a section, and would only make work and trace lines without end.
    if (count > 0 && props.MinimumBytes() > 0 && static_cast<std::size_t>(count) > stream.Remaining()) {
        throw EStreamError(kUnexpectedEndOfStream);
    }
    // Room for as many as the bytes left can hold, made once.
    if (count > 0) {
        const std::size_t fit = stream.Remaining() / std::max<std::size_t>(props.MinimumBytes(), 1);
        Reserve(static_cast<std::size_t>(Count()) + std::min(static_cast<std::size_t>(count), fit));
    }
    // Read a run of items, then added together: the additions of a run share their
    // takings of the locks, and each finds its index slots already asked for.
    const auto addRun = [&](LoadedRun& run) {
        AddLoaded(run.items, run.failures);
        for (std::size_t i = 0; i < run.items.size(); ++i) {
            if (!run.failures[i]) continue;
            NoteBroken(broken, run.failures[i]);
            LogLine("unable to add " + std::string(itemClass_->name) + " " +
                    platform::FormatInt(run.first - static_cast<int32_t>(i)));
        }
        run.items.clear();
        run.failures.clear();
    };
    // A long section is added on a thread beside the one that decodes it, run by run
    // in the order read: the additions take nearly as long as the decoding.
    std::optional<RunAdder> adder;
    if (count >= kAddBesideFrom) {
        try {
            adder.emplace(addRun);
        } catch (const std::system_error&) {
            adder.reset();  // no thread to be had: added here
        }
    }
    LoadedRun run;
    run.items.reserve(kLoadedRun);
    run.failures.reserve(kLoadedRun);
    for (int32_t left = count; left > 0; --left) {
        if (stop != nullptr && *stop) break;
        if (run.items.empty()) run.first = left;
        ItemPtr item;
        std::exception_ptr failure;
        try {
            item = itemClass_->createShared();
            if (&item->Class() == itemClass_) {
                item->LoadWhole(stream);
            } else {
                ReadProperties(*item, props, stream);
                item->LoadExtra(stream);
            }
        } catch (...) {
            item.reset();
            failure = std::current_exception();
        }
        run.items.push_back(std::move(item));
        run.failures.push_back(std::move(failure));
        if (run.items.size() == kLoadedRun) adder ? adder->Hand(run) : addRun(run);
    }
    if (!run.items.empty()) adder ? adder->Hand(run) : addRun(run);
    // Every run handed over is added before the section counts as loaded.
    if (adder) adder->Finish();
}

void TIndexList::AddLoaded(std::vector<ItemPtr>& items, std::vector<std::exception_ptr>& failures) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i]) continue;
        try {
            Add(std::move(items[i]));
        } catch (...) {
            failures[i] = std::current_exception();
        }
    }
}

void TIndexList::AppendLoaded(std::vector<std::unique_ptr<Entry>>& entries) {
    std::vector<uint32_t> hashes;
    hashes.reserve(entries.size());
    for (const auto& entry : entries) hashes.push_back(indexdetail::HashOfKey(entry->key));
    std::unique_lock guard(mutex_);
    if (keyIndexed_) {
        byKey_.Reserve(byKey_.Used() + entries.size());
        for (const uint32_t hash : hashes) byKey_.Prefetch(hash);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry* added = entries[i].get();
        AppendEntry(std::move(entries[i]), true);
        if (keyIndexed_) byKey_.Add(added, hashes[i]);
    }
    guard.unlock();
    entries.clear();
}

void TIndexList::SaveToFile(const std::string& path) const {
    TStreamWriter writer;
    SaveToStream(writer);
    if (!platform::WriteFileAtomically(path, writer.Data())) throw EInOutError("Cannot write " + path);
}

void TIndexList::LoadFromFile(const std::string& path) {
    std::string content;
    if (!platform::ReadWholeFile(path, content)) throw EInOutError("Cannot open " + path);
    TStreamReader reader(content);
    LoadFromStream(reader, true);
}

}  // namespace ruvo
