/*
 * Keeps a list of built order requests for each thread and sends them later in the order they were
 * built. The two queueing functions build into the next slot and count it only once the build has
 * succeeded. Both sending functions go through Send, which does nothing while this thread is
 * already sending or, when given a queue, while the thread still holds that queue's lock.
 */
#include "engine/order_sends.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

#include "comms/order_messages.h"
#include "model/classapi.h"
#include "model/log.h"
#include "model/orderq.h"

namespace ruvo {
namespace {

struct Outbox {
    struct Slot {
        std::unique_ptr<TMQLORSendOrder> fieldList;
        std::unique_ptr<TMSendOrder> classic;
        bool isClassic = false;
    };
    std::vector<Slot> slots;
    std::size_t used = 0;
    bool sending = false;

    // Does not advance used, so a slot whose build threw is simply offered again.
    Slot& Next() {
        if (used == slots.size()) slots.emplace_back();
        return slots[used];
    }
};

Outbox& ThisThread() {
    thread_local Outbox outbox;
    return outbox;
}

void Send(const TOrderQ* queue) {
    Outbox& outbox = ThisThread();
    // A send that builds again on this thread appends; this loop takes it too.
    if (outbox.sending || outbox.used == 0) return;
    if (queue != nullptr && queue->HeldByCurrentThread()) return;
    // Resets the list on a throw as well; the slots keep their messages for reuse.
    struct Done {
        Outbox& box;
        ~Done() {
            box.used = 0;
            box.sending = false;
        }
    } done{outbox};
    outbox.sending = true;
    // The slot is fetched by index each round because a nested build may grow the vector and move
    // the slots; the messages are on the heap and stay where they are.
    for (std::size_t i = 0; i < outbox.used; ++i) {
        Outbox::Slot& slot = outbox.slots[i];
        if (slot.isClassic) {
            slot.classic->Send();
        } else {
            slot.fieldList->Send();
        }
    }
}

}  // namespace

const TMQLORSendOrder& QueueFieldListRequest(int32_t code, const TOrderItem& state) {
    Outbox& outbox = ThisThread();
    Outbox::Slot& slot = outbox.Next();
    if (!slot.fieldList) slot.fieldList = std::make_unique<TMQLORSendOrder>();
    slot.fieldList->BuildOrder(code, state);
    slot.isClassic = false;
    ++outbox.used;
    return *slot.fieldList;
}

const TMSendOrder& QueueClassicRequest(int32_t code, const TOrderItem& state) {
    Outbox& outbox = ThisThread();
    Outbox::Slot& slot = outbox.Next();
    if (!slot.classic) slot.classic = std::make_unique<TMSendOrder>();
    slot.classic->BuildOrder(code, state);
    slot.isClassic = true;
    ++outbox.used;
    return *slot.classic;
}

void SendQueuedRequests(const TOrderQ& queue) { Send(&queue); }

void SendRequestsOnRelease(TClassAPI&) noexcept {
    try {
        // No queue is given, so the lock test is skipped.
        Send(nullptr);
    } catch (...) {
        ReportThreadException("TOrderQ", std::current_exception());
    }
}

}  // namespace ruvo
