// The logon a Quellor host gets once it has named its password key.
#pragma once

namespace ruvo {

// Called when the host's first handshake reply has set the key: encrypts and sends
// the logon rvLogOn held for it, if any. Any thread.
void SendHeldLogon();

}  // namespace ruvo
