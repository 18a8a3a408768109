// The two links' set-up and tear-down, as rvReady and rvDisconnect drive them.
#pragma once

#include <cstdint>

namespace ruvo {

class TClassAPI;

// A connection for each link that has none, on the first entry of its address list,
// each stepped from the start unless it is in use: the host at the next tick, the
// price link once the end of the download arms it; then the timer runs. 99 when a
// link could not be made (no address, or TLS asked for), else 0.
int32_t StartLinks(TClassAPI& api);
// Takes one subscription off everything subscribed, stops the timer (waiting for a
// running tick) and frees the links, price first, each pointer cleared before its
// connection goes, with their address lists. Nobody is logged on afterwards.
void StopLinks(TClassAPI& api);

}  // namespace ruvo
