// The host's order states in either dialect, against a little reference data and a
// few orders: the first byte picks the dialect and the central object's flags, the
// rest is a classic body or a field list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "comms/order_replies.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/fieldslist.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/refdata.h"

namespace {

using namespace ruvo;

void ReferenceData(TClassAPI& api) {
    api.ExchangeQ->FindOrAdd("Eurex");
    auto commodity = std::make_shared<TCommodity>();
    commodity->Name = "FGBL";
    commodity->SetExchangeName("Eurex");
    commodity->Currency.Set("EUR");
    api.CommodityQ->Add(commodity);
    auto contract = std::make_shared<TContractItem>();
    contract->SetCommodity(commodity);
    contract->SetContractDate("DEC25");
    contract->SetMarginRequired(2500);
    api.ContractQ->Add(contract);
    auto type = std::make_shared<TOrderTypeItem>();
    type->Name = "Limit";
    type->SetExchangeName("Eurex");
    type->OrderTypeID = otLimit;
    api.OrderTypeQ->Add(type);
    api.TraderAccountQ->FindOrAdd("ACC1")->Tradable = true;
    for (const auto& [id, status] : {std::pair{"101", osWorking}, {"102", osSent}, {"N1", osQueued}}) {
        auto state = TOrderItem::MakeShared();
        state->ID.Set(id);
        state->Status = status;
        state->TargetLots = 10;
        state->ActualLots = 10;
        state->Contract = contract;
        state->OrderType = type;
        state->SetTraderAccountName("ACC1");
        api.OrderQ->Add(state);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetClientPath("/nonexistent-ruvo-fuzz/");
    SetTraceDepth(kTraceDepth);
    GlobalAPI = new TClassAPI;
    GlobalAPI.load()->StartupRepository();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    TClassAPI& api = *API();
    // Fresh queues for every input, so that one input cannot change what the next does.
    api.ShutdownRepository();
    api.StartupRepository();
    ReferenceData(api);
    const uint8_t flags = data[0];
    const bool fieldList = (flags & 1) != 0;
    api.QuellorMode = fieldList;
    api.Logon.InitialDownload = (flags & 2) != 0;
    api.Environment = (flags & 4) != 0 ? 'G' : 'C';
    api.NotifyAllMessages = (flags & 8) != 0;
    api.OMIEnabled = (flags & 16) == 0;
    Debugging = (flags & 32) != 0;
    GenerateOrderLog = (flags & 32) != 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        TMOrder decoder(api);
        if (fieldList) {
            TFieldsList fields;
            fields.SetFields(body);
            decoder.ReceiveFields(fields);
        } else {
            decoder.Receive(body);
        }
    } catch (...) {
        // A bad frame is the dispatcher's to log; here it only must not crash.
    }
    return 0;
}
