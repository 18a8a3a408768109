/*
 * Keeps one directory text for the whole process behind a mutex; while none is set, the getter
 * answers with the executable's own directory.
 */
#include "model/clientpath.h"
#include "platform/nodestructor.h"

#include <mutex>

#include "platform/files.h"

namespace ruvo {
namespace {

struct ClientPathState {
    std::mutex lock;
    std::string path;
};

ClientPathState& State() {
    static platform::NoDestructor<ClientPathState> state;  // lives through the unload
    return *state;
}

}  // namespace

void SetClientPath(std::string path) {
    std::lock_guard guard(State().lock);
    State().path = std::move(path);
}

std::string GetClientPath() {
    {
        // The inner block ends the lock before the fallback, so ExecutableDirectory runs with the
        // mutex free.
        std::lock_guard guard(State().lock);
        if (!State().path.empty()) return State().path;
    }
    return platform::ExecutableDirectory();
}

void ClearClientPath() {
    std::lock_guard guard(State().lock);
    std::string().swap(State().path);  // frees the text, not just empties it
}

}  // namespace ruvo
