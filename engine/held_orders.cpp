/*
 * Turns held orders into plain ones once the last trade reaches their trigger. The work enters at
 * CheckSyntheticOrders, called directly or from the hook that InstallHeldOrders sets. A first pass
 * under the queue's lock collects the ids that are due; new ids are then taken without the lock; a
 * second pass under the lock tests each order again, and SendSyntheticOrder rewrites its state and
 * queues the request. Queued requests leave after the lock is released, followed by the waits for
 * ids the host still owes.
 */
#include "engine/held_orders.h"

#include <memory>
#include <string>
#include <vector>

#include "comms/order_messages.h"
#include "comms/orderids.h"
#include "comms/price_messages.h"
#include "engine/order_sends.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/orderrecord.h"
#include "model/refdata.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// The request numbers of a release: this one goes to a field-list host, the next one to a classic
// host.
constexpr int32_t kNewOrder = 3301;
constexpr int32_t kClassicNewOrder = 70;
constexpr int kLastTradeSlot = 5;

// A state without an order type reads as otIllegal, which spares the callers a null test.
TOrderTypes TypeOf(const TOrderItem& state) {
    return state.OrderType ? state.OrderType->OrderTypeID.load() : otIllegal;
}

// Whether the last trade reaches the held order's trigger price.
bool Triggered(TOrderTypes type, TPurchase side, double trigger, double last) {
    // Reaching the trigger exactly counts. With a trigger of 100, a rising order is met by a last
    // trade of 100 or 101 but not by 99.5, and a falling one by 100 or 99.5 but not by 101.
    switch (TOrderQ::TriggerWay(type, side)) {
        case TOrderQ::TTriggerWay::Rise: return last >= trigger;
        case TOrderQ::TTriggerWay::Fall: return last <= trigger;
        case TOrderQ::TTriggerWay::Never: return false;
    }
    return false;
}

// The plain type a synthetic one is released as.
TOrderTypes PlainType(TOrderTypes synthetic) {
    // The default covers the synthetic stop and MIT types, but would also turn any other type into
    // a market order, so the argument must be one of the synthetic types.
    switch (synthetic) {
        case otSyntheticStopLimit: return otLimit;
        case otSyntheticMLM: return otMLM;
        default: return otMarket;
    }
}

const char* PlainTypeName(TOrderTypes plain) {
    switch (plain) {
        case otLimit: return "otLimit";
        case otMLM: return "otMLM";
        default: return "otMarket";
    }
}

std::string Price(double value) { return platform::FormatGeneral(value); }

// The release trace of a field-list release: the message's own values.
void LogSyntheticOrderFields(const TMQLORSendOrder& message, const TContractItem& contract, double entered,
                             double entered2) {
    static constexpr std::pair<const char*, const char*> kLines[] = {
        {"  Message ID       ", "Msg"}, {"  RUVO OrderID     ", "OID"}, {"  Trader Accnt     ", "TA"},
        {"  User Name        ", "Usr"}, {"  Exchange Name    ", "Ex"},  {"  Contract Name    ", "C"},
        {"  Contract Date    ", "CD"},  {"  Order Type       ", "OTy"}, {"  Order Type ID    ", "TID"},
        {"  Buy/Sell         ", "BS"},  {"  Target Lots      ", "TLt"}, {"  Price            ", "Pr"},
        {"  Price 2          ", "Pr2"}, {"  Total PL         ", "PnL"}, {"  Margin Required  ", "Mar"},
        {"  Linked Order     ", "LID"}, {"  Client X Ref P   ", "XR"},  {"  Date/Time ClientSent  ", "CTX"},
        {"  Best Bid Price   ", "Bid"}, {"  Best Offer Price ", "Ofr"},
    };
    std::string text = "TOrderQ.SendSyntheticOrder ";
    for (const auto& [label, field] : kLines) text.append("\r\n").append(label).append(message.FieldView(field));
    // The message carries the prices as the release left them. The entered pair comes in as
    // arguments because the state no longer holds it by now.
    text.append("\r\n  Last Trade Price ").append(Price(contract.GetPrice(kLastTradeSlot).Price));
    text.append("\r\n  Entered Price    ").append(Price(entered));
    text.append("\r\n  Entered Price2   ").append(Price(entered2));
    LogLine(text);
}

// The same for a classic release, from the body's fields.
void LogSyntheticOrderRecord(const TMSendOrder& message, const TContractItem& contract, double entered,
                             double entered2) {
    struct Line {
        const char* label;
        std::size_t offset, width;
    };
    // Each entry is a label with the offset and width of its field in the body, so 4 and 10 read
    // bytes 4 to 13. The table must follow the body's layout. An offset past the end of the body
    // makes substr throw; a field that is cut short only gives a shorter text.
    static constexpr Line kLines[] = {
        {"  Message ID       ", 0, 4},   {"  RUVO OrderID     ", 4, 10},   {"  Trader Accnt     ", 24, 20},
        {"  User Name        ", 14, 10}, {"  Exchange Name    ", 57, 10},  {"  Contract Name    ", 67, 10},
        {"  Contract Date    ", 77, 50}, {"  Order Type       ", 44, 10},  {"  Order Type ID    ", 54, 3},
        {"  Buy/Sell         ", 127, 1}, {"  Target Lots      ", 148, 10}, {"  Price            ", 128, 10},
        {"  Price 2          ", 138, 10}, {"  Total PL         ", 172, 10}, {"  Margin Required  ", 182, 10},
        {"  Linked Order     ", 197, 10}, {"  Client X Ref P   ", 207, 10}, {"  Date ClientSent  ", 158, 8},
        {"  Time ClientSent  ", 166, 6}, {"  Best Bid Price   ", 217, 10}, {"  Best Offer Price ", 227, 10},
    };
    const std::string_view body(message.Body(), message.Length);
    std::string text = "TOrderQ.SendSyntheticOrder ";
    for (const Line& line : kLines) {
        text.append("\r\n").append(line.label).append(platform::Trim(body.substr(line.offset, line.width)));
    }
    text.append("\r\n  Last Trade Price ").append(Price(contract.GetPrice(kLastTradeSlot).Price));
    text.append("\r\n  Entered Price    ").append(Price(entered));
    text.append("\r\n  Entered Price2   ").append(Price(entered2));
    LogLine(text);
}

// A release that cannot be carried out: the order is rejected, and nothing is sent.
void Reject(TClassAPI& api, TOrderItem& held, const std::string& reason) {
    TOrderQ& queue = *api.OrderQ;
    const std::string id = held.ID.Get();
    // The rejection is written to a copy, so the state passed in keeps its status. The held entry
    // is given back before the copy is added, and the callback is queued only if the queue takes
    // the copy.
    const std::shared_ptr<TOrderItem> rejected = held.Copy();
    rejected->Status = osRejected;
    rejected->SetText(TOrderText::NonExecReason, reason);
    queue.GiveBackHeldOrder(id);
    if (queue.Add(rejected)) AddOrderCallback(id, id, osRejected);
}

// Why the order cannot be released now, or empty when it can; `type` the plain type.
std::string Refusal(TClassAPI& api, const TOrderItem& held, std::shared_ptr<TOrderTypeItem>& type) {
    // The account is tested first, so `type` stays unset when it fails. The contract is used
    // without a null test; DueOrders has already matched it.
    if (!held.TraderAccount || !held.TraderAccount->Tradable) {
        return "Trader account " + held.TraderAccountName() + " is not tradable";
    }
    const std::shared_ptr<TCommodity> commodity = held.Contract->Commodity();
    const std::shared_ptr<TExchange> exchange = commodity ? commodity->Exchange() : nullptr;
    const TOrderTypes plain = PlainType(TypeOf(held));
    // The exchange must offer the plain type: a synthetic stop limit needs otLimit among the
    // exchange's order types, or the release is refused.
    type = api.OrderTypeQ->FindByTypeID(exchange.get(), plain);
    if (!type) {
        return std::string("No ") + PlainTypeName(plain) + " order type for exchange " +
               (exchange ? exchange->Name : held.Contract->ExchangeName());
    }
    return {};
}

// The held order of the list goes out as a plain order under `newID` (the held id on
// a classic host). Under the queue's lock; the request leaves once it is released.
// Answers the id that waits for a host id, or empty.
std::string SendSyntheticOrder(TClassAPI& api, TOrderList& list, const std::string& newID) {
    TOrderQ& queue = *api.OrderQ;
    const std::shared_ptr<TOrderItem> held = list.Current();
    std::shared_ptr<TOrderTypeItem> type;
    if (const std::string refusal = Refusal(api, *held, type); !refusal.empty()) {
        Reject(api, *held, refusal);
        return {};
    }
    // The current state is changed in place, not copied, which is one reason the lock must be
    // held. Refusal has run by now, so a refused order is never left half rewritten.
    TOrderItem& s = *held;
    const double entered = s.Price;
    const double entered2 = s.Price2;
    const std::string oldID = s.ID.Get();
    queue.GiveBackHeldOrder(oldID);
    // Read before the order type is replaced below, since the choice of prices depends on the
    // synthetic type.
    const TOrderTypes synthetic = TypeOf(s);
    s.Status = osQueued;
    s.SetText(TOrderText::DateClientSent, LocalDateText());
    s.SetText(TOrderText::TimeClientSent, LocalTimeText());
    if (synthetic == otSyntheticStop || synthetic == otSyntheticMIT) {
        s.Price = 0;
    } else {
        // Price was the trigger and Price2 the limit. A stop limit entered with 101.5 and 102 goes
        // out with Price 102 and Price2 0; stop and MIT orders go out at market, without a price.
        s.Price = s.Price2;
        s.Price2 = 0;
    }
    s.OrderType = type;
    const bool trace = Switch(SyntheticTrace);
    if (!api.QuellorMode) {
        AddOrderCallback(oldID, oldID, osQueued);
        const TMSendOrder& message = QueueClassicRequest(kClassicNewOrder, s);
        if (trace) LogSyntheticOrderRecord(message, *s.Contract, entered, entered2);
        return {};
    }
    queue.SetOrderID(list, newID);
    // The callback carries both ids, so that the order can be followed from its old id to the new
    // one.
    AddOrderCallback(newID, oldID, osQueued);
    // An id that reads as zero or less, such as -7, is not yet a host id. No request is queued for
    // it; the id goes back to the caller, which waits for the host's.
    if (StrToIntTrailingMinus(newID, 0) <= 0) return newID;
    const TMQLORSendOrder& message = QueueFieldListRequest(kNewOrder, s);
    if (trace) LogSyntheticOrderFields(message, *s.Contract, entered, entered2);
    return {};
}

// The held orders of the contract that the last trade releases now.
std::vector<std::string> DueOrders(TOrderQ& queue, const TContractItem& contract, std::string_view orderID) {
    std::vector<std::string> due;
    const TPriceEntry last = contract.GetPrice(kLastTradeSlot);
    // A zero volume or a zero price counts as no last trade, so nothing is due.
    if (last.Volume == 0 || last.Price == 0) return due;
    // A trade short of every trigger of the contract reads none of its orders.
    if (!queue.HeldMayTrigger(contract, last.Price)) return due;
    const std::vector<TOrderQ::THeldOrder>* held = queue.HeldOrdersOf(contract);
    if (held == nullptr) return due;
    const std::string only = OrderKey(orderID);
    // The index decides which orders to look at; their states confirm it.
    for (const TOrderQ::THeldOrder& entry : *held) {
        if ((!only.empty() && entry.id != only) || !Triggered(entry.type, entry.side, entry.trigger, last.Price)) {
            continue;
        }
        const std::shared_ptr<TOrderItem> state = queue.FindOrder(entry.id);
        // Type, side, trigger and contract are taken from the state itself here, so an index entry
        // that lags behind it releases nothing.
        if (state && state->Status == osHeldOrder && state->Contract.get() == &contract &&
            Triggered(TypeOf(*state), state->BuySell, state->Price, last.Price)) {
            due.push_back(entry.id);
        }
    }
    return due;
}

void OnLastTrade(TContractItem& contract) {
    if (!contract.HasHeldOrders()) return;
    TClassAPI* api = API();
    if (api == nullptr || !api->OrderQ) return;
    CheckSyntheticOrders(*api, contract, {});
}

}  // namespace

void CheckSyntheticOrders(TClassAPI& api, TContractItem& contract, std::string_view orderID) {
    TOrderQ& queue = *api.OrderQ;
    std::vector<std::string> due;
    {
        TListLock lock(queue);
        due = DueOrders(queue, contract, orderID);
    }
    if (due.empty()) return;
    // The host ids come first, outside the queue's lock: taking one may ask the host
    // for more.
    std::vector<std::string> newIDs;
    // The ids are taken in the order of `due`, so that newIDs[i] belongs to due[i] in the second
    // pass.
    for (const std::string& id : due) newIDs.push_back(api.QuellorMode ? GetNewOrderID(api) : id);
    std::vector<std::string> waiting;
    {
        TListLock lock(queue);
        for (std::size_t i = 0; i < due.size(); ++i) {
            // Another thread may have moved the order on meanwhile.
            const std::vector<std::string> still = DueOrders(queue, contract, due[i]);
            // The last trade is read again as well: a rising order with trigger 100 stays held if
            // the price has slipped from 100 to 99.75 in between. An order for which no id could
            // be had also stays held, for a later check.
            if (still.empty() || newIDs[i].empty()) continue;
            const std::shared_ptr<TOrderList> list = queue.FindOrderList(due[i], false);
            if (!list) continue;
            if (std::string local = SendSyntheticOrder(api, *list, newIDs[i]); !local.empty()) {
                waiting.push_back(std::move(local));
            }
        }
    }
    SendQueuedRequests(queue);
    // Done without the lock and after the requests have gone, so these ids hold up no other
    // release.
    for (const std::string& id : waiting) WaitForHostID(api, id);
}

void InstallHeldOrders() { SetLastTradeCheck(&OnLastTrade); }

}  // namespace ruvo
