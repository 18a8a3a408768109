// Logon and logoff against the test host over TCP on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "comms/compression.h"
#include "comms/connection.h"
#include "comms/download.h"
#include "model/classapi.h"
#include "model/refdata.h"
#include "model/timer.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/host_link_fixture.h"
#include "support/peer.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::Eventually;
using test::EventRecorder;
using test::OrderHostPeer;
using test::PeerDialect;
using test::PeerFrame;



// Drives logon and logoff through the exported calls, with a host peer inside the test process. A
// test connects a peer, hands in a logon record, plays the host's replies and then looks at the
// frames the peer received and at the state behind API(). Replies take effect asynchronously, so
// the tests poll before they go on. rvLogOff takes API() down and leaves logon.dat behind, which
// the next rvInitialise reads. The download pause is set outside the fixture object, so it is
// zeroed before the base set-up and put back after the base tear-down.
class LogOnTest : public test::HostLinkTest {
protected:
    void SetUp() override {
        SetDownloadPause(0);
        test::HostLinkTest::SetUp();
    }
    void TearDown() override {
        test::HostLinkTest::TearDown();
        SetDownloadPause(1000);
    }
    // The count covers all frames of that code the peer has received so far, so waiting for a
    // second one means asking for 2. Extra frames do not fail the wait.
    static bool WaitForCode(const OrderHostPeer& peer, int code, std::size_t count = 1) {
        return Eventually([&] { return test::FramesWithCode(peer, code).size() >= count; });
    }
    // Every file the library wrote in the client path, as one text.
    std::string AllLogs() const {
        // The directory order is unspecified and the texts are joined without a separator, so the
        // result is fit for searching but not for checking an order.
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
            all += test::ReadFile(entry.path().string());
        }
        return all;
    }
};

TEST_F(LogOnTest, RefusalsComeBeforeAnythingIsSent) {
    LogonStruct logon;
    struct Case {
        const char* newPassword;
        // 17 answers a separator inside the new password, 37 one that lacks either digits or
        // letters. "abc def1" has both kinds, so the blank alone earns its 17.
        int32_t result;
    } cases[] = {{"abc def1", 17}, {"abc,def1", 17}, {"lettersonly", 37}, {"12345", 37}};
    for (const Case& c : cases) {
        logon = test::LogonRecord("TRADER1", "SECRET1", c.newPassword);
        EXPECT_EQ(rvLogOn(&logon), c.result) << c.newPassword;
    }
    // Before rvReady there is no link to take it: refused, not reported sent.
    logon = test::LogonRecord("TRADER1", "SECRET1", "   ", 'N', 'Y');
    // Three blanks pass the password rules, unlike the blank inside "abc def1", and the call gets
    // as far as the link check.
    EXPECT_EQ(rvLogOn(&logon), 35);
    // The same flags in an accepted logon set ReportsRequested, so a refusal has to leave no trace
    // of the request.
    EXPECT_FALSE(API()->Logon.LogonPending);
    EXPECT_FALSE(API()->Logon.ReportsRequested);
    // The first logoff ends the session the fixture started; from then on both calls answer 1.
    ASSERT_EQ(rvLogOff(), 0);
    EXPECT_EQ(rvLogOn(&logon), 1);
    EXPECT_EQ(rvLogOff(), 1);
}

TEST_F(LogOnTest, ClassicLogonDownloadAndLogoffSaveTheLogonForTheNextStart) {
    OrderHostPeer peer;
    Connect(peer);
    LogonStruct logon = test::LogonRecord("TRADER1", "SECRET1", "", 'N', 'Y');
    ASSERT_EQ(rvLogOn(&logon), 0);
    EXPECT_TRUE(API()->Logon.ReportsRequested);
    ASSERT_TRUE(WaitForCode(peer, 88));
    const PeerFrame login = test::FramesWithCode(peer, 88)[0];
    EXPECT_EQ(peer.Read(login, "UserID"), "TRADER1");
    EXPECT_EQ(peer.Read(login, "Password"), "SECRET1");
    EXPECT_EQ(peer.Read(login, "InterfaceVersion"), "v2.8.3SP6");

    ASSERT_TRUE(peer.SendClassic(69, {{"Status", "1"}, {"TraderAccount", "ACC1"}}));
    ASSERT_TRUE(Eventually([] { return API()->Logon.LoggedOn.load(); }));
    // The logon ID in this body has to arrive before the logoff, since it is what the saved file
    // must give back after the restart.
    ASSERT_TRUE(peer.SendBody("0040      4711"));
    ASSERT_TRUE(Eventually([] { return API()->UserLogonQ->Current() != nullptr; }));

    // The fixture's link goes before the session does; the peer stays, because the logoff frame is
    // read from it.
    link_.reset();
    ASSERT_EQ(rvLogOff(), 0);
    ASSERT_TRUE(WaitForCode(peer, 4));
    const PeerFrame logoff = test::FramesWithCode(peer, 4)[0];
    EXPECT_EQ(peer.Read(logoff, "Reason"), "2");
    EXPECT_EQ(peer.Read(logoff, "Text"), "Logout: Application shutdown");
    EXPECT_EQ(API(), nullptr);
    EXPECT_TRUE(test::Exists(dir_.File("logon.dat")));
    EXPECT_EQ(rvLogOff(), 1);

    // A second start in the same client path: the ID comes from the host's body, the user name
    // from the logon record.
    ASSERT_EQ(rvInitialise('C', RV_INTERFACE_VERSION, "App", "1.0", 0), 0);
    EXPECT_FALSE(API()->Logon.LogonFileMissing);
    EXPECT_EQ(API()->Logon.LastLogonID, 4711);
    ASSERT_NE(API()->UserLogonQ->Current(), nullptr);
    EXPECT_EQ(API()->UserLogonQ->Current()->UserName, "TRADER1");
}

TEST_F(LogOnTest, ADamagedLogonFileIsReportedAndTheLibraryStarts) {
    // The file is read at start, so the session has to end before the damaged text is put in
    // place.
    ASSERT_EQ(rvLogOff(), 0);
    test::WriteFile(dir_.File("logon.dat"), "not a logon file");
    ASSERT_EQ(rvInitialise('C', RV_INTERFACE_VERSION, "App", "1.0", 0), 0);
    // -1 and an empty queue show that nothing was taken from the file, though the start itself
    // answers 0.
    EXPECT_EQ(API()->Logon.LastLogonID, -1);
    EXPECT_EQ(API()->UserLogonQ->Current(), nullptr);
}

TEST_F(LogOnTest, QuellorLogonWaitsForTheKeyAndIsNeverEncryptedTwice) {
    rvEnable(255);
    OrderHostPeer peer(PeerDialect::FieldList);
    Connect(peer);
    LogonStruct logon = test::LogonRecord("TRADER1", "SECRET1", "NEWPASS2");
    // The answer is 0 although the logon still waits; the ticks below repeat the 3361 message
    // until the key arrives.
    ASSERT_EQ(rvLogOn(&logon), 0);
    Tick(1);
    ASSERT_TRUE(WaitForCode(peer, 3361));
    Tick(1);
    ASSERT_TRUE(WaitForCode(peer, 3361, 2));
    // Frames of one connection arrive in order, so a logon sent ahead of the second 3361 would
    // already be here.
    EXPECT_TRUE(test::FramesWithCode(peer, 3362).empty()) << "no logon before the key";

    ASSERT_TRUE(peer.SendFields({{"Msg", "3624"}, {"EnT", "KEY9"}}));
    // The waiting logon leaves without another rvLogOn, with both passwords encrypted under the
    // key just received.
    ASSERT_TRUE(WaitForCode(peer, 3362));
    PeerFrame login = test::FramesWithCode(peer, 3362)[0];
    EXPECT_EQ(login.Field("Usr"), "TRADER1");
    EXPECT_EQ(login.Field("Pwd"), test::FakeEncryptedPassword("KEY9", "SECRET1"));
    EXPECT_EQ(login.Field("NPw"), test::FakeEncryptedPassword("KEY9", "NEWPASS2"));

    ASSERT_TRUE(peer.SendFields({{"Msg", "3625"}, {"Txt", "ok"}, {"Flg", "000000"}}));
    ASSERT_TRUE(Eventually([] { return API()->Logon.LoggedOn.load(); }));

    // With the key known the record comes back encrypted; handed in again it is
    // sent as it stands.
    logon = test::LogonRecord("TRADER1", "SECRET1");
    ASSERT_EQ(rvLogOn(&logon), 0);
    EXPECT_STREQ(logon.Password, test::FakeEncryptedPassword("KEY9", "SECRET1").c_str());
    ASSERT_EQ(rvLogOn(&logon), 0);
    // One frame from the waiting logon and one from each of the two calls above. A second
    // encryption would give a Pwd different from the first frame's.
    ASSERT_TRUE(WaitForCode(peer, 3362, 3));
    for (const PeerFrame& frame : test::FramesWithCode(peer, 3362)) {
        EXPECT_EQ(frame.Field("Pwd"), test::FakeEncryptedPassword("KEY9", "SECRET1"));
    }

    link_.reset();
    ASSERT_EQ(rvLogOff(), 0);
    ASSERT_TRUE(WaitForCode(peer, 3363));
    // Read after the logoff, so that what is logged while the session ends is searched too.
    const std::string logs = AllLogs();
    for (const char* secret : {"SECRET1", "NEWPASS2", "KEY9"}) {
        const std::size_t at = logs.find(secret);
        // The message shows up to 300 characters before the hit and 400 in all: a hit at 1000
        // prints 700 to 1099, one at 120 starts at 0.
        EXPECT_EQ(at, std::string::npos) << secret << " in a log: " << (at == std::string::npos ? "" : logs.substr(at > 300 ? at - 300 : 0, 400));
    }
}

TEST_F(LogOnTest, QuellorLogonWithoutAKeyInTheReplyUsesTheDefaultKey) {
    OrderHostPeer peer(PeerDialect::FieldList);
    Connect(peer);
    LogonStruct logon = test::LogonRecord("TRADER1", "SECRET1");
    ASSERT_EQ(rvLogOn(&logon), 0);
    ASSERT_TRUE(peer.SendFields({{"Msg", "3624"}}));
    ASSERT_TRUE(WaitForCode(peer, 3362));
    EXPECT_EQ(test::FramesWithCode(peer, 3362)[0].Field("Pwd"), test::FakeEncryptedPassword("ZORQ", "SECRET1"));
    // The peer is a local and dies before TearDown runs, so the link is dropped while its other
    // end still exists.
    link_.reset();
}

TEST_F(LogOnTest, ALogonFileThatCannotBeWrittenStillEndsTheSession) {
    // Set by hand in place of a real logon, as no host is connected here.
    API()->Logon.LoggedOn = true;
    std::filesystem::create_directory(dir_.File("logon.dat"));  // a directory where the file goes
    // The failed write shows in the answer alone: the session is gone all the same, and the next
    // logoff answers 1.
    EXPECT_EQ(rvLogOff(), 99);
    EXPECT_EQ(API(), nullptr);
    EXPECT_EQ(rvLogOff(), 1);
}

}  // namespace
}  // namespace ruvo
