/*
 * Records and queues the events raised for the application. A raising helper fills a zeroed
 * fixed-layout record, cuts and often trims its texts, and passes it through AddCallback to one
 * shared queue, where Push copies it under the lock. The consumer's Take lifts out the whole
 * pending buffer and hands its previous one back in the same call, so the same memory circulates.
 * Registered procedures live in atomic slots apart from the queue, so looking one up needs no
 * lock. Push refuses items until Open has been called.
 */
#include "model/events.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "model/log.h"
#include "platform/nodestructor.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// The position is the event id, so the order must not change. Entry 0 doubles as the name of every
// id out of range.
constexpr std::string_view kEventNames[kLastEventID + 1] = {
    "Invalid",
    "rvHostLinkStateChange",
    "rvPriceStateChange",
    "rvLogonStatus",
    "rvMessage",
    "rvOrder",
    "rvForcedLogout",
    "rvDataDLComplete",
    "rvPriceUpdate",
    "rvFill",
    "rvStatusChange",
    "rvContractAdded",
    "rvContractDeleted",
    "rvExchangeRate",
    "rvConnectivityStatus",
    "rvOrderCancelFailure",
    "rvAtBestUpdate",
    "rvTickerUpdate",
    "rvMemoryWarning",
    "rvSubscriberDepthUpdate",
    "rvVTSUpdate",
    "rvDOMUpdate",
    "rvSettlementCallback",
    "rvStrategyCreateSuccess",
    "rvStrategyCreateFailure",
    "rvAmendFailureCallback",
    "rvGenericPriceUpdate",
    "rvBlankPrices",
    "rvOrderSentFailure",
    "rvOrderQueuedFailure",
    "rvOrderBookReset",
};

// One slot per id; 0 and 20 are never admitted, so theirs stay empty. Notify
// procedures are kept in the record type and cast back before they are called.
std::atomic<RvRecordCallback> Slots[kLastEventID + 1] = {};

bool InRange(int32_t eventID) { return eventID >= 1 && eventID <= kLastEventID; }

// The traceback texts of each id, built once so that raising and delivering an
// event builds no text. Plain arrays: nothing of them is on the heap.
struct EventTexts {
    char dash[40];     // " - " + name
    // The longest names have 23 characters; with the 8 of "Routine " that makes 31 of the 40
    // bytes, which leaves room for the terminator.
    char routine[40];  // "Routine " + name
};

struct EventTextTable {
    EventTexts texts[kLastEventID + 1];
    EventTextTable() {
        // Starts at 0 so that the "Invalid" texts exist too; TextsOf falls back on them.
        for (int32_t id = 0; id <= kLastEventID; ++id) {
            const std::string name(CallbackEventName(id));
            platform::CopyToField(texts[id].dash, sizeof texts[id].dash, " - " + name);
            platform::CopyToField(texts[id].routine, sizeof texts[id].routine, "Routine " + name);
        }
    }
};

const EventTexts& TextsOf(int32_t eventID) {
    // The language runs this initialisation once even when several threads raise their first event
    // together; after that the table is only read.
    static const EventTextTable table;
    return table.texts[eventID >= 1 && eventID <= kLastEventID ? eventID : 0];
}

// ---- Record fields -------------------------------------------------------------

// Up to the first zero byte, so that no byte after a field's terminator is set.
std::string_view UpToZero(std::string_view text) {
    const std::size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

template <std::size_t N>
void Put(char (&field)[N], std::string_view text) {
    platform::CopyToField(field, N, UpToZero(text));
}

template <std::size_t N>
void PutTrimmed(char (&field)[N], std::string_view text) {
    // The cut at the zero byte comes before the trim: "AB", a blank, a zero and "x" become "AB",
    // while trimming first would stop at the "x" and keep the blank. Trimming before the copy also
    // keeps leading blanks from using up the field.
    platform::CopyToField(field, N, platform::Trim(UpToZero(text)));
}

template <std::size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(platform::FieldText(field, N));
}

ContractEventStruct ContractRecord(const ContractKey& key, bool trimmed) {
    ContractEventStruct record{};
    if (trimmed) {
        PutTrimmed(record.ExchangeName, key.exchange);
        PutTrimmed(record.ContractName, key.commodity);
        PutTrimmed(record.ContractDate, key.date);
    } else {
        Put(record.ExchangeName, key.exchange);
        Put(record.ContractName, key.commodity);
        Put(record.ContractDate, key.date);
    }
    return record;
}

// The cancel, amend, sent and queued failures share this record; only the event id tells them
// apart.
void AddOrderFailure(int32_t eventID, std::string_view orderID) {
    OrderFailureEventStruct record{};
    PutTrimmed(record.OrderID, orderID);
    AddRecordCallback(eventID, record);
}

void AddStrategy(int32_t eventID, std::string_view user, const ContractKey& key, std::string_view result) {
    StrategyEventStruct record{};
    PutTrimmed(record.UserName, user);
    PutTrimmed(record.ExchangeName, key.exchange);
    PutTrimmed(record.ContractName, key.commodity);
    PutTrimmed(record.ContractDate, key.date);
    // The one field with two uses: the new date after a success, the failure text after a failure.
    PutTrimmed(record.ResultText, result);
    AddRecordCallback(eventID, record);
}


// Created on first use and never destroyed by the run time: producers and the
// callback thread reach it without a check, and the unload only empties it.
CallbackQueue& Queue() {
    static platform::NoDestructor<CallbackQueue> queue;
    return *queue;
}

// Null until a stop procedure is installed; StopDelivery then does nothing.
std::atomic<void (*)()> DeliveryStop{nullptr};
std::atomic<OrderSequenceLookup> OrderSequence{nullptr};

}  // namespace

std::string_view CallbackEventName(int32_t eventID) {
    return InRange(eventID) ? kEventNames[eventID] : kEventNames[0];
}

// This list decides through which function type a slot is called, so moving an id in or out
// changes the signature its procedure must have.
bool IsNotifyEvent(int32_t eventID) {
    return eventID == 3 || eventID == 6 || eventID == 7 || eventID == 18 || eventID == 30;
}

RvNotifyCallback NotifyProcedure(int32_t eventID) {
    if (!InRange(eventID) || !IsNotifyEvent(eventID)) return nullptr;
    // The cast restores the type the procedure really has, as calling it through the record type
    // would be undefined. The acquire pairs with the release in SetCallbackProcedure, so what the
    // registering thread wrote before is visible here.
    return reinterpret_cast<RvNotifyCallback>(Slots[eventID].load(std::memory_order_acquire));
}

RvRecordCallback RecordProcedure(int32_t eventID) {
    if (!InRange(eventID) || IsNotifyEvent(eventID)) return nullptr;
    return Slots[eventID].load(std::memory_order_acquire);
}

bool IsCallbackRegistered(int32_t eventID) {
    return InRange(eventID) && Slots[eventID].load(std::memory_order_acquire) != nullptr;
}

void DiscardCallbacks() {
    // The slots are cleared one after another, not as one step, and a procedure that a thread has
    // already loaded can still be called afterwards.
    for (auto& slot : Slots) slot.store(nullptr, std::memory_order_release);
}


void SetCallbackProcedure(int32_t eventID, RvRecordCallback proc) {
    // A null procedure unregisters the event.
    if (InRange(eventID)) Slots[eventID].store(proc, std::memory_order_release);
}

std::string_view CallbackRoutineText(int32_t eventID) { return TextsOf(eventID).routine; }

CallbackQueue& EventQueue() { return Queue(); }

void SetDeliveryStop(void (*stop)()) { DeliveryStop.store(stop, std::memory_order_release); }

void StopDelivery() {
    // Loaded once, so the pointer tested is the pointer called.
    if (const auto stop = DeliveryStop.load(std::memory_order_acquire)) stop();
}

// ---- CallbackQueue -------------------------------------------------------------

CallbackQueue::~CallbackQueue() {
    // A buffer held by a Batch is not freed here, and Batch has no destructor: it has to come back
    // through Take or Recycle first.
    Free(pending_);
    Free(spare_);
}

TCallbackItem* CallbackQueue::Allocate(std::size_t capacity) {
    // Raw memory: no item is constructed, and only those below the buffer's size hold data.
    return static_cast<TCallbackItem*>(::operator new(capacity * sizeof(TCallbackItem)));
}

void CallbackQueue::Free(Buffer& buffer) {
    ::operator delete(buffer.items);
    // Emptied so that a second Free of the same buffer does nothing.
    buffer = Buffer{};
}

void CallbackQueue::KeepDrained(Buffer& drained, Buffer& discard) {
    drained.size = 0;
    // The larger of the two stays, unless it grew past the limit in a burst.
    if (drained.capacity <= kRetainLimit && drained.capacity > spare_.capacity) std::swap(drained, spare_);
    // With a spare of 64, a drained buffer of 128 becomes the spare and the 64 goes out; one of
    // 8192 goes out itself. The caller frees it after unlocking, and must pass an empty `discard`,
    // since it is overwritten.
    discard = drained;
    drained = Buffer{};
}

bool CallbackQueue::Push(int32_t eventID, const void* data, std::size_t size) {
    // An event without record still gets a full data block, all zeroes.
    if (data == nullptr) size = 0;
    size = std::min<std::size_t>(size, RV_EVENT_DATA_SIZE);
    Buffer discard;
    std::unique_lock lock(lock_);
    // A loop, because the lock is dropped while allocating: the queue may have been closed,
    // drained or grown by then. The very first item comes through here too, as size and capacity
    // are both 0.
    while (open_ && pending_.size == pending_.capacity) {
        // The spare, when larger, takes over without an allocation.
        if (spare_.capacity > pending_.capacity) {
            // The queued items move along to keep their order. The size test avoids a copy from a
            // null pointer.
            if (pending_.size > 0) std::memcpy(spare_.items, pending_.items, pending_.size * sizeof(TCallbackItem));
            spare_.size = pending_.size;
            pending_.size = 0;
            std::swap(pending_, spare_);
            continue;
        }
        // Grown outside the lock; another producer may have grown it meanwhile. A
        // buffer grows at once to the size that earlier bursts needed.
        const std::size_t capacity = std::max(2 * pending_.capacity, highWater_);
        // A full buffer of 64 asks for 128, and later allocations start at 128. A full one of 4096
        // asks for 8192, but the mark stays at 4096, so one burst does not make every later buffer
        // huge.
        highWater_ = std::min(std::max(highWater_, capacity), kRetainLimit);
        lock.unlock();
        // Frees what an earlier round left over, before `discard` is assigned again below.
        Free(discard);
        // If this throws, the lock is not held and the queued items are untouched.
        Buffer grown{Allocate(capacity), 0, capacity};
        lock.lock();
        ++stats_.allocated;
        // Checked again under the lock: if another producer has installed a buffer at least as
        // large, this one is surplus. After a swap `grown` holds the old buffer, so either way it
        // is the one to discard.
        if (pending_.size == pending_.capacity && capacity > pending_.capacity) {
            if (pending_.size > 0) std::memcpy(grown.items, pending_.items, pending_.size * sizeof(TCallbackItem));
            grown.size = pending_.size;
            std::swap(pending_, grown);
        }
        discard = grown;
    }
    // Must come before the write: closing ends the loop even when the buffer has no free item.
    if (!open_) {
        lock.unlock();
        Free(discard);
        return false;
    }
    TCallbackItem& item = pending_.items[pending_.size++];
    item.EventID = eventID;
    if (size > 0) std::memcpy(item.Data, data, size);
    // Buffers are reused, so without this the bytes of an earlier event would show behind a
    // shorter record.
    std::memset(item.Data + size, 0, RV_EVENT_DATA_SIZE - size);
    ++stats_.queued;
    // Raised last, just before the lock is let go: a looking consumer that sees it
    // finds the lock (nearly) free.
    pendingCount_.store(pending_.size, std::memory_order_relaxed);
    const bool wake = sleeping_;
    if (wake) {
        // Cleared by the first producer that finds the consumer asleep, so a burst of a hundred
        // items signals once.
        sleeping_ = false;
        ++stats_.signals;
    }
    // Changed while the lock is held: the consumer read the word under the same lock, so if it has
    // not yet begun to wait, its wait sees a different value and returns at once.
    if (wake) wakeWord_.fetch_add(1, std::memory_order_release);
    lock.unlock();
    // After the unlock, so that the woken consumer does not run into a lock still held.
    if (wake) wakeWord_.notify_one();
    Free(discard);
    return true;
}

bool CallbackQueue::Take(Batch& batch, const std::atomic<bool>& stop) {
    Buffer discard;
    std::unique_lock lock(lock_);
    // From here the batch's earlier items are gone, even if the call ends with false.
    if (batch.buffer_.items != nullptr) KeepDrained(batch.buffer_, discard);
    if (pending_.size == 0 && !stop.load(std::memory_order_acquire)) {
        // Waking the consumer would cost the producer a system call and the item the
        // wake-up's latency: it looks for the next item a while first.
        lock.unlock();
        platform::LookBeforeSleep([this, &stop] {
            // Relaxed reads are enough for a hint; the loop below decides under the lock.
            return pendingCount_.load(std::memory_order_relaxed) != 0 || stop.load(std::memory_order_relaxed);
        });
        lock.lock();
    }
    while (pending_.size == 0 && !stop.load(std::memory_order_acquire)) {
        sleeping_ = true;
        // Read before the unlock; reading it afterwards could miss a producer's change and sleep
        // with an item queued.
        const uint32_t word = wakeWord_.load(std::memory_order_relaxed);
        lock.unlock();
        wakeWord_.wait(word, std::memory_order_acquire);
        lock.lock();
        ++stats_.wakeups;
    }
    // Wake changes the word but not this flag, so it is also cleared here.
    sleeping_ = false;
    // Stop wins over queued items: they stay pending and the batch stays empty.
    const bool taken = !stop.load(std::memory_order_acquire);
    if (taken) {
        batch.buffer_ = pending_;
        // The spare, often the buffer just handed back, takes the next items. Without one the
        // capacity is 0 and the next Push allocates.
        pending_ = spare_;
        spare_ = Buffer{};
        pendingCount_.store(0, std::memory_order_relaxed);
    }
    lock.unlock();
    Free(discard);
    return taken;
}

// Gives the buffer back without waiting for new items, for a consumer that will not call Take
// again soon.
void CallbackQueue::Recycle(Batch& batch) {
    if (batch.buffer_.items == nullptr) return;
    Buffer discard;
    {
        std::lock_guard guard(lock_);
        KeepDrained(batch.buffer_, discard);
    }
    Free(discard);
}

void CallbackQueue::Wake() {
    {
        std::lock_guard guard(lock_);
        // The stop flag must be set before this call. Under the lock the consumer has either read
        // the old word, and its wait returns, or locks later and sees the flag.
        wakeWord_.fetch_add(1, std::memory_order_release);
    }
    wakeWord_.notify_all();
}

void CallbackQueue::Open() {
    std::lock_guard guard(lock_);
    open_ = true;
}

void CallbackQueue::Close() {
    std::lock_guard guard(lock_);
    open_ = false;
    // Only the size drops; the memory is kept for the next Open. A batch already taken is not
    // affected.
    pending_.size = 0;
    pendingCount_.store(0, std::memory_order_relaxed);
}

void CallbackQueue::Release() {
    Buffer pending, spare;
    {
        std::lock_guard guard(lock_);
        // The buffers are swapped out under the lock and freed outside it. `open_` is left alone,
        // so an open queue simply allocates again on the next Push.
        std::swap(pending, pending_);
        std::swap(spare, spare_);
        pendingCount_.store(0, std::memory_order_relaxed);
    }
    Free(pending);
    Free(spare);
}

CallbackQueue::Stats CallbackQueue::GetStats() const {
    // Locked so that the four counters belong to the same moment.
    std::lock_guard guard(lock_);
    return stats_;
}

// ---- Raising events ------------------------------------------------------------

void AddCallback(int32_t eventID, const void* data, std::size_t size) {
    const EventTexts& texts = TextsOf(eventID);
    AddTrace(dkStart, "AddCallback", texts.dash);
    // The result is not passed on: an event raised while the queue is closed is dropped, though
    // both trace lines are still written.
    Queue().Push(eventID, data, size);
    AddTrace(dkExit, "AddCallback", texts.dash);
}

void AddStateCallback(int32_t eventID, uint8_t oldState, uint8_t newState) {
    const LinkStateEventStruct record{oldState, newState};
    AddRecordCallback(eventID, record);
}

void AddMessageCallback(std::string_view sequence) {
    MessageEventStruct record{};
    Put(record.MsgID, sequence);
    AddRecordCallback(RV_EVENT_MESSAGE, record);
}

void AddOrderCallback(std::string_view orderID, std::string_view previousID, uint8_t status) {
    OrderEventStruct record{};
    PutTrimmed(record.OrderID, orderID);
    PutTrimmed(record.OldOrderID, previousID);
    record.Status = status;
    const OrderSequenceLookup lookup = OrderSequence.load(std::memory_order_acquire);
    // Looks up the id as stored, trimmed and cut, so the number belongs to the id the application
    // receives. It runs on the raising thread, when the event is raised rather than delivered.
    record.OFSeqNumber = lookup != nullptr ? lookup(platform::FieldText(record.OrderID, sizeof record.OrderID)) : 0;
    // The switch is tested first so that the line is built only when it is wanted.
    if (Switch(GenerateOrderLog)) {
        LogLine("Adding Order Callback " + std::string(orderID) + ", Old ID=" + std::string(previousID) +
                " status= " + std::string(OrderStatusName(status)));
    }
    AddRecordCallback(RV_EVENT_ORDER, record);
}

void AddFillCallback(std::string_view orderLabel, std::string_view fillID) {
    FillEventStruct record{};
    PutTrimmed(record.OrderID, orderLabel);
    PutTrimmed(record.FillID, fillID);
    AddRecordCallback(RV_EVENT_FILL, record);
}

void AddContractCallback(int32_t eventID, const ContractKey& key) {
    AddRecordCallback(eventID, ContractRecord(key, true));
}

void AddPriceCallback(const ContractKey& key) { AddContractCallback(RV_EVENT_PRICE_UPDATE, key); }

void AddAtBestCallback(const ContractKey& key) { AddContractCallback(RV_EVENT_AT_BEST_UPDATE, key); }

void AddSubscriberDepthCallback(const ContractKey& key) {
    AddContractCallback(RV_EVENT_SUBSCRIBER_DEPTH_UPDATE, key);
}

void AddDOMCallback(const ContractKey& key) { AddRecordCallback(RV_EVENT_DOM_UPDATE, ContractRecord(key, false)); }

void AddStatusChangeCallback(const ContractKey& key, int32_t status) {
    StatusEventStruct record{};
    record.Contract = ContractRecord(key, false);
    record.Status = status;
    AddRecordCallback(RV_EVENT_STATUS_CHANGE, record);
}

void AddGenericPriceCallback(const ContractKey& key, int32_t priceType, char side) {
    GenericPriceEventStruct record{};
    record.Contract = ContractRecord(key, true);
    record.PriceType = priceType;
    // Only the first character is set; the rest of the field stays zero.
    record.Side[0] = side;
    AddRecordCallback(RV_EVENT_GENERIC_PRICE_UPDATE, record);
}

void AddBlankPriceCallback(const ContractKey& key) { AddContractCallback(RV_EVENT_BLANK_PRICES, key); }

void AddExchangeRateCallback(std::string_view currency) {
    ExchangeRateEventStruct record{};
    PutTrimmed(record.Currency, currency);
    AddRecordCallback(RV_EVENT_EXCHANGE_RATE, record);
}

void AddConnectivityCallback(const std::array<std::string_view, 10>& texts) {
    ConnectivityEventStruct record{};
    PutTrimmed(record.Text1, texts[0]);
    PutTrimmed(record.Text2, texts[1]);
    PutTrimmed(record.Text3, texts[2]);
    PutTrimmed(record.Text4, texts[3]);
    PutTrimmed(record.Text5, texts[4]);
    PutTrimmed(record.Text6, texts[5]);
    PutTrimmed(record.Text7, texts[6]);
    PutTrimmed(record.Text8, texts[7]);
    PutTrimmed(record.Text9, texts[8]);
    PutTrimmed(record.Text10, texts[9]);
    AddRecordCallback(RV_EVENT_CONNECTIVITY_STATUS, record);
}

void AddOrderCancelFailureCallback(std::string_view orderID) {
    AddOrderFailure(RV_EVENT_ORDER_CANCEL_FAILURE, orderID);
}

void AddOrderSentFailureCallback(std::string_view orderID) { AddOrderFailure(RV_EVENT_ORDER_SENT_FAILURE, orderID); }

void AddOrderQueuedFailureCallback(std::string_view orderID) {
    AddOrderFailure(RV_EVENT_ORDER_QUEUED_FAILURE, orderID);
}

void AddAmendFailureCallback(std::string_view orderID) { AddOrderFailure(RV_EVENT_AMEND_FAILURE, orderID); }

void AddTickerCallback(const ContractKey& key, const PriceAndVolume& bid, const PriceAndVolume& offer,
                       const PriceAndVolume& last, bool bidChanged, bool offerChanged, bool lastChanged) {
    if (!bidChanged && !offerChanged && !lastChanged) return;
    TickerEventStruct record{};
    record.Contract = ContractRecord(key, false);
    // All three prices and volumes are filled whichever changed. If only the bid did, the flags
    // read Y, N, N and the offer and last still carry the values passed in.
    Put(record.BidPrice, platform::FormatGeneral(bid.price));
    record.BidVolume = bid.volume;
    Put(record.OfferPrice, platform::FormatGeneral(offer.price));
    record.OfferVolume = offer.volume;
    Put(record.LastPrice, platform::FormatGeneral(last.price));
    record.LastVolume = last.volume;
    record.BidChanged = bidChanged ? 'Y' : 'N';
    record.OfferChanged = offerChanged ? 'Y' : 'N';
    record.LastChanged = lastChanged ? 'Y' : 'N';
    AddRecordCallback(RV_EVENT_TICKER_UPDATE, record);
}

void AddSettlementCallback(const ContractKey& key, int32_t settlementType, double price) {
    SettlementEventStruct record{};
    record.Contract = ContractRecord(key, true);
    record.SettlementType = settlementType;
    // The price travels as text, cut to its field like other texts.
    Put(record.Price, platform::FormatGeneral(price));
    AddRecordCallback(RV_EVENT_SETTLEMENT, record);
}

void AddStrategyCreateSuccessCallback(std::string_view user, const ContractKey& key, std::string_view newDate) {
    AddStrategy(RV_EVENT_STRATEGY_CREATE_SUCCESS, user, key, newDate);
}

void AddStrategyCreateFailureCallback(std::string_view user, const ContractKey& key, std::string_view failure) {
    AddStrategy(RV_EVENT_STRATEGY_CREATE_FAILURE, user, key, failure);
}

void AddMemoryWarningCallback() { AddCallback(RV_EVENT_MEMORY_WARNING); }

// Storing null removes the look-up, and later order events carry 0.
void SetOrderSequenceLookup(OrderSequenceLookup lookup) { OrderSequence.store(lookup, std::memory_order_release); }

}  // namespace ruvo
