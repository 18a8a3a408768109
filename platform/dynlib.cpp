/*
 * Owns a dlopen handle from Load until the destructor closes it, so addresses obtained through
 * Symbol must not be used after the object is gone.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include "platform/files.h"

namespace ruvo::platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& absolutePath,
                                                     std::string& error) {
    if (!IsAbsolutePath(absolutePath)) {
        error = "Library path is not absolute: " + absolutePath;
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
    // library's symbols from resolving references in libraries loaded later.
    void* handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        error = reason != nullptr ? reason : ("Cannot load " + absolutePath);
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, absolutePath));
}

DynamicLibrary::~DynamicLibrary() { ::dlclose(handle_); }

void* DynamicLibrary::Symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace ruvo::platform
