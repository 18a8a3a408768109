// Initialisation, result texts, the build version and the stored failure report.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "api/delivery.h"
#include "api/frame.h"
#include "api/library.h"
#include "engine/order_entry.h"
#include "engine/tick.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/errors.h"
#include "model/events.h"
#include "model/log.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Builds and publishes the central object that other exports work on, and answers for result
// texts, the build version and the stored failure report. rvInitialise removes the old object and
// its registrations, prepares a new one privately and stores it in GlobalAPI near the end. It
// holds LogOffLock throughout; DestroyCentralObject takes that lock again, which works because the
// mutex is recursive. Result codes index the table of texts, so the order of the entries matters
// as much as their wording.
constexpr const char* kResultTexts[] = {
    "Success",
    "rvInitialise not called yet",
    "Required callback addresses not set",
    "Unknown callback ID",
    "User has not successfully logged on",
    "Old password incorrect",
    "Password may not be blank",
    "User/Account not enabled for this action",
    "Index provided to rvGet<xxx> is invalid",
    "Trader account not found",
    "Could not find any data to return",
    "Generic value not set/known error",
    "Unused Error Code 12",
    "Mismatch between application and API",
    "Message Type not rvAlert or rvNormal",
    "Msg ID sequence no. not found",
    "Not enough room to write report",
    "New password was not recognisable text",
    "Not connected to host or price feed",
    "Currency not recognised",
    "No matching report for report type",
    "Order type not known by API",
    "Contract Exchange/Name/Date unknown",
    "Commodity Exchange/Name unknown",
    "Required price not entered for new order",
    "Specified order ID not valid",
    "Order is not in valid state for action",
    "Supplied price string is not valid",
    "Price not required - Obsolete",
    "Volume (Lots) is not valid",
    "Amend not enabled for exchange (Use Cancel/Add)",
    "ORPI query not enabled for exchange",
    "Unknown exchange name",
    "No valid fill for fill ID",
    "Trader Account is View Only",
    "Transaction Server is not connected",
    "Market Data Server is not connected",
    "New password was not alphanumeric",
    "Underlying contract does not exist for strategy",
    "User not allowed to trade selected order type",
    "Transaction Server Database is not connected",
    "Different Markets between crossing orders",
    "The crossing orders are of different types",
    "Order message previously received",
    "Invalid Variable Tick Size",
    "Invalid Parent Order ID",
    "Order Type cannot have Done For Day set",
    // One text on two lines: the parentheses say that no comma is missing.
    ("The order has already been passed to the Core Components.  It will be held in a queue "
     "until a valid state is returned"),
    "The user does not have permission to access this contract information",
    "The contract data cannot be decompressed",
    "The Order cannot be amended when the market is frozen",
};
// Codes 0 to 50 each need an entry, unused ones included: dropping one would shift every later
// text. This checks the count, not the order.
static_assert(std::size(kResultTexts) == 51);

constexpr const char* kInterfaceVersion = "v2.8.3";

// Case matters: 'G' and 'g' are both accepted, but 't' and 'c' are not. Of the four, 'T' and 'g'
// also set TestEnvironment.
bool IsAcceptedEnvironment(char environment) {
    return environment == 'C' || environment == 'G' || environment == 'T' || environment == 'g';
}

// Counts bytes: with 20, a text of 25 bytes loses its last 5, while a shorter one stays whole
// because substr accepts a count beyond the end.
std::string FirstChars(const char* text, std::size_t count) {
    return std::string(platform::CText(text).substr(0, count));
}

}  // namespace

#define RUVO_BUILD_TEXT RUVO_PRODUCT_VERSION " " RUVO_PRIVATE_BUILD
// sizeof includes the terminating zero, so the limit covers all that rvGetAPIBuildVersion copies
// and the caller receives a terminated string.
static_assert(sizeof(RUVO_BUILD_TEXT) <= RV_BUILD_VERSION_MAX, "build text too long for callers' buffers");

// Code 50 gives the last table entry, 51 and -1 give the undefined text, and 99 is tested apart
// because it lies beyond the table. The answers are string literals: they stay valid and the
// caller must not free them.
static const char* ResultText(int32_t code) {
    if (code >= 0 && code < static_cast<int32_t>(std::size(kResultTexts))) return kResultTexts[code];
    if (code == 99) return "Unexpected Error trapped - Routine aborted";
    return "Undefined Error Number";
}


}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API int32_t RV_CALL rvInitialise(char Environment, const char* APIVersion,
                                    const char* ApplicationID, const char* ApplicationVersion,
                                    uint8_t InitReset) {
    // One initialise or logoff at a time: two initialises side by side would each
    // publish an object of their own.
    std::lock_guard guard(LogOffLock());
    try {
        SetTraceDepth(kTraceDepth);
        AddTrace(dkStart, "rvInitialise", "");
        // The old object and registrations go before Environment is checked, so a call refused for
        // a wrong letter still leaves the library uninitialised.
        DestroyCentralObject();
        DiscardCallbacks();
        if (!IsAcceptedEnvironment(Environment)) return 1;
        std::unique_ptr<TClassAPI> api;
        try {
            api = std::make_unique<TClassAPI>();
            // A failure in these two steps answers 1; one in the later steps goes through
            // HandleAPIException instead.
            InstallTick(*api);
        } catch (...) {
            return 1;
        }
        api->TestEnvironment = Environment == 'T' || Environment == 'g';
        api->Environment = Environment;
        // The whole text must match, so "2.8.3" without the "v" is a mismatch. That does not stop
        // the build: the object is still published and the call answers 13.
        api->VersionMismatch = platform::CText(APIVersion) != kInterfaceVersion;
        OpenTraceLog();
        api->InitReset = InitReset != 0;
        api->StartupRepository();
        InstallOrderEntry(*api);
        // The thread may run before the object is published: until then API() is null and Deliver
        // drops what it takes.
        StartCallbackThread();
        api->ApplicationID.Set(FirstChars(ApplicationID, 20));
        api->ApplicationVersion.Set(FirstChars(ApplicationVersion, 20));
        // Read now because release() below leaves api empty.
        const bool mismatch = api->VersionMismatch;
        // Published only whole: an export on another thread finds either no object
        // or one with its queues made. A failure before this frees the object here.
        GlobalAPI.store(api.release());
        AddTrace(dkExit, "rvInitialise", "Done");
        return mismatch ? 13 : 0;
    } catch (...) {
        const int32_t result = HandleAPIException(std::current_exception(), "rvInitialise");
        // A half-built central object is not left behind.
        DestroyCentralObject();
        return result;
    }
}

RV_API void RV_CALL rvSetClientPath(const char* Path) {
    try {
        SetClientPath(std::string(platform::CText(Path)));
    } catch (...) {
        HandleAPIException(std::current_exception(), "rvSetClientPath");
    }
}

RV_API const char* RV_CALL rvGetErrorMessage(int32_t Code) { return ResultText(Code); }

RV_API int32_t RV_CALL rvDumpLastError(void) { return DumpLastError(); }

RV_API int32_t RV_CALL rvGetAPIBuildVersion(char* Buffer) {
    return WithCentralUse("rvGetAPIBuildVersion", [&](const TClassAPI* api) -> int32_t {
        // Without a central object the answer is also 0, but Buffer keeps its old content; a null
        // Buffer is noticed only after this test.
        if (api == nullptr) return 0;
        if (Buffer == nullptr) throw EAccessViolation("rvGetAPIBuildVersion: no buffer");
        std::memcpy(Buffer, RUVO_BUILD_TEXT, sizeof(RUVO_BUILD_TEXT));
        return 0;
    });
}

}  // extern "C"
