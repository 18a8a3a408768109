#include "bridge/handoff.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "bridge/frame.h"
#include "bridge/functable.h"
#include "platform/nodestructor.h"
#include "platform/sync.h"

namespace ruvo::bridge {
namespace {

// One queue and one wake event for the whole process, never freed: a failed second
// initialise must not cut a live session's delivery off. Items are recycled, so a
// steady stream of events allocates nothing.
struct TCallbackQueue {
    std::mutex lock;
    std::vector<TCallback*> items;   // front first
    std::vector<TCallback*> spare;   // delivered items for reuse
    std::size_t created = 0;         // items ever made; spare has room for all of them
    platform::Event wake{false, false};
    std::atomic<bool> stop{false};
    std::atomic<bool> delivering{false};
    std::atomic<int64_t> wakeUps{0};
    std::vector<TCallback*> batch;   // the deliverer's own, reused between wake-ups
};

TCallbackQueue& Queue() {
    static platform::NoDestructor<TCallbackQueue> queue;
    return *queue;
}

// Queues `size` bytes: the first `copied` from the record, zeros after them.
void Enqueue(int32_t typeId, const void* data, int32_t copied, int32_t size) noexcept {
    try {
        size = std::clamp(size, 0, kCallbackBufferSize);
        copied = data == nullptr ? 0 : std::clamp(copied, 0, size);
        TCallbackQueue& q = Queue();
        {
            std::lock_guard hold(q.lock);
            TCallback* item;
            if (q.spare.empty()) {
                // Every item can go back to the spares without the list growing then.
                q.spare.reserve(q.created + 1);
                item = new TCallback;
                ++q.created;
            } else {
                item = q.spare.back();
                q.spare.pop_back();
            }
            item->TypeId = typeId;
            item->Size = size;
            if (copied > 0) std::memcpy(item->Data, data, static_cast<std::size_t>(copied));
            if (size > copied) std::memset(item->Data + copied, 0, static_cast<std::size_t>(size - copied));
            try {
                q.items.push_back(item);
            } catch (...) {
                q.spare.push_back(item);
                throw;
            }
        }
        q.wake.Set();
    } catch (...) {
        ReportError(": an event could not be queued");
    }
}

// An event's record as the bridge queues it: how much of the library's record is
// copied, and the size Java receives (the rest zero).
struct TEventSize {
    int32_t copied;
    int32_t size;
};

constexpr TEventSize SizeOf(int32_t id) {
    switch (id) {
        case 1: case 2: return {2, 2};
        case 8: case 11: case 12: case 16: case 19: case 21: case 27: return {73, 73};
        case 26: return {78, 78};            // the generic price without its last byte
        case 22: return {88, 98};
        case 10: return {77, 77};
        case 5: return {27, 27};
        case 9: return {82, 82};
        case 13: return {11, 11};
        case 14: return {394, 394};
        case 15: case 25: case 28: case 29: return {22, 27};
        case 23: return {135, 135};
        case 24: return {135, 145};
        default: return {0, 0};
    }
}

template <int32_t Id>
void RV_CALL RecordProc(const void* record) noexcept {
    constexpr TEventSize s = SizeOf(Id);
    static_assert(s.size > 0);
    Enqueue(Id, record, s.copied, s.size);
}

template <int32_t Id>
void RV_CALL NotifyProc() noexcept {
    Enqueue(Id, nullptr, 0, 0);
}

// Event 4 carries the message's id; Java gets the whole message, read back from the
// library, or nothing when the library no longer holds it.
void RV_CALL MessageProc(const void* record) noexcept {
    try {
        if (record == nullptr) return;
        char id[sizeof(MessageEventStruct) + 1] = {};
        std::memcpy(id, record, sizeof(MessageEventStruct));
        UserMsgStruct message{};
        int32_t result;
        {
            TTableUse use;
            if (use.Raw().rvGetUsrMsgByID == nullptr) return;
            result = use.Raw().rvGetUsrMsgByID(id, &message);
        }
        if (result == 0) Enqueue(4, &message, sizeof message, sizeof message);
    } catch (...) {
        ReportError(": the message event could not be read");
    }
}

// Event 3: the logon status with the market-depth and post-trade amendment flags
// after it.
constexpr int32_t kLogonStatusEventSize = sizeof(LogonStatusStruct) + 2;
static_assert(kLogonStatusEventSize == 344);

void RV_CALL LogonStatusProc() noexcept {
    try {
        uint8_t record[kLogonStatusEventSize] = {};
        {
            TTableUse use;
            const TAPIFunctions& f = use.Raw();
            if (f.rvGetLogonStatus == nullptr) return;
            LogonStatusStruct status{};
            f.rvGetLogonStatus(&status);
            std::memcpy(record, &status, sizeof status);
            record[sizeof status] = f.rvDOMEnabled != nullptr && f.rvDOMEnabled() == 0 ? 1 : 0;
            record[sizeof status + 1] = f.rvPostTradeAmendEnabled != nullptr && f.rvPostTradeAmendEnabled() == 0 ? 1 : 0;
        }
        Enqueue(3, record, kLogonStatusEventSize, kLogonStatusEventSize);
    } catch (...) {
        ReportError(": the logon status event could not be read");
    }
}

}  // namespace

void AddCallback(int32_t typeId, const void* data, int32_t size) noexcept { Enqueue(typeId, data, size, size); }

void StartCallbackSession() {
    TCallbackQueue& q = Queue();
    std::lock_guard hold(q.lock);
    q.spare.insert(q.spare.end(), q.items.begin(), q.items.end());
    q.items.clear();
    q.stop.store(false);
}

int QueuedCallbacks() {
    TCallbackQueue& q = Queue();
    std::lock_guard hold(q.lock);
    return static_cast<int>(q.items.size());
}

void StopCallbacks() {
    TCallbackQueue& q = Queue();
    q.stop.store(true);
    q.wake.Set();
}

int64_t DeliveryWakeUps() { return Queue().wakeUps.load(std::memory_order_relaxed); }

int64_t CallbackItemsMade() {
    TCallbackQueue& q = Queue();
    std::lock_guard hold(q.lock);
    return static_cast<int64_t>(q.created);
}

bool RunDelivery(TDeliverySink& sink) {
    TCallbackQueue& q = Queue();
    if (q.delivering.exchange(true)) return false;
    std::vector<TCallback*>& batch = q.batch;
    while (!q.stop.load()) {
        q.wake.WaitFor(platform::kInfinite);
        if (q.stop.load()) continue;
        {
            std::lock_guard hold(q.lock);
            batch.swap(q.items);
        }
        if (batch.empty()) continue;
        q.wakeUps.fetch_add(1, std::memory_order_relaxed);
        std::size_t delivered = 0;
        for (; delivered < batch.size(); ++delivered) {
            if (q.stop.load()) break;
            try {
                sink.Deliver(*batch[delivered]);
            } catch (...) {
                ReportError(": an event could not be delivered");
            }
        }
        bool putBack = false;
        {
            std::lock_guard hold(q.lock);
            // spare was reserved for every item ever made, so this never allocates.
            q.spare.insert(q.spare.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(delivered));
            if (delivered < batch.size()) {
                try {
                    q.items.insert(q.items.begin(), batch.begin() + static_cast<std::ptrdiff_t>(delivered), batch.end());
                    putBack = true;
                } catch (...) {
                    q.spare.insert(q.spare.end(), batch.begin() + static_cast<std::ptrdiff_t>(delivered), batch.end());
                }
            }
        }
        batch.clear();
        // The events put back are the next loop's to deliver; its wait must see them.
        if (putBack) q.wake.Set();
    }
    q.delivering.store(false);
    return true;
}

void RegisterCallbacks(bool conStatus) {
    TTableUse use;
    const TAPIFunctions& f = *use;
    CheckResult(use, f.rvRegisterLinkStateCallback(1, &RecordProc<1>));
    CheckResult(use, f.rvRegisterLinkStateCallback(2, &RecordProc<2>));
    CheckResult(use, f.rvRegisterPriceCallback(8, &RecordProc<8>));
    CheckResult(use, f.rvRegisterBlankPriceCallback(27, &RecordProc<27>));
    CheckResult(use, f.rvRegisterGenericPriceCallback(26, &RecordProc<26>));
    CheckResult(use, f.rvRegisterDOMCallback(21, &RecordProc<21>));
    CheckResult(use, f.rvRegisterSettlementCallback(22, &RecordProc<22>));
    CheckResult(use, f.rvRegisterAtBestCallback(16, &RecordProc<16>));
    CheckResult(use, f.rvRegisterSubscriberDepthCallback(19, &RecordProc<19>));
    CheckResult(use, f.rvRegisterStatusCallback(10, &RecordProc<10>));
    CheckResult(use, f.rvRegisterOrderCallback(5, &RecordProc<5>));
    CheckResult(use, f.rvRegisterFillCallback(9, &RecordProc<9>));
    CheckResult(use, f.rvRegisterMsgCallback(4, &MessageProc));
    CheckResult(use, f.rvRegisterContractCallback(11, &RecordProc<11>));
    CheckResult(use, f.rvRegisterContractCallback(12, &RecordProc<12>));
    CheckResult(use, f.rvRegisterCallback(7, &NotifyProc<7>));
    CheckResult(use, f.rvRegisterCallback(3, &LogonStatusProc));
    CheckResult(use, f.rvRegisterCallback(6, &NotifyProc<6>));
    CheckResult(use, f.rvRegisterExchangeRateCallback(13, &RecordProc<13>));
    CheckResult(use, f.rvRegisterAmendFailureCallback(25, &RecordProc<25>));
    CheckResult(use, f.rvRegisterCallback(18, &NotifyProc<18>));
    if (conStatus) CheckResult(use, f.rvRegisterConStatusCallback(14, &RecordProc<14>));
    CheckResult(use, f.rvRegisterOrderCancelFailureCallback(15, &RecordProc<15>));
    CheckResult(use, f.rvRegisterOrderSentFailureCallback(28, &RecordProc<28>));
    CheckResult(use, f.rvRegisterOrderQueuedFailureCallback(29, &RecordProc<29>));
    CheckResult(use, f.rvRegisterStrategyCreateSuccess(23, &RecordProc<23>));
    CheckResult(use, f.rvRegisterStrategyCreateFailure(24, &RecordProc<24>));
    CheckResult(use, f.rvRegisterOrderBookReset(30, &NotifyProc<30>));
}

}  // namespace ruvo::bridge
