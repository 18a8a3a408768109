/*
 * Checks a freshly built TClassAPI: its starting values, counters, highest id, password and
 * setters, together with the free functions BuildOPKey and CheckAPIState. The test framework
 * builds the fixture anew for each test that uses it, so api_ carries nothing from one test to the
 * next. The CheckAPIState test has no fixture: it points GlobalAPI at its own local object.
 */
#include "model/classapi.h"

#include <gtest/gtest.h>

#include "model/log.h"
#include "model/snapshots.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

class ClassAPITest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        SetTraceDepth(kTraceDepth);
    }
    TClassAPI api_;
};

TEST_F(ClassAPITest, StartsWithTheDocumentedValues) {
    EXPECT_TRUE(api_.VersionMismatch);
    EXPECT_TRUE(api_.QuellorMode);
    EXPECT_TRUE(api_.OMIEnabled);
    EXPECT_TRUE(api_.OrderThrottleEnabled);
    EXPECT_TRUE(api_.Logon.LogonFileMissing);
    EXPECT_FALSE(api_.Logon.LoggedOn);
    EXPECT_EQ(api_.Environment, ' ');
    EXPECT_EQ(api_.EncryptionCode, '\0');
    EXPECT_EQ(api_.Logon.LogonStatusText.Get(), "Logon not yet sent");
    EXPECT_EQ(api_.Logon.LastLogonID, -1);
    EXPECT_EQ(api_.OrderIDs.OrderIDRequestState, -1);
    EXPECT_EQ(api_.ReferenceSequence.Get(), "0");
    EXPECT_EQ(api_.TradeSequence.Get(), "0");
    EXPECT_EQ(api_.Link(psHost).HandShakeTimeout, 20);
    EXPECT_EQ(api_.Link(psPriceFeed).ReconnectPeriod, 10);
    EXPECT_EQ(api_.MemoryWarningLevel, 95);
    EXPECT_EQ(api_.Bandwidth.BandwidthReportPeriod, 300);
    EXPECT_EQ(api_.Bandwidth.BandwidthCountsA.size(), 1u);
    EXPECT_EQ(api_.DefaultEncryptionKey.Get(), "ZORQ");
    EXPECT_TRUE(api_.ContractsReadEvent.IsSet());
    EXPECT_EQ(api_.Snapshots->Count(), 0u);
    EXPECT_EQ(api_.ThrottleMaxOrders, 2);
    EXPECT_EQ(api_.ThrottleMinGap, 5);
}

TEST_F(ClassAPITest, SequencesCountInTheirDirections) {
    // Both counters hand out 0 first. Local ids then go down and message sequences go up, so the
    // two ranges share just that 0.
    EXPECT_EQ(api_.NextLocalMessageID(), 0);
    EXPECT_EQ(api_.NextLocalMessageID(), -1);
    EXPECT_EQ(api_.NextLocalMessageID(), -2);
    EXPECT_EQ(api_.NextMessageSequence(), 0);
    EXPECT_EQ(api_.NextMessageSequence(), 1);
}

TEST_F(ClassAPITest, HighestIdComparesCharacterByCharacter) {
    struct Step {
        const char* offered;
        const char* stored;
    };
    // Each row builds on the id the one before left. "9" beats "10" because '9' is above '1', so
    // the second "10" is refused. "0" is taken though it is lower, an empty id changes nothing,
    // and "00" beats "0" as the longer text.
    const Step steps[] = {{"10", "10"}, {"9", "9"}, {"10", "9"}, {"0", "0"}, {"", "0"}, {"00", "00"}, {"0", "0"}};
    for (const Step& s : steps) {
        api_.SetHighestID(s.offered);
        EXPECT_EQ(api_.GetHighestID(), s.stored) << "after " << s.offered;
    }
}

TEST_F(ClassAPITest, KeepsTheLogonPasswordWhole) {
    std::string password;
    for (int i = 0; i < 255; ++i) password += static_cast<char>('!' + i % 90);
    api_.SetLogonPassword(password);
    EXPECT_EQ(api_.GetLogonPassword(), password);
}

TEST_F(ClassAPITest, SettersRecordTheirValuesInTheTraceback) {
    FlushBugBuster = true;
    api_.SetSSL(true);
    api_.SetQuellor(false);
    api_.SetCertName("cert");
    api_.SetMDSToken("secret-token");
    EXPECT_TRUE(api_.SSLEnabled);
    EXPECT_FALSE(api_.QuellorMode);
    EXPECT_EQ(api_.SSLCertificateName.Get(), "cert");
    EXPECT_EQ(api_.MDSToken.Get(), "secret-token");
    FlushDebugFiles();
    const auto lines = test::WithoutTimeStamps(test::SplitLines(ErrorLog()));
    EXPECT_TRUE(test::ContainsInOrder(lines, {"Start: TClassAPI.SetSSL Started", "TClassAPI.SetSSL Value = Y",
                                              "Exit:  TClassAPI.SetSSL Finished", "TClassAPI.SetQuellor Value = N",
                                              "TClassAPI.SetCertName Value = cert"}));
    // The token is kept in its member, but its value must not reach the log.
    EXPECT_EQ(ErrorLog().find("secret-token"), std::string::npos);
}

TEST(BuildOPKey, JoinsWithCommas) {
    EXPECT_EQ(BuildOPKey("ACC1", "FTSE", "202612"), "OP,ACC1,FTSE,202612");
}

TEST(CheckAPIState, AnswersForTheCentralObject) {
    ASSERT_EQ(API(), nullptr);
    EXPECT_EQ(CheckAPIState(), 1);
    TClassAPI api;
    GlobalAPI = &api;
    EXPECT_EQ(CheckAPIState(), 4);
    api.Logon.LoggedOn = true;
    EXPECT_EQ(CheckAPIState(), 0);
    // The pointer is cleared while api still exists; otherwise GlobalAPI would go on pointing at a
    // destroyed local.
    GlobalAPI = nullptr;
}

}  // namespace
}  // namespace ruvo
