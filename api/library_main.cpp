// The shared library's load and unload hooks.
#include "api/library.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() { ruvo::LibraryLoad(); }

__attribute__((destructor)) void OnLibraryUnload() { ruvo::LibraryUnload(); }

}  // namespace
