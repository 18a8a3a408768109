// The frames of the exports that read the central object. The body runs inside a
// use of the object (model/centralgate.h): a logoff or an initialise on another
// thread waits until the body has left, so the object the body was given never goes
// while it runs. The body reads the object from its argument only: API() may
// already answer null while a destruction waits for the body to end.
//
// A body must not wait for anything a destruction would end (a snapshot's answer),
// nor take LogOffLock: the destruction waits for the body while it holds that lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/centralgate.h"
#include "model/classapi.h"
#include "model/log.h"

namespace ruvo {

// The body gets the central object or null, read once. Failures as Guarded.
template <typename Body>
int32_t WithCentralUse(std::string_view name, Body&& body) noexcept {
    return Guarded(name, [&]() -> int32_t {
        const TCentralObjectUse use;
        return body(API());
    });
}

// 1 without a central object; otherwise the body's answer.
template <typename Body>
int32_t WithCentralObject(std::string_view name, Body&& body) noexcept {
    return WithCentralUse(name, [&](TClassAPI* api) -> int32_t { return api != nullptr ? body(*api) : 1; });
}

// CheckAPIState first (1 without a central object, 4 while nobody is logged on),
// then the body.
template <typename Body>
int32_t WhenLoggedOn(std::string_view name, Body&& body) noexcept {
    return WithCentralUse(name, [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        return body(*api);
    });
}

}  // namespace ruvo
