/*
 * Keeps fills in a sorted list and beside it in two indexes, by contract and account and by order
 * id, so that the fills of a position or an order are found without walking the list. A fill
 * enters through Add or Replace, which index it once the list has taken it, and leaves through
 * overrides that undo both under one list lock. The indexes find a fill by its own contract,
 * account name, order id and key, so MoveOrderFills takes it out before it changes the account and
 * puts it back afterwards.
 */
#include "model/fill.h"

#include <algorithm>
#include <mutex>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/positions.h"
#include "model/propfields.h"
#include "platform/blockpool.h"
#include "platform/nodestructor.h"
#include "platform/tablememory.h"
#include "platform/text.h"

namespace ruvo {

namespace {

// A fill with its share's count (the count, its weak count and its table pointer),
// in blocks of 16 bytes' alignment: wherever one starts in its line, it ends within
// the fifth, as a fill starting a line would.
constexpr std::size_t kFillBlock = (sizeof(TFill) + 2 * sizeof(void*) + 15) / 16 * 16;
// A block aligned to 16 bytes starts at most 48 bytes into a line, so it may take 272 bytes: 48 +
// 272 = 320, five lines of 64.
static_assert(kFillBlock + 64 - 16 <= 5 * 64, "a fill with its count in at most five lines");

platform::BlockPool& FillBlocks() {
    static platform::NoDestructor<platform::BlockPool> blocks(kFillBlock, platform::kHugePageBytes);
    return *blocks;
}

}  // namespace

std::shared_ptr<TFill> TFill::MakeShared() {
    // allocate_shared rebinds the allocator to its own type, which holds the fill and its counts
    // and is larger than a TFill: kFillBlock is the room for that type.
    return std::allocate_shared<TFill>(platform::PooledAllocator<TFill, kFillBlock, &FillBlocks>());
}

std::size_t TFill::PooledFills() { return FillBlocks().InUse(); }

std::size_t TFill::PooledFillBytes() { return FillBlocks().InUse() * kFillBlock; }

void TFill::ReleasePooledFills() { FillBlocks().Release(); }

const TPropList& TFill::PublishedProperties() {
    // The account name goes through its getter and setter for the lock and the look-up. The
    // contract is not listed, as SaveExtra and LoadExtra carry it.
    static const TPropList list{
        Property<&TFill::AccountName, &TFill::SetAccountName>("AccountName"),
        Field<&TFill::BuySell>("BuySell"),
        CompactTextField<&TFill::DateFilled>("DateFilled"),
        CompactTextField<&TFill::DateHostReceived>("DateHostReceived"),
        CompactTextField<&TFill::ExchangeFillID>("ExchangeFillID"),
        CompactTextField<&TFill::ExchangeOrderID>("ExchangeOrderID"),
        CompactTextField<&TFill::ExchangeRawPrice>("ExchangeRawPrice"),
        CompactTextField<&TFill::ExecutionID>("ExecutionID"),
        CompactTextField<&TFill::FillID>("FillID"),
        Field<&TFill::FillType>("FillType"),
        Field<&TFill::IsSODFill>("IsSODFill"),
        Field<&TFill::Lots>("Lots"),
        CompactTextField<&TFill::OrderID>("OrderID"),
        Field<&TFill::Price>("Price"),
        Field<&TFill::Status>("Status"),
        CompactTextField<&TFill::TimeFilled>("TimeFilled"),
        CompactTextField<&TFill::TimeHostReceived>("TimeHostReceived"),
        CompactTextField<&TFill::UserName>("UserName"),
    };
    return list;
}

std::string TFill::AccountName() const {
    std::lock_guard guard(accountLock_);
    // Copied while the lock is held: the view would point into a text that a change of account may
    // free.
    return std::string(AccountNameInQueue());
}

std::string_view TFill::AccountNameInQueue() const {
    if (account_) return account_->TraderAccount;
    return receivedAccount_ ? std::string_view(*receivedAccount_) : std::string_view();
}

void TFill::SetAccountName(std::string value) {
    const std::string name(platform::Trim(value));
    TClassAPI* api = API();
    // Looked up before the fill's lock is taken, so that the lock covers only the two assignments
    // below.
    std::shared_ptr<TTraderAccountItem> account =
        api != nullptr && api->TraderAccountQ ? api->TraderAccountQ->FindAccount(name) : nullptr;
    // A known account's name is its own: the received one is kept only without it.
    std::unique_ptr<std::string> received = account ? nullptr : std::make_unique<std::string>(name);
    std::lock_guard guard(accountLock_);
    receivedAccount_ = std::move(received);
    account_ = std::move(account);
}

std::shared_ptr<TTraderAccountItem> TFill::TraderAccount() const {
    std::lock_guard guard(accountLock_);
    return account_;
}

void TFill::SetTraderAccount(std::shared_ptr<TTraderAccountItem> account) {
    // Declared before the guard, so that the old name is freed after the lock is released.
    std::unique_ptr<std::string> previous;
    std::lock_guard guard(accountLock_);
    // With no account given and none held, the received name stays as it is.
    if (account) {
        previous = std::move(receivedAccount_);
    } else if (account_) {
        // Without an account the fill keeps the name of the one it had.
        receivedAccount_ = std::make_unique<std::string>(account_->TraderAccount);
    }
    account_ = std::move(account);
}

void TFill::SaveExtra(TStreamWriter& stream) const {
    if (Contract) {
        WriteContractRef(stream, *Contract);
    } else {
        // LoadExtra reads a reference for every fill, so one without a contract still writes its
        // place, with empty texts.
        WriteCommodityRef(stream, "", "");
        StreamWriteText(stream, "");
    }
}

void TFill::LoadExtra(TStreamReader& stream) {
    std::shared_ptr<TContractItem> contract = ReadContractRef(stream);
    // Thrown once the reference is read, so the stream stands at the next item. NoteBroken passes
    // over this exception type, and the load goes on without being reported as broken.
    if (!contract) throw EItemSkipped("Contract of fill " + FillID + " is not known");
    Contract = std::move(contract);
    // Needs the properties read before it. The list adds the fill only later, so its QueueSequence
    // is still 0 here.
    ApplyFill(*this);
}

namespace {

// KeyOf's answer, read in place: a queued fill keeps its id and type.
bool FillHasKey(const TStreamable& item, std::string_view key) {
    const auto& fill = static_cast<const TFill&>(item);
    const std::string_view id = fill.FillID;
    if (fill.FillType != fltpNETTED && fill.FillType != fltpRETAINED) return key == id;
    // Must agree with KeyOf: a netted fill of id 77 answers to character 255 and 77, not to 77
    // alone. The size test comes first, so front() never meets an empty key.
    return key.size() == id.size() + 1 && key.front() == '\xFF' && key.substr(1) == id;
}

}  // namespace

TFillQ::TFillQ() : TIndexList("Fill", ClassOf<TFill>()) {
    SetSorted(true);
    // Turns the comparison round, which puts the greatest key at index 0; FillsOf relies on this
    // when it reads its buckets backwards.
    SetAscending(false);
    SetThreadSafe(true);
    SetItemKeyTest(&FillHasKey);
}

// Built from the id and the type, so neither may change while the fill is queued: the list and the
// indexes would search for it in the wrong place.
std::string TFillQ::KeyOf(const TFill& fill) {
    if (fill.FillType != fltpNETTED && fill.FillType != fltpRETAINED) return fill.FillID;
    std::string key;
    key.reserve(fill.FillID.size() + 1);
    key += '\xFF';
    key += fill.FillID;
    return key;
}

std::string TFillQ::GetKey(const TStreamable& item) const { return KeyOf(static_cast<const TFill&>(item)); }

int TFillQ::Add(ItemPtr item) {
    if (!item) throw EListError("No item to add to list " + Name());
    auto& fill = static_cast<TFill&>(*item);
    TListLock guard(*this);
    if (TContractItem* contract = fill.Contract.get(); contract != nullptr && contract->GetPrice(5).Blank != 0) {
        // The first price is set once, the last one by each fill that comes this way.
        if (!contract->FirstFillPriceEntered) {
            contract->FirstFillPrice = fill.Price;
            contract->FirstFillPriceEntered = true;
        }
        contract->LastFillPrice = fill.Price;
        contract->LastFillPriceEntered = true;
    }
    std::shared_ptr<TFill> shared = std::static_pointer_cast<TFill>(item);
    const int index = TIndexList::Add(std::move(item));
    // The base returns the place of the new fill or of the one already held, and comparing the
    // pointers tells which. While loading it appends without a duplicate check and returns 0, so
    // that place says nothing and the fill counts as added.
    if (Loading() || Items(index) == shared) {
        // fetch_add gives the count before the addition, so the first fill gets 1 and 0 stays the
        // mark of one not queued.
        fill.sequence_.store(sequence_.fetch_add(1) + 1, std::memory_order_release);
        IndexFill(shared);
    }
    return index;
}

int TFillQ::Replace(const std::shared_ptr<TFill>& held, std::shared_ptr<TFill> replacement) {
    if (!held || !replacement) throw EListError("No fill to replace in list " + Name());
    TListLock guard(*this);
    // The held fill goes first, as the list would refuse the new one as a duplicate. The base
    // methods are called by name: this class's Add would give a new count and set the contract's
    // price marks again.
    if (TIndexList::Remove(held.get()) < 0) throw EListError("The fill to replace is not in list " + Name());
    UnindexFill(held.get());
    // Set before the fill enters the list, so that no reader finds it there without its count.
    replacement->sequence_.store(held->QueueSequence(), std::memory_order_release);
    const int index = TIndexList::Add(replacement);
    IndexFill(replacement);
    return index;
}

std::size_t TFillQ::PositionHash::operator()(const PositionKey& key) const noexcept {
    return std::hash<std::string>()(key.account) * 31 + std::hash<const void*>()(key.contract);
}

namespace {

// Whether a's key comes before b's in the queue's reverse order (least first).
bool KeyBefore(const std::string& a, const std::string& b) { return platform::CompareKeys(a, b) < 0; }

}  // namespace

void TFillQ::IndexFill(const std::shared_ptr<TFill>& fill) {
    Bucket& bucket = byPosition_[PositionKey{fill->Contract.get(), fill->AccountName()}];
    const std::string key = KeyOf(*fill);
    // Fills mostly come in rising keys: the last place is tried first. A fill of a
    // key held already goes before those of its key, as it follows them in the queue.
    auto at = bucket.end();
    // With keys A and C held, D goes to the end without a search. Another C goes to the place of
    // the first C, giving A, new C, old C, which FillsOf returns as old C, new C, A.
    if (!bucket.empty() && !KeyBefore(KeyOf(*bucket.back()), key)) {
        at = std::partition_point(bucket.begin(), bucket.end(),
                                  [&key](const std::shared_ptr<TFill>& held) { return KeyBefore(KeyOf(*held), key); });
    }
    bucket.insert(at, fill);
    byOrder_[std::string(platform::Trim(fill->OrderID))].push_back(fill);
}

// Call it while the fill still has the values it was indexed under, since they lead to its bucket
// and its order.
void TFillQ::UnindexFill(const TFill* fill) {
    if (fill == nullptr) return;
    if (const auto found = byPosition_.find(PositionKey{fill->Contract.get(), fill->AccountName()});
        found != byPosition_.end()) {
        Bucket& bucket = found->second;
        const std::string key = KeyOf(*fill);
        auto it = std::partition_point(bucket.begin(), bucket.end(),
                                       [&key](const std::shared_ptr<TFill>& held) { return KeyBefore(KeyOf(*held), key); });
        while (it != bucket.end() && it->get() != fill && KeyOf(**it) == key) ++it;
        if (it != bucket.end() && it->get() == fill) bucket.erase(it);
        if (bucket.empty()) byPosition_.erase(found);
    }
    // The order index goes last: its share can be the one that keeps the fill alive while OrderID
    // is read, and the fill is not touched once that share is erased.
    if (const auto found = byOrder_.find(std::string(platform::Trim(fill->OrderID))); found != byOrder_.end()) {
        auto& fills = found->second;
        const auto it = std::find_if(fills.begin(), fills.end(),
                                     [fill](const std::shared_ptr<TFill>& held) { return held.get() == fill; });
        if (it != fills.end()) fills.erase(it);
        if (fills.empty()) byOrder_.erase(found);
    }
}

uint64_t TFillQ::FillsOf(const TContractItem* contract, std::string_view account,
                         std::vector<std::shared_ptr<TFill>>& out) {
    out.clear();
    TListLock guard(*this);
    if (const auto found = byPosition_.find(PositionKey{contract, std::string(platform::Trim(account))});
        found != byPosition_.end()) {
        out.assign(found->second.rbegin(), found->second.rend());
    }
    // Read under the same lock as the fills, so a fill added later has a count above the one
    // returned.
    return Sequence();
}

int TFillQ::MoveOrderFills(std::string_view orderID, const std::shared_ptr<TTraderAccountItem>& account,
                           std::string_view name) {
    TListLock guard(*this);
    std::vector<std::shared_ptr<TFill>> fills;
    if (const auto found = byOrder_.find(std::string(platform::Trim(orderID))); found != byOrder_.end()) {
        // A copy, because unindexing and indexing change this very vector and may remove it from
        // the map.
        fills = found->second;
    }
    for (const std::shared_ptr<TFill>& fill : fills) {
        // The bucket is found by the old account name, so this precedes the change. When two fills
        // move from A to B, the second to leave also removes A's empty bucket.
        UnindexFill(fill.get());
        if (account) {
            fill->SetTraderAccount(account);
        } else {
            // Looks the name up again, so the fill gets the account if it is known by now.
            fill->SetAccountName(std::string(name));
        }
        IndexFill(fill);
    }
    return static_cast<int>(fills.size());
}

int TFillQ::Remove(const TStreamable* item) {
    TListLock guard(*this);
    const int index = TIndexList::Remove(item);
    // The list's share may be gone by now; those in the indexes keep the fill alive while it is
    // read here.
    if (index >= 0) UnindexFill(static_cast<const TFill*>(item));
    return index;
}

int TFillQ::Extract(std::string_view key, ItemPtr* extracted) {
    TListLock guard(*this);
    ItemPtr item;
    const int index = TIndexList::Extract(key, &item);
    if (item) UnindexFill(static_cast<const TFill*>(item.get()));
    // On a miss this sets the caller's pointer to null.
    if (extracted != nullptr) *extracted = std::move(item);
    return index;
}

int TFillQ::DeleteByKey(std::string_view key) {
    ItemPtr item;
    // Goes through Extract to keep the indexes in step; the local share lets go of the fill after
    // the list lock is released.
    return Extract(key, &item);
}

void TFillQ::DeleteIndex(int index) {
    TListLock guard(*this);
    // Taken before the deletion, after which the index names another fill. Out of range it is
    // null, and the base throws before anything is unindexed.
    const ItemPtr item = Items(index);
    TIndexList::DeleteIndex(index);
    UnindexFill(static_cast<const TFill*>(item.get()));
}

void TFillQ::Clear() {
    // The insertion count is not reset, so fills added later still get greater counts than earlier
    // ones. The base takes the list lock again inside this one, which needs it to be recursive.
    TListLock guard(*this);
    byPosition_.clear();
    byOrder_.clear();
    TIndexList::Clear();
}

}  // namespace ruvo
