// A value in static storage that the run time never destroys. It stays usable
// through the unload whatever order the static destructors run in, and it lives in
// the library's own memory: once the unload has released its contents, nothing of
// it is left on the heap after the library is gone.
#pragma once

#include <new>
#include <utility>

namespace ruvo::platform {

template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& operator*() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() { return &**this; }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace ruvo::platform
