// Machine-wide facts and the message-box stand-in.
#pragma once

#include <cstdint>
#include <string_view>

namespace ruvo::platform {

struct MemoryStatus {
    uint32_t memoryLoad = 0;       // percent of physical memory in use
    uint64_t totalPhysical = 0;    // bytes
    uint64_t availPhysical = 0;
    uint64_t totalPageFile = 0;    // swap, bytes; 0 on a machine without swap
    uint64_t availPageFile = 0;
};

// False when the figures cannot be read.
bool GetMemoryStatus(MemoryStatus& status);

// Where message boxes go besides standard error (the library points it at its trace log).
using MessageSink = void (*)(std::string_view text);
void SetMessageSink(MessageSink sink);
// Shows nothing and never blocks: writes caption and text to standard error and the
// sink, then returns at once, so a worker thread is never held up by a dialog.
void ShowMessageBox(std::string_view caption, std::string_view text);

}  // namespace ruvo::platform
