// The events of the application: their ids and names, the procedures registered for
// them, and the event queue. Any thread raises an event through the helpers below,
// which copy a fixed-layout record into a pooled queue item; the callback thread
// (api/delivery.h) takes the items in the order they were queued.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "model/types.h"
#include "platform/sync.h"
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

// A FIFO of queue items in contiguous buffers that are kept and reused. Producers
// on any thread take the lock once per item and signal only when the consumer
// sleeps; the consumer swaps out everything queued in one go per wake-up and hands
// its previous buffer back in the same step, so steady state allocates nothing.
class CallbackQueue {
    struct Buffer {
        TCallbackItem* items = nullptr;
        std::size_t size = 0;
        std::size_t capacity = 0;
    };

public:
    // Items the consumer took in one go, oldest first. Handed back by the next Take
    // or by Recycle.
    class Batch {
    public:
        Batch() = default;
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        const TCallbackItem* begin() const { return buffer_.items; }
        const TCallbackItem* end() const { return buffer_.items + buffer_.size; }
        std::size_t Size() const { return buffer_.size; }

    private:
        friend class CallbackQueue;
        Buffer buffer_;
    };

    struct Stats {
        uint64_t queued = 0;     // items accepted
        uint64_t signals = 0;    // producer notifications of a sleeping consumer
        uint64_t wakeups = 0;    // returns of the consumer from a wait
        uint64_t allocated = 0;  // buffers allocated because the queued items outgrew theirs
    };

    // A buffer that grew beyond this many items is given back to the heap once drained.
    static constexpr std::size_t kRetainLimit = 4096;
    static constexpr std::size_t kInitialCapacity = 64;

    CallbackQueue() = default;
    ~CallbackQueue();
    CallbackQueue(const CallbackQueue&) = delete;
    CallbackQueue& operator=(const CallbackQueue&) = delete;

    // Copies `size` bytes of `data` (at most the data capacity) and zeroes the rest of
    // the data. False, with nothing queued, while the queue is closed.
    bool Push(int32_t eventID, const void* data, std::size_t size);
    // Waits until items are queued or `stop` is set; false on stop. Otherwise the
    // batch holds every item queued so far.
    bool Take(Batch& batch, const std::atomic<bool>& stop);
    void Recycle(Batch& batch);
    // Wakes a waiting consumer so that it sees its stop flag.
    void Wake();
    // Closed, the queue drops what it holds and refuses new items.
    void Open();
    void Close();
    // Frees the queued items and the kept buffers; batches still held are not touched.
    void Release();
    Stats GetStats() const;

private:
    static TCallbackItem* Allocate(std::size_t capacity);
    static void Free(Buffer& buffer);
    // Under the lock: keeps the larger of a drained buffer and the spare as the
    // spare and hands the other to `discard`.
    void KeepDrained(Buffer& drained, Buffer& discard);

    // Spins briefly before it sleeps: a producer holds it for the copy of one item and
    // the consumer for a swap, far less than the sleep and wake-up a plain mutex
    // would make of every clash between them.
    mutable platform::SmallMutex lock_;
    // The consumer sleeps on this word; a producer that finds it asleep, and Wake,
    // change it under the lock and wake it after.
    std::atomic<uint32_t> wakeWord_{0};
    Buffer pending_;  // producers append here
    // pending_.size, for the consumer's look before it sleeps; set under the lock.
    // A line of its own: the looking consumer reads it over and over, and a producer
    // that shared the line with it would lose the line to each read while it holds the
    // lock and fills in an item.
    alignas(64) std::atomic<std::size_t> pendingCount_{0};
    alignas(64) Buffer spare_;  // an empty buffer for the next swap
    std::size_t highWater_ = kInitialCapacity;  // the largest capacity needed so far, up to the limit
    bool open_ = false;
    bool sleeping_ = false;
    Stats stats_;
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
