/*
 * Exercises the exported address, rvReady and rvDisconnect calls and checks their result codes
 * against the state they leave in the central object that API() returns. Addresses and the
 * required procedures have to be in place before rvReady can answer 0; only then do both
 * connections exist and the timer run. The tests on ports 1 and 2 look at the created connection
 * objects without needing a peer. The last test instead starts two local peers, stops the timer
 * and steps the links with OnTimer, so that it decides when a connection attempt moves on.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/tick.h"
#include "comms/connection.h"
#include "comms/sslconnection.h"
#include "comms/compression.h"
#include "model/classapi.h"
#include "model/log.h"
#include "model/timer.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/peer.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::Eventually;
using test::EventRecorder;
using test::OrderHostPeer;

class ConnectionExportsTest : public test::LibraryTest {
protected:
    // api_ is taken only after rvInitialise has answered 0, because without a central object API()
    // is null. A failed assertion here also skips the test body, so the tests can use api_
    // unchecked.
    void SetUp() override {
        test::LibraryTest::SetUp();
        ResetCompressionState();
        ASSERT_EQ(rvInitialise('C', RV_INTERFACE_VERSION, "App", "1.0", 0), 0);
        EventRecorder::Instance().Reset();
        api_ = API();
        api_->QuellorMode = false;
        api_->ReadMemoryStatus = nullptr;
    }
    void TearDown() override {
        test::LibraryTest::TearDown();
        ResetCompressionState();
    }
    void Register() { ASSERT_TRUE(EventRecorder::Instance().RegisterAll()); }
    // The two default ports differ so that a mix-up of the links shows: ReadyResults expects "1"
    // on the host connection and "2" on the price connection.
    void Addresses(uint16_t hostPort = 1, uint16_t pricePort = 2) {
        ASSERT_EQ(rvSetHostAddress("127.0.0.1", std::to_string(hostPort).c_str()), 0);
        ASSERT_EQ(rvSetPriceAddress("127.0.0.1", std::to_string(pricePort).c_str()), 0);
    }
    // The timer stopped, so that the test steps the links itself.
    void TakeOverTimer() {
        // rvReady must have answered 0 before this. It has to be repeated after a further rvReady,
        // which switches the timer on again.
        ASSERT_TRUE(api_->Timer->Enabled());
        api_->Timer->SetEnabled(false);
    }
    TClassAPI* api_ = nullptr;
};

// A plain TEST without the fixture, so rvInitialise has not run and the exports must answer 1
// instead of touching a null object.
TEST(ConnectionExports, AnswerOneWithoutTheCentralObject) {
    ASSERT_EQ(API(), nullptr);
    EXPECT_EQ(rvSetHostAddress("h", "1"), 1);
    EXPECT_EQ(rvSetPriceAddress("h", "1"), 1);
    EXPECT_EQ(rvReady(), 1);
    EXPECT_EQ(rvDisconnect(), 1);
}

TEST_F(ConnectionExportsTest, EachNewAddressComesFirstCutTo50) {
    rvEnable(64);
    // Ten characters more than are kept. The port is treated as plain text as well: a port of 60
    // x's is accepted with 0 and stored as 50 of them.
    const std::string longText(60, 'x');
    ASSERT_EQ(rvSetHostAddress("a.example", "100"), 0);
    ASSERT_EQ(rvSetHostAddress(longText.c_str(), longText.c_str()), 0);
    ASSERT_EQ(rvSetPriceAddress("p.example", "200"), 0);
    ASSERT_EQ(api_->Link(psHost).Addresses.Count(), 2);
    TAddressItem item;
    ASSERT_TRUE(api_->Link(psHost).Addresses.Item(0, item));
    EXPECT_EQ(item.Address, std::string(50, 'x'));
    EXPECT_EQ(item.Port, std::string(50, 'x'));
    // The older address has moved from index 0 to index 1, since the newer one was put in front.
    ASSERT_TRUE(api_->Link(psHost).Addresses.Item(1, item));
    EXPECT_EQ(item.Address, "a.example");
    ASSERT_TRUE(api_->Link(psPriceFeed).Addresses.Item(0, item));
    EXPECT_EQ(item.Port, "200");
    const std::string log = TraceLog();
    EXPECT_NE(log.find("rvSetHostAddress : a.example,100"), std::string::npos);
    EXPECT_NE(log.find("rvSetPriceAddress : p.example,200"), std::string::npos);
}

TEST_F(ConnectionExportsTest, ReadyResults) {
    // Without the three required procedures nothing is made.
    Addresses();
    // Both addresses are set here, so the 2 can only come from the missing procedures.
    EXPECT_EQ(rvReady(), 2);
    EXPECT_FALSE(api_->HostConnectionExists());
    EXPECT_FALSE(api_->PriceConnectionExists());
    EXPECT_FALSE(api_->Timer->Enabled());

    Register();
    ASSERT_EQ(rvReady(), 0);
    const auto host = Connection(*api_, psHost);
    const auto price = Connection(*api_, psPriceFeed);
    ASSERT_TRUE(host && price);
    EXPECT_EQ(host->Address(), "127.0.0.1");
    EXPECT_EQ(host->Port(), "1");
    EXPECT_EQ(price->Port(), "2");
    EXPECT_TRUE(host->TimerArmed);
    EXPECT_FALSE(price->TimerArmed);
    EXPECT_EQ(host->ReconnectState, prsCreateInit);
    EXPECT_TRUE(api_->Timer->Enabled());

    // Again: the same connections, re-armed.
    api_->Timer->SetEnabled(false);
    // Timer and flag are cleared by hand, so that the armed state checked below must come from the
    // second rvReady.
    host->TimerArmed = false;
    ASSERT_EQ(rvReady(), 0);
    EXPECT_EQ(Connection(*api_, psHost), host);
    EXPECT_EQ(Connection(*api_, psPriceFeed), price);
    EXPECT_TRUE(host->TimerArmed);

    ASSERT_EQ(rvDisconnect(), 0);
    // The local pointers still hold both connections, so these checks show that the central object
    // let go of them, not that the objects are gone.
    EXPECT_FALSE(api_->HostConnectionExists());
    EXPECT_FALSE(api_->PriceConnectionExists());
    EXPECT_EQ(api_->Link(psHost).Addresses.Count(), 0);
    EXPECT_EQ(api_->Link(psPriceFeed).Addresses.Count(), 0);
    EXPECT_FALSE(api_->Timer->Enabled());
    // No addresses left: nothing to connect to.
    EXPECT_EQ(rvReady(), 99);
    EXPECT_FALSE(api_->HostConnectionExists());
}

TEST_F(ConnectionExportsTest, AMissingPriceAddressKeepsTheHostConnectionAndTheTimerOff) {
    Register();
    ASSERT_EQ(rvSetHostAddress("127.0.0.1", "1"), 0);
    // The host connection is made before the missing price address is noticed, and it stays. The
    // next rvReady reuses it and adds only the price side.
    EXPECT_EQ(rvReady(), 99);
    const auto host = Connection(*api_, psHost);
    EXPECT_TRUE(host);
    EXPECT_FALSE(api_->PriceConnectionExists());
    EXPECT_FALSE(api_->Timer->Enabled());
    ASSERT_EQ(rvSetPriceAddress("127.0.0.1", "2"), 0);
    EXPECT_EQ(rvReady(), 0);
    EXPECT_EQ(Connection(*api_, psHost), host);
    EXPECT_TRUE(api_->PriceConnectionExists());
}

TEST_F(ConnectionExportsTest, AVersionMismatchAnswers13) {
    // SetUp has already initialised with the right version. This second call leaves the mismatch
    // on record, and rvReady repeats the 13 although procedures and addresses are present. API()
    // is asked again below instead of relying on the pointer from SetUp.
    ASSERT_EQ(rvInitialise('C', "v0.0.0", "App", "1.0", 0), 13);
    Register();
    Addresses();
    EXPECT_EQ(rvReady(), 13);
    EXPECT_FALSE(API()->HostConnectionExists());
}

// With TLS on, the host link is the TLS one with its certificate name; the price link stays plain.
TEST_F(ConnectionExportsTest, WithTlsOnTheHostLinkIsATlsConnection) {
    Register();
    Addresses();
    ASSERT_EQ(rvSetSSL('Y'), 0);
    ASSERT_EQ(rvSetSSLCertificateName("host-ca.pem"), 0);
    EXPECT_EQ(rvReady(), 0);
    // The cast gives null for a plain connection, so it checks the type of the link as well as its
    // existence.
    const auto host = std::dynamic_pointer_cast<TSSLConnection>(Connection(*api_, psHost));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->CertName(), "host-ca.pem");
    EXPECT_EQ(std::dynamic_pointer_cast<TSSLConnection>(Connection(*api_, psPriceFeed)), nullptr);
    EXPECT_TRUE(api_->PriceConnectionExists());
    EXPECT_TRUE(api_->Timer->Enabled());
}

TEST_F(ConnectionExportsTest, TheLastAddressIsTriedFirstAndASecondReadyKeepsTheLinkUp) {
    OrderHostPeer first, last;
    Register();
    ASSERT_EQ(rvSetHostAddress("127.0.0.1", std::to_string(first.Port()).c_str()), 0);
    ASSERT_EQ(rvSetHostAddress("127.0.0.1", std::to_string(last.Port()).c_str()), 0);
    ASSERT_EQ(rvSetPriceAddress("127.0.0.1", "1"), 0);
    ASSERT_EQ(rvReady(), 0);
    TakeOverTimer();
    std::shared_ptr<TConnection> host = Connection(*api_, psHost);
    for (int i = 0; i < 3; ++i) OnTimer(*api_);
    // The session flag may change after the last step has returned, so it is polled instead of
    // read once.
    ASSERT_TRUE(Eventually([&] { return host->SessionConnected.load(); }));
    ASSERT_TRUE(last.WaitForConnections(1));
    EXPECT_EQ(first.Connections(), 0);

    ASSERT_EQ(rvReady(), 0);
    TakeOverTimer();
    for (int i = 0; i < 3; ++i) OnTimer(*api_);
    EXPECT_EQ(Connection(*api_, psHost), host);
    EXPECT_TRUE(host->SessionConnected);
    EXPECT_TRUE(last.Connected());
    // Still one accepted connection: the link was kept, not closed and opened again.
    EXPECT_EQ(last.Connections(), 1);

    // No logon took place, so the flag is set by hand to show that rvDisconnect clears it.
    api_->Logon.LoggedOn = true;
    // The test's own reference goes first; otherwise it would keep the connection object alive
    // beyond rvDisconnect while the peer waits for the close.
    host.reset();
    ASSERT_EQ(rvDisconnect(), 0);
    EXPECT_FALSE(api_->Logon.LoggedOn);
    EXPECT_TRUE(last.WaitForDisconnect());
}

}  // namespace
}  // namespace ruvo
