// The contract events raised with the contract itself.
#include "model/contracts.h"
#include "model/events.h"

namespace ruvo {
namespace {

// The key's texts live in the caller's two strings and in the contract.
ContractKey KeyOf(const TContractItem& contract, std::string& exchange, std::string& commodity) {
    exchange = contract.ExchangeName();
    commodity = contract.CommodityName();
    return ContractKey{exchange, commodity, contract.ContractDate()};
}

}  // namespace

// The two strings are declared before the call because KeyOf fills them and the key refers to them
// until the inner AddContractCallback returns.
void AddContractCallback(int32_t eventID, const TContractItem& contract) {
    std::string exchange, commodity;
    AddContractCallback(eventID, KeyOf(contract, exchange, commodity));
}

void AddPriceCallback(const TContractItem& contract) { AddContractCallback(RV_EVENT_PRICE_UPDATE, contract); }

void AddAtBestCallback(const TContractItem& contract) { AddContractCallback(RV_EVENT_AT_BEST_UPDATE, contract); }

void AddSubscriberDepthCallback(const TContractItem& contract) {
    AddContractCallback(RV_EVENT_SUBSCRIBER_DEPTH_UPDATE, contract);
}

void AddDOMCallback(const TContractItem& contract) {
    std::string exchange, commodity;
    AddDOMCallback(KeyOf(contract, exchange, commodity));
}

void AddStatusChangeCallback(const TContractItem& contract) {
    std::string exchange, commodity;
    AddStatusChangeCallback(KeyOf(contract, exchange, commodity), contract.ContractStatus);
}

void AddTickerCallback(const TContractItem& contract, bool bidChanged, bool offerChanged, bool lastChanged) {
    if (!bidChanged && !offerChanged && !lastChanged) return;
    // Each GetPrice takes the contract's lock by itself, so a store by another thread may fall
    // between the three reads. The check above spares these locks when nothing changed.
    const TPriceEntry bid = contract.GetPrice(0), offer = contract.GetPrice(1), last = contract.GetPrice(5);
    std::string exchange, commodity;
    AddTickerCallback(KeyOf(contract, exchange, commodity), {bid.Price, bid.Volume}, {offer.Price, offer.Volume},
                      {last.Price, last.Volume}, bidChanged, offerChanged, lastChanged);
}

void AddSettlementCallback(TContractItem& contract, int32_t settlementType, double price) {
    // Type 7 goes to slot 75, 24 to slot 77 and 25 to slot 76, each with volume 0; a different
    // type stores nothing. The event below is raised in each case, and after the store, so that
    // whoever handles it can already read the new price from the contract.
    switch (settlementType) {
        case 7: contract.SetPrice(75, 0, price); break;
        case 24: contract.SetPrice(77, 0, price); break;
        case 25: contract.SetPrice(76, 0, price); break;
        default: break;
    }
    std::string exchange, commodity;
    AddSettlementCallback(KeyOf(contract, exchange, commodity), settlementType, price);
}

}  // namespace ruvo
