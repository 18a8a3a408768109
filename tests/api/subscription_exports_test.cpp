// The subscription, snapshot and broadcast exports on a library that has downloaded
// the reference-data set, with its price link connected to a test price server. The
// tick is stepped by hand against a test clock; the server answers no handshake by
// itself, so the test's own replies decide when the queued requests may go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/tick.h"
#include "comms/connection.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/log.h"
#include "model/refdata.h"
#include "model/snapshots.h"
#include "model/subscriptions.h"
#include "platform/clock.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/host_download.h"
#include "support/peer.h"
#include "support/price_fixture.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::ContractName;
using test::Eventually;
using test::FramesWithCode;
using test::PeerFrame;

const ContractName kDec{"Eurex", "FGBL", "DEC25"};
const ContractName kMar{"Eurex", "FGBL", "MAR26"};
constexpr auto kDeadline = std::chrono::seconds(10);

class SubscriptionExportsTest : public test::DownloadedTest {
protected:
    void SetUp() override {
        platform::SetClock(&clock_);
        test::DownloadedTest::SetUp();
        price_.OnFrame([this](test::TestPeer& peer, const PeerFrame& frame) { Serve(peer, frame); });
        LogOnAndDownload(test::PeerDialect::Classic);
        api_ = API();
        subs_ = api_->Subscriptions.get();
    }
    void TearDown() override {
        test::DownloadedTest::TearDown();
        platform::SetClock(nullptr);
    }

    // The price server: a snapshot request is answered with a price array when asked to.
    void Serve(test::TestPeer& peer, const PeerFrame& frame) {
        if (frame.Code() != 204 || !answerSnapshots_) return;
        const ContractName contract{peer.Read(frame, "Exchange"), peer.Read(frame, "Commodity"),
                                    peer.Read(frame, "ContractDate")};
        peer.SendBody(test::PriceFeed::PriceArrayBody(contract, 0));
    }

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            clock_.Advance(1000);
            OnTimer(*api_);
        }
    }

    // The link the download armed, brought up to the test price server; the flags its
    // session start set are cleared, so that only handshake replies set them again.
    void ConnectPriceLink() {
        ASSERT_EQ(rvSetPriceAddress("127.0.0.1", std::to_string(price_.Port()).c_str()), 0);
        const std::shared_ptr<TConnection> link = Connection(*api_, psPriceFeed);
        ASSERT_TRUE(link);
        for (int i = 0; i < 30 && !link->SessionConnected; ++i) {
            Tick();
            Eventually([&] { return link->SessionConnected.load(); }, 200);
        }
        ASSERT_TRUE(link->SessionConnected);
        ASSERT_TRUE(Eventually([&] { return !FramesWithCode(price_, 201).empty(); }));
        // The session start queues the resubscriptions after its logon frame: wait until
        // it has set both flags, so that it cannot act after the test has begun.
        ASSERT_TRUE(Eventually([&] { return subs_->PricePendingFlag && subs_->MarketPendingFlag; }));
        subs_->PricePendingFlag = false;
        subs_->MarketPendingFlag = false;
    }

    void HandshakeReply() {
        subs_->PricePendingFlag = false;
        subs_->MarketPendingFlag = false;
        ASSERT_TRUE(price_.SendClassic(67, {{"LogonID", "1"}}));
        ASSERT_TRUE(Eventually([&] { return subs_->PricePendingFlag && subs_->MarketPendingFlag; }));
    }

    // Everything the ticks sent is at the server: a snapshot request goes out at once,
    // behind it.
    void Sync() {
        const std::size_t before = FramesWithCode(price_, 204).size();
        ASSERT_EQ(rvPriceSnapshot("Eurex", "OGBL", "DEC25 C 130", 0), 0);
        ASSERT_TRUE(Eventually([&] { return FramesWithCode(price_, 204).size() > before; }));
    }

    // "code name" of every subscription request the server received.
    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        for (const PeerFrame& frame : price_.Frames()) {
            const int code = frame.Code();
            if (code < 202 || code > 211 || code == 204) continue;
            const bool broadcast = code == 206 || code == 207;
            out.push_back(std::to_string(code) + " " + price_.Read(frame, broadcast ? "Exchange" : "ContractDate"));
        }
        return out;
    }

    std::shared_ptr<TContractItem> Find(const ContractName& c) const {
        return api_->ContractQ->FindContract(c.exchange, c.commodity, c.date);
    }
    std::size_t WaitsOpen() const { return api_->Snapshots->Count(); }
    std::size_t SnapshotRequests() const { return FramesWithCode(price_, 204).size(); }
    bool SendPriceArray(const ContractName& c, int n) {
        return price_.SendBody(test::PriceFeed::PriceArrayBody(c, n));
    }

    platform::ManualClock clock_{test::kClockStartUtc};  // read by the socket threads too
    test::PriceServerPeer price_;
    std::atomic<bool> answerSnapshots_{false};
    TClassAPI* api_ = nullptr;
    TSubscriptions* subs_ = nullptr;
};

// A snapshot in the background, with its result.
std::future<int32_t> SnapshotAsync(const ContractName& c, int32_t wait, std::function<void()> then = {}) {
    return std::async(std::launch::async, [c, wait, then] {
        const int32_t result = rvPriceSnapshot(c.exchange.c_str(), c.commodity.c_str(), c.date.c_str(), wait);
        if (then) then();
        return result;
    });
}

TEST_F(SubscriptionExportsTest, RequestsReachThePriceServerAtTheirTicks) {
    ConnectPriceLink();
    // Depth subscriptions go at the next tick; the others wait for a handshake reply.
    ASSERT_EQ(rvSubscribePrice("Eurex", "FGBL", "DEC25"), 0);
    ASSERT_EQ(rvSubscribeBroadcast("CBOT"), 0);
    ASSERT_EQ(rvSubscribeToMarket("Eurex", "FGBL", "MAR26"), 0);
    ASSERT_EQ(rvSubscribeToMarket("Eurex", "FGBL", ""), 0);
    Tick();
    Sync();
    EXPECT_EQ(Requests(), (std::vector<std::string>{"210 MAR26", "210 "}));
    HandshakeReply();
    Tick();
    Sync();
    EXPECT_EQ(Requests(), (std::vector<std::string>{"210 MAR26", "210 ", "202 DEC25", "206 CBOT"}));

    ASSERT_EQ(rvUnsubscribePrice("Eurex", "FGBL", "DEC25"), 0);
    ASSERT_EQ(rvUnsubscribeBroadcast("CBOT"), 0);
    ASSERT_EQ(rvUnsubscribeToMarket("Eurex", "FGBL", "MAR26"), 0);
    ASSERT_EQ(rvUnsubscribeToMarket("Eurex", "FGBL", ""), 0);
    // The market list was empty at the last sending, which left its flag set: its
    // unsubscriptions go at once, the others wait for the next handshake reply.
    Tick();
    Sync();
    EXPECT_EQ(Requests().size(), 6u);
    HandshakeReply();
    Tick();
    Sync();
    EXPECT_EQ(Requests(), (std::vector<std::string>{"210 MAR26", "210 ", "202 DEC25", "206 CBOT", "211 MAR26",
                                                    "211 ", "203 DEC25", "207 CBOT"}));
    for (const PeerFrame& frame : price_.Frames()) EXPECT_TRUE(price_.MatchesLayout(frame)) << frame.Code();
    EXPECT_EQ(Find(kDec)->PriceSubscriptionCount, 0);
}

TEST_F(SubscriptionExportsTest, PriceSubscriptionsAreCountedAndTraced) {
    TraceAppCalls = true;
    const auto contract = Find(kDec);
    EXPECT_EQ(rvSubscribePrice(" Eurex", "FGBL ", "DEC25"), 0);  // the look-up trims
    EXPECT_EQ(rvSubscribePrice("Eurex", "FGBL", "DEC25"), 0);
    EXPECT_EQ(contract->PriceSubscriptionCount, 2);
    EXPECT_EQ(subs_->PricePendingCount(), 1u);
    EXPECT_EQ(rvUnsubscribePrice("Eurex", "FGBL", "DEC25"), 0);
    EXPECT_EQ(rvUnsubscribePrice("Eurex", "FGBL", "DEC25"), 0);
    EXPECT_EQ(rvUnsubscribePrice("Eurex", "FGBL", "DEC25"), 0);  // already at 0: nothing
    EXPECT_EQ(contract->PriceSubscriptionCount, 0);
    EXPECT_EQ(subs_->PricePendingCount(), 2u);
    EXPECT_TRUE(test::ContainsInOrder(test::WithoutTimeStamps(test::SplitLines(TraceLog())),
                                      {"rvSubscribePrice  Eurex\\FGBL \\DEC25", "rvUnsubscribePrice Eurex\\FGBL\\DEC25"}));
}

// The checks of the three price exports, in their order; a refusal queues nothing.
TEST_F(SubscriptionExportsTest, PriceExportsCheckInTheirOrder) {
    using Export = int32_t (*)(const char*, const char*, const char*);
    const std::vector<std::pair<const char*, Export>> exports = {
        {"rvSubscribePrice", [](const char* e, const char* c, const char* d) { return rvSubscribePrice(e, c, d); }},
        {"rvUnsubscribePrice", [](const char* e, const char* c, const char* d) { return rvUnsubscribePrice(e, c, d); }},
        {"rvPriceSnapshot", [](const char* e, const char* c, const char* d) { return rvPriceSnapshot(e, c, d, 0); }},
    };
    // A strategy code the user may not subscribe to on an exchange of ticket type E
    // (which only the Quellor download says).
    api_->ExchangeQ->Find("Eurex")->TicketType = 'E';
    const auto refused = Find({"Eurex", "FGBL", "DEC25-MAR26"});
    ASSERT_EQ(refused->GetLegField(1, 1), "F");
    refused->SetLegField(1, 1, "BC");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        ContractName contract;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"logged off before the look-up", [&] { api_->Logon.LoggedOn = false; }, {"Eurex", "FGBL", "JUN99"}, 4},
        {"unknown date", [] {}, {"Eurex", "FGBL", "JUN99"}, 22},
        {"unknown commodity", [] {}, {"Eurex", "XX", "DEC25"}, 22},
        {"refused contract", [] {}, {"Eurex", "FGBL", "DEC25-MAR26"}, 48},
        {"refused, but allowed by the host", [&] { api_->Functions.Set(TFunction::EnabledFunction80000, true); },
         {"Eurex", "FGBL", "DEC25-MAR26"}, 0},
        {"empty contract queue before the look-up", [&] { api_->ContractQ->Clear(); }, {"Eurex", "FGBL", "DEC25"}, 10},
    };
    ConnectPriceLink();
    for (const Case& c : cases) {
        const std::size_t pending = subs_->PricePendingCount();
        c.arrange();
        for (const auto& [name, call] : exports) {
            EXPECT_EQ(call(c.contract.exchange.c_str(), c.contract.commodity.c_str(), c.contract.date.c_str()),
                      c.expected)
                << name << ": " << c.what;
        }
        api_->Logon.LoggedOn = true;
        api_->Functions.Set(TFunction::EnabledFunction80000, false);
        if (c.expected != 0) {
            EXPECT_EQ(subs_->PricePendingCount(), pending) << c.what;
            EXPECT_EQ(refused->PriceSubscriptionCount, 0) << c.what;
        }
    }
    ASSERT_TRUE(Eventually([&] { return SnapshotRequests() == 1; }));  // the allowed one only
}

TEST_F(SubscriptionExportsTest, MarketExportsCheckInTheirOrderAndTraceTheUnsubscribeRefusals) {
    struct Case {
        const char* what;
        ContractName names;
        int32_t expected;
        const char* refusal;
    };
    const auto run = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const char *e = c.names.exchange.c_str(), *m = c.names.commodity.c_str(), *d = c.names.date.c_str();
            EXPECT_EQ(rvSubscribeToMarket(e, m, d), c.expected) << c.what;
            EXPECT_EQ(rvUnsubscribeToMarket(e, m, d), c.expected) << c.what;
            const auto lines = test::WithoutTimeStamps(test::SplitLines(TraceLog()));
            EXPECT_EQ(lines.empty() ? "" : lines.back(), c.refusal) << c.what;
        }
    };
    api_->Logon.LoggedOn = false;
    run({{"logged off, price link down", {"LIFFE", "XX", "JUN99"}, 4, "not logged in"}});
    api_->Logon.LoggedOn = true;
    run({{"price link down, bad exchange", {"LIFFE", "XX", "JUN99"}, 36, "no MDS"}});
    ConnectPriceLink();
    run({
        {"bad exchange, bad commodity", {"LIFFE", "XX", "JUN99"}, 32, "bad exchange"},
        {"bad commodity, bad contract", {"Eurex", "XX", "JUN99"}, 23, "bad commodity"},
        {"bad contract", {"Eurex", "FGBL", "JUN99"}, 22, "bad contract"},
        {"exchange names are not trimmed", {"Eurex ", "FGBL", "DEC25"}, 32, "bad exchange"},
    });
    EXPECT_EQ(subs_->MarketPendingCount(), 0u);
    EXPECT_TRUE(subs_->MarketSubscribed().empty());

    // The subscription itself writes none of the refusal lines.
    rvLogOff();
    EXPECT_EQ(rvSubscribeToMarket("Eurex", "FGBL", "DEC25"), 1);
    EXPECT_EQ(rvUnsubscribeToMarket("Eurex", "FGBL", "DEC25"), 1);
    const auto lines = test::WithoutTimeStamps(test::SplitLines(TraceLog()));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "no MDS"), 1);
}

TEST_F(SubscriptionExportsTest, AnEmptyDateSubscribesTheWholeCommodity) {
    ConnectPriceLink();
    TraceAppCalls = true;
    const auto commodity = api_->CommodityQ->FindCommodity("Eurex", "FGBL");
    EXPECT_EQ(rvSubscribeToMarket("Eurex", "FGBL", ""), 0);
    EXPECT_EQ(commodity->MarketSubscriptionCount, 1);
    for (const auto& contract : {Find(kDec), Find(kMar)}) EXPECT_EQ(contract->OwnMarketSubscriptionCount, 0);
    EXPECT_EQ(rvSubscribeToMarket("Eurex", "FGBL", "DEC25"), 0);
    EXPECT_EQ(Find(kDec)->OwnMarketSubscriptionCount, 1);
    EXPECT_EQ(rvUnsubscribeToMarket("Eurex", "FGBL", ""), 0);
    EXPECT_EQ(commodity->MarketSubscriptionCount, 0);
    EXPECT_EQ(Find(kDec)->OwnMarketSubscriptionCount, 1);
    EXPECT_TRUE(test::ContainsInOrder(test::WithoutTimeStamps(test::SplitLines(TraceLog())),
                                      {"Subscribe to market Eurex\\FGBL\\", "Subscribe to market commodity successful",
                                       "Subscribe to market Eurex\\FGBL\\DEC25", "Subscribe to market contract successful",
                                       "Unsubscribe to market Eurex\\FGBL\\",
                                       "Unsubscribe to market commodity successful"}));
}

TEST_F(SubscriptionExportsTest, ABroadcastOfAnUnknownExchangeAddsItWithoutALogon) {
    TraceAppCalls = true;
    api_->Logon.LoggedOn = false;
    EXPECT_FALSE(api_->ExchangeQ->Find("NEWEX"));
    EXPECT_EQ(rvSubscribeBroadcast(" NEWEX "), 0);
    const auto added = api_->ExchangeQ->Find("NEWEX");
    ASSERT_TRUE(added);
    EXPECT_EQ(rvUnsubscribeBroadcast("NEWEX"), 0);
    EXPECT_EQ(api_->ExchangeQ->Find("NEWEX"), added);
    EXPECT_EQ(subs_->PricePendingCount(), 2u);
    EXPECT_TRUE(test::ContainsInOrder(test::WithoutTimeStamps(test::SplitLines(TraceLog())),
                                      {"rvSubscribeBroadcast NEWEX", "rvUnsubscribeBroadcast NEWEX"}));
}

TEST_F(SubscriptionExportsTest, WithoutTheLibraryEveryExportAnswersOne) {
    rvLogOff();
    EXPECT_EQ(rvSubscribePrice("Eurex", "FGBL", "DEC25"), 1);
    EXPECT_EQ(rvUnsubscribePrice("Eurex", "FGBL", "DEC25"), 1);
    EXPECT_EQ(rvPriceSnapshot("Eurex", "FGBL", "DEC25", 1000), 1);
    EXPECT_EQ(rvSubscribeToMarket("Eurex", "FGBL", "DEC25"), 1);
    EXPECT_EQ(rvUnsubscribeToMarket("Eurex", "FGBL", "DEC25"), 1);
    EXPECT_EQ(rvSubscribeBroadcast("Eurex"), 1);
    EXPECT_EQ(rvUnsubscribeBroadcast("Eurex"), 1);
}

// ---- Snapshots ---------------------------------------------------------------------------

TEST_F(SubscriptionExportsTest, ASnapshotWithoutAWaitAnswersAtOnce) {
    ConnectPriceLink();
    EXPECT_EQ(rvPriceSnapshot("Eurex", "FGBL", "DEC25", 0), 0);
    EXPECT_EQ(rvPriceSnapshot("Eurex", "FGBL", "DEC25", -5), 0);
    EXPECT_EQ(WaitsOpen(), 0u);
    ASSERT_TRUE(Eventually([&] { return SnapshotRequests() == 2; }));
    const PeerFrame request = FramesWithCode(price_, 204)[0];
    EXPECT_TRUE(price_.MatchesLayout(request));
    EXPECT_EQ(price_.Read(request, "ContractDate"), "DEC25");
}

// The one real wait of the suite: nothing answers, so it runs out.
TEST_F(SubscriptionExportsTest, ASnapshotThatIsNotAnsweredRunsOutWithEleven) {
    ConnectPriceLink();
    EXPECT_EQ(rvPriceSnapshot("Eurex", "FGBL", "DEC25", 2000), 11);
    EXPECT_EQ(WaitsOpen(), 0u);
    EXPECT_EQ(SnapshotRequests(), 1u);
    // The late answer still updates the prices as usual.
    ASSERT_TRUE(SendPriceArray(kDec, 0));
    ASSERT_TRUE(Eventually([&] { return Find(kDec)->GetPrice(0).Price == test::PriceFeed::BidOf(0); }));
}

TEST_F(SubscriptionExportsTest, TheAnswerEndsTheWaitWithItsPrices) {
    ConnectPriceLink();
    answerSnapshots_ = true;
    EXPECT_EQ(rvPriceSnapshot("Eurex", "FGBL", "DEC25", 60000), 0);
    EXPECT_EQ(Find(kDec)->GetPrice(0).Price, test::PriceFeed::BidOf(0));
    EXPECT_EQ(WaitsOpen(), 0u);
    ASSERT_TRUE(Eventually([] {
        for (const auto& event : test::EventRecorder::Instance().Events()) {
            if (event.id == RV_EVENT_PRICE_UPDATE) return true;
        }
        return false;
    }));
}

// The second wait for the same contract waits for a new price array: the first one's
// answer does not end it.
TEST_F(SubscriptionExportsTest, TwoSnapshotsOfOneContractEachWaitForTheirOwnAnswer) {
    ConnectPriceLink();
    auto first = SnapshotAsync(kDec, 60000);
    ASSERT_TRUE(Eventually([&] { return SnapshotRequests() == 1; }));
    ASSERT_TRUE(SendPriceArray(kDec, 0));
    ASSERT_EQ(first.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(first.get(), 0);

    std::atomic<bool> answered{false}, answeredBeforeReturn{false};
    auto second = SnapshotAsync(kDec, 60000, [&] { answeredBeforeReturn = answered.load(); });
    ASSERT_TRUE(Eventually([&] { return SnapshotRequests() == 2; }));
    EXPECT_EQ(WaitsOpen(), 1u);
    answered = true;
    ASSERT_TRUE(SendPriceArray(kDec, 1));
    ASSERT_EQ(second.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(second.get(), 0);
    EXPECT_TRUE(answeredBeforeReturn);
}

TEST_F(SubscriptionExportsTest, ConcurrentSnapshotsOfTwoContractsEachGetTheirOwnAnswer) {
    ConnectPriceLink();
    auto dec = SnapshotAsync(kDec, 60000);
    auto mar = SnapshotAsync(kMar, 60000);
    ASSERT_TRUE(Eventually([&] { return SnapshotRequests() == 2 && WaitsOpen() == 2; }));
    ASSERT_TRUE(SendPriceArray(kMar, 0));
    ASSERT_EQ(mar.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(mar.get(), 0);
    EXPECT_EQ(WaitsOpen(), 1u);  // the other still waits
    ASSERT_TRUE(SendPriceArray(kDec, 0));
    ASSERT_EQ(dec.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(dec.get(), 0);
}

// A logoff on another thread ends the wait at once; the waiter touches nothing of the
// freed central object (the sanitizer builds check that).
TEST_F(SubscriptionExportsTest, ALogOffDuringTheWaitEndsItWithEleven) {
    ConnectPriceLink();
    auto waiting = SnapshotAsync(kDec, 60000);
    ASSERT_TRUE(Eventually([&] { return SnapshotRequests() == 1 && WaitsOpen() == 1; }));
    EXPECT_EQ(rvLogOff(), 0);
    ASSERT_EQ(waiting.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 11);
    EXPECT_EQ(API(), nullptr);
}

}  // namespace
}  // namespace ruvo
