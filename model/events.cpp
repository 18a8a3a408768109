#include "model/events.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "model/log.h"
#include "platform/nodestructor.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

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
    char dashChars[40];     // " - " + name
    char routineChars[40];  // "Routine " + name
    // The same with their lengths, so that no entry measures them again.
    std::string_view dash;
    std::string_view routine;
};

struct EventTextTable {
    EventTexts texts[kLastEventID + 1];
    EventTextTable() {
        for (int32_t id = 0; id <= kLastEventID; ++id) {
            EventTexts& t = texts[id];
            const std::string name(CallbackEventName(id));
            platform::CopyToField(t.dashChars, sizeof t.dashChars, " - " + name);
            platform::CopyToField(t.routineChars, sizeof t.routineChars, "Routine " + name);
            t.dash = t.dashChars;
            t.routine = t.routineChars;
        }
    }
};

const EventTexts& TextsOf(int32_t eventID) {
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
    PutTrimmed(record.ResultText, result);
    AddRecordCallback(eventID, record);
}


// Created on first use and never destroyed by the run time: producers and the
// callback thread reach it without a check, and the unload only empties it.
CallbackQueue& Queue() {
    static platform::NoDestructor<CallbackQueue> queue;
    return *queue;
}

std::atomic<void (*)()> DeliveryStop{nullptr};
std::atomic<OrderSequenceLookup> OrderSequence{nullptr};

}  // namespace

std::string_view CallbackEventName(int32_t eventID) {
    return InRange(eventID) ? kEventNames[eventID] : kEventNames[0];
}

bool IsNotifyEvent(int32_t eventID) {
    return eventID == 3 || eventID == 6 || eventID == 7 || eventID == 18 || eventID == 30;
}

RvNotifyCallback NotifyProcedure(int32_t eventID) {
    if (!InRange(eventID) || !IsNotifyEvent(eventID)) return nullptr;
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
    for (auto& slot : Slots) slot.store(nullptr, std::memory_order_release);
}


void SetCallbackProcedure(int32_t eventID, RvRecordCallback proc) {
    if (InRange(eventID)) Slots[eventID].store(proc, std::memory_order_release);
}

std::string_view CallbackRoutineText(int32_t eventID) { return TextsOf(eventID).routine; }

CallbackQueue& EventQueue() { return Queue(); }

void SetDeliveryStop(void (*stop)()) { DeliveryStop.store(stop, std::memory_order_release); }

void StopDelivery() {
    if (const auto stop = DeliveryStop.load(std::memory_order_acquire)) stop();
}

// ---- CallbackQueue -------------------------------------------------------------

namespace {
// Segments handed on for freeing outside the locks, linked through their next.
template <typename Segment>
void FreeChain(Segment* chain) {
    while (chain != nullptr) delete std::exchange(chain, chain->next.load(std::memory_order_relaxed));
}
}  // namespace

CallbackQueue::~CallbackQueue() { Release(); }

CallbackQueue::Segment* CallbackQueue::NewSegment() { return new Segment; }

CallbackQueue::Segment* CallbackQueue::KeepLocked(Segment* segment) {
    if (pooled_ == kPoolLimit) return segment;
    segment->next.store(pool_, std::memory_order_relaxed);
    pool_ = segment;
    ++pooled_;
    return nullptr;
}

CallbackQueue::Segment* CallbackQueue::TakePooled() {
    std::lock_guard guard(poolLock_);
    Segment* segment = pool_;
    if (segment != nullptr) {
        pool_ = segment->next.load(std::memory_order_relaxed);
        --pooled_;
    }
    return segment;
}

void CallbackQueue::Link(Segment* segment) {
    ++segment->round;
    segment->next.store(nullptr, std::memory_order_relaxed);
    if (tail_ != nullptr) {
        tail_->next.store(segment, std::memory_order_release);
    } else {
        parked_ = {segment, 0, segment->round, stats_.queued};
    }
    tail_ = segment;
    tailIndex_ = 0;
}

bool CallbackQueue::EnsureTail(std::unique_lock<std::mutex>& lock, bool whileOpen) {
    const auto needed = [&] { return (open_ || !whileOpen) && (tail_ == nullptr || tailIndex_ == kSlots); };
    while (needed()) {
        Segment* segment = TakePooled();
        if (segment == nullptr) {
            lock.unlock();
            segment = NewSegment();
            lock.lock();
            ++stats_.allocated;
        }
        // Another producer may have linked one meanwhile.
        if (needed()) {
            Link(segment);
        } else {
            Segment* surplus;
            {
                std::lock_guard guard(poolLock_);
                surplus = KeepLocked(segment);
            }
            delete surplus;
        }
    }
    return open_ || !whileOpen;
}

bool CallbackQueue::Push(int32_t eventID, const void* data, std::size_t size) {
    if (data == nullptr) size = 0;
    size = std::min<std::size_t>(size, RV_EVENT_DATA_SIZE);
    std::unique_lock lock(lock_);
    if (!EnsureTail(lock, true)) return false;
    const std::size_t index = tailIndex_++;
    uint8_t* const record = tail_->records[index];
    if (size > 0) std::memcpy(record, data, size);
    std::memset(record + size, 0, RV_EVENT_DATA_SIZE - size);
    tail_->flags[index].store(uint64_t{tail_->round} << 32 | static_cast<uint32_t>(eventID),
                              std::memory_order_release);
    ++stats_.queued;
    const bool wake = sleeping_;
    if (wake) {
        sleeping_ = false;
        ++stats_.signals;
    }
    lock.unlock();
    if (wake) wake_.notify_one();
    return true;
}

void CallbackQueue::MoveOn(Place& place) {
    Segment* const next = place.segment->next.load(std::memory_order_acquire);
    if (next == nullptr) return;
    Segment* surplus;
    {
        std::lock_guard guard(poolLock_);
        readerSegment_ = next;
        surplus = KeepLocked(place.segment);
    }
    delete surplus;
    place = {next, 0, next->round, place.count};
}

void CallbackQueue::Pass(Place& place) {
    ++place.index;
    ++place.count;
}

QueuedEvent CallbackQueue::Ready(Reader& reader) {
    Place& place = reader.place_;
    if (place.index == kSlots) {
        MoveOn(place);
        if (place.index == kSlots) return {};
    }
    const uint64_t flag = place.segment->flags[place.index].load(std::memory_order_acquire);
    if (flag >> 32 != place.round) return {};
    return {static_cast<int32_t>(static_cast<uint32_t>(flag)), place.segment->records[place.index]};
}

void CallbackQueue::Attach(Reader& reader) {
    std::unique_lock lock(lock_);
    EnsureTail(lock, false);
    Segment* surplus = nullptr;
    {
        std::lock_guard guard(poolLock_);
        // Open dropped what was queued before it: passed here, draining segments on
        // the way back into the pool. Every item counted lies ahead in the chain.
        Place& place = parked_;
        while (place.count < dropBelow_) {
            if (place.index == kSlots) {
                Segment* const next = place.segment->next.load(std::memory_order_relaxed);
                if (next == nullptr) break;
                if (Segment* extra = KeepLocked(place.segment)) {
                    extra->next.store(surplus, std::memory_order_relaxed);
                    surplus = extra;
                }
                place = {next, 0, next->round, place.count};
                continue;
            }
            const std::size_t n = static_cast<std::size_t>(
                std::min<uint64_t>(dropBelow_ - place.count, kSlots - place.index));
            place.index += n;
            place.count += n;
        }
        readerSegment_ = place.segment;
    }
    reader.place_ = parked_;
    reader.holding_ = false;
    reader.attached_ = true;
    reader.generation_ = generation_;
    parked_ = {};
    attached_ = true;
    lock.unlock();
    FreeChain(surplus);
}

QueuedEvent CallbackQueue::Next(Reader& reader, const std::atomic<bool>& stop) {
    // A stopped reader touches nothing: the queue may have been released under it.
    if (stop.load(std::memory_order_acquire)) return {};
    if (!reader.attached_) {
        Attach(reader);
    } else if (reader.holding_) {
        Pass(reader.place_);
        reader.holding_ = false;
    }
    QueuedEvent item = Ready(reader);
    if (item.Data == nullptr) {
        // In a stream of prices the next item comes within microseconds, and an
        // order's answer within a round trip: the consumer looks for it a while
        // before it sleeps, since waking it costs the producer a system call (and on
        // a virtual machine an interrupt to another processor) and the item the
        // wake-up's latency. The look is timed in real time: a test's clock stands still.
        const auto until = std::chrono::steady_clock::now() + kLookBeforeSleep;
        for (uint32_t spin = 1; (item = Ready(reader)).Data == nullptr && !stop.load(std::memory_order_relaxed);
             ++spin) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (spin % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
        }
    }
    if (item.Data == nullptr) {
        std::unique_lock lock(lock_);
        while (!stop.load(std::memory_order_acquire) && (item = Ready(reader)).Data == nullptr) {
            sleeping_ = true;
            wake_.wait(lock);
            ++stats_.wakeups;
        }
        sleeping_ = false;
    }
    if (item.Data == nullptr || stop.load(std::memory_order_acquire)) return {};
    reader.holding_ = true;
    return item;
}

void CallbackQueue::Leave(Reader& reader) {
    if (!reader.attached_) return;
    if (reader.holding_) Pass(reader.place_);
    Segment* orphan = nullptr;
    {
        std::lock_guard guard(lock_);
        if (reader.generation_ == generation_) {
            parked_ = reader.place_;
            attached_ = false;
        } else {
            // Released while the reader held it: the segment is the reader's alone.
            orphan = reader.place_.segment;
        }
    }
    delete orphan;
    reader.place_ = {};
    reader.holding_ = false;
    reader.attached_ = false;
}

void CallbackQueue::Wake() {
    { std::lock_guard guard(lock_); }
    wake_.notify_all();
}

void CallbackQueue::Open() {
    std::lock_guard guard(lock_);
    open_ = true;
    dropBelow_ = stats_.queued;
}

void CallbackQueue::Close() {
    std::lock_guard guard(lock_);
    open_ = false;
}

void CallbackQueue::Release() {
    Segment* freed = nullptr;
    {
        std::lock_guard guard(lock_);
        std::lock_guard poolGuard(poolLock_);
        // An attached reader may still be delivering from its segment: it frees that
        // one itself when it leaves.
        Segment* const kept = attached_ ? readerSegment_ : nullptr;
        for (Segment* s = attached_ ? readerSegment_ : parked_.segment; s != nullptr;) {
            Segment* const next = s == tail_ ? nullptr : s->next.load(std::memory_order_relaxed);
            if (s != kept) {
                s->next.store(freed, std::memory_order_relaxed);
                freed = s;
            }
            s = next;
        }
        while (pool_ != nullptr) {
            Segment* const next = pool_->next.load(std::memory_order_relaxed);
            pool_->next.store(freed, std::memory_order_relaxed);
            freed = pool_;
            pool_ = next;
        }
        pooled_ = 0;
        readerSegment_ = nullptr;
        tail_ = nullptr;
        tailIndex_ = 0;
        parked_ = {};
        attached_ = false;
        ++generation_;
    }
    FreeChain(freed);
}

CallbackQueue::Stats CallbackQueue::GetStats() const {
    std::lock_guard guard(lock_);
    return stats_;
}

// ---- Raising events ------------------------------------------------------------

void AddCallback(int32_t eventID, const void* data, std::size_t size) {
    const EventTexts& texts = TextsOf(eventID);
    AddTrace(dkStart, "AddCallback", texts.dash);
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
    record.OFSeqNumber = lookup != nullptr ? lookup(platform::FieldText(record.OrderID, sizeof record.OrderID)) : 0;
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

void SetOrderSequenceLookup(OrderSequenceLookup lookup) { OrderSequence.store(lookup, std::memory_order_release); }

}  // namespace ruvo
