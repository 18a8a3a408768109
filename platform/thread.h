// Thread naming, so that the library's threads are told apart in a debugger.
#pragma once

namespace ruvo::platform {

// At most 15 characters are kept.
void SetCurrentThreadName(const char* name);

}  // namespace ruvo::platform
