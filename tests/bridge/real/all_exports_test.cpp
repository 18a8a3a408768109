// The real libRUVOAPI.so against the bridge's export list: the bridge refuses a library
// that lacks any export it binds, so every one must be there, and the bridge's own
// loader must take the file.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/functable.h"

using namespace ruvo::bridge;

TEST(RealLibrary, HasEveryExportTheBridgeBinds) {
    void* library = ::dlopen(RUVO_REAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    int bound = 0;
    std::string missing;
#define RV_LOOK_BOUND(name)                                      \
    ++bound;                                                     \
    if (::dlsym(library, #name) == nullptr) missing += " " #name;
#define RV_LOOK_UNBOUND(name)
#define RV_EXPORT(name, result, parameters, arguments, bound, built) RV_LOOK_##bound(name)
#include "bridge/exports.inc"
#undef RV_EXPORT
#undef RV_LOOK_UNBOUND
#undef RV_LOOK_BOUND
    EXPECT_EQ(bound, kBoundExports);
    EXPECT_EQ(missing, "") << "missing from " << RUVO_REAL_LIBRARY;

    EXPECT_NO_THROW(LoadAPILibrary(RUVO_REAL_LIBRARY, 0));
    EXPECT_TRUE(APILoaded());
    UnloadAPILibrary();
    EXPECT_FALSE(APILoaded());
    ::dlclose(library);
}
