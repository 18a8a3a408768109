// The subscription exports: prices of a contract, one price snapshot with an
// optional wait, market depth of a contract or a whole commodity, and the broadcasts
// of an exchange. Subscriptions are only counted and queued here; the tick sends them.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/frame.h"
#include "api/records.h"
#include "comms/connection.h"
#include "comms/subscription_messages.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/log.h"
#include "model/refdata.h"
#include "model/snapshots.h"
#include "model/subscriptions.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {


// The three texts that name a contract, or (market depth, an empty date) a commodity.
struct ContractNames {
    std::string_view exchange, commodity, date;
    ContractNames(const char* exchangeName, const char* contractName, const char* contractDate)
        : exchange(platform::FieldText(exchangeName, kNameCapacity)),
          commodity(platform::FieldText(contractName, kNameCapacity)),
          date(platform::FieldText(contractDate, kDateCapacity)) {}
    std::string Text() const {
        return std::string(exchange) + "\\" + std::string(commodity) + "\\" + std::string(date);
    }
};

// The three price exports: their checks in order, then `action` on the contract named.
template <typename Action>
int32_t PriceRequest(const char* exportName, const char* exchangeName, const char* contractName,
                     const char* contractDate, Action action) {
    return WithCentralUse(exportName, [&](TClassAPI* central) -> int32_t {
        const ContractNames names(exchangeName, contractName, contractDate);
        if (Switch(TraceAppCalls)) LogLine(std::string(exportName) + " " + names.Text());
        if (const int32_t state = CheckAPIState(central); state != 0) return state;
        TClassAPI& api = *central;
        TContractQ& contracts = *api.ContractQ;
        if (contracts.Count() == 0) return RV_ERR_NO_DATA;
        const std::shared_ptr<TContractItem> contract =
            contracts.FindContract(names.exchange, names.commodity, names.date);
        if (!contract) return RV_ERR_UNKNOWN_CONTRACT;
        if (!contract->CanSubscribe()) return RV_ERR_NO_PERMISSION;
        return action(api, contract);
    });
}

// Sends the snapshot request (204) at once; with a wait above 0, registers the wait
// first, so that a quick answer is not missed. The waiting itself comes after the
// export has let go of the central object (see rvPriceSnapshot).
int32_t PriceSnapshotRequest(TClassAPI& api, const TContractItem& contract, int32_t wait,
                             std::shared_ptr<TSnapshotWaits>& waits, TSnapshotWaits::Ticket& ticket) {
    if (wait <= 0) {
        RequestSnapshot(contract);
        return RV_SUCCESS;
    }
    waits = api.Snapshots;
    ticket = waits->Begin(contract);
    try {
        RequestSnapshot(contract);
    } catch (...) {
        waits->Await(ticket, 0);
        ticket.reset();
        throw;
    }
    return RV_SUCCESS;
}

// What a market export names, once the checks have passed: a contract, or with an
// empty date the whole commodity.
struct MarketTarget {
    std::shared_ptr<TContractItem> contract;
    std::shared_ptr<TCommodity> commodity;
};

// The checks of both market exports in their order; `refused` receives the trace
// text of a refusal.
int32_t FindMarketTarget(TClassAPI* api, const ContractNames& names, MarketTarget& target, const char*& refused) {
    const auto refuse = [&](const char* text, int32_t code) {
        refused = text;
        return code;
    };
    if (api == nullptr) return refuse("not initialised", RV_ERR_NOT_INITIALISED);
    if (!api->Logon.LoggedOn) return refuse("not logged in", RV_ERR_NOT_LOGGED_ON);
    const std::shared_ptr<TConnection> price = Connection(*api, psPriceFeed);
    if (!price || !price->SessionConnected) return refuse("no MDS", RV_ERR_PRICE_LINK_DOWN);
    if (!api->ExchangeQ->Exists(names.exchange)) return refuse("bad exchange", RV_ERR_UNKNOWN_EXCHANGE);
    target.commodity = api->CommodityQ->FindCommodity(names.exchange, names.commodity);
    if (!target.commodity) return refuse("bad commodity", RV_ERR_UNKNOWN_COMMODITY);
    if (!names.date.empty()) {
        target.contract = api->ContractQ->FindContract(names.exchange, names.commodity, names.date);
        if (!target.contract) return refuse("bad contract", RV_ERR_UNKNOWN_CONTRACT);
    }
    return RV_SUCCESS;
}

// Both market exports; `subscribe` chooses the count's direction and the trace words.
int32_t MarketRequest(const char* exportName, const char* exchangeName, const char* contractName,
                      const char* contractDate, bool subscribe) {
    return WithCentralUse(exportName, [&](TClassAPI* api) -> int32_t {
        const ContractNames names(exchangeName, contractName, contractDate);
        const std::string label = subscribe ? "Subscribe to market " : "Unsubscribe to market ";
        if (Switch(TraceAppCalls)) LogLine(label + names.Text());
        MarketTarget target;
        const char* refused = nullptr;
        if (const int32_t result = FindMarketTarget(api, names, target, refused); result != 0) {
            // Only the unsubscription traces its refusals, and always.
            if (!subscribe) LogLine(refused);
            return result;
        }
        TSubscriptions& subscriptions = *api->Subscriptions;
        if (target.contract) {
            subscribe ? subscriptions.SubscribeMarket(target.contract) : subscriptions.UnsubscribeMarket(target.contract);
        } else {
            subscribe ? subscriptions.SubscribeMarket(target.commodity)
                      : subscriptions.UnsubscribeMarket(target.commodity);
        }
        if (Switch(TraceAppCalls)) LogLine(label + (target.contract ? "contract" : "commodity") + " successful");
        return RV_SUCCESS;
    });
}

// RV_ERR_NOT_INITIALISED (1) without a central object, like every export.
int32_t BroadcastRequest(const char* exportName, const char* exchangeName, bool subscribe) {
    return WithCentralObject(exportName, [&](TClassAPI& api) -> int32_t {
        const std::string_view name = platform::Trim(platform::FieldText(exchangeName, kNameCapacity));
        const std::shared_ptr<TExchange> exchange = api.ExchangeQ->FindOrAdd(name);
        if (subscribe) {
            TExchangeQ::SubscribeBroadcast(exchange);
        } else {
            TExchangeQ::UnsubscribeBroadcast(exchange);
        }
        if (Switch(TraceAppCalls)) LogLine(std::string(exportName) + " " + std::string(name));
        return RV_SUCCESS;
    });
}

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API int32_t RV_CALL rvSubscribePrice(const char* ExchangeName, const char* ContractName, const char* ContractDate) {
    return PriceRequest("rvSubscribePrice", ExchangeName, ContractName, ContractDate,
                        [](TClassAPI& api, const std::shared_ptr<TContractItem>& contract) {
                            api.Subscriptions->SubscribePrice(contract);
                            return RV_SUCCESS;
                        });
}

RV_API int32_t RV_CALL rvUnsubscribePrice(const char* ExchangeName, const char* ContractName,
                                          const char* ContractDate) {
    return PriceRequest("rvUnsubscribePrice", ExchangeName, ContractName, ContractDate,
                        [](TClassAPI& api, const std::shared_ptr<TContractItem>& contract) {
                            api.Subscriptions->UnsubscribePrice(contract);
                            return RV_SUCCESS;
                        });
}

RV_API int32_t RV_CALL rvPriceSnapshot(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                       int32_t Wait) {
    std::shared_ptr<TSnapshotWaits> waits;
    TSnapshotWaits::Ticket ticket;
    const int32_t result = PriceRequest("rvPriceSnapshot", ExchangeName, ContractName, ContractDate,
                                        [&](TClassAPI& api, const std::shared_ptr<TContractItem>& contract) {
                                            return PriceSnapshotRequest(api, *contract, Wait, waits, ticket);
                                        });
    if (result != RV_SUCCESS || !ticket) return result;
    // Outside the use of the central object: the wait holds a share of the list of
    // waits, never the object, so a logoff meanwhile ends the wait instead of
    // waiting for it.
    return Guarded("rvPriceSnapshot", [&]() -> int32_t {
        return waits->Await(ticket, static_cast<uint32_t>(Wait)) ? RV_SUCCESS : RV_ERR_GENERIC;
    });
}

RV_API int32_t RV_CALL rvSubscribeToMarket(const char* ExchangeName, const char* ContractName,
                                           const char* ContractDate) {
    return MarketRequest("rvSubscribeToMarket", ExchangeName, ContractName, ContractDate, true);
}

RV_API int32_t RV_CALL rvUnsubscribeToMarket(const char* ExchangeName, const char* ContractName,
                                             const char* ContractDate) {
    return MarketRequest("rvUnsubscribeToMarket", ExchangeName, ContractName, ContractDate, false);
}

RV_API int32_t RV_CALL rvSubscribeBroadcast(const char* ExchangeName) {
    return BroadcastRequest("rvSubscribeBroadcast", ExchangeName, true);
}

RV_API int32_t RV_CALL rvUnsubscribeBroadcast(const char* ExchangeName) {
    return BroadcastRequest("rvUnsubscribeBroadcast", ExchangeName, false);
}

}  // extern "C"
