#include "model/accounts.h"

#include "model/classapi.h"
#include "model/propfields.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// Raised by every stored last trade; an account is clean only for the generation it
// was cleared in, so marking all of them dirty is one increment.
std::atomic<uint64_t> PositionsGeneration{1};

}  // namespace

const TPropList& TTraderAccountItem::PublishedProperties() {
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

bool TTraderAccountItem::PosDirty() const {
    return dirty_.load() || cleanGeneration_.load() != PositionsGeneration.load();
}

void TTraderAccountItem::SetPosDirty(bool value) {
    if (value) {
        NotePositionChange();
        return;
    }
    cleanGeneration_ = PositionsGeneration.load();
    dirty_ = false;
}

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
    if (!slot.valid || slot.epoch.generation != now.generation || slot.epoch.changes != now.changes) return false;
    out = slot.totals;
    return true;
}

void TTraderAccountItem::StoreTotals(bool flag, const TPositionEpoch& epoch, const TPositionTotals& totals) {
    std::lock_guard guard(totalsLock_);
    CachedTotalsSlot& slot = totals_[flag ? 1 : 0];
    slot.valid = true;
    slot.epoch = epoch;
    slot.totals = totals;
    // Clean only for the generation the walk began in, and only when no fill came since.
    if (changes_.load() != epoch.changes) return;
    cleanGeneration_ = epoch.generation;
    dirty_ = false;
}

bool TTraderAccountItem::FindContractRating(std::string_view exchange, std::string_view commodity,
                                            std::string_view date, TContractRating& out) const {
    std::lock_guard guard(ratingsLock_);
    for (const TContractRating& rating : ratings_) {
        if (rating.Exchange == exchange && rating.Commodity == commodity && rating.ContractDate == date) {
            out = rating;
            return true;
        }
    }
    return false;
}

void TTraderAccountItem::AddContractRating(TContractRating rating) {
    std::lock_guard guard(ratingsLock_);
    ratings_.push_back(std::move(rating));
}

void TTraderAccountItem::ClearContractRatings() {
    std::lock_guard guard(ratingsLock_);
    ratings_.clear();
}

std::size_t TTraderAccountItem::ContractRatingCount() const {
    std::lock_guard guard(ratingsLock_);
    return ratings_.size();
}

TTraderAccountQ::TTraderAccountQ(TClassAPI* owner)
    : TIndexList("Accounts", ClassOf<TTraderAccountItem>()), owner_(owner) {
    SetSorted(true);
}

std::string TTraderAccountQ::GetKey(const TStreamable& item) const {
    return static_cast<const TTraderAccountItem&>(item).TraderAccount;
}

std::shared_ptr<TTraderAccountItem> TTraderAccountQ::Find(std::string_view name) const {
    return ItemByKeyAs<TTraderAccountItem>(platform::Trim(name));
}

std::shared_ptr<TTraderAccountItem> TTraderAccountQ::FindAccount(std::string_view name) {
    if (auto found = Find(name)) return found;
    if (owner_ == nullptr || !owner_->Logon.InitialDownload) return nullptr;
    return FindOrAdd(name);
}

std::shared_ptr<TTraderAccountItem> TTraderAccountQ::FindOrAdd(std::string_view name, bool* added) {
    const std::string_view trimmed = platform::Trim(name);
    if (added != nullptr) *added = false;
    std::lock_guard guard(addLock_);
    if (auto found = Find(trimmed)) return found;
    auto account = std::make_shared<TTraderAccountItem>();
    account->TraderAccount = std::string(trimmed);
    Add(account);
    if (added != nullptr) *added = true;
    return account;
}

void TTraderAccountQ::SetAllPosDirty() { PositionsGeneration.fetch_add(1); }

void TTraderAccountQ::ClearAllContractRatings() {
    for (const ItemPtr& item : Snapshot()) std::static_pointer_cast<TTraderAccountItem>(item)->ClearContractRatings();
}

}  // namespace ruvo
