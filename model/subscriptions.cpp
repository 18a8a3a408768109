/*
 * Turns changing subscription counts into queued requests, with one pending queue and one
 * subscribed list for prices and another such pair for market depth. A public call rejects null,
 * locks the pending queue and then the subscribed list, changes a count held on the contract or
 * commodity itself, and touches the queue and list only when that count starts or ends. The bulk
 * operations walk a copy of the subscribed list, because their steps reorder or shorten the real
 * one. Entries stay queued until the header's send templates drain them, so calls here return
 * before anything is sent.
 */
#include "model/subscriptions.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <variant>

#include "model/classapi.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/log.h"
#include "model/refdata.h"
#include "platform/numtext.h"

namespace ruvo {
namespace {

// Erasing before appending keeps an item in the list at most once, however often it is queued.
// With [A, B, C], moving A gives [B, C, A]; an item not yet listed is simply appended. Items are
// shared pointers or variants of them, so equality means the same object, not equal names.
template <typename List, typename Item>
void MoveToEnd(List& list, const Item& item) {
    const auto at = std::find(list.begin(), list.end(), item);
    if (at != list.end()) list.erase(at);
    list.push_back(item);
}

// An item that is not in the list leaves it unchanged.
template <typename List, typename Item>
void RemoveFrom(List& list, const Item& item) {
    const auto at = std::find(list.begin(), list.end(), item);
    if (at != list.end()) list.erase(at);
}

std::string TraceText(const TContractItem& contract) {
    return contract.ExchangeName() + "\\" + contract.CommodityName() + "\\" + contract.ContractDate();
}

// A contract's own market count, or a commodity's.
std::atomic<int32_t>& MarketCount(TContractItem& contract) { return contract.OwnMarketSubscriptionCount; }
std::atomic<int32_t>& MarketCount(TCommodity& commodity) { return commodity.MarketSubscriptionCount; }

// Gives two parts where a contract gives three, so a log line shows which kind of item it
// concerns: X\Y for a commodity, X\Y\Z for a contract.
std::string TraceText(const TCommodity& commodity) { return commodity.ExchangeName() + "\\" + commodity.Name; }

// Runs `use` on what a subscribed list holds: a contract, or (market) a contract or
// a commodity.
template <typename Use>
void WithHeld(const std::shared_ptr<TContractItem>& item, Use use) {
    use(*item);
}
// The callable must compile for both held types. The pointer is dereferenced unchecked, which
// relies on null being turned away before an item reaches the list.
template <typename Use>
void WithHeld(const TMarketItem& item, Use use) {
    std::visit([&](const auto& held) { use(*held); }, item);
}

// One subscription off every item of the list, from the last to the first, on the
// count that `countOf` names; an item whose count reaches 0 goes through `gone` and
// leaves the list. An item already at 0 is only traced, under `label`.
template <typename Item, typename CountOf, typename Gone>
void TakeOneOffEach(std::vector<Item>& list, std::string_view label, CountOf countOf, Gone gone) {
    // The copy keeps the walk valid while RemoveFrom shortens the real list, and its shared
    // pointers keep each object alive until the walk ends.
    const std::vector<Item> items = list;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        bool left = false;
        WithHeld(*it, [&](auto& held) {
            std::atomic<int32_t>& count = countOf(held);
            const int32_t value = count;
            if (value < 1) {
                LogLine(std::string(label) + " count = " + platform::FormatInt(value) + " for " + TraceText(held));
                return;
            }
            // A count of 3 becomes 2 and the item stays listed; a count of 1 becomes 0, so `gone`
            // runs and the item is removed below.
            if (--count != 0) return;
            gone(held);
            left = true;
        });
        if (left) RemoveFrom(list, *it);
    }
}

}  // namespace

// ---- Prices ------------------------------------------------------------------------

void TSubscriptions::SubscribePrice(const std::shared_ptr<TContractItem>& contract, bool force) {
    if (!contract) return;
    // Pending first, then subscribed: taking the two in the opposite order elsewhere could
    // deadlock. PricePendingFlag is left as it is here, unlike MarketPendingFlag in
    // SubscribeMarket.
    std::lock_guard pending(pricePendingLock_);
    std::lock_guard subscribed(priceSubscribedLock_);
    SubscribePriceLocked(contract, force);
}

// The count rises even when nothing is queued. Going from 0 to 1 queues a request, 1 to 2 does
// not, and 1 to 2 with `force` does, so each forced call still needs its own unsubscribe.
void TSubscriptions::SubscribePriceLocked(const std::shared_ptr<TContractItem>& contract, bool force) {
    const int32_t count = ++contract->PriceSubscriptionCount;
    if (count != 1 && !force) return;
    QueuePriceLocked(contract);
}

// Leaves the count alone, which lets ResubscribeAll repeat a request without adding a
// subscription. Both price locks must already be held.
void TSubscriptions::QueuePriceLocked(const std::shared_ptr<TContractItem>& contract) {
    pricePending_.push_back(TPriceSub{contract, true});
    MoveToEnd(priceSubscribed_, contract);
}

void TSubscriptions::UnsubscribePrice(const std::shared_ptr<TContractItem>& contract) {
    if (!contract) return;
    std::lock_guard pending(pricePendingLock_);
    std::lock_guard subscribed(priceSubscribedLock_);
    // Stops the count from going below 0; a negative count would make a later first subscribe miss
    // the value 1 and queue nothing.
    if (contract->PriceSubscriptionCount <= 0) return;
    if (--contract->PriceSubscriptionCount != 0) return;
    contract->FreePrices();
    // An earlier subscribe request still waiting in the queue is not cancelled; both go out, in
    // the order they were queued.
    pricePending_.push_back(TPriceSub{contract, false});
    RemoveFrom(priceSubscribed_, contract);
}

void TSubscriptions::QueueBroadcast(const std::shared_ptr<TExchange>& exchange, bool subscribe) {
    if (!exchange) return;
    // One lock is enough, since broadcasts have no subscribed list. They share the queue with
    // price requests, so the order between the two kinds is kept.
    std::lock_guard pending(pricePendingLock_);
    pricePending_.push_back(TBCastSub{exchange, subscribe});
}

void TSubscriptions::ResubscribeAll() {
    {
        // Both locks are held for the whole walk, so no other subscribe or unsubscribe falls
        // between the repeated requests. With [A, B, C] subscribed, C, B and A are queued in that
        // order, and the list itself ends up as [C, B, A].
        std::lock_guard pending(pricePendingLock_);
        std::lock_guard subscribed(priceSubscribedLock_);
        // Each one moves to the end as it is queued: walk a copy.
        const std::vector<std::shared_ptr<TContractItem>> contracts = priceSubscribed_;
        // The counts stay as they are throughout: a reader never sees one dip.
        for (auto it = contracts.rbegin(); it != contracts.rend(); ++it) QueuePriceLocked(*it);
    }
    // Raised only after the requests are in the queue, so the flag does not announce entries that
    // are still to be added.
    PricePendingFlag = true;
}

void TSubscriptions::UnsubscribeToAll() {
    LogLine("Unsubscribetoall");
    {
        std::lock_guard pending(pricePendingLock_);
        std::lock_guard subscribed(priceSubscribedLock_);
        const auto countOf = [](TContractItem& contract) -> std::atomic<int32_t>& {
            return contract.PriceSubscriptionCount;
        };
        // A contract subscribed twice keeps its prices and its place in the list after one call,
        // and needs a second call to be released.
        TakeOneOffEach(priceSubscribed_, "Subscribe", countOf, [](TContractItem& contract) {
            contract.FreePrices();
            LogLine("Removing " + TraceText(contract));
        });
    }
    PricePendingFlag = true;
}

void TSubscriptions::AgeSubscribedPrices() {
    // The list stays locked while AddPriceCallback runs. The mutex is not recursive, so nothing
    // called from there on this thread may subscribe or unsubscribe prices.
    std::lock_guard subscribed(priceSubscribedLock_);
    for (auto it = priceSubscribed_.rbegin(); it != priceSubscribed_.rend(); ++it) {
        if ((*it)->AgePrices()) AddPriceCallback(**it);
    }
}

// ---- Market depth ------------------------------------------------------------------

void TSubscriptions::SubscribeMarketLocked(const TMarketItem& item) {
    // The overload of MarketCount picks the counter by the held type: a contract's own count or
    // the commodity's. Both market locks must be held.
    const int32_t count = std::visit([](const auto& held) { return ++MarketCount(*held); }, item);
    if (count == 1) QueueMarketLocked(item);
}

void TSubscriptions::QueueMarketLocked(const TMarketItem& item) {
    // A contract's depth request uses the same entry type as its price request; only the queue it
    // sits in tells them apart.
    if (const auto* contract = std::get_if<std::shared_ptr<TContractItem>>(&item)) {
        marketPending_.push_back(TPriceSub{*contract, true});
    } else {
        marketPending_.push_back(TMarketSub{std::get<std::shared_ptr<TCommodity>>(item), true});
    }
    MoveToEnd(marketSubscribed_, item);
}

void TSubscriptions::SubscribeMarket(const std::shared_ptr<TContractItem>& contract) {
    if (!contract) return;
    {
        std::lock_guard pending(marketPendingLock_);
        std::lock_guard subscribed(marketSubscribedLock_);
        // The pointer converts to a TMarketItem here, so contracts and commodities share one path
        // and one list.
        SubscribeMarketLocked(contract);
    }
    MarketPendingFlag = true;
}

void TSubscriptions::SubscribeMarket(const std::shared_ptr<TCommodity>& commodity) {
    if (!commodity) return;
    {
        std::lock_guard pending(marketPendingLock_);
        std::lock_guard subscribed(marketSubscribedLock_);
        SubscribeMarketLocked(commodity);
    }
    MarketPendingFlag = true;
}

// True means the item was found and counted, even if it was already subscribed and no new request
// was queued. False leaves counts and queues untouched.
bool TSubscriptions::SubscribeMarket(std::string_view exchange, std::string_view commodity,
                                     std::string_view contractDate) {
    TClassAPI* api = API();
    if (api == nullptr) return false;
    // Found before any lock is taken: a look-up may wait for the contracts cache.
    if (!contractDate.empty()) {
        const std::shared_ptr<TContractItem> contract =
            api->ContractQ ? api->ContractQ->FindContract(exchange, commodity, contractDate) : nullptr;
        if (!contract) return false;
        SubscribeMarket(contract);
        return true;
    }
    const std::shared_ptr<TCommodity> found =
        api->CommodityQ ? api->CommodityQ->FindCommodity(exchange, commodity) : nullptr;
    if (!found) return false;
    SubscribeMarket(found);
    return true;
}

void TSubscriptions::UnsubscribeMarket(const std::shared_ptr<TContractItem>& contract) {
    if (!contract) return;
    std::lock_guard pending(marketPendingLock_);
    std::lock_guard subscribed(marketSubscribedLock_);
    if (contract->OwnMarketSubscriptionCount <= 0) return;
    if (--contract->OwnMarketSubscriptionCount != 0) return;
    // Its commodity's subscription still brings its depth.
    if (contract->MarketSubscriptionCount() == 0) contract->FreePrices();
    marketPending_.push_back(TPriceSub{contract, false});
    RemoveFrom(marketSubscribed_, TMarketItem(contract));
}

void TSubscriptions::UnsubscribeMarket(const std::shared_ptr<TCommodity>& commodity) {
    if (!commodity) return;
    std::lock_guard pending(marketPendingLock_);
    std::lock_guard subscribed(marketSubscribedLock_);
    if (commodity->MarketSubscriptionCount <= 0) return;
    if (--commodity->MarketSubscriptionCount != 0) return;
    marketPending_.push_back(TMarketSub{commodity, false});
    // The variant also compares which kind it holds, so removing a commodity cannot remove one of
    // its contracts.
    RemoveFrom(marketSubscribed_, TMarketItem(commodity));
}

void TSubscriptions::MarketResubscribeAll() {
    {
        std::lock_guard pending(marketPendingLock_);
        std::lock_guard subscribed(marketSubscribedLock_);
        // QueueMarketLocked moves items within the real list, which would upset a direct walk. The
        // requests leave most recent first and the list ends up reversed, as in ResubscribeAll.
        const std::vector<TMarketItem> items = marketSubscribed_;
        LogLine("Market Resubscribe to " + platform::FormatInt(static_cast<int64_t>(items.size())) + " items");
        // Every item is requested again whatever its count, which stays as it was.
        for (auto it = items.rbegin(); it != items.rend(); ++it) QueueMarketLocked(*it);
    }
    MarketPendingFlag = true;
}

void TSubscriptions::MarketUnsubscribeToAll() {
    LogLine("MarketUnsubscribetoall");
    {
        std::lock_guard pending(marketPendingLock_);
        std::lock_guard subscribed(marketSubscribedLock_);
        const auto countOf = [](auto& held) -> std::atomic<int32_t>& { return MarketCount(held); };
        TakeOneOffEach(marketSubscribed_, "MarketSubscribe", countOf, [](auto& held) {
            // The lambda is instantiated for both held types, and this compile-time test drops the
            // branch for a commodity, which just leaves the list.
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, TContractItem>) {
                if (held.MarketSubscriptionCount() == 0) held.FreePrices();
            }
        });
    }
    MarketPendingFlag = true;
}

// ---- Questions ---------------------------------------------------------------------

std::string TSubscriptions::GetKey(const TContractItem& contract) {
    TClassAPI* api = API();
    // The fallback builds the key from the contract alone, so a key is available even before the
    // API or its contract cache exists.
    if (api != nullptr && api->ContractQ) return api->ContractQ->GetKey(contract);
    return TContractQ::NameKeyOf(contract);
}

std::vector<std::shared_ptr<TContractItem>> TSubscriptions::PriceSubscribed() const {
    // The caller gets a copy to walk without the lock; its shared pointers keep the contracts
    // alive, though they may be unsubscribed meanwhile.
    std::lock_guard subscribed(priceSubscribedLock_);
    return priceSubscribed_;
}

std::vector<TMarketItem> TSubscriptions::MarketSubscribed() const {
    std::lock_guard subscribed(marketSubscribedLock_);
    return marketSubscribed_;
}

std::size_t TSubscriptions::PricePendingCount() const {
    // A snapshot that may be out of date once the lock is released. It waits while a send is in
    // progress, because sending holds the same lock.
    std::lock_guard pending(pricePendingLock_);
    return pricePending_.size();
}

std::size_t TSubscriptions::MarketPendingCount() const {
    std::lock_guard pending(marketPendingLock_);
    return marketPending_.size();
}

}  // namespace ruvo
