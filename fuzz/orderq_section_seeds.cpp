// Writes the seeds of orderq_section_fuzz: sections saved from small order queues
// made with TOrderQ::Add over the fuzz target's reference data.
//   orderq_section_seeds DIRECTORY
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz/orderq_section.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "platform/files.h"

namespace {

using namespace ruvo;

struct Order {
    const char* id;
    int contract;      // in fuzzdata::kContracts
    const char* type;  // an order type's name; one no exchange has stays unknown
    const char* account;
};

std::shared_ptr<TOrderItem> State(TClassAPI& api, const Order& order, TOrderStatus status, int lots, int filled,
                                  double price) {
    const fuzzdata::ContractName& name = fuzzdata::kContracts[order.contract];
    auto state = TOrderItem::MakeShared();
    state->ID.Set(order.id);
    state->DisplayID.Set(order.id);
    state->Status = status;
    state->Contract = api.ContractQ->FindContract(name.exchange, name.commodity, name.date);
    state->OrderType = api.OrderTypeQ->FindOrderType(name.exchange, order.type);
    state->SetTraderAccountName(order.account);
    state->BuySell = order.contract % 2 == 0 ? TPurchase::Buy : TPurchase::Sell;
    state->TargetLots = lots;
    state->ActualLots = lots;
    state->Filled = filled;
    state->Price = price;
    state->SetReference("ref " + std::string(order.id));
    state->SetText(TOrderText::UserName, "TRADER1");
    state->SetText(TOrderText::DateClientSent, "20250314");
    state->SetText(TOrderText::TimeClientSent, "09:31:07");
    if (status != osQueued) {
        state->SetText(TOrderText::DateHostReceived, "20250314");
        state->SetText(TOrderText::TimeHostReceived, "09:31:08");
    }
    if (status != osQueued && status != osSent) state->SetText(TOrderText::ExchangeID, "X" + std::string(order.id));
    return state;
}

int StateCount(const TOrderQ& queue) {
    int states = 0;
    for (int i = 0; i < queue.Count(); ++i) states += queue.ListAt(i)->Count();
    return states;
}

// The section of the queue's host-numbered orders; it must load back whole.
bool Write(TClassAPI& api, const std::string& directory, const char* file, const TOrderQ& queue) {
    TStreamWriter writer;
    queue.SaveToStream(writer);
    TOrderQ loaded(&api);
    TStreamReader reader(writer.Data());
    loaded.LoadFromStream(reader, false);
    int saved = 0, savedStates = 0;
    for (int i = 0; i < queue.Count(); ++i) {
        const std::string& id = queue.ListAt(i)->OrderID();
        if (id.empty() || id.front() == 'N' || id.front() == 'S') continue;
        ++saved;
        savedStates += queue.ListAt(i)->Count();
    }
    if (loaded.Count() != saved || StateCount(loaded) != savedStates) {
        std::fprintf(stderr, "%s does not load back: %d of %d orders, %d of %d states\n", file, loaded.Count(), saved,
                     StateCount(loaded), savedStates);
        return false;
    }
    const std::string path = directory + "/" + file;
    if (!platform::WriteFileAtomically(path, writer.Data())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s: %zu bytes, %d orders, %d states\n", path.c_str(), writer.Data().size(), saved, savedStates);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    SetClientPath("/nonexistent-ruvo-fuzz/");
    auto* api = new TClassAPI;
    api->StartupRepository();
    GlobalAPI = api;
    fuzzdata::AddReferenceData(*api);
    TOrderQ& queue = *api->OrderQ;
    bool written = true;

    // One order through queued, sent and working.
    const Order single{"4100001", 0, "Limit", "ACC1"};
    for (TOrderStatus status : {osQueued, osSent, osWorking}) queue.Add(State(*api, single, status, 5, 0, 97.5));
    written &= Write(*api, directory, "one-order.bin", queue);

    // Several orders: one amended, part filled and filled; one cancelled; one of an
    // unknown account and order type; one left sent; a local order, which the
    // section leaves out.
    const Order amended{"4100002", 1, "Limit", "ACC2"};
    for (TOrderStatus status : {osQueued, osSent, osWorking}) queue.Add(State(*api, amended, status, 10, 0, 97.25));
    queue.Add(State(*api, amended, osAmendPending, 8, 0, 97.3));
    queue.Add(State(*api, amended, osWorking, 8, 0, 97.3));
    queue.Add(State(*api, amended, osPart, 8, 3, 97.3));
    queue.Add(State(*api, amended, osFilled, 8, 8, 97.3));
    const Order cancelled{"4100003", 3, "Stop", "HOUSE"};
    for (TOrderStatus status : {osQueued, osSent, osWorking, osCancelPending}) {
        queue.Add(State(*api, cancelled, status, 2, 0, 112.5));
    }
    queue.Add(State(*api, cancelled, osCancelled, 2, 0, 112.5));
    const Order unknown{"4100004", 4, "Iceberg", "NOSUCH"};
    for (TOrderStatus status : {osQueued, osSent}) queue.Add(State(*api, unknown, status, 1, 0, 0.25));
    const Order local{"N17", 2, "Market", "ACC1"};
    queue.Add(State(*api, local, osQueued, 1, 0, 0));
    written &= Write(*api, directory, "history.bin", queue);

    // An order re-keyed in place onto another's id with a blank behind it: two lists
    // whose ids trim alike, each loaded back under its own.
    queue.Clear();
    const Order first{"4100005", 2, "Market", "ACC2"}, second{"4100006", 0, "Limit", "HOUSE"};
    for (TOrderStatus status : {osQueued, osSent, osWorking}) {
        queue.Add(State(*api, first, status, 3, 0, 0));
        queue.Add(State(*api, second, status, 4, 0, 97.75));
    }
    queue.SetOrderID(*queue.FindOrderList(second.id, false), "4100005 ");
    written &= Write(*api, directory, "ids-that-trim-alike.bin", queue);

    // An empty queue: the magic and a count of 0.
    queue.Clear();
    written &= Write(*api, directory, "empty.bin", queue);
    return written ? 0 : 1;
}
