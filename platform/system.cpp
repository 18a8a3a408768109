/*
 * Reads memory figures from Linux's /proc/meminfo and turns message boxes into a line on standard
 * error, passed on to an optional sink. The two parts share nothing; the sink pointer is atomic,
 * so it can be replaced while other threads report.
 */
#include "platform/system.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace ruvo::platform {
namespace {
std::atomic<MessageSink> gSink{nullptr};
}

bool GetMemoryStatus(MemoryStatus& status) {
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (file == nullptr) return false;
    uint64_t memTotal = 0, memAvailable = 0, swapTotal = 0, swapFree = 0;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1) memTotal = kb * 1024;
        else if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) memAvailable = kb * 1024;
        else if (std::sscanf(line, "SwapTotal: %llu kB", &kb) == 1) swapTotal = kb * 1024;
        else if (std::sscanf(line, "SwapFree: %llu kB", &kb) == 1) swapFree = kb * 1024;
    }
    std::fclose(file);
    // Also keeps the division below from dividing by zero; status is untouched on failure.
    if (memTotal == 0) return false;
    status.totalPhysical = memTotal;
    status.availPhysical = memAvailable;
    // With 16 GiB in total and 4 GiB available: 100 - 25 = 75.
    status.memoryLoad = static_cast<uint32_t>(100 - (memAvailable * 100) / memTotal);
    status.totalPageFile = swapTotal;
    status.availPageFile = swapFree;
    return true;
}

void SetMessageSink(MessageSink sink) { gSink.store(sink); }

void ShowMessageBox(std::string_view caption, std::string_view text) {
    std::string line;
    line.reserve(caption.size() + text.size() + 3);
    line.append(caption).append(": ").append(text);
    std::fprintf(stderr, "%s\n", line.c_str());
    // Loaded once, so the pointer tested is the one called.
    if (MessageSink sink = gSink.load(); sink != nullptr) sink(line);
}

}  // namespace ruvo::platform
