// Subscriptions on a live price link: a test price server on 127.0.0.1 receives the
// queued requests, the tick is stepped by hand against a test clock, and the
// server's handshake replies release what waits for them.
#include "engine/tick.h"
#include "model/subscriptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/library.h"
#include "comms/compression.h"
#include "comms/connection.h"
#include "comms/subscription_messages.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/log.h"
#include "model/refdata.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "ruvoapi.h"
#include "support/peer.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::Eventually;
using test::FramesWithCode;
using test::PeerFrame;

// 2024-03-05 07:08:09 UTC.
constexpr int64_t kStartUtc = 1'709'622'489'000;

class SubscriptionsLinkTest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        ResetCompressionState();
        clock_.SetUtc(kStartUtc);
        platform::SetClock(&clock_);
        platform::SetRandom(&random_);
        ASSERT_EQ(rvInitialise('C', RV_INTERFACE_VERSION, "App", "1.0", 0), 0);
        api_ = API();
        api_->QuellorMode = false;
        api_->ReadMemoryStatus = nullptr;
        api_->Logon.LoggedOn = true;
        api_->Bandwidth.BandwidthReportPeriod = 0;
        commodity_ = std::make_shared<TCommodity>();
        commodity_->Name = "FGBL";
        commodity_->SetExchangeName("Eurex");
        api_->CommodityQ->Add(commodity_);
        subs_ = api_->Subscriptions.get();
    }
    void TearDown() override {
        test::LibraryTest::TearDown();
        platform::SetClock(nullptr);
        platform::SetRandom(nullptr);
        ResetCompressionState();
    }

    std::shared_ptr<TContractItem> Contract(const std::string& date) {
        auto contract = std::make_shared<TContractItem>();
        contract->SetCommodity(commodity_);
        contract->SetContractDate(date);
        api_->ContractQ->Add(contract);
        return contract;
    }

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            clock_.Advance(1000);
            OnTimer(*api_);
        }
    }

    // The price link as rvReady and the download's end leave it, connected to the peer.
    void ConnectPriceLink() {
        api_->Link(psPriceFeed).Addresses.AddAddress("127.0.0.1", std::to_string(peer_.Port()));
        link_ = std::make_shared<TConnection>(psPriceFeed);
        link_->TimerArmed = true;
        api_->SetConnection(psPriceFeed, link_);
        Tick(3);
        ASSERT_TRUE(Eventually([&] { return link_->SessionConnected.load(); }));
        ASSERT_TRUE(Eventually([&] { return !FramesWithCode(peer_, 201).empty(); }));
        // The session start queues the resubscriptions after its logon frame: wait until
        // it has set both flags, so that it cannot act after the test has begun.
        ASSERT_TRUE(Eventually([&] { return subs_->PricePendingFlag && subs_->MarketPendingFlag; }));
    }

    // The server's handshake reply, applied on the link's thread.
    void HandshakeReply() {
        subs_->PricePendingFlag = false;
        subs_->MarketPendingFlag = false;
        ASSERT_TRUE(peer_.SendClassic(67, {{"LogonID", "1"}}));
        ASSERT_TRUE(Eventually([&] { return subs_->PricePendingFlag && subs_->MarketPendingFlag; }));
    }

    // Everything sent before this is at the peer: a snapshot request goes out at once,
    // behind whatever the ticks sent.
    void Sync(const std::shared_ptr<TContractItem>& marker) {
        const std::size_t before = FramesWithCode(peer_, 204).size();
        RequestSnapshot(*marker);
        ASSERT_TRUE(Eventually([&] { return FramesWithCode(peer_, 204).size() > before; }));
    }

    // "code date" of every request frame after the n-th price-server logon.
    std::vector<std::string> Requests(std::size_t afterLogon = 1) {
        std::vector<std::string> out;
        std::size_t logons = 0;
        for (const PeerFrame& frame : peer_.Frames()) {
            const int code = frame.Code();
            if (code == 201) ++logons;
            if (logons < afterLogon || code == 201 || code == 66 || code == 204) continue;
            out.push_back(std::to_string(code) + " " + peer_.Read(frame, code == 206 || code == 207 ? "Exchange"
                                                                                                     : "ContractDate"));
        }
        return out;
    }

    platform::ManualClock clock_;  // read by the socket threads too
    test::FixedRandom random_;
    test::PriceServerPeer peer_;
    TClassAPI* api_ = nullptr;
    TSubscriptions* subs_ = nullptr;
    std::shared_ptr<TCommodity> commodity_;
    std::shared_ptr<TConnection> link_;
};

TEST_F(SubscriptionsLinkTest, TwoSubscribesThenTwoUnsubscribesSendOneRequestEach) {
    ConnectPriceLink();
    const auto contract = Contract("DEC25");
    const auto marker = Contract("MARKER");
    subs_->SubscribePrice(contract);
    subs_->SubscribePrice(contract);
    subs_->UnsubscribePrice(contract);
    subs_->UnsubscribePrice(contract);
    HandshakeReply();
    Tick();
    Sync(marker);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"202 DEC25", "203 DEC25"}));
    const auto subscribes = FramesWithCode(peer_, 202);
    ASSERT_EQ(subscribes.size(), 1u);
    EXPECT_TRUE(peer_.MatchesLayout(subscribes[0]));
    EXPECT_EQ(peer_.Read(subscribes[0], "Exchange"), "Eurex");
    EXPECT_EQ(peer_.Read(subscribes[0], "Commodity"), "FGBL");
    EXPECT_EQ(subs_->PricePendingCount(), 0u);
    EXPECT_FALSE(subs_->PricePendingFlag);
}

// Depth subscriptions go at the next tick; prices, broadcasts and every unsubscribe
// wait for the first tick after the next handshake reply.
TEST_F(SubscriptionsLinkTest, RequestsGoOutAtTheirTicks) {
    ConnectPriceLink();
    const auto first = Contract("MAR26"), prices = Contract("JUN26"), depth = Contract("SEP26");
    const auto marker = Contract("MARKER");
    // The session start left the flag set: the first subscription goes at once.
    subs_->SubscribePrice(first);
    Tick();
    Sync(marker);
    ASSERT_EQ(Requests(), std::vector<std::string>{"202 MAR26"});

    subs_->SubscribePrice(prices);
    TExchangeQ::SubscribeBroadcast(api_->ExchangeQ->FindOrAdd("Eurex"));
    subs_->SubscribeMarket(depth);
    Tick();
    Sync(marker);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"202 MAR26", "210 SEP26"}));

    subs_->UnsubscribeMarket(depth);
    Tick(3);
    Sync(marker);
    EXPECT_EQ(Requests().size(), 2u);

    HandshakeReply();
    Tick();
    Sync(marker);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"202 MAR26", "210 SEP26", "202 JUN26", "206 Eurex",
                                                    "211 SEP26"}));
}

TEST_F(SubscriptionsLinkTest, NothingGoesWhileTheLinkIsDownOrTheDownloadRuns) {
    const auto contract = Contract("DEC25");
    subs_->SubscribePrice(contract);
    subs_->PricePendingFlag = true;
    Tick(2);  // no price link
    EXPECT_EQ(subs_->PricePendingCount(), 1u);
    api_->Logon.InitialDownload = true;
    ConnectPriceLink();
    Tick(2);
    EXPECT_EQ(subs_->PricePendingCount(), 2u);  // the session start queued it again
    api_->Logon.InitialDownload = false;
    Tick();
    Sync(Contract("MARKER"));
    EXPECT_EQ(Requests(), (std::vector<std::string>{"202 DEC25", "202 DEC25"}));
}

TEST_F(SubscriptionsLinkTest, AReconnectionRequestsEverySubscriptionLastToFirst) {
    ConnectPriceLink();
    const auto a = Contract("MAR26"), b = Contract("JUN26"), c = Contract("SEP26");
    const auto marker = Contract("MARKER");
    subs_->SubscribePrice(a);
    subs_->SubscribePrice(b);
    subs_->SubscribePrice(b);
    subs_->SubscribePrice(c);
    subs_->SubscribeMarket(a);
    subs_->SubscribeMarket(commodity_);
    Tick();
    Sync(marker);
    ASSERT_EQ(Requests(), (std::vector<std::string>{"202 MAR26", "202 JUN26", "202 SEP26", "210 MAR26", "210 "}));

    peer_.Drop();
    ASSERT_TRUE(Eventually([&] { return !link_->SessionConnected; }));
    for (int i = 0; i < 60 && !(link_->SessionConnected && peer_.Connections() == 2); ++i) {
        Tick();
        Eventually([&] { return link_->SessionConnected && peer_.Connections() == 2; }, 100);
    }
    ASSERT_TRUE(link_->SessionConnected);
    ASSERT_TRUE(Eventually([&] { return FramesWithCode(peer_, 201).size() == 2; }));
    // The new session queues its resubscriptions after its logon frame, maybe after a
    // tick of the loop above has run: tick until they are out (a tick without anything
    // queued sends nothing).
    for (int i = 0; i < 50 && Requests(2).size() < 5; ++i) {
        Tick();
        Sync(marker);
    }
    EXPECT_EQ(Requests(2), (std::vector<std::string>{"202 SEP26", "202 JUN26", "202 MAR26", "210 ", "210 MAR26"}));
    EXPECT_EQ(b->PriceSubscriptionCount, 2);
    EXPECT_EQ(a->OwnMarketSubscriptionCount, 1);
    EXPECT_EQ(commodity_->MarketSubscriptionCount, 1);
}

TEST_F(SubscriptionsLinkTest, DisconnectTakesOneSubscriptionOffEach) {
    const auto twice = Contract("DEC25"), once = Contract("MAR26");
    subs_->SubscribePrice(twice);
    subs_->SubscribePrice(twice);
    subs_->SubscribePrice(once);
    subs_->SubscribeMarket(commodity_);
    EXPECT_EQ(rvDisconnect(), 0);
    EXPECT_EQ(twice->PriceSubscriptionCount, 1);
    EXPECT_EQ(once->PriceSubscriptionCount, 0);
    EXPECT_EQ(commodity_->MarketSubscriptionCount, 0);
    ASSERT_EQ(subs_->PriceSubscribed().size(), 1u);
    EXPECT_EQ(subs_->PriceSubscribed()[0], twice);
    EXPECT_TRUE(subs_->MarketSubscribed().empty());
    EXPECT_NE(TraceLog().find("Removing Eurex\\FGBL\\MAR26"), std::string::npos);
}

// The bandwidth report goes to the host on every period-th tick.
TEST_F(SubscriptionsLinkTest, TheBandwidthReportGoesToTheHostOnSchedule) {
    test::OrderHostPeer host;
    api_->Link(psHost).Addresses.AddAddress("127.0.0.1", std::to_string(host.Port()));
    const auto link = std::make_shared<TConnection>(psHost);
    link->TimerArmed = true;
    api_->SetConnection(psHost, link);
    api_->Logon.LogonUserName.Set("TRADER");
    Tick(3);
    ASSERT_TRUE(Eventually([&] { return link->SessionConnected.load(); }));
    api_->Bandwidth.BandwidthReportPeriod = 4;
    api_->Bandwidth.BandwidthTickCount = 0;
    Tick(8);
    ASSERT_TRUE(Eventually([&] { return FramesWithCode(host, 89).size() == 2; }));
    const PeerFrame report = FramesWithCode(host, 89)[1];
    EXPECT_TRUE(host.MatchesLayout(report));
    EXPECT_EQ(host.Read(report, "UserName"), "TRADER");
    EXPECT_EQ(host.Read(report, "PeakA"), "0");
    EXPECT_EQ(host.Read(report, "AverageA"), "0");
}

}  // namespace
}  // namespace ruvo
