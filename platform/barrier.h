// A memory barrier across every thread of the process, for locks whose readers are
// many and fast and whose writer is rare: once the writer can make every running
// thread pass a full barrier, a reader's side needs only the compiler's ordering.
#pragma once

namespace ruvo::platform {

// Asks the system for the process-wide barrier; false where it has none (the callers
// then order both sides with sequentially consistent accesses). Safe to call more
// than once.
bool EnableProcessBarrier();

// Every running thread of the process passes a full memory barrier before this
// returns. Only after EnableProcessBarrier answered true.
void ProcessBarrier();

}  // namespace ruvo::platform
