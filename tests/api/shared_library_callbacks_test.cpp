// The callback machinery of the shared library as an application sees it: loaded
// with dlopen in a child process, its registration exports, and an unload that ends
// the callback thread before the library's code goes away.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>

#include "model/log.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

void RV_CALL Unused() {}

// Threads of this process named as the callback thread names itself.
int CallbackThreads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "RuvoCallback") ++count;
    }
    return count;
}

TEST(SharedLibraryCallbacks, UnloadEndsTheCallbackThreadBeforeTheCodeGoes) {
    test::TempDir dir;
    const int status = test::InChild([&] {
        void* library = ::dlopen(RUVO_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return 10;
        for (const test::RegistrationExport& e : test::RegistrationExports()) {
            if (::dlsym(library, e.name) == nullptr) return 11;
        }
        using SetPath = void(RV_CALL*)(const char*);
        using Initialise = int32_t(RV_CALL*)(char, const char*, const char*, const char*, uint8_t);
        using Enable = void(RV_CALL*)(int32_t);
        using Register = int32_t(RV_CALL*)(int32_t, RvNotifyCallback);
        auto setPath = reinterpret_cast<SetPath>(::dlsym(library, "rvSetClientPath"));
        auto initialise = reinterpret_cast<Initialise>(::dlsym(library, "rvInitialise"));
        auto enable = reinterpret_cast<Enable>(::dlsym(library, "rvEnable"));
        auto registerCallback = reinterpret_cast<Register>(::dlsym(library, "rvRegisterCallback"));
        if (setPath == nullptr || initialise == nullptr || enable == nullptr || registerCallback == nullptr) return 12;
        if (registerCallback(3, Unused) != 1) return 13;
        setPath(dir.Path().c_str());
        if (initialise('C', "v2.8.3", "Child", "1.0", 0) != 0) return 14;
        enable(32);
        if (registerCallback(3, Unused) != 0 || registerCallback(4, Unused) != 3) return 15;
        // The callback thread runs (it names itself once it has started).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (CallbackThreads() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (CallbackThreads() != 1) return 16;
        if (::dlclose(library) != 0) return 17;
        // The callback thread has ended; it would have run unmapped code otherwise.
        if (CallbackThreads() != 0) return 18;
        return 0;
    });
    ASSERT_EQ(status, 0);
    const auto errors = test::WithoutTimeStamps(test::SplitLines(test::ReadFile(dir.File(kErrorLogName))));
    EXPECT_TRUE(test::ContainsInOrder(errors, {"TClassAPI.Destroy Started",
                                               "TClassAPI.Destroy Callback Thread Stopped",
                                               "TClassAPI.Destroy PriceFeed Connection Closed"}));
}

}  // namespace
}  // namespace ruvo
