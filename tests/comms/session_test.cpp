// The session messages: sent bodies as the test host reads them from its own
// tables, and the replies built from those tables applied to the central object.
#include "comms/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "comms/connection.h"
#include "comms/dispatch.h"
#include "comms/download.h"
#include "comms/orderids.h"
#include "comms/receive.h"
#include "model/classapi.h"
#include "model/events.h"
#include "model/fieldslist.h"
#include "model/log.h"
#include "model/refdata.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/peer.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::EventRecorder;
using test::FieldItems;
using test::PeerFrame;
using Values = std::map<std::string, std::string>;

// 2024-06-11 10:20:05 UTC.
constexpr int64_t kJune11 = 1718101205000;

// Peek hands out a pointer into the local buffer, so the bytes are copied into a string before the
// buffer goes out of scope. A null pointer gives an empty string, which BodyOf then turns into its
// "<no frame>" marker.
std::string FrameOf(TRuvoMessage& message) {
    TDynamicBuffer buffer;
    message.FillBuffer(buffer);
    int32_t len = 0;
    const uint8_t* data = buffer.Peek(len);
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), len);
}

// The body of a frame whose two length bytes match it.
std::string BodyOf(const std::string& frame) {
    // A bad frame comes back as a marker text rather than as a failure here, so the comparison in
    // the calling test fails and prints what was wrong with the frame.
    if (frame.size() < 2) return "<no frame>";
    // The length is high byte first and leaves out the two length bytes themselves: 01 2C
    // announces a body of 300 and so a frame of 302. The casts are needed because a plain char may
    // be signed, and a byte from 0x80 up would then spread its sign over the result.
    const std::size_t length = (static_cast<uint8_t>(frame[0]) << 8) | static_cast<uint8_t>(frame[1]);
    if (length != frame.size() - 2) return "<length " + std::to_string(length) + ">";
    return frame.substr(2);
}

// A field-list message as the test host parses it.
FieldItems ItemsOf(TRuvoMessage& message) { return test::wire::ParseFieldList(BodyOf(FrameOf(message))); }

// Builds the decoders' input by writing the items as a field-list body and letting SetFields read
// that text. The items keep their order and may repeat a tag, as the OID lists further down do.
TFieldsList Fields(const FieldItems& items) {
    TFieldsList list;
    list.SetFields(test::wire::FieldListBody(items));
    return list;
}

// Every message Send hands on, as its frame and link.
struct Sent {
    TPriceSource link;
    std::string frame;
};
// Guards both the list below and failSends. The tests take it too when they clear the list or flip
// the switch, so a message routed on another thread meets a consistent pair.
std::mutex sentLock;
std::vector<Sent> sentMessages;
bool failSends = false;

// The failure is thrown before anything is stored, so a send that failed leaves no trace in the
// list. FailedOrderIDsRequestIsTriedAgain depends on this: after one failed and one good attempt
// it expects a count of 1.
void CaptureRoute(TPriceSource link, TRuvoMessage& message) {
    std::lock_guard guard(sentLock);
    if (failSends) throw std::runtime_error("link failed");
    sentMessages.push_back({link, FrameOf(message)});
}

// Returns a copy made under the lock, so that a caller can walk it without holding the lock.
// Messages sent afterwards are not in it.
std::vector<Sent> SentMessages() {
    std::lock_guard guard(sentLock);
    return sentMessages;
}

class SessionTest : public test::LibraryTest {
protected:
    // Leaves each test with an initialised library, an empty event recorder registered for the
    // events, and sends diverted into sentMessages. A fatal failure in here makes gtest skip the
    // test body.
    void SetUp() override {
        test::LibraryTest::SetUp();
        // The recorder is one instance shared by the tests, so what an earlier test left in it has
        // to go before the first event of this one.
        Recorder().Reset();
        ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
        ASSERT_TRUE(Recorder().RegisterAll());
        {
            std::lock_guard guard(sentLock);
            sentMessages.clear();
            failSends = false;
        }
        SetMessageRoute(&CaptureRoute);
    }
    void TearDown() override {
        // The capturing route is taken out first, so nothing sent while the base class shuts the
        // library down reaches the list.
        SetMessageRoute(nullptr);
        test::LibraryTest::TearDown();
    }

    static EventRecorder& Recorder() { return EventRecorder::Instance(); }
    TClassAPI& Api() { return *API(); }

    // The ids of the events delivered so far: a marker event is queued last and
    // waited for, so that every event queued before it has arrived.
    std::vector<test::DeliveredEvent> Delivered() {
        // Counted before the marker is queued, so the marker can only be at this index or later.
        // With 2 events recorded the loop first waits for a third; if that is a late ordinary
        // event and not the marker, it waits for a fourth, and so on.
        const std::size_t before = Recorder().Count();
        AddCallback(RV_EVENT_MEMORY_WARNING);
        for (std::size_t n = before + 1;; ++n) {
            if (!Recorder().WaitFor(n)) {
                // ADD_FAILURE marks the test as failed but goes on. The fatal ASSERT macros cannot
                // be used here, since they return without a value and this function has one to
                // return.
                ADD_FAILURE() << "the marker event did not arrive";
                break;
            }
            if (Recorder().Events()[n - 1].id == RV_EVENT_MEMORY_WARNING) break;
        }
        std::vector<test::DeliveredEvent> events;
        // Markers of earlier calls are dropped as well, so Delivered can be called repeatedly. The
        // result covers everything since the recorder's last Reset, not just what is new since the
        // call before.
        for (const auto& e : Recorder().Events()) {
            if (e.id != RV_EVENT_MEMORY_WARNING) events.push_back(e);
        }
        return events;
    }
    std::vector<int32_t> EventIDs() {
        std::vector<int32_t> ids;
        for (const auto& e : Delivered()) ids.push_back(e.id);
        return ids;
    }

    std::vector<std::string> TraceLines() { return test::WithoutTimeStamps(test::SplitLines(TraceLog())); }
    // Compares whole lines without their time stamps, so trailing blanks count: the handshake test
    // has to spell out the padding after its logon id.
    bool Traced(const std::string& line) {
        const auto lines = TraceLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // A classic frame delivered to the order host over TCP and read back by it.
    PeerFrame ToPeer(test::TestPeer& peer, TRuvoMessage& message) {
        // If the connection fails or no frame arrives in time, an empty PeerFrame is returned. The
        // callers check the frame with MatchesLayout before they compare its body.
        if (!client_.Connect(peer.Port())) return {};
        // The count from before the send is also the index of the frame being sent, so a peer that
        // is reused over several cases still yields the new frame and not an older one.
        const std::size_t before = peer.Frames().size();
        client_.Send(FrameOf(message));
        if (!peer.WaitForFrames(before + 1)) return {};
        return peer.Frames()[before];
    }

    test::TestClient client_;
    // Outlives the teardown, which still reads the clock.
    platform::ManualClock clock_{kJune11};
};

// ---- Classic logon, 88 ----

struct LogonCase {
    const char* name;
    // Runs after rvInitialise and before BuildLogon, to put the central object into the state the
    // case is about.
    std::function<void(TClassAPI&)> setup;
    LogonStruct logon;
    // The logon remembered from an earlier session. A default-constructed one stands for nothing
    // saved.
    TLastLogon last;
    Values expected;            // every field of the body; the others are blank
    int32_t lastLogonIDAfter;
    bool initialDownloadAfter;
    // The password the central object holds once the logon is built: the new one if one was given,
    // and uncut. The third case sends "newpass123" but keeps "newpass123XYZ".
    std::string passwordKept;
};

// Lays a case's own fields over the values most logons share, so a case can both add and override:
// the re-logon replaces the Timeout of 20 with 30.
Values Fixed(Values fields) {
    // The default EncryptionCode is one zero byte. It is built with an explicit count because a
    // string made from the literal "\0" would be empty and the field would come out blank.
    Values all = {{"Version", "v02.10  "}, {"ApplicationID", "App"}, {"ApplicationVersion", "1.0"},
                  {"InterfaceVersion", "v2.8.3SP6"}, {"C", "C"}, {"YYY", "YYY"}, {"Timeout", "20"},
                  {"Test", "N"}, {"Internet", "N"}, {"EncryptionCode", std::string(1, '\0')},
                  {"RefDataTimestamp", "20000101000000"}};
    for (auto& [k, v] : fields) all[k] = v;
    return all;
}

TEST_F(SessionTest, ClassicLogonBodies) {
    // The first two cases pass the same logon record. With nothing saved and not logged on,
    // NewUser, Reset, NoLogonFile and Reports go out as Y; with a saved logon and a live session
    // all four are N. The fourth case also shows that a new password of blanks counts as none: no
    // NewPassword field is sent and "pw" stays the kept password.
    const LogonCase cases[] = {
        {"first logon, nothing saved", [](TClassAPI&) {}, test::LogonRecord("TRADER1", "secret1", "", 'N', 'Y'), TLastLogon{},
         Fixed({{"UserID", "TRADER1"}, {"Password", "secret1"}, {"LastLogonID", "0"}, {"NewUser", "Y"},
                {"Reset", "Y"}, {"NoLogonFile", "Y"}, {"Reports", "Y"}}),
         0, true, "secret1"},
        {"re-logon while logged on",
         [](TClassAPI& api) {
             // What is set here has to show up in the body: 57 as LastLogonID, the reference-data
             // timestamp, Internet as Y, the encryption code, and the host link's timeout of 30.
             // As the session is live, no initial download is expected afterwards.
             api.Logon.LoggedOn = true;
             api.Logon.LastLogonID = 57;
             api.RefDataTimestamp.Set("20240611093000");
             api.InternetUser = true;
             api.EncryptionCode = 'C';
             api.Link(psHost).HandShakeTimeout = 30;
         },
         test::LogonRecord("TRADER1", "secret1", "", 'N', 'Y'), TLastLogon{"TRADER1", 0},
         Fixed({{"UserID", "TRADER1"}, {"Password", "secret1"}, {"LastLogonID", "57"}, {"LoggedOn", "Y"},
                {"NewUser", "N"}, {"Reset", "N"}, {"NoLogonFile", "N"}, {"Reports", "N"},
                {"RefDataTimestamp", "20240611093000"}, {"Internet", "Y"}, {"EncryptionCode", "C"},
                {"Timeout", "30"}}),
         57, false, "secret1"},
        {"passwords cut to 10",
         [](TClassAPI& api) {
             // With the logon file present and an id of 3, neither a reset nor a missing file is
             // announced and the id survives. Environment 'T' turns the Test field to Y. The
             // 16-character password is sent as its first 10, "abcdefghij".
             api.Logon.LastLogonID = 3;
             api.Logon.LogonFileMissing = false;
             api.Environment = 'T';
         },
         test::LogonRecord("TRADER1", "abcdefghijKLMNOP", "newpass123XYZ"), TLastLogon{"TRADER1", 0},
         Fixed({{"UserID", "TRADER1"}, {"Password", "abcdefghij"}, {"NewPassword", "newpass123"},
                {"LastLogonID", "3"}, {"NewUser", "N"}, {"Reset", "N"}, {"NoLogonFile", "N"}, {"Reports", "N"},
                {"Test", "Y"}}),
         3, true, "newpass123XYZ"},
        {"reset asked while logged off",
         [](TClassAPI& api) { api.Logon.LastLogonID = 9; },
         test::LogonRecord("TRADER1", "pw", "   ", 'Y'), TLastLogon{"TRADER1", 0},
         Fixed({{"UserID", "TRADER1"}, {"Password", "pw"}, {"LastLogonID", "0"}, {"NewUser", "N"}, {"Reset", "Y"},
                {"NoLogonFile", "Y"}, {"Reports", "N"}}),
         0, true, "pw"},
        {"reset asked while logged on changes nothing",
         [](TClassAPI& api) {
             // Same reset request as in the case before, but on a live session. There the id fell
             // from 9 to 0; here it stays 9, Reset and NewUser go out as N even though the user
             // differs from the saved one, and no download is started.
             api.Logon.LastLogonID = 9;
             api.Logon.LoggedOn = true;
         },
         test::LogonRecord("OTHER", "pw", "", 'Y'), TLastLogon{"TRADER1", 0},
         Fixed({{"UserID", "OTHER"}, {"Password", "pw"}, {"LastLogonID", "9"}, {"LoggedOn", "Y"}, {"NewUser", "N"},
                {"Reset", "N"}, {"NoLogonFile", "N"}, {"Reports", "N"}}),
         9, false, "pw"},
    };
    test::OrderHostPeer peer;
    for (const LogonCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case from a fresh start: the cache the case before saved is not read.
        ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 1), 0);
        // Taken anew after rvInitialise. The tests here do not go on using a reference they
        // obtained before that call.
        TClassAPI& api = Api();
        c.setup(api);
        TMLogin login;
        login.BuildLogon(c.logon, kLogonInterfaceVersion, c.last);
        const PeerFrame frame = ToPeer(peer, login);
        ASSERT_TRUE(peer.MatchesLayout(frame));
        // The whole body is compared with one built from the peer's table for message 88, so a
        // field the case does not list must really be blank, not merely unmentioned.
        EXPECT_EQ(frame.body, test::BuildClassic(*peer.Layout(88), c.expected));
        EXPECT_EQ(api.Logon.LastLogonID, c.lastLogonIDAfter);
        EXPECT_EQ(api.Logon.InitialDownload, c.initialDownloadAfter);
        EXPECT_TRUE(api.Logon.LogonPending);
        EXPECT_EQ(api.Logon.LogonUserName.Get(), platform::FieldText(c.logon.UserID, 256));
        EXPECT_EQ(api.GetLogonPassword(), c.passwordKept);
    }
}

// The classic field holds 10 characters: what is cut is said in the trace log, the
// passwords never.
TEST_F(SessionTest, ClassicLogonSaysWhichPasswordWasCut) {
    // The limit itself is covered: 10 characters pass without a remark, the 11 of "abcdefghijK"
    // are cut. The two passwords are judged separately, so one, the other or both can be reported.
    struct Case {
        const char *password, *newPassword;
        bool passwordCut, newPasswordCut;
    };
    const Case cases[] = {
        {"abcdefghij", "", false, false},
        {"abcdefghijK", "", true, false},
        {"q7z", "newpass123XYZ", false, true},
        {"abcdefghijKLMNOP", "newpass123XYZ", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.password) + " / " + c.newPassword);
        // Each case needs a trace without the lines of the case before: the third expects no
        // remark about the password although the second has just caused one.
        ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
        TMLogin login;
        login.BuildLogon(test::LogonRecord("TRADER1", c.password, c.newPassword), kLogonInterfaceVersion,
                         TLastLogon{});
        // Brings the lines still held in memory into the file before TraceLog reads it.
        FlushDebugFiles();
        const std::string trace = TraceLog();
        const auto said = [&](const char* label) {
            return trace.find(std::string("Logon: the ") + label +
                              " is longer than 10 characters and is sent cut to them") != std::string::npos;
        };
        EXPECT_EQ(said("password"), c.passwordCut);
        EXPECT_EQ(said("new password"), c.newPasswordCut);
        EXPECT_EQ(trace.find(c.password), std::string::npos);
        // Searching for an empty string succeeds at position 0 of any text, so without this guard
        // the cases that have no new password would fail.
        if (*c.newPassword != '\0') {
            EXPECT_EQ(trace.find(c.newPassword), std::string::npos);
        }
    }
}

// ---- Field-list logon, 3362 ----

struct QuellorLogonCase {
    const char* name;
    char environment;
    // queuesReset goes into the central object's QueuesReset before the logon is built. Together
    // with loggedOn it bears on whether an initial download is expected afterwards.
    bool loggedOn, queuesReset;
    int32_t lastLogonID;
    LogonStruct logon;
    TLastLogon last;
    // Compared as a sequence, so the order of the fields matters, and a field that must not be
    // sent is simply absent from the list.
    FieldItems expected;
    int32_t lastLogonIDAfter;
    bool initialDownloadAfter;
    std::string passwordKept;
};

TEST_F(SessionTest, QuellorLogonBodies) {
    const std::string api = RUVO_PRODUCT_VERSION;
    // The reset bit 0x02 appears for a user other than the saved one and for a logon id of -1. A
    // reset sends RSq and Seq as 0 and leaves out DBID. TrD does not depend on it: the third case
    // resets and still sends the saved date, while the second has a saved date of 0 and sends
    // none. The live bit 0x01 is set for environments 'C' and 'G' but not for 'T'.
    const QuellorLogonCase cases[] = {
        {"same user, no reset", 'C', true, false, 12, test::LogonRecord("TRADER1", "secret1", "  "),
         TLastLogon{"TRADER1", 20240610},
         {{"Msg", "3362"}, {"Usr", "TRADER1"}, {"Pwd", "secret1"}, {"TrD", "20240610"}, {"Frq", "20"},
          {"AID", "App"}, {"ApV", "1.0"}, {"CoG", "C"},
          {"Flg", "253"},  // 0x01 live, 0x7C always, 0x80 logged on
          {"RSq", "555"}, {"API", api}, {"Seq", "77"}, {"DBID", "DB9"}},
         12, false, "secret1"},
        // A reset applies while logged on too; reset queues start a download.
        {"another user", 'T', true, true, 12, test::LogonRecord("OTHER", "secret1", "fresh2"), TLastLogon{"TRADER1", 0},
         {{"Msg", "3362"}, {"Usr", "OTHER"}, {"Pwd", "secret1"}, {"NPw", "fresh2"}, {"Frq", "20"},
          {"AID", "App"}, {"ApV", "1.0"}, {"CoG", "C"},
          {"Flg", "254"},  // 0x02 reset, 0x7C, 0x80; not live
          {"RSq", "0"}, {"API", api}, {"Seq", "0"}},
         0, true, "fresh2"},
        {"no logon id yet", 'G', false, false, -1, test::LogonRecord("TRADER1", "secret1"), TLastLogon{"TRADER1", 20240610},
         {{"Msg", "3362"}, {"Usr", "TRADER1"}, {"Pwd", "secret1"}, {"TrD", "20240610"}, {"Frq", "20"},
          {"AID", "App"}, {"ApV", "1.0"}, {"CoG", "C"},
          {"Flg", "127"},  // 0x01 live, 0x02 reset, 0x7C
          {"RSq", "0"}, {"API", api}, {"Seq", "0"}},
         0, true, "secret1"},
    };
    for (const QuellorLogonCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(rvInitialise(c.environment, "v2.8.3", "App", "1.0", 0), 0);
        TClassAPI& central = Api();
        central.Logon.LoggedOn = c.loggedOn;
        central.QueuesReset = c.queuesReset;
        central.Logon.LastLogonID = c.lastLogonID;
        central.ReferenceSequence.Set("555");
        central.TradeSequence.Set("77");
        central.DatabaseID.Set("DB9");
        TMQLORLogin login;
        login.BuildLogon(c.logon, c.last);
        EXPECT_EQ(ItemsOf(login), c.expected);
        EXPECT_EQ(central.Logon.LastLogonID, c.lastLogonIDAfter);
        EXPECT_EQ(central.Logon.InitialDownload, c.initialDownloadAfter);
        EXPECT_TRUE(central.Logon.LogonPending);
        EXPECT_EQ(central.Logon.LogonUserName.Get(), platform::FieldText(c.logon.UserID, 256));
        EXPECT_EQ(central.GetLogonPassword(), c.passwordKept);
        // In this table an id of 0 afterwards marks exactly the cases that reset. A reset must
        // also set both stored sequences to "0" and clear the database id; otherwise all three
        // keep the values given above.
        const bool reset = c.lastLogonIDAfter == 0;
        EXPECT_EQ(central.GetHighestID(), reset ? "0" : "555");
        EXPECT_EQ(central.TradeSequence.Get(), reset ? "0" : "77");
        EXPECT_EQ(central.DatabaseID.Get(), reset ? "" : "DB9");
    }
}

// ---- Logon replies ----

std::string ClassicReply(const Values& values) {
    // The peer is created just for its layout tables and nothing connects to it. Fields missing
    // from the values come out blank in the body.
    test::OrderHostPeer tables;
    return test::BuildClassic(*tables.Layout(69), values);
}

TEST_F(SessionTest, ClassicReplyAccepted) {
    TClassAPI& api = Api();
    api.Logon.LogonPending = true;
    api.Functions.Set(TFunction::OptionRiskMargin, true);  // the classic reply does not send it
    // The file has to exist beforehand, or the check that an accepted logon removes it would pass
    // without proving anything.
    test::WriteFile(dir_.File("logon.dat"), "old");
    TMLoginStatus reply;
    // Flags1 05 is 0x01 plus 0x04, giving EnabledFunction80 and the order throttle. Flags2 C0 is
    // 0x80 plus 0x40, giving PostTradeAmend and DepthEnabled. Flags3 01 gives ZephyrnelEnabled.
    // The reason flag has its own bit, 0x02 of Flags1, so the text "Welcome" alone does not set
    // it. The blanks around the account are trimmed.
    reply.Receive(ClassicReply({{"Status", "1"}, {"TraderAccount", " ACC1 "}, {"Flags1", "05"}, {"Flags2", "C0"},
                                {"Flags3", "01"}, {"StatusText", "Welcome"}, {"RefDataTimestamp", "20240611080000"},
                                {"BandwidthPeriod", "120"}}));
    EXPECT_TRUE(api.Functions.Has(TFunction::EnabledFunction80));
    EXPECT_TRUE(api.OrderThrottleEnabled);
    EXPECT_TRUE(api.Functions.Has(TFunction::DepthEnabled));
    EXPECT_TRUE(api.Functions.Has(TFunction::PostTradeAmend));
    EXPECT_TRUE(api.ZephyrnelEnabled);
    EXPECT_FALSE(api.LogonReasonFlag);
    EXPECT_TRUE(api.Functions.Has(TFunction::OptionRiskMargin));
    EXPECT_EQ(api.Logon.LogonStatus, 1);
    EXPECT_FALSE(api.Logon.LogonPending);
    EXPECT_TRUE(api.Logon.LoggedOn);
    EXPECT_TRUE(api.Logon.LogonAccepted);
    EXPECT_EQ(api.Logon.DefaultTraderAccount.Get(), "ACC1");
    EXPECT_EQ(api.Logon.LogonStatusText.Get(), "Welcome");
    EXPECT_EQ(api.RefDataTimestamp.Get(), "20240611080000");
    EXPECT_EQ(api.Bandwidth.BandwidthReportPeriod, 120);
    EXPECT_FALSE(test::Exists(dir_.File("logon.dat")));
    EXPECT_EQ(EventIDs(), std::vector<int32_t>{RV_EVENT_LOGON_STATUS});
}

// Each status digit: whether it logs on, ends the session, and the events it raises.
TEST_F(SessionTest, ClassicReplyStatuses) {
    struct Case {
        const char* status;
        bool loggedOn;
        std::vector<int32_t> events;
    };
    // None of these statuses is an acceptance. Those that read as 0 or 2 raise the forced logout
    // before the status event and leave LoggedOn true; 3 raises the status event alone and leaves
    // it false.
    const Case cases[] = {
        {"0", true, {RV_EVENT_FORCED_LOGOUT, RV_EVENT_LOGON_STATUS}},
        {"2", true, {RV_EVENT_FORCED_LOGOUT, RV_EVENT_LOGON_STATUS}},
        {"x", true, {RV_EVENT_FORCED_LOGOUT, RV_EVENT_LOGON_STATUS}},  // no number reads 0
        {"3", false, {RV_EVENT_LOGON_STATUS}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
        // Delivered returns everything since the last Reset, so without this the second case would
        // also see the events of the first. Registration comes after the initialisation, in the
        // same order as in SetUp.
        Recorder().Reset();
        ASSERT_TRUE(Recorder().RegisterAll());
        TClassAPI& api = Api();
        TMLoginStatus reply;
        reply.Receive(ClassicReply({{"Status", c.status}, {"StatusText", "Bad password"},
                                    {"RefDataTimestamp", "20240611080000"}, {"BandwidthPeriod", "soon"}}));
        EXPECT_EQ(api.Logon.LoggedOn, c.loggedOn);
        EXPECT_FALSE(api.Logon.LogonAccepted);
        EXPECT_FALSE(api.LogonReasonFlag);
        EXPECT_EQ(api.Logon.LogonStatusText.Get(), "Bad password");
        // The reply did carry a timestamp, but a logon that is not accepted must not leave one
        // behind.
        EXPECT_TRUE(api.RefDataTimestamp.Empty());
        // "soon" is not a number, so the period falls back to 300 seconds' worth of the setting's
        // default rather than becoming 0.
        EXPECT_EQ(api.Bandwidth.BandwidthReportPeriod, 300);
        EXPECT_EQ(EventIDs(), c.events);
    }
}

// Every flag of both reply forms as rvEnabledFunctionality and the other readers
// see it. All flags are set before each reply: a flag the reply carries is assigned
// from its bit, one it does not carry stays set.
TEST_F(SessionTest, ReplyFlagTable) {
    using F = TFunction;
    // Has to name each function that a case below may expect to be cleared. One missing here would
    // not be set beforehand, and its clearing would go untested.
    const TFunction allFunctions[] = {
        F::DepthEnabled,          F::PostTradeAmend,        F::EnabledFunction4,      F::EnabledFunction20,
        F::EnabledFunction40,     F::EnabledFunction80,     F::EnabledFunction100,    F::OptionRiskMargin,
        F::EnabledFunction400,    F::EnabledFunction800,    F::EnabledFunction1000,   F::EnabledFunction2000,
        F::EnabledFunction4000,   F::EnabledFunction8000,   F::EnabledFunction10000,  F::EnabledFunction20000,
        F::EnabledFunction40000,  F::EnabledFunction80000,  F::EnabledFunction100000, F::EnabledFunction200000,
        F::EnabledFunction400000,
    };
    const TClientRole allRoles[] = {TClientRole::EnableClientRole1, TClientRole::EnableClientRole2,
                                    TClientRole::EnableClientRole3, TClientRole::EnableClientRole4};
    // Pointers to members let one loop set these three flags, which stand on their own in the
    // central object and belong to neither of the two sets above.
    Flag TClassAPI::*const ownFlags[] = {&TClassAPI::ZephyrnelEnabled, &TClassAPI::OrderThrottleEnabled,
                                         &TClassAPI::LogonReasonFlag};
    // What the classic reply never carries.
    constexpr int32_t kClassicKept = 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000 |
                                     0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x200000 | 0x400000;
    struct Case {
        bool classic;
        // For the field-list form b1 holds the whole Flg text and the other two stay empty.
        std::string b1, b2, b3;  // classic flag bytes, or Flg in b1
        int32_t functions;
        int32_t roles;
        bool throttle, zephyrnel, reason;
    };
    // The first four Flg digits follow Flags1 and Flags2 for the bits both forms have: 01 gives
    // 0x80 in either. The ninth digit holds the four roles, so "000000005" gives roles 1 and 3.
    // Six digits are enough; those missing after them read as zero and clear their flags. With all
    // nine set the functions come to 0x7FFFE7, as 0x8 and 0x10 belong to no flag, and
    // ZephyrnelEnabled is still cleared.
    const Case cases[] = {
        {true, "00", "00", "00", 0, 0xF, false, false, false},
        {true, "01", "00", "00", 0x80, 0xF, false, false, false},
        {true, "02", "00", "00", 0, 0xF, false, false, true},
        {true, "04", "00", "00", 0, 0xF, true, false, false},
        {true, "00", "04", "00", 0x4, 0xF, false, false, false},
        {true, "00", "08", "00", 0x20, 0xF, false, false, false},
        {true, "00", "10", "00", 0x40, 0xF, false, false, false},
        {true, "00", "20", "00", 0x100, 0xF, false, false, false},
        {true, "00", "40", "00", 0x1, 0xF, false, false, false},
        {true, "00", "80", "00", 0x2, 0xF, false, false, false},
        {true, "00", "00", "01", 0, 0xF, false, true, false},
        {true, "ZZ", "c0", "0", 0x3, 0xF, false, false, false},  // not hexadecimal reads 0; lower case is
        {false, "010000", "", "", 0x80, 0, false, false, false},
        {false, "040000", "", "", 0, 0, true, false, false},
        {false, "080000", "", "", 0x200, 0, false, false, false},
        {false, "00FC00", "", "", 0x1 | 0x2 | 0x4 | 0x20 | 0x40 | 0x100, 0, false, false, false},
        {false, "000001", "", "", 0x80000, 0, false, false, false},
        {false, "00003C", "", "", 0x400 | 0x800 | 0x1000 | 0x2000, 0, false, false, false},
        {false, "000000F", "", "", 0x4000 | 0x8000 | 0x10000 | 0x20000, 0, false, false, false},
        {false, "0000000F", "", "", 0x40000 | 0x100000 | 0x200000 | 0x400000, 0, false, false, false},
        {false, "000000005", "", "", 0, 0x5, false, false, false},
        {false, "FFFFFFFFF", "", "", 0x7FFFE7, 0xF, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.classic ? "classic " : "Flg ") + c.b1 + " " + c.b2 + " " + c.b3);
        TClassAPI& api = Api();
        // The library is not initialised again between cases, so the flags are what the case
        // before left. Setting them all first makes a cleared flag the work of this reply.
        for (const TFunction function : allFunctions) api.Functions.Set(function, true);
        for (const TClientRole role : allRoles) api.ClientRoles.Set(role, true);
        for (auto flag : ownFlags) (api.*flag) = true;
        TMLoginStatus reply;
        if (c.classic) {
            reply.Receive(ClassicReply({{"Status", "1"}, {"Flags1", c.b1}, {"Flags2", c.b2}, {"Flags3", c.b3}}));
        } else {
            reply.ReceiveFields(Fields({{"Msg", "3625"}, {"Flg", c.b1}}));
        }
        // Started at -1 so that a value the call did not write cannot pass for a result.
        int32_t functions = -1, roles = -1;
        ASSERT_EQ(rvEnabledFunctionality(&functions, &roles), 0);
        // The bits a classic reply does not carry were set above and must survive it; together
        // they make 0x7FFE00. Flags2 of 04 therefore has to read as 0x7FFE04, whereas a field-list
        // reply leaves just the case's own bits.
        EXPECT_EQ(functions, c.functions | (c.classic ? kClassicKept : 0)) << std::hex << functions;
        EXPECT_EQ(roles, c.roles);
        EXPECT_EQ(api.OrderThrottleEnabled, c.throttle);
        EXPECT_EQ(api.ZephyrnelEnabled, c.zephyrnel);
        EXPECT_EQ(api.LogonReasonFlag, c.reason);  // field list: no text, no reason
    }
}

TEST_F(SessionTest, FieldListReplyAccepted) {
    // The reply carries no trading date, so the date is taken from the clock. The fixed clock
    // makes that 20240611 on whatever day the test runs.
    platform::SetClock(&clock_);
    TClassAPI& api = Api();
    // Differs from the reply's Usr in case alone, so the check below shows that the host's
    // spelling replaces the one used at logon.
    api.Logon.LogonUserName.Set("trader1");
    api.QueuesReset = true;
    api.Logon.LogonPending = true;
    api.Functions.Set(TFunction::DepthEnabled, true);
    test::WriteFile(dir_.File("logon.dat"), "old");
    TMLoginStatus reply;
    // Flg "004000003" reads as the bytes 00, 40, 00 and then the digits 0, 0, 3. The 40 keeps
    // DepthEnabled set, and the 3 gives client roles 1 and 2. FODw set to Y is what brings the
    // order-book reset, which has to be delivered before the logon status.
    reply.ReceiveFields(Fields({{"Msg", "3625"}, {"Txt", " Password expires soon "}, {"TA", "ACC7"},
                                {"Usr", "TRADER1"}, {"DBID", "DB2"}, {"FODw", "Y"}, {"Flg", "004000003"},
                                {"Frq", "60"}}));
    EXPECT_EQ(api.Logon.LogonStatus, 1);
    EXPECT_EQ(api.Logon.LogonStatusText.Get(), "Password expires soon");
    EXPECT_TRUE(api.LogonReasonFlag);  // a text came with it
    EXPECT_EQ(api.Logon.LogonUserName.Get(), "TRADER1");
    EXPECT_EQ(api.DatabaseID.Get(), "DB2");
    EXPECT_EQ(api.TradingDate, 20240611);  // no TrD: today
    EXPECT_TRUE(api.Functions.Has(TFunction::DepthEnabled));
    EXPECT_TRUE(api.ClientRoles.Has(TClientRole::EnableClientRole1));
    EXPECT_TRUE(api.ClientRoles.Has(TClientRole::EnableClientRole2));
    EXPECT_EQ(api.Bandwidth.BandwidthReportPeriod, 60);
    EXPECT_EQ(api.Logon.DefaultTraderAccount.Get(), "ACC7");
    EXPECT_TRUE(api.Logon.LoggedOn);
    EXPECT_TRUE(api.Logon.LogonAccepted);
    EXPECT_FALSE(api.QueuesReset);
    EXPECT_FALSE(api.Logon.LogonPending);
    EXPECT_FALSE(test::Exists(dir_.File("logon.dat")));
    EXPECT_TRUE(Traced("Order/Fills Data Download flag Received"));
    EXPECT_TRUE(Traced("Talvora stuff 3"));
    EXPECT_TRUE(Traced("API.EnableClientRole1 is enabled"));
    // The host resends the orders and fills: the application's order book goes first.
    EXPECT_EQ(EventIDs(), (std::vector<int32_t>{RV_EVENT_ORDER_BOOK_RESET, RV_EVENT_LOGON_STATUS}));

    // A trading date given; a short Flg keeps the flags.
    TMLoginStatus again;
    // Five digits are one fewer than the shortest Flg in the flag table, so nothing is decoded:
    // depth and the roles stay as the first reply set them. With no Txt the reason flag drops, and
    // with no Frq the period goes back to 300.
    again.ReceiveFields(Fields({{"Msg", "3625"}, {"TrD", "20240612"}, {"Flg", "00000"}}));
    EXPECT_EQ(api.TradingDate, 20240612);
    EXPECT_TRUE(api.Functions.Has(TFunction::DepthEnabled));
    EXPECT_TRUE(api.ClientRoles.Has(TClientRole::EnableClientRole1));
    EXPECT_FALSE(api.LogonReasonFlag);
    EXPECT_EQ(api.Bandwidth.BandwidthReportPeriod, 300);
    EXPECT_EQ(api.Logon.LogonUserName.Get(), "TRADER1");  // no Usr: kept
    FlushBugBuster = true;
    FlushDebugFiles();
    EXPECT_NE(ErrorLog().find("Flags field is too short to decipher"), std::string::npos);
}

TEST_F(SessionTest, FieldListReplyRefused) {
    struct Case {
        int32_t sts;
        bool loggedOn;
        std::vector<int32_t> events;
    };
    // Message 3626 refuses whatever its Sts. As in the classic form, 0 and 2 add a forced logout
    // and leave LoggedOn true, while 5 ends with the status event alone.
    const Case cases[] = {
        {2, true, {RV_EVENT_FORCED_LOGOUT, RV_EVENT_LOGON_STATUS}},
        {0, true, {RV_EVENT_FORCED_LOGOUT, RV_EVENT_LOGON_STATUS}},
        {5, false, {RV_EVENT_LOGON_STATUS}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sts);
        ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
        Recorder().Reset();
        ASSERT_TRUE(Recorder().RegisterAll());
        TClassAPI& api = Api();
        // Set beforehand to show that a refusal clears the stored timestamp and does not merely
        // decline a new one.
        api.RefDataTimestamp.Set("20240611080000");
        api.Logon.LogonPending = true;
        TMLoginStatus reply;
        reply.ReceiveFields(Fields({{"Msg", "3626"}, {"Sts", std::to_string(c.sts)}, {"Txt", "Locked"},
                                    {"TA", "ACC7"}}));
        EXPECT_EQ(api.Logon.LogonStatus, c.sts);
        EXPECT_EQ(api.Logon.LogonStatusText.Get(), "Locked");
        EXPECT_TRUE(api.LogonReasonFlag);
        EXPECT_TRUE(api.RefDataTimestamp.Empty());
        EXPECT_FALSE(api.Logon.LogonPending);
        EXPECT_FALSE(api.Logon.LogonAccepted);
        // The refusal did name an account in TA, but an account is taken over on acceptance alone.
        EXPECT_TRUE(api.Logon.DefaultTraderAccount.Empty());
        EXPECT_EQ(api.Logon.LoggedOn, c.loggedOn);
        EXPECT_EQ(EventIDs(), c.events);
    }
}

TEST_F(SessionTest, ForcedLogout) {
    TClassAPI& api = Api();
    api.RefDataTimestamp.Set("20240611080000");
    TMForcedLogout logout;
    logout.ReceiveFields(Fields({{"Msg", "3627"}, {"Txt", "Logged on elsewhere"}}));
    EXPECT_EQ(api.Logon.LogonStatusText.Get(), "Logged on elsewhere");
    EXPECT_TRUE(api.RefDataTimestamp.Empty());
    // The same pairing as in the refused replies: what raises RV_EVENT_FORCED_LOGOUT leaves
    // LoggedOn true.
    EXPECT_TRUE(api.Logon.LoggedOn);
    EXPECT_EQ(EventIDs(), std::vector<int32_t>{RV_EVENT_FORCED_LOGOUT});
}

// ---- Logoff ----

TEST_F(SessionTest, LogoffBodies) {
    test::OrderHostPeer peer;
    TMDisconnect logoff;
    // Chooses both the reason code 2 and the text that goes with it in the classic body. The
    // field-list logoff below carries no reason at all, just its message number.
    logoff.SetApplicationShutdown();
    const PeerFrame frame = ToPeer(peer, logoff);
    ASSERT_TRUE(peer.MatchesLayout(frame));
    EXPECT_EQ(frame.body,
              test::BuildClassic(*peer.Layout(4), {{"Reason", "2"}, {"Text", "Logout: Application shutdown"}}));

    TMQLORLogOff quellor;
    EXPECT_EQ(ItemsOf(quellor), (FieldItems{{"Msg", "3363"}}));
}

// ---- Handshakes ----

TEST_F(SessionTest, ClassicHandshakeSent) {
    struct Case {
        int second;
        int32_t seconds, lastLogonID;
        const char* time;
    };
    // The part of the time after the dot repeats the second without padding; it is not a fraction,
    // as both instants fall on a whole second. A logon id of -1 is sent as it stands.
    const Case cases[] = {{5, 20, -1, "2024-06-11 10:20:05.5"}, {30, 10, 4711, "2024-06-11 10:20:30.30"}};
    test::OrderHostPeer peer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        TMHandshake handshake;
        // kJune11 is at second 5, so a case for second 30 lies (30 - 5) * 1000 = 25000 ms later,
        // at 10:20:30.
        handshake.SetSentFields(c.seconds, platform::UnixMillisToDateTime(kJune11 + (c.second - 5) * 1000),
                                c.lastLogonID);
        const PeerFrame frame = ToPeer(peer, handshake);
        ASSERT_TRUE(peer.MatchesLayout(frame));
        EXPECT_EQ(frame.body, test::BuildClassic(*peer.Layout(66), {{"Timeout", std::to_string(c.seconds)},
                                                                    {"Time", c.time},
                                                                    {"LastLogonID", std::to_string(c.lastLogonID)}}));
    }
}

TEST_F(SessionTest, ClassicHandshakeReceived) {
    test::OrderHostPeer tables;
    TClassAPI& api = Api();
    Debugging = true;
    TMHandshake reply;
    // The id field is ten characters wide and is traced at full width, so the expected line ends
    // in the six blanks that follow "4711".
    reply.Receive(test::BuildClassic(*tables.Layout(67), {{"LogonID", "4711"}}), psHost);
    EXPECT_EQ(api.Logon.LastLogonID, 4711);
    EXPECT_TRUE(Traced("Handshake: 4711      "));
    // The price link's reply carries no logon id for us.
    TMHandshake().Receive(test::BuildClassic(*tables.Layout(67), {{"LogonID", "99"}}), psPriceFeed);
    EXPECT_EQ(api.Logon.LastLogonID, 4711);
    // An id that is not a number reads as 0 and does replace the stored one, unlike the price
    // link's reply, which leaves it alone.
    TMHandshake().Receive(test::BuildClassic(*tables.Layout(67), {{"LogonID", "none"}}), psHost);
    EXPECT_EQ(api.Logon.LastLogonID, 0);
    TMHandshake().Receive("0067", psHost);  // short: blanks beyond the body
    EXPECT_EQ(api.Logon.LastLogonID, 0);
}

TEST_F(SessionTest, QuellorHandshakeAndItsReply) {
    // Moves the clock one hour ahead of its base, so the Snt field must read 11:20:05 where the
    // base time is 10:20:05. This shows that the offset is applied to the time sent.
    clock_.SetOffset(3600 * 1000);
    platform::SetClock(&clock_);
    TMHostHandshake handshake;
    EXPECT_EQ(ItemsOf(handshake), (FieldItems{{"Msg", "3361"}, {"Snt", "20240611112005"}}));

    TClassAPI& api = Api();
    TMHostHandshakeReply().ReceiveFields(Fields({{"Msg", "3624"}, {"EnT", "KEY1"}}), psPriceFeed);
    EXPECT_TRUE(api.EncryptionKey.Empty());  // the host link's alone
    TMHostHandshakeReply().ReceiveFields(Fields({{"Msg", "3624"}, {"EnT", "KEY1"}}), psHost);
    EXPECT_EQ(api.EncryptionKey.Get(), "KEY1");
    TMHostHandshakeReply().ReceiveFields(Fields({{"Msg", "3624"}, {"EnT", "KEY2"}}), psHost);
    EXPECT_EQ(api.EncryptionKey.Get(), "KEY1");  // the first key stays

    // A key once held is not replaced, so the default can be tried only from a fresh start. When
    // the reply has no EnT, the default key becomes the key in use.
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    API()->DefaultEncryptionKey.Set("DFLT");
    TMHostHandshakeReply().ReceiveFields(Fields({{"Msg", "3624"}}), psHost);
    EXPECT_EQ(API()->EncryptionKey.Get(), "DFLT");
}

TEST_F(SessionTest, ConnectedEventAfterAReconnection) {
    Flag hostNotice{true}, priceNotice{false};
    // The notice is taken by reference and used up: the call that finds it set queues the event
    // and clears it, so the next one returns false and queues nothing. One reconnection is thus
    // reported once.
    EXPECT_TRUE(ReportReconnected(hostNotice, psHost));
    EXPECT_FALSE(hostNotice);
    EXPECT_FALSE(ReportReconnected(hostNotice, psHost));
    EXPECT_FALSE(ReportReconnected(priceNotice, psPriceFeed));
    priceNotice = true;
    EXPECT_TRUE(ReportReconnected(priceNotice, psPriceFeed));
    const auto events = Delivered();
    // Four calls but two events: those that returned false must not have queued any. The order
    // follows the calls, host link first.
    ASSERT_EQ(events.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].id, i == 0 ? RV_EVENT_HOST_LINK_STATE : RV_EVENT_PRICE_LINK_STATE);
        EXPECT_EQ(events[i].data[0], RV_LINK_CONNECTING);
        EXPECT_EQ(events[i].data[1], RV_LINK_CONNECTED);
    }
}

// ---- Price-server logon, 201 ----

void RV_CALL NoTicker(const void*) {}

TEST_F(SessionTest, PriceServerLogon) {
    test::PriceServerPeer peer;
    const Values fixed = {{"Two", "2"}, {"Eight", "8"}, {"Y", "Y"}, {"N", "N"}, {"Mode", "2"},
                          {"Build", RUVO_PRODUCT_VERSION ":" RUVO_PRIVATE_BUILD}};
    struct Case {
        const char* name;
        char environment;
        bool ticker;
        Values fields;
        const char* line;
    };
    const Case cases[] = {
        {"throttled, live", 'C', false,
         {{"Feed", "RUVOAPI"}, {"Environment", "LIVE"}, {"Interval", "10"}, {"Depth", "N"}, {"UserName", "TRADER1"}},
         "Throttled Prices Enabled"},
        {"real time, test, depth, token", 'T', true,
         {{"Feed", "PRICE"}, {"Environment", "TEST"}, {"Interval", "15"}, {"Depth", "Y"},
          {"UserName", "TRADER1234"}, {"Token", "tok-42"}},
         "Real Time Prices enabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(rvInitialise(c.environment, "v2.8.3", "App", "1.0", 0), 0);
        TClassAPI& api = Api();
        if (c.ticker) {
            // Having a ticker callback registered, even one that does nothing, is what turns the
            // feed from the throttled "RUVOAPI" to the real-time "PRICE".
            ASSERT_EQ(rvRegisterTickerCallback(RV_EVENT_TICKER_UPDATE, &NoTicker), 0);
            api.Link(psPriceFeed).HandShakeInterval = 15;
            api.Functions.Set(TFunction::DepthEnabled, true);
            api.SetMDSToken("tok-42");
        }
        // The user field takes 10 characters, so the 11 of "TRADER12345" are expected as
        // "TRADER1234"; the 7 of "TRADER1" go out whole.
        api.Logon.LogonUserName.Set(c.ticker ? "TRADER12345" : "TRADER1");
        TMPriceSynchronise logon;
        const PeerFrame frame = ToPeer(peer, logon);
        ASSERT_TRUE(peer.MatchesLayout(frame));
        Values expected = fixed;
        for (const auto& [k, v] : c.fields) expected[k] = v;
        EXPECT_EQ(frame.body, test::BuildClassic(*peer.Layout(201), expected));
        // The line about the price mode must be the last one traced, so a trace added after it
        // while the message is built would break this check.
        EXPECT_EQ(TraceLines().back(), c.line);
    }
}

// ---- Order ids ----

class RecordingOrders : public TQueuedOrderHandler {
public:
    // The known ids stay as given: Release and Reject record their calls but do not remove an
    // order. An id left out of the list stands for an order that has gone from the queue.
    explicit RecordingOrders(std::vector<std::string> known) : known_(std::move(known)) {}
    bool HasOrder(std::string_view id) override {
        return std::find(known_.begin(), known_.end(), id) != known_.end();
    }
    void Release(std::string_view queued, std::string_view host) override {
        released.push_back(std::string(queued) + ">" + std::string(host));
    }
    void Reject(std::string_view queued) override { rejected.emplace_back(queued); }
    std::vector<std::string> released, rejected;

private:
    std::vector<std::string> known_;
};

// Counts field-list requests on the host link that consist of message 3341 and nothing else. The
// total runs from the start of the test and is not reset by rvInitialise, so the tests compare
// running totals.
int CountRequests() {
    int n = 0;
    for (const Sent& s : SentMessages()) {
        if (s.link == psHost && test::wire::ParseFieldList(BodyOf(s.frame)) == FieldItems{{"Msg", "3341"}}) ++n;
    }
    return n;
}

TEST_F(SessionTest, OrderIDsRequestedWhenFewerThanSixRemain) {
    TClassAPI& api = Api();
    // Seven ids put the test just above the limit. Taking the first leaves 6 and asks for nothing;
    // the second leaves 5 and sends the request; the third leaves 4, but the state of 2 marks a
    // request still open, so no other goes out.
    for (int i = 1; i <= 7; ++i) api.AddPreAllocatedOrderID(std::to_string(100 + i));
    EXPECT_EQ(GetNewOrderID(api), "101");
    EXPECT_EQ(CountRequests(), 0);  // 6 left
    EXPECT_EQ(GetNewOrderID(api), "102");
    EXPECT_EQ(CountRequests(), 1);
    EXPECT_EQ(api.OrderIDs.OrderIDRequestState, 2);
    EXPECT_EQ(GetNewOrderID(api), "103");
    EXPECT_EQ(CountRequests(), 1);  // one outstanding

    // A classic host asks for nothing.
    ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    // Without the field-list mode ids are made locally, starting at N1. The total stays at the 1
    // request from the first half, so neither the check nor the new id sent another.
    API()->QuellorMode = false;
    CheckPreAllocatedOrderIDs(*API());
    EXPECT_EQ(GetNewOrderID(*API()), "N1");
    EXPECT_EQ(CountRequests(), 1);
}

TEST_F(SessionTest, FailedOrderIDsRequestIsTriedAgain) {
    TClassAPI& api = Api();
    {
        std::lock_guard guard(sentLock);
        failSends = true;
    }
    // The exception from the route does not reach the caller. It goes to the error log, and the
    // state becomes -1, which unlike 2 lets the next check send again.
    CheckPreAllocatedOrderIDs(api);
    EXPECT_EQ(api.OrderIDs.OrderIDRequestState, -1);
    EXPECT_NE(ErrorLog().find("link failed"), std::string::npos);
    {
        std::lock_guard guard(sentLock);
        failSends = false;
    }
    CheckPreAllocatedOrderIDs(api);
    EXPECT_EQ(api.OrderIDs.OrderIDRequestState, 2);
    EXPECT_EQ(CountRequests(), 1);
}

TEST_F(SessionTest, PreAllocatedIDsReleaseQueuedOrders) {
    TClassAPI& api = Api();
    RecordingOrders orders({"N1", "N3", "N4"});
    api.OrderIDs.QueuedOrders = &orders;
    GenerateOrderLog = true;
    // With no host ids in stock each order gets a local one, N1 to N4, and is queued until the
    // host supplies its own. The first call sends the request; the other three find it open, hence
    // the count of 1.
    for (int i = 0; i < 4; ++i) {
        const std::string id = GetNewOrderID(api);
        EXPECT_EQ(id, 'N' + std::to_string(i + 1));
        WaitForHostID(api, id);
    }
    ASSERT_EQ(CountRequests(), 1);
    // N2 is no longer in the order queue: it is dropped and takes no host id.
    TMPreAllocatedOrderIDs reply;
    // The ids are dealt out in queue order: 501 goes to N1, the empty OID is passed over, N2 is
    // dropped without using an id up, and 502 goes to N3. N4 is left waiting with the stock empty,
    // so a new request follows.
    reply.ReceiveFields(Fields({{"Msg", "3622"}, {"OID", "501"}, {"OID", ""}, {"OID", "502"}, {"Sts", "0"}}));
    EXPECT_EQ(orders.released, (std::vector<std::string>{"N1>501", "N3>502"}));
    EXPECT_EQ(api.OrderIDs.QueuedOrderIDs, (std::deque<std::string>{"N4"}));
    EXPECT_TRUE(api.OrderIDs.PreAllocatedOrderIDs.empty());
    EXPECT_EQ(api.OrderIDs.OrderIDRequestState, 2);
    EXPECT_EQ(CountRequests(), 2);  // still short of ids: asked again, once
    EXPECT_TRUE(test::ContainsInOrder(TraceLines(), {"Queued order N1 WAS found in orderq",
                                                     "OrderID :N1: assigned to :501",
                                                     "Queued order N2 NOT found in orderq",
                                                     "OrderID :N3: assigned to :502"}));

    // The host has no ids: what still waits is rejected and the answer draws no new
    // request; the next order is refused and asks again.
    TMPreAllocatedOrderIDs none;
    // Sts 1 leaves the state at 1. Unlike the states before it, this makes the next GetNewOrderID
    // return an empty id instead of a local one, though that call does send a request and moves
    // the state back to 2.
    none.ReceiveFields(Fields({{"Msg", "3622"}, {"Sts", "1"}}));
    EXPECT_EQ(orders.rejected, std::vector<std::string>{"N4"});
    EXPECT_TRUE(api.OrderIDs.QueuedOrderIDs.empty());
    EXPECT_EQ(api.OrderIDs.OrderIDRequestState, 1);
    EXPECT_EQ(CountRequests(), 2);
    EXPECT_EQ(GetNewOrderID(api), "");
    EXPECT_EQ(CountRequests(), 3);
    EXPECT_EQ(api.OrderIDs.OrderIDRequestState, 2);
    // The handler is a local of this test while the central object lives on into TearDown, so the
    // pointer must be cleared before the handler is destroyed.
    api.OrderIDs.QueuedOrders = nullptr;
}

TEST_F(SessionTest, PreAllocatedIDsKeepTheFirst256) {
    TClassAPI& api = Api();
    FieldItems items = {{"Msg", "3622"}};
    // Offers the ids 1000 to 1299. The first 256 end at 1255, and the 44 after that are dropped
    // without an error. A full stock leaves the state at 0 and sends no request.
    for (int i = 0; i < 300; ++i) items.emplace_back("OID", std::to_string(1000 + i));
    TMPreAllocatedOrderIDs().ReceiveFields(Fields(items));
    ASSERT_EQ(api.OrderIDs.PreAllocatedOrderIDs.size(), 256u);
    EXPECT_EQ(api.OrderIDs.PreAllocatedOrderIDs.front(), "1000");
    EXPECT_EQ(api.OrderIDs.PreAllocatedOrderIDs.back(), "1255");
    EXPECT_EQ(api.OrderIDs.OrderIDRequestState, 0);
    EXPECT_EQ(CountRequests(), 0);
}

TEST_F(SessionTest, ReportRequest) {
    TMReportRequest request;
    request.BuildRequest();
    EXPECT_EQ(ItemsOf(request), (FieldItems{{"Msg", "3342"}}));
    // Goes through the captured route, which shows that the request itself picks the host link;
    // the test never names one.
    request.Send();
    const auto sent = SentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].link, psHost);
}

// ---- User-message acknowledgements ----

TEST_F(SessionTest, UserMessageAcknowledgements) {
    test::OrderHostPeer peer;
    TMUserMessageAckn ackn;
    std::string content = "Margin call";
    // Appended as a character because adding a literal that contains a zero byte would stop at
    // that byte.
    content.push_back('\0');
    content += "on ACC1" + std::string(600, 'x');
    ackn.SetMessage("12345678901", alAlert, content);
    const PeerFrame frame = ToPeer(peer, ackn);
    ASSERT_TRUE(peer.MatchesLayout(frame));
    // The content is 11 + 1 + 7 + 600 = 619 characters and is cut to 500. The zero byte at index
    // 11 must arrive as a blank, and the 11-digit sequence as its first 10 digits.
    std::string expectedContent = content.substr(0, 500);
    expectedContent[11] = ' ';
    EXPECT_EQ(frame.body, test::BuildClassic(*peer.Layout(3), {{"Sequence", "1234567890"}, {"Alert", "1"},
                                                                {"Content", expectedContent}}));

    Api().Logon.LogonUserName.Set("TRADER1");
    TMQLORUserMessageAckn quellor("42");
    EXPECT_EQ(ItemsOf(quellor), (FieldItems{{"Msg", "3306"}, {"Seq", "42"}, {"Usr", "TRADER1"}}));
}

// ---- Dispatch ----

void Feed(TReceiveState& state, TPriceSource link, const std::string& body) {
    // Puts the two length bytes in front of the body and hands the frame over as bytes just
    // received, so the decoder is found through the receive path and is not called directly.
    const std::string frame = test::wire::Frame(body);
    CopyToMainBuffer(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int32_t>(frame.size()), link, state);
}

// The receive path hands each session code of both dialects to its decoder.
TEST_F(SessionTest, ReceivePathReachesTheDecoders) {
    test::OrderHostPeer tables;
    TClassAPI& api = Api();
    // One state for each link, since their bytes are separate streams.
    auto host = std::make_unique<TReceiveState>();
    auto price = std::make_unique<TReceiveState>();

    // The mode decides which dialect a received body is read as, so it has to be set before the
    // bodies of that dialect are fed in.
    api.QuellorMode = false;
    Feed(*host, psHost, test::BuildClassic(*tables.Layout(67), {{"LogonID", "31"}}));
    // The price link's reply is decoded as well but must not touch the logon id, which stays at
    // the host's 31.
    Feed(*price, psPriceFeed, test::BuildClassic(*tables.Layout(67), {{"LogonID", "32"}}));
    EXPECT_EQ(api.Logon.LastLogonID, 31);
    Feed(*host, psHost, ClassicReply({{"Status", "1"}, {"TraderAccount", "ACC1"}}));
    EXPECT_TRUE(api.Logon.LoggedOn);
    EXPECT_EQ(api.Logon.DefaultTraderAccount.Get(), "ACC1");

    api.QuellorMode = true;
    const auto fields = [](const FieldItems& items) { return test::wire::FieldListBody(items); };
    Feed(*host, psHost, fields({{"Msg", "3624"}, {"EnT", "KEY9"}}));
    EXPECT_EQ(api.EncryptionKey.Get(), "KEY9");
    Feed(*host, psHost, fields({{"Msg", "3622"}, {"OID", "7001"}, {"Sts", "0"}}));
    EXPECT_EQ(api.OrderIDs.PreAllocatedOrderIDs, (std::deque<std::string>{"7001"}));
    Feed(*host, psHost, fields({{"Msg", "3625"}, {"TA", "ACC2"}}));
    EXPECT_EQ(api.Logon.DefaultTraderAccount.Get(), "ACC2");
    Feed(*host, psHost, fields({{"Msg", "3626"}, {"Sts", "4"}, {"Txt", "Refused"}}));
    EXPECT_EQ(api.Logon.LogonStatus, 4);
    Feed(*host, psHost, fields({{"Msg", "3627"}, {"Txt", "Bye"}}));
    EXPECT_EQ(api.Logon.LogonStatusText.Get(), "Bye");
    // One status event each for the classic acceptance, the field-list acceptance and the refusal
    // with status 4, then the forced logout. The handshake replies and the order ids raise none.
    EXPECT_EQ(EventIDs(), (std::vector<int32_t>{RV_EVENT_LOGON_STATUS, RV_EVENT_LOGON_STATUS,
                                                RV_EVENT_LOGON_STATUS, RV_EVENT_FORCED_LOGOUT}));
}

// ---- Secrets ----

// With every debug switch on, the logons, the key of a handshake reply and the
// price-feed token reach no log: not the trace log, not the traceback in the error log.
TEST_F(SessionTest, NoSecretInAnyLog) {
    // The switches are turned on before the first secret enters the library, so that whatever they
    // add to the logs is written while the secrets are being handled.
    for (auto* flag : {&Debugging, &GenerateHostLog, &GeneratePriceFeedLog, &GenerateOrderLog, &FlushBugBuster,
                       &TraceAppCalls, &DebugDebugging}) {
        flag->store(true);
    }
    const std::string secrets[] = {"Pw0rdAlpha", "NewPw0rdBeta", "K3yGamma", "T0kenDelta"};
    TClassAPI& api = Api();
    // The token is stored before the price-server logon is built below, because that message picks
    // it up from the central object.
    api.SetMDSToken(secrets[3]);
    TMHostHandshakeReply().ReceiveFields(Fields({{"Msg", "3624"}, {"EnT", secrets[2]}}), psHost);
    const LogonStruct logon = test::LogonRecord("TRADER1", secrets[0], secrets[1]);
    {
        TMLogin classic;
        classic.BuildLogon(logon, kLogonInterfaceVersion, TLastLogon{});
        // The frame itself is not needed. The call is made so that the message is really filled
        // into a buffer, with whatever logging goes with that.
        FrameOf(classic);
        TMQLORLogin quellor;
        quellor.BuildLogon(logon, TLastLogon{});
        FrameOf(quellor);
        TMPriceSynchronise price;
        FrameOf(price);
    }
    TMLoginStatus().ReceiveFields(Fields({{"Msg", "3625"}, {"Txt", "ok"}, {"Flg", "000000"}}));
    FlushDebugFiles();
    ASSERT_EQ(rvDumpLastError(), 11);
    for (const std::string& file : {TraceLog(), ErrorLog()}) {
        // A search in an empty log would find no secret and prove nothing, so each log must have
        // content before it is searched.
        ASSERT_FALSE(file.empty());
        for (const std::string& secret : secrets) EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    }
}

// ---- The ends of the downloads ----------------------------------------------------

class DownloadEndTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // A setting outside the fixture, so TearDown sets it back to 1000 for the tests that
        // follow.
        SetDownloadPause(0);
        platform::SetClock(&clock_);
        // A price link not yet connected; its construction installs the links' route.
        price_ = std::make_shared<TConnection>(psPriceFeed);
        Api().SetConnection(psPriceFeed, price_);
        // Has to come after the connection is built. Set before it, the capturing route would be
        // replaced, and the report requests would never reach sentMessages.
        SetMessageRoute(&CaptureRoute);
        Api().Logon.InitialDownload = true;
        Api().Logon.LogonUserName.Set("TRADER1");
    }
    void TearDown() override {
        // Gives up the fixture's share first, so this pointer does not keep the connection alive
        // beyond the library's shutdown.
        price_.reset();
        SessionTest::TearDown();
        SetDownloadPause(1000);
    }
    // Calls the registered handler the way it takes its input: a block padded with blanks to 8190
    // characters, and beside it the true length of the body. A handler can thus tell the body from
    // the padding.
    static void Classic(int code, const std::string& body) {
        const ClassicHandler handler = FindClassicHandler(code);
        ASSERT_NE(handler, nullptr) << code;
        std::string block = body;
        block.resize(8190, ' ');
        handler(block, psHost, static_cast<uint16_t>(body.size()));
    }
    static void FieldList(int code) {
        const FieldsHandler handler = FindFieldsHandler(code);
        ASSERT_NE(handler, nullptr) << code;
        handler(Fields({{"Msg", std::to_string(code)}}), psHost);
    }
    // The report requests sent so far (the order-id request may go beside them).
    static int ReportRequests() {
        int n = 0;
        for (const Sent& sent : SentMessages()) {
            // The comparison with psHost adds 1 or 0, so a report request on the price link would
            // not be counted.
            if (test::wire::ParseFieldList(BodyOf(sent.frame)) == FieldItems{{"Msg", "3342"}}) n += sent.link == psHost;
        }
        return n;
    }
    std::shared_ptr<TConnection> price_;
};

TEST_F(DownloadEndTest, ClassicEndStoresTheLogonArmsThePriceLinkAndTellsTheApplication) {
    const std::string infoFile = dir_.File("RuvoInfo.dat");
    test::WriteFile(infoFile, "old");
    // The body is the code in four characters, then the logon id set to the right in ten: six
    // blanks and "4711". The id goes both to the central object and into the stored logon.
    Classic(40, "0040" "      4711");
    EXPECT_FALSE(platform::FileExists(infoFile));
    EXPECT_EQ(Api().Logon.LastLogonID, 4711);
    const auto logon = Api().UserLogonQ->Current();
    ASSERT_NE(logon, nullptr);
    EXPECT_EQ(logon->UserName, "TRADER1");
    EXPECT_EQ(logon->Sequence, 4711);
    // 2024-06-11 10:20 UTC on the test clock, a day either side in local time.
    EXPECT_GE(logon->LastDate, 20240610);
    EXPECT_LE(logon->LastDate, 20240612);
    // The link was never connected, so the end of the download arms its timer. The next test marks
    // the link as up and expects the timer to stay off.
    EXPECT_TRUE(price_->TimerArmed);
    EXPECT_FALSE(Api().Logon.InitialDownload);
    EXPECT_TRUE(Api().Bandwidth.BandwidthStarted);
    EXPECT_EQ(EventIDs(), std::vector<int32_t>{RV_EVENT_DATA_DOWNLOAD_COMPLETE});
}

TEST_F(DownloadEndTest, FieldListEndWithoutReportsCompletesAtOnce) {
    // Each value is given its own source, so the stored logon shows where it comes from: Sequence
    // from the logon id, DBSequence from the trade sequence, LastDate from the trading date and
    // DBIdentifier from the database id.
    Api().Logon.LastLogonID = 12;
    Api().TradeSequence.Set("900");
    Api().TradingDate = 20240611;
    Api().DatabaseID.Set("DB7");
    price_->SessionConnected = true;  // a link that is up is not re-armed
    FieldList(3620);
    const auto logon = Api().UserLogonQ->Current();
    ASSERT_NE(logon, nullptr);
    EXPECT_EQ(logon->Sequence, 12);
    EXPECT_EQ(logon->DBSequence, "900");
    EXPECT_EQ(logon->LastDate, 20240611);
    EXPECT_EQ(logon->DBIdentifier, "DB7");
    EXPECT_FALSE(price_->TimerArmed);
    EXPECT_FALSE(Api().Logon.InitialDownload);
    EXPECT_TRUE(Traced("Download Complete callback fired."));
    EXPECT_EQ(EventIDs(), std::vector<int32_t>{RV_EVENT_DATA_DOWNLOAD_COMPLETE});
    EXPECT_EQ(ReportRequests(), 0);
}

TEST_F(DownloadEndTest, WithReportsTheCompletionWaitsForTheReportDownload) {
    // Splits the end in two: 3620 sends the report request and holds the completion back, and 3621
    // then raises it.
    Api().Logon.ReportsRequested = true;
    FieldList(3620);
    // EventIDs waits for its own marker event, so an empty list means that no event was queued,
    // not that one is still on its way.
    EXPECT_TRUE(EventIDs().empty());
    EXPECT_FALSE(Traced("Download Complete callback fired."));
    EXPECT_EQ(ReportRequests(), 1);
    FieldList(3621);
    EXPECT_EQ(EventIDs(), std::vector<int32_t>{RV_EVENT_DATA_DOWNLOAD_COMPLETE});
}

TEST_F(DownloadEndTest, AFailedReportRequestIsReportedAndTheLinkGoesOn) {
    Api().Logon.ReportsRequested = true;
    {
        std::lock_guard guard(sentLock);
        failSends = true;
    }
    // The report request fails inside this handler. The exception must not come out of it, and the
    // end of the initial download still has to be recorded.
    FieldList(3620);
    EXPECT_FALSE(Api().Logon.InitialDownload);
    // Stored as the export failures are, for the application's rvDumpLastError.
    ASSERT_EQ(DumpLastError(), 0);
    EXPECT_NE(ErrorLog().find("link failed"), std::string::npos);
}

}  // namespace
}  // namespace ruvo
