// The TLS host link over the tests' stand-in of the TLS library, whose connects and
// reads the tests script; the state machine stepped tick by tick with a stepped clock
// and a fixed random source.
#include "comms/sslconnection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/library.h"
#include "comms/compression.h"
#include "comms/password.h"
#include "engine/tick.h"
#include "model/classapi.h"
#include "model/log.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/peer.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::Eventually;
using test::EventRecorder;

// Failure text that raises FailureCount. The test of mixed failures uses it as one case, and the
// give-up test scripts it for every connect.
constexpr const char* kCounted = "Certificate of 127.0.0.1:4000 refused: certificate has expired";

// The controls of the stand-in, from the very library file the link loads.
class FakeTLSLibrary {
public:
    // Throws when the library or any of its entries is missing, so once a fixture exists every
    // pointer below is set and the wrappers call them without checking.
    FakeTLSLibrary() {
        std::string error;
        module_ = platform::DynamicLibrary::Load(TLSLibraryPath(), error);
        if (!module_) throw std::runtime_error(error);
        Bind(reset_, "Fake_Reset");
        Bind(scriptConnect_, "Fake_ScriptConnect");
        Bind(queueRead_, "Fake_QueueRead");
        Bind(readsPending_, "Fake_ReadsPending");
        Bind(written_, "Fake_Written");
        Bind(calls_, "Fake_Calls");
        Bind(lastConnect_, "Fake_LastConnect");
        Bind(openHandles_, "Fake_OpenHandles");
    }
    void Reset() { reset_(); }
    void ScriptConnect(bool succeed, const std::string& error = "") { scriptConnect_(succeed ? 1 : 0, error.c_str()); }
    // A successful read as the library reports it: the result is the number of bytes and the error
    // is 0. Queuing "ok" therefore scripts a read that returns 2.
    void QueueData(const std::string& bytes) {
        queueRead_(static_cast<int32_t>(bytes.size()), 0, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    // A read that brings no bytes, only its result and error number. The tests use -1 with an
    // errno value for a failed read and 0 with 0 for a close by the server.
    void QueueResult(int32_t result, int32_t error) { queueRead_(result, error, nullptr, 0); }
    int ReadsPending() { return readsPending_(); }
    int Calls(const char* name) { return calls_(name); }
    int OpenHandles() { return openHandles_(); }
    std::string LastConnect() {
        // Starts as an empty string, so the return below has a terminated text to copy even if the
        // call writes nothing.
        char text[2048] = "";
        lastConnect_(text, sizeof text);
        return text;
    }
    // The field-list frames written, each as its "Msg" value.
    std::vector<std::string> WrittenCodes() {
        // Asks for the size first with a null buffer, then fills a string of exactly that size
        // with the second call.
        std::string bytes(static_cast<std::size_t>(written_(nullptr, 0)), '\0');
        written_(bytes.data(), static_cast<int32_t>(bytes.size()));
        std::vector<std::string> codes;
        // Walks the frames by their length prefix. With a length of 5 at offset 0, the body is at
        // 2 to 6 and the next frame starts at 7. The condition needs two bytes for a prefix, so a
        // single byte left at the end is ignored.
        for (std::size_t at = 0; at + 2 <= bytes.size();) {
            // High byte first, and it counts the body without these two bytes. The casts matter
            // because a plain char may be signed: a byte of 0x80 or more would otherwise extend
            // its sign and spoil the length.
            const std::size_t length = (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
            const test::FieldItems items = test::wire::ParseFieldList(std::string_view(bytes).substr(at + 2, length));
            // Takes the first field's value without looking at its key, so "Msg" has to lead each
            // frame. A body without fields shows up as "?" rather than being dropped, which keeps
            // the count of frames right.
            codes.push_back(items.empty() ? "?" : items.front().second);
            at += 2 + length;
        }
        return codes;
    }

private:
    // F is deduced from the member pointer passed in, so the declarations at the end of the class
    // are the only statement of each entry's signature. The compiler cannot check them against the
    // library; a changed entry must be changed there too.
    template <typename F>
    void Bind(F*& entry, const char* name) {
        entry = reinterpret_cast<F*>(module_->Symbol(name));
        if (entry == nullptr) throw std::runtime_error(name);
    }
    // Owns the loaded module that the pointers below lead into, so it has to live as long as they
    // are used.
    std::unique_ptr<platform::DynamicLibrary> module_;
    void (*reset_)() = nullptr;
    int32_t (*scriptConnect_)(int32_t, const char*) = nullptr;
    int32_t (*queueRead_)(int32_t, int32_t, const char*, int32_t) = nullptr;
    int32_t (*readsPending_)() = nullptr;
    int32_t (*written_)(char*, int32_t) = nullptr;
    int32_t (*calls_)(const char*) = nullptr;
    int32_t (*lastConnect_)(char*, int32_t) = nullptr;
    int32_t (*openHandles_)() = nullptr;
};

// Stands in for the receive path: counts the bytes and, as the reassembler does at
// every whole frame, clears the silence count.
class CountingReceiver : public TReceivePath {
public:
    // The silence count is cleared before the byte total rises. A test that returns from
    // WaitForBytes can therefore rely on the count having been reset for those bytes.
    void CopyToMainBuffer(const uint8_t*, int32_t count, TPriceSource, TReceiveState& state) override {
        state.TicksSinceFrame = 0;
        std::lock_guard guard(lock_);
        bytes_ += static_cast<std::size_t>(count);
        changed_.notify_all();
    }
    // Waits for the total since the receiver was made, not for new bytes, so callers pass a
    // running sum. Gives false if the total is not reached within ten seconds.
    bool WaitForBytes(std::size_t count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return bytes_ >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t bytes_ = 0;
};

// A logon frame as the session builds one, held until the session is up.
class HeldLogon : public TRuvoMessage {
public:
    HeldLogon() { Code = "3360"; }
    void FillBuffer(TDynamicBuffer& buffer) override {
        const std::string frame = test::wire::Frame(test::wire::FieldListBody({{"Msg", "3360"}, {"Usr", "TRADER"}}));
        buffer.Write(frame.data(), static_cast<int32_t>(frame.size()));
    }
    // This path lets a test hand the message over before any session exists; the link then writes
    // it after its own handshake.
    TSendPath SendPath() const override { return TSendPath::PendingLogon; }
};

// Fixture for driving the link by hand. Tick moves the clock and runs the timer on the test's
// thread, while reads and events arrive on other threads. Connect results can thus be checked
// straight after a tick, but anything received or recorded needs one of the waiting helpers.
class SSLConnectionTest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        ResetCompressionState();
        clock_.SetUtc(test::kClockStartUtc);
        platform::SetClock(&clock_);
        platform::SetRandom(&random_);
        fake_.Reset();
        ASSERT_EQ(rvInitialise('C', RV_INTERFACE_VERSION, "App", "1.0", 0), 0);
        recorder().Reset();
        ASSERT_TRUE(recorder().RegisterAll());
        api_ = API();
        api_->QuellorMode = true;
        api_->ReadMemoryStatus = nullptr;
        api_->Link(psHost).Addresses.AddAddress("127.0.0.1", "4000");
    }
    // The fixture's hold on the link goes first, before the base class tears down what the link
    // works with. The library path is put back because one test points it elsewhere.
    void TearDown() override {
        link_.reset();
        test::LibraryTest::TearDown();
        SetTLSLibraryPath("");
        fake_.Reset();
        ResetCompressionState();
    }

    static EventRecorder& recorder() { return EventRecorder::Instance(); }

    // As rvReady makes the TLS host link: installed and armed.
    void AddLink() {
        // The fixture and the link share the receiver, so a test can wait on the bytes the link
        // delivers.
        link_ = std::make_shared<TSSLConnection>(receiver_);
        link_->TimerArmed = true;
        api_->SetConnection(psHost, link_);
    }
    // One tick is one second of clock time followed by one timer call. The clock moves first, so
    // the timer sees the new time. No real time is spent, which makes waits of sixty ticks cheap.
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            clock_.Advance(1000);
            ++ticks_;
            OnTimer(*api_);
        }
    }
    // Ticks until the stand-in has seen `count` connects; the ticks taken, -1 past the limit.
    int TickUntilConnects(int count, int limit = 5000) {
        for (int i = 1; i <= limit; ++i) {
            Tick();
            if (fake_.Calls("SSL_Connect") >= count) return i;
        }
        return -1;
    }
    void ConnectSession() {
        fake_.ScriptConnect(true);
        // Asks for one connect more than seen so far, so the helper also works after earlier
        // attempts in the same test.
        ASSERT_GT(TickUntilConnects(fake_.Calls("SSL_Connect") + 1), 0);
        ASSERT_TRUE(link_->SessionConnected);
    }
    // Each event becomes "from>to" with the state numbers. A normal connect reads "4>2", "2>3",
    // and a loss after it "3>4".
    std::vector<std::string> HostLinkEvents() {
        std::vector<std::string> out;
        for (const auto& event : recorder().Events()) {
            if (event.id == RV_EVENT_HOST_LINK_STATE) {
                out.push_back(std::to_string(event.data[0]) + ">" + std::to_string(event.data[1]));
            }
        }
        return out;
    }
    // Accepts more events than asked for, so a test that needs an exact number compares the list
    // afterwards.
    bool WaitForHostLinkEvents(std::size_t count) {
        return Eventually([&] { return HostLinkEvents().size() >= count; });
    }
    std::size_t EventsOf(int32_t id) {
        std::size_t n = 0;
        for (const auto& event : recorder().Events()) n += event.id == id;
        return n;
    }
    // DumpTraceback writes to a C stream, so the dump goes through a file in the test's directory
    // and is read back as lines.
    std::vector<std::string> Traceback() const {
        const std::string path = dir_.File("traceback.txt");
        std::FILE* file = std::fopen(path.c_str(), "w");
        DumpTraceback(file);
        std::fclose(file);
        return test::SplitLines(test::ReadFile(path));
    }
    // Counts lines, not occurrences: a line that holds the text twice counts once.
    int TracebackCount(const std::string& text) const {
        int n = 0;
        for (const std::string& line : Traceback()) n += line.find(text) != std::string::npos;
        return n;
    }
    // Counts overlapping matches too, since each search resumes one character after the last hit.
    static int Occurrences(const std::string& text, const std::string& needle) {
        int n = 0;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }

    platform::ManualClock clock_;
    test::FixedRandom random_{0};
    FakeTLSLibrary fake_;
    std::shared_ptr<CountingReceiver> receiver_ = std::make_shared<CountingReceiver>();
    std::shared_ptr<TSSLConnection> link_;
    TClassAPI* api_ = nullptr;
    int ticks_ = 0;
};

// FailureCount is compared with a running total. Over the six cases it should read 0, 0, 0, 1, 2,
// 3: lost or unreachable hosts leave it alone, while certificate and handshake failures raise it.
TEST_F(SSLConnectionTest, OnlyFailuresOfTheServerOrTheSettingsAreCounted) {
    const struct {
        const char* text;
        bool counted;
    } cases[] = {
        {"Socket Error: Server has disconnected", false},
        {"Host Unreachable: 127.0.0.1:4000: Connection refused", false},
        {"", false},
        {kCounted, true},
        {"TLS handshake with 127.0.0.1:4000 failed: wrong version number", true},
        {"Certificate file cannot be used: /x/ca.pem: No such file or directory", true},
    };
    AddLink();
    int connects = 0;
    int32_t counted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fake_.ScriptConnect(false, c.text);
        ASSERT_GT(TickUntilConnects(++connects), 0);
        counted += c.counted ? 1 : 0;
        EXPECT_EQ(link_->FailureCount, counted);
        EXPECT_FALSE(link_->SessionConnected);
        EXPECT_EQ(link_->SocketState(), TSocketState::Closed);
        EXPECT_NE(ErrorLog().find(std::string("Unable to log into SSL socket. Error message is ") + c.text),
                  std::string::npos);
    }
}

// The wait is 5 ticks for up to one failure, then doubles to 10, 20 and 40. The next doubling
// would be 80 but is held at 60, up to ten failures. From the eleventh on it is 5 again.
TEST_F(SSLConnectionTest, TheCreateStepWaitsLongerAsFailuresMount) {
    const struct {
        int32_t failures;
        int wait;
    } cases[] = {{0, 5}, {1, 5}, {2, 10}, {3, 20}, {4, 40}, {5, 60}, {10, 60}, {11, 5}, {25, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        // Clears the call counts, so each case can expect exactly one keep-alive call and wait for
        // connect number 1.
        fake_.Reset();
        AddLink();
        // Set directly, before the create step, instead of running that many failing connects
        // first.
        link_->FailureCount = c.failures;
        Tick();  // the create step: its socket tells the library the keep-alive setting
        ASSERT_EQ(fake_.Calls("SSL_SetKeepAlive"), 1);
        // The reconnect step follows on the (wait + 1)-th tick.
        EXPECT_EQ(TickUntilConnects(1, 100), c.wait + 1);
        // The API and the fixture each hold the link, so both must let go before the next case
        // makes its own.
        api_->SetConnection(psHost, nullptr);
        link_.reset();
    }
}

TEST_F(SSLConnectionTest, TheTenthCountedFailureGivesUpTheSessionOnce) {
    AddLink();
    // One scripted result for each of the eleven connects the test waits for.
    for (int i = 0; i < 11; ++i) fake_.ScriptConnect(false, kCounted);
    ASSERT_GT(TickUntilConnects(9), 0);
    EXPECT_EQ(link_->FailureCount, 9);
    EXPECT_FALSE(api_->Logon.LoggedOn);
    ASSERT_GT(TickUntilConnects(10), 0);
    EXPECT_EQ(link_->FailureCount, 10);
    // The tenth counted failure turns LoggedOn true although no connect has succeeded, and the
    // forced logout event follows from another thread.
    EXPECT_TRUE(api_->Logon.LoggedOn);
    ASSERT_TRUE(Eventually([&] { return EventsOf(RV_EVENT_FORCED_LOGOUT) == 1; }));
    // Attempts go on, and give no second notice.
    ASSERT_GT(TickUntilConnects(11), 0);
    EXPECT_EQ(link_->FailureCount, 11);
    EXPECT_EQ(Occurrences(TraceLog(), "Unable to connect to SSL socket.  Shutting Down!"), 1);
    EXPECT_NE(TraceLog().find("Fatal Error"), std::string::npos);
    EXPECT_EQ(EventsOf(RV_EVENT_FORCED_LOGOUT), 1u);
}

TEST_F(SSLConnectionTest, ASessionSendsItsHandshakeBeforeTheHeldLogonAndNeverReportsOpened) {
    api_->SSLClientAuthName.Set("client.pem");
    AddLink();
    link_->SetCertificateName("host-ca.pem");
    HeldLogon logon;
    // Sent while there is no session. That it is written second, after the link's own 3361, shows
    // that it was held and not lost.
    link_->Send(logon);
    ConnectSession();
    // The names in the client path, the time-out of 10 and keep-alive probes.
    EXPECT_EQ(fake_.LastConnect(),
              "127.0.0.1|4000|10|" + dir_.File("host-ca.pem") + "|" + dir_.File("client.pem") + "|1");
    EXPECT_EQ(fake_.WrittenCodes(), (std::vector<std::string>{"3361", "3360"}));
    ASSERT_TRUE(WaitForHostLinkEvents(2));
    EXPECT_EQ(HostLinkEvents(), (std::vector<std::string>{"4>2", "2>3"}));
}

TEST_F(SSLConnectionTest, HandshakesGoOutEveryIntervalPlusOneTicks) {
    // With an interval of 10, a handshake goes out on every eleventh tick. The time-out of 20 is
    // longer than that gap, so an answer to each handshake is enough to keep the link.
    api_->Link(psHost).HandShakeInterval = 10;
    api_->Link(psHost).HandShakeTimeout = 20;
    AddLink();
    ConnectSession();
    std::vector<int> sentAt;
    // Connecting has already written a handshake; starting from the present number of frames
    // leaves it out of the measured ticks.
    std::size_t seen = fake_.WrittenCodes().size();
    std::size_t received = 0;
    for (int i = 1; i <= 34; ++i) {
        Tick();
        if (fake_.WrittenCodes().size() > seen) {
            seen = fake_.WrittenCodes().size();
            sentAt.push_back(i);
            // The host answers, so the link is never silent past its time-out.
            fake_.QueueData("ok");
            received += 2;
            // Reading happens on another thread. Without this wait the next ticks could run before
            // the answer has cleared the silence count.
            ASSERT_TRUE(receiver_->WaitForBytes(received));
        }
    }
    EXPECT_EQ(sentAt, (std::vector<int>{11, 22, 33}));
    EXPECT_TRUE(link_->SessionConnected);
}

TEST_F(SSLConnectionTest, AReadTimeOutKeepsTheLinkAndAnyOtherEndOfReadingLosesIt) {
    const struct {
        const char* name;
        int32_t result;
        int32_t error;
        bool kept;
    } cases[] = {
        {"time-out", -1, ETIMEDOUT, true},
        {"closed by the server", 0, 0, false},
        {"reset", -1, ECONNRESET, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.Reset();
        // The checks below use fixed positions in the event list, so each case has to start with
        // an empty one.
        recorder().Reset();
        AddLink();
        ConnectSession();
        ASSERT_TRUE(WaitForHostLinkEvents(2));
        fake_.QueueResult(c.result, c.error);
        ASSERT_TRUE(Eventually([&] { return fake_.ReadsPending() == 0; }));
        if (c.kept) {
            // Still read: the bytes after the time-out arrive on the same session.
            fake_.QueueData("after");
            EXPECT_TRUE(Eventually([&] { return fake_.ReadsPending() == 0; }));
            EXPECT_TRUE(link_->SessionConnected);
            EXPECT_EQ(fake_.OpenHandles(), 1);
            EXPECT_EQ(HostLinkEvents().size(), 2u);
        } else {
            ASSERT_TRUE(WaitForHostLinkEvents(3));
            EXPECT_EQ(HostLinkEvents()[2], "3>4");
            // The state's event goes out before the close is handled on the socket's thread.
            EXPECT_TRUE(Eventually([&] { return link_->LinkLost.load() && link_->TimerArmed.load(); }));
            // The machine tears the link down and connects again.
            const int connects = fake_.Calls("SSL_Connect");
            fake_.ScriptConnect(true);
            ASSERT_GT(TickUntilConnects(connects + 1, 100), 0);
            EXPECT_TRUE(link_->SessionConnected);
            // The new session's events are delivered before the next case counts its own.
            ASSERT_TRUE(WaitForHostLinkEvents(5));
            EXPECT_EQ(HostLinkEvents()[4], "2>3");
        }
        api_->SetConnection(psHost, nullptr);
        link_.reset();
    }
}

TEST_F(SSLConnectionTest, WithoutAUsableLibraryTheFailureIsReportedOnceAndAttemptsGoOn) {
    // The second path leads to the module that holds the C function cos: a library that does exist
    // and load, but has none of the TLS entries.
    const struct {
        const char* name;
        std::string path;
        const char* message;
    } cases[] = {
        {"absent", dir_.File("libTesserlink.so"), "SSL Library not found"},
        {"incomplete", platform::ModulePathOf(reinterpret_cast<const void*>(&::cos)), "Invalid SSL Library"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link_.reset();
        // Each case gets a new central object, so "reported once" is measured from a fresh start.
        // The link is released first, and the library path is set before the new link can tick.
        DestroyCentralObject();
        ASSERT_EQ(rvInitialise('C', RV_INTERFACE_VERSION, "App", "1.0", 0), 0);
        api_ = API();
        api_->QuellorMode = true;
        api_->ReadMemoryStatus = nullptr;
        api_->Link(psHost).Addresses.AddAddress("127.0.0.1", "4000");
        SetTLSLibraryPath(c.path);
        AddLink();
        // Three attempts: create, reconnect (refused at once), destroy, and again.
        for (int i = 0; i < 80; ++i) Tick();
        // The missing entry is noted a single time, however many attempts follow, whereas the
        // failed connect is noted for each attempt.
        EXPECT_EQ(TracebackCount("SSL_SetKeepAlive"), 1);
        EXPECT_GE(TracebackCount("Exception: Connect: unable to connect to Socket as library not loaded"), 3);
        EXPECT_EQ(fake_.Calls("SSL_Connect"), 0);
        EXPECT_EQ(DumpLastError(), 0);
        EXPECT_NE(ErrorLog().find(c.message), std::string::npos);
    }
}

TEST_F(SSLConnectionTest, ASocketSendsNothingUnlessConnected) {
    api_->SSLEnabled = true;
    const std::shared_ptr<const TTLSLibrary> library = BindTLSLibrary(*api_);
    ASSERT_NE(library, nullptr);
    // Never connected, so SendBytes must refuse with -1 before the library's write is reached.
    TSSLSocket socket(library, true);
    const char bytes[] = "abc";
    EXPECT_EQ(socket.SendBytes(bytes, 3), -1);
    EXPECT_EQ(fake_.Calls("SSL_Write"), 0);
    // The logon's encryption comes from the same library.
    EXPECT_NE(FindEncryptPassword(*api_), nullptr);
    EXPECT_EQ(api_->TLSLibraryHandle, library->Module);
}

}  // namespace
}  // namespace ruvo
