// Bringing the library's global state up when the library is loaded and down when
// it is unloaded.
#pragma once

#include <mutex>

namespace ruvo {

// Makes a logoff and the unload run one after the other; re-entrant.
std::recursive_mutex& LogOffLock();

// Creates the global locks; nothing else (no central object, no thread, no file).
void LibraryLoad();
// Runs the logoff (rvLogOff) while logs, locks and the client path are still in place, then
// releases the global resources, the logs last.
void LibraryUnload();

// Destroys the central object, if any, serialised with the unload. The logoff
// export builds on it.
void DestroyCentralObject();

}  // namespace ruvo
