// The reference data that the order queue's section fuzz target reads against and
// that its seeds are written against: two exchanges, three commodities, five
// contracts, order types of both exchanges and three trader accounts.
#pragma once

#include <memory>
#include <string>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/refdata.h"

namespace ruvo::fuzzdata {

struct ContractName {
    const char* exchange;
    const char* commodity;
    const char* date;
};

inline constexpr ContractName kContracts[] = {
    {"Eurex", "FGBL", "DEC25"}, {"Eurex", "FGBL", "MAR26"}, {"Eurex", "FDAX", "DEC25"},
    {"CBOT", "ZN", "DEC25"},    {"CBOT", "ZN", "MAR26 C 112"},
};
inline constexpr const char* kOrderTypes[] = {"Limit", "Market", "Stop"};
inline constexpr const char* kAccounts[] = {"ACC1", "ACC2", "HOUSE"};

// Into the queues of a central object made by StartupRepository and published as
// the library's, so that the items find their neighbours through it.
inline void AddReferenceData(TClassAPI& api) {
    for (const ContractName& name : kContracts) {
        std::shared_ptr<TCommodity> commodity = api.CommodityQ->FindCommodity(name.exchange, name.commodity);
        if (!commodity) {
            commodity = std::make_shared<TCommodity>();
            commodity->Name = name.commodity;
            commodity->SetExchangeName(name.exchange);
            commodity->Currency.Set("USD");
            api.CommodityQ->Add(commodity);
        }
        auto contract = std::make_shared<TContractItem>();
        contract->SetCommodity(commodity);
        contract->SetContractDate(name.date);
        contract->SetMarginRequired(2000);
        api.ContractQ->Add(contract);
    }
    for (const char* exchange : {"Eurex", "CBOT"}) {
        int id = 1;
        for (const char* name : kOrderTypes) {
            auto type = std::make_shared<TOrderTypeItem>();
            type->SetExchange(api.ExchangeQ->FindOrAdd(exchange));
            type->Name = name;
            type->OrderTypeID = static_cast<TOrderTypes>(id++);
            api.OrderTypeQ->Add(type);
        }
    }
    for (const char* name : kAccounts) {
        auto account = std::make_shared<TTraderAccountItem>();
        account->TraderAccount = name;
        api.TraderAccountQ->Add(account);
    }
}

}  // namespace ruvo::fuzzdata
