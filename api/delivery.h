// The one callback thread, which delivers the queued events to the application's
// registered procedures (model/events.h), holding no lock of the library while it calls.
#pragma once

#include "model/events.h"

namespace ruvo {

// Starts the callback thread when none runs. A thread started while an old one is
// still inside a procedure delivers nothing until the old one has ended.
void StartCallbackThread();
// Tells the callback thread to end and forgets it without waiting: it takes no
// further item, and everything still queued or queued until the next start is
// dropped. Safe on the callback thread itself.
void StopCallbackThread();
// Load: creates the queue and its wake-up (otherwise made by their first use).
void CreateCallbackQueue();
// Unload: stops the thread and waits until every callback thread but the calling
// one has ended.
void WaitForCallbackThreads();
// Unload, after WaitForCallbackThreads: frees the queued and pooled items.
void ReleaseCallbackQueue();
CallbackQueue::Stats CallbackQueueStats();

}  // namespace ruvo
