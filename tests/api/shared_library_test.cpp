// The shared library as an application sees it: loaded with dlopen in a child
// process, its exported names, and what its unload leaves behind.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "model/log.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

// Looks at the names from two sides: the loop over what is exported rejects a foreign name, and
// the list below catches an expected one that has gone. A further name starting with rv passes
// both.
TEST(SharedLibrary, ExportsOnlyRvNames) {
    const std::set<std::string> names = test::ExportedNames(RUVO_SHARED_LIBRARY);
    // With an empty set the loop below would check nothing and pass.
    ASSERT_FALSE(names.empty());
    // Searching from position 0 can match at the start alone, so 0 means the name begins with rv,
    // and npos means it does not.
    for (const std::string& name : names) EXPECT_EQ(name.rfind("rv", 0), 0u) << name;
    for (const char* expected :
         {"rvInitialise", "rvSetClientPath", "rvGetErrorMessage", "rvDumpLastError", "rvGetAPIBuildVersion",
          "rvEnable", "rvDisable", "rvLogString", "rvSetHostReconnect", "rvSetPriceReconnect",
          "rvSetPriceAgeCounter", "rvSetHandShakePeriod", "rvSetHostHandShake", "rvSetPriceHandShake",
          "rvSetOrderCancelFailureDelay", "rvSetOrderSentFailureDelay", "rvSetOrderQueuedFailureDelay",
          "rvSetMemoryWarning", "rvSetInternetUser", "rvNotifyAllMessages", "rvOMIEnabled", "rvSetSSL",
          "rvSetQuellor", "rvSetSSLCertificateName", "rvSetSSLClientAuthName", "rvSetMDSToken",
          "rvQuellorEnabled", "rvZephyrnelEnabled"}) {
        EXPECT_EQ(names.count(expected), 1u) << expected;
    }
}

TEST(SharedLibrary, UnloadDestroysTheCentralObjectBeforeTheLogsClose) {
    test::TempDir dir;
    // The child returns a different number for each step that fails, so a status other than 0
    // tells how far it came.
    const int status = test::InChild([&] {
        void* library = ::dlopen(RUVO_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return 10;
        using SetPath = void (*)(const char*);
        using Initialise = int32_t (*)(char, const char*, const char*, const char*, uint8_t);
        using Enable = void (*)(int32_t);
        auto setPath = reinterpret_cast<SetPath>(::dlsym(library, "rvSetClientPath"));
        auto initialise = reinterpret_cast<Initialise>(::dlsym(library, "rvInitialise"));
        auto enable = reinterpret_cast<Enable>(::dlsym(library, "rvEnable"));
        if (setPath == nullptr || initialise == nullptr || enable == nullptr) return 11;
        setPath(dir.Path().c_str());
        if (initialise('C', "v2.8.3", "Child", "1.0", 0) != 0) return 12;
        // Both flags go in one call as 33. The trace is expected to show two "enabled" lines for
        // it.
        enable(1 | 32);
        // A result of 0 does not prove that the library was unmapped, so the next step asks again
        // with RTLD_NOLOAD, which loads nothing and gives a handle just for a library that is
        // still resident.
        if (::dlclose(library) != 0) return 13;
        // Gone from the process: nothing of it may run any more.
        if (::dlopen(RUVO_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr) return 14;
        return 0;
    });
    ASSERT_EQ(status, 0);
    const auto trace = test::WithoutTimeStamps(test::SplitLines(test::ReadFile(dir.File(kTraceLogName))));
    EXPECT_EQ(trace.front().rfind("RUVOAPI v2.8.3 started at ", 0), 0u);
    EXPECT_TRUE(test::ContainsInOrder(trace, {"Debugging enabled", "FlushBugBuster enabled",
                                              "API shutdown - killing heartbeat monitor ...",
                                              "API shutdown - saving data ...", "API shutdown - shutdown complete"}));
    const auto errors = test::WithoutTimeStamps(test::SplitLines(test::ReadFile(dir.File(kErrorLogName))));
    // The Destroy lines are written during the unload. Finding them in the file shows that the
    // error log was still open when the central object was destroyed.
    EXPECT_TRUE(test::ContainsInOrder(errors, {"## Diagnostic Traceback ##", "TClassAPI.Destroy Started",
                                               "TClassAPI.Destroy PriceFeed Connection Closed",
                                               "TClassAPI.Destroy Host Connection Closed"}));
}

}  // namespace
}  // namespace ruvo
