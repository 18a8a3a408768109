// Subscription counts, the queued requests they make and the subscribed lists; the
// requests themselves reach a test price server in tests/comms/subscriptions_link_test.
#include "model/subscriptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comms/subscription_messages.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/refdata.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

class SubscriptionsTest : public test::RepositoryTest {
protected:
    void SetUp() override {
        test::RepositoryTest::SetUp();
        commodity_ = std::make_shared<TCommodity>();
        commodity_->Name = "FGBL";
        commodity_->SetExchangeName("Eurex");
        Api().CommodityQ->Add(commodity_);
        subs_ = Api().Subscriptions.get();
    }

    std::shared_ptr<TContractItem> Contract(const std::string& date) {
        auto contract = std::make_shared<TContractItem>();
        contract->SetCommodity(commodity_);
        contract->SetContractDate(date);
        Api().ContractQ->Add(contract);
        return contract;
    }

    std::vector<std::string> PriceDates() const {
        std::vector<std::string> dates;
        for (const auto& contract : subs_->PriceSubscribed()) dates.push_back(contract->ContractDate());
        return dates;
    }

    std::shared_ptr<TCommodity> commodity_;
    TSubscriptions* subs_ = nullptr;
};

TEST_F(SubscriptionsTest, OnlyTheFirstSubscribeAndTheLastUnsubscribeQueueARequest) {
    const auto contract = Contract("DEC25");
    subs_->SubscribePrice(contract);
    subs_->SubscribePrice(contract);
    EXPECT_EQ(contract->PriceSubscriptionCount, 2);
    EXPECT_EQ(subs_->PricePendingCount(), 1u);
    contract->SetPrice(0, 5, 97.5);

    subs_->UnsubscribePrice(contract);
    EXPECT_EQ(subs_->PricePendingCount(), 1u);
    EXPECT_TRUE(contract->HasPriceSlots());
    EXPECT_EQ(PriceDates(), std::vector<std::string>{"DEC25"});

    subs_->UnsubscribePrice(contract);
    EXPECT_EQ(contract->PriceSubscriptionCount, 0);
    EXPECT_EQ(subs_->PricePendingCount(), 2u);
    EXPECT_FALSE(contract->HasPriceSlots());  // freed at the last one
    EXPECT_TRUE(PriceDates().empty());

    // Nothing left to take off.
    subs_->UnsubscribePrice(contract);
    EXPECT_EQ(contract->PriceSubscriptionCount, 0);
    EXPECT_EQ(subs_->PricePendingCount(), 2u);
    // None of them sets the flag: they wait for the price link's handshake reply.
    EXPECT_FALSE(subs_->PricePendingFlag);
}

TEST_F(SubscriptionsTest, ResubscribingQueuesEveryContractAgainWithItsCountKept) {
    const auto a = Contract("MAR26"), b = Contract("JUN26"), c = Contract("SEP26");
    subs_->SubscribePrice(a);
    subs_->SubscribePrice(b);
    subs_->SubscribePrice(b);
    subs_->SubscribePrice(c);
    subs_->SubscribePrice(a);  // not moved: only a first subscription moves it
    EXPECT_EQ(PriceDates(), (std::vector<std::string>{"MAR26", "JUN26", "SEP26"}));
    const std::size_t before = subs_->PricePendingCount();

    subs_->ResubscribeAll();
    EXPECT_EQ(subs_->PricePendingCount(), before + 3);
    EXPECT_EQ(a->PriceSubscriptionCount, 2);
    EXPECT_EQ(b->PriceSubscriptionCount, 2);
    EXPECT_EQ(c->PriceSubscriptionCount, 1);
    // Queued from the last to the first, each moving to the end.
    EXPECT_EQ(PriceDates(), (std::vector<std::string>{"SEP26", "JUN26", "MAR26"}));
    EXPECT_TRUE(subs_->PricePendingFlag);
}

TEST_F(SubscriptionsTest, UnsubscribeToAllTakesOneOffEachAndQueuesNothing) {
    const auto once = Contract("MAR26"), twice = Contract("JUN26");
    subs_->SubscribePrice(once);
    subs_->SubscribePrice(twice);
    subs_->SubscribePrice(twice);
    once->SetPrice(0, 1, 1.0);
    const std::size_t before = subs_->PricePendingCount();

    subs_->UnsubscribeToAll();
    EXPECT_EQ(once->PriceSubscriptionCount, 0);
    EXPECT_FALSE(once->HasPriceSlots());
    EXPECT_EQ(twice->PriceSubscriptionCount, 1);
    EXPECT_EQ(PriceDates(), std::vector<std::string>{"JUN26"});
    EXPECT_EQ(subs_->PricePendingCount(), before);
    EXPECT_TRUE(subs_->PricePendingFlag);
}

TEST_F(SubscriptionsTest, ACommodityTwiceQueuesOneMarketRequest) {
    EXPECT_TRUE(subs_->SubscribeMarket("Eurex", "FGBL", ""));
    EXPECT_TRUE(subs_->SubscribeMarket("Eurex", "FGBL", ""));
    EXPECT_EQ(commodity_->MarketSubscriptionCount, 2);
    EXPECT_EQ(subs_->MarketPendingCount(), 1u);
    EXPECT_TRUE(subs_->MarketPendingFlag);
    EXPECT_FALSE(subs_->SubscribeMarket("Eurex", "NONE", ""));
    EXPECT_FALSE(subs_->SubscribeMarket("Eurex", "FGBL", "NONE"));
    EXPECT_EQ(subs_->MarketPendingCount(), 1u);

    subs_->MarketPendingFlag = false;
    subs_->UnsubscribeMarket(commodity_);
    subs_->UnsubscribeMarket(commodity_);
    subs_->UnsubscribeMarket(commodity_);
    EXPECT_EQ(commodity_->MarketSubscriptionCount, 0);
    EXPECT_EQ(subs_->MarketPendingCount(), 2u);
    EXPECT_FALSE(subs_->MarketPendingFlag);  // an unsubscribe waits for the handshake reply
    EXPECT_TRUE(subs_->MarketSubscribed().empty());
}

// A contract's market count is its own beside its commodity's, through every
// operation, and each subscribed item is requested again after a reconnection.
TEST_F(SubscriptionsTest, MarketCountsDoNotDriftWithTheCommodityAlsoSubscribed) {
    const auto contract = Contract("DEC25");
    subs_->SubscribeMarket(commodity_);
    subs_->SubscribeMarket(commodity_);
    subs_->SubscribeMarket(contract);
    EXPECT_EQ(contract->OwnMarketSubscriptionCount, 1);
    EXPECT_EQ(contract->MarketSubscriptionCount(), 3);
    EXPECT_EQ(subs_->MarketPendingCount(), 2u);  // the commodity, then the contract
    EXPECT_EQ(subs_->MarketSubscribed().size(), 2u);

    subs_->SubscribeMarket(contract);
    EXPECT_EQ(subs_->MarketPendingCount(), 2u);
    for (int i = 0; i < 3; ++i) {
        subs_->MarketResubscribeAll();
        EXPECT_EQ(contract->OwnMarketSubscriptionCount, 2);
        EXPECT_EQ(commodity_->MarketSubscriptionCount, 2);
        EXPECT_EQ(subs_->MarketPendingCount(), 4u + 2u * static_cast<std::size_t>(i));
    }

    subs_->MarketUnsubscribeToAll();
    EXPECT_EQ(contract->OwnMarketSubscriptionCount, 1);
    EXPECT_EQ(commodity_->MarketSubscriptionCount, 1);
    EXPECT_EQ(subs_->MarketSubscribed().size(), 2u);

    // The contract's own subscription ends while the commodity's goes on: its depth
    // still comes, so its slots stay.
    contract->SetPrice(30, 4, 97.0);
    const std::size_t before = subs_->MarketPendingCount();
    subs_->UnsubscribeMarket(contract);
    EXPECT_EQ(contract->OwnMarketSubscriptionCount, 0);
    EXPECT_EQ(contract->MarketSubscriptionCount(), 1);
    EXPECT_EQ(subs_->MarketPendingCount(), before + 1);
    EXPECT_TRUE(contract->HasPriceSlots());
    subs_->UnsubscribeMarket(contract);  // nothing left of its own
    EXPECT_EQ(contract->OwnMarketSubscriptionCount, 0);
    EXPECT_EQ(subs_->MarketPendingCount(), before + 1);

    subs_->MarketUnsubscribeToAll();
    EXPECT_EQ(commodity_->MarketSubscriptionCount, 0);
    EXPECT_TRUE(subs_->MarketSubscribed().empty());
}

TEST_F(SubscriptionsTest, TheLastMarketSubscriptionOfAContractFreesItsSlots) {
    const auto contract = Contract("DEC25");
    EXPECT_TRUE(subs_->SubscribeMarket("Eurex", "FGBL", "DEC25"));
    contract->SetPrice(30, 4, 97.0);
    subs_->UnsubscribeMarket(contract);
    EXPECT_FALSE(contract->HasPriceSlots());
    EXPECT_EQ(subs_->MarketPendingCount(), 2u);
}

TEST_F(SubscriptionsTest, BroadcastRequestsAreQueuedEachTime) {
    const auto exchange = Api().ExchangeQ->FindOrAdd("Eurex");
    TExchangeQ::SubscribeBroadcast(exchange);
    TExchangeQ::SubscribeBroadcast(exchange);
    TExchangeQ::UnsubscribeBroadcast(exchange);
    EXPECT_EQ(subs_->PricePendingCount(), 3u);
    EXPECT_FALSE(subs_->PricePendingFlag);
}

// Exports, the price link's thread and the tick at once; the counts come out even.
TEST_F(SubscriptionsTest, CountsHoldUnderThreadsAtOnce) {
    std::vector<std::shared_ptr<TContractItem>> contracts;
    for (int i = 0; i < 4; ++i) contracts.push_back(Contract('C' + std::to_string(i)));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const auto& contract = contracts[static_cast<std::size_t>((t + round) % 4)];
                subs_->SubscribePrice(contract);
                subs_->SubscribeMarket(contract);
                contract->SetPrice(0, round, round);
                subs_->UnsubscribeMarket(contract);
                subs_->UnsubscribePrice(contract);
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 200; ++round) {
            subs_->ResubscribeAll();
            subs_->MarketResubscribeAll();
            subs_->AgeSubscribedPrices();
            SendPriceRequests(*subs_);  // no price link: nothing goes
        }
    });
    for (auto& thread : threads) thread.join();
    for (const auto& contract : contracts) {
        EXPECT_EQ(contract->PriceSubscriptionCount, 0);
        EXPECT_EQ(contract->OwnMarketSubscriptionCount, 0);
    }
    EXPECT_TRUE(subs_->PriceSubscribed().empty());
    EXPECT_TRUE(subs_->MarketSubscribed().empty());
}

// The tick ages the prices of the price-subscribed contracts only, and only once
// the download is over; a change mark that runs out raises a price event.
}  // namespace
}  // namespace ruvo
