// The shared library as an application sees it: loaded with dlopen in a child
// process, its exported names, and what its unload leaves behind.
#include <dlfcn.h>
#include <elf.h>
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

// Defined global symbols of the library's dynamic symbol table, read from the file.
std::set<std::string> ExportedNames(const std::string& path) {
    const std::string image = test::ReadFile(path);
    std::set<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    for (int i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        std::memcpy(&section, image.data() + header.e_shoff + i * sizeof(Elf64_Shdr), sizeof section);
        if (section.sh_type != SHT_DYNSYM) continue;
        Elf64_Shdr strings;
        std::memcpy(&strings, image.data() + header.e_shoff + section.sh_link * sizeof(Elf64_Shdr),
                    sizeof strings);
        for (std::size_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + section.sh_offset + offset, sizeof symbol);
            const int binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            names.insert(image.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

TEST(SharedLibrary, ExportsOnlyRvNames) {
    const std::set<std::string> names = ExportedNames(RUVO_SHARED_LIBRARY);
    ASSERT_FALSE(names.empty());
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
        enable(1 | 32);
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
    EXPECT_TRUE(test::ContainsInOrder(errors, {"## Diagnostic Traceback ##", "TClassAPI.Destroy Started",
                                               "TClassAPI.Destroy PriceFeed Connection Closed",
                                               "TClassAPI.Destroy Host Connection Closed"}));
}

}  // namespace
}  // namespace ruvo
