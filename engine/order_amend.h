// Amendment, re-parenting and done-for-day: a change of a live order checked against
// its current state, stored as a new state and sent to the host; a request for an
// order that has not settled yet waits on the deferred list and is replayed by the
// order queue once the order's next state arrives.
//
// The callers have checked the library's state (1, 4). Everything runs on the caller's
// thread; the replay on the thread whose release of the queue's lock follows the state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/amending.h"
#include "ruvoapi.h"

namespace ruvo {

class TClassAPI;
class TOrderItem;

// The fields an amendment gives a state, by the order's status: a working,
// part-filled or held order takes the full group, a balance-cancelled or filled one
// the account and the reference; both take the fields every change carries.
enum class TAmendGroup : uint8_t { Full, PostTrade };

// The order `orderID` (as the caller typed it) amended for `userName`.
int32_t AmendOrderWorker(TClassAPI& api, std::string_view orderID, const AmendOrderStruct& amendment,
                         std::string_view userName);
// Whether the amendment would change the state: the state it would produce compared
// with this one over every field the group applies (trimmed texts, numbers as
// numbers, the trigger in UTC). Throws EConvertError for a price text that is no
// number and for a trigger that is no date.
bool AmendStructDiffers(TClassAPI& api, const AmendOrderStruct& amendment, const TOrderItem& state,
                        TAmendGroup group);
// An amendment that keeps every value of the state (prices as decimal texts, the
// trigger in local time).
AmendOrderStruct AmendmentOf(const TOrderItem& state);

int32_t ReParent(TClassAPI& api, std::string_view orderID, std::string_view newParentID);
int32_t DoneForDay(TClassAPI& api, std::string_view orderID);

// The order queue's replay of the order's deferred request, if any.
void ReplayPendingAmend(TClassAPI& api, const std::string& orderID);
// Defers a request: it replaces the order's pending one; when the order has settled
// meanwhile, the queue replays it at once.
void DeferRequest(TClassAPI& api, const TOrderItem& current, TAmendAction action, const AmendOrderStruct* amendment,
                  std::string_view userName);

}  // namespace ruvo
