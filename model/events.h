// The events of the application: their ids and names, the procedures registered for
// them, and the event queue. Any thread raises an event through the helpers below,
// which copy a fixed-layout record into a pooled queue item; the callback thread
// (api/delivery.h) takes the items in the order they were queued.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "model/types.h"
#include "ruvoapi.h"

namespace ruvo {

inline constexpr int32_t kLastEventID = 30;

// The event's name in trace lines and traceback entries; "Invalid" for any id
// outside 1 to 30.
std::string_view CallbackEventName(int32_t eventID);
// "Routine " + the name, built once.
std::string_view CallbackRoutineText(int32_t eventID);

// Events 3, 6, 7, 18 and 30: their procedure takes no argument.
bool IsNotifyEvent(int32_t eventID);

// The application's registered procedures: one slot per event id, plain atomics of
// static storage, never freed, so the callback thread may read a slot while an
// application thread replaces it: a change applies from the next event delivered.
// Each id is called only through the type it has: NotifyProcedure for the events
// without record, RecordProcedure for the others (null when asked with the wrong
// kind of id). Notify procedures are kept in the record type.
RvNotifyCallback NotifyProcedure(int32_t eventID);
RvRecordCallback RecordProcedure(int32_t eventID);
bool IsCallbackRegistered(int32_t eventID);
// Ids outside 1 to 30 are ignored.
void SetCallbackProcedure(int32_t eventID, RvRecordCallback proc);
// Forgets every registration (rvInitialise and the unload).
void DiscardCallbacks();

#pragma pack(push, 1)
struct TCallbackItem {
    int32_t EventID;
    uint8_t Data[RV_EVENT_DATA_SIZE];
};
#pragma pack(pop)
static_assert(sizeof(TCallbackItem) == 505);

// An item as the consumer is handed it: valid until the consumer's next call.
struct QueuedEvent {
    int32_t EventID = 0;
    const uint8_t* Data = nullptr;  // RV_EVENT_DATA_SIZE bytes
};

// A FIFO of queue items in segments that are kept and reused. Producers on any
// thread take the lock once per item, copy its record into the next record slot and
// raise the slot's flag, which carries the event id; they signal only when the
// consumer sleeps. The one consumer reads the flags in order and hands the record
// out where it lies: it reads no line a producer writes but the flags, eight items
// to a line, and the records the application reads. It takes the lock only to
// sleep, and a small one once a segment to hand a drained segment back.
class CallbackQueue {
public:
    static constexpr std::size_t kSlots = 64;
    // Drained segments kept for reuse beyond this many are given back to the heap.
    static constexpr std::size_t kPoolLimit = 64;
    // Each record on whole cache lines of its own.
    static constexpr std::size_t kRecordStride = 512;
    static_assert(kRecordStride >= RV_EVENT_DATA_SIZE);

private:
    struct Segment {
        // A slot's flag: the round of the segment's use in which its item was written
        // (high half) and the event id (low half). Every use fills each slot once, so
        // a flag left from the use before never matches.
        alignas(64) std::atomic<uint64_t> flags[kSlots] = {};
        alignas(64) uint8_t records[kSlots][kRecordStride];
        alignas(64) uint32_t round = 0;  // counts the segment's uses
        std::atomic<Segment*> next{nullptr};
    };
    struct Place {
        Segment* segment = nullptr;
        std::size_t index = 0;
        uint32_t round = 0;  // the segment's round
        uint64_t count = 0;  // items queued before this one
    };

public:
    // The consumer's place in the queue. One reader reads at a time; the next one
    // takes up where the last one left.
    class Reader {
    public:
        Reader() = default;
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

    private:
        friend class CallbackQueue;
        Place place_;              // the next item's slot, or the one handed out
        bool holding_ = false;     // place_ is an item handed out
        bool attached_ = false;
        uint64_t generation_ = 0;  // the queue's release count when it attached
    };

    struct Stats {
        uint64_t queued = 0;     // items accepted
        uint64_t signals = 0;    // producer notifications of a sleeping consumer
        uint64_t wakeups = 0;    // returns of the consumer from a wait
        uint64_t allocated = 0;  // segments allocated because the queued items outgrew the kept ones
    };

    CallbackQueue() = default;
    ~CallbackQueue();
    CallbackQueue(const CallbackQueue&) = delete;
    CallbackQueue& operator=(const CallbackQueue&) = delete;

    // Copies `size` bytes of `data` (at most the data capacity) and zeroes the rest of
    // the data. False, with nothing queued, while the queue is closed.
    bool Push(int32_t eventID, const void* data, std::size_t size);
    // The next item in queue order: looks for it a while, then sleeps until one is
    // queued or `stop` is set; no data on stop. The item stays as it is until the
    // reader's next call or Leave, which pass it.
    QueuedEvent Next(Reader& reader, const std::atomic<bool>& stop);
    // The reader's place is kept for the next reader.
    void Leave(Reader& reader);
    // Wakes a waiting consumer so that it sees its stop flag.
    void Wake();
    // Closed, the queue refuses new items; opened again, it drops what it held, so
    // that the next reader begins with what is queued from then on.
    void Open();
    void Close();
    // Frees the queued items and the kept segments; a reader still attached keeps
    // its segment until it leaves.
    void Release();
    Stats GetStats() const;

private:
    static Segment* NewSegment();
    // The reader's next item once it is complete, else no data; moves on to the next
    // segment when the reader's is drained.
    QueuedEvent Ready(Reader& reader);
    // Passes one item; moves on to the next segment (handing the drained one back)
    // when the reader's is drained and the next one is linked.
    void Pass(Place& place);
    void MoveOn(Place& place);
    // Under lock_: until a segment takes the items, one from the pool or the heap
    // (allocated outside the lock); false when the queue closed meanwhile and
    // `whileOpen` asks for an open one.
    bool EnsureTail(std::unique_lock<std::mutex>& lock, bool whileOpen);
    void Link(Segment* segment);
    // Under poolLock_: keeps a drained segment for reuse; the one to free when the
    // pool is full.
    Segment* KeepLocked(Segment* segment);
    Segment* TakePooled();
    void Attach(Reader& reader);

    mutable std::mutex lock_;  // the producers' side and a sleeping consumer's
    std::condition_variable wake_;
    Segment* tail_ = nullptr;  // producers append here
    std::size_t tailIndex_ = 0;
    Place parked_;            // where the next reader begins
    uint64_t dropBelow_ = 0;  // set by Open: items queued before it are dropped by the next reader
    bool attached_ = false;
    uint64_t generation_ = 0;
    bool open_ = false;
    bool sleeping_ = false;
    Stats stats_;
    // How long the consumer looks for the next item before it sleeps: longer than a
    // host's answer to an order on a nearby link takes, so that the answer's event
    // finds it awake, yet short enough that an idle queue costs no core.
    static constexpr std::chrono::microseconds kLookBeforeSleep{250};

    mutable std::mutex poolLock_;  // the pool and the reader's segment
    Segment* pool_ = nullptr;      // linked through next
    std::size_t pooled_ = 0;
    Segment* readerSegment_ = nullptr;  // an attached reader's
};

// Queues one event: `size` bytes of `data` are its record (none for a null data).
void AddCallback(int32_t eventID, const void* data = nullptr, std::size_t size = 0);
template <typename Record>
void AddRecordCallback(int32_t eventID, const Record& record) {
    AddCallback(eventID, &record, sizeof record);
}

// The record helpers. Texts are cut to their field's capacity; "trimmed" ones lose
// their blanks and control characters at both ends first.
struct ContractKey {
    std::string_view exchange;
    std::string_view commodity;
    std::string_view date;
};
struct PriceAndVolume {
    double price = 0;
    int32_t volume = 0;
};

void AddStateCallback(int32_t eventID, uint8_t oldState, uint8_t newState);  // 1 or 2
void AddMessageCallback(std::string_view sequence);                            // not trimmed
void AddOrderCallback(std::string_view orderID, std::string_view previousID, uint8_t status);
void AddFillCallback(std::string_view orderLabel, std::string_view fillID);
// 8, 11, 12, 16 or 19, key trimmed.
void AddContractCallback(int32_t eventID, const ContractKey& key);
void AddPriceCallback(const ContractKey& key);
void AddAtBestCallback(const ContractKey& key);
void AddSubscriberDepthCallback(const ContractKey& key);
void AddDOMCallback(const ContractKey& key);                                 // not trimmed
void AddStatusChangeCallback(const ContractKey& key, int32_t status);        // not trimmed
void AddGenericPriceCallback(const ContractKey& key, int32_t priceType, char side);
void AddBlankPriceCallback(const ContractKey& key);
void AddExchangeRateCallback(std::string_view currency);
void AddConnectivityCallback(const std::array<std::string_view, 10>& texts);
void AddOrderCancelFailureCallback(std::string_view orderID);
void AddOrderSentFailureCallback(std::string_view orderID);
void AddOrderQueuedFailureCallback(std::string_view orderID);
void AddAmendFailureCallback(std::string_view orderID);
// Nothing is queued when none of the three changed. Key not trimmed.
void AddTickerCallback(const ContractKey& key, const PriceAndVolume& bid, const PriceAndVolume& offer,
                       const PriceAndVolume& last, bool bidChanged, bool offerChanged, bool lastChanged);
// The record of event 22; storing the price into its slot is the caller's step before.
void AddSettlementCallback(const ContractKey& key, int32_t settlementType, double price);
void AddStrategyCreateSuccessCallback(std::string_view user, const ContractKey& key, std::string_view newDate);
void AddStrategyCreateFailureCallback(std::string_view user, const ContractKey& key, std::string_view failure);
void AddMemoryWarningCallback();

// The contract events named by a contract: the exchange and name of its commodity
// (its own two texts while the commodity is unknown) and its contract date.
class TContractItem;
void AddContractCallback(int32_t eventID, const TContractItem& contract);
void AddPriceCallback(const TContractItem& contract);
void AddAtBestCallback(const TContractItem& contract);
void AddSubscriberDepthCallback(const TContractItem& contract);
void AddDOMCallback(const TContractItem& contract);
void AddStatusChangeCallback(const TContractItem& contract);
// From the contract's price slots 0, 1 and 5; nothing when none of the three changed.
void AddTickerCallback(const TContractItem& contract, bool bidChanged, bool offerChanged, bool lastChanged);
// Stores the price with volume 0 into the slot of its type (7: slot 75, 24: slot 77,
// 25: slot 76; none for other types), then queues event 22.
void AddSettlementCallback(TContractItem& contract, int32_t settlementType, double price);

// The OFSeqNumber of an order event: the order queue installs its look-up of the
// current state by order id. Without one no order is known and the number is 0.
using OrderSequenceLookup = int32_t (*)(std::string_view orderID);
void SetOrderSequenceLookup(OrderSequenceLookup lookup);

// The one queue, created on first use and never destroyed by the run time.
CallbackQueue& EventQueue();

// The callback thread belongs to the layer that calls the application; the one that
// starts it installs how the central object's destruction stops it.
void SetDeliveryStop(void (*stop)());
void StopDelivery();

}  // namespace ruvo
