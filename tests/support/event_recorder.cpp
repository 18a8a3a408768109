/*
 * Turns the library's callbacks into a list that tests can wait for and inspect. Templates
 * generate one procedure for each id, and RegisterAll hands them to the registration exports. When
 * one is called, it passes its id and record to Add on the single recorder, which stores a copy,
 * wakes waiters and then runs the hook. One mutex guards both the list and the hook, since
 * callbacks and tests run on different threads.
 */
#include "support/event_recorder.h"

#include <cstring>
#include <utility>

namespace ruvo::test {
namespace {

// The callback receives just a record pointer, so the id has to be part of the function itself.
template <int Id>
void RV_CALL RecordEvent(const void* record) {
    EventRecorder::Instance().Add(Id, record);
}

// The null record leaves hasRecord false and the data area all zero.
template <int Id>
void RV_CALL NotifyEvent() {
    EventRecorder::Instance().Add(Id, nullptr);
}

// The pack expands in order, so the index equals the id: entry 5 is RecordEvent<5>.
template <std::size_t... Ids>
constexpr std::array<RvRecordCallback, sizeof...(Ids)> RecordTable(std::index_sequence<Ids...>) {
    return {&RecordEvent<static_cast<int>(Ids)>...};
}

template <std::size_t... Ids>
constexpr std::array<RvNotifyCallback, sizeof...(Ids)> NotifyTable(std::index_sequence<Ids...>) {
    return {&NotifyEvent<static_cast<int>(Ids)>...};
}

// 31 entries cover ids 0 to 30, and 30 is the highest id registered below. A higher id needs both
// tables enlarged.
constexpr auto kRecordProcs = RecordTable(std::make_index_sequence<31>());
constexpr auto kNotifyProcs = NotifyTable(std::make_index_sequence<31>());

}  // namespace

// A row fills exactly one of its two function pointers, which RegisterAll relies on to choose the
// kind of procedure. No row lists ids 0 or 20, although the tables have entries for them.
const std::vector<RegistrationExport>& RegistrationExports() {
    static const std::vector<RegistrationExport> exports = {
        {"rvRegisterCallback", nullptr, rvRegisterCallback, {3, 6, 7, 18}},
        {"rvRegisterOrderBookReset", nullptr, rvRegisterOrderBookReset, {30}},
        {"rvRegisterLinkStateCallback", rvRegisterLinkStateCallback, nullptr, {1, 2}},
        {"rvRegisterMsgCallback", rvRegisterMsgCallback, nullptr, {4}},
        {"rvRegisterOrderCallback", rvRegisterOrderCallback, nullptr, {5}},
        {"rvRegisterPriceCallback", rvRegisterPriceCallback, nullptr, {8}},
        {"rvRegisterFillCallback", rvRegisterFillCallback, nullptr, {9}},
        {"rvRegisterStatusCallback", rvRegisterStatusCallback, nullptr, {10}},
        {"rvRegisterContractCallback", rvRegisterContractCallback, nullptr, {11, 12}},
        {"rvRegisterExchangeRateCallback", rvRegisterExchangeRateCallback, nullptr, {13}},
        {"rvRegisterConStatusCallback", rvRegisterConStatusCallback, nullptr, {14}},
        {"rvRegisterOrderCancelFailureCallback", rvRegisterOrderCancelFailureCallback, nullptr, {15}},
        {"rvRegisterAtBestCallback", rvRegisterAtBestCallback, nullptr, {16}},
        {"rvRegisterTickerCallback", rvRegisterTickerCallback, nullptr, {17}},
        {"rvRegisterSubscriberDepthCallback", rvRegisterSubscriberDepthCallback, nullptr, {19}},
        {"rvRegisterDOMCallback", rvRegisterDOMCallback, nullptr, {21}},
        {"rvRegisterSettlementCallback", rvRegisterSettlementCallback, nullptr, {22}},
        {"rvRegisterStrategyCreateSuccess", rvRegisterStrategyCreateSuccess, nullptr, {23}},
        {"rvRegisterStrategyCreateFailure", rvRegisterStrategyCreateFailure, nullptr, {24}},
        {"rvRegisterAmendFailureCallback", rvRegisterAmendFailureCallback, nullptr, {25}},
        {"rvRegisterGenericPriceCallback", rvRegisterGenericPriceCallback, nullptr, {26}},
        {"rvRegisterBlankPriceCallback", rvRegisterBlankPriceCallback, nullptr, {27}},
        {"rvRegisterOrderSentFailureCallback", rvRegisterOrderSentFailureCallback, nullptr, {28}},
        {"rvRegisterOrderQueuedFailureCallback", rvRegisterOrderQueuedFailureCallback, nullptr, {29}},
    };
    return exports;
}

// The recorder is never destroyed, so a callback arriving while the process exits still finds it
// alive.
EventRecorder& EventRecorder::Instance() {
    static EventRecorder* recorder = new EventRecorder;
    return *recorder;
}

// Registrations in the library stay as they are; later events are recorded into the emptied list.
void EventRecorder::Reset() {
    std::lock_guard guard(lock_);
    events_.clear();
    hook_ = nullptr;
}

bool EventRecorder::RegisterAll() {
    bool ok = true;
    for (const RegistrationExport& e : RegistrationExports()) {
        for (int32_t id : e.ids) {
            const int32_t result =
                e.registerRecord != nullptr ? e.registerRecord(id, RecordProc(id)) : e.registerNotify(id, NotifyProc(id));
            // The export is called before this test, so one refusal does not keep the remaining
            // ids from being registered.
            ok = ok && result == 0;
        }
    }
    return ok;
}

// An id outside the table throws std::out_of_range; a negative one becomes a huge index and throws
// as well.
RvRecordCallback EventRecorder::RecordProc(int32_t id) { return kRecordProcs.at(static_cast<std::size_t>(id)); }

RvNotifyCallback EventRecorder::NotifyProc(int32_t id) { return kNotifyProcs.at(static_cast<std::size_t>(id)); }

bool EventRecorder::WaitFor(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(lock_);
    // The count is the total since the last Reset, not the number of new events: after 3 events,
    // waiting for two more takes a count of 5. Events already present satisfy it at once.
    return changed_.wait_for(lock, deadline, [&] { return events_.size() >= count; });
}

// Returns a copy, so the caller can walk it while further events arrive.
std::vector<DeliveredEvent> EventRecorder::Events() const {
    std::lock_guard guard(lock_);
    return events_;
}

std::size_t EventRecorder::Count() const {
    std::lock_guard guard(lock_);
    return events_.size();
}

void EventRecorder::SetHook(std::function<void(const DeliveredEvent&)> hook) {
    std::lock_guard guard(lock_);
    hook_ = std::move(hook);
}

void EventRecorder::Add(int32_t id, const void* record) {
    DeliveredEvent event;
    event.id = id;
    event.hasRecord = record != nullptr;
    // Copies the full data area whatever the record's type, so the pointer must have
    // RV_EVENT_DATA_SIZE readable bytes behind it.
    if (record != nullptr) std::memcpy(event.data.data(), record, event.data.size());
    event.thread = std::this_thread::get_id();
    std::function<void(const DeliveredEvent&)> hook;
    {
        std::lock_guard guard(lock_);
        events_.push_back(event);
        // The hook is copied under the lock and called after it is released, so it may itself call
        // Count or SetHook without deadlock. A copy already taken still runs after Reset or
        // SetHook.
        hook = hook_;
    }
    // Waiters wake before the hook runs, so a return from WaitFor does not mean the hook has
    // finished.
    changed_.notify_all();
    if (hook) hook(event);
}

}  // namespace ruvo::test
