/*
 * Amends orders, moves them under another parent, toggles the done-for-day mark of aggregate
 * orders, and holds back requests that come too early. AmendOrderWorker is the centre: under the
 * queue's lock it checks the request, copies the current state, applies the amendment and queues
 * the message, which is sent once the lock is released. ReParent and DoneForDay build an unchanged
 * amendment with AmendmentOf, alter one field and pass it to the worker. A request for an
 * unsettled order goes to the amending list through DeferRequest, and ReplayPendingAmend runs it
 * again later.
 */
#include "engine/order_amend.h"

#include <cstring>
#include <memory>
#include <string>

#include "comms/connection.h"
#include "engine/order_cancel.h"
#include "engine/order_entry.h"
#include "engine/order_sends.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/errors.h"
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

constexpr int32_t kAmendment = 3302;

// The statuses in which an answer is still awaited. DeferRequest replays at once when the order is
// in none of them.
bool Unsettled(TOrderStatus status) {
    return status == osQueued || status == osSent || status == osCancelPending || status == osAmendPending;
}

// A connection object without a session counts as down, so this is stricter than asking whether
// the link exists.
bool HostConnected(TClassAPI& api) {
    const std::shared_ptr<TConnection> connection = Connection(api, psHost);
    return connection && connection->SessionConnected;
}

std::string Trimmed(std::string_view text) { return std::string(platform::Trim(text)); }

// Fills a fixed record field, cutting the text so that the last byte stays zero. A field of 4
// bytes given ABCDE holds ABC and the terminator; clearing it first leaves no old bytes behind a
// shorter text.
template <std::size_t N>
void PutText(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The account the amendment names, by its trimmed text (during the download an
// unknown one is made, as everywhere an order names an account).
void SetAccount(TClassAPI& api, TOrderItem& state, std::string_view text) {
    const std::string name = Trimmed(text);
    // Name and account are set together, because CheckGroup compares the names and SameState
    // compares the account objects.
    state.SetText(TOrderText::TraderAccountName, name);
    state.TraderAccount = api.TraderAccountQ->FindAccount(name);
}

// The group's fields of the amendment into the state.
void ApplyAmendment(TClassAPI& api, TOrderItem& s, const AmendOrderStruct& a, TAmendGroup group,
                    std::string_view userName) {
    SetAccount(api, s, RecordView(a.TraderAccount));
    s.SetReference(RecordView(a.Reference));
    // A post-trade amendment skips this block: price, lots, routing and trigger time stay as they
    // were, whatever the record holds in those fields.
    if (group == TAmendGroup::Full) {
        // The ticks per point are needed to read a price text with a star in it; without a
        // contract 0 is passed.
        const int32_t ticks = s.Contract ? s.Contract->TicksPerPoint() : 0;
        s.Price = PriceFromStarString(RecordView(a.Price), ticks);
        s.Price2 = PriceFromStarString(RecordView(a.Price2), ticks);
        s.TargetLots = a.TargetLots;
        s.SetText(TOrderText::LinkedOrder, RecordView(a.LinkedOrder));
        s.OpenOrClose = a.OpenOrClose;
        s.Priority = a.Priority;
        s.MaxClipSize = a.MaxClipSize;
        const std::pair<TOrderText, std::string_view> local[] = {
            {TOrderText::LocalUserName, RecordView(a.LocalUserName)},
            {TOrderText::LocalTraderAccount, RecordView(a.LocalTraderAccount)},
            {TOrderText::LocalBOF, RecordView(a.LocalBOF)},
            {TOrderText::LocalOrderID, RecordView(a.LocalOrderID)},
            {TOrderText::LocalEAC, RecordView(a.LocalEAC)},
            {TOrderText::RoutingID1, RecordView(a.RoutingID1)},
            {TOrderText::RoutingID2, RecordView(a.RoutingID2)},
        };
        for (const auto& [property, text] : local) s.SetText(property, text);
        SetTriggerTime(s, RecordView(a.TriggerDate), RecordView(a.TriggerTime));
    }
    const std::pair<TOrderText, std::string_view> always[] = {
        {TOrderText::ParentID, RecordView(a.ParentID)},
        {TOrderText::BatchID, RecordView(a.BatchID)},
        {TOrderText::BatchStatus, RecordView(a.BatchStatus)},
        {TOrderText::BigRefField, RecordView(a.BigRefField)},
        {TOrderText::SenderLocationID, RecordView(a.SenderLocationID)},
        {TOrderText::Rawprice, RecordView(a.Rawprice)},
        {TOrderText::Rawprice2, RecordView(a.Rawprice2)},
        {TOrderText::ExecutionID, RecordView(a.ExecutionID)},
        {TOrderText::ClientID, RecordView(a.ClientID)},
        {TOrderText::YDSPAudit, RecordView(a.YDSPAudit)},
        {TOrderText::ICSNearLegPrice, RecordView(a.ICSNearLegPrice)},
        {TOrderText::ICSFarLegPrice, RecordView(a.ICSFarLegPrice)},
    };
    for (const auto& [property, text] : always) s.SetText(property, text);
    s.DoneForDay = a.DoneForDay;
    s.BatchCount = a.BatchCount;
    // AmendStructDiffers passes an empty name here. That does no harm, as SameState does not
    // compare user names.
    s.SetText(TOrderText::UserName, userName);
}

// The amended state: a copy of the current one, unchecked, with the amendment applied.
std::shared_ptr<TOrderItem> AmendedState(TClassAPI& api, const TOrderItem& current, const AmendOrderStruct& a,
                                         TAmendGroup group, std::string_view userName) {
    // The current state stays untouched, so a check can still fail, or the result be thrown away,
    // with nothing to undo.
    std::shared_ptr<TOrderItem> state = current.Copy();
    state->Checked = false;
    ApplyAmendment(api, *state, a, group, userName);
    return state;
}

// A price text of a view-only amendment must be a number to be compared as one.
void RequireNumber(std::string_view text) {
    std::string_view number = platform::Trim(text);
    // Only the part before a star is tested: for 101*16 that is 101. An empty text passes, and a
    // text such as abc throws. The exception travels out through AmendOrderWorker in place of a
    // result code.
    if (const std::size_t star = number.find('*'); star != std::string_view::npos) number = number.substr(0, star);
    double value = 0;
    if (!number.empty() && !platform::TryReadFloat(platform::Trim(number), value)) {
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    }
}

// Padding does not count as a change, since record fields and stored texts may differ in blanks
// alone.
bool SameTrimmed(const TOrderItem& a, const TOrderItem& b, TOrderText which) {
    return platform::Trim(a.Text(which)) == platform::Trim(b.Text(which));
}

// Compares the fields that ApplyAmendment writes for the same group, apart from the user name. A
// field added there must be added here too, or an amendment on a view-only account could change it
// without being refused.
bool SameState(const TOrderItem& amended, const TOrderItem& current, TAmendGroup group) {
    const TOrderItem& n = amended;
    const TOrderItem& c = current;
    if (n.TraderAccount != c.TraderAccount || platform::Trim(n.Reference()) != platform::Trim(c.Reference())) {
        return false;
    }
    if (group == TAmendGroup::Full) {
        // The comparison is exact: a price text that reads as any other double counts as a change.
        if (n.Price != c.Price || n.Price2 != c.Price2 || n.TargetLots != c.TargetLots ||
            n.OpenOrClose != c.OpenOrClose || n.Priority != c.Priority || n.MaxClipSize != c.MaxClipSize) {
            return false;
        }
        for (const TOrderText text : {TOrderText::LinkedOrder, TOrderText::LocalUserName, TOrderText::LocalTraderAccount,
                                      TOrderText::LocalBOF, TOrderText::LocalOrderID, TOrderText::LocalEAC,
                                      TOrderText::RoutingID1, TOrderText::RoutingID2, TOrderText::TriggerDate,
                                      TOrderText::TriggerTime}) {
            if (!SameTrimmed(n, c, text)) return false;
        }
    }
    if (n.DoneForDay != c.DoneForDay || n.BatchCount != c.BatchCount) return false;
    for (const TOrderText text : {TOrderText::ParentID, TOrderText::BatchID, TOrderText::BatchStatus,
                                  TOrderText::BigRefField, TOrderText::SenderLocationID, TOrderText::Rawprice,
                                  TOrderText::Rawprice2, TOrderText::ExecutionID, TOrderText::ClientID,
                                  TOrderText::YDSPAudit, TOrderText::ICSNearLegPrice, TOrderText::ICSFarLegPrice}) {
        if (!SameTrimmed(n, c, text)) return false;
    }
    return true;
}

// A state whose contract, commodity or exchange is missing counts as not amendable.
bool AmendEnabled(const TOrderItem& state) {
    const std::shared_ptr<TCommodity> commodity = state.Contract ? state.Contract->Commodity() : nullptr;
    const std::shared_ptr<TExchange> exchange = commodity ? commodity->Exchange() : nullptr;
    return exchange && exchange->AmendEnabled;
}

void TraceAmend(std::string_view orderID, const AmendOrderStruct& a) {
    if (!Switch(TraceAppCalls)) return;
    // The status in this line is fixed text; the line is written before the account and group
    // checks have run.
    LogLine("rvAmendOrder " + std::string(orderID) + RecordText(a.TraderAccount) + RecordText(a.Price) +
            platform::FormatInt(a.TargetLots) + " status 0");
}

// The checks of the state rules and of the group, in their order: 0 or the failure.
int32_t CheckGroup(TClassAPI& api, const TOrderItem& current, const AmendOrderStruct& a, TAmendGroup group,
                   const TTraderAccountItem& target) {
    // Either side is enough: an order can be moved neither out of an account that is not tradable
    // nor into one.
    const bool viewOnly = !target.Tradable || !current.TraderAccount || !current.TraderAccount->Tradable;
    if (viewOnly) {
        if (group == TAmendGroup::Full) {
            // Must come before the comparison, so that an unreadable price raises an error and is
            // not compared as some number.
            RequireNumber(RecordView(a.Price));
            RequireNumber(RecordView(a.Price2));
        }
        // An amendment that changes nothing is let through, even on a view-only account, and goes
        // on to the checks below.
        if (AmendStructDiffers(api, a, current, group)) return RV_ERR_VIEW_ONLY_ACCOUNT;
    }
    if (group == TAmendGroup::Full) {
        const TOrderTypeItem* type = current.OrderType.get();
        const TOrderTypes typeID = type != nullptr ? type->OrderTypeID.load() : otIllegal;
        // Aggregate orders and customer requests skip the price and lot checks, but not the
        // exchange's amend switch below.
        if (typeID != otAggregateOrder && typeID != otCustomerRequest) {
            const uint8_t prices = type != nullptr ? type->PricesRequired.load() : 0;
            if (const int32_t failure = CheckPricesAndLots(RecordView(a.Price), RecordView(a.Price2), a.TargetLots,
                                                           type, prices);
                failure != 0) {
                return failure;
            }
        }
        // On an exchange without amending, a full amendment may still change other fields. With a
        // current price of 101.25 and 10 lots, a new reference passes, while 12 lots are refused.
        if (!AmendEnabled(current) &&
            (StrToFloatTrailingMinus(RecordView(a.Price), 0) != current.Price || a.TargetLots != current.TargetLots)) {
            return RV_ERR_AMEND_NOT_ENABLED;
        }
        return 0;
    }
    // Once an order is filled or its balance cancelled, moving it to another account needs the
    // PostTradeAmend function. The other post-trade fields do not.
    if (!api.Functions.Has(TFunction::PostTradeAmend) && RecordText(a.TraderAccount) != current.TraderAccountName()) {
        return RV_ERR_AMEND_NOT_ENABLED;
    }
    return 0;
}

}  // namespace

bool AmendStructDiffers(TClassAPI& api, const AmendOrderStruct& amendment, const TOrderItem& state,
                        TAmendGroup group) {
    // The amendment is applied to a copy that is then dropped, so both sides are compared as
    // states, with prices as numbers, and not as raw record texts.
    const std::shared_ptr<TOrderItem> amended = AmendedState(api, state, amendment, group, {});
    return !SameState(*amended, state, group);
}

void DeferRequest(TClassAPI& api, const TOrderItem& current, TAmendAction action, const AmendOrderStruct* amendment,
                  std::string_view userName) {
    TAmendingOrderEntry entry;
    entry.OrderID = current.OrderID();
    entry.Action = action;
    // A cancel comes without an amendment and leaves the entry's record as it is. The amendment is
    // copied, so the caller's record need not outlive the call.
    if (amendment != nullptr) entry.Amendment = *amendment;
    entry.UserName = std::string(userName);
    if (Switch(GenerateOrderLog)) {
        LogLine(std::string(action == TAmendAction::Amend ? "Unable to amend order " : "Unable to cancel order ") +
                entry.OrderID + " adding it to the amending list");
    }
    // The id is kept apart because the entry is moved into the list on the next line and is needed
    // after that.
    const std::string id = entry.OrderID;
    api.AmendingOrders->Add(std::move(entry));
    // Settled meanwhile: nothing else would replay it.
    const std::shared_ptr<TOrderItem> now = api.OrderQ->FindOrder(id);
    if (now && !Unsettled(now->Status)) api.OrderQ->ReplayPendingAmend(id);
}

int32_t AmendOrderWorker(TClassAPI& api, std::string_view orderID, const AmendOrderStruct& amendment,
                         std::string_view userName) {
    TOrderQ& queue = *api.OrderQ;
    {
        // The lock spans everything from the lookup to Add, so the state that was checked is the
        // one that is amended. The early returns leave without sending.
        TListLock lock(queue);
        if (queue.Count() == 0) return RV_ERR_NO_DATA;
        const std::shared_ptr<TOrderItem> current = queue.FindOrder(orderID);
        if (!current) return RV_ERR_INVALID_ORDER_ID;
        if (!current->Contract || !current->Contract->CanSubscribe()) return RV_ERR_NO_PERMISSION;
        TraceAmend(orderID, amendment);
        // This lookup comes before AmendedState because the account lookup there may make an
        // unknown account.
        const std::shared_ptr<TTraderAccountItem> target =
            api.TraderAccountQ->ItemByKeyAs<TTraderAccountItem>(RecordText(amendment.TraderAccount));
        if (!target) return RV_ERR_TRADER_NOT_FOUND;
        // A held order lives in the library alone, so amending it needs neither a field-list host
        // nor a live link, and no message is queued for it.
        const bool held = current->Status == osHeldOrder;
        // A classic host reads no field-list amendment: the order would wait for an
        // answer that never comes.
        if (!held && !api.QuellorMode) return RV_ERR_AMEND_NOT_ENABLED;
        TAmendGroup group = TAmendGroup::Full;
        // The status selects the path. Working, part-filled and held orders take a full amendment;
        // filled and balance-cancelled ones only the post-trade fields; queued and amend-pending
        // ones are put off. Anything else, osSent and osCancelPending included, is refused.
        switch (current->Status) {
            case osWorking:
            case osPart:
            case osHeldOrder:
                break;
            case osBalCancelled:
            case osFilled:
                group = TAmendGroup::PostTrade;
                break;
            case osQueued:
            case osAmendPending:
                DeferRequest(api, *current, TAmendAction::Amend, &amendment, userName);
                // ReplayPendingAmend knows this code and does not report it as a failure, since
                // the request is back on the list.
                return RV_ERR_ORDER_DEFERRED;
            default:
                return RV_ERR_INVALID_ORDER_STATE;
        }
        if (const int32_t failure = CheckGroup(api, *current, amendment, group, *target); failure != 0) {
            return failure;
        }
        // Tested last, so a faulty amendment gets its own error even while the link is down.
        if (!held && !HostConnected(api)) return RV_ERR_HOST_LINK_DOWN;

        const std::shared_ptr<TOrderItem> state = AmendedState(api, *current, amendment, group, userName);
        state->Status = held ? osHeldOrder : osAmendPending;
        if (!queue.Add(state)) return 0;
        if (held) {
            // The held index has to follow the new state: DueOrders filters on the trigger in the
            // index first. If a rising trigger moves from 101 to 100 and the index keeps 101, a
            // trade at 100 would pass the order by.
            queue.UpdateHeldOrder(*state);
            state->UpdateSequence = api.NextMessageSequence();
            AddOrderCallback(state->ID.Get(), state->ID.Get(), osHeldOrder);
        } else {
            QueueFieldListRequest(kAmendment, *state);
        }
    }
    SendQueuedRequests(queue);
    return 0;
}

// Gives an amendment that repeats the order's present values, for a caller to change one of them.
// Each field that ApplyAmendment reads must be filled in here, because one left blank would wipe
// the order's value.
AmendOrderStruct AmendmentOf(const TOrderItem& s) {
    AmendOrderStruct a{};
    PutText(a.Price, platform::FormatGeneral(s.Price));
    PutText(a.Price2, platform::FormatGeneral(s.Price2));
    a.TargetLots = s.TargetLots;
    PutText(a.LinkedOrder, s.Text(TOrderText::LinkedOrder));
    a.OpenOrClose = s.OpenOrClose;
    PutText(a.TraderAccount, s.TraderAccountName());
    PutText(a.Reference, s.Reference());
    a.Priority = s.Priority;
    std::string date, time;
    LocalTriggerTexts(s, date, time);
    PutText(a.TriggerDate, date);
    PutText(a.TriggerTime, time);
    PutText(a.BatchID, s.Text(TOrderText::BatchID));
    PutText(a.BatchType, s.Text(TOrderText::BatchType));
    a.BatchCount = s.BatchCount;
    PutText(a.BatchStatus, s.Text(TOrderText::BatchStatus));
    PutText(a.ParentID, s.Text(TOrderText::ParentID));
    a.DoneForDay = s.DoneForDay;
    PutText(a.BigRefField, s.Text(TOrderText::BigRefField));
    PutText(a.SenderLocationID, s.Text(TOrderText::SenderLocationID));
    PutText(a.Rawprice, s.Text(TOrderText::Rawprice));
    PutText(a.Rawprice2, s.Text(TOrderText::Rawprice2));
    PutText(a.ExecutionID, s.Text(TOrderText::ExecutionID));
    PutText(a.ClientID, s.Text(TOrderText::ClientID));
    PutText(a.ESARef, s.Text(TOrderText::ESARef));
    PutText(a.YDSPAudit, s.Text(TOrderText::YDSPAudit));
    PutText(a.ICSNearLegPrice, s.Text(TOrderText::ICSNearLegPrice));
    PutText(a.ICSFarLegPrice, s.Text(TOrderText::ICSFarLegPrice));
    a.MaxClipSize = s.MaxClipSize;
    PutText(a.LocalUserName, s.Text(TOrderText::LocalUserName));
    PutText(a.LocalTraderAccount, s.Text(TOrderText::LocalTraderAccount));
    PutText(a.LocalBOF, s.Text(TOrderText::LocalBOF));
    PutText(a.LocalOrderID, s.Text(TOrderText::LocalOrderID));
    PutText(a.LocalEAC, s.Text(TOrderText::LocalEAC));
    PutText(a.RoutingID1, s.Text(TOrderText::RoutingID1));
    PutText(a.RoutingID2, s.Text(TOrderText::RoutingID2));
    return a;
}

namespace {

// A state without a type reads as otIllegal, so the parent rules below treat it as an ordinary
// order, neither an aggregate nor a customer request.
TOrderTypes TypeOf(const TOrderItem& state) {
    return state.OrderType ? state.OrderType->OrderTypeID.load() : otIllegal;
}

// A new parent for the order: an aggregate order over a customer request, a customer
// request over any other order; its id, or empty when none was made.
std::string MakeParent(TClassAPI& api, const TOrderItem& order) {
    if (!order.Contract) return {};
    const std::string account = order.TraderAccountName();
    const std::string exchange = order.Contract->ExchangeName();
    const std::string commodity = order.Contract->CommodityName();
    const std::string date(order.Contract->ContractDate());
    const char side = order.BuySell == TPurchase::Buy ? 'B' : 'S';
    // One byte longer than an id and cleared, so that the id stays terminated whatever its length.
    char id[kOrderIDLength + 1] = {};
    // A customer request gets an aggregate parent, made without a lot count. For any other order
    // the new customer request takes over the order's actual lots as its size.
    if (TypeOf(order) == otCustomerRequest) {
        AggOrderStruct record{};
        PutText(record.TraderAccount, account);
        PutText(record.ExchangeName, exchange);
        PutText(record.ContractName, commodity);
        PutText(record.ContractDate, date);
        record.BuySell = side;
        PutText(record.Price, platform::FormatGeneral(order.Price));
        record.DoneForDay = 'N';
        if (AddAggregateOrder(api, record, id) != 0) return {};
    } else {
        CustRequestStruct record{};
        PutText(record.TraderAccount, account);
        PutText(record.ExchangeName, exchange);
        PutText(record.ContractName, commodity);
        PutText(record.ContractDate, date);
        record.BuySell = side;
        record.Lots = order.ActualLots;
        PutText(record.OrderType, "CustReq");
        PutText(record.Price, platform::FormatGeneral(order.Price));
        if (AddCustRequest(api, record, id) != 0) return {};
    }
    return std::string(platform::FieldText(id, sizeof id));
}

// The levels are fixed: orders sit under customer requests, customer requests under aggregates,
// and an aggregate under nothing. A customer request may go under any aggregate, whereas an order
// must share exchange, commodity, contract date and account with its new parent.
bool MayMoveUnder(const TOrderItem& order, const TOrderItem* parent) {
    if (parent == nullptr) return false;
    const TOrderTypes type = TypeOf(order);
    const TOrderTypes parentType = TypeOf(*parent);
    if (type == otCustomerRequest) return parentType == otAggregateOrder;
    if (type == otAggregateOrder || parentType != otCustomerRequest) return false;
    if (!order.Contract || !parent->Contract) return false;
    return order.Contract->ExchangeName() == parent->Contract->ExchangeName() &&
           order.Contract->CommodityName() == parent->Contract->CommodityName() &&
           order.Contract->ContractDate() == parent->Contract->ContractDate() &&
           order.TraderAccountName() == parent->TraderAccountName();
}

}  // namespace

int32_t ReParent(TClassAPI& api, std::string_view orderID, std::string_view newParentID) {
    TOrderQ& queue = *api.OrderQ;
    std::shared_ptr<TOrderItem> order;
    {
        TListLock lock(queue);
        if (queue.Count() == 0) return RV_ERR_NO_DATA;
        order = queue.FindOrder(orderID);
        if (!order) return RV_ERR_INVALID_ORDER_ID;
        // An order that has no parent now is left alone, and the call counts as a success.
        if (platform::Trim(order->Text(TOrderText::ParentID)).empty()) return 0;
    }
    std::string parentID(newParentID);
    // A new parent is made outside the queue's lock: its entry sends it.
    if (newParentID == "-1" && TypeOf(*order) != otAggregateOrder) parentID = MakeParent(api, *order);
    AmendOrderStruct amendment;
    {
        TListLock lock(queue);
        // Looked up again because the lock was released while the parent was being made, and the
        // order may have a newer state by now.
        order = queue.FindOrder(orderID);
        if (!order) return RV_ERR_INVALID_ORDER_ID;
        const std::shared_ptr<TOrderItem> parent = parentID.empty() ? nullptr : queue.FindOrder(parentID);
        if (!MayMoveUnder(*order, parent.get())) return RV_ERR_INVALID_PARENT;
        amendment = AmendmentOf(*order);
        PutText(amendment.ParentID, parent->OrderID());
    }
    // Called outside the block above, so this function's lock is free again when the worker sends.
    return AmendOrderWorker(api, orderID, amendment, api.Logon.LogonUserName.Get());
}

int32_t DoneForDay(TClassAPI& api, std::string_view orderID) {
    TOrderQ& queue = *api.OrderQ;
    AmendOrderStruct amendment;
    {
        TListLock lock(queue);
        if (queue.Count() == 0) return RV_ERR_NO_DATA;
        const std::shared_ptr<TOrderItem> order = queue.FindOrder(orderID);
        if (!order) return RV_ERR_INVALID_ORDER_ID;
        if (TypeOf(*order) != otAggregateOrder) return RV_ERR_NOT_AGGREGATE;
        amendment = AmendmentOf(*order);
        // A toggle: Y becomes N, and anything else, an unset mark included, becomes Y. A second
        // call on a Y therefore takes the mark back.
        amendment.DoneForDay = order->DoneForDay == 'Y' ? 'N' : 'Y';
    }
    return AmendOrderWorker(api, orderID, amendment, api.Logon.LogonUserName.Get());
}

void ReplayPendingAmend(TClassAPI& api, const std::string& orderID) {
    if (!api.AmendingOrders || !api.OrderQ) return;
    TAmendingOrderEntry entry;
    // Nothing waiting under this id means nothing to do, which is the normal case for an order
    // that was never put off.
    if (!api.AmendingOrders->Take(orderID, entry)) return;
    const bool trace = Switch(GenerateOrderLog);
    const std::string& id = entry.OrderID;
    // Stays osIllegal when the order is not found. An amendment then ends in the default branch
    // and a cancel in RV_ERR_INVALID_ORDER_ID, so both report a failure.
    TOrderStatus status = osIllegal;
    {
        // The reader thread moves a current state's status on in place, under the lock.
        TListLock lock(*api.OrderQ);
        if (const std::shared_ptr<TOrderItem> state = api.OrderQ->FindOrder(id)) status = state->Status;
    }
    if (entry.Action == TAmendAction::Cancel) {
        if (trace) LogLine("Cancel of Order dynamically sent due to order update.  Order ID = " + id);
        // A cancel of an order that has ended anyway is no failure.
        if (status == osCancelled || status == osBalCancelled || status == osFilled) return;
        int32_t result = RV_ERR_INVALID_ORDER_ID;
        {
            TListLock lock(*api.OrderQ);
            // The state is fetched afresh under this lock, because the order may have moved on
            // since its status was read above. The cancel is sent only after the lock is released.
            if (const std::shared_ptr<TOrderItem> now = api.OrderQ->FindOrder(id)) {
                result = CancelOrderWorker(api, *now, entry.UserName);
            }
        }
        SendQueuedRequests(*api.OrderQ);
        if (result != 0) AddAmendFailureCallback(id);
        return;
    }
    switch (status) {
        case osQueued: case osSent: case osWorking: case osPart: case osCancelPending: case osAmendPending:
        case osORPIFilled: case osORPIPart: {
            const int32_t result = AmendOrderWorker(api, id, entry.Amendment, entry.UserName);
            if (trace) LogLine("Amending of Order dynamically sent due to order update.  Order ID = " + id);
            // A deferred result means that the worker has put the amendment back on the list, so
            // reporting a failure now would be premature.
            if (result != 0 && result != RV_ERR_ORDER_DEFERRED) AddAmendFailureCallback(id);
            return;
        }
        default:
            if (trace) LogLine("Amending of Order cancelled due to invaid order state.  Order ID = " + id);
            // The amendment is dropped here for good, and the callback is how the application
            // learns of it.
            AddAmendFailureCallback(id);
            return;
    }
}

}  // namespace ruvo
