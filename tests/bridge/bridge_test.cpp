// The bridge without a virtual machine: the export list against the public header,
// the binder and its failures, the result check, the conversions, and the hand-off
// queue with the table's lock while the fake library fires and is unloaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bridge/convert.h"
#include "bridge/frame.h"
#include "bridge/functable.h"
#include "bridge/handoff.h"
#include "platform/system.h"
#include "tests/bridge/fake_control.h"

namespace ruvo::bridge {
namespace {

// Paths are built by plain concatenation, so the folder must end with its separator: it and
// "full/libRUVOAPI.so" make one path. The refused load of "fulllibRUVOAPI.so" below shows what a
// missing separator does.
const std::string kFakes = RUVO_FAKE_DIR;
const std::string kFull = kFakes + "full/libRUVOAPI.so";

// The fake's controls, reached through a handle of the test's own.
class TFakeControls {
public:
    // Opens the fake at `path`; with onlyIfLoaded, only when something else has it.
    explicit TFakeControls(const std::string& path, bool onlyIfLoaded = false)
        : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (onlyIfLoaded ? RTLD_NOLOAD : 0))) {}
    // The handle counts as a reference of its own: while this object lives, the fake stays in
    // memory whatever the bridge unloads. Tests that check for a real unload therefore end its
    // scope first.
    ~TFakeControls() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    // To be asserted before anything else is called: the other methods pass the handle straight to
    // dlsym and call what comes back without checking it.
    bool Open() const { return handle_ != nullptr; }
    template <class F>
    F Get(const char* name) const {
        // Nothing compares F with the real function, so it must be the exact pointer type of the
        // export called `name`.
        return reinterpret_cast<F>(::dlsym(handle_, name));
    }
    std::string Log() const {
        auto log = Get<FakeLogFn>("fakeLog");
        // The first call, with no buffer, only asks for the length. One byte more is reserved for
        // the terminator, which pop_back then removes: a log of 5 characters is read into 6 bytes
        // and returned as 5.
        std::string text(static_cast<std::size_t>(log(nullptr, 0)) + 1, '\0');
        log(text.data(), static_cast<int32_t>(text.size()));
        text.pop_back();
        return text;
    }
    int Count(const std::string& call) const {
        const std::string log = Log();
        int n = 0;
        // Counts plain substring matches, so a call given without its arguments, such as
        // "rvLogString(", matches whatever they were.
        for (std::size_t at = log.find(call); at != std::string::npos; at = log.find(call, at + 1)) ++n;
        return n;
    }
    void Reset() const { Get<FakeResetFn>("fakeReset")(); }
    void SetResult(const char* name, int32_t result) const { Get<FakeSetResultFn>("fakeSetResult")(name, result); }
    void Fire(int32_t id, const void* record, int32_t size, int32_t count) const {
        Get<FakeFireFn>("fakeFire")(id, record, size, count, 0);
    }
    bool WaitIdle() const { return Get<FakeWaitIdleFn>("fakeWaitIdle")(30000) != 0; }

private:
    void* handle_;
};

bool StillLoaded(const std::string& path) {
    // RTLD_NOLOAD yields a handle only when the library is already in memory. That handle is one
    // more reference, so it must be closed again or the check itself would keep the library
    // loaded.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

std::mutex gMessagesLock;
std::vector<std::string> gMessages;
void CaptureMessage(std::string_view text) {
    // Takes the lock itself, so a test must not hold gMessagesLock while it calls anything that
    // may show a message: the mutex is not recursive.
    std::lock_guard hold(gMessagesLock);
    gMessages.emplace_back(text);
}

// Turns the outcome into a number that can be compared: 0 for success, else the ERUVO code. It
// also keeps a refusal from leaving a thread's function, which would end the process. Other
// exception types pass through.
int32_t LoadResult(const std::string& file, int waitSteps = 0) {
    try {
        LoadAPILibrary(file, waitSteps);
        return 0;
    } catch (const ERUVO& failure) {
        return failure.ErrorCode;
    }
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetMessageSink(&CaptureMessage);
        std::lock_guard hold(gMessagesLock);
        gMessages.clear();
    }
    // The bridge's state outlives a single test, so each one hands it back stopped, unloaded and
    // with a fresh session. StartCallbackSession comes after the stop because it lifts it and
    // empties the queue; the sink goes last so that messages from the unload still reach
    // CaptureMessage.
    void TearDown() override {
        StopCallbacks();
        UnloadAPILibrary();
        StartCallbackSession();
        platform::SetMessageSink(nullptr);
    }
};

// --- The export list and the header ------------------------------------------------

struct TListed {
    const char* name;
    bool bound;
    bool built;
    bool sameSignature;  // as the header declares it; only known for the built ones
};

// Compares the declared function's pointer type with one put together from the list: a result of
// int32_t and parameters of (int32_t) give int32_t(RV_CALL*)(int32_t). The NOT_BUILT twin must not
// mention ::name, because the header does not declare it and the line would not compile.
#define RV_SAME_BUILT(name, result, parameters) std::is_same_v<decltype(&::name), result(RV_CALL*) parameters>
#define RV_SAME_NOT_BUILT(name, result, parameters) false
#define RV_EXPORT(name, result, parameters, arguments, bound, built) \
    {#name, std::string_view(#bound) == "BOUND", std::string_view(#built) == "BUILT", RV_SAME_##built(name, result, parameters)},
// Each RV_EXPORT line of the included list becomes one row here. The binding test includes the
// same list again under another definition of RV_EXPORT, hence the #undef lines.
const TListed kListed[] = {
#include "bridge/exports.inc"
};
#undef RV_EXPORT
#undef RV_SAME_NOT_BUILT
#undef RV_SAME_BUILT

// Whether the header declares the export: RV_CALL, the name, then its parameters.
bool Declares(const std::string& header, const std::string& name) {
    for (std::size_t at = header.find("RV_CALL"); at != std::string::npos; at = header.find("RV_CALL", at + 1)) {
        // Skips the 7 characters of "RV_CALL". From here p can reach header.size() but not pass
        // it, which the compare below relies on.
        std::size_t p = at + 7;
        while (p < header.size() && std::isspace(static_cast<unsigned char>(header[p]))) ++p;
        if (header.compare(p, name.size(), name) != 0) continue;
        p += name.size();
        while (p < header.size() && std::isspace(static_cast<unsigned char>(header[p]))) ++p;
        // The parenthesis rules out longer names that merely start the same way: a search for
        // "rvLog" also matches the start of "rvLogString", but the next character is then "S".
        if (p < header.size() && header[p] == '(') return true;
    }
    return false;
}

TEST(ExportList, MatchesThePublicHeader) {
    std::ifstream file(RUVO_PUBLIC_HEADER);
    ASSERT_TRUE(file) << RUVO_PUBLIC_HEADER;
    std::stringstream text;
    text << file.rdbuf();
    const std::string header = text.str();
    std::set<std::string> names;
    int bound = 0;
    for (const TListed& e : kListed) {
        EXPECT_TRUE(names.insert(e.name).second) << e.name << " is listed twice";
        bound += e.bound ? 1 : 0;
        const bool declared = Declares(header, e.name);
        // Checked in both directions: a built export must be declared with the same signature, and
        // one not yet built must be absent, so adding it to the header fails here until the list
        // is updated.
        if (e.built) {
            EXPECT_TRUE(declared) << e.name << " is listed as built but ruvoapi.h does not declare it";
            EXPECT_TRUE(e.sameSignature) << e.name << ": ruvoapi.h declares another signature";
        } else {
            EXPECT_FALSE(declared) << e.name << " is declared in ruvoapi.h now: mark it BUILT with that signature";
        }
    }
    EXPECT_EQ(names.size(), 158u);
    EXPECT_EQ(bound, kBoundExports);
}

// --- Loading and binding -----------------------------------------------------------

TEST_F(BridgeTest, BindsEveryListedExportOfTheFake) {
    ASSERT_EQ(LoadResult(kFull), 0);
    EXPECT_TRUE(APILoaded());
    // Holds the table for the rest of the test body. It is destroyed before TearDown runs, so the
    // unload there does not wait for it.
    TTableUse use;
    int bound = 0;
// The list's bound column picks the macro by pasting. The UNBOUND one expands to nothing, so such
// a name need not be a member of the table.
#define RV_COUNT_BOUND(name) bound += use.Raw().name != nullptr ? 1 : 0;
#define RV_COUNT_UNBOUND(name)
#define RV_EXPORT(name, result, parameters, arguments, b, built) RV_COUNT_##b(name)
#include "bridge/exports.inc"
#undef RV_EXPORT
#undef RV_COUNT_UNBOUND
#undef RV_COUNT_BOUND
    EXPECT_EQ(bound, kBoundExports);
}

struct TLoadCase {
    const char* what;
    std::string file;
    int32_t code;
    const char* message;  // the one message shown, or null for none
};

TEST_F(BridgeTest, RefusedLoadsLeaveNothingLoaded) {
    const TLoadCase cases[] = {
        {"no library in the folder", kFakes + "empty/libRUVOAPI.so", kCannotLoadLibrary, nullptr},
        {"a file that is no library", kFakes + "notlib/libRUVOAPI.so", kCannotLoadLibrary, nullptr},
        {"a relative path", "tests/bridge/fakes/full/libRUVOAPI.so", kCannotLoadLibrary, nullptr},
        {"a folder without its final separator", kFakes + "fulllibRUVOAPI.so", kCannotLoadLibrary, nullptr},
        {"a library without rvPriceStep", kFakes + "noprice/libRUVOAPI.so", kFunctionNotFound,
         "Error: Can't find rvPriceStep"},
    };
    for (const TLoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The inner scope releases the lock before the loads below; otherwise CaptureMessage
            // would block on it.
            std::lock_guard hold(gMessagesLock);
            gMessages.clear();
        }
        // Twice: the first failure leaves nothing behind that the second would wait for.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(LoadResult(c.file), c.code);
            EXPECT_FALSE(APILoaded());
            EXPECT_FALSE(StillLoaded(c.file));
        }
        std::lock_guard hold(gMessagesLock);
        if (c.message == nullptr) {
            EXPECT_TRUE(gMessages.empty());
        } else {
            // Two attempts, so the message must appear exactly twice, once for each.
            EXPECT_EQ(gMessages, (std::vector<std::string>{c.message, c.message}));
        }
    }
    TTableUse use;
    // The last case fails during binding, after the library itself was opened, so this also shows
    // that no pointer from a half-filled table remains.
    EXPECT_EQ(use.Raw().rvInitialise, nullptr);
}

TEST_F(BridgeTest, ALoadWhileLoadedWaitsThenAnswers53AndKeepsTheLibrary) {
    ASSERT_EQ(LoadResult(kFull), 0);
    // The second argument is the number of wait steps. Nobody unloads meanwhile, so the wait runs
    // out and the load is refused.
    EXPECT_EQ(LoadResult(kFull, 2), kLibraryAlreadyLoaded);
    EXPECT_TRUE(APILoaded());
    TTableUse use;
    EXPECT_NE(use.Raw().rvInitialise, nullptr);
}

TEST_F(BridgeTest, AWaitingLoadTakesTheLibraryAnUnloadReleases) {
    ASSERT_EQ(LoadResult(kFull), 0);
    // -1 is neither success nor a code expected here, so a result that was not written cannot pass
    // for 0.
    std::atomic<int32_t> result{-1};
    // The wait allows 100 x 100 ms: far more than the unload below needs.
    std::thread waiter([&] { result = LoadResult(kFull, 100); });
    // The waiter may start before or after this unload. In the first case it waits for the
    // library, in the second it loads at once; the expected result is the same.
    UnloadAPILibrary();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(APILoaded());
}

TEST_F(BridgeTest, ErrorTextsOfTheBridgeAndOfTheLibrary) {
    EXPECT_EQ(GetAPIErrorText(51), "Library not loaded");
    EXPECT_EQ(GetAPIErrorText(52), "Cannot find function in API");
    EXPECT_EQ(GetAPIErrorText(53), "Library already loaded");
    EXPECT_EQ(GetAPIErrorText(54), "Cannot load library");
    // With no library loaded there is nothing to ask, so a code outside the bridge's own 51 to 54
    // gets this fixed text.
    EXPECT_EQ(GetAPIErrorText(99), "Dynamic API Error - rvGetErrorMessage not Assigned");
    TFakeControls fake(kFull);
    ASSERT_TRUE(fake.Open());
    // Can be set before the bridge loads: opening the same path again gives the same copy in
    // memory, so the bridge sees this text and the test sees the calls it makes.
    fake.Get<FakeSetTextFn>("fakeSetText")("rvGetErrorMessage", "Mismatch between application and API");
    ASSERT_EQ(LoadResult(kFull), 0);
    EXPECT_EQ(GetAPIErrorText(13), "Mismatch between application and API");
    // The bridge's own codes keep their own texts even while a library is loaded.
    EXPECT_EQ(GetAPIErrorText(52), "Cannot find function in API");
    EXPECT_NE(fake.Log().find("rvGetErrorMessage(13)"), std::string::npos);
}

// --- The result check and the error report -----------------------------------------

TEST_F(BridgeTest, CheckResultPassesSuccessAndEndsOnRefusals) {
    TFakeControls fake(kFull);
    ASSERT_TRUE(fake.Open());
    ASSERT_EQ(LoadResult(kFull), 0);
    struct {
        int32_t code;
        int32_t ends;   // -1: returned as it is
        int dumps;      // rvDumpLastError calls
    } const cases[] = {{0, -1, 0}, {11, -1, 0}, {7, 7, 0}, {13, 13, 0}, {99, 99, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Clears the log, so the dump count below belongs to this case alone.
        fake.Reset();
        TTableUse use;
        // Stays -1 when CheckResult returns, which is what the rows for 0 and 11 expect. The other
        // rows end in an ERUVO carrying the same code.
        int32_t ended = -1;
        try {
            EXPECT_EQ(CheckResult(use, c.code), c.code);
        } catch (const ERUVO& failure) {
            ended = failure.ErrorCode;
        }
        EXPECT_EQ(ended, c.ends);
        EXPECT_EQ(fake.Count("rvDumpLastError()"), c.dumps);
    }
}

TEST_F(BridgeTest, ReportErrorWritesOneCutLineToTheLibrarysLog) {
    // With no library to write to, the call still returns 99 and does not fail.
    EXPECT_EQ(ReportError(": before any library"), 99);
    TFakeControls fake(kFull);
    ASSERT_TRUE(fake.Open());
    ASSERT_EQ(LoadResult(kFull), 0);
    EXPECT_EQ(ReportError(": a JNI call failed"), 99);
    EXPECT_EQ(ReportError(": " + std::string(400, 'x')), 99);
    const std::string log = fake.Log();
    EXPECT_NE(log.find("rvLogString(\"Wrapper API Error: a JNI call failed\")\n"), std::string::npos);
    // The whole line is cut to 250 characters: "Wrapper API Error: " takes 19, which leaves 231 of
    // the 400 x's. The closing quote in the search text makes the length exact.
    EXPECT_NE(log.find("rvLogString(\"Wrapper API Error: " + std::string(250 - 19, 'x') + "\")\n"),
              std::string::npos);
    EXPECT_EQ(fake.Count("rvLogString("), 2);
}

// --- Conversions -------------------------------------------------------------------

TEST(Conversions, HostAndPortSplitAtTheFirstColon) {
    const struct {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {{"h1:1", "h1", "1"}, {"nocolon", "", "nocolon"}, {"a:b:c", "a", "b:c"},
                 {":7", "", "7"},     {"h:", "h", ""},            {"", "", ""}};
    for (const auto& c : cases) {
        // Filled beforehand, so a part that should come back empty must really have been
        // overwritten.
        std::string host = "x", port = "y";
        GetHostAndPort(c.text, host, port);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(Conversions, ParseCarriesWhatIsLeftToTheFifthField) {
    using F = std::array<std::string, 5>;
    // Only "A" is followed by a colon, so it fills the first field; the remaining "B" goes to the
    // fifth and the three between stay empty. At most four colons split, which is why "e:f" stays
    // whole in the next line.
    EXPECT_EQ(Parse("A:B"), (F{"A", "", "", "", "B"}));
    EXPECT_EQ(Parse("a:b:c:d:e:f"), (F{"a", "b", "c", "d", "e:f"}));
    EXPECT_EQ(Parse("B:DEC25:x:1:"), (F{"B", "DEC25", "x", "1", ""}));
    EXPECT_EQ(Parse("plain"), (F{"", "", "", "", "plain"}));
}

TEST(Conversions, CutsEndOnACharacterBoundary) {
    const std::string euro = "\xE2\x82\xAC";
    EXPECT_EQ(CutLength(std::string(300, 'u'), 255), 255u);
    // 254 letters and a two-byte character make 256 bytes. A cut at 255 would split that
    // character, so the result steps back to 254; the three-byte one after 253 letters gives 253
    // likewise, while after 252 it just fits.
    EXPECT_EQ(CutLength(std::string(254, 'a') + "\xC3\xA9", 255), 254u);
    EXPECT_EQ(CutLength(std::string(253, 'a') + euro, 255), 253u);
    EXPECT_EQ(CutLength(std::string(252, 'a') + euro, 255), 255u);
    EXPECT_EQ(CutLength("short", 255), 5u);
}

// Modified UTF-8 differs from the standard form in two ways: zero is written in two bytes, so a
// raw zero byte is refused, and supplementary characters are two three-byte surrogates, so
// four-byte sequences are refused. Other overlong forms and truncated ones fail as well.
TEST(Conversions, ModifiedUtf8IsRecognised) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {{"plain", true},
                 {"caf\xC3\xA9", true},
                 {"\xE2\x82\xAC 5", true},
                 {"\xC0\x80", true},                  // the zero character
                 {"\xED\xA0\xBD\xED\xB8\x80", true},  // a supplementary character as two surrogates
                 {"\xA3 5", false},                   // Windows-1252's pound sign
                 {"\xC3", false},
                 {"\xC1\x81", false},
                 {"\xE0\x80\x80", false},
                 {"\xF0\x9F\x98\x80", false},
                 {std::string("a\0b", 3), false}};
    for (const auto& c : cases) EXPECT_EQ(IsModifiedUtf8(c.text), c.valid) << c.text;
}

TEST(Conversions, Windows1252ToUtf16) {
    EXPECT_EQ(FromWindows1252("\xA3 5"), u"\u00A3 5");
    // 0x80 and 0x9F map to characters far from their byte values, while 0x81, which Windows-1252
    // leaves undefined, passes through as U+0081.
    EXPECT_EQ(FromWindows1252("\x80\x81\x9F"), u"\u20AC\u0081\u0178");
}

// --- The hand-off queue ------------------------------------------------------------

// Records what it is given; can stop the loop or throw at a chosen event.
class TRecordingSink final : public TDeliverySink {
public:
    // The event is recorded before the hook runs, so it counts even when the hook throws. The hook
    // runs outside the lock, so it may take its time or call back into the bridge while another
    // thread reads the lists.
    void Deliver(const TCallback& item) override {
        int n;
        {
            std::lock_guard hold(lock_);
            ids_.push_back(item.TypeId);
            sizes_.push_back(item.Size);
            n = static_cast<int>(ids_.size());
        }
        changed_.notify_all();
        if (onDeliver) onDeliver(n, item);
    }
    std::vector<int32_t> Ids() {
        std::lock_guard hold(lock_);
        return ids_;
    }
    std::vector<int32_t> Sizes() {
        std::lock_guard hold(lock_);
        return sizes_;
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock hold(lock_);
        // The time limit turns a lost event into a failed check instead of a hang. The condition
        // is tested first, so an event that arrived before the wait is not missed.
        return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return ids_.size() >= count; });
    }
    // Read without the lock, so it must be set before the loop starts.
    std::function<void(int, const TCallback&)> onDeliver;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int32_t> ids_;
    std::vector<int32_t> sizes_;
};

TEST_F(BridgeTest, EventsQueuedBeforeTheLoopComeInOrderInOneWakeUp) {
    const uint8_t record[3] = {1, 2, 3};
    AddCallback(8, record, 3);
    AddCallback(5, record, 2);
    AddCallback(7, nullptr, 0);
    // The counter keeps running across tests, so only the difference is checked.
    const int64_t wakeUps = DeliveryWakeUps();
    TRecordingSink sink;
    sink.onDeliver = [](int n, const TCallback&) {
        // Ends the loop after the last queued event; without it RunDelivery would go on waiting on
        // the test's own thread.
        if (n == 3) StopCallbacks();
    };
    EXPECT_TRUE(RunDelivery(sink));
    EXPECT_EQ(sink.Ids(), (std::vector<int32_t>{8, 5, 7}));
    EXPECT_EQ(sink.Sizes(), (std::vector<int32_t>{3, 2, 0}));
    EXPECT_EQ(DeliveryWakeUps() - wakeUps, 1);
}

TEST_F(BridgeTest, AStopInsideABatchPutsTheRestBackAndHoldsForTheSession) {
    for (int32_t id : {1, 2, 3}) AddCallback(id, nullptr, 0);
    TRecordingSink first;
    first.onDeliver = [](int, const TCallback&) { StopCallbacks(); };
    ASSERT_TRUE(RunDelivery(first));
    EXPECT_EQ(first.Ids(), (std::vector<int32_t>{1}));
    // The loop had taken all three events as one batch; 2 and 3, not delivered, are queued again.
    EXPECT_EQ(QueuedCallbacks(), 2);
    // The stop holds until the next session: a loop entered after a logoff ends at once.
    TRecordingSink second;
    // Still true: false is the answer to a loop refused because another one is running, not to one
    // that had nothing to deliver.
    ASSERT_TRUE(RunDelivery(second));
    EXPECT_TRUE(second.Ids().empty());
    StartCallbackSession();
    // A new session drops what the previous one left behind.
    EXPECT_EQ(QueuedCallbacks(), 0);
}

TEST_F(BridgeTest, AThrowingDeliveryDoesNotStopTheNextAndASecondLoopIsRefused) {
    TRecordingSink sink;
    std::atomic<bool> refused{false};
    sink.onDeliver = [&](int n, const TCallback&) {
        if (n == 1) {
            TRecordingSink other;
            // Runs inside a delivery, so the first loop is certain to be active still.
            refused = !RunDelivery(other);
            throw std::runtime_error("application failure");
        }
        StopCallbacks();
    };
    std::thread loop([&] { RunDelivery(sink); });
    AddCallback(8, nullptr, 0);
    ASSERT_TRUE(sink.WaitFor(1));
    // Queued only after the first event was recorded. Its delivery calls StopCallbacks, and only
    // then can the join below return, so a loop ended by the exception would show as a missing 9.
    AddCallback(9, nullptr, 0);
    loop.join();
    EXPECT_EQ(sink.Ids(), (std::vector<int32_t>{8, 9}));
    EXPECT_TRUE(refused.load());
}

// The library's thread keeps firing events whose procedures call back into it under
// the table's shared hold, while the delivering thread unloads it from inside a
// delivery: nothing deadlocks, the unload joins the library's thread, and nothing is
// delivered after the stop.
TEST_F(BridgeTest, UnloadFromADeliveryWhileTheLibraryFires) {
    {
        // Closed at the end of this scope, leaving the bridge's reference as the only one;
        // otherwise the library would still be in memory after the unload.
        TFakeControls fake(kFull);
        ASSERT_TRUE(fake.Open());
        ASSERT_EQ(LoadResult(kFull), 0);
        RegisterCallbacks(true);
        const char message[11] = "42";
        // The counts are far above the 50 deliveries after which the hook unloads, so that the
        // library is likely to be still firing by then.
        fake.Fire(4, message, sizeof message, 100000);
        fake.Fire(3, nullptr, 0, 100000);
    }
    ASSERT_TRUE(StillLoaded(kFull));
    TRecordingSink sink;
    std::atomic<int> afterStop{0};
    std::atomic<bool> stopped{false};
    sink.onDeliver = [&](int n, const TCallback&) {
        if (stopped) ++afterStop;
        if (n == 50) {
            // Set before the stop, so any delivery that follows this one is counted in afterStop.
            stopped = true;
            StopCallbacks();
            UnloadAPILibrary();
        }
    };
    std::thread loop([&] { RunDelivery(sink); });
    loop.join();
    EXPECT_EQ(afterStop.load(), 0);
    EXPECT_FALSE(APILoaded());
    EXPECT_FALSE(StillLoaded(kFull));
    const std::vector<int32_t> sizes = sink.Sizes();
    ASSERT_GE(sizes.size(), 50u);
    // The fired records have 11 and 0 bytes, so these sizes show that the procedures queued
    // records of their own instead of passing on what they were given.
    for (int32_t size : sizes) EXPECT_TRUE(size == 514 || size == 344) << size;
}

// Unloading on one thread while the library's thread is inside a procedure that
// calls it: the unload waits for that call, then the procedure finds the table empty.
TEST_F(BridgeTest, UnloadOnAnotherThreadWhileProceduresCallTheLibrary) {
    // The outcome depends on timing, so the race is repeated, each round with a newly loaded
    // library.
    for (int round = 0; round < 20; ++round) {
        {
            TFakeControls fake(kFull);
            ASSERT_TRUE(fake.Open());
            ASSERT_EQ(LoadResult(kFull), 0);
            RegisterCallbacks(false);
            fake.Fire(3, nullptr, 0, 1000);
        }
        std::thread unloader([] { UnloadAPILibrary(); });
        unloader.join();
        EXPECT_FALSE(StillLoaded(kFull));
        // No loop delivers here, so events pile up in the queue; a new session empties it before
        // the next round.
        StartCallbackSession();
    }
}

}  // namespace
}  // namespace ruvo::bridge
