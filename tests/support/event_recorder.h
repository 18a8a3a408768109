// Records what the callback thread delivers: one recording procedure per event id,
// registered through the library's own exports.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ruvoapi.h"

namespace ruvo::test {

struct DeliveredEvent {
    int32_t id = 0;
    bool hasRecord = false;
    std::array<uint8_t, RV_EVENT_DATA_SIZE> data{};  // the whole data area of the item
    std::thread::id thread;
};

// The 24 registration exports with the ids each admits.
struct RegistrationExport {
    const char* name;
    int32_t (RV_CALL* registerRecord)(int32_t, RvRecordCallback);  // null for the two below
    int32_t (RV_CALL* registerNotify)(int32_t, RvNotifyCallback);
    std::vector<int32_t> ids;
};
const std::vector<RegistrationExport>& RegistrationExports();

class EventRecorder {
public:
    static EventRecorder& Instance();

    void Reset();
    // Registers a recording procedure for every deliverable event; false if an
    // export refused.
    bool RegisterAll();
    static RvRecordCallback RecordProc(int32_t id);
    static RvNotifyCallback NotifyProc(int32_t id);

    // Waits up to the deadline until at least `count` events were delivered.
    bool WaitFor(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10));
    std::vector<DeliveredEvent> Events() const;
    std::size_t Count() const;

    // Runs inside every recording procedure, after the event is recorded, on the
    // callback thread and without the recorder's lock.
    void SetHook(std::function<void(const DeliveredEvent&)> hook);

    void Add(int32_t id, const void* record);

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<DeliveredEvent> events_;
    std::function<void(const DeliveredEvent&)> hook_;
};

}  // namespace ruvo::test
