// Helpers shared by the session messages' senders and decoders.
#pragma once

#include <cstddef>
#include <string_view>

#include "comms/message.h"
#include "model/classapi.h"
#include "model/errors.h"

namespace ruvo::session {

// The central object; a session message without one is a fault of its caller.
TClassAPI& Central();
// The whole field blanked, then the text put at its start, cut to the width.
void Put(TRuvoMessage& message, std::size_t offset, std::size_t width, std::string_view text);
// Overwrites a classic body that held a secret.
void WipeBody(TRuvoMessage& message);
// Not empty once trimmed.
bool HasText(std::string_view text);

}  // namespace ruvo::session
