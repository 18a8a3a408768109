// Counted subscriptions at the price server: prices of a contract, market depth of a
// contract or a whole commodity, and the broadcasts of an exchange. A subscribe or
// unsubscribe only changes a count and, when the count crosses between 0 and 1,
// queues a request; the one-second tick sends the queued requests in order while
// the price link's session is up (comms/subscription_messages.h). After the price
// link comes back, every subscription is queued again.
//
// Threads: the exports, the price link's reading thread (session start, handshake
// reply) and the timer thread (sending, ageing) use it at once. Each list has its
// own lock; an operation that needs two takes the pending list's first. The counts
// change under the same locks, and requests are sent with the pending list locked
// so that they leave in their queued order.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ruvo {

class TCommodity;
class TContractItem;
class TExchange;

// Prices (or the market depth) of one contract; Subscribe: 1 subscribe, 0 unsubscribe.
struct TPriceSub {
    std::shared_ptr<TContractItem> Contract;
    bool Subscribe = true;
};
// The broadcasts of one exchange.
struct TBCastSub {
    std::shared_ptr<TExchange> Exchange;
    bool Subscribe = true;
};
// The market depth of a whole commodity.
struct TMarketSub {
    std::shared_ptr<TCommodity> Commodity;
    bool Subscribe = true;
};

using TPricePendingEntry = std::variant<TPriceSub, TBCastSub>;
using TMarketPendingEntry = std::variant<TPriceSub, TMarketSub>;
using TMarketItem = std::variant<std::shared_ptr<TContractItem>, std::shared_ptr<TCommodity>>;

class TSubscriptions {
public:
    TSubscriptions() = default;
    TSubscriptions(const TSubscriptions&) = delete;
    TSubscriptions& operator=(const TSubscriptions&) = delete;

    // One more price subscription; a request is queued when it is the first, or
    // always with `force` (resubscription), and the contract moves to the end of the
    // subscribed list.
    void SubscribePrice(const std::shared_ptr<TContractItem>& contract, bool force = false);
    // One fewer; at 0 the price slots are freed and an unsubscribe is queued. A
    // contract without a subscription is left alone.
    void UnsubscribePrice(const std::shared_ptr<TContractItem>& contract);

    // A contract's market count is its own: a subscription of its commodity beside
    // it neither hides nor shifts it, so each is requested and renewed on its own.
    void SubscribeMarket(const std::shared_ptr<TContractItem>& contract);
    void SubscribeMarket(const std::shared_ptr<TCommodity>& commodity);
    // By the texts (up to 10, 10 and 50 characters); an empty date names the whole
    // commodity. False when the contract or commodity is not known.
    bool SubscribeMarket(std::string_view exchange, std::string_view commodity, std::string_view contractDate);
    void UnsubscribeMarket(const std::shared_ptr<TContractItem>& contract);
    void UnsubscribeMarket(const std::shared_ptr<TCommodity>& commodity);

    // Broadcast requests are not counted: each call queues one.
    void QueueBroadcast(const std::shared_ptr<TExchange>& exchange, bool subscribe);

    // Hands the queued requests to `send`, oldest first, each removed once sent, with
    // the pending list locked so that they leave in their queued order. Answers
    // whether anything went out; the pending flag is cleared only when there was.
    template <typename Send>
    bool SendPendingPrices(Send&& send) {
        return SendPending(pricePendingLock_, pricePending_, PricePendingFlag, send);
    }
    template <typename Send>
    bool SendPendingMarkets(Send&& send) {
        return SendPending(marketPendingLock_, marketPending_, MarketPendingFlag, send);
    }

    // The price link's session came up: every subscription queued again, counts
    // unchanged, from the last subscribed to the first.
    void ResubscribeAll();
    void MarketResubscribeAll();
    // One subscription off every subscribed item; nothing is queued.
    void UnsubscribeToAll();
    void MarketUnsubscribeToAll();

    // One second of ageing for every price-subscribed contract, with a price event
    // for each whose change marks ran out.
    void AgeSubscribedPrices();

    static std::string GetKey(const TContractItem& contract);

    // Runs `visit` on every price-subscribed contract, most recent last, with the
    // list locked; `visit` must not subscribe or unsubscribe.
    template <typename Visit>
    void ForEachPriceSubscribed(Visit&& visit) const {
        std::lock_guard subscribed(priceSubscribedLock_);
        for (const std::shared_ptr<TContractItem>& contract : priceSubscribed_) visit(*contract);
    }

    // What is held, for the exports and diagnostics.
    std::vector<std::shared_ptr<TContractItem>> PriceSubscribed() const;
    std::vector<TMarketItem> MarketSubscribed() const;
    std::size_t PricePendingCount() const;
    std::size_t MarketPendingCount() const;

    // Set when the pending list goes out at the next tick: by the bulk operations,
    // every handshake reply on the price link and (market) SubscribeMarket.
    std::atomic<bool> PricePendingFlag{false};
    std::atomic<bool> MarketPendingFlag{false};

private:
    template <typename Entry, typename Send>
    static bool SendPending(std::mutex& lock, std::deque<Entry>& pending, std::atomic<bool>& flag, Send& send) {
        std::lock_guard guard(lock);
        const std::size_t count = pending.size();
        for (std::size_t i = 0; i < count; ++i) {
            flag = false;
            std::visit([&](const auto& entry) { send(entry); }, pending.front());
            pending.pop_front();
        }
        return count > 0;
    }

    // Under the pending and subscribed locks: one more, queued when it is the first.
    void SubscribePriceLocked(const std::shared_ptr<TContractItem>& contract, bool force);
    void SubscribeMarketLocked(const TMarketItem& item);
    // A subscribe request queued and the item moved to the end of its subscribed list.
    void QueuePriceLocked(const std::shared_ptr<TContractItem>& contract);
    void QueueMarketLocked(const TMarketItem& item);

    mutable std::mutex pricePendingLock_;
    mutable std::mutex priceSubscribedLock_;
    mutable std::mutex marketPendingLock_;
    mutable std::mutex marketSubscribedLock_;
    std::deque<TPricePendingEntry> pricePending_;                // oldest first
    std::vector<std::shared_ptr<TContractItem>> priceSubscribed_;  // most recent last
    std::deque<TMarketPendingEntry> marketPending_;
    std::vector<TMarketItem> marketSubscribed_;
};

}  // namespace ruvo
