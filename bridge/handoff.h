// The hand-off of the library's events to the one Java thread that delivers them.
// The library's callback thread runs the bridge's procedures, which only copy the
// record into the queue and wake the delivery loop; every up-call to Java is made
// by the delivering thread, so no library thread ever touches the virtual machine.
#pragma once

#include <cstdint>

namespace ruvo::bridge {

// The largest record handed to Java (a user message); the Java buffer must hold it.
inline constexpr int32_t kCallbackBufferSize = 514;

// One queued event: the bridge's own copy of its record.
struct TCallback {
    int32_t TypeId = 0;
    int32_t Size = 0;
    uint8_t Data[kCallbackBufferSize];
};

// Appends a copy of Size bytes (none when Size is 0) and wakes the loop.
void AddCallback(int32_t typeId, const void* data, int32_t size) noexcept;
// A new session: drops every queued event and clears the stop. The stop is cleared
// here rather than when the loop starts, so that a logoff before the delivering
// thread got into the loop still ends it.
void StartCallbackSession();
// How many events wait.
int QueuedCallbacks();

// Ends the delivery loop at its next test; the wake makes a waiting loop see it.
void StopCallbacks();

// What the loop hands each event to. A delivery that throws is reported and counts as
// delivered; the loop goes on.
class TDeliverySink {
public:
    virtual void Deliver(const TCallback& item) = 0;

protected:
    ~TDeliverySink() = default;
};

// Delivers until StopCallbacks (at once when it came already). The batch is taken out of the
// queue under its lock and delivered with no lock held, so a delivery may log off;
// the stop is read before each event, and what was not delivered goes back to the
// front of the queue. False (nothing delivered) when another thread is delivering.
bool RunDelivery(TDeliverySink& sink);

// Counts kept for the benchmark: how often the loop woke to a non-empty queue, and
// how many queue items were ever made (they are recycled, never freed).
int64_t DeliveryWakeUps();
int64_t CallbackItemsMade();

// The registrations of the bridge's procedures, in their order; event 14 only with
// the connectivity events asked for. Each answer goes through CheckResult.
void RegisterCallbacks(bool conStatus);

}  // namespace ruvo::bridge
