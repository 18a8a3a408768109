// Debug options of the trace log and free text from the application.
#include <atomic>
#include <string>

#include "model/log.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Switches log options on and off by bit mask and writes the application's own text to the log.
// rvEnable and rvDisable walk the same table of bit, switch and log line, so an option added there
// works in both. None of these exports asks for a central object.
struct DebugOption {
    int32_t bit;
    std::atomic<bool>* flag;
    const char* line;
};

const DebugOption kDebugOptions[] = {
    {1, &Debugging, "Debugging enabled"},
    {2, &GenerateHostLog, "GenerateHostLog enabled"},
    {4, &GeneratePriceFeedLog, "GeneratePriceFeedLog enabled"},
    {8, &GenerateDOMLog, "GenerateDOMLog enabled"},
    {16, &GenerateOrderLog, "GenerateOrderLog enabled"},
    {32, &FlushBugBuster, "FlushBugBuster enabled"},
    {64, &TraceAppCalls, "TraceAppCalls enabled"},
    {128, &DebugDebugging, "Debug Debugging enabled"},
};

constexpr std::size_t kLogStringCapacity = 251;

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API void RV_CALL rvEnable(int32_t Flags) {
    Guarded("rvEnable", [&]() -> int32_t {
        if (Switch(Debugging)) LogLine("Debug Level : " + platform::FormatInt(Flags));
        for (const DebugOption& option : kDebugOptions) {
            // Bits combine: 65 turns on Debugging (1) and TraceAppCalls (64). A bit left out keeps
            // its switch as it was.
            if ((Flags & option.bit) == 0) continue;
            option.flag->store(true);
            LogLine(option.line);
        }
        // Set for any Flags, even 0; it has no row in the table, so rvDisable leaves it on.
        SyntheticTrace = true;
        return 0;
    });
}

RV_API int32_t RV_CALL rvDisable(int32_t Flags) {
    for (const DebugOption& option : kDebugOptions) {
        if ((Flags & option.bit) != 0) option.flag->store(false);
    }
    return 0;
}

RV_API void RV_CALL rvLogString(const char* Text) {
    Guarded("rvLogString", [&]() -> int32_t {
        LogLine("External Log: " + std::string(platform::FieldText(Text, kLogStringCapacity)));
        return 0;
    });
}

}  // extern "C"
