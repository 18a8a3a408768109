/*
 * Keeps the per-account state behind margin and position figures, and the sorted list that finds
 * accounts by name. Order states and fills change one margin list per contract, whose entries are
 * also indexed by order id. Position totals are stored with the epoch read before they were worked
 * out, and are served again only while neither the account's change count nor the shared
 * generation has moved. Totals, ratings and lists each have their own lock in an account; where a
 * contract's position lock is needed too, it is taken before the lists' lock.
 */
#include "model/accounts.h"

#include <algorithm>
#include <iterator>

#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "model/orderitem.h"
#include "model/positions.h"
#include "model/propfields.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// Raised by every stored last trade; an account is clean only for the generation it
// stored its totals in, so marking all of them dirty is one increment.
std::atomic<uint64_t> PositionsGeneration{1};

// The contract's name key in a buffer of the thread's own: the order path looks its
// lists up without allocating.
const std::string& NameKeyOf(const TContractItem& contract) {
    // The returned reference points into this one buffer, so the next call on the same thread
    // overwrites it. Callers use or copy the key before asking for another.
    thread_local std::string key;
    TContractQ::NameKeyInto(key, contract.ExchangeStr(), contract.CommodityStr(), contract.ContractDate());
    return key;
}

// The states whose order keeps a margin entry; any other removes it.
bool KeepsMarginEntry(TOrderStatus status) {
    // A filled or balance-cancelled order still has lots that count, so its entry stays after the
    // order has stopped working.
    switch (status) {
        case osWorking: case osBalCancelled: case osPart: case osFilled: case osAmendPending:
            return true;
        default:
            return false;
    }
}

bool OppositeSides(TPurchase a, TPurchase b) {
    return (a == TPurchase::Buy && b == TPurchase::Sell) || (a == TPurchase::Sell && b == TPurchase::Buy);
}

// Lot sums are worked out in 64 bits and limited here, so 3,000,000,000 becomes 2,147,483,647 and
// does not wrap to a negative count.
int32_t ToLots(int64_t lots) {
    return static_cast<int32_t>(std::clamp<int64_t>(lots, INT32_MIN, INT32_MAX));
}

// A sell order's entry takes over the cover of the entry it replaces, and covers the
// lots filled since with the start-of-day long lots the account has left.
void CoverByStartOfDay(TMarginOrderItem& entry, const TMarginOrderItem& old, const TOrderItem& state,
                       const TAccountPositionView& position, bool download) {
    entry.CoverLots = old.CoverLots;
    entry.CoverPrice = old.CoverPrice;
    // Without a position there is nothing to draw on, but the cover copied from the old entry
    // stays.
    if (!position) return;
    TSODPosition& sod = position->NetList.SODPosition;
    int64_t available = sod.LongLotsLeft;
    // During the initial download the lots already sold also count against the record: with 10
    // long lots left and 8 sold, at most 2 can be taken.
    if (download) available -= position->Sold;
    if (available <= 0) return;
    // Only the growth in Filled since the old entry is covered, which is why the old entry must be
    // read before it is replaced.
    const int64_t take = std::min<int64_t>(available, int64_t{state.Filled} - old.Filled);
    // Nothing newly filled (a repeated state) covers nothing.
    if (take <= 0) return;
    const int64_t covered = int64_t{old.CoverLots} + take;
    // The cover price is an average weighted by lots. With 2 lots covered at 100 and 3 more taken
    // at 103, it is (3 * 103 + 2 * 100) / 5 = 101.8.
    entry.CoverPrice = (static_cast<double>(take) * state.Price + old.CoverLots * old.CoverPrice) /
                       static_cast<double>(covered);
    entry.CoverLots = ToLots(covered);
    // The lots taken leave the shared record, so another sell order of the account cannot be
    // covered by them again.
    sod.LongLotsLeft = ToLots(int64_t{sod.LongLotsLeft} - take);
}

}  // namespace

// ---- TMarginOrderList ---------------------------------------------------------------

TMarginOrderList::Index::iterator TMarginOrderList::FindIndexed(const std::string& id) {
    // Several entries may carry the same id. The lowest order number marks the one nearest the
    // front of the list, whatever order the index yields them in; an unknown id gives end().
    auto [first, last] = byID_.equal_range(id);
    auto earliest = byID_.end();
    for (auto at = first; at != last; ++at) {
        if (earliest == byID_.end() || at->second.order < earliest->second.order) earliest = at;
    }
    return earliest;
}

// Matches on the list position and not just on the id, so that among entries sharing an id the
// index record of exactly this one is found.
TMarginOrderList::Index::iterator TMarginOrderList::IndexOf(Entries::iterator entry) {
    auto [first, last] = byID_.equal_range(entry->OrderID);
    for (auto at = first; at != last; ++at) {
        if (at->second.entry == entry) return at;
    }
    return byID_.end();
}

TMarginOrderItem* TMarginOrderList::FindFirst(const std::string& id) {
    const auto indexed = FindIndexed(id);
    return indexed == byID_.end() ? nullptr : &*indexed->second.entry;
}

// The index stores the list iterator, which stays valid while other entries come and go. The
// rising order number repeats the list order inside the index.
void TMarginOrderList::Append(TMarginOrderItem entry) {
    entries_.push_back(std::move(entry));
    const auto added = std::prev(entries_.end());
    byID_.emplace(added->OrderID, Indexed{added, nextOrder_++});
}

bool TMarginOrderList::RemoveFirst(const std::string& id) {
    const auto indexed = FindIndexed(id);
    if (indexed == byID_.end()) return false;
    entries_.erase(indexed->second.entry);
    byID_.erase(indexed);
    return true;
}

void TMarginOrderList::Replace(TMarginOrderItem entry) {
    const auto indexed = FindIndexed(entry.OrderID);
    if (indexed == byID_.end()) {
        Append(std::move(entry));
        return;
    }
    // The node moves to the end in place: the index keeps pointing at it.
    const Entries::iterator node = indexed->second.entry;
    *node = std::move(entry);
    // Splicing relinks the node without copying it. The new order number has to go with the move:
    // if entries numbered 0 and 1 share an id and the first is replaced, it becomes 2 and
    // FindFirst then returns the other.
    entries_.splice(entries_.end(), entries_, node);
    indexed->second.order = nextOrder_++;
}

TMarginOrderList::Entries::iterator TMarginOrderList::Erase(Entries::iterator entry) {
    // The index record goes first, because finding it reads the id from the entry that is about to
    // be destroyed. The iterator returned lets a caller erase while walking.
    const auto indexed = IndexOf(entry);
    if (indexed != byID_.end()) byID_.erase(indexed);
    return entries_.erase(entry);
}

// ---- TTraderAccountItem -------------------------------------------------------------

const TPropList& TTraderAccountItem::PublishedProperties() {
    // Built on the first call and shared by all accounts. PosDirty is published through its getter
    // and setter because it is derived from two marks and is not a plain field.
    static const TPropList list{
        TextField<&TTraderAccountItem::BackOfficeID>("BackOfficeID"),
        Unstreamed("ContractPositions"),
        Unstreamed("ContractRatings"),
        AtomicField<&TTraderAccountItem::LossLimit>("LossLimit"),
        TextField<&TTraderAccountItem::MarginRating>("MarginRating"),
        AtomicField<&TTraderAccountItem::MaxOustandingOrders>("MaxOustandingOrders"),
        Property<&TTraderAccountItem::PosDirty, &TTraderAccountItem::SetPosDirty>("PosDirty"),
        AtomicField<&TTraderAccountItem::ReceivedSOD>("ReceivedSOD"),
        AtomicField<&TTraderAccountItem::Tradable>("Tradable"),
        Field<&TTraderAccountItem::TraderAccount>("TraderAccount"),
    };
    return list;
}

// An account is dirty through its own mark or through a generation it has not caught up with:
// clean for generation 4 while the shared counter is at 5 reads as dirty, although dirty_ is
// false.
bool TTraderAccountItem::PosDirty() const {
    return dirty_.load() || cleanGeneration_.load() != PositionsGeneration.load();
}

// Setting true also raises the change count, which makes cached totals stale. Setting false only
// marks the account clean for the current generation and leaves the cached slots alone.
void TTraderAccountItem::SetPosDirty(bool value) {
    if (value) {
        NotePositionChange();
        return;
    }
    cleanGeneration_ = PositionsGeneration.load();
    dirty_ = false;
}

// Read this before walking the positions and pass it to StoreTotals afterwards. An epoch read
// after the walk would hide a change made during it.
TPositionEpoch TTraderAccountItem::PositionEpoch() const {
    TPositionEpoch epoch;
    epoch.changes = changes_.load();
    epoch.generation = PositionsGeneration.load();
    return epoch;
}

void TTraderAccountItem::NotePositionChange() {
    // Under the totals' lock, so that a store that saw no change cannot clear the mark after it.
    std::lock_guard guard(totalsLock_);
    changes_.fetch_add(1);
    dirty_ = true;
}

bool TTraderAccountItem::CachedTotals(bool flag, TPositionTotals& out) const {
    const TPositionEpoch now = PositionEpoch();
    std::lock_guard guard(totalsLock_);
    const CachedTotalsSlot& slot = totals_[flag ? 1 : 0];
    // Both counters must match exactly, so one fill on this account or one raise of the shared
    // generation is enough to turn the slot away. The dirty mark plays no part here.
    if (!slot.valid || slot.epoch.generation != now.generation || slot.epoch.changes != now.changes) return false;
    out = slot.totals;
    return true;
}

// The slot is filled even if a fill arrived during the walk, but under the old epoch. If the walk
// began at change 7 and a fill made it 8, CachedTotals will not match the slot and the account
// stays dirty.
void TTraderAccountItem::StoreTotals(bool flag, const TPositionEpoch& epoch, const TPositionTotals& totals) {
    std::lock_guard guard(totalsLock_);
    CachedTotalsSlot& slot = totals_[flag ? 1 : 0];
    slot.valid = true;
    slot.epoch = epoch;
    slot.totals = totals;
    // Clean only for the generation the walk began in, and only when no fill came since.
    if (changes_.load() != epoch.changes) return;
    // If the shared generation rose during the walk, this older value still differs from it, so
    // PosDirty goes on returning true.
    cleanGeneration_ = epoch.generation;
    dirty_ = false;
}

namespace {

// The separators keep the parts apart; without them "AB" with "C" and "A" with "BC" would give the
// same key.
void RatingKeyInto(std::string& key, std::string_view exchange, std::string_view commodity, std::string_view date) {
    key.assign(exchange).append(1, kKeySeparator).append(commodity).append(1, kKeySeparator).append(date);
}

}  // namespace

bool TTraderAccountItem::FindContractRating(std::string_view exchange, std::string_view commodity,
                                            std::string_view date, TContractRating& out) const {
    // A buffer of the thread's own: a cached rating is found without allocating.
    thread_local std::string key;
    RatingKeyInto(key, exchange, commodity, date);
    std::lock_guard guard(ratingsLock_);
    const auto found = ratings_.find(key);
    if (found == ratings_.end()) return false;
    out = found->second;
    return true;
}

bool TTraderAccountItem::FindContractMargin(const TContractItem& contract, double& margin) const {
    std::lock_guard guard(ratingsLock_);
    // The contract's address is tried first, which saves building and looking up the text key. A
    // hit by key is remembered under the address for the next call; a miss is not remembered, so a
    // rating added later is still found.
    if (const auto known = byContract_.find(&contract); known != byContract_.end()) {
        margin = known->second;
        return true;
    }
    thread_local std::string key;
    RatingKeyInto(key, contract.ExchangeStr(), contract.CommodityStr(), contract.ContractDate());
    const auto found = ratings_.find(key);
    if (found == ratings_.end()) return false;
    margin = found->second.Margin;
    byContract_.emplace(&contract, margin);
    return true;
}

void TTraderAccountItem::AddContractRating(TContractRating rating, const TContractItem* contract) {
    std::string key;
    RatingKeyInto(key, rating.Exchange, rating.Commodity, rating.ContractDate);
    std::lock_guard guard(ratingsLock_);
    // The first rating for a key wins, and a later one is dropped. The margin remembered for the
    // contract is therefore read from the kept rating, not from the argument.
    const auto kept = ratings_.try_emplace(std::move(key), std::move(rating)).first;
    if (contract != nullptr) byContract_.emplace(contract, kept->second.Margin);
}

void TTraderAccountItem::ClearContractRatings() {
    // Both maps are emptied under one lock, since FindContractMargin would otherwise go on
    // answering from the address map with margins of ratings already dropped.
    std::lock_guard guard(ratingsLock_);
    ratings_.clear();
    byContract_.clear();
}

std::size_t TTraderAccountItem::ContractRatingCount() const {
    std::lock_guard guard(ratingsLock_);
    return ratings_.size();
}

bool TTraderAccountItem::NameKeyLess::operator()(std::string_view a, std::string_view b) const {
    return platform::CompareKeys(a, b) < 0;
}

std::vector<std::shared_ptr<TContractItem>> TTraderAccountItem::ContractPositions() const {
    std::lock_guard guard(listsLock_);
    std::vector<std::shared_ptr<TContractItem>> contracts;
    contracts.reserve(contracts_.size());
    for (const auto& [key, contract] : contracts_) contracts.push_back(contract);
    return contracts;
}

void TTraderAccountItem::ContractPositions(std::vector<std::shared_ptr<TContractItem>>& out) const {
    // Clearing before the lock means that contracts released by the caller's old vector are not
    // destroyed while the lists are locked.
    out.clear();
    std::lock_guard guard(listsLock_);
    for (const auto& [key, contract] : contracts_) out.push_back(contract);
}

// The caller must hold listsLock_. The first contract stored under a name key stays; a later
// object with the same key does not replace it.
void TTraderAccountItem::AddContractPositionLocked(const std::shared_ptr<TContractItem>& contract) {
    const std::string& key = NameKeyOf(*contract);
    if (contracts_.find(key) == contracts_.end()) contracts_.emplace(key, contract);
}

void TTraderAccountItem::AddContractPosition(const std::shared_ptr<TContractItem>& contract) {
    if (!contract) return;
    std::lock_guard guard(listsLock_);
    AddContractPositionLocked(contract);
}

// Creates an empty list when the contract has none, so the caller must hold listsLock_. Even a
// removal for a contract not seen before leaves such a list behind.
TMarginOrderList& TTraderAccountItem::ListOf(const TContractItem& contract) {
    const std::string& key = NameKeyOf(contract);
    auto found = marginOrders_.find(key);
    if (found == marginOrders_.end()) found = marginOrders_.emplace(key, TMarginOrderList()).first;
    return found->second;
}

// Returns a copy that can be read without the lock. No value means the contract never had a list;
// an empty vector means it has one with no entries left.
std::optional<std::vector<TMarginOrderItem>> TTraderAccountItem::FindMarginOrders(const TContractItem& contract) const {
    std::lock_guard guard(listsLock_);
    const auto found = marginOrders_.find(NameKeyOf(contract));
    if (found == marginOrders_.end()) return std::nullopt;
    const TMarginOrderList::Entries& entries = found->second.Items();
    return std::vector<TMarginOrderItem>(entries.begin(), entries.end());
}

bool TTraderAccountItem::CopyMarginOrders(const TContractItem& contract, std::vector<TMarginOrderItem>& out) const {
    out.clear();
    std::lock_guard guard(listsLock_);
    const auto found = marginOrders_.find(NameKeyOf(contract));
    if (found == marginOrders_.end()) return false;
    out.assign(found->second.Items().begin(), found->second.Items().end());
    return true;
}

void TTraderAccountItem::UpdateMarginOrder(const TOrderItem& state) {
    if (!state.Contract) return;
    TMarginOrderItem entry;
    entry.OrderID = state.ID.Get();
    entry.TraderAccount = state.TraderAccount;
    entry.Contract = state.Contract;
    entry.BuySell = state.BuySell;
    entry.Status = state.Status;
    entry.Price = state.Price;
    // A balance-cancelled order can fill no further, so only its filled part counts: an order for
    // 10 lots cancelled after 4 is entered with 4.
    entry.Lots = state.Status == osBalCancelled ? state.Filled : state.TargetLots;
    entry.Filled = state.Filled;

    // A sell's cover reads and moves the account's start-of-day record: its position
    // lock comes before the lists'.
    TAccountPositionView position;
    if (state.BuySell == TPurchase::Sell) position = state.Contract->GetAccountPosition(state.TraderAccountName());
    const TClassAPI* api = API();
    const bool download = api != nullptr && api->Logon.InitialDownload;

    std::lock_guard guard(listsLock_);
    TMarginOrderList& list = ListOf(*state.Contract);
    if (state.BuySell == TPurchase::Sell) {
        // Cover works on the difference from an earlier state, so the first state of a sell order
        // gets none here. This has to run before Replace, which overwrites the old entry.
        if (const TMarginOrderItem* old = list.FindFirst(entry.OrderID)) {
            CoverByStartOfDay(entry, *old, state, position, download);
        }
    }
    if (KeepsMarginEntry(state.Status)) {
        list.Replace(std::move(entry));
    } else {
        list.RemoveFirst(entry.OrderID);
    }
    AddContractPositionLocked(state.Contract);
}

void TTraderAccountItem::RemoveMarginOrder(const TOrderItem& state) {
    if (!state.Contract) return;
    const std::string id = state.ID.Get();
    std::lock_guard guard(listsLock_);
    ListOf(*state.Contract).RemoveFirst(id);
}

void TTraderAccountItem::AddFillMarginOrder(const TFill& fill) {
    if (!fill.Contract) return;
    TClassAPI* api = API();
    // During the initial download this lookup can add the account. It is done before listsLock_ is
    // taken, so the account list's lock is not requested while the lists are held.
    const std::shared_ptr<TTraderAccountItem> named =
        api != nullptr && api->TraderAccountQ ? api->TraderAccountQ->FindAccount(fill.AccountName()) : nullptr;
    TMarginOrderItem entry;
    entry.OrderID = fill.FillID;
    entry.TraderAccount = named;
    entry.Contract = fill.Contract;
    entry.BuySell = fill.BuySell;
    entry.Status = osWorking;
    entry.Lots = fill.Lots;
    entry.Filled = fill.Lots;
    entry.Price = fill.Price;
    {
        // The lock covers only this block, because AddContractPosition takes a lists' lock itself,
        // possibly the one of this same account.
        std::lock_guard guard(listsLock_);
        TMarginOrderList& list = ListOf(*fill.Contract);
        list.RemoveFirst(entry.OrderID);
        int64_t left = entry.Lots;
        // The fill is netted against opposite entries from the front of the list. A buy of 6
        // against sells of 3 and 5 erases the first, cuts the second to 2 and leaves nothing to
        // append; a buy of 10 erases both and is appended with 2 lots, its Filled still 10.
        for (auto other = list.begin(); other != list.end();) {
            if (!OppositeSides(other->BuySell, entry.BuySell)) {
                ++other;
            } else if (other->Lots > left) {
                other->Lots = ToLots(other->Lots - left);
                left = 0;
                break;
            } else {
                left -= other->Lots;
                other = list.Erase(other);
            }
        }
        entry.Lots = ToLots(left);
        if (entry.Lots > 0) {
            list.Append(std::move(entry));
        } else {
            list.RemoveFirst(entry.OrderID);
        }
    }
    (named ? named.get() : this)->AddContractPosition(fill.Contract);
}

// ---- TTraderAccountQ ----------------------------------------------------------------

TTraderAccountQ::TTraderAccountQ(TClassAPI* owner)
    : TIndexList("Accounts", ClassOf<TTraderAccountItem>()), owner_(owner) {
    SetSorted(true);
}

// The list is sorted and searched by this name, so it must be set before an account is added.
std::string TTraderAccountQ::GetKey(const TStreamable& item) const {
    return static_cast<const TTraderAccountItem&>(item).TraderAccount;
}

std::shared_ptr<TTraderAccountItem> TTraderAccountQ::Find(std::string_view name) const {
    return ItemByKeyAs<TTraderAccountItem>(platform::Trim(name));
}

std::shared_ptr<TTraderAccountItem> TTraderAccountQ::FindAccount(std::string_view name) {
    if (auto found = Find(name)) return found;
    // Unknown names create accounts only while the initial download runs; after that the caller
    // gets null and has to handle it.
    if (owner_ == nullptr || !owner_->Logon.InitialDownload) return nullptr;
    return FindOrAdd(name);
}

std::shared_ptr<TTraderAccountItem> TTraderAccountQ::FindOrAdd(std::string_view name, bool* added) {
    const std::string_view trimmed = platform::Trim(name);
    if (added != nullptr) *added = false;
    // Search and insertion share one lock, so two threads asking for the same new name get the
    // same account, and only one of them sees added set to true.
    std::lock_guard guard(addLock_);
    if (auto found = Find(trimmed)) return found;
    auto account = std::make_shared<TTraderAccountItem>();
    account->TraderAccount = std::string(trimmed);
    Add(account);
    if (added != nullptr) *added = true;
    return account;
}

// No account is visited: raising the generation makes each one's stored clean generation and
// cached totals out of date at once.
void TTraderAccountQ::SetAllPosDirty() { PositionsGeneration.fetch_add(1); }

void TTraderAccountQ::ClearAllContractRatings() {
    // Works on a snapshot and locks each account's ratings in turn, so an account added after the
    // snapshot was taken is not cleared.
    for (const ItemPtr& item : Snapshot()) std::static_pointer_cast<TTraderAccountItem>(item)->ClearContractRatings();
}

}  // namespace ruvo
