// The trader's logon. On a Quellor host the passwords go out only in their encrypted
// form: a logon made before the host has named its key waits for the key.
#pragma once

#include <cstdint>

#include "ruvoapi.h"

namespace ruvo {

class TClassAPI;

// rvLogOn's work: checks the record, sends the logon in the host's dialect or holds
// it for the key; a failure to send is answered as rvLogOn answers it. Throws what
// the export's guard turns into a result code.
int32_t LogOn(LogonStruct* logon);

// Called when the host's first handshake reply has set the key: encrypts and sends
// the logon LogOn held for it, if any. Any thread.
void SendHeldLogon();

// The logoff of a logged-on trader: the logoff message while the host's session is
// up, then the logon file with the sequences the next logon goes on from. A logon
// file that cannot be written answers its result code; the logoff still goes on.
int32_t LogOffHost(TClassAPI& api);

// The logoff: the held logon and the encrypted texts already sent are forgotten.
void ForgetHeldLogon();

}  // namespace ruvo
