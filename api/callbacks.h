// The application's registered procedures: one slot per event id, read by the
// callback thread at the moment it delivers an event.
#pragma once

#include <cstdint>
#include <string_view>

#include "ruvoapi.h"

namespace ruvo {

inline constexpr int32_t kLastEventID = 30;

// The event's name in trace lines and traceback entries; "Invalid" for any id
// outside 1 to 30.
std::string_view CallbackEventName(int32_t eventID);

// Events 3, 6, 7, 18 and 30: their procedure takes no argument.
bool IsNotifyEvent(int32_t eventID);

// The procedure registered for the event, or null. Each id is called only through
// the type it has: NotifyProcedure for the events without record, RecordProcedure
// for the others (null when asked with the wrong kind of id).
RvNotifyCallback NotifyProcedure(int32_t eventID);
RvRecordCallback RecordProcedure(int32_t eventID);
bool IsCallbackRegistered(int32_t eventID);

// Forgets every registration (rvInitialise and the unload).
void DiscardCallbacks();

}  // namespace ruvo
