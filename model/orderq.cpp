#include "model/orderq.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/log.h"
#include "model/refdata.h"
#include "model/risk.h"
#include "model/subscriptions.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

using TOrderItemPtr = std::shared_ptr<TOrderItem>;

bool IsOneOf(TOrderStatus status, std::initializer_list<TOrderStatus> set) {
    return std::find(set.begin(), set.end(), status) != set.end();
}

// The statuses in which an order still waits for the host: a cancel reply's
// countdown lives on through them, and an amendment that waits keeps waiting.
bool KeepsCancelCountdown(TOrderStatus status) {
    return IsOneOf(status, {osQueued, osSent, osWorking, osPart, osCancelPending, osAmendPending, osORPIFilled,
                            osORPIPart});
}

bool Unsettled(TOrderStatus status) {
    return IsOneOf(status, {osQueued, osSent, osCancelPending, osAmendPending});
}

bool IsLocalID(std::string_view id) { return !id.empty() && (id.front() == 'N' || id.front() == 'S'); }

std::string TrimmedText(const TOrderItem& state, TOrderText which) {
    return std::string(platform::Trim(state.Text(which)));
}

bool SameTrimmed(const TOrderItem& a, const TOrderItem& b, TOrderText which) {
    return platform::Trim(a.Text(which)) == platform::Trim(b.Text(which));
}

// Whether a queued local order is the one a host confirmation names.
bool Matches(const TOrderItem& queued, const TOrderItem& state) {
    constexpr double kPriceTolerance = 1e-8;
    return queued.Status == osQueued && queued.TargetLots == state.TargetLots &&
           std::fabs(queued.Price - state.Price) < kPriceTolerance &&
           std::fabs(queued.Price2 - state.Price2) < kPriceTolerance && queued.BuySell == state.BuySell &&
           SameTrimmed(queued, state, TOrderText::DateClientSent) &&
           SameTrimmed(queued, state, TOrderText::TimeClientSent) && queued.Contract == state.Contract &&
           queued.OrderType == state.OrderType && SameTrimmed(queued, state, TOrderText::LinkedOrder) &&
           queued.XRefP == state.XRefP && queued.TraderAccount == state.TraderAccount;
}

class OrderLog {
public:
    OrderLog() : on_(Switch(GenerateOrderLog)) {}
    bool On() const { return on_; }
    void Line(std::string_view text) const {
        if (on_) LogLine(text);
    }
    void State(const TOrderItem* state) const {
        if (on_) LogLine(state != nullptr ? TOrderQ::DumpOrder(*state) : "    *** unknown");
    }

private:
    const bool on_;
};

const std::string kDashes(96, '-');

// The reconciliation of the new state's status with the order's current and
// previous states. `currentStatus` is Current's status as the order stood.
void Reconcile(TOrderItem& s, TOrderItem* current, TOrderStatus currentStatus, const TOrderItem* previous,
               bool quellorMode, const OrderLog& log) {
    switch (s.Status) {
        case osCancelled:
        case osBalCancelled:
            if (current != nullptr && currentStatus == osFilled) {
                log.Line("... 1 - C or BC, already filled, ignore");
            } else if (s.TargetLots == s.ActualLots && s.TargetLots <= s.Filled) {
                log.Line("... 2 - cancel confirmation");
            } else if (current != nullptr && currentStatus != osCancelled && currentStatus != osBalCancelled) {
                log.Line("... 3 - mid-cancel, -> cancel pending");
                s.Status = osCancelPending;
                s.ActualLots = current->ActualLots;
                s.TargetLots = current->TargetLots;
                s.Filled = current->Filled;
            } else {
                log.Line("... 4 - odd *** accept as is");
            }
            return;
        case osWorking:
        case osPart: {
            if (current == nullptr) return;
            log.Line("... 5 - rcv working/part");
            if (currentStatus == osSent && s.Status == osPart) {
                log.Line("... 6 - rcvd part, skip working");
            } else {
                log.Line("... 7 - rcvd working");
                if (!quellorMode) {
                    const auto pending = [&] {
                        if (currentStatus == osCancelPending) {
                            s.Status = osCancelPending;
                            log.Line("... 8 - -> CP");
                        } else {
                            s.Status = osAmendPending;
                            log.Line("... 8 - -> AP");
                        }
                    };
                    if (s.TargetLots != s.ActualLots) pending();
                    if (s.Price != current->Price) pending();
                }
            }
            if (currentStatus == osPart && current->Filled == s.Filled && current->TargetLots == s.TargetLots) {
                current->Status = osWorking;
                current->Filled = 0;
                current->SetText(TOrderText::ExchangeID, s.Text(TOrderText::ExchangeID));
                current->SetText(TOrderText::DateExchangeAcknowledged, s.Text(TOrderText::DateExchangeAcknowledged));
                current->SetText(TOrderText::TimeExchangeAcknowledged, s.Text(TOrderText::TimeExchangeAcknowledged));
                log.Line("... 9 LastOrder -> W");
            }
            if (previous != nullptr) {
                log.Line("... 10 - got 2 prev states");
                if (previous->Status == osWorking && currentStatus == osAmendPending) {
                    log.Line("... 11 -> ap ");
                    s.Status = osAmendPending;
                }
            }
            log.Line("... 12 - at least 1 prev");
            if (currentStatus == osAmendPending) {
                log.Line(".. 13 - prev was working");
                if (s.TargetLots == s.ActualLots) {
                    if (s.Filled > 0) {
                        s.Status = osPart;
                        log.Line("... 14 - part filled");
                    } else {
                        s.Status = osWorking;
                        log.Line("... 15 - no fills, working");
                    }
                }
            }
            return;
        }
        case osSent:
            log.Line("... 16 - order conf");
            if (current != nullptr) {
                log.Line("... 17 - got prev");
                if (currentStatus == osAmendPending) {
                    log.Line("... 18 - must be amending");
                    s.Status = osAmendPending;
                }
            }
            return;
        default:
            return;
    }
}

}  // namespace

// ---- Failure countdowns ------------------------------------------------------------

void TOrderTimeouts::Add(std::shared_ptr<TOrderItem> state) {
    if (!state) return;
    std::string id = OrderKey(state->ID.Get());
    std::lock_guard guard(lock_);
    if (byState_.contains(state.get())) return;
    const TOrderItem* key = state.get();
    if (spareEntries_.empty()) {
        entries_.push_back(Entry{std::move(state), id});
    } else {
        spareEntries_.front().state = std::move(state);
        spareEntries_.front().id.assign(id);
        entries_.splice(entries_.end(), spareEntries_, spareEntries_.begin());
    }
    const Entries::iterator entry = std::prev(entries_.end());
    if (spareStateNodes_.empty()) {
        byState_.emplace(key, entry);
    } else {
        ByState::node_type node = std::move(spareStateNodes_.back());
        spareStateNodes_.pop_back();
        node.key() = key;
        node.mapped() = entry;
        byState_.insert(std::move(node));
    }
    if (spareIDNodes_.empty()) {
        byID_.emplace(std::move(id), key);
    } else {
        ByID::node_type node = std::move(spareIDNodes_.back());
        spareIDNodes_.pop_back();
        node.key() = std::move(id);
        node.mapped() = key;
        byID_.insert(std::move(node));
    }
}

void TOrderTimeouts::EraseIDNode(ByID::iterator node) {
    if (spareIDNodes_.size() < kSpareNodes) {
        spareIDNodes_.push_back(byID_.extract(node));
    } else {
        byID_.erase(node);
    }
}

void TOrderTimeouts::KeepStateNode(ByState::node_type node) {
    if (spareStateNodes_.size() < kSpareNodes) spareStateNodes_.push_back(std::move(node));
}

void TOrderTimeouts::Erase(Entries::iterator entry) {
    const TOrderItem* state = entry->state.get();
    auto [first, last] = byID_.equal_range(entry->id);
    for (auto it = first; it != last; ++it) {
        if (it->second == state) {
            EraseIDNode(it);
            break;
        }
    }
    KeepStateNode(byState_.extract(state));
    entry->state.reset();
    if (spareEntries_.size() < kSpareNodes) {
        spareEntries_.splice(spareEntries_.end(), entries_, entry);
    } else {
        entries_.erase(entry);
    }
}

void TOrderTimeouts::RemoveID(std::string_view id) {
    const std::string key = OrderKey(id);
    std::lock_guard guard(lock_);
    for (auto node = byID_.find(key); node != byID_.end(); node = byID_.find(key)) {
        const auto found = byState_.find(node->second);
        Erase(found->second);
    }
}

void TOrderTimeouts::Remove(const TOrderItem* state) {
    std::lock_guard guard(lock_);
    const auto found = byState_.find(state);
    if (found != byState_.end()) Erase(found->second);
}

void TOrderTimeouts::Rekey(const TOrderItem* state, std::string_view id) {
    std::lock_guard guard(lock_);
    const auto found = byState_.find(state);
    if (found == byState_.end()) return;
    Entry& entry = *found->second;
    auto [first, last] = byID_.equal_range(entry.id);
    for (auto it = first; it != last; ++it) {
        if (it->second == state) {
            // The same node under the new id.
            ByID::node_type node = byID_.extract(it);
            entry.id = OrderKey(id);
            node.key() = entry.id;
            byID_.insert(std::move(node));
            return;
        }
    }
    entry.id = OrderKey(id);
    byID_.emplace(entry.id, state);
}

void TOrderTimeouts::Clear() {
    // The states are let go outside the lock: the last share frees the state.
    std::vector<std::shared_ptr<TOrderItem>> states;
    std::lock_guard guard(lock_);
    states.reserve(entries_.size());
    while (!entries_.empty()) {
        states.push_back(entries_.front().state);
        Erase(entries_.begin());
    }
    // guard is released before `states` (declared first, destroyed last).
}

int TOrderTimeouts::Count() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(entries_.size());
}

bool TOrderTimeouts::Contains(const TOrderItem* state) const {
    std::lock_guard guard(lock_);
    return byState_.contains(state);
}

std::vector<std::string> TOrderTimeouts::CountDown() {
    std::vector<std::string> expired;
    std::lock_guard guard(lock_);
    for (auto entry = entries_.end(); entry != entries_.begin();) {
        --entry;
        std::atomic<int32_t>& countdown = (*entry->state).*countdown_;
        if (countdown.fetch_sub(1) - 1 >= 1) continue;
        expired.push_back(entry->id);
        const auto next = std::next(entry);
        Erase(entry);
        entry = next;
    }
    return expired;
}

// ---- One order's states ------------------------------------------------------------

TOrderList::TOrderList(std::string_view id)
    : TIndexList("Order List", ClassOf<TOrderItem>()),
      madeID_(id.substr(0, kOrderIDLength)),
      orderID_(madeID_),
      queueKey_(orderID_) {
    SetThreadSafe(true);
    SetKeyIndexed(false);
}

std::string TOrderList::Name() const { return "Order List " + madeID_; }

const TPropList& TOrderList::PublishedProperties() {
    static const TPropList list{};
    return list;
}

int TOrderList::Add(ItemPtr item) {
    if (Loading()) {
        const int index = TIndexList::Add(std::move(item));
        Restate();
        return index;
    }
    NewList = false;
    Insert(0, std::move(item));
    return 0;
}

void TOrderList::AddHidden(std::shared_ptr<TOrderItem> state) {
    state->OFSeqNumber = Count() + 1;
    Insert(NewList || Count() == 0 ? 0 : 1, std::move(state));
}

void TOrderList::Insert(int index, ItemPtr item) {
    TIndexList::Insert(index, std::move(item));
    Restate();
}

int TOrderList::Remove(const TStreamable* item) {
    const int position = TIndexList::Remove(item);
    Restate();
    return position;
}

int TOrderList::Extract(std::string_view key, ItemPtr* extracted) {
    const int position = TIndexList::Extract(key, extracted);
    Restate();
    return position;
}

int TOrderList::DeleteByKey(std::string_view key) {
    const int position = TIndexList::DeleteByKey(key);
    Restate();
    return position;
}

void TOrderList::DeleteIndex(int index) {
    TIndexList::DeleteIndex(index);
    Restate();
}

void TOrderList::Clear() {
    TIndexList::Clear();
    Restate();
}

void TOrderList::Restate() {
    if (TOrderQ* queue = queue_.load(std::memory_order_acquire)) queue->Restate(*this);
}

std::shared_ptr<TOrderItem> TOrderList::State(int index) const {
    return std::static_pointer_cast<TOrderItem>(Items(index));
}

std::vector<std::shared_ptr<TOrderItem>> TOrderList::States() const {
    std::vector<std::shared_ptr<TOrderItem>> states;
    for (const ItemPtr& item : Snapshot()) states.push_back(std::static_pointer_cast<TOrderItem>(item));
    return states;
}

int32_t TOrderList::WorkingLots() const {
    for (const auto& state : States()) {
        if (IsOneOf(state->Status, {osQueued, osSent, osWorking, osPart, osORPIPart}) && state->TargetLots > 0) {
            return state->TargetLots;
        }
    }
    return 0;
}

std::shared_ptr<TOrderItem> TOrderList::FindOldestStatus(TOrderStatus status) const {
    const auto states = States();
    for (auto state = states.rbegin(); state != states.rend(); ++state) {
        if ((*state)->Status == status) return *state;
    }
    return nullptr;
}

std::shared_ptr<TOrderItem> TOrderList::ResetStatus(TOrderStatus oldStatus, TOrderStatus newStatus) {
    const auto states = States();
    std::shared_ptr<TOrderItem> removed, survivor;
    for (auto state = states.rbegin(); state != states.rend(); ++state) {
        if ((*state)->Status != oldStatus) continue;
        if (!removed) {
            removed = *state;
            continue;
        }
        (*state)->Status = osPart;
        survivor = *state;
    }
    if (!removed) return nullptr;
    Remove(removed.get());
    if (survivor) {
        NewList = false;
        Remove(survivor.get());
        Insert(0, survivor);
        if (newStatus == osFilled) survivor->Status = osFilled;
    }
    return removed;
}

void TOrderList::SetOrderID(std::string_view id) {
    orderID_ = std::string(id.substr(0, kOrderIDLength));
    for (const auto& state : States()) {
        state->ID.Set(orderID_);
        state->DisplayID.Set(orderID_);
    }
}

// ---- The queue ---------------------------------------------------------------------

TOrderQ::TOrderQ(TClassAPI* owner) : TIndexList("Order List"), owner_(owner) {
    SetSorted(true);
    SetThreadSafe(true);
}

TOrderQ::~TOrderQ() { ReleaseIndexedLists(); }

// ---- The id index ------------------------------------------------------------------

namespace {

using Key = TOrderIDIndex::Key;
static_assert(sizeof(TOrderIDIndex::Head) == sizeof(Key));
static_assert(sizeof(TOrderIDIndex::Slot) == 32);
// The key's words are the head's bytes in place.
static_assert(std::endian::native == std::endian::little && kOrderIDLength == 10);
static_assert(offsetof(TOrderIDIndex::Head, length) == 4 && offsetof(TOrderIDIndex::Head, id) == 5 &&
              offsetof(TOrderIDIndex::Head, flags) == 15);

// The bits of a head's second word that tell ids apart: all but the crowded flag.
constexpr uint64_t kIDBitsHigh = ~(uint64_t{TOrderIDIndex::kCrowded} << 56);

// Up to seven bytes of text as the low bytes of a word, the rest zero, read without
// passing the text's end: two loads that overlap, or three single bytes.
uint64_t ShortWord(const char* text, std::size_t length) {
    if (length >= 4) {
        uint32_t first = 0, last = 0;
        std::memcpy(&first, text, sizeof first);
        std::memcpy(&last, text + length - sizeof last, sizeof last);
        return uint64_t{first} | uint64_t{last} << (8 * (length - sizeof last));
    }
    if (length == 0) return 0;
    const auto byte = [&](std::size_t i) { return uint64_t{static_cast<uint8_t>(text[i])} << (8 * i); };
    return byte(0) | byte(length / 2) | byte(length - 1);
}

}  // namespace

TOrderIDIndex::Key TOrderIDIndex::KeyOf(std::string_view id) {
    id = id.substr(0, kOrderIDLength);
    const std::size_t length = id.size();
    uint64_t low = 0, high = 0;  // characters 0-7 and 8-9, zero-padded
    if (length >= sizeof low) {
        std::memcpy(&low, id.data(), sizeof low);
        high = ShortWord(id.data() + sizeof low, length - sizeof low);
    } else {
        low = ShortWord(id.data(), length);
    }
    // A multiplicative mix of the padded text: the ids are short, and a general
    // string hash costs more than the probe.
    uint64_t x = (low ^ (uint64_t{length} << 56)) * 0x9E3779B97F4A7C15ull;
    // The product's high bits, which every character moves, reach the low ones.
    x ^= (high + (x >> 29)) * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 32;
    const uint64_t hash = static_cast<uint32_t>(x);
    return {hash | uint64_t{length} << 32 | low << 40, low >> 24 | high << 40 | uint64_t{kUsed} << 56};
}

const TOrderIDIndex::Slot* TOrderIDIndex::Find(std::string_view id) const {
    if (used_ == 0 || id.size() > kOrderIDLength) return nullptr;
    return Find(KeyOf(id));
}

const TOrderIDIndex::Slot* TOrderIDIndex::Find(Key key) const {
    if (used_ == 0) return nullptr;
    const Slot& slot = slots_[Probe(key)];
    return slot.Used() ? &slot : nullptr;
}

std::size_t TOrderIDIndex::Probe(Key key) const {
    for (std::size_t i = key.Hash() & mask_;; i = (i + 1) & mask_) {
        const Slot& slot = slots_[i];
        if (!slot.Used()) return i;
        const Key held = std::bit_cast<Key>(slot.head);
        if (held.low == key.low && (held.high & kIDBitsHigh) == key.high) return i;
    }
}

TOrderIDIndex::Slot& TOrderIDIndex::Insert(std::string_view id, std::shared_ptr<TOrderList> list) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const Key key = KeyOf(id);
    const std::size_t i = Probe(key);
    Slot& slot = slots_[i];
    slot.head = std::bit_cast<Head>(key);
    slot.current = list->Current();
    lists_[i] = std::move(list);
    ++used_;
    return slot;
}

void TOrderIDIndex::Erase(Slot* slot) {
    const std::size_t mask = mask_;
    std::size_t hole = Position(slot);
    for (std::size_t next = (hole + 1) & mask; slots_[next].Used(); next = (next + 1) & mask) {
        if (indexdetail::MayFillHole(hole, next, slots_[next].head.hash & mask)) {
            slots_[hole] = std::move(slots_[next]);
            lists_[hole] = std::move(lists_[next]);
            hole = next;
        }
    }
    slots_[hole] = Slot{};
    lists_[hole] = nullptr;
    --used_;
}

void TOrderIDIndex::Clear() {
    published_.Publish(nullptr, 0);
    slots_.clear();
    slots_.shrink_to_fit();
    lists_.clear();
    lists_.shrink_to_fit();
    mask_ = 0;
    used_ = 0;
}

void TOrderIDIndex::Rehash(std::size_t size) {
    std::vector<Slot, platform::TableAllocator<Slot>> oldSlots = std::move(slots_);
    std::vector<std::shared_ptr<TOrderList>> oldLists = std::move(lists_);
    slots_.clear();
    slots_.resize(size);
    lists_.clear();
    lists_.resize(size);
    mask_ = size - 1;
    published_.Publish(slots_.data(), slots_.size());
    for (std::size_t from = 0; from < oldSlots.size(); ++from) {
        if (!oldSlots[from].Used()) continue;
        std::size_t i = oldSlots[from].head.hash & mask_;
        while (slots_[i].Used()) i = (i + 1) & mask_;
        slots_[i] = std::move(oldSlots[from]);
        lists_[i] = std::move(oldLists[from]);
    }
}

std::string TOrderQ::GetKey(const TStreamable& item) const { return static_cast<const TOrderList&>(item).queueKey_; }

void TOrderQ::Lock() {
    TIndexList::Lock();
    if (++lockDepth_ == 1) holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void TOrderQ::Unlock() {
    std::vector<std::string> due;
    const bool outermost = --lockDepth_ == 0;
    if (outermost) {
        due.swap(replaysDue_);
        holder_.store(std::thread::id{}, std::memory_order_relaxed);
    }
    TIndexList::Unlock();
    if (outermost && owner_ != nullptr && Hooks.LockReleased != nullptr) Hooks.LockReleased(*owner_);
    if (!due.empty()) RunReplays(std::move(due));
}

void TOrderQ::ReplayPendingAmend(std::string_view id) {
    TListLock guard(*this);
    replaysDue_.push_back(OrderKey(id));
}

void TOrderQ::RunReplays(std::vector<std::string> ids) {
    if (owner_ == nullptr || Hooks.ReplayPendingAmend == nullptr) return;
    for (const std::string& id : ids) {
        try {
            Hooks.ReplayPendingAmend(*owner_, id);
        } catch (...) {
            // The replayed request's outcome is reported nowhere; the others still go.
            ReportThreadException("TOrderQ", std::current_exception());
        }
    }
}

const std::shared_ptr<TOrderList>* TOrderQ::FirstList(std::string_view key) const {
    const auto* slot = byID_.Find(key);
    if (slot == nullptr) return nullptr;
    const std::shared_ptr<TOrderList>* found = &byID_.ListOf(slot);
    if (!slot->Crowded()) return found;
    // Several lists of one id: the first in queue order answers.
    int best = TIndexList::IndexOf((*found)->queueKey_);
    auto [first, last] = sameID_.equal_range(std::string(key));
    for (auto it = first; it != last; ++it) {
        const int position = TIndexList::IndexOf(it->second->queueKey_);
        if (position < best) {
            best = position;
            found = &it->second;
        }
    }
    return found;
}

std::shared_ptr<TOrderList> TOrderQ::FindList(std::string_view key) const {
    const std::shared_ptr<TOrderList>* list = FirstList(key);
    return list != nullptr ? *list : nullptr;
}

void TOrderQ::IndexList(std::shared_ptr<TOrderList> list) {
    list->queue_.store(this, std::memory_order_release);
    // Under the id as it stands: look-ups trim theirs, as a search one by one would.
    if (auto* slot = byID_.Find(list->orderID_)) {
        slot->SetCrowded(true);
        std::string key = list->orderID_;
        sameID_.emplace(std::move(key), std::move(list));
        return;
    }
    const std::string_view id = list->orderID_;
    byID_.Insert(id, std::move(list));
}

std::shared_ptr<TOrderList> TOrderQ::UnindexList(const TOrderList& list) {
    auto* slot = byID_.Find(list.orderID_);
    if (slot == nullptr) return nullptr;
    std::shared_ptr<TOrderList> share;
    std::shared_ptr<TOrderList>& held = byID_.ListOf(slot);
    if (held.get() == &list) {
        share = std::move(held);
        if (!slot->Crowded()) {
            byID_.Erase(slot);
        } else {
            // Another list of the id stands for it now.
            const auto other = sameID_.find(list.orderID_);
            held = std::move(other->second);
            slot->current = held->Current();
            sameID_.erase(other);
            slot->SetCrowded(sameID_.contains(list.orderID_));
        }
    } else {
        auto [first, last] = sameID_.equal_range(list.orderID_);
        const auto it = std::find_if(first, last, [&](const auto& other) { return other.second.get() == &list; });
        if (it == last) return nullptr;
        share = std::move(it->second);
        sameID_.erase(it);
        slot->SetCrowded(sameID_.contains(list.orderID_));
    }
    share->queue_.store(nullptr, std::memory_order_release);
    return share;
}

void TOrderQ::Restate(const TOrderList& list) {
    TListLock guard(*this);
    if (auto* slot = byID_.Find(list.orderID_); slot != nullptr && byID_.ListOf(slot).get() == &list) {
        slot->current = list.Current();
    }
}

void TOrderQ::ReleaseIndexedLists() {
    byID_.ForEachList([](TOrderList& list) { list.queue_.store(nullptr, std::memory_order_release); });
    for (const auto& [id, list] : sameID_) list->queue_.store(nullptr, std::memory_order_release);
}

void TOrderQ::ForgetTimeouts(const TOrderItem* state) {
    if (owner_ == nullptr) return;
    for (TOrderTimeouts* timeouts : {owner_->CancelTimeouts.get(), owner_->SentTimeouts.get(),
                                     owner_->QueuedTimeouts.get()}) {
        if (timeouts != nullptr) timeouts->Remove(state);
    }
}

void TOrderQ::RekeyTimeouts(const TOrderItem* state, std::string_view id) {
    if (owner_ == nullptr) return;
    for (TOrderTimeouts* timeouts : {owner_->CancelTimeouts.get(), owner_->SentTimeouts.get(),
                                     owner_->QueuedTimeouts.get()}) {
        if (timeouts != nullptr) timeouts->Rekey(state, id);
    }
}

std::size_t TOrderQ::AccountContractHash::operator()(const AccountContract& key) const noexcept {
    const auto mix = [](const void* p) { return static_cast<std::size_t>(reinterpret_cast<uintptr_t>(p) >> 4); };
    return (mix(key.account) * 0x9E3779B97F4A7C15ull) ^ mix(key.contract);
}

void TOrderQ::Unfile(TOrderList& list) {
    if (list.filedContract_ == nullptr) return;
    const auto bucket = byAccountContract_.find(AccountContract{list.filedAccount_, list.filedContract_});
    if (bucket != byAccountContract_.end()) {
        std::vector<TOrderList*>& lists = bucket->second;
        const auto at = std::find(lists.begin(), lists.end(), &list);
        if (at != lists.end()) {
            *at = lists.back();
            lists.pop_back();
        }
        if (lists.empty()) byAccountContract_.erase(bucket);
    }
    list.filedAccount_ = nullptr;
    list.filedContract_ = nullptr;
}

void TOrderQ::Refile(TOrderList& list) {
    const std::shared_ptr<TOrderItem> current = list.Current();
    const TTraderAccountItem* account = current ? current->TraderAccount.get() : nullptr;
    const TContractItem* contract = current && account != nullptr ? current->Contract.get() : nullptr;
    if (contract == list.filedContract_ && account == list.filedAccount_) return;
    Unfile(list);
    if (contract == nullptr) return;
    list.filedAccount_ = account;
    list.filedContract_ = contract;
    byAccountContract_[AccountContract{account, contract}].push_back(&list);
}

void TOrderQ::WorkingLots(const TTraderAccountItem& account, const TContractItem& contract,
                          std::string_view excludedID, bool withQueued, int64_t& buys, int64_t& sells) {
    buys = 0;
    sells = 0;
    const std::string_view id = platform::Trim(excludedID);
    TListLock guard(*this);
    const auto bucket = byAccountContract_.find(AccountContract{&account, &contract});
    if (bucket == byAccountContract_.end()) return;
    for (const TOrderList* list : bucket->second) {
        const TOrderItem* current = list->CurrentUnderQueueLock();
        if (!current || current->Contract.get() != &contract || current->TraderAccount.get() != &account) continue;
        const TOrderStatus status = current->Status;
        if (!(withQueued && status == osQueued) && !CountsForMargin(status)) continue;
        if (!id.empty() && platform::Trim(list->OrderID()) == id) continue;
        const int64_t left =
            status == osBalCancelled ? 0 : std::max<int64_t>(int64_t{current->TargetLots} - current->Filled, 0);
        (current->BuySell == TPurchase::Buy ? buys : sells) += left;
    }
}

int TOrderQ::Add(ItemPtr item) {
    TListLock guard(*this);
    auto list = std::dynamic_pointer_cast<TOrderList>(item);
    if (!list) throw EListError("Only order lists go into the list " + Name());
    const int index = TIndexList::Add(item);
    if (Loading() || Items(index) == item) {
        Refile(*list);
        IndexList(std::move(list));
    }
    return index;
}

int TOrderQ::Remove(const TStreamable* item) {
    TListLock guard(*this);
    const int position = TIndexList::Remove(item);
    if (position >= 0) {
        Unfile(const_cast<TOrderList&>(static_cast<const TOrderList&>(*item)));
        UnindexList(static_cast<const TOrderList&>(*item));
    }
    return position;
}

int TOrderQ::DeleteByKey(std::string_view key) {
    TListLock guard(*this);
    const ItemPtr item = ItemByKey(key);
    return item ? Remove(item.get()) : -1;
}

void TOrderQ::DeleteIndex(int index) {
    TListLock guard(*this);
    const ItemPtr item = Items(index);
    if (!item) throw EListError("List index out of bounds (" + platform::FormatInt(index) + ")");
    Remove(item.get());
}

void TOrderQ::Clear() {
    TListLock guard(*this);
    std::vector<std::string> held;
    for (const auto& entry : heldContracts_) held.push_back(entry.first);
    for (const std::string& id : held) GiveBackHeldOrder(id);
    for (auto& [key, lists] : byAccountContract_) {
        for (TOrderList* list : lists) {
            list->filedAccount_ = nullptr;
            list->filedContract_ = nullptr;
        }
    }
    byAccountContract_.clear();
    ReleaseIndexedLists();
    TIndexList::Clear();
    byID_.Clear();
    sameID_.clear();
    if (owner_ != nullptr) {
        for (TOrderTimeouts* timeouts : {owner_->CancelTimeouts.get(), owner_->SentTimeouts.get(),
                                         owner_->QueuedTimeouts.get()}) {
            if (timeouts != nullptr) timeouts->Clear();
        }
    }
}

std::shared_ptr<TOrderList> TOrderQ::ListAt(int index) const {
    return std::static_pointer_cast<TOrderList>(Items(index));
}

std::shared_ptr<TOrderList> TOrderQ::NewOrderList(std::string_view id) {
    TListLock guard(*this);
    auto list = std::make_shared<TOrderList>(id);
    const int index = Add(ItemPtr(list));
    return Items(index) == list ? list : nullptr;
}

std::shared_ptr<TOrderList> TOrderQ::FindOrderList(std::string_view id, bool create) {
    const std::string key = OrderKey(id);
    TListLock guard(*this);
    if (std::shared_ptr<TOrderList> list = FindList(key)) return list;
    return create ? NewOrderList(key) : nullptr;
}

int TOrderQ::IndexOfOrder(std::string_view id) {
    const std::string key = OrderKey(id);
    TListLock guard(*this);
    const std::shared_ptr<TOrderList> list = FindList(key);
    return list ? TIndexList::IndexOf(list->queueKey_) : -1;
}

std::shared_ptr<TOrderItem> TOrderQ::FindOrder(std::string_view id) {
    const std::string_view key = OrderKeyView(id);
    if (key.size() > kOrderIDLength) return nullptr;
    // The slot is on its way while the lock is taken.
    const TOrderIDIndex::Key slotKey = TOrderIDIndex::KeyOf(key);
    byID_.Prefetch(slotKey);
    const TLookUpHold hold(*this);
    const auto* slot = byID_.Find(slotKey);
    if (slot == nullptr) return nullptr;
    if (!slot->Crowded()) return slot->current;
    return (*FirstList(key))->Current();
}

int32_t TOrderQ::CurrentSequence(std::string_view id) {
    const std::string key = OrderKey(id);
    TListLock guard(*this);
    const std::shared_ptr<TOrderList> list = FindList(key);
    const std::shared_ptr<TOrderItem> current = list ? list->Current() : nullptr;
    return current ? current->OFSeqNumber : 0;
}

std::shared_ptr<TOrderList> TOrderQ::ExtractOrder(std::string_view id) {
    const std::string key = OrderKey(id);
    TListLock guard(*this);
    std::shared_ptr<TOrderList> list = FindList(key);
    if (!list) return nullptr;
    for (const auto& state : list->States()) ForgetTimeouts(state.get());
    Remove(list.get());
    return list;
}

int TOrderQ::Extract(std::string_view id, ItemPtr* extracted) {
    TListLock guard(*this);
    const int position = IndexOfOrder(id);
    std::shared_ptr<TOrderList> list = ExtractOrder(id);
    if (extracted != nullptr) *extracted = list;
    return list ? position : -1;
}

void TOrderQ::IncFillCount(std::string_view id) {
    TListLock guard(*this);
    if (const std::shared_ptr<TOrderItem> current = FindOrder(id)) ++current->NoOfFills;
}

double TOrderQ::GetOpenOrderMargin(std::string_view account) {
    const std::string_view name = platform::Trim(account);
    double margin = 0;
    TListLock guard(*this);
    for (const ItemPtr& item : Snapshot()) {
        const std::shared_ptr<TOrderItem> current = static_cast<const TOrderList&>(*item).Current();
        if (current && IsOneOf(current->Status, {osQueued, osSent, osWorking, osPart, osCancelPending,
                                                 osAmendPending, osORPIPart, osHeldOrder}) &&
            current->TraderAccountName() == name) {
            margin += current->MarginRequired;
        }
    }
    return margin;
}

void TOrderQ::SetOrderID(TOrderList& list, std::string_view id) {
    TListLock guard(*this);
    std::shared_ptr<TOrderList> queued = UnindexList(list);
    list.SetOrderID(id);
    for (const auto& state : list.States()) RekeyTimeouts(state.get(), list.orderID_);
    if (queued) IndexList(std::move(queued));
}

std::string TOrderQ::MatchQueuedOrder(const TOrderItem& state) {
    TListLock guard(*this);
    const OrderLog log;
    const std::string id = state.ID.Get();
    if (StrToIntTrailingMinus(id, -1) < 0) {
        log.Line("Not matching " + id);
        return id;
    }
    std::string line;
    if (log.On()) line = "Trying to Match " + id + " :";
    int start = 0;
    Find("N", start);
    for (int index = start, count = Count(); index < count; ++index) {
        const std::shared_ptr<TOrderList> list = ListAt(index);
        const std::shared_ptr<TOrderItem> current = list ? list->Current() : nullptr;
        if (!current) continue;
        if (log.On()) line += ' ' + current->ID.Get();
        if (!IsLocalID(list->orderID_) || !Matches(*current, state)) continue;
        // A second list of the host's id would orphan one of the two histories.
        const std::string key = OrderKey(id);
        if (FindList(key)) break;
        const std::string localID = current->ID.Get();
        Remove(list.get());
        list->SetOrderID(key);
        list->queueKey_ = list->orderID_;
        for (const auto& each : list->States()) RekeyTimeouts(each.get(), list->orderID_);
        Add(ItemPtr(list));
        log.Line(line + ": Matched to " + localID + " at Index " + platform::FormatInt(index));
        return localID;
    }
    log.Line(line + ": Not matched");
    return id;
}

double TOrderQ::MarginOf(const TOrderItem& state) const {
    if (IsOneOf(state.Status, {osRejected, osCancelled, osBalCancelled, osFilled, osORPIFilled, osCancHeldOrder}) ||
        !state.Contract) {
        return 0;
    }
    const double margin = state.Contract->MarginRequired() * (state.TargetLots - state.Filled);
    double rate = 0;
    if (const std::shared_ptr<TCommodity> commodity = state.Contract->Commodity()) {
        const std::string currency = commodity->Currency.Get().substr(0, 10);
        if (!currency.empty() && owner_ != nullptr && owner_->ExchangeRateQ) {
            rate = owner_->ExchangeRateQ->GetRate(currency);
        }
    }
    return rate != 0 ? margin / rate : 0;
}

TOrderQ::Settled TOrderQ::Settle(TOrderList& list, const std::shared_ptr<TOrderItem>& state,
                                 TOrderStatus current) {
    TOrderItem& s = *state;
    const OrderLog order;
    const auto hide = [&](TOrderStatus status, std::string_view text) {
        order.Line(text);
        s.Status = status;
        list.AddHidden(state);
        return Settled::Hidden;
    };
    const auto reset = [&](TOrderStatus from, TOrderStatus to, std::string_view text) {
        if (const std::shared_ptr<TOrderItem> removed = list.ResetStatus(from, to)) ForgetTimeouts(removed.get());
        order.Line(text);
    };
    switch (s.Status) {
        case osFilled:
            if (const std::shared_ptr<TOrderItem> oldest = list.FindOldestStatus(osORPIFilled)) {
                order.Line("... 19 found orpi-filled item");
                if (oldest->Filled > s.Filled) return hide(osORPIFilled, "... 21 hide new as an orpi-fill");
                reset(osORPIFilled, osFilled, "... 20 reset any orpi-filled to filled");
            }
            return Settled::Stored;
        case osPart:
            if (const std::shared_ptr<TOrderItem> oldest = list.FindOldestStatus(osORPIPart)) {
                order.Line("... 23 got a prev orpi-part-filled");
                if (oldest->Filled > s.Filled) return hide(osORPIPart, "... 25 hide new as a orpi-part-fill");
                reset(osORPIPart, osPart, "... 24 reset to part-filled");
            }
            return Settled::Stored;
        case osORPIFilled:
        case osORPIPart: {
            s.TargetLots = s.ActualLots;
            const std::shared_ptr<TOrderItem> currentState = list.Current();
            if (currentState && (current == osFilled || current == osORPIFilled)) {
                order.Line("... 27 already got later status, ignore");
                return Settled::Refused;
            }
            if (currentState && IsOneOf(current, {osWorking, osPart, osORPIPart}) && currentState->Filled >= s.Filled) {
                order.Line("... 28 already got prev higher vol, ignore");
                return Settled::Refused;
            }
            return Settled::Stored;
        }
        default:
            return Settled::Stored;
    }
}

bool TOrderQ::Add(std::shared_ptr<TOrderItem> state) {
    if (!state) return false;
    TListLock queueLock(*this);
    const ScopedTrace trace("TOrderQ.Add", "", "");
    const OrderLog log;
    TOrderItem& s = *state;
    log.Line(kDashes);
    log.Line("Start Orderq.Add incoming order is");
    log.State(&s);

    s.MarginRequired = MarginOf(s);
    if (owner_ != nullptr) s.UpdateSequence = owner_->NextMessageSequence();

    const std::string key = OrderKey(s.ID.Get());
    const std::shared_ptr<TOrderList> list =
        s.Status == osQueued && key.empty() ? NewOrderList(key) : FindOrderList(key, true);
    if (!list) return false;

    std::shared_ptr<TOrderItem> current;
    TOrderStatus currentStatus = osIllegal;
    {
        TListLock listLock(*list);
        current = list->State(0);
        const std::shared_ptr<TOrderItem> previous = list->State(1);
        if (current) currentStatus = current->Status;

        if (current) {
            s.SetText(TOrderText::EntryDate, current->Text(TOrderText::EntryDate));
            s.SetText(TOrderText::EntryTime, current->Text(TOrderText::EntryTime));
        }
        if (s.Text(TOrderText::EntryDate).empty() && s.Text(TOrderText::EntryTime).empty()) {
            s.SetText(TOrderText::EntryDate, TrimmedText(s, TOrderText::DateHostReceived));
            s.SetText(TOrderText::EntryTime, TrimmedText(s, TOrderText::TimeHostReceived));
        }
        if (current) {
            s.XRef = current->XRef;
            s.NoOfFills = current->NoOfFills;
        } else {
            s.NoOfFills = 0;
        }
        if (current && current->TraderAccount != s.TraderAccount && owner_ != nullptr &&
            !owner_->Logon.InitialDownload && Hooks.AccountChanged != nullptr) {
            Hooks.AccountChanged(*owner_, *current, s);
        }
        log.Line("Current state is");
        log.State(current.get());
        log.Line("Previous to that was");
        log.State(previous.get());

        if (!KeepsCancelCountdown(s.Status) && owner_ != nullptr && owner_->CancelTimeouts) {
            owner_->CancelTimeouts->RemoveID(key);
        }
        Reconcile(s, current.get(), currentStatus, previous.get(), owner_ != nullptr && owner_->QuellorMode, log);
        const Settled settled = Settle(*list, state, currentStatus);
        if (settled == Settled::Refused) return false;
        if (settled == Settled::Hidden) {
            Refile(*list);
            return true;
        }

        log.Line("... 30 add new entry to list");
        if (StrToIntTrailingMinus(s.Text(TOrderText::LinkedOrder), 0) > 0) {
            list->LinkedOrderID = TrimmedText(s, TOrderText::LinkedOrder);
        }
        s.OFSeqNumber = list->Count() + 1;
        list->Add(state);
        Refile(*list);
    }

    log.Line(kDashes);
    if (s.Status == osWorking && currentStatus == osAmendPending && owner_ != nullptr &&
        Hooks.AmendSettled != nullptr) {
        Hooks.AmendSettled(*owner_, *current, s);
    }
    if (owner_ != nullptr) {
        if (owner_->SentTimeouts) owner_->SentTimeouts->RemoveID(key);
        if (owner_->QueuedTimeouts) owner_->QueuedTimeouts->RemoveID(key);
        if (s.Status == osQueued && owner_->QueuedTimeouts) {
            s.QueuedTimeOut = owner_->OrderQueuedFailureDelay.load();
            owner_->QueuedTimeouts->Add(state);
        } else if (s.Status == osSent && owner_->SentTimeouts) {
            s.SentTimeOut = owner_->OrderSentFailureDelay.load();
            owner_->SentTimeouts->Add(state);
        }
    }
    if (!Unsettled(s.Status)) replaysDue_.push_back(key);
    return true;
}

void TOrderQ::AddHidden(std::shared_ptr<TOrderItem> state) {
    if (!state) return;
    TListLock guard(*this);
    if (const std::shared_ptr<TOrderList> list = FindOrderList(state->ID.Get(), true)) {
        TListLock listLock(*list);
        list->AddHidden(std::move(state));
        Refile(*list);
    }
}

std::string TOrderQ::DumpOrder(const TOrderItem& state) {
    try {
        const auto number = [](int64_t value) { return platform::FormatInt(value); };
        std::string text;
        text.append("   id:         ").append(state.ID.Get());
        text.append("\r\n   Status:     ").append(OrderStatusName(state.Status));
        text.append("\r\n   BuySell:    ").append(number(static_cast<int>(state.BuySell)));
        text.append("\r\n   ActualLots: ").append(number(state.ActualLots));
        text.append("\r\n   TargetLots: ").append(number(state.TargetLots));
        text.append("\r\n   Filled:     ").append(number(state.Filled));
        text.append("\r\n   Price:      ").append(platform::FormatGeneral(state.Price));
        text.append("\r\n   Xref:       ").append(number(state.XRef));
        text.append("\r\n   Xrefp:      ").append(number(state.XRefP));
        return text;
    } catch (...) {
        return " Unable to determine Order Information: Status = " + std::string(OrderStatusName(state.Status));
    }
}

// ---- The cache section -------------------------------------------------------------

namespace {

// Local and held orders are not kept from one session to the next.
bool Saved(const TOrderList& list) { return !list.OrderID().empty() && !IsLocalID(list.OrderID()); }

}  // namespace

void TOrderQ::SaveToStream(TStreamWriter& stream) const {
    const std::string method = "SaveToStream: " + Name();
    const ScopedTrace trace(method, "", "");
    auto& self = const_cast<TOrderQ&>(*this);
    TListLock guard(self);
    std::vector<ItemPtr> lists = Snapshot();
    std::erase_if(lists, [](const ItemPtr& item) { return !Saved(static_cast<const TOrderList&>(*item)); });
    if (stream.Position() == 0) StreamWriteVarInt(stream, kIndexListMagic);
    StreamWriteVarInt(stream, static_cast<int32_t>(lists.size()));
    for (const ItemPtr& item : lists) WriteItem(stream, *item);
}

void TOrderQ::WriteItem(TStreamWriter& stream, const TStreamable& item) const {
    const auto& list = static_cast<const TOrderList&>(item);
    StreamWriteText(stream, list.OrderID());
    stream.WriteByte(list.NewList ? 1 : 0);
    list.SaveToStream(stream);
}

TIndexList::ItemPtr TOrderQ::ReadItem(TStreamReader& stream) {
    const std::string id = StreamReadText(stream);
    const bool newList = stream.ReadByte() != 0;
    auto list = std::make_shared<TOrderList>(id);
    try {
        // A state that broke off leaves the section out of step: the list fails too.
        if (std::string broken = list->LoadFromStream(stream, false); !broken.empty()) throw EStreamError(broken);
    } catch (const std::exception& failure) {
        LogLine("unable to add " + list->Name() + ": " + failure.what());
        throw;
    }
    list->NewList = newList;
    TListLock guard(*this);
    // A duplicate is a list of the same id as it stands, as the index keeps them: by
    // the trimmed id, "101 " behind "101" would be dropped while "101" behind "101 "
    // would not, and a section would not load back the queue that saved it.
    if (FindList(list->OrderID()) || ItemByKey(list->queueKey_)) {
        LogLine("Duplicate String \"" + list->queueKey_ + "\" in List " + Name());
        return nullptr;
    }
    return list;
}

// ---- Held orders -------------------------------------------------------------------

void TOrderQ::AddHeldOrderContract(std::string_view key) {
    std::lock_guard guard(heldLock_);
    ++heldOrderContracts_[std::string(key)];
}

bool TOrderQ::RemoveHeldOrderContract(std::string_view key) {
    std::lock_guard guard(heldLock_);
    const auto found = heldOrderContracts_.find(std::string(key));
    if (found == heldOrderContracts_.end()) return false;
    if (--found->second == 0) heldOrderContracts_.erase(found);
    return true;
}

bool TOrderQ::HasHeldOrderContract(std::string_view key) const {
    std::lock_guard guard(heldLock_);
    return heldOrderContracts_.contains(std::string(key));
}

namespace {

// Exchange, commodity and date run together, as the price messages look contracts up.
std::string HeldContractKey(const TContractItem& contract) {
    const std::shared_ptr<TCommodity> commodity = contract.Commodity();
    const std::string exchange = commodity ? commodity->ExchangeName() : contract.ExchangeName();
    return exchange + contract.CommodityName() + std::string(contract.ContractDate());
}

}  // namespace

void TOrderQ::TakeHeldOrder(const TOrderItem& state) {
    if (!state.Contract) return;
    const std::string id = OrderKey(state.ID.Get());
    TListLock guard(*this);
    if (!heldContracts_.emplace(id, state.Contract).second) return;
    THeldSet& set = heldByContract_[state.Contract.get()];
    set.orders.push_back(
        THeldOrder{id, state.OrderType ? state.OrderType->OrderTypeID.load() : otIllegal, state.BuySell, state.Price});
    set.Bound();
    state.Contract->CountHeldOrder(1);
    AddHeldOrderContract(HeldContractKey(*state.Contract));
    if (owner_ != nullptr && owner_->Subscriptions) owner_->Subscriptions->SubscribePrice(state.Contract, false);
}

bool TOrderQ::GiveBackHeldOrder(std::string_view orderID) {
    const std::string id = OrderKey(orderID);
    TListLock guard(*this);
    const auto found = heldContracts_.find(id);
    if (found == heldContracts_.end()) return false;
    const std::shared_ptr<TContractItem> contract = std::move(found->second);
    heldContracts_.erase(found);
    if (const auto list = heldByContract_.find(contract.get()); list != heldByContract_.end()) {
        std::erase_if(list->second.orders, [&](const THeldOrder& held) { return held.id == id; });
        if (list->second.orders.empty()) {
            heldByContract_.erase(list);
        } else {
            list->second.Bound();
        }
    }
    contract->CountHeldOrder(-1);
    RemoveHeldOrderContract(HeldContractKey(*contract));
    if (owner_ != nullptr && owner_->Subscriptions) owner_->Subscriptions->UnsubscribePrice(contract);
    return true;
}

const std::vector<TOrderQ::THeldOrder>* TOrderQ::HeldOrdersOf(const TContractItem& contract) const {
    const auto found = heldByContract_.find(&contract);
    return found == heldByContract_.end() ? nullptr : &found->second.orders;
}

TOrderQ::TTriggerWay TOrderQ::TriggerWay(TOrderTypes type, TPurchase side) {
    const bool buy = side == TPurchase::Buy;
    const bool sell = side == TPurchase::Sell;
    if (!buy && !sell) return TTriggerWay::Never;
    switch (type) {
        case otSyntheticStop:
        case otSyntheticStopLimit:
        case otSyntheticMLM:
            return buy ? TTriggerWay::Rise : TTriggerWay::Fall;
        case otSyntheticMIT:
            return buy ? TTriggerWay::Fall : TTriggerWay::Rise;
        default:
            return TTriggerWay::Never;
    }
}

void TOrderQ::THeldSet::Bound() {
    anyRise = anyFall = false;
    for (const THeldOrder& held : orders) {
        if (std::isnan(held.trigger)) continue;  // reached by no trade
        switch (TriggerWay(held.type, held.side)) {
            case TTriggerWay::Rise:
                riseFrom = anyRise ? std::min(riseFrom, held.trigger) : held.trigger;
                anyRise = true;
                break;
            case TTriggerWay::Fall:
                fallFrom = anyFall ? std::max(fallFrom, held.trigger) : held.trigger;
                anyFall = true;
                break;
            case TTriggerWay::Never:
                break;
        }
    }
}

bool TOrderQ::HeldMayTrigger(const TContractItem& contract, double last) const {
    const auto found = heldByContract_.find(&contract);
    if (found == heldByContract_.end()) return false;
    const THeldSet& set = found->second;
    return (set.anyRise && last >= set.riseFrom) || (set.anyFall && last <= set.fallFrom);
}

void TOrderQ::UpdateHeldOrder(const TOrderItem& state) {
    const std::string id = OrderKey(state.ID.Get());
    TListLock guard(*this);
    const auto contract = heldContracts_.find(id);
    if (contract == heldContracts_.end()) return;
    const auto list = heldByContract_.find(contract->second.get());
    if (list == heldByContract_.end()) return;
    for (THeldOrder& held : list->second.orders) {
        if (held.id != id) continue;
        held.type = state.OrderType ? state.OrderType->OrderTypeID.load() : otIllegal;
        held.side = state.BuySell;
        held.trigger = state.Price;
    }
    list->second.Bound();
}

int32_t OrderSequenceOf(std::string_view orderID) {
    TClassAPI* api = API();
    return api != nullptr && api->OrderQ ? api->OrderQ->CurrentSequence(orderID) : 0;
}

}  // namespace ruvo
