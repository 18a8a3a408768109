// Order requests built under the order queue's lock leave only once the building
// thread's outermost hold of that lock has ended, in the order they were built: a send
// may wait for the order-rate throttle, and the host's answers need the lock.
//
// Each thread keeps its own requests, in messages it reuses, so that a steady stream
// of orders builds and sends them without allocating.
#pragma once

#include <cstdint>

namespace ruvo {

class TClassAPI;
class TMQLORSendOrder;
class TMSendOrder;
class TOrderItem;
class TOrderQ;

// Built now from the state (under the queue's lock, so that the state cannot change
// meanwhile); sent later. A build that throws queues nothing.
// The message answered stays as built until it is sent.
const TMQLORSendOrder& QueueFieldListRequest(int32_t code, const TOrderItem& state);
const TMSendOrder& QueueClassicRequest(int32_t code, const TOrderItem& state);
// What this thread queued leaves now, unless the thread still holds the queue's lock.
// A failing send passes to the caller; the requests after it are dropped.
void SendQueuedRequests(const TOrderQ& queue);
// The order queue's hook when its lock is released: the same, failures reported.
void SendRequestsOnRelease(TClassAPI& api) noexcept;

}  // namespace ruvo
