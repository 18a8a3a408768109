// The host's fills and start-of-day positions against a little reference data, an
// order and the fills of earlier inputs: the first byte picks the message (classic 80,
// field-list 3602, 3676 or 3677), the download phase, the option method and
// Debugging; the second how many inputs the queues are kept for; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "comms/fill_messages.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/fieldslist.h"
#include "model/fill.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/refdata.h"

namespace {

using namespace ruvo;

void ReferenceData(TClassAPI& api) {
    api.ExchangeQ->FindOrAdd("Eurex");
    for (const auto& [name, ticks] : {std::pair{"FGBL", 100}, std::pair{"OGBL", 100}, std::pair{"ZN", 32}}) {
        auto commodity = std::make_shared<TCommodity>();
        commodity->Name = name;
        commodity->SetExchangeName("Eurex");
        commodity->Currency.Set("EUR");
        commodity->TicksPerPoint = ticks;
        api.CommodityQ->Add(commodity);
        for (const char* date : {"DEC25", "MAR26", "DEC25 C 130"}) {
            auto contract = std::make_shared<TContractItem>();
            contract->SetCommodity(commodity);
            contract->SetContractDate(date);
            contract->SetMarginRequired(2500);
            api.ContractQ->Add(contract);
        }
    }
    api.TraderAccountQ->FindOrAdd("ACC1")->Tradable = true;
    api.TraderAccountQ->FindOrAdd("acc2")->Tradable = true;
    auto state = TOrderItem::MakeShared();
    state->ID.Set("501");
    state->Status = osWorking;
    state->TargetLots = 10;
    state->ActualLots = 10;
    state->Contract = api.ContractQ->FindContract("Eurex", "FGBL", "DEC25");
    state->SetTraderAccountName("ACC1");
    api.OrderQ->Add(state);
}

// Fresh queues every so many inputs: fills of one input meet those of the next, and
// memory stays bounded.
int gLeft = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetClientPath("/nonexistent-ruvo-fuzz/");
    SetTraceDepth(kTraceDepth);
    GlobalAPI = new TClassAPI;
    GlobalAPI.load()->StartupRepository();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    TClassAPI& api = *API();
    if (gLeft-- <= 0 || api.FillQ->Count() > 256) {
        api.ShutdownRepository();
        api.StartupRepository();
        ReferenceData(api);
        gLeft = data[1] % 16;
    }
    const uint8_t flags = data[0];
    const int message = flags & 3;  // 0: classic 80, 1: 3602, 2: 3676, 3: 3677
    api.QuellorMode = message != 0;
    api.Logon.InitialDownload = (flags & 4) != 0;
    api.Functions.Set(TFunction::OptionRiskMargin, (flags & 8) != 0);
    api.NotifyAllMessages = (flags & 16) != 0;
    Debugging = (flags & 32) != 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    try {
        if (message == 0) {
            TMFill(api).Receive(body);
        } else {
            TFieldsList fields;
            fields.SetFields(body);
            if (message == 1) {
                TMFill(api).ReceiveFields(fields);
            } else {
                TMSODPosition(api).ReceiveFields(fields);
            }
        }
    } catch (...) {
        // A bad frame is the dispatcher's to log; here it only must not crash.
    }
    // The user messages the fills confirm with pile up otherwise.
    if (api.UserMessageQ->Count() > 256) api.UserMessageQ->Clear();
    return 0;
}
