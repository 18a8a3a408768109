// The callback thread: takes the queued events in order and calls the application's
// registered procedures, holding no lock of the library while it calls.
#include "api/delivery.h"

#include <cxxabi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/classapi.h"
#include "model/events.h"
#include "model/log.h"
#include "platform/nodestructor.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace ruvo {
namespace {

constexpr const char* kExecute = "!TCallbackThread.Execute";

template <std::size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(platform::FieldText(field, N));
}

// ---- Delivery ------------------------------------------------------------------

template <typename Record>
Record RecordOf(const TCallbackItem& item) {
    Record record;
    std::memcpy(&record, item.Data, sizeof record);
    return record;
}

std::string ContractTail(const ContractEventStruct& c) {
    return ' ' + Text(c.ExchangeName) + " \\ " + Text(c.ContractName) + " \\ " + Text(c.ContractDate);
}

// The fields that the "Issuing callback" line names, per event.
std::string IssuingTail(const TCallbackItem& item) {
    switch (item.EventID) {
    case 1:
    case 2:
        return ' ' + platform::FormatInt(RecordOf<LinkStateEventStruct>(item).OldState);
    case 4:
        return ' ' + Text(RecordOf<MessageEventStruct>(item).MsgID);
    case 5:
        return ' ' + Text(RecordOf<OrderEventStruct>(item).OrderID);
    case 8: case 11: case 12: case 16: case 17: case 19: case 21: case 26: case 27:
        return ContractTail(RecordOf<ContractEventStruct>(item));
    case 9: {
        const auto fill = RecordOf<FillEventStruct>(item);
        return ' ' + Text(fill.OrderID) + ", " + Text(fill.FillID);
    }
    case 10: {
        const auto status = RecordOf<StatusEventStruct>(item);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<uint32_t>(status.Status));
        return ContractTail(status.Contract) + ": " + hex;
    }
    case 13:
        return ' ' + Text(RecordOf<ExchangeRateEventStruct>(item).Currency);
    case 14: {
        const auto c = RecordOf<ConnectivityEventStruct>(item);
        return ' ' + Text(c.Text1) + " " + Text(c.Text2) + " " + Text(c.Text3) + " " + Text(c.Text4) + " " +
               Text(c.Text5) + " " + Text(c.Text6) + " " + Text(c.Text7) + " " + Text(c.Text8) + " " +
               Text(c.Text9) + " " + Text(c.Text10);
    }
    case 15: case 25: case 28: case 29:
        return ' ' + Text(RecordOf<OrderFailureEventStruct>(item).OrderID);
    case 22: {
        const auto s = RecordOf<SettlementEventStruct>(item);
        return ContractTail(s.Contract) + " : " + Text(s.Price) + "type " + platform::FormatInt(s.SettlementType);
    }
    case 23:
    case 24: {
        const auto s = RecordOf<StrategyEventStruct>(item);
        return ' ' + Text(s.ExchangeName) + " \\ " + Text(s.ContractName) + " \\ " + Text(s.ContractDate) +
               " : " + Text(s.ResultText);
    }
    default:
        return "";
    }
}

void Deliver(const TCallbackItem& item) {
    const int32_t id = item.EventID;
    const std::string_view routine = CallbackRoutineText(id);
    const std::string_view name = CallbackEventName(id);
    AddTrace(dkStart, kExecute, routine);
    try {
        // GlobalAPI is cleared before a shutdown begins: this also drops the items
        // of a central object that is being destroyed.
        if (API() != nullptr && id >= 1 && id <= kLastEventID && id != 20) {
            const RvNotifyCallback notify = NotifyProcedure(id);
            const RvRecordCallback record = notify == nullptr ? RecordProcedure(id) : nullptr;
            if (notify == nullptr && record == nullptr) {
                const bool traced = id == 1 || id == 3 || id == 6 || id == 30;
                if (id == 18 || (traced && Switch(TraceAppCalls))) {
                    LogLine("Cant issued callback: " + std::string(name) + " is not defined");
                }
            } else {
                if (Switch(TraceAppCalls) || (id == 5 && Switch(GenerateOrderLog))) {
                    LogLine("Issuing callback " + std::string(name) + IssuingTail(item));
                }
                if (notify != nullptr) {
                    notify();
                } else {
                    record(item.Data);
                }
            }
        }
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must go on unwinding
    } catch (...) {
        if (Switch(TraceAppCalls)) LogLine("Error executing " + std::string(name));
    }
    AddTrace(dkExit, kExecute, routine);
}

// ---- The thread and its lifetime -----------------------------------------------

struct ThreadRecord {
    std::thread thread;
    std::atomic<bool> stop{false};
    bool ended = false;                                       // under lifecycleLock
    std::vector<std::shared_ptr<ThreadRecord>> predecessors;  // under lifecycleLock
    ~ThreadRecord() {
        if (thread.joinable()) thread.detach();
    }
};

// Created on first use and never destroyed by the run time, like the queue.
struct Machinery {
    std::mutex lifecycleLock;  // taken before the queue's lock, never after
    std::condition_variable lifecycleChanged;
    std::shared_ptr<ThreadRecord> current;
    std::vector<std::shared_ptr<ThreadRecord>> retired;  // told to stop, not yet joined
};

Machinery& Threads() {
    static platform::NoDestructor<Machinery> machinery;
    return *machinery;
}

void CallbackThreadBody(const std::shared_ptr<ThreadRecord>& self) {
    platform::SetCurrentThreadName("RuvoCallback");
    AddTrace(dkStart, kExecute, "Started");
    Machinery& m = Threads();
    CallbackQueue::Batch batch;
    try {
        {
            // A thread started from inside a procedure of its predecessor waits until
            // that one has ended: two callback threads never deliver side by side.
            std::unique_lock lock(m.lifecycleLock);
            m.lifecycleChanged.wait(lock, [&] {
                return self->stop.load() ||
                       std::all_of(self->predecessors.begin(), self->predecessors.end(),
                                   [](const auto& p) { return p->ended; });
            });
            self->predecessors.clear();
        }
        while (EventQueue().Take(batch, self->stop)) {
            for (const TCallbackItem& item : batch) {
                // A stop takes effect at once: the rest of the batch is dropped.
                if (self->stop.load(std::memory_order_acquire)) break;
                Deliver(item);
            }
        }
    } catch (...) {
        ReportThreadException("TCallbackThread", std::current_exception());
    }
    EventQueue().Recycle(batch);
    AddTrace(dkExit, kExecute, "Finished");
    {
        std::lock_guard guard(m.lifecycleLock);
        self->ended = true;
    }
    m.lifecycleChanged.notify_all();
}

// Joins the retired threads that have ended; never the calling one.
void ReapEndedThreads(Machinery& m) {
    const auto self = std::this_thread::get_id();
    std::erase_if(m.retired, [&](const std::shared_ptr<ThreadRecord>& r) {
        if (!r->ended || r->thread.get_id() == self) return false;
        if (r->thread.joinable()) r->thread.join();
        return true;
    });
}

}  // namespace

// ---- The callback thread -------------------------------------------------------

void StartCallbackThread() {
    Machinery& m = Threads();
    std::lock_guard guard(m.lifecycleLock);
    if (m.current != nullptr) return;
    ReapEndedThreads(m);
    auto record = std::make_shared<ThreadRecord>();
    record->predecessors = m.retired;
    record->thread = std::thread(CallbackThreadBody, record);
    m.current = std::move(record);
    EventQueue().Open();
    SetDeliveryStop(&StopCallbackThread);
}

void StopCallbackThread() {
    Machinery& m = Threads();
    {
        std::lock_guard guard(m.lifecycleLock);
        if (m.current == nullptr) return;
        m.current->stop = true;
        m.retired.push_back(std::move(m.current));
        m.current.reset();
        EventQueue().Close();
    }
    m.lifecycleChanged.notify_all();
    EventQueue().Wake();
}

void WaitForCallbackThreads() {
    StopCallbackThread();
    Machinery& m = Threads();
    std::vector<std::shared_ptr<ThreadRecord>> records;
    {
        std::lock_guard guard(m.lifecycleLock);
        records.swap(m.retired);
    }
    const auto self = std::this_thread::get_id();
    for (const auto& record : records) {
        if (!record->thread.joinable()) continue;
        // A procedure that unloads the library runs on the callback thread: that
        // thread ends by itself once the procedure returns.
        if (record->thread.get_id() == self) {
            record->thread.detach();
        } else {
            record->thread.join();
        }
    }
}

void CreateCallbackQueue() {
    EventQueue();
    Threads();
}

void ReleaseCallbackQueue() {
    EventQueue().Close();
    EventQueue().Release();
}

CallbackQueue::Stats CallbackQueueStats() { return EventQueue().GetStats(); }

}  // namespace ruvo
